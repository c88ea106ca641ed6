#include "app/TovraDocumentController.h"

#include "log/TLog.h"

#include <QFileInfo>

#include <algorithm>

namespace {
const QString defaultTemplateKey = QStringLiteral("DefaultWorkspaceTemplatePath");
}

TovraDocumentController::TovraDocumentController(QSettings* settings, WorkspaceHost* host)
    : m_settings(settings), m_host(host ? host : &WorkspaceHost::defaultHost())
{
}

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
    ++m_documentsOpening;
    auto workspace = std::make_unique<Workspace>(m_host);
    attachController(*workspace);
    OrvError error;
    const bool read = workspace->readFromURL(path, &error);
    // A workspace that never restores would hold the count up for good.
    if (!read || workspace->tornDown()) {
        --m_documentsOpening;
        if (completion) {
            completion(nullptr, false, read ? std::optional<OrvError>(OrvError(QStringLiteral("NSOSStatusErrorDomain"), -4,
                                                                                QStringLiteral("The workspace was closed while opening.")))
                                            : std::optional<OrvError>(error));
        }
        return;
    }
    Workspace* opened = workspace.get();
    m_documents.push_back(std::move(workspace));
    if (opened->controller()) {
        opened->controllerIsAwakeFromNib();
    }
    if (completion) {
        completion(opened, false, std::nullopt);
    }
}

void TovraDocumentController::permitOpeningDocumentsAndOpenDelayedDocuments(bool open)
{
    m_shouldDelayDocumentOpening = false;
    std::vector<DelayedEntry> delayed;
    delayed.swap(m_delayed);
    if (open) {
        for (const DelayedEntry& entry : delayed) {
            openDocumentWithContentsOfURL(entry.url, entry.displayDocument, entry.completionHandler);
        }
    }
}

void TovraDocumentController::documentIsDoneOpening()
{
    if (m_documentsOpening > 0) {
        --m_documentsOpening;
    }
}

QString TovraDocumentController::defaultTemplatePath()
{
    if (!m_settings->contains(defaultTemplateKey)) {
        m_settings->setValue(defaultTemplateKey, QString(QLatin1String("")));
    }
    return m_settings->value(defaultTemplateKey).toString();
}

void TovraDocumentController::setDefaultTemplatePath(const QString& path)
{
    m_settings->setValue(defaultTemplateKey, path);
}

Workspace* TovraDocumentController::newFromDefaultTemplate()
{
    auto workspace = std::make_unique<Workspace>(m_host);
    Workspace* made = workspace.get();
    m_documents.push_back(std::move(workspace));
    const QString path = defaultTemplatePath();
    bool missing = false;
    if (!path.isEmpty()) {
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
    closing->close();
}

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
