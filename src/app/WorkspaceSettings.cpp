/*
 * Keeps a workspace's settings as one map with an entry per pane, and works out where its backups
 * go. Bound panes hold their own live state: setState hands each its entry, and state() reads them
 * back over the stored map. General values are read and written directly in that map.
 */
#include "app/WorkspaceSettings.h"

#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/MicCueSettingsController.h"
#include "audio/spatial/AudioMapSettingsController.h"
#include "remote/RemoteAccessPasscodeEntry.h"

#include <QDir>
#include <QFileInfo>

void WorkspaceSettings::setWorkspace(CueWorkspace* workspace)
{
    m_workspace = workspace;
    m_cueTemplates.setWorkspace(workspace);
}

// The stored entries of bound panes can be out of date, so current settings must be read through
// here and not from m_paneStates.
QVariantMap WorkspaceSettings::state() const
{
    return withBoundPaneStates(m_paneStates);
}

void WorkspaceSettings::setState(const QVariantMap& state)
{
    // The whole map is kept, so entries no pane is bound to come back unchanged from state().
    m_paneStates = state;
    applyToBoundPanes(state);
}

void WorkspaceSettings::applyToBoundPanes(const QVariantMap& state) const
{
    for (const PaneBinding& pane : m_boundPanes) {
        const QVariant entry = state.value(pane.keyForState);
        // Anything but a dictionary is a damaged entry: the pane keeps what it has.
        if (entry.typeId() == QMetaType::QVariantMap) {
            pane.setState(entry.toMap());
        }
    }
}

QVariantMap WorkspaceSettings::withBoundPaneStates(QVariantMap state) const
{
    for (const PaneBinding& pane : m_boundPanes) {
        state.insert(pane.keyForState, pane.state());
    }
    return state;
}

QSet<QString> WorkspaceSettings::decodingClasses()
{
    return RemoteAccess::stateDecodingClasses()
        .unite(AudioCueSettingsController::stateDecodingClasses())
        .unite(MicCueSettingsController::stateDecodingClasses())
        .unite(AudioMapSettingsController::stateDecodingClasses());
}

QVariant WorkspaceSettings::generalValue(const QString& key) const { return m_paneStates.value(generalKey()).toMap().value(key); }

// The fallback serves only a missing key: a stored false is returned even when the fallback is
// true.
bool WorkspaceSettings::general(const QString& key, bool fallback) const
{
    const QVariant value = generalValue(key);
    return value.isValid() ? value.toBool() : fallback;
}

void WorkspaceSettings::setGeneralValue(const QString& key, const QVariant& value)
{
    // toMap returns a copy, so the changed map has to be inserted again below. A missing entry
    // yields an empty map, and the first write creates it.
    QVariantMap general = m_paneStates.value(generalKey()).toMap();
    general.insert(key, value);
    m_paneStates.insert(generalKey(), general);
}

// Only the last suffix is dropped: "/a/Show.v2.x" gives "/a/Show.v2 backups". The save panel
// relies on this folder lying beside the workspace file when it steps up from a backup.
QString WorkspaceSettings::backupsDirectoryPath(const QString& workspaceFilePath)
{
    if (workspaceFilePath.isEmpty()) {
        return {};
    }
    const QFileInfo info(workspaceFilePath);
    return info.absoluteDir().filePath(QStringLiteral("%1 backups").arg(info.completeBaseName()));
}

// Succeeds at once if the folder already exists. On failure error is filled unless it is null.
bool WorkspaceSettings::ensureWorkspaceBackupsDirectoryExists(const QString& workspaceFilePath, QString* error)
{
    const QString path = backupsDirectoryPath(workspaceFilePath);
    if (path.isEmpty()) {
        if (error) {
            *error = QStringLiteral("The workspace has no file.");
        }
        return false;
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        if (error) {
            *error = QStringLiteral("%1 is not a folder.").arg(path);
        }
        return false;
    }
    if (!info.exists() && !QDir().mkpath(path)) {
        if (error) {
            *error = QStringLiteral("Could not create %1.").arg(path);
        }
        return false;
    }
    return true;
}
