// Playlists: their next and previous children, the timing they impose on them, their
// shuffled order, advancing, and a tree of every kind of group through the archive.

#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTriggerSource.h"
#include "cues/GroupCue.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

using namespace cuetest;
using grouptest::names;
using grouptest::texts;

namespace {

// Puts playlist groups through child lookup, imposed waits, positions, repeated triggers and
// shuffled loads, then sends a nested tree of groups through the archive. The playback tests run
// on the fixture's clock: a trigger or an advance only schedules work, and a following advance()
// lets it happen, so checks on running children come after one. Settings stay on the playlist from
// one table case to the next, and some later checks depend on what the last case left. The archive
// test needs no clock; it builds its tree from free helpers and compares names, modes, parents and
// cart cells after reading it back.
class Playlist : public LifeCycleFixture {
protected:
    // Children are named C0, C1 and so on by index, and the expected strings in the tests rely on
    // that. addCue returns an optional error, so an empty result means the child was accepted.
    std::shared_ptr<GroupCue> playlistOf(int count, double seconds = 10.0)
    {
        auto p = make<GroupCue>(QStringLiteral("P"));
        p->setGroupMode(GroupCue::ModePlaylist);
        for (int i = 0; i < count; ++i) {
            auto cue = make<ActionTestCue>(QStringLiteral("C%1").arg(i));
            cue->setDuration(seconds);
            EXPECT_FALSE(p->addCue(cue).has_value());
        }
        return p;
    }
    // A null cue becomes a printable word, so the end of a playlist can be an ordinary expected
    // value in a table.
    static QString nameOf(const CuePtr& cue) { return cue ? cue->name() : QStringLiteral("(none)"); }
};

TEST_F(Playlist, NextAndPreviousPlayableChildren)
{
    auto p = playlistOf(3);
    const QList<CuePtr> c = p->cues();
    struct Case {
        bool loop;
        int from;
        const char* after;
        const char* before;
    };
    // Without looping, C0 has nothing before it and C2 nothing after it. With looping both ends
    // wrap: after C2 comes C0, and before C0 comes C2.
    for (const Case& test : {Case{false, 0, "C1", "(none)"}, Case{false, 2, "(none)", "C1"}, Case{true, 2, "C0", "C1"},
                             Case{true, 0, "C1", "C2"}}) {
        p->setPlaylistLoop(test.loop);
        EXPECT_EQ(nameOf(p->cueInPlaylistAfter(*c.at(test.from))), QString::fromLatin1(test.after)) << test.loop << test.from;
        EXPECT_EQ(nameOf(p->cueInPlaylistBefore(*c.at(test.from))), QString::fromLatin1(test.before)) << test.loop << test.from;
    }
    // Disarmed children are passed over.
    c.at(1)->setArmed(false);
    // Looping is still on from the last case, but C2 is reached without wrapping.
    EXPECT_EQ(nameOf(p->cueInPlaylistAfter(*c.at(0))), QStringLiteral("C2"));
    // None is playable: no answer, and no endless walk.
    for (bool loop : {false, true}) {
        p->setPlaylistLoop(loop);
        for (const CuePtr& cue : c) {
            cue->setArmed(false);
        }
        for (const CuePtr& cue : c) {
            // With looping on, the walk can come round to the cue it started from. That cue is
            // disarmed too, so it must not be returned either, unlike the armed single child
            // below.
            EXPECT_EQ(p->cueInPlaylistAfter(*cue), nullptr) << loop;
            EXPECT_EQ(p->cueInPlaylistBefore(*cue), nullptr) << loop;
        }
    }
    // A single looping child plays itself again.
    auto single = playlistOf(1);
    single->setPlaylistLoop(true);
    EXPECT_EQ(single->cueInPlaylistAfter(*single->cues().first()), single->cues().first());
    single->setPlaylistLoop(false);
    EXPECT_EQ(single->cueInPlaylistAfter(*single->cues().first()), nullptr);
}

TEST_F(Playlist, ChildrenWaitForEachOtherAndTheDurationCountsTheOverlaps)
{
    auto p = playlistOf(3);
    const QList<CuePtr> c = p->cues();
    struct Case {
        bool crossfade;
        bool loop;
        double firstPostWait;
        double lastPostWait;
        double duration;
    };
    // Three 10 s children give 30 s in a row. The default crossfade offset of -3 s cuts a wait to
    // 7 s, so the total is 7 + 7 + 10 = 24 s. When looping, the last child also waits 7 s for the
    // first, and one pass takes 3 x 7 = 21 s.
    for (const Case& test : {Case{false, false, 10.0, 0.0, 30.0}, Case{true, false, 7.0, 0.0, 24.0},
                             Case{true, true, 7.0, 7.0, 21.0}}) {
        p->setPlaylistCrossfade(test.crossfade);
        p->setPlaylistLoop(test.loop);
        EXPECT_DOUBLE_EQ(c.at(0)->postWait(), test.firstPostWait);
        EXPECT_EQ(c.at(0)->continueMode(), 1);
        EXPECT_DOUBLE_EQ(c.at(2)->postWait(), test.lastPostWait);
        EXPECT_DOUBLE_EQ(p->duration(), test.duration);
    }
    p->setPlaylistLoop(false);
    c.at(1)->setArmed(false);
    // Crossfade is still on from the last case. The disarmed C1 adds nothing, which leaves 7 + 10
    // = 17 s.
    EXPECT_DOUBLE_EQ(p->duration(), 17.0);
    // A child that never ends makes the length unknown.
    auto inner = make<GroupCue>(QStringLiteral("Inner"));
    inner->setGroupMode(GroupCue::ModeStartFirstAndGo);
    ASSERT_FALSE(p->addCue(inner).has_value());
    // Zero stands for the unknown length; the 17 s of the other children are not reported as a
    // partial sum.
    EXPECT_DOUBLE_EQ(p->duration(), 0.0);
}

TEST_F(Playlist, APositionMustBeAChildOfAPlaylist)
{
    auto p = playlistOf(2);
    auto stranger = make<MemoCue>(QStringLiteral("Stranger"));
    p->setPlaylistPosition(p->cues().at(1));
    // A cue from outside the playlist is ignored, so the position stays on C1 instead of being
    // cleared.
    p->setPlaylistPosition(stranger);
    EXPECT_EQ(nameOf(p->playlistPosition()), QStringLiteral("C1"));
    // Passing the playlist itself, unlike passing a stranger, does clear the position.
    p->setPlaylistPosition(p);
    EXPECT_EQ(p->playlistPosition(), nullptr);
    auto other = make<GroupCue>(QStringLiteral("T"));
    auto child = make<MemoCue>(QStringLiteral("M"));
    other->addCue(child);
    // The memo is a real child here, so it is the group's mode alone that keeps the position null.
    other->setPlaylistPosition(child);
    EXPECT_EQ(other->playlistPosition(), nullptr);
}

TEST_F(Playlist, SecondTriggersAdvanceAndARunningTargetRestarts)
{
    auto p = playlistOf(3);
    const QList<CuePtr> c = p->cues();
    // With this action, a trigger while C0 runs moves on to C1 instead of starting the playlist
    // afresh.
    p->setSecondTriggerAction(6);
    p->trigger(CueTriggerSourceGo);
    advance(1.0);
    ASSERT_TRUE(c.at(0)->isRunning());
    EXPECT_EQ(p->playlistPosition(), c.at(0));

    p->trigger(CueTriggerSourceGo);
    // Ten milliseconds are enough for the deferred start of the next child, and far too short for
    // a 10 s child to end by itself.
    advance(0.01);
    EXPECT_FALSE(c.at(0)->isRunning()) << "without crossfade the current child stops";
    EXPECT_TRUE(c.at(1)->isRunning());
    EXPECT_EQ(p->playlistPosition(), c.at(1));

    p->setSecondTriggerAction(7);
    // C1 is playing now, and the same trigger under the new action goes back to C0.
    p->trigger(CueTriggerSourceGo);
    advance(0.01);
    EXPECT_TRUE(c.at(0)->isRunning());
    EXPECT_FALSE(c.at(1)->isRunning());

    // Advancing to the child that plays restarts it after a hard stop.
    auto& first = static_cast<ActionTestCue&>(*c.at(0));
    // Earlier triggers have already started C0, so the checks below count from here rather than
    // from zero.
    const std::size_t starts = first.starts.size();
    p->playlistAdvanceToCue(c.at(0), c.at(0), TimelineTime());
    EXPECT_EQ(first.starts.size(), starts) << "deferred by a millisecond";
    advance(0.01);
    EXPECT_EQ(first.starts.size(), starts + 1);
    EXPECT_TRUE(first.calls.contains(QStringLiteral("hardStop")));
    EXPECT_TRUE(c.at(0)->isRunning());

    // Not a playlist: advancing does nothing.
    p->hardStop();
    auto other = make<GroupCue>(QStringLiteral("T"));
    auto child = make<ActionTestCue>(QStringLiteral("X"));
    other->addCue(child);
    other->playlistAdvanceToCue(child, nullptr, TimelineTime());
    // The clock moves past the one-millisecond deferral, so a start that was merely delayed would
    // show up here.
    advance(0.01);
    EXPECT_FALSE(child->isRunning());
}

TEST_F(Playlist, EveryLoadOfAShufflingPlaylistMakesANewOrder)
{
    auto p = playlistOf(8);
    p->setPlaylistShuffle(true);
    const QList<CuePtr> stored = p->cues();
    QStringList previous;
    int changes = 0;
    for (int load = 0; load < 4; ++load) {
        p->actionLoadAt(0.0, {{QStringLiteral("token"), QStringLiteral("t%1").arg(load)}});
        const QList<CuePtr> order = p->cues();
        // Compared as sets because the order is meant to differ: a shuffle may neither lose a
        // child nor bring in a foreign one.
        EXPECT_EQ(QSet<CuePtr>(order.begin(), order.end()), QSet<CuePtr>(stored.begin(), stored.end()));
        EXPECT_EQ(p->playlistPosition(), order.first()) << "the first playable child of the new order";
        changes += names(order) != previous ? 1 : 0;
        previous = names(order);
        EXPECT_EQ(p->autoShuffledCuesUniqueIDs().size(), 8);
    }
    // The first load is compared with an empty list and so counts as a change. Reaching 3
    // therefore takes two differing orders among the three later loads, which leaves room for one
    // chance repeat.
    EXPECT_GE(changes, 3);
    EXPECT_EQ(p->storedCuesUniqueIDs().size(), 8) << "the stored order is the group's own";

    // The first playable child of the order, passing over disarmed ones.
    p->setPlaylistShuffle(false);
    p->cues().first()->setArmed(false);
    p->actionLoadAt(0.0, {});
    EXPECT_EQ(p->playlistPosition(), p->cues().at(1));
}

TEST_F(Playlist, TheShuffledOrderIsRestoredFromItsIDs)
{
    auto p = playlistOf(3);
    p->setPlaylistShuffle(true);
    const QList<CuePtr> c = p->cues();
    StateSourcesByID objects;
    for (const CuePtr& cue : c) {
        objects.insert(cue->uniqueID(), cue);
    }
    // The list names one ID that no cue has and leaves out C1, to cover both kinds of mismatch
    // between saved IDs and present children.
    p->setAutoShuffledCuesUniqueIDs({c.at(2)->uniqueID(), QStringLiteral("missing"), c.at(0)->uniqueID()});
    // The IDs are only text until this call looks them up in the map, so it has to follow the
    // setter.
    p->relinkAutoShuffledWithObjects(objects);
    // The unknown ID is dropped, and C1, which the list did not name, goes to the end.
    EXPECT_EQ(names(p->cues()), texts({"C2", "C0", "C1"}));
}

// --- A whole tree through the archive ----------------------------------------------------

std::shared_ptr<GroupCue> groupNamed(const QString& name, int mode)
{
    auto g = Cue::create<GroupCue>();
    g->setName(name);
    // The name doubles as the unique ID. That is how the group given rootUniqueID() as its name
    // comes to be the root.
    g->setUniqueID(name);
    g->setGroupMode(mode);
    return g;
}

CuePtr memo(const QString& name)
{
    auto cue = Cue::create<MemoCue>();
    cue->setName(name);
    cue->setUniqueID(name);
    return cue;
}

// Every group below the root with its children's names, and every child's parent.
void expectTree(const GroupCue& g, QStringList& lines)
{
    QStringList children;
    for (const CuePtr& child : g.cues()) {
        children.append(child->name());
        // The cast brings both sides to the same base type before the addresses are compared.
        // After a round trip this shows that children point to the newly read parent.
        EXPECT_EQ(child->parent().get(), static_cast<const CueContainer*>(&g)) << child->name().toStdString();
        if (const auto inner = std::dynamic_pointer_cast<GroupCue>(child)) {
            expectTree(*inner, lines);
        }
    }
    // The line is added after the children have been visited, so inner groups come before the
    // group that holds them and the root comes last.
    lines.append(QStringLiteral("%1 (%2): %3").arg(g.name()).arg(g.groupMode()).arg(children.join(QLatin1Char(' '))));
}

TEST(GroupTreeArchive, ListsCartsPlaylistsAndNestedGroupsSurviveARoundTrip)
{
    auto root = groupNamed(GroupCue::rootUniqueID(), GroupCue::ModeTimeline);
    auto list = groupNamed(QStringLiteral("List"), GroupCue::ModeTimeline);
    auto cart = groupNamed(QStringLiteral("Cart"), GroupCue::ModeCart);
    root->addCue(list);
    root->addCue(cart);
    auto timeline = groupNamed(QStringLiteral("Timeline"), GroupCue::ModeTimeline);
    auto enter = groupNamed(QStringLiteral("Enter"), GroupCue::ModeStartFirstAndEnter);
    auto random = groupNamed(QStringLiteral("Random"), GroupCue::ModeRandom);
    auto playlist = groupNamed(QStringLiteral("Playlist"), GroupCue::ModePlaylist);
    list->addCue(memo(QStringLiteral("M1")));
    list->addCue(timeline);
    list->addCue(playlist);
    list->addCue(random);
    timeline->addCue(enter);
    enter->addCue(memo(QStringLiteral("E1")));
    enter->addCue(memo(QStringLiteral("E2")));
    timeline->addCue(memo(QStringLiteral("T1")));
    random->addCue(memo(QStringLiteral("R1")));
    playlist->addCue(memo(QStringLiteral("P1")));
    playlist->addCue(memo(QStringLiteral("P2")));
    playlist->setPlaylistLoop(true);
    playlist->setPlaylistCrossfade(true);
    for (const char* name : {"K1", "K2", "K3"}) {
        cart->addCue(memo(QString::fromLatin1(name)));
    }
    cart->setCartColumns(2);
    cart->setCartRows(5);
    // The grid is sized first so that row 5, column 2 exists. The move takes K1 to that last cell,
    // which is why the cart is expected to list K2 K3 K1.
    cart->moveCue(cart->cues().at(0), 5, 2);
    QMap<QString, QString> cells;
    for (const CuePtr& cue : cart->cues()) {
        // Cells are kept by name because the cues read back are new objects. They are recorded
        // after the move, so the moved cell is compared as well.
        cells.insert(cue->name(), GroupCue::keyForRow(cart->rowForCue(*cue), cart->columnForCue(*cue)));
    }

    OrvError error;
    auto back = cueFromArchive<GroupCue>(archiveOf(root), &error);
    ASSERT_NE(back, nullptr) << error.description().toStdString();
    EXPECT_TRUE(back->isRoot());
    QStringList lines;
    expectTree(*back, lines);
    // List was created with the timeline mode, 3, but is expected with mode 0 as a direct child of
    // the root, while Cart keeps its mode 5. The nested Timeline group stays at 3.
    EXPECT_EQ(lines, texts({"Enter (1): E1 E2", "Timeline (3): Enter T1", "Playlist (6): P1 P2", "Random (4): R1",
                            "List (0): M1 Timeline Playlist Random", "Cart (5): K2 K3 K1",
                            "[root group of cue lists] (3): List Cart"}));
    const auto cartBack = std::dynamic_pointer_cast<GroupCue>(back->objectInCuesAtIndex(1));
    ASSERT_NE(cartBack, nullptr);
    EXPECT_EQ(cartBack->cartRows(), cart->cartRows());
    EXPECT_EQ(cartBack->cartColumns(), cart->cartColumns());
    for (const CuePtr& cue : cartBack->cues()) {
        EXPECT_EQ(GroupCue::keyForRow(cartBack->rowForCue(*cue), cartBack->columnForCue(*cue)), cells.value(cue->name()))
            << cue->name().toStdString();
    }
    const auto listBack = std::dynamic_pointer_cast<GroupCue>(back->objectInCuesAtIndex(0));
    ASSERT_NE(listBack, nullptr);
    // The test never sets a playback position; the list is expected to stand on its first child.
    EXPECT_EQ(listBack->playbackPosition()->name(), QStringLiteral("M1"));
    const auto playlistBack = std::dynamic_pointer_cast<GroupCue>(listBack->objectInCuesAtIndex(2));
    ASSERT_NE(playlistBack, nullptr);
    EXPECT_TRUE(playlistBack->playlistLoop());
    EXPECT_TRUE(playlistBack->playlistCrossfade());
    // P2 is the last child, so getting P1 back shows that looping works on the restored children,
    // beyond the flag having been read.
    EXPECT_EQ(playlistBack->cueInPlaylistAfter(*playlistBack->cues().last()), playlistBack->cues().first());
}

}  // namespace
