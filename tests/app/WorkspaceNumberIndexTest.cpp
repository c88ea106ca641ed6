// The workspace finds cues by number without walking the tree; these follow the cues as
// they are renumbered, removed, moved, saved and opened, and the answer must always be
// the one a walk over the tree in order would give.
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

using namespace worktest;

namespace {

// The first cue of the tree in flattened order with the number: what the lookup must say.
CuePtr walkForNumber(const Workspace& workspace, const QString& number)
{
    if (number.isEmpty()) {
        return nullptr;
    }
    for (const CuePtr& cue : workspace.flattenedCues()) {
        if (cue->number() == number) {
            return cue;
        }
    }
    return nullptr;
}

CuePtr addMemo(Workspace& workspace, GroupCue& parent, const QString& number)
{
    auto memo = Cue::create<MemoCue>();
    memo->setNumber(number);
    parent.insertObjectInCuesAtIndex(memo, parent.countOfCues());
    workspace.claimCue(memo);
    return memo;
}

// Every cue of the tree with the number, in flattened order.
QList<CuePtr> walkForAllWithNumber(const Workspace& workspace, const QString& number)
{
    QList<CuePtr> found;
    for (const CuePtr& cue : workspace.flattenedCues()) {
        if (!number.isEmpty() && cue->number() == number) {
            found.append(cue);
        }
    }
    return found;
}

// The lookup and a remote address naming the number (a pattern without wildcards) both
// give what the walk gives.
void expectLookupsAgree(Workspace& workspace, const QStringList& numbers)
{
    for (const QString& number : numbers) {
        SCOPED_TRACE(number.toStdString());
        EXPECT_EQ(workspace.cueWithNumber(number), walkForNumber(workspace, number));
        EXPECT_EQ(workspace.cuesMatchingOSCPattern(number, true), walkForAllWithNumber(workspace, number));
    }
}

class WorkspaceNumberIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        workspace = f.makeWorkspace();
        main = workspace->cueLists().first();
    }

    Fixture f;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<GroupCue> main;
};

TEST_F(WorkspaceNumberIndex, RenumberingMovesTheCueToItsNewNumberAndFreesTheOld)
{
    const CuePtr one = addMemo(*workspace, *main, QStringLiteral("1"));
    const CuePtr two = addMemo(*workspace, *main, QStringLiteral("2"));
    one->setNumber(QStringLiteral("1.5"));
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1.5")), one);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1")), nullptr);

    // The freed number can be taken; a number held by another cue cannot.
    two->setNumber(QStringLiteral("1"));
    EXPECT_EQ(two->number(), QStringLiteral("1"));
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1")), two);
    one->setNumber(QStringLiteral("1"));
    EXPECT_EQ(one->number(), QStringLiteral("1.5")) << "numbers stay unique";

    // Back and forth, and cleared: the old numbers never answer with a stale cue.
    one->setNumber(QStringLiteral("3"));
    one->setNumber(QStringLiteral("1.5"));
    two->setNumber(QString());
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1.5")), one);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("3")), nullptr);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1")), nullptr);
    EXPECT_EQ(workspace->cueWithNumber(QString()), nullptr);
    const CuePtr again = addMemo(*workspace, *main, QStringLiteral("1"));
    EXPECT_EQ(again->number(), QStringLiteral("1")) << "a cleared number is free again";
    expectLookupsAgree(*workspace, {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2"), QStringLiteral("3")});
}

TEST_F(WorkspaceNumberIndex, AClaimedDuplicateLosesItsNumberAndRemovedCuesAreNotFound)
{
    const CuePtr first = addMemo(*workspace, *main, QStringLiteral("7"));
    const CuePtr duplicate = addMemo(*workspace, *main, QStringLiteral("7"));
    EXPECT_EQ(duplicate->number(), QString()) << "the workspace keeps numbers unique";
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("7")), first);

    // A removed cue keeps its number but is no longer in the tree.
    main->removeCue(first.get());
    EXPECT_EQ(first->number(), QStringLiteral("7"));
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("7")), nullptr);
    duplicate->setNumber(QStringLiteral("7"));
    EXPECT_EQ(duplicate->number(), QStringLiteral("7")) << "the removed cue no longer holds the number";
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("7")), duplicate);

    // Put back (as an undo of the delete does), the first cue in order answers again;
    // an address naming the number reaches both.
    main->insertObjectInCuesAtIndex(first, 0);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("7")), first);
    EXPECT_EQ(workspace->cuesMatchingOSCPattern(QStringLiteral("7"), true), (QList<CuePtr>{first, duplicate}));
    expectLookupsAgree(*workspace, {QStringLiteral("7")});
}

// Characters that the pattern matcher takes as themselves name the cue they spell, and
// patterns with wildcards still match as patterns.
TEST_F(WorkspaceNumberIndex, RemoteAddressesFindNumbersWithPunctuationAsWritten)
{
    const QStringList numbers{QStringLiteral("A]"), QStringLiteral("1,2"), QStringLiteral("!x"), QStringLiteral("a-b"), QStringLiteral("Ü.1"),
                              QStringLiteral("x\\y")};
    for (const QString& number : numbers) {
        addMemo(*workspace, *main, number);
    }
    expectLookupsAgree(*workspace, numbers + QStringList{QStringLiteral("a"), QStringLiteral("ü.1"), QStringLiteral("1,2 ")});
    EXPECT_EQ(workspace->cuesMatchingOSCPattern(QStringLiteral("{1,2}"), true), QList<CuePtr>{}) << "braces still hold alternatives";
    EXPECT_EQ(workspace->cuesMatchingOSCPattern(QStringLiteral("A?"), true), walkForAllWithNumber(*workspace, QStringLiteral("A]")));
}

TEST_F(WorkspaceNumberIndex, CuesInGroupsListsAndMovedSubtreesAreFound)
{
    auto scene = Cue::create<GroupCue>();
    scene->setGroupMode(GroupCue::ModeTimeline);
    scene->setNumber(QStringLiteral("S"));
    main->insertObjectInCuesAtIndex(scene, 0);
    workspace->claimCue(scene);
    const CuePtr inner = addMemo(*workspace, *scene, QStringLiteral("S.1"));
    const auto second = workspace->createNewCueListAfterCue(main);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S.1")), inner);

    // The group moves to the second list with its child; then leaves the tree altogether.
    main->removeCue(scene.get());
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S.1")), nullptr);
    second->insertObjectInCuesAtIndex(scene, 0);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S.1")), inner);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S")), scene);
    second->removeCue(scene.get());
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S")), nullptr);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("S.1")), nullptr);

    // A numbered cue added to the tree is found before the workspace claims it, as
    // walking the tree would find it.
    auto unclaimed = Cue::create<MemoCue>();
    unclaimed->setNumber(QStringLiteral("U"));
    second->insertObjectInCuesAtIndex(unclaimed, 0);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("U")), unclaimed);
    expectLookupsAgree(*workspace, {QStringLiteral("S"), QStringLiteral("S.1"), QStringLiteral("U")});
}

TEST_F(WorkspaceNumberIndex, AnOpenedWorkspaceFindsItsCuesByNumberAndASecondWorkspaceKeepsItsOwn)
{
    const CuePtr one = addMemo(*workspace, *main, QStringLiteral("1"));
    auto scene = Cue::create<GroupCue>();
    scene->setGroupMode(GroupCue::ModeTimeline);
    scene->setNumber(QStringLiteral("2"));
    main->insertObjectInCuesAtIndex(scene, main->countOfCues());
    workspace->claimCue(scene);
    addMemo(*workspace, *scene, QStringLiteral("2.1"));
    const QString path = f.path(QStringLiteral("Numbers.tovra5"));
    OrvError error;
    ASSERT_TRUE(workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) << error.description().toStdString();

    const auto opened = f.open(path);
    ASSERT_NE(opened, nullptr);
    for (const QString& number : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("2.1")}) {
        SCOPED_TRACE(number.toStdString());
        const CuePtr found = opened->cueWithNumber(number);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, walkForNumber(*opened, number));
        EXPECT_NE(found, workspace->cueWithNumber(number)) << "each workspace answers with its own cue";
    }
    // Renumbering in the opened copy leaves the first workspace as it was.
    opened->cueWithNumber(QStringLiteral("1"))->setNumber(QStringLiteral("9"));
    EXPECT_EQ(opened->cueWithNumber(QStringLiteral("1")), nullptr);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("1")), one);
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("9")), nullptr);

    // Once a workspace has closed, it finds nothing.
    opened->close();
    EXPECT_EQ(opened->cueWithNumber(QStringLiteral("9")), nullptr);
}

}  // namespace
