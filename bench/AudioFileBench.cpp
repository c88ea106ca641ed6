// Files are decoded ahead of the play position by filler threads: these figures say how
// many times faster than real time a region buffer decodes and buffers 48 kHz stereo
// FLAC and MP3 (counter "realtime", audio seconds per wall second), beside the ffmpeg
// tool decoding the same files to nothing in the same run, and how long a cue with a
// 10-minute file takes from load to ready to start.
#include "BenchPeer.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/file/OrvAudioBuffer.h"
#include "audio/file/OrvAudioFileSource.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

QTemporaryDir& mediaFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// A 48 kHz stereo tone of that many seconds, encoded once per run.
QString media(const QString& extension, int seconds)
{
    const QString path = mediaFolder().filePath(QStringLiteral("tone%1.%2").arg(seconds).arg(extension));
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("256k"), path});
        ffmpeg.waitForFinished(600000);
    }
    return path;
}

void decodeAndBuffer(benchmark::State& state, const QString& extension)
{
    constexpr double seconds = 30;
    const QString path = media(extension, int(seconds));
    const OrvAudioStreamDescription format(48000, 2);
    AudioBufferListStorage block(2, 4096);
    for (auto _ : state) {
        auto buffer = OrvAudioBuffer::create(OrvAlias::aliasWithPath(path), 0, seconds, 96000, &format, false, -1);
        if (buffer == nullptr) {
            state.SkipWithError("the file could not be opened");
            return;
        }
        while (!buffer->isFinished()) {
            if (buffer->readFrames(4096, block.list(), 0) == 0) {
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(block.sample(0, 0));
    }
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeAndBufferFlac(benchmark::State& state) { decodeAndBuffer(state, QStringLiteral("flac")); }
void BM_DecodeAndBufferMp3(benchmark::State& state) { decodeAndBuffer(state, QStringLiteral("mp3")); }
BENCHMARK(BM_DecodeAndBufferFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAndBufferMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: `ffmpeg -f null` decoding the same file, the whole process timed (start-up
// included). One decoding thread, as our reader has (ffmpeg would otherwise pick one
// per core for FLAC).
void ffmpegDecodeToNull(benchmark::State& state, const QString& extension)
{
    constexpr double seconds = 30;
    const std::string path = media(extension, int(seconds)).toStdString();
    double wall = 0;
    for (auto _ : state) {
        const benchsupport::PeerRun run =
            benchsupport::runPeer({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
        if (!run.succeeded) {
            state.SkipWithError("ffmpeg could not decode the file");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        wall += run.wallSeconds;
    }
    state.counters["realtime"] = seconds * double(state.iterations()) / wall;
}

void BM_FfmpegDecodeToNullFlac(benchmark::State& state) { ffmpegDecodeToNull(state, QStringLiteral("flac")); }
void BM_FfmpegDecodeToNullMp3(benchmark::State& state) { ffmpegDecodeToNull(state, QStringLiteral("mp3")); }
BENCHMARK(BM_FfmpegDecodeToNullFlac)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FfmpegDecodeToNullMp3)->Unit(benchmark::kMillisecond)->UseManualTime();

// From loading a cue's source (the file already chosen) to its first seconds in memory.
void BM_LoadToReadyTenMinuteFile(benchmark::State& state)
{
    const QString path = media(QStringLiteral("flac"), 600);
    auto backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
    const std::uint32_t id = backend->addDevice(QStringLiteral("Bench"), 2);
    OrvAudioDevice::setBackend(backend);
    auto device = OrvAudioDevice::create(id);
    device->engage();
    for (auto _ : state) {
        OrvAudioFileSource source;
        source.setAlias(OrvAlias::aliasWithPath(path));
        source.setDevice(device);
        const auto start = std::chrono::steady_clock::now();
        source.setIsLoaded(true);
        while (!source.isReadyToPlay()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        source.setDevice(nullptr);
    }
    device.reset();
    OrvAudioDevice::setBackend(nullptr);
}
BENCHMARK(BM_LoadToReadyTenMinuteFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
