/*
 * Checks how show mode behaves on a desktop that offers neither a sleep inhibitor nor a screen
 * saver inhibitor. The fixture builds system settings whose two connection factories count their
 * calls and return a dead bus. One test calls those settings directly and reads the refusals and
 * the log; the other hands them to a whole application and takes it into and out of show mode.
 */
#include "app/Tovra.h"
#include "app/TovraDesktopSystemSettings.h"
#include "app/Workspace.h"
#include "app/WorkspaceController.h"
#include "support/LogCapture.h"
#include "timeline/OrvManualClock.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

// A bus address where nothing listens: what a machine without a session bus, or a
// desktop without these services, answers.
QDBusConnection absentBus(const QString& name)
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tovra-test-bus"), name);
}

class DesktopShowMode : public ::testing::Test {
protected:
    ~DesktopShowMode() override
    {
        // Qt keeps named connections in a process-wide table. Without dropping the names here, the
        // next test's connectToBus would be given the old connection under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("tovra-test-session"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tovra-test-system"));
    }
    std::shared_ptr<TovraDesktopSystemSettings> makeSettings()
    {
        // The lambdas count on the fixture itself, so the settings must not ask for a bus after
        // the fixture has gone.
        return std::make_shared<TovraDesktopSystemSettings>([this] { ++sessionConnections; return absentBus(QStringLiteral("tovra-test-session")); },
                                                            [this] { ++systemConnections; return absentBus(QStringLiteral("tovra-test-system")); });
    }
    int sessionConnections = 0;
    int systemConnections = 0;
};

TEST_F(DesktopShowMode, WithoutTheServicesEveryHoldIsRefusedAndSaysWhy)
{
    std::shared_ptr<TovraDesktopSystemSettings> system = makeSettings();
    EXPECT_EQ(sessionConnections + systemConnections, 0) << "no bus is touched before show mode";

    // The two reasons are expected at fixed positions: the system bus one from beginActivity, then
    // the session bus one from preventDisplaySleep. The refused release and endActivity add no
    // line, which keeps the count at two.
    tovratest::LogCapture log;
    EXPECT_FALSE(system->beginActivity(QStringLiteral("time-critical audio/video playback and network handling")));
    EXPECT_FALSE(system->holdsInhibitorLock());
    EXPECT_EQ(system->preventDisplaySleep(QStringLiteral("Tovra Sleep Prevention")), 0U);
    EXPECT_FALSE(system->allowDisplaySleep(7)) << "an identifier never handed out";
    system->endActivity();
    const QStringList messages = log.messages();
    ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("The system's sleep inhibitor (org.freedesktop.login1) is not available: ")));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("The desktop's screen saver inhibitor (org.freedesktop.ScreenSaver) is not available: ")));

    // A second try must not call the factories again, even though the first connection failed.
    system->beginActivity(QStringLiteral("again"));
    system->preventDisplaySleep(QStringLiteral("again"));
    EXPECT_EQ(sessionConnections, 1) << "each bus is connected once";
    EXPECT_EQ(systemConnections, 1);
}

class NoWindows : public WorkspaceController {
public:
    bool finishedLoading() const override { return true; }
    bool inShowMode() const override { return showMode; }
    bool showMode = true;
};

// Throws delayed work away, so the application's timed follow-ups do not run during this test.
class DroppingScheduler : public TovraScheduler {
public:
    void after(double, std::function<void()>) override {}
};

TEST_F(DesktopShowMode, TheShowGoesOnWhereTheDesktopCannotHoldAnything)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("DisableDisruptiveOS"), true);
    Tovra::Config config;
    config.settings = &settings;
    config.scheduler = std::make_shared<DroppingScheduler>();
    config.systemSettings = makeSettings();
    config.timelineClock = std::make_shared<OrvManualClock>();
    config.catchSignalsDuringTerminate = false;
    config.headless = true;
    config.secretsDirectory = dir.filePath(QStringLiteral("Secrets"));
    std::deque<NoWindows> controllers;  // outlives the workspaces that point at them
    Tovra tovra(std::move(config));
    // A deque does not move its elements on emplace_back, so a pointer handed out earlier stays
    // good when another controller is added.
    tovra.documentController().setControllerFactory([&controllers](Workspace&) { return &controllers.emplace_back(); });
    tovra.documentController().newBlankDocument();

    tovratest::LogCapture log;
    tovra.syncDisableDisruptiveSettings();
    EXPECT_FALSE(tovra.holdsActivity());
    EXPECT_EQ(tovra.displaySleepAssertionID(), 0U);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: could not disable display sleep on idle.")));

    // Leaving show mode with nothing held has no identifier to give back: the state stays at no
    // activity and id 0.
    controllers.back().showMode = false;
    tovra.syncDisableDisruptiveSettings();
    EXPECT_FALSE(tovra.holdsActivity());
    EXPECT_EQ(tovra.displaySleepAssertionID(), 0U);
}

}  // namespace
