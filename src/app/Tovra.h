#pragma once

#include "app/OrvPreferencesReset.h"
#include "app/TovraDocumentController.h"
#include "app/TovraServices.h"
#include "app/WorkspaceHost.h"
#include "app/WorkspaceRemoteFeed.h"
#include "core/OrvNotificationCenter.h"
#include "remote/TovraServer.h"
#include "remote/TovraServerHost.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineDelegate.h"

#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class OrvClock;
class TovraMenuActions;
class TovraNonDocumentFiles;
class WorkspaceController;

// The application object: launches, owns the application timeline, the document
// controller and the services, runs the follow-up tasks, keeps the exceptions for a
// report, holds the show-mode system settings and quits in order. It runs on the
// QCoreApplication's event loop (the windowed build adds its windows around it) and is
// made once per process; main thread only unless a call says otherwise.
class Tovra : public WorkspaceHost {
public:
    struct Config {
        // The user defaults; not owned, outlives the object.
        QSettings* settings = nullptr;
        // None: the default of each (no services, Qt timers, the host clock).
        std::shared_ptr<TovraLaunchServices> services;
        std::shared_ptr<TovraScheduler> scheduler;
        std::shared_ptr<TovraSystemSettings> systemSettings;
        std::shared_ptr<OrvClock> timelineClock;
        // Monotonic seconds for the quit's time bound.
        std::function<double()> monotonicSeconds;
        // No windows: the first run shows no welcome window, closing a workspace asks
        // nobody.
        bool headless = false;
        // Catch fatal signals once termination begins (off in tests, where the
        // sanitizers own those signals).
        bool catchSignalsDuringTerminate = true;
        // The short version string.
        QString version;

        // --- Preferences reset and secrets ---
        // The keys held at launch and the reset's dialogs; none: no keys held.
        std::shared_ptr<OrvPreferencesResetUserInterface> preferencesResetInterface;
        // Where the machine's secrets are kept; empty: the application's data folder.
        QString secretsDirectory;

        // The remote-control server's ports (0 for a free one); none: no server.
        std::optional<TovraServerSettings> remoteControl;
    };

    enum class TerminateReply { Now, Cancel, Later };

    // The class initialisation: runs once before the object is made.
    static void initializeClass(QSettings& settings, const QString& version);
    static QString launchActionDescription(std::int64_t action);

    explicit Tovra(Config config);
    ~Tovra() override;
    Tovra(const Tovra&) = delete;
    Tovra& operator=(const Tovra&) = delete;

    // The running application object, or null.
    static Tovra* shared();

    // --- Launch ---------------------------------------------------------------------------
    // The preferences reset, then launching: will finish, did finish and what follows.
    void run();
    void applicationDidFinishLaunching();
    void postEULALaunchSequence();
    // Writes the acceptance and goes on launching (the welcome window's button).
    void acceptEULA();
    void performLaunchAction();
    void performTasksAfterDocumentsOpen();
    void trackOpenWorkspaces();
    void openTrackedDocumentURLs();
    void workspaceWindowWillClose();
    std::int64_t launchAction();
    QString collaborationName();
    // Opens a workspace file; held back until the launch permits opening.
    void openWorkspace(const QString& path, std::function<void(Workspace&)> opened = {});

    bool eulaAccepted() const { return m_eulaAccepted; }
    bool didFinishLaunching() const { return m_didFinishLaunching; }
    bool shouldSkipLaunchAction() const { return m_shouldSkipLaunchAction; }
    bool didNoticeTermination() const { return m_didNoticeTermination; }
    TovraDocumentController& documentController() { return m_documentController; }
    const std::shared_ptr<Timeline>& timeline() const { return m_timeline; }
    // --- Current workspace and menus ------------------------------------------------------
    // The open workspaces, in the document controller's order.
    QList<Workspace*> workspaces() const { return openWorkspacesInOrder(); }
    // The workspace the menus act on: the one last made current while it is open, else
    // the last open workspace (which is then remembered); null with none open.
    Workspace* currentWorkspace() const;
    // Called when one of a workspace's windows becomes main, and with a workspace being
    // torn down, which never stays current.
    void setCurrentWorkspace(Workspace* workspace);
    WorkspaceController* currentWorkspaceController() const;
    QList<WorkspaceController*> openWorkspaceControllers() const;
    // Every open workspace with a window controller panics at once.
    void panic();
    TovraMenuActions& menuActions() { return *m_menuActions; }
    // Files handed to the application that are not workspaces.
    TovraNonDocumentFiles& nonDocumentFiles() { return *m_nonDocumentFiles; }
    void openURLs(const QList<QUrl>& urls);
    TovraScheduler& scheduler() { return *m_scheduler; }
    QSettings& settings() const { return *m_settings; }

    // --- Quit -----------------------------------------------------------------------------
    // Asks to terminate; the handler runs once termination goes ahead.
    void quit();
    void setTerminationHandler(std::function<void()> handler) { m_terminationHandler = std::move(handler); }
    TerminateReply applicationShouldTerminate();
    void checkShutdownStatus();
    void tearDown();
    bool isTornDown();
    void applicationWillTerminate();
    // Decides whether a workspace may close during the quit, and closes it; false keeps
    // it open (a cancelled save). Headless: closes.
    void setWorkspaceCloser(std::function<bool(Workspace&)> closer) { m_workspaceCloser = std::move(closer); }
    static constexpr double tearDownTimeLimit = 2.0;

    // --- Exceptions and reports -----------------------------------------------------------
    // Any thread: moves to the main thread and waits there.
    void reportException(const TovraExceptionPtr& exception);
    void reportException(const WorkspaceException& exception) override;
    int runAlert(const OrvAlertRequest& request) override { return m_services->runAlert(request); }
    void reportUncaughtExceptions() override;
    QList<TovraExceptionPtr> uncaughtExceptions() const;
    void clearUncaughtExceptions();
    void feedbackReportDidUploadExceptions(const QList<TovraExceptionPtr>& exceptions);
    bool crashReporterFoundCrashes();
    QVariantMap customParametersForFeedbackReport() const;
    static QVariantMap anonymizePreferencesForFeedbackReport(QVariantMap preferences);
    QString customizeFeedbackSubheading(const QString& subheading, const QString& type) const;
    static constexpr int maximumStoredExceptions = 20;

    // --- Updates ----------------------------------------------------------------------------
    bool updaterMayPromptForPermission() const { return m_eulaAccepted; }
    bool updaterMayCheckNow();
    void checkForUpdates();
    void updaterDidFindValidUpdate(const QString& displayVersion);
    void updaterDidNotFindUpdate() { m_availableUpdateVersion.reset(); }
    void updaterDidAbortWithError(const QString& description);
    bool hasDetectedSoftwareUpdateAvailable() const { return m_availableUpdateVersion.has_value(); }
    QVariantList feedParametersForUpdater(bool sendingSystemProfile) const;

    // --- Show mode --------------------------------------------------------------------------
    void syncDisableDisruptiveSettings();
    void allowSleep(bool allow);
    bool holdsActivity() const { return m_activity; }
    std::uint32_t displaySleepAssertionID() const { return m_displaySleepAssertionID; }

    // The timeline delegate's batch calls, forwarded to every open workspace.
    void timelineWillTriggerEvents(Timeline& timeline);
    void timelineDidTriggerEvents(Timeline& timeline);

    // --- Remote control ------------------------------------------------------------------
    // Started with the other services after the network preflight; null before, after
    // the quit, or without remote control.
    TovraServer* remoteControlServer() const { return m_server.get(); }

private:
    class TimelineForwarder;
    void startRemoteControlServer();
    void stopRemoteControlServer();
    // Subscribes an opened workspace to the server's listeners.
    void serveWorkspace(Workspace& workspace);
    // Its listeners, when it allows remote connections; failures logged and, off the
    // default ports, shown in one alert.
    void bindOSCListeners(Workspace& workspace);
    // Unsubscribes it; before it closes, so no request reaches a closing workspace.
    void stopServingWorkspace(Workspace& workspace);
    std::optional<TovraServerSettings> m_remoteControlSettings;
    std::unique_ptr<TovraServerHost> m_serverHost;
    std::shared_ptr<TovraServer> m_server;
    // Events and cue updates of each served workspace, by workspace.
    std::map<const Workspace*, std::unique_ptr<WorkspaceRemoteFeed>> m_remoteFeeds;

    double monotonicNow() const;
    // The recording of the open workspaces without the next one scheduled.
    void recordOpenWorkspaces();
    QList<Workspace*> openWorkspacesInOrder() const;
    void storeException(const TovraExceptionPtr& exception);

    QSettings* m_settings;
    std::shared_ptr<TovraLaunchServices> m_services;
    std::shared_ptr<TovraScheduler> m_scheduler;
    std::shared_ptr<TovraSystemSettings> m_systemSettings;
    std::function<double()> m_monotonicSeconds;
    bool m_headless;
    bool m_catchSignalsDuringTerminate;
    QString m_version;

    TovraDocumentController m_documentController;
    std::shared_ptr<Timeline> m_timeline;
    std::shared_ptr<TimelineForwarder> m_timelineForwarder;
    mutable Workspace* m_currentWorkspace = nullptr;
    std::unique_ptr<TovraMenuActions> m_menuActions;
    std::unique_ptr<TovraNonDocumentFiles> m_nonDocumentFiles;
    OrvNotificationObserver m_panicObserver;

    bool m_eulaAccepted = false;
    bool m_hasCheckedForUpdates = false;
    bool m_didFinishLaunching = false;
    bool m_shouldSkipLaunchAction = false;
    bool m_didNoticeTermination = false;
    bool m_promptedToReportExceptions = false;
    std::optional<bool> m_crashReporterFoundCrashes;
    std::optional<QString> m_availableUpdateVersion;
    bool m_trackingScheduled = false;
    std::uint64_t m_trackingGeneration = 0;

    double m_tearDownStart = 0.0;
    bool m_terminated = false;
    std::function<void()> m_terminationHandler;
    std::function<bool(Workspace&)> m_workspaceCloser;

    mutable std::mutex m_exceptionsMutex;
    QList<TovraExceptionPtr> m_uncaughtExceptions;

    bool m_activity = false;
    std::uint32_t m_displaySleepAssertionID = 0;

    // --- Preferences reset and secrets ---
public:
    // The reset the user asks for by the keys held at launch, with the secrets moved out
    // of the preferences before and after it; run() calls it first.
    void resetPreferencesIfAsked();
    const QString& secretsDirectory() const { return m_secretsDirectory; }

private:
    std::shared_ptr<OrvPreferencesResetUserInterface> m_preferencesResetInterface;
    QString m_secretsDirectory;
};
