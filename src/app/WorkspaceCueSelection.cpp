/*
 * Holds a workspace's cue selection and moves the current list's playback position. Selection
 * changes go through selectCues, which may switch the current list and then lets the playback
 * position follow if the settings lock the two. Stepping by cue, for both selection and position,
 * uses the rows that rowsOfList builds, while stepping by sequence asks the cues themselves for
 * the next position. Cues are held weakly, so selectedCues filters out those that are gone or
 * belong to no list. Renumbering is wrapped in one state transaction where one can be opened.
 */
#include "app/WorkspaceCueSelection.h"

#include "app/Workspace.h"
#include "core/OrvNSString.h"
#include "state/StateController.h"

#include <QSet>

#include <cmath>
#include <functional>

namespace {

// The rows of a list as its view shows them: each cue followed by its descendants while
// its group is expanded. A cart shows its children.
void appendRows(const CuePtr& cue, QList<CuePtr>& rows)
{
    // A group comes before its children: an expanded G holding A and B, then C, gives G, A, B, C;
    // collapsed, it gives G, C.
    rows.append(cue);
    const auto group = std::dynamic_pointer_cast<GroupCue>(cue);
    if (group && group->isExpanded()) {
        for (const QList<CuePtr> listed = group->cues(); const CuePtr& child : listed) {
            appendRows(child, rows);
        }
    }
}

QList<CuePtr> rowsOfList(const GroupCue& list)
{
    QList<CuePtr> rows;
    for (const QList<CuePtr> listed = list.cues(); const CuePtr& child : listed) {
        if (list.isCueCart()) {
            rows.append(child);
        } else {
            appendRows(child, rows);
        }
    }
    return rows;
}

bool insideTimeline(const CuePtr& cue)
{
    const CuePtr parent = cue->parentCue();
    return parent && parent->isTimeline();
}

// Steps through the playback positions until one stands outside a timeline group; none
// when they run out or come round again.
CuePtr sequencePosition(const GroupCue& list, const CuePtr& from, CuePtr (*step)(const CuePtr&))
{
    // Remembers the timeline cues already passed, since the step may lead round in a circle and
    // the loop would otherwise not end.
    QSet<const Cue*> seen;
    CuePtr candidate = step(from);
    while (candidate && insideTimeline(candidate) && !seen.contains(candidate.get())) {
        seen.insert(candidate.get());
        candidate = step(candidate);
    }
    if (!candidate || insideTimeline(candidate) || !list.containsCue(candidate.get())) {
        return nullptr;
    }
    return candidate;
}

}  // namespace

// --- Selection -----------------------------------------------------------------------------

QList<CuePtr> WorkspaceCueSelection::selectedCues() const
{
    QList<CuePtr> cues;
    for (const std::weak_ptr<Cue>& held : m_selection) {
        const CuePtr cue = held.lock();
        if (cue && m_workspace.cueListForCue(*cue)) {
            cues.append(cue);
        }
    }
    return cues;
}

void WorkspaceCueSelection::selectCues(const QList<CuePtr>& cues)
{
    if (cues.isEmpty()) {
        // As the view's own clearing does: a playhead locked to the selection goes too.
        m_selection.clear();
        updatePlaybackPositionToFollowSelection();
        return;
    }
    if (!cues.first()) {
        return;
    }
    const auto list = std::dynamic_pointer_cast<GroupCue>(m_workspace.cueListForCue(*cues.first()));
    if (!list) {
        return;
    }
    QList<std::weak_ptr<Cue>> selection;
    QSet<const Cue*> taken;
    for (const CuePtr& cue : cues) {
        if (!cue) {
            continue;
        }
        // A list among the cues, or cues of another list: a choice of lists, which the
        // cues of the current list do not show.
        const CuePtr owner = m_workspace.cueListForCue(*cue);
        if (owner == cue || owner != list) {
            return;
        }
        // Repeats are dropped and the first place kept: A, B, A becomes A, B. renumberSelectedCues
        // later hands out numbers in this order.
        if (!taken.contains(cue.get())) {
            taken.insert(cue.get());
            selection.append(cue);
        }
    }
    // The list has to be switched before the position follows, because following moves the
    // position of the current list.
    if (m_workspace.currentCueList() != list) {
        m_workspace.setCurrentCueList(list);
    }
    m_selection = selection;
    updatePlaybackPositionToFollowSelection();
}

void WorkspaceCueSelection::updatePlaybackPositionToFollowSelection()
{
    if (!m_workspace.settings().generalValue(QStringLiteral("playbackPositionLockedToSelection")).toBool()) {
        return;
    }
    const std::shared_ptr<GroupCue> list = m_workspace.currentCueList();
    if (!list) {
        return;
    }
    const QList<CuePtr> selected = selectedCues();
    // With several cues selected the position stays where it was, as there is no single cue to
    // follow.
    if (selected.size() == 1) {
        list->setPlaybackPosition(selected.first());
    } else if (selected.isEmpty()) {
        list->setPlaybackPosition(nullptr);
    }
}

bool WorkspaceCueSelection::selectNextCue()
{
    const std::shared_ptr<GroupCue> list = m_workspace.currentCueList();
    const QList<CuePtr> rows = list ? rowsOfList(*list) : QList<CuePtr>{};
    if (rows.isEmpty()) {
        return false;
    }
    // Steps on from the lowest selected row: with five rows and rows 1 and 3 selected, row 4 is
    // chosen. With no selected row, -1 leads to row 0; from row 4 the limit keeps it at 4.
    qsizetype last = -1;
    for (const CuePtr& cue : selectedCues()) {
        last = std::max(last, rows.indexOf(cue));
    }
    selectCues({rows.at(std::min(last + 1, rows.size() - 1))});
    return true;
}

bool WorkspaceCueSelection::selectPreviousCue()
{
    const std::shared_ptr<GroupCue> list = m_workspace.currentCueList();
    const QList<CuePtr> rows = list ? rowsOfList(*list) : QList<CuePtr>{};
    if (rows.isEmpty()) {
        return false;
    }
    // The row count marks that no selected cue has a row, and then the last row is chosen. Rows 1
    // and 3 selected lead to row 0, and from row 0 it stays there.
    qsizetype first = rows.size();
    for (const CuePtr& cue : selectedCues()) {
        if (const qsizetype row = rows.indexOf(cue); row >= 0) {
            first = std::min(first, row);
        }
    }
    selectCues({rows.at(first == rows.size() ? rows.size() - 1 : std::max<qsizetype>(first - 1, 0))});
    return true;
}

// --- Playback position --------------------------------------------------------------------

CuePtr WorkspaceCueSelection::currentPlaybackPosition() const
{
    const std::shared_ptr<GroupCue> list = m_workspace.currentCueList();
    return list ? list->playbackPosition() : nullptr;
}

void WorkspaceCueSelection::setPlaybackPositionToCue(const CuePtr& cue)
{
    std::shared_ptr<GroupCue> list = m_workspace.currentCueList();
    // A null cue goes straight to the current list. A cue from another cue list makes that list
    // current first, so the position lands in the list that owns it.
    if (cue) {
        const auto owner = std::dynamic_pointer_cast<GroupCue>(m_workspace.cueListForCue(*cue));
        if (owner && owner != cue && owner->isCueList() && owner != list) {
            m_workspace.setCurrentCueList(owner);
            list = owner;
        }
    }
    if (list) {
        list->setPlaybackPosition(cue);
    }
}

namespace {

void withCurrentList(Workspace& workspace, void (*move)(GroupCue&))
{
    if (const std::shared_ptr<GroupCue> list = workspace.currentCueList()) {
        move(*list);
    }
}

// Without a position the list's first (or last) child; otherwise where the step leads
// from the position, when it leads anywhere.
void movePosition(GroupCue& list, bool lastWithoutPosition, const std::function<CuePtr(const CuePtr&)>& step)
{
    const CuePtr position = list.playbackPosition();
    // The fallback takes a direct child, so moving up starts at the last child even if that is an
    // expanded group with rows below it.
    if (!position) {
        const QList<CuePtr> children = list.cues();
        if (!children.isEmpty()) {
            list.setPlaybackPosition(lastWithoutPosition ? children.last() : children.first());
        }
        return;
    }
    if (const CuePtr target = step(position)) {
        list.setPlaybackPosition(target);
    }
}

// The row next to the position's; none past either end or for a position without a row.
CuePtr neighbouringRow(const GroupCue& list, const CuePtr& position, qsizetype offset)
{
    const QList<CuePtr> rows = rowsOfList(list);
    const qsizetype row = rows.indexOf(position);
    // With four rows, offset 1 from row 3 gives 4 and is refused, so the position stays put
    // instead of wrapping. A cue inside a collapsed group has no row and stays too.
    if (row < 0 || row + offset < 0 || row + offset >= rows.size()) {
        return nullptr;
    }
    return rows.at(row + offset);
}

}  // namespace

void WorkspaceCueSelection::movePlaybackPositionToNextCue()
{
    withCurrentList(m_workspace, &movePlaybackPositionDownInCueList);
}

void WorkspaceCueSelection::movePlaybackPositionToPreviousCue()
{
    withCurrentList(m_workspace, &movePlaybackPositionUpInCueList);
}

void WorkspaceCueSelection::movePlaybackPositionToNextSequence()
{
    withCurrentList(m_workspace, &movePlaybackPositionToNextSequenceInCueList);
}

void WorkspaceCueSelection::movePlaybackPositionToPreviousSequence()
{
    withCurrentList(m_workspace, &movePlaybackPositionToPreviousSequenceInCueList);
}

void WorkspaceCueSelection::movePlaybackPositionDownInCueList(GroupCue& list)
{
    movePosition(list, false, [&list](const CuePtr& position) { return neighbouringRow(list, position, 1); });
}

void WorkspaceCueSelection::movePlaybackPositionUpInCueList(GroupCue& list)
{
    movePosition(list, true, [&list](const CuePtr& position) { return neighbouringRow(list, position, -1); });
}

void WorkspaceCueSelection::movePlaybackPositionToNextSequenceInCueList(GroupCue& list)
{
    // Sequence steps follow what the cues give as their next position rather than the visible
    // rows, and pass over cues directly inside a timeline group.
    movePosition(list, false, [&list](const CuePtr& position) { return sequencePosition(list, position, &Cue::nextPlaybackPositionAfter); });
}

void WorkspaceCueSelection::movePlaybackPositionToPreviousSequenceInCueList(GroupCue& list)
{
    movePosition(list, true,
                 [&list](const CuePtr& position) { return sequencePosition(list, position, &Cue::previousPlaybackPositionBefore); });
}

// --- Active cues -------------------------------------------------------------------------

QList<CuePtr> WorkspaceCueSelection::activeCues() const
{
    return m_workspace.runningOrPausedCues();
}

void WorkspaceCueSelection::pollActiveCuesIfNeeded()
{
    m_workspace.pollRunningAndPausedCues();
}

// --- Numbering ---------------------------------------------------------------------------

void WorkspaceCueSelection::renumberCues(const QList<CuePtr>& cues, float start, float increment, const QString& prefix,
                                         const QString& suffix, bool replaceExisting)
{
    // A zero step could never get past a taken number. A negative step is allowed and counts down.
    if (increment == 0.0F || !std::isfinite(start) || !std::isfinite(increment)) {
        return;
    }
    // The running value in thousandths, so that the three decimals of a number are whole.
    double value = static_cast<double>(start) * 1000.0;
    // Start 1 and increment 0.1 give 1000 and a step of about 100, so the second value is
    // formatted as 1.100 before its trailing zeros go.
    const double step = static_cast<double>(increment) * 1000.0;
    const auto candidate = [&prefix, &suffix](double thousandths) {
        return prefix + OrvNSString::stringWithoutTrailingZeros(QString::asprintf("%.3f", thousandths / 1000.0)) + suffix;
    };
    const QString cuesName = QStringLiteral("cues");
    const std::shared_ptr<StateController>& state = m_workspace.stateController();
    // Remembers whether this call opened the transaction, because only then is it closed at the
    // end. The loops leave by break, not return, so that the close is reached.
    const bool opened = state && state->beginTransaction(QStringLiteral("renumber cues"), 3, cuesName);
    // Clearing goes first so that the cues' old numbers do not block each other: 1, 2, 3
    // renumbered from 2 by 1 become 2, 3, 4. The loop below also skips cues that still have a
    // number.
    if (replaceExisting) {
        for (const CuePtr& cue : cues) {
            if (cue) {
                cue->setNumber(QString());
            }
        }
    }
    for (const CuePtr& cue : cues) {
        if (!cue || !cue->number().isEmpty()) {
            continue;
        }
        QString number = candidate(value);
        // Numbers held elsewhere are stepped over: from 1 by 1 with 2 taken, the cues get 1, 3, 4.
        while (m_workspace.cueWithNumber(number)) {
            // A value too large to advance by the step would never find a free number.
            if (value + step == value) {
                // An empty number ends the numbering. At 1e20 thousandths, for instance, doubles
                // lie 16384 apart, so adding 1000 changes nothing.
                number.clear();
                break;
            }
            value += step;
            number = candidate(value);
        }
        if (number.isEmpty()) {
            break;
        }
        cue->setNumber(number);
        value += step;
    }
    if (opened) {
        state->endTransactionForCollectionNamed(cuesName);
    }
}

void WorkspaceCueSelection::renumberSelectedCues(float start, float increment, const QString& prefix, const QString& suffix)
{
    renumberCues(selectedCues(), start, increment, prefix, suffix, true);
}
