// A group answers whether it runs from the children that told it they may be running,
// never by asking every child. These follow real groups and the real life cycle through
// every way a child starts and stops, and compare with asking every child.
#include "cues/CueLifeCycleSupport.h"
#include "cues/GroupCue.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cuetest;

namespace {

// Whether the group runs by the rule, asking every child (and every child group's
// children) itself.
bool runsByAskingEveryChild(const GroupCue& group)
{
    if (!group.runningToken().isEmpty()) {
        return true;
    }
    for (const CuePtr& child : group.cues()) {
        const auto childGroup = std::dynamic_pointer_cast<GroupCue>(child);
        if (childGroup ? runsByAskingEveryChild(*childGroup) : child->isRunning()) {
            return true;
        }
    }
    return false;
}

class GroupCueRunningState : public LifeCycleFixture {
protected:
    std::shared_ptr<GroupCue> group(const QString& name)
    {
        auto g = make<GroupCue>(name);
        // Timeline groups start every child and never continue by themselves.
        g->setGroupMode(GroupCue::ModeTimeline);
        return g;
    }

    // After each step every group answers as asking every child would, and the step's
    // own expectation about the groups that must run holds.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<bool> expected;  // outer, inner, other
    };
    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            const std::vector<std::shared_ptr<GroupCue>> groups{outer, inner, other};
            for (std::size_t i = 0; i < groups.size(); ++i) {
                SCOPED_TRACE(groups[i]->name().toStdString());
                EXPECT_EQ(groups[i]->isRunning(), runsByAskingEveryChild(*groups[i]));
                EXPECT_EQ(groups[i]->isRunning(), step.expected[i]);
            }
        }
    }

    void SetUp() override
    {
        LifeCycleFixture::SetUp();
        outer = group(QStringLiteral("outer"));
        inner = group(QStringLiteral("inner"));
        other = group(QStringLiteral("other"));
        a = make<ActionTestCue>(QStringLiteral("a"));
        wait = make<WaitCue>(QStringLiteral("wait"));
        wait->setDuration(5.0);
        inner->addCue(a);
        inner->addCue(wait);
        outer->addCue(inner);
    }
    void TearDown() override
    {
        for (const auto& g : {outer, inner, other}) {
            g->hardStop();
        }
        LifeCycleFixture::TearDown();
    }

    std::shared_ptr<GroupCue> outer;
    std::shared_ptr<GroupCue> inner;
    std::shared_ptr<GroupCue> other;
    std::shared_ptr<ActionTestCue> a;
    std::shared_ptr<WaitCue> wait;
};

TEST_F(GroupCueRunningState, StartPauseResumeStopAndTheirEndsReachEveryGroupAbove)
{
    run({
        {"idle", [] {}, {false, false, false}},
        {"a child two levels down starts", [&] { a->start(); }, {true, true, false}},
        {"it pauses", [&] { a->pause(); }, {false, false, false}},
        {"it resumes", [&] { a->resume(); }, {true, true, false}},
        {"it stops", [&] { a->stop(); }, {false, false, false}},
        {"a wait starts", [&] { wait->start(); }, {true, true, false}},
        {"the wait ends by itself on the clock", [&] { advance(5.0); }, {false, false, false}},
        {"the outer group starts its children", [&] { outer->start(); }, {true, true, false}},
        {"the outer group hard-stops", [&] { outer->hardStop(); a->hardStop(); }, {false, false, false}},
        {"started again, then reset", [&] { a->start(); a->reset(); }, {false, false, false}},
        {"started again, then a panic of no time", [&] { a->start(); a->panicInTime(0.0); }, {false, false, false}},
    });
}

TEST_F(GroupCueRunningState, ARunningChildRemovedOrMovedCountsOnlyWhereItIs)
{
    run({
        {"a starts", [&] { a->start(); }, {true, true, false}},
        {"it leaves its group while running", [&] { inner->removeCue(a.get()); }, {false, false, false}},
        {"it joins another group while running", [&] { other->addCue(a); }, {false, false, true}},
        {"it stops there", [&] { a->stop(); }, {false, false, false}},
        {"it starts there", [&] { a->start(); }, {false, false, true}},
        {"the whole inner group moves under the other group", [&] {
             other->removeCue(a.get());
             inner->addCue(a);
             outer->removeCue(inner.get());
             other->addCue(inner);
         }, {false, true, true}},
        {"and stops", [&] { a->stop(); }, {false, false, false}},
        {"the children are replaced wholesale while one runs", [&] {
             a->start();
             other->setCues({});
         }, {false, true, false}},
    });
}

}  // namespace
