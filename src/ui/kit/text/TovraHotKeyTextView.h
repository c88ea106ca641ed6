#pragma once

#include "ui/kit/text/TovraHotKeyCapture.h"

#include <QWidget>

class TovraHotKeyTextView;
class TovraUserInterfaceItemDelegate;

class TovraHotKeyTextViewDelegate {
public:
    virtual ~TovraHotKeyTextViewDelegate() = default;
    // The binding is already the new one.
    virtual void hotKeyWillChangeInView(TovraHotKeyTextView* view) = 0;
    virtual void hotKeyDidChangeInView(TovraHotKeyTextView* view) = 0;
};

// The one-line field that records a key binding from the next key pressed in it (a cue's
// hot key, the workspace's command keys). The rules are TovraHotKeyCapture's; Escape posts
// "TovraWorkspacesShouldPanicNotification" so that it panics every workspace even here.
class TovraHotKeyTextView : public QWidget {
    Q_OBJECT
public:
    static QString panicNotificationName() { return QStringLiteral("TovraWorkspacesShouldPanicNotification"); }

    explicit TovraHotKeyTextView(QWidget* parent = nullptr);

    const OrvHotKey& key() const { return m_capture.key(); }
    void setKey(const OrvHotKey& key);
    // Not owned; cleared by its owner before it goes.
    void setHotKeyDelegate(TovraHotKeyTextViewDelegate* delegate) { m_delegate = delegate; }
    void setItemDelegate(TovraUserInterfaceItemDelegate* delegate) { m_itemDelegate = delegate; }
    bool hasMixedValues() const { return m_capture.hasMixedValues(); }
    void setHasMixedValues(bool mixed);
    bool isCapturingHotKey() const { return m_capture.isCapturingHotKey(); }
    QString placeholderString() const { return m_capture.placeholderString(); }
    void setPlaceholderString(const QString& placeholder);
    bool isEditable() const { return m_capture.isEditable(); }
    void setEditable(bool editable);
    long userTag() const { return m_userTag; }
    void setUserTag(long tag) { m_userTag = tag; }

    // The text shown now (binding or placeholder).
    QString displayedText() const { return m_capture.displayText(); }
    void refreshView();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    void endEditing();

    TovraHotKeyCapture m_capture;
    TovraHotKeyTextViewDelegate* m_delegate = nullptr;
    TovraUserInterfaceItemDelegate* m_itemDelegate = nullptr;
    long m_userTag = 0;
};
