#pragma once

#include "../../state/StateControllerDoubles.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/AudioOutputPatch.h"
#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>

namespace patchtest {

inline QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// Plays 1.0 on every feed channel of its device, so each device output shows the gain
// the routing gives it.
class UnityFeed : public OrvAudioAttachable {
public:
    explicit UnityFeed(AudioOutputDevice* device) : m_device(device) {}
    AudioOutputDevice* attachedDevice() const override { return m_device; }
    void registerObjectRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        info->objectRenderMethod = [](void*, std::uint32_t*, const OrvAudioTimeStamp*, std::uint32_t) { return std::int32_t{0}; };
        info->objectMixMethod = [](void*, std::uint32_t*, const OrvAudioTimeStamp*, std::uint32_t frames, AudioBufferList* to) {
            for (std::uint32_t b = 0; b < to->bufferCount; ++b) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    OrvAudioBufferSamples(to->buffers[b])[f] = 1.0f;
                }
            }
            return std::int32_t{0};
        };
    }
    QString description() const override { return text("unity feed"); }

private:
    AudioOutputDevice* m_device;
};

// An offline back end with an 8-output device "Studio Interface" and the audio output
// settings of a workspace whose patch notifications run on a manual clock.
class OutputPatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(text("Studio Interface"), 8, 2);
        OrvAudioDevice::setBackend(backend);
        clock = std::make_shared<statetest::ManualDelayedCalls>();
        settings = std::make_shared<AudioCueSettingsController>(&workspaceTag, clock);
    }
    void TearDown() override
    {
        if (feed != nullptr && patch != nullptr && patch->device() != nullptr) {
            patch->device()->detachAudio(feed.get());
        }
        feed.reset();
        settings.reset();
        patch.reset();
        OrvAudioDevice::setBackend(nullptr);
    }

    QVariantMap studioDescription() const
    {
        auto device = OrvAudioDevice::deviceWithID(deviceID);
        return AudioPatch::deviceDescriptionFromDevice(device.get()).value_or(QVariantMap());
    }
    // A patch on the studio device, added to the settings and playing: the device is
    // engaged and hears a unity feed.
    void makePlayingPatch()
    {
        patch = settings->createAudioOutputPatchFromDeviceDescription(studioDescription());
        ASSERT_NE(patch->device(), nullptr);
        patch->device()->engage();
        ASSERT_TRUE(patch->device()->isOpen());
        feed = std::make_unique<UnityFeed>(patch->device().get());
        ASSERT_TRUE(patch->device()->attachAudio(feed.get()));
    }
    // Two cycles: the mixer ramps to new gains over one block.
    float settled(std::uint32_t output)
    {
        backend->render();
        backend->render();
        return backend->sample(deviceID, output, 0);
    }
    double db(double value) const { return settings->audioUtilities()->dbToLinear(value); }

    int workspaceTag = 0;
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<statetest::ManualDelayedCalls> clock;
    std::shared_ptr<AudioCueSettingsController> settings;
    AudioOutputPatchPtr patch;
    std::unique_ptr<UnityFeed> feed;
};

}  // namespace patchtest
