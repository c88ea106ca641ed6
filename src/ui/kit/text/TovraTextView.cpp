/*
 * Multi-line editors: a transparent plain-text editor, the box that frames it, and a script editor
 * with its own Ctrl+Tab keys. The inner editor reports focus changes and delete keys by signals;
 * TovraTextView paints frame and placeholder beneath it and passes the focus changes to its
 * delegate. A text change leaves the mixed state unless m_settingText marks it as coming from
 * setString(). The undo step is registered through the helper shared with the text field, before
 * the state is cleared.
 */
#include "ui/kit/text/TovraTextView.h"

#include "core/OrvUndoManager.h"
#include "ui/kit/TovraColor.h"
#include "ui/kit/controls/TovraButtons.h"
#include "ui/kit/text/TovraTextField.h"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

ClickthroughTextView::ClickthroughTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    // The viewport must not fill itself either, or it would hide the frame and placeholder painted
    // by the parent.
    viewport()->setAutoFillBackground(false);
    TovraScroller::install(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    // Tab moves to the next widget instead of inserting a tab character.
    setTabChangesFocus(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, TovraColor::lightTextColor());
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, TovraColor::textSelectionColor());
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    document()->setDocumentMargin(3);
}

void ClickthroughTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void ClickthroughTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // An opening context menu takes the focus with the popup reason, which does not count as the
    // end of editing.
    if (event->reason() != Qt::PopupFocusReason) {
        Q_EMIT focusChanged(false);
    }
}

void ClickthroughTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // In the mixed state the text is empty, so deleting causes no textChanged; this signal is
        // what lets the owner leave that state.
        Q_EMIT deleteKeyPressed();
    }
    QPlainTextEdit::keyPressEvent(event);
}

TovraTextView::TovraTextView(QWidget* parent) : QWidget(parent), m_textView(new ClickthroughTextView(this))
{
    m_textView->setFont(defaultFont());
    connect(m_textView, &QPlainTextEdit::textChanged, this, [this] {
        // By now the typed text is in the editor, and leaving the mixed state does not touch it:
        // typing "a" over "(mixed)" leaves "a".
        if (!m_settingText) {
            leaveMixedStateByTyping();
        }
        // The placeholder is painted by this widget, not by the editor, so it needs a repaint when
        // the text becomes empty or stops being so.
        update();
    });
    connect(m_textView, &ClickthroughTextView::deleteKeyPressed, this, &TovraTextView::leaveMixedStateByTyping);
    connect(m_textView, &ClickthroughTextView::focusChanged, this, [this](bool focused) {
        update();
        if (m_delegate == nullptr) {
            return;
        }
        if (focused) {
            m_delegate->tovraTextViewDidBeginEditing(this);
        } else {
            m_delegate->tovraTextViewDidEndEditing(this);
        }
    });
}

QFont TovraTextView::defaultFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13.0);
    return font;
}

QString TovraTextView::string() const
{
    return m_textView->toPlainText();
}

void TovraTextView::setString(const QString& text)
{
    // setPlainText() emits textChanged before it returns, so the flag has to surround the call. It
    // also resets the editor's own undo history.
    m_settingText = true;
    m_textView->setPlainText(text);
    m_settingText = false;
    scrollTextViewToTop();
    update();
}

void TovraTextView::setPlaceholderString(const QString& placeholder)
{
    m_placeholder = placeholder;
    update();
}

QFont TovraTextView::textFont() const
{
    return m_textView->font();
}

void TovraTextView::setTextFont(const QFont& font)
{
    // A default-constructed font counts as none, so passing one gives the 13-point system font.
    m_textView->setFont(font == QFont() ? defaultFont() : font);
    update();
}

void TovraTextView::setHasMixedValues(bool mixed)
{
    m_hasMixedValues = mixed;
    if (mixed) {
        // setString() keeps its own textChanged from ending the mixed state that was just set.
        setString(QString());
        m_placeholder = QStringLiteral("(mixed)");
    } else {
        m_placeholder.clear();
    }
    update();
}

void TovraTextView::prepareUndoToRestoreHasMixedValues()
{
    const QString placeholder = m_placeholder;
    QPointer<TovraTextView> view(this);
    tovraRegisterMixedValuesUndo(m_undoManager, this, [view, placeholder] {
        if (view) {
            // This writes "(mixed)" as the placeholder, so the recorded one has to be set after
            // it, not before.
            view->setHasMixedValues(true);
            view->setPlaceholderString(placeholder);
        }
    });
}

void TovraTextView::leaveMixedStateByTyping()
{
    if (m_hasMixedValues) {
        prepareUndoToRestoreHasMixedValues();
        setHasMixedValues(false);
    }
}

void TovraTextView::scrollTextViewToTop()
{
    // Moving the caret also drops any selection; the scroll bar is then set to the very top.
    m_textView->moveCursor(QTextCursor::Start);
    m_textView->verticalScrollBar()->setValue(0);
}

void TovraTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Placed by hand, without a layout: in a box of 200 by 80 the editor gets 198 by 78, leaving
    // the one-pixel frame uncovered.
    m_textView->setGeometry(rect().adjusted(1, 1, -1, -1));
}

void TovraTextView::paintEvent(QPaintEvent*)
{
    // A read-only view shows neither frame nor placeholder, just the editor's text.
    if (m_textView->isReadOnly()) {
        return;
    }
    QPainter painter(this);
    const int W = width();
    const int H = height();
    const bool focused = m_textView->hasFocus();
    painter.fillRect(QRect(0, 0, W, 1), TovraColor::darkLineColor());
    painter.fillRect(QRect(0, 1, W, H - 1), focused ? TovraColor::darkLineColor() : TovraColor::veryDarkLineColor());
    painter.fillRect(QRect(1, 1, W - 2, H - 2), focused ? TovraColor::uiFillDark() : TovraColor::uiFillDarkest());
    if ((string().isEmpty() || m_hasMixedValues) && !m_placeholder.isEmpty()) {
        painter.setPen(TovraColor::lightPlaceholderTextColor());
        painter.setFont(m_textView->font());
        // At 200 by 80 the text rectangle is 190 by 74 from (6, 4), ending 4 pixels short of the
        // right edge and 2 short of the bottom.
        painter.drawText(QRect(6, 4, W - 10, H - 6), Qt::AlignLeft | Qt::AlignTop, m_placeholder);
    }
}

ScriptTextView::ScriptTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    // Plain Tab inserts a tab character, as script source needs.
    setTabChangesFocus(false);
}

bool ScriptTextView::event(QEvent* event)
{
    // Accepting the ShortcutOverride claims the key from any shortcut, and Qt then delivers it as
    // a KeyPress. The caret moves only on that second event.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tabKey = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tabKey && key->modifiers().testFlag(Qt::ControlModifier)) {
            if (event->type() == QEvent::KeyPress) {
                // Qt usually reports Shift+Tab as Backtab; testing the Shift flag as well covers a
                // Tab that still carries it.
                const bool previous = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
                moveCursor(previous ? QTextCursor::StartOfLine : QTextCursor::EndOfLine);
            }
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}
