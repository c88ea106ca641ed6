#pragma once

#include "cues/CueTemplates.h"

#include <QString>
#include <QVariantMap>

class CueWorkspace;

// The settings of one workspace as the document needs them: the state of every settings
// pane (kept as it was read, so that panes this build does not edit survive a save), the
// file-management choices of the general pane, and the cue templates.
class WorkspaceSettings {
public:
    static QString generalKey() { return QStringLiteral("General"); }

    void setWorkspace(CueWorkspace* workspace);
    CueWorkspace* workspace() const { return m_workspace; }

    // One entry per pane, under the pane's state key.
    QVariantMap state() const;
    void setState(const QVariantMap& state);

    bool doAutosave() const { return general(QStringLiteral("doAutosave"), true); }
    bool doKeepSnapshots() const { return general(QStringLiteral("doKeepSnapshots"), true); }
    bool doRotateBackups() const { return general(QStringLiteral("doRotateBackups"), true); }
    bool doAutoCopy() const { return general(QStringLiteral("doAutoCopy"), false); }
    bool autoLoad() const { return general(QStringLiteral("autoLoad"), false); }
    void setGeneralValue(const QString& key, const QVariant& value);

    // The folder "<name> backups" beside the workspace file.
    static QString backupsDirectoryPath(const QString& workspaceFilePath);
    // Creates the folder when it is missing; false with the reason when it cannot.
    static bool ensureWorkspaceBackupsDirectoryExists(const QString& workspaceFilePath, QString* error);

    CueTemplateCollection& cueTemplates() { return m_cueTemplates; }

private:
    bool general(const QString& key, bool fallback) const;

    CueWorkspace* m_workspace = nullptr;
    QVariantMap m_paneStates;
    CueTemplateCollection m_cueTemplates = CueTemplateCollection::defaultCollection();
};
