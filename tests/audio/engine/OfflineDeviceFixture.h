#pragma once

#include "TestToneSource.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvOfflineAudioBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovratest {

// An offline back end at 48 kHz / 256 frames with one 8-output device, installed as the
// process-wide back end for the test and removed after it.
class OfflineDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(QStringLiteral("Offline A"), 8, 2);
        OrvAudioDevice::setBackend(backend);
        device = OrvAudioDevice::create(deviceID);
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
    }

    // Engaged and laid out with no effect buses: every output passes through.
    void openPlain(const std::shared_ptr<OrvAudioDevice>& which)
    {
        which->engage();
        ASSERT_TRUE(which->isOpen());
        which->setEffectBusses({});
    }

    float out(std::uint32_t channel, std::uint32_t frame) const { return backend->sample(deviceID, channel, frame); }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvAudioDevice> device;
};

}  // namespace tovratest
