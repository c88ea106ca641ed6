/*
 * Answers the questions of cues that depend on a window, finds cues for remote control, and swaps
 * in a whole cue tree received from a primary. The window questions go to m_controller when there
 * is one and otherwise get a default, so callers need not test for a window. Lookups try reserved
 * words first, then an exact match, then a pattern over the flattened tree. The replacement takes
 * down the old tree before it registers the new one, and carries the current list and the
 * selection across by unique ID.
 */
#include "app/LightPatchItemUser.h"
#include "app/Workspace.h"

#include "log/TLog.h"
#include "remote/TovraOSCAddressPattern.h"
#include "state/StateCollection.h"
#include "state/StateController.h"

#include <exception>

// ----- What the window answers for the cues ---------------------------------------------

bool Workspace::controllerDidFinishLoading() const
{
    // Without a window this stays false, even once m_didFinishLoading is set.
    return m_controller && m_controller->finishedLoading();
}

bool Workspace::usesHotKey(const OrvHotKey& hotKey) const
{
    return m_controller && m_controller->usesHotKey(hotKey);
}

TovraWarningPtr Workspace::fileTargetWarning()
{
    return m_controller ? m_controller->fileTargetWarning() : nullptr;
}

void Workspace::performWarningAction(const TovraWarningPtr& warning)
{
    if (m_controller) {
        m_controller->performWarningAction(warning);
    }
}

QString Workspace::nameForWarningAction(const TovraWarningPtr& warning) const
{
    return m_controller ? m_controller->nameForWarningAction(warning) : QString();
}

void Workspace::performSecondWarningAction(const TovraWarningPtr& warning)
{
    if (m_controller) {
        m_controller->performSecondWarningAction(warning);
    }
}

QString Workspace::nameForSecondWarningAction(const TovraWarningPtr& warning) const
{
    return m_controller ? m_controller->nameForSecondWarningAction(warning) : QString();
}

QList<TovraWarningPtr> Workspace::warningsForSource(const Cue& source) const
{
    return m_controller ? m_controller->warningsForSource(source) : QList<TovraWarningPtr>{};
}

bool Workspace::canEditIfRemote() const
{
    // A workspace that is not remote can be edited with or without a window; a remote one needs a
    // window that agrees.
    if (!m_isRemote) {
        return true;
    }
    return m_controller && m_controller->canEditIfRemote();
}

CueMidiDistribution* Workspace::midiDistributionCenter()
{
    return m_controller ? m_controller->midiDistributionCenter() : nullptr;
}

bool Workspace::permitChannel(int channel) const
{
    // With no window every channel is permitted, the opposite default to usesHotKey, which then
    // answers false.
    return !m_controller || m_controller->permitChannel(channel);
}

void Workspace::scrollCueToMiddle(Cue& cue)
{
    if (m_controller) {
        m_controller->scrollCueToMiddle(cue);
    }
}

double Workspace::minVolumeDb() const
{
    // The qualified call reaches the base class's limit; an unqualified one would call this method
    // again without end.
    return m_controller ? m_controller->minVolumeDb() : CueWorkspace::minVolumeDb();
}

double Workspace::maxVolumeDb() const
{
    return m_controller ? m_controller->maxVolumeDb() : CueWorkspace::maxVolumeDb();
}

// ----- Lookups for remote control -------------------------------------------------------

namespace {

// The pattern in lower case where it could be one of the words for cues; an empty text
// for a pattern with a digit or a wildcard, which none of them has: a request names its
// cue by number nearly every time, and lowering it made a text for nothing.
QString lowerCaseWord(const QString& pattern)
{
    for (const QChar c : pattern) {
        // Characters beyond ASCII pass this test, which does no harm: the lowered text then equals
        // none of the words. "Playhead" becomes "playhead", while "12" and "act*" give an empty
        // text that matches no word either.
        if (c.unicode() < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            return QString();
        }
    }
    return pattern.toLower();
}

}  // namespace

QList<CuePtr> Workspace::cuesMatchingOSCPattern(const QString& pattern, bool byNumber)
{
    // The words are tested before numbers and IDs, so a cue numbered "active" cannot be reached by
    // that pattern.
    const QString lowered = lowerCaseWord(pattern);
    if (lowered == QStringLiteral("selected")) {
        return selectedCues();
    }
    if (lowered == QStringLiteral("active")) {
        WorkspaceController& window = selectionController();
        // Polling comes first so that cues which have gone idle are dropped before the list is
        // read.
        window.pollActiveCuesIfNeeded();
        return window.activeCues();
    }
    if (lowered == QStringLiteral("playbackposition") || lowered == QStringLiteral("playhead")) {
        const CuePtr position = selectionController().currentPlaybackPosition();
        // An unset position gives an empty list, not a list holding a null cue.
        return position ? QList<CuePtr>{position} : QList<CuePtr>{};
    }
    // An exact unique ID is looked up directly; when none matches, the text is still tried as a
    // pattern against the IDs below.
    if (!byNumber) {
        if (const CuePtr cue = cueWithUniqueID(pattern)) {
            return {cue};
        }
    }
    // A number without wildcards, as nearly every request names its cue, is found in the
    // index instead of matched against every cue of the show.
    if (byNumber && TovraOSCAddressPattern::isLiteral(pattern)) {
        int inTree = 0;
        const CuePtr cue = indexedCueWithNumber(pattern, &inTree);
        // Zero or one cue in the tree settles the request here. With a higher count the single
        // indexed cue would be an incomplete answer, so the scan below collects all the cues with
        // that number.
        if (inTree <= 1) {
            return cue ? QList<CuePtr>{cue} : QList<CuePtr>{};
        }
    }
    QList<CuePtr> found;
    try {
        const OrvOSCPatternPredicate predicate =
            TovraOSCAddressPattern::predicateForKey(byNumber ? QStringLiteral("number") : QStringLiteral("uniqueID"), pattern);
        for (const CuePtr& cue : flattenedCues()) {
            // The value tested has to be the one named by the predicate's key, so both choices
            // depend on byNumber.
            if (predicate.matches(byNumber ? cue->number() : cue->uniqueID())) {
                found.append(cue);
            }
        }
    } catch (const std::exception& caught) {
        TLog::error(QStringLiteral("Workspace: invalid cue OSC predicate - %1, %2").arg(pattern, QString::fromUtf8(caught.what())));
        // A pattern that throws matches nothing: cues already found before the exception are
        // dropped too.
        return {};
    }
    return found;
}

QList<CuePtr> Workspace::cuesUsingLightPatchItemNamed(const QString& name) const
{
    QList<CuePtr> found;
    for (const CuePtr& cue : flattenedCues()) {
        // The cast gives null for a cue type that uses no patch items, which leaves that cue out.
        const auto* user = dynamic_cast<const LightPatchItemUser*>(cue.get());
        if (user && user->usesPatchItemNamed(name)) {
            found.append(cue);
        }
    }
    return found;
}

// ----- The "cues" collection ------------------------------------------------------------

void Workspace::registerAndStoreCue(const CuePtr& cue)
{
    m_stateController->registerObject(cue);
    m_stateController->addStateForObject(cue.get());
}

void Workspace::replaceCuesFromRemoteCollection(const StateCollectionPtr& collection)
{
    const QString cuesName = QStringLiteral("cues");
    // A missing collection or one of another name is turned away before anything is changed, so
    // the present show stays intact.
    if (!collection || collection->name() != cuesName) {
        return;
    }
    const std::shared_ptr<GroupCue> current = m_currentCueList.lock();
    // IDs are kept instead of pointers because the cues themselves are about to be replaced by
    // copies.
    const QString currentListID = current ? current->uniqueID() : QString();
    QStringList selectedIDs;
    for (const CuePtr& cue : selectedCues()) {
        selectedIDs.append(cue->uniqueID());
    }
    // The selection is emptied while the old cues are still registered, so it does not refer to
    // cues taken out of the workspace.
    setSelectedCues({});
    unregisterAllCues();
    m_stateController->disableRemoteConnections();
    // Undo steps and logged transactions describe the cues just unregistered, so they are cleared
    // before the new tree is put in place.
    m_stateController->disableAndClearUndoManagersForStateCollectionNamed(cuesName);
    m_stateController->clearTransactionLogForStateCollectionNamed(cuesName);

    const qsizetype count = collection->countOfObjects();
    if (m_controller) {
        // The total allows three steps for each object: 10 objects make 30, and the copying
        // callback below adds one increment per call.
        m_controller->startOpeningProgress(3.0 * static_cast<double>(count), QStringLiteral("Initializing cues…"));
    }
    const StateSourcesByID copies = collection->copyOfObjectsWithPerObjectCallback([this](const StateSourcePtr&) {
        if (m_controller) {
            m_controller->incrementOpeningProgress();
        }
    });
    // Both a missing root and a root that is not a group come out of the cast as null.
    auto root = std::dynamic_pointer_cast<GroupCue>(copies.value(GroupCue::rootUniqueID()));
    if (!root) {
        // A collection without a root leaves the client with an empty tree it can show,
        // rather than none at all.
        TLog::error(QStringLiteral("Error: the primary's cues arrived without the root group of cue lists."));
        root = Cue::create<GroupCue>();
        root->setGroupMode(GroupCue::ModeTimeline);
        root->setUniqueID(GroupCue::rootUniqueID());
    }
    root->recursivelyRelinkAutoShuffledWithObjects(copies);
    m_cueListsCue = root;
    claimUnarchivedCue(root);
    registerTree(root);
    // The local "cues" state takes the tag of the received collection, once the new tree has been
    // registered.
    m_stateController->tagStateAt(collection->stateTag(), cuesName);

    if (m_controller) {
        m_controller->reloadCueList();
    }

    std::shared_ptr<GroupCue> list;
    for (const auto& candidate : cueLists()) {
        if (candidate->uniqueID() == currentListID) {
            list = candidate;
        }
    }
    // When the former list did not arrive, or none was current, the first list takes its place.
    if (!list && !cueLists().isEmpty()) {
        list = cueLists().first();
    }
    if (list) {
        setCurrentCueList(list);
    }
    QList<CuePtr> reselected;
    for (const QString& uniqueID : selectedIDs) {
        // Cues that did not arrive are skipped; the others keep the order in which they were
        // selected.
        if (const CuePtr cue = cueWithUniqueID(uniqueID)) {
            reselected.append(cue);
        }
    }
    setSelectedCues(reselected);
    m_primaryOverrideSettings = collection->transientLooseValueForKey(QStringLiteral("primaryOverrideSettings"));
    // Set before the controller is told at the end, so whatever it runs then finds the workspace
    // loaded.
    m_didFinishLoading = true;
    // What arrived is the primary's saved or unsaved show, not an edit made here.
    updateChangeCount(ChangeCleared);
    if (m_controller) {
        m_controller->workspaceDidFinishLoading();
    }
}
