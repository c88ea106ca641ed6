/*
 * Mixes any number of inputs into any number of outputs, one fixed-size block at a time, with a
 * gain and a delay per crosspoint. Setters write target values under a spin lock; SNQMatrixProcess
 * ramps from the current values to the targets over one block and then makes them current. If the
 * lock is taken, it renders the block from the current values alone. Delays are read from one ring
 * per input, which is written before the mixing and advanced after it. Meters are atomics that
 * other threads read without the lock.
 */
#include "audio/engine/SNQMatrix.h"

#include "audio/engine/SNQVector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The delay is in whole frames. SNQMatrixSetCrosspoint checks its range before narrowing it to 16
// bits.
struct Crosspoint {
    float gain = 0.0F;
    std::int16_t delay = 0;
};

// Raised-cosine fade of one glide step: 0.5 × (1 + cos(πk / 15)), to four places.
constexpr std::array<float, 16> glideFade{1.0F,    0.9891F, 0.9568F, 0.9045F, 0.8346F, 0.75F,   0.6545F, 0.5523F,
                                          0.4477F, 0.3455F, 0.25F,   0.1654F, 0.0955F, 0.0432F, 0.0109F, 0.0F};
// The two fades add up to 1 at each step, for example 0.8346 + 0.1654 at k = 4, so a steady signal
// keeps its level through a cross-fade.
constexpr std::array<float, 16> glideFadeComplement = [] {
    std::array<float, 16> complement{};
    for (std::size_t k = 0; k < complement.size(); ++k) {
        complement[k] = 1.0F - glideFade[k];
    }
    return complement;
}();

// std::isfinite is overloaded and cannot be handed to std::all_of by name; this gives it one plain
// function.
bool isFinite(float value) { return std::isfinite(value); }

// One set of gains and delays: the current or the target values of a matrix.
struct Settings {
    // All gains begin at zero, so a new matrix is silent until main, input, output and crosspoint
    // gains have all been set.
    Settings(std::size_t inputs, std::size_t outputs)
        : inputGains(inputs, 0.0F), outputGains(outputs, 0.0F), cells(inputs * outputs)
    {
    }
    // Copies without allocating: the sizes of a matrix never change.
    void assign(const Settings& other)
    {
        mainGain = other.mainGain;
        std::copy(other.inputGains.begin(), other.inputGains.end(), inputGains.begin());
        std::copy(other.outputGains.begin(), other.outputGains.end(), outputGains.begin());
        std::copy(other.cells.begin(), other.cells.end(), cells.begin());
    }

    float mainGain = 0.0F;
    std::vector<float> inputGains;
    std::vector<float> outputGains;
    // Output-major: the cell of input i and output o is at o × inputs + i.
    std::vector<Crosspoint> cells;
};

}  // namespace

// The shared state behind the C-style calls. Setters own `target` and `advanced` under the lock;
// rings, scratch buffers and the hold countdowns belong to the render thread alone, so only one
// thread may process a matrix at a time.
struct SNQMatrix {
    SNQMatrix(std::size_t inputCount, std::size_t outputCount, std::size_t frames)
        : inputs(inputCount),
          outputs(outputCount),
          blockSize(frames),
          current(inputCount, outputCount),
          target(inputCount, outputCount),
          advanced(inputCount, outputCount),
          rmsLevel(new std::atomic<float>[outputCount]),
          blockPeak(new std::atomic<float>[outputCount]),
          releasedPeak(new std::atomic<float>[outputCount]),
          heldPeak(new std::atomic<float>[outputCount]),
          holdCountdown(outputCount, 0),
          sum(frames, 0.0F),
          samples(frames, 0.0F),
          window(3 * frames, 0.0F),
          ramp(frames, 0.0F)
    {
        for (std::size_t o = 0; o < outputCount; ++o) {
            rmsLevel[o].store(0.0F);
            blockPeak[o].store(0.0F);
            releasedPeak[o].store(0.0F);
            heldPeak[o].store(0.0F);
        }
        // The ramp stops one step short of 1: four frames give 0, 0.25, 0.5 and 0.75. The full
        // value belongs to the first frame of the next block.
        for (std::size_t k = 0; k < frames; ++k) {
            ramp[k] = static_cast<float>(k) / static_cast<float>(frames);
        }
        // The meters fall by half every release length (the hold by half every two).
        const float blocksPerRelease = static_cast<float>(SNQ_METER_RELEASE_FRAMES) / static_cast<float>(frames);
        // The factors are applied once per block, so they depend on the block size. Were a release
        // ten blocks long, they would be 2^−0.1 ≈ 0.933 and 2^−0.05 ≈ 0.966.
        releaseFactor = static_cast<float>(std::pow(2.0, -1.0 / static_cast<double>(blocksPerRelease)));
        holdDecay = static_cast<float>(std::pow(2.0, -0.5 / static_cast<double>(blocksPerRelease)));
        rings.reserve(inputCount);
        for (std::size_t i = 0; i < inputCount; ++i) {
            rings.emplace_back(SNQChannelRingBufferCreate());
        }
    }

    ~SNQMatrix()
    {
        for (SNQChannelRingBuffer* ring : rings) {
            SNQChannelRingBufferDispose(ring);
        }
    }

    // An unfair spin lock: the critical sections of setters are a few stores, the one of
    // the render thread a block.
    void lock()
    {
        int spins = 0;
        while (lockFlag.exchange(true, std::memory_order_acquire)) {
            // Waiting on a plain load leaves the cache line shared until the flag clears; only
            // then is the exchange tried again. After 64 rounds the waiter yields, since the
            // holder may be rendering a whole block. The lock is not recursive.
            while (lockFlag.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                }
            }
        }
    }
    bool tryLock()
    {
        // Makes one attempt and never waits, as the render thread needs. The load first spares a
        // write when the lock is visibly taken.
        return !lockFlag.load(std::memory_order_relaxed) && !lockFlag.exchange(true, std::memory_order_acquire);
    }
    void unlock() { lockFlag.store(false, std::memory_order_release); }

    // Caller holds the lock.
    void doAdvanceSettings() { current.assign(target); }

    // The creator holds the first reference, and SNQMatrixProcess adds one while a block runs.
    std::atomic<std::int32_t> referenceCount{1};
    std::atomic<bool> lockFlag{false};

    const std::size_t inputs;
    const std::size_t outputs;
    const std::size_t blockSize;

    // Read by the render thread also when it renders without the lock.
    std::atomic<std::uint8_t> delayBypass{0};
    // Current values are written only by the render thread (under the lock), so that it
    // can also render from them without the lock; targets are written by setters under
    // the lock. SNQMatrixAdvanceSettings takes a snapshot of the targets that the render
    // thread makes current before its next block (`advancePending`, under the lock).
    Settings current;
    Settings target;
    Settings advanced;
    bool advancePending = false;

    std::unique_ptr<std::atomic<float>[]> rmsLevel;
    std::unique_ptr<std::atomic<float>[]> blockPeak;
    std::unique_ptr<std::atomic<float>[]> releasedPeak;
    std::unique_ptr<std::atomic<float>[]> heldPeak;
    // Frames left before the held peak of an output starts to fall.
    std::vector<std::uint16_t> holdCountdown;
    std::atomic<float> mainRmsLevel{0.0F};
    float releaseFactor = 1.0F;
    float holdDecay = 1.0F;

    std::vector<SNQChannelRingBuffer*> rings;

    // Scratch of the render thread, kept apart so that a glide never touches a sum.
    std::vector<float> sum;
    std::vector<float> samples;
    std::vector<float> window;
    std::vector<float> ramp;
};

namespace {

// The `count` samples of a ring at `delay`: a pointer into the ring when they lie in one
// piece, else copied into `scratch`.
const float* ringSamples(const SNQChannelRingBuffer* ring, std::size_t delay, std::size_t count, float* scratch)
{
    // The write index still marks the start of the current block, so delay 0 reads what was just
    // written. Adding the ring length keeps the unsigned subtraction from wrapping. In a ring of
    // 1000 frames with the index at 100, a delay of 300 starts at 800; 256 frames from there pass
    // the end and are copied.
    const std::size_t start =
        static_cast<std::size_t>((ring->writeIndex + SNQ_INPUT_RINGBUF_FRAMES - delay) % SNQ_INPUT_RINGBUF_FRAMES);
    if (start + count <= SNQ_INPUT_RINGBUF_FRAMES) {
        return ring->samples + start;
    }
    SNQChannelRingBufferReadSamples(ring, static_cast<std::int64_t>(delay), count, scratch);
    return scratch;
}

// One block of an input as heard while its delay moves from d0 to d1 (0 < |d1 − d0| ≤
// N): S steps of whole frames, each cross-faded over 16 frames. Frames past the last
// whole step (blocks that are not a multiple of 16) are read at d1, where the glide ends.
void glideSamples(SNQMatrix& m, const SNQChannelRingBuffer* ring, int d0, int d1, float* x)
{
    const std::size_t n = m.blockSize;
    const auto signedN = static_cast<long>(n);
    // The window reaches one block to either side of the block at d0, which is enough for a move
    // of at most N frames. The ring must be longer than the largest delay plus a block, or the
    // read aborts.
    float* window = m.window.data();
    // window[N + t] is frame t of this block heard at delay d0.
    SNQChannelRingBufferReadSamples(ring, static_cast<std::int64_t>(d0) + signedN, 3 * n, window);
    // Positive when the delay shrinks, which moves the reading point forward in the window.
    const long difference = static_cast<long>(d0) - d1;
    const std::size_t steps = n / 16;
    if (steps > 0) {
        // With N = 64 and a delay going from 10 to 20 there are 4 steps of −2.5, so the offsets
        // are 0, −2, −5, −7 and −10. Each step fades from one offset to the next and begins where
        // the one before ended, so the sound does not jump.
        const float step = static_cast<float>(difference) / static_cast<float>(steps);
        for (std::size_t s = 0; s < steps; ++s) {
            long a = static_cast<long>(std::trunc(static_cast<float>(s) * step));
            long b = static_cast<long>(std::trunc(static_cast<float>(s + 1) * step));
            // Holds the reads inside the window whatever the float arithmetic rounds to.
            a = std::clamp(a, -signedN, signedN);
            b = std::clamp(b, -signedN, signedN);
            const std::size_t t = 16 * s;
            snq_vector::crossfadeChunk(x + t, window + (signedN + a + static_cast<long>(t)),
                                       window + (signedN + b + static_cast<long>(t)), glideFade.data(),
                                       glideFadeComplement.data());
        }
    }
    // With N = 100 six steps cover frames 0 to 95, and this loop fills in 96 to 99.
    for (std::size_t t = 16 * steps; t < n; ++t) {
        x[t] = window[signedN + difference + static_cast<long>(t)];
    }
}

// The meters of one output after a block; null samples meter silence.
void meterOutput(SNQMatrix& m, std::size_t o, const float* samples)
{
    const std::size_t n = m.blockSize;
    float blockRms = 0.0F;
    float peak = 0.0F;
    if (samples != nullptr) {
        blockRms = std::sqrt(snq_vector::sumOfSquares(samples, n) / static_cast<float>(n));
        peak = snq_vector::maximum(samples, n);
    }
    const float r = m.releaseFactor;
    // A louder block raises the level at once, a quieter one lets it fall by the release factor.
    // Separate loads and stores are enough because only the render thread writes the meters.
    m.rmsLevel[o].store(std::max(blockRms, m.rmsLevel[o].load(std::memory_order_relaxed) * r),
                        std::memory_order_relaxed);
    m.blockPeak[o].store(peak, std::memory_order_relaxed);
    m.releasedPeak[o].store(std::max(peak, m.releasedPeak[o].load(std::memory_order_relaxed) * r),
                            std::memory_order_relaxed);
    const float held = m.heldPeak[o].load(std::memory_order_relaxed);
    std::uint16_t& countdown = m.holdCountdown[o];
    // A new peak restarts the hold; an equal one does not. The countdown runs in frames, so with
    // blocks of 256 a remainder of 600 goes to 344, 88 and 0, and the block after that is the
    // first to lower the held value.
    if (peak > held) {
        m.heldPeak[o].store(peak, std::memory_order_relaxed);
        countdown = SNQ_PEAK_HOLD_FRAMES;
    } else if (countdown != 0) {
        countdown = n <= countdown ? static_cast<std::uint16_t>(countdown - n) : 0;
    } else {
        m.heldPeak[o].store(held * m.holdDecay, std::memory_order_relaxed);
    }
}

// Renders one block. With towardTargets the caller must hold the lock, as the targets are read;
// without it start and end values are the same and `target` is not touched.
void processBlock(SNQMatrix& m, const AudioBufferList* input, AudioBufferList* output, bool towardTargets)
{
    const std::size_t n = m.blockSize;
    // All inputs go into their rings, muted ones too, so that a delay opened later finds their
    // past. The input list is not read again after this loop, before the first output is written.
    for (std::size_t i = 0; i < m.inputs; ++i) {
        SNQChannelRingBufferWriteSamplesFromABL(m.rings[i], n, input, i);
    }
    // Only the value 1 counts as bypassed.
    const bool bypass = m.delayBypass.load(std::memory_order_relaxed) == 1;
    const float mainStart = m.current.mainGain;
    const float mainEnd = towardTargets ? m.target.mainGain : mainStart;
    float* sum = m.sum.data();
    float sumOfRmsSquares = 0.0F;
    for (std::size_t o = 0; o < m.outputs; ++o) {
        const float outputStart = m.current.outputGains[o];
        const float outputEnd = towardTargets ? m.target.outputGains[o] : outputStart;
        // Silent at both ends of the block, so mixing is skipped, but the meters still need to
        // fall. An output that is fading in or out has one end above zero and is mixed.
        if (outputStart == 0.0F && outputEnd == 0.0F) {
            SNQAudioBufferListClearChannel(output, o, n);
            meterOutput(m, o, nullptr);
        } else {
            snq_vector::clear(sum, n);
            for (std::size_t i = 0; i < m.inputs; ++i) {
                const float inputStart = m.current.inputGains[i];
                const float inputEnd = towardTargets ? m.target.inputGains[i] : inputStart;
                if (inputStart == 0.0F && inputEnd == 0.0F) {
                    continue;
                }
                const Crosspoint& now = m.current.cells[o * m.inputs + i];
                const Crosspoint& next = towardTargets ? m.target.cells[o * m.inputs + i] : now;
                // The four gains are multiplied at the block's ends and the product is ramped, not
                // each gain. Input 0.5, crosspoint 1, output 0.8 and main 1 give 0.4.
                const float start = inputStart * now.gain * outputStart * mainStart;
                const float end = inputEnd * next.gain * outputEnd * mainEnd;
                if (start == 0.0F && end == 0.0F) {
                    continue;
                }
                const SNQChannelRingBuffer* ring = m.rings[i];
                const float* x = nullptr;
                // The bypass leaves the stored delays alone; they apply again once it is lifted.
                if (bypass) {
                    x = ringSamples(ring, 0, n, m.samples.data());
                } else if (now.delay == next.delay) {
                    // An unchanged delay can often be read straight from the ring without a copy.
                    x = ringSamples(ring, static_cast<std::size_t>(now.delay), n, m.samples.data());
                } else if (static_cast<std::size_t>(std::abs(next.delay - now.delay)) > n) {
                    // A move of more than a block does not fit the glide window, so the whole
                    // block is read at the new delay.
                    x = ringSamples(ring, static_cast<std::size_t>(next.delay), n, m.samples.data());
                } else {
                    // The glide fills the scratch samples and leaves `sum` alone, which already
                    // holds the inputs mixed so far.
                    glideSamples(m, ring, now.delay, next.delay, m.samples.data());
                    x = m.samples.data();
                }
                if (start == end) {
                    snq_vector::addScaled(sum, x, start, n);
                } else {
                    snq_vector::addRamped(sum, x, m.ramp.data(), start, end, n);
                }
            }
            SNQAudioBufferListWriteRawSamples(sum, output, o, n);
            meterOutput(m, o, sum);
        }
        // Takes the released level that meterOutput has just stored, not the raw level of the
        // block.
        const float rms = m.rmsLevel[o].load(std::memory_order_relaxed);
        sumOfRmsSquares += rms * rms;
    }
    // The root of the mean square over the outputs: levels of 0.3 and 0.4 give √(0.25 / 2) ≈
    // 0.354. The check avoids a division by zero in a matrix without outputs.
    m.mainRmsLevel.store(m.outputs > 0 ? std::sqrt(sumOfRmsSquares / static_cast<float>(m.outputs)) : 0.0F,
                         std::memory_order_relaxed);
    // Only now, since each output has to find the block at the same ring position.
    for (SNQChannelRingBuffer* ring : m.rings) {
        SNQChannelRingBufferAdvance(ring, n);
    }
}

// Runs `change` on the matrix under its lock; -1 for a null matrix.
template <typename Change>
int locked(SNQMatrix* matrix, Change change)
{
    if (matrix == nullptr) {
        return -1;
    }
    matrix->lock();
    const int result = change(*matrix);
    matrix->unlock();
    return result;
}

}  // namespace

// Answers null for a block size of zero or above the limit. The caller owns the one reference and
// gives it back through SNQMatrixRelease.
SNQMatrix* SNQMatrixCreate(std::size_t inputCount, std::size_t outputCount, std::size_t blockSize)
{
    if (blockSize == 0 || blockSize > SNQ_MAX_BLOCK_SIZE) {
        return nullptr;
    }
    return new SNQMatrix(inputCount, outputCount, blockSize);
}

void SNQMatrixRelease(SNQMatrix* matrix)
{
    // fetch_sub answers the count before the subtraction, so 1 marks the last holder. The
    // acquire-release order makes the other holders' writes visible before the delete.
    if (matrix != nullptr && matrix->referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete matrix;
    }
}

bool SNQMatrixGetGlobalDelayBypass(SNQMatrix* matrix)
{
    // A missing matrix counts as bypassed here, whereas Sondrel::bypassAllDelays answers false for
    // one.
    if (matrix == nullptr) {
        return true;
    }
    matrix->lock();
    const bool bypass = matrix->delayBypass.load(std::memory_order_relaxed) == 1;
    matrix->unlock();
    return bypass;
}

int SNQMatrixSetGlobalDelayBypass(SNQMatrix* matrix, std::uint8_t bypass)
{
    return locked(matrix, [bypass](SNQMatrix& m) {
        m.delayBypass.store(bypass, std::memory_order_relaxed);
        return 0;
    });
}

std::size_t SNQMatrixGetOutputChannelCount(SNQMatrix* matrix)
{
    return matrix == nullptr ? 0 : matrix->outputs;
}

int SNQMatrixSetMainGain(SNQMatrix* matrix, float gain)
{
    return locked(matrix, [gain](SNQMatrix& m) {
        // An infinite or NaN gain would spread through the products into the output. Negative
        // gains are accepted and invert the signal.
        if (!isFinite(gain)) {
            return -2;
        }
        m.target.mainGain = gain;
        return 0;
    });
}

int SNQMatrixSetInputGain(SNQMatrix* matrix, std::size_t input, float gain)
{
    return locked(matrix, [input, gain](SNQMatrix& m) {
        if (input >= m.inputs || !isFinite(gain)) {
            return -2;
        }
        m.target.inputGains[input] = gain;
        return 0;
    });
}

int SNQMatrixSetOutputGain(SNQMatrix* matrix, std::size_t output, float gain)
{
    return locked(matrix, [output, gain](SNQMatrix& m) {
        if (output >= m.outputs || !isFinite(gain)) {
            return -2;
        }
        m.target.outputGains[output] = gain;
        return 0;
    });
}

int SNQMatrixSetCrosspoint(SNQMatrix* matrix, std::size_t input, std::size_t output, int delay, float gain)
{
    return locked(matrix, [input, output, delay, gain](SNQMatrix& m) {
        if (input >= m.inputs || output >= m.outputs || !isFinite(gain) || delay < 0 ||
            delay > SNQ_MAX_CROSSPOINT_DELAY) {
            return -2;
        }
        // Gain and delay change together under the lock, so no block sees one without the other.
        // With 4 inputs, input 2 and output 3 share cell 3 × 4 + 2 = 14.
        m.target.cells[output * m.inputs + input] = {gain, static_cast<std::int16_t>(delay)};
        return 0;
    });
}

// Sets the gains of one input towards all outputs and leaves the delays as they are. `gains` must
// hold one value per output.
int SNQMatrixSetCrosspointGainsOnRow(SNQMatrix* matrix, std::size_t input, const float* gains)
{
    return locked(matrix, [input, gains](SNQMatrix& m) {
        // Everything is checked before the first write, so one bad value leaves the whole row
        // unchanged.
        if (input >= m.inputs || gains == nullptr || !std::all_of(gains, gains + m.outputs, isFinite)) {
            return -2;
        }
        for (std::size_t o = 0; o < m.outputs; ++o) {
            // The cells of one input lie `inputs` apart: with 4 inputs, input 1 has cells 1, 5, 9
            // and so on.
            m.target.cells[o * m.inputs + input].gain = gains[o];
        }
        return 0;
    });
}

// Answers the delay the next block starts from, not the target: a delay just set shows up only
// after a block has moved to it, or after SNQMatrixAdvanceSettings. A null matrix or an index out
// of range gives 0.
std::uint16_t SNQMatrixGetCrosspointDelay(SNQMatrix* matrix, std::size_t input, std::size_t output)
{
    std::uint16_t delay = 0;
    locked(matrix, [input, output, &delay](SNQMatrix& m) {
        if (input < m.inputs && output < m.outputs) {
            const std::size_t cell = output * m.inputs + input;
            delay = static_cast<std::uint16_t>(m.advancePending ? m.advanced.cells[cell].delay
                                                                : m.current.cells[cell].delay);
        }
        return 0;
    });
    return delay;
}

// Makes the next block start from the present targets instead of ramping to them. Changes made
// afterwards still ramp: gain 1, advance, gain 0.5 starts the block at 1 and ends it at 0.5.
int SNQMatrixAdvanceSettings(SNQMatrix* matrix)
{
    return locked(matrix, [](SNQMatrix& m) {
        m.advanced.assign(m.target);
        m.advancePending = true;
        return 0;
    });
}

int SNQMatrixProcess(SNQMatrix* matrix, const AudioBufferList* input, AudioBufferList* output)
{
    if (matrix == nullptr) {
        return -1;
    }
    // Keeps the matrix alive if its owner releases it during the block. It must still be alive on
    // entry.
    matrix->referenceCount.fetch_add(1, std::memory_order_relaxed);
    if (matrix->tryLock()) {
        // The snapshot has to become current before the block is rendered, or the block would ramp
        // from the old values. If the lock was missed, it stays pending for a later block.
        if (matrix->advancePending) {
            matrix->current.assign(matrix->advanced);
            matrix->advancePending = false;
        }
        processBlock(*matrix, input, output, true);
        matrix->doAdvanceSettings();
        matrix->unlock();
    } else {
        // A setter is mid-write: hold the current values for this block rather than wait.
        processBlock(*matrix, input, output, false);
    }
    SNQMatrixRelease(matrix);
    return 0;
}

float SNQMatrixGetMainRMSLevel(SNQMatrix* matrix)
{
    return matrix == nullptr ? 0.0F : matrix->mainRmsLevel.load(std::memory_order_relaxed);
}

// Answers the peak with release applied, which falls gradually, not an RMS value.
float SNQMatrixGetPostAveragePowerLevel(SNQMatrix* matrix, std::size_t output)
{
    if (matrix == nullptr || output >= matrix->outputs) {
        return 0.0F;
    }
    return matrix->releasedPeak[output].load(std::memory_order_relaxed);
}

// Answers the held peak, which stands still for the hold time before it falls.
float SNQMatrixGetPeakLevelForMetering(SNQMatrix* matrix, std::size_t output)
{
    if (matrix == nullptr || output >= matrix->outputs) {
        return 0.0F;
    }
    return matrix->heldPeak[output].load(std::memory_order_relaxed);
}

SNQChannelRingBuffer* SNQChannelRingBufferCreate()
{
    return new SNQChannelRingBuffer();
}

void SNQChannelRingBufferDispose(SNQChannelRingBuffer* ring)
{
    delete ring;
}

// Writes at the write index without moving it; SNQChannelRingBufferAdvance does that once the
// block has been read.
void SNQChannelRingBufferWriteSamplesFromABL(SNQChannelRingBuffer* ring, std::size_t frames,
                                             const AudioBufferList* list, std::size_t channel)
{
    if (ring == nullptr) {
        return;
    }
    frames = std::min(frames, SNQ_INPUT_RINGBUF_FRAMES);
    const auto start = static_cast<std::size_t>(ring->writeIndex % SNQ_INPUT_RINGBUF_FRAMES);
    // The part up to the ring's end, with the rest going to its start: in a ring of 1000 frames
    // with the index at 900, 256 frames split into 100 and 156.
    const std::size_t first = std::min(frames, SNQ_INPUT_RINGBUF_FRAMES - start);
    // Silence first: the list's reads leave the ring alone for a channel it lacks.
    snq_vector::clear(ring->samples + start, first);
    snq_vector::clear(ring->samples, frames - first);
    SNQAudioBufferListReadRawSamples(list, ring->samples + start, channel, 0, first);
    SNQAudioBufferListReadRawSamples(list, ring->samples, channel, first, frames - first);
}

void SNQChannelRingBufferReadSamples(const SNQChannelRingBuffer* ring, std::int64_t delay, std::size_t count,
                                     float* destination)
{
    assert(delay < static_cast<std::int64_t>(SNQ_INPUT_RINGBUF_FRAMES) && "delay < SNQ_INPUT_RINGBUF_FRAMES");
    // The assertion disappears when NDEBUG is defined; this check still stops the program then.
    if (delay >= static_cast<std::int64_t>(SNQ_INPUT_RINGBUF_FRAMES)) {
        std::abort();
    }
    const auto frames = static_cast<std::int64_t>(SNQ_INPUT_RINGBUF_FRAMES);
    // The remainder of a negative number is negative in C++, hence the second round: index 100,
    // delay 300 and 1000 frames give −200, then 800.
    auto position = static_cast<std::size_t>(
        ((static_cast<std::int64_t>(ring->writeIndex % SNQ_INPUT_RINGBUF_FRAMES) - delay) % frames + frames) %
        frames);
    std::size_t done = 0;
    // Copies up to the ring's end and carries on from its start until `count` is reached.
    while (done < count) {
        const std::size_t piece = std::min(count - done, SNQ_INPUT_RINGBUF_FRAMES - position);
        std::copy_n(ring->samples + position, piece, destination + done);
        done += piece;
        position = 0;
    }
}

void SNQChannelRingBufferAdvance(SNQChannelRingBuffer* ring, std::size_t frames)
{
    ring->writeIndex = (ring->writeIndex + frames) % SNQ_INPUT_RINGBUF_FRAMES;
}

// The matrix stays null when the block size is refused, which is why the other members check for
// it.
Sondrel::Sondrel(std::size_t inputChannels, std::size_t outputChannels, std::size_t bufferSize)
    : m_matrix(SNQMatrixCreate(inputChannels, outputChannels, bufferSize))
{
}

// Gives up only this object's reference; a block still being processed holds its own, and
// whichever lets go last deletes the matrix.
Sondrel::~Sondrel()
{
    if (m_matrix != nullptr) {
        SNQMatrix* matrix = m_matrix;
        m_matrix = nullptr;
        SNQMatrixRelease(matrix);
    }
}

bool Sondrel::bypassAllDelays() const
{
    return m_matrix != nullptr && SNQMatrixGetGlobalDelayBypass(m_matrix);
}

void Sondrel::setBypassAllDelays(bool bypass)
{
    if (m_matrix != nullptr) {
        SNQMatrixSetGlobalDelayBypass(m_matrix, bypass ? 1 : 0);
    }
}
