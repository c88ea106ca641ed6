#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

class OrvUndoManager;
class TovraTextView;

class TovraTextViewDelegate {
public:
    virtual ~TovraTextViewDelegate() = default;
    virtual void tovraTextViewDidBeginEditing(TovraTextView* view) = 0;
    virtual void tovraTextViewDidEndEditing(TovraTextView* view) = 0;
};

// The text editor inside TovraTextView: plain text, the first click into an inactive window
// already places the caret.
class ClickthroughTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ClickthroughTextView(QWidget* parent = nullptr);

Q_SIGNALS:
    void focusChanged(bool focused);
    // Delete or backspace, before the text view handles them.
    void deleteKeyPressed();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A multi-line text box in the dark style (the MIDI cue inspector, the network cue's
// parameters): draws its own frame and placeholder, can show "(mixed)" with undo on the
// workspace's undo stack, and tells a delegate when editing begins and ends.
class TovraTextView : public QWidget {
    Q_OBJECT
public:
    explicit TovraTextView(QWidget* parent = nullptr);

    ClickthroughTextView* textView() const { return m_textView; }
    void setDelegate(TovraTextViewDelegate* delegate) { m_delegate = delegate; }
    void setUndoManager(OrvUndoManager* manager) { m_undoManager = manager; }

    QString string() const;
    // The text scrolled to its beginning; none or empty empties it.
    void setString(const QString& text);
    QString placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString& placeholder);
    QFont textFont() const;
    // None means the default font (the system font at 13 points).
    void setTextFont(const QFont& font);
    static QFont defaultFont();

    bool hasMixedValues() const { return m_hasMixedValues; }
    void setHasMixedValues(bool mixed);
    void prepareUndoToRestoreHasMixedValues();
    void scrollTextViewToTop();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void leaveMixedStateByTyping();

    ClickthroughTextView* m_textView;
    TovraTextViewDelegate* m_delegate = nullptr;
    OrvUndoManager* m_undoManager = nullptr;
    QString m_placeholder;
    bool m_hasMixedValues = false;
    bool m_settingText = false;
};

// A text editor for script source: the keys that switch window tabs (Ctrl+Tab,
// Ctrl+Shift+Tab) move to the end or the beginning of the line instead.
class ScriptTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ScriptTextView(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};
