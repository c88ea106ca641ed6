/*
 * Turns one key press into a hot-key binding. event() diverts Tab into keyPressEvent(), which
 * hands the press to m_capture and acts on the result: moving the focus, posting the panic
 * notification, ending the editing or telling the delegate about a new binding. The key-up after a
 * taken key ends the editing. While m_capture reports a capture in progress, focusOutEvent() and
 * focusNextPrevChild() work to keep the focus here, so that the key-up arrives at the widget that
 * saw the key-down.
 */
#include "ui/kit/text/TovraHotKeyTextView.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "ui/kit/TovraColor.h"
#include "ui/kit/text/TovraTextField.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

TovraHotKeyTextView::TovraHotKeyTextView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // With input methods off, keys arrive as plain key events instead of being held back to
    // compose text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TovraHotKeyTextView::setKey(const OrvHotKey& key)
{
    m_capture.setKey(key);
    refreshView();
}

void TovraHotKeyTextView::setHasMixedValues(bool mixed)
{
    m_capture.setHasMixedValues(mixed);
    refreshView();
}

void TovraHotKeyTextView::setPlaceholderString(const QString& placeholder)
{
    m_capture.setPlaceholderString(placeholder);
    refreshView();
}

void TovraHotKeyTextView::setEditable(bool editable)
{
    m_capture.setEditable(editable);
    update();
}

void TovraHotKeyTextView::refreshView()
{
    update();
}

QSize TovraHotKeyTextView::sizeHint() const
{
    return {120, 22};
}

void TovraHotKeyTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int W = width();
    const int H = height();
    // Three overlapping fills make the frame: at 120 by 22 the top row is 120 by 1, the rest 120
    // by 21, and the inner fill of 118 by 20 leaves a border one pixel wide.
    painter.fillRect(QRect(0, 0, W, 1), TovraColor::darkLineColor());
    painter.fillRect(QRect(0, 1, W, H - 1), TovraColor::veryDarkLineColor());
    painter.fillRect(QRect(1, 1, W - 2, H - 2), hasFocus() ? TovraColor::uiFillDarker() : TovraColor::uiFillDarkest());
    bool placeholder = false;
    const QString text = m_capture.displayText(&placeholder);
    QFont font = QGuiApplication::font();
    font.setPointSizeF(placeholder ? 13.0 : 14.0);
    painter.setFont(font);
    QColor colour = placeholder ? TovraColor::lightPlaceholderTextColor() : QColor(Qt::white);
    if (!isEnabled()) {
        colour = TovraColor::dimmedTextColor();
    }
    painter.setPen(colour);
    painter.drawText(rect().adjusted(3, 2, -3, -2), Qt::AlignCenter, text);
}

bool TovraHotKeyTextView::event(QEvent* event)
{
    // Tab and Shift+Tab reach keyPressEvent instead of moving the focus behind its back, so
    // that the capture rules decide.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void TovraHotKeyTextView::keyPressEvent(QKeyEvent* event)
{
    // Repeats of a held key are swallowed, so one physical press reaches the capture rules once.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const auto keyEvent = OrvKeyEvent::fromQt(event->key(), event->modifiers(), event->text());
    if (!keyEvent) {
        event->accept();
        return;
    }
    using Result = TovraHotKeyCapture::KeyDownResult;
    switch (m_capture.keyDown(*keyEvent, event->key() == Qt::Key_Backtab)) {
    case Result::NotEditable:
        // The base class ignores the key, which lets it travel on to the parent widget; returning
        // here skips the accept() below that would stop it.
        QWidget::keyPressEvent(event);
        return;
    case Result::SelectNext:
        // Named explicitly to go past this class's override, which does not move the focus during
        // a capture.
        QWidget::focusNextPrevChild(true);
        break;
    case Result::SelectPrevious:
        QWidget::focusNextPrevChild(false);
        break;
    case Result::Panic:
        OrvNotificationCenter::defaultCenter().post(panicNotificationName());
        break;
    case Result::EndEditing:
        endEditing();
        break;
    case Result::Refused:
        break;
    case Result::Recorded:
        // m_capture already holds the new binding in both calls. The pointer is tested again for
        // the second one, as the first may have cleared it.
        if (m_delegate != nullptr) {
            m_delegate->hotKeyWillChangeInView(this);
        }
        refreshView();
        if (m_delegate != nullptr) {
            m_delegate->hotKeyDidChangeInView(this);
        }
        break;
    }
    event->accept();
}

void TovraHotKeyTextView::keyReleaseEvent(QKeyEvent* event)
{
    // Stands before the auto-repeat check, so the empty value is stored on repeat releases too.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraKeyDown"));
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    if (m_capture.keyUp()) {
        endEditing();
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TovraHotKeyTextView::endEditing()
{
    if (hasFocus()) {
        clearFocus();
    }
}

bool TovraHotKeyTextView::focusNextPrevChild(bool next)
{
    // True tells Qt the move was dealt with, while the focus in fact stays here.
    if (m_capture.isCapturingHotKey()) {
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void TovraHotKeyTextView::focusInEvent(QFocusEvent* event)
{
    // Taking the focus back while a key is held keeps the capture going.
    if (!m_capture.isCapturingHotKey()) {
        m_capture.becomeFocused();
    }
    QWidget::focusInEvent(event);
    refreshView();
}

void TovraHotKeyTextView::focusOutEvent(QFocusEvent* event)
{
    // The focus is taken back from the event loop, once the current focus change is over. The
    // capture is checked again then, because it may have ended meanwhile.
    if (!m_capture.canResign() && event->reason() != Qt::PopupFocusReason) {
        // Between a key-down and its key-up the focus stays here: the key-up ends editing.
        QTimer::singleShot(0, this, [this] {
            if (m_capture.isCapturingHotKey()) {
                setFocus(Qt::OtherFocusReason);
            }
        });
        QWidget::focusOutEvent(event);
        return;
    }
    // Resigning comes before the repaint, since displayText() shows the placeholder only while
    // unfocused.
    m_capture.resign();
    QWidget::focusOutEvent(event);
    QTimer::singleShot(50, this, &TovraHotKeyTextView::refreshView);
}

void TovraHotKeyTextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu proposed(this);
    QMenu* shown = &proposed;
    // The proposed menu starts empty, so without a delegate nothing opens. A delegate may fill it,
    // answer another menu, or answer null to show none.
    if (m_itemDelegate != nullptr) {
        shown = m_itemDelegate->tovraUserInterfaceItem(this, &proposed, event->pos());
    } else {
        TLog::log(QStringLiteral("TovraHotKeyTextView delegate %1 doesn't respond to tovraUserInterfaceItem:menu:forEvent:atIndex:")
                      .arg(QStringLiteral("(null)")));
    }
    if (shown != nullptr && !shown->isEmpty()) {
        shown->exec(event->globalPos());
    }
}
