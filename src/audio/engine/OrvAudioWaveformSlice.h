#pragma once

#include <cstdint>

// Where a moment of a cue's own time falls in its file: the file time, and whether it
// lies in a repetition rather than in the first play of that part of the file.
struct OrvAudioWaveformFileTime {
    float time = 0.0F;
    bool isRepeat = false;
};

// One played repetition of a segment, as waveform views draw a cue's loops unrolled:
// where the repetition ends on the cue's own clock and in the file, which pass of the
// whole range it belongs to, the segment's play count (−1 endless), which repetition it
// is, and whether it has already played.
struct OrvAudioWaveformSlice {
    float time = 0.0F;
    double fileTime = 0.0;
    std::int64_t currentFilePlayCount = 0;
    std::int64_t playCount = 0;
    std::int64_t currentPlayCount = 0;
    bool didPlay = false;

    static OrvAudioWaveformSlice sliceWithTime(float time, double fileTime, std::int64_t currentFilePlayCount,
                                               std::int64_t playCount, std::int64_t currentPlayCount, bool didPlay)
    {
        return {time, fileTime, currentFilePlayCount, playCount, currentPlayCount, didPlay};
    }
    bool operator==(const OrvAudioWaveformSlice&) const = default;
};
