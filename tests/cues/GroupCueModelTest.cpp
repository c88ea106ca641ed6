/*
 * Checks how a group cue behaves in memory: what its mode imposes, how children are added, moved,
 * found and refused, and how the playback position reacts. The tests build small trees with group
 * and testCue, change them and compare names or IDs in order. The mode number decides much of the
 * outcome: 0 is a cue list, 3 the timeline a new group starts as, 5 a cart and 6 a playlist. Many
 * tests keep changing the same group, so their later expectations rest on the earlier steps.
 */
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

using namespace grouptest;

namespace {

TEST(GroupCueModel, NewGroupHasItsDefaults)
{
    auto g = Cue::create<GroupCue>();
    EXPECT_EQ(g->groupMode(), 3);
    EXPECT_TRUE(g->isTimeline());
    EXPECT_TRUE(g->isExpanded());
    EXPECT_EQ(g->cartRows(), 4);
    EXPECT_EQ(g->cartColumns(), 4);
    EXPECT_EQ(g->timecodeStartBehavior(), 4);
    EXPECT_EQ(g->timecodeStopBehavior(), 1);
    EXPECT_DOUBLE_EQ(g->timecodeFreewheelTime(), 0.25);
    EXPECT_EQ(g->ltcSyncChannel(), 1);
    EXPECT_EQ(g->smpteFormat(), 3);
    EXPECT_DOUBLE_EQ(g->playlistOffsetTime(), -3.0);
    // Follows from the offset above: two 3 s fades overlapping by 3 s take 3 s in all.
    EXPECT_DOUBLE_EQ(g->playlistCrossfadeDuration(), 3.0);
    EXPECT_EQ(g->randomIndex(), -1);
    EXPECT_TRUE(g->isGroup());
    EXPECT_TRUE(g->canDevamp());
    EXPECT_EQ(g->capacity(), 0);
}

TEST(GroupCueModel, ModesAnswerTheirTypesAndIcons)
{
    struct Case {
        int mode;
        const char* type;
        const char* icon;
    };
    // Each mode has its own icon, but only modes 0 and 5 have their own type name; the other five
    // all answer "Group".
    const Case cases[] = {
        {0, "Cue List", "group"},
        {1, "Group", "group-start-first-enter-in"},
        {2, "Group", "group-start-first-go-next"},
        {3, "Group", "group-timeline"},
        {4, "Group", "group-start-random"},
        {5, "Cart", "group-grid"},
        {6, "Group", "group-playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto g = group(c.mode);
        EXPECT_EQ(g->type(), QString::fromLatin1(c.type));
        EXPECT_EQ(g->iconName(), QString::fromLatin1(c.icon));
        EXPECT_EQ(g->isCueList(), c.mode == 0);
        EXPECT_EQ(g->isCueCart(), c.mode == 5);
        EXPECT_EQ(g->isPlaylist(), c.mode == 6);
    }
}

TEST(GroupCueModel, OutOfRangeModesAreRefusedAndNoneIsACueList)
{
    auto g = Cue::create<GroupCue>();
    // One past the highest mode, one below the lowest, and the smallest 64-bit number. The low 32
    // bits of the last are all zero, so cutting it down to an int before the range check would
    // turn it into mode 0.
    for (std::int64_t bad : {std::int64_t{7}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        // A new capture for each value, so a message left by an earlier value can't satisfy the
        // check.
        tovratest::LogCapture log;
        g->setGroupMode(bad);
        EXPECT_EQ(g->groupMode(), 3);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Unknown group mode: %1").arg(bad)));
    }
    {
        // Values from outside: text and numbers that are not whole are refused too.
        tovratest::LogCapture log;
        // "2" and 2.5 are refused although both lie near a valid mode, and 1e300 doesn't fit a
        // 64-bit integer at all. Each refusal logs one message, which gives the count of 3.
        g->setGroupModeValue(QVariant(QStringLiteral("2")));
        g->setGroupModeValue(QVariant(2.5));
        g->setGroupModeValue(QVariant(1e300));
        EXPECT_EQ(g->groupMode(), 3);
        EXPECT_EQ(log.messages().size(), 3);
    }
    // No value means mode 0, not the default of 3 that a new group has.
    g->setGroupMode(std::nullopt);
    EXPECT_EQ(g->groupMode(), 0);
    // A floating-point number is accepted as long as it is whole.
    g->setGroupModeValue(QVariant(2.0));
    EXPECT_EQ(g->groupMode(), 2);
}

TEST(GroupCueModel, ModesImposeTheirTimingRules)
{
    auto g = group(2);
    // Mode 2 imposes nothing on these three, so they are the group's own values, which must come
    // back later.
    g->setPreWait(2.0);
    g->setPostWait(3.0);
    g->setContinueMode(2);
    // A cue list reads as having no waits and no continue, whatever was set before.
    g->setGroupMode(0);
    EXPECT_DOUBLE_EQ(g->preWait(), 0.0);
    EXPECT_DOUBLE_EQ(g->postWait(), 0.0);
    EXPECT_EQ(g->continueMode(), 0);
    // Lookup by key has to give the imposed value as well, not the 2.0 set earlier.
    EXPECT_EQ(g->valueForKey(QStringLiteral("preWait")), QVariant(0.0));
    // Both calls are made while the mode imposes its own values. They leave no trace: back in mode
    // 2 the pre-wait is 2.0 and not 9.0, and the continue mode is 2 and not 1.
    g->setPreWait(9.0);
    g->setContinueMode(1);
    EXPECT_FALSE(g->allowsEditingContinue());
    EXPECT_EQ(g->reasonCannotEditContinue(), QStringLiteral("Cue Lists must be set to \"Do not continue\"."));

    g->setGroupMode(2);
    EXPECT_DOUBLE_EQ(g->preWait(), 2.0);
    EXPECT_DOUBLE_EQ(g->postWait(), 3.0);
    EXPECT_EQ(g->continueMode(), 2);
    EXPECT_TRUE(g->allowsEditingContinue());
    // A null reason means that editing is allowed.
    EXPECT_TRUE(g->reasonCannotEditContinue().isNull());

    g->setGroupMode(5);
    EXPECT_EQ(g->continueMode(), 0);
    EXPECT_EQ(g->reasonCannotEditContinue(), QStringLiteral("Cue Carts must be set to \"Do not continue\"."));
    // Mode 1 imposes a continue mode of 1 where lists and carts impose 0, and setting 0 afterwards
    // doesn't get through.
    g->setGroupMode(1);
    EXPECT_EQ(g->continueMode(), 1);
    g->setContinueMode(0);
    EXPECT_EQ(g->continueMode(), 1);
    EXPECT_EQ(g->reasonCannotEditContinue(),
              QStringLiteral("\"Start first and enter\" groups must be set to \"Auto-continue\"."));
}

TEST(GroupCueModel, PlaylistNamesFollowTheirOptions)
{
    struct Case {
        bool shuffle, loop, crossfade;
        const char* name;
    };
    // The options are always named in the order shuffle, loop, crossfade, with a dash before the
    // first and commas between the rest. With loop and crossfade alone the name is "Playlist -
    // Loop, Crossfade".
    const Case cases[] = {
        {false, false, false, "Playlist"},
        {true, false, false, "Playlist - Shuffle"},
        {false, true, false, "Playlist - Loop"},
        {false, false, true, "Playlist - Crossfade"},
        {true, true, true, "Playlist - Shuffle, Loop, Crossfade"},
        {false, true, true, "Playlist - Loop, Crossfade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is left empty because the default name is what is being tested.
        auto g = group(6, QString());
        g->setPlaylistShuffle(c.shuffle);
        g->setPlaylistLoop(c.loop);
        g->setPlaylistCrossfade(c.crossfade);
        EXPECT_EQ(g->defaultName(), QString::fromLatin1(c.name));
    }
    auto g = group(6, QString());
    auto a = testCue(QStringLiteral("A"));
    g->addCue(a);
    g->setPlaylistPosition(a);
    // A new group is expanded, and then the list name leaves out the position. Once collapsed, it
    // adds the current cue in brackets, as its children are no longer shown.
    EXPECT_EQ(g->listName(), QStringLiteral("Playlist"));
    g->setExpanded(false);
    EXPECT_EQ(g->listName(), QStringLiteral("Playlist [A]"));
}

TEST(GroupCueChildren, InsertRemoveAndMoveKeepOrderAndParents)
{
    auto list = group(0, QStringLiteral("L"));
    auto a = testCue(QStringLiteral("A"));
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    // A false result means that no error came back, so the cue was accepted.
    EXPECT_FALSE(list->addCue(a));
    EXPECT_FALSE(list->addCue(c));
    // Goes in between A and C, which pushes C from index 1 to 2.
    EXPECT_FALSE(list->insertCueAtIndex(b, 1));
    EXPECT_EQ(names(list->cues()), texts({"A", "B", "C"}));
    EXPECT_EQ(list->storedCuesUniqueIDs(), texts({"A", "B", "C"}));
    EXPECT_EQ(b->parent().get(), static_cast<CueContainer*>(list.get()));
    EXPECT_EQ(list->indexOfCue(c.get()), 2);
    EXPECT_EQ(list->objectInCuesAtIndex(3), nullptr);
    EXPECT_EQ(list->objectInCuesAtIndex(-1), nullptr);

    // An index past the end appends; the not-found index and a second insertion do nothing.
    auto d = testCue(QStringLiteral("D"));
    list->insertObjectInCuesAtIndex(d, 99);
    list->insertObjectInCuesAtIndex(testCue(QStringLiteral("E")), GroupCue::notFound);
    list->insertObjectInCuesAtIndex(a, 0);
    EXPECT_EQ(names(list->cues()), texts({"A", "B", "C", "D"}));

    // Moving: out of the list and in at the new place.
    list->removeCue(d.get());
    EXPECT_FALSE(d->parent());
    list->insertObjectInCuesAtIndex(d, 0);
    EXPECT_EQ(names(list->cues()), texts({"D", "A", "B", "C"}));

    // Moving into another group.
    auto inner = group(2, QStringLiteral("I"));
    list->addCue(inner);
    list->removeCue(b.get());
    inner->addCue(b);
    EXPECT_EQ(b->parent().get(), static_cast<CueContainer*>(inner.get()));
    // Each group comes before its own children, so B follows I. The list itself is not counted:
    // four direct children and B make 5.
    EXPECT_EQ(names(list->flattenedCues()), texts({"D", "A", "C", "I", "B"}));
    EXPECT_EQ(list->deepCountOfCues(), 5);

    list->removeObjectFromCuesAtIndex(17);
    list->removeObjectFromCuesAtIndex(-1);
    EXPECT_EQ(list->countOfCues(), 4);
}

// A cue is found at its place however the list changed since it was last found: the
// remembered place of a cue that moved, left or went to another group is never trusted.
TEST(GroupCueChildren, IndexFollowsEveryChangeToTheList)
{
    auto list = group(0, QStringLiteral("L"));
    auto other = group(2, QStringLiteral("O"));
    QList<CuePtr> cues;
    for (const char* name : {"A", "B", "C", "D"}) {
        cues.append(testCue(QString::fromLatin1(name)));
        list->addCue(cues.last());
    }
    // Gives the indexes in the order of the cues above, not of the list. Each call looks up all
    // four cues, so the next change to the list is made with their places already remembered.
    const auto indexes = [&list, &cues] {
        QList<qsizetype> found;
        for (const CuePtr& cue : cues) {
            found.append(list->indexOfCue(cue.get()));
        }
        return found;
    };
    const qsizetype none = GroupCue::notFound;
    EXPECT_EQ(indexes(), (QList<qsizetype>{0, 1, 2, 3}));

    list->insertObjectInCuesAtIndex(testCue(QStringLiteral("E")), 0);
    // E in front moves the other four up by one.
    EXPECT_EQ(indexes(), (QList<qsizetype>{1, 2, 3, 4}));

    list->removeCue(cues[1].get());
    // The list is now E, A, C, D.
    EXPECT_EQ(indexes(), (QList<qsizetype>{1, none, 2, 3}));

    // Replaces all children at once: E is dropped, B stays out and the order is D, C, A.
    list->setCues({cues[3], cues[2], cues[0]});
    EXPECT_EQ(indexes(), (QList<qsizetype>{2, none, 1, 0}));

    // Found in another group, then asked of its old one at the place it has there.
    list->removeCue(cues[2].get());
    // F goes first so that C lands at index 1 of the other group. In the old list index 1 exists
    // too and holds A, so a lookup that relied on the index alone would answer wrongly.
    other->addCue(testCue(QStringLiteral("F")));
    other->addCue(cues[2]);
    EXPECT_EQ(other->indexOfCue(cues[2].get()), 1);
    EXPECT_EQ(indexes(), (QList<qsizetype>{1, none, none, 0}));
    EXPECT_EQ(list->indexOfCue(nullptr), none);
}

// The list of children's IDs is kept in step as children come, go and take new IDs; it
// must always read as the children stand.
TEST(GroupCueChildren, ChildIDsFollowTheChildren)
{
    auto list = group(0, QStringLiteral("L"));
    auto a = testCue(QStringLiteral("A"));
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    list->addCue(a);
    list->addCue(c);
    list->insertCueAtIndex(b, 1);
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"A", "B", "C"}));

    // A child that takes another ID after it joined (as a claimed cue does).
    b->setUniqueID(QStringLiteral("B2"));
    a->setUniqueID(QStringLiteral("A2"));
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"A2", "B2", "C"}));

    list->removeCue(a.get());
    // With A taken out two children are left, so index 2 is the end of the list.
    list->insertCueAtIndex(a, 2);
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"B2", "C", "A2"}));

    // IDs set from outside stand for children still to be relinked; the children rule.
    list->setCuesUniqueIDs(texts({"X"}));
    // The stored IDs show what was set, while cuesUniqueIDs answers from the children that are
    // really there.
    EXPECT_EQ(list->storedCuesUniqueIDs(), texts({"X"}));
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"B2", "C", "A2"}));
    c->setUniqueID(QStringLiteral("C2"));
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"B2", "C2", "A2"}));

    // A cue that left no longer changes the group's list.
    list->removeCue(c.get());
    // C has left the group, so its new ID must not bring it back into the list or disturb the
    // other two.
    c->setUniqueID(QStringLiteral("C3"));
    EXPECT_EQ(list->cuesUniqueIDs(), texts({"B2", "A2"}));

    // A shuffled playlist adds in play order; the IDs stay in the group's own order.
    auto playlist = group(6, QStringLiteral("P"));
    // Shuffle is switched on before any child is added, so every insertion below is made in play
    // order.
    playlist->setPlaylistShuffle(true);
    auto d = testCue(QStringLiteral("D"));
    auto e = testCue(QStringLiteral("E"));
    playlist->addCue(d);
    playlist->addCue(e);
    auto f = testCue(QStringLiteral("F"));
    playlist->insertCueAtIndex(f, 0);
    const QStringList kept = playlist->cuesUniqueIDs();
    // With the stored IDs emptied, the answer has to come from the children. It must equal the one
    // kept up to date through the insertions.
    playlist->setCuesUniqueIDs({});
    EXPECT_EQ(playlist->cuesUniqueIDs(), kept);
    playlist->removeCue(e.get());
    // F was inserted at index 0 but still stands after D here, because that index counts in play
    // order.
    EXPECT_EQ(playlist->cuesUniqueIDs(), texts({"D", "F"}));
}

TEST(GroupCueChildren, InsertionRefusesCyclesAndGenericCues)
{
    auto outer = group(3, QStringLiteral("O"));
    auto inner = group(3, QStringLiteral("I"));
    outer->addCue(inner);
    // Covers both kinds of cycle: a group put into itself, and a group put into its own child.
    // Both get the same error, one log message each, and leave the tree as it was.
    for (const auto& target : {outer, inner}) {
        tovratest::LogCapture log;
        const auto error = target->addCue(outer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number, -10006);
        EXPECT_EQ(error->message, QStringLiteral("Can't insert a cue into itself."));
        EXPECT_EQ(log.messages().size(), 1);
    }
    EXPECT_EQ(outer->countOfCues(), 1);
    EXPECT_EQ(inner->countOfCues(), 0);

    tovratest::LogCapture log;
    // An object of the base class itself is refused, unlike the cues that testCue makes.
    const auto error = outer->addCue(Cue::create<Cue>());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("Can't add a generic cue."));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: tried to insert a generic cue.")));
    EXPECT_EQ(outer->countOfCues(), 1);
}

TEST(GroupCueChildren, InsertionAppliesTheContainersModeRules)
{
    // A group is the root by virtue of its unique ID alone; its mode is an ordinary 3.
    auto root = group(3, GroupCue::rootUniqueID());
    ASSERT_TRUE(root->isRoot());
    auto timelineGroup = group(3, QStringLiteral("T"));
    root->addCue(timelineGroup);
    // The root holds cue lists and carts, so a timeline group put there turns into a cue list,
    // while the cart below keeps its mode.
    EXPECT_TRUE(timelineGroup->isCueList());
    auto cart = group(5, QStringLiteral("C"));
    root->addCue(cart);
    EXPECT_TRUE(cart->isCueCart());

    // A cue list put into a timeline group becomes a start-first-and-enter group.
    auto host = group(3, QStringLiteral("H"));
    auto list = group(0, QStringLiteral("L"));
    host->addCue(list);
    EXPECT_EQ(list->groupMode(), 1);
    // Follows from the new mode, since mode 1 always has continue mode 1.
    EXPECT_EQ(list->continueMode(), 1);
    auto child = testCue(QStringLiteral("X"), 1);
    host->addCue(child);
    // An ordinary child of a timeline group ends up with continue mode 0, unlike the list above,
    // whose own mode imposes 1.
    EXPECT_EQ(child->continueMode(), 0);
}

TEST(GroupCueChildren, ContainmentReasons)
{
    auto root = group(3, GroupCue::rootUniqueID());
    auto cart = group(5, QStringLiteral("Cart"));
    auto plain = group(3, QStringLiteral("P"));
    auto list = group(0, QStringLiteral("L"));
    auto mode2 = group(2, QStringLiteral("M2"));
    auto audio = testCue(QStringLiteral("A"));
    struct Case {
        GroupCue* container;
        Cue* cue;
        QString reason;
    };
    // A null reason means the cue may go in. A cart is also a group, so the cart check has to come
    // before the group check for the first case to get its own wording. The root and a plain group
    // are opposites: the root takes only lists and carts, and the plain group takes neither.
    const Case cases[] = {
        {cart.get(), cart.get(), QStringLiteral("Carts cannot contain other carts.")},
        {cart.get(), mode2.get(), QStringLiteral("Carts cannot contain group cues.")},
        {cart.get(), audio.get(), QString()},
        {root.get(), audio.get(), QStringLiteral("Only cue lists and carts can go here.")},
        {root.get(), list.get(), QString()},
        {root.get(), cart.get(), QString()},
        {plain.get(), list.get(), QStringLiteral("Cue lists cannot go into cue lists or group cues.")},
        {plain.get(), cart.get(), QStringLiteral("Carts cannot go into cue lists or group cues.")},
        {plain.get(), mode2.get(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.container->name() + QStringLiteral(" <- ") + c.cue->name()).toStdString());
        EXPECT_EQ(c.container->reasonCannotContainCue(*c.cue), c.reason);
        EXPECT_EQ(c.container->canContainCue(*c.cue), c.reason.isNull());
    }
    EXPECT_FALSE(plain->canContainFile(QStringLiteral("/show/Main.tovrasettings")));
    EXPECT_TRUE(plain->canContainFile(QStringLiteral("/show/Main.TOVRASETTINGS")));
    EXPECT_TRUE(plain->canContainFile(QStringLiteral("/show/song.wav")));
}

TEST(GroupCueChildren, NeighboursStepThroughGroups)
{
    auto list = group(0, QStringLiteral("L"));
    auto a = testCue(QStringLiteral("A"));
    auto g = group(2, QStringLiteral("G"));
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    list->addCue(a);
    list->addCue(g);
    list->addCue(c);
    g->addCue(b);
    // Before the first child comes the group itself. After the last child the search goes on in
    // the parent, so C follows B.
    EXPECT_EQ(g->cueBefore(b.get()), g);
    EXPECT_EQ(g->cueAfter(b.get()), c);
    // The list has no parent to go on in, so nothing follows its last child.
    EXPECT_EQ(list->cueAfter(c.get()), nullptr);
    EXPECT_EQ(list->cueBefore(a.get()), list);
    EXPECT_EQ(list->cueAfter(a.get()), g);
    // B is a grandchild, and a group answers only for its direct children here.
    EXPECT_EQ(list->cueBefore(b.get()), nullptr);
    EXPECT_EQ(list->cueAfter(nullptr), nullptr);

    // A playlist is closed at both ends: the same two questions no longer lead out to G or C.
    g->setGroupMode(6);
    EXPECT_EQ(g->cueBefore(b.get()), nullptr);
    EXPECT_EQ(g->cueAfter(b.get()), nullptr);

    // The search goes down through all levels, and a group counts as containing itself.
    EXPECT_TRUE(list->containsCue(b.get()));
    EXPECT_TRUE(list->containsCue(list.get()));
    EXPECT_FALSE(list->containsCue(nullptr));
    EXPECT_FALSE(g->containsCue(a.get()));
}

TEST(GroupCuePlaybackPosition, OnlyCuesOfTheListAreAcceptedAndChangesAreAnnounced)
{
    auto list = group(0, QStringLiteral("L"));
    auto other = group(0, QStringLiteral("O"));
    auto a = testCue(QStringLiteral("A"));
    auto enter = group(1, QStringLiteral("E"));
    auto grandchild = testCue(QStringLiteral("B"));
    auto foreign = testCue(QStringLiteral("F"));
    list->addCue(a);
    list->addCue(enter);
    enter->addCue(grandchild);
    other->addCue(foreign);
    QStringList announced;
    list->addPlaybackPositionObserver([&](const CuePtr& p) { announced.push_back(p ? p->name() : QStringLiteral("(none)")); });

    // The position may be a cue deeper in the list, not just a direct child.
    list->setPlaybackPosition(grandchild);
    EXPECT_EQ(list->playbackPosition(), grandchild);
    // The foreign cue belongs to another list, so the call is ignored and the position stays where
    // it was.
    list->setPlaybackPosition(foreign);
    EXPECT_EQ(list->playbackPosition(), grandchild);
    list->setPlaybackPosition(grandchild);
    // Giving the list itself clears the position.
    list->setPlaybackPosition(list);
    EXPECT_EQ(list->playbackPosition(), nullptr);
    // Four calls make two announcements: the refused cue and the repeated one change nothing and
    // stay silent.
    EXPECT_EQ(announced, texts({"B", "(none)"}));

    // Other modes have no position.
    enter->setPlaybackPosition(grandchild);
    EXPECT_EQ(enter->playbackPosition(), nullptr);

    // Removing the position's cue leaves the list without a position.
    list->setPlaybackPosition(a);
    list->removeCue(a.get());
    EXPECT_EQ(list->playbackPosition(), nullptr);
}

TEST(GroupCuePlaybackPosition, SyncingThePlayheadIsOnlyForRemoteCopies)
{
    cuetest::TestWorkspace workspace;
    auto list = group(0, QStringLiteral("L"));
    auto a = testCue(QStringLiteral("A"));
    list->addCue(a);
    list->setPlaybackPosition(a);
    list->setWorkspace(&workspace);
    // In an ordinary workspace the primary ID already follows the list's own position, so syncing
    // has nothing to record and creates no collection.
    list->syncPlayheadToPrimary();
    EXPECT_TRUE(workspace.collections.isEmpty());
    EXPECT_EQ(list->primaryPlaybackPositionID(), QStringLiteral("A"));

    cuetest::TestWorkspace remote;
    // Marks the workspace as a remote copy, the one setting that differs from the first half.
    remote.remote = true;
    auto copy = group(0, QStringLiteral("L2"));
    copy->addCue(a);
    copy->setPlaybackPosition(a);
    copy->setWorkspace(&remote);
    // On a remote copy the primary ID stays apart from the local position: it is null although the
    // position is A, until the sync copies it over.
    EXPECT_TRUE(copy->primaryPlaybackPositionID().isNull());
    copy->syncPlayheadToPrimary();
    EXPECT_EQ(copy->primaryPlaybackPositionID(), QStringLiteral("A"));
    // The sync goes through the "cues" state collection, which doesn't exist in this workspace
    // before it is needed.
    EXPECT_TRUE(remote.collections.contains(QStringLiteral("cues")));
}

}  // namespace
