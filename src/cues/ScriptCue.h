#pragma once

#include "cues/Cue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

class ScriptCue;

// Where in a script an error lies: a range of characters of the source.
struct ScriptCueRange {
    static constexpr std::int64_t notFound = std::numeric_limits<std::int64_t>::max();
    std::int64_t location = notFound;
    std::int64_t length = 0;
    bool isEmpty() const { return location == notFound; }
    bool operator==(const ScriptCueRange&) const = default;
};

// A compile or run error as the engine reports it; number 0 means none.
struct ScriptCueError {
    int number = 0;
    QString message;
    ScriptCueRange range;
};

// The source made ready to run by the engine; only the engine knows what it holds.
class ScriptCueCompiled {
public:
    virtual ~ScriptCueCompiled() = default;
};

// A script running in a process of its own.
class ScriptCueProcess {
public:
    virtual ~ScriptCueProcess() = default;
    virtual void terminate() = 0;
};

// The script engine as the script cue sees it. The scripting library implements it and
// installs it at start-up, so that the cue layer needs no script engine of its own.
// Main thread only.
class ScriptCueRunner {
public:
    virtual ~ScriptCueRunner() = default;
    // A syntax check: none of the source runs. Null with the error filled in when the
    // source does not compile.
    virtual std::shared_ptr<ScriptCueCompiled> compile(const QString& source, ScriptCueError& error) = 0;
    // Runs the compiled source in this process and answers its error (number 0: none).
    virtual ScriptCueError run(ScriptCue& cue, const ScriptCueCompiled& compiled) = 0;
    // Starts the source in a separate process; finished is called on the main thread
    // when it ends, with the error it reported. Null when it cannot be launched.
    virtual std::shared_ptr<ScriptCueProcess> launch(ScriptCue& cue, const QString& source,
                                                     std::function<void(const ScriptCueError&)> finished)
    {
        (void)cue; (void)source; (void)finished;
        return nullptr;
    }
    // The operator holds the keys that skip compiling while a workspace opens (control
    // and alt); only a user interface can tell.
    virtual bool skipCompilationKeysHeld() const { return false; }
};

// A cue that runs a JavaScript when its action starts: in this process (every change
// it makes to cues is one undo step), or in a separate process. The source is checked
// whenever the cue is armed, and compile and run errors become its warnings.
//
// Script text written for the scripting language of the platform Tovra came from is
// kept as it is, and reported as a script that cannot run here.
//
// Main thread only.
class ScriptCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("ScriptCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("ScriptCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ScriptCue>(); }
    static std::shared_ptr<ScriptCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ScriptCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    const CuePropertyTable& propertyTable() const override;

    // The error numbers of this engine.
    static constexpr int errorSyntax = 1;
    static constexpr int errorRuntime = 2;
    static constexpr int errorTimeLimit = 3;
    static constexpr int errorOtherLanguage = 4;
    static constexpr int errorLaunch = 5;
    static constexpr int errorProcess = 6;

    // The warning codes.
    static constexpr unsigned warningMissingScript = 173;
    static constexpr unsigned warningScriptError = 174;
    static constexpr unsigned warningNotCompiled = 175;

    static QString bundleIdentifier() { return QStringLiteral("app.tovra.Tovra"); }
    static QString previousBundleIdentifier() { return QStringLiteral("app.tovra.Tovra4"); }
    static QString defaultSource();
    // Text that is plainly of the other platform's script language: it does not compile
    // here and has a line that only that language begins with ("tell application ...",
    // "end tell", "on run", ...).
    static bool isOtherLanguageSource(const QString& source, bool compiles);

    // The process-wide engine; null until the scripting library installs one.
    static std::shared_ptr<ScriptCueRunner> runner();
    static void setRunner(std::shared_ptr<ScriptCueRunner> runner);

    void initDefaults() override;
    QString type() const override { return QStringLiteral("Script"); }
    QString icon() const { return QStringLiteral("script"); }
    QSet<QString> keysForCoreProperties() const override;
    bool hasCueTargets() const override { return false; }
    bool hasFileTargets() const override { return false; }
    bool instantaneousCue() const override { return true; }
    double duration() const override { return 0.0; }
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    void setArmed(bool armed) override;

    QString scriptSource() const { return m_scriptSource.isNull() ? QString(QLatin1String("")) : m_scriptSource; }
    // Curly double quotation marks become plain ones; the error is cleared and, when the
    // cue is armed, the source compiled.
    void setScriptSource(const QString& source);
    void compileSource();
    bool runAsSeparateProcess() const { return m_runAsSeparateProcess; }
    void setRunAsSeparateProcess(bool separate);
    bool isCompiled() const { return m_compiledScript != nullptr; }

    int errorNumber() const { return m_errorNumber; }
    // Null for none.
    QString errorString() const { return m_errorString; }
    ScriptCueRange errorCharacterRange() const { return m_errorCharacterRange; }

    // After the error fields changed: the warnings are collected again.
    void didChangeValuesForErrorKeys();

    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;
    void stopAction() override;
    void hardStopAction() override {}
    bool isActionRunning() const override;

    // Remote control: "scriptSource" (read) and "compileSource" (action).
    static const TovraOSCMethodTable& scriptCueOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return scriptCueOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;

    // The scripting command.
    void handleCompileSourceScriptCommand() { compileSource(); }

private:
    void clearError();
    void setError(const ScriptCueError& error);
    void runInProcess();
    void runInSeparateProcess();
    void processFinished(const ScriptCueError& error);

    int m_errorNumber = 0;
    QString m_scriptSource;
    QString m_errorString;
    bool m_runAsSeparateProcess = true;
    std::shared_ptr<ScriptCueCompiled> m_compiledScript;
    std::shared_ptr<ScriptCueProcess> m_executeTask;
    ScriptCueRange m_errorCharacterRange;
};
