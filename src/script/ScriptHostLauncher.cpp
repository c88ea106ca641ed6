/*
 * Starts a script cue's script in a child process and carries its outcome back to the cue. A
 * launch finds the workspace and port, obtains a secret, wires the process's signals and sends the
 * secret and script over standard input. Output goes to the log, while standard error is collected
 * until the process ends and is then turned into a single error. A normal end and a failed start
 * meet in the same closing step, which revokes the secret and calls back from a later turn of the
 * event loop. The launcher's list owns the runs, and the handle given to the cue refers to its run
 * only weakly.
 */
#include "script/ScriptHostLauncher.h"

#include "app/Workspace.h"
#include "log/TLog.h"
#include "remote/TovraOSCHandler.h"
#include "script/ScriptHostProtocol.h"
#include "script/ScriptModel.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

// The state of one process, kept at a fixed address because the signal handlers hold a plain
// pointer to it. "stopped" means the cue has asked for termination and wants no report; "done"
// means the end has been dealt with, although the run may stay listed a little longer.
struct ScriptHostLauncher::Run {
    QProcess process;
    QTimer killTimer;
    std::function<void(const ScriptCueError&)> finished;
    // The workspace is checked through its lifetime token before the secret is revoked.
    Workspace* workspace = nullptr;
    std::weak_ptr<TovraOSCHandler> workspaceAlive;
    QString secret;
    QString cueDescription;
    QByteArray errors;
    QByteArray output;
    bool stopped = false;
    bool done = false;
};

namespace {

// Holding the run weakly lets a cue keep its handle after the run is gone; terminating then does
// nothing, as does a second request.
class RunHandle : public ScriptCueProcess {
public:
    RunHandle(std::weak_ptr<ScriptHostLauncher::Run> run, std::chrono::milliseconds grace) : m_run(std::move(run)), m_grace(grace) {}
    void terminate() override
    {
        const auto run = m_run.lock();
        if (!run || run->done || run->stopped) {
            return;
        }
        // The cue has let go of the run: whatever it reports from now on is not its error.
        run->stopped = true;
        run->process.terminate();
        // The process gets the grace period to exit by itself; if the timer fires first, it is
        // killed.
        run->killTimer.start(static_cast<int>(m_grace.count()));
    }

private:
    std::weak_ptr<ScriptHostLauncher::Run> m_run;
    std::chrono::milliseconds m_grace;
};

// Complete lines only; a partial last line waits for more.
QStringList takeLines(QByteArray& buffer, bool all)
{
    QStringList lines;
    qsizetype newline;
    // With "a\nb" buffered, this takes "a" and leaves "b", which is taken too only when "all" is
    // set. Splitting before decoding keeps a UTF-8 character that arrives across two reads whole.
    while ((newline = buffer.indexOf('\n')) >= 0) {
        lines.append(QString::fromUtf8(buffer.left(newline)));
        buffer.remove(0, newline + 1);
    }
    if (all && !buffer.isEmpty()) {
        lines.append(QString::fromUtf8(buffer));
        buffer.clear();
    }
    return lines;
}

}  // namespace

ScriptHostLauncher::ScriptHostLauncher() : ScriptHostLauncher(Settings{}) {}

ScriptHostLauncher::ScriptHostLauncher(Settings settings) : m_settings(std::move(settings)) {}

ScriptHostLauncher::~ScriptHostLauncher()
{
    for (const std::shared_ptr<Run>& run : m_runs) {
        run->done = true;
        // Without this, waiting below would deliver the finished signal and run its handler in the
        // middle of destruction. Runs cut off here never call back to their cue.
        run->process.disconnect();
        if (run->process.state() != QProcess::NotRunning) {
            run->process.kill();
            run->process.waitForFinished(5000);
        }
        if (!run->workspaceAlive.expired()) {
            run->workspace->revokeScriptHostSecret(run->secret);
        }
    }
}

TovraScriptEngine::Launcher ScriptHostLauncher::launcher()
{
    return [this](ScriptCue& cue, const QString& source, std::function<void(const ScriptCueError&)> finished) {
        return launch(cue, source, std::move(finished));
    };
}

std::shared_ptr<ScriptCueProcess> ScriptHostLauncher::launch(ScriptCue& cue, const QString& source, std::function<void(const ScriptCueError&)> finished)
{
    Workspace* workspace = ScriptModel::workspaceOf(cue);
    if (workspace == nullptr) {
        TLog::error(QStringLiteral("Script cue %1 has no workspace for its separate process to reach.").arg(cue.description()));
        return nullptr;
    }
    // A port function in the settings takes precedence, even when its answer is 0. A null return
    // from this method means that nothing was started and the callback will not be called.
    const quint16 port = m_settings.port ? m_settings.port(*workspace)
                                         : (workspace->allowsRemoteOSCConnections() ? workspace->oscListenerPort() : quint16(0));
    if (port == 0) {
        TLog::error(QStringLiteral("Script cue %1 cannot run in a separate process: its workspace accepts no remote control, "
                                   "through which the process reaches it.")
                        .arg(cue.description()));
        return nullptr;
    }

    auto run = std::make_shared<Run>();
    run->finished = std::move(finished);
    run->workspace = workspace;
    run->workspaceAlive = workspace->oscHandler();
    run->secret = workspace->issueScriptHostSecret();
    run->cueDescription = cue.description();
    run->killTimer.setSingleShot(true);
    // A shared pointer captured in these handlers would make the run own itself through its
    // process and never be freed.
    Run* raw = run.get();
    QObject::connect(&run->killTimer, &QTimer::timeout, &run->process, [raw] { raw->process.kill(); });
    QObject::connect(&run->process, &QProcess::readyReadStandardError, &run->process, [raw] {
        raw->errors += raw->process.readAllStandardError();
    });
    QObject::connect(&run->process, &QProcess::readyReadStandardOutput, &run->process, [raw] {
        raw->output += raw->process.readAllStandardOutput();
        for (const QString& line : takeLines(raw->output, false)) {
            TLog::log(QStringLiteral("%1: %2").arg(raw->cueDescription, line));
        }
    });
    QObject::connect(&run->process, &QProcess::finished, &m_context, [this, raw](int status, QProcess::ExitStatus how) {
        // Picks up what is still unread, so that the final lines, including one without a newline,
        // are not lost.
        raw->errors += raw->process.readAllStandardError();
        raw->output += raw->process.readAllStandardOutput();
        for (const QString& line : takeLines(raw->output, true)) {
            TLog::log(QStringLiteral("%1: %2").arg(raw->cueDescription, line));
        }
        // A parsed error line outranks the exit state, and the last one wins if there are several.
        // Otherwise a crash or an unsuccessful status supplies the error; with none of these, the
        // default-constructed error is passed on.
        std::optional<ScriptCueError> reported;
        for (const QString& line : takeLines(raw->errors, true)) {
            if (std::optional<ScriptCueError> parsed = ScriptHostProtocol::parseErrorLine(line)) {
                reported = std::move(parsed);
            } else if (!line.trimmed().isEmpty()) {
                TLog::log(QStringLiteral("%1: %2").arg(raw->cueDescription, line));
            }
        }
        ScriptCueError error;
        if (reported) {
            error = *reported;
        } else if (how == QProcess::CrashExit) {
            error = {ScriptCue::errorProcess, QStringLiteral("The script's process ended unexpectedly."), {}};
        } else if (status != ScriptHostProtocol::exitSuccess) {
            error = {ScriptCue::errorProcess, QStringLiteral("The script's process ended with status %1.").arg(status), {}};
        }
        ended(*raw, error);
    });
    QObject::connect(&run->process, &QProcess::errorOccurred, &m_context, [this, raw](QProcess::ProcessError failure) {
        // QProcess emits no finished signal after a failed start, so the run has to be closed
        // here. Other failures are left to the finished handler.
        if (failure == QProcess::FailedToStart) {
            TLog::error(QStringLiteral("Error: Unable to launch external task for %1: %2").arg(raw->cueDescription, raw->process.errorString()));
            ended(*raw, {ScriptCue::errorLaunch, QStringLiteral("The script could not be started in a separate process."), {}});
        }
    });

    QStringList arguments{QStringLiteral("--script-host"), QStringLiteral("--port"), QString::number(port),
                          QStringLiteral("--workspace"), workspace->uniqueID(), QStringLiteral("--time-limit"),
                          QString::number(m_settings.timeLimit.count())};
    if (!cue.uniqueID().isEmpty()) {
        arguments << QStringLiteral("--cue") << cue.uniqueID();
    }
    const QString program = m_settings.program.isEmpty() ? QCoreApplication::applicationFilePath() : m_settings.program;
    // From here the list keeps the run alive after this method returns.
    m_runs.push_back(run);
    run->process.start(program, arguments);
    // The secret and the script go over standard input: nothing in the process list.
    run->process.write(run->secret.toUtf8() + '\n' + source.toUtf8());
    // The end of input marks the end of the script, which follows the secret's line. QProcess
    // closes the channel only once the pending bytes are written.
    run->process.closeWriteChannel();
    // A handle is returned even if the start has failed; that error arrives through the callback.
    return std::make_shared<RunHandle>(run, m_settings.terminateGrace);
}

void ScriptHostLauncher::ended(Run& run, const ScriptCueError& error)
{
    // Only the first report of an end counts.
    if (run.done) {
        return;
    }
    run.done = true;
    run.killTimer.stop();
    if (!run.workspaceAlive.expired()) {
        run.workspace->revokeScriptHostSecret(run.secret);
    }
    // Reported later, never from inside start() or a signal of the process being
    // destroyed: the cue may not yet hold the run, and the run goes away below.
    QTimer::singleShot(0, &m_context, [this, target = &run, error] {
        // The pointer is only compared until the run is found in the list, so a run already
        // removed is not touched.
        const auto found = std::find_if(m_runs.begin(), m_runs.end(), [target](const std::shared_ptr<Run>& r) { return r.get() == target; });
        if (found == m_runs.end()) {
            return;
        }
        // Keeps the run alive through the callback, since erasing drops the list's reference. The
        // run is no longer counted as running when the cue hears of its end.
        const std::shared_ptr<Run> kept = *found;
        m_runs.erase(found);
        if (!kept->stopped && kept->finished) {
            kept->finished(error);
        }
    });
}
