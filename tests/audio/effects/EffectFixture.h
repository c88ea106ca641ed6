/*
 * Gives the effect tests a way to make effects by URI and to run a bus of them without an audio
 * device. The fixture points the shared plug-in world at the test bundles before a suite starts.
 * The host then brings a bus up in its constructor, pulls one block at a time through the bus's
 * render info, and takes it down again in its destructor. Its input can be recomputed for any
 * frame, so a test can work out what each output sample should be.
 */
#pragma once

#include "audio/effects/OrvEffect.h"
#include "audio/effects/OrvLv2World.h"
#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvEffectBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tovratest {

inline const QString ampUri = QStringLiteral("http://lv2plug.in/plugins/eg-amp");
inline const QString detuneUri = QStringLiteral("http://drobilla.net/plugins/mda/Detune");
inline const QString delayUri = QStringLiteral("http://tovra.org/test-plugins/delay");
inline const QString brokenUri = QStringLiteral("http://tovra.org/test-plugins/broken");
inline const QString missingUri = QStringLiteral("http://example.org/plugins/not-installed");

// Plug-ins come from the example bundles and the tests' own bundle only.
class EffectTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { OrvLv2World::setSharedSearchPath(QStringLiteral(TOVRA_TEST_LV2_PATH)); }

    static std::shared_ptr<OrvEffect> make(const QString& uri, OrvError* error = nullptr)
    {
        return OrvEffect::effectWithDescription(OrvAudioComponentDescription(uri), error);
    }
};

// A host for one bus, pulled as a device pulls it: each block it feeds the chain with
// the next samples of a signal and keeps what comes out.
class BusHost {
public:
    // The bus restores its effects from their saved state here, so a value set on an effect must
    // be followed by saveState() before the host is made. The bus is held by reference and must
    // outlive the host.
    BusHost(OrvEffectBus& bus, double rate, std::uint32_t frames)
        : m_bus(bus), m_frames(frames), m_output(OrvAudioBufferListNew(bus.channels(), frames, false))
    {
        bus.restoreState();
        bus.setFormat(OrvAudioStreamDescription(rate, bus.channels()));
        bus.setFormats();
        bus.initializeEffects();
        bus.resetEffects();
        bus.setParameters();
        bus.registerInitialRenderInfo(&m_info);
        connected = bus.connectToRenderCallback(&BusHost::feed, this);
    }
    // The bus was given pointers to m_info and to this host, so the callbacks are cleared before
    // either goes away.
    ~BusHost()
    {
        m_bus.clearRenderCallbacks();
        m_bus.uninitializeEffects();
        OrvAudioBufferListDispose(m_output);
    }

    // Depends on nothing but its arguments: a sine of amplitude 0.8, shifted by one radian per
    // channel.
    static float signal(std::uint64_t frame, std::uint32_t channel)
    {
        return 0.8F * static_cast<float>(std::sin(0.01 * static_cast<double>(frame) + channel));
    }

    // Renders one block; a bus without used effects passes the input dry, as the hosts do.
    void renderBlock()
    {
        std::uint32_t flags = 0;
        OrvAudioTimeStamp stamp;
        // feed() reads its start frame back from this stamp, which keeps the input continuous from
        // block to block.
        stamp.sampleTime = static_cast<double>(m_position);
        if (m_info.target != nullptr) {
            status = OrvAudioCallback(&m_info, &flags, &stamp, 0, m_frames, m_output);
        } else {
            status = feed(this, &flags, &stamp, 0, m_frames, m_output);
        }
        // There are two output lists, so the bus may have one or two channels.
        for (std::uint32_t c = 0; c < m_bus.channels(); ++c) {
            const float* samples = m_output->buffers[c].data;
            output[c].insert(output[c].end(), samples, samples + m_frames);
        }
        m_position += m_frames;
    }

    bool usesEffects() const { return m_info.target != nullptr; }

    bool connected = false;
    std::int32_t status = 0;
    std::vector<std::vector<float>> output = std::vector<std::vector<float>>(2);

private:
    static std::int32_t feed(void* target, std::uint32_t*, const OrvAudioTimeStamp* stamp, std::uint32_t,
                             std::uint32_t frames, AudioBufferList* data)
    {
        const auto start = static_cast<std::uint64_t>(stamp->sampleTime);
        for (std::size_t c = 0; c < data->bufferCount; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                data->buffers[c].data[f] = signal(start + f, static_cast<std::uint32_t>(c));
            }
        }
        static_cast<void>(target);
        return 0;
    }

    OrvEffectBus& m_bus;
    std::uint32_t m_frames;
    AudioBufferList* m_output;
    OrvRenderInfo m_info;
    std::uint64_t m_position = 0;
};

}  // namespace tovratest
