/*
 * Answers lookups over the workspace's cues: by number, unique ID, target, and broken or flagged
 * state, plus the folder its file or import came from. Number lookups go through m_cuesByNumber,
 * an index of weak pointers that can hold stale entries: indexCueNumbers adds to it,
 * cueNumberDidChange moves a cue to its new number, and indexedCueWithNumber prunes as it
 * searches. ID lookups read m_registry, whose weak pointers are locked on use. The searches by
 * target or state walk flattenedCues(), so their results keep tree order.
 */
#include "app/Workspace.h"

#include "audio/patch/AudioCueSettingsController.h"

#include <QFileInfo>

QList<CuePtr> Workspace::flattenedCues() const
{
    return m_cueListsCue ? m_cueListsCue->flattenedCues() : QList<CuePtr>{};
}

bool Workspace::anyCue(const std::function<bool(const Cue&)>& test) const
{
    for (const auto& list : cueLists()) {
        if (list->anyCue(test)) {
            return true;
        }
    }
    return false;
}

// The index keeps holders in the order they were added, not in tree order, so its answer is used
// just when at most one cue of the tree has the number. A shared number falls through to the
// slower walk.
CuePtr Workspace::cueWithNumber(const QString& number)
{
    int inTree = 0;
    const CuePtr found = indexedCueWithNumber(number, &inTree);
    if (inTree <= 1) {
        return found;
    }
    // Two cues of the tree share the number (a file written that way): the first in
    // flattened order, as the operator sees them.
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->number() == number) {
            return cue;
        }
    }
    return nullptr;
}

CuePtr Workspace::indexedCueWithNumber(const QString& number, int* inTree)
{
    *inTree = 0;
    if (number.isEmpty()) {
        return nullptr;
    }
    const auto entry = m_cuesByNumber.find(number);
    if (entry == m_cuesByNumber.end()) {
        return nullptr;
    }
    QList<std::weak_ptr<Cue>>& holders = entry.value();
    CuePtr found;
    for (qsizetype i = 0; i < holders.size();) {
        const CuePtr cue = holders.at(i).lock();
        // A holder is stale once its cue is gone or carries another number. After a removal i
        // stays put, because the next holder has moved into that place.
        if (!cue || cue->number() != number) {
            holders.removeAt(i);
            continue;
        }
        // A cue with this number that stands outside the tree stays indexed, since it may join
        // later, but it is neither returned nor counted.
        if (isInCueTree(*cue)) {
            found = cue;
            ++*inTree;
        }
        ++i;
    }
    if (holders.isEmpty()) {
        m_cuesByNumber.erase(entry);
    }
    return found;
}

// Runs after the change, so cue.number() is already the new number. The cue leaves the old
// number's holders, along with expired ones, and is then indexed under the new number; an empty
// new number leaves it unindexed.
void Workspace::cueNumberDidChange(Cue& cue, const QString& oldNumber)
{
    if (!oldNumber.isEmpty() && oldNumber != cue.number()) {
        if (const auto entry = m_cuesByNumber.find(oldNumber); entry != m_cuesByNumber.end()) {
            entry.value().removeIf([&cue](const std::weak_ptr<Cue>& holder) {
                const CuePtr held = holder.lock();
                return !held || held.get() == &cue;
            });
            if (entry.value().isEmpty()) {
                m_cuesByNumber.erase(entry);
            }
        }
    }
    indexCueNumbers(cue);
}

void Workspace::indexCueNumbers(const Cue& cue)
{
    if (cue.number().isEmpty()) {
        return;
    }
    QList<std::weak_ptr<Cue>>& holders = m_cuesByNumber[cue.number()];
    // Indexing the same cue twice is harmless: both registerTree and claimCue may reach a cue that
    // is already listed here.
    for (const std::weak_ptr<Cue>& holder : std::as_const(holders)) {
        if (holder.lock().get() == &cue) {
            return;
        }
    }
    holders.append(std::const_pointer_cast<Cue>(cue.shared_from_this()));
}

// Climbs the parents until it meets the root. The root itself does not count as in the tree, and a
// detached cue ends at a null parent.
bool Workspace::isInCueTree(const Cue& cue) const
{
    if (!m_cueListsCue || &cue == m_cueListsCue.get()) {
        return false;
    }
    for (CuePtr parent = cue.parentCue(); parent; parent = parent->parentCue()) {
        if (parent == m_cueListsCue) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<StateSource> Workspace::settingsTargetForID(const QString& uniqueID)
{
    if (uniqueID.isEmpty() || !m_audioCueSettings) {
        return nullptr;
    }
    return m_audioCueSettings->outputPatchWithUniqueID(uniqueID);
}

CuePtr Workspace::cueWithUniqueID(const QString& uniqueID)
{
    // The root is refused under both of its IDs, so a lookup by ID yields ordinary cues or null.
    if (uniqueID.isEmpty() || uniqueID == GroupCue::rootUniqueID() || uniqueID == rootUniqueIDForOSC()) {
        return nullptr;
    }
    return m_registry.value(uniqueID).lock();
}

QList<CuePtr> Workspace::cuesThatTarget(const Cue& target) const
{
    QList<CuePtr> found;
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->cueTarget().get() == &target) {
            found.append(cue);
        }
    }
    return found;
}

// Climbs until the parent is the root and returns the cue just below it: a cue inside a group
// inside list A gives A, and A itself gives A. A cue outside the tree gives null.
CuePtr Workspace::cueListForCue(const Cue& cue)
{
    if (!m_cueListsCue || &cue == m_cueListsCue.get()) {
        return nullptr;
    }
    CuePtr current = std::const_pointer_cast<Cue>(cue.shared_from_this());
    while (current) {
        const CuePtr parent = current->parentCue();
        if (!parent) {
            return nullptr;
        }
        if (parent == m_cueListsCue) {
            return (current->isCueList() || current->isCueCart()) ? current : nullptr;
        }
        current = parent;
    }
    return nullptr;
}

QList<CuePtr> Workspace::brokenCues() const
{
    QList<CuePtr> found;
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->isBroken()) {
            found.append(cue);
        }
    }
    return found;
}

QList<CuePtr> Workspace::flaggedCues() const
{
    QList<CuePtr> found;
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->flagged()) {
            found.append(cue);
        }
    }
    return found;
}

QList<CuePtr> Workspace::brokenOrFlaggedCues() const
{
    QList<CuePtr> found;
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->isBroken() || cue->flagged()) {
            found.append(cue);
        }
    }
    return found;
}

QString Workspace::basePath() const
{
    return fileURL().isEmpty() ? QString() : QFileInfo(fileURL()).absolutePath();
}

std::shared_ptr<Cue> Workspace::defaultCueTemplateOfType(const QString& type)
{
    return settings().cueTemplates().defaultTemplateOfType(type);
}

QString Workspace::basePathForWorkspaceOrImport() const
{
    // An imported file leaves fileURL empty, so its folder comes from the path that readFromData
    // kept.
    if (!fileURL().isEmpty()) {
        return basePath();
    }
    return m_importedWorkspaceURL.isEmpty() ? QString() : QFileInfo(m_importedWorkspaceURL).absolutePath();
}
