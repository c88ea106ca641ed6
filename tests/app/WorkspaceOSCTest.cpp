#include "WorkspaceTestSupport.h"

#include "support/QtPrinters.h"
#include "cues/WaitCue.h"
#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCResult.h"
#include "state/StateController.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A window that keeps a selection and a playback position of its own is not needed: the
// workspace falls back on the current cue list's playback position.
class SelectingController : public WorkspaceController {
public:
    QList<CuePtr> selectedCues() const override { return selection; }
    void selectCues(const QList<CuePtr>& cues) override { selection = cues; }
    QList<CuePtr> selection;
};

enum class Status { NoActor, OK, Error, Denied };

// The main list holds wait cues 1, 2 and 12 and one without a number; a second list "L2"
// follows it. A client holds the full-rights passcode unless a case asks for less.
class WorkspaceOSC : public ::testing::Test {
public:
    void SetUp() override
    {
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        timeline->start();
        Cue::setApplicationTimeline(timeline);

        workspace = std::make_unique<Workspace>(&fixture.host);
        workspace->setController(&controller);
        workspace->controllerIsAwakeFromNib();
        workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
        // No double-GO guard: one case GOes twice.
        workspace->settings().setGeneralValue(QStringLiteral("minTimeBetweenGOs"), 0.0);
        list = workspace->cueLists().first();
        cues.clear();
        controller.selection.clear();
        for (const char* number : {"1", "2", "12", ""}) {
            auto cue = Cue::create<WaitCue>();
            cue->setNumber(QString::fromLatin1(number));
            cue->setName(QStringLiteral("Cue ") + QString::fromLatin1(number));
            cue->setDuration(10.0);
            list->addCue(cue);
            workspace->claimCue(cue);
            cues.append(cue);
        }
        second = workspace->createNewCueListAfterCue(list);
        second->setNumber(QStringLiteral("L2"));
        list->setPlaybackPosition(cues.first());
        // The show as it stands is where undo starts.
        workspace->stateController()->clearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));

        OSCAccessSettings& access = workspace->oscAccess();
        fullPasscode = access.passcodeEntries().at(1).passcode();
        // A second entry that may only look.
        viewPasscode = access.addPasscodeEntry().value_or(QString());
        const qsizetype viewIndex = access.indexOfPasscode(viewPasscode).value_or(0);
        access.setCanEditForEntryAt(viewIndex, false);
        access.setCanControlForEntryAt(viewIndex, false);
    }
    void TearDown() override
    {
        workspace.reset();
        timeline->removeAllScheduledCallbacks();
        Cue::setApplicationTimeline(nullptr);
    }

    // "{1}" in an address or argument stands for the unique ID of cue 1, "{}" for the cue
    // without a number, "{L2}" for the second list.
    QString expand(QString text) const
    {
        text.replace(QStringLiteral("{L2}"), second->uniqueID());
        text.replace(QStringLiteral("{}"), cues.at(3)->uniqueID());
        for (const CuePtr& cue : cues.first(3)) {
            text.replace(QStringLiteral("{%1}").arg(cue->number()), cue->uniqueID());
        }
        return text;
    }

    struct Answer {
        Status status = Status::NoActor;
        QVariant data = {};
        TovraOSCActorPtr actor;
    };
    Answer request(const QString& address, QVariantList args = {}, bool viewOnly = false)
    {
        TovraOSCMethodParams params;
        params.setAddressParts(expand(address).split(u'/', Qt::SkipEmptyParts));
        for (QVariant& arg : args) {
            if (arg.typeId() == QMetaType::QString) {
                arg = expand(arg.toString());
            }
        }
        params.setArgs(args);
        client->setPasscodeForWorkspaceID(viewOnly ? viewPasscode : fullPasscode, workspace->uniqueID());
        params.setClientRecord(client);
        params.setWorkspace(workspace.get());
        Answer answer;
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(workspace->oscHandler(), params);
        if (actors.isEmpty()) {
            return answer;
        }
        answer.actor = actors.first();
        answer.actor->setStateController(workspace->stateController());
        const std::optional<TovraOSCResult> result = answer.actor->result();
        if (!result) {
            answer.status = Status::Error;
            return answer;
        }
        answer.status = result->status() == TovraOSCReplyStatus::OK      ? Status::OK
                        : result->status() == TovraOSCReplyStatus::Error ? Status::Error
                                                                         : Status::Denied;
        answer.data = result->data();
        return answer;
    }
    CuePtr cue(const char* number) const { return workspace->cueWithNumber(QString::fromLatin1(number)); }
    CuePtr position() const { return list->playbackPosition(); }

    worktest::Fixture fixture;
    SelectingController controller;
    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<GroupCue> list;
    std::shared_ptr<GroupCue> second;
    QList<CuePtr> cues;
    QString fullPasscode;
    QString viewPasscode;
    TovraClientRecordPtr client = std::make_shared<TovraClientRecord>();
};

}  // namespace

TEST_F(WorkspaceOSC, TableHasEveryKeyWithItsAccessUndoAndDeprecation)
{
    const TovraOSCMethodTable& table = Workspace::classOscMethods();
    EXPECT_EQ(table.size(), 60);
    struct Row {
        const char* key;
        TovraOSCMethodType type;
        RemoteAccessLevel access;
        bool query;
    };
    using T = TovraOSCMethodType;
    using A = RemoteAccessLevel;
    for (const Row& row : {Row{"cue", T::Namespace, A::None, false}, Row{"connect", T::Action, A::None, false},
                           Row{"thump", T::ReadWrite, A::View, true}, Row{"go", T::Action, A::Control, false},
                           Row{"playheadID", T::ReadWrite, A::Control, true}, Row{"new", T::Action, A::Edit, false},
                           Row{"cueLists", T::ReadOnly, A::View, false}, Row{"auditionMonitors", T::ReadWrite, A::EditOrControl, true},
                           Row{"eventFormat", T::ReadWrite, A::View, false}}) {
        SCOPED_TRACE(row.key);
        const TovraOSCMethodPtr method = table.find(QString::fromLatin1(row.key));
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
    EXPECT_TRUE(table.find(QStringLiteral("playheadId"))->isDeprecated());
    EXPECT_TRUE(table.find(QStringLiteral("playheadId"))->childMethods().find(QStringLiteral("next"))->isDeprecated());
    EXPECT_FALSE(table.find(QStringLiteral("playheadID"))->isDeprecated());
    EXPECT_EQ(Workspace::playheadReservedWords().size(), 7);
}

// Each case runs on a fresh workspace: (address, arguments) → (status, data), then the
// effect on the show.
TEST_F(WorkspaceOSC, RequestsAnswerAndActOnTheShow)
{
    struct Case {
        const char* address;
        QVariantList args;
        Status status;
        QVariant data = {};
        std::function<void(WorkspaceOSC&)> effect = {};
        bool viewOnly = false;
    };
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
             EXPECT_TRUE(t.cue("12")->isRunning());
             EXPECT_FALSE(t.cue("1")->isRunning());
         }},
        {"/go", {QStringLiteral("2")}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.cue("2")->isRunning()); }},
        {"/go/99", {}, Status::Error, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.workspace->runningCues().isEmpty()); }},
        {"/go", {}, Status::Denied, none, [](WorkspaceOSC& t) { EXPECT_TRUE(t.workspace->runningCues().isEmpty()); }, true},
        {"/select/2", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.controller.selection, QList<CuePtr>{t.cue("2")}); }},
        {"/select/99", {}, Status::Error},
        {"/select/NEXT", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.controller.selection, QList<CuePtr>{t.cue("1")}); }},
        {"/select_id/{12}", {}, Status::OK, none, [](WorkspaceOSC& t) { EXPECT_EQ(t.controller.selection, QList<CuePtr>{t.cue("12")}); }},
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
        TearDown();
        SetUp();
        const Answer answer = request(QString::fromLatin1(c.address), c.args, c.viewOnly);
        EXPECT_EQ(answer.status, c.status);
        QVariant expected = c.data;
        if (expected.typeId() == QMetaType::QVariantMap) {
            QVariantMap map = expected.toMap();
            if (map.value(QStringLiteral("parent_cue_id")) == QStringLiteral("{list}")) {
                map.insert(QStringLiteral("parent_cue_id"), list->uniqueID());
            }
            expected = map;
        }
        if (expected.isValid()) {
            EXPECT_EQ(answer.data, expected);
        }
        if (c.effect) {
            c.effect(*this);
        }
    }
}

TEST_F(WorkspaceOSC, UndoAndRedoTakeBackEditsAndDeletions)
{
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
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    EXPECT_EQ(workspace->stateController()->objectForUniqueID(uniqueID), nullptr);
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    const CuePtr back = cue("2");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->uniqueID(), uniqueID);
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), back);
    EXPECT_EQ(list->indexOfCue(back.get()), 1);
    EXPECT_EQ(back->name(), QStringLiteral("renamed"));
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(cue("2"), nullptr);
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    EXPECT_EQ(list->countOfCues(), 3u);
}

TEST_F(WorkspaceOSC, MoveIsOneStepToUndoAndUndoingItPutsTheCueBack)
{
    const auto numbers = [](const std::shared_ptr<GroupCue>& group) {
        QStringList all;
        for (const CuePtr& child : group->cues()) {
            all.append(child->number().isEmpty() ? QStringLiteral("-") : child->number());
        }
        return all.join(u',');
    };
    // Within its list, and then into the other list.
    ASSERT_EQ(request(QStringLiteral("/move/{1}"), {2}).status, Status::OK);
    EXPECT_EQ(numbers(list), QStringLiteral("2,12,1,-"));
    ASSERT_EQ(request(QStringLiteral("/move/{2}"), {0, QStringLiteral("{L2}")}).status, Status::OK);
    EXPECT_EQ(numbers(second), QStringLiteral("2"));

    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    EXPECT_EQ(numbers(second), QString());
    EXPECT_EQ(numbers(list), QStringLiteral("2,12,1,-"));
    EXPECT_EQ(request(QStringLiteral("/undo")).status, Status::OK);
    EXPECT_EQ(numbers(list), QStringLiteral("1,2,12,-"));
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(request(QStringLiteral("/redo")).status, Status::OK);
    EXPECT_EQ(numbers(list), QStringLiteral("12,1,-"));
    EXPECT_EQ(numbers(second), QStringLiteral("2"));
    EXPECT_NE(workspace->cueWithUniqueID(cue("2") ? cue("2")->uniqueID() : QString()), nullptr);
}

TEST_F(WorkspaceOSC, DeleteTakesOneListAtATimeAndNeverTheLast)
{
    list->setNumber(QStringLiteral("L1"));
    // Both lists at once are refused, and nothing goes.
    EXPECT_EQ(request(QStringLiteral("/delete/L*")).status, Status::Error);
    EXPECT_EQ(workspace->cueLists().size(), 2);
    EXPECT_EQ(request(QStringLiteral("/delete/L2")).status, Status::OK);
    EXPECT_EQ(workspace->cueLists().size(), 1);
    EXPECT_EQ(workspace->cueWithUniqueID(second->uniqueID()), nullptr);
    EXPECT_EQ(request(QStringLiteral("/delete/L1")).status, Status::Error);
    EXPECT_EQ(workspace->cueLists().size(), 1);
    EXPECT_EQ(list->countOfCues(), 4u);
}

TEST_F(WorkspaceOSC, CueNamespacesHandOnToTheCuesAndReportTheirOwnAddress)
{
    // The pattern may come as the first argument.
    Answer answer = request(QStringLiteral("/cue/start"), {QStringLiteral("12")});
    ASSERT_EQ(answer.status, Status::OK);
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue/12/start"));
    EXPECT_TRUE(cue("12")->isRunning());

    answer = request(QStringLiteral("/cue/1/name"));
    EXPECT_EQ(answer.data, QStringLiteral("Cue 1"));

    // A cue without a number answers under its unique ID.
    controller.selection = {cues.at(3)};
    answer = request(QStringLiteral("/cue/selected/name"));
    ASSERT_EQ(answer.status, Status::OK);
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue_id/") + cues.at(3)->uniqueID() + QStringLiteral("/name"));

    answer = request(QStringLiteral("/cue_id/{2}/number"));
    EXPECT_EQ(answer.data, QStringLiteral("2"));
    EXPECT_EQ(answer.actor->path(), QStringLiteral("/cue_id/") + cue("2")->uniqueID() + QStringLiteral("/number"));

    EXPECT_EQ(request(QStringLiteral("/cue/99/start")).status, Status::NoActor);
    EXPECT_EQ(request(QStringLiteral("/cue")).status, Status::NoActor);
}

TEST_F(WorkspaceOSC, ListsDeprecationsAndConnectAnswerTheirForms)
{
    Answer answer = request(QStringLiteral("/cueLists/uniqueIDs/shallow"));
    ASSERT_EQ(answer.status, Status::OK);
    EXPECT_EQ(answer.data.toList().size(), 2);
    answer = request(QStringLiteral("/cueLists"));
    ASSERT_EQ(answer.data.toList().size(), 2);
    EXPECT_TRUE(answer.data.toList().first().toMap().contains(QStringLiteral("cues")));

    answer = request(QStringLiteral("/playheadId"));
    EXPECT_EQ(answer.data, cue("1")->uniqueID());
    EXPECT_TRUE(answer.actor->params().deprecatedMessage().has_value());

    answer = request(QStringLiteral("/connect"), {fullPasscode});
    EXPECT_EQ(answer.data, QStringLiteral("ok:view|edit|control"));
    answer = request(QStringLiteral("/connect"), {viewPasscode});
    EXPECT_EQ(answer.data, QStringLiteral("ok:view"));
}

