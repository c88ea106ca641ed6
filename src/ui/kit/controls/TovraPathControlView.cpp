/*
 * Shows a file reference and turns the user's choices into delegate calls. On each refresh the
 * view packs its own fields into Inputs, TovraPathControlState::describe decides what to show, and
 * the stored result is applied to the child widgets. A file from the dialog, the remote picker or
 * a drop goes to the delegate and leaves the view unchanged until setAlias brings the new
 * reference back. The stored state is also read later, by the dialog and the double-click, so it
 * has to be refreshed after a change that affects it.
 */
#include "ui/kit/controls/TovraPathControlView.h"

#include "core/OrvAlias.h"
#include "ui/kit/OrvSmallViews.h"
#include "ui/kit/TovraColor.h"
#include "ui/kit/controls/TovraButtons.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QToolButton>

namespace {

// Drawn at 32 by 32 and scaled down to the button's 14 by 14 icon size. The disc spans 3 to 29 and
// the cross 11 to 21, so both are centred on 16.
QIcon clearIcon(bool pressed)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(pressed ? TovraColor::stoppedRed() : TovraColor::uiFillMedium());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    painter.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(11, 11), QPointF(21, 21));
    painter.drawLine(QPointF(21, 11), QPointF(11, 21));
    return QIcon(pixmap);
}

}  // namespace

TovraPathControlView::TovraPathControlView(QWidget* parent)
    : QWidget(parent),
      m_borderView(new OrvBorderedView(this)),
      m_helpLabel(new QLabel(this)),
      m_pathLabel(new QLabel(this)),
      m_loadButton(new TovraButton(QString(), this)),
      m_clearButton(new QToolButton(this))
{
    setAcceptDrops(true);
    m_borderView->setBackgroundColor(Qt::transparent);
    QPalette help = m_helpLabel->palette();
    help.setColor(QPalette::WindowText, TovraColor::mediumLightTextColor());
    m_helpLabel->setPalette(help);
    m_helpLabel->setAlignment(Qt::AlignCenter);
    // Plain text keeps characters such as "<" in the delegate's text or in a path from being read
    // as markup.
    m_helpLabel->setTextFormat(Qt::PlainText);
    QPalette path = m_pathLabel->palette();
    path.setColor(QPalette::WindowText, TovraColor::lightTextColor());
    m_pathLabel->setPalette(path);
    m_pathLabel->setTextFormat(Qt::PlainText);
    // Lets a double-click on the path text reach this view, whose mouseDoubleClickEvent opens the
    // dialog.
    m_pathLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = m_loadButton->font();
    small.setPointSizeF(8.5);
    m_loadButton->setFont(small);
    connect(m_loadButton, &QPushButton::clicked, this, &TovraPathControlView::loadURLFromOpenPanel);
    m_clearButton->setAutoRaise(true);
    m_clearButton->setIcon(clearIcon(false));
    m_clearButton->setIconSize(QSize(14, 14));
    // Hidden explicitly until setUseClearButton shows it; refreshView tests isHidden() to know
    // whether the button is in use.
    m_clearButton->hide();
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        if (m_delegate != nullptr) {
            m_delegate->pathControlViewDidClearURL(this);
        }
    });
    setFileTypes({});
    refreshView();
}

TovraPathControlView::~TovraPathControlView() = default;

// Compares the pointers, not what they refer to. After a change inside the same alias object, call
// refreshView() instead, as passing that object again does nothing.
void TovraPathControlView::setAlias(const std::shared_ptr<OrvAlias>& alias)
{
    if (alias == m_alias) {
        return;
    }
    m_alias = alias;
    refreshView();
}

void TovraPathControlView::setFileTypes(const QStringList& fileTypes)
{
    m_fileTypes = fileTypes;
    refreshView();
}

// Leaves the widget itself enabled. The flag works through describe(), and through the checks in
// loadURLFromOpenPanel and droppedFile.
void TovraPathControlView::setControlEnabled(bool enabled)
{
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    refreshView();
}

void TovraPathControlView::setUseLoadButton(bool use)
{
    if (use == m_useLoadButton) {
        return;
    }
    m_useLoadButton = use;
    m_helpLabel->setAlignment(use ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
    layOut();
    refreshView();
}

void TovraPathControlView::setUseClearButton(bool use)
{
    if (use == m_useClearButton) {
        return;
    }
    m_useClearButton = use;
    // Must come before refreshView, which skips the tool tip and the enabled state of a hidden
    // button.
    m_clearButton->setVisible(use);
    layOut();
    if (use) {
        refreshView();
    }
}

void TovraPathControlView::setBackgroundColor(const QColor& color)
{
    m_borderView->setBackgroundColor(color);
}

bool TovraPathControlView::shouldAcceptFileURL(const QUrl& url) const
{
    return TovraPathControlState::shouldAcceptFileURL(url, m_fileTypes);
}

// Asks the delegate for its texts along the way, so those delegate methods must not call
// refreshView or a setter that leads to it, or the calls would recurse. setDelegate does not
// refresh, so a new delegate's texts appear at the next refresh.
void TovraPathControlView::refreshView()
{
    TovraPathControlState::Inputs inputs;
    inputs.alias = m_alias;
    inputs.enabled = m_enabled;
    inputs.useLoadButton = m_useLoadButton;
    inputs.isRemote = m_isRemote;
    inputs.hasFileTypes = !m_fileTypes.isEmpty();
    if (m_delegate != nullptr) {
        inputs.delegateHelpText = m_delegate->helpLabelText(this);
    }
    m_state = TovraPathControlState::describe(inputs);

    if (m_state.kind == TovraPathControlState::File) {
        m_loadButton->hide();
        m_helpLabel->hide();
        const QString path = m_state.url.toLocalFile();
        // Elided in the middle so that both the start of the path and the file name stay readable.
        // The text depends on the width: a view 200 wide leaves 160 for it.
        m_pathLabel->setText(fontMetrics().elidedText(path, Qt::ElideMiddle, qMax(0, width() - 40)));
        m_pathLabel->setToolTip(path);
        m_pathLabel->show();
    } else {
        if (m_useLoadButton) {
            const QString title = m_delegate != nullptr ? m_delegate->loadButtonTitle(this) : QString();
            m_loadButton->setText(title.isEmpty() ? QStringLiteral("Load File…") : title);
            m_loadButton->setToolTip(m_delegate != nullptr ? m_delegate->loadButtonToolTip(this) : QString());
            m_loadButton->setEnabled(m_state.loadButtonEnabled);
        }
        m_loadButton->setVisible(m_useLoadButton);
        m_helpLabel->setText(m_state.helpText);
        m_helpLabel->setToolTip(m_state.helpText);
        m_helpLabel->show();
        m_pathLabel->clear();
        m_pathLabel->hide();
    }
    // isHidden() is false for a button in use even before the window is shown. isVisible() would
    // be false then, and the button would miss its tool tip and enabled state.
    if (!m_clearButton->isHidden()) {
        const QString tip = m_delegate != nullptr ? m_delegate->clearButtonToolTip(this) : QString();
        m_clearButton->setToolTip(tip.isEmpty() ? QStringLiteral("Clear file") : tip);
        m_clearButton->setEnabled(m_state.clearButtonEnabled);
    }
    layOut();
}

// Integer geometry, with qMax keeping label widths from going negative in a narrow view. At 300 by
// 25 with both buttons in use, the load button sits at x 7, y 5 and ends at 89, and the help label
// runs from 96 to 270. The path label then runs from 8 to 275, exactly where the clear button
// begins.
void TovraPathControlView::layOut()
{
    const int W = width();
    const int H = height();
    m_borderView->setGeometry(0, 0, W, H);
    m_loadButton->setGeometry(7, H / 2 + 1 - 17 / 2, 82, 17);
    m_helpLabel->setGeometry(helpLabelLeading(), 0, qMax(0, W - 30 - helpLabelLeading()), H);
    m_pathLabel->setGeometry(8, 0, qMax(0, W - 8 - (m_useClearButton ? 25 : 0)), H);
    m_clearButton->setGeometry(W - 5 - 20, (H - 17) / 2, 20, 17);
}

void TovraPathControlView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A full refresh rather than layOut() alone, because the path has to be elided again for the
    // new width.
    refreshView();
}

void TovraPathControlView::loadURLFromOpenPanel()
{
    // Needed besides the disabled load button, since a double-click also leads here.
    if (!m_enabled) {
        return;
    }
    // The picker answers later through remoteFilePickerDidSelectFileAtPath. Without a picker
    // nothing opens; the local dialog is not a fallback, as it would list this machine's files.
    if (m_isRemote) {
        if (TovraRemoteFilePicker* picker = m_delegate != nullptr ? m_delegate->remoteFilePicker(this) : nullptr) {
            picker->showFilesOfTypes(m_fileTypes, this);
        }
        return;
    }
    QString start;
    if (m_state.kind == TovraPathControlState::File) {
        const QFileInfo shown(m_state.url.toLocalFile());
        // Starts in the shown folder itself, or in the folder holding the shown file:
        // "/media/a.png" starts in "/media".
        start = shown.isDir() ? shown.filePath() : shown.path();
    }
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setMimeTypeFilters(m_fileTypes);
    if (!start.isEmpty()) {
        dialog.setDirectory(start);
    }
    // The delegate is tested after exec() returns, because the dialog runs its own event loop, in
    // which the delegate may have been cleared.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedUrls().isEmpty() && m_delegate != nullptr) {
        m_delegate->pathControlViewGotFileAtURL(this, dialog.selectedUrls().constFirst());
    }
}

void TovraPathControlView::remoteFilePickerDidSelectFileAtPath(const QString& path)
{
    if (m_delegate != nullptr && !path.isEmpty()) {
        m_delegate->pathControlViewGotFileAtURL(this, QUrl::fromLocalFile(path));
    }
}

// An empty URL means the drag is refused. Enter, move and drop all ask here, so they follow the
// same rules. Only the first of several URLs counts, and the null test must stay ahead of the
// hasUrls() call.
QUrl TovraPathControlView::droppedFile(const QMimeData* mime) const
{
    if (m_isRemote || !m_enabled || m_fileTypes.isEmpty() || mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QUrl url = mime->urls().constFirst();
    return shouldAcceptFileURL(url) ? url : QUrl();
}

void TovraPathControlView::dragEnterEvent(QDragEnterEvent* event)
{
    const bool accepted = !droppedFile(event->mimeData()).isEmpty();
    if (accepted) {
        // Forces a copy, since a source told that its file was moved may delete the original.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    m_borderView->setGlow(accepted);
    if (m_delegate != nullptr) {
        m_delegate->pathControlViewDraggingEntered(this);
    }
}

void TovraPathControlView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!droppedFile(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TovraPathControlView::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (m_delegate != nullptr) {
        m_delegate->pathControlViewDraggingExited(this);
    }
    m_borderView->setGlow(false);
    QWidget::dragLeaveEvent(event);
}

void TovraPathControlView::dropEvent(QDropEvent* event)
{
    const QUrl url = droppedFile(event->mimeData());
    // Qt sends no drag-leave event after a drop, so the glow has to be turned off here too, before
    // the early return for a refused file.
    m_borderView->setGlow(false);
    if (url.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (m_delegate != nullptr) {
        m_delegate->pathControlViewGotFileAtURL(this, url);
    }
}

void TovraPathControlView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The load button is hidden while a file is shown, so a double-click is the way back to the
    // dialog. loadURLFromOpenPanel makes the enabled and remote checks itself.
    if (m_state.kind == TovraPathControlState::File) {
        loadURLFromOpenPanel();
    }
    QWidget::mouseDoubleClickEvent(event);
}
