/*
 * Drives the preferences reset with scripted answers in place of dialogs and checks what is left
 * in a temporary INI store. A test sets the modifier keys and answers, calls run(), then reads the
 * recorded alerts and panels, the log and the remaining keys. Option leads to the save-or-discard
 * alert, Option with Command to the open panel. The launch tests share the same store but reach
 * the reset through a whole Tovra instance, so that the welcome window and the store of secrets
 * can be checked too.
 */
#include "app/OrvPreferencesReset.h"
#include "app/Tovra.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "osc/OrvOSCEncryptKeyStore.h"
#include "osc/OrvOSCParser.h"
#include "remote/TovraOSCAddressPattern.h"
#include "support/LogCapture.h"
#include "timeline/OrvManualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

using UI = OrvKeyEvent;

// Stands in for the user. What the reset asks is recorded and the answer comes from the fields
// below, so they must be filled before the run. Assigning a fresh ScriptedInterface clears both
// script and recordings.
class ScriptedInterface : public OrvPreferencesResetUserInterface {
public:
    std::uint64_t modifierFlags() const override { return flags; }
    int runAlert(const OrvAlertRequest& request) override
    {
        alerts.push_back(request);
        if (answers.empty()) {
            // Without a scripted answer the last button is pressed. For the three-button alert
            // that is index 2, "Cancel", but for the two-button alert after a failed save it would
            // be index 1, "Discard preferences", so a test that gets that far must script both
            // answers.
            return static_cast<int>(request.buttons.size()) - 1;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> savePanel(const QString& message, const QString& fileType) override
    {
        // Both texts are filled in by one arg() call, so a percent sign inside the message is not
        // taken for a placeholder. An entry reads like "save:message:plist".
        panels.append(QStringLiteral("save:%1:%2").arg(message, fileType));
        return saveTo;
    }
    std::optional<QString> openPanel(const QString& message, const QString& fileType) override
    {
        panels.append(QStringLiteral("open:%1:%2").arg(message, fileType));
        return reloadFrom;
    }

    std::uint64_t flags = 0;
    std::deque<int> answers;
    // An empty optional, here and in reloadFrom, plays a user who cancels the panel.
    std::optional<QString> saveTo;
    std::optional<QString> reloadFrom;
    std::vector<OrvAlertRequest> alerts;
    QStringList panels;
};

// LaunchAction is not among the keys the fixture starts with, so finding it alone in the store
// proves that the old keys were erased and the defaults written.
class Defaults : public OrvPreferencesResetDataSource {
public:
    QVariantMap factoryDefaults() override { return {{QStringLiteral("LaunchAction"), 3}}; }
};

class PreferencesReset : public ::testing::Test {
protected:
    PreferencesReset()
    {
        settings.setValue(QStringLiteral("EULA-accepted"), true);
        settings.setValue(QStringLiteral("LogLevel"), 2);
        settings.setValue(QStringLiteral("openDocumentPaths"), QStringList{QStringLiteral("file:///a.tovra5"), QStringLiteral("file:///b.tovra5")});
        // The length is passed explicitly, which keeps the value at exactly these two bytes. It is
        // the binary case in the backup round trip.
        settings.setValue(QStringLiteral("Window/Frame"), QByteArray("\x01\x02", 2));
    }
    void run(bool prompt = true)
    {
        OrvPreferencesReset::runWithDataSource(&defaults, prompt, settings, ui);
    }
    QStringList keys() { return settings.allKeys(); }
    QString file(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& path, const QByteArray& data)
    {
        QFile out(path);
        // A failed ASSERT returns from this helper alone; the calling test carries on and fails
        // later for want of the file.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the archive
    // cannot be opened or its root is no dictionary, the result is an empty map, so callers should
    // also check for a key that must be present.
    QVariantMap decodedBackup(const QString& path)
    {
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        OrvError error;
        std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(in.readAll(), &error);
        EXPECT_TRUE(unarchiver.has_value()) << error.description().toStdString();
        if (!unarchiver) {
            return {};
        }
        return unarchiver->decodeRootObjectOfClasses({QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
                                                      QStringLiteral("NSNumber"), QStringLiteral("NSData"), QStringLiteral("NSDate")})
            .toMap();
    }

    // Must stay declared before settings, whose initializer asks it for the path. Members are
    // destroyed in reverse, so the store is also closed before its folder is removed.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    ScriptedInterface ui;
    Defaults defaults;
};

TEST_F(PreferencesReset, OnlyExactlyOptionOrOptionCommandDoAnything)
{
    struct Row {
        std::uint64_t flags;
        bool prompt;
        int alerts;
        QStringList panels;
    };
    const QString open = QStringLiteral("open:Select old preferences to reload.:plist");
    // Caps Lock and Shift each spoil the match, while the numeric pad flag is ignored. Turning the
    // prompt off silences the alert for Option but not the open panel for Option with Command.
    const Row rows[] = {
        {0, true, 0, {}},
        {UI::OptionFlag, true, 1, {}},
        {UI::OptionFlag, false, 0, {}},
        {UI::OptionFlag | UI::CapsLockFlag, true, 0, {}},
        {UI::OptionFlag | UI::NumericPadFlag, true, 1, {}},
        {UI::OptionFlag | UI::ShiftFlag, true, 0, {}},
        {UI::CommandFlag, true, 0, {}},
        {UI::OptionFlag | UI::CommandFlag, true, 0, {open}},
        {UI::OptionFlag | UI::CommandFlag, false, 0, {open}},
        {UI::OptionFlag | UI::CommandFlag | UI::CapsLockFlag, true, 0, {}},
    };
    const QStringList before = keys();
    for (const Row& row : rows) {
        // Starts each row with empty recordings and no answers, so the alert gets "Cancel" and the
        // panel is cancelled. The store is shared by all rows, which works because none of them
        // may change it.
        ui = ScriptedInterface();
        ui.flags = row.flags;
        run(row.prompt);
        EXPECT_EQ(static_cast<int>(ui.alerts.size()), row.alerts) << row.flags;
        EXPECT_EQ(ui.panels, row.panels) << row.flags;
        EXPECT_EQ(keys(), before) << "cancelled or not asked: nothing changes (" << row.flags << ")";
    }
    ui = ScriptedInterface();
    ui.flags = UI::OptionFlag;
    run();
    ASSERT_EQ(ui.alerts.size(), 1U);
    EXPECT_EQ(ui.alerts[0].message, QStringLiteral("Save existing preferences?"));
    EXPECT_EQ(ui.alerts[0].buttons,
              (QStringList{QStringLiteral("Save as..."), QStringLiteral("Discard old preferences"), QStringLiteral("Cancel")}));
}

TEST_F(PreferencesReset, DiscardingLeavesOnlyTheFactoryDefaults)
{
    ui.flags = UI::OptionFlag;
    ui.answers = {OrvPreferencesReset::Discard};
    // Has to exist before the run whose messages it is to capture.
    tovratest::LogCapture log;
    run();
    EXPECT_EQ(keys(), QStringList{QStringLiteral("LaunchAction")});
    EXPECT_EQ(settings.value(QStringLiteral("LaunchAction")).toInt(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("Reset preferences by user request.")));
    EXPECT_TRUE(ui.panels.isEmpty());
}

// Settings that the remote-control server keeps in memory are read again after a reset.
TEST_F(PreferencesReset, KeptSettingsAreReadAgainAfterAReset)
{
    TovraOSCAddressPattern::setLegacyWildcards(true);
    // QSettings() is the application's default store, not the fixture's INI file. With the key
    // removed, the assertion that follows shows that the value lives on in memory, so a false
    // after the run means it was read again.
    QSettings().remove(TovraOSCAddressPattern::legacyWildcardsDefaultsKey());
    ASSERT_TRUE(TovraOSCAddressPattern::legacyWildcards());
    OrvOSCParser::setDebugIncomingOSC(true);
    QSettings().remove(OrvOSCParser::debugIncomingOSCDefaultsKey());
    ASSERT_TRUE(OrvOSCParser::debugIncomingOSC());
    ui.flags = UI::OptionFlag;
    ui.answers = {OrvPreferencesReset::Discard};
    run();
    EXPECT_FALSE(TovraOSCAddressPattern::legacyWildcards());
    EXPECT_FALSE(OrvOSCParser::debugIncomingOSC());
}

TEST_F(PreferencesReset, SavingABackupThenReloadingItRestoresEveryKey)
{
    const QStringList before = keys();
    const QString backup = file(QStringLiteral("backup.plist"));
    ui.flags = UI::OptionFlag;
    ui.answers = {OrvPreferencesReset::SaveAs};
    ui.saveTo = backup;
    run();
    EXPECT_EQ(ui.panels, QStringList{QStringLiteral("save:Select a location to save your existing preferences.:plist")});
    EXPECT_EQ(keys(), QStringList{QStringLiteral("LaunchAction")}) << "saved, then reset";

    // Forgets the first run's script and recordings but leaves the store as the reset left it,
    // holding LaunchAction alone. The reload therefore has to bring back four keys and drop that
    // one.
    ui = ScriptedInterface();
    ui.flags = UI::OptionFlag | UI::CommandFlag;
    ui.reloadFrom = backup;
    run();
    EXPECT_EQ(keys(), before) << "the backup's keys replace the defaults";
    EXPECT_TRUE(settings.value(QStringLiteral("EULA-accepted")).toBool());
    EXPECT_EQ(settings.value(QStringLiteral("LogLevel")).toInt(), 2);
    EXPECT_EQ(settings.value(QStringLiteral("openDocumentPaths")).toStringList().size(), 2);
    EXPECT_EQ(settings.value(QStringLiteral("Window/Frame")).toByteArray(), QByteArray("\x01\x02", 2));
}

TEST_F(PreferencesReset, CancellingTheSavePanelChangesNothing)
{
    const QStringList before = keys();
    ui.flags = UI::OptionFlag;
    // saveTo stays unset, so the save is chosen in the alert and then cancelled in the panel.
    ui.answers = {OrvPreferencesReset::SaveAs};
    run();
    EXPECT_EQ(ui.panels.size(), 1);
    EXPECT_EQ(keys(), before);
}

TEST_F(PreferencesReset, AFailedSaveAsksWhetherToDiscardAnyway)
{
    const QStringList before = keys();
    // Keep must come before Discard: the first pass leaves the store intact for the second,
    // whereas after a discard the comparison with the original keys could no longer hold.
    for (const int choice : {0, 1}) {
        ui = ScriptedInterface();
        ui.flags = UI::OptionFlag;
        // The first answer goes to the save-or-discard alert, the second to the alert that reports
        // the failure.
        ui.answers = {OrvPreferencesReset::SaveAs, choice};
        // The parent folder does not exist, so the file cannot be created.
        ui.saveTo = file(QStringLiteral("no such folder/backup.plist"));
        tovratest::LogCapture log;
        run();
        ASSERT_EQ(ui.alerts.size(), 2U);
        EXPECT_EQ(ui.alerts[1].message, QStringLiteral("Unable to save existing preferences."));
        EXPECT_EQ(ui.alerts[1].buttons, (QStringList{QStringLiteral("Keep preferences"), QStringLiteral("Discard preferences")}));
        const QStringList errors = log.messages(TLogLevel::Error);
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.front().startsWith(QStringLiteral("Exception when trying to save existing preferences: An error occurred while saving: ")))
            << errors.front().toStdString();
        if (choice == 0) {
            EXPECT_EQ(keys(), before) << "Keep preferences";
        } else {
            EXPECT_EQ(keys(), QStringList{QStringLiteral("LaunchAction")}) << "Discard preferences";
        }
    }
}

TEST_F(PreferencesReset, ABackupThatCannotBeReadChangesNothing)
{
    struct Row {
        const char* name;
        QByteArray contents;  // empty: no file at all
        const char* error;
    };
    // A valid property list, but not a keyed archive. Its LogLevel of 9 differs from the 2 in the
    // store, so loading it by mistake would show.
    const QByteArray plainList("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>LogLevel</key>"
                               "<integer>9</integer></dict></plist>\n");
    const Row rows[] = {
        {"missing.plist", {}, "ERROR: cannot reload defaults from URL: "},
        {"plain.plist", plainList, "ERROR: cannot reload defaults from data: "},
        {"garbage.plist", QByteArray("not a property list"), "ERROR: cannot reload defaults from data: "},
        {"array.plist", OrvKeyedArchiver::archivedData(QVariantList{QStringLiteral("LogLevel")}), "ERROR: cannot reload defaults from data: "},
    };
    const QStringList before = keys();
    for (const Row& row : rows) {
        const QString path = file(QString::fromLatin1(row.name));
        if (!row.contents.isEmpty()) {
            writeFile(path, row.contents);
        }
        ui = ScriptedInterface();
        ui.flags = UI::OptionFlag | UI::CommandFlag;
        ui.reloadFrom = path;
        tovratest::LogCapture log;
        run();
        const QStringList errors = log.messages(TLogLevel::Error);
        ASSERT_EQ(errors.size(), 1) << row.name;
        // The message must be the row's prefix followed directly by the path, for both the URL and
        // the data wording.
        EXPECT_TRUE(errors.front().startsWith(QString::fromLatin1(row.error) + path)) << errors.front().toStdString();
        EXPECT_EQ(keys(), before) << row.name;
        // Comparing keys alone would miss a value that was overwritten under the same name.
        EXPECT_EQ(settings.value(QStringLiteral("LogLevel")).toInt(), 2) << row.name;
    }
}

// --- At launch, with the secrets ---------------------------------------------------------------

class RecordingWelcome : public TovraLaunchServices {
public:
    void presentWelcomeWindow() override { ++welcomes; }
    int welcomes = 0;
};

class DroppingScheduler : public TovraScheduler {
public:
    // Drops the callback, so work the application schedules for later does not run during these
    // tests.
    void after(double, std::function<void()>) override {}
};

class LaunchReset : public PreferencesReset {
protected:
    // The application was given a pointer to the fixture's settings, so it is destroyed here,
    // while the store and its folder still exist.
    void TearDown() override { app.reset(); }
    // The returned reference is valid until TearDown or the next call, which replaces the
    // application.
    Tovra& make(std::shared_ptr<OrvPreferencesResetUserInterface> userInterface)
    {
        Tovra::Config config;
        config.settings = &settings;
        config.services = services;
        config.scheduler = std::make_shared<DroppingScheduler>();
        config.systemSettings = std::make_shared<TovraSystemSettings>();
        config.timelineClock = std::make_shared<OrvManualClock>();
        config.catchSignalsDuringTerminate = false;
        config.preferencesResetInterface = std::move(userInterface);
        // Lies inside the temporary folder, and the tests open a second key store on the same path
        // to see what the launch wrote.
        config.secretsDirectory = secrets();
        app = std::make_unique<Tovra>(std::move(config));
        return *app;
    }
    QString secrets() const { return dir.filePath(QStringLiteral("Secrets")); }

    std::shared_ptr<RecordingWelcome> services = std::make_shared<RecordingWelcome>();
    std::unique_ptr<Tovra> app;
};

TEST_F(LaunchReset, DiscardingAtLaunchBringsTheWelcomeWindowBack)
{
    auto scripted = std::make_shared<ScriptedInterface>();
    scripted->flags = UI::OptionFlag;
    scripted->answers = {OrvPreferencesReset::Discard};
    make(scripted).run();
    EXPECT_EQ(scripted->alerts.size(), 1U);
    EXPECT_FALSE(settings.contains(QStringLiteral("EULA-accepted")));
    EXPECT_EQ(services->welcomes, 1);
}

TEST_F(LaunchReset, TheKeyPairLeavesThePreferencesAndNeverReachesABackup)
{
    // Planted in the preferences before launch. It must end up in the store of secrets, having
    // left the preferences before the backup is written.
    settings.setValue(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("machine pair"));
    const QString backup = file(QStringLiteral("backup.plist"));
    auto scripted = std::make_shared<ScriptedInterface>();
    scripted->flags = UI::OptionFlag;
    scripted->answers = {OrvPreferencesReset::SaveAs};
    scripted->saveTo = backup;
    make(scripted).run();

    const QVariantMap saved = decodedBackup(backup);
    // Shows that the backup was really decoded; an empty map would pass the next check as well.
    EXPECT_TRUE(saved.contains(QStringLiteral("LogLevel")));
    EXPECT_FALSE(saved.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_EQ(OrvOSCEncryptKeyStore(secrets()).secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("machine pair"))
        << "the reset erased the preferences, not the machine's key pair";
}

TEST_F(LaunchReset, AnOldBackupCarryingTheKeyPairHandsItToTheStore)
{
    const QString backup = file(QStringLiteral("old.plist"));
    // LogLevel 1 differs from the fixture's 2, which proves that the backup was loaded. The key
    // pair arrives through the reload this time, so it has to be moved to the store after that
    // step.
    writeFile(backup, OrvKeyedArchiver::archivedData(QVariantMap{{QStringLiteral("LogLevel"), 1},
                                                                 {QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("old pair")}}));
    auto scripted = std::make_shared<ScriptedInterface>();
    scripted->flags = UI::OptionFlag | UI::CommandFlag;
    scripted->reloadFrom = backup;
    make(scripted).run();
    EXPECT_EQ(settings.value(QStringLiteral("LogLevel")).toInt(), 1);
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_EQ(OrvOSCEncryptKeyStore(secrets()).secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("old pair"));
}

}  // namespace
