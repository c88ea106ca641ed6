#pragma once

#include "app/Workspace.h"

#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The application's document controller: holds back requests to open workspace files
// until launching allows them, counts the workspaces being opened, and makes new
// workspaces from the default template. Main thread only.
class TovraDocumentController {
public:
    using OpenCompletion = std::function<void(Workspace* workspace, bool alreadyOpen, const std::optional<OrvError>& error)>;

    // The settings hold "DefaultWorkspaceTemplatePath"; not owned.
    explicit TovraDocumentController(QSettings* settings, WorkspaceHost* host = nullptr);

    bool shouldDelayDocumentOpening() const { return m_shouldDelayDocumentOpening; }
    std::int64_t documentsOpening() const { return m_documentsOpening; }
    bool hasDocumentsToOpenAfterLaunchFinishes() const { return !m_delayed.empty(); }

    void openDocumentWithContentsOfURL(const QString& path, bool display, const OpenCompletion& completion);
    void permitOpeningDocumentsAndOpenDelayedDocuments(bool open);
    // Called by a workspace that has finished restoring.
    void documentIsDoneOpening();

    QString defaultTemplatePath();
    void setDefaultTemplatePath(const QString& path);
    // A new workspace filled from the default template (blank when none is set).
    Workspace* newFromDefaultTemplate();

    const std::vector<std::unique_ptr<Workspace>>& documents() const { return m_documents; }
    // Makes the window controller of a new or opened workspace; tests give their own.
    void setControllerFactory(std::function<WorkspaceController*(Workspace&)> factory) { m_controllerFactory = std::move(factory); }

    // --- Closing -------------------------------------------------------------------------
    // Tears the workspace down and drops it from the documents; nothing for one it does
    // not hold.
    void closeDocument(Workspace* workspace);
    // A new blank workspace with its window controller.
    Workspace* newBlankDocument();

private:
    struct DelayedEntry {
        QString url;
        bool displayDocument = false;
        OpenCompletion completionHandler;
    };
    void attachController(Workspace& workspace);

    QSettings* m_settings;
    WorkspaceHost* m_host;
    bool m_shouldDelayDocumentOpening = true;
    std::int64_t m_documentsOpening = 0;
    std::vector<DelayedEntry> m_delayed;
    std::vector<std::unique_ptr<Workspace>> m_documents;
    std::function<WorkspaceController*(Workspace&)> m_controllerFactory;
};
