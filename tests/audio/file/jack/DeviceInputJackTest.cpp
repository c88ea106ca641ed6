// The live input of the dummy card's capture ports on a real JACK server: our capture
// ports are connected from the card's, and a client of the test's own feeds them a
// signal computed from the server's frame time, so every frame in the input's ring
// can be checked against the sample time it was stored at.
#include "TestJackServer.h"

#include "support/EventLoop.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvJackAudioBackend.h"
#include "audio/file/AudioDeviceInputSource.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <array>
#include <memory>

using namespace std::chrono_literals;
using tovratest::runEventLoopUntil;
using tovratest::TestJackServer;

namespace {

// Frame t of channel c; never 0, so the card's silent capture is told apart.
float feedValue(std::uint64_t t, std::uint32_t c) { return float(c + 1) + float(t % 1000) / 1000.0f; }

// A client that writes feedValue at the server's frame time on two ports.
class Feeder {
public:
    explicit Feeder(const QString& server)
    {
        jack_status_t status{};
        const QByteArray name = server.toUtf8();
        m_client = jack_client_open("tovra-feeder", jack_options_t(JackNoStartServer | JackServerName), &status,
                                    name.constData());
        if (m_client == nullptr) {
            return;
        }
        for (std::size_t c = 0; c < m_ports.size(); ++c) {
            m_ports[c] = jack_port_register(m_client, c == 0 ? "out1" : "out2", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
        }
        jack_set_process_callback(m_client, &Feeder::process, this);
        jack_activate(m_client);
    }
    ~Feeder()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }

    bool connect(std::size_t channel, const QString& destination)
    {
        return m_client != nullptr
               && jack_connect(m_client, jack_port_name(m_ports[channel]), destination.toUtf8().constData()) == 0;
    }

    // Whether one port is connected to another, as the server sees it.
    bool connected(const QString& port, const QString& other) const
    {
        jack_port_t* known = m_client != nullptr ? jack_port_by_name(m_client, port.toUtf8().constData()) : nullptr;
        return known != nullptr && jack_port_connected_to(known, other.toUtf8().constData()) != 0;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* feeder = static_cast<Feeder*>(self);
        const jack_nframes_t cycleStart = jack_last_frame_time(feeder->m_client);
        for (std::size_t c = 0; c < feeder->m_ports.size(); ++c) {
            auto* samples = static_cast<float*>(jack_port_get_buffer(feeder->m_ports[c], frames));
            for (jack_nframes_t f = 0; f < frames; ++f) {
                samples[f] = feedValue(std::uint64_t(cycleStart) + f, std::uint32_t(c));
            }
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    std::array<jack_port_t*, 2> m_ports{};
};

TEST(DeviceInputJackTest, TheCardsCaptureIsStoredAtTheServersFrameTimes)
{
    QString serverName = qEnvironmentVariable("TOVRA_TEST_JACK_SERVER");
    std::unique_ptr<TestJackServer> own;
    if (serverName.isEmpty()) {
        own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("input"));
        ASSERT_TRUE(own->start()) << "jackd did not start";
        serverName = own->name();
    }
    ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));

    OrvJackAudioBackend::Options options;
    options.serverName = serverName;
    options.pollIntervalMs = 20;
    auto backend = std::make_shared<OrvJackAudioBackend>(options);
    OrvAudioDevice::setBackend(backend);
    ASSERT_TRUE(runEventLoopUntil([&] { return backend->deviceIDForUID(QStringLiteral("jack:dummy")) != 0; }, 10s));
    auto input = AudioDeviceInputSource::create(OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy")));
    ASSERT_NE(input, nullptr);
    input->engage();
    ASSERT_TRUE(input->isOpen());
    ASSERT_TRUE(input->inputFormat().has_value());
    EXPECT_EQ(input->inputFormat()->channels(), 2u);
    EXPECT_EQ(input->inputFormat()->sampleRate(), 48000.0);
    EXPECT_EQ(input->inputBufferSizeFrames(), 256u);

    const QStringList ours = backend->ownCapturePortNames();
    ASSERT_EQ(ours.size(), 2);
    EXPECT_TRUE(backend->ownPortNames().isEmpty());
    Feeder feeder(serverName);
    for (std::size_t c = 0; c < 2; ++c) {
        const QString port = ours[qsizetype(c)];
        EXPECT_TRUE(feeder.connected(port, QStringLiteral("system:capture_%1").arg(c + 1))) << port.toStdString();
        ASSERT_TRUE(feeder.connect(c, port));
    }

    // The newest 512 frames, once they all come from the feeder; a fetch that met a store
    // (silence flagged) is tried again.
    constexpr std::uint32_t window = 512;
    AudioBufferListStorage block(2, window);
    std::int64_t fetchedAt = -1;
    const bool fed = runEventLoopUntil(
        [&] {
            std::int64_t start = 0;
            std::int64_t end = 0;
            if (!input->timeBounds(&start, &end) || end - start < window) {
                return false;
            }
            OrvRenderInfo info;
            input->registerRenderInfo(&info);
            OrvAudioTimeStamp at;
            at.sampleTime = double(end - window);
            std::uint32_t flags = 0;
            if (info.renderMethod(info.target, &flags, &at, 0, window, block.list()) != 0
                || (flags & OrvRenderFlagOutputIsSilence) != 0) {
                return false;
            }
            for (std::uint32_t f = 0; f < window; ++f) {
                if (block.sample(0, f) == 0 || block.sample(1, f) == 0) {
                    return false;
                }
            }
            fetchedAt = end - window;
            return true;
        },
        20s);
    ASSERT_TRUE(fed) << "the feeder's frames never filled the input's ring";
    EXPECT_TRUE(input->receivingInput());
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t f = 0; f < window; ++f) {
            ASSERT_EQ(block.sample(c, f), feedValue(std::uint64_t(fetchedAt) + f, c))
                << "channel " << c << " frame " << f << " at " << fetchedAt;
        }
    }
    EXPECT_GE(input->currentSampleTime(), double(fetchedAt));

    input->disengage();
    EXPECT_FALSE(input->isOpen());
    EXPECT_TRUE(backend->ownCapturePortNames().isEmpty());
    input.reset();
    OrvAudioDevice::setBackend(nullptr);
}

}  // namespace
