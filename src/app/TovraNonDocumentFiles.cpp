/*
 * Sorts files that are not opened as workspaces and hands each to the code that can take it.
 * Requests collect in a set; a delayed pass empties it once launching is done and the licence is
 * accepted, and dispatches each URL by its lower-cased extension. A handler's false result becomes
 * an alert with the handler's reason or a general text, and the loop goes on to the next file.
 */
#include "app/TovraNonDocumentFiles.h"

#include "app/ImportToWorkspaceSelectionWindow.h"
#include "app/Tovra.h"
#include "core/OrvPasteboardObject.h"
#include "log/TLog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// A definition file is a few kilobytes; a larger one is not read whole into memory.
constexpr qint64 maximumLightDefinitionBytes = 16 * 1024 * 1024;

}  // namespace

TovraNonDocumentFiles::TovraNonDocumentFiles(Tovra& application) : m_application(application) {}

// Defined here because the header only forward-declares the importer window, and destroying its
// unique_ptr needs the complete type.
TovraNonDocumentFiles::~TovraNonDocumentFiles() = default;

ImportToWorkspaceSelectionWindow& TovraNonDocumentFiles::settingsImporter()
{
    if (!m_settingsImporter) {
        // The window gets a function rather than a list, so each call of it reads the workspaces
        // open at that moment.
        m_settingsImporter = std::make_unique<ImportToWorkspaceSelectionWindow>([this] { return m_application.workspaces(); }, m_application);
    }
    return *m_settingsImporter;
}

void TovraNonDocumentFiles::openURLs(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        m_queue.insert(url);
    }
    // Each request takes a new number and its callback runs only if that number is still the
    // latest. Calls at 0, 0.1 and 0.2 s get 1, 2 and 3; the callbacks at 0.25 and 0.35 s see 3 and
    // do nothing, and the one at 0.45 s opens everything queued.
    const std::uint64_t generation = ++m_generation;
    m_application.scheduler().after(0.25, [this, generation] {
        if (generation == m_generation) {
            openQueuedNonDocumentURLs();
        }
    });
}

void TovraNonDocumentFiles::openQueuedNonDocumentURLs()
{
    // Returning before the queue is taken keeps the files for a later call.
    if (!m_application.didFinishLaunching() || !m_application.eulaAccepted()) {
        return;
    }
    // The queue is emptied before the loop, so a file queued while an alert is up cannot change
    // the set being iterated.
    const QSet<QUrl> urls = std::exchange(m_queue, {});
    for (const QUrl& url : urls) {
        OrvError error;
        if (openNonDocumentURL(url, &error)) {
            continue;
        }
        m_application.runAlert({OrvAlertRequest::Warning, QStringLiteral("Could not open %1").arg(url.toLocalFile()),
                                error.message().isEmpty() ? QStringLiteral("Please contact support if you need assistance.") : error.message(),
                                {QStringLiteral("OK")}});
    }
}

bool TovraNonDocumentFiles::openNonDocumentURL(const QUrl& url, OrvError* error)
{
    if (!m_application.didFinishLaunching()) {
        return false;
    }
    // A URL that is not a local file counts as handled, so it is dropped without an alert.
    if (!url.isLocalFile()) {
        return true;
    }
    const QString path = url.toLocalFile();
    // Only the part after the last dot counts: "show.old.CUES" gives "cues".
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == workspaceTemplateCurrentExtension() || extension == workspaceTemplateV4Extension()) {
        m_application.documentController().importTemplateAtPath(path);
        return true;
    }
    if (extension == QStringLiteral("zimbo") || extension == QStringLiteral("zimbobundle") || extension == QStringLiteral("zimboarchive")) {
        if (!m_siblingShowImporter) {
            if (error) {
                *error = OrvError(errorDomain(), 0, QStringLiteral("This version of Tovra cannot import Zimbo shows."));
            }
            return false;
        }
        return m_siblingShowImporter(path, error);
    }
    if (extension == workspaceSettingsCurrentExtension()) {
        return settingsImporter().openForImportWithFileAtPath(path, error);
    }
    if (extension == lightCueDefinitionExtension()) {
        return importLightDefinitionAtURL(url, error);
    }
    if (extension == workspaceV3Extension()) {
        m_application.runAlert(
            {OrvAlertRequest::Warning, QStringLiteral("Workspace cannot be opened"),
             QStringLiteral("This is an older workspace which cannot be opened in Tovra 5.\n\nPlease try opening it in Tovra 4 and re-saving it as a "
                            "Tovra 4 workspace. Then, open that Tovra 4 workspace in Tovra 5.\n\nIf this is a Tovra 2 workspace, try opening "
                            "it in Tovra 3.\n\nPlease contact us if you would like assistance."),
             {QStringLiteral("OK")}});
        // The user has already been told, so true keeps the queue from showing a second alert.
        return true;
    }
    // An unknown extension leaves the error unset, which makes the queue's alert use its general
    // text.
    return false;
}

bool TovraNonDocumentFiles::importLightDefinitionAtURL(const QUrl& url, OrvError* error)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = OrvError(errorDomain(), 0, QStringLiteral("The file could not be read: %1").arg(file.errorString()));
        }
        return false;
    }
    if (file.size() > maximumLightDefinitionBytes) {
        if (error) {
            *error = OrvError(errorDomain(), 0, QStringLiteral("The file is not a valid light instrument definition."));
        }
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &parseError);
    // One test catches both failures: text that does not parse gives a null document and reports
    // the parser's message, while "[1, 2]" parses without error but is no object and gets the
    // fixed text.
    if (!json.isObject()) {
        if (error) {
            *error = OrvError(errorDomain(), 0,
                              parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                           : QStringLiteral("The file is not a valid light instrument definition."));
        }
        return false;
    }
    // The definition is valid JSON of the right shape, but neither a light library nor
    // light settings exist in this build to take it.
    if (error) {
        *error = OrvError(errorDomain(), 0,
                          QStringLiteral("This version of Tovra has no light library or light settings to copy the definition into."));
    }
    return false;
}
