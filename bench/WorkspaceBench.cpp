// Saving and opening generated workspaces, the heap they take once open, and GO at either
// end of a long cue list. An operator saves during the show and opens in front of the
// audience; a GO must cost the same on cue 1 and on cue 10,000.
#include "BenchWorkspace.h"

#include "cues/CueTriggerSource.h"
#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "script/TovraScriptEngine.h"
#include "timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <malloc.h>

namespace {

using benchsupport::BenchWorkspaces;

// Bytes of the C heap in use (what malloc handed out and was not yet freed, in every
// arena and in mapped blocks). Qt's containers and operator new both allocate there.
double heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident bytes of this process, from /proc; 0 when it cannot be read.
double residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
        }
    }
    return 0.0;
}

void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BM_WorkspaceSave(benchmark::State& state)
{
    BenchWorkspaces workspaces;
    auto workspace = workspaces.make();
    benchsupport::fillWithNestedGroups(*workspace, static_cast<int>(state.range(0)));
    const QString path = workspaces.path(QStringLiteral("Generated.tovra5"));
    for (auto _ : state) {
        OrvError error;
        if (!workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) {
            state.SkipWithError("the workspace did not save");
            break;
        }
    }
    state.counters["fileBytes"] = static_cast<double>(QFileInfo(path).size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkspaceSave)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Each iteration opens the file into a new workspace; closing it is not timed. The heap
// figure is what one opened workspace holds beyond what was in use before it opened; the
// resident figure is what the process grew by in opening it, from a heap trimmed before:
// memory freed again after the open's peak stays with the process, as in the runner.
void BM_WorkspaceOpen(benchmark::State& state)
{
    const int cues = static_cast<int>(state.range(0));
    BenchWorkspaces workspaces;
    const QString path = workspaces.path(QStringLiteral("Generated.tovra5"));
    {
        auto workspace = workspaces.make();
        benchsupport::fillWithNestedGroups(*workspace, cues);
        OrvError error;
        if (!workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) {
            state.SkipWithError("the workspace did not save");
            return;
        }
    }
    drainEvents();
    double heapBytes = 0.0;
    double resident = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const double residentBefore = residentBytes();
        state.ResumeTiming();
        const double before = heapBytesInUse();
        auto opened = workspaces.open(path);
        if (!opened || opened->flattenedCues().size() < cues) {
            state.SkipWithError("the workspace did not open with all its cues");
            break;
        }
        state.PauseTiming();
        heapBytes = heapBytesInUse() - before;
        resident = residentBytes() - residentBefore;
        opened.reset();
        drainEvents();
        state.ResumeTiming();
    }
    state.counters["heapBytes"] = heapBytes;
    state.counters["heapBytesPerCue"] = heapBytes / cues;
    state.counters["residentBytesPerCue"] = resident / cues;
    state.SetItemsProcessed(state.iterations() * cues);
}
BENCHMARK(BM_WorkspaceOpen)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Building a flat cue list one cue at a time, as an operator or a remote client adds
// cues: each cue is numbered, added to the list and claimed by the workspace. With
// `oneTransaction`, every cue is added inside one transaction of the "cues" collection,
// as a paste or a script that adds many cues at once records them: the transaction must
// not cost more per change as it grows. Tearing the workspace down again is not timed.
void buildFlat(benchmark::State& state, bool oneTransaction)
{
    const int cues = static_cast<int>(state.range(0));
    BenchWorkspaces workspaces;
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = workspaces.make();
        const StateCollectionPtr collection = oneTransaction ? workspace->getCollectionNamed(QStringLiteral("cues")) : nullptr;
        state.ResumeTiming();
        const bool opened = collection && collection->beginTransaction(QStringLiteral("Add Cues"), 0);
        benchsupport::fillFlat(*workspace, cues);
        if (opened) {
            collection->endTransaction();
        }
        state.PauseTiming();
        if (opened != oneTransaction || workspace->cueLists().first()->countOfCues() != static_cast<std::uint64_t>(cues)) {
            state.SkipWithError("the list did not take every cue as asked");
            break;
        }
        workspace.reset();
        drainEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * cues);
}

void BM_WorkspaceBuildCueByCue(benchmark::State& state) { buildFlat(state, false); }
BENCHMARK(BM_WorkspaceBuildCueByCue)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WorkspaceBuildInOneTransaction(benchmark::State& state) { buildFlat(state, true); }
BENCHMARK(BM_WorkspaceBuildInOneTransaction)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Run after a timed build: tears the workspace down untimed, or, when its main list did
// not take every cue, says so and answers false.
bool tearDownBuilt(benchmark::State& state, std::unique_ptr<Workspace>& workspace, int cues)
{
    state.PauseTiming();
    if (workspace->cueLists().first()->countOfCues() != static_cast<std::uint64_t>(cues)) {
        state.SkipWithError("the list did not take every cue");
        return false;
    }
    workspace.reset();
    drainEvents();
    state.ResumeTiming();
    return true;
}

// Building the main list over OSC, one "/new" request per cue as a remote client or a
// show-building script sends them: each finds its place, builds the cue from its
// template, adds and claims it, with undo grouped per request.
void BM_WorkspaceBuildOverOsc(benchmark::State& state)
{
    const int cues = static_cast<int>(state.range(0));
    BenchWorkspaces workspaces;
    const auto client = std::make_shared<TovraClientRecord>();
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = workspaces.make();
        client->setPasscodeForWorkspaceID(workspace->oscAccess().passcodeEntries().at(1).passcode(), workspace->uniqueID());
        state.ResumeTiming();
        for (int i = 0; i < cues; ++i) {
            TovraOSCMethodParams params;
            params.setAddressParts({QStringLiteral("new")});
            params.setArgs({i % 2 == 0 ? QStringLiteral("memo") : QStringLiteral("wait")});
            params.setClientRecord(client);
            params.setWorkspace(workspace.get());
            const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(workspace->oscHandler(), params);
            if (actors.isEmpty()) {
                state.SkipWithError("no one took the request");
                return;
            }
            actors.first()->setStateController(workspace->stateController());
            const std::optional<TovraOSCResult> result = actors.first()->result();
            if (!result || result->status() != TovraOSCReplyStatus::OK) {
                state.SkipWithError("a cue was not made");
                return;
            }
        }
        if (!tearDownBuilt(state, workspace, cues)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * cues);
}
BENCHMARK(BM_WorkspaceBuildOverOsc)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Building the main list from a script, as a show-building script run in the workspace
// does it: one run whose loop asks the workspace to make each cue ("make" with its type),
// which builds the cue from its template and adds it to the current list and the
// workspace. The run's time limit is lifted: the benchmark times what a run costs per
// cue, not where the limit stops it.
void BM_WorkspaceBuildOverScript(benchmark::State& state)
{
    const int cues = static_cast<int>(state.range(0));
    BenchWorkspaces workspaces;
    TovraScriptEngine engine;
    engine.setTimeLimit(std::chrono::minutes(10));
    const QString source = QStringLiteral("for (var i = 0; i < %1; ++i) { workspace.make({type: i % 2 === 0 ? 'memo' : 'wait'}); }").arg(cues);
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = workspaces.make();
        state.ResumeTiming();
        const ScriptCueError error = engine.runSource(source, workspace.get());
        if (error.number != 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the script failed: ") + error.message));
            break;
        }
        if (!tearDownBuilt(state, workspace, cues)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * cues);
}
BENCHMARK(BM_WorkspaceBuildOverScript)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A flat list of memo and wait cues on the host clock's application timeline, filled
// before the workspace finishes loading, as an opened show's is: its cues join the
// workspace's state at once rather than one change at a time.
class RunningList {
public:
    explicit RunningList(int cues) : m_timeline(Timeline::create())
    {
        if (!m_timeline) {
            return;
        }
        m_timeline->start();
        Cue::setApplicationTimeline(m_timeline);
        m_workspace = std::make_unique<Workspace>(&m_host);
        m_workspace->setController(&m_controller);
        m_workspace->setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        benchsupport::fillFlat(*m_workspace, cues);
        m_workspace->controllerIsAwakeFromNib();
        m_workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
    }
    ~RunningList()
    {
        if (m_workspace) {
            // Calls it queued for its controller run while the controller is still there.
            m_workspace.reset();
            drainEvents();
        }
        Cue::setApplicationTimeline(nullptr);
        drainEvents();
    }
    RunningList(const RunningList&) = delete;
    RunningList& operator=(const RunningList&) = delete;

    // Null when there is no timeline on the host clock.
    Workspace* workspace() const { return m_workspace.get(); }
    std::shared_ptr<GroupCue> list() const { return m_workspace->cueLists().first(); }
    // GO on the cue; true when it runs.
    bool go(const CuePtr& cue) const
    {
        list()->setPlaybackPosition(cue);
        m_workspace->go(list(), false, CueTriggerSourceGo);
        return cue->isRunning();
    }
    // What a stop left scheduled and queued, gone.
    void settle() const
    {
        m_timeline->removeAllScheduledCallbacks();
        drainEvents();
    }

private:
    std::shared_ptr<Timeline> m_timeline;
    BenchWorkspaces m_workspaces;
    benchsupport::BenchHost m_host{m_workspaces.path(QStringLiteral("Autosave"))};
    WorkspaceController m_controller;
    std::unique_ptr<Workspace> m_workspace;
};

// The workspace's GO on a flat list whose playback position is on its first (position 0)
// or its last cue (position 1); the cue is stopped again between GOs, untimed.
// Between GOs only the cue that ran is stopped, which leaves the list idle too. A hard
// stop of the whole list visits every child: at 10,000 cues that walk empties the
// processor's caches, and the GO after it would be timed on cold caches in the long
// list and on warm ones in the short list.
void BM_WorkspaceGo(benchmark::State& state)
{
    const int cues = static_cast<int>(state.range(0));
    const bool last = state.range(1) != 0;
    RunningList running(cues);
    if (running.workspace() == nullptr) {
        state.SkipWithError("no timeline on the host clock");
        return;
    }
    const std::shared_ptr<GroupCue> list = running.list();
    const CuePtr target = list->cues().at(last ? cues - 1 : 0);
    // The first GO after the show opened, on its own: whatever a GO works out once
    // and keeps is paid for here.
    list->setPlaybackPosition(target);
    const auto firstStart = std::chrono::steady_clock::now();
    running.workspace()->go(list, false, CueTriggerSourceGo);
    const double firstGo = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - firstStart).count();
    target->hardStop();
    running.settle();
    for (auto _ : state) {
        list->setPlaybackPosition(target);
        running.workspace()->go(list, false, CueTriggerSourceGo);
        state.PauseTiming();
        const bool ran = target->isRunning();
        target->hardStop();
        running.settle();
        const bool listRuns = list->isRunning();
        state.ResumeTiming();
        if (!ran) {
            state.SkipWithError("the GO did not start the cue");
            break;
        }
        if (listRuns) {
            state.SkipWithError("the list still ran once its cue was stopped");
            break;
        }
    }
    state.counters["first_go_us"] = firstGo;
}
BENCHMARK(BM_WorkspaceGo)
    ->ArgNames({"cues", "last"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

// The workspace's hard stop (Stop All) with one cue of a flat list running, started by
// a GO untimed before each: its cost must not grow with the cues that sit idle.
void BM_WorkspaceHardStop(benchmark::State& state)
{
    const int cues = static_cast<int>(state.range(0));
    RunningList running(cues);
    if (running.workspace() == nullptr) {
        state.SkipWithError("no timeline on the host clock");
        return;
    }
    const std::shared_ptr<GroupCue> list = running.list();
    const CuePtr target = list->cues().at(cues / 2);
    for (auto _ : state) {
        state.PauseTiming();
        const bool ran = running.go(target);
        state.ResumeTiming();
        running.workspace()->hardStop();
        state.PauseTiming();
        const bool stopped = !target->isRunning() && !list->isRunning();
        running.settle();
        state.ResumeTiming();
        if (!ran || !stopped) {
            state.SkipWithError(ran ? "the hard stop left the list running" : "the GO did not start the cue");
            break;
        }
    }
}
BENCHMARK(BM_WorkspaceHardStop)->ArgName("cues")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
