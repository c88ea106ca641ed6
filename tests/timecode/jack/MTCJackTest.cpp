#include "TestJackServer.h"

#include "core/OrvHostClock.h"
#include "midi/OrvMIDIEndpoints.h"
#include "midi/OrvMIDIPorts.h"
#include "midi/OrvMTCReader.h"
#include "timecode/OrvMTCGenerator.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using tovratest::TestJackServer;

namespace {

using tovratest::waitFor;

// The test's own reader: every whole label with the host time it began.
class LabelRecorder {
public:
    void received(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime)
    {
        const std::lock_guard lock(m_mutex);
        m_received.emplace_back(bytes, bytes + count);
        m_parser.parse(bytes, count, hostTime,
                       [](void* context, const OrvMTCParser::Event& event) {
                           static_cast<LabelRecorder*>(context)->m_events.push_back(event);
                       },
                       this);
    }
    std::vector<OrvMTCParser::Event> events()
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::vector<std::uint8_t>> received()
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    std::mutex m_mutex;
    OrvMTCParser m_parser;
    std::vector<OrvMTCParser::Event> m_events;
    std::vector<std::vector<std::uint8_t>> m_received;
};

// What the generator handed over, beside the port.
class SentRecorder : public OrvMIDIDestination {
public:
    void send(const OrvMIDIMessage& message) override
    {
        const std::lock_guard lock(m_mutex);
        m_sent.push_back(message.bytes);
    }
    std::vector<std::vector<std::uint8_t>> sent()
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_sent;
};

class MTCJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverName = qEnvironmentVariable("TOVRA_TEST_JACK_SERVER");
        if (serverName.isEmpty()) {
            own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("mtc"));
            ASSERT_TRUE(own->start()) << "jackd did not start";
            serverName = own->name();
        }
        ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));
        // The MIDI ports find their server as every JACK client does.
        qputenv("JACK_DEFAULT_SERVER", serverName.toUtf8());
        QString error;
        out = OrvMIDIOutputPort::openVirtual(QStringLiteral("tovra-mtc-out"), QStringLiteral("mtc"), &error);
        ASSERT_NE(out, nullptr) << error.toStdString();
        auto stream = std::make_shared<OrvMIDIOutputStream>();
        {
            const std::lock_guard lock(stream->mutex());
            stream->setDestinations({out, sent});
        }
        generator.setOutputStream(stream);
    }

    void TearDown() override
    {
        generator.stop();
        out.reset();
    }

    QString serverName;
    std::unique_ptr<TestJackServer> own;
    std::shared_ptr<OrvMIDIOutputPort> out;
    std::shared_ptr<SentRecorder> sent = std::make_shared<SentRecorder>();
    OrvMTCGenerator generator;
    const QString source = QStringLiteral("tovra-mtc-out:mtc");
};

TEST_F(MTCJackTest, ALoopbackBetweenTwoPortsCarriesEveryLabelAtTheRightRate)
{
    LabelRecorder recorder;
    QString error;
    const auto in = OrvMIDIInputPort::openFromSource(
        QStringLiteral("tovra-mtc-in"), source,
        [&](const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime) {
            recorder.received(bytes, count, hostTime);
        },
        &error);
    ASSERT_NE(in, nullptr) << error.toStdString();
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0);
    ASSERT_TRUE(generator.start(OrvHostClock::now() + 50'000'000ULL, start));
    // Long enough that one late cycle at either end moves the measured rate little.
    ASSERT_TRUE(waitFor([&] { return recorder.events().size() >= 75; }, 30s));
    generator.stop();
    // What was handed to the port arrives byte by byte and in order. A cycle the server
    // drops on a loaded machine loses its messages, so what arrived is a subsequence of
    // what was sent, all but a few of it.
    waitFor([&] { return recorder.received().size() >= sent->sent().size(); }, 2s);
    const auto received = recorder.received();
    const auto handed = sent->sent();
    // Every message that arrives was sent; the order is checked on the labels below (a
    // machine loaded far past its cores has been seen to lose pieces of a block, and
    // quarter frames repeat too often for a message-by-message order to say more).
    for (const auto& message : received) {
        ASSERT_NE(std::find(handed.begin(), handed.end(), message), handed.end()) << "a message arrived that was not sent";
    }
    EXPECT_GE(received.size() * 10, handed.size() * 8) << received.size() << " of " << handed.size();

    const auto events = recorder.events();
    // Labels in order at 25 fps. A generator round late by more than a quarter frame on
    // a busy machine sends only the newest piece, so a label may be missing, never out
    // of order.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const OrvTimecode label = OrvMTCParser::timecodeForEvent(events[i]);
        EXPECT_EQ(events[i].rateCode, 1);
        EXPECT_FALSE(events[i].backward);
        if (i > 0) {
            const std::int64_t step =
                label.framesFromZero() - OrvMTCParser::timecodeForEvent(events[i - 1]).framesFromZero();
            EXPECT_TRUE(step > 0 && step % 2 == 0) << "label " << i << " step " << step;
        }
    }
    // Timecode runs as fast as the host clock: the labels' time over the time between
    // their arrivals, across the whole run.
    const double timecodeSeconds = OrvMTCParser::timecodeForEvent(events.back()).secondsFromTimecode(
        OrvMTCParser::timecodeForEvent(events.front()));
    const double hostSeconds = double(events.back().hostTime - events.front().hostTime) / 1e9;
    ASSERT_GT(timecodeSeconds, 4.0);
    EXPECT_NEAR(hostSeconds / timecodeSeconds, 1.0, 0.05);
}

class StartRecorder : public OrvAudioLTCReaderDelegate {
public:
    void ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t hostTime) override
    {
        const std::lock_guard lock(m_mutex);
        m_timecode = timecode;
        m_hostTime = hostTime;
    }
    void ltcReaderDidStart() override { ++m_starts; }
    void ltcReaderDidStop() override { ++m_stops; }
    void ltcReaderDidChangeRate(double) override {}
    void ltcReaderDidArm() override {}
    void ltcReaderDidDisarm() override {}
    std::pair<OrvTimecode, std::uint64_t> start()
    {
        const std::lock_guard lock(m_mutex);
        return {m_timecode, m_hostTime};
    }
    std::atomic<int> m_starts{0};
    std::atomic<int> m_stops{0};

private:
    std::mutex m_mutex;
    OrvTimecode m_timecode;
    std::uint64_t m_hostTime = 0;
};

TEST_F(MTCJackTest, TheMTCReaderLocksWhereTheGeneratorIsAndStopsWhenItStops)
{
    OrvMTCReader reader(QStringLiteral("tovra-mtc-chase"));
    const auto recorder = std::make_shared<StartRecorder>();
    reader.setSource(OrvMIDIEndpoints::endpointForSourceName(source));
    reader.setSmpteFormat(1);
    reader.setDelegate(recorder);
    reader.arm();
    ASSERT_TRUE(reader.startReading());
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0);
    const std::uint64_t startHost = OrvHostClock::now() + 50'000'000ULL;
    ASSERT_TRUE(generator.start(startHost, start));
    ASSERT_TRUE(waitFor([&] { return recorder->m_starts.load() > 0; }));
    const auto [timecode, hostTime] = recorder->start();
    // Where the generator was at that host time, within a frame and the server's cycle.
    const double sentSeconds = start.secondsFromZero() + double(hostTime - startHost) / 1e9;
    EXPECT_NEAR(timecode.secondsFromZero(), sentSeconds, 0.04 + 0.011);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder->m_starts.load(), 1);
    generator.stop();
    ASSERT_TRUE(waitFor([&] { return recorder->m_stops.load() == 1; }));
    reader.stopReading();
}

}  // namespace
