/*
 * Sends OSC requests to a workspace and checks both the answers and their effect on the show. Most
 * tests go through request(), which fills unique IDs into the address and arguments, resolves them
 * to actors, runs the first and reduces its result to a status and data. SetUp builds the same
 * small show each time on a manually driven clock, and clears the undo history once the show
 * stands, so that undo covers just what a test does. The last test goes through the server instead
 * and compares the reply packets byte for byte.
 */
#include "WorkspaceTestSupport.h"

#include "core/OrvNSString.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "cues/WaitCue.h"
#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraServer.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCSocket.h"
#include "state/StateController.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// NoActor means that the address resolved to nothing that could run. Error covers an actor that
// gives no result as well as one that reports an error.
enum class Status { NoActor, OK, Error, Denied };

// The main list holds wait cues 1, 2 and 12 and one without a number; a second list "L2"
// follows it. A client holds the full-rights passcode unless a case asks for less.
class WorkspaceOSC : public ::testing::Test {
public:
    // Also called by hand for each case of the request table, on the same test object, so it must
    // build everything afresh and rely on nothing left from an earlier run.
    void SetUp() override
    {
        // No test moves this clock, so a started wait of ten seconds is still running when the
        // check after the request looks at it.
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        timeline->start();
        // Set for the whole application before any cue is created; TearDown takes it away again.
        Cue::setApplicationTimeline(timeline);

        workspace = std::make_unique<Workspace>(&fixture.host);
        workspace->setController(&controller);
        // The workspace has its first cue list once this returns, and the lines below read it.
        workspace->controllerIsAwakeFromNib();
        // An autosave would write the file behind the back of the test that compares it before and
        // after /save.
        workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
        // No double-GO guard: one case GOes twice.
        workspace->settings().setGeneralValue(QStringLiteral("minTimeBetweenGOs"), 0.0);
        list = workspace->cueLists().first();
        // The list still holds the previous show's cues when SetUp runs again within one test.
        cues.clear();
        // The order fixes the indices used throughout: 0 to 2 are the cues 1, 2 and 12, and 3 is
        // the cue without a number, whose name comes out as "Cue " with a trailing space.
        for (const char* number : {"1", "2", "12", ""}) {
            auto cue = Cue::create<WaitCue>();
            cue->setNumber(QString::fromLatin1(number));
            cue->setName(QStringLiteral("Cue ") + QString::fromLatin1(number));
            cue->setDuration(10.0);
            list->addCue(cue);
            // Claimed after it is in the list, one cue at a time, so the workspace knows each
            // before the next arrives.
            workspace->claimCue(cue);
            cues.append(cue);
        }
        second = workspace->createNewCueListAfterCue(list);
        second->setNumber(QStringLiteral("L2"));
        // The playhead starts on cue 1: the requests that step the playhead or GO without naming a
        // cue count from here.
        list->setPlaybackPosition(cues.first());
        // The show as it stands is where undo starts.
        workspace->stateController()->clearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));

        OSCAccessSettings& access = workspace->oscAccess();
        // The entry at index 1 carries view, edit and control rights, as the answer to /connect
        // confirms. The test of the reply bytes presents no passcode and grants its rights to
        // entry 0 instead.
        fullPasscode = access.passcodeEntries().at(1).passcode();
        // A second entry that may only look.
        viewPasscode = access.addPasscodeEntry().value_or(QString());
        // The new entry is found again by its passcode, since the rights are set by index. Edit
        // and control are taken away and view is left, so /connect answers "ok:view" for it.
        const qsizetype viewIndex = access.indexOfPasscode(viewPasscode).value_or(0);
        access.setCanEditForEntryAt(viewIndex, false);
        access.setCanControlForEntryAt(viewIndex, false);
    }
    void TearDown() override
    {
        // The workspace goes first, while the timeline is still in place. Then the callbacks still
        // scheduled are dropped, and last the application lets go of the timeline.
        workspace.reset();
        timeline->removeAllScheduledCallbacks();
        Cue::setApplicationTimeline(nullptr);
    }

    // "{1}" in an address or argument stands for the unique ID of cue 1, "{}" for the cue
    // without a number, "{L2}" for the second list.
    QString expand(QString text) const
    {
        // Text without one of these exact placeholders passes unchanged, so an OSC pattern such as
        // "[12]*" keeps its meaning.
        text.replace(QStringLiteral("{L2}"), second->uniqueID());
        text.replace(QStringLiteral("{}"), cues.at(3)->uniqueID());
        // Stops after three cues because the fourth has no number and was handled as "{}" above.
        // The braces belong to the searched text, so "{1}" does not match within "{12}". The
        // number is read at the time of the call, so a placeholder follows a renumbered cue.
        for (const CuePtr& cue : cues.first(3)) {
            text.replace(QStringLiteral("{%1}").arg(cue->number()), cue->uniqueID());
        }
        return text;
    }

    // Without a result the data stays invalid. The actor is kept so that a test can ask for the
    // path it reports and for its parameters.
    struct Answer {
        Status status = Status::NoActor;
        QVariant data = {};
        TovraOSCActorPtr actor;
    };
    // Runs one request as a client with the full or the view-only passcode. Just the first actor
    // runs, which is enough for addresses that reach one target; a test that wants each match
    // resolves the actors itself.
    Answer request(const QString& address, QVariantList args = {}, bool viewOnly = false)
    {
        TovraOSCMethodParams params;
        // Skipping empty parts drops the one before the leading slash: "/cue/2/name" becomes cue,
        // 2, name.
        params.setAddressParts(expand(address).split(u'/', Qt::SkipEmptyParts));
        for (QVariant& arg : args) {
            // Strings alone are expanded; numbers and booleans keep their type, which matters
            // where a method refuses an argument of the wrong type.
            if (arg.typeId() == QMetaType::QString) {
                arg = expand(arg.toString());
            }
        }
        params.setArgs(args);
        // Set anew for each request, so a view-only request leaves nothing behind for the next
        // one, and a workspace rebuilt by SetUp is known under its new ID.
        client->setPasscodeForWorkspaceID(viewOnly ? viewPasscode : fullPasscode, workspace->uniqueID());
        params.setClientRecord(client);
        params.setWorkspace(workspace.get());
        Answer answer;
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(workspace->oscHandler(), params);
        if (actors.isEmpty()) {
            return answer;
        }
        answer.actor = actors.first();
        // Must come before result(), which carries out the request: its edits are recorded for
        // undo through this controller.
        answer.actor->setStateController(workspace->stateController());
        const std::optional<TovraOSCResult> result = answer.actor->result();
        // An actor that gives no result counts as an error, with no data to look at.
        if (!result) {
            answer.status = Status::Error;
            return answer;
        }
        // Whatever is neither OK nor an error counts as denied.
        answer.status = result->status() == TovraOSCReplyStatus::OK      ? Status::OK
                        : result->status() == TovraOSCReplyStatus::Error ? Status::Error
                                                                         : Status::Denied;
        answer.data = result->data();
        return answer;
    }
    // Looks the cue up afresh on every call and gives null once no cue in the tree has the number,
    // so a result should not be expected to survive a deletion or renumbering.
    CuePtr cue(const char* number) const { return workspace->cueWithNumber(QString::fromLatin1(number)); }
    CuePtr position() const { return list->playbackPosition(); }

    // Declared ahead of the workspace, which is given a pointer to its host; members are destroyed
    // in reverse, so the host lasts longer.
    worktest::Fixture fixture;
    // The workspace's own selection and playback position, as without a window.
    worktest::TestController controller;
    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<GroupCue> list;
    std::shared_ptr<GroupCue> second;
    // Holds the cues in the order they were made and keeps them alive after a deletion, so their
    // unique IDs can still be read.
    QList<CuePtr> cues;
    QString fullPasscode;
    QString viewPasscode;
    // Shared by the requests of a test and kept across a repeated SetUp; the passcode is stored
    // under the workspace's ID.
    TovraClientRecordPtr client = std::make_shared<TovraClientRecord>();
};

}  // namespace

TEST_F(WorkspaceOSC, TableHasEveryKeyWithItsAccessUndoAndDeprecation)
{
    const TovraOSCMethodTable& table = Workspace::classOscMethods();
    // Pins the number of top-level keys, so adding or removing a method has to change this line
    // too.
    EXPECT_EQ(table.size(), 60);
    struct Row {
        const char* key;
        TovraOSCMethodType type;
        RemoteAccessLevel access;
        bool query;
    };
    using T = TovraOSCMethodType;
    using A = RemoteAccessLevel;
    // A sample of rows covering the namespace, action, read-write and read-only types and the
    // different access levels, rather than the whole table.
    for (const Row& row : {Row{"cue", T::Namespace, A::None, false}, Row{"connect", T::Action, A::None, false},
                           Row{"thump", T::ReadWrite, A::View, true}, Row{"go", T::Action, A::Control, false},
                           Row{"playheadID", T::ReadWrite, A::Control, true}, Row{"new", T::Action, A::Edit, false},
                           Row{"cueLists", T::ReadOnly, A::View, false}, Row{"auditionMonitors", T::ReadWrite, A::EditOrControl, true},
                           Row{"eventFormat", T::ReadWrite, A::View, false}}) {
        SCOPED_TRACE(row.key);
        const TovraOSCMethodPtr method = table.find(QString::fromLatin1(row.key));
        // Fatal, because the checks below dereference the method; a missing key ends the test
        // under the trace of its name.
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->type(), row.type);
        EXPECT_EQ(method->accessRequired(), row.access);
        EXPECT_EQ(method->supportsInternalQuery(), row.query);
        // Only "new" and "renumber" of the top level group their undo themselves.
        EXPECT_EQ(method->supportsUndo(), QString::fromLatin1(row.key) == QStringLiteral("new"));
    }
    // The leaves of the target namespaces carry the access and undo of the action.
    const TovraOSCMethodPtr deleteLeaf = table.find(QStringLiteral("delete"))->childMethods().find(QStringLiteral("{number}"))->childMethods().find(QString(QLatin1String("")));
    ASSERT_NE(deleteLeaf, nullptr);
    EXPECT_EQ(deleteLeaf->accessRequired(), RemoteAccessLevel::Edit);
    EXPECT_TRUE(deleteLeaf->supportsUndo());
    // "playheadId" and "playheadID" differ only in the case of the last letter, so the lookup has
    // to respect case. The old spelling and its children are deprecated, the new one is not.
    EXPECT_TRUE(table.find(QStringLiteral("playheadId"))->isDeprecated());
    EXPECT_TRUE(table.find(QStringLiteral("playheadId"))->childMethods().find(QStringLiteral("next"))->isDeprecated());
    EXPECT_FALSE(table.find(QStringLiteral("playheadID"))->isDeprecated());
    EXPECT_EQ(Workspace::playheadReservedWords().size(), 7);
}

// Each case runs on a fresh workspace: (address, arguments) → (status, data), then the
// effect on the show.
TEST_F(WorkspaceOSC, RequestsAnswerAndActOnTheShow)
{
    // The trailing fields have defaults, so a short case checks the status alone. An invalid data
    // value means that the data is not compared, and an empty effect that nothing is looked at
    // afterwards.
    struct Case {
        const char* address;
        QVariantList args;
        Status status;
        QVariant data = {};
        std::function<void(WorkspaceOSC&)> effect = {};
        bool viewOnly = false;
    };
    // Fills the data field where a case needs an effect after it but expects no particular data.
    const QVariant none;
    const std::vector<Case> table{
        {"/thump", {}, Status::OK, QStringLiteral("thump")},
        {"/playhead", {}, Status::OK, QStringLiteral("1")},
        {"/playhead/12", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("12")); }},
        {"/playhead", {QStringLiteral("12")}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("12")); }},
        {"/playhead", {QStringLiteral("next")}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("2")); }},
        {"/playhead/next", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("2")); }},
        {"/playhead/none", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.request(QStringLiteral("/playhead")).data, QStringLiteral("none")); }},
        // An unknown cue is refused and the playhead stays.
        {"/playhead/99", {}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("1")); }},
        {"/playheadID", {QStringLiteral("{2}")}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.position(), t.cue("2")); }},
        {"/currentCueList", {QStringLiteral("L2")}, Status::OK, none,
         [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->currentCueList(), t.second); }},
        // A cue that is not a list never becomes the current list.
        {"/currentCueList/12", {}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->currentCueList(), t.list); }},
        {"/go", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.cue("1")->isRunning()); }},
        {"/go", {QString(QLatin1String(""))}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.cue("1")->isRunning()); }},
        {"/go/12", {}, Status::OK, none,
         [](WorkspaceOSC& t) {
             // Cue 1 holds the playhead, so this shows that a GO with a number starts the cue
             // named and not the one standing by.
             EXPECT_TRUE(t.cue("12")->isRunning());
             EXPECT_FALSE(t.cue("1")->isRunning());
         }},
        {"/go", {QStringLiteral("2")}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.cue("2")->isRunning()); }},
        {"/go/99", {}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.workspace->runningCues().isEmpty()); }},
        {"/go", {}, Status::Denied, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.workspace->runningCues().isEmpty()); }, true},
        {"/select/2", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->selectedCues(), QList<CuePtr>{t.cue("2")}); }},
        {"/select/99", {}, Status::Error},
        {"/select/NEXT", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->selectedCues(), QList<CuePtr>{t.cue("1")}); }},
        {"/select_id/{12}", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->selectedCues(), QList<CuePtr>{t.cue("12")}); }},
        {"/listen", {}, Status::OK},
        {"/listen/cue", {}, Status::Error},
        {"/listen/go/color", {}, Status::Error},
        {"/connect", {12}, Status::OK, QStringLiteral("badpass")},
        {"/connect", {1.5}, Status::Error},
        {"/new", {5}, Status::Error},
        {"/new", {QStringLiteral("wait"), 7}, Status::Error},
        {"/move/{1}", {3}, Status::OK, QVariantMap{{QStringLiteral("parent_cue_id"), QStringLiteral("{list}")}, {QStringLiteral("index"), 3}},
         [](WorkspaceOSC& t) { EXPECT_EQ(t.list->cues().last(), t.cue("1")); }},
        {"/move/{L2}", {0}, Status::OK, QVariantMap{{QStringLiteral("parent_cue_id"), QStringLiteral("__root__")}, {QStringLiteral("index"), 0}},
         [](WorkspaceOSC& t) { EXPECT_EQ(t.workspace->cueLists().first(), t.second); }},
        // Missing or non-numeric indices are refused, never read as 0.
        {"/move/{2}", {}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.list->cues().at(1), t.cue("2")); }},
        {"/move/{2}", {QStringLiteral("x")}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.list->cues().at(1), t.cue("2")); }},
        {"/move/{2}", {-1}, Status::Error},
        // A group never moves into itself, nor a cue into the top level.
        {"/move/{L2}", {0, QStringLiteral("{L2}")}, Status::Error},
        {"/move/{2}", {0, QStringLiteral("__root__")}, Status::Error},
        {"/delete/12", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.cue("12"), nullptr); }},
        {"/delete/99", {}, Status::Error},
        {"/panicInTime", {QStringLiteral("soon")}, Status::OK},
        {"/renumber", {1}, Status::Error},
        {"/fullScreen", {QStringLiteral("toggle")}, Status::Error},
        // Nothing to take back: not ok, so a client never believes an edit was undone.
        {"/undo", {}, Status::Error},
        {"/redo", {}, Status::Error},
        {"/nonsense", {}, Status::NoActor},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(QString::fromLatin1(c.address).toStdString());
        // gtest calls SetUp once for the whole test, so each case tears the show down and builds
        // it again by hand. This includes the first case, which replaces the show gtest had built.
        TearDown();
        SetUp();
        const Answer answer = request(QString::fromLatin1(c.address), c.args, c.viewOnly);
        EXPECT_EQ(answer.status, c.status);
        QVariant expected = c.data;
        if (expected.typeId() == QMetaType::QVariantMap) {
            QVariantMap map = expected.toMap();
            // The main list's unique ID is new with every SetUp, after the table was built. The
            // expected map therefore carries a marker that is filled in here; expand() knows no
            // such marker.
            if (map.value(QStringLiteral("parent_cue_id")) == QStringLiteral("{list}")) {
                map.insert(QStringLiteral("parent_cue_id"), list->uniqueID());
            }
            expected = map;
        }
        // A case without expected data accepts whatever the answer holds.
        if (expected.isValid()) {
            EXPECT_EQ(answer.data, expected);
        }
        if (c.effect) {
            // Runs against the show just changed, and may send further requests, as the case for
            // "/playhead/none" does.
            c.effect(*this);
        }
    }
}

TEST_F(WorkspaceOSC, UndoAndRedoTakeBackEditsAndDeletions)
{
    // Taken now, since the number finds nothing once the cue is deleted.
    const QString uniqueID = cue("2")->uniqueID();
    ASSERT_EQ(request(QStringLiteral("/cue/2/name"), {QStringLiteral("renamed")}).status, Status::OK);
    ASSERT_EQ(cue("2")->name(), QStringLiteral("renamed"));
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    EXPECT_EQ(cue("2")->name(), QStringLiteral("Cue 2"));
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(cue("2")->name(), QStringLiteral("renamed"));

    // A deleted cue leaves the registry, and undo brings it back where it was, findable
    // again by number and by unique ID.
    ASSERT_EQ(request(QStringLiteral("/delete/2")).status, Status::OK);
    // Gone from both places: the workspace's own lookup and the state controller's registry.
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    EXPECT_EQ(workspace->stateController()->objectForUniqueID(uniqueID), nullptr);
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    const CuePtr back = cue("2");
    ASSERT_NE(back, nullptr);
    // Identity is judged by the unique ID, so undo is free to bring back another object for the
    // same cue.
    EXPECT_EQ(back->uniqueID(), uniqueID);
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), back);
    // Index 1 is the place between cues 1 and 12, not the end of the list.
    EXPECT_EQ(list->indexOfCue(back.get()), 1);
    // The redone rename came before the deletion, so undoing the deletion restores the cue with
    // its later name.
    EXPECT_EQ(back->name(), QStringLiteral("renamed"));
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(cue("2"), nullptr);
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    // Three of the four cues are left after the deletion is redone.
    EXPECT_EQ(list->countOfCues(), 3u);
}

TEST_F(WorkspaceOSC, MoveIsOneStepToUndoAndUndoingItPutsTheCueBack)
{
    // Writes a group's children as one line, such as "1,2,12,-", where the dash marks the cue
    // without a number.
    const auto numbers = [](const std::shared_ptr<GroupCue>& group) {
        QStringList all;
        for (const CuePtr& child : group->cues()) {
            all.append(child->number().isEmpty() ? QStringLiteral("-") : child->number());
        }
        return all.join(u',');
    };
    // Within its list, and then into the other list.
    ASSERT_EQ(request(QStringLiteral("/move/{1}"), {2}).status, Status::OK);
    // The index counts places once the moved cue is out: without 1 the list is 2,12,- and index 2
    // puts it between 12 and the unnumbered cue.
    EXPECT_EQ(numbers(list), QStringLiteral("2,12,1,-"));
    ASSERT_EQ(request(QStringLiteral("/move/{2}"), {0, QStringLiteral("{L2}")}).status, Status::OK);
    EXPECT_EQ(numbers(second), QStringLiteral("2"));

    // One undo takes back the latest move, both its removal from one list and its insertion into
    // the other; the earlier move still stands.
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    EXPECT_EQ(numbers(second), QString());
    EXPECT_EQ(numbers(list), QStringLiteral("2,12,1,-"));
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    EXPECT_EQ(numbers(list), QStringLiteral("1,2,12,-"));
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    // Two redos replay both moves in their first order. Cue 2 has left this list, and the rest
    // keep the order of the first move.
    EXPECT_EQ(numbers(list), QStringLiteral("12,1,-"));
    EXPECT_EQ(numbers(second), QStringLiteral("2"));
    // If cue 2 were missing, the empty ID would find nothing and the check would fail instead of
    // dereferencing null.
    EXPECT_NE(workspace->cueWithUniqueID(cue("2") ? cue("2")->uniqueID() : QString()), nullptr);
}

// Cues added one by one, moved and deleted over OSC: after every step the collection's
// list of the main list's children is the list's own, and undo and redo walk back and
// forth through exactly those lists.
TEST_F(WorkspaceOSC, NewCuesOneByOneKeepTheChildrenStateAndUndoExactly)
{
    const StateCollectionPtr collection = workspace->stateController()->getCollectionNamed(QStringLiteral("cues"));
    ASSERT_NE(collection, nullptr);
    // Unique IDs rather than numbers, so each new cue can be told apart even if it has no number.
    const auto children = [this] {
        QStringList ids;
        for (const CuePtr& child : list->cues()) {
            ids.append(child->uniqueID());
        }
        return ids;
    };
    // Reads the list's children as the state collection records them, to be held against the list
    // object's own children.
    const auto stored = [&] { return collection->valueForKeyOfObjectID(QStringLiteral("cuesUniqueIDs"), list->uniqueID()).toStringList(); };
    // versions[i] is the list before steps[i], and versions[i + 1] the list after it. The undo and
    // redo loops below rest on this.
    QList<QStringList> versions{children()};
    ASSERT_EQ(stored(), versions.first());
    // The steps run in this order and build on one another. Their placeholders are resolved when a
    // step runs, not when the table is built.
    const struct {
        const char* what;
        std::function<Status()> step;
    } steps[] = {
        {"new at the end", [&] { return request(QStringLiteral("/new"), {QStringLiteral("memo")}).status; }},
        {"new at the end", [&] { return request(QStringLiteral("/new"), {QStringLiteral("wait")}).status; }},
        {"new after cue 1", [&] { return request(QStringLiteral("/new"), {QStringLiteral("memo"), QStringLiteral("{1}")}).status; }},
        {"move cue 2 to the front", [&] { return request(QStringLiteral("/move/{2}"), {0}).status; }},
        {"delete cue 12", [&] { return request(QStringLiteral("/delete/12")).status; }},
        {"new after cue 2", [&] { return request(QStringLiteral("/new"), {QStringLiteral("wait"), QStringLiteral("{2}")}).status; }},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(step.step(), Status::OK) << step.what;
        // Lets work posted to the event loop finish before the two lists are compared and the next
        // request is sent.
        tovratest::drainEventLoop();
        versions.append(children());
        EXPECT_EQ(stored(), versions.last()) << step.what;
        // Each step has to change the list, or undoing it would prove nothing.
        EXPECT_NE(versions.last(), versions.at(versions.size() - 2)) << step.what;
    }
    // Six steps give seven versions, so this starts at 5: undoing steps[5] must lead back to
    // versions[5]. The index is signed because the loop ends by going below 0.
    for (qsizetype i = versions.size() - 2; i >= 0; --i) {
        ASSERT_EQ(request(QStringLiteral("/undo")).status, Status::OK) << "undo of: " << steps[i].what;
        tovratest::drainEventLoop();
        EXPECT_EQ(children(), versions.at(i)) << "undo of: " << steps[i].what;
        EXPECT_EQ(stored(), versions.at(i)) << "undo of: " << steps[i].what;
    }
    // Runs the other way: the redo of steps[i - 1] must give versions[i], from the first step up
    // to the last.
    for (qsizetype i = 1; i < versions.size(); ++i) {
        ASSERT_EQ(request(QStringLiteral("/redo")).status, Status::OK) << "redo of: " << steps[i - 1].what;
        tovratest::drainEventLoop();
        EXPECT_EQ(children(), versions.at(i)) << "redo of: " << steps[i - 1].what;
        EXPECT_EQ(stored(), versions.at(i)) << "redo of: " << steps[i - 1].what;
    }
}

// A redo replays the list's new children before the cue it brings back, each in a
// transaction of its own: the cue must still come back into its list and the workspace.
TEST_F(WorkspaceOSC, RedoOfANewCueBringsItBack)
{
    const Answer made = request(QStringLiteral("/new"), {QStringLiteral("memo")});
    ASSERT_EQ(made.status, Status::OK);
    // The answer to /new is the new cue's unique ID, which finds the cue again whatever its number
    // is.
    const QString uniqueID = made.data.toString();
    tovratest::drainEventLoop();
    ASSERT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    tovratest::drainEventLoop();
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    ASSERT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    tovratest::drainEventLoop();
    const CuePtr back = workspace->cueWithUniqueID(uniqueID);
    ASSERT_NE(back, nullptr);
    // No place was given, so the cue was added at the end and has to return there.
    EXPECT_EQ(list->cues().last(), back);
}

TEST_F(WorkspaceOSC, DeleteTakesOneListAtATimeAndNeverTheLast)
{
    // With this number the pattern "L*" matches both lists, since the second one is already L2.
    list->setNumber(QStringLiteral("L1"));
    // Both lists at once are refused, and nothing goes.
    EXPECT_EQ(request(QStringLiteral("/delete/L*")).status, Status::Error);
    EXPECT_EQ(workspace->cueLists().size(), 2);
    EXPECT_EQ(request(QStringLiteral("/delete/L2")).status, Status::OK);
    EXPECT_EQ(workspace->cueLists().size(), 1);
    // The test's own pointer keeps the deleted list alive, so its ID can still be asked for; the
    // workspace no longer knows it.
    EXPECT_EQ(workspace->cueWithUniqueID(second->uniqueID()), nullptr);
    EXPECT_EQ(request(QStringLiteral("/delete/L1")).status, Status::Error);
    EXPECT_EQ(workspace->cueLists().size(), 1);
    // The refused deletion of the last list leaves its four cues in place too.
    EXPECT_EQ(list->countOfCues(), 4u);
}

TEST_F(WorkspaceOSC, CueNamespacesHandOnToTheCuesAndReportTheirOwnAddress)
{
    // The pattern may come as the first argument.
    Answer answer = request(QStringLiteral("/cue/start"), {QStringLiteral("12")});
    ASSERT_EQ(answer.status, Status::OK);
    // The number given as an argument has moved into the path, as if the address had been
    // /cue/12/start.
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue/12/start"));
    EXPECT_TRUE(cue("12")->isRunning());

    answer = request(QStringLiteral("/cue/1/name"));
    EXPECT_EQ(answer.data, QStringLiteral("Cue 1"));

    // A cue without a number answers under its unique ID.
    workspace->setSelectedCues({cues.at(3)});
    answer = request(QStringLiteral("/cue/selected/name"));
    ASSERT_EQ(answer.status, Status::OK);
    // The word "selected" is replaced by the cue it stood for, and since that cue has no number
    // the path falls back to its unique ID.
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue_id/") + cues.at(3)->uniqueID() + QStringLiteral("/name"));

    answer = request(QStringLiteral("/cue_id/{2}/number"));
    EXPECT_EQ(answer.data, QStringLiteral("2"));
    // A cue asked for by unique ID is reported by unique ID, even though it has a number.
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue_id/") + cue("2")->uniqueID() + QStringLiteral("/number"));

    // No cue means no actor at all. This differs from /go/99, where an actor exists and itself
    // answers with an error.
    EXPECT_EQ(request(QStringLiteral("/cue/99/start")).status, Status::NoActor);
    EXPECT_EQ(request(QStringLiteral("/cue")).status, Status::NoActor);
}

TEST_F(WorkspaceOSC, ListsDeprecationsAndConnectAnswerTheirForms)
{
    Answer answer = request(QStringLiteral("/cueLists/uniqueIDs/shallow"));
    ASSERT_EQ(answer.status, Status::OK);
    // Two entries, one for each cue list. The full form read next has the same length but also
    // carries the children under "cues".
    EXPECT_EQ(answer.data.toList().size(), 2);
    answer = request(QStringLiteral("/cueLists"));
    ASSERT_EQ(answer.data.toList().size(), 2);
    EXPECT_TRUE(answer.data.toList().first().toMap().contains(QStringLiteral("cues")));

    answer = request(QStringLiteral("/playheadId"));
    EXPECT_EQ(answer.data, cue("1")->uniqueID());
    // The old spelling still gives the same answer as the new one and differs by carrying a
    // message about its deprecation.
    EXPECT_TRUE(answer.actor->params().deprecatedMessage().has_value());

    answer = request(QStringLiteral("/connect"), {fullPasscode});
    EXPECT_EQ(answer.data, QStringLiteral("ok:view|edit|control"));
    answer = request(QStringLiteral("/connect"), {viewPasscode});
    // request() always sets the full passcode here, so the narrower answer shows that /connect
    // goes by the passcode in its argument.
    EXPECT_EQ(answer.data, QStringLiteral("ok:view"));
}


// Without a window the workspace keeps the selection and the playback position itself:
// the cue words "selected", "active" and "playhead" reach the cues they name.
TEST_F(WorkspaceOSC, CueWordsReachTheSelectedActiveAndPlayheadCues)
{
    ASSERT_EQ(request(QStringLiteral("/playhead/2")).status, Status::OK);
    Answer answer = request(QStringLiteral("/cue/playhead/start"));
    ASSERT_EQ(answer.status, Status::OK);
    // The word is resolved to the cue under the playhead, and the path names that cue by its
    // number.
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue/2/start"));
    EXPECT_TRUE(cue("2")->isRunning());

    ASSERT_EQ(request(QStringLiteral("/cue/12/start")).status, Status::OK);
    // Both running cues are active, and a stop through the word reaches each.
    const QList<TovraOSCActorPtr> actors = [this] {
        // Built by hand because request() runs just the first actor, and here one for each running
        // cue is wanted.
        TovraOSCMethodParams params;
        params.setAddressParts({QStringLiteral("cue"), QStringLiteral("active"), QStringLiteral("stop")});
        client->setPasscodeForWorkspaceID(fullPasscode, workspace->uniqueID());
        params.setClientRecord(client);
        params.setWorkspace(workspace.get());
        return TovraOSCActor::oscActorsFromTarget(workspace->oscHandler(), params);
    }();
    // Cues 2 and 12 have been started, so the word stands for two cues and gives an actor for
    // each.
    ASSERT_EQ(actors.size(), 2);
    for (const TovraOSCActorPtr& actor : actors) {
        actor->setStateController(workspace->stateController());
        // Asking for the result is what carries out the stop, so each actor has to be asked.
        EXPECT_TRUE(actor->result().has_value());
    }
    EXPECT_FALSE(cue("2")->isRunning());
    EXPECT_FALSE(cue("12")->isRunning());

    ASSERT_EQ(request(QStringLiteral("/select/12")).status, Status::OK);
    answer = request(QStringLiteral("/cue/selected/name"));
    EXPECT_EQ(answer.data, QStringLiteral("Cue 12"));
    // The playhead words of the workspace take the same cues.
    ASSERT_EQ(request(QStringLiteral("/playhead/selected")).status, Status::OK);
    EXPECT_EQ(position(), cue("12"));
    // Both running cues were stopped above, so "active" names no cue and the playhead request is
    // refused.
    EXPECT_EQ(request(QStringLiteral("/playhead/active")).status, Status::Error);
}

// The selection steps through the current list's rows, moves to the list of the cues it
// is given and refuses cues of two lists.
TEST_F(WorkspaceOSC, SelectionStepsThroughTheCurrentListAndFollowsItsCues)
{
    // Nothing is selected yet, so stepping back starts from the end and picks the last row.
    EXPECT_EQ(request(QStringLiteral("/select/previous")).status, Status::OK);
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{cues.at(3)});
    EXPECT_EQ(request(QStringLiteral("/select/previous")).status, Status::OK);
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{cue("12")});
    ASSERT_EQ(request(QStringLiteral("/select/1")).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/select/previous")).status, Status::OK);
    // Cue 1 is the first row: the step is accepted but the selection stays where it is.
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{cue("1")});
    // Written "Next" here and "NEXT" in the request table: the selection words are taken in any
    // case, unlike the playhead's action words.
    EXPECT_EQ(request(QStringLiteral("/select/Next")).status, Status::OK);
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{cue("2")});

    // A pattern selects every cue it matches.
    EXPECT_EQ(request(QStringLiteral("/select/1*")).status, Status::OK);
    // "1*" matches 1 and 12 but not 2, and the selection lists them in the order of the cue list.
    EXPECT_EQ(workspace->selectedCues(), (QList<CuePtr>{cue("1"), cue("12")}));
    EXPECT_EQ(request(QStringLiteral("/select/99")).status, Status::Error);

    // A cue of the second list takes the selection, and its list becomes current.
    auto other = Cue::create<WaitCue>();
    // Starts with a 2 on purpose: "/select/[12]*" further down then matches 1, 2 and 12 in the
    // main list and this cue in the second.
    other->setNumber(QStringLiteral("20"));
    second->addCue(other);
    workspace->claimCue(other);
    EXPECT_EQ(request(QStringLiteral("/select_id/") + other->uniqueID()).status, Status::OK);
    EXPECT_EQ(workspace->currentCueList(), second);
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{other});
    // Cues of two lists, or a list among them, are not a selection of cues.
    EXPECT_EQ(request(QStringLiteral("/select/[12]*")).status, Status::Error);
    EXPECT_EQ(request(QStringLiteral("/select/L2")).status, Status::Error);
    // The refused requests leave the earlier selection untouched.
    EXPECT_EQ(workspace->selectedCues(), QList<CuePtr>{other});

    // A deleted cue leaves the selection.
    ASSERT_EQ(request(QStringLiteral("/delete/20")).status, Status::OK);
    EXPECT_TRUE(workspace->selectedCues().isEmpty());
}

TEST_F(WorkspaceOSC, PlayheadFollowsTheSelectionWhenTheSettingsLockIt)
{
    workspace->settings().setGeneralValue(QStringLiteral("playbackPositionLockedToSelection"), true);
    ASSERT_EQ(request(QStringLiteral("/select/12")).status, Status::OK);
    EXPECT_EQ(position(), cue("12"));
    // Several cues keep it where it is; none clears it.
    ASSERT_EQ(request(QStringLiteral("/select/[12]")).status, Status::OK);
    // The pattern "[12]" selects cues 1 and 2. With more than one cue selected there is no single
    // place to follow, so the playhead stays on 12.
    EXPECT_EQ(position(), cue("12"));
    workspace->setSelectedCues({});
    EXPECT_EQ(position(), nullptr);

    workspace->settings().setGeneralValue(QStringLiteral("playbackPositionLockedToSelection"), false);
    ASSERT_EQ(request(QStringLiteral("/select/2")).status, Status::OK);
    // The playhead was cleared while locked. With the lock off, selecting cue 2 must not move it
    // there.
    EXPECT_EQ(position(), nullptr);
}

// /playhead/next and previous step row by row and stop at the ends; the sequence moves
// skip what a GO reaches by continuing and the children of timeline groups.
TEST_F(WorkspaceOSC, PlayheadMovesByRowAndBySequence)
{
    EXPECT_EQ(request(QStringLiteral("/playhead/previous")).status, Status::OK);
    // Cue 1 is the first row, so a step back is accepted and changes nothing.
    EXPECT_EQ(position(), cue("1"));
    ASSERT_EQ(request(QStringLiteral("/playheadID/{}")).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/playhead/next")).status, Status::OK);
    // The same at the other end: the cue without a number is the last row.
    EXPECT_EQ(position(), cues.at(3));
    EXPECT_EQ(request(QStringLiteral("/playhead/none")).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/playhead/previous")).status, Status::OK);
    // Without a playhead a step back starts from the end and lands on the last row.
    EXPECT_EQ(position(), cues.at(3));

    // 1 continues into 2; a timeline group with two children follows 12.
    cue("1")->setContinueMode(1);
    auto group = Cue::create<GroupCue>();
    group->setNumber(QStringLiteral("G"));
    group->setGroupMode(GroupCue::ModeTimeline);
    // Inserted before the cue without a number, so the list now reads 1, 2, 12, G and the
    // unnumbered cue.
    list->insertCueAtIndex(group, 3);
    workspace->claimCue(group);
    for (const char* number : {"G1", "G2"}) {
        auto child = Cue::create<WaitCue>();
        child->setNumber(QString::fromLatin1(number));
        group->addCue(child);
        workspace->claimCue(child);
    }
    // The children of a group count as rows once it is expanded, which the step by row below
    // needs; the sequence steps pass over them all the same.
    group->setExpanded(true);
    list->setPlaybackPosition(cue("1"));
    EXPECT_EQ(request(QStringLiteral("/playhead/nextSequence")).status, Status::OK);
    // A GO on 1 also reaches 2 because 1 continues into it, so the next cue that needs its own GO
    // is 12.
    EXPECT_EQ(position(), cue("12"));
    // The action words are exact: another spelling names a cue to go to.
    EXPECT_EQ(request(QStringLiteral("/playhead/nextsequence")).status, Status::Error);
    EXPECT_EQ(request(QStringLiteral("/playhead/nextSequence")).status, Status::OK);
    EXPECT_EQ(position(), group);
    EXPECT_EQ(request(QStringLiteral("/playhead/nextSequence")).status, Status::OK);
    // G1 and G2 are children of a timeline group and are skipped, so the step leads past the whole
    // group.
    EXPECT_EQ(position(), cues.at(3));
    EXPECT_EQ(request(QStringLiteral("/playhead/previousSequence")).status, Status::OK);
    EXPECT_EQ(position(), group);
    EXPECT_EQ(request(QStringLiteral("/playhead/previousSequence")).status, Status::OK);
    EXPECT_EQ(position(), cue("12"));
    EXPECT_EQ(request(QStringLiteral("/playhead/previousSequence")).status, Status::OK);
    // Going back from 12 lands on 1, the start of its sequence, and not on 2.
    EXPECT_EQ(position(), cue("1"));
    // Row by row the expanded group's children are rows of their own.
    list->setPlaybackPosition(group);
    EXPECT_EQ(request(QStringLiteral("/playhead/next")).status, Status::OK);
    EXPECT_EQ(position(), cue("G1"));
    // The same moves through a cue list's own address.
    list->setPlaybackPosition(cue("1"));
    // The main list has no address by number until it gets this one.
    list->setNumber(QStringLiteral("L1"));
    EXPECT_EQ(request(QStringLiteral("/cue/L1/playhead/nextSequence")).status, Status::OK);
    EXPECT_EQ(position(), cue("12"));
}

TEST_F(WorkspaceOSC, RenumberGivesTheSelectedCuesFreeNumbersInOneUndoStep)
{
    auto other = Cue::create<WaitCue>();
    // In the other list and not selected, yet its number still counts as taken, since numbers are
    // unique across the workspace.
    other->setNumber(QStringLiteral("3"));
    second->addCue(other);
    workspace->claimCue(other);
    workspace->setSelectedCues({cue("1"), cue("2"), cue("12"), cues.at(3)});
    // Keeps the cues themselves, because the requests below change the numbers they could be found
    // by. The helper reads the current numbers from this list.
    const QList<CuePtr> selected = workspace->selectedCues();
    ASSERT_EQ(selected.size(), 4);
    const auto numbers = [&selected] {
        QStringList all;
        for (const CuePtr& cue : selected) {
            all.append(cue->number());
        }
        return all.join(u',');
    };

    // The old numbers of the renumbered cues never block the new ones; 3 is taken.
    EXPECT_EQ(request(QStringLiteral("/renumber"), {1, 1}).status, Status::OK);
    // Counting from 1 in steps of 1 gives 1, 2, then 3, which is taken in the second list, so the
    // last two become 4 and 5.
    EXPECT_EQ(numbers(), QStringLiteral("1,2,4,5"));
    EXPECT_EQ(request(QStringLiteral("/renumber"), {1, 0.5, QStringLiteral("Q"), QStringLiteral("a")}).status, Status::OK);
    // Start 1 and step 0.5, with "Q" before and "a" after each number. Whole numbers are written
    // without decimals.
    EXPECT_EQ(numbers(), QStringLiteral("Q1a,Q1.5a,Q2a,Q2.5a"));
    // A step below the last decimal goes on until the text changes.
    EXPECT_EQ(request(QStringLiteral("/renumber"), {1, 0.0004}).status, Status::OK);
    // With three decimals 1.0004 still reads 1, so counting goes on to 1.0008, which reads 1.001.
    EXPECT_EQ(numbers(), QStringLiteral("1,1.001,1.002,1.003"));
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    // A single undo restores all four numbers, including the prefix and suffix.
    EXPECT_EQ(numbers(), QStringLiteral("Q1a,Q1.5a,Q2a,Q2.5a"));

    // An increment of 0 changes nothing; a start too large to count on stops.
    EXPECT_EQ(request(QStringLiteral("/renumber"), {5, 0}).status, Status::OK);
    EXPECT_EQ(numbers(), QStringLiteral("Q1a,Q1.5a,Q2a,Q2.5a"));
    // Follows the start value through a float and a factor of 1000, so that the other cue gets the
    // exact text the first new number would have. Near 1e23 neighbouring doubles are about 16.8
    // million apart, so adding 1 gives the same value again and no free number can ever be
    // reached.
    const double huge = static_cast<double>(1e23F) * 1000.0;
    other->setNumber(OrvNSString::stringWithoutTrailingZeros(QString::asprintf("%.3f", huge / 1000.0)));
    EXPECT_EQ(request(QStringLiteral("/renumber"), {1e23, 1}).status, Status::OK);
    // The first cue ends without a number rather than with a duplicate, and the request still
    // answers OK.
    EXPECT_TRUE(selected.first()->number().isEmpty());
    EXPECT_EQ(request(QStringLiteral("/renumber"), {QStringLiteral("x"), 1}).status, Status::Error);
}

TEST_F(WorkspaceOSC, NewCueGoesToTheCartCellGivenAfterTheCart)
{
    const std::shared_ptr<GroupCue> cart = workspace->createNewCueCartAfterCue(nullptr);
    ASSERT_NE(cart, nullptr);
    // Row first, then column, once as integers and once as strings; both forms must be understood.
    for (const QVariantList& cell : {QVariantList{2, 3}, QVariantList{QStringLiteral("3"), QStringLiteral("1")}}) {
        // The arguments are the cue type, the cue to place it after or in, and then the cell.
        // Naming a cart there makes it the parent.
        Answer answer = request(QStringLiteral("/new"), {QStringLiteral("wait"), cart->uniqueID(), cell.at(0), cell.at(1)});
        ASSERT_EQ(answer.status, Status::OK);
        const CuePtr made = workspace->cueWithUniqueID(answer.data.toString());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->parentCue(), cart);
        EXPECT_EQ(cart->rowForCue(*made), cell.at(0).toUInt());
        EXPECT_EQ(cart->columnForCue(*made), cell.at(1).toUInt());
    }
    // A cell outside the grid leaves the cue where the cart put it.
    Answer answer = request(QStringLiteral("/new"), {QStringLiteral("wait"), cart->uniqueID(), 99, 1});
    ASSERT_EQ(answer.status, Status::OK);
    const CuePtr made = workspace->cueWithUniqueID(answer.data.toString());
    ASSERT_NE(made, nullptr);
    // Row 99 is not taken over: the cue is still made, and its row lies within the cart's grid.
    EXPECT_LE(cart->rowForCue(*made), static_cast<unsigned>(cart->cartRows()));
}

TEST_F(WorkspaceOSC, SaveOfAnUntitledWorkspaceIsAnErrorThatSaysWhy)
{
    {
        // Lives just for this block, so the messages it holds are those of the refused save.
        const tovratest::LogCapture log;
        EXPECT_EQ(request(QStringLiteral("/save")).status, Status::Error);
        bool explained = false;
        for (const QString& message : log.messages(TLogLevel::Error)) {
            // One matching message is enough, wherever it stands among the errors.
            explained = explained || message.contains(QStringLiteral("never been saved"));
        }
        EXPECT_TRUE(explained);
        // The refused save must not give the workspace a file as a side effect.
        EXPECT_TRUE(workspace->fileURL().isEmpty());
    }
    const QString path = fixture.path(QStringLiteral("Show.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    ASSERT_EQ(QFileInfo(workspace->fileURL()).absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    // An unreadable file would read as empty, and the comparison at the end would then prove
    // little.
    ASSERT_FALSE(before.isEmpty());
    // Changes something the file records, so that the bytes written by /save must differ from
    // those before.
    ASSERT_EQ(request(QStringLiteral("/cue/1/name"), {QStringLiteral("changed")}).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/save")).status, Status::OK);
    EXPECT_NE(contents(), before);
}

// A workspace that has never had a window keeps its own selection as well.
TEST(WorkspaceSelection, WorksWithoutAnyController)
{
    worktest::Fixture fixture;
    // No setController call follows, unlike in the fixture above; the selection has to work with
    // the workspace alone.
    Workspace workspace(&fixture.host);
    workspace.controllerIsAwakeFromNib();
    const std::shared_ptr<GroupCue> list = workspace.cueLists().first();
    QList<CuePtr> cues;
    for (int i = 0; i < 3; ++i) {
        auto cue = Cue::create<WaitCue>();
        list->addCue(cue);
        workspace.claimCue(cue);
        cues.append(cue);
    }
    // Clears the playhead, so the step back below starts without one.
    list->setPlaybackPosition(nullptr);
    workspace.setSelectedCues({cues.at(1)});
    EXPECT_EQ(workspace.selectedCues(), QList<CuePtr>{cues.at(1)});
    workspace.selectionController().selectNextCue();
    // The selection moves one row on, from index 1 to index 2, which is the last cue.
    EXPECT_EQ(workspace.selectedCues(), QList<CuePtr>{cues.at(2)});
    workspace.selectionController().movePlaybackPositionToPreviousCue();
    // From no playhead a step back goes to the last row, here the cue at index 2.
    EXPECT_EQ(list->playbackPosition(), cues.at(2));
    // The word "playhead" resolves through the position the workspace keeps itself.
    EXPECT_EQ(workspace.cuesMatchingOSCPattern(QStringLiteral("playhead"), true), QList<CuePtr>{cues.at(2)});
}

// The window switches answer yes only when the window then is as asked.
TEST_F(WorkspaceOSC, WindowSwitchesReportWhatTheWindowBecame)
{
    // Without a window nothing switches, and nothing claims it did.
    EXPECT_EQ(request(QStringLiteral("/showMode"), {true}).status, Status::Error);
    EXPECT_EQ(request(QStringLiteral("/alwaysAudition"), {QStringLiteral("toggle")}).status, Status::Error);
    EXPECT_EQ(request(QStringLiteral("/toggleEditShowMode")).status, Status::Error);
    // Reading the state is still answered without a window, as false; it is the switching that
    // fails.
    EXPECT_EQ(request(QStringLiteral("/liveFadePreview")).data, false);

    // A window reduced to three flags. Each setter returns whether the window now is as asked, and
    // the getters read the flags that the toggling requests start from.
    struct Window : worktest::TestController {
        bool inShowMode() const override { return show; }
        bool setShowMode() override { return show = true; }
        // The assignment yields false, which is negated, so this reports success just as
        // setShowMode does.
        bool setEditMode() override { return !(show = false); }
        bool doAudition() const override { return audition; }
        // The value after the comma is returned, so switching off reports success too and not the
        // new value.
        bool setDoAudition(bool value) override { return audition = value, true; }
        bool doLiveFadePreview() const override { return preview; }
        bool setDoLiveFadePreview(bool value) override { return preview = value, true; }
        bool show = false;
        bool audition = false;
        bool preview = false;
    } window;
    workspace->setController(&window);
    EXPECT_EQ(request(QStringLiteral("/showMode"), {true}).status, Status::OK);
    EXPECT_TRUE(window.show);
    EXPECT_EQ(request(QStringLiteral("/toggleEditShowMode")).status, Status::OK);
    // The request above had turned show mode on, so the toggle has to lead back to edit mode.
    EXPECT_FALSE(window.show);
    EXPECT_EQ(request(QStringLiteral("/alwaysAudition"), {QStringLiteral("toggle")}).status, Status::OK);
    EXPECT_TRUE(window.audition);
    // The text "yes" is read as true, which the next line confirms by asking for the state.
    EXPECT_EQ(request(QStringLiteral("/liveFadePreview"), {QStringLiteral("yes")}).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/liveFadePreview")).data, true);
    EXPECT_EQ(request(QStringLiteral("/toggleLiveFadePreview")).status, Status::OK);
    EXPECT_FALSE(window.preview);
    // An argument without a boolean reading is refused.
    EXPECT_EQ(request(QStringLiteral("/showMode"), {QVariant(QVariantList{})}).status, Status::Error);
    // The window is a local of this test while the workspace lives on until TearDown, so the
    // fixture's controller is put back before the window goes.
    workspace->setController(&controller);
}

// What a console receives, byte for byte: the reply datagrams of representative requests
// sent through the server, against the bytes an OSC message with the reply address and
// the payload's JSON text has on the wire.
TEST_F(WorkspaceOSC, RepliesLeaveAsTheseBytes)
{
    // Takes the place of the console's socket: it keeps the bytes of each packet in order instead
    // of sending them, so no network is involved.
    class RecordingPeer : public OrvOSCSocket {
    public:
        RecordingPeer()
        {
            setHost(QStringLiteral("127.0.0.1"));
            setPort(53001);
        }
        // As a UDP socket each reply is a datagram of its own, and one entry in sent stands for
        // one reply.
        bool isUdpSocket() const override { return true; }
        void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet) override { sent.append(packet->packetData()); }
        QList<QByteArray> sent;
    };
    // An OSC string ends in at least one zero byte and is padded to a multiple of four: ",s" takes
    // 4 bytes, and a text of 4 characters takes 8.
    const auto oscString = [](QByteArray text) {
        text.append('\0');
        while (text.size() % 4 != 0) {
            text.append('\0');
        }
        return text;
    };
    // The messages below carry no passcode and no /connect comes first, so the rights are given to
    // entry 0.
    OSCAccessSettings& access = workspace->oscAccess();
    access.setCanViewForEntryAt(0, true);
    access.setCanEditForEntryAt(0, true);
    access.setCanControlForEntryAt(0, true);
    // Covers what JSON must escape, the quotes, the line break and the backslash, next to
    // characters outside ASCII, which the expected text has unescaped as UTF-8.
    cue("12")->setName(QStringLiteral("Caf\u00e9 \"B\"\n\\ \u2014 end"));
    // 0.1 has no exact binary form; the reply must still write it as 0.1 and not with a tail of
    // digits.
    cue("2")->setPreWait(0.1);
    const auto server = TovraServer::create(nullptr);
    const auto peer = std::make_shared<RecordingPeer>();
    const QString id = workspace->uniqueID();

    struct Case {
        const char* address;
        QVariantList args;
        std::vector<const char*> json;  // one for each reply, in order
    };
    // The order matters. preWait is read before it is set, and setting it gets no reply; after
    // /alwaysReply, setting postWait gets one. "*2" matches 2, 12 and L2, so it expects three
    // replies in tree order, each naming its own cue in the payload.
    const Case cases[] = {
        {"/cue/1/name", {}, {R"({"address":"/workspace/{W}/cue/1/name","data":"Cue 1","status":"ok","workspace_id":"{W}"})"}},
        {"/cue/12/name", {}, {"{\"address\":\"/workspace/{W}/cue/12/name\",\"data\":\"Caf\u00e9 \\\"B\\\"\\n\\\\ \u2014 end\",\"status\":\"ok\",\"workspace_id\":\"{W}\"}"}},
        {"/cue/12/duration", {}, {R"({"address":"/workspace/{W}/cue/12/duration","data":10,"status":"ok","workspace_id":"{W}"})"}},
        {"/cue/2/preWait", {}, {R"({"address":"/workspace/{W}/cue/2/preWait","data":0.1,"status":"ok","workspace_id":"{W}"})"}},
        {"/cue/1/armed", {}, {R"({"address":"/workspace/{W}/cue/1/armed","data":true,"status":"ok","workspace_id":"{W}"})"}},
        {"/cue/1/flagged", {}, {R"({"address":"/workspace/{W}/cue/1/flagged","data":false,"status":"ok","workspace_id":"{W}"})"}},
        {"/cue_id/{1}/number", {}, {R"({"address":"/workspace/{W}/cue_id/{1}/number","data":"1","status":"ok","workspace_id":"{W}"})"}},
        {"/cue_id/{}/name", {}, {R"({"address":"/workspace/{W}/cue_id/{}/name","data":"Cue ","status":"ok","workspace_id":"{W}"})"}},
        {"/workspace/{W}/cue/2/name", {}, {R"({"address":"/workspace/{W}/cue/2/name","data":"Cue 2","status":"ok","workspace_id":"{W}"})"}},
        {"/cue/*2/number",
         {},
         {R"({"address":"/workspace/{W}/cue/2/number","data":"2","status":"ok","workspace_id":"{W}"})",
          R"({"address":"/workspace/{W}/cue/12/number","data":"12","status":"ok","workspace_id":"{W}"})",
          R"({"address":"/workspace/{W}/cue/L2/number","data":"L2","status":"ok","workspace_id":"{W}"})"}},
        {"/cue/99/name", {}, {R"({"address":"/workspace/{W}/cue/99/name","status":"error","workspace_id":"{W}"})"}},
        {"/playheadId", {}, {R"({"address":"/workspace/{W}/playheadID","data":"{1}","deprecated":true,"status":"ok","warning":"DEPRECATED: OSC command /playheadId )"
          R"(is deprecated as of v5.0. It will be removed in a future version. Use /playheadID instead (uppercase 'D').","workspace_id":"{W}"})"}},
        {"/cue/2/preWait", {1.5F}, {}},
        {"/alwaysReply", {1}, {}},
        {"/cue/2/postWait", {2.5F}, {R"({"address":"/workspace/{W}/cue/2/postWait","status":"ok","workspace_id":"{W}"})"}},
        {"/thump", {}, {R"({"address":"/workspace/{W}/thump","data":"thump","status":"ok","workspace_id":"{W}"})"}},
        {"/version", {}, {}},
    };
    for (const Case& c : cases) {
        // "{W}" stands for the workspace's ID, which expand() does not know, so it is filled in
        // separately.
        const QString address = expand(QString::fromUtf8(c.address)).replace(QStringLiteral("{W}"), id);
        SCOPED_TRACE(address.toStdString());
        // The peer serves all cases, so the replies of the one before must go first.
        peer->sent.clear();
        const auto message = OrvOSCMessage::messageWithAddressPattern(address, c.args);
        message->setReplySocket(peer);
        server->processMessage(message, {workspace.get()});
        // No reply is compared for this entry. From here on the server replies to setters as well,
        // which the cases after it rely on.
        if (address == QStringLiteral("/alwaysReply")) {
            server->setAlwaysReply(true);
            continue;
        }
        // The version text is not fixed here, so just the beginning of the packet is compared, up
        // to where that text starts.
        if (address == QStringLiteral("/version")) {
            // The application's own answer has no workspace in it.
            ASSERT_EQ(peer->sent.size(), 1);
            EXPECT_TRUE(peer->sent.first().startsWith(oscString("/reply/version") + oscString(",s") + "{\"address\":\"/version\",\"data\":\""));
            continue;
        }
        // A case without JSON expects silence. The check is fatal because the loop below indexes
        // the replies.
        ASSERT_EQ(peer->sent.size(), qsizetype(c.json.size()));
        for (std::size_t i = 0; i < c.json.size(); ++i) {
            // The expected text gets the same IDs as the request. The packet is then "/reply" with
            // the address as it was sent, the type tag for one string, and this JSON, each padded
            // as an OSC string.
            const QByteArray json = expand(QString::fromUtf8(c.json[i])).replace(QStringLiteral("{W}"), id).toUtf8();
            // As standard strings, so that a difference prints as text.
            EXPECT_EQ(peer->sent.at(qsizetype(i)).toStdString(),
                      (oscString(QByteArray("/reply") + address.toUtf8()) + oscString(",s") + oscString(json)).toStdString());
        }
    }
}
