// A GO must sound on the next audio cycle. The figure is the distance, in frames, from
// the GO's host time to the first non-zero sample the offline device puts out, over
// 1,000 GOs of a loaded audio cue, each GO landing somewhere inside a cycle: its median
// and its maximum at 64 and 256 frames per cycle (one cycle is the most it may take).
//
// And how many stereo file cues play at once through one patch at 48 kHz / 256 frames
// without a missed cycle: the offline device renders in real-time pacing (one cycle
// every 5.33 ms of wall time, the files read ahead by their own threads as in a show);
// a cycle is missed when its render takes longer than the cycle or a cue's read-ahead
// ran dry. The CPU time the whole process spent meanwhile (render, read-ahead threads and
// the main loop) gives the real-time factor per core and the voices one core carries;
// the ffmpeg tool's `amix` filter mixing the same files from the same places in one
// process is timed the same way in the same run.
//
// And the spread of a synced start: eight cues of one GO on two devices, each on an
// output of its own, must put their first samples on the same frame.
#include "BenchPeer.h"
#include "BenchStatistics.h"
#include "BenchWorkspace.h"

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/AudioLevelEntry.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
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

// Offline devices (one stereo one unless told), the audio cues' output settings looked up
// in their workspace and the application timeline on a manual clock; undone when it goes.
struct OfflineCueRig {
    explicit OfflineCueRig(std::uint32_t cycle, int deviceCount = 1, std::uint32_t outputs = 2)
        : backend(std::make_shared<OrvOfflineAudioBackend>(rate, cycle))
    {
        registerAudioCueClasses();
        for (int index = 0; index < deviceCount; ++index) {
            deviceIDs.push_back(backend->addDevice(QStringLiteral("Bench %1").arg(index + 1), outputs));
        }
        deviceID = deviceIDs.front();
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

    // A workspace with an output patch on each device, the first device's first; their
    // unique IDs in `patchIDs`.
    std::unique_ptr<Workspace> workspace(benchsupport::BenchWorkspaces& workspaces)
    {
        std::unique_ptr<Workspace> made = workspaces.make();
        made->setTransportClock([seconds = 0.0]() mutable { return seconds += 100.0; });
        patchIDs.clear();
        for (const std::uint32_t id : deviceIDs) {
            const auto description = AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(id).get());
            patchIDs.append(made->audioCueSettings().createAudioOutputPatchFromDeviceDescription(description.value_or(QVariantMap()))->uniqueID());
        }
        return made;
    }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::vector<std::uint32_t> deviceIDs;
    std::uint32_t deviceID = 0;
    QStringList patchIDs;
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

// Eight cues of one GO (each continues into the next at once), alternating between two
// devices of four outputs, cue k alone on output k / 2 of its device; 200 GOs, each
// landing somewhere inside a cycle. The spread is the distance in frames between the
// earliest and the latest first sample of one GO's cues.
void BM_SyncedStartSpread(benchmark::State& state)
{
    constexpr std::uint32_t cycle = 256;
    constexpr int cueCount = 8;
    constexpr int devices = 2;
    constexpr std::uint32_t outputs = 4;
    constexpr int goes = 200;
    QTemporaryDir media;
    const QString path = media.filePath(QStringLiteral("constant.wav"));
    if (!writeConstantFile(path)) {
        state.SkipWithError("ffmpeg could not make the test file");
        return;
    }
    OfflineCueRig rig(cycle, devices, outputs);
    auto& backend = rig.backend;
    std::vector<double> spreads;
    {
        benchsupport::BenchWorkspaces workspaces;
        std::unique_ptr<Workspace> workspace = rig.workspace(workspaces);
        const auto list = workspace->cueLists().first();
        std::vector<std::shared_ptr<AudioCue>> cues;
        for (int k = 0; k < cueCount; ++k) {
            auto cue = Cue::create<AudioCue>();
            cue->setFileTarget(OrvAlias::aliasWithPath(path));
            list->addCue(cue);
            workspace->claimCue(cue);
            cue->setAudioOutputPatchID(rig.patchIDs.at(k % devices));
            auto levels = cue->levels()->copy();
            for (std::uint64_t column = 1; column <= outputs; ++column) {
                levels->setInitialLevelEntry(AudioLevelEntry(column == std::uint64_t(k / devices + 1) ? 1.0F : 0.0F, 1, column,
                                                             std::nullopt, AudioLevelEntry::initialLevelKey()));
            }
            cue->setLevels(levels);
            if (k + 1 < cueCount) {
                cue->setContinueMode(1);
            }
            cues.push_back(cue);
        }
        const auto allReady = [&] {
            return std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->audio()->isLoaded() && cue->audio()->isReadyToPlay(); });
        };
        std::mt19937 random(31);
        std::uniform_int_distribution<std::uint32_t> into(0, cycle - 1);
        for (auto _ : state) {
            spreads.clear();
            for (int go = 0; go < goes; ++go) {
                if (list->playbackPosition() != cues.front()) {
                    list->setPlaybackPosition(cues.front());
                }
                for (const auto& cue : cues) {
                    cue->load();
                }
                if (!runEventsUntil(allReady)) {
                    state.SkipWithError("the cues did not load");
                    break;
                }
                backend->render();
                const std::uint64_t goFrame = backend->frameTime() - into(random);
                rig.clock->setHostTime(backend->hostTimeForFrame(goFrame));
                workspace->go(list, 1);
                std::vector<std::optional<std::uint64_t>> first(cueCount);
                for (int pass = 0; pass < 100 && std::any_of(first.begin(), first.end(), [](const auto& f) { return !f; }); ++pass) {
                    const std::uint64_t start = backend->frameTime();
                    backend->render();
                    for (int k = 0; k < cueCount; ++k) {
                        for (std::uint32_t f = 0; f < cycle && !first[k]; ++f) {
                            if (backend->sample(rig.deviceIDs.at(k % devices), std::uint32_t(k / devices), f) != 0.0F) {
                                first[k] = start + f;
                            }
                        }
                    }
                }
                if (std::any_of(first.begin(), first.end(), [](const auto& f) { return !f; })) {
                    state.SkipWithError("a cue of the GO never sounded");
                    break;
                }
                const auto [earliest, latest] = std::minmax_element(first.begin(), first.end());
                spreads.push_back(double(**latest - **earliest));
                for (const auto& cue : cues) {
                    cue->hardStop();
                }
            }
        }
        for (const auto& cue : cues) {
            cue->hardStop();
        }
        QCoreApplication::processEvents();
    }
    state.counters["cues"] = cueCount;
    state.counters["devices"] = devices;
    state.counters["median_spread_frames"] = benchPercentile(spreads, 0.5);
    state.counters["max_spread_frames"] = spreads.empty() ? 0.0 : *std::max_element(spreads.begin(), spreads.end());
}
// One run: the figure is the worst of its 200 GOs.
BENCHMARK(BM_SyncedStartSpread)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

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

constexpr int chordFiles = 8;
constexpr double secondsPlayed = 3;

// The chord files, made once per run; empty when ffmpeg could not make them.
const QStringList& chordPaths()
{
    static QTemporaryDir media;
    static const QStringList paths = [] {
        QStringList made;
        for (int index = 0; index < chordFiles; ++index) {
            made.append(media.filePath(QStringLiteral("chord%1.wav").arg(index)));
            if (!writeChordFile(made.last(), index)) {
                return QStringList();
            }
        }
        return made;
    }();
    return paths;
}

// Cue `index` plays this file from this time on.
QString chordPathOf(int index) { return chordPaths().at(index % chordFiles); }
double chordStartOf(int index) { return double(index % 17); }

void BM_SimultaneousFileCues(benchmark::State& state)
{
    constexpr std::uint32_t cycle = 256;
    constexpr int cyclesPlayed = int(secondsPlayed * rate / cycle);
    const auto cueCount = static_cast<int>(state.range(0));
    if (chordPaths().isEmpty()) {
        state.SkipWithError("ffmpeg could not make the test files");
        return;
    }
    OfflineCueRig rig(cycle);
    const auto period = std::chrono::nanoseconds(std::int64_t(1e9 * cycle / rate));
    int missed = 0;
    std::uint64_t dry = 0;
    double longest = 0;
    double cpu = 0;
    double played = 0;
    {
        benchsupport::BenchWorkspaces workspaces;
        std::unique_ptr<Workspace> workspace = rig.workspace(workspaces);
        const auto list = workspace->cueLists().first();
        std::vector<std::shared_ptr<AudioCue>> cues;
        for (int index = 0; index < cueCount; ++index) {
            auto cue = Cue::create<AudioCue>();
            cue->setFileTarget(OrvAlias::aliasWithPath(chordPathOf(index)));
            // Each starts at its own place in its file, as cues of a show do.
            cue->setStartTime(chordStartOf(index));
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
            const double cpuBefore = benchsupport::processCpuSeconds();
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
            cpu += benchsupport::processCpuSeconds() - cpuBefore;
            played += double(cyclesPlayed) * cycle / rate;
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
    state.counters["cpu_realtime"] = cpu > 0 ? played / cpu : 0.0;
    state.counters["voices_per_core"] = cpu > 0 ? cueCount * played / cpu : 0.0;
}
BENCHMARK(BM_SimultaneousFileCues)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(384)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peer: `ffmpeg -filter_complex amix` summing the same files from the same places
// (no normalising, as our routing sums) for as long, to nothing, in one process whose
// start-up (opening and probing every file) is part of its time.
void BM_FfmpegAmixFileCues(benchmark::State& state)
{
    const auto cueCount = static_cast<int>(state.range(0));
    if (chordPaths().isEmpty()) {
        state.SkipWithError("ffmpeg could not make the test files");
        return;
    }
    std::vector<std::string> arguments{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
    for (int index = 0; index < cueCount; ++index) {
        arguments.insert(arguments.end(), {"-ss", std::to_string(chordStartOf(index)), "-i", chordPathOf(index).toStdString()});
    }
    arguments.insert(arguments.end(), {"-filter_complex", "amix=inputs=" + std::to_string(cueCount) + ":normalize=0", "-t",
                                       std::to_string(secondsPlayed), "-f", "null", "-"});
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const benchsupport::PeerRun run = benchsupport::runPeer(arguments);
        if (!run.succeeded) {
            state.SkipWithError("ffmpeg could not mix the files");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        cpu += run.cpuSeconds;
        wall += run.wallSeconds;
    }
    const double played = secondsPlayed * double(state.iterations());
    state.counters["cues"] = cueCount;
    state.counters["wall_realtime"] = played / wall;
    state.counters["cpu_realtime"] = played / cpu;
    state.counters["voices_per_core"] = cueCount * played / cpu;
}
// ffmpeg's mix slows roughly with the square of its inputs: three runs of each count, and none of
// 384 (half a minute a run).
BENCHMARK(BM_FfmpegAmixFileCues)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
