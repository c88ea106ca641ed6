/*
 * Turns script text into a callable function, runs it under a time limit and translates whatever
 * goes wrong into a ScriptCueError. Text passes through compile, which parses it in a separate
 * checking engine and then builds the function in the running engine. Runs with a workspace go
 * through call, which makes the script's objects, while runs with ready-made arguments go straight
 * to invoke. Both meet in invoke, where m_depth tells an outermost run, which owns the watchdog,
 * from one started inside another script.
 */
#include "script/TovraScriptEngine.h"

#include "app/Workspace.h"
#include "script/ScriptModel.h"

namespace {

// The compiled form: a function made by the engine's Function constructor, which
// parses the text as a function body alone, so no text can close the function early
// and run at compile time.
struct CompiledScript : ScriptCueCompiled {
    QJSValue function;
    QString source;
};

// The order is a contract with call, which builds its argument list by position: workspace, cue,
// application.
const QStringList parameterNames = {QStringLiteral("workspace"), QStringLiteral("cue"), QStringLiteral("application")};

}  // namespace

// The callback only captures this, and the watchdog calls it only after invoke has armed it, so
// m_engine is complete by then.
TovraScriptEngine::TovraScriptEngine(ScriptApplication* application)
    : m_application(application), m_watchdog([this] { m_engine.setInterrupted(true); })
{
    m_wrapperFactory = m_engine.evaluate(ScriptModel::wrapperFactorySource());
    m_trampoline = m_engine.evaluate(QStringLiteral(
        "(function (f, a, b, c) { try { return {ok: true, value: f(a, b, c)}; } catch (e) { return {ok: false, error: e}; } })"));
}

TovraScriptEngine::~TovraScriptEngine() = default;

ScriptCueRange TovraScriptEngine::rangeOfLine(const QString& source, int line)
{
    if (line < 1) {
        return {};
    }
    qsizetype start = 0;
    for (int i = 1; i < line; ++i) {
        start = source.indexOf(QLatin1Char('\n'), start);
        if (start < 0) {
            return {};
        }
        ++start;
    }
    qsizetype end = source.indexOf(QLatin1Char('\n'), start);
    if (end < 0) {
        end = source.size();
    }
    return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
}

std::shared_ptr<ScriptCueCompiled> TovraScriptEngine::compile(const QString& source, ScriptCueError& error)
{
    error = {};
    // First the line and message of a syntax error: the checking program throws before
    // its first statement, so even a text that breaks out of the function runs nothing.
    const QJSValue checked = m_checker.evaluate(QStringLiteral("throw 0;(function(%1){").arg(parameterNames.join(QLatin1Char(','))) + source
                                                + QStringLiteral("\n})"));
    // The thrown 0 is not an Error object, so a text that parses falls through here. The source
    // begins on the checker's first line, so lineNumber needs no correction, unlike the one read
    // in invoke. The newline before the closing brace keeps a trailing // comment from swallowing
    // it.
    if (checked.isError() && checked.property(QStringLiteral("name")).toString() == QStringLiteral("SyntaxError")) {
        const int line = checked.property(QStringLiteral("lineNumber")).toInt();
        error.number = ScriptCue::errorSyntax;
        error.message = QStringLiteral("%1 (line %2)").arg(checked.toString()).arg(line);
        error.range = rangeOfLine(source, line);
        return nullptr;
    }
    QJSValueList arguments;
    for (const QString& name : parameterNames) {
        arguments.append(QJSValue(name));
    }
    arguments.append(QJSValue(source));
    const QJSValue function = m_engine.globalObject().property(QStringLiteral("Function")).callAsConstructor(arguments);
    // Catches text that balances inside the checker's wrapper but is no valid function body, such
    // as one that closes the function and opens another. This error carries no range.
    if (function.isError() || !function.isCallable()) {
        error.number = ScriptCue::errorSyntax;
        error.message = function.toString();
        return nullptr;
    }
    auto compiled = std::make_shared<CompiledScript>();
    compiled->function = function;
    compiled->source = source;
    return compiled;
}

ScriptCueError TovraScriptEngine::run(ScriptCue& cue, const ScriptCueCompiled& compiled)
{
    // The handle arrives as the base type, so its real type is tested before the function is taken
    // from it.
    const auto* script = dynamic_cast<const CompiledScript*>(&compiled);
    if (script == nullptr) {
        return {ScriptCue::errorRuntime, QStringLiteral("The script was compiled by another engine."), {}};
    }
    return call(script->function, script->source, ScriptModel::workspaceOf(cue), &cue, nullptr);
}

ScriptCueError TovraScriptEngine::runSource(const QString& source, Workspace* workspace, QJSValue* result)
{
    ScriptCueError error;
    const std::shared_ptr<ScriptCueCompiled> compiled = compile(source, error);
    if (!compiled) {
        return error;
    }
    // A static cast is enough here because compile has just made this object as a CompiledScript.
    return call(static_cast<const CompiledScript&>(*compiled).function, source, workspace, nullptr, result);
}

ScriptCueError TovraScriptEngine::call(const QJSValue& function, const QString& source, Workspace* workspace, Cue* cue,
                                       QJSValue* result)
{
    // Depth counts the runs already in progress: with a maximum of 8, depths 0 to 7 may start
    // another and depth 8 is refused before any object is made.
    if (m_depth >= maximumNesting) {
        return {ScriptCue::errorRuntime, QStringLiteral("Scripts started other scripts too deeply (more than %1).").arg(maximumNesting), {}};
    }
    // The model is a local that must outlive invoke, since the wrapped arguments belong to this
    // run.
    ScriptModel model(m_engine, m_wrapperFactory, m_application);
    QJSValue cueValue = QJSValue(QJSValue::NullValue);
    if (cue != nullptr) {
        cueValue = model.wrap(cue->shared_from_this());
    }
    const QJSValueList arguments{model.wrap(workspace), cueValue, model.application()};
    return invoke(function, source, arguments, result);
}

ScriptCueError TovraScriptEngine::runSourceWithArguments(const QString& source, const std::function<QJSValueList(QJSEngine&)>& arguments)
{
    ScriptCueError error;
    const std::shared_ptr<ScriptCueCompiled> compiled = compile(source, error);
    if (!compiled) {
        return error;
    }
    return invoke(static_cast<const CompiledScript&>(*compiled).function, source, arguments(m_engine), nullptr);
}

ScriptCueError TovraScriptEngine::invoke(const QJSValue& function, const QString& source, const QJSValueList& arguments, QJSValue* result)
{
    // A script started from a script shares the outer run's time limit.
    const bool outermost = m_depth == 0;
    if (outermost) {
        m_watchdog.arm(m_timeLimit);
    }
    ++m_depth;
    // The script's function goes first and fills f. The trampoline hands on exactly three
    // arguments, so a fourth would be dropped.
    const QJSValue outcome = m_trampoline.call(QJSValueList{function} + arguments);
    // An interruption can land outside the script's own frames, in the trampoline.
    const bool thrown = outcome.isError() || !outcome.property(QStringLiteral("ok")).toBool();
    const QJSValue thrownValue = outcome.isError() ? outcome : outcome.property(QStringLiteral("error"));
    const QJSValue returned = outcome.property(QStringLiteral("value"));
    --m_depth;
    bool timedOut = false;
    if (outermost) {
        // Disarm comes before the flag is cleared: once it returns, no expiry can follow, so an
        // interruption cannot leak into the next run.
        timedOut = m_watchdog.disarm();
        m_engine.setInterrupted(false);
    }

    ScriptCueError error;
    // Tested before thrown because an interrupted script also looks like a failed one. A nested
    // run leaves timedOut false and reports a plain error; the outermost run names the time limit.
    if (timedOut) {
        error.number = ScriptCue::errorTimeLimit;
        error.message = QStringLiteral("The script ran longer than %1 seconds and was stopped.")
                            .arg(static_cast<double>(m_timeLimit.count()) / 1000.0);
    } else if (thrown) {
        // A number set through the error's number property is kept; a missing or zero one becomes
        // errorRuntime.
        const int number = thrownValue.property(QStringLiteral("number")).toInt();
        error.number = number != 0 ? number : ScriptCue::errorRuntime;
        // The Function constructor puts the body one line down.
        const int line = thrownValue.property(QStringLiteral("lineNumber")).toInt() - 1;
        error.message = line >= 1 ? QStringLiteral("%1 (line %2)").arg(thrownValue.toString()).arg(line) : thrownValue.toString();
        error.range = rangeOfLine(source, line);
    } else if (result != nullptr) {
        *result = returned;
    }
    return error;
}

std::shared_ptr<ScriptCueProcess> TovraScriptEngine::launch(ScriptCue& cue, const QString& source,
                                                            std::function<void(const ScriptCueError&)> finished)
{
    // Without a launcher the answer is null and finished is not called.
    return m_launcher ? m_launcher(cue, source, std::move(finished)) : nullptr;
}
