#pragma once

#include "audio/engine/AudioBufferList.h"

#include <cstddef>
#include <cstdint>

// The crosspoint matrix mixer of the audio path (device mix buses, source channels onto
// cue outputs, audio objects). Once per block every output channel is the sum over all
// inputs of the input (delayed per crosspoint) times input gain × crosspoint gain ×
// output gain × main gain.
//
// Gains and delays are set from any thread as targets. The next block moves from the
// current values to the targets: gains by a linear ramp that arrives at the target on
// the first frame of the following block, a delay change of at most one block by a
// stepped, cross-faded glide, a larger one by a jump. After each block the current
// values equal the targets; of several changes between two blocks the last one wins.
//
// Threads: setters, count and delay getters and SNQMatrixAdvanceSettings take the
// matrix's lock for a few stores. SNQMatrixProcess, on the one render thread of the
// mixer, try-locks it for the whole block; when a setter holds it at that moment the
// block is rendered at the current values and the targets are picked up one block later,
// so the render thread never waits. Meters are single atomic words, read from any thread
// without the lock.
//
// Processing allocates nothing and takes no other lock: ring buffers, gain arrays,
// meters and scratch memory are made by SNQMatrixCreate.
//
// Results: 0 success, -1 null matrix, -2 an index out of range or a value the mixer does
// not take (a gain that is not finite, a delay outside 0 ... SNQ_MAX_CROSSPOINT_DELAY);
// nothing changes on a nonzero result. The mixer logs nothing; owners log a nonzero
// result off the render thread.
struct SNQMatrix;

inline constexpr std::size_t SNQ_INPUT_RINGBUF_FRAMES = 49152;
// Delays are kept in 16 bits.
inline constexpr int SNQ_MAX_CROSSPOINT_DELAY = 32767;
// A glide reads the delay plus two blocks back, which has to fit in the ring.
inline constexpr std::size_t SNQ_MAX_BLOCK_SIZE = 8192;
inline constexpr std::uint16_t SNQ_PEAK_HOLD_FRAMES = 36000;
inline constexpr std::uint16_t SNQ_METER_RELEASE_FRAMES = 4800;

// A new matrix with reference count 1, every gain, delay and meter 0 (so it outputs
// silence until gains are set). Null for a block size of 0 or above SNQ_MAX_BLOCK_SIZE.
SNQMatrix* SNQMatrixCreate(std::size_t inputCount, std::size_t outputCount, std::size_t blockSize);
// Drops one reference; the last one frees the matrix.
void SNQMatrixRelease(SNQMatrix* matrix);

// True for a null matrix.
bool SNQMatrixGetGlobalDelayBypass(SNQMatrix* matrix);
// Bypass is on only for the value 1: every crosspoint then reads its input undelayed;
// the stored delays stay and apply again when it is turned off.
int SNQMatrixSetGlobalDelayBypass(SNQMatrix* matrix, std::uint8_t bypass);
std::size_t SNQMatrixGetOutputChannelCount(SNQMatrix* matrix);

int SNQMatrixSetMainGain(SNQMatrix* matrix, float gain);
int SNQMatrixSetInputGain(SNQMatrix* matrix, std::size_t input, float gain);
int SNQMatrixSetOutputGain(SNQMatrix* matrix, std::size_t output, float gain);
int SNQMatrixSetCrosspoint(SNQMatrix* matrix, std::size_t input, std::size_t output, int delay, float gain);
// One gain per output, in output order; delays unchanged. `gains` holds output-count
// values.
int SNQMatrixSetCrosspointGainsOnRow(SNQMatrix* matrix, std::size_t input, const float* gains);
// The current delay; 0 for a null matrix or an index out of range.
std::uint16_t SNQMatrixGetCrosspointDelay(SNQMatrix* matrix, std::size_t input, std::size_t output);

// Makes every current value its target at once: the next block does not ramp or glide.
int SNQMatrixAdvanceSettings(SNQMatrix* matrix);

// Mixes one block of exactly the block size. Input channel i is channel i of `input`,
// output channel o channel o of `output`, counted across each list's buffers; a channel
// missing from the input list is silence, every output channel of the output list is
// overwritten. Render thread only; one thread per matrix.
int SNQMatrixProcess(SNQMatrix* matrix, const AudioBufferList* input, AudioBufferList* output);

// Meters (any thread, no lock). Per output: the RMS level with release, the block peak
// with release, and the held peak (36,000 frames of hold, then decay); the main RMS level
// is the root mean square of the outputs' RMS levels. 0 for a null matrix or an output
// out of range.
float SNQMatrixGetMainRMSLevel(SNQMatrix* matrix);
float SNQMatrixGetPostAveragePowerLevel(SNQMatrix* matrix, std::size_t output);
float SNQMatrixGetPeakLevelForMetering(SNQMatrix* matrix, std::size_t output);

// The input history of one input: a ring of SNQ_INPUT_RINGBUF_FRAMES samples and a write
// index. A block is written at the write index, read back at a delay before it, and the
// index then advanced by the block.
struct SNQChannelRingBuffer {
    std::uint64_t writeIndex = 0;
    float samples[SNQ_INPUT_RINGBUF_FRAMES] = {};
};

SNQChannelRingBuffer* SNQChannelRingBufferCreate();
void SNQChannelRingBufferDispose(SNQChannelRingBuffer* ring);
// Copies `frames` frames of `channel` of the list into the ring from the write index on,
// wrapping; the write index does not move. A channel the list does not hold is written
// as silence, so the ring never plays back old audio in its place.
void SNQChannelRingBufferWriteSamplesFromABL(SNQChannelRingBuffer* ring, std::size_t frames,
                                             const AudioBufferList* list, std::size_t channel);
// Copies `count` samples starting `delay` frames before the write index, wrapping.
// `delay` must be below SNQ_INPUT_RINGBUF_FRAMES (an assertion stops the program).
void SNQChannelRingBufferReadSamples(const SNQChannelRingBuffer* ring, std::int64_t delay, std::size_t count,
                                     float* destination);
void SNQChannelRingBufferAdvance(SNQChannelRingBuffer* ring, std::size_t frames);

// Owns one matrix for the objects that mix (devices, sources, the object level
// algorithm); they call the SNQ functions on matrix() directly. Replace the whole mixer
// when counts or block size change, while holding the lock the owner renders it under.
class Sondrel {
public:
    Sondrel(std::size_t inputChannels, std::size_t outputChannels, std::size_t bufferSize);
    ~Sondrel();
    Sondrel(const Sondrel&) = delete;
    Sondrel& operator=(const Sondrel&) = delete;

    // Null when the block size was refused.
    SNQMatrix* matrix() const { return m_matrix; }
    bool bypassAllDelays() const;
    void setBypassAllDelays(bool bypass);

private:
    SNQMatrix* m_matrix;
};
