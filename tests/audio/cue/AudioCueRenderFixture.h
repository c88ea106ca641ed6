#pragma once

#include "AudioCueTestSupport.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "support/RealTimePriority.h"
#include "support/WaitFor.h"

#include <chrono>
#include <thread>
#include <vector>

namespace audiocuetest {

// A patch that plays on a device of the offline back end.
class DevicePatch : public FakePatch {
public:
    DevicePatch(QString id, std::uint32_t outputCount, std::shared_ptr<AudioOutputDevice> device)
        : FakePatch(std::move(id), outputCount), m_device(std::move(device))
    {
    }
    std::shared_ptr<AudioOutputDevice> device() const override { return m_device; }

private:
    std::shared_ptr<AudioOutputDevice> m_device;
};

// Cues of the test workspace play through its first patch onto an eight-output offline
// device at 48 kHz / 256 frames; what the device puts out is kept channel by channel.
class AudioCueRenderFixture : public AudioCueFixture {
protected:
    void SetUp() override
    {
        AudioCueFixture::SetUp();
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(QStringLiteral("Offline"), 8, 0);
        OrvAudioDevice::setBackend(backend);
        device = OrvAudioDevice::create(deviceID);
        ASSERT_NE(device, nullptr);
        device->engage();
        ASSERT_TRUE(device->isOpen());
        device->setEffectBusses({});
        settings->patches.append(std::make_shared<DevicePatch>(QStringLiteral("P"), 2, device));
    }
    void TearDown() override
    {
        cues.clear();
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
        AudioCueFixture::TearDown();
    }

    std::shared_ptr<AudioCue> cueOnDevice(const QString& file)
    {
        auto cue = cueInWorkspace(file);
        cues.push_back(cue);
        return cue;
    }

    // Loads the cue's source and waits until its first seconds are in memory.
    static bool loadAndWait(AudioCue& cue)
    {
        cue.audio()->setIsLoaded(true);
        return tovratest::waitFor([&] { return cue.audio()->isReadyToPlay(); }, std::chrono::seconds(10));
    }

    // Starts the loaded cue's source at its levels, without a ramp.
    static void start(AudioCue& cue)
    {
        cue.setCurrentLevels();
        cue.audio()->flashAllVolumes();
        cue.audio()->play();
    }

    // Renders as a device does, paced, so the reader threads are asked what a show asks.
    std::vector<float> render(std::int64_t frames, std::uint32_t channel = 0)
    {
        std::vector<float> out;
        out.reserve(std::size_t(frames));
        const tovratest::RealTimePriority priority;
        const auto begin = std::chrono::steady_clock::now();
        for (std::int64_t done = 0; done < frames; done += 256) {
            backend->render();
            for (std::uint32_t f = 0; f < 256; ++f) {
                out.push_back(backend->sample(deviceID, channel, f));
            }
            std::this_thread::sleep_until(begin + std::chrono::microseconds((done + 256) * 1'000'000 / 48000));
        }
        out.resize(std::size_t(frames));
        return out;
    }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvAudioDevice> device;
    std::vector<std::shared_ptr<AudioCue>> cues;
};

}  // namespace audiocuetest
