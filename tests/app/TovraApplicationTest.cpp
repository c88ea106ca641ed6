/*
 * Takes the application through its life: launch, follow-up tasks, quit, exception reports, update
 * checks, show mode and remote control. A typical test sets preferences, calls make(), perhaps
 * hands over a workspace, then calls run() and compares the recorded service calls, documents and
 * settings. A workspace opened before run() is held until then, so the order of these two calls
 * matters. Nothing delayed happens by itself: tests call runPending() to step through the queue,
 * and the delays it returns are checked as the schedule.
 */
#include "TovraApplicationFixture.h"
#include "support/FreePort.h"

namespace {

TEST_F(TovraApplication, FirstLaunchShowsTheWelcomeWindowAndAcceptingRunsTheLaunch)
{
    // The settings file is new and has no accepted licence, so run() stops at the welcome window.
    // Services start only when acceptEULA() carries the launch on.
    Tovra& tovra = make();
    tovra.run();
    EXPECT_EQ(services->calls, std::vector<QString>{QStringLiteral("welcome")});
    tovra.acceptEULA();
    EXPECT_TRUE(settings.value(QStringLiteral("EULA-accepted")).toBool());
    // Compares just the six calls up to collaboration; what follows depends on the launch action
    // and is covered by the next test. The collaboration name is empty here, so its entry ends at
    // the colon.
    EXPECT_EQ(std::vector<QString>(services->calls.begin(), services->calls.begin() + 6),
              (std::vector<QString>{QStringLiteral("welcome"), QStringLiteral("preflight"), QStringLiteral("osc"), QStringLiteral("midi"),
                                    QStringLiteral("serial"), QStringLiteral("collaboration:")}));
}

// The launch action with nothing held, by the value of "LaunchAction".
TEST_F(TovraApplication, LaunchActions)
{
    struct Row {
        QVariant value;
        std::size_t documents;
        std::vector<QString> calls;
    };
    const std::vector<Row> rows = {
        {0, 1, {}},  // nothing tracked: a workspace from the default template
        {1, 1, {}},
        {2, 1, {}},
        {3, 0, {QStringLiteral("launcher"), QStringLiteral("preload")}},
        {4, 0, {QStringLiteral("preload")}},
        {QVariant(), 0, {QStringLiteral("launcher"), QStringLiteral("preload")}},
        {9, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.toString().toStdString());
        // The settings object outlives each application, so a value left by the row before would
        // hide the unset case.
        settings.clear();
        settings.setValue(QStringLiteral("EULA-accepted"), true);
        if (row.value.isValid()) {
            settings.setValue(QStringLiteral("LaunchAction"), row.value);
        }
        services->calls.clear();
        // The reset at the end of the previous round has already destroyed the workspaces that
        // pointed at these controllers.
        controllers.clear();
        Tovra& tovra = make();
        tovra.run();
        // Skips the five start-up calls: preflight, osc, midi, serial and collaboration. The
        // licence is already accepted, so no welcome call comes before them.
        const std::vector<QString> afterLaunch(services->calls.begin() + 5, services->calls.end());
        EXPECT_EQ(afterLaunch, row.calls);
        EXPECT_EQ(tovra.documentController().documents().size(), row.documents);
        // An absent key would read as 0 through toInt(), so the 3 expected for the unset row shows
        // that the application supplies its own default.
        EXPECT_EQ(settings.value(QStringLiteral("LaunchAction")).toInt(), row.value.isValid() ? row.value.toInt() : 3);
        app.reset();
    }
}

TEST_F(TovraApplication, LaunchActionZeroReopensTheTrackedWorkspacesAndReportsOnesThatFail)
{
    const QString first = exampleFile(QStringLiteral("one.tovra5"));
    const QString second = exampleFile(QStringLiteral("two.tovra5"));
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    settings.setValue(QStringLiteral("LaunchAction"), 0);
    // The missing file sits in the middle on purpose: the third path must still be opened after
    // the second has failed. That gives two documents and one logged error from three entries.
    settings.setValue(QStringLiteral("openDocumentPaths"),
                      QStringList{QUrl::fromLocalFile(first).toString(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.tovra5"))).toString(),
                                  QUrl::fromLocalFile(second).toString()});
    tovratest::LogCapture log;
    Tovra& tovra = make();
    tovra.run();
    ASSERT_EQ(tovra.documentController().documents().size(), 2U);
    EXPECT_EQ(tovra.documentController().documents().front()->fileURL(), first);
    EXPECT_EQ(log.messages().filter(QStringLiteral("Couldn't open document: ")).size(), 1);
}

// A crash report found at launch with a document held: the button decides.
TEST_F(TovraApplication, CrashReportAlertDecidesBetweenHeldDocumentsAndTheLaunchAction)
{
    struct Row {
        int answer;
        bool skip;
        std::size_t documents;
    };
    // Button 0 drops the held document and skips the launch action, button 1 opens the held
    // document and skips the action, and button 2 drops the document but lets the action run.
    const Row rows[] = {{0, true, 0}, {1, true, 1}, {2, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        settings.setValue(QStringLiteral("EULA-accepted"), true);
        // Action 4 preloads without opening a document or the launcher. Any open document
        // therefore comes from the held one, and a preload call shows that the action ran.
        settings.setValue(QStringLiteral("LaunchAction"), 4);
        services->crashes = true;
        services->answer = row.answer;
        services->alerts.clear();
        services->calls.clear();
        Tovra& tovra = make();
        // Called before run(), so the workspace is only held; the alert's answer decides later
        // whether it opens.
        tovra.openWorkspace(exampleFile(QStringLiteral("held.tovra5")));
        tovra.run();
        ASSERT_EQ(services->alerts.size(), 1U);
        EXPECT_EQ(services->alerts.front().buttons,
                  (QStringList{QStringLiteral("Just review crash report"), QStringLiteral("Review report and continue opening selected documents"),
                               QStringLiteral("Review report and Do nothing")}));
        EXPECT_EQ(tovra.shouldSkipLaunchAction(), row.skip);
        EXPECT_EQ(tovra.documentController().documents().size(), row.documents);
        // Documents were held, so a skipped launch action preloads nothing.
        EXPECT_EQ(called(QStringLiteral("preload")), !row.skip);
        // Ends this application before the next round builds another on the same settings and
        // recorders.
        app.reset();
    }
}

TEST_F(TovraApplication, HeldDocumentsWithoutACrashOpenAndSkipTheLaunchAction)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    // LaunchAction is left unset, which would normally show the launcher and preload. The absence
    // of both calls below is what proves the skip.
    Tovra& tovra = make();
    tovra.openWorkspace(exampleFile(QStringLiteral("held.tovra5")));
    // Holding a workspace does not open it; the document appears during run().
    EXPECT_TRUE(tovra.documentController().documents().empty());
    tovra.run();
    EXPECT_EQ(tovra.documentController().documents().size(), 1U);
    EXPECT_TRUE(tovra.shouldSkipLaunchAction());
    EXPECT_FALSE(called(QStringLiteral("launcher")));
    EXPECT_FALSE(called(QStringLiteral("preload")));
}

TEST_F(TovraApplication, FollowUpTasksWaitForOpeningWorkspacesAndThenTrackEveryTenSeconds)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    settings.setValue(QStringLiteral("LaunchAction"), 4);
    Tovra& tovra = make();
    tovra.run();
    // The first follow-up is due one second after launch. With no workspace still opening it does
    // its tasks at once and queues the tracking, which then requeues itself every ten seconds.
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{1.0});
    EXPECT_TRUE(called(QStringLiteral("reportIfCrash")));
    EXPECT_TRUE(called(QStringLiteral("updater")));
    // Only an unsaved workspace is open: the recorded list is empty, not absent.
    EXPECT_EQ(settings.value(QStringLiteral("openDocumentPaths")).toStringList(), QStringList{});
    EXPECT_TRUE(settings.contains(QStringLiteral("openDocumentPaths")));
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{10.0});
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{10.0});
}

TEST_F(TovraApplication, FollowUpTasksRetryEveryTwoSecondsWhileAWorkspaceIsOpening)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    Tovra& tovra = make();
    // Without a window controller the workspace never finishes restoring.
    tovra.documentController().setControllerFactory(nullptr);
    tovra.openWorkspace(exampleFile(QStringLiteral("slow.tovra5")));
    tovra.run();
    // The rest of the test rests on this: with a count of 0 the first follow-up would go ahead
    // instead of retrying.
    ASSERT_GT(tovra.documentController().documentsOpening(), 0);
    // The first try comes after one second as usual. It finds a workspace still opening and queues
    // itself again two seconds later, and so does each try after it.
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{1.0});
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{2.0});
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{2.0});
    // The updater belongs to the postponed tasks, so a call here would mean that a retry had gone
    // ahead too early.
    EXPECT_FALSE(called(QStringLiteral("updater")));
}

// --- Quit ------------------------------------------------------------------------------------

TEST_F(TovraApplication, QuitRecordsTheOpenWorkspacesClosesThemAndTerminatesAtOnceWithoutVideo)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    const QString path = exampleFile(QStringLiteral("show.tovra5"));
    Tovra& tovra = make();
    tovra.openWorkspace(path);
    tovra.run();
    tovratest::LogCapture log;
    // videoIdle still has its default of 1.0, so no teardown polling is needed and the termination
    // handler runs inside this call.
    tovra.quit();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(tovra.documentController().documents().empty());
    // The documents are closed by now, yet their paths are stored: the list has to be recorded
    // before closing, or the next launch would have nothing to reopen.
    EXPECT_EQ(settings.value(QStringLiteral("openDocumentPaths")).toStringList(), QStringList{QUrl::fromLocalFile(path).toString()});
    EXPECT_TRUE(log.contains(QStringLiteral("Tovra 5.0.0 terminating by request.")));
    EXPECT_EQ(OrvEnvironment::objectForKey(QStringLiteral("applicationWillTerminate")).toString(), QStringLiteral("applicationWillTerminate"));
    // A second request after termination does nothing more.
    tovra.applicationWillTerminate();
    EXPECT_EQ(terminations, 1);
}

TEST_F(TovraApplication, StoredExceptionsCancelTheFirstQuitOnly)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    Tovra& tovra = make();
    tovra.run();
    tovra.reportException(WorkspaceException(QStringLiteral("Test"), QStringLiteral("reason")));
    // The first request hands the stored exception to the report window and cancels, so the user
    // can answer it. The second request goes through even though nobody has answered.
    EXPECT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Cancel);
    EXPECT_EQ(services->reported.size(), 1);
    EXPECT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Now);
}

TEST_F(TovraApplication, HeadlessQuitIsNotHeldBackByAReportNobodyCanAnswer)
{
    Tovra& tovra = make(true);
    tovra.run();
    // The same stored exception that cancels a quit with windows. Headless, it is neither shown
    // nor allowed to stop the quit.
    tovra.reportException(WorkspaceException(QStringLiteral("Test"), QStringLiteral("reason")));
    EXPECT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Now);
    EXPECT_TRUE(services->reported.isEmpty());
}

TEST_F(TovraApplication, AWorkspaceThatStaysOpenCancelsTheQuitAndTrackingResumes)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    Tovra& tovra = make();
    tovra.openWorkspace(exampleFile(QStringLiteral("edited.tovra5")));
    tovra.run();
    // Drops the one-second follow-up queued by the launch, so the ten-second entry found below can
    // only come from tracking being resumed.
    scheduler->pending.clear();
    // Returning false means the workspace was not closed, as when a user cancels a save prompt.
    tovra.setWorkspaceCloser([](Workspace&) { return false; });
    EXPECT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Cancel);
    EXPECT_EQ(tovra.documentController().documents().size(), 1U);
    // The quit had suspended the tracking; a cancelled quit has to queue it again, or later
    // changes to the open workspaces would go unrecorded.
    EXPECT_EQ(scheduler->runPending(), std::vector<double>{10.0});
    EXPECT_EQ(terminations, 0);
}

TEST_F(TovraApplication, TearDownPollsEveryFifthOfASecondAndGivesUpAfterTwoSeconds)
{
    Tovra& tovra = make(true);
    tovra.run();
    scheduler->pending.clear();
    // Zero seconds since the last render, for the whole test, so that the time limit alone can end
    // the teardown.
    services->videoIdle = 0.0;  // video keeps rendering
    ASSERT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Later);
    // Later means the handler will be called from scheduled work. The first batch holds an
    // immediate task and a poll 0.2 seconds out, and both run here whatever their delays.
    EXPECT_EQ(scheduler->runPending(), (std::vector<double>{0.0, 0.2}));
    EXPECT_TRUE(called(QStringLiteral("stopVideo")));
    tovratest::LogCapture log;
    // Starts at 1 because the batch above already contained the first poll.
    int polls = 1;
    // The clock and the queue are separate, so each round moves now by 0.2 before it runs the next
    // poll. The bound of 20 stops the loop if the teardown never gives up.
    while (terminations == 0 && polls < 20) {
        now += 0.2;
        EXPECT_EQ(scheduler->runPending(), std::vector<double>{0.2});
        ++polls;
    }
    EXPECT_EQ(terminations, 1);
    // 2.0 s is not yet past the bound; the poll after it is.
    EXPECT_EQ(polls, 11);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: Teardown failed to complete within 2.0 seconds. Quitting anyway.")));
}

TEST_F(TovraApplication, TearDownEndsAsSoonAsVideoHasStopped)
{
    Tovra& tovra = make(true);
    tovra.run();
    scheduler->pending.clear();
    services->videoIdle = 0.0;
    ASSERT_EQ(tovra.applicationShouldTerminate(), Tovra::TerminateReply::Later);
    // Video is still rendering during this batch, so its poll queues another one instead of
    // ending.
    scheduler->runPending();
    // The clock has not moved, so the time limit cannot be the reason for the end: the next poll
    // sees the longer idle time and terminates.
    services->videoIdle = 0.2;
    scheduler->runPending();
    EXPECT_EQ(terminations, 1);
}

// --- Exceptions and reports ------------------------------------------------------------------

TEST_F(TovraApplication, TheExceptionStoreKeepsTwentyAndSaysSoOnTheLast)
{
    Tovra& tovra = make(true);
    int changes = 0;
    auto observer = OrvNotificationCenter::defaultCenter().addObserver(QStringLiteral("TovraWarningsDidChangeNotification"), nullptr,
                                                                       [&](const OrvNotification&) { ++changes; });
    tovratest::LogCapture log;
    // One more than the store holds. The first 20 are kept, and each sends a notification and logs
    // a line; the 21st is not stored and adds neither, which is why both counts below stop at 20.
    for (int i = 0; i < 21; ++i) {
        tovra.reportException(std::make_shared<const WorkspaceException>(QStringLiteral("E%1").arg(i), QStringLiteral("r")));
    }
    EXPECT_EQ(tovra.uncaughtExceptions().size(), Tovra::maximumStoredExceptions);
    EXPECT_EQ(changes, 20);
    const QStringList saved = log.messages().filter(QStringLiteral("Saved exception for bug reporting on close."));
    ASSERT_EQ(saved.size(), 20);
    // The limit note appears on the 20th line, the one that fills the store, and not on the report
    // that was turned away.
    EXPECT_EQ(saved.last(), QStringLiteral("Saved exception for bug reporting on close. Logged only, saved report limit reached (20)."));

    // An upload confirmation removes by identity, not by equality.
    const TovraExceptionPtr first = tovra.uncaughtExceptions().first();
    tovra.feedbackReportDidUploadExceptions({std::make_shared<const WorkspaceException>(*first)});
    EXPECT_EQ(tovra.uncaughtExceptions().size(), 20);
    tovra.feedbackReportDidUploadExceptions({first});
    // Passing the stored pointer itself removes that one entry, 20 to 19, where the equal copy
    // above left the store unchanged.
    EXPECT_EQ(tovra.uncaughtExceptions().size(), 19);
    tovra.clearUncaughtExceptions();
    EXPECT_TRUE(tovra.uncaughtExceptions().isEmpty());
}

TEST_F(TovraApplication, PreferencesForAReportLoseDataKeysAndTheEncryptionKeyPair)
{
    // Eight keys go in and two come out. The blob goes because of its value type, the others
    // because of their names. CueListWindow-1-Float is dropped while CueListWindow-1-Other stays,
    // so the prefix alone does not decide.
    const QVariantMap reduced = Tovra::anonymizePreferencesForFeedbackReport({
        {QStringLiteral("LaunchAction"), 3},
        {QStringLiteral("blob"), QByteArray("x")},
        {QStringLiteral("OrvOSCEncryptionKeyPair"), QStringLiteral("secret")},
        {QStringLiteral("NSWindow Frame main"), QStringLiteral("1 2 3 4")},
        {QStringLiteral("CueListWindow-1-Float"), true},
        {QStringLiteral("CueListWindow-1-Other"), true},
        {QStringLiteral("LogController-x-SelectedLogs"), 1},
        {QStringLiteral("savedDesktopBackgrounds"), 1},
    });
    // QVariantMap keeps its keys sorted, so the expected list is in alphabetical order and not in
    // the order given above.
    EXPECT_EQ(reduced.keys(), (QStringList{QStringLiteral("CueListWindow-1-Other"), QStringLiteral("LaunchAction")}));
}

TEST_F(TovraApplication, ReportHeadingsAndParameters)
{
    Tovra& tovra = make(true);
    EXPECT_EQ(tovra.customParametersForFeedbackReport().value(QStringLiteral("Metadata")).toMap().value(QStringLiteral("Workspaces")).toList(),
              QVariantList{});
    // Without a known update the heading comes back unchanged.
    EXPECT_EQ(tovra.customizeFeedbackSubheading(QStringLiteral("Help"), QStringLiteral("support")), QStringLiteral("Help"));
    // The application remembers the version it is told, and the heading then ends with a note that
    // names it.
    tovra.updaterDidFindValidUpdate(QStringLiteral("5.1"));
    EXPECT_TRUE(tovra.customizeFeedbackSubheading(QStringLiteral("Help"), QStringLiteral("support"))
                    .endsWith(QStringLiteral("A free update to Tovra 5.1 is available.")));
}

TEST_F(TovraApplication, OneAutomaticUpdateCheckPerRunAndNoneBeforeTheLicence)
{
    Tovra& tovra = make();
    EXPECT_FALSE(tovra.updaterMayPromptForPermission());
    EXPECT_FALSE(tovra.updaterMayCheckNow());
    tovra.acceptEULA();
    // Asking has a side effect: the first yes uses up the automatic check of this run, so the same
    // question is answered no straight afterwards.
    EXPECT_TRUE(tovra.updaterMayCheckNow());
    EXPECT_FALSE(tovra.updaterMayCheckNow());
    // A check asked for explicitly makes the next automatic question come out as yes again.
    tovra.checkForUpdates();
    EXPECT_TRUE(tovra.updaterMayCheckNow());
}

// --- Show mode -------------------------------------------------------------------------------

TEST_F(TovraApplication, ShowModeHoldsTheActivityAndTheDisplayAwake)
{
    Tovra& tovra = make(true);
    // Opening the document calls the fixture's controller factory, so the newest controller in the
    // deque is the one for this workspace.
    tovra.documentController().newBlankDocument();
    ShowModeController& controller = controllers.back();
    controller.showMode = true;
    // Show mode counts only once the workspace has finished loading; a hold taken here would be
    // too early.
    controller.loaded = false;
    tovra.syncDisableDisruptiveSettings();
    EXPECT_EQ(system->activities, 0) << "not loaded yet";

    controller.loaded = true;
    // Called twice to show that a repeated sync takes no second hold: the net counts must be 1,
    // not 2.
    tovra.syncDisableDisruptiveSettings();
    tovra.syncDisableDisruptiveSettings();
    EXPECT_EQ(system->activities, 1);
    EXPECT_EQ(system->assertions, 1);
    EXPECT_EQ(system->lastReason, QStringLiteral("time-critical audio/video playback and network handling"));
    EXPECT_EQ(system->presentationOptions(), 0U) << "DisableDisruptiveOS is off";

    settings.setValue(QStringLiteral("DisableDisruptiveOS"), true);
    tovra.syncDisableDisruptiveSettings();
    // With the preference on, the same held show mode also sets presentation options, here 0x100,
    // 0x020 and 0x001 together.
    EXPECT_EQ(system->presentationOptions(), 0x121U);
    // Stands for full screen. The next sync adds 0x100 and 0x020 to the 0x400 already there,
    // giving 0x520, and leaves 0x001 out.
    system->setPresentationOptions(0x400U);
    tovra.syncDisableDisruptiveSettings();
    EXPECT_EQ(system->presentationOptions(), 0x520U) << "in full screen the Dock bit is left alone";

    controller.showMode = false;
    tovra.syncDisableDisruptiveSettings();
    EXPECT_EQ(system->activities, 0);
    EXPECT_EQ(system->assertions, 0);
    // The identifier handed out when the hold was taken is given back exactly once.
    EXPECT_EQ(system->released, std::vector<std::uint32_t>{42});
    EXPECT_EQ(tovra.displaySleepAssertionID(), 0U);
    // Only the bits that show mode added are taken away: 0x520 without 0x120 is 0x400, so the full
    // screen bit survives.
    EXPECT_EQ(system->presentationOptions(), 0x400U);
}


// --- Remote control of a served workspace ------------------------------------------------------

using tovratest::freePort;

// Tries to bind the port without sharing, which fails while another socket holds it. The probe
// socket closes on return, so the answer is true only for that moment.
bool portIsFree(quint16 port)
{
    QUdpSocket udp;
    return udp.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

// The server follows the served workspace's OSC access settings at once: a new port,
// the undo of that change and the allow switch move or close its listener; once the
// workspace is no longer served, its settings move nothing.
TEST_F(TovraApplication, AServedWorkspacesListenerFollowsItsOSCAccessSettings)
{
    settings.setValue(QStringLiteral("EULA-accepted"), true);
    TovraServerSettings remote;
    // No fixed numbers, so the test can run beside other programs; it asks the server for
    // defaultOSCPort() instead.
    remote.oscPort = 0;
    remote.plainTextPort = 0;
    auto hub = std::make_shared<tovratest::FakeHubState>();
    // Gives the server a fake hub, so the result does not depend on the USB devices of the
    // machine.
    remote.usbHub = [hub] { return std::make_unique<tovratest::FakeHub>(hub); };
    Tovra& tovra = make(false, remote);
    Workspace* served = nullptr;
    // The workspace is only held at this point. The callback sets served during run(), which is
    // why the pointer is checked after it.
    tovra.openWorkspace(exampleFile(QStringLiteral("served.tovra5")), [&served](Workspace& workspace) { served = &workspace; });
    tovra.run();
    ASSERT_NE(served, nullptr);
    TovraServer* server = tovra.remoteControlServer();
    ASSERT_NE(server, nullptr);
    OSCAccessSettings& access = served->oscAccess();
    // Captures the pointer's current value, so this helper is for use before the workspace is
    // closed; the last checks ask the server directly.
    const auto servedOn = [server, served](quint16 port) { return server->workspacesListeningForOSCOnPort(port).contains(served); };
    EXPECT_TRUE(servedOn(server->defaultOSCPort()));

    const quint16 first = freePort();
    quint16 second = freePort();
    // Two calls may return the same number, and the move from first to second would then prove
    // nothing.
    while (second == first) {
        second = freePort();
    }
    ASSERT_TRUE(access.setOscListenerPort(first));
    EXPECT_TRUE(servedOn(first));
    // A custom port replaces the default one for this workspace instead of being added to it.
    EXPECT_FALSE(servedOn(server->defaultOSCPort()));

    ASSERT_TRUE(access.setOscListenerPort(second));
    EXPECT_TRUE(servedOn(second));
    EXPECT_FALSE(server->hasOSCListenerForPort(first)) << "a custom port nobody uses is closed";
    // Binds the port for real, to show that the socket was released and not just taken off the
    // server's list.
    EXPECT_TRUE(portIsFree(first));

    StateUndoManager* undo = served->stateController()->undoManagerForStateCollectionNamed(OSCAccessSettings::stateCollectionName());
    ASSERT_NE(undo, nullptr);
    // Reverts the latest change, second back to first. The listener has to follow a value that
    // came from undo just as it follows a direct call.
    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(access.oscListenerPort(), first);
    EXPECT_TRUE(servedOn(first)) << "the undone port is listened on again";
    EXPECT_FALSE(server->hasOSCListenerForPort(second));

    access.setAllowRemoteConnections(false);
    EXPECT_FALSE(server->hasOSCListenerForPort(first));
    // The port number was kept while connections were off, so allowing them again listens on first
    // without setting it anew.
    access.setAllowRemoteConnections(true);
    EXPECT_TRUE(servedOn(first));

    // Closing the workspace stops serving it first: its custom port closes, and the
    // settings of a workspace that has gone move nothing.
    tovra.documentController().closeDocument(served);
    // The document is destroyed by now, and access refers into it, so neither may be used below.
    served = nullptr;
    EXPECT_FALSE(server->hasOSCListenerForPort(first));
    // The workspace must not fall back to the default port when its custom one closes.
    EXPECT_TRUE(server->workspacesListeningForOSCOnPort(server->defaultOSCPort()).isEmpty());
}

}  // namespace
