#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

// The options below the save panel: how the workspace file and its media are laid out
// (a new project folder with copied media, the file alone, or a custom choice), where the
// file will land, and the choices of a workspace's first save, remembered for the next
// first save. The panel itself belongs to the user interface, which tells this object
// the panel's folder and typed name and shows the texts it answers. Main thread only.
class SavePanelAccessoryViewController {
public:
    enum FileManagementMode : std::uint64_t { ModeProjectFolder = 0, ModeFileOnly = 1, ModeCustom = 2 };
    static QString modeDefaultsKey() { return QStringLiteral("SavePanelFileManagementModeOnInitialSave"); }
    static QString copyMediaDefaultsKey() { return QStringLiteral("SavePanelCustomSettingCopyMedia"); }
    static QString createProjectFolderDefaultsKey() { return QStringLiteral("SavePanelCustomSettingCreateProjectFolder"); }
    static QString workspaceExtension() { return QStringLiteral("tovra5"); }
    // Heights of the check-box container: shown in custom mode, collapsed otherwise.
    static constexpr double customContainerHeight = 131.0;
    static constexpr double collapsedContainerHeight = 13.0;

    // The user defaults the first-save choices are kept in; not owned. Without one the
    // application's own.
    explicit SavePanelAccessoryViewController(QSettings* defaults = nullptr);

    bool isInitialSave() const { return m_isInitialSave; }
    // On a first save the stored choices are applied, and every later change is stored.
    void setIsInitialSave(bool initial);
    void useInitialSaveDefaults();
    void persistInitialSaveDefaults();

    std::uint64_t fileManagementMode() const { return m_fileManagementMode; }
    // A mode of 3 or more is taken as 0.
    void useFileManagementMode(std::uint64_t mode);
    bool customSettingCreateProjectFolder() const { return m_customSettingCreateProjectFolder; }
    bool customSettingCopyMedia() const { return m_customSettingCopyMedia; }
    // The check boxes of custom mode.
    void toggleSaveIntoNewProjectFolder(bool checked);
    void toggleCopyMedia(bool checked);

    // What the panel shows: its folder and the typed name.
    void setPanelDirectory(const QString& directory);
    void setPanelName(const QString& name);
    QString panelDirectory() const { return m_panelDirectory; }
    QString panelName() const { return m_panelName; }

    // The typed name with the extension "tovra5" (added unless it is exactly that), or
    // empty for no name.
    QString fileName() const;
    QString projectFolderURL() const;
    QString absoluteFileURL() const;
    bool shouldCreateProjectFolder() const;
    bool shouldCopyMedia() const;

    // What the options view shows, as of the last refresh.
    void refresh();
    QString projectFolderLabelText() const { return m_projectFolderLabel; }
    QString projectFolderLocationLabelText() const { return m_projectFolderLocationLabel; }
    bool checkBoxesShown() const { return m_fileManagementMode == ModeCustom; }
    double checkBoxContainerHeight() const { return checkBoxesShown() ? customContainerHeight : collapsedContainerHeight; }

private:
    void persistIfInitialSave();
    QSettings& defaults() const;

    QSettings* m_defaults;
    bool m_isInitialSave = false;
    bool m_customSettingCreateProjectFolder = true;
    bool m_customSettingCopyMedia = true;
    std::uint64_t m_fileManagementMode = ModeProjectFolder;
    QString m_panelDirectory;
    QString m_panelName;
    QString m_projectFolderLabel;
    QString m_projectFolderLocationLabel;
};
