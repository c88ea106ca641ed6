#pragma once

#include "core/OrvError.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class ImportToWorkspaceSelectionWindow;
class Tovra;

// Files handed to the application that are not opened as workspaces: workspace
// templates, shows of the sibling product, settings export files, light instrument
// definitions and workspaces too old to open. They are queued, opened once launching has
// finished and the licence agreement is accepted, and dispatched by their extension.
// Part of the application object; main thread only.
class TovraNonDocumentFiles {
public:
    static QString workspaceTemplateCurrentExtension() { return QStringLiteral("tovra5template"); }
    static QString workspaceTemplateV4Extension() { return QStringLiteral("tovra4template"); }
    static QString workspaceSettingsCurrentExtension() { return QStringLiteral("tovrasettings"); }
    static QString lightCueDefinitionExtension() { return QStringLiteral("tovralight"); }
    static QString workspaceV3Extension() { return QStringLiteral("cues"); }
    static QString errorDomain() { return QStringLiteral("TovraErrorDomain"); }

    explicit TovraNonDocumentFiles(Tovra& application);
    ~TovraNonDocumentFiles();

    // Queues the files and opens the queue 0.25 s later, so that a burst of requests is
    // opened in one pass (a file handed twice is opened once).
    void openURLs(const QList<QUrl>& urls);
    // Opens what is queued once the launch permits it; what cannot be opened is reported
    // and the rest still open. Files handed in meanwhile wait for the next pass.
    void openQueuedNonDocumentURLs();
    // Opens one file; false for a failure, with the reason when there is one.
    bool openNonDocumentURL(const QUrl& url, OrvError* error);
    bool importLightDefinitionAtURL(const QUrl& url, OrvError* error);

    const QSet<QUrl>& queuedURLs() const { return m_queue; }
    // Made on first use and kept.
    ImportToWorkspaceSelectionWindow& settingsImporter();

    // The importer of the sibling product's shows; none until that subsystem is built.
    using ShowImporter = std::function<bool(const QString& path, OrvError* error)>;
    void setSiblingShowImporter(ShowImporter importer) { m_siblingShowImporter = std::move(importer); }

private:
    Tovra& m_application;
    QSet<QUrl> m_queue;
    // A newer request replaces the pending pass.
    std::uint64_t m_generation = 0;
    std::unique_ptr<ImportToWorkspaceSelectionWindow> m_settingsImporter;
    ShowImporter m_siblingShowImporter;
};
