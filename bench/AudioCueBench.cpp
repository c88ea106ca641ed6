// A GO must sound on the next audio cycle. The figure is the distance, in frames, from
// the GO's host time to the first non-zero sample the offline device puts out, over
// 1,000 GOs of a loaded audio cue, each GO landing somewhere inside a cycle: its median
// and its maximum at 64 and 256 frames per cycle (one cycle is the most it may take).
//
// And how many stereo file cues play at once through one patch at 48 kHz / 256 frames
// without a missed cycle: the offline device renders in real-time pacing (one cycle
// every 5.33 ms of wall time, the files read ahead by their own threads as in a show);
// a cycle is missed when its render takes longer than the cycle or a cue's read-ahead
// ran dry.
#include "BenchStatistics.h"
#include "BenchWorkspace.h"

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

constexpr int goCount = 1000;
constexpr double rate = 48000;

// Two seconds at a constant 0.5: its very first sample is already non-zero.
bool writeConstantFile(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("aevalsrc=0.5:s=48000:d=2"), QStringLiteral("-c:a"),
                                            QStringLiteral("pcm_f32le"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

bool runEventsUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The offline device with one stereo output, the audio cues' output settings looked up
// in their workspace and the application timeline on a manual clock; undone when it goes.
struct OfflineCueRig {
    explicit OfflineCueRig(std::uint32_t cycle) : backend(std::make_shared<OrvOfflineAudioBackend>(rate, cycle))
    {
        registerAudioCueClasses();
        deviceID = backend->addDevice(QStringLiteral("Bench"), 2);
        OrvAudioDevice::setBackend(backend);
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        clock = std::make_shared<OrvManualClock>(backend->hostTimeNow());
        timeline = Timeline::create(clock);
        timeline->start();
        Cue::setApplicationTimeline(timeline);
    }
    ~OfflineCueRig()
    {
        Cue::setApplicationTimeline(nullptr);
        AudioCueOutputSettingsLookup::set(nullptr);
        OrvAudioDevice::setBackend(nullptr);
    }
    OfflineCueRig(const OfflineCueRig&) = delete;
    OfflineCueRig& operator=(const OfflineCueRig&) = delete;

    // A workspace with one output patch on the device.
    std::unique_ptr<Workspace> workspace(benchsupport::BenchWorkspaces& workspaces) const
    {
        std::unique_ptr<Workspace> made = workspaces.make();
        made->setTransportClock([seconds = 0.0]() mutable { return seconds += 100.0; });
        const auto description = AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(deviceID).get());
        made->audioCueSettings().createAudioOutputPatchFromDeviceDescription(description.value_or(QVariantMap()));
        return made;
    }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
};

void BM_GoToFirstSample(benchmark::State& state)
{
    const auto cycle = static_cast<std::uint32_t>(state.range(0));
    QTemporaryDir media;
    const QString path = media.filePath(QStringLiteral("constant.wav"));
    if (!writeConstantFile(path)) {
        state.SkipWithError("ffmpeg could not make the test file");
        return;
    }
    OfflineCueRig rig(cycle);
    auto& backend = rig.backend;
    auto& clock = rig.clock;
    const std::uint32_t deviceID = rig.deviceID;

    std::vector<double> frames;
    {
        benchsupport::BenchWorkspaces workspaces;
        std::unique_ptr<Workspace> workspace = rig.workspace(workspaces);
        const auto list = workspace->cueLists().first();
        auto cue = Cue::create<AudioCue>();
        cue->setFileTarget(OrvAlias::aliasWithPath(path));
        list->addCue(cue);
        workspace->claimCue(cue);

        std::mt19937 random(29);
        std::uniform_int_distribution<std::uint32_t> into(0, cycle - 1);
        for (auto _ : state) {
            frames.clear();
            for (int go = 0; go < goCount; ++go) {
                // The GO moves the list past the cue; it comes back for the next GO, which
                // waits until the cue's first seconds are in memory.
                if (list->playbackPosition() != cue) {
                    list->setPlaybackPosition(cue);
                }
                cue->load();
                if (!runEventsUntil([&] { return cue->audio()->isLoaded() && cue->audio()->isReadyToPlay(); })) {
                    state.SkipWithError("the cue did not load");
                    break;
                }
                backend->render();
                const std::uint64_t goFrame = backend->frameTime() - into(random);
                clock->setHostTime(backend->hostTimeForFrame(goFrame));
                workspace->go(list, 1);
                std::optional<std::uint64_t> first;
                for (int k = 0; k < 100 && !first; ++k) {
                    const std::uint64_t start = backend->frameTime();
                    backend->render();
                    for (std::uint32_t f = 0; f < cycle; ++f) {
                        if (backend->sample(deviceID, 0, f) != 0.0F) {
                            first = start + f;
                            break;
                        }
                    }
                }
                if (!first) {
                    state.SkipWithError("the GO never sounded");
                    break;
                }
                frames.push_back(double(*first - goFrame));
                cue->hardStop();
            }
        }
        cue->hardStop();
        QCoreApplication::processEvents();
    }
    state.counters["median_frames"] = benchPercentile(frames, 0.5);
    state.counters["max_frames"] = frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end());
    state.counters["max_cycles"] = state.counters["max_frames"] / double(cycle);
}
BENCHMARK(BM_GoToFirstSample)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// Thirty seconds of a different chord on each file, so the cues read apart.
bool writeChordFile(const QString& path, int index)
{
    const QString expression = QStringLiteral("0.1*sin(2*PI*%1*t)+0.1*sin(2*PI*%2*t)").arg(110 + 7 * index).arg(165 + 11 * index);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("aevalsrc=%1|%1:s=48000:d=30").arg(expression), QStringLiteral("-c:a"),
                                            QStringLiteral("pcm_s16le"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

void BM_SimultaneousFileCues(benchmark::State& state)
{
    constexpr std::uint32_t cycle = 256;
    constexpr int files = 8;
    constexpr int cyclesPlayed = 3 * 48000 / 256;
    const auto cueCount = static_cast<int>(state.range(0));
    QTemporaryDir media;
    QStringList paths;
    for (int index = 0; index < files; ++index) {
        paths.append(media.filePath(QStringLiteral("chord%1.wav").arg(index)));
        if (!writeChordFile(paths.last(), index)) {
            state.SkipWithError("ffmpeg could not make the test files");
            return;
        }
    }
    OfflineCueRig rig(cycle);
    const auto period = std::chrono::nanoseconds(std::int64_t(1e9 * cycle / rate));
    int missed = 0;
    std::uint64_t dry = 0;
    double longest = 0;
    {
        benchsupport::BenchWorkspaces workspaces;
        std::unique_ptr<Workspace> workspace = rig.workspace(workspaces);
        const auto list = workspace->cueLists().first();
        std::vector<std::shared_ptr<AudioCue>> cues;
        for (int index = 0; index < cueCount; ++index) {
            auto cue = Cue::create<AudioCue>();
            cue->setFileTarget(OrvAlias::aliasWithPath(paths.at(index % files)));
            // Each starts at its own place in its file, as cues of a show do.
            cue->setStartTime(double(index % 17));
            list->addCue(cue);
            workspace->claimCue(cue);
            cues.push_back(cue);
        }
        for (const auto& cue : cues) {
            cue->load();
        }
        if (!runEventsUntil([&] {
                return std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->audio()->isLoaded() && cue->audio()->isReadyToPlay(); });
            })) {
            state.SkipWithError("the cues did not load");
            return;
        }
        for (auto _ : state) {
            for (const auto& cue : cues) {
                cue->start();
            }
            std::uint64_t dryBefore = 0;
            for (const auto& cue : cues) {
                dryBefore += cue->audio()->underrunFrames();
            }
            auto deadline = std::chrono::steady_clock::now();
            for (int k = 0; k < cyclesPlayed; ++k) {
                std::this_thread::sleep_until(deadline);
                const auto begin = std::chrono::steady_clock::now();
                rig.backend->render();
                const auto took = std::chrono::steady_clock::now() - begin;
                longest = std::max(longest, std::chrono::duration<double>(took).count() / std::chrono::duration<double>(period).count());
                if (took > period) {
                    ++missed;
                }
                deadline += period;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            std::uint64_t dryAfter = 0;
            for (const auto& cue : cues) {
                dryAfter += cue->audio()->underrunFrames();
            }
            dry += dryAfter - dryBefore;
            for (const auto& cue : cues) {
                cue->hardStop();
            }
        }
        QCoreApplication::processEvents();
    }
    state.counters["cues"] = cueCount;
    state.counters["missed_cycles"] = missed;
    state.counters["dry_frames"] = double(dry);
    state.counters["longest_cycle_share"] = longest;
}
BENCHMARK(BM_SimultaneousFileCues)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(384)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
