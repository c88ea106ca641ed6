/*
 * Turns mouse, key and focus events on a numeric text field into value changes. A press starts in
 * m_scale, each move asks m_scale for the new value and writes it through setFloatValue and
 * setObjectValue, and the release either closes the drag or turns a plain click into text editing.
 * The value is read back by parsing the shown text, so formatting and rounding decide what the
 * next press starts from. While dragging is off, a press goes to QLineEdit instead, and
 * m_pressRoutedToText keeps its moves and release on the same path.
 */
#include "ui/kit/text/TovraDraggableTextField.h"

#include "core/OrvEnvironment.h"
#include "ui/kit/TovraColor.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// One function shared by all fields, built on first use. While it is empty, warpPointer falls back
// to QCursor::setPos.
TovraDraggableTextField::PointerWarp& pointerWarp()
{
    static TovraDraggableTextField::PointerWarp warp;
    return warp;
}

// Environment entry with the text of the key last typed into a field; keyReleaseEvent empties it.
const QString keyDownKey = QStringLiteral("TovraKeyDown");

}  // namespace

TovraDraggableTextField::TovraDraggableTextField(QWidget* parent) : TovraTextField(parent)
{
    setAlignment(Qt::AlignCenter);
    setFont(defaultFont());
    applyInsets();
}

TovraDraggableTextField::~TovraDraggableTextField()
{
    if (isDragging()) {
        unsetCursor();
    }
}

void TovraDraggableTextField::setPointerWarpForTesting(PointerWarp warp)
{
    pointerWarp() = std::move(warp);
}

QFont TovraDraggableTextField::defaultFont() const
{
    QFont font = m_useSystemFont ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QGuiApplication::font();
    font.setPointSizeF(13.0);
    return font;
}

void TovraDraggableTextField::setUseSystemFont(bool use)
{
    m_useSystemFont = use;
    setFont(defaultFont());
}

bool TovraDraggableTextField::disableDragging() const
{
    // A refusal by the delegate wins over the stored flag and leaves it unchanged. This runs on
    // presses, moves and paints, so the answer may change in mid-drag: moves are then ignored, but
    // the release still closes the drag.
    if (m_delegate != nullptr && !m_delegate->draggableTextFieldShouldBeginDragging(const_cast<TovraDraggableTextField*>(this))) {
        return true;
    }
    return m_disableDragging;
}

void TovraDraggableTextField::setDisableDragging(bool disable)
{
    m_disableDragging = disable;
    // The fill has rounded corners only while dragging is possible, so the flag changes the look.
    update();
}

void TovraDraggableTextField::setBacktabKeyView(QWidget* view, std::function<void()> handler)
{
    m_backtabKeyView = view;
    m_backtabHandler = std::move(handler);
}

void TovraDraggableTextField::setLive(bool live)
{
    if (m_live == live) {
        return;
    }
    m_live = live;
    update();
}

void TovraDraggableTextField::setLineColor(const QColor& color)
{
    m_lineColor = color;
    update();
}

void TovraDraggableTextField::setLiveColor(const QColor& color)
{
    m_liveColor = color;
    update();
}

void TovraDraggableTextField::setEditingColor(const QColor& color)
{
    m_editingColor = color;
    update();
}

QColor TovraDraggableTextField::liveColorForIndex(long index)
{
    const TovraLiveColor colour = tovraLiveColorForIndex(index);
    return QColor(colour.red, colour.green, colour.blue);
}

float TovraDraggableTextField::floatValue() const
{
    return m_scale.floatValueForText(text());
}

double TovraDraggableTextField::doubleValue() const
{
    return m_scale.doubleValueForText(text());
}

void TovraDraggableTextField::setFloatValue(float value)
{
    // Rounds as float and widens afterwards, so 0.1f reaches setObjectValue as about 0.1000000015;
    // setDoubleValue keeps the full precision.
    setObjectValue(static_cast<double>(m_scale.roundedIfNeeded(value)));
}

void TovraDraggableTextField::setDoubleValue(double value)
{
    setObjectValue(m_scale.roundedIfNeeded(value));
}

void TovraDraggableTextField::setObjectValue(double value)
{
    setText(m_scale.textForValue(value));
    // setText leaves the caret at the end; without focus it goes back to the front so that a long
    // number shows its first digits.
    if (!hasFocus()) {
        setCursorPosition(0);
    }
    // Told after the text is in place, so floatValue() already reads the new value. Nothing checks
    // for an unchanged value, so a delegate that sets the value from here calls itself again.
    if (m_delegate != nullptr) {
        m_delegate->draggableTextFieldDidSetObjectValue(this);
    }
}

void TovraDraggableTextField::findNeighbors()
{
    if (m_leftNeighbor && m_rightNeighbor && m_topNeighbor && m_bottomNeighbor) {
        return;
    }
    QWidget* container = parentWidget();
    if (container == nullptr) {
        return;
    }
    const QRect F = geometry();
    // Only direct children of the same parent are looked at, since their geometries share one
    // coordinate system. Positions are read now, so the layout must be settled before the call.
    for (QObject* child : container->children()) {
        auto* candidate = qobject_cast<TovraDraggableTextField*>(child);
        if (candidate == nullptr || candidate == this) {
            continue;
        }
        const QRect C = candidate->geometry();
        // Edges as coordinates, not QRect's inclusive right()/bottom().
        const int cLeft = C.x(), cRight = C.x() + C.width(), cTop = C.y(), cBottom = C.y() + C.height();
        const int fLeft = F.x(), fRight = F.x() + F.width(), fTop = F.y(), fBottom = F.y() + F.height();
        // Rows need exactly equal top edges, columns equal left edges. For a field at x 100, a
        // sibling in its row ending at 90 beats one ending at 30 as left neighbour; one ending at
        // 100 touches the field and is passed over, because the comparison is strict.
        if (cTop == fTop) {
            if (cRight < fLeft) {
                if (!m_leftNeighbor || cRight > m_leftNeighbor->geometry().x() + m_leftNeighbor->width()) {
                    m_leftNeighbor = candidate;
                }
            } else if (cLeft > fRight) {
                if (!m_rightNeighbor || cLeft < m_rightNeighbor->geometry().x()) {
                    m_rightNeighbor = candidate;
                }
            }
        } else if (cLeft == fLeft) {
            if (cBottom < fTop) {
                if (!m_topNeighbor || cBottom > m_topNeighbor->geometry().y() + m_topNeighbor->height()) {
                    m_topNeighbor = candidate;
                }
            } else if (cTop > fBottom) {
                if (!m_bottomNeighbor || cTop < m_bottomNeighbor->geometry().y()) {
                    m_bottomNeighbor = candidate;
                }
            }
        }
    }
}

void TovraDraggableTextField::selectText()
{
    // Focus first, selection second, so nothing the focus change does to the caret can undo the
    // selection.
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void TovraDraggableTextField::pressedLeft()
{
    if (m_leftNeighbor) {
        m_leftNeighbor->selectText();
    }
}

void TovraDraggableTextField::pressedRight()
{
    if (m_rightNeighbor) {
        m_rightNeighbor->selectText();
    }
}

void TovraDraggableTextField::pressedUp()
{
    if (m_topNeighbor) {
        m_topNeighbor->selectText();
    }
}

void TovraDraggableTextField::pressedDown()
{
    if (m_bottomNeighbor) {
        m_bottomNeighbor->selectText();
    }
}

void TovraDraggableTextField::warpPointer(const QPoint& global)
{
    if (pointerWarp()) {
        pointerWarp()(global);
    } else {
        QCursor::setPos(screen(), global);
    }
}

// Neither the delegate nor the action hears of this end, and the value reached so far stays in the
// field.
void TovraDraggableTextField::endDragSilently()
{
    if (isDragging()) {
        unsetCursor();
        m_scale.cancelDrag();
    }
}

void TovraDraggableTextField::mousePressEvent(QMouseEvent* event)
{
    // Each press chooses its path anew, even if the release of an earlier one never arrived.
    m_pressRoutedToText = false;
    if (!isEnabled()) {
        return;
    }
    if (disableDragging()) {
        m_pressRoutedToText = true;
        QLineEdit::mousePressEvent(event);
        return;
    }
    // Started before the modifiers are examined, because the branches below adjust the flags of
    // this press.
    m_scale.beginPress(floatValue());
    // Masking drops bits such as KeypadModifier, so the comparison below means Meta alone. On
    // macOS Qt reports the Control key as Meta, which makes this the Control-click menu.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers == Qt::MetaModifier) {
        setFocus(Qt::MouseFocusReason);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, event->position().toPoint(), event->globalPosition().toPoint());
        contextMenuEvent(&menuEvent);
        // With didClick off, later moves are ignored and the release does not start editing.
        m_scale.setDidClick(false);
        return;
    }
    if ((modifiers & Qt::AltModifier) && event->button() == Qt::LeftButton) {
        // This flag makes mouseMoveEvent ignore the rest of the press and keeps the release from
        // opening the text.
        m_scale.setOptionKeyDepressedBeforeDrag(true);
        setFloatValue(m_scale.optionClickValue(floatValue()));
        sendAction();
        clearFocus();
        return;
    }
    m_globalLocationAtMouseDown = event->globalPosition().toPoint();
    m_locationAtMouseDown = event->position().toPoint();
    m_lastGlobalY = m_globalLocationAtMouseDown.y();
}

void TovraDraggableTextField::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressRoutedToText) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    if (!isEnabled() || disableDragging() || m_scale.optionKeyDepressedBeforeDrag() || !m_scale.didClick()) {
        return;
    }
    const int globalY = event->globalPosition().toPoint().y();
    // Distance since the last event, not since the press; m_scale does the adding up. Global
    // coordinates keep it right even if the field itself moves.
    const double dy = globalY - m_lastGlobalY;
    m_lastGlobalY = globalY;
    bool began = false;
    float value = 0.0f;
    if (!m_scale.dragMoved(dy, event->modifiers().testFlag(Qt::ShiftModifier), &began, &value)) {
        return;
    }
    // Runs once per drag, before the first new value is written.
    if (began) {
        setCursor(Qt::BlankCursor);
        if (m_delegate != nullptr) {
            m_delegate->draggableTextFieldDidBeginDragging(this);
        }
    }
    // The undo step is prepared while the field is still mixed, as the next call drops that state.
    if (hasMixedValues()) {
        prepareUndoToRestoreHasMixedValues();
        setHasMixedValues(false);
    }
    setFloatValue(value);
    sendAction();
    // The pointer stays where it was pressed, so a drag is never stopped by the screen's
    // edge; where the platform cannot move it, the drag follows the pointer instead.
    warpPointer(m_globalLocationAtMouseDown);
    // Checked because a platform may ignore the warp. Pressed at 300 and moved to 297, dy is -3;
    // after a warp the baseline is 300 again, and a move event caused by the warp itself adds 0.
    // Without a warp it must stay 297, or the same 3 pixels would count twice.
    if (QCursor::pos(screen()) == m_globalLocationAtMouseDown) {
        m_lastGlobalY = m_globalLocationAtMouseDown.y();
    }
}

void TovraDraggableTextField::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressRoutedToText) {
        m_pressRoutedToText = false;
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    if (!isEnabled()) {
        return;
    }
    // Both flags are read before endPress closes the press they describe.
    const bool wasPressed = m_scale.didClick();
    const bool optionPress = m_scale.optionKeyDepressedBeforeDrag();
    m_scale.setDidDrag(false);
    const bool dragEnded = isDragging();
    if (dragEnded) {
        m_scale.setDidDrag(event->position().toPoint() != m_locationAtMouseDown);
        unsetCursor();
        warpPointer(m_globalLocationAtMouseDown);
    }
    m_scale.endPress();
    sendAction();
    if (dragEnded) {
        if (m_delegate != nullptr) {
            m_delegate->draggableTextFieldDidEndDragging(this);
        }
    } else if (wasPressed && !optionPress && isEditable()) {
        // A click without a drag starts typing: everything selected on the first click,
        // the caret placed on a click into a field being edited.
        if (hasFocus()) {
            deselect();
            setCursorPosition(cursorPositionAt(event->position().toPoint()));
        } else {
            selectText();
        }
    }
}

void TovraDraggableTextField::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A focused field leaves the double click to QLineEdit, and the flag sends the coming release
    // there too. Otherwise it counts as a fresh press, so two quick Alt-clicks, each of which
    // clears the focus, both take effect.
    if (hasFocus() || disableDragging()) {
        m_pressRoutedToText = true;
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    mousePressEvent(event);
}

bool TovraDraggableTextField::isAllowedNumericCharacter(QChar character)
{
    // Separators follow the system locale: with German settings both comma and point pass. Control
    // characters pass so that Backspace and Ctrl shortcuts work, while letters do not, which rules
    // out typing "1e5" or "-INF".
    const QLocale locale = QLocale::system();
    return character.isDigit() || character == QLatin1Char('-') || character == QLatin1Char('+') ||
           character == QLatin1Char('\r') || character == QLatin1Char('\n') || character == QLatin1Char('\t') ||
           locale.decimalPoint().contains(character) || locale.groupSeparator().contains(character) ||
           character.category() == QChar::Other_Control;
}

void TovraDraggableTextField::keyPressEvent(QKeyEvent* event)
{
    // A key pressed while the button is down cancels the pending click: further moves do nothing
    // and the release does not start editing.
    m_scale.setDidDrag(false);
    m_scale.setDidClick(false);
    // The keypad bit is left out because macOS sets it on arrow keys. With Shift, Ctrl, Alt or
    // Meta an arrow keeps its text meaning, such as extending the selection.
    const bool plainArrow = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plainArrow || event->modifiers() == Qt::KeypadModifier) {
        // An arrow claimed by its custom method is used up even when no neighbour exists, so the
        // caret stays put.
        switch (event->key()) {
        case Qt::Key_Up:
            if (customUp()) {
                pressedUp();
                return;
            }
            break;
        case Qt::Key_Down:
            if (customDown()) {
                pressedDown();
                return;
            }
            break;
        case Qt::Key_Left:
            if (customLeft()) {
                pressedLeft();
                return;
            }
            break;
        case Qt::Key_Right:
            if (customRight()) {
                pressedRight();
                return;
            }
            break;
        default:
            break;
        }
    }
    const QString characters = event->text();
    // Keys without text, such as Home, always pass; for the others only the first character is
    // tested.
    if (m_discardsNonNumericInput && !characters.isEmpty() && !(hasMixedValues() && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) &&
        !isAllowedNumericCharacter(characters.at(0))) {
        // Not typed: handed on to whoever is behind the field.
        event->ignore();
        return;
    }
    TovraTextField::keyPressEvent(event);
    if (!characters.isEmpty()) {
        OrvEnvironment::setObject(characters, keyDownKey);
    }
}

void TovraDraggableTextField::keyReleaseEvent(QKeyEvent* event)
{
    OrvEnvironment::setObject(QVariant(), keyDownKey);
    TovraTextField::keyReleaseEvent(event);
}

bool TovraDraggableTextField::focusNextPrevChild(bool next)
{
    if (next) {
        return TovraTextField::focusNextPrevChild(next);
    }
    if (m_backtabHandler) {
        m_backtabHandler();
    } else if (m_backtabKeyView) {
        m_backtabKeyView->setFocus(Qt::BacktabFocusReason);
    }
    // Answering true stops Qt from searching for a previous widget itself.
    return true;
}

void TovraDraggableTextField::focusOutEvent(QFocusEvent* event)
{
    endDragSilently();
    // Taken before the base class runs, since ending the edit may commit the new text. A popup
    // such as the context menu borrows the focus only for a while and does not count as an end.
    const QString before = committedText();
    TovraTextField::focusOutEvent(event);
    // An edit that ends without a change sends the action only when asked to.
    if (m_endEditingSendsAction && text() == before && event->reason() != Qt::PopupFocusReason) {
        sendAction();
    }
}

void TovraDraggableTextField::hideEvent(QHideEvent* event)
{
    endDragSilently();
    TovraTextField::hideEvent(event);
}

void TovraDraggableTextField::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu would take the focus and so cut the drag off through focusOutEvent.
    if (isDragging()) {
        return;
    }
    TovraTextField::contextMenuEvent(event);
}

void TovraDraggableTextField::drawTextField(QPainter& painter)
{
    const bool rounded = !disableDragging();
    // A field of 60 by 20 gives x 2 to 58 and y 1 to 18, which leaves room for the outline, whose
    // 2 pixel pen reaches 1 pixel beyond this rectangle.
    const QRectF inner(2, 1, width() - 4, height() - 3);
    QColor fill;
    // Editing outranks live, and live outranks the idle fill.
    if (isBeingEdited()) {
        fill = m_editingColor.isValid() ? m_editingColor : QColor(Qt::black);
    } else if (m_live) {
        fill = m_liveColor.isValid() ? m_liveColor : TovraColor::textSelectionColor();
    } else {
        fill = TovraColor::uiFillDarkest();
    }
    if (!isEnabled()) {
        // Scales the alpha instead of setting it, so a colour at 0.4 drops to 0.2.
        fill.setAlphaF(fill.alphaF() * 0.5f);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    if (rounded) {
        path.addRoundedRect(inner, 4, 4);
    } else {
        path.addRect(inner);
    }
    painter.fillPath(path, fill);
    if (m_lineColor.isValid()) {
        QPainterPath outline;
        outline.addRoundedRect(inner, 4, 4);
        painter.strokePath(outline, QPen(m_lineColor, 2.0));
    }
}

void TovraDraggableTextField::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        drawTextField(painter);
    }
    QLineEdit::paintEvent(event);
}

void TovraDraggableTextField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        QPalette colours = palette();
        colours.setColor(QPalette::Text, isEnabled() ? TovraColor::lightTextColor() : TovraColor::dimmedTextColor());
        // Sends a PaletteChange event back into this method, which the type test above lets
        // through without looping.
        setPalette(colours);
    }
    TovraTextField::changeEvent(event);
}
