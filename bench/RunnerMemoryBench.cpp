// A show that runs for hours must not grow: the resident memory of the built headless
// runner, as a child process, playing 64 stereo file cues at once through the JACK
// server's system device for 60 s of real time, read from /proc at the start (once every
// cue has been triggered and the read-ahead has filled) and at the end.
//
// The runner plays on the JACK server that JACK_DEFAULT_SERVER names (scripts/bench.sh
// starts a dummy one for it); without a server its cues would run silent, so the figure
// is left out.
#include "app/TovraExample.h"
#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/patch/AudioCueSettingsController.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr int cueCount = 64;
constexpr int fileCount = 8;
constexpr int playedSeconds = 60;

// A stereo FLAC of a chord of its own, long enough to play through the whole run.
bool writeLongFile(const QString& path, int index)
{
    const QString expression = QStringLiteral("0.05*sin(2*PI*%1*t)+0.05*sin(2*PI*%2*t)").arg(110 + 7 * index).arg(165 + 11 * index);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("aevalsrc=%1|%1:s=48000:d=%2").arg(expression).arg(playedSeconds + 15), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// One GO starts them all: each cue continues into the next at once.
bool writeShow(const QString& path, const QStringList& files, QString* error)
{
    registerAudioCueClasses();
    Workspace workspace;
    workspace.setWorkspaceName(QStringLiteral("Memory"));
    const auto list = workspace.cueLists().first();
    for (int index = 0; index < cueCount; ++index) {
        auto cue = Cue::create<AudioCue>();
        cue->setWorkspace(&workspace);
        cue->setFileTarget(OrvAlias::aliasWithPath(files.at(index % fileCount)));
        cue->setNumber(QString::number(index + 1));
        list->addCue(cue);
        cue->setContinueMode(index + 1 < cueCount ? 1 : 0);
        workspace.claimCue(cue);
    }
    list->setPlaybackPosition(list->cues().first());
    workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    letClientsWithoutPasscodeRun(workspace);
    OrvError failure;
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), &failure)) {
        *error = failure.description();
        return false;
    }
    return true;
}

bool runEventsUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        // Asleep in between, so that the measuring takes nothing from the runner.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The ports of the JACK server named in the environment; empty without a server.
QString jackPorts()
{
    QProcess lsp;
    lsp.start(QStringLiteral("jack_lsp"), {});
    if (!lsp.waitForFinished(10000) || lsp.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(lsp.readAllStandardOutput());
}

// Resident memory of a process in bytes, 0 when it is gone.
double residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() * 1024.0 : 0.0;
}

void BM_RunnerResidentMemory(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER") || jackPorts().isEmpty()) {
        state.SkipWithError("no JACK server named in JACK_DEFAULT_SERVER (scripts/bench.sh starts a dummy one)");
        return;
    }
    QTemporaryDir folder;
    QStringList files;
    for (int index = 0; index < fileCount; ++index) {
        files.append(folder.filePath(QStringLiteral("chord%1.flac").arg(index)));
        if (!writeLongFile(files.last(), index)) {
            state.SkipWithError("ffmpeg could not make the test files");
            return;
        }
    }
    const QString show = folder.filePath(QStringLiteral("Memory.tovra5"));
    QString error;
    if (!writeShow(show, files, &error)) {
        state.SkipWithError(QStringLiteral("the workspace could not be written: %1").arg(error).toUtf8().constData());
        return;
    }
    double start = 0;
    double end = 0;
    double peak = 0;
    for (auto _ : state) {
        QUdpSocket replies;
        replies.bind(QHostAddress::LocalHost, 0);
        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("TOVRA_NO_BONJOUR"), QStringLiteral("1"));
        runner.setProcessEnvironment(environment);
        QString log;
        QObject::connect(&runner, &QProcess::readyReadStandardError, [&] { log += QString::fromUtf8(runner.readAllStandardError()); });
        runner.start(QStringLiteral(TOVRA_BINARY), {QStringLiteral("--headless"), QStringLiteral("--osc-port"), QStringLiteral("0"),
                                                    QStringLiteral("--plain-text-port"), QStringLiteral("0"), QStringLiteral("--osc-reply-port"),
                                                    QString::number(replies.localPort()), show});
        static const QRegularExpression portLine(QStringLiteral("Remote control: OSC on port (\\d+)"));
        if (!runner.waitForStarted(10000) || !runEventsUntil([&] { return portLine.match(log).hasMatch() && log.contains(QStringLiteral("Opened workspace ")); }, 30000)) {
            state.SkipWithError("the runner did not come up");
            break;
        }
        // The patch takes the server's system device once the runner has listed it; its
        // ports appear on the server then.
        if (!runEventsUntil([] { return jackPorts().contains(QStringLiteral("Tovra:")); }, 20000)) {
            state.SkipWithError("the runner's ports never appeared on the JACK server");
            break;
        }
        const auto oscPort = quint16(portLine.match(log).captured(1).toUInt());
        replies.writeDatagram(QByteArray("/go\0,\0\0\0", 8), QHostAddress::LocalHost, oscPort);
        if (!runEventsUntil([&] { return log.count(QStringLiteral("Triggered ")) >= cueCount; }, 30000)) {
            state.SkipWithError("the GO did not trigger every cue");
            break;
        }
        // The read-ahead of every cue fills in its first seconds.
        runEventsUntil([] { return false; }, 3000);
        start = residentBytes(runner.processId());
        QElapsedTimer played;
        played.start();
        while (played.elapsed() < playedSeconds * 1000 && runner.state() == QProcess::Running) {
            runEventsUntil([] { return false; }, 1000);
            peak = std::max(peak, residentBytes(runner.processId()));
        }
        end = residentBytes(runner.processId());
        if (runner.state() != QProcess::Running || log.contains(QStringLiteral("No JACK audio server"))) {
            state.SkipWithError("the runner stopped or played without a JACK server");
            break;
        }
        runner.terminate();
        runner.waitForFinished(30000);
    }
    state.counters["cues"] = cueCount;
    state.counters["seconds"] = playedSeconds;
    state.counters["rss_start_MB"] = start / 1e6;
    state.counters["rss_end_MB"] = end / 1e6;
    state.counters["rss_peak_MB"] = peak / 1e6;
    state.counters["rss_growth_MB"] = (end - start) / 1e6;
}
BENCHMARK(BM_RunnerResidentMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
