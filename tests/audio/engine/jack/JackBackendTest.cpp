#include "TestJackServer.h"
#include "TestToneSource.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvJackAudioBackend.h"

#include "core/OrvHostClock.h"
#include "core/OrvNotificationCenter.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using tovratest::LogCapture;
using tovratest::runEventLoopUntil;
using tovratest::TestJackServer;
using tovratest::TestToneSource;

namespace {

// The server the test runner started for this label, or one of the test's own.
class JackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverName = qEnvironmentVariable("TOVRA_TEST_JACK_SERVER");
        if (serverName.isEmpty()) {
            own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("shared"));
            ASSERT_TRUE(own->start()) << "jackd did not start";
            serverName = own->name();
        }
        ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));
    }

    void TearDown() override
    {
        OrvAudioDevice::setBackend(nullptr);
        backend.reset();
    }

    std::shared_ptr<OrvJackAudioBackend> makeBackend(const QString& name)
    {
        OrvJackAudioBackend::Options options;
        options.serverName = name;
        options.pollIntervalMs = 20;
        options.retryMinMs = 50;
        options.retryMaxMs = 200;
        return std::make_shared<OrvJackAudioBackend>(options);
    }

    // The back end on the server, and its dummy card engaged with its stream built; none
    // when the card does not show.
    std::shared_ptr<OrvAudioDevice> engagedDummyCard(const QString& name)
    {
        backend = makeBackend(name);
        OrvAudioDevice::setBackend(backend);
        if (!runEventLoopUntil([&] { return dummyCard(*backend).has_value(); }, 10s)) {
            return nullptr;
        }
        const auto device = OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy"));
        if (device != nullptr) {
            device->engage();
            device->setEffectBusses({});
        }
        return device;
    }

    static std::optional<OrvAudioDeviceInfo> dummyCard(const OrvAudioBackend& from)
    {
        for (const OrvAudioDeviceInfo& info : from.devices()) {
            if (info.uid == QStringLiteral("jack:dummy")) {
                return info;
            }
        }
        return std::nullopt;
    }

    QString serverName;
    std::unique_ptr<TestJackServer> own;
    std::shared_ptr<OrvJackAudioBackend> backend;
};

TEST_F(JackTest, TheDeviceListShowsTheDummyCardWithItsChannels)
{
    backend = makeBackend(serverName);
    OrvAudioDevice::setBackend(backend);
    ASSERT_TRUE(runEventLoopUntil([&] { return dummyCard(*backend).has_value(); }, 10s));
    const OrvAudioDeviceInfo card = *dummyCard(*backend);
    EXPECT_EQ(card.name, QStringLiteral("system"));
    EXPECT_EQ(card.outputChannels, 8u);
    EXPECT_EQ(card.inputChannels, 2u);
    EXPECT_EQ(card.nominalSampleRate, 48000.0);
    EXPECT_EQ(card.bufferSizeInFrames, 256u);
    EXPECT_GE(card.outputSafetyOffset, 256u);
    EXPECT_NE(card.deviceID, 0u);

    const auto device = OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), QStringLiteral("system"));
    EXPECT_EQ(device->outputChannels(), 8u);
    EXPECT_EQ(device->inputChannels(), 2u);
    EXPECT_EQ(device->bufferSizeInFrames(), 256u);
    EXPECT_FALSE(device->isAggregate());
    EXPECT_EQ(OrvAudioDevice::createAggregateNamed(QStringLiteral("Both"), {QStringLiteral("jack:dummy")}), nullptr);
    EXPECT_EQ(OrvAudioDevice::deviceWithUID(QStringLiteral("jack:nothing")), nullptr);
    EXPECT_TRUE(OrvAudioDevice::isAudioServerRunning());
}

// A client of the test's own that listens to one of our ports and notes, per cycle,
// the frame a host time maps to and the first frame that sounds.
class Listener {
public:
    explicit Listener(const QString& server)
    {
        jack_status_t status{};
        const QByteArray name = server.toUtf8();
        m_client = jack_client_open("tovra-listener", jack_options_t(JackNoStartServer | JackServerName), &status,
                                    name.constData());
        if (m_client == nullptr) {
            return;
        }
        m_port = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Listener::process, this);
        jack_set_xrun_callback(m_client, &Listener::xrun, this);
        jack_activate(m_client);
    }
    ~Listener()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }

    bool connect(const QString& source)
    {
        return m_client != nullptr
               && jack_connect(m_client, source.toUtf8().constData(), jack_port_name(m_port)) == 0;
    }

    // The JACK time (µs) to watch for.
    void watch(jack_time_t target) { m_target.store(target); }

    std::atomic<std::int64_t> expectedFrame{-1};
    std::atomic<std::int64_t> soundingFrame{-1};
    // The loudest sample of the latest cycle, and how many cycles were heard.
    std::atomic<float> lastPeak{0};
    std::atomic<std::uint64_t> cycles{0};
    // Cycles the server reports as disturbed: a client late in the graph makes the server
    // hand this client the previous cycle's output, so what it hears is a cycle late.
    std::atomic<std::uint64_t> xruns{0};

private:
    static int xrun(void* self)
    {
        static_cast<Listener*>(self)->xruns.fetch_add(1);
        return 0;
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto* listener = static_cast<Listener*>(self);
        jack_nframes_t cycleFrames = 0;
        jack_time_t current = 0;
        jack_time_t next = 0;
        float period = 0;
        jack_get_cycle_times(listener->m_client, &cycleFrames, &current, &next, &period);
        const jack_time_t target = listener->m_target.load();
        // On the cycle that holds the target, or the first one after it when a busy
        // machine made this client miss that cycle: the server's frame clock is linear
        // across cycles, so the frame is found from either.
        if (target != 0 && listener->expectedFrame.load() < 0 && target < next) {
            const double sinceCycleStart = double(std::int64_t(target) - std::int64_t(current));
            listener->expectedFrame.store(std::int64_t(cycleFrames)
                                          + std::llround(sinceCycleStart * frames / double(next - current)));
        }
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(listener->m_port, frames));
        float peak = 0;
        for (jack_nframes_t f = 0; f < frames; ++f) {
            peak = std::max(peak, std::fabs(samples[f]));
        }
        listener->lastPeak.store(peak);
        listener->cycles.fetch_add(1);
        if (listener->soundingFrame.load() < 0) {
            for (jack_nframes_t f = 0; f < frames; ++f) {
                if (samples[f] != 0) {
                    listener->soundingFrame.store(std::int64_t(cycleFrames) + f);
                    break;
                }
            }
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    std::atomic<jack_time_t> m_target{0};
};

TEST_F(JackTest, ASourceStartedAtAHostTimeStartsOnTheFrameThatTimeMapsTo)
{
    const auto device = engagedDummyCard(serverName);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->isOpen());

    // A busy machine can disturb the server during a start; the listener then hears a
    // start a cycle late that our source made on time. What the listener heard is judged
    // from an attempt the server did not report disturbed; the source's own frame always.
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        TestToneSource source(2, 0.5f);
        source.setDevice(device);
        source.setIsLoaded(true);
        ASSERT_TRUE(source.isValid());

        Listener listener(serverName);
        ASSERT_FALSE(backend->ownPortNames().isEmpty());
        ASSERT_TRUE(listener.connect(backend->ownPortNames().first()));
        const std::uint64_t cyclesBefore = backend->cycleCount();
        ASSERT_TRUE(runEventLoopUntil([&] { return backend->cycleCount() > cyclesBefore + 20; }, 5s));

        // The host time 300 ms from now, in the server's clock, measured here on its own: the
        // reading in the narrowest window, since a busy machine can pre-empt any one of them.
        double offset = 0;
        std::uint64_t narrowest = ~std::uint64_t(0);
        for (int reading = 0; reading < 100; ++reading) {
            const std::uint64_t before = OrvHostClock::now();
            const jack_time_t jackNow = jack_get_time();
            const std::uint64_t after = OrvHostClock::now();
            if (after - before < narrowest) {
                narrowest = after - before;
                offset = (double(before) + double(after)) / 2 - double(jackNow) * 1000.0;
            }
        }
        const std::uint64_t xrunsBefore = listener.xruns.load();
        const std::uint64_t start = OrvHostClock::now() + 300'000'000ULL;
        listener.watch(static_cast<jack_time_t>(std::llround((double(start) - offset) / 1000.0)));

        device->startSyncedActions();
        source.playFromHostTime(start);
        device->endSyncedActions();

        // Both, so that a start on the wrong frame is reported as such, early or late.
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return listener.soundingFrame.load() >= 0 && listener.expectedFrame.load() >= 0; }, 5s))
            << "expected frame " << listener.expectedFrame.load() << ", sounded at " << listener.soundingFrame.load();
        // A few cycles more, so a disturbance of the cycle that sounded is reported too.
        const std::uint64_t heard = listener.cycles.load();
        ASSERT_TRUE(runEventLoopUntil([&] { return listener.cycles.load() > heard + 4; }, 5s));
        EXPECT_LE(std::llabs(source.startedAtFrame() % (std::int64_t(1) << 32) - listener.expectedFrame.load()), 1)
            << "expected frame " << listener.expectedFrame.load() << ", started at " << source.startedAtFrame();
        const bool disturbed = listener.xruns.load() != xrunsBefore;
        RecordProperty("disturbed_" + std::to_string(attempt), disturbed ? "yes" : "no");
        if (!disturbed) {
            judged = true;
            EXPECT_LE(std::llabs(listener.soundingFrame.load() - listener.expectedFrame.load()), 1)
                << "expected frame " << listener.expectedFrame.load() << ", sounded at " << listener.soundingFrame.load();
            EXPECT_EQ(source.startedAtFrame() % (std::int64_t(1) << 32), listener.soundingFrame.load());
        }
        source.setDevice(nullptr);
    }
    EXPECT_TRUE(judged) << "the server reported every attempt disturbed";
}

class StreamsWatcher : public AudioOutputDeviceDelegate {
public:
    void audioDeviceStreamsDidChange(AudioOutputDevice*) override { ++changes; }
    int changes = 0;
};

// The server tells a new client its buffer size as the client comes up. Heard as a change
// of the device's streams it made every patch drop its device and open it again on fresh
// ports, which cut every connection made to the old ones, including an operator's.
TEST_F(JackTest, ADeviceOpenedAsTheClientComesUpKeepsItsStreamsAndPorts)
{
    OrvJackAudioBackend::Options options;
    options.serverName = serverName;
    backend = std::make_shared<OrvJackAudioBackend>(options);
    OrvAudioDevice::setBackend(backend);
    StreamsWatcher watcher;
    std::shared_ptr<OrvAudioDevice> device;
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvAudioHardwareDeviceListDidChangeNotification"), nullptr, [&](const OrvNotification&) {
            if (device == nullptr && (device = OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy")))) {
                device->setDelegate(&watcher);
                device->engage();
            }
        });
    ASSERT_TRUE(runEventLoopUntil([&] { return device != nullptr && device->isOpen(); }, 10s));
    const QStringList ports = backend->ownPortNames();
    ASSERT_FALSE(ports.isEmpty());
    const std::uint64_t cycles = backend->cycleCount();
    ASSERT_TRUE(runEventLoopUntil([&] { return backend->cycleCount() > cycles + 100; }, 10s));
    runEventLoopUntil([] { return false; }, 500ms);
    EXPECT_EQ(watcher.changes, 0);
    EXPECT_EQ(backend->ownPortNames(), ports);
    device->setDelegate(nullptr);
}

// A device's stream is rebuilt whenever its patch changes its effects, and closed when
// nothing plays through it: it comes back on the same ports, so what an operator connected
// to them stays connected, and a port of a closed device is silent, not its last cycle
// repeated.
TEST_F(JackTest, ADeviceThatStartsAgainKeepsItsPortsAndTheirConnectionsAndIsSilentMeanwhile)
{
    const auto device = engagedDummyCard(serverName);
    ASSERT_NE(device, nullptr);
    TestToneSource source(2, 0.5f);
    source.setDevice(device);
    source.play();
    const QStringList ports = backend->ownPortNames();
    ASSERT_FALSE(ports.isEmpty());
    Listener listener(serverName);
    ASSERT_TRUE(listener.connect(ports.first()));
    const auto heardAfterAFewCycles = [&](auto condition) {
        const std::uint64_t from = listener.cycles.load();
        return runEventLoopUntil([&] { return listener.cycles.load() > from + 4 && condition(listener.lastPeak.load()); }, 5s);
    };
    ASSERT_TRUE(heardAfterAFewCycles([](float peak) { return peak > 0.4f; }));

    device->setEffectBusses({});  // a stream rebuild
    EXPECT_EQ(backend->ownPortNames(), ports);
    ASSERT_TRUE(heardAfterAFewCycles([](float peak) { return peak > 0.4f; })) << "the connection was lost";

    device->close();
    EXPECT_TRUE(backend->ownPortNames().isEmpty());
    EXPECT_TRUE(heardAfterAFewCycles([](float peak) { return peak == 0.0f; })) << "a closed device's port still sounds";

    ASSERT_TRUE(device->open());
    EXPECT_EQ(backend->ownPortNames(), ports);
    device->setEffectBusses({});
    source.setDevice(nullptr);  // a device that opens afresh starts with no sources
    source.setDevice(device);
    source.play();
    EXPECT_TRUE(heardAfterAFewCycles([](float peak) { return peak > 0.4f; })) << "the connection was lost";
    source.setDevice(nullptr);
}

TEST_F(JackTest, NoServerThenAServerThatDiesAndComesBack)
{
    TestJackServer server(TestJackServer::uniqueName("restart"));
    std::optional<LogCapture> log;
    log.emplace();
    backend = makeBackend(server.name());
    OrvAudioDevice::setBackend(backend);
    int listChanges = 0;
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvAudioHardwareDeviceListDidChangeNotification"), nullptr,
        [&](const OrvNotification&) { ++listChanges; });

    // No server: one clear line, no devices, however long it retries.
    runEventLoopUntil([] { return false; }, 600ms);
    EXPECT_TRUE(backend->devices().isEmpty());
    EXPECT_FALSE(backend->isServerRunning());
    const QStringList lines = log->messages(TLogLevel::Error);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("No JACK audio server is running")));

    // A server appears: its card is picked up.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(runEventLoopUntil([&] { return dummyCard(*backend).has_value(); }, 10s));
    EXPECT_GT(listChanges, 0);
    const auto device = OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy"));
    ASSERT_NE(device, nullptr);
    device->engage();
    device->setEffectBusses({});
    TestToneSource source(2, 0.25f);
    source.setDevice(device);
    source.play();
    ASSERT_TRUE(runEventLoopUntil([&] { return source.hasRenderedSourceFrames(); }, 5s));

    // Killed: the loss is reported, the device and source stay, nothing crashes.
    log.emplace();
    server.kill();
    ASSERT_TRUE(runEventLoopUntil([&] { return !backend->isServerRunning(); }, 10s));
    ASSERT_TRUE(runEventLoopUntil([&] { return backend->devices().isEmpty(); }, 5s));
    ASSERT_TRUE(runEventLoopUntil([&] { return !log->messages(TLogLevel::Error).isEmpty(); }, 5s));
    EXPECT_TRUE(log->messages(TLogLevel::Error).first().startsWith(QStringLiteral("Audio server lost")));
    EXPECT_TRUE(device->isOpen());
    EXPECT_TRUE(device->isAttached(&source));

    // Back again: the card returns with the same ID, our ports are reconnected and render.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(runEventLoopUntil([&] { return dummyCard(*backend).has_value(); }, 10s));
    EXPECT_EQ(dummyCard(*backend)->deviceID, device->deviceID());
    const std::uint64_t cycles = backend->cycleCount();
    ASSERT_TRUE(runEventLoopUntil([&] { return backend->cycleCount() > cycles + 10; }, 5s));
    ASSERT_FALSE(backend->ownPortNames().isEmpty());
    const QString ourPort = backend->ownPortNames().first();
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tovra-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                                            server.name().toUtf8().constData());
    ASSERT_NE(probe, nullptr);
    const bool connected = runEventLoopUntil(
        [&] {
            jack_port_t* port = jack_port_by_name(probe, ourPort.toUtf8().constData());
            return port != nullptr && jack_port_connected_to(port, "system:playback_1") != 0;
        },
        5s);
    jack_client_close(probe);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(source.isPlaying());
    source.setDevice(nullptr);

    // Once its server has gone, a run leaves nothing of it behind, killed or not. A server
    // that ends with a client still on it keeps its entry in the registry of servers, which
    // holds only eight: our client goes first.
    OrvAudioDevice::setBackend(nullptr);
    backend.reset();
    server.stop();
    EXPECT_EQ(server.leftovers(), QStringList());
}

}  // namespace
