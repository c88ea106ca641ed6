#pragma once

#include "TestMedia.h"
#include "WorkspaceTestSupport.h"

#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "cues/GroupCue.h"
#include "fade/FadeTimeSource.h"
#include "support/EventLoop.h"
#include "support/ManualApplicationTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace audiocuetest {

// Every sample says which frame of its file it is: (frame + 1) / 2^20, exact in single
// precision for files up to 16 s at 48 kHz.
inline float frameValue(std::int64_t frame) { return float(double(frame + 1) / 1048576.0); }

// A workspace on the offline back end, its application timeline on a manual clock that
// starts at the back end's own host time, and output patches on two devices: "Stage"
// (four outputs, the workspace's first patch) and "Booth" (two outputs). Cycles are
// 480 frames at 48 kHz: one 10 ms step of a panic or duck per cycle.
class PlaybackFixture : public ::testing::Test {
protected:
    static constexpr double rate = 48000;
    static constexpr std::uint32_t cycle = 480;

    void SetUp() override
    {
        registerAudioCueClasses();
        backend = std::make_shared<OrvOfflineAudioBackend>(rate, cycle);
        stageID = backend->addDevice(QStringLiteral("Stage"), 4, 0);
        boothID = backend->addDevice(QStringLiteral("Booth"), 2, 0);
        OrvAudioDevice::setBackend(backend);
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        timeline.startApplicationTimeline();
        timeline.clock->setHostTime(backend->hostTimeNow());
        workspace = fixture.makeWorkspace();
        // Far apart: the GOs of a test never meet the double-GO protection.
        workspace->setTransportClock([seconds = 0.0]() mutable { return seconds += 100.0; });
        stagePatch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(descriptionOf(stageID));
        boothPatch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(descriptionOf(boothID));
        ASSERT_NE(stagePatch->device(), nullptr);
        ASSERT_NE(boothPatch->device(), nullptr);
        list = workspace->cueLists().first();
        steps = std::make_shared<FadeManualTimeSource>();
    }
    void TearDown() override
    {
        for (const auto& cue : cues) {
            cue->hardStop();
        }
        tovratest::drainEventLoop();
        cues.clear();
        list.reset();
        stagePatch.reset();
        boothPatch.reset();
        workspace.reset();
        timeline.stopApplicationTimeline();
        AudioCueOutputSettingsLookup::set(nullptr);
        OrvAudioDevice::setBackend(nullptr);
    }

    static QVariantMap descriptionOf(std::uint32_t deviceID)
    {
        return AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(deviceID).get()).value_or(QVariantMap());
    }
    QString path(const QString& name) const { return fixture.path(name); }
    bool constantFile(const QString& name, double seconds, float value)
    {
        return tovratest::writeFloatWav(path(name), int(rate), 1, std::int64_t(seconds * rate), [value](std::int64_t, int) { return value; });
    }
    bool framesFile(const QString& name, double seconds)
    {
        return tovratest::writeFloatWav(path(name), int(rate), 1, std::int64_t(seconds * rate), [](std::int64_t f, int) { return frameValue(f); });
    }
    // A cue of the main list on the stage patch; its panics and ducks step on `steps`.
    std::shared_ptr<AudioCue> cueFor(const QString& file)
    {
        auto cue = Cue::create<AudioCue>();
        cue->setFileTarget(OrvAlias::aliasWithPath(path(file)));
        list->addCue(cue);
        workspace->claimCue(cue);
        cue->setPlaybackTimeSource(steps);
        cues.push_back(cue);
        return cue;
    }
    bool waitUntilReady(const AudioCue& cue)
    {
        return tovratest::runEventLoopUntil([&] { return cue.audio()->isLoaded() && cue.audio()->isReadyToPlay(); },
                                            std::chrono::seconds(10));
    }
    bool loadAndWait(const std::shared_ptr<AudioCue>& cue, double at = 0.0)
    {
        cue->loadAt(at);
        return waitUntilReady(*cue);
    }
    // Saves a constant file over the cue's, as an editor does (written beside it, moved over
    // it), and waits until the file watcher's news has the cue read it again and its first
    // blocks are read ahead. The old reference is held so that the new one cannot take its
    // address.
    bool replaceFileAsAnEditorSaves(const AudioCue& cue, const QString& name, double seconds, float value)
    {
        const std::shared_ptr<OrvAlias> before = cue.audio()->alias();
        const QString written = name + QStringLiteral(".new.wav");
        if (!constantFile(written, seconds, value)) {
            return false;
        }
        std::filesystem::rename(path(written).toStdString(), path(name).toStdString());
        if (!tovratest::runEventLoopUntil([&] { return cue.audio()->alias() != before; })) {
            return false;
        }
        tovratest::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(200));  // any later news of it too
        return cue.audio()->isLoaded() && waitUntilReady(cue);
    }
    // The GO of the main list on `cue`, at the host time of that frame (the start of the
    // next cycle by default).
    void goAt(const std::shared_ptr<Cue>& cue, std::optional<std::uint64_t> frame = std::nullopt)
    {
        goHostTime = backend->hostTimeForFrame(frame.value_or(backend->frameTime()));
        timeline.clock->setHostTime(goHostTime);
        // Standing on a cue loads it, so a cue loaded elsewhere is put there beforehand.
        if (list->playbackPosition() != cue) {
            list->setPlaybackPosition(cue);
        }
        workspace->go(list, 1);
    }
    // One cycle; answers the channel's samples on the device.
    std::vector<float> render(std::uint32_t deviceID = 0, std::uint32_t channel = 0)
    {
        backend->render();
        std::vector<float> samples(cycle);
        for (std::uint32_t f = 0; f < cycle; ++f) {
            samples[f] = backend->sample(deviceID == 0 ? stageID : deviceID, channel, f);
        }
        return samples;
    }
    // Renders until the channel sounds; the device frame of its first non-zero sample,
    // or none within the cycles.
    std::optional<std::uint64_t> firstSoundingFrame(std::uint32_t deviceID, std::uint32_t channel, int cycles = 100,
                                                    float* value = nullptr)
    {
        for (int i = 0; i < cycles; ++i) {
            const std::uint64_t first = backend->frameTime();
            const std::vector<float> samples = render(deviceID, channel);
            for (std::uint32_t f = 0; f < cycle; ++f) {
                if (samples[f] != 0.0F) {
                    if (value != nullptr) {
                        *value = samples[f];
                    }
                    return first + f;
                }
            }
        }
        return std::nullopt;
    }
    // One 10 ms step of the panic and duck threads, then the cycle it governs; answers
    // the cycle's last sample on the stage's first output.
    float step()
    {
        EXPECT_TRUE(steps->advance(AudioCue::playbackStepSeconds));
        return render().back();
    }

    worktest::Fixture fixture;
    tovratest::ManualApplicationTimeline timeline;
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t stageID = 0;
    std::uint32_t boothID = 0;
    std::unique_ptr<Workspace> workspace;
    AudioOutputPatchPtr stagePatch;
    AudioOutputPatchPtr boothPatch;
    std::shared_ptr<GroupCue> list;
    std::shared_ptr<FadeManualTimeSource> steps;
    std::vector<std::shared_ptr<AudioCue>> cues;
    std::uint64_t goHostTime = 0;
};

}  // namespace audiocuetest
