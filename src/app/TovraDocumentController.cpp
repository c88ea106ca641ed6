/*
 * Creates, opens and closes workspaces. m_documents owns them, m_openDocuments holds plain
 * pointers to the documents listed as open, and m_recentDocumentURLs keeps paths with the newest
 * first. Opens requested while m_shouldDelayDocumentOpening is set wait in m_delayed until
 * permitOpeningDocumentsAndOpenDelayedDocuments runs. A running open raises m_documentsOpening,
 * and the workspace's done-opening handler lowers it; when that brings it to zero, the
 * m_syncDisableDisruptiveSettings callback runs.
 */
#include "app/TovraDocumentController.h"

#include "log/TLog.h"

#include <QFileInfo>

#include <algorithm>

namespace {
const QString defaultTemplateKey = QStringLiteral("DefaultWorkspaceTemplatePath");
}

// A null host becomes the default one, so m_host can be used unchecked. The settings get no such
// fallback and must be set before the template path is read or written.
TovraDocumentController::TovraDocumentController(QSettings* settings, WorkspaceHost* host)
    : m_settings(settings), m_host(host ? host : &WorkspaceHost::defaultHost())
{
}

// Must come before the read, so that the handler is in place if the workspace finishes opening
// during it.
void TovraDocumentController::attachController(Workspace& workspace)
{
    workspace.setDoneOpeningHandler([this] { documentIsDoneOpening(); });
    if (m_controllerFactory) {
        workspace.setController(m_controllerFactory(workspace));
    }
}

void TovraDocumentController::openDocumentWithContentsOfURL(const QString& path, bool display, const OpenCompletion& completion)
{
    if (m_shouldDelayDocumentOpening) {
        m_delayed.push_back({path, display, completion});
        return;
    }
    TLog::log(QStringLiteral("Opening workspace file located at %1.").arg(path));
    // Raised before the read: documentIsDoneOpening() ignores a call at count 0, so a workspace
    // finishing inside the read would otherwise leave the count at 1.
    ++m_documentsOpening;
    auto workspace = std::make_unique<Workspace>(m_host);
    attachController(*workspace);
    OrvError error;
    const bool read = workspace->readFromURL(path, &error);
    // A workspace that never restores would hold the count up for good.
    if (!read || workspace->tornDown()) {
        --m_documentsOpening;
        if (completion) {
            // A failed read passes on its own error; a read that succeeded but left the workspace
            // torn down gets the error made here.
            completion(nullptr, false, read ? std::optional<OrvError>(OrvError(QStringLiteral("NSOSStatusErrorDomain"), -4,
                                                                                QStringLiteral("The workspace was closed while opening.")))
                                            : std::optional<OrvError>(error));
        }
        return;
    }
    // Taken before the move empties the unique_ptr. The workspace itself does not move, so the
    // pointer holds until the document is closed.
    Workspace* opened = workspace.get();
    m_documents.push_back(std::move(workspace));
    addDocument(opened);
    noteNewRecentDocument(*opened);
    // Woken only now, when the file is read and the workspace is in both lists.
    if (opened->controller()) {
        opened->controllerIsAwakeFromNib();
    }
    if (completion) {
        completion(opened, false, std::nullopt);
    }
}

void TovraDocumentController::permitOpeningDocumentsAndOpenDelayedDocuments(bool open)
{
    // Cleared first, or the calls below would queue their entries again.
    m_shouldDelayDocumentOpening = false;
    std::vector<DelayedEntry> delayed;
    // Swapped out so that nothing done by a completion can change the list being walked. With open
    // false the entries are dropped and their completions are not called.
    delayed.swap(m_delayed);
    if (open) {
        for (const DelayedEntry& entry : delayed) {
            openDocumentWithContentsOfURL(entry.url, entry.displayDocument, entry.completionHandler);
        }
    }
}

// With three workspaces opening, the count goes 3, 2, 1, 0 and the callback runs once, at the
// last.
void TovraDocumentController::documentIsDoneOpening()
{
    if (m_documentsOpening > 0) {
        --m_documentsOpening;
        if (m_documentsOpening == 0 && m_syncDisableDisruptiveSettings) {
            m_syncDisableDisruptiveSettings();
        }
    }
}

QString TovraDocumentController::defaultTemplatePath()
{
    // The first read stores a default, so this getter can write to the settings.
    if (!m_settings->contains(defaultTemplateKey)) {
        m_settings->setValue(defaultTemplateKey, QString(QLatin1String("")));
    }
    return m_settings->value(defaultTemplateKey).toString();
}

void TovraDocumentController::setDefaultTemplatePath(const QString& path)
{
    m_settings->setValue(defaultTemplateKey, path);
}

// Returns a workspace even when the template is missing. The template is read before the
// controller is made, so the controller factory is given a filled workspace.
Workspace* TovraDocumentController::newFromDefaultTemplate()
{
    auto workspace = std::make_unique<Workspace>(m_host);
    Workspace* made = workspace.get();
    m_documents.push_back(std::move(workspace));
    addDocument(made);
    const QString path = defaultTemplatePath();
    bool missing = false;
    if (!path.isEmpty()) {
        // A directory at this path counts as missing too.
        if (QFileInfo(path).isFile()) {
            made->readTemplateFromPath(path);
        } else {
            TLog::error(QStringLiteral("Error: unable to find default workspace template at: %1").arg(path));
            missing = true;
        }
    }
    if (m_controllerFactory) {
        made->setController(m_controllerFactory(*made));
        made->controllerIsAwakeFromNib();
    }
    // Held back until the controller is awake. The stored path is replaced afterwards, so the
    // missing file is not looked for again.
    if (missing) {
        m_host->runAlert({OrvAlertRequest::Warning, QStringLiteral("Couldn't create new workspace with your default template"),
                          QStringLiteral("When launching, Tovra tried to create a new workspace using your default workspace template.\n\n"
                                         "However, Tovra could not find your default template, and so we have updated your default "
                                         "template to be a new blank workspace.\n\nFor details on using a default workspace on launch, "
                                         "visit %1")
                              .arg(QStringLiteral("https://docs.tovra.example/docs/v5/general/tovra-preferences#at-launch")),
                          {QStringLiteral("OK")}});
        setDefaultTemplatePath(QString(QLatin1String("")));
    }
    return made;
}

void TovraDocumentController::reopenDocumentForURL(const QString& url, const QString& contentsURL, bool display,
                                                   const OpenCompletion& completion)
{
    (void)url;
    (void)contentsURL;
    (void)display;
    // Held by this call alone and entered in neither list, so a completion must not keep the
    // pointer: the workspace is destroyed on return.
    auto workspace = std::make_unique<Workspace>(m_host);
    if (completion) {
        completion(workspace.get(), false, std::nullopt);
    }
    workspace->close();
}

// Null, imported sibling shows and documents already listed are ignored, so adding twice leaves
// one entry.
void TovraDocumentController::addDocument(OrvDocument* document)
{
    if (!document || document->isImportedSiblingShow() || m_openDocuments.contains(document)) {
        return;
    }
    m_openDocuments.append(document);
}

void TovraDocumentController::removeDocument(OrvDocument* document)
{
    m_openDocuments.removeAll(document);
    // Runs even if the document was not listed.
    if (m_syncDisableDisruptiveSettings) {
        m_syncDisableDisruptiveSettings();
    }
}

void TovraDocumentController::noteNewRecentDocument(const OrvDocument& document)
{
    if (document.isImportedSiblingShow()) {
        return;
    }
    noteNewRecentDocumentURL(document.fileURL());
}

void TovraDocumentController::noteNewRecentDocumentURL(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    // Removing before prepending moves a known path to the front: noting c in a, b, c gives c, a,
    // b.
    m_recentDocumentURLs.removeAll(path);
    m_recentDocumentURLs.prepend(path);
}

// The chooser is a reference to the caller's member, so one made here is kept for later calls. The
// result is null while there is no factory; the mode is set again on each call.
TovraTemplateChooser* TovraDocumentController::sharedChooser(std::unique_ptr<TovraTemplateChooser>& chooser, int mode)
{
    if (!chooser && m_chooserFactory) {
        chooser = m_chooserFactory(mode);
    }
    if (chooser) {
        chooser->setMode(mode);
    }
    return chooser.get();
}

TovraTemplateChooser* TovraDocumentController::sharedWorkspaceFromTemplateChooser()
{
    return sharedChooser(m_workspaceFromTemplateChooser, TovraTemplateChooser::ModeNewFromTemplate);
}

TovraTemplateChooser* TovraDocumentController::sharedManageTemplatesChooser()
{
    return sharedChooser(m_manageTemplatesChooser, TovraTemplateChooser::ModeManageTemplates);
}

void TovraDocumentController::showNewTemplateChooser()
{
    if (TovraTemplateChooser* chooser = sharedWorkspaceFromTemplateChooser()) {
        chooser->showWindow();
    }
}

void TovraDocumentController::showManageTemplatesChooser()
{
    if (TovraTemplateChooser* chooser = sharedManageTemplatesChooser()) {
        chooser->showWindow();
    }
}

void TovraDocumentController::importTemplateAtPath(const QString& path)
{
    if (TovraTemplateChooser* chooser = sharedManageTemplatesChooser()) {
        chooser->showWindow();
        chooser->importTemplateAtPath(path);
    }
}

// The pointer is only compared, so one that is not held does nothing. After a match the workspace
// is destroyed on return and the caller's pointer is dead.
void TovraDocumentController::closeDocument(Workspace* workspace)
{
    const auto found = std::find_if(m_documents.begin(), m_documents.end(),
                                    [workspace](const std::unique_ptr<Workspace>& held) { return held.get() == workspace; });
    if (found == m_documents.end()) {
        return;
    }
    // Taken out first: tearing down may reach the document list again.
    std::unique_ptr<Workspace> closing = std::move(*found);
    m_documents.erase(found);
    // The callback sees the workspace still whole, before close(), but no longer in m_documents.
    if (m_willCloseDocument) {
        m_willCloseDocument(*closing);
    }
    closing->close();
}

// Unlike newFromDefaultTemplate(), this reads no template and does not call addDocument().
Workspace* TovraDocumentController::newBlankDocument()
{
    auto workspace = std::make_unique<Workspace>(m_host);
    Workspace* made = workspace.get();
    m_documents.push_back(std::move(workspace));
    if (m_controllerFactory) {
        made->setController(m_controllerFactory(*made));
        made->controllerIsAwakeFromNib();
    }
    return made;
}
