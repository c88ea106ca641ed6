// A GO must sound on the next audio cycle. The figure is the distance, in frames, from
// the GO's host time to the first non-zero sample the offline device puts out, over
// 1,000 GOs of a loaded audio cue, each GO landing somewhere inside a cycle: its median
// and its maximum at 64 and 256 frames per cycle (one cycle is the most it may take).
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

#include <random>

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

void BM_GoToFirstSample(benchmark::State& state)
{
    const auto cycle = static_cast<std::uint32_t>(state.range(0));
    QTemporaryDir media;
    const QString path = media.filePath(QStringLiteral("constant.wav"));
    if (!writeConstantFile(path)) {
        state.SkipWithError("ffmpeg could not make the test file");
        return;
    }
    registerAudioCueClasses();
    auto backend = std::make_shared<OrvOfflineAudioBackend>(rate, cycle);
    const std::uint32_t deviceID = backend->addDevice(QStringLiteral("Bench"), 2);
    OrvAudioDevice::setBackend(backend);
    AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
        const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
        return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
    });
    auto clock = std::make_shared<OrvManualClock>(backend->hostTimeNow());
    auto timeline = Timeline::create(clock);
    timeline->start();
    Cue::setApplicationTimeline(timeline);

    std::vector<double> frames;
    {
        benchsupport::BenchWorkspaces workspaces;
        std::unique_ptr<Workspace> workspace = workspaces.make();
        workspace->setTransportClock([seconds = 0.0]() mutable { return seconds += 100.0; });
        const auto description = AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(deviceID).get());
        AudioOutputPatchPtr patch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(description.value_or(QVariantMap()));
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
    Cue::setApplicationTimeline(nullptr);
    AudioCueOutputSettingsLookup::set(nullptr);
    OrvAudioDevice::setBackend(nullptr);
    state.counters["median_frames"] = benchPercentile(frames, 0.5);
    state.counters["max_frames"] = frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end());
    state.counters["max_cycles"] = state.counters["max_frames"] / double(cycle);
}
BENCHMARK(BM_GoToFirstSample)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
