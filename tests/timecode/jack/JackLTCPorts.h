/*
 * Records a JACK input into a buffer and plays a preset signal on a JACK output, both from one
 * process callback. Recorded samples are indexed from the first one taken after recording was
 * switched on, and the running count serves as the sample clock for whoever pulls audio through
 * the render callback. The test thread and the JACK thread share the atomic counters and flags,
 * each published after the data it covers. Check that the client opened before asking for port
 * names or connecting.
 */
#pragma once

#include "audio/file/AudioInputSource.h"
#include "core/OrvHostClock.h"

#include <jack/jack.h>

#include <QString>

#include <atomic>
#include <vector>

namespace tovratest {

// A client of the test's own on the JACK server: an input port that keeps what it hears
// in a ring addressed by sample time (so it serves as a live input), and an output port
// that plays a given signal once from its start.
class JackLTCPorts : public AudioInputSource {
public:
    JackLTCPorts(const QString& server, const char* name, double seconds = 20)
        : m_ring(static_cast<std::size_t>(seconds * 48000))
    {
        jack_status_t status{};
        const QByteArray serverName = server.toUtf8();
        // JackNoStartServer makes the open fail when no such server is running, instead of
        // launching one; JackServerName is what makes JACK read the extra name argument.
        m_client = jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status,
                                    serverName.constData());
        if (m_client == nullptr) {
            return;
        }
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        // Both callbacks are set before activation, since JACK may call process as soon as the
        // client is active.
        jack_set_process_callback(m_client, &JackLTCPorts::process, this);
        jack_set_xrun_callback(
            m_client,
            [](void* context) {
                static_cast<JackLTCPorts*>(context)->m_xruns.fetch_add(1);
                return 0;
            },
            this);
        jack_activate(m_client);
    }
    ~JackLTCPorts() override
    {
        if (m_client != nullptr) {
            // Deactivating first ends the process calls before the buffers they use are destroyed.
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }

    bool isOpen() const { return m_client != nullptr; }
    // Cycles the server reported late (any client's): a device that plays by the clock
    // skips what it could not play in time.
    int xruns() const { return m_xruns.load(); }
    double jackSampleRate() const { return m_client != nullptr ? jack_get_sample_rate(m_client) : 0; }
    QString inputName() const { return QString::fromUtf8(jack_port_name(m_in)); }
    QString outputName() const { return QString::fromUtf8(jack_port_name(m_out)); }
    bool connect(const QString& from, const QString& to)
    {
        // Takes full port names, client and port, as inputName() and outputName() give them. A
        // pair already connected also yields false, because JACK reports that as an error code.
        return jack_connect(m_client, from.toUtf8().constData(), to.toUtf8().constData()) == 0;
    }
    // Set before the output is connected; played once.
    void play(std::vector<float> signal)
    {
        m_signal = std::move(signal);
        // Raised after the signal is in place: process reads m_signal only once it sees this flag.
        m_playing.store(true);
    }
    bool playedAll() const { return m_played.load() >= m_signal.size(); }
    // What the input heard so far.
    std::vector<float> heard() const
    {
        const std::size_t count = m_written.load();
        return std::vector<float>(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::size_t heardCount() const { return m_written.load(); }
    // From now on the ring is filled; before this the input is dropped.
    void record() { m_recording.store(true); }

    std::optional<OrvAudioStreamDescription> inputFormat() const override
    {
        return OrvAudioStreamDescription(48000, 1);
    }
    bool isEngaged() const override { return m_engaged.load() > 0; }
    void engage() override { ++m_engaged; }
    void disengage() override { --m_engaged; }
    QString name() const override { return QStringLiteral("JACK test input"); }
    std::uint32_t inputBufferSizeFrames() const override { return 256; }
    void setInputBufferSizeFrames(std::uint32_t) override {}
    // The clock is the number of samples recorded, so it stands at 0 until record() is called and
    // stops when the buffer is full.
    double currentSampleTime() override { return static_cast<double>(m_written.load()); }
    void registerRenderInfo(OrvRenderInfo* info) override
    {
        info->target = this;
        info->renderMethod = &JackLTCPorts::fetch;
    }

private:
    static std::int32_t fetch(void* target, std::uint32_t*, const OrvAudioTimeStamp* timeStamp, std::uint32_t,
                              std::uint32_t frames, AudioBufferList* data)
    {
        auto* self = static_cast<JackLTCPorts*>(target);
        const auto first = static_cast<std::size_t>(timeStamp->sampleTime);
        // Only whole ranges already recorded are served. With 1000 samples written, 256 frames
        // from 744 succeed, while from 745 they would end at 1001, so the caller gets silence and
        // an error status.
        if (first + frames > self->m_written.load()) {
            OrvAudioBufferListClear(data, 0, frames);
            return statusRangeUnavailable;
        }
        float* out = OrvAudioBufferSamples(data->buffers[0]);
        for (std::uint32_t f = 0; f < frames; ++f) {
            out[f] = self->m_ring[first + f];
        }
        return 0;
    }

    static int process(jack_nframes_t frames, void* context)
    {
        auto* self = static_cast<JackLTCPorts*>(context);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->m_out, frames));
        for (jack_nframes_t f = 0; f < frames; ++f) {
            const std::size_t at = self->m_played.load();
            if (self->m_playing.load() && at < self->m_signal.size()) {
                out[f] = self->m_signal[at];
                self->m_played.store(at + 1);
            } else {
                // JACK does not clear output buffers, so silence has to be written before, and
                // after, the signal.
                out[f] = 0;
            }
        }
        if (self->m_recording.load()) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in, frames));
            const std::size_t at = self->m_written.load();
            // The buffer never wraps. At 960000 samples with 959900 written, a 256-frame cycle
            // stores 100, and later cycles store none.
            const std::size_t count = std::min<std::size_t>(frames, self->m_ring.size() - at);
            for (std::size_t f = 0; f < count; ++f) {
                self->m_ring[at + f] = in[f];
            }
            // Published after the copy, so a reader that sees the new count finds those samples
            // complete.
            self->m_written.store(at + count);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    jack_port_t* m_out = nullptr;
    std::vector<float> m_ring;
    std::atomic<std::size_t> m_written{0};
    std::atomic<bool> m_recording{false};
    std::vector<float> m_signal;
    std::atomic<bool> m_playing{false};
    std::atomic<std::size_t> m_played{0};
    std::atomic<int> m_engaged{0};
    std::atomic<int> m_xruns{0};
};

}  // namespace tovratest
