#pragma once

#include "cues/Cue.h"

#include <QList>
#include <QString>

#include <memory>

class GroupCue;
class Workspace;

// What the operator points at in a workspace, kept by the workspace itself: the selected
// cues, and the playback position, which is the current cue list's own. Remote control
// and scripts of a workspace without a window act on it; a window controller takes it
// over through WorkspaceController's defaults, which call it, and shows what it holds
// (or keeps its views' own selection by overriding them). Main thread only.
class WorkspaceCueSelection {
public:
    explicit WorkspaceCueSelection(Workspace& workspace) : m_workspace(workspace) {}

    // --- Selection -----------------------------------------------------------------------
    // The selected cues that are still in the workspace's tree, in the order selected.
    QList<CuePtr> selectedCues() const;
    // Cues of one cue list: that list becomes current and exactly these cues are
    // selected; the playback position follows when the general settings lock it to the
    // selection. Cues of several lists, or a list or cart among them, leave the
    // selection as it is (they are the lists' own choice); an empty list clears it.
    void selectCues(const QList<CuePtr>& cues);
    // The row after (before) the last (first) selected cue of the current list, without
    // extending the selection; with nothing selected the first (last) row. False when
    // the list has no rows.
    bool selectNextCue();
    bool selectPreviousCue();

    // --- Playback position -------------------------------------------------------------
    CuePtr currentPlaybackPosition() const;
    // The cue becomes the playback position of its own cue list, which becomes current;
    // none clears the current list's position.
    void setPlaybackPositionToCue(const CuePtr& cue);
    // The moves of the current cue list's playback position, as the window makes them.
    void movePlaybackPositionToNextCue();
    void movePlaybackPositionToPreviousCue();
    void movePlaybackPositionToNextSequence();
    void movePlaybackPositionToPreviousSequence();
    // One row down or up; without a position the first or last child. Rows are the
    // cues shown: the children of a collapsed group have none.
    static void movePlaybackPositionDownInCueList(GroupCue& list);
    static void movePlaybackPositionUpInCueList(GroupCue& list);
    // To the next or previous position outside a timeline group, past the cues that
    // the sequence reaches by continuing.
    static void movePlaybackPositionToNextSequenceInCueList(GroupCue& list);
    static void movePlaybackPositionToPreviousSequenceInCueList(GroupCue& list);

    // --- Active cues ------------------------------------------------------------------
    // The running or paused cues, once the idle ones have been dropped.
    QList<CuePtr> activeCues() const;
    void pollActiveCuesIfNeeded();

    // --- Numbering ---------------------------------------------------------------------
    // Numbers the cues from start by increment as prefix + number + suffix, skipping
    // numbers another cue has, in one "renumber cues" step; with replaceExisting every
    // cue loses its old number first, else numbered cues keep theirs. Nothing for an
    // increment of 0.
    void renumberCues(const QList<CuePtr>& cues, float start, float increment, const QString& prefix, const QString& suffix,
                      bool replaceExisting);
    void renumberSelectedCues(float start, float increment, const QString& prefix, const QString& suffix);

private:
    void updatePlaybackPositionToFollowSelection();

    Workspace& m_workspace;
    QList<std::weak_ptr<Cue>> m_selection;
};
