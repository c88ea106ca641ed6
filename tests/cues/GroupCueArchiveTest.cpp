/*
 * Checks that a group cue survives being written to a keyed archive and read back, and that it can
 * be rebuilt from a state dictionary. The archive tests build a group in memory, pass it through
 * roundTrip and compare the copy; overridden encoders let a test write values an ordinary group
 * would not. The state tests start from child IDs alone and turn them into child cues in a
 * separate relink step. A cue's short name is also its unique ID here, so names and IDs are
 * compared with the same texts.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

using namespace grouptest;

namespace {

// A group that claims to be written by an older build.
class OldBuildGroupCue : public GroupCue {
public:
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // The whole group goes in first, so the archive still reads as an ordinary one and the
        // build number is simply added after it.
        GroupCue::encodeWithCoder(coder);
        coder.encodeInt64(build, QStringLiteral("buildNumber"));
    }
    std::int64_t build = 0;
};

// Made directly: as a class of the archive it would take the group's name.
template <typename T>
std::shared_ptr<T> makeGroup()
{
    auto cue = std::make_shared<T>();
    // make_shared only runs the constructor, so the defaults have to be set by hand before a test
    // changes any of them.
    cue->initDefaults();
    return cue;
}

// ASSERT macros can't be used in a function that returns a value, so a failure here is recorded
// and the test goes on, possibly with null. Callers therefore assert on the result before they use
// it. The copy is asked for as a GroupCue even when a derived test class was written.
std::shared_ptr<GroupCue> roundTrip(const CuePtr& cue)
{
    const QByteArray data = cuetest::archiveOf(cue);
    EXPECT_FALSE(data.isEmpty());
    OrvError error;
    auto back = cuetest::cueFromArchive<GroupCue>(data, &error);
    EXPECT_NE(back, nullptr) << error.description().toStdString();
    return back;
}

TEST(GroupCueArchive, AGroupWithChildrenRoundTrips)
{
    auto list = group(0, QStringLiteral("Main"));
    auto a = testCue(QStringLiteral("A"));
    a->setPreWait(1.5);
    auto inner = group(2, QStringLiteral("Inner"));
    inner->setPostWait(4.0);
    inner->setExpanded(false);
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    // Two levels are built: A, Inner and C stand in the list, and B stands in Inner. B joins after
    // Inner has been added, which is fine as long as the tree is complete before it is archived.
    list->addCue(a);
    list->addCue(inner);
    list->addCue(c);
    inner->addCue(b);
    // Set on the last child so that a restored position (C) could be told from a fresh start at
    // the first cue (A).
    list->setPlaybackPosition(c);
    list->setSyncToTimecode(true);
    list->setSyncMode(1);
    list->setLtcSyncSourceUID(QStringLiteral("dev-1"));
    // Channel 3 and a freewheel time of 1.5 differ from the defaults of 1 and 0.25, so a value
    // lost on the way can't pass by chance.
    list->setLtcSyncChannel(3);
    list->setTimecodeFreewheelTime(1.5);

    auto back = roundTrip(list);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isCueList());
    EXPECT_EQ(names(back->cues()), texts({"A", "Inner", "C"}));
    EXPECT_EQ(back->storedCuesUniqueIDs(), texts({"A", "Inner", "C"}));
    EXPECT_TRUE(back->syncToTimecode());
    EXPECT_EQ(back->syncMode(), 1);
    EXPECT_EQ(back->ltcSyncSourceUID(), QStringLiteral("dev-1"));
    EXPECT_EQ(back->ltcSyncChannel(), 3);
    EXPECT_DOUBLE_EQ(back->timecodeFreewheelTime(), 1.5);
    // The position is not archived: a read list starts at its first cue.
    EXPECT_EQ(back->playbackPosition()->name(), QStringLiteral("A"));
    // The children must point to the group that was read, not to the one that was written.
    for (const CuePtr& child : back->cues()) {
        EXPECT_EQ(child->parent().get(), static_cast<CueContainer*>(back.get()));
    }
    // Children are handed out as plain cues; the cast gives null if the nested group did not come
    // back as a group.
    auto innerBack = std::dynamic_pointer_cast<GroupCue>(back->objectInCuesAtIndex(1));
    ASSERT_NE(innerBack, nullptr);
    EXPECT_EQ(innerBack->groupMode(), 2);
    EXPECT_FALSE(innerBack->isExpanded());
    EXPECT_DOUBLE_EQ(innerBack->postWait(), 4.0);
    EXPECT_EQ(names(innerBack->cues()), texts({"B"}));
    EXPECT_DOUBLE_EQ(back->objectInCuesAtIndex(0)->preWait(), 1.5);
}

TEST(GroupCueArchive, PlaylistOptionsAndTheirDefaults)
{
    auto playlist = group(6, QStringLiteral("P"));
    playlist->setPlaylistLoop(true);
    playlist->setPlaylistCrossfade(true);
    // Differs from the default of -3.0, with which two 3 s fades overlap fully and take 3 + 3 - 3
    // = 3 s.
    playlist->setPlaylistOffsetTime(-1.0);
    playlist->setSecondTriggerAction(6);
    auto back = roundTrip(playlist);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->playlistLoop());
    EXPECT_TRUE(back->playlistCrossfade());
    // Shuffle was never switched on above, so this shows that an untouched option keeps its
    // default next to changed ones.
    EXPECT_FALSE(back->playlistShuffle());
    EXPECT_DOUBLE_EQ(back->playlistOffsetTime(), -1.0);
    // 3 s fades overlapping by 1 s take 5 s in all.
    EXPECT_DOUBLE_EQ(back->playlistCrossfadeDuration(), 5.0);
    EXPECT_EQ(back->secondTriggerAction(), 6);
}

// Reading depends on the build number in the archive. The cases stand on both sides of the limit:
// a cart from build 4999 has its child's pre-wait of 2.0 reset to 0.0, while one from 5000 keeps
// it.
TEST(GroupCueArchive, OldCartsLoseTheirChildrensPreWaits)
{
    struct Case {
        std::int64_t build;
        double preWait;
    };
    for (const Case& c : {Case{4999, 0.0}, Case{5000, 2.0}}) {
        SCOPED_TRACE(c.build);
        auto cart = makeGroup<OldBuildGroupCue>();
        cart->build = c.build;
        cart->setGroupMode(5);
        auto a = testCue(QStringLiteral("A"));
        a->setPreWait(2.0);
        cart->addCue(a);
        auto back = roundTrip(cart);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->countOfCues(), 1);
        EXPECT_DOUBLE_EQ(back->objectInCuesAtIndex(0)->preWait(), c.preWait);
    }
}

TEST(GroupCueArchive, AnArchivedUnknownModeKeepsTheDefault)
{
    // Written through the property path would be refused; write the number raw.
    class BadMode : public OldBuildGroupCue {
    public:
        void encodeWithCoder(OrvKeyedArchiver& coder) const override
        {
            OldBuildGroupCue::encodeWithCoder(coder);
            // Written after the base classes have done their part, so that 42 is what the reader
            // meets under this key.
            coder.encodeObject(42, QStringLiteral("groupMode"));
        }
    };
    auto raw = makeGroup<BadMode>();
    raw->build = 6000;
    // The capture must exist before the round trip, because the error is logged while the archive
    // is being read.
    tovratest::LogCapture log;
    auto back = roundTrip(raw);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->groupMode(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unknown group mode: 42")));
}

TEST(GroupCueState, KeysDescriptorsAndCanonicalNames)
{
    auto g = Cue::create<GroupCue>();
    const QStringList keys = g->stateKeys();
    // The group's own keys follow those of the base table, so cutting off the base count leaves
    // just them. The comparison covers their order too.
    const QStringList own = keys.mid(Cue::basePropertyTable().stateKeys().size());
    EXPECT_EQ(own, texts({"cuesUniqueIDs", "groupMode", "cartUniqueIDs", "cartRows", "cartColumns", "syncToTimecode",
                          "timecodeStartBehavior", "timecodeLookbackTime", "timecodeStopBehavior", "timecodeFreewheelTime",
                          "syncMode", "smpteFormat", "mtcSyncSourceName", "ltcSyncSourceUID", "ltcSyncChannel",
                          "playlistOutFade", "playlistInFade", "playlistShuffle", "playlistLoop", "playlistCrossfade", "playlistOffsetTime",
                          "playlistCrossfadeDuration", "primaryPlaybackPositionID", "autoShuffledCuesUniqueIDs"}));
    EXPECT_TRUE(g->transientStateKeys().contains(QStringLiteral("primaryPlaybackPositionID")));
    EXPECT_TRUE(g->transientStateKeys().contains(QStringLiteral("autoShuffledCuesUniqueIDs")));
    EXPECT_EQ(g->unsafeStateKeys(), (QSet<QString>{QStringLiteral("cuesUniqueIDs"), QStringLiteral("cartUniqueIDs")}));

    struct Case {
        const char* key;
        const char* canonical;
    };
    // The first three are short names that lead to the key holding IDs, and "groupMode" is already
    // canonical. "cueTarget" leads to a key outside the group's own list above, so the lookup must
    // also cover the base keys.
    for (const Case& c : {Case{"playbackPosition", "primaryPlaybackPositionID"}, Case{"cues", "cuesUniqueIDs"},
                          Case{"cart", "cartUniqueIDs"}, Case{"groupMode", "groupMode"}, Case{"cueTarget", "theCueTargetUniqueID"}}) {
        EXPECT_EQ(g->canonicalStateKeyForKey(QString::fromLatin1(c.key)), QString::fromLatin1(c.canonical));
    }
    const auto mode = g->undoDescriptorForStateKey(QStringLiteral("groupMode"));
    EXPECT_EQ(mode->singular(), QStringLiteral("group cue mode"));
    EXPECT_EQ(mode->plural(), QStringLiteral("group cue modes"));
    const auto offset = g->undoDescriptorForStateKey(QStringLiteral("playlistOffsetTime"));
    EXPECT_EQ(offset->singular(), QStringLiteral("playlist crossfade time"));
}

TEST(GroupCueState, AGroupReadFromItsStateDictionaryRelinksItsChildren)
{
    auto a = testCue(QStringLiteral("A"));
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    auto owner = group(3, QStringLiteral("Owner"));
    // B already has a parent when the relink runs, which is what makes it stay out of the new
    // group.
    owner->addCue(b);

    auto list = group(0, QStringLiteral("L"));
    QVariantMap state;
    // Every state key is copied to get a complete dictionary, and then just the child IDs are
    // replaced.
    for (const QString& key : list->stateKeys()) {
        state.insert(key, list->copyOfValueForStateKey(key));
    }
    state.insert(QStringLiteral("cuesUniqueIDs"), texts({"A", "B", "C", "missing"}));
    auto read = Cue::initWithStateDictionary<GroupCue>(state);
    // Before the relink the IDs are kept exactly as given, even the one that has no cue.
    EXPECT_EQ(read->storedCuesUniqueIDs(), texts({"A", "B", "C", "missing"}));
    EXPECT_TRUE(read->cues().isEmpty());

    StateSourcesByID objects{{QStringLiteral("A"), a}, {QStringLiteral("B"), b}, {QStringLiteral("C"), c}};
    // A and C are free and get adopted. B stays with Owner and "missing" has no object, so both
    // drop out of the stored IDs as well.
    read->relinkWithObjects(objects);
    EXPECT_EQ(names(read->cues()), texts({"A", "C"}));
    EXPECT_EQ(read->storedCuesUniqueIDs(), texts({"A", "C"}));
    EXPECT_EQ(b->parent().get(), static_cast<CueContainer*>(owner.get()));
    EXPECT_EQ(a->parent().get(), static_cast<CueContainer*>(read.get()));
    EXPECT_EQ(read->playbackPosition(), nullptr);

    // A child that no longer comes back loses its parent, and the position with it.
    read->setPlaybackPosition(c);
    // This changes the stored IDs alone; the children follow at the next relink.
    read->setCuesUniqueIDs(texts({"A"}));
    read->relinkWithObjects(objects);
    EXPECT_EQ(names(read->cues()), texts({"A"}));
    EXPECT_FALSE(c->parent());
    EXPECT_EQ(read->playbackPosition(), nullptr);
}

TEST(GroupCueState, ChildrenChangesAreRecordedInTheCuesCollection)
{
    // Declared first so that it is destroyed last, since the list is given just its address.
    cuetest::TestWorkspace workspace;
    const StateCollectionPtr collection = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"));
    auto list = group(0, QStringLiteral("L"));
    list->setWorkspace(&workspace);
    // The list is registered while still empty, so the IDs found at the end must come from the two
    // additions.
    collection->addStateForObject(list.get());
    list->addCue(testCue(QStringLiteral("A")));
    list->addCue(testCue(QStringLiteral("B")));
    EXPECT_EQ(collection->valueForKeyOfObjectID(QStringLiteral("cuesUniqueIDs"), QStringLiteral("L")), QVariant(texts({"A", "B"})));
}

}  // namespace
