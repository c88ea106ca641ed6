#pragma once

#include "timeline/TimelineTime.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Cue;
using CuePtr = std::shared_ptr<Cue>;

// What a cue asks of the group that contains it. Group cues implement it (a group is
// both a Cue and a CueContainer); a cue holds its parent weakly (the group owns its
// children).
class CueContainer {
public:
    virtual ~CueContainer() = default;

    // The group's mode: 0 cue list, 1 start first child and enter, 2 start first child
    // and go to next, 3 timeline, 4 random, 5 cart, 6 playlist.
    virtual int groupMode() const = 0;
    virtual bool isRoot() const = 0;
    virtual bool isCueList() const = 0;
    virtual bool isCueCart() const = 0;
    virtual bool isTimeline() const = 0;
    // A playlist fixes its children's fade, stop and duck options.
    virtual bool isPlaylist() const = 0;

    // Playlist settings.
    virtual bool playlistLoop() const = 0;
    virtual bool playlistCrossfade() const = 0;
    virtual double playlistInFadeDuration() const = 0;
    virtual double playlistOutFadeDuration() const = 0;
    // Negative for an overlap.
    virtual double playlistOffsetTime() const = 0;

    // Children in order, and every cue below the group in order.
    virtual QList<CuePtr> cues() const = 0;
    virtual QList<CuePtr> flattenedCues() const = 0;
    // The sibling before or after the child, or null.
    virtual CuePtr cueBefore(const Cue& cue) const = 0;
    virtual CuePtr cueAfter(const Cue& cue) const = 0;
    // The child's cell in a cart; 0 for groups that are not carts.
    virtual unsigned rowForCue(const Cue& cue) const = 0;
    virtual unsigned columnForCue(const Cue& cue) const = 0;

    // The next playable child after the given one, wrapping when the playlist loops.
    virtual CuePtr cueInPlaylistAfter(const Cue& cue) const = 0;
    virtual CuePtr playlistPosition() const = 0;
    virtual void setPlaylistPosition(const CuePtr& cue) = 0;
    virtual void playlistCrossfadeToCue(const CuePtr& incoming, const CuePtr& outgoing, const TimelineTime& time) = 0;
    virtual void playlistAdvanceNext(const TimelineTime& time) = 0;
    virtual void playlistAdvancePrevious(const TimelineTime& time) = 0;

    // Fades out and stops every other running, tailing-out or loaded cue below the group
    // over the seconds (none: the workspace's general panic duration).
    virtual void soloCue(const CuePtr& lead, std::optional<double> seconds) = 0;
    virtual void duckForLeadCue(const CuePtr& lead, float level, float seconds) = 0;
    // Acts only on a cue list.
    virtual void setPlaybackPosition(const CuePtr& cue) = 0;
    virtual void markAllCuesUnusedForRandomPlayback() = 0;
    // A group's warnings depend on its children.
    virtual void warningsNeedRefresh() = 0;

    // --- What a child's status and warnings read -------------------------------------------
    // The shortest duration a playlist child needs for the crossfade settings.
    virtual double playlistChildMinimumDuration() const { return 0.0; }
    // A cue list's playback position on this machine, and the unique ID of the one on
    // the primary machine.
    virtual CuePtr playbackPosition() const { return nullptr; }
    virtual QString primaryPlaybackPositionID() const { return QString(); }

    // --- Running state -----------------------------------------------------------------------
    // The child may have started running: the group's running check looks at it from now
    // on (until it finds it idle), so it never has to ask every child.
    virtual void childMayBeRunning(const Cue& child) { (void)child; }
    // A child took another unique ID: the group's list of its children's IDs follows.
    virtual void childUniqueIDDidChange(const Cue& child) { (void)child; }
};
