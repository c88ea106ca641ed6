/*
 * Drives workspaces from a plain event loop, with timers and log lines in place of windows. The
 * runner builds the application with its own alert answers and controller factory, so each
 * workspace gets a polling controller that the runner owns. exec() queues the given files,
 * launches and enters the loop; from there workspaceOpened() may press GO, the controllers clear
 * out stopped cues, and checkFinished() or a signal asks the application to quit. Both ways out
 * set m_quitting, and the loop ends when the termination handler calls QCoreApplication::exit.
 */
#include "app/TovraHeadless.h"

#include "app/TovraSignals.h"
#include "app/Workspace.h"
#include "cues/CueTriggerSource.h"
#include "log/TLog.h"

#include <QCoreApplication>

#include <csignal>

HeadlessWorkspaceController::HeadlessWorkspaceController(Workspace& workspace) : m_workspace(workspace)
{
    m_poll.setInterval(10);
    m_poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
}

void HeadlessWorkspaceController::pollRunningCues()
{
    // Starting an active QTimer again would begin its interval afresh, so frequent calls could
    // keep putting the next poll off.
    if (!m_poll.isActive()) {
        m_poll.start();
    }
}

void HeadlessWorkspaceController::poll()
{
    // Gathered first and handed over together, so the loop is done with the running list before
    // runningCuesDidStop() changes it.
    QList<CuePtr> stopped;
    for (const CuePtr& cue : m_workspace.runningCues()) {
        if (!cue->isRunning()) {
            stopped.append(cue);
        }
    }
    m_workspace.runningCuesDidStop(stopped);
    m_workspace.pollRunningAndPausedCues();
    // Looked at after the two calls above, which may have emptied the lists. Once stopped, the
    // timer stays off until pollRunningCues() starts it again.
    if (m_workspace.runningCues().isEmpty() && m_workspace.runningOrPausedCues().isEmpty()) {
        m_poll.stop();
    }
}

int HeadlessLaunchServices::runAlert(const OrvAlertRequest& request)
{
    // With no buttons the rule below would give index -1, and the lookup for the log would be out
    // of range.
    if (request.buttons.isEmpty()) {
        return -1;
    }
    // The upgrade question of a workspace written by an older version (its buttons are
    // these two and no other alert's are).
    const bool upgrade = request.buttons == QStringList{QStringLiteral("Open"), QStringLiteral("Close")};
    // Apart from a permitted upgrade, the last button is the answer: "Open", "Close" without
    // permission gives 2 - 1 = 1, "Close", and a single "OK" gives 0.
    const int answer = upgrade && m_openOlderWorkspaces ? 0 : static_cast<int>(request.buttons.size()) - 1;
    TLog::log(QStringLiteral("Alert without a window: %1 %2 Answered \"%3\".")
                  .arg(request.message, request.informativeText, request.buttons.at(answer)));
    if (upgrade && answer != 0) {
        TLog::error(QStringLiteral("Closing the workspace: it was saved by an older version of Tovra and is upgraded when it opens, "
                                   "which the runner does only when started with --open-older-workspaces."));
    }
    return answer;
}

TovraHeadlessRunner::TovraHeadlessRunner(Tovra::Config config, Options options) : m_options(std::move(options))
{
    config.headless = true;
    // Services given by the caller are kept, so openOlderWorkspaces counts only when they are made
    // here.
    if (!config.services) {
        config.services = std::make_shared<HeadlessLaunchServices>(m_options.openOlderWorkspaces);
    }
    m_application = std::make_unique<Tovra>(std::move(config));
    // Growing a deque at its end does not move its elements, so controller pointers given out
    // earlier stay valid.
    m_application->documentController().setControllerFactory(
        [this](Workspace& workspace) -> WorkspaceController* { return &m_controllers.emplace_back(workspace); });
    m_application->setTerminationHandler([] { QCoreApplication::exit(0); });
    m_signals = std::make_unique<TovraSignalWatcher>(QList<int>{SIGINT, SIGTERM}, [this](int signal) {
        TLog::log(QStringLiteral("Received signal %1: quitting.").arg(signal));
        // Set before quit(), so a finished poll that fires during the quit sequence returns at
        // once instead of asking again.
        m_quitting = true;
        m_application->quit();
    });
    m_finishedPoll.setInterval(50);
    QObject::connect(&m_finishedPoll, &QTimer::timeout, [this] { checkFinished(); });
}

TovraHeadlessRunner::~TovraHeadlessRunner()
{
    // The watcher's handler calls into the application, so it has to go first.
    m_signals.reset();
    m_application.reset();
}

int TovraHeadlessRunner::exec()
{
    // Requests made before launching has finished are held, as files handed to the
    // application at start are, so the launch action gives way to them.
    for (const QString& path : m_options.workspaceFiles) {
        m_application->openWorkspace(path, [this](Workspace& workspace) { workspaceOpened(workspace); });
    }
    m_application->run();
    if (m_options.workspaceFiles.isEmpty()) {
        TLog::log(QStringLiteral("No workspace files given: waiting for remote control, and for SIGINT or SIGTERM to quit."));
    }
    if (m_options.exitWhenFinished) {
        m_finishedPoll.start();
    }
    return QCoreApplication::exec();
}

void TovraHeadlessRunner::workspaceOpened(Workspace& workspace)
{
    const auto list = workspace.currentCueList();
    const QString listName = list ? list->displayNumberAndName() : QStringLiteral("no cue list");
    if (!m_options.goOnOpen) {
        TLog::log(QStringLiteral("Opened workspace '%1'; waiting for GO on %2").arg(workspace.displayName(), listName));
        return;
    }
    TLog::log(QStringLiteral("Opened workspace '%1'; GO on %2").arg(workspace.displayName(), listName));
    workspace.go(CueTriggerSourceGo);
}

// One running or paused cue, or one running list, in any open workspace keeps the runner alive.
// With goOnOpen it need not have seen a cue run, so a show that is over between two polls 50 ms
// apart still ends it.
void TovraHeadlessRunner::checkFinished()
{
    if (m_quitting) {
        return;
    }
    for (const auto& document : m_application->documentController().documents()) {
        if (document->isRunning() || !document->runningOrPausedCues().isEmpty()) {
            m_sawCuesRun = true;
            return;
        }
        for (const auto& list : document->cueLists()) {
            if (list->isRunning()) {
                m_sawCuesRun = true;
                return;
            }
        }
    }
    // A show waiting for its GO over remote control has not finished: it has not begun.
    if (!m_options.goOnOpen && !m_sawCuesRun) {
        return;
    }
    TLog::log(QStringLiteral("Every cue has finished: quitting."));
    m_quitting = true;
    m_finishedPoll.stop();
    m_application->quit();
}
