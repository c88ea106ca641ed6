#pragma once

#include "app/SettingsPaneExport.h"
#include "core/OrvError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class Workspace;
class WorkspaceHost;

// The small window that offers a settings export file for import into one of the open
// workspaces: it shows the file's name and a pop-up of the open workspaces, keeps the
// pop-up current while it is shown, and hands the chosen workspace's settings window the
// panes, where the user picks which of them replace the workspace's own. This is the
// window's model; the widgets draw it and forward the user's choices. Main thread only.
class ImportToWorkspaceSelectionWindow {
public:
    struct Item {
        QString uniqueID;
        QString title;
    };
    // The open workspaces that have a window controller, in the application's order.
    using OpenWorkspaces = std::function<QList<Workspace*>()>;

    ImportToWorkspaceSelectionWindow(OpenWorkspaces openWorkspaces, WorkspaceHost& host);
    ~ImportToWorkspaceSelectionWindow();

    // Reads the file and shows the window; false with the error for a file of another
    // kind or one that cannot be read, false without one for a file with no settings
    // (after saying so). A second file replaces the first in the shown window.
    bool openForImportWithFileAtPath(const QString& path, OrvError* error);

    void showWindow();
    bool isShown() const { return m_shown; }
    // Refreshes at once, then every second while shown.
    void enableActiveWorkspaceRefresh();
    void disableActiveWorkspaceRefresh();
    bool isRefreshing() const { return m_refreshTimer.isActive(); }
    // Rebuilds the pop-up when the open workspaces changed, keeping the choice.
    void refreshActiveWorkspaceIDs();
    void menuWillOpen() { refreshActiveWorkspaceIDs(); }

    QString labelText() const { return m_label; }
    const QList<Item>& items() const { return m_items; }
    // The unique ID of the chosen workspace; none when nothing is chosen.
    std::optional<QString> selectedWorkspaceID() const;
    // The user's choice in the pop-up; an ID not listed chooses nothing.
    void selectWorkspaceWithID(const QString& uniqueID);
    const QList<SettingsPaneExport>& importingSettingsPanes() const { return m_importingSettingsPanes; }

    // The apply button: the chosen workspace's settings window gets the panes.
    void openWorkspaceImportDialog();
    // Cancel, and the window's own close.
    void dismissController();
    bool windowShouldClose();

private:
    Workspace* openWorkspaceWithID(const QString& uniqueID) const;

    OpenWorkspaces m_openWorkspaces;
    WorkspaceHost& m_host;
    QTimer m_refreshTimer;
    QStringList m_openWorkspaceIDs;
    QList<Item> m_items;
    std::optional<qsizetype> m_selected;
    QString m_label;
    QList<SettingsPaneExport> m_importingSettingsPanes;
    bool m_shown = false;
};
