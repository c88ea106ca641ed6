#pragma once

// The mic cue on the offline back end: a device whose inputs deliver a known constant
// signal, an input patch on it, and the workspace's output patches. What the stage
// device puts out is checked sample by sample.
#include "AudioCuePlaybackSupport.h"

#include "audio/effects/OrvEffect.h"
#include "audio/file/AudioDeviceInputSource.h"
#include "audio/mic/MicCue.h"
#include "audio/patch/MicCueSettingsController.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/WaitFor.h"
#include "../../state/StateControllerDoubles.h"

#include <algorithm>
#include <cmath>

namespace mictest {

constexpr float micLevel = 0.5F;
constexpr float minusSix = 0.50118723F;  // −6 dB as linear gain

// Input channel c of the "Mics" device delivers (c + 1) × 0.5 for ever.
inline float micSignal(std::uint64_t, std::uint32_t channel) { return micLevel * float(channel + 1); }

class MicCueFixture : public audiocuetest::PlaybackFixture {
protected:
    void SetUp() override
    {
        registerMicCueClasses();
        AudioDeviceInputSource::installAsPatchInputs();
        audiocuetest::PlaybackFixture::SetUp();
        micsID = backend->addDevice(QStringLiteral("Mics"), 0, 2);
        spareID = backend->addDevice(QStringLiteral("Spare"), 0, 2);
        backend->setCaptureSignal(micsID, &micSignal);
        backend->setCaptureSignal(spareID, &micSignal);
        inputs = std::make_shared<MicCueSettingsController>(std::make_shared<statetest::ManualDelayedCalls>());
        micsPatch = inputs->createAudioInputPatchFromDeviceDescription(descriptionOf(micsID));
        ASSERT_NE(micsPatch->device(), nullptr);
        MicCueInputSettingsLookup::set([this](const CueWorkspace& w) -> std::shared_ptr<MicCueSettingsController> {
            return &w == workspace.get() ? inputs : nullptr;
        });
    }
    void TearDown() override
    {
        for (const auto& cue : mics) {
            cue->hardStop();
        }
        tovratest::drainEventLoop();
        mics.clear();
        MicCueInputSettingsLookup::set(nullptr);
        micsPatch.reset();
        inputs.reset();
        audiocuetest::PlaybackFixture::TearDown();
        AudioInputPatch::setInputSourceFactory(nullptr);
    }

    // A mic cue of the main list on the stage patch and the mic patch; input 1 goes to
    // output 3 at −6 dB, nothing else sounds.
    std::shared_ptr<MicCue> micCue()
    {
        auto cue = Cue::create<MicCue>();
        list->addCue(cue);
        workspace->claimCue(cue);
        cue->setPlaybackTimeSource(steps);
        auto matrix = cue->levels()->copy();
        matrix->setAllInitialLevelsToSilent();
        for (const auto& [row, column, level] : {std::tuple{0, 0, minusSix}, std::tuple{0, 3, 1.0F}, std::tuple{1, 0, 1.0F},
                                                  std::tuple{1, 3, 1.0F}}) {
            AudioLevelEntry entry = matrix->initialLevelEntryAtRow(std::uint64_t(row), std::uint64_t(column));
            entry.setLevel(level);
            matrix->setInitialLevelEntry(entry);
        }
        cue->setLevels(matrix);
        mics.push_back(cue);
        return cue;
    }
    void setCell(MicCue& cue, std::uint64_t row, std::uint64_t column, float level)
    {
        auto matrix = cue.levels()->copy();
        AudioLevelEntry entry = matrix->initialLevelEntryAtRow(row, column);
        entry.setLevel(level);
        matrix->setInitialLevelEntry(entry);
        cue.setLevels(matrix);
    }
    // GO, then a few cycles so the input's ring holds what the source fetches.
    void goAndSettle(const std::shared_ptr<MicCue>& cue)
    {
        goAt(cue);
        ASSERT_TRUE(cue->isRunning());
        for (int i = 0; i < 4; ++i) {
            render();
        }
    }
    // The last cycle's sample on a stage output (0-based), after one more cycle.
    float heard(std::uint32_t output)
    {
        render();
        return backend->sample(stageID, output, cycle - 1);
    }

    std::uint32_t micsID = 0;
    std::uint32_t spareID = 0;
    std::shared_ptr<MicCueSettingsController> inputs;
    AudioInputPatchPtr micsPatch;
    std::vector<std::shared_ptr<MicCue>> mics;
};

inline bool hasWarning(MicCue& cue, unsigned code)
{
    const QList<TovraWarningPtr> warnings = cue.allWarnings();
    return std::any_of(warnings.cbegin(), warnings.cend(), [code](const TovraWarningPtr& w) { return w->code() == code; });
}

// The cue written to an archive and read back.
inline std::shared_ptr<MicCue> archivedAndRead(const std::shared_ptr<MicCue>& cue)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cue)), &ok);
    EXPECT_TRUE(ok);
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    if (!unarchiver) {
        return nullptr;
    }
    QSet<QString> classes = Cue::decodingClasses();
    classes.insert(MicCue::archiveClassName());
    classes.insert(orvArchiveClassName<AudioLevelMatrix>());
    classes.insert(orvArchiveClassName<OrvEffect>());
    classes.insert(orvArchiveClassName<AudioObjectCollection>());
    classes.insert(orvArchiveClassName<OrvAudioObject>());
    return orvObjectCast<MicCue>(unarchiver->decodeRootObjectOfClasses(classes));
}

}  // namespace mictest
