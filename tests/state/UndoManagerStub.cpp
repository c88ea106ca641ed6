// A small stand-in for the undo managers while their own implementation is not in this
// tree: the behaviour their headers document, enough for the collection's tests. It
// compiles to nothing once the real sources are present (delete it then: a build
// directory that compiled it before keeps its object until it is rebuilt).
#include "core/OrvMainThread.h"
#include "core/OrvUndoManager.h"
#include "state/StateUndoManager.h"

#include <QUuid>

#include <utility>

#if !__has_include("../../src/core/OrvUndoManager.cpp")

namespace {
struct Action {
    // Identifies the action for removeAllActionsWithTarget, which compares addresses; this code
    // never dereferences it.
    const void* target;
    std::function<void()> run;
};
struct Group {
    std::vector<Action> actions;
    QString name;
};
}  // namespace

struct OrvUndoManager::State {
    // The back of each stack is the newest group, and also the open one while a grouping is in
    // progress.
    std::vector<Group> undoStack;
    std::vector<Group> redoStack;
    int level = 0;
    // True while the open group was started by registerUndo rather than by an explicit
    // beginUndoGrouping.
    bool openedByEvent = false;
    bool groupsByEvent = true;
    int disabled = 0;
    int levels = 0;
    bool undoing = false;
    bool redoing = false;
    // The callback posted by registerUndo holds a weak reference to this, so it can tell when the
    // manager has been destroyed.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // Actions registered while undoing become redo steps. Those registered while redoing go back
    // onto the undo stack, like ordinary ones.
    std::vector<Group>& recordingStack() { return undoing ? redoStack : undoStack; }
};

OrvUndoManager::OrvUndoManager() : m_state(std::make_unique<State>()) {}
// Defaulted here because destroying the unique_ptr needs the complete State type.
OrvUndoManager::~OrvUndoManager() = default;

void OrvUndoManager::registerUndo(const void* target, std::function<void()> action)
{
    State& s = *m_state;
    if (s.disabled > 0) {
        return;
    }
    if (s.level == 0) {
        // Without grouping by event, an action registered outside any group is dropped.
        if (!s.groupsByEvent) {
            return;
        }
        beginUndoGrouping();
        s.openedByEvent = true;
        std::weak_ptr<int> alive = s.alive;
        // Closes the implicit group from a posted callback, so actions registered until then share
        // one undo step. The weak pointer is tested first, since m_state may be touched only if
        // the manager still exists. At a deeper level the group stays open.
        OrvMainThread::post([this, alive] {
            if (alive.lock() && m_state->openedByEvent && m_state->level == 1) {
                m_state->openedByEvent = false;
                endUndoGrouping();
            }
        });
    }
    // A new action makes the old redo steps invalid. Actions registered by a running undo or redo
    // must not clear them: with two redo steps waiting, redoing one has to keep the other.
    if (!s.undoing && !s.redoing) {
        s.redoStack.clear();
    }
    std::vector<Group>& stack = s.recordingStack();
    // A group can be open with nothing on the stack, because removeAllActions empties the stacks
    // without changing the level.
    if (stack.empty()) {
        stack.emplace_back();
    }
    stack.back().actions.push_back({target, std::move(action)});
}

void OrvUndoManager::setActionName(const QString& name)
{
    // Names the newest group even if it is already closed; during an undo that is the redo group
    // being recorded.
    std::vector<Group>& stack = m_state->recordingStack();
    if (!stack.empty()) {
        stack.back().name = name;
    }
}

QString OrvUndoManager::undoActionName() const { return m_state->undoStack.empty() ? QString() : m_state->undoStack.back().name; }
QString OrvUndoManager::redoActionName() const { return m_state->redoStack.empty() ? QString() : m_state->redoStack.back().name; }

void OrvUndoManager::beginUndoGrouping()
{
    State& s = *m_state;
    // Only the outermost call makes a group; nested calls just raise the level, so their actions
    // join the same step.
    if (s.level++ == 0) {
        s.recordingStack().emplace_back();
    }
}

void OrvUndoManager::endUndoGrouping()
{
    State& s = *m_state;
    // An unmatched call is ignored, which keeps the level from going negative.
    if (s.level == 0) {
        return;
    }
    if (--s.level == 0) {
        s.openedByEvent = false;
        std::vector<Group>& stack = s.recordingStack();
        // A group in which nothing was registered would be an undo step without effect, so it is
        // dropped.
        if (!stack.empty() && stack.back().actions.empty()) {
            stack.pop_back();
        }
        // Drops the oldest step once the limit is passed: with a limit of 2, closing a third group
        // removes the first. A limit of 0 means no limit.
        if (s.levels > 0 && static_cast<int>(s.undoStack.size()) > s.levels) {
            s.undoStack.erase(s.undoStack.begin());
        }
    }
}

int OrvUndoManager::groupingLevel() const { return m_state->level; }
void OrvUndoManager::setGroupsByEvent(bool groupsByEvent) { m_state->groupsByEvent = groupsByEvent; }
bool OrvUndoManager::groupsByEvent() const { return m_state->groupsByEvent; }
// Calls nest: registration resumes only after as many enabling calls, and surplus enabling calls
// are ignored.
void OrvUndoManager::disableUndoRegistration() { ++m_state->disabled; }
void OrvUndoManager::enableUndoRegistration()
{
    if (m_state->disabled > 0) {
        --m_state->disabled;
    }
}
bool OrvUndoManager::isUndoRegistrationEnabled() const { return m_state->disabled == 0; }
void OrvUndoManager::setLevelsOfUndo(int levels) { m_state->levels = levels; }
int OrvUndoManager::levelsOfUndo() const { return m_state->levels; }

bool OrvUndoManager::canUndo() const
{
    const State& s = *m_state;
    // A group opened by registerUndo does not rule out undoing, since undo() closes it first when
    // it is the only open level.
    return !s.undoStack.empty() && (s.level == 0 || s.openedByEvent);
}

bool OrvUndoManager::canRedo() const { return !m_state->redoStack.empty() && m_state->level == 0; }

bool OrvUndoManager::undo()
{
    State& s = *m_state;
    // Closes the implicit group now, so actions registered just before can be undone without
    // waiting for the posted callback.
    if (s.level == 1 && s.openedByEvent) {
        s.openedByEvent = false;
        endUndoGrouping();
    }
    if (s.level > 0 || s.undoStack.empty()) {
        return false;
    }
    // The group leaves the stack before its actions run, so they can change the stacks without
    // affecting the iteration.
    Group group = std::move(s.undoStack.back());
    s.undoStack.pop_back();
    // Must be set before the group is opened and stay set until it is closed, because
    // recordingStack() uses it to direct both to the redo stack.
    s.undoing = true;
    beginUndoGrouping();
    // Newest first: actions registered as A, B, C run as C, B, A, each finding the state that its
    // change left behind.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        it->run();
    }
    // The redo step inherits the name unless an action set one itself.
    if (!s.redoStack.empty() && s.redoStack.back().name.isEmpty()) {
        s.redoStack.back().name = group.name;
    }
    endUndoGrouping();
    s.undoing = false;
    return true;
}

bool OrvUndoManager::redo()
{
    State& s = *m_state;
    if (s.level > 0 || s.redoStack.empty()) {
        return false;
    }
    Group group = std::move(s.redoStack.back());
    s.redoStack.pop_back();
    // Keeps registerUndo from clearing the remaining redo steps while the actions register their
    // inverses on the undo stack.
    s.redoing = true;
    beginUndoGrouping();
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        it->run();
    }
    endUndoGrouping();
    s.redoing = false;
    return true;
}

bool OrvUndoManager::isUndoing() const { return m_state->undoing; }
bool OrvUndoManager::isRedoing() const { return m_state->redoing; }

void OrvUndoManager::removeAllActions()
{
    m_state->undoStack.clear();
    m_state->redoStack.clear();
}

void OrvUndoManager::removeAllActionsWithTarget(const void* target)
{
    for (std::vector<Group>* stack : {&m_state->undoStack, &m_state->redoStack}) {
        for (Group& group : *stack) {
            std::erase_if(group.actions, [target](const Action& a) { return a.target == target; });
        }
        // Groups left without actions go too, so the step counts do not include steps that would
        // do nothing.
        std::erase_if(*stack, [](const Group& g) { return g.actions.empty(); });
    }
}

std::size_t OrvUndoManager::undoStepCount() const { return m_state->undoStack.size(); }
std::size_t OrvUndoManager::redoStepCount() const { return m_state->redoStack.size(); }

#endif

#if !__has_include("../../src/state/StateUndoManager.cpp")

struct StateUndoManager::Fields {
    StateCollection* collection = nullptr;
    StateUndoDelegate* delegate = nullptr;
    QString undoID;
    std::uint64_t undoCount = 0;
    std::uint64_t redoCount = 0;
};

StateUndoManager::StateUndoManager() : m_fields(std::make_unique<Fields>()) {}
StateUndoManager::~StateUndoManager() = default;
StateCollection* StateUndoManager::collection() const { return m_fields->collection; }
void StateUndoManager::setCollection(StateCollection* collection) { m_fields->collection = collection; }
StateUndoDelegate* StateUndoManager::undoDelegate() const { return m_fields->delegate; }
void StateUndoManager::setUndoDelegate(StateUndoDelegate* delegate) { m_fields->delegate = delegate; }
// A null ID selects the process-wide one, so setting a null string restores that default.
QString StateUndoManager::undoID() const { return m_fields->undoID.isNull() ? localUndoID() : m_fields->undoID; }
void StateUndoManager::setUndoID(const QString& undoID) { m_fields->undoID = undoID; }

QString StateUndoManager::localUndoID()
{
    // Created on first use and then the same for every manager in this process. Only the UUID part
    // is upper-cased, not the prefix.
    static const QString id = QStringLiteral("undo-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return id;
}

std::uint64_t StateUndoManager::stateUndoCount() const { return m_fields->undoCount; }
std::uint64_t StateUndoManager::stateRedoCount() const { return m_fields->redoCount; }
void StateUndoManager::setStateUndoCount(std::uint64_t count) { m_fields->undoCount = count; }
void StateUndoManager::setStateRedoCount(std::uint64_t count) { m_fields->redoCount = count; }

// Gives the count as it will be once the open group closes. From a count of 3, an ordinary group
// or a redo gives 4 and a running undo gives 2, since undo() and redo() adjust the stored count
// only after the actions have run.
std::uint64_t StateUndoManager::undoCountNowOrSoon() const
{
    if (groupingLevel() == 0) {
        return m_fields->undoCount;
    }
    return isUndoing() ? m_fields->undoCount - 1 : m_fields->undoCount + 1;
}

// The matching forecast for redo: from 2, a running redo gives 1 and a running undo 3, while an
// ordinary group gives 0 because closing it discards the redo steps.
std::uint64_t StateUndoManager::redoCountNowOrSoon() const
{
    if (groupingLevel() == 0) {
        return m_fields->redoCount;
    }
    if (isRedoing()) {
        return m_fields->redoCount - 1;
    }
    return isUndoing() ? m_fields->redoCount + 1 : 0;
}

// Moves one step from the redo count to the undo count. A new group also uses it, when the redo
// count may already be 0 and must not wrap around.
void StateUndoManager::incrementUndoCount()
{
    ++m_fields->undoCount;
    if (m_fields->redoCount > 0) {
        --m_fields->redoCount;
    }
}

void StateUndoManager::decrementUndoCount()
{
    if (m_fields->undoCount > 0) {
        --m_fields->undoCount;
    }
    ++m_fields->redoCount;
}

void StateUndoManager::endUndoGrouping()
{
    OrvUndoManager::endUndoGrouping();
    // Counts a new step only when the outermost level closes. Closes during undo or redo are left
    // out because those methods adjust the counts themselves; counting here too would move them
    // twice.
    if (groupingLevel() == 0 && !isUndoing() && !isRedoing()) {
        incrementUndoCount();
        m_fields->redoCount = 0;
    }
}

bool StateUndoManager::canUndo() const
{
    const bool answer = OrvUndoManager::canUndo();
    // The delegate gets the base answer and has the final say. The cast is needed because it takes
    // a non-const manager.
    return m_fields->delegate ? m_fields->delegate->canUndo(const_cast<StateUndoManager&>(*this), answer) : answer;
}

bool StateUndoManager::canRedo() const
{
    const bool answer = OrvUndoManager::canRedo();
    return m_fields->delegate ? m_fields->delegate->canRedo(const_cast<StateUndoManager&>(*this), answer) : answer;
}

bool StateUndoManager::undo()
{
    // A delegate that performs the undo itself replaces the local stacks entirely: the counts stay
    // untouched here and the result is true.
    if (m_fields->delegate && m_fields->delegate->implementsUndoCollection()) {
        m_fields->delegate->undoCollection(m_fields->collection);
        return true;
    }
    if (!OrvUndoManager::canUndo() || !OrvUndoManager::undo()) {
        return false;
    }
    // Comes after the actions have run, as undoCountNowOrSoon() relies on the old count until
    // then.
    decrementUndoCount();
    return true;
}

bool StateUndoManager::redo()
{
    if (m_fields->delegate && m_fields->delegate->implementsRedoCollection()) {
        m_fields->delegate->redoCollection(m_fields->collection);
        return true;
    }
    if (!OrvUndoManager::canRedo() || !OrvUndoManager::redo()) {
        return false;
    }
    incrementUndoCount();
    return true;
}

void StateUndoManager::removeAllActions()
{
    // The counts are kept apart from the stacks, so both must be reset together.
    OrvUndoManager::removeAllActions();
    m_fields->undoCount = 0;
    m_fields->redoCount = 0;
}

QString StateUndoManager::description() const
{
    return QStringLiteral("<StateUndoManager [undo %1 / redo %2 / grouping level %3]>")
        .arg(m_fields->undoCount)
        .arg(m_fields->redoCount)
        .arg(groupingLevel());
}

#endif
