#pragma once

#include "ui/kit/controls/TovraPathControlState.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class OrvAlias;
class OrvBorderedView;
class QLabel;
class QToolButton;
class TovraButton;
class TovraPathControlView;

// Lists the primary machine's media files for a collaboration client and reports the one
// chosen (through TovraPathControlView::remoteFilePickerDidSelectFileAtPath).
class TovraRemoteFilePicker {
public:
    virtual ~TovraRemoteFilePicker() = default;
    virtual void showFilesOfTypes(const QStringList& fileTypes, TovraPathControlView* view) = 0;
};

class TovraPathControlViewDelegate {
public:
    virtual ~TovraPathControlViewDelegate() = default;
    // The user chose a file (dialog, remote pick, drop or the path itself); the delegate
    // stores it and sets the view's alias.
    virtual void pathControlViewGotFileAtURL(TovraPathControlView* view, const QUrl& url) = 0;
    virtual void pathControlViewDidClearURL(TovraPathControlView* view) = 0;
    // Null texts give the defaults: "Load File…", no tool tip, an empty help line, "Clear file".
    virtual QString loadButtonTitle(TovraPathControlView*) { return QString(); }
    virtual QString loadButtonToolTip(TovraPathControlView*) { return QString(); }
    virtual QString helpLabelText(TovraPathControlView*) { return QString(); }
    virtual QString clearButtonToolTip(TovraPathControlView*) { return QString(); }
    virtual void pathControlViewDraggingEntered(TovraPathControlView*) {}
    virtual void pathControlViewDraggingExited(TovraPathControlView*) {}
    // None: no remote pick.
    virtual TovraRemoteFilePicker* remoteFilePicker(TovraPathControlView*) { return nullptr; }
};

// The compact file chooser of editors (a canvas's background image, a stage's mask): shows
// the chosen file, a load and a clear button, a help line while no file is chosen or the
// file is missing, and accepts a file dropped onto it. It never changes the file itself:
// every choice and clear goes to the delegate, which then sets the new alias.
class TovraPathControlView : public QWidget {
    Q_OBJECT
public:
    explicit TovraPathControlView(QWidget* parent = nullptr);
    ~TovraPathControlView() override;

    // Not owned; cleared by its owner before it goes.
    void setDelegate(TovraPathControlViewDelegate* delegate) { m_delegate = delegate; }
    std::shared_ptr<OrvAlias> alias() const { return m_alias; }
    void setAlias(const std::shared_ptr<OrvAlias>& alias);
    // MIME type names ("image/png", or "image/*" for every image).
    QStringList fileTypes() const { return m_fileTypes; }
    void setFileTypes(const QStringList& fileTypes);
    bool isControlEnabled() const { return m_enabled; }
    void setControlEnabled(bool enabled);
    bool useLoadButton() const { return m_useLoadButton; }
    void setUseLoadButton(bool use);
    bool useClearButton() const { return m_useClearButton; }
    void setUseClearButton(bool use);
    // Only stores; the owner refreshes.
    bool isRemote() const { return m_isRemote; }
    void setIsRemote(bool remote) { m_isRemote = remote; }
    void setBackgroundColor(const QColor& color);

    void refreshView();
    const TovraPathControlState& state() const { return m_state; }
    bool shouldAcceptFileURL(const QUrl& url) const;
    // The help label's leading edge (96 with the load button, 25 without).
    int helpLabelLeading() const { return m_useLoadButton ? 96 : 25; }

    QLabel* pathLabel() const { return m_pathLabel; }
    QLabel* helpLabel() const { return m_helpLabel; }
    TovraButton* loadButton() const { return m_loadButton; }
    QToolButton* clearButton() const { return m_clearButton; }

    void loadURLFromOpenPanel();
    void remoteFilePickerDidSelectFileAtPath(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QUrl droppedFile(const class QMimeData* data) const;
    void layOut();

    TovraPathControlViewDelegate* m_delegate = nullptr;
    std::shared_ptr<OrvAlias> m_alias;
    QStringList m_fileTypes;
    bool m_enabled = true;
    bool m_useLoadButton = false;
    bool m_useClearButton = false;
    bool m_isRemote = false;
    TovraPathControlState m_state;
    OrvBorderedView* m_borderView;
    QLabel* m_helpLabel;
    QLabel* m_pathLabel;
    TovraButton* m_loadButton;
    QToolButton* m_clearButton;
};
