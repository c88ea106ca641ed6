// Effects on an audio cue: the stored and live chains, what reaches the source, and the
// live state fades write into.
#include "AudioCueRenderFixture.h"

#include "audio/effects/OrvEffect.h"
#include "audio/effects/OrvLv2World.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <chrono>
#include <cmath>

using namespace audiocuetest;
using namespace std::chrono_literals;

namespace {

const QString ampUri = QStringLiteral("http://lv2plug.in/plugins/eg-amp");
const QString missingUri = QStringLiteral("http://example.org/plugins/not-installed");
// Worked out during static initialisation, before the plug-in search path is set, so it can depend
// on the symbol alone. The same number is the parameter ID on an effect and the row of that
// parameter's cell in the live state.
const std::uint32_t gain = OrvEffect::parameterIDForSymbol(QStringLiteral("gain"));

// An effect whose plug-in is not installed is still handed back, without a gain, because the tests
// need one to put in a chain.
std::shared_ptr<OrvEffect> makeEffect(const QString& uri, float gainDb = 0.0F)
{
    auto effect = OrvEffect::effectWithDescription(OrvAudioComponentDescription(uri));
    if (effect && !effect->componentIsMissing()) {
        effect->setValue(gainDb, gain);
    }
    return effect;
}

// Entries belong to "fade" unless a test names another owner, which matters where two owners write
// to the same cell.
AudioLevelEntry cell(float level, std::uint64_t row, std::uint64_t column, const QString& key, std::optional<QString> owner = QStringLiteral("fade"))
{
    return AudioLevelEntry(level, row, column, std::move(owner), key);
}

class AudioCueEffects : public AudioCueRenderFixture {
public:
    // Runs once, before the first test of the suite, because makeEffect can only find the
    // amplifier after the search path is set.
    static void SetUpTestSuite() { OrvLv2World::setSharedSearchPath(QStringLiteral(TOVRA_TEST_LV2_PATH)); }
};

TEST_F(AudioCueEffects, TheLiveStateNamesItsCellsAndMakesThemFromTheEffects)
{
    AudioEffectsActiveState state;
    // Column 0 stands for the cue itself and holds the rate in row 1. Effects start at column 1,
    // so column 2 is the second effect in the chain.
    EXPECT_EQ(state.keyForRow(1, 0), QStringLiteral("rate"));
    for (const auto& [row, column] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {0, 1}, {gain, 2}}) {
        const auto back = AudioEffectsActiveState::cellOfKey(state.keyForRow(row, column));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, std::make_pair(row, column));
    }
    EXPECT_EQ(state.keyForRow(1, 1), QStringLiteral("{1, 1}"));
    {
        tovratest::LogCapture log;
        // Row 5 of column 0 is not the rate and there is no effect number zero, so the lookup
        // gives null and logs instead of making a cell.
        EXPECT_EQ(state.entryForKey(state.keyForRow(5, 0)), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: AudioEffectsActiveState: entryForKey: Trying to access effect index zero.")));
    }

    const auto first = makeEffect(ampUri, -6.0F);
    const auto second = makeEffect(ampUri, -12.0F);
    state.setLiveEffects({first, second});
    // Only two effects are set, so column 3 has nothing behind it. The write is refused and leaves
    // no stray cell among the keys.
    EXPECT_FALSE(state.setLevelEntry(cell(-3.0F, gain, 3, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_EQ(state.keys(), QStringList{QStringLiteral("rate")});
    // A new cell starts from the effect's own value, then takes the write.
    AudioLevelEntry read = cell(0.0F, gain, 2, AudioLevelEntry::defaultLevelKey());
    state.getLevelEntry(read);
    EXPECT_FLOAT_EQ(read.level(), -12.0F);
    ASSERT_TRUE(state.setLevelEntry(cell(-3.0F, gain, 2, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_FLOAT_EQ(second->valueForParameter(gain), -3.0F);
    EXPECT_FLOAT_EQ(first->valueForParameter(gain), -6.0F);

    // Only absolute writes, with sync on, to an enabled effect reach it.
    state.setSyncAudioEffectParameters(false);
    EXPECT_TRUE(state.setLevelEntry(cell(-4.0F, gain, 2, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_FLOAT_EQ(second->valueForParameter(gain), -3.0F);
    state.setSyncAudioEffectParameters(true);
    EXPECT_TRUE(state.setLevelEntry(cell(0.5F, gain, 2, AudioLevelEntry::relativeLevelKey(), QStringLiteral("other"))));
    EXPECT_FLOAT_EQ(second->valueForParameter(gain), -3.0F);
    second->setEnabled(false);
    EXPECT_TRUE(state.setLevelEntry(cell(-5.0F, gain, 2, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_FLOAT_EQ(second->valueForParameter(gain), -3.0F);
    // The cell multiplies its absolute and relative parts. The last absolute write was -5, which
    // replaced -4, and "other" holds a factor of 0.5, so the value is -2.5 although the effect was
    // never told.
    EXPECT_FLOAT_EQ(state.valueForKey(state.keyForRow(gain, 2)) , -5.0F * 0.5F);

    // A copy has the same effects and cells of its own.
    const auto copy = std::static_pointer_cast<AudioEffectsActiveState>(state.copy());
    EXPECT_EQ(copy->liveEffects(), state.liveEffects());
    EXPECT_EQ(copy->keys(), state.keys());

    ASSERT_TRUE(state.setLevelEntry(cell(2.0F, 1, 0, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_FLOAT_EQ(state.valueForKey(QStringLiteral("rate")), 2.0F);
    // Reset puts the rate back from 2 to 1 and drops the gain cell. The copy still has both keys,
    // which shows that the cells are not shared.
    state.reset();
    EXPECT_FLOAT_EQ(state.valueForKey(QStringLiteral("rate")), 1.0F);
    EXPECT_EQ(state.keys(), QStringList{QStringLiteral("rate")});
    EXPECT_EQ(copy->keys().size(), 2);
}

// Peak of one output channel over the rendered frames.
float peak(const std::vector<float>& samples)
{
    // Starting from zero makes an empty vector read as silence.
    float largest = 0;
    for (const float v : samples) {
        largest = std::max(largest, std::abs(v));
    }
    return largest;
}

TEST_F(AudioCueEffects, AMissingEffectLeavesTheWholeCueDryAndWarns)
{
    // Mono: the amplifier takes one channel.
    ASSERT_TRUE(tovratest::writeFloatWav(path(QStringLiteral("tone.wav")), 48000, 1, 48000,
                                         [](std::int64_t f, int) { return 0.5F * float(std::sin(double(f) * 0.05)); }));
    auto cue = cueOnDevice(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(*cue));
    // The amplifier is installed and would work alone. One missing neighbour is enough to keep it
    // from the source too, so the cue never plays through half a chain.
    cue->setEffects({makeEffect(ampUri, -20.0F), makeEffect(missingUri)});
    ASSERT_TRUE(loadAndWait(*cue));
    EXPECT_TRUE(cue->brokenEffects());
    EXPECT_TRUE(cue->audio()->effects().isEmpty());
    const auto warnings = cue->allWarnings();
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) {
        return w->code() == 102 && w->userInfo().toString() == QStringLiteral("audiocue.effects");
    }));
    start(*cue);
    std::vector<float> out = render(4096);
    for (std::int64_t k = 0; k < 4096; ++k) {
        // Compared exactly, because a dry cue must pass the file's samples unchanged. The
        // expression repeats the one that wrote the file, so both round to the same float. ASSERT
        // stops at the first wrong frame.
        ASSERT_EQ(out[std::size_t(k)], 0.5F * float(std::sin(double(k) * 0.05))) << k;
    }
    // Without the missing one the amplifier plays: 20 dB down.
    cue->audio()->hardStop();
    render(512);
    cue->setEffects({cue->effects().first()});
    EXPECT_FALSE(cue->brokenEffects());
    ASSERT_EQ(cue->audio()->effects().size(), 1);
    // The source is given the live instances, not the stored effects.
    EXPECT_EQ(cue->audio()->effects().first(), cue->liveEffects().first());
    cue->audio()->goToTime(0);
    ASSERT_TRUE(loadAndWait(*cue));
    start(*cue);
    out = render(8192);
    EXPECT_EQ(cue->audio()->underrunFrames(), 0U);
    // Only the second half is measured, leaving out the start of playback. The tone peaks at 0.5,
    // and -20 dB is a factor of 0.1, hence 0.05. A period lasts about 126 frames, so 4096 frames
    // hold over thirty of them.
    EXPECT_NEAR(peak({out.begin() + 4096, out.end()}), 0.05F, 0.002F);
}

TEST_F(AudioCueEffects, SettingsChangesReachTheLiveChainWithoutARebuild)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 1.0, 1));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(loadAndWait(*cue));
    cue->setEffects({makeEffect(ampUri, -6.0F), makeEffect(ampUri, -3.0F)});
    ASSERT_EQ(cue->liveEffects().size(), 2);
    // Keeps pointers to the current live instances, so that later comparisons show whether the
    // chain was rebuilt or only updated.
    const auto live = cue->liveEffects();
    // The stored effect and its live twin are separate objects tied together by identifier. Fades
    // can therefore change the live one without touching what the cue saves.
    EXPECT_NE(live.first(), cue->effects().first());
    EXPECT_EQ(live.first()->identifier(), cue->effects().first()->identifier());
    EXPECT_FLOAT_EQ(cue->effects().at(1)->valueForParameter(gain), -3.0F);
    for (const auto& effect : cue->effects()) {
        EXPECT_EQ(effect->owner(), cue.get());
        EXPECT_EQ(effect->frameIdentifier(), QStringLiteral("Audio-%1").arg(cue->uniqueID()));
    }

    // A parameter edited in the inspector: copied onto the same live effect.
    QList<std::shared_ptr<OrvEffect>> edited{cue->effects().first()->copy(), cue->effects().at(1)->copy()};
    // Working on copies leaves the stored effects as they are until setEffects receives the new
    // list.
    edited[1]->setValue(-9.0F, gain);
    cue->setEffects(edited);
    EXPECT_EQ(cue->liveEffects(), live);
    EXPECT_FLOAT_EQ(live.at(1)->valueForParameter(gain), -9.0F);
    EXPECT_EQ(cue->audio()->effects().at(1), live.at(1));

    // Reordered: new live instances, and the source gets them.
    cue->setEffects({cue->effects().at(1), cue->effects().first()});
    // A change of order cannot be copied onto the old instances, so the chain is made anew.
    // Identifiers survive, which is how an effect is found at its new index.
    EXPECT_NE(cue->liveEffects().first(), live.at(1));
    EXPECT_EQ(cue->liveEffects().first()->identifier(), live.at(1)->identifier());
    EXPECT_EQ(cue->audio()->effects().first(), cue->liveEffects().first());
    EXPECT_EQ(cue->indexOfEffectWithIdentifier(live.first()->identifier()), 1);
    EXPECT_EQ(cue->indexOfEffectWithIdentifier(QStringLiteral("none")), -1);

    // A live value that a fade left is dropped when the cue loads again.
    cue->liveEffects().first()->setValue(-30.0F, gain);
    cue->resetEffects();
    EXPECT_FLOAT_EQ(cue->liveEffects().first()->valueForParameter(gain), -9.0F);
}

TEST_F(AudioCueEffects, EditsInTheEffectsOwnEditorFlowBackIntoTheCue)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 1.0, 1));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    cue->setEffects({makeEffect(ampUri, -6.0F)});
    // Not loaded: an edit leaves the live state alone.
    cue->parameterDidChangeForEffect(gain, *cue->liveEffects().first());
    EXPECT_EQ(cue->effectState()->keys(), QStringList{QStringLiteral("rate")});

    ASSERT_TRUE(loadAndWait(*cue));
    cue->resetEffects();
    const auto live = cue->liveEffects().first();
    ASSERT_TRUE(live->isInitialized());
    // Setting the value on the live effect notifies the cue, which writes an absolute cell under
    // its own ID.
    live->setValue(-18.0F, gain);
    // The owner and level put in here are only placeholders: getLevelEntry overwrites both with
    // what the cell holds.
    AudioLevelEntry read = cell(0.0F, gain, 1, AudioLevelEntry::absoluteLevelKey());
    cue->effectState()->getLevelEntry(read);
    EXPECT_FLOAT_EQ(read.level(), -18.0F);
    EXPECT_EQ(read.owner(), cue->uniqueID());
    // The cue holds the cell: another owner's write is refused.
    EXPECT_FALSE(cue->effectState()->setLevelEntry(cell(-1.0F, gain, 1, AudioLevelEntry::absoluteLevelKey(), QStringLiteral("fade"))));

    // Bypassed in its editor: the stored effect follows, twice over.
    live->setEnabled(false);
    // The bypass travels from the live effect to the stored one, the opposite way to setEffects.
    EXPECT_FALSE(cue->effects().first()->enabled());
    live->setEnabled(true);
    EXPECT_TRUE(cue->effects().first()->enabled());
}

TEST_F(AudioCueEffects, ARateFadeMarksThePlaybackOnlyAwayFromUnity)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 1.0, 1));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(loadAndWait(*cue));
    cue->resetEffects();
    ASSERT_FALSE(cue->rateAdjustedThisPlayback());
    // Writing 1.0 is a real write to the rate cell but changes nothing audible, so the playback is
    // not marked.
    ASSERT_TRUE(cue->effectState()->setLevelEntry(cell(1.0F, 1, 0, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_FALSE(cue->rateAdjustedThisPlayback());
    ASSERT_TRUE(cue->effectState()->setLevelEntry(cell(1.5F, 1, 0, AudioLevelEntry::absoluteLevelKey())));
    EXPECT_TRUE(cue->rateAdjustedThisPlayback());
    // The new rate reaches the audio later than the write, so the test runs the event loop for up
    // to five seconds. 1.5 has an exact binary form, so comparing with == works.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return cue->audio()->rate() == 1.5; }, 5s));
}

}  // namespace
