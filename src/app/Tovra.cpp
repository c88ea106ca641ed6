/*
 * Runs the application from launch to quit and ties the open workspaces to the settings, the
 * timeline and the remote-control server. run() leads through applicationDidFinishLaunching() to
 * postEULALaunchSequence(), which starts the services, lets held documents open or performs the
 * launch action, and schedules the later tasks. quit() closes the workspaces and, while video is
 * still being rendered, leaves the end to checkShutdownStatus(), which polls until
 * applicationWillTerminate() can run. Delayed steps go through m_scheduler, and the stored list of
 * open documents links one run to the next.
 */
#include "app/Tovra.h"

#include "app/TovraDesktopSystemSettings.h"
#include "app/TovraMenuActions.h"
#include "app/TovraNonDocumentFiles.h"
#include "app/TovraSignals.h"
#include "app/Workspace.h"
#include "core/OrvEnvironment.h"
#include "core/OrvHostClock.h"
#include "log/TLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

// The application as the remote-control server sees it: a request that reaches no
// workspace but names a workspace method is answered with an error, not dropped.
class ApplicationServerHost : public TovraServerHost {
public:
    bool isWorkspaceOSCMethodKey(const QString& key) const override { return Workspace::classOscMethods().contains(key); }
};

Tovra* sharedApplication = nullptr;

const QString launchActionKey = QStringLiteral("LaunchAction");
const QString openDocumentPathsKey = QStringLiteral("openDocumentPaths");
const QString eulaKey = QStringLiteral("EULA-accepted");

// sysconf() answers -1 for a value it cannot tell, which gives 0.0 here. For example, 4194304
// pages of 4096 bytes are 16.0.
double physicalMemoryGB()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0.0;
    }
    return static_cast<double>(pages) * static_cast<double>(pageSize) / static_cast<double>(1ULL << 30);
}
}  // namespace

void TovraScheduler::after(double seconds, std::function<void()> work)
{
    // The application object is the timer's context, so the work runs from its event loop and is
    // dropped if that object is gone. The time is cut to whole milliseconds: 0.2 becomes 200, and
    // 0.0 means the loop's next turn rather than at once.
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), QCoreApplication::instance(), std::move(work));
}

// Lets the timeline hold a shared delegate although the Tovra object itself is not shared. It
// keeps only a reference, so the destructor has to detach it from the timeline before the
// application goes.
class Tovra::TimelineForwarder : public TimelineDelegate {
public:
    explicit TimelineForwarder(Tovra& application) : m_application(application) {}
    void timelineWillTriggerEvents(Timeline& timeline) override { m_application.timelineWillTriggerEvents(timeline); }
    void timelineDidTriggerEvents(Timeline& timeline) override { m_application.timelineDidTriggerEvents(timeline); }

private:
    Tovra& m_application;
};

// --- Class initialisation and the object -----------------------------------------------------

void Tovra::initializeClass(QSettings& settings, const QString& version)
{
    TLog::log(QStringLiteral("Tovra %1 on Linux %2 with %3 GB RAM")
                  .arg(version, OrvEnvironment::osVersionString(), QString::number(physicalMemoryGB(), 'f', 1)));
    OrvEnvironment::setObject(QDateTime::currentDateTime(), QStringLiteral("appLaunchDate"));
    const int level = settings.value(QStringLiteral("LogLevel"), 0).toInt();
    OrvEnvironment::setLogLevel(level);
    TLog::log(QStringLiteral("Launching at log level %1").arg(level));
    if (settings.value(QStringLiteral("LogDealloc"), false).toBool()) {
        OrvEnvironment::setObject(QStringLiteral("yup"), QStringLiteral("LogDealloc"));
        TLog::log(QStringLiteral("Activating LogDealloc"));
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    settings.setValue(QStringLiteral("NSInitialToolTipDelay"), 800);
}

QString Tovra::launchActionDescription(std::int64_t action)
{
    // The numbers are the stored launch actions that performLaunchAction() carries out, so a new
    // action has to be added to both switches. Action 3 takes the default text here.
    switch (action) {
    case 0: return QStringLiteral("Restore most recent workspaces");
    case 1: return QStringLiteral("Create a new blank workspace");
    case 2: return QStringLiteral("Create a new workspace from default template");
    case 4: return QStringLiteral("Do nothing");
    default: return QStringLiteral("Show the Launcher window");
    }
}

// Services, scheduler and system settings left out of the config are replaced by standard ones.
// The settings have no such fallback and are used in the body below, so the caller must give them.
Tovra::Tovra(Config config)
    : m_settings(config.settings),
      m_services(config.services ? std::move(config.services) : std::make_shared<TovraLaunchServices>()),
      m_scheduler(config.scheduler ? std::move(config.scheduler) : std::make_shared<TovraScheduler>()),
      m_systemSettings(config.systemSettings ? std::move(config.systemSettings) : std::make_shared<TovraDesktopSystemSettings>()),
      m_monotonicSeconds(std::move(config.monotonicSeconds)),
      m_headless(config.headless),
      m_catchSignalsDuringTerminate(config.catchSignalsDuringTerminate),
      m_version(config.version),
      m_documentController(config.settings, this),
      m_timeline(Timeline::create(std::move(config.timelineClock))),
      m_preferencesResetInterface(std::move(config.preferencesResetInterface)),
      m_secretsDirectory(std::move(config.secretsDirectory))
{
    sharedApplication = this;
    m_menuActions = std::make_unique<TovraMenuActions>(*this);
    m_nonDocumentFiles = std::make_unique<TovraNonDocumentFiles>(*this);
    m_panicObserver = OrvNotificationCenter::defaultCenter().addObserver(QStringLiteral("TovraWorkspacesShouldPanic"), nullptr,
                                                                        [this](const OrvNotification&) { panic(); });
    m_remoteControlSettings = config.remoteControl;
    m_eulaAccepted = m_settings->value(eulaKey, false).toBool();
    // Without a timeline the application goes on and only logs the error, so other code that uses
    // m_timeline has to allow for null.
    if (m_timeline) {
        m_timelineForwarder = std::make_shared<TimelineForwarder>(*this);
        // Set before the worker starts, so that the workspaces hear of the first events too.
        m_timeline->setDelegate(m_timelineForwarder);
        m_timeline->startWorker();
        m_timeline->start();
        Cue::setApplicationTimeline(m_timeline);
    } else {
        TLog::error(QStringLiteral("Error: the application timeline could not take its clock"));
    }
}

Tovra::~Tovra()
{
    // The server is stopped while the documents still exist, because stopping it unsubscribes each
    // open workspace.
    stopRemoteControlServer();
    if (m_timeline) {
        // Detached before the members are destroyed, as the forwarder refers to this object.
        m_timeline->setDelegate({});
        m_timeline->stopWorker();
        m_timeline->stop();
        // Another application object may have put its own timeline there since; that one is left
        // in place.
        if (Cue::applicationTimeline() == m_timeline) {
            Cue::setApplicationTimeline(nullptr);
        }
    }
    if (m_activity) {
        m_systemSettings->endActivity();
    }
    // A later application object replaces this pointer in its constructor, and the end of an older
    // one must not clear it.
    if (sharedApplication == this) {
        sharedApplication = nullptr;
    }
}

Tovra* Tovra::shared()
{
    return sharedApplication;
}

double Tovra::monotonicNow() const
{
    // A supplied clock must count in seconds and not run backwards, as isTornDown() measures the
    // teardown time by the difference of two readings.
    if (m_monotonicSeconds) {
        return m_monotonicSeconds();
    }
    return static_cast<double>(OrvHostClock::now()) / static_cast<double>(OrvHostClock::nanosecondsPerSecond);
}

QList<Workspace*> Tovra::openWorkspacesInOrder() const
{
    QList<Workspace*> workspaces;
    for (const auto& document : m_documentController.documents()) {
        workspaces.append(document.get());
    }
    return workspaces;
}

// --- Current workspace -----------------------------------------------------------------------

Workspace* Tovra::currentWorkspace() const
{
    const QList<Workspace*> open = openWorkspacesInOrder();
    // Compared by address only: a workspace that has closed is never touched again.
    if (m_currentWorkspace && open.contains(m_currentWorkspace) && !m_currentWorkspace->tornDown()) {
        return m_currentWorkspace;
    }
    m_currentWorkspace = nullptr;
    // Falls back to the last document in the list that is not torn down, and remembers it: with A,
    // B and C open and C torn down, the answer is B.
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (!(*it)->tornDown()) {
            m_currentWorkspace = *it;
            break;
        }
    }
    return m_currentWorkspace;
}

void Tovra::setCurrentWorkspace(Workspace* workspace)
{
    if (!workspace || workspace->tornDown()) {
        // A torn-down workspace clears the current one only if it is the current one, so a late
        // call for a closing workspace A does not unset B. Null clears in either case, and
        // currentWorkspace() then picks another when next asked.
        if (!workspace || workspace == m_currentWorkspace) {
            m_currentWorkspace = nullptr;
        }
        return;
    }
    m_currentWorkspace = workspace;
    if (WorkspaceController* controller = workspace->controller()) {
        controller->didBecomeCurrentWorkspaceController();
    }
}

WorkspaceController* Tovra::currentWorkspaceController() const
{
    Workspace* workspace = currentWorkspace();
    return workspace ? workspace->controller() : nullptr;
}

QList<WorkspaceController*> Tovra::openWorkspaceControllers() const
{
    QList<WorkspaceController*> controllers;
    for (Workspace* workspace : openWorkspacesInOrder()) {
        if (workspace->controller()) {
            controllers.append(workspace->controller());
        }
    }
    return controllers;
}

void Tovra::panic()
{
    for (Workspace* workspace : openWorkspacesInOrder()) {
        // A workspace without a controller or already torn down is passed over.
        if (workspace->controller() && !workspace->tornDown()) {
            workspace->panic();
        }
    }
}

void Tovra::openURLs(const QList<QUrl>& urls)
{
    m_nonDocumentFiles->openURLs(urls);
}

// --- Launch ----------------------------------------------------------------------------------

void Tovra::run()
{
    // The reset comes first, so that the steps below read and fill in the settings as it leaves
    // them.
    resetPreferencesIfAsked();
    (void)crashReporterFoundCrashes();
    applicationDidFinishLaunching();
}

void Tovra::applicationDidFinishLaunching()
{
    m_didFinishLaunching = true;
    // Written only when the key is absent, so a choice stored earlier stays.
    if (!m_settings->contains(QStringLiteral("SendUsageStats"))) {
        m_settings->setValue(QStringLiteral("SendUsageStats"), true);
    }
    if (!m_settings->contains(QStringLiteral("TovraAskedToSendProfile"))) {
        m_settings->setValue(QStringLiteral("TovraAskedToSendProfile"), true);
    }
    // Read again because the settings can have changed since the constructor read them.
    m_eulaAccepted = m_settings->value(eulaKey, false).toBool();
    if (m_eulaAccepted) {
        postEULALaunchSequence();
    } else if (m_headless) {
        // The licence agreement needs a window to be read and accepted; the runner goes
        // on without recording an acceptance, so the first windowed launch still asks.
        TLog::log(QStringLiteral("Running headless: the licence agreement will be shown at the first launch with a display."));
        postEULALaunchSequence();
    } else {
        // The launch rests here until acceptEULA() takes it up again.
        m_services->presentWelcomeWindow();
    }
}

void Tovra::acceptEULA()
{
    m_eulaAccepted = true;
    m_settings->setValue(eulaKey, true);
    postEULALaunchSequence();
}

void Tovra::postEULALaunchSequence()
{
    m_services->preflightNetwork();
    // Started before the held documents are let go, because serveWorkspace() does nothing without
    // a server. Workspaces that are open by now are served by the start itself.
    startRemoteControlServer();
    m_services->initializeOSC();
    m_services->initializeMIDI();
    m_services->initializeSerial();
    m_services->startCollaboration(collaborationName());

    // Asked once, before the documents are let go below, since the answer is still needed after
    // that.
    const bool documentsHeld = m_documentController.hasDocumentsToOpenAfterLaunchFinishes();
    bool open = true;
    if (crashReporterFoundCrashes()) {
        OrvAlertRequest alert{OrvAlertRequest::Warning, QStringLiteral("Tovra found a crash or hang report."),
                              QStringLiteral("Tovra will show you the report, which you may choose to send to us for assistance and to "
                                             "improve Tovra.\n\nIn addition to reviewing the crash report, what would you like to do next?"),
                              {QStringLiteral("Just review crash report")}};
        // The tags run parallel to the alert's buttons, so a button and its tag must be added
        // together. With documents held, answer 1 is tag 12 and answer 2 is tag 13; without them
        // answer 1 is already tag 13.
        QList<int> tags{11};
        if (documentsHeld) {
            alert.buttons.append(QStringLiteral("Review report and continue opening selected documents"));
            tags.append(12);
        }
        alert.buttons.append(QStringLiteral("Review report and %1").arg(launchActionDescription(launchAction())));
        tags.append(13);
        const int answer = runAlert(alert);
        // An answer outside the buttons becomes tag 0, which lets the held documents open.
        const int tag = answer >= 0 && answer < tags.size() ? tags.at(answer) : 0;
        switch (tag) {
        // Tag 11 gives up both the held documents and the launch action, 12 keeps the documents
        // only, and 13 keeps the launch action only.
        case 11: m_shouldSkipLaunchAction = true; open = false; break;
        case 12: m_shouldSkipLaunchAction = true; open = true; break;
        case 13: m_shouldSkipLaunchAction = false; open = false; break;
        default: open = true; break;
        }
    } else if (documentsHeld) {
        // Documents the user asked for take the place of the launch action.
        m_shouldSkipLaunchAction = true;
    }
    m_documentController.permitOpeningDocumentsAndOpenDelayedDocuments(open);
    if (!m_shouldSkipLaunchAction) {
        performLaunchAction();
    } else if (!documentsHeld) {
        // Reached when neither documents nor a launch action follow. Launch actions 3 and 4
        // preload by themselves.
        m_services->preloadHeavyResources();
    }
    m_scheduler->after(1.0, [this] { performTasksAfterDocumentsOpen(); });
}

std::int64_t Tovra::launchAction()
{
    // The first call stores 3, the Launcher, as the choice. A stored text that is not a number
    // reads as 0, which reopens the recent workspaces.
    if (!m_settings->contains(launchActionKey)) {
        m_settings->setValue(launchActionKey, 3);
    }
    return m_settings->value(launchActionKey).toLongLong();
}

QString Tovra::collaborationName()
{
    const QString key = QStringLiteral("CollaborationName");
    if (!m_settings->contains(key)) {
        m_settings->setValue(key, QString(QLatin1String("")));
    }
    return m_settings->value(key).toString();
}

void Tovra::performLaunchAction()
{
    switch (launchAction()) {
    case 0: openTrackedDocumentURLs(); break;
    case 1: m_documentController.newBlankDocument(); break;
    case 2: m_documentController.newFromDefaultTemplate(); break;
    case 3:
        m_services->showLauncher();
        m_services->preloadHeavyResources();
        break;
    case 4: m_services->preloadHeavyResources(); break;
    default: break;
    }
}

void Tovra::performTasksAfterDocumentsOpen()
{
    // Looks again every two seconds while documents are opening. Tracking must not begin earlier:
    // recordOpenWorkspaces() would store a list without the documents still on their way.
    if (m_documentController.documentsOpening() > 0) {
        m_scheduler->after(2.0, [this] { performTasksAfterDocumentsOpen(); });
        return;
    }
    m_services->reportIfCrash();
    m_services->startUpdater();
    if (!hasDetectedSoftwareUpdateAvailable()) {
        m_services->probeForAvailableSoftwareUpdate();
    }
    syncDisableDisruptiveSettings();
    trackOpenWorkspaces();
    m_nonDocumentFiles->openQueuedNonDocumentURLs();
}

void Tovra::trackOpenWorkspaces()
{
    recordOpenWorkspaces();
    // Once a quit is under way the documents are already closed, and another recording would
    // replace the list that launch action 0 needs with an empty one.
    if (m_didNoticeTermination || m_tearDownStart > 0.0) {
        return;
    }
    // Taken after recordOpenWorkspaces() has raised the number. If this call waits with 5 and a
    // quit records in the meantime, the number is 6 and the waiting call does nothing; otherwise
    // it runs, records and schedules the next one.
    const std::uint64_t generation = m_trackingGeneration;
    m_scheduler->after(10.0, [this, generation] {
        if (generation == m_trackingGeneration) {
            trackOpenWorkspaces();
        }
    });
}

void Tovra::recordOpenWorkspaces()
{
    // A newer schedule replaces the pending one: only the latest generation runs.
    ++m_trackingGeneration;
    QStringList paths;
    for (const Workspace* workspace : openWorkspacesInOrder()) {
        // A workspace that was never saved has no file to reopen and is left out.
        if (!workspace->fileURL().isEmpty()) {
            paths.append(QUrl::fromLocalFile(workspace->fileURL()).toString());
        }
    }
    const QVariant stored = m_settings->value(openDocumentPathsKey);
    // Settings and Launcher are touched only when the list differs, not every ten seconds. The
    // validity check matters at first: a missing key also reads as an empty list, and would
    // otherwise never be written while nothing is open. The same files in another order count as a
    // difference.
    if (!stored.isValid() || stored.toStringList() != paths) {
        m_settings->setValue(openDocumentPathsKey, paths);
        m_services->refreshLauncher();
    }
}

void Tovra::openTrackedDocumentURLs()
{
    const QStringList urls = m_settings->value(openDocumentPathsKey).toStringList();
    if (urls.isEmpty()) {
        TLog::log(QStringLiteral("No recent workspaces found on launch. Creating a new workspace from the default template."));
        m_documentController.newFromDefaultTemplate();
        return;
    }
    for (const QString& text : urls) {
        const QUrl url(text);
        const QString path = url.isLocalFile() ? url.toLocalFile() : text;
        m_documentController.openDocumentWithContentsOfURL(path, true, [this](Workspace* workspace, bool, const std::optional<OrvError>& error) {
            // A document that fails is logged and does not keep the others from opening.
            if (error) {
                TLog::error(QStringLiteral("Couldn't open document: %1").arg(error->description()));
            } else if (workspace) {
                serveWorkspace(*workspace);
            }
        });
    }
}

// The callback runs only after a successful opening, when the workspace has already been handed to
// serveWorkspace(). A failure is logged, and the caller is not told.
void Tovra::openWorkspace(const QString& path, std::function<void(Workspace&)> opened)
{
    m_documentController.openDocumentWithContentsOfURL(
        path, true, [this, path, opened](Workspace* workspace, bool, const std::optional<OrvError>& error) {
            if (error || !workspace) {
                TLog::error(QStringLiteral("Couldn't open document: %1 (%2)")
                                .arg(error ? error->description() : QStringLiteral("not opened"), path));
                return;
            }
            serveWorkspace(*workspace);
            if (opened) {
                opened(*workspace);
            }
        });
}

void Tovra::workspaceWindowWillClose()
{
    if (m_didNoticeTermination) {
        return;
    }
    // The closing workspace is still in the list at this point, so a count of 1 means that the
    // last one is going.
    if (m_documentController.documents().size() == 1 && launchAction() == 3) {
        m_services->showLauncher();
    }
}

void Tovra::timelineWillTriggerEvents(Timeline& timeline)
{
    // The list holds plain pointers copied from the document controller, so a workspace that
    // closes during the loop does not upset the iteration itself.
    for (Workspace* workspace : openWorkspacesInOrder()) {
        workspace->timelineWillTriggerEvents(timeline);
    }
}

void Tovra::timelineDidTriggerEvents(Timeline& timeline)
{
    for (Workspace* workspace : openWorkspacesInOrder()) {
        workspace->timelineDidTriggerEvents(timeline);
    }
}

// --- Quit ------------------------------------------------------------------------------------

void Tovra::quit()
{
    switch (applicationShouldTerminate()) {
    case TerminateReply::Now:
        applicationWillTerminate();
        break;
    // Cancel leaves the application running. After Later, checkShutdownStatus() calls
    // applicationWillTerminate() when the teardown is done.
    case TerminateReply::Cancel:
    case TerminateReply::Later:
        break;
    }
}

Tovra::TerminateReply Tovra::applicationShouldTerminate()
{
    const QList<TovraExceptionPtr> exceptions = uncaughtExceptions();
    // With windows, the first quit after stored exceptions shows the report and is cancelled; the
    // flag lets the next quit through without asking again.
    if (!exceptions.isEmpty() && !m_promptedToReportExceptions) {
        m_promptedToReportExceptions = true;
        // Without windows there is no report dialog to answer: a quit by signal must
        // not be held back by one. The exceptions are in the log already.
        if (m_headless) {
            TLog::log(QStringLiteral("%1 exception(s) were stored for a report during this run; see the log above.")
                          .arg(exceptions.size()));
        } else {
            reportUncaughtExceptions();
            return TerminateReply::Cancel;
        }
    }
    // Recorded before the windows close, so launch action 0 reopens what was open; the
    // pending recording is dropped.
    recordOpenWorkspaces();

    for (Workspace* workspace : openWorkspacesInOrder()) {
        workspaceWindowWillClose();
        // Without a closer the workspaces close unasked. An answer of false keeps the workspace
        // open and served, and the loop still goes on to the others.
        const bool closed = m_workspaceCloser ? m_workspaceCloser(*workspace) : true;
        if (closed) {
            // Unsubscribed first, because the workspace may no longer exist once its document is
            // closed.
            stopServingWorkspace(*workspace);
            m_documentController.closeDocument(workspace);
        }
    }
    if (!m_documentController.documents().empty()) {
        // A workspace that stayed open cancels the quit. The recording above ended the pending
        // tracking, so it is started again here, which also stores the list of those that are
        // left.
        trackOpenWorkspaces();
        return TerminateReply::Cancel;
    }
    stopRemoteControlServer();
    // When no video was rendered within the last 0.2 seconds there is nothing to wait for, and the
    // quit is done at once.
    if (isTornDown()) {
        return TerminateReply::Now;
    }
    // Runs after this method has returned Later, from the scheduler.
    m_scheduler->after(0.0, [this] {
        allowSleep(true);
        tearDown();
    });
    // Starts the clock for the time limit in isTornDown(). A value above 0 also tells
    // trackOpenWorkspaces() that a quit is under way.
    m_tearDownStart = monotonicNow();
    m_scheduler->after(0.2, [this] { checkShutdownStatus(); });
    return TerminateReply::Later;
}

void Tovra::checkShutdownStatus()
{
    if (isTornDown()) {
        applicationWillTerminate();
        return;
    }
    m_scheduler->after(0.2, [this] { checkShutdownStatus(); });
}

void Tovra::tearDown()
{
    m_services->forceStopAllVideoOutputs();
}

bool Tovra::isTornDown()
{
    // The limit is checked before the video, so outputs that never stop cannot hold up the quit
    // for good. It does not apply before a teardown has begun, when the start is still 0.
    if (m_tearDownStart > 0.0 && monotonicNow() - m_tearDownStart > tearDownTimeLimit) {
        TLog::log(QStringLiteral("Warning: Teardown failed to complete within %1 seconds. Quitting anyway.")
                      .arg(QString::number(tearDownTimeLimit, 'f', 1)));
        return true;
    }
    // A gap of 0.2 seconds without a rendered frame counts as stopped: 0.05 means wait, and 0.25
    // at the next poll means done.
    return m_services->secondsSinceLastVideoRender() >= 0.2;
}

void Tovra::applicationWillTerminate()
{
    // Makes a second call harmless, so the termination handler runs once.
    if (m_didNoticeTermination) {
        return;
    }
    if (m_catchSignalsDuringTerminate) {
        // Registered before tearDown(), so that a crash during the teardown itself reaches these
        // handlers.
        for (const int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS}) {
            registerTerminationSignalHandler(signal);
        }
    }
    TLog::log(QStringLiteral("Tovra %1 terminating by request.").arg(m_version));
    OrvEnvironment::setObject(QStringLiteral("applicationWillTerminate"), QStringLiteral("applicationWillTerminate"));
    tearDown();
    // Set before the handler runs, so that a window closed or a termination asked for from within
    // it finds the flag and returns early.
    m_didNoticeTermination = true;
    if (m_terminationHandler) {
        m_terminationHandler();
    }
}

// --- Remote control ------------------------------------------------------------------------

void Tovra::startRemoteControlServer()
{
    // Without remote-control settings there is no server. A server that is already running is
    // kept.
    if (!m_remoteControlSettings || m_server) {
        return;
    }
    m_serverHost = std::make_unique<ApplicationServerHost>();
    // A workspace closed while served is unsubscribed before it goes.
    m_documentController.setWillCloseDocument([this](Workspace& workspace) { stopServingWorkspace(workspace); });
    m_server = TovraServer::create(m_serverHost.get(), *m_remoteControlSettings);
    // The pointer stays null after a failure, so serveWorkspace() returns at once and a later
    // start may try again.
    if (!m_server) {
        TLog::error(QStringLiteral("Error: the remote-control server could not start"));
        return;
    }
    m_server->initializeOSC();
    TLog::log(QStringLiteral("Remote control: OSC on port %1, plain text on port %2")
                  .arg(m_server->defaultOSCPort())
                  .arg(m_server->defaultPlainTextPort()));
    // Workspaces opened before the server started missed their turn in serveWorkspace() and get it
    // now.
    for (Workspace* workspace : openWorkspacesInOrder()) {
        serveWorkspace(*workspace);
    }
}

void Tovra::stopRemoteControlServer()
{
    if (!m_server) {
        return;
    }
    for (Workspace* workspace : openWorkspacesInOrder()) {
        stopServingWorkspace(*workspace);
    }
    // Clears the feeds that remain before the server they were built with is torn down.
    m_remoteFeeds.clear();
    m_server->teardownOSC();
    // The server goes before its host, because it was created with a bare pointer to it.
    m_server.reset();
    m_serverHost.reset();
}

void Tovra::serveWorkspace(Workspace& workspace)
{
    // A workspace that closed itself while opening (an undecodable cue tree) is not served.
    if (!m_server || workspace.tornDown()) {
        return;
    }
    // The stored access settings and the default ports must be in place before bindOSCListeners()
    // asks whether connections are allowed and which ports to use.
    workspace.restoreOSCAccessSettings();
    workspace.setDefaultOSCPorts(m_server->defaultOSCPort(), m_server->defaultPlainTextPort());
    // The pane's port warnings ask the server, which may be gone before the workspace.
    const std::weak_ptr<TovraServer> server = m_server;
    workspace.oscAccess().setWarningInputs(
        {[server](quint16 port) {
             const std::shared_ptr<TovraServer> live = server.lock();
             return live && live->hasOSCListenerForPort(port);
         },
         [server](quint16 port) {
             const std::shared_ptr<TovraServer> live = server.lock();
             return live && live->hasPlainTextListenerForPort(port);
         },
         {}});
    bindOSCListeners(workspace);
    // Assigning replaces an earlier feed, so a workspace that is served twice still has one.
    m_remoteFeeds[&workspace] = std::make_unique<WorkspaceRemoteFeed>(workspace, m_server);
    // Edits of the access settings move the listeners at once.
    m_server->observeAccessSettings(&workspace.oscAccess(), &workspace);
}

void Tovra::bindOSCListeners(Workspace& workspace)
{
    // A workspace that refuses remote connections is never on a port: a request there is
    // answered by the workspaces that allow them, and it joins once it allows them too.
    if (!workspace.allowsRemoteOSCConnections()) {
        return;
    }
    QStringList forTheUser;
    const auto report = [&](bool added, const OrvError& error, const char* line, quint16 port, quint16 defaultPort, quint16 servedDefault) {
        // A failure without a message is passed over, as there is nothing to tell.
        if (added || error.message().isEmpty()) {
            return;
        }
        QString description = error.message();
        if (description.startsWith(QStringLiteral("Tovra"))) {
            // The 5 is the length of "Tovra": for a workspace named Show, "Tovra cannot listen"
            // would become "Workspace 'Show' cannot listen".
            description.replace(0, 5, QStringLiteral("Workspace '%1'").arg(workspace.displayName()));
        }
        TLog::error(QString::fromLatin1(line).arg(description));
        // A failure on a default port is the application's, already reported at launch.
        if (port != defaultPort && port != servedDefault) {
            forTheUser.append(description);
        }
    };
    OrvError error;
    const bool osc = m_server->addOSCListenerForWorkspace(&workspace, &error);
    report(osc, error, "Error: cannot add OSC listener - %1", workspace.oscListenerPort(), TovraOSCListener::defaultPort,
         m_server->defaultOSCPort());
    // Emptied so that a message from the first listener is not reported again for the second.
    error = OrvError();
    const bool plainText = m_server->addOSCPlainTextListenerForWorkspace(&workspace, &error);
    report(plainText, error, "Error: cannot add plain text listener - %1", workspace.udpPlainTextPort(),
         TovraOSCPlainTextListener::defaultPort, m_server->defaultPlainTextPort());
    // Both listeners are tried first, so two failures reach the user in one alert.
    if (!forTheUser.isEmpty()) {
        m_server->displayAlertWithOSCErrorStrings(forTheUser);
    }
}

void Tovra::stopServingWorkspace(Workspace& workspace)
{
    // Can run twice for one workspace, as the quit calls it before closing the document and the
    // document controller's close callback leads here too; erasing a feed that is gone does
    // nothing. The feed goes first, while the workspace and the server it was built from are both
    // still there.
    m_remoteFeeds.erase(&workspace);
    // The callback stays set after the server has stopped, so a later close still arrives here
    // without one.
    if (m_server) {
        m_server->unobserveAccessSettings(&workspace.oscAccess());
        m_server->removeOSCPlainTextListenerForWorkspace(&workspace);
        m_server->removeOSCListenersForWorkspace(&workspace);
    }
}
