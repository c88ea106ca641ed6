#pragma once

#include "app/Tovra.h"
#include "app/WorkspaceController.h"

#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

class TovraSignalWatcher;

// The window controller of a workspace run without a window: it polls the running cues
// every 10 ms, as the window does, so stopped cues leave the workspace's lists and their
// stop events go out.
class HeadlessWorkspaceController : public WorkspaceController {
public:
    explicit HeadlessWorkspaceController(Workspace& workspace);
    void pollRunningCues() override;
    void tearDown() override { m_poll.stop(); }
    void invalidateTimers() override { m_poll.stop(); }

private:
    void poll();

    Workspace& m_workspace;
    QTimer m_poll;
};

// What the runner's application asks of its surroundings: with no one to answer an
// alert, each is logged with the answer taken for it. A workspace of an older version
// asks whether it may be upgraded; it is opened when the runner was told so, and closed,
// saying why, when not.
class HeadlessLaunchServices : public TovraLaunchServices {
public:
    explicit HeadlessLaunchServices(bool openOlderWorkspaces) : m_openOlderWorkspaces(openOlderWorkspaces) {}
    int runAlert(const OrvAlertRequest& request) override;

private:
    bool m_openOlderWorkspaces;
};

// The headless show runner: the application without windows. It launches, opens the
// given workspaces (a file that cannot be opened is reported and the others still
// open), presses GO once on each one's current cue list only when asked (a show that
// waits for its operator must not start because the machine booted), logs what its cues
// do and quits through the quit sequence on SIGINT or SIGTERM, or, when asked, once every
// cue has finished.
class TovraHeadlessRunner {
public:
    struct Options {
        QStringList workspaceFiles;
        bool exitWhenFinished = false;
        // GO once on each workspace as it opens.
        bool goOnOpen = false;
        // Answer "Open" when a workspace of an older version asks to be upgraded.
        bool openOlderWorkspaces = false;
    };

    TovraHeadlessRunner(Tovra::Config config, Options options);
    ~TovraHeadlessRunner();

    // Runs the event loop until the quit sequence ends it; the exit status.
    int exec();
    Tovra& application() { return *m_application; }

private:
    void workspaceOpened(Workspace& workspace);
    void checkFinished();

    Options m_options;
    // Declared before the application: workspaces tear down into their controllers.
    std::deque<HeadlessWorkspaceController> m_controllers;
    std::unique_ptr<Tovra> m_application;
    std::unique_ptr<TovraSignalWatcher> m_signals;
    QTimer m_finishedPoll;
    bool m_quitting = false;
    bool m_sawCuesRun = false;
};
