/*
 * A line edit that paints its own frame, commits its text as an action and can stand for several
 * differing values. m_committedText is the reference for editing: it is stored on focus-in and on
 * each sent action, compared on focus-out and put back by Escape. The mixed state empties the text
 * and blocks sendAction() until an edit leaves it through leaveMixedStateByTyping(), which
 * registers the undo step before clearing the flag. The undo helper defined here is a free
 * function keyed by an owner pointer.
 */
#include "ui/kit/text/TovraTextField.h"

#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvUndoManager.h"
#include "ui/kit/TovraColor.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

TovraTextField::TovraTextField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, TovraColor::lightTextColor());
    colours.setColor(QPalette::PlaceholderText, TovraColor::lightPlaceholderTextColor());
    // A transparent base keeps QLineEdit's own painting from covering the fill that
    // drawTextField() puts down first.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, TovraColor::textSelectionColor());
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    applyInsets();
    // textEdited fires for user edits but not for setText(), so filling the field from code leaves
    // the mixed state alone.
    connect(this, &QLineEdit::textEdited, this, &TovraTextField::userEdited);
}

TovraTextField::~TovraTextField()
{
    // The undo steps are keyed by this object's address, so they must go before the address
    // becomes invalid.
    if (m_undoManager != nullptr) {
        m_undoManager->removeAllActionsWithTarget(this);
    }
}

QString TovraTextField::helpSuffixForValueType(unsigned valueType)
{
    // Indexed by ValueType, so the order must match the enum: 6 gives "cue-number", 7 is out of
    // range and gives an empty string.
    static const char* const suffixes[] = {"string", "duration", "time", "integer", "float", "decibel", "cue-number"};
    if (valueType >= std::size(suffixes)) {
        return QString();
    }
    return QString::fromLatin1(suffixes[valueType]);
}

std::shared_ptr<OrvAudioUtilities> TovraTextField::utilities() const
{
    if (auto utilities = m_utilities.lock()) {
        return utilities;
    }
    return std::make_shared<OrvAudioUtilities>();
}

void TovraTextField::setHasMixedValues(bool mixed)
{
    m_hasMixedValues = mixed;
    if (mixed) {
        setText(QString());
        // With both texts empty, focus-out sees no change and Escape has nothing to put back.
        m_committedText.clear();
        setPlaceholderText(mixedPlaceholder());
    } else {
        // The text is left as it is: when typing ends the mixed state, the first typed character
        // is already in the field.
        setPlaceholderText(QString());
    }
}

void tovraRegisterMixedValuesUndo(OrvUndoManager* manager, const void* owner, std::function<void()> restore)
{
    if (manager == nullptr || !manager->isUndoRegistrationEnabled()) {
        return;
    }
    // Runs only after the check above, so a call with registration off also keeps the owner's
    // earlier steps.
    manager->removeAllActionsWithTarget(owner);
    manager->beginUndoGrouping();
    manager->registerUndo(owner, std::move(restore));
    manager->setActionName(QStringLiteral("Typing"));
    manager->endUndoGrouping();
}

void TovraTextField::prepareUndoToRestoreHasMixedValues()
{
    const QString placeholder = placeholderText();
    // The step can outlive the field; the guarded pointer then turns it into a no-op.
    QPointer<TovraTextField> field(this);
    tovraRegisterMixedValuesUndo(m_undoManager, this, [field, placeholder] {
        if (field) {
            field->setPlaceholderText(placeholder);
            field->setHasMixedValues(true);
        }
    });
}

void TovraTextField::leaveMixedStateByTyping()
{
    if (m_hasMixedValues) {
        // Must come first, as setHasMixedValues(false) wipes the placeholder that the undo step
        // records. The flag is then off, so later keystrokes register nothing.
        prepareUndoToRestoreHasMixedValues();
        setHasMixedValues(false);
    }
}

void TovraTextField::userEdited()
{
    leaveMixedStateByTyping();
}

void TovraTextField::setInsetX(int inset)
{
    m_insetX = inset;
    applyInsets();
}

void TovraTextField::setInsetY(int inset)
{
    m_insetY = inset;
    applyInsets();
}

void TovraTextField::applyInsets()
{
    // Only the left margin is used, and none for centred text, which it would push off centre.
    // m_insetY plays no part here; it only adds to sizeHint().
    setTextMargins(alignment() & Qt::AlignHCenter ? 0 : m_insetX, 0, 0, 0);
}

void TovraTextField::setEditable(bool editable)
{
    setReadOnly(!editable);
    update();
}

bool TovraTextField::sendAction()
{
    if (m_hasMixedValues) {
        return false;
    }
    // Stored before the signal, so that slots read the new text and a later focus-out finds no
    // difference. After "10" is changed to "12" and Return pressed, leaving the field does not
    // send again.
    m_committedText = text();
    Q_EMIT actionTriggered();
    return true;
}

QSize TovraTextField::sizeHint() const
{
    // The insets stand in for the text margins, which the standard size already counts.
    QSize standard = QLineEdit::sizeHint();
    // With both insets at 3 and left alignment, a standard size of 150 by 20 becomes 147 wide
    // without the margin, then 153 by 26.
    standard.rwidth() -= textMargins().left() + textMargins().right();
    return {standard.width() > 0 ? standard.width() + 2 * m_insetX : standard.width(),
            standard.height() > 0 ? standard.height() + 2 * m_insetY : standard.height()};
}

void TovraTextField::drawTextField(QPainter& painter)
{
    if (!isEditable()) {
        return;
    }
    // Qt's y grows downwards: the one-point line of the bottom edge in the platform's
    // coordinates is the top row here.
    const int W = width();
    const int H = height();
    const bool editing = isBeingEdited();
    painter.fillRect(QRect(0, 0, W, 1), TovraColor::darkLineColor());
    painter.fillRect(QRect(0, 1, W, H - 1), editing ? TovraColor::darkLineColor() : TovraColor::veryDarkLineColor());
    painter.fillRect(QRect(1, 1, W - 2, H - 2), editing ? TovraColor::uiFillDarker() : TovraColor::uiFillDarkest());
}

void TovraTextField::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before QLineEdit opens its own, as a widget allows one
        // active painter at a time.
        QPainter painter(this);
        painter.save();
        drawTextField(painter);
        painter.restore();
    }
    QLineEdit::paintEvent(event);
}

void TovraTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Deleting in an empty field changes nothing, so textEdited would not fire and the mixed
        // state has to be left here.
        leaveMixedStateByTyping();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Sends even when the text is unchanged. The key does not reach QLineEdit, so its
        // returnPressed signal is not emitted.
        sendAction();
        event->accept();
        return;
    case Qt::Key_Escape:
        // The first Escape restores the text; once it equals the committed one, Escape goes on to
        // QLineEdit.
        if (text() != m_committedText) {
            setText(m_committedText);
            selectAll();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
    if (!isEditable()) {
        update();
    }
}

void TovraTextField::focusInEvent(QFocusEvent* event)
{
    m_committedText = text();
    QLineEdit::focusInEvent(event);
    update();
}

void TovraTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A popup (the contextual menu) takes the focus for a moment without ending the edit.
    if (event->reason() != Qt::PopupFocusReason && text() != m_committedText) {
        sendAction();
    }
    update();
}

void TovraTextField::mousePressEvent(QMouseEvent* event)
{
    // Other flags, such as the keypad one, are masked out so that the comparison below means Meta
    // and no other of these four.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (isEnabled() && event->button() == Qt::LeftButton && modifiers == Qt::MetaModifier) {
        // The click is not passed to QLineEdit, so the focus is taken by hand, and the caret and
        // selection stay put.
        setFocus(Qt::MouseFocusReason);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, event->position().toPoint(),
                                    event->globalPosition().toPoint());
        contextMenuEvent(&menuEvent);
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void TovraTextField::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns the standard menu, hence the delete below, which runs whichever menu was
    // shown, or none.
    QMenu* proposed = createStandardContextMenu();
    QMenu* shown = m_itemDelegate != nullptr ? m_itemDelegate->tovraUserInterfaceItem(this, proposed, event->pos())
                                             : proposed;
    if (shown != nullptr) {
        shown->exec(event->globalPos());
    }
    // A menu of the delegate's own stays the delegate's.
    delete proposed;
}
