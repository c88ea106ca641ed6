#pragma once

#include "cues/ScriptCue.h"
#include "script/TovraScriptEngine.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class Workspace;

// Starts the scripts of script cues in separate processes: this same program in its
// script-host mode (ScriptHostProtocol), reaching the cue's workspace through the
// remote-control server on 127.0.0.1. Each run gets a one-time secret of the workspace,
// handed over standard input and revoked when the process ends. The processes' output is
// read on the main thread; their errors become the script cue's.
//
// Destroying the launcher kills the processes still running and waits for them. Main
// thread only.
class ScriptHostLauncher {
public:
    struct Settings {
        // Empty: this program (QCoreApplication::applicationFilePath()).
        QString program;
        // The loopback port of the server that serves the workspace; 0 for none. None:
        // the workspace's own OSC port, while it accepts remote connections.
        std::function<quint16(Workspace&)> port;
        std::chrono::milliseconds timeLimit{60000};
        // After a terminate request, how long a process has before it is killed.
        std::chrono::milliseconds terminateGrace{1000};
    };

    ScriptHostLauncher();
    explicit ScriptHostLauncher(Settings settings);
    ~ScriptHostLauncher();
    ScriptHostLauncher(const ScriptHostLauncher&) = delete;
    ScriptHostLauncher& operator=(const ScriptHostLauncher&) = delete;

    std::shared_ptr<ScriptCueProcess> launch(ScriptCue& cue, const QString& source, std::function<void(const ScriptCueError&)> finished);
    // For TovraScriptEngine::setLauncher; the launcher must outlive the engine's use of it.
    TovraScriptEngine::Launcher launcher();
    // Processes that have not ended yet (stopped ones included until they are gone).
    std::size_t runningCount() const { return m_runs.size(); }

    struct Run;

private:
    void ended(Run& run, const ScriptCueError& error);

    Settings m_settings;
    std::list<std::shared_ptr<Run>> m_runs;
    QObject m_context;
};
