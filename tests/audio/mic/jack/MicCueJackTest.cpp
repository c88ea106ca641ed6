// A mic cue on the JACK dummy server: a client of the test feeds a tone into the capture
// side of the input patch's device, and another records what the cue puts out.
#include "TestJackServer.h"
#include "WorkspaceTestSupport.h"

#include "app/Workspace.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvJackAudioBackend.h"
#include "audio/file/AudioDeviceInputSource.h"
#include "audio/mic/MicCue.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/MicCueSettingsController.h"
#include "core/OrvHostClock.h"
#include "cues/GroupCue.h"
#include "support/EventLoop.h"
#include "support/ManualApplicationTimeline.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using tovratest::runEventLoopUntil;
using tovratest::TestJackServer;

namespace {

// Tone and route gain multiply to the level the recorder should hear: 0.5 × 0.50118723 ≈ 0.2506.
constexpr float toneAmplitude = 0.5F;
constexpr float minusSix = 0.50118723F;

// Plays a sine of 750 Hz (64 frames a period at 48 kHz) on its one output port.
class ToneClient {
public:
    explicit ToneClient(const QString& server)
    {
        jack_status_t status{};
        const QByteArray name = server.toUtf8();
        // JackNoStartServer makes the open fail instead of launching a server of its own, and
        // JackServerName is what makes JACK read the extra name argument. On failure the object
        // stays empty, which the test sees through isOpen().
        m_client = jack_client_open("tovra-tone", jack_options_t(JackNoStartServer | JackServerName), &status, name.constData());
        if (m_client == nullptr) {
            return;
        }
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        // JACK takes callbacks only while a client is inactive, so the port and the callback come
        // before jack_activate().
        jack_set_process_callback(m_client, &ToneClient::process, this);
        jack_activate(m_client);
    }
    ~ToneClient()
    {
        if (m_client != nullptr) {
            // Once deactivated, the client's callback runs no more, so nothing touches this object
            // while it is being closed and destroyed.
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    ToneClient(const ToneClient&) = delete;
    ToneClient& operator=(const ToneClient&) = delete;

    bool isOpen() const { return m_client != nullptr && m_out != nullptr; }
    jack_client_t* client() const { return m_client; }
    QString outputName() const { return QString::fromUtf8(jack_port_name(m_out)); }

private:
    // Runs on JACK's own thread. m_phase is touched nowhere else, so it needs no atomic.
    static int process(jack_nframes_t frames, void* context)
    {
        auto* self = static_cast<ToneClient*>(context);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->m_out, frames));
        for (jack_nframes_t f = 0; f < frames; ++f) {
            // The sine reaches ±1 exactly at phases 16 and 48, so any 32 frames in a row hold a
            // sample of full amplitude. A per-cycle peak can therefore be compared with the
            // amplitude itself, whatever phase the cycle starts at.
            out[f] = toneAmplitude * float(std::sin(2.0 * M_PI * double(self->m_phase++ % 64) / 64.0));
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    std::uint64_t m_phase = 0;
};

// Keeps, for every cycle it hears, the cycle's first frame and the peak it heard.
class PeakRecorder {
public:
    // The storage is fixed so the callback need not allocate. Once it is full, later cycles are
    // dropped; with 256-frame cycles at 48 kHz that happens after about 10.9 s.
    static constexpr std::size_t capacity = 2048;
    struct Cycle {
        jack_nframes_t frame = 0;
        float peak = 0;
    };

    explicit PeakRecorder(const QString& server)
    {
        jack_status_t status{};
        const QByteArray name = server.toUtf8();
        m_client = jack_client_open("tovra-peaks", jack_options_t(JackNoStartServer | JackServerName), &status, name.constData());
        if (m_client == nullptr) {
            return;
        }
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &PeakRecorder::process, this);
        jack_set_xrun_callback(m_client, &PeakRecorder::xrun, this);
        jack_activate(m_client);
    }
    ~PeakRecorder()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    PeakRecorder(const PeakRecorder&) = delete;
    PeakRecorder& operator=(const PeakRecorder&) = delete;

    bool isOpen() const { return m_client != nullptr && m_in != nullptr; }
    jack_client_t* client() const { return m_client; }
    QString inputName() const { return QString::fromUtf8(jack_port_name(m_in)); }
    std::size_t count() const { return std::min(m_count.load(), capacity); }
    // Cycles the server reported late (a disturbed run).
    int xruns() const { return m_xruns.load(); }
    // No range check: i must be below count(), since later slots are still zero or being written.
    Cycle at(std::size_t i) const { return m_cycles[i]; }
    // The first cycle from `from` on whose peak is above the threshold.
    std::optional<Cycle> firstLouderThan(float threshold, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < count(); ++i) {
            if (m_cycles[i].peak > threshold) {
                return m_cycles[i];
            }
        }
        return std::nullopt;
    }

private:
    static int xrun(void* context)
    {
        ++static_cast<PeakRecorder*>(context)->m_xruns;
        return 0;
    }
    // The only writer of m_cycles and m_count, called on JACK's thread while the test thread
    // reads.
    static int process(jack_nframes_t frames, void* context)
    {
        auto* self = static_cast<PeakRecorder*>(context);
        const std::size_t i = self->m_count.load();
        if (i >= capacity) {
            return 0;
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in, frames));
        float peak = 0;
        for (jack_nframes_t f = 0; f < frames; ++f) {
            peak = std::max(peak, std::fabs(in[f]));
        }
        // The slot is filled before the count is raised, so a reader that stays below count() sees
        // only finished cycles. jack_last_frame_time() gives the first frame of the current cycle
        // on the same frame clock as jack_frame_time(), which lets the test compare the two.
        self->m_cycles[i] = {jack_last_frame_time(self->m_client), peak};
        self->m_count.store(i + 1);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    std::array<Cycle, capacity> m_cycles{};
    std::atomic<std::size_t> m_count{0};
    std::atomic<int> m_xruns{0};
};

// The pattern is a regular expression matched against full port names. JACK answers null when
// nothing matches, which becomes an empty list here, and the array it does return has to go back
// through jack_free().
QStringList portsMatching(jack_client_t* client, const char* pattern, unsigned long flags)
{
    QStringList names;
    const char** ports = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (ports != nullptr) {
        for (const char** p = ports; *p != nullptr; ++p) {
            names << QString::fromUtf8(*p);
        }
        jack_free(ports);
    }
    return names;
}

class MicCueJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server named in the environment is used as it is; otherwise the fixture starts its
        // own, and `own` stays null in the first case.
        serverName = qEnvironmentVariable("TOVRA_TEST_JACK_SERVER");
        if (serverName.isEmpty()) {
            own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("mic"));
            ASSERT_TRUE(own->start()) << "jackd did not start";
            serverName = own->name();
        }
        ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));
        registerMicCueClasses();
        AudioDeviceInputSource::installAsPatchInputs();
        OrvJackAudioBackend::Options options;
        options.serverName = serverName;
        options.pollIntervalMs = 20;
        backend = std::make_shared<OrvJackAudioBackend>(options);
        // The back end and the two settings lookups are global, so TearDown has to take each of
        // them out again.
        OrvAudioDevice::setBackend(backend);
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        timeline.startApplicationTimeline();
        // The timeline's clock is set by hand, here to real host time, because the JACK server
        // runs in real time.
        timeline.clock->setHostTime(OrvHostClock::now());
        workspace = fixture.makeWorkspace();
        inputs = std::make_shared<MicCueSettingsController>();
        MicCueInputSettingsLookup::set([this](const CueWorkspace& w) -> std::shared_ptr<MicCueSettingsController> {
            return &w == workspace.get() ? inputs : nullptr;
        });
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion, so the cue may not exist yet. It is stopped
        // and its queued events are drained while the workspace, the input settings and the back
        // end still exist; those go afterwards, and a server of the fixture's own outlives them
        // all as a member.
        if (cue) {
            cue->hardStop();
        }
        tovratest::drainEventLoop();
        cue.reset();
        MicCueInputSettingsLookup::set(nullptr);
        inputs.reset();
        workspace.reset();
        timeline.stopApplicationTimeline();
        AudioCueOutputSettingsLookup::set(nullptr);
        OrvAudioDevice::setBackend(nullptr);
        backend.reset();
        AudioInputPatch::setInputSourceFactory(nullptr);
    }

    QString serverName;
    std::unique_ptr<TestJackServer> own;
    std::shared_ptr<OrvJackAudioBackend> backend;
    worktest::Fixture fixture;
    tovratest::ManualApplicationTimeline timeline;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<MicCueSettingsController> inputs;
    std::shared_ptr<MicCue> cue;
};

// The mic cue routes input 1 to output 3 at −6 dB: the recording client hears the tone at
// half its amplitude from the cycle of the GO on, and a panic fades it along the panic
// curve.
TEST_F(MicCueJackTest, TheToneAtTheCaptureSideSoundsAtHalfAmplitudeOnOutputThreeAndPanicsAlongTheCurve)
{
    // The server lists its devices a poll after the back end opened; the patches are made
    // once it has, so they bind at once.
    ASSERT_TRUE(runEventLoopUntil([&] { return OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy")) != nullptr; }, 10s));
    // One device serves both patches: its capture side feeds the input patch and its playback side
    // takes the output patch.
    const QVariantMap description =
        AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithUID(QStringLiteral("jack:dummy")).get()).value_or(QVariantMap());
    const AudioOutputPatchPtr output = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(description);
    const AudioInputPatchPtr input = inputs->createAudioInputPatchFromDeviceDescription(description);
    ASSERT_NE(output->device(), nullptr);
    ASSERT_NE(input->device(), nullptr);

    cue = Cue::create<MicCue>();
    const auto list = workspace->cueLists().first();
    list->addCue(cue);
    workspace->claimCue(cue);
    // Nothing assigned the input patch; the cue has to find it by itself through the lookup
    // installed in SetUp.
    ASSERT_EQ(cue->audioInputPatch(), input);
    auto matrix = cue->levels()->copy();
    matrix->setAllInitialLevelsToSilent();
    // The route from input 1 to output 3 is spread over four cells. Only cell (0, 0) is below
    // unity, so the gain expected later is 0.50118723 × 1 × 1 × 1.
    for (const auto& [row, column, level] : {std::tuple{0, 0, minusSix}, std::tuple{0, 3, 1.0F}, std::tuple{1, 0, 1.0F}, std::tuple{1, 3, 1.0F}}) {
        AudioLevelEntry entry = matrix->initialLevelEntryAtRow(std::uint64_t(row), std::uint64_t(column));
        entry.setLevel(level);
        matrix->setInitialLevelEntry(entry);
    }
    cue->setLevels(matrix);

    ToneClient tone(serverName);
    PeakRecorder recorder(serverName);
    ASSERT_TRUE(tone.isOpen());
    ASSERT_TRUE(recorder.isOpen());
    const jack_nframes_t period = jack_get_buffer_size(recorder.client());

    // Loading opens the capture: our capture ports appear, fed by the system's capture.
    // The dummy driver's capture cannot be written, so the tone takes its place.
    cue->loadAt(0.0);
    QStringList captures;
    ASSERT_TRUE(runEventLoopUntil([&] { return !(captures = portsMatching(recorder.client(), "^Tovra:.* in1$", JackPortIsInput)).isEmpty(); }, 10s));
    QStringList outputs;
    ASSERT_TRUE(runEventLoopUntil([&] { return !(outputs = portsMatching(recorder.client(), "^Tovra:.* out3$", JackPortIsOutput)).isEmpty(); }, 10s));
    // The result is not checked, unlike that of the two connects below, without which the recorder
    // could hear no tone.
    jack_disconnect(tone.client(), "system:capture_1", captures.first().toUtf8().constData());
    ASSERT_EQ(jack_connect(tone.client(), tone.outputName().toUtf8().constData(), captures.first().toUtf8().constData()), 0);
    ASSERT_EQ(jack_connect(recorder.client(), outputs.first().toUtf8().constData(), recorder.inputName().toUtf8().constData()), 0);
    ASSERT_TRUE(cue->isLoaded());
    // Gives the new connections time to carry some cycles, so the silence check below covers a
    // loaded cue with the tone already at its input.
    std::this_thread::sleep_for(100ms);
    const std::size_t beforeGo = recorder.count();
    ASSERT_FALSE(recorder.firstLouderThan(1e-4F)) << "sound before the GO";

    // This reading and answeredFrame enclose the GO, so the onset can be bounded without knowing
    // the exact frame at which it took effect.
    const jack_nframes_t goFrame = jack_frame_time(recorder.client());
    // The waits above may have taken seconds since SetUp set the clock, so it is brought up to the
    // present right before the GO.
    timeline.clock->setHostTime(OrvHostClock::now());
    list->setPlaybackPosition(cue);
    workspace->go(list, 1);
    const jack_nframes_t answeredFrame = jack_frame_time(recorder.client());
    ASSERT_TRUE(cue->isRunning());
    ASSERT_TRUE(runEventLoopUntil([&] { return recorder.count() > beforeGo + 40; }, 10s));
    const std::optional<PeakRecorder::Cycle> onset = recorder.firstLouderThan(1e-4F, beforeGo);
    ASSERT_TRUE(onset.has_value());
    // A cycle is stamped with its first frame, and the GO may fall inside it. With a period of
    // 256, a cycle from frame 1000 may hold a GO at 1100: 1000 + 256 ≥ 1100 passes. The casts to
    // 64 bits keep the sums from wrapping.
    EXPECT_GE(std::int64_t(onset->frame) + std::int64_t(period), std::int64_t(goFrame));
    EXPECT_LE(std::int64_t(onset->frame), std::int64_t(answeredFrame) + std::int64_t(period)) << "onset came later than one cycle after the GO";
    // Steady: half the tone's amplitude.
    const std::size_t steady = recorder.count() - 1;
    EXPECT_NEAR(recorder.at(steady).peak, toneAmplitude * minusSix, 2e-3);

    // A 1 s panic: each cycle's peak lies on the half cosine, within a cycle and a step of
    // its time.
    const std::size_t panicFrom = recorder.count();
    const jack_nframes_t panicFrame = jack_frame_time(recorder.client());
    cue->panicInTime(1.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return !cue->isLoaded(); }, 5s));
    EXPECT_FALSE(cue->isRunning());
    int checked = 0;
    // Two cycles plus 480 frames (10 ms), in seconds; with a period of 256 that is 992 / 48000 ≈
    // 0.021 s.
    const double slack = (2.0 * double(period) + 480.0) / 48000.0;
    for (std::size_t i = panicFrom; i < recorder.count(); ++i) {
        // The subtraction is unsigned. A cycle that began just before the panic wraps to a huge
        // time and is skipped by the upper limit below.
        const double at = double(std::int64_t(recorder.at(i).frame - panicFrame)) / 48000.0;
        if (at < 0.1 || at > 0.9) {
            continue;
        }
        // The fade falls, so the earlier time gives the upper bound and the later one the lower.
        // At 0.5 s with a 256-frame period the half cosine gives about 0.532 and 0.468, which
        // makes the allowed peak 0.117 to 0.133 before the 0.002 tolerance.
        const float high = toneAmplitude * minusSix * AudioCue::computeFade(1.0F, 0.0F, 1.0, std::max(0.0, at - slack));
        const float low = toneAmplitude * minusSix * AudioCue::computeFade(1.0F, 0.0F, 1.0, at + slack);
        EXPECT_LE(recorder.at(i).peak, high + 2e-3F) << "at " << at << " s";
        // A cycle the server reported late may be lost; any other silent cycle is a fault.
        if (recorder.at(i).peak < 1e-4F && recorder.xruns() > 0) {
            continue;
        }
        EXPECT_GE(recorder.at(i).peak, low - 2e-3F) << "at " << at << " s, " << recorder.xruns() << " late cycles";
        ++checked;
    }
    // Keeps the loop from passing with little or nothing checked. The 0.8 s window holds 150
    // cycles of 256 frames but only 75 of 512, so the server's period has to be below 384 frames.
    EXPECT_GT(checked, 100);
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(recorder.at(recorder.count() - 1).peak, 1e-4F) << "still sounding after the panic";
}

}  // namespace
