#pragma once

// What a cue asks of the group that contains it. Group cues implement it; a cue holds
// its parent weakly (the group owns its children).
class CueContainer {
public:
    virtual ~CueContainer() = default;
    // A playlist fixes its children's fade, stop and duck options.
    virtual bool isPlaylist() const = 0;
};
