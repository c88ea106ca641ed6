/*
 * Works out where a workspace will be saved, and whether a project folder is made and media
 * copied, from the panel's folder, the typed name and the chosen mode. The setters change an input
 * and call refresh(), which rebuilds the shown texts from absoluteFileURL(); that path is put
 * together from fileName() and projectFolderURL(). During a first save, changes of the mode and
 * the check boxes also go to the settings, from which the next first save starts.
 */
#include "app/SavePanelAccessoryViewController.h"

#include <QDir>
#include <QFileInfo>

SavePanelAccessoryViewController::SavePanelAccessoryViewController(QSettings* defaults) : m_defaults(defaults)
{
    // Gives the location label its prompt text before the panel has told a folder or a name.
    refresh();
}

QSettings& SavePanelAccessoryViewController::defaults() const
{
    if (m_defaults) {
        return *m_defaults;
    }
    // Built at the first use without a store of its own, so the application's organisation and
    // name must be set before that.
    static QSettings application;
    return application;
}

void SavePanelAccessoryViewController::setIsInitialSave(bool initial)
{
    m_isInitialSave = initial;
    if (initial) {
        useInitialSaveDefaults();
    }
}

void SavePanelAccessoryViewController::useInitialSaveDefaults()
{
    QSettings& stored = defaults();
    // The check-box values must be read before the mode: on a first save useFileManagementMode()
    // writes all three values back, and would replace stored ones not yet read. A key that is
    // missing leaves its member as it was.
    if (stored.contains(copyMediaDefaultsKey())) {
        m_customSettingCopyMedia = stored.value(copyMediaDefaultsKey()).toBool();
    }
    if (stored.contains(createProjectFolderDefaultsKey())) {
        m_customSettingCreateProjectFolder = stored.value(createProjectFolderDefaultsKey()).toBool();
    }
    if (stored.contains(modeDefaultsKey())) {
        // Applying the mode stores the values just read, so loading leaves them as they were.
        useFileManagementMode(stored.value(modeDefaultsKey()).toULongLong());
    }
}

void SavePanelAccessoryViewController::persistInitialSaveDefaults()
{
    QSettings& stored = defaults();
    stored.setValue(modeDefaultsKey(), QVariant::fromValue<qulonglong>(m_fileManagementMode));
    stored.setValue(copyMediaDefaultsKey(), m_customSettingCopyMedia);
    stored.setValue(createProjectFolderDefaultsKey(), m_customSettingCreateProjectFolder);
}

void SavePanelAccessoryViewController::persistIfInitialSave()
{
    if (m_isInitialSave) {
        persistInitialSaveDefaults();
    }
}

void SavePanelAccessoryViewController::useFileManagementMode(std::uint64_t mode)
{
    m_fileManagementMode = mode > ModeCustom ? ModeProjectFolder : mode;
    persistIfInitialSave();
    refresh();
}

void SavePanelAccessoryViewController::toggleSaveIntoNewProjectFolder(bool checked)
{
    m_customSettingCreateProjectFolder = checked;
    refresh();
    persistIfInitialSave();
}

void SavePanelAccessoryViewController::toggleCopyMedia(bool checked)
{
    m_customSettingCopyMedia = checked;
    refresh();
    persistIfInitialSave();
}

void SavePanelAccessoryViewController::setPanelDirectory(const QString& directory)
{
    m_panelDirectory = directory;
    refresh();
}

void SavePanelAccessoryViewController::setPanelName(const QString& name)
{
    m_panelName = name;
    refresh();
}

QString SavePanelAccessoryViewController::fileName() const
{
    const QString dotExtension = QLatin1Char('.') + workspaceExtension();
    if (m_panelName.isEmpty() || m_panelName == dotExtension) {
        return QString();
    }
    // The suffix is the text after the last dot and is compared with case: "Show.v2" becomes
    // "Show.v2.tovra5", and "Show.TOVRA5" becomes "Show.TOVRA5.tovra5".
    if (QFileInfo(m_panelName).suffix() == workspaceExtension()) {
        return m_panelName;
    }
    return m_panelName + dotExtension;
}

bool SavePanelAccessoryViewController::shouldCreateProjectFolder() const
{
    switch (m_fileManagementMode) {
    case ModeProjectFolder:
        return true;
    case ModeCustom:
        return m_customSettingCreateProjectFolder;
    default:
        return false;
    }
}

bool SavePanelAccessoryViewController::shouldCopyMedia() const
{
    switch (m_fileManagementMode) {
    case ModeProjectFolder:
        return true;
    case ModeCustom:
        return m_customSettingCopyMedia;
    default:
        return false;
    }
}

QString SavePanelAccessoryViewController::projectFolderURL() const
{
    if (m_panelDirectory.isEmpty()) {
        return QString();
    }
    if (!shouldCreateProjectFolder()) {
        // An existing folder does not depend on the name, so it is answered even before one is
        // typed.
        return QDir::cleanPath(m_panelDirectory);
    }
    const QString name = fileName();
    if (name.isEmpty()) {
        return QString();
    }
    // Only the last suffix is dropped: with "Show.v2" typed in "/tmp" the folder is
    // "/tmp/Show.v2", and absoluteFileURL() answers "/tmp/Show.v2/Show.v2.tovra5".
    return QDir(m_panelDirectory).filePath(QFileInfo(name).completeBaseName());
}

QString SavePanelAccessoryViewController::absoluteFileURL() const
{
    const QString name = fileName();
    const QString folder = projectFolderURL();
    if (name.isEmpty() || folder.isEmpty()) {
        return QString();
    }
    return QDir(folder).filePath(name);
}

void SavePanelAccessoryViewController::refresh()
{
    const QString file = absoluteFileURL();
    if (!projectFolderURL().isEmpty() && !file.isEmpty()) {
        m_projectFolderLabel = shouldCreateProjectFolder() ? QStringLiteral("Saving into new project folder:")
                                                           : QStringLiteral("Saving into existing folder:");
        m_projectFolderLocationLabel = file;
    } else {
        m_projectFolderLocationLabel = QStringLiteral("[Enter filename for workspace]");
    }
}
