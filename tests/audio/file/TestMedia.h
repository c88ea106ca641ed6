/*
 * Makes small WAV files and measures decoded audio, so tests can work out the samples they expect
 * without stored media. writeFloatWav() builds the whole file in memory and writes it in one go;
 * the ramp and sine writers just hand it a sample function. For compressed formats, runFfmpeg()
 * runs the external tool, decodeWithFfmpeg() reads its raw output back as floats, and
 * peakFrequency() finds the tone in them. Failures come back as false or an empty vector, so
 * callers have to check.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace tovratest {

// Frame k of a ramp file holds k / 2^19 on channel 0 and its negative on channel 1:
// exact in 32-bit float for every frame of a few minutes, so a sample names its frame.
inline float rampValue(std::int64_t frame) { return float(double(frame) / 524288.0); }

struct WavCue {
    std::uint32_t frame;
    QString name;  // empty: no label entry
};

// Writes a 32-bit float WAV file, with cue points when given.
inline bool writeFloatWav(const QString& path, int rate, int channels, std::int64_t frames,
                          const std::function<float(std::int64_t frame, int channel)>& sample,
                          const std::vector<WavCue>& cues = {})
{
    QByteArray data;
    data.resize(qsizetype(frames * channels * 4));
    auto* out = reinterpret_cast<float*>(data.data());
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved and stored in the machine's own byte order, which matches
            // WAV on a little-endian machine; the header fields go through le16 and le32 instead.
            out[f * channels + c] = sample(f, c);
        }
    }
    auto le32 = [](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.append(char((v >> (8 * i)) & 0xff));
        }
    };
    auto le16 = [](QByteArray& b, std::uint16_t v) {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    };
    QByteArray fmt;
    // Format tag 3 is IEEE float. The sizes further down follow from 4 bytes a sample: 48 kHz
    // stereo gives 384,000 bytes a second and 8 bytes a frame.
    le16(fmt, 3);
    le16(fmt, std::uint16_t(channels));
    le32(fmt, std::uint32_t(rate));
    le32(fmt, std::uint32_t(rate * channels * 4));
    le16(fmt, std::uint16_t(channels * 4));
    le16(fmt, 32);
    QByteArray body = "WAVE";
    body += "fmt ";
    le32(body, std::uint32_t(fmt.size()));
    body += fmt;
    if (!cues.empty()) {
        QByteArray cue;
        le32(cue, std::uint32_t(cues.size()));
        QByteArray labels = "adtl";
        for (std::size_t i = 0; i < cues.size(); ++i) {
            // Cue ids count from 1, and the label below repeats the same id; that is how a name
            // finds its point.
            le32(cue, std::uint32_t(i + 1));
            le32(cue, cues[i].frame);
            cue += "data";
            le32(cue, 0);
            le32(cue, 0);
            le32(cue, cues[i].frame);
            if (!cues[i].name.isEmpty()) {
                QByteArray text = cues[i].name.toUtf8();
                text.append('\0');
                labels += "labl";
                // The size covers the 4-byte id and the text with its closing zero: "ab" gives 4 +
                // 3 = 7. The pad byte added after odd text isn't counted here, but it is part of
                // the LIST size.
                le32(labels, std::uint32_t(4 + text.size()));
                le32(labels, std::uint32_t(i + 1));
                labels += text;
                if (text.size() % 2 != 0) {
                    labels.append('\0');
                }
            }
        }
        body += "cue ";
        le32(body, std::uint32_t(cue.size()));
        body += cue;
        body += "LIST";
        le32(body, std::uint32_t(labels.size()));
        body += labels;
    }
    body += "data";
    le32(body, std::uint32_t(data.size()));
    body += data;
    QByteArray file = "RIFF";
    // The body begins with "WAVE" and leaves out the first 8 bytes of the file, as the RIFF size
    // field wants.
    le32(file, std::uint32_t(body.size()));
    file += body;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(file) == file.size();
}

inline bool writeRampWav(const QString& path, int rate, double seconds, const std::vector<WavCue>& cues = {})
{
    return writeFloatWav(
        path, rate, 2, std::int64_t(rate * seconds),
        [](std::int64_t f, int c) { return c == 0 ? rampValue(f) : -rampValue(f); }, cues);
}

inline bool writeSineWav(const QString& path, int rate, double seconds, double hertz, int channels = 2)
{
    return writeFloatWav(path, rate, channels, std::int64_t(rate * seconds), [=](std::int64_t f, int) {
        return float(0.5 * std::sin(2 * M_PI * hertz * double(f) / rate));
    });
}

// Runs the ffmpeg tool quietly; true when it succeeded.
inline bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(TOVRA_FFMPEG_TOOL),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y")}
                      + arguments);
    // A tool still running after 120 s counts as failed, as does a crash. The wait has to come
    // first, since the exit status and code mean something only once the process has ended.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The tool's own decoding: interleaved 32-bit float samples.
inline std::vector<float> decodeWithFfmpeg(const QString& path, const QString& rawPath)
{
    // No rate or channel count is passed, so the samples keep the file's own and the caller has to
    // know them.
    if (!runFfmpeg({QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("f32le"),
                    QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"), rawPath})) {
        return {};
    }
    QFile raw(rawPath);
    if (!raw.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = raw.readAll();
    std::vector<float> samples(std::size_t(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

// The strongest frequency between `low` and `high` hertz, by a plain DFT at 1 Hz steps
// over a Hann window.
inline double peakFrequency(const std::vector<float>& samples, double rate, double low, double high)
{
    const std::size_t n = samples.size();
    double best = 0;
    double bestHertz = 0;
    for (double hertz = low; hertz <= high; hertz += 1) {
        double re = 0;
        double im = 0;
        const double w = 2 * M_PI * hertz / rate;
        for (std::size_t i = 0; i < n; ++i) {
            // Needs at least two samples, since the window divides by n - 1. They are taken as one
            // channel, so interleaved audio has to be split first.
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
            re += samples[i] * window * std::cos(w * double(i));
            im -= samples[i] * window * std::sin(w * double(i));
        }
        const double power = re * re + im * im;
        // Strictly greater, so equal powers keep the lower frequency and silence returns 0.
        if (power > best) {
            best = power;
            bestHertz = hertz;
        }
    }
    return bestHertz;
}

}  // namespace tovratest
