// Effect buses on the outputs of an offline device: the device opens and wires the
// buses as it does on a live server, and the samples it renders are checked exactly.
#include "EffectFixture.h"

#include "audio/engine/AllocationCounter.h"
#include "audio/engine/OfflineDeviceFixture.h"


#include <gtest/gtest.h>

namespace {

// Plays a ramp on every channel: frame k carries (k mod 512 + 1) / 1024, channel c adds c / 8.
class Ramp : public OrvAudioAttachable {
public:
    explicit Ramp(AudioOutputDevice* device) : m_device(device) {}
    static float value(std::uint64_t frame, std::uint32_t channel)
    {
        return static_cast<float>(frame % 512 + 1) / 1024.0F + static_cast<float>(channel) / 8.0F;
    }
    AudioOutputDevice* attachedDevice() const override { return m_device; }
    void registerObjectRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        info->objectRenderMethod = [](void*, std::uint32_t*, const OrvAudioTimeStamp*, std::uint32_t) {
            return std::int32_t{0};
        };
        info->objectMixMethod = [](void* target, std::uint32_t*, const OrvAudioTimeStamp* stamp, std::uint32_t frames,
                                   AudioBufferList* to) -> std::int32_t {
            static_cast<void>(target);
            const auto start = static_cast<std::uint64_t>(stamp->sampleTime);
            for (std::uint32_t b = 0; b < to->bufferCount; ++b) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    OrvAudioBufferSamples(to->buffers[b])[f] = value(start + f, b);
                }
            }
            return 0;
        };
    }
    QString description() const override { return QStringLiteral("ramp"); }

private:
    AudioOutputDevice* m_device;
};

// The engine's offline device, with plug-ins from the tests' own search path.
class DeviceEffectBusTest : public tovratest::OfflineDeviceTest {
public:
    static void SetUpTestSuite() { tovratest::EffectTest::SetUpTestSuite(); }
    static std::shared_ptr<OrvEffect> make(const QString& uri) { return tovratest::EffectTest::make(uri); }
};

TEST_F(DeviceEffectBusTest, GainPluginOnADeviceOutputAtMinusSixDecibels)
{
    auto amp = make(tovratest::ampUri);
    amp->setValue(-6, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    amp->saveState();
    auto bus = std::make_shared<OrvEffectBus>(1);
    bus->setEffects({amp});
    auto missing = std::make_shared<OrvEffectBus>(1);
    missing->setEffects({make(tovratest::missingUri)});

    device->setEffectBusses({bus, missing});
    device->engage();
    ASSERT_TRUE(device->isOpen());
    Ramp ramp(device.get());
    ASSERT_TRUE(device->attachAudio(&ramp));
    const std::size_t allocations = tovratest::AllocationCounter::renderThreadCount();
    backend->render();
    backend->render();
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), allocations) << "the plug-in's render allocates nothing";

    // Output 1 through the plug-in; output 2 through the bus of a missing plug-in, dry;
    // the outputs after them have no bus.
    const float gain = std::pow(10.0F, -6.0F / 20.0F);
    const std::uint64_t start = 256;  // the second block
    for (std::uint32_t f = 0; f < 256; ++f) {
        ASSERT_NEAR(out(0, f), Ramp::value(start + f, 0) * gain, 1e-4) << f;
        ASSERT_FLOAT_EQ(out(1, f), Ramp::value(start + f, 1)) << f;
        ASSERT_FLOAT_EQ(out(2, f), Ramp::value(start + f, 2)) << f;
    }
    EXPECT_TRUE(device->hasMissingEffects());

    // Bypass and a new state swapped in while the device runs: still no allocation there.
    amp->setEnabled(false);
    backend->render();
    ASSERT_TRUE(amp->setSettings(amp->settings(), nullptr));
    amp->setEnabled(true);
    backend->render();
    backend->render();
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), allocations);
    EXPECT_NEAR(out(0, 10), Ramp::value(4 * 256 + 10, 0) * gain, 1e-4);
    device->detachAudio(&ramp);
    device->disengage();
}

}  // namespace
