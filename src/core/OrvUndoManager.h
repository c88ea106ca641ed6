#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// An undo manager: undo and redo stacks of groups of actions.
//
// - Registering an action while neither undoing nor redoing adds it to the open group of
//   the undo stack and clears the redo stack. Registered while undoing, it goes to the
//   redo stack; while redoing, to the undo stack (without clearing the redo stack). So an
//   action that re-registers its own inverse gives redo for free.
// - Groups nest; only top-level groups are undo steps. With groups-by-event on (the
//   default), a registration outside any group opens a top-level group that closes by
//   itself when the main thread's event loop next runs, so all the edits of one turn are
//   one step.
// - undo() first closes a top-level group that is open by event, then runs the actions of
//   the newest group in reverse order of registration, inside a group of the redo stack.
//   Calling undo() or redo() inside an explicitly opened group does nothing and answers
//   false (the platform raises there; a live show must not).
// - A group that closes without any action is dropped: it is no undo step.
// - Misuse the platform raises on (ending a group that is not open, an enable without a
//   disable, registering outside a group with groups-by-event off) is logged and ignored.
// - Every call is made on the main thread.
class OrvUndoManager {
public:
    OrvUndoManager();
    virtual ~OrvUndoManager();
    OrvUndoManager(const OrvUndoManager&) = delete;
    OrvUndoManager& operator=(const OrvUndoManager&) = delete;

    // The target is only a tag by which actions can be removed again.
    void registerUndo(const void* target, std::function<void()> action);
    // Names the open group (or the one that will be registered into next).
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;

    virtual void beginUndoGrouping();
    virtual void endUndoGrouping();
    int groupingLevel() const;
    void setGroupsByEvent(bool groupsByEvent);
    bool groupsByEvent() const;

    // Registration can be switched off (counted: each disable needs an enable).
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    // 0 keeps every step; otherwise the oldest steps beyond the number are dropped.
    void setLevelsOfUndo(int levels);
    int levelsOfUndo() const;

    virtual bool canUndo() const;
    virtual bool canRedo() const;
    // Answer whether a step was undone or redone.
    virtual bool undo();
    virtual bool redo();
    bool isUndoing() const;
    bool isRedoing() const;

    virtual void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    // The number of steps on each stack (top-level groups).
    std::size_t undoStepCount() const;
    std::size_t redoStepCount() const;

protected:
    // Whether the innermost open group holds an action (its nested groups' included), so
    // that a subclass can tell whether closing it makes an undo step.
    bool openGroupHasActions() const;

private:
    struct State;
    void postEventClose(std::uint64_t serial);
    void closeEventGroup(std::uint64_t serial);
    bool closeEventGroupBeforeUndoOrRedo();
    bool performStep(bool undoing);

    std::unique_ptr<State> m_state;
};
