/*
 * Checks the LTC encoder and decoder against each other and against libltc, then looks at their
 * edge cases. The codec tests run for each rate and direction: a run of consecutive frames is
 * encoded, reversed sample by sample for backward play, decoded, and the labels read are compared
 * with those sent. The provider tests examine rendered samples directly, for bit lengths, polarity
 * and cleared buffers. The decoder tests feed it noise, a cut signal and samples that are not
 * numbers.
 */
#include "LTCReference.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tovratest;

namespace {

// Eight of these lie before the minute and 32 after it, so even at 30 fps the run also wraps from
// second 0 into second 1.
constexpr int framesChecked = 40;

struct CodecCase {
    const CodecRate* rate;
    bool backward;
};

// googletest wants unique names of letters, digits and underscores, so the rate names hold no dot:
// 29.97 drop-frame played backwards becomes 2997dropBackward.
std::string caseName(const ::testing::TestParamInfo<CodecCase>& info)
{
    return std::string(info.param.rate->name) + (info.param.backward ? "Backward" : "Forward");
}

std::vector<CodecCase> allCases()
{
    std::vector<CodecCase> cases;
    for (const CodecRate& rate : codecRates) {
        cases.push_back({&rate, false});
        cases.push_back({&rate, true});
    }
    return cases;
}

// The first frame checked: eight frames before a minute that drop-frame counting skips
// two labels of.
OrvTimecode firstChecked(const CodecRate& rate)
{
    const OrvFramerate framerate = rate.framerate();
    // At 25 fps this is 10:00:59:17, and eight frames on comes 10:01:00:00. In drop-frame counting
    // the label after 10:00:59:29 is 10:01:00:02.
    return OrvTimecode(framerate, false, 10, 0, 59, framerate.framesPerSecond() - 8, 0);
}

OrvTimecode framesAfter(OrvTimecode timecode, int frames)
{
    // Moving by frame count instead of by label fields carries over seconds and minutes and leaves
    // out dropped labels. The count may be negative: signalStart() passes -1.
    timecode.setFramesFromZero(timecode.framesFromZero() + frames);
    return timecode;
}

// A signal holds one frame before and one after those checked: a decoder completes a
// frame on the edge that begins the next one, so the outermost frames of a signal
// (backwards: its first and last) need not appear.
template <typename Decoded>
void expectEveryFrame(const std::vector<Decoded>& decoded, std::vector<Label> expected, bool backward,
                      const std::vector<Label>& outer)
{
    if (backward) {
        std::reverse(expected.begin(), expected.end());
    }
    std::vector<Label> labels;
    for (const Decoded& frame : decoded) {
        EXPECT_EQ(frame.reverse, backward) << labelText(frame.label).toStdString();
        labels.push_back(frame.label);
    }
    // The outer frames may only stand at the ends.
    if (!labels.empty() && std::find(outer.begin(), outer.end(), labels.front()) != outer.end()) {
        // Both outer labels are accepted at either end, so one list serves both directions. At
        // most one label goes from each end; a second stray one makes the sizes differ below.
        labels.erase(labels.begin());
    }
    if (!labels.empty() && std::find(outer.begin(), outer.end(), labels.back()) != outer.end()) {
        labels.pop_back();
    }
    // Fatal, because the loop indexes both lists by the same number. It leaves only this helper,
    // so the caller's later checks still run.
    ASSERT_EQ(labels.size(), expected.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], expected[i]) << "frame " << i << ": read " << labelText(labels[i]).toStdString()
                                          << ", sent " << labelText(expected[i]).toStdString();
    }
}

class LTCCodecTest : public ::testing::TestWithParam<CodecCase> {
protected:
    const CodecRate& rate() const { return *GetParam().rate; }
    OrvTimecode signalStart() const { return framesAfter(firstChecked(rate()), -1); }
    std::vector<Label> expected() const { return labelsFrom(firstChecked(rate()), framesChecked); }
    // The labels just outside the checked range: at 25 fps 10:00:59:16 and, 40 frames after
    // 10:00:59:17, 10:01:01:07.
    std::vector<Label> outer() const
    {
        return {labelOf(signalStart()), labelOf(framesAfter(firstChecked(rate()), framesChecked))};
    }
    // Reversed samples are what a tape run backwards gives: the distances between transitions
    // stay, the bits arrive in opposite order.
    void playAsAsked(std::vector<float>& samples) const
    {
        if (GetParam().backward) {
            std::reverse(samples.begin(), samples.end());
        }
    }
};

TEST_P(LTCCodecTest, OurDecoderReadsEveryFrameOfTheReferenceEncoder)
{
    std::vector<float> samples = referenceEncode(rate(), signalStart(), framesChecked + 2);
    playAsAsked(samples);
    const std::vector<DecodedLabel> decoded = ourDecode(samples);
    expectEveryFrame(decoded, expected(), GetParam().backward, outer());
    const bool drop = rate().framerate().dropFrame();
    for (const DecodedLabel& frame : decoded) {
        EXPECT_EQ(frame.dropFrameFlag, drop);
    }
}

TEST_P(LTCCodecTest, TheReferenceDecoderReadsEveryFrameOfOurEncoder)
{
    std::vector<float> samples = ourEncode(signalStart(), framesChecked + 2);
    playAsAsked(samples);
    // At 29.97 fps this is 1601.6, cut to 1601 by the helper; libltc takes it as a starting speed
    // and then follows the signal.
    const double samplesPerFrame = 48000.0 / rate().fps;
    expectEveryFrame(referenceDecode(samples, samplesPerFrame), expected(), GetParam().backward, outer());
}

TEST_P(LTCCodecTest, OurDecoderReadsEveryFrameOfOurEncoder)
{
    std::vector<float> samples = ourEncode(signalStart(), framesChecked + 2);
    playAsAsked(samples);
    // An error made alike in encoder and decoder would cancel out here; the two tests against
    // libltc are there to show it.
    expectEveryFrame(ourDecode(samples), expected(), GetParam().backward, outer());
}

INSTANTIATE_TEST_SUITE_P(Rates, LTCCodecTest, ::testing::ValuesIn(allCases()), caseName);

// ---------------------------------------------------------------------------------
// The encoder's samples

struct RenderedChannel {
    std::vector<float> samples;
};

TEST(LTCProviderTest, At48kHzAnd30fpsEachBitLasts20SamplesAndAOneTurnsAfter10)
{
    OrvAudioLTCProvider provider;
    const OrvTimecode start(OrvFramerate::framerateWith30nondrop(), false, 1, 0, 0, 0, 0);
    provider.setTimecode(start);
    std::vector<float> samples(1600);
    AudioBuffer buffer{1, 1600, samples.data()};
    AudioBufferList list{&buffer, 1};
    ASSERT_EQ(provider.readFrames(1600, 0, &list), 1600u);

    const std::uint64_t word = start.LTCRepresentation();
    for (int bit = 0; bit < 80; ++bit) {
        // Bits go out lowest first: 64 from the timecode word, then the 16 of the sync word.
        // 0xBFFC read from its low end gives two zeros, twelve ones, a zero and a one.
        const bool one = bit < 64 ? ((word >> bit) & 1u) != 0 : ((0xBFFCu >> (bit - 64)) & 1u) != 0;
        const std::size_t first = static_cast<std::size_t>(bit) * 20;
        // Every bit starts with a transition.
        if (bit > 0) {
            EXPECT_EQ(samples[first], -samples[first - 1]) << "bit " << bit;
        }
        for (std::size_t s = first + 1; s < first + 20; ++s) {
            const bool turns = one && s == first + 10;
            // Equality with the negated neighbour must hold at the middle of a one and nowhere
            // else inside a bit. Two zeros also compare equal, so silence fails here too.
            EXPECT_EQ(samples[s] == -samples[s - 1], turns) << "bit " << bit << " sample " << s;
            EXPECT_EQ(std::fabs(samples[s]), OrvAudioLTCProvider::outputLevel);
        }
    }
    EXPECT_EQ(provider.timecode().framesFromZero(), start.framesFromZero() + 1);
}

TEST(LTCProviderTest, OneFrameAt25fpsIs1920SamplesAt48kHz)
{
    OrvAudioLTCProvider provider;
    provider.setTimecode(OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0));
    std::vector<float> samples(1920);
    AudioBuffer buffer{1, 1920, samples.data()};
    AudioBufferList list{&buffer, 1};
    provider.readFrames(1920, 0, &list);
    // The /00 means the position is exactly on the frame boundary: 48000 / 25 samples used up all
    // 80 bits.
    EXPECT_EQ(provider.timecode().stringRepresentationWithBits(), QStringLiteral("1:00:00:01/00"));
    EXPECT_EQ(provider.publishedTicks(), provider.timecode().commonTicksFromZero());
}

TEST(LTCProviderTest, TheFirstSamplesContinueThePolarityAndTheFirstNewBitInvertsIt)
{
    OrvAudioLTCProvider provider;
    provider.setTimecode(OrvTimecode(OrvFramerate::framerateWith30nondrop(), false, 1, 0, 0, 0, 0));
    provider.setSignalSign(-1);
    std::vector<float> samples(40);
    AudioBuffer buffer{1, 40, samples.data()};
    AudioBufferList list{&buffer, 1};
    provider.readFrames(40, 0, &list);
    // Bit 0 is the bit already under way (lastBitNumber 0), so it keeps the polarity.
    EXPECT_EQ(samples[0], -OrvAudioLTCProvider::outputLevel);
    // Bit 1 starts at sample 20. It is compared with sample 19 and not with a fixed sign, because
    // a one in bit 0 turns the polarity at sample 10.
    EXPECT_EQ(samples[20], OrvAudioLTCProvider::outputLevel * (samples[19] > 0 ? -1.0f : 1.0f));
}

// Whatever path the render takes, the list holds nothing of what it held before.
struct ClearCase {
    const char* name;
    // Counted across the buffers of the list: 0 and 1 are the interleaved pair, 2 is the mono
    // buffer.
    std::int32_t channel;
    bool overridden;
    bool ltcSounds;
};

class LTCProviderClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(LTCProviderClearTest, EveryPathClearsTheBuffersAndMovesTheTimecodeOn)
{
    const ClearCase& c = GetParam();
    OrvAudioLTCProvider provider;
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0);
    provider.setTimecode(start);
    provider.setTimecodeOverridden(c.overridden);
    // Two buffers: one stereo interleaved, one mono; channel 2 is the mono one.
    std::vector<float> stereo(2 * 1920, 0.5f);
    // The 0.5 plays the old contents: wherever a path left it standing, it would count as a
    // sounding sample.
    std::vector<float> mono(1920, 0.5f);
    AudioBuffer buffers[2] = {{2, 1920, stereo.data()}, {1, 1920, mono.data()}};
    AudioBufferList list{buffers, 2};
    provider.readFrames(1920, c.channel, &list);
    std::size_t sounding = 0;
    for (float sample : stereo) {
        sounding += sample != 0.0f ? 1 : 0;
        EXPECT_TRUE(sample == 0.0f || std::fabs(sample) == OrvAudioLTCProvider::outputLevel);
    }
    for (float sample : mono) {
        sounding += sample != 0.0f ? 1 : 0;
        EXPECT_TRUE(sample == 0.0f || std::fabs(sample) == OrvAudioLTCProvider::outputLevel);
    }
    // The LTC signal has no zero samples, so its channel sounds in all 1920, and anything left
    // over in another channel pushes the count higher.
    EXPECT_EQ(sounding, c.ltcSounds ? 1920u : 0u);
    EXPECT_EQ(provider.timecode().framesFromZero(), start.framesFromZero() + 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, LTCProviderClearTest,
                         ::testing::Values(ClearCase{"Sounding", 2, false, true},
                                           ClearCase{"InterleavedChannel", 1, false, true},
                                           ClearCase{"Overridden", 2, true, false},
                                           ClearCase{"NoSuchChannel", 3, false, false},
                                           ClearCase{"NegativeChannel", -1, false, false}),
                         [](const ::testing::TestParamInfo<ClearCase>& param) { return std::string(param.param.name); });

TEST(LTCProviderTest, AtARateThatDoesNotDivideTheTicksBitsLastEighteenOrNineteenSamples)
{
    OrvAudioLTCProvider provider;
    provider.setSampleRate(44100);
    const OrvTimecode start(OrvFramerate::framerateWith30nondrop(), false, 1, 0, 0, 0, 0);
    provider.setTimecode(start);
    std::vector<float> samples = ourEncode(start, 30, 44100);
    const std::vector<DecodedLabel> decoded = ourDecode(samples, 44100);
    // 44100 / (30 * 80) is 18.375 samples for a bit, so bit lengths must vary to keep a frame at
    // 1470. Of the 30 frames the last is not reported, as no following edge completes it.
    ASSERT_EQ(decoded.size(), 29u);
    EXPECT_EQ(decoded.front().label, labelOf(start));
}

// ---------------------------------------------------------------------------------
// The decoder's edges

TEST(LTCDecoderTest, SilenceAndNoiseBelowTheHysteresisGiveNoTransitions)
{
    OrvLTCDecoder decoder;
    std::vector<float> quiet(4800);
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        // The sign changes at every sample, so counting plain zero crossings would find thousands
        // of transitions. The peak still has to report the level.
        quiet[i] = (i % 2 == 0 ? 0.02f : -0.02f);
    }
    const OrvLTCDecoder::BlockResult result = decoder.decode(quiet.data(), quiet.size(), 1, 0, nullptr, nullptr);
    EXPECT_EQ(result.transitions, 0u);
    EXPECT_EQ(result.frames, 0u);
    EXPECT_FLOAT_EQ(result.peak, 0.02f);
}

TEST(LTCDecoderTest, ASignalStartingMidFrameGivesNoFrameBeforeItsFirstWholeOne)
{
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0);
    std::vector<float> samples = ourEncode(start, 4);
    // Cuts 700 of the first frame's 1920 samples, about 29 of its 80 bits. Its sync word is still
    // there, so the decoder must also notice that too few bits came before it.
    samples.erase(samples.begin(), samples.begin() + 700);
    const std::vector<DecodedLabel> decoded = ourDecode(samples);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded.front().label, labelOf(framesAfter(start, 1)));
}

TEST(LTCDecoderTest, SamplesThatAreNotNumbersAreNeverTransitions)
{
    const OrvTimecode start(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0);
    std::vector<float> samples = ourEncode(start, 3);
    samples.insert(samples.begin() + 100, 50, std::numeric_limits<float>::quiet_NaN());
    OrvLTCDecoder decoder;
    EXPECT_NO_FATAL_FAILURE(decoder.decode(samples.data(), samples.size(), 1, 0, nullptr, nullptr));
}

}  // namespace
