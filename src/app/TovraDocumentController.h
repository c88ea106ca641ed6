#pragma once

#include "app/TovraTemplateChooser.h"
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

    // --- Restoration, document lists, choosers ----------------------------------------
    // Window restoration at launch brings back no workspace: the completion gets a new
    // empty workspace, which is closed at once. The launch action decides what opens.
    void reopenDocumentForURL(const QString& url, const QString& contentsURL, bool display, const OpenCompletion& completion);
    // The open and recent documents; imported sibling-product shows are kept out.
    void addDocument(OrvDocument* document);
    void removeDocument(OrvDocument* document);
    const QList<OrvDocument*>& openDocuments() const { return m_openDocuments; }
    void noteNewRecentDocument(const OrvDocument& document);
    void noteNewRecentDocumentURL(const QString& path);
    const QStringList& recentDocumentURLs() const { return m_recentDocumentURLs; }
    // The application's step run when a document goes and when the last opening ends.
    void setSyncDisableDisruptiveSettings(std::function<void()> sync) { m_syncDisableDisruptiveSettings = std::move(sync); }
    // The user interface makes the chooser windows; without it the choosers are null.
    void setTemplateChooserFactory(std::function<std::unique_ptr<TovraTemplateChooser>(int mode)> factory)
    {
        m_chooserFactory = std::move(factory);
    }
    TovraTemplateChooser* sharedWorkspaceFromTemplateChooser();
    TovraTemplateChooser* sharedManageTemplatesChooser();
    void showNewTemplateChooser();
    void showManageTemplatesChooser();
    void importTemplateAtPath(const QString& path);

    // --- Closing -------------------------------------------------------------------------
    // Tears the workspace down and drops it from the documents; nothing for one it does
    // not hold.
    void closeDocument(Workspace* workspace);
    // Runs before a held workspace is torn down by closeDocument.
    void setWillCloseDocument(std::function<void(Workspace&)> willClose) { m_willCloseDocument = std::move(willClose); }
    // A new blank workspace with its window controller.
    Workspace* newBlankDocument();

private:
    TovraTemplateChooser* sharedChooser(std::unique_ptr<TovraTemplateChooser>& chooser, int mode);

    QList<OrvDocument*> m_openDocuments;
    QStringList m_recentDocumentURLs;
    std::function<void()> m_syncDisableDisruptiveSettings;
    std::function<void(Workspace&)> m_willCloseDocument;
    std::function<std::unique_ptr<TovraTemplateChooser>(int)> m_chooserFactory;
    std::unique_ptr<TovraTemplateChooser> m_workspaceFromTemplateChooser;
    std::unique_ptr<TovraTemplateChooser> m_manageTemplatesChooser;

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
