/*
 * Sends remote requests, an address with arguments, to an audio cue and checks the replies, the
 * cue's stored state and, for objects, their live state. A request is split into address parts,
 * matched to actors by TovraOSCActor, and each actor's result is gathered into one Reply. An
 * address that matches nothing yields no actors, which is kept apart from a matched request that
 * is refused. A neighbouring cue is compared after each test to show that nothing leaks over. The
 * object tests add a list of two maps through a global lookup, which has to be cleared again
 * afterwards.
 */
#include "AudioCueTestSupport.h"
#include "AudioMapTestSupport.h"

#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvEnvironment.h"
#include "core/OrvGeometry.h"
#include "core/OrvNotificationCenter.h"
#include "remote/RemoteAccess.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraOSCWorkspace.h"
#include "support/LogCapture.h"

#include <cmath>

namespace {

using namespace audiocuetest;

// Grants full access whatever the passcode, so a refusal seen in these tests comes from the
// request itself and not from missing rights.
class OpenWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

struct Reply {
    // One per actor; empty when the address matched nothing.
    QList<TovraOSCReplyStatus> statuses;
    // The first valid data that any actor returned. For a pattern this shows which match came
    // first.
    QVariant data;
    // Overwritten by each actor in turn, so it holds the last one's message.
    std::optional<QString> deprecation;
    // The check for emptiness is needed because all_of is true for an empty list, which would turn
    // an address that matched nothing into a success.
    bool ok() const { return !statuses.isEmpty() && std::all_of(statuses.cbegin(), statuses.cend(), [](auto s) { return s == TovraOSCReplyStatus::OK; }); }
};

// Turns a stored linear gain into decibels with a floor of −60. A gain of 0.5 gives about −6.02,
// and 0, whose logarithm is minus infinity, gives −60.
double dbOf(float gain) { return gain > 0.0F ? std::max(-60.0, 20.0 * std::log10(double(gain))) : -60.0; }

// A two-channel cue of six seconds through a patch of four outputs, with slices at 2 s
// and 4 s, beside a second cue that no request names.
class AudioCueOSC : public AudioCueFixture {
protected:
    // The order of the patches matters: requests address them by number from 1, so B is number 2
    // and C number 3. The neighbour shares both file and patch with the cue, which makes it the
    // likeliest to be hit by mistake.
    void SetUp() override
    {
        AudioCueFixture::SetUp();
        addPatch(QStringLiteral("A"), 4);
        addPatch(QStringLiteral("B"), 4);
        addPatch(QStringLiteral("C"), 2);
        ASSERT_TRUE(wav(QStringLiteral("tone.wav"), 6.0));
        cue = cueInWorkspace(QStringLiteral("tone.wav"));
        cue->setAudioOutputPatchID(QStringLiteral("B"));
        cue->setSlices({AudioSlice::create(2.0, 2, false), AudioSlice::create(4.0, 1, false)});
        other = cueInWorkspace(QStringLiteral("tone.wav"));
        other->setAudioOutputPatchID(QStringLiteral("B"));
        // Taken as a copy after the setup is complete, since TearDown compares the neighbour's
        // levels with this state.
        otherLevels = other->levels()->copy();
    }
    // Nothing sent to the cue reaches its neighbour.
    void TearDown() override
    {
        EXPECT_TRUE(other->levels()->isEqual(*otherLevels));
        EXPECT_FALSE(other->muteChannels().has_value());
        EXPECT_EQ(other->slices().size(), 0);
        EXPECT_EQ(other->rate(), 1.0);
        AudioCueFixture::TearDown();
    }

    // Runs one request against the cue and gathers what all of its actors answer. Statuses stay
    // empty when the address matches nothing, and an actor that gives no result is recorded as
    // Error.
    Reply send(const QString& address, const QVariantList& args = {})
    {
        TovraOSCMethodParams params;
        params.setAddressParts(address.split(u'/'));
        params.setArgs(args);
        params.setWorkspace(&served);
        Reply reply;
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, params);
        for (const TovraOSCActorPtr& actor : actors) {
            // The result is asked for once per actor and kept, because a second call could apply a
            // relative change twice.
            const std::optional<TovraOSCResult> result = actor->result();
            reply.statuses.append(result ? result->status() : TovraOSCReplyStatus::Error);
            if (result && !reply.data.isValid()) {
                reply.data = result->data();
            }
            reply.deprecation = actor->params().deprecatedMessage();
        }
        return reply;
    }
    // Drops the status. A read that matches nothing gives an invalid QVariant, which converts to 0
    // or an empty string, so an expectation of 0 or "" alone does not prove that the read worked.
    QVariant get(const QString& address) { return send(address).data; }
    // Reads the stored linear gain, not the running one. Rows are inputs and columns outputs, with
    // 0 as the main in both directions.
    float stored(std::uint64_t row, std::uint64_t column) const { return cue->levels()->initialLevelEntryAtRow(row, column).level(); }

    std::shared_ptr<AudioCue> cue;
    std::shared_ptr<AudioCue> other;
    std::shared_ptr<AudioLevelMatrix> otherLevels;
    OpenWorkspace served;
};

// The cases run in order on the same cue and build on each other. Cell 1/2 is first limited to 0
// dB, then goes 6 down to −6 and 2.5 up to −3.5. Output 2 of the main row goes from −6 to −10.
TEST_F(AudioCueOSC, LevelsAreSetByRowAndColumnAbsolutelyAndRelativelyWithinTheWorkspaceRange)
{
    struct Case {
        const char* address;
        QVariantList args;
        std::uint64_t row;
        std::uint64_t column;
        // The level expected after limiting: a main level stops at 12 dB, a crosspoint at 0 dB,
        // and −60 is the bottom.
        double expectedDb;
    };
    const Case cases[] = {
        {"sliderLevel/2", {-6.0}, 0, 2, -6.0},
        // Crosspoints never boost over remote control.
        {"level/1/2", {3.0}, 1, 2, 0.0},
        {"level/0/0", {20.0}, 0, 0, 12.0},
        {"level/1/2/-", {6.0}, 1, 2, -6.0},
        {"level/1/2/+", {2.5}, 1, 2, -3.5},
        {"sliderLevel/2/+", {-4.0}, 0, 2, -10.0},
        // Row and column as arguments, the level after them.
        {"level", {0, 3, -12.0}, 0, 3, -12.0},
        {"sliderLevel", {4, -9.0}, 0, 4, -9.0},
        // A level that is no number is the minimum.
        {"level/2/1", {QStringLiteral("loud")}, 2, 1, -60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(send(QString::fromLatin1(c.address), c.args).ok());
        EXPECT_NEAR(dbOf(stored(c.row, c.column)), c.expectedDb, 1e-3);
    }
    EXPECT_NEAR(get(QStringLiteral("level/1/2")).toDouble(), -3.5, 1e-3);
    EXPECT_NEAR(get(QStringLiteral("sliderLevel/2")).toDouble(), -10.0, 1e-3);
}

TEST_F(AudioCueOSC, PatternsExpandIntoOneActorPerCellInputMajor)
{
    // Rows 0 to 2 are the main and the file's two channels. With columns 1 and 2 that makes six
    // cells, hence six actors.
    const Reply all = send(QStringLiteral("level/*/[12]"), {-20.0});
    EXPECT_EQ(all.statuses.size(), 6);
    EXPECT_TRUE(all.ok());
    for (std::uint64_t row = 0; row <= 2; ++row) {
        EXPECT_NEAR(dbOf(stored(row, 1)), -20.0, 1e-3);
        EXPECT_NEAR(dbOf(stored(row, 2)), -20.0, 1e-3);
    }
    // Outputs beyond the patch and rows beyond the file match nothing.
    EXPECT_TRUE(send(QStringLiteral("level/0/5"), {0.0}).statuses.isEmpty());
    // The file has two channels, so row 2 is the last one. An empty status list, not an error, is
    // what an address outside the matrix gives.
    EXPECT_TRUE(send(QStringLiteral("level/3/1"), {0.0}).statuses.isEmpty());
    // Mute patterns never take the main channel.
    EXPECT_EQ(send(QStringLiteral("mute/channel/*"), {1}).statuses.size(), 4);
    // The set holds the four outputs of patch B without channel 0, which the level patterns above
    // do reach.
    EXPECT_EQ(cue->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{1, 2, 3, 4}));
}

// Covers a relative change by something that is no number, a missing column, an unknown row name,
// a surplus address part, a gang that is no string and a negative output. A relative change is
// stricter than an absolute one, which takes such a value as the minimum.
TEST_F(AudioCueOSC, RefusedLevelRequestsChangeNothing)
{
    tovratest::LogCapture log;
    const auto before = cue->levels()->copy();
    struct Case {
        const char* address;
        QVariantList args;
    };
    const Case cases[] = {
        {"level/1/2/+", {QStringLiteral("x")}},
        {"level/1", {-6.0}},
        {"level/x/1", {-6.0}},
        {"level/1/2/3", {-6.0}},
        {"gang/1/2", {7}},
        {"sliderLevel/-1", {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_FALSE(send(QString::fromLatin1(c.address), c.args).ok());
    }
    EXPECT_TRUE(cue->levels()->isEqual(*before));
    // An unchanged level answers ok and tells no widget.
    int widgetNotes = 0;
    // Counts the notes that tell level widgets to redraw. A request that leaves the level as it
    // was must not post one, and a real change must post exactly one.
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TovraUpdateAudioCueLevelWidgets"), nullptr, [&](const OrvNotification&) { ++widgetNotes; });
    // The stored gain is converted to decibels and sent back, so the change test has to put up
    // with the rounding of that round trip.
    EXPECT_TRUE(send(QStringLiteral("level/0/1"), {dbOf(stored(0, 1))}).ok());
    EXPECT_EQ(widgetNotes, 0);
    EXPECT_TRUE(send(QStringLiteral("level/0/1"), {-30.0}).ok());
    EXPECT_EQ(widgetNotes, 1);
}

// Gang names belong to single cells, and an empty string clears one. Channel names belong to rows
// and serve as addresses too: "left" finds the row named "Left", so case does not matter.
TEST_F(AudioCueOSC, GangsAndInputNamesAreSetPerCell)
{
    EXPECT_TRUE(send(QStringLiteral("gang/1/1"), {QStringLiteral("strings")}).ok());
    EXPECT_EQ(get(QStringLiteral("gang/1/1")).toString(), QStringLiteral("strings"));
    EXPECT_TRUE(send(QStringLiteral("gang/1/1"), {QString()}).ok());
    EXPECT_EQ(get(QStringLiteral("gang/1/1")).toString(), QString());

    EXPECT_TRUE(send(QStringLiteral("inputChannelName/1"), {QStringLiteral("Left")}).ok());
    EXPECT_EQ(cue->nameForInputChannel(1), QStringLiteral("Left"));
    // A row found by its name.
    EXPECT_TRUE(send(QStringLiteral("level/left/1"), {-3.0}).ok());
    EXPECT_NEAR(dbOf(stored(1, 1)), -3.0, 1e-3);
    // Three names for a two-channel file, because row 0 is listed as well.
    EXPECT_EQ(get(QStringLiteral("inputChannelNames")).toList().size(), 3);
    EXPECT_FALSE(send(QStringLiteral("inputChannelName/1/x"), {}).ok());
}

TEST_F(AudioCueOSC, MuteAndSoloToggleSetAndClear)
{
    // The channel may come as an argument or as part of the address. Both toggles here hit channel
    // 3, so the second undoes the first.
    EXPECT_TRUE(send(QStringLiteral("mute/toggle"), {3}).ok());
    EXPECT_EQ(cue->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{3}));
    EXPECT_TRUE(send(QStringLiteral("mute/3/toggle")).ok());
    EXPECT_FALSE(cue->isMuteForChannel(3));
    EXPECT_TRUE(send(QStringLiteral("mute/channel/2"), {true}).ok());
    // Sent twice on purpose: a set with true must leave the channel muted the second time and not
    // act as a toggle.
    EXPECT_TRUE(send(QStringLiteral("mute/channel/2"), {true}).ok());
    EXPECT_EQ(get(QStringLiteral("mute/channel/2")).toBool(), true);
    EXPECT_EQ(get(QStringLiteral("muteChannels")).toList(), QVariantList{2});
    EXPECT_TRUE(send(QStringLiteral("solo/channel/4"), {1}).ok());
    EXPECT_TRUE(cue->isSoloForChannel(4));

    // A map cannot be read as on or off. It is refused and not taken as false, so channel 2 stays
    // muted.
    EXPECT_FALSE(send(QStringLiteral("mute/channel/2"), {QVariantMap()}).ok());
    EXPECT_TRUE(cue->isMuteForChannel(2));
    EXPECT_TRUE(send(QStringLiteral("mute/channel/clear")).ok());
    // Clearing leaves no set at all, not an empty one. The solo set is separate and survives the
    // clearing of the mutes.
    EXPECT_FALSE(cue->muteChannels().has_value());
    EXPECT_TRUE(cue->isSoloForChannel(4));
    EXPECT_TRUE(send(QStringLiteral("solo/clear")).ok());
    EXPECT_FALSE(cue->soloChannels().has_value());
}

// The steps build on each other. Marker 0 goes from 2.0 to 2.5 and on to 3.0, and marker 1 goes
// from one play to three. Later steps rely on the times left behind by the earlier ones.
TEST_F(AudioCueOSC, SlicesAreChangedShiftedAddedAndDeleted)
{
    tovratest::LogCapture log;
    EXPECT_TRUE(send(QStringLiteral("sliceMarker/0/time"), {2.5}).ok());
    EXPECT_TRUE(send(QStringLiteral("sliceMarker/0/time/+"), {0.5}).ok());
    EXPECT_DOUBLE_EQ(cue->slices().at(0)->time(), 3.0);
    EXPECT_DOUBLE_EQ(get(QStringLiteral("sliceMarker/0/time")).toDouble(), 3.0);
    EXPECT_TRUE(send(QStringLiteral("sliceMarker/1/playCount/+"), {2}).ok());
    EXPECT_EQ(cue->slices().at(1)->playCount(), 3);
    // Onto the other marker: refused, the markers stay.
    EXPECT_FALSE(send(QStringLiteral("sliceMarker/0/time"), {4.0}).ok());
    EXPECT_DOUBLE_EQ(cue->slices().at(0)->time(), 3.0);
    EXPECT_FALSE(send(QStringLiteral("sliceMarker/5/time"), {1.0}).ok());
    // The message is only expected at log level 1 or higher, so the second half keeps the test
    // valid when logging is turned down.
    EXPECT_TRUE(log.contains(QStringLiteral("index 5 out of range")) || OrvEnvironment::logLevel() < 1);

    // The whole marker: time and play count; a negative count loops for ever.
    EXPECT_TRUE(send(QStringLiteral("sliceMarker/0"), {1.0, -1}).ok());
    EXPECT_TRUE(cue->slices().at(0)->infiniteLoop());
    EXPECT_EQ(get(QStringLiteral("sliceMarker/0")).toMap().value(QStringLiteral("playCount")).toInt(), -1);
    // An endless count has nothing to add to, so a relative change is refused. The whole marker
    // also needs both values, so a time alone is refused as well.
    EXPECT_FALSE(send(QStringLiteral("sliceMarker/0/playCount/+"), {1}).ok());
    EXPECT_FALSE(send(QStringLiteral("sliceMarker/0"), {1.0}).ok());

    // Moves every marker by the same amount, here from 1.0 and 4.0 to 1.5 and 4.5. Without the
    // sign the request is refused, since one absolute time would put all markers on the same spot.
    EXPECT_TRUE(send(QStringLiteral("sliceMarkers/time/+"), {0.5}).ok());
    EXPECT_DOUBLE_EQ(cue->slices().at(0)->time(), 1.5);
    EXPECT_DOUBLE_EQ(cue->slices().at(1)->time(), 4.5);
    EXPECT_FALSE(send(QStringLiteral("sliceMarkers/time"), {1.0}).ok());

    EXPECT_TRUE(send(QStringLiteral("addSliceMarker"), {3.0, 2}).ok());
    ASSERT_EQ(cue->slices().size(), 3);
    // Only 10 ms from the marker at 3.0, which is too close, so no marker is added.
    EXPECT_FALSE(send(QStringLiteral("addSliceMarker"), {3.01}).ok());
    // The new marker was sorted in between 1.5 and 4.5. Once index 0 is gone, 3.0 is the first
    // one.
    EXPECT_TRUE(send(QStringLiteral("deleteSliceMarker"), {0}).ok());
    ASSERT_EQ(cue->slices().size(), 2);
    EXPECT_DOUBLE_EQ(cue->slices().at(0)->time(), 3.0);
    EXPECT_FALSE(send(QStringLiteral("deleteSliceMarker"), {7}).ok());
    EXPECT_TRUE(send(QStringLiteral("deleteSliceMarkers")).ok());
    EXPECT_TRUE(cue->slices().isEmpty());
    // Deleting from an empty list still answers ok, while the bare list address in the next line
    // does not.
    EXPECT_TRUE(send(QStringLiteral("deleteSliceMarkers")).ok());
    EXPECT_FALSE(send(QStringLiteral("sliceMarkers")).ok());

    EXPECT_TRUE(send(QStringLiteral("lastSlicePlayCount"), {3}).ok());
    EXPECT_EQ(cue->lastSlicePlayCount(), 3);
    // 3 − 5 would be negative, which means endless for a segment's count. The result stops at 0,
    // so the last segment is skipped.
    EXPECT_TRUE(send(QStringLiteral("lastSlicePlayCount/-"), {5}).ok());
    EXPECT_EQ(cue->lastSlicePlayCount(), 0);
}

TEST_F(AudioCueOSC, TimesCountsRateAndSwitches)
{
    EXPECT_TRUE(send(QStringLiteral("startTime"), {1.0}).ok());
    // The relative change starts from the file's end, 6 − 1 = 5.0, although no end time was set
    // before.
    EXPECT_TRUE(send(QStringLiteral("endTime/-"), {1.0}).ok());
    EXPECT_DOUBLE_EQ(*cue->endTime(), 5.0);
    // A span the cue refuses answers error.
    EXPECT_FALSE(send(QStringLiteral("startTime"), {4.99}).ok());
    EXPECT_DOUBLE_EQ(*cue->startTime(), 1.0);
    // A whole cue has to play at least once, unlike a slice, whose count may be 0.
    EXPECT_FALSE(send(QStringLiteral("playCount"), {0}).ok());
    EXPECT_EQ(cue->playCount(), 1);
    EXPECT_TRUE(send(QStringLiteral("playCount/+"), {2}).ok());
    EXPECT_EQ(cue->playCount(), 3);
    EXPECT_TRUE(send(QStringLiteral("infiniteLoop"), {QStringLiteral("toggle")}).ok());
    EXPECT_TRUE(cue->infiniteLoop());

    // A rate out of range is limited to the maximum and still answers ok, in contrast to the times
    // and counts above, which are refused.
    EXPECT_TRUE(send(QStringLiteral("rate"), {100.0}).ok());
    EXPECT_DOUBLE_EQ(cue->rate(), AudioCue::maximumRate);
    EXPECT_TRUE(send(QStringLiteral("rate"), {2.0}).ok());
    EXPECT_TRUE(send(QStringLiteral("rate/-"), {0.5}).ok());
    EXPECT_DOUBLE_EQ(cue->rate(), 1.5);

    // The answer is a number, 0 or 1, and not a boolean, so the type is checked as well as the
    // value.
    EXPECT_EQ(get(QStringLiteral("preservePitch")).metaType().id(), QMetaType::Int);
    EXPECT_TRUE(send(QStringLiteral("preservePitch"), {true}).ok());
    // The remote key is the inverse of the cue's own flag: preserving the pitch means that no
    // pitch shift follows the rate.
    EXPECT_FALSE(cue->doPitchShift());
    EXPECT_EQ(get(QStringLiteral("preservePitch")).toInt(), 1);
    EXPECT_TRUE(send(QStringLiteral("doFade"), {1}).ok());
    EXPECT_TRUE(cue->doFade());
    EXPECT_EQ(get(QStringLiteral("numChannelsIn")).toInt(), 2);
}

TEST_F(AudioCueOSC, OutputPatchesByNumberIDAndTheDeprecatedKey)
{
    // Numbers count from 1 in the order the patches were added. B is 2, and one more leads to C.
    EXPECT_EQ(get(QStringLiteral("audioOutputPatchNumber")).toInt(), 2);
    EXPECT_TRUE(send(QStringLiteral("audioOutputPatchNumber/+"), {1}).ok());
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("C"));
    // Only three patches exist, so 4 is refused and C stays. For IDs, one that names none of the
    // patches and an argument that is no string are refused too.
    EXPECT_FALSE(send(QStringLiteral("audioOutputPatchNumber"), {4}).ok());
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("C"));
    EXPECT_TRUE(send(QStringLiteral("audioOutputPatchID"), {QStringLiteral("A")}).ok());
    EXPECT_FALSE(send(QStringLiteral("audioOutputPatchID"), {QStringLiteral("ndi-output")}).ok());
    EXPECT_FALSE(send(QStringLiteral("audioOutputPatchID"), {3}).ok());
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("A"));
    // The name differs from the ID: "Patch B" selects the patch whose ID is "B".
    EXPECT_TRUE(send(QStringLiteral("audioOutputPatchName"), {QStringLiteral("Patch B")}).ok());
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("B"));

    // The old key still works but its reply carries a deprecation message. Number 0 stands for no
    // patch, which is stored as an empty ID and read back as "none" and 0.
    const Reply old = send(QStringLiteral("patch"), {0});
    EXPECT_TRUE(old.ok());
    EXPECT_TRUE(old.deprecation.has_value());
    EXPECT_EQ(cue->audioOutputPatchID(), QString());
    EXPECT_EQ(get(QStringLiteral("audioOutputPatchName")).toString(), QStringLiteral("none"));
    EXPECT_EQ(get(QStringLiteral("audioOutputPatchNumber")).toInt(), 0);
}

// Sends each of 28 odd addresses with each of six odd argument lists, among them none at all, raw
// bytes, not-a-number and huge values. The replies are not looked at: what counts is that each
// request returns and that levels, slices and patch are unchanged.
TEST_F(AudioCueOSC, MalformedRequestsAreAnsweredAndLeaveTheCueAsItWas)
{
    tovratest::LogCapture log;
    const auto levels = cue->levels()->copy();
    // The first entry is an empty argument list, which turns the request into a bare address.
    const QVariantList junk[] = {{}, {QVariantMap()}, {QByteArray("\x00\xff", 2)}, {std::nan("")}, {1e300, -1e300}, {QStringLiteral("{1,2,3}")}};
    const char* addresses[] = {"level", "level/*", "level/1/2/x/+", "sliderLevel/+", "gang/1/1/+", "mute", "mute/object/x", "mute/objectID/*",
                               "solo/x/y/z", "inputChannelName", "sliceMarker", "sliceMarker/0/x", "sliceMarker/-1/time", "sliceMarkers/time",
                               "deleteSliceMarker", "objectLevel/0/x", "objectIDLevel/0/x", "liveAverageLevel/0/1", "audioTrackID",
                               "audioMapID", "audioMapNumber", "rate/live/+", "playCount/+/x", "object/x/name", "objectID/x",
                               "audioOutputPatch/name", "patchList", "liveRate"};
    for (const char* address : addresses) {
        for (const QVariantList& args : junk) {
            (void)send(QString::fromLatin1(address), args);
        }
    }
    EXPECT_TRUE(cue->levels()->isEqual(*levels));
    EXPECT_EQ(cue->slices().size(), 2);
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("B"));
}

// A map of two objects whose stored changes are kept with the undo description they came
// with, beside a cue with two objects of its own.
class RemoteMap : public AudioMap {
public:
    QString uniqueID() const override { return QStringLiteral("MAP"); }
    QString name() const override { return QStringLiteral("Stage"); }
    AudioObjectCollectionPtr audioObjects() const override { return objects; }
    AudioObjectStates audioObjectStates() const override { return states; }
    // Without an algorithm the map works out no levels, which these tests do not need.
    std::shared_ptr<AudioLevelsAlgorithm> algorithm() const override { return nullptr; }
    // Replaces the whole collection and notes the description, even an empty one. The list of
    // descriptions thus shows how many stored changes reached the map and which of them were
    // named.
    bool setAudioObjects(const AudioObjectCollectionPtr& changed, const QString& undoDescription) override
    {
        objects = changed;
        descriptions.append(undoDescription);
        return true;
    }

    AudioObjectCollectionPtr objects = std::make_shared<AudioObjectCollection>(QList<OrvAudioObjectPtr>{
        std::make_shared<OrvAudioObject>(QStringLiteral("M1"), QStringLiteral("Bell"), QPointF(5.0, 5.0), 2.0),
        std::make_shared<OrvAudioObject>(QStringLiteral("M2"), QStringLiteral("Drum"), QPointF(6.0, 6.0), 0.0)});
    // Stays empty, so the map's objects have no live state. The live requests rely on this to be
    // refused.
    AudioObjectStates states;
    QStringList descriptions;
};

// Inherits its own collection with the same IDs and names, M1 and M2, so a change sent to the
// wrong map would go missing from the one the tests look at.
class FirstMap : public RemoteMap {
public:
    QString uniqueID() const override { return QStringLiteral("MAP0"); }
    QString name() const override { return QStringLiteral("Foyer"); }
};

// The cue's map second in the list, after one of the same kind.
class TwoMaps : public ListedAudioMaps {
public:
    // The order gives the maps their numbers, 1 for Foyer and 2 for the cue's map.
    QList<AudioMapPtr> audioMaps() const override { return {first, map}; }
    std::shared_ptr<AudioMap> first = std::make_shared<FirstMap>();
    std::shared_ptr<RemoteMap> map = std::make_shared<RemoteMap>();
};

// Adds two objects to the cue and assigns it a map with two more, so that requests can reach
// either owner. The cue's objects have IDs starting with C, the map's with M.
class AudioCueObjectOSC : public AudioCueOSC {
protected:
    void SetUp() override
    {
        AudioCueOSC::SetUp();
        // The lookup is global and captures this fixture. It answers only for the fixture's own
        // workspace and gives no maps to any other.
        AudioMapSettingsLookup::set([this](const CueWorkspace& w) -> AudioMapSettingsPtr { return &w == &workspace ? maps : nullptr; });
        cue->setAudioObjectCollection(std::make_shared<AudioObjectCollection>(QList<OrvAudioObjectPtr>{
            std::make_shared<OrvAudioObject>(QStringLiteral("C1"), QStringLiteral("Bass"), QPointF(1.0, 2.0), 1.0),
            std::make_shared<OrvAudioObject>(QStringLiteral("C2"), QStringLiteral("Voice"), QPointF(3.0, 4.0), 0.0)}));
        cue->setAudioMapID(QStringLiteral("MAP"));
    }
    void TearDown() override
    {
        // Has to go before the fixture does, since the lambda holds a pointer to it.
        AudioMapSettingsLookup::set(nullptr);
        AudioCueOSC::TearDown();
    }
    OrvAudioObjectPtr own(const QString& id) const { return cue->audioObjectCollection()->audioObjectWithUniqueID(id); }
    // Fetches the object from the current collection on every call, because a stored change puts a
    // new collection in place of the old one.
    OrvAudioObjectPtr ofMap(const QString& id) const { return maps->map->objects->audioObjectWithUniqueID(id); }

    std::shared_ptr<TwoMaps> maps = std::make_shared<TwoMaps>();
};

// "object" finds by name whatever the case, and "objectID" finds by ID. Both search the cue's
// objects and those of its map, and each answer comes from the object's owner.
TEST_F(AudioCueObjectOSC, ProxiesAnswerForTheCuesObjectsFirstThenTheMaps)
{
    struct Case {
        const char* address;
        QVariant expected;
    };
    // The full answer for one object. A colour that was never set reads as "none", not as an empty
    // string.
    const QVariantMap bass{{QStringLiteral("uniqueID"), QStringLiteral("C1")},
                           {QStringLiteral("name"), QStringLiteral("Bass")},
                           {QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), 2.0}}},
                           {QStringLiteral("spread"), 1.0},
                           {QStringLiteral("colorName"), QStringLiteral("none")}};
    const Case cases[] = {
        {"object/Bass", bass},
        {"object/bass/uniqueID", QStringLiteral("C1")},
        {"objectID/C2/name", QStringLiteral("Voice")},
        {"objectID/M1/name", QStringLiteral("Bell")},
        {"object/Voice/position", QVariantMap{{QStringLiteral("x"), 3.0}, {QStringLiteral("y"), 4.0}}},
        {"object/Voice/position/X", 3.0},
        {"object/Drum/position/y", 6.0},
        {"object/Bell/spread", 2},
        {"object/Bass/colorName", QStringLiteral("none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const Reply reply = send(QString::fromLatin1(c.address));
        EXPECT_TRUE(reply.ok());
        // QVariant compares numbers by value, so the int 2 in the table matches a spread held as a
        // double.
        EXPECT_EQ(reply.data, c.expected);
    }
    // A pattern reaches the cue's objects before the map's, each by its own name.
    const Reply bees = send(QStringLiteral("object/b*/uniqueID"));
    // The pattern matches Bass and Bell. Reply keeps the first valid data, so C1 shows that the
    // cue's object was asked first.
    ASSERT_EQ(bees.statuses.size(), 2);
    EXPECT_EQ(bees.data.toString(), QStringLiteral("C1"));
    EXPECT_EQ(send(QStringLiteral("object/*")).statuses.size(), 4);
    // Nothing matched, and a key no object has.
    EXPECT_TRUE(send(QStringLiteral("objectID/nope/name")).statuses.isEmpty());
    EXPECT_TRUE(send(QStringLiteral("object/Nobody")).statuses.isEmpty());
    EXPECT_TRUE(send(QStringLiteral("object/Bass/depth")).statuses.isEmpty());
    // No axis z exists, so this is not answered ok, and neither is an address that stops before
    // naming an object.
    EXPECT_FALSE(send(QStringLiteral("object/Bass/position/z")).ok());
    EXPECT_FALSE(send(QStringLiteral("object")).ok());
    // The list holds only the cue's own two objects, although single requests reach the map's as
    // well.
    EXPECT_EQ(get(QStringLiteral("objects")).toList(), QVariantList{bass} + QVariantList{own(QStringLiteral("C2"))->dictionaryForOSC()});
}

// The cases run in order, each on what the last one left. Refused ones must leave no trace, which
// the checks after the loop confirm through the final values.
TEST_F(AudioCueObjectOSC, SetsThroughProxiesAreStoredByTheObjectsOwner)
{
    struct Case {
        const char* address;
        QVariantList args;
        bool ok;
    };
    const Case cases[] = {
        {"object/Bass/position", {7.0, 8.0}, true},
        {"object/Bass/position/x/+", {0.5}, true},
        // What is no number reads as 0.
        {"object/Bass/position/y", {QStringLiteral("high")}, true},
        {"object/Bass/position/x/+", {}, false},
        {"object/Bass/position", {1.0}, false},
        {"object/Voice/spread", {2.5}, true},
        {"object/Voice/spread/+", {1}, true},
        {"object/Voice/spread", {-1}, false},
        {"object/Bass/colorName", {QStringLiteral("Blue")}, true},
        {"object/Bass/colorName", {QStringLiteral("None")}, true},
        {"object/Voice/colorName", {QStringLiteral("Red")}, true},
        {"object/Voice/uniqueID", {QStringLiteral("X")}, false},
        // Names stay unique among the cue's own objects; a name only the map has is free.
        {"object/Voice/name", {QStringLiteral("Bass")}, false},
        {"object/Voice/name", {QStringLiteral("Voice")}, true},
        {"object/Voice/name", {QStringLiteral("Drum")}, true},
        {"object/Drum/name", {7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(send(QString::fromLatin1(c.address), c.args).ok(), c.ok);
    }
    // Bass was put at (7, 8), moved by 0.5 to 7.5, and then its y was set from a word, which reads
    // as 0.
    EXPECT_EQ(own(QStringLiteral("C1"))->position(), QPointF(7.5, 0.0));
    // 2.5 and one more end at 4.0 and not at 3.5, so the stored spread comes out as a whole
    // number.
    EXPECT_EQ(own(QStringLiteral("C2"))->spread(), 4.0);
    EXPECT_EQ(own(QStringLiteral("C2"))->color(), QStringLiteral("Red"));
    // Setting "None" after "Blue" clears the colour: it is stored as an empty string and not as
    // the word.
    EXPECT_EQ(own(QStringLiteral("C1"))->color(), QString());
    EXPECT_EQ(own(QStringLiteral("C2"))->name(), QStringLiteral("Drum"));
    // The cue changed its own objects; the map was not asked.
    EXPECT_TRUE(maps->map->descriptions.isEmpty());
    EXPECT_EQ(ofMap(QStringLiteral("M2"))->name(), QStringLiteral("Drum"));

    // The map's objects go to the map, a rename as one named undo step, a move as none.
    EXPECT_TRUE(send(QStringLiteral("objectID/M1/name"), {QStringLiteral("Gong")}).ok());
    // Names must be unique within the map too. M2 is already called Drum, so M1 is refused and no
    // description is recorded for it.
    EXPECT_FALSE(send(QStringLiteral("objectID/M1/name"), {QStringLiteral("Drum")}).ok());
    EXPECT_TRUE(send(QStringLiteral("objectID/M1/position/x"), {9.0}).ok());
    // Exactly two entries: the named rename and the move with its empty description.
    EXPECT_EQ(maps->map->descriptions, (QStringList{QStringLiteral("update map object name"), QString()}));
    EXPECT_EQ(ofMap(QStringLiteral("M1"))->name(), QStringLiteral("Gong"));
    EXPECT_EQ(ofMap(QStringLiteral("M1"))->position(), QPointF(9.0, 5.0));
    // The map's objects were changed in place of being copied into the cue, so the cue still has
    // two.
    EXPECT_EQ(cue->audioObjectCollection()->count(), 2);
}

// Live requests write to the active state kept for each object and leave the stored object alone.
// After the moves the state is at (4, 4) with spread 3, while the object still has (1, 2) and 1.
TEST_F(AudioCueObjectOSC, LivePositionsAndSpreadsChangeOnlyTheLiveState)
{
    const AudioObjectActiveStatePtr state = cue->audioObjectStates().value(QStringLiteral("C1"));
    // Fatal, because the state is dereferenced below.
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(send(QStringLiteral("object/Bass/position/live"), {4.0, 4.0}).ok());
    EXPECT_EQ(state->position(), QPointF(4.0, 4.0));
    EXPECT_EQ(get(QStringLiteral("object/Bass/position/x/live")).toDouble(), 4.0);
    EXPECT_TRUE(send(QStringLiteral("object/Bass/spread/live"), {3}).ok());
    EXPECT_DOUBLE_EQ(state->spread(), 3.0);
    EXPECT_EQ(own(QStringLiteral("C1"))->position(), QPointF(1.0, 2.0));
    EXPECT_EQ(own(QStringLiteral("C1"))->spread(), 1.0);

    // A map object without a live state has no live position or spread.
    EXPECT_FALSE(send(QStringLiteral("object/Bell/position/live")).ok());
    EXPECT_FALSE(send(QStringLiteral("object/Bell/spread/live"), {1}).ok());
    const AudioObjectOscProxy proxy;
    // Asked directly for an ID that no state has, the cue answers with marker values, an invalid
    // point or a spread of −1, which no real spread can be.
    EXPECT_TRUE(OrvIsInvalidPoint(cue->oscProxyLivePosition(proxy, QStringLiteral("nope"))));
    EXPECT_EQ(cue->oscProxyLiveSpread(proxy, QStringLiteral("nope")), -1.0);
    EXPECT_EQ(cue->oscProxyLiveSpread(proxy, QString()), -1.0);
}

// An address below audioMap is passed on to the map the cue has chosen. That narrows the search to
// the map's objects: Drum is found there while the cue's Bass is not.
TEST_F(AudioCueObjectOSC, RequestsBelowTheAudioMapReachTheCuesMap)
{
    EXPECT_EQ(get(QStringLiteral("audioMap/uniqueID")).toString(), QStringLiteral("MAP"));
    EXPECT_EQ(get(QStringLiteral("audioMapName")).toString(), QStringLiteral("Stage"));
    const QVariantMap whole = get(QStringLiteral("audioMap")).toMap();
    EXPECT_EQ(whole.value(QStringLiteral("name")).toString(), QStringLiteral("Stage"));
    EXPECT_EQ(whole.value(QStringLiteral("objects")).toList().size(), 2);
    EXPECT_EQ(get(QStringLiteral("audioMap/objects")).toList(), maps->map->objects->audioObjectsForOSC());
    // Below the map, only the map's objects are seen.
    EXPECT_EQ(get(QStringLiteral("audioMap/object/Drum/uniqueID")).toString(), QStringLiteral("M2"));
    EXPECT_TRUE(send(QStringLiteral("audioMap/object/Bass")).statuses.isEmpty());
    EXPECT_TRUE(send(QStringLiteral("audioMap/objectID/M2/spread"), {4}).ok());
    EXPECT_EQ(ofMap(QStringLiteral("M2"))->spread(), 4.0);
    EXPECT_TRUE(send(QStringLiteral("audioMap/noSuchKey")).statuses.isEmpty());
    // The ID can be read but not set.
    EXPECT_FALSE(send(QStringLiteral("audioMap/uniqueID"), {QStringLiteral("X")}).ok());

    // The map by its place in the list and by name.
    struct Case {
        const char* address;
        QVariantList args;
        bool ok;
        const char* mapID;
    };
    // Each case starts from the map the last one left. Number 2 less 1 selects Foyer, 3 is out of
    // range and changes nothing, and 2 goes back. The word "x" reads as 0, which means no map and
    // is accepted. The last case restores MAP for the check below.
    const Case cases[] = {
        {"audioMapNumber/-", {1}, true, "MAP0"},
        {"audioMapNumber", {3}, false, "MAP0"},
        {"audioMapNumber", {2}, true, "MAP"},
        {"audioMapName", {QStringLiteral("Foyer")}, true, "MAP0"},
        {"audioMapName", {QStringLiteral("Nowhere")}, false, "MAP0"},
        {"audioMapName", {QStringLiteral("none")}, true, ""},
        {"audioMapNumber", {QStringLiteral("x")}, true, ""},
        {"audioMapID", {QStringLiteral("MAP")}, true, "MAP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(send(QString::fromLatin1(c.address), c.args).ok(), c.ok);
        EXPECT_EQ(cue->audioMapID(), QString::fromLatin1(c.mapID));
    }
    EXPECT_EQ(get(QStringLiteral("audioMapNumber")).toInt(), 2);

    // A cue without a map answers nothing below it.
    cue->setAudioMapID(QString());
    EXPECT_TRUE(send(QStringLiteral("audioMap/uniqueID")).statuses.isEmpty());
    // Bell belonged to the map, so without one it can no longer be found by name either.
    EXPECT_TRUE(send(QStringLiteral("object/Bell")).statuses.isEmpty());
    EXPECT_EQ(get(QStringLiteral("audioMapName")).toString(), QStringLiteral("none"));
}

}  // namespace
