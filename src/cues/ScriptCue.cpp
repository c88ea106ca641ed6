/*
 * Keeps a cue's JavaScript source, compiles it through an installed runner and runs it either
 * inside the application or in a separate process. Every change of source passes through
 * setScriptSource, which drops the old compiled script, clears the error and, for an armed cue
 * with a runner, compiles again. Starting the cue then uses the compiled script in process, or
 * hands the source text to a launched process whose end is reported to processFinished. Compile,
 * launch and run errors share one set of fields, from which the warnings are built, so changes to
 * them are followed by a warning refresh.
 */
#include "cues/ScriptCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CuePropertyBuilders.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCResult.h"

#include <QRegularExpression>

#include <mutex>

namespace {

// The source has two names: "scriptSource" for the property and remote control, "source" in the
// archive. The process flag uses one name for both property and archive, so renaming it would also
// stop older files from being read.
const QString sourceKey = QStringLiteral("scriptSource");
const QString separateKey = QStringLiteral("runAsSeparateProcess");
const QString sourceArchiveKey = QStringLiteral("source");
const QString compileSourceKey = QStringLiteral("compileSource");
const QString userInfo = QStringLiteral("scriptcue.script");

// Guards the installed pointer only; calls made on the runner itself happen outside this lock.
std::mutex runnerLock;
std::shared_ptr<ScriptCueRunner>& installedRunner()
{
    static std::shared_ptr<ScriptCueRunner> runner;
    return runner;
}

TovraWarningPtr scriptWarning(ScriptCue& cue, unsigned code, unsigned category)
{
    TovraWarningPtr warning = TovraWarning::create();
    // shared_from_this needs the cue to be owned by a shared pointer already, so warnings cannot
    // be made in a constructor.
    warning->setSource(std::static_pointer_cast<TovraWarningSource>(cue.shared_from_this()));
    warning->setCategory(category);
    warning->setCode(code);
    warning->setUserInfo(userInfo);
    return warning;
}

QString rangeText(const ScriptCueRange& range)
{
    if (range.isEmpty()) {
        return QStringLiteral("{not found, 0}");
    }
    return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

}  // namespace

// --- Engine ---------------------------------------------------------------------------------

std::shared_ptr<ScriptCueRunner> ScriptCue::runner()
{
    // The caller gets its own shared pointer, so a runner replaced meanwhile stays alive until the
    // caller is done with it. The result is null until one is installed.
    std::lock_guard lock(runnerLock);
    return installedRunner();
}

void ScriptCue::setRunner(std::shared_ptr<ScriptCueRunner> runner)
{
    std::lock_guard lock(runnerLock);
    installedRunner() = std::move(runner);
}

QString ScriptCue::defaultSource()
{
    return QStringLiteral("// \"workspace\" is the workspace of this cue, \"cue\" this cue, \"application\" Tovra.\n"
                          "\n"
                          "// workspace.go();\n");
}

bool ScriptCue::isOtherLanguageSource(const QString& source, bool compiles)
{
    // Successful compilation outweighs the pattern, so valid JavaScript with such a line inside a
    // comment or a template string is still accepted.
    if (compiles) {
        return false;
    }
    // Lines no JavaScript begins with, but nearly every script of that language does.
    static const QRegularExpression marker(
        QStringLiteral("^\\s*(tell\\s+(application|front\\s+workspace|workspace)\\b|end\\s+(tell|if|repeat|try|run)\\s*$|on\\s+run\\b)"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return marker.match(source).hasMatch();
}

// --- Record and archive ---------------------------------------------------------------------

const CuePropertyTable& ScriptCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    // Built once on first use and shared by all script cues, so its entries must not depend on one
    // cue's state.
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        stringProperty<ScriptCue>(sourceKey, &ScriptCue::scriptSource, &ScriptCue::setScriptSource, "script source",
                                  "script source changes"),
        boolProperty<ScriptCue>(separateKey, &ScriptCue::runAsSeparateProcess, &ScriptCue::setRunAsSeparateProcess,
                                "run script in separate process", "script settings"),
    });
    return table;
}

void ScriptCue::initDefaults()
{
    Cue::initDefaults();
    m_errorNumber = 0;
    m_errorString = QString();
    m_runAsSeparateProcess = true;
    m_compiledScript.reset();
    m_executeTask.reset();
    m_errorCharacterRange = {};
    // The source goes last because its setter may compile and record an error, which the resets
    // above would otherwise wipe out.
    setScriptSource(defaultSource());
}

void ScriptCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    // Only the text is stored; the compiled script is made again from it after reading.
    coder.encodeObject(scriptSource(), sourceArchiveKey);
    coder.encodeBool(m_runAsSeparateProcess, separateKey);
}

void ScriptCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    if (coder.hasError()) {
        return;
    }
    // A file without this key leaves the current value in place, and the same goes for the source
    // below.
    if (coder.containsValueForKey(separateKey)) {
        const bool separate = coder.decodeBool(separateKey);
        if (coder.hasError()) {
            return;
        }
        setRunAsSeparateProcess(separate);
    }
    if (!coder.containsValueForKey(sourceArchiveKey)) {
        return;
    }
    const QVariant decoded = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, sourceArchiveKey);
    if (coder.hasError()) {
        return;
    }
    // The pattern test gets false for "compiles" because nothing has been compiled yet, so the
    // text alone decides whether the identifier is replaced. The replacement is limited to files
    // of builds up to 4999.
    QString source = CueValue::toString(decoded).value_or(QString());
    // Text of the other platform's language is kept exactly as it was written.
    if (encodedByBuildNumber() <= 4999 && !isOtherLanguageSource(source, false)) {
        source.replace(previousBundleIdentifier(), bundleIdentifier());
    }
    setScriptSource(source);
}

QSet<QString> ScriptCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    keys.unite({sourceKey, separateKey});
    return keys;
}

void ScriptCue::setRunAsSeparateProcess(bool separate)
{
    if (separate == m_runAsSeparateProcess) {
        return;
    }
    m_runAsSeparateProcess = separate;
    stateKeyDidChange(separateKey);
}

void ScriptCue::setArmed(bool armed)
{
    // The base call must come first: compiling is skipped while armed() is false, so the other
    // order would leave a newly armed cue without a compiled script.
    Cue::setArmed(armed);
    if (armed) {
        compileSource();
    }
}

// --- Compiling ------------------------------------------------------------------------------

void ScriptCue::setScriptSource(const QString& source)
{
    // A null source becomes an empty one. Typographic double quotes become straight ones, since
    // JavaScript does not accept them as string delimiters.
    QString plain = source.isNull() ? QString(QLatin1String("")) : source;
    plain.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
    // Compared after the quotes are replaced, so setting the same text with curly quotes reports
    // no change. The compiled script and the error are dropped even when the text is equal, which
    // is what lets compileSource force a new compilation.
    const bool changed = plain != m_scriptSource;
    m_scriptSource = plain;
    m_compiledScript.reset();
    clearError();
    if (changed) {
        stateKeyDidChange(sourceKey);
    }

    const std::shared_ptr<ScriptCueRunner> engine = runner();
    if (engine && engine->skipCompilationKeysHeld()) {
        TLog::log(QStringLiteral("Control and alt keys pressed when loading script cue; skipping compilation."));
        didChangeValuesForErrorKeys();
        return;
    }
    // A disarmed cue keeps its text uncompiled; setArmed(true) compiles it later. The early exits
    // still refresh the warnings, because the error was cleared above.
    if (!armed()) {
        didChangeValuesForErrorKeys();
        return;
    }
    if (!engine) {
        didChangeValuesForErrorKeys();
        return;
    }
    ScriptCueError error;
    std::shared_ptr<ScriptCueCompiled> compiled = engine->compile(m_scriptSource, error);
    // Checked after the attempt, so a script that failed for this reason gets a message naming the
    // language instead of a syntax error at some position.
    if (isOtherLanguageSource(m_scriptSource, compiled != nullptr)) {
        error.number = errorOtherLanguage;
        error.message = QStringLiteral("This script is written in AppleScript, which cannot run on this system; "
                                       "rewrite it in JavaScript. The original text is kept unchanged.");
        error.range = {};
        compiled.reset();
    } else if (!compiled && error.number == 0) {
        // A failure the runner left unnumbered still gets a number, so an error is never recorded
        // as 0 here.
        error.number = errorSyntax;
    }
    if (!compiled) {
        setError(error);
        TLog::error(QStringLiteral("%1 JavaScript Error: %2 (error %3) @ %4")
                        .arg(description(), m_errorString)
                        .arg(m_errorNumber)
                        .arg(rangeText(m_errorCharacterRange)));
    }
    m_compiledScript = std::move(compiled);
    didChangeValuesForErrorKeys();
}

void ScriptCue::compileSource()
{
    // Hands the current text back to the setter. As the text is unchanged, the script is rebuilt
    // without a change of the source being reported.
    setScriptSource(scriptSource());
}

void ScriptCue::clearError()
{
    m_errorNumber = 0;
    // Null, not merely empty, marks the absence of an error; allWarnings tests for exactly that.
    m_errorString = QString();
    m_errorCharacterRange = {};
}

void ScriptCue::setError(const ScriptCueError& error)
{
    m_errorNumber = error.number;
    // A blank message is replaced, so the string is never null once an error is set and the
    // warning cannot be lost.
    m_errorString = error.message.isEmpty() ? QStringLiteral("Unknown JavaScript error.") : error.message;
    m_errorCharacterRange = error.range;
}

void ScriptCue::didChangeValuesForErrorKeys()
{
    warningsNeedRefresh();
}

// --- Warnings -------------------------------------------------------------------------------

QList<TovraWarningPtr> ScriptCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    // At most one script warning is added, the most telling first: no text, then a recorded error,
    // then text that was never compiled. A disarmed cue gets no "not compiled" warning, since it
    // is not compiled until it is armed.
    if (scriptSource().isEmpty()) {
        found.append(scriptWarning(*this, warningMissingScript, 4));
    } else if (!m_errorString.isNull()) {
        found.append(scriptWarning(*this, warningScriptError, 1));
    } else if (!m_compiledScript && armed()) {
        found.append(scriptWarning(*this, warningNotCompiled, 4));
    }
    return found;
}

void ScriptCue::fillInDetailsForWarning(TovraWarning& warning)
{
    // Warnings of other sources are left untouched. The cast turns this into the same base pointer
    // type that the warning holds.
    if (warning.source().get() != static_cast<TovraWarningSource*>(this)) {
        return;
    }
    switch (warning.code()) {
    case warningNotCompiled:
        warning.setSimpleDescription(QStringLiteral("JavaScript not compiled."));
        warning.setDetailDescription(QStringLiteral("The JavaScript needs to be successfully compiled before it can run."));
        return;
    case warningScriptError:
        warning.setSimpleDescription(QStringLiteral("JavaScript error."));
        warning.setDetailDescription(m_errorString);
        return;
    case warningMissingScript:
        warning.setSimpleDescription(QStringLiteral("Missing script."));
        warning.setDetailDescription(QStringLiteral("This cue will run, but will not do anything."));
        warning.setIconName(QStringLiteral("status-warned"));
        return;
    default:
        // allWarnings also returns the base cue's warnings, so codes not handled above get their
        // texts there.
        Cue::fillInDetailsForWarning(warning);
    }
}

// --- Running --------------------------------------------------------------------------------

void ScriptCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    (void)actionTime;
    (void)userData;
    // Compiles ahead of the start when there is no compiled script, which also gives a script that
    // failed earlier another try.
    if (!m_compiledScript) {
        compileSource();
    }
}

void ScriptCue::startAction(const TimelineTime& time)
{
    (void)time;
    // A script from a file must not run on its own while its workspace opens (a
    // trigger that fires during the restore, a chase of timecode): nobody has yet seen
    // what the file holds. The operator's first chance to fire it is after the opening.
    if (CueWorkspace* owner = workspace(); owner != nullptr && !owner->didFinishLoading()) {
        TLog::error(QStringLiteral("Script cue %1 was not run: its workspace is still opening.").arg(description()));
        return;
    }
    // The error of an earlier run must not outlive a new start; each path below records its own.
    clearError();
    if (m_runAsSeparateProcess) {
        runInSeparateProcess();
    } else {
        runInProcess();
    }
    // Shows the cleared error or one set during the start. A separate process usually ends later,
    // so processFinished refreshes again if it fails.
    didChangeValuesForErrorKeys();
}

void ScriptCue::runInProcess()
{
    const std::shared_ptr<ScriptCueRunner> engine = runner();
    if (!engine || !m_compiledScript) {
        return;
    }
    // Keeps the compiled script alive even if the script edits its own source.
    const std::shared_ptr<ScriptCueCompiled> compiled = m_compiledScript;
    StateCollectionPtr cues = workspace() != nullptr ? workspace()->getOrCreateStateCollectionNamed(stateCollectionName()) : nullptr;
    // Changes the script makes to the workspace's cues are gathered in one transaction. It is
    // ended only if it was really begun, so a return added between the two calls would leave it
    // open.
    const bool opened = cues && cues->beginTransaction(QStringLiteral("changes from script cue"), 3);
    const ScriptCueError error = engine->run(*this, *compiled);
    if (opened) {
        cues->endTransaction();
    }
    // Either a number or a message counts as an error, so a runner that reports only one of them
    // is still heard.
    if (error.number != 0 || !error.message.isEmpty()) {
        setError(error);
        TLog::error(QStringLiteral("%1 JavaScript Error: %2 (error %3)").arg(description(), m_errorString).arg(m_errorNumber));
    }
}

void ScriptCue::runInSeparateProcess()
{
    // A start while the earlier process is still running launches nothing, so a cue has at most
    // one process at a time.
    if (m_executeTask) {
        return;
    }
    const std::shared_ptr<ScriptCueRunner> engine = runner();
    // The callback holds the cue weakly: the cue owns the task, and a strong pointer kept by the
    // task would hold the cue alive. If the cue is gone when the process ends, the report is
    // dropped.
    const std::weak_ptr<Cue> weak = weak_from_this();
    if (engine) {
        // The process gets the source text, so this path works without a compiled script.
        m_executeTask = engine->launch(*this, scriptSource(), [weak](const ScriptCueError& error) {
            if (const auto self = std::static_pointer_cast<ScriptCue>(weak.lock())) {
                self->processFinished(error);
            }
        });
    }
    // Reached without a runner as well as after a failed launch. No process will report an end, so
    // the cue has to be stopped here; startAction refreshes the warnings on return.
    if (!m_executeTask) {
        TLog::error(QStringLiteral("Error: Unable to launch external task for %1").arg(description()));
        setError({errorLaunch, QStringLiteral("The script could not be started in a separate process."), {}});
        stop();
    }
}

void ScriptCue::processFinished(const ScriptCueError& error)
{
    // Released first, so the cue no longer counts as running because of the process, whether or
    // not it failed. After success there is nothing to refresh, as the start already cleared the
    // error.
    m_executeTask.reset();
    if (error.number != 0 || !error.message.isEmpty()) {
        setError(error);
        TLog::error(QStringLiteral("%1 JavaScript Error: %2 (error %3) @ %4")
                        .arg(description(), m_errorString)
                        .arg(m_errorNumber)
                        .arg(rangeText(m_errorCharacterRange)));
        didChangeValuesForErrorKeys();
    }
}

void ScriptCue::stopAction()
{
    // Cleared first: the process may report its end from inside terminate().
    const std::shared_ptr<ScriptCueProcess> task = std::move(m_executeTask);
    m_executeTask.reset();
    // There is no task after an in-process run or once the process has reported its end.
    if (task) {
        task->terminate();
    }
}

bool ScriptCue::isActionRunning() const
{
    // The base cue knows nothing of the process, so the task pointer keeps the cue running until
    // the process ends or is stopped.
    return Cue::isActionRunning() || m_executeTask != nullptr;
}

// --- Remote control -------------------------------------------------------------------------

const TovraOSCMethodTable& ScriptCue::scriptCueOscMethods()
{
    using M = TovraOSCMethod;
    // Remote clients can read the source with view access, but compiling needs edit access. The
    // source is read-only here, so this table gives no way to replace it.
    static const TovraOSCMethodTable table(&Cue::classOscMethods(), {
        M::methodWithKey(sourceKey, TovraOSCMethodType::ReadOnly, RemoteAccessLevel::View),
        M::methodWithKey(compileSourceKey, TovraOSCMethodType::Action, RemoteAccessLevel::Edit),
    });
    return table;
}

QVariant ScriptCue::oscValueForActor(const TovraOSCActor& actor)
{
    // An actor without a method goes to the base class, like any key not handled here.
    if (actor.method() && actor.method()->key() == sourceKey) {
        return scriptSource();
    }
    return Cue::oscValueForActor(actor);
}

QVariant ScriptCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() && actor.method()->key() == compileSourceKey) {
        compileSource();
        // The reply says that the request was carried out; whether the script compiled is shown by
        // the cue's warnings.
        return kTovraOSCReplyStatusOK;
    }
    return Cue::performOscActionForActor(actor);
}
