/*
 * Pins the string-keyed state interface of the audio cue: which keys it lists, how undo names them
 * and how values move in and out. copyOfValueForStateKey hands out a value as a QVariant and
 * setValueForStateKey applies one, so several tests read from one call and feed the other.
 * Transitional updates take a separate path that also notifies widgets, and the last test shows a
 * non-primary cue answering from mirrored values. The tests that make a cue register the audio cue
 * classes first and use neither workspace nor media.
 */
#include "AudioCueTestSupport.h"

#include "state/StateUndoDescriptor.h"

namespace {

using namespace audiocuetest;

QStringList strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts) {
        list.append(QString::fromUtf8(text));
    }
    return list;
}

// Lists are compared whole and in order, so adding, dropping or moving a state key in the cue has
// to be matched here.
TEST(AudioCueState, StateKeysFollowTheBaseKeysInOrder)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    const QStringList base = Cue::basePropertyTable().stateKeys();
    const QStringList keys = cue->stateKeys();
    // Fatal on purpose of what follows: the cue's own keys are cut out by the length of the base
    // list, which makes sense just when the base keys really come first.
    ASSERT_EQ(keys.mid(0, base.size()), base);
    const QStringList own = strings({
        "audioOutputPatchID", "lastSeenAudioOutputPatchInfo", "track", "endTime", "startTime", "playCount", "infiniteLoop", "rate",
        "doPitchShift", "slicesForState", "lastSlicePlayCount", "lastSliceInfiniteLoop", "levels", "audioObjectLevels", "audioObjects",
        "inputNames", "effectsForState", "doFade", "lockFadeToCue", "fade", "waveformVisibleChannel", "muteChannels", "soloChannels",
        "muteObjects", "soloObjects", "audioMapIDForState", "objectsSplitPosition", "canvasZoomScale", "canvasContentOffset",
        "audioFileFormatOnPrimary", "trackFormatsOnPrimary", "humanAudioFormatsOnPrimary", "fileLoadTime",
        "currentFilePlayCountOnPrimary", "currentSlicesOnPrimary", "currentFileTimeInSecondsOnPrimary", "currentLogicalTimeOnPrimary",
        "devampedSlicesOnPrimary"});
    EXPECT_EQ(keys.mid(base.size()), own);

    // The base's transient keys are subtracted so that a change to the base table doesn't disturb
    // this check. What remains are the twelve keys at the tail of the own list above, from
    // objectsSplitPosition onwards; they are compared as sets because order carries no meaning
    // here.
    const QSet<QString> transient = cue->transientStateKeys() - Cue::basePropertyTable().transientStateKeys();
    const QStringList transientOwn = strings({"objectsSplitPosition", "canvasZoomScale", "canvasContentOffset", "audioFileFormatOnPrimary",
                                        "trackFormatsOnPrimary", "humanAudioFormatsOnPrimary", "fileLoadTime",
                                        "currentFilePlayCountOnPrimary", "currentSlicesOnPrimary", "currentFileTimeInSecondsOnPrimary",
                                        "currentLogicalTimeOnPrimary", "devampedSlicesOnPrimary"});
    EXPECT_EQ(transient, QSet<QString>(transientOwn.begin(), transientOwn.end()));

    // Three public names lead to a differently named state key, while a name that is itself a
    // state key maps to itself. An unknown name gives a null string, which callers can tell from a
    // real key.
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("slices")), QStringLiteral("slicesForState"));
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("effects")), QStringLiteral("effectsForState"));
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("audioMapID")), QStringLiteral("audioMapIDForState"));
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("rate")), QStringLiteral("rate"));
    EXPECT_TRUE(cue->canonicalStateKeyForKey(QStringLiteral("noSuchKey")).isNull());
}

// The table reaches beyond stateKeys(): slices, patchAudioObjects and the keys beginning with
// "just" have undo names although the cue doesn't list them as state. Plurals are spelled out
// because they follow no single rule: "audio levels" stays as it is, "audio trim" becomes "audio
// trim settings".
TEST(AudioCueState, UndoNamesTheKeys)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    const std::vector<std::tuple<const char*, const char*, const char*>> names = {
        {"audioOutputPatchID", "audio output patch assignment", "audio output patch assignments"},
        {"track", "audio track", "audio tracks"},
        {"startTime", "start time", "start times"},
        {"endTime", "end time", "end times"},
        {"playCount", "play count", "play counts"},
        {"infiniteLoop", "infinite loop", "infinite loops"},
        {"rate", "playback rate", "playback rates"},
        {"doPitchShift", "preserve pitch", "preserve pitches"},
        {"slices", "slice", "slices"},
        {"lastSlicePlayCount", "slice setting", "slice settings"},
        {"lastSliceInfiniteLoop", "slice setting", "slice settings"},
        {"levels", "audio levels", "audio levels"},
        {"audioObjectLevels", "audio object levels", "audio object levels"},
        {"audioObjects", "audio object", "audio objects"},
        {"patchAudioObjects", "audio object", "audio objects"},
        {"inputNames", "audio input names", "audio input names"},
        {"justLevels", "audio levels", "audio levels"},
        {"justTrim", "audio trim", "audio trim settings"},
        {"justGangs", "gangs", "gang settings"},
        {"justObjectCount", "audio objects", "audio objects"},
        {"justObjectLevels", "audio object levels", "audio object levels"},
        {"justObjectPositions", "audio object position", "audio object positions"},
        {"justObjectSpreads", "audio object spread", "audio object spreads"},
        {"justObjectMap", "audio object map", "audio object map"},
        {"effectsForState", "audio effects", "audio effects"},
        {"doFade", "integrated fade", "integrated fades"},
        {"lockFadeToCue", "lock fade to start/end", "lock fades to start/end"},
        {"fade", "integrated fade envelope", "integrated fade envelopes"},
        {"waveformVisibleChannel", "waveform channel", "waveform channels"},
        {"audioMapIDForState", "audio map assignment", "audio map assignments"},
    };
    for (const auto& [key, singular, plural] : names) {
        // The rows share the same expectations, so without the trace a failure wouldn't tell which
        // key it came from.
        SCOPED_TRACE(key);
        const auto descriptor = cue->undoDescriptorForStateKey(QString::fromLatin1(key));
        // Fatal because the next lines dereference the descriptor; a missing one ends the test at
        // that key.
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->singular(), QString::fromUtf8(singular));
        EXPECT_EQ(descriptor->plural(), QString::fromUtf8(plural));
    }
    // Keys of the base cue keep the base's names.
    EXPECT_EQ(cue->undoDescriptorForStateKey(QStringLiteral("name"))->singular(), Cue::create<AudioCue>()->Cue::undoDescriptorForStateKey(QStringLiteral("name"))->singular());
}

// Two cues are used: the first supplies copied values, the second receives them, and what the
// second reads back shows whether its setters ran.
TEST(AudioCueState, StateValuesAreDeepCopiesAndApplyThroughTheSetters)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    cue->setEndTime(10.0);
    cue->setSlices({AudioSlice::create(4.0, 2, false)});
    const QVariant slices = cue->copyOfValueForStateKey(QStringLiteral("slicesForState"));
    // The list holds pointers to slices, so a shallow copy would carry this 6.0 back into the cue.
    // The cue still reads 4.0, and the edited copy goes on to the other cue, which therefore reads
    // 6.0.
    orvObjectCast<AudioSlice>(slices.toList().first())->setTime(6.0);
    EXPECT_EQ(cue->slices().first()->time(), 4.0);

    auto other = Cue::create<AudioCue>();
    other->setValueForStateKey(cue->copyOfValueForStateKey(QStringLiteral("endTime")), QStringLiteral("endTime"));
    other->setValueForStateKey(slices, QStringLiteral("slicesForState"));
    // 50.0 reads back as 33.0, the upper limit of setRate, which shows that state values don't
    // bypass the clamping.
    other->setValueForStateKey(QVariant(50.0), QStringLiteral("rate"));
    // A plain variant list of integers is enough; the cue converts it to its own channel type. The
    // getter returns an optional, hence the wrapped expectation below.
    other->setValueForStateKey(QVariantList{3, 4}, QStringLiteral("muteChannels"));
    other->setValueForStateKey(QStringLiteral("MAP-2"), QStringLiteral("audioMapIDForState"));
    EXPECT_EQ(other->endTime(), 10.0);
    EXPECT_EQ(other->slices().first()->time(), 6.0);
    EXPECT_EQ(other->rate(), 33.0);
    EXPECT_EQ(other->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{3, 4}));
    EXPECT_EQ(other->audioMapID(), QStringLiteral("MAP-2"));
    // Values of the wrong kind change nothing.
    other->setValueForStateKey(QStringLiteral("fast"), QStringLiteral("playCount"));
    EXPECT_EQ(other->playCount(), 1);
}

TEST(AudioCueState, TransitionalRateAndLevelsApplyAtOnceAndTellTheWidgets)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    int rateUpdates = 0;
    // rateUpdates is declared ahead of the observer, so it outlives the handle whose callback
    // holds a reference to it.
    auto observer = OrvNotificationCenter::defaultCenter().addObserver(QStringLiteral("TovraUpdateAudioCueRateWidgets"), nullptr,
                                                                        [&](const OrvNotification&) { ++rateUpdates; });
    // The new rate is readable as soon as the call returns, and the widgets hear of it exactly
    // once.
    cue->updateWithTransitionalState({{QStringLiteral("rate"), 2.0}});
    EXPECT_EQ(cue->rate(), 2.0);
    EXPECT_EQ(rateUpdates, 1);
    // A level change names a single matrix cell by row and column inside a nested map. 0.5 is
    // exact in binary floating point, so the float comparison needs no tolerance.
    cue->updateWithTransitionalState(
        {{QStringLiteral("initialLevel"), QVariantMap{{QStringLiteral("row"), 0}, {QStringLiteral("column"), 3}, {QStringLiteral("level"), 0.5}}}});
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(0, 3).level(), 0.5F);
    // Coordinates outside the matrix are ignored.
    cue->updateWithTransitionalState(
        {{QStringLiteral("trim"), QVariantMap{{QStringLiteral("column"), 5000}, {QStringLiteral("level"), 0.5}}}});
    // Column 5000 must not wrap round or be clamped to the first column, where the trim would drop
    // from 1.0 to 0.5.
    EXPECT_EQ(cue->levels()->trimLevelEntryAtRow(0, 0).level(), 1.0F);
}

TEST(AudioCueState, ReadableFormatsOfTrackFormats)
{
    // Track 2 has no language and no channel layout, so its text must close up without a stray
    // comma or empty brackets. It also has one channel, which calls for the singular, and the
    // rates lose their decimals.
    const QVariantMap tracks{
        {QStringLiteral("1"), QVariantMap{{QStringLiteral("humanFormat"), QStringLiteral("AAC")}, {QStringLiteral("language"), QStringLiteral("English")},
                                          {QStringLiteral("channels"), 2}, {QStringLiteral("channelLayout"), QStringLiteral("Stereo")},
                                          {QStringLiteral("sampleRate"), 48000.0}}},
        {QStringLiteral("2"), QVariantMap{{QStringLiteral("humanFormat"), QStringLiteral("AAC")}, {QStringLiteral("channels"), 1},
                                          {QStringLiteral("sampleRate"), 44100.0}}},
    };
    const QVariantMap text = AudioCue::humanAudioFormatsForTrackFormats(tracks);
    EXPECT_EQ(text.value(QStringLiteral("1")).toString(), QStringLiteral("AAC \u2014 English, 2 channels (Stereo) @ 48000 Hz"));
    EXPECT_EQ(text.value(QStringLiteral("2")).toString(), QStringLiteral("AAC \u2014 1 channel @ 44100 Hz"));
    // Without tracks the result still holds one entry, under "0", so a reader finds a text to show
    // instead of an empty map.
    EXPECT_EQ(AudioCue::humanAudioFormatsForTrackFormats({}), (QVariantMap{{QStringLiteral("0"), QStringLiteral("Unknown audio format")}}));
}

// A cue that isn't primary reports playback from values handed to it under the OnPrimary keys, not
// from its own audio source.
TEST(AudioCueState, ClientCopyReadsTheMirrorsAndItsOwnSourceNothing)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    cue->setIsPrimary(false);
    // Before a mirror value arrives the answer is an invalid variant, which stays distinct from a
    // real count of 0.
    EXPECT_FALSE(cue->currentFilePlayCountOnPrimary().isValid());
    // The mirrors arrive through the same call as edited state, under keys that the first test
    // lists as transient.
    cue->setValueForStateKey(QVariant(qint64(2)), QStringLiteral("currentFilePlayCountOnPrimary"));
    cue->setValueForStateKey(QVariant(7.5), QStringLiteral("currentFileTimeInSecondsOnPrimary"));
    cue->setValueForStateKey(QVariant(9.0), QStringLiteral("currentLogicalTimeOnPrimary"));
    EXPECT_EQ(cue->currentFilePlayCountOnPrimary().toLongLong(), 2);
    EXPECT_EQ(cue->currentFileTimeInSeconds(), 7.5);
    EXPECT_EQ(cue->currentLogicalTime(), 9.0);
    // The cue reports 7.5 seconds while its own source remains at 0, so the two readings mustn't
    // be swapped in code that runs on a client.
    EXPECT_EQ(cue->audio()->currentFileTime(), 0.0);
}

}  // namespace
