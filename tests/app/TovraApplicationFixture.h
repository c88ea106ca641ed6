/*
 * Builds an application whose surroundings are under the test's control. Launch services and
 * system settings write down what they are asked, delayed work waits in a queue until the test
 * runs it, and time is a plain number the test moves. make() wires these into a Tovra along with a
 * settings file in a temporary folder. The recorders belong to the fixture and are shared with the
 * application, so a test can change their answers before or after make() and read them once the
 * application has gone.
 */
#pragma once

#include "WorkspaceTestSupport.h"
#include "app/Tovra.h"
#include "app/TovraExample.h"
#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "remote/TovraServer.h"
#include "state/StateController.h"
#include "state/StateUndoManager.h"
#include "support/FakeUSBHub.h"
#include "support/LogCapture.h"
#include "timeline/OrvManualClock.h"
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QUrl>
#include <gtest/gtest.h>
#include <deque>
#include <functional>
#include <vector>

// The application object with recording services, a scheduler run by hand and
// window controllers of its own: what the application's tests share.
namespace {

class RecordingServices : public TovraLaunchServices {
public:
    void preflightNetwork() override { calls.push_back(QStringLiteral("preflight")); }
    void initializeOSC() override { calls.push_back(QStringLiteral("osc")); }
    void initializeMIDI() override { calls.push_back(QStringLiteral("midi")); }
    void initializeSerial() override { calls.push_back(QStringLiteral("serial")); }
    void startCollaboration(const QString& name) override { calls.push_back(QStringLiteral("collaboration:") + name); }
    void showLauncher() override { calls.push_back(QStringLiteral("launcher")); }
    void preloadHeavyResources() override { calls.push_back(QStringLiteral("preload")); }
    void presentWelcomeWindow() override { calls.push_back(QStringLiteral("welcome")); }
    bool checkForCrashWithoutUpdatingCheckDate() override { return crashes; }
    void reportIfCrash() override { calls.push_back(QStringLiteral("reportIfCrash")); }
    void reportExceptions(const QList<TovraExceptionPtr>& exceptions) override { reported.append(exceptions); }
    void startUpdater() override { calls.push_back(QStringLiteral("updater")); }
    void forceStopAllVideoOutputs() override { calls.push_back(QStringLiteral("stopVideo")); }
    // The default of 1.0 counts as video already stopped, so a quit ends at once. A test sets 0.0
    // to keep the teardown waiting, and 0.2 is enough to let it finish.
    double secondsSinceLastVideoRender() const override { return videoIdle; }
    int runAlert(const OrvAlertRequest& request) override
    {
        // The answer is the index of the pressed button in the request's list, and the same one is
        // given to each alert until the test changes it.
        alerts.push_back(request);
        return answer;
    }

    std::vector<QString> calls;
    std::vector<OrvAlertRequest> alerts;
    QList<TovraExceptionPtr> reported;
    bool crashes = false;
    int answer = 0;
    double videoIdle = 1.0;
};

// Delayed work waits here until the test runs it.
class ManualScheduler : public TovraScheduler {
public:
    void after(double seconds, std::function<void()> work) override { pending.push_back({seconds, std::move(work)}); }
    // Runs what is pending now (not what that schedules); the delays it ran.
    std::vector<double> runPending()
    {
        // Work often schedules more work through after(). Swapping the queue out first keeps that
        // from invalidating the loop's iterators, and lets a task that requeues itself, such as
        // the ten-second tracking, run once per call. The batch runs in the order it was queued,
        // not by delay.
        std::deque<std::pair<double, std::function<void()>>> batch;
        batch.swap(pending);
        std::vector<double> delays;
        for (auto& [seconds, work] : batch) {
            delays.push_back(seconds);
            work();
        }
        return delays;
    }
    std::deque<std::pair<double, std::function<void()>>> pending;
};

class ShowModeController : public WorkspaceController {
public:
    bool finishedLoading() const override { return loaded; }
    bool inShowMode() const override { return showMode; }
    bool loaded = true;
    bool showMode = false;
};

// Keeps net counts of what is held: a begin without its end leaves 1, and a second begin on top of
// a held one shows as 2. Both requests succeed here, unlike on a desktop without the services.
class RecordingSystem : public TovraSystemSettings {
public:
    bool beginActivity(const QString& reason) override
    {
        ++activities;
        lastReason = reason;
        return true;
    }
    void endActivity() override { --activities; }
    std::uint32_t preventDisplaySleep(const QString&) override
    {
        ++assertions;
        // A fixed nonzero identifier, since 0 means that no assertion is held. The test looks for
        // the same 42 in released.
        return 42;
    }
    bool allowDisplaySleep(std::uint32_t identifier) override
    {
        released.push_back(identifier);
        --assertions;
        return true;
    }
    int activities = 0;
    int assertions = 0;
    std::vector<std::uint32_t> released;
    QString lastReason;
};

class TovraApplication : public ::testing::Test {
protected:
    // Needs dir to be built already, which holds because it is declared before settings.
    TovraApplication() : settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat) {}
    void TearDown() override
    {
        // The application goes first, while the settings, recorders and controllers it points at
        // still exist.
        app.reset();
        // Quitting leaves this mark in the process-wide environment, where the next test would
        // find it.
        OrvEnvironment::setObject(QVariant(), QStringLiteral("applicationWillTerminate"));
    }
    Tovra& make(bool headless = false, std::optional<TovraServerSettings> remoteControl = std::nullopt)
    {
        Tovra::Config config;
        config.remoteControl = std::move(remoteControl);
        config.settings = &settings;
        config.services = services;
        config.scheduler = scheduler;
        config.systemSettings = system;
        config.timelineClock = std::make_shared<OrvManualClock>();
        // Reads the member on each call, so a test moves the application's clock by changing now.
        // Running the scheduler does not advance it.
        config.monotonicSeconds = [this] { return now; };
        config.headless = headless;
        config.catchSignalsDuringTerminate = false;
        config.version = QStringLiteral("5.0.0");
        // The new application is built before the assignment destroys an old one, so a test that
        // calls make() in a loop resets app first.
        app = std::make_unique<Tovra>(std::move(config));
        // Workspaces are given raw pointers into the deque: it may grow while they live, but may
        // be cleared only after app has been reset.
        app->documentController().setControllerFactory([this](Workspace&) { return &controllers.emplace_back(); });
        app->setTerminationHandler([this] { ++terminations; });
        return *app;
    }
    QString exampleFile(const QString& name)
    {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(writeExampleWorkspace(path, &error)) << error.toStdString();
        return path;
    }
    bool called(const QString& call) const { return std::find(services->calls.begin(), services->calls.end(), call) != services->calls.end(); }

    QTemporaryDir dir;
    QSettings settings;
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingSystem> system = std::make_shared<RecordingSystem>();
    std::deque<ShowModeController> controllers;
    std::unique_ptr<Tovra> app;
    double now = 100.0;
    int terminations = 0;
};

}  // namespace
