#include "app/Workspace.h"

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

CuePtr Workspace::cueWithNumber(const QString& number)
{
    if (number.isEmpty()) {
        return nullptr;
    }
    for (const CuePtr& cue : flattenedCues()) {
        if (cue->number() == number) {
            return cue;
        }
    }
    return nullptr;
}

CuePtr Workspace::cueWithUniqueID(const QString& uniqueID)
{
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

QString Workspace::basePathForWorkspaceOrImport() const
{
    if (!fileURL().isEmpty()) {
        return basePath();
    }
    return m_importedWorkspaceURL.isEmpty() ? QString() : QFileInfo(m_importedWorkspaceURL).absolutePath();
}
