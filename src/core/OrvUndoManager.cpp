/*
 * Records undo closures in nested groups and replays them in reverse. A registered closure enters
 * the innermost open group, moves up into the parent as each group closes, and lands with the
 * top-level group on the stack chosen by the current mode. Undo and redo share one routine that
 * pops a step, switches the mode and opens a fresh group, so that whatever the closures register
 * becomes the opposite step. A group opened by a registration is closed by a callback posted to
 * the main thread, which must still match that group's serial when it runs.
 */
#include "core/OrvUndoManager.h"

#include "core/OrvMainThread.h"
#include "log/TLog.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace {

struct Action {
    const void* target = nullptr;
    std::function<void()> run;
};

// Nested groups are flattened into their parent when they close: running the parent's
// actions in reverse then runs each nested group in reverse too, which is all nesting
// means for undo.
struct Group {
    QString name;
    std::vector<Action> actions;
};

enum class Mode { Recording, Undoing, Redoing };

// Steps are pushed at the back, so the oldest sit at the front: with 2 levels, a stack of A, B, C
// loses A.
void trimToLevels(std::deque<Group>& stack, int levels)
{
    // Zero means no limit here. Without this return the loop below would empty the stack.
    if (levels <= 0) {
        return;
    }
    while (stack.size() > static_cast<std::size_t>(levels)) {
        stack.pop_front();
    }
}

void removeTarget(std::vector<Action>& actions, const void* target)
{
    std::erase_if(actions, [target](const Action& action) { return action.target == target; });
}

void removeTarget(std::deque<Group>& stack, const void* target)
{
    for (Group& group : stack) {
        removeTarget(group.actions, target);
    }
    // A group that has lost its last action goes too, or undo() would report success for a step
    // that does nothing.
    std::erase_if(stack, [](const Group& group) { return group.actions.empty(); });
}

}  // namespace

struct OrvUndoManager::State {
    std::deque<Group> undoStack;  // newest at the back
    std::deque<Group> redoStack;
    std::vector<Group> open;  // open[0] is the top-level group, the back the innermost
    // Tells a group opened by a registration from one the caller opened. Only the former may be
    // closed by the posted callback or by undo() and redo().
    bool topOpenedByEvent = false;
    // Each group opened by event gets a serial, so that a close posted for an earlier
    // one never closes a later group early.
    std::uint64_t eventSerial = 0;
    // The turn ended while a nested group was still open: close when it is.
    bool eventClosePending = false;
    bool groupsByEvent = true;
    // A count, not a flag, so that nested disable and enable pairs do not switch registration back
    // on too early.
    int disableCount = 0;
    int levels = 0;
    // Decides which stack a closing top-level group goes to, and whether a registration clears the
    // redo stack.
    Mode mode = Mode::Recording;
    // A name set while no group is open, held until the next top-level group is opened in
    // recording mode.
    QString pendingName;
    // Posted closes hold a weak reference to this, so they do nothing once the manager
    // is gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

OrvUndoManager::OrvUndoManager() : m_state(std::make_unique<State>()) {}

OrvUndoManager::~OrvUndoManager() = default;

void OrvUndoManager::registerUndo(const void* target, std::function<void()> action)
{
    if (!action) {
        TLog::error(QStringLiteral("Error: an empty undo action was registered; ignored."));
        return;
    }
    State& s = *m_state;
    // Returning this early means that a disabled registration neither opens a group nor clears the
    // redo stack.
    if (s.disableCount > 0) {
        return;
    }
    if (s.open.empty()) {
        if (!s.groupsByEvent) {
            TLog::error(QStringLiteral("Error: an undo action was registered outside any undo group; ignored."));
            return;
        }
        beginUndoGrouping();
        // This must follow beginUndoGrouping(), which resets the flag to false for each top-level
        // group.
        s.topOpenedByEvent = true;
        s.eventSerial += 1;
        postEventClose(s.eventSerial);
    }
    // A new edit makes the redo steps stale. During undo or redo the registrations are inverses,
    // and the remaining redo steps must survive them.
    if (s.mode == Mode::Recording) {
        s.redoStack.clear();
    }
    s.open.back().actions.push_back(Action{target, std::move(action)});
}

void OrvUndoManager::setActionName(const QString& name)
{
    State& s = *m_state;
    if (s.open.empty()) {
        s.pendingName = name;
    } else {
        // The name goes to the top-level group even from inside a nested one, since names of
        // nested groups are lost when they are flattened.
        s.open.front().name = name;
    }
}

QString OrvUndoManager::undoActionName() const
{
    const State& s = *m_state;
    // What undo() would undo: an open event group first, since undo() closes it.
    if (s.open.size() == 1 && s.topOpenedByEvent && !s.open.front().actions.empty()) {
        return s.open.front().name;
    }
    return s.undoStack.empty() ? QString() : s.undoStack.back().name;
}

QString OrvUndoManager::redoActionName() const
{
    const State& s = *m_state;
    return s.redoStack.empty() ? QString() : s.redoStack.back().name;
}

void OrvUndoManager::beginUndoGrouping()
{
    State& s = *m_state;
    Group group;
    if (s.open.empty()) {
        s.topOpenedByEvent = false;
        s.eventClosePending = false;
        // Only recording takes the pending name, so the group that performStep() opens for the
        // inverse step leaves it for the next real edit.
        if (s.mode == Mode::Recording && !s.pendingName.isNull()) {
            group.name = std::exchange(s.pendingName, QString());
        }
    }
    s.open.push_back(std::move(group));
}

void OrvUndoManager::endUndoGrouping()
{
    State& s = *m_state;
    if (s.open.empty()) {
        TLog::error(QStringLiteral("Error: an undo group was ended while none is open; ignored."));
        return;
    }
    Group group = std::move(s.open.back());
    s.open.pop_back();
    if (!s.open.empty()) {
        std::vector<Action>& parent = s.open.back().actions;
        parent.insert(parent.end(), std::make_move_iterator(group.actions.begin()), std::make_move_iterator(group.actions.end()));
        // The turn's close came while a nested group was open. It is posted again under the same
        // serial instead of closing here, so edits made later in the current turn still join this
        // step.
        if (s.open.size() == 1 && s.topOpenedByEvent && s.eventClosePending) {
            s.eventClosePending = false;
            postEventClose(s.eventSerial);
        }
        return;
    }
    s.topOpenedByEvent = false;
    s.eventClosePending = false;
    // A name given to the group disappears with it.
    if (group.actions.empty()) {
        return;
    }
    // Closing while undoing feeds the redo stack. Recording and redoing both feed the undo stack.
    std::deque<Group>& stack = s.mode == Mode::Undoing ? s.redoStack : s.undoStack;
    stack.push_back(std::move(group));
    trimToLevels(stack, s.levels);
}

int OrvUndoManager::groupingLevel() const
{
    return static_cast<int>(m_state->open.size());
}

void OrvUndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_state->groupsByEvent = groupsByEvent;
}

bool OrvUndoManager::groupsByEvent() const
{
    return m_state->groupsByEvent;
}

void OrvUndoManager::disableUndoRegistration()
{
    m_state->disableCount += 1;
}

void OrvUndoManager::enableUndoRegistration()
{
    State& s = *m_state;
    if (s.disableCount == 0) {
        TLog::error(QStringLiteral("Error: undo registration was enabled without having been disabled; ignored."));
        return;
    }
    s.disableCount -= 1;
}

bool OrvUndoManager::isUndoRegistrationEnabled() const
{
    return m_state->disableCount == 0;
}

void OrvUndoManager::setLevelsOfUndo(int levels)
{
    State& s = *m_state;
    // Negative limits are stored as 0, which keeps every step.
    s.levels = std::max(levels, 0);
    trimToLevels(s.undoStack, s.levels);
    trimToLevels(s.redoStack, s.levels);
}

int OrvUndoManager::levelsOfUndo() const
{
    return m_state->levels;
}

// Mirrors the conditions that undo() checks, but without closing the event group, so that asking
// changes nothing.
bool OrvUndoManager::canUndo() const
{
    const State& s = *m_state;
    if (s.mode != Mode::Recording) {
        return false;
    }
    if (s.open.empty()) {
        return !s.undoStack.empty();
    }
    if (s.open.size() == 1 && s.topOpenedByEvent) {
        // An open event group counts only if it holds actions, because undo() would close it and
        // an empty one yields no step.
        return !s.undoStack.empty() || !s.open.front().actions.empty();
    }
    return false;
}

bool OrvUndoManager::canRedo() const
{
    const State& s = *m_state;
    if (s.mode != Mode::Recording) {
        return false;
    }
    if (s.open.empty() || (s.open.size() == 1 && s.topOpenedByEvent)) {
        return !s.redoStack.empty();
    }
    return false;
}

bool OrvUndoManager::undo()
{
    return performStep(true);
}

bool OrvUndoManager::redo()
{
    return performStep(false);
}

bool OrvUndoManager::isUndoing() const
{
    return m_state->mode == Mode::Undoing;
}

bool OrvUndoManager::isRedoing() const
{
    return m_state->mode == Mode::Redoing;
}

void OrvUndoManager::removeAllActions()
{
    State& s = *m_state;
    s.undoStack.clear();
    s.redoStack.clear();
    // Open groups stay open, so that their begin and end calls still pair up.
    for (Group& group : s.open) {
        group.actions.clear();
    }
    s.pendingName = QString();
}

void OrvUndoManager::removeAllActionsWithTarget(const void* target)
{
    State& s = *m_state;
    removeTarget(s.undoStack, target);
    removeTarget(s.redoStack, target);
    // Open groups stay in place even when emptied, because their end calls are still to come.
    for (Group& group : s.open) {
        removeTarget(group.actions, target);
    }
}

std::size_t OrvUndoManager::undoStepCount() const
{
    return m_state->undoStack.size();
}

std::size_t OrvUndoManager::redoStepCount() const
{
    return m_state->redoStack.size();
}

bool OrvUndoManager::openGroupHasActions() const
{
    const State& s = *m_state;
    return !s.open.empty() && !s.open.back().actions.empty();
}

void OrvUndoManager::postEventClose(std::uint64_t serial)
{
    std::weak_ptr<int> alive = m_state->alive;
    OrvMainThread::post([this, alive = std::move(alive), serial] {
        if (alive.expired()) {
            return;
        }
        closeEventGroup(serial);
    });
}

void OrvUndoManager::closeEventGroup(std::uint64_t serial)
{
    State& s = *m_state;
    // A stale callback stops here. If undo() closed group 1 early and a new edit opened group 2,
    // the close posted for serial 1 finds serial 2 and leaves it open.
    if (s.open.empty() || !s.topOpenedByEvent || s.eventSerial != serial) {
        return;
    }
    if (s.open.size() > 1) {
        s.eventClosePending = true;
        return;
    }
    endUndoGrouping();
}

bool OrvUndoManager::closeEventGroupBeforeUndoOrRedo()
{
    State& s = *m_state;
    if (s.mode != Mode::Recording) {
        return false;
    }
    if (s.open.empty()) {
        return true;
    }
    if (s.open.size() == 1 && s.topOpenedByEvent) {
        endUndoGrouping();
        // endUndoGrouping() is virtual, so the answer depends on what is really left open.
        return s.open.empty();
    }
    return false;
}

// Runs one step for both directions. If A and then B were registered, undo runs B, then A. Their
// inverses are registered in that order, so redo runs the inverse of A first, then that of B.
bool OrvUndoManager::performStep(bool undoing)
{
    if (!closeEventGroupBeforeUndoOrRedo()) {
        return false;
    }
    State& s = *m_state;
    std::deque<Group>& from = undoing ? s.undoStack : s.redoStack;
    if (from.empty()) {
        return false;
    }
    // The step is moved off the stack before it runs, so an action that clears the stacks or
    // removes targets does not disturb the loop over it.
    Group step = std::move(from.back());
    from.pop_back();

    s.mode = undoing ? Mode::Undoing : Mode::Redoing;
    // The actions are not caught; should one throw, the manager is still left recording
    // with no group open (the partial inverse step is dropped).
    struct Restore {
        State& state;
        bool done = false;
        ~Restore()
        {
            if (!done) {
                state.open.clear();
                state.topOpenedByEvent = false;
                state.eventClosePending = false;
                state.mode = Mode::Recording;
            }
        }
    } restore{s};

    beginUndoGrouping();
    // The inverse step inherits the name, so the redo name matches what was just undone, and the
    // other way round.
    s.open.front().name = step.name;
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
        it->run();
    }
    // An action that left a group of its own open must not keep the inverse step open.
    while (!s.open.empty()) {
        endUndoGrouping();
    }
    // The mode may change only after the groups are closed, since endUndoGrouping() picks the
    // destination stack by it.
    s.mode = Mode::Recording;
    restore.done = true;
    return true;
}
