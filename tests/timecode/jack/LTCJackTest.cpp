#include "JackLTCPorts.h"
#include "LTCReference.h"
#include "TestJackServer.h"

#include "support/EventLoop.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvJackAudioBackend.h"
#include "audio/file/AudioDeviceInputSource.h"
#include "timecode/OrvAudioLTCReader.h"
#include "timecode/OrvAudioLTCSource.h"
#include "timecode/OrvLTCInputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

using namespace std::chrono_literals;
using namespace tovratest;

namespace {

class JackLTCTest : public ::testing::TestWithParam<const CodecRate*> {
protected:
    // These tests judge what a signal carries, not when it sounds: each runs on a server
    // of its own that completes every cycle before the next. On a server that keeps to the
    // clock, a machine starved of CPU (no real-time priority, other work beside it) runs
    // one client again while the next still waits, which splices what that one records so
    // often that little is left in sequence.
    void SetUp() override
    {
        own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("ltc"),
                                               TestJackServer::Cycles::EveryCycleComplete);
        ASSERT_TRUE(own->start()) << "jackd did not start";
        serverName = own->name();
        ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));
    }

    void TearDown() override
    {
        // A live input goes before its device and back end.
        OrvLTCInputs::setCurrent(nullptr);
        source.reset();
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
        backend.reset();
    }

    // Our LTC source playing on the dummy card's first output, from `start`.
    void playOurs(const OrvTimecode& start)
    {
        OrvJackAudioBackend::Options options;
        options.serverName = serverName;
        options.pollIntervalMs = 20;
        backend = std::make_shared<OrvJackAudioBackend>(options);
        OrvAudioDevice::setBackend(backend);
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy")) != nullptr; }, 10s));
        device = OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy"));
        device->engage();
        ASSERT_TRUE(device->isOpen());
        device->setEffectBusses({});
        source = std::make_unique<OrvAudioLTCSource>();
        source->setDevice(device);
        source->setLtcChannel(0);
        source->setIsLoaded(true);
        ASSERT_TRUE(source->isValid());
        source->setTimecode(start);
        ASSERT_FALSE(backend->ownPortNames().isEmpty());
        source->play();
    }

    QString serverName;
    std::unique_ptr<TestJackServer> own;
    std::shared_ptr<OrvJackAudioBackend> backend;
    std::shared_ptr<OrvAudioDevice> device;
    std::unique_ptr<OrvAudioLTCSource> source;
};

// Every frame read is the one after the frame before it, and the run starts where the
// signal can have been first heard. Only where the server reported late cycles may the
// run be disturbed: a late cycle splices the signal (what it could not play in time is
// dropped), which costs the frame it cuts and moves the rest on. Each such disturbance
// must pick up the sent sequence again, at most three a late cycle.
// What is wrong with the run, or nothing.
std::string consecutiveRunFault(const std::vector<Label>& labels, const OrvTimecode& start, std::size_t atLeast,
                                int lateCycles = 0)
{
    auto positionOf = [&start](const Label& label, std::int64_t from, std::int64_t to) -> std::optional<std::int64_t> {
        OrvTimecode at = start;
        for (std::int64_t frame = std::max<std::int64_t>(from, 0); frame < to; ++frame) {
            at.setFramesFromZero(start.framesFromZero() + frame);
            if (labelOf(at) == label) {
                return frame;
            }
        }
        return std::nullopt;
    };
    auto labelAt = [&start](std::int64_t frame) {
        OrvTimecode at = start;
        at.setFramesFromZero(start.framesFromZero() + frame);
        return labelOf(at);
    };
    if (labels.empty()) {
        return "nothing was read";
    }
    const std::optional<std::int64_t> first = positionOf(labels.front(), 0, 400);
    if (!first) {
        return "first frame read " + labelText(labels.front()).toStdString();
    }
    std::int64_t expected = *first;
    std::size_t good = 0;
    int disturbances = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == labelAt(expected)) {
            ++good;
            ++expected;
            continue;
        }
        if (disturbances >= 3 * lateCycles) {
            return "frame " + std::to_string(i) + " read " + labelText(labels[i]).toStdString() + ", sent "
                   + labelText(labelAt(expected)).toStdString() + " (" + std::to_string(lateCycles) + " late cycles)";
        }
        ++disturbances;
        // Picked up again where the next frame follows on; else a cut frame.
        const std::optional<std::int64_t> again = positionOf(labels[i], expected - 3, expected + 60);
        if (again && i + 1 < labels.size() && labels[i + 1] == labelAt(*again + 1)) {
            expected = *again + 1;
            ++good;
        } else {
            ++expected;
        }
    }
    if (good < atLeast) {
        return std::to_string(good) + " frames in sequence, fewer than " + std::to_string(atLeast) + " ("
               + std::to_string(lateCycles) + " late cycles)";
    }
    return {};
}

void expectConsecutiveRun(const std::vector<Label>& labels, const OrvTimecode& start, std::size_t atLeast)
{
    EXPECT_EQ(consecutiveRunFault(labels, start, atLeast), "");
}

// A cycle later than the server's wait splices the signal, and the server reports it late:
// on a busy machine they can come so close together that too little is left in sequence.
// Such a run is played again, up to three runs; a run the server never disturbed must be
// right the first time.
TEST_P(JackLTCTest, OurOutputPortIsReadRightByBothDecodersOnTheServer)
{
    const CodecRate& rate = *GetParam();
    const OrvTimecode start(rate.framerate(), false, 10, 0, 58, 0, 0);
    const auto atLeast = static_cast<std::size_t>(rate.fps * 1.5);
    std::string faults;
    for (int run = 0; run < 3; ++run) {
        JackLTCPorts ports(serverName, "tovra-ltc-ports");
        ASSERT_TRUE(ports.isOpen());
        playOurs(start);
        ASSERT_TRUE(ports.connect(backend->ownPortNames().first(), ports.inputName()));
        ports.record();
        const int xrunsBefore = ports.xruns();
        // A starved machine delays the cycles: two seconds of signal can take several.
        ASSERT_TRUE(runEventLoopUntil([&] { return ports.heardCount() >= 48000u * 2; }, 60s));
        const int lateCycles = ports.xruns() - xrunsBefore;

        const std::vector<float> heard = ports.heard();
        std::vector<Label> ours;
        for (const DecodedLabel& frame : ourDecode(heard)) {
            EXPECT_FALSE(frame.reverse);
            ours.push_back(frame.label);
        }
        std::vector<Label> reference;
        for (const ReferenceFrame& frame : referenceDecode(heard, 48000.0 / rate.fps)) {
            reference.push_back(frame.label);
        }
        faults.clear();
        for (const auto& [decoder, labels] : {std::pair{"ours", &ours}, std::pair{"reference", &reference}}) {
            if (const std::string fault = consecutiveRunFault(*labels, start, atLeast, lateCycles); !fault.empty()) {
                faults += std::string(decoder) + ": " + fault + "; ";
            }
        }
        if (faults.empty() || lateCycles == 0) {
            break;
        }
        TearDown();
    }
    EXPECT_EQ(faults, "");
}

TEST_P(JackLTCTest, TheReferenceEncoderThroughTheServerIsReadRightByOurDecoder)
{
    const CodecRate& rate = *GetParam();
    const OrvTimecode start(rate.framerate(), false, 23, 59, 58, 0, 0);
    const int frames = static_cast<int>(rate.fps * 3);
    JackLTCPorts ports(serverName, "tovra-ltc-ports");
    ASSERT_TRUE(ports.isOpen());
    ports.play(referenceEncode(rate, start, frames));
    ASSERT_TRUE(ports.connect(ports.outputName(), ports.inputName()));
    ports.record();
    ASSERT_TRUE(runEventLoopUntil([&] { return ports.playedAll() && ports.heardCount() >= 48000u * 3 + 2048; }, 20s));
    std::vector<Label> ours;
    for (const DecodedLabel& frame : ourDecode(ports.heard())) {
        ours.push_back(frame.label);
    }
    expectConsecutiveRun(ours, start, static_cast<std::size_t>(frames - 3));
}

INSTANTIATE_TEST_SUITE_P(Rates, JackLTCTest,
                         ::testing::Values(&codecRates[0], &codecRates[1], &codecRates[2], &codecRates[3]),
                         [](const ::testing::TestParamInfo<const CodecRate*>& param) {
                             return std::string(param.param->name);
                         });

// The live input of one device, as the program installs it.
class DeviceInputs : public OrvLTCInputs {
public:
    explicit DeviceInputs(std::shared_ptr<AudioDeviceInputSource> input) : m_input(std::move(input)) {}
    std::shared_ptr<AudioInputSource> inputForDevice(std::uint32_t deviceID) override
    {
        return deviceID == m_input->inputDevice()->deviceID() ? m_input : nullptr;
    }

private:
    std::shared_ptr<AudioDeviceInputSource> m_input;
};

class StartRecorder : public OrvAudioLTCReaderDelegate {
public:
    void ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t) override
    {
        const std::lock_guard lock(m_mutex);
        m_start = timecode;
    }
    void ltcReaderDidStart() override { m_started.store(true); }
    void ltcReaderDidStop() override {}
    void ltcReaderDidChangeRate(double) override {}
    void ltcReaderDidArm() override {}
    void ltcReaderDidDisarm() override {}
    bool started() const { return m_started.load(); }
    OrvTimecode start()
    {
        const std::lock_guard lock(m_mutex);
        return m_start;
    }

private:
    std::mutex m_mutex;
    OrvTimecode m_start;
    std::atomic<bool> m_started{false};
};

TEST_F(JackLTCTest, OurReaderOnTheLiveInputOfTheCardLocksToOurOutputPort)
{
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 10, 0);
    playOurs(start);
    const auto input = AudioDeviceInputSource::create(device);
    ASSERT_NE(input, nullptr);
    OrvLTCInputs::setCurrent(std::make_shared<DeviceInputs>(input));
    const auto reader = OrvAudioLTCReader::create();
    const auto recorder = std::make_shared<StartRecorder>();
    reader->setAudioDevice(device->deviceID());
    reader->setAudioChannel(0);
    reader->setSmpteFormat(1);
    reader->setDelegate(recorder);
    reader->arm();
    ASSERT_TRUE(reader->startReading());
    // The card's capture is silent on the dummy server: our output is patched into our
    // own capture port beside it, as a cable from the output to the input would be.
    ASSERT_TRUE(runEventLoopUntil([&] { return !backend->ownCapturePortNames().isEmpty(); }, 10s));
    JackLTCPorts patchbay(serverName, "tovra-ltc-patchbay");
    ASSERT_TRUE(patchbay.isOpen());
    ASSERT_TRUE(patchbay.connect(backend->ownPortNames().first(), backend->ownCapturePortNames().first()));
    ASSERT_TRUE(runEventLoopUntil([&] { return recorder->started(); }, 10s));
    // Locked at the source's position within two frames.
    const double difference = source->timecode().secondsFromZero() - recorder->start().secondsFromZero();
    EXPECT_LT(std::fabs(difference), 0.2) << recorder->start().description().toStdString();
    EXPECT_EQ(recorder->start().framerate(), OrvFramerate::framerateWith25fps());
    reader->stopReading();
}

}  // namespace
