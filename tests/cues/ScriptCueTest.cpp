/*
 * Tests ScriptCue against a fake engine, so no real script or process runs. The fixture installs
 * one FakeRunner through the static ScriptCue::setRunner before it creates the cue, and takes it
 * out again afterwards. Tests then change the cue through its setters, startAction and stopAction,
 * and compare what the fake recorded with the cue's error state, warnings and log lines. A
 * separate-process run has no end of its own: the test ends it by calling the callback that the
 * fake stored, or by stopping the cue. The last test sends the cue through the keyed archive and
 * back.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CueTestSupport.h"
#include "cues/ScriptCue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace cuetest;

namespace {

// An engine that compiles every source without "bad" and records what it is asked.
class FakeRunner : public ScriptCueRunner {
public:
    // Carries the source along, so that run() can tell which script the cue handed back to it.
    struct Compiled : ScriptCueCompiled {
        QString source;
    };
    // Counts terminations in the runner and does not call the completion callback, so a stopped
    // cue has to leave its running state without word from the process. The handle refers to the
    // runner by reference, so the runner must outlive it.
    class Process : public ScriptCueProcess {
    public:
        explicit Process(FakeRunner& runner) : m_runner(runner) {}
        void terminate() override { ++m_runner.terminated; }

    private:
        FakeRunner& m_runner;
    };

    std::shared_ptr<ScriptCueCompiled> compile(const QString& source, ScriptCueError& error) override
    {
        // Recorded before the outcome is decided, so failed compiles count too. Tests that expect
        // no compile rely on this list not growing.
        compiled.append(source);
        if (source.contains(QStringLiteral("bad"))) {
            // The range is fixed rather than searched for: {0, 3} fits a source that begins with
            // the three letters of "bad".
            error = {ScriptCue::errorSyntax, QStringLiteral("SyntaxError: bad (line 1)"), {0, 3}};
            return nullptr;
        }
        auto result = std::make_shared<Compiled>();
        result->source = source;
        return result;
    }
    ScriptCueError run(ScriptCue&, const ScriptCueCompiled& script) override
    {
        // The static cast holds because compile() hands out no other kind of ScriptCueCompiled.
        ran.append(static_cast<const Compiled&>(script).source);
        return runError;
    }
    std::shared_ptr<ScriptCueProcess> launch(ScriptCue&, const QString& source,
                                             std::function<void(const ScriptCueError&)> done) override
    {
        // A null process is how a failed launch reaches the cue. Such an attempt is not added to
        // the launched list and its callback is not stored.
        if (!canLaunch) {
            return nullptr;
        }
        launched.append(source);
        // One callback is kept, that of the latest launch. The test calls it to play the end of
        // the process.
        finished = std::move(done);
        return std::make_shared<Process>(*this);
    }
    bool skipCompilationKeysHeld() const override { return keysHeld; }

    QStringList compiled;
    QStringList ran;
    QStringList launched;
    // Left at its default value, this stands for a run without an error.
    ScriptCueError runError;
    std::function<void(const ScriptCueError&)> finished;
    int terminated = 0;
    bool canLaunch = true;
    bool keysHeld = false;
};

class ScriptCueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runner = std::make_shared<FakeRunner>();
        // The runner is installed before the cue exists, so the cue has an engine from the start;
        // ClassFactsAndDefaults expects the default source to be compiled already.
        ScriptCue::setRunner(runner);
        cue = Cue::create<ScriptCue>();
        // New cues run their script in a separate process. Turning that off sends startAction
        // through FakeRunner::run, and tests of the process path turn it on again.
        cue->setRunAsSeparateProcess(false);
    }
    // The runner is static and would otherwise stay installed for cues of later tests.
    void TearDown() override { ScriptCue::setRunner(nullptr); }

    // The codes of the cue's own warnings.
    QList<unsigned> scriptWarnings()
    {
        QList<unsigned> codes;
        for (const TovraWarningPtr& warning : cue->allWarnings()) {
            // Both ends of the code range are included. Warnings from the base classes have other
            // codes and are dropped, so tests can compare the whole list.
            if (warning->code() >= ScriptCue::warningMissingScript && warning->code() <= ScriptCue::warningNotCompiled) {
                codes.append(warning->code());
            }
        }
        return codes;
    }

    std::shared_ptr<FakeRunner> runner;
    std::shared_ptr<ScriptCue> cue;
};

}  // namespace

TEST_F(ScriptCueTest, ClassFactsAndDefaults)
{
    EXPECT_EQ(cue->type(), QStringLiteral("Script"));
    EXPECT_TRUE(cue->instantaneousCue());
    EXPECT_FALSE(cue->hasCueTargets());
    EXPECT_FALSE(cue->hasFileTargets());
    // Asks a newly created cue, because SetUp has already changed the flag on the fixture's own.
    EXPECT_TRUE(Cue::create<ScriptCue>()->runAsSeparateProcess());
    EXPECT_EQ(cue->scriptSource(), ScriptCue::defaultSource());
    EXPECT_TRUE(cue->isCompiled());
    EXPECT_TRUE(scriptWarnings().isEmpty());
    EXPECT_TRUE(cue->keysForCoreProperties().contains(QStringLiteral("scriptSource")));
    EXPECT_TRUE(cue->stateKeys().contains(QStringLiteral("runAsSeparateProcess")));
    EXPECT_TRUE(cue->oscMethods().contains(QStringLiteral("compileSource")));
}

TEST_F(ScriptCueTest, CurlyQuotesBecomePlainBeforeCompiling)
{
    cue->setScriptSource(QStringLiteral("cue.notes = \u201Chello\u201D;"));
    EXPECT_EQ(cue->scriptSource(), QStringLiteral("cue.notes = \"hello\";"));
    EXPECT_EQ(runner->compiled.last(), cue->scriptSource());
}

TEST_F(ScriptCueTest, DisarmedCueCompilesOnlyWhenArmed)
{
    cue->setArmed(false);
    // Compared as a difference, because setting up the cue may already have added compiles to the
    // list.
    const qsizetype before = runner->compiled.size();
    cue->setScriptSource(QStringLiteral("bad"));
    EXPECT_EQ(runner->compiled.size(), before);
    EXPECT_EQ(cue->errorNumber(), 0);
    EXPECT_TRUE(scriptWarnings().isEmpty());
    // Arming catches up on the postponed compile: exactly one is added, and the syntax error that
    // was held back until now appears with its warning.
    cue->setArmed(true);
    EXPECT_EQ(runner->compiled.size(), before + 1);
    EXPECT_EQ(cue->errorNumber(), ScriptCue::errorSyntax);
    EXPECT_EQ(scriptWarnings(), QList<unsigned>{ScriptCue::warningScriptError});
}

TEST_F(ScriptCueTest, WarningsInOrderOfPrecedence)
{
    struct Case {
        const char* source;
        bool armed;
        bool runnerInstalled;
        QList<unsigned> expected;
        // Null where the row expects no warning, which skips the text checks.
        const char* simple;
    };
    // The rows share one cue, so each also checks that nothing is left from the row before: the
    // error of "bad" has to be gone once "fine" is set. A missing engine is reported for an armed
    // cue but not for a disarmed one, as rows three and four show.
    const std::vector<Case> cases = {
        {"", true, true, {ScriptCue::warningMissingScript}, "Missing script."},
        {"bad", true, true, {ScriptCue::warningScriptError}, "JavaScript error."},
        {"fine", true, false, {ScriptCue::warningNotCompiled}, "JavaScript not compiled."},
        {"fine", false, false, {}, nullptr},
        {"fine", true, true, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Runner and armed state are set before the source, so that the compile caused by the new
        // source already meets the conditions of the row.
        ScriptCue::setRunner(c.runnerInstalled ? runner : nullptr);
        cue->setArmed(c.armed);
        cue->setScriptSource(QString::fromUtf8(c.source));
        EXPECT_EQ(scriptWarnings(), c.expected);
        if (c.simple != nullptr) {
            // The cue's own warning is expected at the end of the list, behind those of its base
            // classes.
            const TovraWarningPtr warning = cue->allWarnings().last();
            EXPECT_EQ(warning->simpleDescription(), QString::fromUtf8(c.simple));
            EXPECT_EQ(warning->userInfo().toString(), QStringLiteral("scriptcue.script"));
        }
    }
    ScriptCue::setRunner(runner);
    cue->setArmed(true);
    cue->setScriptSource(QStringLiteral("bad"));
    EXPECT_EQ(cue->allWarnings().last()->detailDescription(), QStringLiteral("SyntaxError: bad (line 1)"));
    EXPECT_EQ(cue->errorCharacterRange(), (ScriptCueRange{0, 3}));
}

TEST_F(ScriptCueTest, HeldKeysSkipCompiling)
{
    tovratest::LogCapture log;
    runner->keysHeld = true;
    const qsizetype before = runner->compiled.size();
    cue->setScriptSource(QStringLiteral("fine"));
    EXPECT_EQ(runner->compiled.size(), before);
    // The text is accepted but stays uncompiled, and the log line is the sign that this was a
    // choice and not a failure.
    EXPECT_FALSE(cue->isCompiled());
    EXPECT_TRUE(log.contains(QStringLiteral("Control and alt keys pressed when loading script cue; skipping compilation.")));
}

TEST_F(ScriptCueTest, RunsInProcessAndKeepsRunErrors)
{
    cue->setScriptSource(QStringLiteral("fine"));
    cue->startAction(TimelineTime());
    EXPECT_EQ(runner->ran, QStringList{QStringLiteral("fine")});
    EXPECT_EQ(cue->errorNumber(), 0);

    // A runtime error is kept in the same error fields as a syntax error and raises the same
    // warning code.
    runner->runError = {ScriptCue::errorRuntime, QStringLiteral("TypeError: x (line 1)"), {0, 4}};
    cue->startAction(TimelineTime());
    EXPECT_EQ(cue->errorNumber(), ScriptCue::errorRuntime);
    EXPECT_EQ(scriptWarnings(), QList<unsigned>{ScriptCue::warningScriptError});
    // The next clean run clears it.
    runner->runError = {};
    cue->startAction(TimelineTime());
    EXPECT_EQ(cue->errorNumber(), 0);
    EXPECT_TRUE(cue->errorString().isNull());
}

TEST_F(ScriptCueTest, SeparateProcessRunsUntilItEndsOrIsStopped)
{
    cue->setRunAsSeparateProcess(true);
    cue->setScriptSource(QStringLiteral("fine"));
    cue->startAction(TimelineTime());
    ASSERT_EQ(runner->launched.size(), 1);
    EXPECT_TRUE(cue->isActionRunning());
    // A second start while it runs starts nothing new.
    cue->startAction(TimelineTime());
    EXPECT_EQ(runner->launched.size(), 1);
    // Ends the process from outside with an error. The cue has to do two things in the callback:
    // leave the running state and keep the error text.
    runner->finished({ScriptCue::errorRuntime, QStringLiteral("Error: failed"), {}});
    EXPECT_FALSE(cue->isActionRunning());
    EXPECT_EQ(cue->errorString(), QStringLiteral("Error: failed"));

    cue->startAction(TimelineTime());
    EXPECT_TRUE(cue->isActionRunning());
    // Stopping goes through Process::terminate, hence the count of one, and the cue is idle at
    // once although the stored callback is not called.
    cue->stopAction();
    EXPECT_EQ(runner->terminated, 1);
    EXPECT_FALSE(cue->isActionRunning());
}

TEST_F(ScriptCueTest, ProcessThatCannotLaunchIsReported)
{
    tovratest::LogCapture log;
    runner->canLaunch = false;
    cue->setRunAsSeparateProcess(true);
    cue->startAction(TimelineTime());
    EXPECT_FALSE(cue->isActionRunning());
    EXPECT_EQ(cue->errorNumber(), ScriptCue::errorLaunch);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unable to launch external task for %1").arg(cue->description())));
}

TEST_F(ScriptCueTest, OtherLanguageTextIsKeptAndReported)
{
    const QString apple = QStringLiteral("tell application id \"app.tovra.Tovra4\" to tell front workspace\n  go\nend tell");
    // The fake compiles it: the marker lines alone do not decide, the failed compile must too.
    EXPECT_FALSE(ScriptCue::isOtherLanguageSource(apple, true));
    // The second argument says whether the text compiled. The same text gives false with true and
    // true with false, while a broken script that merely uses "tell" as a variable name is not
    // taken for another language.
    EXPECT_TRUE(ScriptCue::isOtherLanguageSource(apple, false));
    EXPECT_FALSE(ScriptCue::isOtherLanguageSource(QStringLiteral("var tell = 1;\nbad("), false));

    // The added "bad" makes the fake refuse the text, which is the second condition. The error
    // code then becomes errorOtherLanguage instead of errorSyntax, and the text is left as
    // entered.
    cue->setScriptSource(apple + QStringLiteral(" bad"));
    EXPECT_EQ(cue->errorNumber(), ScriptCue::errorOtherLanguage);
    EXPECT_TRUE(cue->errorString().contains(QStringLiteral("cannot run")));
    EXPECT_EQ(cue->scriptSource(), apple + QStringLiteral(" bad"));
}

TEST_F(ScriptCueTest, ArchiveRoundTripKeepsSourceAndFlag)
{
    // Contains "bad", so one of the two sources does not compile. Its text must survive the
    // archive all the same.
    const QString apple = QStringLiteral("tell application id \"app.tovra.Tovra4\"\nbad\nend tell");
    for (const QString& source : {QStringLiteral("workspace.go();"), apple}) {
        SCOPED_TRACE(source.toStdString());
        cue->setScriptSource(source);
        cue->setRunAsSeparateProcess(true);
        cue->setEncodedByBuildNumber(4000);
        bool ok = false;
        const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cue)), &ok);
        ASSERT_TRUE(ok);
        OrvError failure;
        std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
        ASSERT_TRUE(unarchiver);
        // The unarchiver gives back a Cue; the dynamic cast then proves that the object was
        // rebuilt as a ScriptCue and not as some other cue class.
        const auto decoded = std::dynamic_pointer_cast<ScriptCue>(
            orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(Cue::decodingClasses())));
        ASSERT_NE(decoded, nullptr) << (unarchiver->error() ? unarchiver->error()->description().toStdString() : std::string());
        EXPECT_EQ(decoded->scriptSource(), source);
        EXPECT_TRUE(decoded->runAsSeparateProcess());
    }
}
