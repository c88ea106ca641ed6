/*
 * Takes the panes of a settings file and hands them to an open workspace the user picks. Opening a
 * file stores its panes and shows the window, which starts a timer that keeps the list of
 * workspaces current. Confirming looks the chosen workspace up again by ID, passes it the panes
 * and closes the window, which stops the timer and drops the panes. The choice is an index into
 * the list, so a refresh has to carry it over by ID.
 */
#include "app/ImportToWorkspaceSelectionWindow.h"

#include "app/Workspace.h"
#include "core/OrvPasteboardObject.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"

#include <QFileInfo>
#include <QUrl>

namespace {

OrvError importError(const QString& message)
{
    return OrvError(QStringLiteral("TovraErrorDomain"), -1, message);
}

// The caller passes its own __LINE__, since the macro used here would give this function's line.
void logFailure(const QString& message, const char* operation, int line)
{
    TLog::log(QStringLiteral("%1 | %2 [line %3]\n").arg(message, QString::fromLatin1(operation)).arg(line));
}

}  // namespace

ImportToWorkspaceSelectionWindow::ImportToWorkspaceSelectionWindow(OpenWorkspaces openWorkspaces, WorkspaceHost& host)
    : m_openWorkspaces(std::move(openWorkspaces)), m_host(host)
{
    // One second, in milliseconds. The timer is only prepared here; showing the window starts it.
    m_refreshTimer.setInterval(1000);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, [this] { refreshActiveWorkspaceIDs(); });
}

ImportToWorkspaceSelectionWindow::~ImportToWorkspaceSelectionWindow()
{
    disableActiveWorkspaceRefresh();
}

// Returns true once the panes are held and the window is shown. Each false return comes before any
// member changes, so an earlier import stays as it was. The error, which may be null, is set for a
// wrong or unreadable file; a file without panes raises an alert instead.
bool ImportToWorkspaceSelectionWindow::openForImportWithFileAtPath(const QString& path, OrvError* error)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (QFileInfo(path).suffix().toLower() != OrvSettingsRecord::settingsFileExtension() || path.isEmpty() || !url.isLocalFile()) {
        const QString reason = QStringLiteral("Failed to import Settings file.");
        if (error) {
            *error = importError(reason);
        }
        logFailure(reason, "openForImportWithFileAtPath", __LINE__);
        return false;
    }
    OrvError readError;
    const QVariant json = OrvPasteboardObject::objectFromJSONInFileURL(url, &readError);
    if (!json.isValid() || json.isNull()) {
        const QString message = QStringLiteral("unable to read file: %1").arg(url.toString());
        if (error) {
            *error = importError(message);
        }
        logFailure(message, "openForImportWithFileAtPath", __LINE__);
        return false;
    }
    const QList<SettingsPaneExport> panes = SettingsPaneExport::settingsPanesFromJSONObject(json);
    if (panes.isEmpty()) {
        m_host.runAlert({OrvAlertRequest::Informational, QStringLiteral("No Settings"), QStringLiteral("No settings were found in this file."),
                         {QStringLiteral("OK")}});
        return false;
    }
    // Replaces the panes of an earlier file that was not yet imported.
    m_importingSettingsPanes = panes;
    showWindow();
    m_label = url.fileName();
    return true;
}

void ImportToWorkspaceSelectionWindow::showWindow()
{
    m_shown = true;
    enableActiveWorkspaceRefresh();
}

void ImportToWorkspaceSelectionWindow::enableActiveWorkspaceRefresh()
{
    if (m_refreshTimer.isActive()) {
        return;
    }
    // Fills the list at once; otherwise it would stay as it was until the first tick, a second
    // later.
    refreshActiveWorkspaceIDs();
    m_refreshTimer.start();
}

void ImportToWorkspaceSelectionWindow::disableActiveWorkspaceRefresh()
{
    m_refreshTimer.stop();
}

void ImportToWorkspaceSelectionWindow::refreshActiveWorkspaceIDs()
{
    QStringList ids;
    QList<Item> items;
    for (const Workspace* workspace : m_openWorkspaces ? m_openWorkspaces() : QList<Workspace*>{}) {
        // A workspace without a controller or an ID is not offered: the import goes through the
        // controller, and the choice is kept by ID.
        if (workspace && workspace->controller() && !workspace->uniqueID().isEmpty()) {
            ids.append(workspace->uniqueID());
            items.append({workspace->uniqueID(), workspace->displayName()});
        }
    }
    // Unchanged: the user's choice and an open menu stay as they are.
    if (ids == m_openWorkspaceIDs) {
        return;
    }
    // Must be read before m_items is replaced, because m_selected indexes the old list. With B
    // chosen in A, B, a new list C, A, B moves the index from 1 to 2.
    const std::optional<QString> remembered = selectedWorkspaceID();
    m_openWorkspaceIDs = ids;
    m_items = items;
    m_selected.reset();
    if (remembered) {
        // A chosen workspace that has closed leaves nothing chosen.
        if (const qsizetype index = ids.indexOf(*remembered); index >= 0) {
            m_selected = index;
        }
    } else if (!items.isEmpty()) {
        // Nothing was chosen before, as on the first fill, so the first workspace becomes the
        // choice.
        m_selected = 0;
    }
}

std::optional<QString> ImportToWorkspaceSelectionWindow::selectedWorkspaceID() const
{
    if (!m_selected || *m_selected >= m_items.size()) {
        return std::nullopt;
    }
    return m_items.at(*m_selected).uniqueID;
}

// An ID that is not in the list clears the choice. The index also fits m_items, since a refresh
// fills both lists together.
void ImportToWorkspaceSelectionWindow::selectWorkspaceWithID(const QString& uniqueID)
{
    const qsizetype index = m_openWorkspaceIDs.indexOf(uniqueID);
    m_selected = index >= 0 ? std::optional<qsizetype>(index) : std::nullopt;
}

// Asks for the open workspaces afresh instead of keeping pointers between ticks, as one may have
// closed since. Returns null when the ID is gone.
Workspace* ImportToWorkspaceSelectionWindow::openWorkspaceWithID(const QString& uniqueID) const
{
    for (Workspace* workspace : m_openWorkspaces ? m_openWorkspaces() : QList<Workspace*>{}) {
        if (workspace && workspace->controller() && workspace->uniqueID() == uniqueID) {
            return workspace;
        }
    }
    return nullptr;
}

// Without a choice the window stays open and keeps its panes; with one it closes, whether or not
// the panes could be handed over.
void ImportToWorkspaceSelectionWindow::openWorkspaceImportDialog()
{
    const std::optional<QString> chosen = selectedWorkspaceID();
    if (!chosen) {
        TLog::log(QStringLiteral("ImportToWorkspaceSelectionWindow had wrong object in workspace menu item: %1").arg(QStringLiteral("(null)")));
        return;
    }
    // Closed since the last refresh: nothing is imported.
    if (Workspace* workspace = openWorkspaceWithID(*chosen); workspace && !m_importingSettingsPanes.isEmpty()) {
        // Has to come before dismissController, which clears the panes. The controller is not
        // null, as openWorkspaceWithID passes over workspaces without one.
        if (!workspace->controller()->openSettingsPaneImport(m_importingSettingsPanes)) {
            TLog::error(QStringLiteral("Could not import settings into workspace '%1': it has no settings window to choose the panes in.")
                            .arg(workspace->displayName()));
        }
    }
    dismissController();
}

void ImportToWorkspaceSelectionWindow::dismissController()
{
    if (windowShouldClose()) {
        m_shown = false;
    }
}

// Not a mere query: it stops the refresh and drops the panes, so another import has to start from
// a file again.
bool ImportToWorkspaceSelectionWindow::windowShouldClose()
{
    disableActiveWorkspaceRefresh();
    m_importingSettingsPanes.clear();
    return true;
}
