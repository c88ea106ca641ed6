// The mic cue's model, live input path, levels, panic, duck and bad input.
#include "MicCueTestSupport.h"

namespace {

using namespace mictest;

// --- Model, archive, state ----------------------------------------------------------------

TEST(MicCueModel, ANewCueListensToOneChannelOfTheFirstPatchesWithItsMainLevelDown)
{
    registerMicCueClasses();
    auto cue = Cue::create<MicCue>();
    EXPECT_EQ(cue->type(), QStringLiteral("Mic"));
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("default"));
    EXPECT_EQ(cue->audioInputPatchID(), QStringLiteral("default"));
    EXPECT_EQ(cue->channels(), 1);
    EXPECT_EQ(cue->channelOffset(), 0);
    EXPECT_TRUE(cue->infiniteCue());
    // Levels here are linear gains, 1.0 being unity. Row 0 column 0 is the main level, row 0 with
    // a column is an output's own level, and row 1 is the first input's crosspoints. A fresh cue
    // is therefore fully routed from input 1 to output 1, and the main cell alone keeps it silent.
    EXPECT_EQ(cue->levels()->volumeAtRow(0, 0), 0.0F);
    EXPECT_EQ(cue->levels()->volumeAtRow(1, 1), 1.0F);
    EXPECT_EQ(cue->levels()->volumeAtRow(0, 1), 1.0F);
    // Two of the keys are answered with a separate "ForState" key, while "levels" comes back
    // unchanged.
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("effects")), QStringLiteral("effectsForState"));
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("audioMapID")), QStringLiteral("audioMapIDForState"));
    EXPECT_EQ(cue->canonicalStateKeyForKey(QStringLiteral("levels")), QStringLiteral("levels"));
}

// Zero is the one stored form of "no length": negative, zero, infinite and NaN durations all end
// up as 0.0, in the cue and in its audio object alike, and make the cue infinite.
TEST(MicCueModel, DurationsThatAreNoLengthMakeTheCueRunUntilStopped)
{
    registerMicCueClasses();
    auto cue = Cue::create<MicCue>();
    for (const double bad : {-1.0, 0.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // A good length goes in before each bad one, so a setter that merely ignored the bad value
        // would leave 5.0 behind and fail the checks.
        cue->setDuration(5.0);
        cue->setDuration(bad);
        EXPECT_EQ(cue->duration(), 0.0) << bad;
        EXPECT_TRUE(cue->infiniteCue()) << bad;
        EXPECT_EQ(cue->audio()->duration(), 0.0) << bad;
    }
    cue->setDuration(5.0);
    EXPECT_EQ(cue->duration(), 5.0);
    EXPECT_EQ(cue->audio()->duration(), 5.0);
    EXPECT_FALSE(cue->infiniteCue());
}

// Each value set here differs from what a new cue has, so a field that the archive dropped would
// come back as its default and be noticed.
TEST(MicCueModel, TheArchiveKeepsPatchesChannelsLevelsMutesAndDuration)
{
    registerMicCueClasses();
    auto cue = Cue::create<MicCue>();
    cue->setAudioOutputPatchID(QStringLiteral("out-2"));
    cue->setAudioInputPatchID(QStringLiteral(""));
    cue->setChannelOffset(4);
    cue->setChannels(2);
    cue->setDuration(12.5);
    cue->setMuteChannels(MicCue::Channels{3});
    cue->setName(QStringLiteral("Lead vocal"), 1);
    // The change is made on a copy: the entry is taken out, altered and put back into the matrix,
    // and the matrix is then handed to the cue. Leaving out either of the last two steps would
    // leave the cue's main level as it was.
    auto matrix = cue->levels()->copy();
    AudioLevelEntry entry = matrix->initialLevelEntryAtRow(0, 0);
    entry.setLevel(0.25F);
    matrix->setInitialLevelEntry(entry);
    cue->setLevels(matrix);

    const auto read = archivedAndRead(cue);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->audioOutputPatchID(), QStringLiteral("out-2"));
    EXPECT_EQ(read->audioInputPatchID(), QStringLiteral(""));
    EXPECT_EQ(read->channelOffset(), 4);
    EXPECT_EQ(read->channels(), 2);
    // The audio object has its own channel offset and count, so reading an archive must bring
    // these into line as well as the cue's own values.
    EXPECT_EQ(read->audio()->micChannelOffset(), 4U);
    EXPECT_EQ(read->audio()->micChannels(), 2U);
    EXPECT_EQ(read->duration(), 12.5);
    EXPECT_EQ(read->muteChannels(), MicCue::Channels{3});
    EXPECT_EQ(read->nameForInputChannel(1), QStringLiteral("Lead vocal"));
    // A channel that was given no name answers with its number as text, even channel 7, which lies
    // beyond the cue's two channels.
    EXPECT_EQ(read->nameForInputChannel(7), QStringLiteral("7"));
    EXPECT_FLOAT_EQ(read->levels()->volumeAtRow(0, 0), 0.25F);
}

// --- Live input path and levels ----------------------------------------------------------

// The examples of the levels: input 1 to output 3 at −6 dB, then mutes and solos.
TEST_F(MicCueFixture, TheLiveInputReachesTheOutputsAtTheCuesLevels)
{
    auto cue = micCue();
    ASSERT_EQ(cue->audioInputPatch(), micsPatch);
    ASSERT_EQ(cue->audioOutputPatch()->uniqueID(), stagePatch->uniqueID());
    goAndSettle(cue);
    // Outputs are counted from zero in heard() but from one in the matrix and the mutes, so
    // heard(2) is output 3 and heard(0) is output 1.
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_EQ(heard(0), 0.0F);
    EXPECT_TRUE(cue->levelsMatrixRoutesAudio());

    struct Case {
        const char* what;
        std::function<void(MicCue&)> change;
        float output1;
        float output3;
    };
    // The cases build on one another, so their order matters. With output 1 soloed, output 3 falls
    // silent although its mute is gone. Moving the offset to 1 picks up the second input, which
    // carries twice micLevel. The crosspoint set to 4.0 counts as 1.0 and changes nothing, and
    // raising the main level to 1.0 then takes away the factor minusSix, leaving 2 * micLevel.
    const std::vector<Case> cases = {
        {"input 1 to output 1 too", [this](MicCue& c) { setCell(c, 1, 1, 1.0F); setCell(c, 0, 1, 1.0F); }, micLevel * minusSix, micLevel * minusSix},
        {"output 3 muted", [](MicCue& c) { c.setMute(true, 3); }, micLevel * minusSix, 0.0F},
        {"mute lifted, output 1 soloed", [](MicCue& c) { c.setMute(false, 3); c.setSolo(true, 1); }, micLevel * minusSix, 0.0F},
        {"solo lifted", [](MicCue& c) { c.setSolo(false, 1); }, micLevel * minusSix, micLevel * minusSix},
        {"second input channel instead of the first", [](MicCue& c) { c.setChannelOffset(1); }, 2 * micLevel * minusSix, 2 * micLevel * minusSix},
        {"a crosspoint above unity is held at unity", [this](MicCue& c) { setCell(c, 1, 3, 4.0F); }, 2 * micLevel * minusSix, 2 * micLevel * minusSix},
        {"main level at unity", [this](MicCue& c) { setCell(c, 0, 0, 1.0F); }, 2 * micLevel, 2 * micLevel},
    };
    for (const Case& c : cases) {
        c.change(*cue);
        render();
        EXPECT_FLOAT_EQ(heard(0), c.output1) << c.what;
        EXPECT_FLOAT_EQ(heard(2), c.output3) << c.what;
    }
    // Lifting the last mute or solo leaves no set at all, not an empty one.
    EXPECT_FALSE(cue->muteChannels().has_value());
    EXPECT_FALSE(cue->soloChannels().has_value());
}

// A loaded cue bound again (its patches or its whole state changed) builds its stream
// afresh; the live signal must still go where the cue's levels send it, not channel to
// channel at unity.
TEST_F(MicCueFixture, ACueBoundAgainWhileLoadedKeepsItsLevels)
{
    auto cue = micCue();
    cue->load();
    render();
    ASSERT_TRUE(cue->isLoaded());
    cue->forceRefreshState();
    // The cue has to be still loaded here. If the refresh had unloaded it, the go below would load
    // it from scratch and the rebinding would go untested.
    ASSERT_TRUE(cue->isLoaded());
    goAndSettle(cue);
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_EQ(heard(0), 0.0F);
}

TEST_F(MicCueFixture, MutesOfOutputsThePatchLacksAreDroppedWhenTheLevelsApply)
{
    auto cue = micCue();
    // Output 20 is past the end of the patch, so applying the levels cuts {3, 20} down to {3}.
    cue->setMuteChannels(MicCue::Channels{3, 20});
    cue->setCurrentLevels();
    EXPECT_EQ(cue->muteChannels(), MicCue::Channels{3});
    // An empty set is no set, and setting none again tells nobody.
    cue->setMuteChannels(MicCue::Channels{});
    EXPECT_FALSE(cue->muteChannels().has_value());
}

TEST_F(MicCueFixture, FadesWriteLiveCellsOnlyInsideTheCuesRowsAndColumns)
{
    auto cue = micCue();
    goAndSettle(cue);
    // An absolute fade claims the cell first, then sets it.
    EXPECT_TRUE(cue->setLevelEntry(AudioLevelEntry(0.0F, 0, 0, QStringLiteral("fade"), AudioLevelEntry::absoluteLevelOwnerKey())));
    const AudioLevelEntry inside(0.25F, 0, 0, QStringLiteral("fade"), AudioLevelEntry::absoluteLevelKey());
    EXPECT_TRUE(cue->setLevelEntry(inside));
    // A new gain ramps in over a block.
    render();
    EXPECT_FLOAT_EQ(heard(2), micLevel * 0.25F);
    // Columns run from 0 to 128, which makes 129 the first one outside. Row 2 is refused because
    // this cue has a single input below its main row, and row 25 lies outside the matrix
    // altogether.
    for (const auto& [row, column] : {std::pair{25, 1}, std::pair{2, 1}, std::pair{0, 129}}) {
        const AudioLevelEntry outside(0.5F, std::uint64_t(row), std::uint64_t(column), QStringLiteral("fade"), AudioLevelEntry::absoluteLevelKey());
        EXPECT_FALSE(cue->setLevelEntry(outside)) << row << "," << column;
    }
    // The entry serves as question and answer: row, column and key go in, and the level is filled
    // in. It starts at 0.0, so a call that left it alone would not pass for the 0.25 set above.
    AudioLevelEntry read(0.0F, 0, 0, std::nullopt, QStringLiteral("compoundLevel"));
    EXPECT_TRUE(cue->getLevelEntry(read));
    EXPECT_FLOAT_EQ(read.level(), 0.25F);
    // A new load starts again from the cue's own levels.
    cue->hardStop();
    goAndSettle(cue);
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
}

// --- Panic and duck -----------------------------------------------------------------------

TEST_F(MicCueFixture, APanicFadesTheLiveSignalAlongThePanicCurveAndEndsInAHardStop)
{
    auto cue = micCue();
    goAndSettle(cue);
    ASSERT_FLOAT_EQ(heard(2), micLevel * minusSix);
    cue->panicInTime(1.0);
    ASSERT_TRUE(steps->settle());
    EXPECT_TRUE(cue->isPanicking());
    float worst = 0.0F;
    // The expected curve takes one playback step to be 0.01 s, so the one-second panic lasts 100
    // steps. The loop compares the first 99, from 0.01 s to 0.99 s, and the step after it
    // completes the fade. A different step length would need both numbers changed.
    for (int i = 1; i < 100; ++i) {
        ASSERT_TRUE(steps->advance(MicCue::playbackStepSeconds));
        const float expected = micLevel * minusSix * AudioCue::computeFade(1.0F, 0.0F, 1.0, 0.01 * i);
        worst = std::max(worst, std::abs(heard(2) - expected));
    }
    EXPECT_LT(worst, 1e-5F);
    ASSERT_TRUE(steps->advance(MicCue::playbackStepSeconds));
    // The unloading is completed through the event loop, so the test has to run the loop before it
    // looks at the cue's state.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !cue->isLoaded(); }));
    EXPECT_FALSE(cue->isRunning());
    EXPECT_FALSE(cue->isPanicking());
    EXPECT_EQ(heard(2), 0.0F);
    EXPECT_EQ(steps->clockThreadCount(), 0);
}

TEST_F(MicCueFixture, ASecondPanicOrOneOfNoTimeStopsAtOnce)
{
    for (const bool second : {false, true}) {
        auto cue = micCue();
        goAndSettle(cue);
        if (second) {
            // The second panic comes 0.5 s into a fade of 2 s. It must cut the remaining 1.5 s
            // short, not begin another fade.
            cue->panicInTime(2.0);
            ASSERT_TRUE(steps->advance(0.5));
            cue->panicInTime(2.0);
        } else {
            cue->panicInTime(0.0);
        }
        // The hard stop takes effect on the next cycle.
        EXPECT_EQ(heard(2), 0.0F) << second;
        EXPECT_FALSE(cue->isRunning()) << second;
        // The woken panic thread ends on its own.
        EXPECT_TRUE(tovratest::waitFor([&] { return steps->clockThreadCount() == 0; })) << second;
    }
}

TEST_F(MicCueFixture, ANewerDuckGoesOnFromTheLevelTheOlderReached)
{
    auto cue = micCue();
    goAndSettle(cue);
    cue->setDuckEndLevel(0.1F);
    cue->duckActionInTime(1.0);
    // Thirty steps of 0.01 s bring the first duck to 0.30 s of its one second, well short of its
    // end level 0.1.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(steps->advance(MicCue::playbackStepSeconds));
    }
    const float reached = cue->duckCellLevel();
    EXPECT_FLOAT_EQ(reached, AudioCue::computeFade(1.0F, 0.1F, 1.0, 0.30));
    cue->setDuckEndLevel(0.5F);
    cue->duckActionInTime(1.0);
    ASSERT_TRUE(steps->advance(0.5));
    // The second duck starts from the level reached, neither from unity nor from the first duck's
    // end level. One advance of 0.5 s puts it halfway to 0.5.
    EXPECT_FLOAT_EQ(cue->duckCellLevel(), AudioCue::computeFade(reached, 0.5F, 1.0, 0.5));
    render();
    // The duck is a further factor on top of the cue's own levels, which is why it can outlast a
    // reset of them.
    EXPECT_NEAR(heard(2), micLevel * minusSix * cue->duckCellLevel(), 1e-6);
    // A reset of the levels keeps the duck.
    cue->resetAllLevels();
    render();
    EXPECT_NEAR(heard(2), micLevel * minusSix * cue->duckCellLevel(), 1e-6);
    cue->stop();
    // Stopping halfway through the duck does not freeze it where it stood: the level goes straight
    // to the end level, 0.5.
    EXPECT_FLOAT_EQ(cue->duckCellLevel(), 0.5F);
    // The stop wakes the sleeping duck, which then ends on its own thread.
    EXPECT_TRUE(tovratest::waitFor([&] { return steps->clockThreadCount() == 0; }));
}

TEST_F(MicCueFixture, ADuckOfACueThatDoesNotPlayTakesTheEndLevelAtOnce)
{
    auto cue = micCue();
    cue->setDuckEndLevel(0.25F);
    cue->duckActionInTime(2.0);
    EXPECT_FLOAT_EQ(cue->duckCellLevel(), 0.25F);
    // With nothing playing there is no fade to time, so no thread is started. The level is kept
    // for the next go, which then sounds at a quarter of its usual strength.
    EXPECT_EQ(steps->clockThreadCount(), 0);
    goAndSettle(cue);
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix * 0.25F);
}

// --- Bad input ----------------------------------------------------------------------------

TEST_F(MicCueFixture, AnInputPatchWithoutADeviceWarnsAndSilencesOnlyItsCue)
{
    auto playing = micCue();
    const AudioInputPatchPtr lost = inputs->createAudioInputPatchFromDeviceDescription(
        {{QStringLiteral("uid"), QStringLiteral("offline:nowhere")}, {QStringLiteral("name"), QStringLiteral("Nowhere")}});
    // The patch itself exists but finds no device for its description, and that is the condition
    // the warnings below depend on.
    ASSERT_EQ(lost->device(), nullptr);
    auto silent = micCue();
    silent->setAudioInputPatch(lost);
    EXPECT_TRUE(hasWarning(*silent, 89) || hasWarning(*silent, 110));
    EXPECT_TRUE(hasWarning(*silent, 110));
    EXPECT_FALSE(hasWarning(*playing, 110));
    auto none = micCue();
    none->setAudioInputPatchID(QString());
    EXPECT_TRUE(hasWarning(*none, 88));

    goAndSettle(playing);
    // These two are started while the first cue is sounding, so anything they wrongly added to
    // output 3 would show up in the sum.
    for (const auto& cue : {silent, none}) {
        list->setPlaybackPosition(cue);
        workspace->go(list, 1);
    }
    render();
    // Only the cue with an input sounds: output 3 carries it alone.
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_TRUE(playing->isRunning());
}

TEST_F(MicCueFixture, ADeviceThatGoesMidShowSilencesItsCueWithAWarningAndTheOthersPlayOn)
{
    const AudioInputPatchPtr sparePatch = inputs->createAudioInputPatchFromDeviceDescription(descriptionOf(spareID));
    ASSERT_NE(sparePatch->device(), nullptr);
    auto staying = micCue();
    auto going = micCue();
    going->setAudioInputPatch(sparePatch);
    // The cue on the spare device speaks on output 1, the other on output 3.
    setCell(*going, 1, 3, 0.0F);
    setCell(*going, 1, 1, 1.0F);
    // The signal passes the crosspoint, the output's own level and the main level. With the first
    // two at unity, the main level at −6 dB alone sets what output 1 carries.
    setCell(*going, 0, 1, 1.0F);
    goAndSettle(staying);
    list->setPlaybackPosition(going);
    workspace->go(list, 1);
    for (int i = 0; i < 4; ++i) {
        render();
    }
    ASSERT_FLOAT_EQ(heard(0), micLevel * minusSix);
    ASSERT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_FALSE(hasWarning(*going, 110));

    backend->removeDevice(spareID);
    // Whatever the removal posted to the event loop is handled before the next blocks are
    // rendered.
    tovratest::drainEventLoop();
    for (int i = 0; i < 4; ++i) {
        render();
    }
    EXPECT_EQ(heard(0), 0.0F);
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_TRUE(staying->isRunning());
    // The patch reports its lost device, and the cue passes it on.
    QStringList codes;
    // The codes are gathered only so that a failed check can print which warnings the cue did
    // have.
    for (const auto& w : going->allWarnings()) {
        codes << QString::number(w->code());
    }
    EXPECT_TRUE(hasWarning(*going, 89)) << codes.join(QStringLiteral(",")).toStdString();
    EXPECT_FALSE(hasWarning(*staying, 89));
}

}  // namespace
