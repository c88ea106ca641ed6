// Remote control of groups: the table, the playback position, the playlist, the timecode
// and cart settings, the mode, and the group actions, driven through the dispatch.

#include "cues/CueOSCTestSupport.h"
#include "cues/GroupCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace cuetest;

namespace {

using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;
using Status = TovraOSCReplyStatus;

// Groups are built through cue() so that remote lookups can find them, and addresses are then sent
// to them with ok, send and get. The fixture has to empty its groups again before the base class
// tears down.
class GroupOSCTest : public CueOSCFixture {
protected:
    // A real group, known to the workspace's lookups.
    std::shared_ptr<GroupCue> groupOf(int mode, const QList<CuePtr>& children, const QString& name = QStringLiteral("G"))
    {
        auto created = cue<GroupCue>(name);
        // The mode is set before the children go in, so each addCue runs against a group that
        // already is a list, cart, playlist or timeline. The children keep the order of the list
        // passed in.
        created->setGroupMode(mode);
        for (const CuePtr& child : children) {
            // addCue hands back an optional error, and an empty one means the child was taken. A
            // refusal fails the test but the helper still returns the group.
            EXPECT_FALSE(created->addCue(child).has_value());
        }
        return created;
    }
    // The name is made different from the number, such as "cue 5" for "5", so a reply or lookup
    // that used the name by mistake would not match the expected number.
    std::shared_ptr<ActionTestCue> numbered(const QString& number)
    {
        auto created = cue<ActionTestCue>(QStringLiteral("cue ") + number);
        created->setNumber(number);
        return created;
    }
    // Groups drop their children before the fixture lets go of the cues.
    void TearDown() override
    {
        // Walks the cues the fixture holds; the cast gives null for a plain cue, so only groups
        // are emptied. This has to come before the base TearDown.
        for (const CuePtr& held : osc.numbered) {
            if (const auto g = std::dynamic_pointer_cast<GroupCue>(held)) {
                g->setCues({});
            }
        }
        CueOSCFixture::TearDown();
    }
};

// Checks the group's method table as data, without dispatching anything: its size, the properties
// of chosen keys, the reserved words and the deprecated spellings.
TEST_F(GroupOSCTest, TableAddsTheGroupKeysToTheCueTable)
{
    const TovraOSCMethodTable& table = GroupCue::classOscMethods();
    // Comparing addresses shows that the table is one shared object and is not built anew for each
    // call.
    EXPECT_EQ(&table, &GroupCue::classOscMethods());
    // The size is counted relative to the cue table, so a new key for all cues leaves this line
    // alone, while a new group key means raising 27.
    EXPECT_EQ(table.size(), Cue::classOscMethods().size() + 27);
    EXPECT_TRUE(table.contains(QStringLiteral("go")));

    struct Row {
        const char* key;
        Type type;
        Access access;
        bool query;
        Relative relative;
        bool undo;
    };
    // Each row pins what a key allows. Undo does not simply follow Edit access: collapse needs
    // Edit but has no undo, and playbackPositionID needs only Control and has none either. A
    // namespace such as playlist asks for no access itself and answers no query.
    const Row rows[] = {
        {"isChildFlagged", Type::ReadOnly, Access::View, true, Relative::None, false},
        {"mode", Type::ReadWrite, Access::Edit, true, Relative::None, true},
        {"timecodeSMPTEFormat", Type::ReadWrite, Access::Edit, true, Relative::Enumerated, true},
        {"timecodeLookbackTime", Type::ReadWrite, Access::Edit, true, Relative::Numeric, true},
        {"cartColumns", Type::ReadWrite, Access::Edit, true, Relative::Numeric, true},
        {"moveCartCue", Type::Action, Access::Edit, false, Relative::None, true},
        {"collapse", Type::Action, Access::Edit, false, Relative::None, false},
        {"shuffle", Type::Action, Access::Edit, false, Relative::None, true},
        {"playbackPositionID", Type::ReadWrite, Access::Control, true, Relative::None, false},
        {"playlist", Type::Namespace, Access::None, false, Relative::None, false},
        {"playlistCrossfadeDuration", Type::ReadWrite, Access::Edit, true, Relative::Numeric, true},
    };
    for (const Row& row : rows) {
        const TovraOSCMethodPtr method = table.find(QString::fromLatin1(row.key));
        // A missing key ends the whole test here, because the checks below go through the pointer.
        ASSERT_NE(method, nullptr) << row.key;
        EXPECT_EQ(method->type(), row.type) << row.key;
        EXPECT_EQ(method->accessRequired(), row.access) << row.key;
        EXPECT_EQ(method->supportsInternalQuery(), row.query) << row.key;
        EXPECT_EQ(method->relativeSetter(), row.relative) << row.key;
        EXPECT_EQ(method->supportsUndo(), row.undo) << row.key;
    }
    // The five children of playhead are the same five words that are reserved, so a new action
    // word has to be added to both.
    EXPECT_EQ(table.find(QStringLiteral("playhead"))->childMethods().size(), 5);
    EXPECT_EQ(GroupCue::playheadReservedWords(), (QSet<QString>{QStringLiteral("none"), QStringLiteral("next"), QStringLiteral("previous"),
                                                                QStringLiteral("nextSequence"), QStringLiteral("previousSequence")}));
    // This key differs from playheadID only in the case of its last letter. The two are separate
    // entries, and only this one carries the deprecation and the note pointing to the other.
    const TovraOSCMethodPtr old = table.find(QStringLiteral("playheadId"));
    EXPECT_EQ(old->deprecatedBuildNumber(), 5000);
    EXPECT_EQ(old->childMethods().find(QStringLiteral("next"))->notes(),
              QStringLiteral("Use /cue/{number}/playheadID/next instead (uppercase 'D')."));
    EXPECT_EQ(table.find(QStringLiteral("playlistLoop"))->deprecatedBuildNumber(), 5004);
    // The nested path playlist, crossfade, duration has to offer the same numeric plus and minus
    // as the flat key playlistCrossfadeDuration in the rows above.
    const TovraOSCMethodPtr duration = table.find(QStringLiteral("playlist"))->childMethods().find(QStringLiteral("crossfade"))->childMethods().find(
        QStringLiteral("duration"));
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(duration->relativeSetter(), Relative::Numeric);
}

// Moves the position of one list step by step, so each check depends on where the step before left
// it: 5, 9, 1, 9, 5, 1, then none.
TEST_F(GroupOSCTest, ThePlaybackPositionIsReadSetAndMoved)
{
    auto one = numbered(QStringLiteral("1"));
    // The numbers have gaps on purpose: in a list of three, 5 cannot be an index, so the address
    // must have been resolved as a cue number.
    auto five = numbered(QStringLiteral("5"));
    auto last = numbered(QStringLiteral("9"));
    auto list = groupOf(GroupCue::ModeCueList, {one, five, last}, QStringLiteral("List"));
    auto timelineGroup = groupOf(GroupCue::ModeTimeline, {}, QStringLiteral("Timeline"));

    // A list without a position answers the word none, while a group that has no position at all
    // answers an empty string.
    EXPECT_EQ(get(list, QStringLiteral("playhead")), QStringLiteral("none"));
    EXPECT_EQ(get(timelineGroup, QStringLiteral("playhead")), QString(QLatin1String("")));

    EXPECT_TRUE(ok(list, QStringLiteral("playhead/5")));
    EXPECT_EQ(list->playbackPosition(), five);
    // The same position is read in two forms: playbackPosition gives the cue number, playheadID
    // its unique ID.
    EXPECT_EQ(get(list, QStringLiteral("playbackPosition")), QStringLiteral("5"));
    EXPECT_EQ(get(list, QStringLiteral("playheadID")), five->uniqueID());

    EXPECT_TRUE(ok(list, QStringLiteral("playhead/next")));
    EXPECT_EQ(list->playbackPosition(), last);
    // Past the end the position starts again at the top.
    EXPECT_TRUE(ok(list, QStringLiteral("playhead"), {QStringLiteral("next")}));
    // The action word came as an argument this time and not in the address; both forms lead to the
    // same move.
    EXPECT_EQ(list->playbackPosition(), one);
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/previous")));
    // Going back wraps as well: previous from the first cue lands on the last.
    EXPECT_EQ(list->playbackPosition(), last);

    // The old spelling still does its work, moving from 9 back to 5, and the reply carries a
    // warning beside the OK status.
    const OscReply deprecated = send(list, QStringLiteral("playheadId"), {QStringLiteral("previous")});
    EXPECT_EQ(deprecated.status, Status::OK);
    EXPECT_EQ(list->playbackPosition(), five);
    // The optional is checked with an assert because the next line reads through it.
    ASSERT_TRUE(deprecated.deprecation.has_value());
    EXPECT_TRUE(deprecated.deprecation->contains(QStringLiteral("playheadID"))) << deprecated.deprecation->toStdString();

    EXPECT_TRUE(ok(list, QStringLiteral("playbackPositionID/") + one->uniqueID()));
    EXPECT_EQ(list->playbackPosition(), one);

    {
        // The capture lives only in this block, so the message it finds must come from the single
        // send below.
        tovratest::LogCapture log;
        // Not an action word: the name of a cue, which does not exist.
        EXPECT_EQ(send(list, QStringLiteral("playhead/Next")).status, Status::Error);
        EXPECT_TRUE(log.contains(QStringLiteral("Group could not find a cue to match 'Next'; not setting playhead.")));
        // A failed lookup leaves the position where it was and does not clear it.
        EXPECT_EQ(list->playbackPosition(), one);
    }
    // The word none clears the position and counts as success, unlike a number that matches
    // nothing.
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/none")));
    EXPECT_EQ(list->playbackPosition(), nullptr);

    // Only a cue list has a position.
    EXPECT_EQ(send(timelineGroup, QStringLiteral("playhead/5")).status, Status::Error);
    // The action words are refused here too, so it is the mode of the group that decides and not
    // whether a cue was found.
    EXPECT_EQ(send(timelineGroup, QStringLiteral("playhead/next")).status, Status::Error);
    // A cue of another list is not this list's position.
    auto other = numbered(QStringLiteral("7"));
    EXPECT_EQ(send(list, QStringLiteral("playhead"), {QStringLiteral("7")}).status, Status::Error);
}

// A sequence step treats the timeline group as one stop. The list is 1, the group holding 2.1 and
// 2.2, then 3.
TEST_F(GroupOSCTest, SequencesPassOverTheCuesInsideATimelineGroup)
{
    auto a = numbered(QStringLiteral("1"));
    auto inner1 = numbered(QStringLiteral("2.1"));
    auto inner2 = numbered(QStringLiteral("2.2"));
    auto timelineGroup = groupOf(GroupCue::ModeTimeline, {inner1, inner2}, QStringLiteral("T"));
    auto b = numbered(QStringLiteral("3"));
    auto list = groupOf(GroupCue::ModeCueList, {a, timelineGroup, b}, QStringLiteral("List"));

    // With no position set, the first step lands on the first cue of the list.
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/nextSequence")));
    EXPECT_EQ(list->playbackPosition(), a);
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/nextSequence")));
    EXPECT_EQ(list->playbackPosition(), timelineGroup);
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/nextSequence")));
    EXPECT_EQ(list->playbackPosition(), b);
    EXPECT_TRUE(ok(list, QStringLiteral("playhead/previousSequence")));
    // Going back from 3 stops at the group itself and not at 2.2, its last child.
    EXPECT_EQ(list->playbackPosition(), timelineGroup);
}

// Setting the current cue of a playlist also starts it, which sets it apart from the position of a
// cue list. The second half covers the playlist switches and the argument types they take.
TEST_F(GroupOSCTest, ThePlaylistCurrentCueIsStartedAndItsSettingsSet)
{
    auto first = numbered(QStringLiteral("1"));
    auto third = numbered(QStringLiteral("3"));
    auto second = numbered(QStringLiteral("2"));
    // Long enough that a started child is still the one playing when the test looks.
    for (const auto& child : {first, second, third}) {
        child->setDuration(10.0);
    }
    // The children stand in the order 1, 2, 3, so asking for 3 jumps over 2 and cannot be confused
    // with a plain step forward.
    auto playlist = groupOf(GroupCue::ModePlaylist, {first, second, third}, QStringLiteral("P"));

    EXPECT_EQ(get(playlist, QStringLiteral("playlist/currentCue")), QStringLiteral("none"));
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/currentCue"), {QStringLiteral("3")}));
    // Either sign of a start is enough: the action already running, or the cue as a whole
    // reporting that it runs.
    EXPECT_TRUE(third->actionRunning || third->isRunning());
    EXPECT_EQ(playlist->playlistPosition(), third);
    EXPECT_EQ(get(playlist, QStringLiteral("playlist/currentCue")), QStringLiteral("3"));
    EXPECT_EQ(get(playlist, QStringLiteral("playlist/currentCueID")), third->uniqueID());
    // The ID travels in the address here, and the change is made while cue 3 is still the current
    // one.
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/currentCueID/") + first->uniqueID()));
    EXPECT_EQ(playlist->playlistPosition(), first);
    EXPECT_EQ(send(playlist, QStringLiteral("playlist/currentCue"), {QStringLiteral("8")}).status, Status::Error);

    auto plain = groupOf(GroupCue::ModeTimeline, {numbered(QStringLiteral("4"))});
    // Cue 4 is a child of this group, so the refusal comes from the group not being a playlist.
    EXPECT_EQ(send(plain, QStringLiteral("playlist/currentCue"), {QStringLiteral("4")}).status, Status::Error);
    // Next and previous do nothing on another group, and say so with ok.
    EXPECT_TRUE(ok(plain, QStringLiteral("playlist/next")));

    // The old spelling still flips the setting.
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlistShuffle/toggle")));
    EXPECT_TRUE(playlist->playlistShuffle());
    // The nested key doShuffle reads the very setting that the old flat key has just flipped.
    EXPECT_EQ(get(playlist, QStringLiteral("playlist/doShuffle")), true);
    // A switch accepts the number 1 and, further down, the text true; raw bytes are refused even
    // when they hold a 1.
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/doLoop"), {1}));
    EXPECT_TRUE(playlist->playlistLoop());
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/doCrossfade"), {QStringLiteral("true")}));
    EXPECT_TRUE(playlist->playlistCrossfade());
    EXPECT_EQ(send(playlist, QStringLiteral("playlist/doLoop"), {QByteArray("\x01")}).status, Status::Error);
    // An unknown key under the playlist namespace is an error and is not silently ignored.
    EXPECT_EQ(send(playlist, QStringLiteral("playlist/nothing")).status, Status::Error);
}

// One duration drives four values: the crossfade itself, the fade out, the fade in, and the
// offset, which is the duration with its sign turned.
TEST_F(GroupOSCTest, TheCrossfadeStretchesAsAWhole)
{
    auto playlist = groupOf(GroupCue::ModePlaylist, {});
    // The defaults are asserted first, since later results such as 6 - 3 = 3 mean little unless
    // the starting point is known.
    ASSERT_EQ(playlist->playlistCrossfadeDuration(), 3.0);
    ASSERT_EQ(playlist->playlistOffsetTime(), -3.0);

    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/crossfade/duration"), {6}));
    EXPECT_EQ(playlist->playlistCrossfadeDuration(), 6.0);
    EXPECT_EQ(playlist->playlistOutFadeDuration(), 6.0);
    EXPECT_EQ(playlist->playlistInFadeDuration(), 6.0);
    EXPECT_EQ(playlist->playlistOffsetTime(), -6.0);

    // The flat key changes the same value as the nested one: 6 less 3 gives 3, and the offset
    // follows to -3.
    EXPECT_TRUE(ok(playlist, QStringLiteral("playlistCrossfadeDuration/-"), {3}));
    EXPECT_EQ(playlist->playlistCrossfadeDuration(), 3.0);
    EXPECT_EQ(playlist->playlistOffsetTime(), -3.0);
    EXPECT_EQ(get(playlist, QStringLiteral("playlist/crossfade/duration")), 3.0);

    EXPECT_TRUE(ok(playlist, QStringLiteral("playlist/crossfade/duration"), {0}));
    // Zero is accepted but raised to the shortest crossfade of 0.05, so the sender gets OK and a
    // value other than the one sent.
    EXPECT_EQ(playlist->playlistCrossfadeDuration(), 0.05);

    EXPECT_EQ(send(playlist, QStringLiteral("playlist/crossfade/duration"), {QStringLiteral("long")}).status, Status::Error);
    EXPECT_EQ(send(playlist, QStringLiteral("playlist/crossfade/duration/extra"), {2}).status, Status::Error);
    // Neither the text nor the address with a surplus part has touched the stored value.
    EXPECT_EQ(playlist->playlistCrossfadeDuration(), 0.05);
}

// Shows three ways of dealing with a value out of range: a relative step on a choice wraps round,
// a direct choice is refused, and a time is pulled to the nearest limit.
TEST_F(GroupOSCTest, TimecodeSettingsStayInTheirRanges)
{
    auto list = groupOf(GroupCue::ModeCueList, {});
    // The key is kept apart from the address because the address may end in a plus, a minus or a
    // surplus part that cannot be read back.
    struct Case {
        const char* address;
        QVariantList args;
        bool accepted;
        const char* key;
        double stored;
    };
    // Both settings start at an end of their range so that the first two rows wrap: 4 plus 1
    // becomes 0, and format 0 minus 1 becomes 3.
    list->setTimecodeStartBehavior(4);
    list->setSmpteFormat(0);
    // The rows share one list and run in order, so a row's stored value may come from an earlier
    // one. The lookback time goes from -4, held at 0, to 1.5 and then by 0.5 to 2.0; a freewheel
    // time of 5 is held at 2.0. Moving a row can change what later rows expect.
    const Case cases[] = {
        {"timecodeStartBehavior/+", {1}, true, "timecodeStartBehavior", 0},
        {"timecodeSMPTEFormat/-", {1}, true, "timecodeSMPTEFormat", 3},
        {"timecodeSMPTEFormat", {4}, false, "timecodeSMPTEFormat", 3},
        {"timecodeSMPTEFormat", {-1}, false, "timecodeSMPTEFormat", 3},
        {"timecodeSMPTEFormat", {1}, true, "timecodeSMPTEFormat", 1},
        {"timecodeSyncMode", {2}, false, "timecodeSyncMode", 0},
        {"timecodeSyncMode/+", {1}, true, "timecodeSyncMode", 1},
        {"timecodeSyncMode/+", {1}, true, "timecodeSyncMode", 0},
        {"timecodeStopBehavior", {2}, true, "timecodeStopBehavior", 2},
        {"timecodeStopBehavior", {3}, false, "timecodeStopBehavior", 2},
        {"timecodeLookbackTime", {-4}, true, "timecodeLookbackTime", 0},
        {"timecodeLookbackTime", {1.5}, true, "timecodeLookbackTime", 1.5},
        {"timecodeLookbackTime/+", {0.5}, true, "timecodeLookbackTime", 2.0},
        {"timecodeFreewheelTime", {5}, true, "timecodeFreewheelTime", 2.0},
        {"timecodeFreewheelTime", {QStringLiteral("soon")}, false, "timecodeFreewheelTime", 2.0},
        {"timecodeFreewheelTime/extra", {1}, false, "timecodeFreewheelTime", 2.0},
        {"timecodeStartBehavior", {QStringLiteral("x")}, false, "timecodeStartBehavior", 0},
    };
    for (const Case& c : cases) {
        const OscReply reply = send(list, QString::fromLatin1(c.address), c.args);
        EXPECT_EQ(reply.status == Status::OK, c.accepted) << c.address << " " << c.args.value(0).toString().toStdString();
        // Read back after refused rows as well, to show that a refusal keeps the old value.
        EXPECT_EQ(get(list, QString::fromLatin1(c.key)).toDouble(), c.stored) << c.address;
    }
    // The capture starts after the table, so the refusals there cannot supply the message looked
    // for, which names both the key and the rejected value.
    tovratest::LogCapture log;
    EXPECT_EQ(send(list, QStringLiteral("timecodeSMPTEFormat"), {4}).status, Status::Error);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Invalid format for OSC command: /timecodeSMPTEFormat - 4")));
}

// Cart sizes are refused when out of range, not pulled to the limit, and a refused move leaves
// both the cue and the grid as they were.
TEST_F(GroupOSCTest, CartSizesAndMovesAreBounded)
{
    auto a = numbered(QStringLiteral("A1"));
    auto b = numbered(QStringLiteral("B1"));
    auto cart = groupOf(GroupCue::ModeCart, {a, b}, QStringLiteral("Cart"));
    struct Case {
        const char* address;
        QVariantList args;
        bool accepted;
        int rows;
    };
    // The rows build on each other from the default of 4: 6 is set, plus 9 gives 15, one more
    // would be 16 and is refused, and minus 14 gives 1, the smallest size. A fraction such as 2.5
    // is refused and not rounded.
    const Case cases[] = {
        {"cartRows", {20}, false, 4},    {"cartRows", {0}, false, 4},        {"cartRows", {2.5}, false, 4},
        {"cartRows", {QStringLiteral("many")}, false, 4}, {"cartRows", {6}, true, 6},         {"cartRows/+", {9}, true, 15},
        {"cartRows/+", {1}, false, 15},  {"cartRows", {1e300}, false, 15},   {"cartRows/-", {14}, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(cart, QString::fromLatin1(c.address), c.args).status == Status::OK, c.accepted) << c.address;
        EXPECT_EQ(cart->cartRows(), c.rows) << c.address;
    }
    // The table above left the cart with one row, so the grid is set to four by four before cues
    // are moved to row 2.
    EXPECT_TRUE(ok(cart, QStringLiteral("cartColumns"), {4}));
    EXPECT_TRUE(ok(cart, QStringLiteral("cartRows"), {4}));

    // The arguments are row first and then column, both counted from 1.
    EXPECT_TRUE(ok(cart, QStringLiteral("moveCartCue/A1"), {2, 3}));
    EXPECT_EQ(cart->rowForCue(*a), 2U);
    EXPECT_EQ(cart->columnForCue(*a), 3U);
    // The cue in the address may be given by its unique ID as well as by its number.
    EXPECT_TRUE(ok(cart, QStringLiteral("moveCartCue/") + b->uniqueID(), {1, 1}));

    auto stranger = numbered(QStringLiteral("Z"));
    // Each entry breaks one rule: a missing column, no cue named, a cue outside the cart, the cart
    // itself, a row of 0, and a row far beyond the grid.
    for (const auto& [address, args] : std::vector<std::pair<QString, QVariantList>>{
             {QStringLiteral("moveCartCue/A1"), {2}},
             {QStringLiteral("moveCartCue"), {2, 3}},
             {QStringLiteral("moveCartCue/Z"), {2, 3}},
             {QStringLiteral("moveCartCue/") + cart->uniqueID(), {2, 3}},
             {QStringLiteral("moveCartCue/A1"), {0, 3}},
             {QStringLiteral("moveCartCue/A1"), {100000, 1}},
         }) {
        EXPECT_EQ(send(cart, address, args).status, Status::Error) << address.toStdString();
    }
    EXPECT_EQ(cart->rowForCue(*a), 2U);
    // The row of 100000 did not make the grid grow to fit.
    EXPECT_EQ(cart->cartRows(), 4);

    auto timelineGroup = groupOf(GroupCue::ModeTimeline, {numbered(QStringLiteral("T1"))});
    // T1 is a child of this group, so only the mode of the group can be the reason for the
    // refusal.
    EXPECT_EQ(send(timelineGroup, QStringLiteral("moveCartCue/T1"), {1, 1}).status, Status::Error);
}

// A timeline group may become a playlist, but a cue list stays what it is, and nothing turns into
// mode 5 by remote control.
TEST_F(GroupOSCTest, ModeChangesKeepListsAndCartsWhatTheyAre)
{
    auto plain = groupOf(GroupCue::ModeTimeline, {});
    auto list = groupOf(GroupCue::ModeCueList, {});
    auto cart = groupOf(GroupCue::ModeCart, {});
    for (const auto& target : {plain, list, cart}) {
        // The cart is among the targets, so mode 5 is refused whatever the group is at the time.
        EXPECT_EQ(send(target, QStringLiteral("mode"), {5}).status, Status::Error);
    }
    EXPECT_TRUE(ok(plain, QStringLiteral("mode"), {6}));
    EXPECT_TRUE(plain->isPlaylist());
    EXPECT_EQ(get(plain, QStringLiteral("mode")), 6);
    // By now the group is a playlist. It may not become a cue list with 0, and 7 and text are no
    // modes at all.
    for (const QVariant& refused : {QVariant(0), QVariant(7), QVariant(QStringLiteral("list"))}) {
        EXPECT_EQ(send(plain, QStringLiteral("mode"), {refused}).status, Status::Error);
    }
    EXPECT_EQ(send(list, QStringLiteral("mode"), {6}).status, Status::Error);
    EXPECT_TRUE(list->isCueList());
    // Looks at the first group again after all refusals; it still has the mode from the one
    // accepted change.
    EXPECT_EQ(plain->groupMode(), GroupCue::ModePlaylist);
}

TEST_F(GroupOSCTest, GroupActionsAndStatus)
{
    auto flagged = numbered(QStringLiteral("1"));
    auto plain = groupOf(GroupCue::ModeTimeline, {flagged, numbered(QStringLiteral("2"))});
    auto cart = groupOf(GroupCue::ModeCart, {});

    // A cart refuses to shuffle, while the timeline group below accepts it.
    EXPECT_EQ(send(cart, QStringLiteral("shuffle")).status, Status::Error);
    EXPECT_TRUE(ok(plain, QStringLiteral("shuffle")));
    // Only the count is checked, because a shuffle of two cues may well give back the same order.
    EXPECT_EQ(plain->cues().size(), 2);

    EXPECT_TRUE(ok(plain, QStringLiteral("collapse")));
    EXPECT_FALSE(plain->isExpanded());
    EXPECT_TRUE(ok(plain, QStringLiteral("expand")));
    EXPECT_TRUE(plain->isExpanded());

    EXPECT_EQ(get(plain, QStringLiteral("isChildFlagged")), false);
    // The flag is set on the child alone; the group's answer is worked out from its children.
    flagged->setFlagged(true);
    EXPECT_EQ(get(plain, QStringLiteral("isChildFlagged")), true);
    EXPECT_EQ(get(plain, QStringLiteral("isChildAuditioning")), false);
    // The base keys still answer.
    EXPECT_EQ(get(plain, QStringLiteral("name")), QStringLiteral("G"));
    // No timecode arrives before timecode following exists; the namespace answers nothing.
    EXPECT_FALSE(send(plain, QStringLiteral("currentTimecode/text")).status.has_value());
}

// The boolean chooses what the pattern is held against: true for cue numbers, false for unique
// IDs. Outsider 11 would fit 1* but lies outside the playlist.
TEST_F(GroupOSCTest, CuesAreFoundByPatternAmongTheDescendants)
{
    auto one = numbered(QStringLiteral("1"));
    auto ten = numbered(QStringLiteral("10"));
    auto two = numbered(QStringLiteral("2"));
    auto inner = groupOf(GroupCue::ModeTimeline, {ten}, QStringLiteral("Inner"));
    auto playlist = groupOf(GroupCue::ModePlaylist, {one, inner, two}, QStringLiteral("P"));
    auto outsider = numbered(QStringLiteral("11"));

    // The result follows the order of the tree, so 10 is found inside the inner group and comes
    // after 1.
    EXPECT_EQ(playlist->cuesMatchingOSCPattern(QStringLiteral("1*"), true), (QList<CuePtr>{one, ten}));
    // The brackets stand for one single character, so 10 does not match although it starts with 1.
    EXPECT_EQ(playlist->cuesMatchingOSCPattern(QStringLiteral("[12]"), true), (QList<CuePtr>{one, two}));
    EXPECT_EQ(playlist->cuesMatchingOSCPattern(ten->uniqueID(), false), QList<CuePtr>{ten});
    EXPECT_TRUE(playlist->cuesMatchingOSCPattern(outsider->uniqueID(), false).isEmpty());
    // A pattern with an unclosed bracket matches nothing, not even cue 1.
    EXPECT_TRUE(playlist->cuesMatchingOSCPattern(QStringLiteral("[1"), true).isEmpty());
}

}  // namespace
