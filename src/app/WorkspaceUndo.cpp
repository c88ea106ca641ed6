#include "app/Workspace.h"

#include "state/StateChange.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateTransaction.h"
#include "state/StateUndoManager.h"

namespace {

const QString cuesCollectionName = QStringLiteral("cues");

// Hands the workspace the transactions its own undo manager replays; every other
// transaction (a local edit) already is in the cues.
class CueUndoApplier : public StateChangeSubscriber {
public:
    explicit CueUndoApplier(Workspace& workspace) : m_workspace(workspace) {}
    QString name() const override { return QStringLiteral("WorkspaceCueUndo"); }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
    {
        StateUndoManager* manager = collection != nullptr ? collection->undoManager() : nullptr;
        if (transaction && manager && (manager->isUndoing() || manager->isRedoing())) {
            m_workspace.applyUndoneCueTransaction(*transaction);
        }
    }

private:
    // The workspace owns the applier and unsubscribes it before it goes.
    Workspace& m_workspace;
};

}  // namespace

StateUndoManager* Workspace::cuesUndoManager() const
{
    if (!m_stateController) {
        return nullptr;
    }
    const StateCollectionPtr collection = m_stateController->getCollectionNamed(cuesCollectionName);
    return collection && collection->undoType() != StateCollection::undoTypeNone ? collection->undoManager() : nullptr;
}

void Workspace::enableCueUndoWithoutWindow()
{
    if (m_isRemote || (m_controller && m_controller->mirrorsCueChanges())) {
        return;
    }
    m_stateController->getOrCreateStateCollectionNamed(cuesCollectionName);
    m_stateController->enableSingleUndoManagerForStateCollectionNamed(cuesCollectionName);
    if (!m_cueUndoApplier) {
        m_cueUndoApplier = std::make_shared<CueUndoApplier>(*this);
        m_stateController->subscribe(m_cueUndoApplier, cuesCollectionName);
    }
}

void Workspace::applyUndoneCueTransaction(const StateTransaction& transaction)
{
    const StateChangeList changes = transaction.changes();
    // Cues that come back are made from their stored state first, so that the groups
    // whose children change below find them.
    QList<CuePtr> added;
    for (const StateChangePtr& change : changes) {
        if (change->type() != StateChange::typeAdd() || m_stateController->objectForUniqueID(change->objectID())) {
            continue;
        }
        const StateSourcePtr made = StateSourceRegistry::createObject(change->objectClassName(), change->state().value_or(QVariantMap()));
        if (const CuePtr cue = std::dynamic_pointer_cast<Cue>(made); cue && cue->uniqueID() == change->objectID()) {
            m_stateController->registerObject(cue);
            added.append(cue);
        }
    }
    QList<std::shared_ptr<GroupCue>> regrouped;
    for (const StateChangePtr& change : changes) {
        if (change->type() != StateChange::typeChange()) {
            continue;
        }
        const CuePtr cue = std::dynamic_pointer_cast<Cue>(m_stateController->objectForUniqueID(change->objectID()));
        if (!cue) {
            continue;
        }
        const QVariantMap state = change->state().value_or(QVariantMap());
        for (auto it = state.cbegin(); it != state.cend(); ++it) {
            cue->setValueForStateKey(it.value(), it.key());
        }
        const auto group = std::dynamic_pointer_cast<GroupCue>(cue);
        if (group && state.contains(QStringLiteral("cuesUniqueIDs")) && !regrouped.contains(group)) {
            regrouped.append(group);
        }
    }
    for (const CuePtr& cue : added) {
        if (const auto group = std::dynamic_pointer_cast<GroupCue>(cue)) {
            regrouped.append(group);
        }
    }
    // A redo replays the group's new children before the cue it adds, in a transaction of
    // their own, and the group let go of the child it could not yet find: the group whose
    // stored children name an added cue takes it now.
    const StateCollectionPtr cues = added.isEmpty() ? nullptr : m_stateController->getCollectionNamed(cuesCollectionName);
    for (auto it = m_registry.cbegin(); cues && it != m_registry.cend(); ++it) {
        const auto group = std::dynamic_pointer_cast<GroupCue>(it.value().lock());
        if (!group || regrouped.contains(group)) {
            continue;
        }
        const QStringList stored = cues->valueForKeyOfObjectID(QStringLiteral("cuesUniqueIDs"), group->uniqueID()).toStringList();
        const bool takesOne = std::any_of(added.cbegin(), added.cend(), [&](const CuePtr& cue) {
            return stored.contains(cue->uniqueID()) && !group->storedCuesUniqueIDs().contains(cue->uniqueID());
        });
        if (takesOne) {
            group->setValueForStateKey(stored, QStringLiteral("cuesUniqueIDs"));
            regrouped.append(group);
        }
    }
    if (regrouped.isEmpty()) {
        return;
    }
    StateSourcesByID objects;
    for (auto it = m_registry.cbegin(); it != m_registry.cend(); ++it) {
        if (const CuePtr cue = it.value().lock()) {
            objects.insert(it.key(), cue);
        }
    }
    for (const CuePtr& cue : added) {
        objects.insert(cue->uniqueID(), cue);
    }
    const QList<CuePtr> before = flattenedCues();
    // Twice: a cue that moves between two groups is let go by the one before the other
    // can take it. A relink keeps only the children it found, so each pass starts again
    // from the children the undone state asks for, or the second pass would not know the
    // cue it is to take.
    QList<QStringList> wanted;
    for (const std::shared_ptr<GroupCue>& group : std::as_const(regrouped)) {
        wanted.append(group->storedCuesUniqueIDs());
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < regrouped.size(); ++i) {
            regrouped.at(i)->setCuesUniqueIDs(wanted.at(i));
            regrouped.at(i)->relinkWithObjects(objects);
        }
    }
    QSet<const Cue*> inTree;
    for (const CuePtr& cue : flattenedCues()) {
        inTree.insert(cue.get());
        if (!m_registry.contains(cue->uniqueID())) {
            cue->setWorkspace(this);
            m_registry.insert(cue->uniqueID(), cue);
        }
    }
    for (const CuePtr& cue : before) {
        if (!inTree.contains(cue.get())) {
            cue->hardStop();
            cue->setDead(true);
            unregisterCue(cue);
        }
    }
}
