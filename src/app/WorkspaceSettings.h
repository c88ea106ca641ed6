#pragma once

#include "cues/CueTemplates.h"

#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

class CueWorkspace;

// The settings of one workspace as the document needs them: the state of every settings
// pane (kept as it was read, so that panes this build does not edit survive a save), the
// file-management choices of the general pane, and the cue templates.
class WorkspaceSettings {
public:
    static QString generalKey() { return QStringLiteral("General"); }

    void setWorkspace(CueWorkspace* workspace);
    CueWorkspace* workspace() const { return m_workspace; }

    // One entry per pane, under the pane's state key. A bound pane's entry is its live
    // state, so that its edits reach the file.
    QVariantMap state() const;
    // Keeps every entry and hands each bound pane its own.
    void setState(const QVariantMap& state);

    // A settings model that lives outside this object (the access panes of remote control).
    struct PaneBinding {
        QString keyForState;
        std::function<QVariantMap()> state;
        std::function<void(const QVariantMap&)> setState;
    };
    void bindPane(PaneBinding binding) { m_boundPanes.push_back(std::move(binding)); }
    // Hands each bound pane its entry of these settings (a dictionary), leaving the rest.
    void applyToBoundPanes(const QVariantMap& state) const;
    // The settings with each bound pane's live state in place of its entry.
    QVariantMap withBoundPaneStates(QVariantMap state) const;
    // The classes the settings hold besides the plain values, for the file's allow-list.
    static QSet<QString> decodingClasses();

    bool doAutosave() const { return general(QStringLiteral("doAutosave"), true); }
    bool doKeepSnapshots() const { return general(QStringLiteral("doKeepSnapshots"), true); }
    bool doRotateBackups() const { return general(QStringLiteral("doRotateBackups"), true); }
    bool doAutoCopy() const { return general(QStringLiteral("doAutoCopy"), false); }
    bool autoLoad() const { return general(QStringLiteral("autoLoad"), false); }
    void setGeneralValue(const QString& key, const QVariant& value);
    // One value of the general settings, without building the whole settings state
    // (read on every GO).
    QVariant generalValue(const QString& key) const;

    // The folder "<name> backups" beside the workspace file.
    static QString backupsDirectoryPath(const QString& workspaceFilePath);
    // Creates the folder when it is missing; false with the reason when it cannot.
    static bool ensureWorkspaceBackupsDirectoryExists(const QString& workspaceFilePath, QString* error);

    CueTemplateCollection& cueTemplates() { return m_cueTemplates; }

private:
    bool general(const QString& key, bool fallback) const;

    CueWorkspace* m_workspace = nullptr;
    QVariantMap m_paneStates;
    std::vector<PaneBinding> m_boundPanes;
    CueTemplateCollection m_cueTemplates = CueTemplateCollection::defaultCollection();
};
