#pragma once

#include "cues/ScriptCue.h"
#include "script/ScriptWatchdog.h"

#include <QJSEngine>
#include <QJSValue>

#include <chrono>
#include <functional>
#include <memory>

class ScriptApplication;
class Workspace;

// Tovra's JavaScript engine: compiles and runs the scripts of script cues in this
// process (through QJSEngine) and hands separate-process runs to a launcher. A script
// is the body of a function of three arguments: "workspace" (the workspace of the
// script cue), "cue" (the script cue) and "application".
//
// A run may not hold the main thread for ever: past the time limit the engine is
// interrupted and the run ends with a time-limit error. Errors of any kind become the
// script cue's error, never an exception that leaves the engine.
//
// Main thread only (the watchdog thread only interrupts).
class TovraScriptEngine : public ScriptCueRunner {
public:
    using Launcher = std::function<std::shared_ptr<ScriptCueProcess>(ScriptCue&, const QString&,
                                                                     std::function<void(const ScriptCueError&)>)>;
    static constexpr std::chrono::milliseconds defaultTimeLimit{3000};
    // Scripts that start script cues that start script cues ... stop here.
    static constexpr int maximumNesting = 8;

    explicit TovraScriptEngine(ScriptApplication* application = nullptr);
    ~TovraScriptEngine() override;

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }
    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }

    std::shared_ptr<ScriptCueCompiled> compile(const QString& source, ScriptCueError& error) override;
    ScriptCueError run(ScriptCue& cue, const ScriptCueCompiled& compiled) override;
    std::shared_ptr<ScriptCueProcess> launch(ScriptCue& cue, const QString& source,
                                             std::function<void(const ScriptCueError&)> finished) override;

    // Compiles and runs a source with the workspace and no script cue; the result of
    // the script (its return value) goes to result when given.
    ScriptCueError runSource(const QString& source, Workspace* workspace, QJSValue* result = nullptr);

    // Compiles and runs a source with arguments of the caller's own making (made in this
    // engine), under the same time limit and error rules: a model other than this
    // process's, such as one whose objects reach the workspace from another process.
    ScriptCueError runSourceWithArguments(const QString& source, const std::function<QJSValueList(QJSEngine&)>& arguments);
    QJSEngine& jsEngine() { return m_engine; }

    // The range of the line (1 = the first) in the source; empty when there is none.
    static ScriptCueRange rangeOfLine(const QString& source, int line);

private:
    ScriptCueError call(const QJSValue& function, const QString& source, Workspace* workspace, Cue* cue, QJSValue* result);
    ScriptCueError invoke(const QJSValue& function, const QString& source, const QJSValueList& arguments, QJSValue* result);

    ScriptApplication* m_application;
    QJSEngine m_engine;
    // Only parses: its programs throw before their first statement.
    QJSEngine m_checker;
    QJSValue m_wrapperFactory;
    // Calls a script and answers {ok, value} or {ok: false, error}: only a catch tells a
    // thrown value from a returned one.
    QJSValue m_trampoline;
    std::chrono::milliseconds m_timeLimit = defaultTimeLimit;
    ScriptWatchdog m_watchdog;
    int m_depth = 0;
    Launcher m_launcher;
};
