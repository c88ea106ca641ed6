/*
 * Checks how an undo manager gathers registered actions into steps, runs them in reverse and moves
 * them between an undo and a redo stack. Most tests drive a small value whose setter registers its
 * own inverse, so undoing an edit goes through the same setter and produces the redo action. Steps
 * come about in two ways: by the turn of the event loop, where the tests must run the loop before
 * a group closes, or by explicit begin and end calls, mostly with event grouping turned off. The
 * expected step counts, values and grouping levels then show which actions ended up in which step.
 */
#include "core/OrvUndoManager.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>
#include <vector>

using tovratest::drainEventLoop;
using tovratest::runEventLoopUntil;

namespace {

// A value whose setter registers its own inverse, as the state collections do.
struct UndoableValue {
    // Held by reference, so the tests declare the manager before the values that use it.
    OrvUndoManager& manager;
    int value = 0;

    // The inverse calls this same setter, so running it registers the opposite change: going from
    // 5 to 6 registers set(5), and running that registers set(6). Undo thereby fills the redo
    // stack without separate redo code. The action captures this, so the value must stay at its
    // address as long as the manager may run its steps.
    void set(int newValue)
    {
        // Read before the assignment; afterwards the inverse would only restore the new value.
        const int old = value;
        value = newValue;
        manager.registerUndo(this, [this, old] { set(old); });
    }
};

// Makes one edit one step of its own. The name is set while the group is still open, and a null
// name leaves out the call altogether, so that a name set earlier by the test is not overwritten.
void editInGroup(OrvUndoManager& manager, UndoableValue& target, int value, const QString& name = QString())
{
    manager.beginUndoGrouping();
    target.set(value);
    if (!name.isNull()) {
        manager.setActionName(name);
    }
    manager.endUndoGrouping();
}

}  // namespace

TEST(OrvUndoManager, EditsOfOneEventLoopTurnAreOneStepUndoneInReverse)
{
    OrvUndoManager manager;
    std::vector<int> ran;
    manager.registerUndo(nullptr, [&] { ran.push_back(1); });
    manager.registerUndo(nullptr, [&] { ran.push_back(2); });
    manager.registerUndo(nullptr, [&] { ran.push_back(3); });
    // No group was begun by hand: the first registration opened one, and the next two joined it.
    EXPECT_EQ(manager.groupingLevel(), 1);
    EXPECT_TRUE(manager.canUndo());

    // Nothing else is posted: the group closes by itself on the next turn.
    ASSERT_TRUE(runEventLoopUntil([&] { return manager.groupingLevel() == 0; }));
    EXPECT_EQ(manager.undoStepCount(), 1u);

    manager.registerUndo(nullptr, [&] { ran.push_back(4); });
    drainEventLoop();
    EXPECT_EQ(manager.undoStepCount(), 2u);

    // The first undo runs only 4, the second runs 3, 2, 1, and the third finds no step left. These
    // actions register nothing themselves, so the record in ran is purely the order of execution.
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(ran, (std::vector<int>{4, 3, 2, 1}));
}

TEST(OrvUndoManager, UndoClosesTheOpenEventGroupFirst)
{
    OrvUndoManager manager;
    UndoableValue target{manager};
    // Both edits share one event group, which holds set(0) and set(5). Undo runs set(5) and then
    // set(0), ending at 0. Meanwhile the setter registers set(6) and set(5), so redo runs set(5),
    // then set(6), and ends at 6.
    target.set(5);
    target.set(6);
    EXPECT_EQ(manager.groupingLevel(), 1);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 0);
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_EQ(manager.redoStepCount(), 1u);
    drainEventLoop();  // the close posted for that group finds nothing to close
    EXPECT_EQ(manager.redoStepCount(), 1u);
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(target.value, 6);
}

TEST(OrvUndoManager, InversesRegisteredWhileUndoingAndRedoingMakeRedoAndUndo)
{
    OrvUndoManager manager;
    // With event grouping off, step boundaries come only from the explicit groups, and the test
    // needs no event loop.
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    editInGroup(manager, target, 1);
    editInGroup(manager, target, 2);
    editInGroup(manager, target, 3);

    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 1);
    EXPECT_EQ(manager.undoStepCount(), 1u);
    EXPECT_EQ(manager.redoStepCount(), 2u);

    // Redoing registers undo actions but keeps the other redo step.
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(target.value, 2);
    EXPECT_EQ(manager.undoStepCount(), 2u);
    EXPECT_EQ(manager.redoStepCount(), 1u);
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_FALSE(manager.isRedoing());

    // A new edit clears what could be redone.
    editInGroup(manager, target, 9);
    // The two undo steps left after the redo plus the new edit make three. Undoing the edit to 9
    // returns to 2, the value the redo had restored.
    EXPECT_FALSE(manager.canRedo());
    EXPECT_FALSE(manager.redo());
    EXPECT_EQ(manager.undoStepCount(), 3u);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 2);
}

TEST(OrvUndoManager, UndoAndRedoInsideAnExplicitGroupDoNothing)
{
    OrvUndoManager manager;
    UndoableValue target{manager};
    // Event grouping stays on here, yet an explicit group opened at level 0 makes a step by
    // itself: one undo goes from 2 to 1 and leaves one step.
    editInGroup(manager, target, 1);
    editInGroup(manager, target, 2);
    EXPECT_TRUE(manager.undo());

    manager.beginUndoGrouping();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_FALSE(manager.undo());
    EXPECT_FALSE(manager.redo());
    // Closing a group that stayed empty adds no undo step and keeps the redo step, as the counts
    // below show.
    manager.endUndoGrouping();
    EXPECT_EQ(target.value, 1);
    EXPECT_EQ(manager.undoStepCount(), 1u);
    EXPECT_EQ(manager.redoStepCount(), 1u);

    // Nor from an action that is being undone.
    bool nestedAnswer = true;
    // The flag starts as true, so the check below also fails if the action never runs. The step
    // for the edit to 1 is still on the undo stack, so a nested undo that went through would
    // change the value to 0.
    manager.registerUndo(nullptr, [&] { nestedAnswer = manager.undo() || manager.redo(); });
    EXPECT_TRUE(manager.undo());
    EXPECT_FALSE(nestedAnswer);
    EXPECT_EQ(target.value, 1);
}

TEST(OrvUndoManager, NestedGroupsMakeOneStepAndEmptyGroupsNone)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    std::vector<int> ran;
    manager.beginUndoGrouping();
    manager.registerUndo(nullptr, [&] { ran.push_back(1); });
    manager.beginUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 2);
    manager.registerUndo(nullptr, [&] { ran.push_back(2); });
    manager.registerUndo(nullptr, [&] { ran.push_back(3); });
    manager.endUndoGrouping();
    manager.registerUndo(nullptr, [&] { ran.push_back(4); });
    // Closing the inner group only hands its actions to the outer one; the step appears when the
    // outermost group closes.
    EXPECT_EQ(manager.undoStepCount(), 0u);
    manager.endUndoGrouping();
    EXPECT_EQ(manager.undoStepCount(), 1u);

    manager.beginUndoGrouping();
    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    manager.endUndoGrouping();
    EXPECT_EQ(manager.undoStepCount(), 1u);

    EXPECT_TRUE(manager.undo());
    // The inner group keeps its place in the reversed order: 4, then its own 3 and 2, then 1.
    EXPECT_EQ(ran, (std::vector<int>{4, 3, 2, 1}));
}

TEST(OrvUndoManager, AnEventGroupWaitsForANestedGroupStillOpenAtTheTurnsEnd)
{
    OrvUndoManager manager;
    UndoableValue target{manager};
    target.set(1);
    manager.beginUndoGrouping();
    target.set(2);
    // The turn ends while the explicit group sits inside the event group, so neither closes and
    // the level stays 2. Ending the inner group brings it to 1, and a further turn is needed to
    // close the event group.
    drainEventLoop();
    EXPECT_EQ(manager.groupingLevel(), 2);
    manager.endUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 1);
    ASSERT_TRUE(runEventLoopUntil([&] { return manager.groupingLevel() == 0; }));
    EXPECT_EQ(manager.undoStepCount(), 1u);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 0);
}

TEST(OrvUndoManager, MisuseIsLoggedAndIgnored)
{
    OrvUndoManager manager;
    tovratest::LogCapture log;
    // Four misuses, one error each: an end without a begin, an enable without a disable, an empty
    // function, and a registration with no group open while event grouping is off. The empty
    // function is passed with event grouping still on, so the level of 0 below also shows that it
    // opened no group.
    manager.endUndoGrouping();
    manager.enableUndoRegistration();
    manager.registerUndo(nullptr, std::function<void()>());
    manager.setGroupsByEvent(false);
    manager.registerUndo(nullptr, [] {});
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 4);
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.undo());
}

TEST(OrvUndoManager, ActionNamesFollowTheirSteps)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    editInGroup(manager, target, 1, QStringLiteral("Set One"));
    editInGroup(manager, target, 2, QStringLiteral("Set Two"));
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Set Two"));
    EXPECT_TRUE(manager.redoActionName().isEmpty());

    // The name travels with its step from the undo stack to the redo stack and back.
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Set One"));
    EXPECT_EQ(manager.redoActionName(), QStringLiteral("Set Two"));
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Set Two"));

    // Named before the group opens, and from a nested group: the name is the step's.
    manager.setActionName(QStringLiteral("Early"));
    editInGroup(manager, target, 3);
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Early"));
    manager.beginUndoGrouping();
    manager.beginUndoGrouping();
    target.set(4);
    manager.setActionName(QStringLiteral("Inner"));
    manager.endUndoGrouping();
    manager.endUndoGrouping();
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Inner"));
}

TEST(OrvUndoManager, LevelsOfUndoDropTheOldestSteps)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    // The inverses restore 0, 1, 2, 3 and 4. A limit of 3 drops those for 0 and 1 at once, and the
    // edit to 6 adds the one for 5 and pushes out the one for 2. Undoing to the end therefore
    // stops at 3.
    for (int value = 1; value <= 5; ++value) {
        editInGroup(manager, target, value);
    }
    manager.setLevelsOfUndo(3);
    EXPECT_EQ(manager.levelsOfUndo(), 3);
    EXPECT_EQ(manager.undoStepCount(), 3u);
    editInGroup(manager, target, 6);
    EXPECT_EQ(manager.undoStepCount(), 3u);
    while (manager.undo()) {
    }
    EXPECT_EQ(target.value, 3);
    EXPECT_EQ(manager.redoStepCount(), 3u);

    // A negative limit is stored as 0.
    manager.setLevelsOfUndo(-4);
    EXPECT_EQ(manager.levelsOfUndo(), 0);
}

TEST(OrvUndoManager, DisablingRegistrationIsCounted)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    // Two disables need two enables. The edits between them still change the value, but their
    // groups close empty and make no step.
    manager.disableUndoRegistration();
    manager.disableUndoRegistration();
    editInGroup(manager, target, 1);
    manager.enableUndoRegistration();
    EXPECT_FALSE(manager.isUndoRegistrationEnabled());
    editInGroup(manager, target, 2);
    EXPECT_EQ(manager.undoStepCount(), 0u);
    manager.enableUndoRegistration();
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    editInGroup(manager, target, 3);
    EXPECT_EQ(manager.undoStepCount(), 1u);
}

TEST(OrvUndoManager, RemovingActionsEmptiesStacksAndDropsEmptiedSteps)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue first{manager};
    UndoableValue second{manager};
    editInGroup(manager, first, 1);
    manager.beginUndoGrouping();
    first.set(2);
    second.set(2);
    manager.endUndoGrouping();
    editInGroup(manager, second, 3);
    editInGroup(manager, first, 4);
    EXPECT_TRUE(manager.undo());  // first back to 2: a redo step of first alone
    ASSERT_EQ(manager.undoStepCount(), 3u);
    ASSERT_EQ(manager.redoStepCount(), 1u);

    // The step of first alone disappears from both stacks, while the mixed step survives with only
    // second's action. That leaves two undo steps and no redo step.
    manager.removeAllActionsWithTarget(&first);
    EXPECT_EQ(manager.undoStepCount(), 2u);
    EXPECT_EQ(manager.redoStepCount(), 0u);

    manager.beginUndoGrouping();
    second.set(5);
    first.set(5);
    // Removal also reaches the group that is still open, which then closes with second's action
    // alone.
    manager.removeAllActionsWithTarget(&first);
    manager.endUndoGrouping();

    // Left: second's part of the mixed step and the two steps of second alone.
    EXPECT_EQ(manager.undoStepCount(), 3u);
    // Undoing takes second through 3, 2 and 0. The value of first stays at 5, since none of its
    // inverses are left.
    while (manager.undo()) {
    }
    EXPECT_EQ(second.value, 0);
    EXPECT_EQ(first.value, 5);

    manager.removeAllActions();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoStepCount() + manager.redoStepCount(), 0u);

    // Inside a group the group stays open, only its actions go.
    manager.beginUndoGrouping();
    first.set(6);
    manager.removeAllActions();
    EXPECT_EQ(manager.groupingLevel(), 1);
    manager.endUndoGrouping();
    EXPECT_EQ(manager.undoStepCount(), 0u);
}

TEST(OrvUndoManager, AManagerDestroyedBeforeItsEventGroupClosesIsSafe)
{
    // Owned through a pointer so that the manager can be destroyed while its event group is open.
    // Draining the loop afterwards runs whatever was posted for that group.
    auto manager = std::make_unique<OrvUndoManager>();
    manager->registerUndo(nullptr, [] {});
    manager.reset();
    drainEventLoop();
}

TEST(OrvUndoManager, AThrowingActionLeavesTheManagerUsable)
{
    OrvUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    editInGroup(manager, target, 1);
    manager.beginUndoGrouping();
    manager.registerUndo(nullptr, [] { throw std::runtime_error("failed"); });
    manager.endUndoGrouping();

    // The exception reaches the caller, and the failed step is not put back: the next undo already
    // runs the edit's inverse and returns the value to 0.
    EXPECT_THROW(manager.undo(), std::runtime_error);
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 0);
}
