// Effects on a mic cue's live signal: what the source runs, what the outputs carry, and
// the live values the cue keeps for its fades.
#include "MicCueTestSupport.h"

#include "audio/effects/OrvLv2World.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvEffectBus.h"

#include <limits>

namespace {

using namespace mictest;

const QString ampUri = QStringLiteral("http://lv2plug.in/plugins/eg-amp");
const QString missingUri = QStringLiteral("http://example.org/plugins/not-installed");
const std::uint32_t gain = OrvEffect::parameterIDForSymbol(QStringLiteral("gain"));

std::shared_ptr<OrvEffect> amplifier(float gainDb)
{
    auto effect = OrvEffect::effectWithDescription(OrvAudioComponentDescription(ampUri));
    if (effect && !effect->componentIsMissing()) {
        effect->setValue(gainDb, gain);
    }
    return effect;
}

float gainOf(float db) { return std::pow(10.0F, db / 20.0F); }

class MicCueEffects : public MicCueFixture {
public:
    static void SetUpTestSuite() { OrvLv2World::setSharedSearchPath(QStringLiteral(TOVRA_TEST_LV2_PATH)); }

protected:
    // What output 3 carries once the source has settled after a change.
    float settled()
    {
        for (int i = 0; i < 4; ++i) {
            render();
        }
        return heard(2);
    }
};

TEST_F(MicCueEffects, TheLiveSignalPlaysThroughTheChainAndAMissingEffectLeavesItDryWithAWarning)
{
    auto cue = micCue();
    cue->setEffects({amplifier(-20.0F)});
    // Only a loaded cue runs its effects.
    EXPECT_TRUE(cue->audio()->effects().isEmpty());
    goAndSettle(cue);
    ASSERT_EQ(cue->audio()->effects().size(), 1);
    EXPECT_EQ(cue->audio()->effects().first(), cue->liveEffects().first());
    EXPECT_NEAR(settled(), micLevel * minusSix * gainOf(-20.0F), 1e-5F);
    EXPECT_FALSE(hasWarning(*cue, 111));

    // Another effect while the cue plays: rebuilt around a pause, and it plays on.
    cue->setEffects({cue->effects().first(), amplifier(-6.0F)});
    EXPECT_TRUE(cue->isRunning());
    ASSERT_EQ(cue->audio()->effects().size(), 2);
    EXPECT_NEAR(settled(), micLevel * minusSix * gainOf(-26.0F), 1e-5F);

    // A missing plug-in: the whole chain is left out, not only the missing effect, and
    // the cue says why (a broken cue: a GO does not start it).
    cue->setEffects({cue->effects().first(), OrvEffect::effectWithDescription(OrvAudioComponentDescription(missingUri))});
    EXPECT_TRUE(cue->brokenEffects());
    EXPECT_TRUE(cue->audio()->effects().isEmpty());
    EXPECT_TRUE(cue->isBroken());
    const QList<TovraWarningPtr> warnings = cue->allWarnings();
    const auto missing = std::find_if(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 111; });
    ASSERT_NE(missing, warnings.cend());
    EXPECT_EQ((*missing)->userInfo().toString(), QStringLiteral("miccue.effects"));
    EXPECT_EQ((*missing)->category(), 1);
    cue->fillInDetailsForWarning(**missing);
    EXPECT_EQ((*missing)->simpleDescription(), QStringLiteral("Missing cue audio effect."));
    // Its source plays the input dry.
    cue->setCurrentLevels();
    cue->audio()->flashAllVolumes();
    cue->audio()->play();
    EXPECT_FLOAT_EQ(settled(), micLevel * minusSix);
    cue->hardStop();

    // Taken out again: the cue plays through the amplifier.
    cue->setEffects({cue->effects().first()});
    EXPECT_FALSE(cue->brokenEffects());
    EXPECT_FALSE(hasWarning(*cue, 111));
    goAndSettle(cue);
    EXPECT_NEAR(settled(), micLevel * minusSix * gainOf(-20.0F), 1e-5F);
}

TEST_F(MicCueEffects, SettingsReachTheRunningEffectInPlaceAndEachLoadStartsFromTheStoredOnes)
{
    auto cue = micCue();
    cue->setEffects({amplifier(-20.0F)});
    goAndSettle(cue);
    const auto live = cue->liveEffects();
    ASSERT_EQ(live.size(), 1);
    EXPECT_NE(live.first(), cue->effects().first());
    EXPECT_EQ(live.first()->identifier(), cue->effects().first()->identifier());
    EXPECT_EQ(cue->effects().first()->owner(), cue.get());
    EXPECT_EQ(cue->effects().first()->frameIdentifier(), QStringLiteral("Mic-%1").arg(cue->uniqueID()));

    // Same effect, new setting: the running instance takes it, no rebuild.
    auto edited = cue->effects().first()->copy();
    edited->setValue(-6.0F, gain);
    cue->setEffects({edited});
    EXPECT_EQ(cue->liveEffects(), live);
    EXPECT_EQ(cue->audio()->effects().first(), live.first());
    EXPECT_NEAR(settled(), micLevel * minusSix * gainOf(-6.0F), 1e-5F);

    // Turned in the effect's own editor: recorded as the cue's live value, and a fade
    // of another owner cannot take the cell.
    live.first()->setValue(-18.0F, gain);
    AudioLevelEntry read(0.0F, gain, 1, std::nullopt, AudioLevelEntry::absoluteLevelKey());
    cue->effectState()->getLevelEntry(read);
    EXPECT_FLOAT_EQ(read.level(), -18.0F);
    EXPECT_EQ(read.owner(), cue->uniqueID());
    EXPECT_FALSE(cue->effectState()->setLevelEntry(
        AudioLevelEntry(-1.0F, gain, 1, QStringLiteral("fade"), AudioLevelEntry::absoluteLevelKey())));
    // The next run starts from the stored setting again.
    cue->hardStop();
    goAndSettle(cue);
    EXPECT_FLOAT_EQ(live.first()->valueForParameter(gain), -6.0F);
    EXPECT_NEAR(settled(), micLevel * minusSix * gainOf(-6.0F), 1e-5F);

    // Bypassed in its editor: the stored chain follows.
    live.first()->setEnabled(false);
    EXPECT_FALSE(cue->effects().first()->enabled());
    EXPECT_EQ(cue->indexOfEffectWithIdentifier(live.first()->identifier()), 0);
    EXPECT_EQ(cue->indexOfEffectWithIdentifier(QStringLiteral("none")), std::numeric_limits<qsizetype>::max());
}

TEST_F(MicCueEffects, TheArchiveKeepsTheChainWithItsSettings)
{
    auto cue = micCue();
    cue->setEffects({amplifier(-9.0F)});
    const auto read = archivedAndRead(cue);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->effects().size(), 1);
    EXPECT_EQ(read->effects().first()->identifier(), cue->effects().first()->identifier());
    EXPECT_FALSE(read->effects().first()->componentIsMissing());
    // The stored plug-in state, setting included.
    EXPECT_TRUE(read->effects().first()->isEqual(*cue->effects().first()));
    ASSERT_EQ(read->liveEffects().size(), 1);
}

}  // namespace

namespace {

// A bus whose one effect's plug-in is not installed.
std::shared_ptr<OrvEffectBus> busWithMissingEffect()
{
    auto bus = std::make_shared<OrvEffectBus>();
    bus->setEffects({OrvEffect::effectWithDescription(OrvAudioComponentDescription(missingUri))});
    return bus;
}

TEST_F(MicCueEffects, AMissingEffectOfTheOutputDeviceIsReportedWithItsText)
{
    auto cue = micCue();
    goAndSettle(cue);
    EXPECT_FALSE(hasWarning(*cue, 113));
    const auto device = std::dynamic_pointer_cast<OrvAudioDevice>(cue->audio()->device());
    ASSERT_NE(device, nullptr);
    device->setEffectBusses({busWithMissingEffect()});
    const QList<TovraWarningPtr> warnings = cue->allWarnings();
    const auto found = std::find_if(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 113; });
    ASSERT_NE(found, warnings.cend());
    EXPECT_EQ((*found)->category(), 1);
    EXPECT_EQ((*found)->userInfo().toString(), QStringLiteral("miccue.io"));
    cue->fillInDetailsForWarning(**found);
    EXPECT_EQ((*found)->simpleDescription(), QStringLiteral("Missing device output audio effect."));
    EXPECT_EQ((*found)->detailDescription(),
              QStringLiteral("Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio output "
                             "patch in the Device Outputs tab of the Audio Patch Editor."));
    // Output patches have no cue-output send here: no 112.
    EXPECT_FALSE(hasWarning(*cue, 112));
    device->setEffectBusses({});
}

// Codes that stand for what this build has no way to give (an NDI output, microphone
// permission, a cue-output send) still have their texts.
TEST_F(MicCueEffects, TheOwnTextsOfTheCodesWithoutAnOccasionHere)
{
    auto cue = micCue();
    EXPECT_FALSE(hasWarning(*cue, 109));
    EXPECT_FALSE(hasWarning(*cue, 108));
    for (const auto& [code, simple] : {std::pair{108U, "NDI output lacks audio channels."}, std::pair{109U, "No microphone access."},
                                       std::pair{112U, "Missing cue output audio effect."}}) {
        TovraWarningPtr warning = TovraWarning::create();
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(std::static_pointer_cast<Cue>(cue)));
        warning->setCode(code);
        cue->fillInDetailsForWarning(*warning);
        EXPECT_EQ(warning->simpleDescription(), QString::fromUtf8(simple)) << code;
        EXPECT_FALSE(warning->detailDescription().isEmpty()) << code;
    }
}

}  // namespace
