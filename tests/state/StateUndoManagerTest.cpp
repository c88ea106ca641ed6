/*
 * Exercises StateUndoManager through two pairs of numbers: the state counts, which callers can
 * also set directly, and the step counts of its own stack. Edits go in through a value that
 * registers its own inverse, and the tests then undo, redo or open groups and compare the counts,
 * the value and what a recording delegate was told. Where a test switches grouping by event off, a
 * group closes on its matching endUndoGrouping; where it stays on, registered actions are counted
 * after the event loop has turned or an undo has closed the group.
 */
#include "state/StateUndoManager.h"
#include "support/EventLoop.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <limits>
#include <string>
#include <thread>
#include <vector>

using tovratest::drainEventLoop;

namespace {

// Stands in for the collection: the manager only keeps and hands back the pointer.
StateCollection* fakeCollection()
{
    // Static, so each call returns the same address and a test can compare pointers. It points at
    // an int, so nothing may dereference it as a collection.
    static int storage = 0;
    return reinterpret_cast<StateCollection*>(&storage);
}

// The registered closures keep a raw pointer to this object, so it must stay alive and in place
// for as long as the manager may still undo or redo them.
struct UndoableValue {
    OrvUndoManager& manager;
    int value = 0;

    void set(int newValue)
    {
        const int old = value;
        value = newValue;
        // The inverse goes through set() again, so running it registers the opposite action. From
        // 1, set(2) registers set(1); undo runs set(1), which registers set(2) for redo.
        manager.registerUndo(this, [this, old] { set(old); });
    }
};

// One edit is one explicit top-level group, as a collection's transaction makes it.
void edit(StateUndoManager& manager, UndoableValue& target)
{
    manager.beginUndoGrouping();
    target.set(target.value + 1);
    manager.endUndoGrouping();
}

// Logs the calls it receives in order. A single flag, takesUndo, claims both undo and redo, so a
// test can't hand over just one direction.
struct RecordingDelegate : StateUndoDelegate {
    bool takesUndo = false;
    bool answer = true;
    bool overridesAnswer = false;
    QStringList calls;
    StateCollection* collectionSeen = nullptr;

    bool canUndo(StateUndoManager&, bool defaultAnswer) override
    {
        calls << QStringLiteral("canUndo");
        // Passes the manager's own answer through unless a test sets overridesAnswer, so
        // installing the delegate alone changes no result.
        return overridesAnswer ? answer : defaultAnswer;
    }
    bool implementsUndoCollection() const override { return takesUndo; }
    bool implementsRedoCollection() const override { return takesUndo; }
    void undoCollection(StateCollection* collection) override
    {
        calls << QStringLiteral("undoCollection");
        collectionSeen = collection;
    }
    void redoCollection(StateCollection* collection) override
    {
        calls << QStringLiteral("redoCollection");
        collectionSeen = collection;
    }
};

}  // namespace

TEST(StateUndoManager, CountsFollowTheSteps)
{
    struct Case {
        const char* name;
        std::string script;  // e edit, u undo, r redo
        std::uint64_t undoCount;
        std::uint64_t redoCount;
    };
    // Counts are those after the whole script. For "eeeuue" they go 3/0, 2/1, 1/2 and then 2/0,
    // because a new edit discards the steps that could be redone.
    const std::vector<Case> cases = {
        {"three edits", "eee", 3, 0},
        {"two undos", "eeeuu", 1, 2},
        {"a new edit after undos", "eeeuue", 2, 0},
        {"redo moves a step back", "eeuur", 1, 1},
        {"undo with nothing to undo", "u", 0, 0},
        {"redo with nothing to redo", "eer", 2, 0},
        {"undo past the first step", "euuu", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateUndoManager manager;
        // The event loop doesn't run in this test, so each edit has to become a step when its own
        // group ends.
        manager.setGroupsByEvent(false);
        UndoableValue target{manager};
        for (char step : c.script) {
            if (step == 'e') {
                edit(manager, target);
            } else if (step == 'u') {
                manager.undo();
            } else {
                manager.redo();
            }
        }
        EXPECT_EQ(manager.stateUndoCount(), c.undoCount);
        EXPECT_EQ(manager.stateRedoCount(), c.redoCount);
        // The stack has to agree with the state counts here, since nothing sets those by hand.
        EXPECT_EQ(manager.undoStepCount(), c.undoCount);
        EXPECT_EQ(manager.redoStepCount(), c.redoCount);
    }
}

TEST(StateUndoManager, GroupsByEventAreCountedWhenTheyClose)
{
    StateUndoManager manager;
    UndoableValue target{manager};
    // The first set opens the event's group and the second joins it, so both become one step once
    // the loop has turned.
    target.set(1);
    target.set(2);
    EXPECT_EQ(manager.stateUndoCount(), 0u);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return manager.groupingLevel() == 0; }));
    EXPECT_EQ(manager.stateUndoCount(), 1u);

    // Undo in the same turn as an edit closes and counts the edit's group first.
    target.set(3);
    // The edit's group closes as the second step, giving 2/0, and the undo then takes it back:
    // 1/1, with the value returning from 3 to 2.
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(manager.stateUndoCount(), 1u);
    EXPECT_EQ(manager.stateRedoCount(), 1u);
    // Lets any pending end-of-event work run, to show that the group already closed by undo isn't
    // counted again.
    drainEventLoop();
    EXPECT_EQ(manager.stateUndoCount(), 1u);
    EXPECT_EQ(target.value, 2);
}

TEST(StateUndoManager, OnlyClosingATopLevelGroupWithActionsCounts)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    manager.beginUndoGrouping();
    manager.beginUndoGrouping();
    target.set(1);
    manager.endUndoGrouping();
    // Closing the inner group only lowers the level from 2 to 1; the count waits for the outer
    // one.
    EXPECT_EQ(manager.groupingLevel(), 1);
    EXPECT_EQ(manager.stateUndoCount(), 0u);
    manager.endUndoGrouping();
    EXPECT_EQ(manager.stateUndoCount(), 1u);

    // A group that registered nothing (a remote set that changed nothing) is no step.
    manager.setStateRedoCount(4);
    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    EXPECT_EQ(manager.stateUndoCount(), 1u);
    EXPECT_EQ(manager.stateRedoCount(), 4u);
}

TEST(StateUndoManager, CountsNowOrSoonGiveTheCountsOnceTheGroupCloses)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    edit(manager, target);
    edit(manager, target);
    EXPECT_TRUE(manager.undo());
    ASSERT_EQ(manager.stateUndoCount(), 1u);
    ASSERT_EQ(manager.stateRedoCount(), 1u);
    EXPECT_EQ(manager.undoCountNowOrSoon(), 1u);
    EXPECT_EQ(manager.redoCountNowOrSoon(), 1u);

    struct Seen {
        // No count in this test gets near 99, so a look that never ran fails the comparisons
        // below.
        std::uint64_t undoNow = 99, redoNow = 99, undo = 99, redo = 99;
    };
    Seen whileUndoing;
    Seen whileRedoing;
    Seen whileRecording;
    auto look = [&](Seen& seen) {
        seen = {manager.undoCountNowOrSoon(), manager.redoCountNowOrSoon(), manager.stateUndoCount(), manager.stateRedoCount()};
    };

    manager.beginUndoGrouping();
    // The outer action runs on undo and registers the inner one, which becomes the redo action.
    // Each therefore looks at the counts from inside the operation it belongs to.
    manager.registerUndo(nullptr, [&] {
        look(manager.isUndoing() ? whileUndoing : whileRedoing);
        manager.registerUndo(nullptr, [&] { look(whileRedoing); });
    });
    // The group is still open, so the counts read 1/1 while the forecast is already 2/0: one more
    // undo step and no redo.
    look(whileRecording);
    manager.endUndoGrouping();
    ASSERT_EQ(manager.stateUndoCount(), 2u);
    ASSERT_EQ(manager.stateRedoCount(), 0u);
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.redo());

    EXPECT_EQ(whileRecording.undoNow, whileRecording.undo + 1);
    EXPECT_EQ(whileRecording.redoNow, 0u);
    EXPECT_EQ(whileRecording.redo, 1u);
    EXPECT_EQ(whileUndoing.undoNow, whileUndoing.undo - 1);
    EXPECT_EQ(whileUndoing.redoNow, whileUndoing.redo + 1);
    EXPECT_EQ(whileRedoing.undoNow, whileRedoing.undo + 1);
    EXPECT_EQ(whileRedoing.redoNow, whileRedoing.redo - 1);
    EXPECT_EQ(manager.stateUndoCount(), 2u);
    EXPECT_EQ(manager.stateRedoCount(), 0u);
}

TEST(StateUndoManager, CountsNeitherWrapBelowZeroNorAboveTheLargestValue)
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t undo, redo;
        bool increment;
        std::uint64_t expectedUndo, expectedRedo;
    };
    // Decrement moves one from undo to redo and increment does the reverse. Each side stops at its
    // own limit while the other still moves, so 0/3 decremented gives 0/4 and the sum isn't kept.
    const std::vector<Case> cases = {
        {"decrement at undo 0", 0, 3, false, 0, 4},
        {"increment at redo 0", 3, 0, true, 4, 0},
        {"decrement at redo max", 2, max, false, 1, max},
        {"increment at undo max", max, 2, true, max, 1},
        {"plain decrement", 5, 5, false, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateUndoManager manager;
        manager.setStateUndoCount(c.undo);
        manager.setStateRedoCount(c.redo);
        if (c.increment) {
            manager.incrementUndoCount();
        } else {
            manager.decrementUndoCount();
        }
        EXPECT_EQ(manager.stateUndoCount(), c.expectedUndo);
        EXPECT_EQ(manager.stateRedoCount(), c.expectedRedo);
    }

    // Counts a server sent of 0 while an undo runs here: the forecast stays at 0 too.
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    std::uint64_t undoNow = 99;
    manager.beginUndoGrouping();
    manager.registerUndo(nullptr, [&] { undoNow = manager.undoCountNowOrSoon(); });
    manager.endUndoGrouping();
    // The stack still holds one step, so undo runs although the count says 0.
    manager.setStateUndoCount(0);
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(undoNow, 0u);
    EXPECT_EQ(manager.stateUndoCount(), 0u);
}

TEST(StateUndoManager, ADelegateThatTakesTheUndoIsAllThatRuns)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    manager.setCollection(fakeCollection());
    UndoableValue target{manager};
    // Two edits and one undo leave a step in each direction and the value at 1, before the
    // delegate is installed.
    edit(manager, target);
    edit(manager, target);
    manager.undo();

    RecordingDelegate delegate;
    delegate.takesUndo = true;
    manager.setUndoDelegate(&delegate);
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.redo());
    // The exact list also shows that undo() and redo() didn't consult canUndo on the way.
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("undoCollection"), QStringLiteral("redoCollection")}));
    EXPECT_EQ(delegate.collectionSeen, fakeCollection());
    EXPECT_EQ(target.value, 1);
    EXPECT_EQ(manager.stateUndoCount(), 1u);
    EXPECT_EQ(manager.stateRedoCount(), 1u);
    EXPECT_EQ(manager.undoStepCount(), 1u);
    EXPECT_EQ(manager.redoStepCount(), 1u);
}

TEST(StateUndoManager, TheDelegateAnswersCanUndoButUndoAsksTheStack)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    edit(manager, target);

    RecordingDelegate delegate;
    manager.setUndoDelegate(&delegate);
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());  // the default delegate keeps the manager's answer

    delegate.overridesAnswer = true;
    delegate.answer = false;
    EXPECT_FALSE(manager.canUndo());
    // A veto is for the menu: undo itself follows the stack, as the platform's does.
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(target.value, 0);

    // The opposite case: the delegate says yes while the undo stack is empty, and undo still
    // returns false and leaves the counts alone.
    delegate.answer = true;
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(manager.stateUndoCount(), 0u);
    EXPECT_EQ(manager.stateRedoCount(), 1u);
}

TEST(StateUndoManager, UndoInsideAnExplicitGroupMovesNoCount)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    edit(manager, target);
    manager.beginUndoGrouping();
    // With an explicit group open at level 1, both calls refuse by returning false. The group is
    // empty, so closing it adds no step either.
    EXPECT_FALSE(manager.undo());
    EXPECT_FALSE(manager.redo());
    EXPECT_EQ(manager.stateUndoCount(), 1u);
    EXPECT_EQ(manager.stateRedoCount(), 0u);
    manager.endUndoGrouping();
    EXPECT_EQ(target.value, 1);
}

TEST(StateUndoManager, RemoveAllActionsClearsTheCounts)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    edit(manager, target);
    edit(manager, target);
    // Leaves the counts at 1/1, so clearing has something to remove on both sides.
    manager.undo();
    manager.removeAllActions();
    EXPECT_EQ(manager.stateUndoCount(), 0u);
    EXPECT_EQ(manager.stateRedoCount(), 0u);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
}

TEST(StateUndoManager, UndoIDsDefaultToTheLocalMachinesOne)
{
    const QString local = StateUndoManager::localUndoID();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^undo-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(local).hasMatch())
        << local.toStdString();

    // Sized before any thread starts and not resized afterwards, so the captured references stay
    // valid. Each thread writes only its own slot, and the joins come before the reads.
    std::vector<QString> fromThreads(4);
    std::vector<std::thread> threads;
    for (QString& slot : fromThreads) {
        threads.emplace_back([&slot] { slot = StateUndoManager::localUndoID(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const QString& seen : fromThreads) {
        EXPECT_EQ(seen, local);
    }

    StateUndoManager manager;
    EXPECT_EQ(manager.undoID(), local);
    manager.setUndoID(QStringLiteral("undo-client"));
    EXPECT_EQ(manager.undoID(), QStringLiteral("undo-client"));
    // A null string isn't stored as an ID; it brings back the local default.
    manager.setUndoID(QString());
    EXPECT_EQ(manager.undoID(), local);
}

TEST(StateUndoManager, DescriptionNamesTheCollection)
{
    StateUndoManager manager;
    manager.setGroupsByEvent(false);
    UndoableValue target{manager};
    edit(manager, target);
    // Left open while the description is read, so the level shows 1 and the undo count still
    // covers only the closed edit.
    manager.beginUndoGrouping();
    const QString address = QString::asprintf("%p", static_cast<const void*>(&manager));
    EXPECT_EQ(manager.description(), QStringLiteral("<StateUndoManager for '(null)' [undo 1 / redo 0 / grouping level 1] ") + address + QStringLiteral(">"));

    manager.setCollection(fakeCollection());
    // The "%2" must come out unchanged. QString::arg would treat it as a place marker if the name
    // were inserted before a later substitution.
    manager.setCollectionNameProvider([] { return QStringLiteral("cues %2"); });
    EXPECT_EQ(manager.description(), QStringLiteral("<StateUndoManager for 'cues %2' [undo 1 / redo 0 / grouping level 1] ") + address + QStringLiteral(">"));
    manager.endUndoGrouping();
}
