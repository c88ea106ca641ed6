#pragma once

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <vector>

struct OrvAudioFileMarker {
    std::uint32_t frame = 0;
    QString name;  // empty when the marker has none
};

// The cue points of a WAV file ("cue " chunk, names from "labl" entries of an "adtl"
// list) or the markers of an AIFF/AIFC file ("MARK" chunk), in file order; empty for
// other files. Damaged chunks end the walk with what was read before them: sizes are
// checked against the device, so a corrupt file never makes the walk read past it or
// allocate more than the file holds.
std::vector<OrvAudioFileMarker> OrvReadContainerMarkers(QIODevice& device);
