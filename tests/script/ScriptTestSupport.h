/*
 * Gives script tests a small open workspace and a script engine whose time moves only when a test
 * moves it. Tests either run source directly through result(), or make a script cue, fire() it and
 * look at the cues afterwards. The workspace, the engine and the global script runner are set up
 * together and must be taken down together, so a derived fixture has to call both base methods.
 */
#pragma once

#include "app/WorkspaceTestSupport.h"
#include "cues/CueLifeCycleSupport.h"
#include "cues/ScriptCue.h"
#include "script/ScriptApplication.h"
#include "script/TovraScriptEngine.h"
#include "state/StateController.h"
#include "support/ManualApplicationTimeline.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace scripttest {

class TestApplication : public ScriptApplication {
public:
    QList<Workspace*> workspaces() const override { return open; }
    // Plain pointers: the fixture owns the workspace.
    QList<Workspace*> open;
};

// A workspace that has finished opening, with cues 1 to 3 in its main cue list, the
// application timeline on a manual clock, and the engine installed for script cues.
class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        timeline.startApplicationTimeline();
        workspace = files.makeWorkspace();
        application.open = {workspace.get()};
        engine = std::make_shared<TovraScriptEngine>(&application);
        ScriptCue::setRunner(engine);
        for (const char* number : {"1", "2", "3"}) {
            cues.push_back(add<cuetest::ActionTestCue>(QString::fromUtf8(number)));
        }
        cues[0]->setName(QStringLiteral("one"));
        // The show as it stands is where undo starts.
        workspace->stateController()->clearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));
    }
    void TearDown() override
    {
        timeline.stopApplicationTimeline();
        // The runner is global, so it must not stay behind for the next test.
        ScriptCue::setRunner(nullptr);
        workspace.reset();
    }

    template <typename T>
    std::shared_ptr<T> add(const QString& number)
    {
        auto cue = Cue::create<T>();
        cue->setNumber(number);
        workspace->currentCueList()->addCue(cue);
        workspace->claimCue(cue);
        return cue;
    }
    std::shared_ptr<ScriptCue> scriptCue(const QString& source)
    {
        auto cue = add<ScriptCue>(QStringLiteral("S%1").arg(++scripts));
        // In process, so the script needs no launcher or server.
        cue->setRunAsSeparateProcess(false);
        cue->setScriptSource(source);
        return cue;
    }
    // Fires the cue and lets every callback that comes due run.
    void fire(Cue& cue)
    {
        cue.trigger(1);
        settle();
    }
    // One millisecond of manual time.
    void settle() { timeline.advance(0.001); }
    // Runs the source without a cue. An error comes back as text such as "error 3: message", so a
    // test can compare either outcome with one string.
    QString result(const QString& source)
    {
        QJSValue value;
        const ScriptCueError error = engine->runSource(source, workspace.get(), &value);
        if (error.number != 0) {
            return QStringLiteral("error %1: %2").arg(error.number).arg(error.message);
        }
        return value.toString();
    }

    tovratest::ManualApplicationTimeline timeline;
    worktest::Fixture files;
    std::unique_ptr<Workspace> workspace;
    TestApplication application;
    std::shared_ptr<TovraScriptEngine> engine;
    std::vector<std::shared_ptr<cuetest::ActionTestCue>> cues;
    // Counts the script cues made, giving S1, S2 and so on.
    int scripts = 0;
};

}  // namespace scripttest
