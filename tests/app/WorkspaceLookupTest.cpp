/*
 * Runs Workspace and TovraDocumentController against small test doubles for the window and the
 * template choosers, whose plain fields the tests set and read. A workspace gets its controller
 * first and is then told that the window is awake; after that its cue lists can be filled and
 * looked up. The tests cover finding cues by pattern, the services cues get through the workspace,
 * rebuilding a client's cues from a primary's state, and which documents the controller lists.
 */
#include "app/TovraDocumentController.h"
#include "cues/MemoCue.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

using namespace worktest;

namespace {

struct WindowController : TestController {
    QList<CuePtr> selectedCues() const override { return selected; }
    void selectCues(const QList<CuePtr>& cues) override { selected = cues; }
    // Counted, so that a test can tell whether the active cues were refreshed before they were
    // read.
    void pollActiveCuesIfNeeded() override { ++polls; }
    QList<CuePtr> activeCues() const override { return active; }
    CuePtr currentPlaybackPosition() const override { return playhead; }
    bool canEditIfRemote() const override { return clientMayEdit; }
    // Differs from the -60 a workspace gives without a window, so the source of the value can be
    // seen.
    double minVolumeDb() const override { return -90.0; }
    QList<CuePtr> selected;
    QList<CuePtr> active;
    CuePtr playhead;
    int polls = 0;
    bool clientMayEdit = false;
};

CuePtr addMemo(Workspace& workspace, const QString& number)
{
    auto memo = Cue::create<MemoCue>();
    memo->setNumber(number);
    auto list = workspace.cueLists().first();
    // Inserting at the current count appends, so cues stand in the order of the calls. The pattern
    // tests rely on that order in their expected lists. The claim comes after the insertion.
    list->insertObjectInCuesAtIndex(memo, list->countOfCues());
    workspace.claimCue(memo);
    return memo;
}

}  // namespace

TEST(WorkspaceLookups, CuesNamedByRemoteControlAddresses)
{
    Fixture f;
    WindowController window;
    Workspace workspace(&f.host);
    workspace.setController(&window);
    workspace.controllerIsAwakeFromNib();
    const CuePtr one = addMemo(workspace, QStringLiteral("1"));
    const CuePtr oneFive = addMemo(workspace, QStringLiteral("1.5"));
    const CuePtr ten = addMemo(workspace, QStringLiteral("10"));
    window.selected = {ten};
    window.active = {one, ten};
    window.playhead = oneFive;

    // The words for selected, active and playhead cues are matched without regard to case, and the
    // playhead answers to two names. They work whether or not the lookup is limited to cue
    // numbers.
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("SELECTED"), true), QList<CuePtr>{ten});
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("active"), true), (QList<CuePtr>{one, ten}));
    // Two lookups have run by now, so the count of one means that asking for active cues polls and
    // asking for selected ones does not.
    EXPECT_EQ(window.polls, 1);
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("PlayHead"), false), QList<CuePtr>{oneFive});
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("playbackPosition"), true), QList<CuePtr>{oneFive});
    window.playhead = nullptr;
    // Without a playhead the result is an empty list, not a list holding a null cue.
    EXPECT_TRUE(workspace.cuesMatchingOSCPattern(QStringLiteral("playhead"), true).isEmpty());

    // The star also stands for no characters, so "1" itself matches along with "1.5" and "10".
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("1*"), true), (QList<CuePtr>{one, oneFive, ten}));
    // The question mark stands for exactly one character: "10" fits, "1" is too short and "1.5"
    // too long.
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("1?"), true), QList<CuePtr>{ten});
    // Braces list whole alternatives, so "1.5" is left out although it begins with one of them.
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("{1,10}"), true), (QList<CuePtr>{one, ten}));
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(ten->uniqueID(), false), QList<CuePtr>{ten});
    // A unique ID is not a number.
    EXPECT_TRUE(workspace.cuesMatchingOSCPattern(ten->uniqueID(), true).isEmpty());
    for (const char* malformed : {"[1", "{1,", "", "[]"}) {
        SCOPED_TRACE(malformed);
        // A pattern with an unclosed bracket or brace matches nothing; it is not read as plain
        // text or as a shorter pattern.
        EXPECT_TRUE(workspace.cuesMatchingOSCPattern(QString::fromLatin1(malformed), true).isEmpty());
    }
    EXPECT_TRUE(workspace.cuesMatchingOSCPattern(QStringLiteral("__root__"), false).isEmpty());
}

TEST(WorkspaceLookups, TheCuesServicesComeFromTheWindow)
{
    Fixture f;
    WindowController window;
    Workspace workspace(&f.host);
    EXPECT_FALSE(workspace.didFinishLoading());
    EXPECT_FALSE(workspace.controllerDidFinishLoading());
    // The value used while there is no window to ask.
    EXPECT_EQ(workspace.minVolumeDb(), -60.0);
    workspace.setController(&window);
    workspace.controllerIsAwakeFromNib();
    // From here the calls go through the CueWorkspace interface, which is how cues see their
    // workspace.
    const CueWorkspace& asCues = workspace;
    EXPECT_TRUE(asCues.didFinishLoading());
    EXPECT_TRUE(asCues.controllerDidFinishLoading());
    EXPECT_EQ(asCues.minVolumeDb(), -90.0);
    // The window's clientMayEdit is still false, but it does not matter here: a workspace that is
    // not remote may be edited. Once it is remote, the window's flag decides, as the next two
    // checks show.
    EXPECT_TRUE(asCues.canEditIfRemote());
    workspace.setRemote(true);
    EXPECT_FALSE(asCues.canEditIfRemote());
    window.clientMayEdit = true;
    EXPECT_TRUE(asCues.canEditIfRemote());
}

TEST(WorkspaceRegistry, CuesKeepTheirStateInTheCuesCollectionAndAClientRebuildsFromIt)
{
    // The cue layer does not yet register its classes for remaking cues from state.
    Cue::registerCueClass(QStringLiteral("GroupCue"), [] { return Cue::create<GroupCue>(); });
    Cue::registerCueClass(QStringLiteral("MemoCue"), [] { return Cue::create<MemoCue>(); });
    Fixture f;
    auto primary = f.makeWorkspace();
    const CuePtr memo = addMemo(*primary, QStringLiteral("7"));
    // The name is set after the memo was claimed, so finding it in the collection below shows that
    // later changes reach the state too, not just the values at the time of claiming.
    memo->setName(QStringLiteral("Blackout"));
    const StateCollectionPtr cues = primary->getCollectionNamed(QStringLiteral("cues"));
    ASSERT_TRUE(cues);
    EXPECT_TRUE(cues->hasObjectID(memo->uniqueID()));
    EXPECT_TRUE(cues->hasObjectID(primary->cueLists().first()->uniqueID()));
    EXPECT_TRUE(cues->hasObjectID(GroupCue::rootUniqueID()));
    EXPECT_EQ(cues->valueForKeyOfObjectID(QStringLiteral("name"), memo->uniqueID()).toString(), QStringLiteral("Blackout"));

    WindowController window;
    Workspace client(&f.host);
    client.setRemote(true);
    client.setController(&window);
    client.controllerIsAwakeFromNib();
    // Another collection is ignored.
    client.replaceCuesFromRemoteCollection(primary->getOrCreateStateCollectionNamed(QStringLiteral("settings")));
    // The one cue is the client's own list from waking. A count that changed would mean the
    // settings collection had been taken for cues.
    EXPECT_EQ(client.flattenedCues().size(), 1);

    // Encoding and decoding gives the client a collection of its own, as if it had come from
    // another machine, so nothing found below can be an object shared with the primary.
    const auto copy = StateCollection::stateCollectionFromEncodedCollectionData(cues->encodedData());
    ASSERT_TRUE(copy);
    client.replaceCuesFromRemoteCollection(copy);
    const CuePtr mirrored = client.cueWithUniqueID(memo->uniqueID());
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->name(), QStringLiteral("Blackout"));
    // The same object has to come back by number as by unique ID, so both lookups know the rebuilt
    // cue.
    EXPECT_EQ(client.cueWithNumber(QStringLiteral("7")), mirrored);
    EXPECT_EQ(client.currentCueList()->uniqueID(), primary->cueLists().first()->uniqueID());
    // The client's own collection is filled as well, not just its tree of cues.
    EXPECT_TRUE(client.getCollectionNamed(QStringLiteral("cues"))->hasObjectID(memo->uniqueID()));
}

namespace {

struct SiblingShow : Workspace {
    using Workspace::Workspace;
    // The one difference from a plain Workspace, so whatever the controller does differently with
    // it comes from this answer.
    bool isImportedSiblingShow() const override { return true; }
};

struct Chooser : TovraTemplateChooser {
    int mode() const override { return m_mode; }
    void setMode(int mode) override { m_mode = mode; }
    void showWindow() override { ++shown; }
    void importTemplateAtPath(const QString& path) override { imported = path; }
    void setDocToSave(Workspace*) override {}
    // Holds -1 until setMode() is called, so a chooser handed out without being switched to its
    // mode can be told apart.
    int m_mode = -1;
    int shown = 0;
    QString imported;
};

}  // namespace

TEST(DocumentController, RestorationOpensNothingAndImportedShowsStayOffTheLists)
{
    Fixture f;
    // A settings file in the fixture's folder keeps the recent documents of this test apart from
    // those of the user.
    QSettings settings(f.path(QStringLiteral("d.ini")), QSettings::IniFormat);
    TovraDocumentController controller(&settings, &f.host);
    Workspace* handed = nullptr;
    bool closedAtOnce = false;
    controller.reopenDocumentForURL(f.path(QStringLiteral("A.tovra5")), QString(), true,
                                    [&](Workspace* workspace, bool alreadyOpen, const std::optional<OrvError>& error) {
                                        handed = workspace;
                                        EXPECT_FALSE(alreadyOpen);
                                        EXPECT_FALSE(error);
                                    });
    // Checked right after the call, so the callback must have run before reopenDocumentForURL
    // returned. The pointer is compared with null and not followed, because the controller keeps
    // no document afterwards.
    closedAtOnce = handed != nullptr;
    EXPECT_TRUE(closedAtOnce);
    EXPECT_TRUE(controller.openDocuments().isEmpty());
    EXPECT_TRUE(controller.documents().empty());

    SiblingShow show(&f.host);
    show.setFileURL(f.path(QStringLiteral("Imported.show")));
    controller.addDocument(&show);
    controller.noteNewRecentDocument(show);
    EXPECT_TRUE(controller.openDocuments().isEmpty());
    EXPECT_TRUE(controller.recentDocumentURLs().isEmpty());
    // Goes through the same two calls as the imported show and does land on both lists, which
    // shows that the empty lists above come from the kind of show.
    Workspace plain(&f.host);
    plain.setFileURL(f.path(QStringLiteral("Plain.tovra5")));
    controller.addDocument(&plain);
    controller.noteNewRecentDocument(plain);
    EXPECT_EQ(controller.openDocuments().size(), 1);
    EXPECT_EQ(controller.recentDocumentURLs(), QStringList{plain.fileURL()});
    int synced = 0;
    // Set after the documents were added, so the count of one below belongs to the removal alone.
    controller.setSyncDisableDisruptiveSettings([&synced] { ++synced; });
    controller.removeDocument(&plain);
    EXPECT_TRUE(controller.openDocuments().isEmpty());
    EXPECT_EQ(synced, 1);

    // The shared choosers: made once, switched to their mode on every call.
    EXPECT_EQ(controller.sharedManageTemplatesChooser(), nullptr);
    int made = 0;
    controller.setTemplateChooserFactory([&made](int) { ++made; return std::make_unique<Chooser>(); });
    TovraTemplateChooser* manager = controller.sharedManageTemplatesChooser();
    // Puts the shared chooser into another mode on purpose; the next call that asks for it has to
    // switch it back to managing templates.
    manager->setMode(TovraTemplateChooser::ModeSaveAsTemplate);
    controller.importTemplateAtPath(QStringLiteral("/t/Gala.tovra5template"));
    EXPECT_EQ(controller.sharedManageTemplatesChooser(), manager);
    EXPECT_EQ(manager->mode(), TovraTemplateChooser::ModeManageTemplates);
    // The cast holds because the factory above makes nothing but Chooser objects.
    EXPECT_EQ(static_cast<Chooser*>(manager)->imported, QStringLiteral("/t/Gala.tovra5template"));
    EXPECT_EQ(static_cast<Chooser*>(manager)->shown, 1);
    EXPECT_EQ(controller.sharedWorkspaceFromTemplateChooser()->mode(), TovraTemplateChooser::ModeNewFromTemplate);
    // One chooser for managing templates and one for new workspaces; the repeated calls for the
    // first made no more.
    EXPECT_EQ(made, 2);
}

