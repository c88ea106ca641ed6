#pragma once

// The stream description of a file track as FFmpeg reports it. Header-only so that only
// the libraries that read files through FFmpeg link it; the engine itself does not.

#include "audio/engine/OrvAudioStreamDescription.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

// The format identifier of a codec; 0 for codecs without one ("Unknown").
inline std::uint32_t OrvAudioFormatOfCodec(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_AAC: return OrvFourCharCode("aac ");
    case AV_CODEC_ID_AC3: return OrvFourCharCode("ac-3");
    case AV_CODEC_ID_ALAC: return OrvFourCharCode("alac");
    case AV_CODEC_ID_MP1: return OrvFourCharCode(".mp1");
    case AV_CODEC_ID_MP2: return OrvFourCharCode(".mp2");
    case AV_CODEC_ID_MP3: return OrvFourCharCode(".mp3");
    case AV_CODEC_ID_PCM_MULAW: return OrvFourCharCode("ulaw");
    case AV_CODEC_ID_PCM_ALAW: return OrvFourCharCode("alaw");
    case AV_CODEC_ID_ADPCM_IMA_QT: return OrvFourCharCode("ima4");
    case AV_CODEC_ID_ADPCM_IMA_WAV: return 0x6D730011;
    case AV_CODEC_ID_GSM_MS: return 0x6D730031;
    case AV_CODEC_ID_AMR_NB: return OrvFourCharCode("samr");
    case AV_CODEC_ID_ILBC: return OrvFourCharCode("ilbc");
    case AV_CODEC_ID_QDMC: return OrvFourCharCode("QDMC");
    case AV_CODEC_ID_QDM2: return OrvFourCharCode("QDM2");
    case AV_CODEC_ID_QCELP: return OrvFourCharCode("Qclp");
    case AV_CODEC_ID_MACE3: return OrvFourCharCode("MAC3");
    case AV_CODEC_ID_MACE6: return OrvFourCharCode("MAC6");
    case AV_CODEC_ID_S302M: return OrvFourCharCode("aes3");
    default: break;
    }
    if (codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT) {
        return OrvAudioFormatLinearPCM;  // the PCM codecs come first among the audio ones
    }
    return 0;
}

// The layout tag of a channel layout whose channels come in exactly a known order; the
// unknown tag for any other (custom orders, unspecified layouts, no channels).
inline std::uint32_t OrvAudioChannelLayoutTagOf(const AVChannelLayout& layout)
{
    if (layout.nb_channels <= 0) {
        return OrvAudioChannelLayoutTagUnknown;
    }
    if (layout.order == AV_CHANNEL_ORDER_AMBISONIC) {
        return layout.nb_channels == 4 ? 0x6B0004 : OrvAudioChannelLayoutTagUnknown;
    }
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) {
        return OrvAudioChannelLayoutTagUnknown;
    }
    // FFmpeg's native order is its bit order, so each mask gives one channel order.
    static constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 12> masks{{
        {AV_CH_LAYOUT_MONO, 0x640001},
        {AV_CH_LAYOUT_STEREO, 0x650002},
        {AV_CH_LAYOUT_STEREO_DOWNMIX, 0x650002},
        {AV_CH_LAYOUT_SURROUND, 0x710003},
        {AV_CH_LAYOUT_4POINT0, 0x730004},
        {AV_CH_LAYOUT_QUAD, 0x6C0004},
        {AV_CH_LAYOUT_2_2, 0x6C0004},
        {AV_CH_LAYOUT_5POINT0, 0x750005},
        {AV_CH_LAYOUT_5POINT0_BACK, 0x750005},
        {AV_CH_LAYOUT_5POINT1, 0x790006},
        {AV_CH_LAYOUT_5POINT1_BACK, 0x790006},
        {AV_CH_LAYOUT_7POINT1_WIDE_BACK, 0x7E0008},
    }};
    for (const auto& [mask, tag] : masks) {
        if (layout.u.mask == mask) {
            return tag;
        }
    }
    return OrvAudioChannelLayoutTagUnknown;
}

// The description of an audio track: its codec's format, rate, channels and sample size,
// its language and its layout. None for a stream that is not audio.
inline std::optional<OrvAudioStreamDescription> OrvAudioStreamDescriptionOfTrack(const AVStream* stream)
{
    if (stream == nullptr || stream->codecpar == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        return std::nullopt;
    }
    const AVCodecParameters* parameters = stream->codecpar;
    AudioStreamBasicDescription basic;
    basic.mSampleRate = parameters->sample_rate;
    basic.mFormatID = OrvAudioFormatOfCodec(parameters->codec_id);
    basic.mChannelsPerFrame = static_cast<std::uint32_t>(std::max(parameters->ch_layout.nb_channels, 0));
    const int bits = parameters->bits_per_raw_sample > 0 ? parameters->bits_per_raw_sample
                                                          : av_get_bits_per_sample(parameters->codec_id);
    basic.mBitsPerChannel = static_cast<std::uint32_t>(std::max(bits, 0));
    basic.mFramesPerPacket = parameters->frame_size > 0 ? static_cast<std::uint32_t>(parameters->frame_size) : 1;
    if (basic.mFormatID == OrvAudioFormatLinearPCM) {
        // Files hold interleaved frames.
        basic.mFormatFlags = OrvAudioFormatFlagIsPacked;
        switch (parameters->codec_id) {
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE: basic.mFormatFlags |= OrvAudioFormatFlagIsFloat; break;
        default: break;
        }
        basic.mBytesPerFrame = basic.mBitsPerChannel / 8 * basic.mChannelsPerFrame;
        basic.mBytesPerPacket = basic.mBytesPerFrame;
    }
    OrvAudioStreamDescription description(basic);
    if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0)) {
        description.setLanguageCode(QString::fromUtf8(language->value));
    }
    description.setChannelLayoutTag(OrvAudioChannelLayoutTagOf(parameters->ch_layout));
    return description;
}
