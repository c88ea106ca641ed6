#pragma once

#include "app/WorkspaceHost.h"
#include "core/OrvKeyEvent.h"

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <stdexcept>

// Supplies the preferences written after a reset.
class OrvPreferencesResetDataSource {
public:
    virtual ~OrvPreferencesResetDataSource() = default;
    virtual QVariantMap factoryDefaults() { return {}; }
};

// The keys held at launch, the alerts and the file panels of the reset. The windowed
// build answers from its keyboard and dialogs; the defaults stand for a launch without
// any: no keys held, the last button, no file chosen.
class OrvPreferencesResetUserInterface {
public:
    virtual ~OrvPreferencesResetUserInterface() = default;
    // The modifier keys held, as OrvKeyEvent's flags.
    virtual std::uint64_t modifierFlags() const { return 0; }
    virtual int runAlert(const OrvAlertRequest& request) { return static_cast<int>(request.buttons.size()) - 1; }
    // The file chosen, none when cancelled.
    virtual std::optional<QString> savePanel(const QString& message, const QString& fileType)
    {
        (void)message;
        (void)fileType;
        return std::nullopt;
    }
    virtual std::optional<QString> openPanel(const QString& message, const QString& fileType)
    {
        (void)message;
        (void)fileType;
        return std::nullopt;
    }
};

// Raised when the backup of the preferences cannot be written.
class OrvPreferencesResetSaveException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* name = "OrvPreferencesResetSaveException";
};

// Holding Option at launch offers to erase the preferences, with a backup copy first;
// Option and Command reload a backup saved earlier. The backup is a keyed archive of
// every preference visible through the settings, except the secrets, which never leave
// their own store. Main thread, before the event loop runs; lives for one run() call.
class OrvPreferencesReset {
public:
    enum AskAnswer { SaveAs = 0, Discard = 1, Cancel = 2 };

    // Neither is owned; both outlive the object. A null data source means no defaults.
    OrvPreferencesReset(QSettings& settings, OrvPreferencesResetUserInterface& userInterface);

    static void runWithDataSource(OrvPreferencesResetDataSource* dataSource, bool promptToSaveAndReload, QSettings& settings,
                                  OrvPreferencesResetUserInterface& userInterface);

    bool promptToSaveAndReload() const { return m_promptToSaveAndReload; }
    void setPromptToSaveAndReload(bool prompt) { m_promptToSaveAndReload = prompt; }
    void setDataSource(OrvPreferencesResetDataSource* dataSource) { m_dataSource = dataSource; }

    void run();
    int askUserWhetherToSave();
    std::optional<QString> locationToSave();
    std::optional<QString> locationToReload();
    // True: go on with the reset.
    bool saveDefaults(const QString& path);
    void reloadDefaultsFromURL(const QString& path);
    void populatePreferencesWithDictionary(const QVariantMap& dictionary);
    void resetAllPreferences();

    // Every preference visible through the settings, secrets left out.
    QVariantMap dictionaryRepresentation() const;
    // The backup archive of a dictionary; raises OrvPreferencesResetSaveException.
    static QByteArray archivedPreferences(const QVariantMap& dictionary);

private:
    QSettings& m_settings;
    OrvPreferencesResetUserInterface& m_userInterface;
    OrvPreferencesResetDataSource* m_dataSource = nullptr;
    bool m_promptToSaveAndReload = true;
};
