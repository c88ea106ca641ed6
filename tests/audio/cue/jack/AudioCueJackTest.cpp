#include "RemoteControlRunner.h"
#include "TestJackServer.h"
#include "TestMedia.h"

#include "app/TovraExample.h"
#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/patch/AudioCueSettingsController.h"

#include <jack/jack.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace tovratest;

namespace {

// A client of the test's own that hears one port and notes the JACK frame of the first
// sample that is not silence.
class OnsetRecorder {
public:
    explicit OnsetRecorder(const QString& server)
    {
        jack_status_t status{};
        const QByteArray name = server.toUtf8();
        m_client = jack_client_open("tovra-onset", jack_options_t(JackNoStartServer | JackServerName), &status, name.constData());
        if (m_client == nullptr) {
            return;
        }
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &OnsetRecorder::process, this);
        jack_activate(m_client);
    }
    ~OnsetRecorder()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    OnsetRecorder(const OnsetRecorder&) = delete;
    OnsetRecorder& operator=(const OnsetRecorder&) = delete;

    bool isOpen() const { return m_client != nullptr && m_in != nullptr; }
    jack_client_t* client() const { return m_client; }
    QString inputName() const { return QString::fromUtf8(jack_port_name(m_in)); }
    // The first of the program's playback ports, once it has any.
    QString firstPortOf(const char* clientName) const
    {
        const QByteArray pattern = QByteArray(clientName) + ":.*";
        const char** ports = jack_get_ports(m_client, pattern.constData(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        QString first;
        if (ports != nullptr) {
            if (ports[0] != nullptr) {
                first = QString::fromUtf8(ports[0]);
            }
            jack_free(ports);
        }
        return first;
    }
    bool connectFrom(const QString& port) { return jack_connect(m_client, port.toUtf8().constData(), jack_port_name(m_in)) == 0; }
    // Forgets the onset heard, to hear the next one.
    void listenAgain() { m_heard.store(false); }
    std::optional<jack_nframes_t> onset() const
    {
        if (!m_heard.load()) {
            return std::nullopt;
        }
        return m_onsetFrame.load();
    }

private:
    static int process(jack_nframes_t frames, void* context)
    {
        auto* self = static_cast<OnsetRecorder*>(context);
        if (self->m_heard.load()) {
            return 0;
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in, frames));
        for (jack_nframes_t f = 0; f < frames; ++f) {
            if (std::fabs(in[f]) > 1e-4F) {
                self->m_onsetFrame.store(jack_last_frame_time(self->m_client) + f);
                self->m_heard.store(true);
                break;
            }
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    std::atomic<bool> m_heard{false};
    std::atomic<jack_nframes_t> m_onsetFrame{0};
};

// A workspace with one audio cue "1" on a loud steady file, through a patch on the
// system's JACK device; clients without a passcode may run it.
bool writeAudioWorkspace(const QString& folder, QString* path)
{
    registerAudioCueClasses();
    const QString sound = QDir(folder).filePath(QStringLiteral("Steady.wav"));
    if (!writeFloatWav(sound, 48000, 2, 48000 * 4, [](std::int64_t, int) { return 0.5F; })) {
        return false;
    }
    Workspace workspace;
    workspace.setWorkspaceName(QStringLiteral("Sound"));
    const auto list = workspace.cueLists().first();
    auto cue = Cue::create<AudioCue>();
    cue->setWorkspace(&workspace);
    cue->setFileTarget(OrvAlias::aliasWithPath(sound));
    cue->setNumber(QStringLiteral("1"));
    list->addCue(cue);
    workspace.claimCue(cue);
    list->setPlaybackPosition(cue);
    workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    letClientsWithoutPasscodeRun(workspace);
    *path = QDir(folder).filePath(QStringLiteral("Sound.tovra5"));
    OrvError error;
    return workspace.writeToURL(*path, WorkspaceFileFormat::workspaceType(), &error);
}

class AudioCueJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverName = qEnvironmentVariable("TOVRA_TEST_JACK_SERVER");
        if (serverName.isEmpty()) {
            own = std::make_unique<TestJackServer>(TestJackServer::uniqueName("cue"));
            ASSERT_TRUE(own->start()) << "jackd did not start";
            serverName = own->name();
        }
        ASSERT_TRUE(TestJackServer::waitUntilAnswering(serverName));
        // The runner finds the server by the name the library reads.
        qputenv("TOVRA_TEST_RUNNER_JACK_SERVER", serverName.toUtf8());
    }

    QString serverName;
    std::unique_ptr<TestJackServer> own;
};

// An outside program presses GO over OSC; the cue's first sample is heard by a client on
// the server in the cycle that follows the GO.
TEST_F(AudioCueJackTest, AGoOverOSCSoundsWithinOneCycleOfTheGo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString workspace;
    ASSERT_TRUE(writeAudioWorkspace(folder.path(), &workspace));

    OnsetRecorder recorder(serverName);
    ASSERT_TRUE(recorder.isOpen());
    const jack_nframes_t period = jack_get_buffer_size(recorder.client());
    const jack_nframes_t rate = jack_get_sample_rate(recorder.client());

    UdpRemoteClient osc;
    HeadlessRunnerProcess runner(folder.filePath(QStringLiteral("home")));
    ASSERT_TRUE(runner.start(osc.port(), {workspace}, false)) << runner.log().toStdString();
    osc.setServerPort(runner.oscPort);
    EXPECT_FALSE(runner.log().contains(QStringLiteral("No JACK audio server"))) << runner.log().toStdString();

    ASSERT_TRUE(osc.request(QStringLiteral("/alwaysReply"), {1})) << runner.log().toStdString();
    // The server's devices reach the runner a poll after it opened the workspace, and a
    // cue loaded before its patch had a device is unloaded when the patch gets one: the
    // ports come first.
    QString port;
    ASSERT_TRUE(runEventLoopUntil([&] { return !(port = recorder.firstPortOf("Tovra")).isEmpty(); }, 20s))
        << runner.log().toStdString();
    ASSERT_TRUE(recorder.connectFrom(port));
    // The bound holds on a machine doing nothing else; on a busy one the scheduler can hold
    // up any one GO by a few cycles, so the best of three GOs is measured. A GO that is late
    // every time still fails. A busy machine also holds up the dummy server's cycles, and
    // then its clock converts a frame to a time that can lie well before the send: such a
    // GO was not measured (that nothing sounded before it, the recorder has already shown)
    // and is tried again, a few times at most.
    std::int64_t bestLateness = std::numeric_limits<std::int64_t>::max();
    int measured = 0;
    for (int attempt = 0; attempt < 6 && measured < 3 && bestLateness > 0; ++attempt) {
        // Loaded first, so the GO only starts it.
        ASSERT_TRUE(osc.request(QStringLiteral("/playhead/1")));
        const std::optional<HeardMessage> loaded = osc.request(QStringLiteral("/cue/1/load"));
        ASSERT_TRUE(loaded) << runner.log().toStdString();
        ASSERT_EQ(loaded->payload().value(QStringLiteral("status")).toString(), QStringLiteral("ok"))
            << loaded->arguments.value(0).toString().toStdString();
        // A few cycles, so the connection is in the graph and silence is what is heard.
        std::this_thread::sleep_for(100ms);
        recorder.listenAgain();
        std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(recorder.onset().has_value()) << "sound before the GO";

        const jack_time_t sent = jack_get_time();
        osc.send(QStringLiteral("/go"));
        const std::optional<HeardMessage> went = osc.take([](const HeardMessage& m) { return m.address == QStringLiteral("/reply/go"); });
        ASSERT_TRUE(went) << runner.log().toStdString();
        ASSERT_EQ(went->payload().value(QStringLiteral("status")).toString(), QStringLiteral("ok"))
            << went->arguments.value(0).toString().toStdString();
        const jack_time_t answered = jack_get_time();
        ASSERT_TRUE(runEventLoopUntil([&] { return recorder.onset().has_value(); }, 10s)) << runner.log().toStdString();

        // The GO was taken between the send and the answer; the cycle the sound starts in
        // begins after the GO and at most one cycle after the answer.
        const jack_time_t onset = jack_frames_to_time(recorder.client(), *recorder.onset());
        const auto cycle = jack_time_t(1e6 * double(period) / double(rate));
        RecordProperty("onset_after_send_us_" + std::to_string(attempt), std::to_string(std::int64_t(onset) - std::int64_t(sent)));
        RecordProperty("answer_after_send_us_" + std::to_string(attempt), std::to_string(std::int64_t(answered) - std::int64_t(sent)));
        if (onset + cycle >= sent) {
            ++measured;
            bestLateness = std::min(bestLateness, std::int64_t(onset) - std::int64_t(answered + cycle));
        }
        ASSERT_TRUE(osc.request(QStringLiteral("/cue/1/hardStop")));
    }
    ASSERT_GT(measured, 0) << "the server's clock put every onset before its GO was sent";
    EXPECT_LE(bestLateness, 0) << "at best, the onset came " << bestLateness << " µs later than one cycle after the answer";
    EXPECT_TRUE(runner.terminate()) << runner.log().toStdString();
}

}  // namespace
