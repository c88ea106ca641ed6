/*
 * Checks the mixing matrix, its meters, its per-channel ring buffer and its buffer list helpers,
 * mostly with exact expected samples. A test sets gains and delays through the C functions, fills
 * the input, processes one block and compares the output. Settings made since the last block are
 * ramped or glided to during the next one, unless SNQMatrixAdvanceSettings puts them in force
 * first, so the order of these calls decides what a test hears. Inputs that carry their own frame
 * numbers make a delay readable from the output.
 */
#include "AllocationCounter.h"

#include "audio/engine/SNQMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// A mixer with its own input and output blocks. `position` counts the frames fed so far,
// so that a delayed signal can be predicted.
class Mixer {
public:
    // The matrix and both buffer lists get the same frame count, so each process() call feeds
    // exactly the block size that the matrix was created for.
    Mixer(std::size_t inputs, std::size_t outputs, std::size_t frames, bool interleaved = false)
        : sondrel(inputs, outputs, frames), input(inputs, frames, interleaved), output(outputs, frames, interleaved)
    {
    }

    SNQMatrix* m() const { return sondrel.matrix(); }

    // Main, every input and every output at unity, at once.
    void unityMains()
    {
        // A new matrix is silent, so each gain on the path has to be raised before anything is
        // heard. The crosspoints are left alone: after this call nothing is routed yet.
        SNQMatrixSetMainGain(m(), 1.0F);
        for (std::size_t i = 0; i < input.channels(); ++i) {
            SNQMatrixSetInputGain(m(), i, 1.0F);
        }
        for (std::size_t o = 0; o < output.channels(); ++o) {
            SNQMatrixSetOutputGain(m(), o, 1.0F);
        }
        // Puts the gains in force now. Without it the next block would ramp up from silence and
        // the exact comparisons in the tests would fail.
        SNQMatrixAdvanceSettings(m());
    }

    // Unity mains and input 0 onto output 0 at unity, at once.
    void routeFirstInputToFirstOutput()
    {
        unityMains();
        SNQMatrixSetCrosspoint(m(), 0, 0, 0, 1.0F);
        SNQMatrixAdvanceSettings(m());
    }

    void fillInput(std::size_t channel, float value)
    {
        for (std::size_t k = 0; k < input.frames(); ++k) {
            input.sample(channel, k) = value;
        }
    }

    // Frame f of the stream (counted from 0 over all blocks) carries the value f + 1.
    void fillInputWithFrameNumbers(std::size_t channel)
    {
        // Counting from 1 keeps 0 free to mean silence from before the stream began. With position
        // 256, frame 0 of the block carries 257. A float holds whole numbers exactly up to
        // 16777216, far above what the tests feed, so the values can be compared exactly.
        for (std::size_t k = 0; k < input.frames(); ++k) {
            input.sample(channel, k) = static_cast<float>(position + k + 1);
        }
    }

    // Moves position on after the block, so frame numbers must be filled in before the call, and a
    // test that needs the block's first frame must read position before it too. If the assertion
    // fails, it leaves only this method: position stays where it was and the calling test runs on.
    void process()
    {
        ASSERT_EQ(SNQMatrixProcess(m(), input.list(), output.list()), 0);
        position += input.frames();
    }

    // Reads through sample(), so that interleaved and separate buffers give the same plain vector
    // and the tests can compare either layout in one way.
    std::vector<float> out(std::size_t channel) const
    {
        std::vector<float> samples(output.frames());
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = output.sample(channel, k);
        }
        return samples;
    }

    Sondrel sondrel;
    AudioBufferListStorage input;
    AudioBufferListStorage output;
    std::size_t position = 0;
};

TEST(SNQMatrix, ANewMixerIsSilentWhateverItsInput)
{
    Mixer mixer(3, 2, 64);
    for (std::size_t i = 0; i < 3; ++i) {
        mixer.fillInput(i, 0.75F);
    }
    for (std::size_t o = 0; o < 2; ++o) {
        for (std::size_t k = 0; k < 64; ++k) {
            // Old content in the output, so that the zeros expected below must have been written
            // by the mixer. A block that was merely skipped would leave 9.
            mixer.output.sample(o, k) = 9.0F;
        }
    }
    mixer.process();
    for (std::size_t o = 0; o < 2; ++o) {
        EXPECT_EQ(mixer.out(o), std::vector<float>(64, 0.0F)) << "output " << o;
    }
    EXPECT_EQ(SNQMatrixGetMainRMSLevel(mixer.m()), 0.0F);
    EXPECT_EQ(SNQMatrixGetOutputChannelCount(mixer.m()), 2u);
}

// Every output is the sum over the inputs of input × input gain × crosspoint × output
// gain × main gain, in either buffer layout.
TEST(SNQMatrix, MixesTheProductOfAllFourGains)
{
    // The gains are powers of two or zero, so the products are exact in floating point and can be
    // compared without a tolerance.
    for (const bool interleaved : {false, true}) {
        Mixer mixer(2, 2, 32, interleaved);
        SNQMatrixSetMainGain(mixer.m(), 2.0F);
        SNQMatrixSetInputGain(mixer.m(), 0, 0.5F);
        SNQMatrixSetInputGain(mixer.m(), 1, 1.0F);
        SNQMatrixSetOutputGain(mixer.m(), 0, 1.0F);
        SNQMatrixSetOutputGain(mixer.m(), 1, 0.25F);
        SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 1.0F);
        SNQMatrixSetCrosspoint(mixer.m(), 1, 0, 0, 0.5F);
        const float row[] = {0.0F, 1.0F};
        // A row belongs to one input and holds one gain for each output. This one sets input 1 to
        // 0 on output 0, replacing the 0.5 set just before, and to 1 on output 1. Output 1 then
        // carries 0.5 × 1 × 1 × 0.25 × 2 = 0.25, and output 0 carries 1.
        ASSERT_EQ(SNQMatrixSetCrosspointGainsOnRow(mixer.m(), 1, row), 0);
        SNQMatrixAdvanceSettings(mixer.m());
        mixer.fillInput(0, 1.0F);
        mixer.fillInput(1, 0.5F);
        mixer.process();
        // Output 0 hears input 0 only: the row write silenced (1, 0).
        EXPECT_EQ(mixer.out(0), std::vector<float>(32, 1.0F * 0.5F * 1.0F * 1.0F * 2.0F)) << interleaved;
        EXPECT_EQ(mixer.out(1), std::vector<float>(32, 0.5F * 1.0F * 1.0F * 0.25F * 2.0F)) << interleaved;
    }
}

TEST(SNQMatrix, ACrosspointRampReachesItsTargetOnTheFirstFrameOfTheNextBlock)
{
    // 480 is not a power of two, so k / 480 is mostly rounded. The exact comparison below
    // therefore asks for the quotient itself, where a gain built up by repeated addition could
    // drift away from it.
    for (const std::size_t n : {std::size_t{64}, std::size_t{480}, std::size_t{512}}) {
        Mixer mixer(1, 1, n);
        mixer.unityMains();
        mixer.fillInput(0, 1.0F);
        ASSERT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 1.0F), 0);
        mixer.process();
        const std::vector<float> ramp = mixer.out(0);
        for (std::size_t k = 0; k < n; ++k) {
            // Frame 0 still has the old gain, 0, and the last frame stops one step short of the
            // target: 63/64 for a block of 64. The target itself belongs to frame 0 of the next
            // block, so the two blocks join without a repeated value.
            ASSERT_EQ(ramp[k], static_cast<float>(k) / static_cast<float>(n)) << "N " << n << " frame " << k;
        }
        mixer.process();
        EXPECT_EQ(mixer.out(0), std::vector<float>(n, 1.0F)) << n;
    }
}

TEST(SNQMatrix, AdvancingTheSettingsSkipsTheRamp)
{
    Mixer mixer(1, 1, 64);
    mixer.unityMains();
    mixer.fillInput(0, 1.0F);
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 1.0F);
    // The same change as in the ramp test above, but put in force before the block, so frame 0
    // already plays at full gain.
    ASSERT_EQ(SNQMatrixAdvanceSettings(mixer.m()), 0);
    mixer.process();
    EXPECT_EQ(mixer.out(0), std::vector<float>(64, 1.0F));
}

TEST(SNQMatrix, SeveralChangesBetweenTwoBlocksGiveOneRampToTheLast)
{
    Mixer mixer(1, 1, 64);
    mixer.unityMains();
    mixer.fillInput(0, 1.0F);
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 0.25F);
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 3.0F);
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 0.5F);
    mixer.process();
    const std::vector<float> ramp = mixer.out(0);
    for (std::size_t k = 0; k < 64; ++k) {
        // The ramp runs straight from 0 to 0.5, for example 0.25 at frame 32. The 0.25 and 3.0 set
        // earlier leave no trace, as only the last value before a block counts.
        ASSERT_FLOAT_EQ(ramp[k], 0.5F * static_cast<float>(k) / 64.0F) << k;
    }
    mixer.process();
    EXPECT_EQ(mixer.out(0), std::vector<float>(64, 0.5F));
}

TEST(SNQMatrix, ASilencedOutputIsClearedAndItsMetersOnlyDecay)
{
    Mixer mixer(1, 2, 64);
    mixer.unityMains();
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 0, 1.0F);
    SNQMatrixSetCrosspoint(mixer.m(), 0, 1, 0, 1.0F);
    SNQMatrixAdvanceSettings(mixer.m());
    mixer.fillInput(0, 0.5F);
    mixer.process();
    // After a block held at 0.5 the level reads 0.5. It is the starting point for the decay
    // checked below.
    const float released = SNQMatrixGetPostAveragePowerLevel(mixer.m(), 1);
    ASSERT_EQ(released, 0.5F);

    // The advance that follows makes the cut immediate. Otherwise the next block would be a
    // fade-out instead of silence.
    SNQMatrixSetOutputGain(mixer.m(), 1, 0.0F);
    SNQMatrixAdvanceSettings(mixer.m());
    for (std::size_t k = 0; k < 64; ++k) {
        // Stale samples again: an output with no gain must be cleared, not left as it was.
        mixer.output.sample(1, k) = 7.0F;
    }
    mixer.process();
    EXPECT_EQ(mixer.out(1), std::vector<float>(64, 0.0F));
    EXPECT_EQ(mixer.out(0), std::vector<float>(64, 0.5F));
    const float decayed = SNQMatrixGetPostAveragePowerLevel(mixer.m(), 1);
    // The sound stops at once but the meter falls gradually, so after one silent block it lies
    // strictly between 0 and its old value.
    EXPECT_LT(decayed, released);
    EXPECT_GT(decayed, 0.0F);
}

// Frame f carries f + 1, so the value heard at a delay tells the delay.
float heardAtDelay(std::size_t frame, int delay)
{
    // The frame is made signed before the delay is taken off, as an unsigned difference would wrap
    // to a huge number. Frame 5 at delay 7 gives -2, before the stream, hence silence. Frame 7
    // gives 0 and so the value 1.
    const auto f = static_cast<long>(frame) - delay;
    return f < 0 ? 0.0F : static_cast<float>(f + 1);
}

TEST(SNQMatrix, ADelayChangeOfMoreThanOneBlockJumpsAndOfOneBlockGlides)
{
    constexpr std::size_t n = 256;
    struct Case {
        int from;
        int to;
        bool glides;
    };
    // The pairs sit on both sides of the limit, in both directions: 0 to 256 and 1000 to 744
    // change by exactly one block and glide, while 0 to 257 and 1000 to 743 are one frame over and
    // jump. 300 to 340 is a small change well inside it.
    for (const Case& c : {Case{0, static_cast<int>(n), true}, Case{0, static_cast<int>(n) + 1, false},
                          Case{1000, 1000 - static_cast<int>(n), true}, Case{1000, 1000 - static_cast<int>(n) - 1, false},
                          Case{300, 340, true}}) {
        Mixer mixer(1, 1, n);
        mixer.unityMains();
        SNQMatrixSetCrosspoint(mixer.m(), 0, 0, c.from, 1.0F);
        // Makes the first delay take effect without a glide, so that the change under test is the
        // only one.
        SNQMatrixAdvanceSettings(mixer.m());
        // Enough history for every delay of the table.
        for (int b = 0; b < 8; ++b) {
            // Eight blocks give 2048 frames, more than the longest delay of 1000, so no value
            // checked below comes from before the stream.
            mixer.fillInputWithFrameNumbers(0);
            mixer.process();
        }
        ASSERT_EQ(SNQMatrixGetCrosspointDelay(mixer.m(), 0, 0), c.from);

        SNQMatrixSetCrosspoint(mixer.m(), 0, 0, c.to, 1.0F);
        // Read before process() moves it on. It is 2048 here, the stream frame at the head of the
        // block under test.
        const std::size_t blockStart = mixer.position;
        mixer.fillInputWithFrameNumbers(0);
        mixer.process();
        const std::vector<float> changed = mixer.out(0);
        EXPECT_EQ(SNQMatrixGetCrosspointDelay(mixer.m(), 0, 0), c.to);
        if (c.glides) {
            // Starts where the old delay was, ends where the new one is, and is neither
            // in between.
            EXPECT_EQ(changed.front(), heardAtDelay(blockStart, c.from)) << c.from << "→" << c.to;
            // Unlike a gain ramp, a glide has arrived by the last frame of its own block. For 0 to
            // 256 the first frame gives 2049 at the old delay and the last, stream frame 2303,
            // gives 2048 at the new one.
            EXPECT_EQ(changed.back(), heardAtDelay(blockStart + n - 1, c.to)) << c.from << "→" << c.to;
            // Tells a glide from a jump at either end. For 300 to 340 the middle frame would be
            // 1877 at the old delay and 1837 at the new one, and it must be neither.
            EXPECT_NE(changed[n / 2], heardAtDelay(blockStart + n / 2, c.from));
            EXPECT_NE(changed[n / 2], heardAtDelay(blockStart + n / 2, c.to));
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                // A jump leaves no transition: frame 0 is already at the new delay.
                ASSERT_EQ(changed[k], heardAtDelay(blockStart + k, c.to)) << c.from << "→" << c.to << " frame " << k;
            }
        }
        // The block after plays at the new delay throughout.
        const std::size_t nextStart = mixer.position;
        mixer.fillInputWithFrameNumbers(0);
        mixer.process();
        const std::vector<float> after = mixer.out(0);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(after[k], heardAtDelay(nextStart + k, c.to)) << c.from << "→" << c.to << " frame " << k;
        }
    }
}

// Each glide step is a cross-fade between two whole-frame offsets, so the output never
// jumps by the delay change.
TEST(SNQMatrix, AGlideMovesSmoothlyWithoutJumps)
{
    constexpr std::size_t n = 128;
    Mixer mixer(1, 1, n);
    mixer.routeFirstInputToFirstOutput();
    for (int b = 0; b < 4; ++b) {
        mixer.fillInputWithFrameNumbers(0);
        mixer.process();
    }
    // A change of exactly one block, the largest that still glides.
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, static_cast<int>(n), 1.0F);
    mixer.fillInputWithFrameNumbers(0);
    mixer.process();
    const std::vector<float> glide = mixer.out(0);
    // The output starts at 513 (stream frame 512, no delay) and ends at 512 (stream frame 639,
    // delay 128), so it stays nearly level over the block while the input climbs by 127. The small
    // allowance covers rounding in the cross-fades.
    for (std::size_t k = 1; k < n; ++k) {
        // A ramp rises by 1 a frame; the glide slows it (the delay grows by 16 frames
        // every 16 frames) but never jumps, as a jump to the new delay would by N.
        EXPECT_LE(std::abs(glide[k] - glide[k - 1]), 1.0F + 1e-3F) << k;
    }
}

TEST(SNQMatrix, TheDelayBypassReadsEveryInputUndelayedAndKeepsTheDelays)
{
    constexpr std::size_t n = 64;
    Mixer mixer(1, 1, n);
    mixer.unityMains();
    // The delay is longer than a block, so without the bypass the first block would be silent
    // throughout, and its first frame could not be 1.
    SNQMatrixSetCrosspoint(mixer.m(), 0, 0, 100, 1.0F);
    SNQMatrixAdvanceSettings(mixer.m());
    EXPECT_FALSE(mixer.sondrel.bypassAllDelays());
    mixer.sondrel.setBypassAllDelays(true);
    EXPECT_TRUE(SNQMatrixGetGlobalDelayBypass(mixer.m()));
    for (int b = 0; b < 3; ++b) {
        const std::size_t start = mixer.position;
        mixer.fillInputWithFrameNumbers(0);
        mixer.process();
        EXPECT_EQ(mixer.out(0).front(), heardAtDelay(start, 0));
    }
    // The bypass only changes where the inputs are read. The stored delay must survive it, or
    // switching back would lose the user's setting.
    EXPECT_EQ(SNQMatrixGetCrosspointDelay(mixer.m(), 0, 0), 100);

    mixer.sondrel.setBypassAllDelays(false);
    const std::size_t start = mixer.position;
    mixer.fillInputWithFrameNumbers(0);
    mixer.process();
    // The block starts at frame 192, so its first frame must carry 93, from stream frame 92. That
    // frame arrived while the bypass was on, which shows that the history went on being recorded.
    // It also shows that the delay returns at once: a glide would begin at 193.
    EXPECT_EQ(mixer.out(0).front(), heardAtDelay(start, 100));
    // Only the value 1 turns the bypass on.
    SNQMatrixSetGlobalDelayBypass(mixer.m(), 2);
    EXPECT_FALSE(SNQMatrixGetGlobalDelayBypass(mixer.m()));
}

TEST(SNQMatrix, ResultCodesForANullMatrixAndIndexesOutOfRange)
{
    const float row[] = {1.0F, 1.0F};
    AudioBufferListStorage block(2, 64);
    EXPECT_EQ(SNQMatrixSetMainGain(nullptr, 1.0F), -1);
    EXPECT_EQ(SNQMatrixSetInputGain(nullptr, 0, 1.0F), -1);
    EXPECT_EQ(SNQMatrixSetOutputGain(nullptr, 0, 1.0F), -1);
    EXPECT_EQ(SNQMatrixSetCrosspoint(nullptr, 0, 0, 0, 1.0F), -1);
    EXPECT_EQ(SNQMatrixSetCrosspointGainsOnRow(nullptr, 0, row), -1);
    EXPECT_EQ(SNQMatrixSetGlobalDelayBypass(nullptr, 1), -1);
    EXPECT_EQ(SNQMatrixAdvanceSettings(nullptr), -1);
    EXPECT_EQ(SNQMatrixProcess(nullptr, block.list(), block.list()), -1);
    // A null matrix reports the bypass as on, while the other getters return zero for it.
    EXPECT_TRUE(SNQMatrixGetGlobalDelayBypass(nullptr));
    EXPECT_EQ(SNQMatrixGetOutputChannelCount(nullptr), 0u);
    EXPECT_EQ(SNQMatrixGetCrosspointDelay(nullptr, 0, 0), 0u);
    EXPECT_EQ(SNQMatrixGetMainRMSLevel(nullptr), 0.0F);
    EXPECT_EQ(SNQMatrixGetPostAveragePowerLevel(nullptr, 0), 0.0F);
    EXPECT_EQ(SNQMatrixGetPeakLevelForMetering(nullptr, 0), 0.0F);

    Mixer mixer(2, 2, 64);
    mixer.unityMains();
    // The route that must still be intact at the end. Each refused call below would alter the
    // sound if part of it got through.
    SNQMatrixSetCrosspoint(mixer.m(), 1, 1, 7, 1.0F);
    SNQMatrixAdvanceSettings(mixer.m());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The first value is usable and only the second is not. Were the row written as it is checked,
    // input 1 would reach output 0 at 0.5, which the silence on output 0 at the end rules out.
    const float badRow[] = {0.5F, nan};
    // Valid indexes are 0 and 1 here, so 2 is the first one out of range. The refusal is -2, which
    // a caller can tell from the -1 for a null matrix.
    EXPECT_EQ(SNQMatrixSetInputGain(mixer.m(), 2, 0.5F), -2);
    EXPECT_EQ(SNQMatrixSetOutputGain(mixer.m(), 2, 0.5F), -2);
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 2, 1, 0, 0.5F), -2);
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 1, 2, 0, 0.5F), -2);
    EXPECT_EQ(SNQMatrixSetCrosspointGainsOnRow(mixer.m(), 2, row), -2);
    // Values the mixer cannot use are refused like a bad index, whole rows included.
    EXPECT_EQ(SNQMatrixSetMainGain(mixer.m(), nan), -2);
    EXPECT_EQ(SNQMatrixSetInputGain(mixer.m(), 1, inf), -2);
    EXPECT_EQ(SNQMatrixSetOutputGain(mixer.m(), 1, -inf), -2);
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 1, 1, 0, nan), -2);
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 1, 1, -1, 0.5F), -2);
    // Delays run from 0 to SNQ_MAX_CROSSPOINT_DELAY inclusive. One more is refused here, and the
    // last line of the test sets the limit itself with success.
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 1, 1, SNQ_MAX_CROSSPOINT_DELAY + 1, 0.5F), -2);
    EXPECT_EQ(SNQMatrixSetCrosspointGainsOnRow(mixer.m(), 1, badRow), -2);
    EXPECT_EQ(SNQMatrixGetCrosspointDelay(mixer.m(), 2, 0), 0u);
    EXPECT_EQ(SNQMatrixGetPostAveragePowerLevel(mixer.m(), 2), 0.0F);
    EXPECT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 2), 0.0F);

    // Nothing changed: input 1 still reaches output 1 at unity, after delay 7.
    mixer.fillInput(1, 1.0F);
    // A refused setter that had still left a target behind would start a ramp in this block, so
    // full gain at frame 63 also shows that nothing is pending.
    mixer.process();
    const std::vector<float> out = mixer.out(1);
    EXPECT_EQ(out[6], 0.0F);
    EXPECT_EQ(out[7], 1.0F);
    EXPECT_EQ(out[63], 1.0F);
    EXPECT_EQ(mixer.out(0), std::vector<float>(64, 0.0F));
    EXPECT_EQ(SNQMatrixSetCrosspoint(mixer.m(), 1, 1, SNQ_MAX_CROSSPOINT_DELAY, 0.5F), 0);
}

TEST(SNQMatrix, BlockSizesTheRingCannotGlideAreRefused)
{
    EXPECT_EQ(SNQMatrixCreate(2, 2, 0), nullptr);
    EXPECT_EQ(SNQMatrixCreate(2, 2, SNQ_MAX_BLOCK_SIZE + 1), nullptr);
    // A refused size leaves the wrapper with a null matrix, and its methods have to cope with
    // that. Its bypass reads as off, although the C getter answers true for null, so the wrapper
    // does not just pass that answer on.
    Sondrel refused(2, 2, 0);
    EXPECT_EQ(refused.matrix(), nullptr);
    EXPECT_FALSE(refused.bypassAllDelays());
    refused.setBypassAllDelays(true);

    // The largest block still glides the largest delay.
    Mixer largest(1, 1, SNQ_MAX_BLOCK_SIZE);
    largest.unityMains();
    SNQMatrixSetCrosspoint(largest.m(), 0, 0, SNQ_MAX_CROSSPOINT_DELAY - static_cast<int>(SNQ_MAX_BLOCK_SIZE), 1.0F);
    SNQMatrixAdvanceSettings(largest.m());
    largest.process();
    // The change is exactly one block, so it glides, and it ends at the longest delay with the
    // largest block. This is the furthest back that a glide can have to read.
    SNQMatrixSetCrosspoint(largest.m(), 0, 0, SNQ_MAX_CROSSPOINT_DELAY, 1.0F);
    largest.process();
    EXPECT_EQ(SNQMatrixGetCrosspointDelay(largest.m(), 0, 0), SNQ_MAX_CROSSPOINT_DELAY);
}

// One output at unity fed `value` on its first frame and `rest` elsewhere.
void processPeakBlock(Mixer& mixer, float value, float rest = 0.0F)
{
    // The fill covers the whole channel, frame 0 included, so the single value has to be written
    // after it.
    mixer.fillInput(0, rest);
    mixer.input.sample(0, 0) = value;
    mixer.process();
}

TEST(SNQMatrixMeters, APeakHoldsFor71BlocksOf512AndThenDecays)
{
    constexpr std::size_t n = 512;
    Mixer mixer(1, 1, n);
    mixer.routeFirstInputToFirstOutput();
    // The decay per block: a held peak loses half its height in 2 × 4800 frames once released. A
    // block of 512 is 1/9.375 of 4800 frames, so h = 2^(-0.5 / 9.375), about 0.964. It is worked
    // out in the same mix of float and double for an exact comparison.
    const float h = static_cast<float>(std::pow(2.0, -0.5 / static_cast<double>(4800.0F / 512.0F)));

    processPeakBlock(mixer, 0.8F);
    ASSERT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.8F);
    // The block with the peak is not counted in the hold. The 71 after it still read 0.8, the 72nd
    // reads 0.8 × h, about 0.771, and the 73rd is multiplied by h once more.
    for (int block = 1; block <= 71; ++block) {
        processPeakBlock(mixer, 0.0F);
        ASSERT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.8F) << "block " << block;
    }
    processPeakBlock(mixer, 0.0F);
    EXPECT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.8F * h);
    processPeakBlock(mixer, 0.0F);
    EXPECT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.8F * h * h);
}

TEST(SNQMatrixMeters, OnlyAGreaterPeakRestartsTheHold)
{
    constexpr std::size_t n = 512;
    Mixer mixer(1, 1, n);
    mixer.routeFirstInputToFirstOutput();

    processPeakBlock(mixer, 0.5F);
    for (int block = 0; block < 40; ++block) {
        processPeakBlock(mixer, 0.0F);
    }
    // An equal peak 40 blocks on does not restart the hold: it still ends 71 blocks
    // after the first peak.
    processPeakBlock(mixer, 0.5F);
    // The 40 silent blocks, the equal peak and these 30 make 71 since the first peak, the last
    // block of its hold. The next block must already decay; had the hold been restarted, it would
    // still read 0.5.
    for (int block = 0; block < 30; ++block) {
        processPeakBlock(mixer, 0.0F);
    }
    ASSERT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.5F);
    processPeakBlock(mixer, 0.0F);
    EXPECT_LT(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.5F);

    // A greater one does, and holds at its own value.
    processPeakBlock(mixer, 0.9F);
    // The new hold again lasts a full 71 blocks, counted from the greater peak, with nothing
    // carried over from the hold that had run out.
    for (int block = 0; block < 71; ++block) {
        processPeakBlock(mixer, 0.0F);
    }
    EXPECT_EQ(SNQMatrixGetPeakLevelForMetering(mixer.m(), 0), 0.9F);
}

TEST(SNQMatrixMeters, LevelsHalveEvery4800FramesOfSilenceAt480)
{
    constexpr std::size_t n = 480;
    Mixer mixer(1, 1, n);
    mixer.routeFirstInputToFirstOutput();
    mixer.fillInput(0, 0.8F);
    mixer.process();
    ASSERT_FLOAT_EQ(SNQMatrixGetMainRMSLevel(mixer.m()), 0.8F);
    ASSERT_EQ(SNQMatrixGetPostAveragePowerLevel(mixer.m(), 0), 0.8F);
    mixer.fillInput(0, 0.0F);
    for (const float expected : {0.4F, 0.2F, 0.1F}) {
        // Ten blocks of 480 make 4800 frames, the time in which both levels halve, so each block
        // multiplies by 2^(-1/10), about 0.933. Ten rounded products need a small tolerance.
        for (int block = 0; block < 10; ++block) {
            mixer.process();
        }
        EXPECT_NEAR(SNQMatrixGetMainRMSLevel(mixer.m()), expected, expected * 1e-5F);
        EXPECT_NEAR(SNQMatrixGetPostAveragePowerLevel(mixer.m(), 0), expected, expected * 1e-5F);
    }
}

TEST(SNQMatrixMeters, ANegativeBlockHasANegativePeakAndTheReleaseGoesOn)
{
    Mixer mixer(1, 1, 64);
    mixer.routeFirstInputToFirstOutput();
    processPeakBlock(mixer, 0.6F);
    const float released = SNQMatrixGetPostAveragePowerLevel(mixer.m(), 0);
    // Not one sample is positive: the highest is the -0.1 on the first frame, the others are -0.5.
    // Such a block cannot lift the output's level, which goes on falling.
    processPeakBlock(mixer, -0.1F, -0.5F);
    // The release for one block of 64 frames, 1/75 of 4800: 2^(-1/75), about 0.991.
    const float r = static_cast<float>(std::pow(2.0, -1.0 / static_cast<double>(4800.0F / 64.0F)));
    EXPECT_EQ(SNQMatrixGetPostAveragePowerLevel(mixer.m(), 0), released * r);
    // The RMS takes the magnitude.
    EXPECT_GT(SNQMatrixGetMainRMSLevel(mixer.m()), 0.49F);
}

// The main RMS is the root mean square of the outputs' levels.
TEST(SNQMatrixMeters, TheMainLevelCombinesEveryOutput)
{
    Mixer mixer(1, 2, 64);
    mixer.routeFirstInputToFirstOutput();
    mixer.fillInput(0, 0.6F);
    mixer.process();
    // The silent second output still counts in the mean: (0.36 + 0) / 2 = 0.18, whose root is
    // about 0.424, not 0.6.
    EXPECT_FLOAT_EQ(SNQMatrixGetMainRMSLevel(mixer.m()), std::sqrt(0.36F / 2.0F));
}

TEST(SNQChannelRingBuffer, WritesAcrossTheEndAndReadsBackAtADelay)
{
    SNQChannelRingBuffer* ring = SNQChannelRingBufferCreate();
    constexpr std::size_t n = 100;
    AudioBufferListStorage block(1, n);
    // Write index 60 frames before the end: the block wraps.
    SNQChannelRingBufferAdvance(ring, SNQ_INPUT_RINGBUF_FRAMES - 60);
    for (std::size_t k = 0; k < n; ++k) {
        block.sample(0, k) = static_cast<float>(k + 1);
    }
    // Values 1 to 60 fill the slots up to the end and 61 to 100 go on from slot 0 to slot 39.
    // Writing does not move the write index; the separate advance below does, and wraps it to 40.
    SNQChannelRingBufferWriteSamplesFromABL(ring, n, block.list(), 0);
    EXPECT_EQ(ring->samples[SNQ_INPUT_RINGBUF_FRAMES - 1], 60.0F);
    EXPECT_EQ(ring->samples[0], 61.0F);
    EXPECT_EQ(ring->samples[39], 100.0F);
    SNQChannelRingBufferAdvance(ring, n);
    EXPECT_EQ(ring->writeIndex, 40u);

    std::vector<float> read(30);
    // A delay counts back from the write index. The newest value, 100, is one frame back, so 70
    // back is 31. The 30 frames read are the last 30 slots of the ring, the values 31 to 60.
    SNQChannelRingBufferReadSamples(ring, 70, 30, read.data());
    for (std::size_t k = 0; k < 30; ++k) {
        EXPECT_EQ(read[k], static_cast<float>(31 + k)) << k;
    }
    // A channel the list lacks is written as silence, not left as old audio.
    SNQChannelRingBufferWriteSamplesFromABL(ring, n, block.list(), 3);
    std::vector<float> silence(n, 1.0F);
    // The index has not moved since the silent write, so delay 0 reads the very frames just
    // written. The vector starts at 1 so that zeros must come from the ring.
    SNQChannelRingBufferReadSamples(ring, 0, n, silence.data());
    EXPECT_EQ(silence, std::vector<float>(n, 0.0F));
    SNQChannelRingBufferDispose(ring);
}

TEST(SNQAudioBufferList, FindsChannelsAcrossMixedBuffersAndStaysInsideThem)
{
    std::vector<float> mono(8, 0.0F);
    std::vector<float> stereo(16, 0.0F);
    // Channels are numbered on through the buffers: 0 is the mono one, 1 and 2 are the two halves
    // of the stereo one, and 3 belongs to the buffer without memory.
    AudioBuffer buffers[] = {{1, 8, mono.data()}, {2, 8, stereo.data()}, {1, 8, nullptr}};
    AudioBufferList list{buffers, 3};
    const std::vector<float> ones(8, 1.0F);
    SNQAudioBufferListWriteRawSamples(ones.data(), &list, 2, 8);
    for (std::size_t k = 0; k < 8; ++k) {
        // Channel 2 is the second sample of each stereo pair. Its neighbour, channel 1, must stay
        // untouched.
        EXPECT_EQ(stereo[2 * k], 0.0F);
        EXPECT_EQ(stereo[2 * k + 1], 1.0F);
    }
    // Channel 3 has no memory and channel 4 does not exist: nothing happens.
    SNQAudioBufferListWriteRawSamples(ones.data(), &list, 3, 8);
    SNQAudioBufferListWriteRawSamples(ones.data(), &list, 4, 8);
    SNQAudioBufferListClearChannel(&list, 3, 8);

    std::vector<float> read(6, 5.0F);
    // Starts at frame 4 of 8 and asks for 6, so four frames exist and two lie past the end. Those
    // two must be written as 0, as the vector starts at 5.
    SNQAudioBufferListReadRawSamples(&list, read.data(), 2, 4, 6);
    // Frames past the buffer's capacity read as silence.
    EXPECT_EQ(read, (std::vector<float>{1.0F, 1.0F, 1.0F, 1.0F, 0.0F, 0.0F}));
    // A longer write stops at the capacity.
    const std::vector<float> many(20, 2.0F);
    SNQAudioBufferListWriteRawSamples(many.data(), &list, 0, 20);
    EXPECT_EQ(mono, std::vector<float>(8, 2.0F));
    // Asks for 100 frames of a buffer that holds 8; clearing stops at the capacity, like writing.
    SNQAudioBufferListClearChannel(&list, 2, 100);
    EXPECT_EQ(stereo, std::vector<float>(16, 0.0F));
}

TEST(SNQMatrix, ProcessingAllocatesNothing)
{
    Mixer mixer(4, 3, 256);
    mixer.unityMains();
    for (std::size_t i = 0; i < 4; ++i) {
        // Input 3 shares output 0 with input 0, and the delays are 0, 10, 20 and 30, so the blocks
        // cover summing as well as delayed reads.
        SNQMatrixSetCrosspoint(mixer.m(), i, i % 3, static_cast<int>(i) * 10, 0.5F);
        mixer.fillInput(i, 0.25F);
    }
    SNQMatrixAdvanceSettings(mixer.m());
    std::size_t allocations = 0;
    {
        // Created only once the mixer is set up, as building it may allocate. The count is taken
        // while the counter still exists and checked after the block.
        tovratest::AllocationCounter counter;
        for (int block = 0; block < 4; ++block) {
            // A ramp and a glide on the way.
            SNQMatrixSetCrosspoint(mixer.m(), 1, 1, 100 + block * 50, 0.25F * static_cast<float>(block));
            SNQMatrixProcess(mixer.m(), mixer.input.list(), mixer.output.list());
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
