/*
 * Gives the timecode tests a common way to turn timecodes into audio samples and back, once
 * through libltc as the reference and once through the project's own provider and decoder. Both
 * encoders return mono float samples, and both decoders take them in blocks of 256 and return
 * labels with a direction flag, so any encoder can be paired with any decoder. Labels are the
 * plain values on which the two sides are compared.
 */
#pragma once

#include "timecode/OrvAudioLTCProvider.h"
#include "timecode/OrvLTCDecoder.h"
#include "timeline/OrvTimecode.h"

#include <ltc.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace tovratest {

// A timecode label, for comparing what was sent with what was read.
struct Label {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    // Compares the four numbers only; the framerate and drop-frame flag play no part.
    bool operator==(const Label&) const = default;
};

// Hours are not padded, the rest is: one hour and five frames gives 1:00:00:05.
inline QString labelText(const Label& label)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(label.hours)
        .arg(label.minutes, 2, 10, QLatin1Char('0'))
        .arg(label.seconds, 2, 10, QLatin1Char('0'))
        .arg(label.frames, 2, 10, QLatin1Char('0'));
}

inline Label labelOf(const OrvTimecode& timecode)
{
    return {timecode.hours(), timecode.minutes(), timecode.seconds(), timecode.frames()};
}

// The labels of `count` frames from `start` on.
inline std::vector<Label> labelsFrom(const OrvTimecode& start, int count)
{
    std::vector<Label> labels;
    OrvTimecode timecode = start;
    for (int i = 0; i < count; ++i) {
        labels.push_back(labelOf(timecode));
        // Stepping by frame count lets the timecode skip dropped labels: at 29.97 drop-frame
        // 10:00:59:29 is followed by 10:01:00:02.
        timecode.setFramesFromZero(timecode.framesFromZero() + 1);
    }
    return labels;
}

// The rates of the codec tests: nominal frames per second as the reference library
// takes them, and ours.
struct CodecRate {
    const char* name;
    double fps;
    LTC_TV_STANDARD standard;
    OrvFramerate (*framerate)();
};

// Test names and messages show the rate, not the record's address.
inline void PrintTo(const CodecRate* rate, std::ostream* os) { *os << rate->name; }

// The 29.97 and 30 fps entries share one TV standard, so only fps tells libltc which is meant. The
// names become part of test names and must stay unique and free of punctuation. Test cases keep
// pointers to these entries.
inline const CodecRate codecRates[] = {
    {"24", 24.0, LTC_TV_FILM_24, &OrvFramerate::framerateWith24fps},
    {"25", 25.0, LTC_TV_625_50, &OrvFramerate::framerateWith25fps},
    {"2997drop", 30000.0 / 1001.0, LTC_TV_525_60, &OrvFramerate::framerateWith2997drop},
    {"30", 30.0, LTC_TV_525_60, &OrvFramerate::framerateWith30nondrop},
};

// `count` frames from `start` as the reference encoder makes them, as float samples.
inline std::vector<float> referenceEncode(const CodecRate& rate, const OrvTimecode& start, int count,
                                          double sampleRate = 48000)
{
    LTCEncoder* encoder = ltc_encoder_create(sampleRate, rate.fps, rate.standard, 0);
    SMPTETimecode time{};
    time.hours = static_cast<unsigned char>(start.hours());
    time.mins = static_cast<unsigned char>(start.minutes());
    time.secs = static_cast<unsigned char>(start.seconds());
    time.frame = static_cast<unsigned char>(start.frames());
    ltc_encoder_set_timecode(encoder, &time);
    std::vector<float> samples;
    std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
    for (int i = 0; i < count; ++i) {
        ltc_encoder_encode_frame(encoder);
        // Copying also empties the encoder's buffer, so each round yields one frame. Its length
        // can differ from round to round, as 29.97 fps needs 1601.6 samples on average.
        const int made = ltc_encoder_copy_buffer(encoder, buffer.data());
        for (int s = 0; s < made; ++s) {
            // libltc samples are unsigned bytes centred on 128: 128 becomes 0, 255 becomes 1.0 and
            // 1 becomes -1.0.
            samples.push_back((static_cast<float>(buffer[static_cast<std::size_t>(s)]) - 128.0f) / 127.0f);
        }
        ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    return samples;
}

// The members label and reverse are named as in DecodedLabel, because expectEveryFrame() is a
// template that reads both types.
struct ReferenceFrame {
    Label label;
    bool reverse = false;
};

// What the reference decoder reads from the samples.
inline std::vector<ReferenceFrame> referenceDecode(const std::vector<float>& samples, double samplesPerFrame)
{
    LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(samplesPerFrame), 64);
    std::vector<ReferenceFrame> frames;
    std::vector<float> block;
    for (std::size_t at = 0; at < samples.size(); at += 256) {
        // libltc takes a pointer to non-const samples, hence the copy. The last block may be
        // shorter than 256.
        block.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 256)));
        ltc_decoder_write_float(decoder, block.data(), block.size(), static_cast<ltc_off_t>(at));
        LTCFrameExt frame{};
        // Drained after every block, so the queue of 64 frames does not fill up.
        while (ltc_decoder_read(decoder, &frame) != 0) {
            SMPTETimecode time{};
            ltc_frame_to_time(&time, &frame.ltc, 0);
            frames.push_back({{time.hours, time.mins, time.secs, time.frame}, frame.reverse != 0});
        }
    }
    ltc_decoder_free(decoder);
    return frames;
}

struct DecodedLabel {
    Label label;
    bool reverse = false;
    bool dropFrameFlag = false;
};

// What our decoder reads from the samples, fed in blocks of 256 as a device would.
inline std::vector<DecodedLabel> ourDecode(const std::vector<float>& samples, double sampleRate = 48000)
{
    // One decoder serves all blocks, since a frame spans several: 1920 samples at 25 fps are 7.5
    // blocks.
    OrvLTCDecoder decoder(sampleRate);
    std::vector<DecodedLabel> frames;
    // Without captures the lambda converts to a plain function pointer; the vector therefore
    // travels as the context argument.
    const auto sink = [](void* context, const OrvLTCDecodedFrame& frame) {
        static_cast<std::vector<DecodedLabel>*>(context)->push_back(
            {{frame.hours, frame.minutes, frame.seconds, frame.frames}, frame.reverse, frame.dropFrameFlag});
    };
    for (std::size_t at = 0; at < samples.size(); at += 256) {
        const std::size_t count = std::min<std::size_t>(256, samples.size() - at);
        decoder.decode(samples.data() + at, count, 1, static_cast<double>(at), sink, &frames);
    }
    return frames;
}

// `count` frames from `start` rendered by our provider, in blocks of 256 samples.
inline std::vector<float> ourEncode(const OrvTimecode& start, int count, double sampleRate = 48000)
{
    OrvAudioLTCProvider provider;
    provider.setSampleRate(sampleRate);
    provider.setTimecode(start);
    // Rounded up so that the last frame is not cut short: 42 frames at 29.97 fps are 67267.2
    // samples and give 67268.
    const auto total = static_cast<std::size_t>(
        std::ceil(static_cast<double>(count) * static_cast<double>(start.framerate().commonTicksPerFrame())
                  * sampleRate / static_cast<double>(OrvFramerate::commonTicksPerSecond)));
    std::vector<float> samples(total);
    AudioBuffer buffer;
    AudioBufferList list{&buffer, 1};
    for (std::size_t at = 0; at < total; at += 256) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(256, total - at));
        // The list points at this buffer, so changing its fields is enough to aim the next call at
        // the next block.
        buffer.data = samples.data() + at;
        buffer.frameCapacity = frames;
        provider.readFrames(frames, 0, &list);
    }
    return samples;
}

}  // namespace tovratest
