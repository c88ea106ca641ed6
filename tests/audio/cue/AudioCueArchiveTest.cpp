/*
 * Checks which values an audio cue starts with and what survives being archived and read back,
 * including archives from earlier builds. There are two ways in: archivedAndRead writes a live cue
 * and reads the result, while readRaw takes a build number and bare key values, so that a test can
 * leave keys out or give them odd values. Tests that create cues themselves call
 * registerAudioCueClasses first. The defaults in the first test are also what the later tests
 * expect when a key is missing or refused.
 */
#include "AudioCueTestSupport.h"

#include "fade/Fade.h"
#include "support/LogCapture.h"

namespace {

using namespace audiocuetest;

// Wraps a slice as a coded object inside a variant, the form in which it can stand in a raw list
// of archive values.
QVariant sliceValue(double time, std::int64_t count, bool loop) { return QVariant::fromValue(OrvCodingPtr(AudioSlice::create(time, count, loop))); }

TEST(AudioCueModel, DefaultsAreThoseOfANewCue)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    EXPECT_EQ(cue->type(), QStringLiteral("Audio"));
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("default"));
    EXPECT_EQ(cue->track(), -1);
    EXPECT_EQ(cue->startTime(), 0.0);
    EXPECT_EQ(cue->endTime(), 0.0);
    EXPECT_EQ(cue->playCount(), 1);
    EXPECT_FALSE(cue->infiniteLoop());
    EXPECT_EQ(cue->rate(), 1.0);
    EXPECT_TRUE(cue->doPitchShift());
    EXPECT_TRUE(cue->slices().isEmpty());
    EXPECT_EQ(cue->lastSlicePlayCount(), 1);
    EXPECT_FALSE(cue->lastSliceInfiniteLoop());
    EXPECT_EQ(cue->waveformVisibleChannel(), -1);
    ASSERT_TRUE(cue->levels());
    // Row 0 and column 0 are included in the 1025, so valid indices run from 0 to 1024.
    EXPECT_EQ(cue->levels()->rows(), 1025U);
    EXPECT_EQ(cue->levels()->columns(), 1025U);
    // Unity master, main levels and the diagonal; other crosspoints silent.
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(0, 0).level(), 1.0F);
    // Entry 2,2 lies on the diagonal and passes at full level, while 1,2 is a crosspoint off it
    // and starts silent.
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(2, 2).level(), 1.0F);
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(1, 2).level(), 0.0F);
    EXPECT_EQ(cue->duckLevelEntry().owner(), std::optional<QString>(QStringLiteral("ducking_level")));
    EXPECT_EQ(cue->duckLevelEntry().key(), QStringLiteral("stickyRelativeLevel"));
    ASSERT_TRUE(cue->fade());
    EXPECT_EQ(cue->fade()->rows(), 1025U);
    EXPECT_TRUE(cue->supportsAudioPatching());
    EXPECT_TRUE(cue->canDevamp());
    EXPECT_TRUE(cue->hasFileTargets());
}

TEST(AudioCueArchive, EveryKeyRoundTrips)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    // Where the first test checks a default, the value set here differs from it, so a key lost on
    // the way shows up as a mismatch instead of passing by accident.
    cue->setAudioOutputPatchID(QStringLiteral("PATCH-7"));
    cue->setLastSeenAudioOutputPatchInfo({{QStringLiteral("uniqueID"), QStringLiteral("PATCH-7")}, {QStringLiteral("cueOutputChannels"), 8}});
    cue->setTrack(2);
    cue->setEndTime(30.0);
    cue->setStartTime(1.5);
    cue->setPlayCount(3);
    cue->setInfiniteLoop(true);
    cue->setRate(0.5);
    cue->setDoPitchShift(false);
    cue->setLastSeenFileDuration(31.25);
    // Given out of time order on purpose: they read back as 4.0, 8.0 and 12.0, so index 1 is the
    // looping slice and index 2 the one with a play count of 0, which must be kept.
    cue->setSlices({AudioSlice::create(12.0, 0, false), AudioSlice::create(4.0, 2, false), AudioSlice::create(8.0, 1, true)});
    cue->setLastSlicePlayCount(5);
    cue->setLastSliceInfiniteLoop(true);
    // The change is made on a copy, which also serves as the expected matrix after reading. Entry
    // 1,2 is silent by default, so 0.25 there cannot come from a fresh matrix.
    auto levels = cue->levels()->copy();
    levels->setInitialLevelEntry(AudioLevelEntry(0.25F, 1, 2, std::nullopt, AudioLevelEntry::initialLevelKey()));
    cue->setLevels(levels);
    auto objectLevels = std::make_shared<AudioLevelMatrix>(25, 1);
    cue->setAudioObjectLevels({{QStringLiteral("OBJ-1"), QVariant::fromValue(OrvCodingPtr(objectLevels))}});
    cue->setInputNames({{QStringLiteral("1"), QStringLiteral("Kick")}});
    cue->setDoFade(true);
    cue->setLockFadeToCue(true);
    cue->setWaveformVisibleChannel(2);
    cue->setMuteChannels(AudioCue::Channels{3, 5});
    cue->setSoloChannels(AudioCue::Channels{1});
    cue->setMuteObjects(QSet<QString>{QStringLiteral("OBJ-1")});
    cue->setSoloObjects(QSet<QString>{QStringLiteral("OBJ-2")});
    cue->setObjectsSplitPosition(0.4);
    cue->setCanvasZoomScale(2.0);
    cue->setCanvasContentOffset(QStringLiteral("{12, 34}"));
    cue->setAudioMapID(QStringLiteral("MAP-1"));
    auto violin = std::make_shared<OrvAudioObject>(QStringLiteral("OBJ-1"), QStringLiteral("Violin"), QPointF(120.5, -40.0), 25.0);
    violin->setColor(QStringLiteral("Purple"));
    cue->setAudioObjectCollection(
        std::make_shared<AudioObjectCollection>(QList<OrvAudioObjectPtr>{violin, std::make_shared<OrvAudioObject>(QStringLiteral("OBJ-2"), QStringLiteral("Cello"))}));

    const auto read = archivedAndRead(*cue);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->audioOutputPatchID(), QStringLiteral("PATCH-7"));
    EXPECT_EQ(read->lastSeenAudioOutputPatchInfo(), cue->lastSeenAudioOutputPatchInfo());
    EXPECT_EQ(read->track(), 2);
    EXPECT_EQ(read->endTime(), 30.0);
    EXPECT_EQ(read->startTime(), 1.5);
    EXPECT_EQ(read->playCount(), 3);
    EXPECT_TRUE(read->infiniteLoop());
    EXPECT_EQ(read->rate(), 0.5);
    EXPECT_FALSE(read->doPitchShift());
    EXPECT_EQ(read->lastSeenFileDuration(), std::optional<double>(31.25));
    ASSERT_EQ(read->slices().size(), 3);
    EXPECT_EQ(read->slices().at(0)->time(), 4.0);
    EXPECT_TRUE(read->slices().at(1)->infiniteLoop());
    EXPECT_EQ(read->slices().at(2)->playCount(), 0);
    EXPECT_EQ(read->lastSlicePlayCount(), 5);
    EXPECT_TRUE(read->lastSliceInfiniteLoop());
    EXPECT_TRUE(read->levels()->isEqual(*levels));
    ASSERT_TRUE(orvObjectCast<AudioLevelMatrix>(read->audioObjectLevels().value(QStringLiteral("OBJ-1"))));
    EXPECT_EQ(read->inputNames(), cue->inputNames());
    EXPECT_TRUE(read->doFade());
    EXPECT_TRUE(read->lockFadeToCue());
    ASSERT_TRUE(read->fade());
    EXPECT_EQ(read->waveformVisibleChannel(), 2);
    // The sets are optional, so the comparison requires the value to be present as well as equal;
    // a missing set and an empty one are different results.
    EXPECT_EQ(read->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{3, 5}));
    EXPECT_EQ(read->soloChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{1}));
    EXPECT_EQ(read->muteObjects(), std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("OBJ-1")}));
    EXPECT_EQ(read->soloObjects(), std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("OBJ-2")}));
    EXPECT_EQ(read->objectsSplitPosition(), std::optional<double>(0.4));
    EXPECT_EQ(read->canvasZoomScale(), std::optional<double>(2.0));
    EXPECT_EQ(read->canvasContentOffset(), QStringLiteral("{12, 34}"));
    EXPECT_EQ(read->audioMapID(), QStringLiteral("MAP-1"));
    // The read cue has its own object instances, so the collections are compared by content and
    // not by pointer.
    EXPECT_TRUE(read->audioObjectCollection()->audioObjectsAreEqualToCollectionObjects(*cue->audioObjectCollection()));
    EXPECT_EQ(read->cueObjectCount(), 2U);
}

TEST(AudioCueArchive, ClientCopiesCarryThePrimarysFormats)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    // The cue must be a client's copy before it is archived, because the formats mirrored from the
    // primary are written only then.
    cue->setIsPrimary(false);
    cue->setIsRemote(true);
    const QVariantMap format{{QStringLiteral("fileChannels"), 2}, {QStringLiteral("fileLengthInSeconds"), 12.5}};
    cue->setAudioFileFormatOnPrimary(format);
    cue->setTrackFormatsOnPrimary(QVariantMap{{QStringLiteral("1"), format}});
    cue->setHumanAudioFormatsOnPrimary(QVariantMap{{QStringLiteral("1"), QStringLiteral("text")}});
    auto read = archivedAndRead(*cue);
    ASSERT_TRUE(read);
    // Marked as a client again before the checks. No audio file was given to the cue, so the 2
    // channels and 12.5 seconds can only come from the mirrored format.
    read->setIsPrimary(false);
    EXPECT_EQ(read->audioFileFormatOnPrimary(), format);
    EXPECT_EQ(read->fileChannels(), 2U);
    EXPECT_EQ(read->fileLengthInSeconds(), 12.5);
    EXPECT_EQ(read->humanAudioFormats().value(QStringLiteral("1")), QStringLiteral("text"));

    // A primary's copy writes no mirrors.
    auto primary = Cue::create<AudioCue>();
    primary->setAudioFileFormatOnPrimary(format);
    auto again = archivedAndRead(*primary);
    // The copy is switched to client so that the empty result reflects what was archived and not
    // the role of the cue that reads it.
    again->setIsPrimary(false);
    EXPECT_TRUE(again->audioFileFormatOnPrimary().isEmpty());
}

// The build and values describe the archive to read, the last two fields the expected outcome. An
// empty build stands for an archive of unknown build, an empty legacyNumber for a cue that keeps
// no old patch number.
struct LegacyCase {
    const char* name;
    std::optional<std::int64_t> build;
    QVariantMap values;
    QString patchID;
    std::optional<std::int64_t> legacyNumber;
};

TEST(AudioCueArchive, ArchivesOfEarlierBuildsAreRead)
{
    // For build 4500 the patch number wins even when an ID is present. With an unknown build the
    // ID wins if there is one, and the number is used only without it. Whenever a number is kept,
    // the ID stays at "default". Build 5500 without an ID gives an empty ID, unlike a new cue,
    // which has "default".
    const std::vector<LegacyCase> cases = {
        {"build 4500 with patch 3", 4500, {{QStringLiteral("patch"), 3}, {QStringLiteral("audioOutputPatchID"), QStringLiteral("IGNORED")}},
         QStringLiteral("default"), 3},
        {"unknown build, patch, no ID", std::nullopt, {{QStringLiteral("patch"), 2}}, QStringLiteral("default"), 2},
        {"unknown build, patch and ID", std::nullopt, {{QStringLiteral("patch"), 2}, {QStringLiteral("audioOutputPatchID"), QStringLiteral("P-1")}},
         QStringLiteral("P-1"), std::nullopt},
        {"current build without an ID", 5500, {}, QString(QLatin1String("")), std::nullopt},
    };
    for (const LegacyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cue = readRaw(c.build, c.values);
        ASSERT_TRUE(cue);
        EXPECT_EQ(cue->audioOutputPatchID(), c.patchID);
        EXPECT_EQ(cue->v4LegacyPatchNumber(), c.legacyNumber);
    }
}

// With neither a patch number nor an ID to go by, the cue is still read; the gap shows only in the
// log.
TEST(AudioCueArchive, PreVersion5CueWithoutPatchNumberLogsAndKeepsDefault)
{
    tovratest::LogCapture log;
    const auto cue = readRaw(4200, {});
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("default"));
    // Kept in a local so that both iterators below belong to the same list.
    const QStringList messages = log.messages();
    // Only the start and end of the message are fixed, since the text between them depends on the
    // cue, and other messages may be logged too.
    EXPECT_TRUE(std::any_of(messages.cbegin(), messages.cend(), [](const QString& m) {
        return m.startsWith(QStringLiteral("Error: Missing patch number in pre-v5 Audio cue: ")) && m.endsWith(QStringLiteral(", build number 4200"));
    })) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST(AudioCueArchive, OlderSlicedCuesMoveTheirCountToTheLastSlice)
{
    // The archive has slices but no count for the last one. The 3 plays of the whole cue therefore
    // move to the last slice, and the cue's own count goes back to 1.
    const auto cue = readRaw(5500, {{QStringLiteral("endTime"), 20.0},
                                    {QStringLiteral("playCount"), 3},
                                    {QStringLiteral("slices"), QVariantList{sliceValue(5.0, 1, false)}}});
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->lastSlicePlayCount(), 3);
    EXPECT_EQ(cue->playCount(), 1);
}

TEST(AudioCueArchive, MissingAndTooShortValuesKeepTheirDefaults)
{
    // An end time of 0.03 is too short and reads as 0.0, while the negative rate and play count
    // both fall back to 1. The visible channel is not in the archive at all and keeps -1. None of
    // these makes the read fail.
    const auto cue = readRaw(5500, {{QStringLiteral("endTime"), 0.03}, {QStringLiteral("rate"), -4.0}, {QStringLiteral("playCount"), -2}});
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->endTime(), 0.0);
    EXPECT_EQ(cue->waveformVisibleChannel(), -1);
    EXPECT_EQ(cue->rate(), 1.0);
    EXPECT_EQ(cue->playCount(), 1);
}

}  // namespace
