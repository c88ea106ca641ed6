/*
 * Keeps undo and redo step counts beside the base undo manager and moves them at three points:
 * when a top-level group closes, when undo() or redo() succeeds, and when all actions are removed.
 * Steps carried out by the delegate bypass that counting, so the counts then change only through
 * the setters and the increment and decrement calls. The undo ID has its own lock; the other
 * fields have none and need their callers to keep to one thread.
 */
#include "state/StateUndoManager.h"

#include "core/OrvNSString.h"

#include <limits>
#include <mutex>

namespace {

// The counts are unsigned: a decrement at 0 (a step undone that was never counted, or
// counts set from a server) must not wrap to the largest value.
std::uint64_t increased(std::uint64_t count)
{
    // Stays at the largest value, since adding 1 there would wrap to 0.
    return count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1;
}

std::uint64_t decreased(std::uint64_t count)
{
    return count == 0 ? 0 : count - 1;
}

}  // namespace

struct StateUndoManager::Fields {
    StateCollection* collection = nullptr;
    StateUndoDelegate* undoDelegate = nullptr;
    std::function<QString()> collectionNameProvider;
    std::uint64_t stateUndoCount = 0;
    std::uint64_t stateRedoCount = 0;
    // Read by the collaboration layer off the main thread.
    mutable std::mutex undoIDLock;
    // Null means that no ID was set. An empty but non-null string counts as set and is returned as
    // it is.
    QString theUndoID;
};

StateUndoManager::StateUndoManager() : m_fields(std::make_unique<Fields>()) {}

StateUndoManager::~StateUndoManager() = default;

StateCollection* StateUndoManager::collection() const
{
    return m_fields->collection;
}

void StateUndoManager::setCollection(StateCollection* collection)
{
    m_fields->collection = collection;
}

void StateUndoManager::setCollectionNameProvider(std::function<QString()> provider)
{
    m_fields->collectionNameProvider = std::move(provider);
}

StateUndoDelegate* StateUndoManager::undoDelegate() const
{
    return m_fields->undoDelegate;
}

void StateUndoManager::setUndoDelegate(StateUndoDelegate* delegate)
{
    m_fields->undoDelegate = delegate;
}

QString StateUndoManager::undoID() const
{
    {
        // The copy is made under the lock, so a concurrent setUndoID() cannot change the string
        // while it is read. The lock ends with the block because the local ID does not need it.
        std::lock_guard<std::mutex> lock(m_fields->undoIDLock);
        if (!m_fields->theUndoID.isNull()) {
            return m_fields->theUndoID;
        }
    }
    return localUndoID();
}

void StateUndoManager::setUndoID(const QString& undoID)
{
    std::lock_guard<std::mutex> lock(m_fields->undoIDLock);
    // Passing a null string takes the set ID away again, and undoID() falls back to the local one.
    m_fields->theUndoID = undoID;
}

QString StateUndoManager::localUndoID()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the managers of a process share one identifier.
    static const QString identifier = QStringLiteral("undo-") + OrvNSString::stringUUID();
    return identifier;
}

std::uint64_t StateUndoManager::stateUndoCount() const
{
    return m_fields->stateUndoCount;
}

std::uint64_t StateUndoManager::stateRedoCount() const
{
    return m_fields->stateRedoCount;
}

void StateUndoManager::setStateUndoCount(std::uint64_t count)
{
    m_fields->stateUndoCount = count;
}

void StateUndoManager::setStateRedoCount(std::uint64_t count)
{
    m_fields->stateRedoCount = count;
}

std::uint64_t StateUndoManager::undoCountNowOrSoon() const
{
    // With no group open nothing is pending, and the stored count is already the answer.
    if (groupingLevel() == 0) {
        return m_fields->stateUndoCount;
    }
    if (isUndoing()) {
        // undo() lowers the count only after the base class has returned, so code running inside
        // the undo still sees the old number: with 3 stored, the answer here is 2.
        return decreased(m_fields->stateUndoCount);
    }
    // Reached while recording or redoing, and both end with one more step to undo: 3 stored gives
    // 4. A recording group is counted in advance here, even if it is still empty.
    return increased(m_fields->stateUndoCount);
}

std::uint64_t StateUndoManager::redoCountNowOrSoon() const
{
    if (groupingLevel() == 0) {
        return m_fields->stateRedoCount;
    }
    if (isRedoing()) {
        return decreased(m_fields->stateRedoCount);
    }
    if (isUndoing()) {
        // The step being undone becomes a redo step once undo() finishes, so 1 stored gives 2.
        return increased(m_fields->stateRedoCount);
    }
    // A new step clears the redo steps.
    return 0;
}

void StateUndoManager::incrementUndoCount()
{
    // One step passes from the redo side to the undo side, as a redo does: undo 2 and redo 1
    // become 3 and 0. Recording a new step also comes through here, with redo already at 0 or set
    // to 0 afterwards.
    m_fields->stateUndoCount = increased(m_fields->stateUndoCount);
    m_fields->stateRedoCount = decreased(m_fields->stateRedoCount);
}

void StateUndoManager::decrementUndoCount()
{
    m_fields->stateUndoCount = decreased(m_fields->stateUndoCount);
    m_fields->stateRedoCount = increased(m_fields->stateRedoCount);
}

void StateUndoManager::endUndoGrouping()
{
    // These three answers are taken before the base call, because closing the group changes the
    // level and may change what the open group reports.
    const bool closesTopLevel = groupingLevel() == 1;
    const bool recording = !isUndoing() && !isRedoing();
    const bool makesStep = openGroupHasActions();
    OrvUndoManager::endUndoGrouping();
    // Groups closed during an undo or redo are left out, since undo() and redo() move the counts
    // themselves and the step would be counted twice.
    if (closesTopLevel && groupingLevel() == 0 && recording && makesStep) {
        incrementUndoCount();
        // incrementUndoCount() takes just one step off the redo count; a new step makes all of
        // them unreachable, so 3 must become 0 and not 2.
        m_fields->stateRedoCount = 0;
    }
}

bool StateUndoManager::canUndo() const
{
    const bool answer = OrvUndoManager::canUndo();
    StateUndoDelegate* delegate = m_fields->undoDelegate;
    if (delegate == nullptr) {
        return answer;
    }
    // The delegate takes a non-const manager, hence the cast. It receives the base answer and may
    // return it or replace it.
    return delegate->canUndo(const_cast<StateUndoManager&>(*this), answer);
}

bool StateUndoManager::canRedo() const
{
    const bool answer = OrvUndoManager::canRedo();
    StateUndoDelegate* delegate = m_fields->undoDelegate;
    if (delegate == nullptr) {
        return answer;
    }
    return delegate->canRedo(const_cast<StateUndoManager&>(*this), answer);
}

bool StateUndoManager::undo()
{
    StateUndoDelegate* delegate = m_fields->undoDelegate;
    if (delegate != nullptr && delegate->implementsUndoCollection()) {
        // The counts stay as they are on this path, and true means handed over, not undone. The
        // collection may be null if none was set.
        delegate->undoCollection(m_fields->collection);
        return true;
    }
    // The counts move only when a step was undone: undo() also answers false inside an
    // explicitly opened group, where the platform would have raised.
    if (OrvUndoManager::canUndo() && OrvUndoManager::undo()) {
        decrementUndoCount();
        return true;
    }
    return false;
}

bool StateUndoManager::redo()
{
    StateUndoDelegate* delegate = m_fields->undoDelegate;
    if (delegate != nullptr && delegate->implementsRedoCollection()) {
        delegate->redoCollection(m_fields->collection);
        return true;
    }
    // The qualified call asks the base class alone, so the delegate's canRedo() answer has no part
    // in this test.
    if (OrvUndoManager::canRedo() && OrvUndoManager::redo()) {
        incrementUndoCount();
        return true;
    }
    return false;
}

void StateUndoManager::removeAllActions()
{
    OrvUndoManager::removeAllActions();
    m_fields->stateUndoCount = 0;
    m_fields->stateRedoCount = 0;
}

QString StateUndoManager::description() const
{
    // Stays "(null)" without a collection, without a provider or when the provider gives a null
    // name; an empty name is printed as empty.
    QString name = QStringLiteral("(null)");
    if (m_fields->collection != nullptr && m_fields->collectionNameProvider) {
        const QString provided = m_fields->collectionNameProvider();
        if (!provided.isNull()) {
            name = provided;
        }
    }
    // One multi-argument arg() so that a '%1' inside the name is never substituted.
    return QStringLiteral("<StateUndoManager for '%1' [undo %2 / redo %3 / grouping level %4] %5>")
        .arg(name, QString::number(m_fields->stateUndoCount), QString::number(m_fields->stateRedoCount),
             QString::number(groupingLevel()), OrvNSString::stringWithAddressOfObject(this));
}
