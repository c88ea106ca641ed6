#include "app/Workspace.h"

#include "state/StateController.h"
#include "timeline/Timeline.h"

#include <algorithm>

namespace {

// The cue and its descendants, parents before their children.
void collectPreOrder(const CuePtr& cue, QList<CuePtr>& into)
{
    into.append(cue);
    for (const QList<CuePtr> listed = cue->cues(); const CuePtr& child : listed) {
        collectPreOrder(child, into);
    }
}

}  // namespace

bool Workspace::deleteCues(const QList<CuePtr>& cues)
{
    QList<CuePtr> given;
    qsizetype lists = 0;
    for (const CuePtr& cue : cues) {
        if (!cue || given.contains(cue) || cue == m_cueListsCue) {
            continue;
        }
        given.append(cue);
        lists += (cue->isCueList() || cue->isCueCart()) && cue->parentCue() == m_cueListsCue ? 1 : 0;
    }
    if (given.isEmpty()) {
        return true;
    }
    // One list at a time and never lists together with cues: the window asks the same,
    // and a deletion that took the last list would leave a show nothing can run in.
    if (lists > 1 || (lists == 1 && given.size() > 1) || (lists == 1 && cueLists().size() <= 1)) {
        return false;
    }
    const QString cuesName = QStringLiteral("cues");
    const bool opened = m_stateController->beginTransaction(QStringLiteral("delete cues"), 3, cuesName);
    for (const CuePtr& cue : given) {
        deleteCue(cue, true);
    }
    if (opened) {
        m_stateController->endTransactionForCollectionNamed(cuesName);
    }
    return true;
}

void Workspace::deleteCue(const CuePtr& cue, bool recursively)
{
    if (!cue || cue == m_cueListsCue) {
        return;
    }
    // Kept alive until the last step: the parent's list may hold the only other reference.
    const CuePtr keepAlive = cue;
    const bool wasCurrentList = m_currentCueList.lock() == cue;
    QList<CuePtr> removed;
    if (recursively) {
        collectPreOrder(cue, removed);
    } else {
        removed.append(cue);
    }
    const std::shared_ptr<Timeline> timeline = Cue::applicationTimeline();
    cue->hardStop();
    for (const CuePtr& gone : removed) {
        gone->setDead(true);
        if (timeline) {
            timeline->removeAllScheduledCallbacksForTarget(gone.get());
        }
    }
    for (const CuePtr& gone : removed) {
        for (const CuePtr& targeting : cuesThatTarget(*gone)) {
            if (!removed.contains(targeting)) {
                targeting->setCueTarget(nullptr);
            }
        }
    }
    // Children leave their groups before the group leaves its parent.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        if (const auto parent = std::dynamic_pointer_cast<GroupCue>((*it)->parentCue())) {
            parent->removeCue(it->get());
        }
    }
    for (const CuePtr& gone : removed) {
        unregisterCue(gone);
    }
    if (const auto lists = cueLists(); wasCurrentList && !lists.isEmpty()) {
        setCurrentCueList(lists.first());
    }
}

void Workspace::unregisterCue(const CuePtr& cue)
{
    if (!cue || cue->uniqueID().isEmpty()) {
        return;
    }
    if (const auto found = m_registry.constFind(cue->uniqueID()); found != m_registry.constEnd() && found->lock() == cue) {
        m_registry.erase(found);
    }
    if (m_controller) {
        m_controller->unregisterCue(*cue);
    }
    m_stateController->unregisterAndRemoveStateForObject(cue.get());
}
