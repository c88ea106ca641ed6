/*
 * Checks the audio stream description and the error values of the audio engine against fixed texts
 * and numbers. Descriptions are built by hand or derived from an FFmpeg stream, and the tests
 * follow how sizes, layout names and format names come out of the few fields that are set. The
 * FFmpeg test changes one stream step by step and converts it again after each change, so its
 * steps depend on their order.
 */
#include "audio/engine/OrvAudioError.h"
#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvAudioStreamDescriptionFFmpeg.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(StreamDescription, DefaultsAndTheirText)
{
    const OrvAudioStreamDescription d;
    EXPECT_EQ(d.sampleRate(), 44100);
    EXPECT_TRUE(d.isLinearPCMFormat());
    EXPECT_EQ(d.flags(), 0x29u);
    EXPECT_TRUE(d.isNonInterleaved());
    EXPECT_EQ(d.channelLayoutTag(), OrvAudioChannelLayoutTagUnknown);
    // The format code is printed from its last character to its first, so lpcm shows as mcpl. Code
    // that parses or compares this text has to expect it so.
    EXPECT_EQ(d.description(), QStringLiteral("[ 44100.00 hz | 1 channel | 32 bit | 'mcpl'-Linear-PCM | 4 bytes per "
                                              "packet | 1 frames per packet | 4 bytes per frame | Non-interleaved ]"));
}

TEST(StreamDescription, BytesPerFrameFollowChannelsFlagsAndBits)
{
    OrvAudioStreamDescription d(48000, 2);
    // Without interleaving a frame covers one channel only, so two channels of 32 bits still give
    // 4 bytes. Interleaved, the same format takes 2 × 4 = 8, and at 24 bits 2 × 3 = 6. The setters
    // bring the derived sizes up to date themselves.
    EXPECT_EQ(d.bytesPerFrame(), 4u);
    EXPECT_EQ(d.bytesPerPacket(), 4u);
    d.setFlags(OrvAudioFormatFlagsFloatInterleaved);
    EXPECT_EQ(d.bytesPerFrame(), 8u);
    EXPECT_EQ(d.bytesPerPacket(), 8u);
    EXPECT_EQ(d.bytesPerSample(), 4u);
    d.setBitsPerChannel(24);
    EXPECT_EQ(d.bytesPerFrame(), 6u);
    d.setChannels(0);
    EXPECT_EQ(d.bytesPerSample(), 0u);  // no division by zero
}

TEST(StreamDescription, EqualityIgnoresReservedLanguageAndLayout)
{
    OrvAudioStreamDescription a(48000, 2);
    OrvAudioStreamDescription b(48000, 2);
    b.setLanguageCode(QStringLiteral("de"));
    b.setChannelLayoutTag(0x650002);
    b.streamDescriptionPtr()->mReserved = 7;
    EXPECT_EQ(a, b);
    b.setSampleRate(44100);
    EXPECT_FALSE(a == b);

    // A null description compares like one whose fields are all zero: a real format differs from
    // it, a cleared one equals it.
    EXPECT_FALSE(a.isEqualToDescription(nullptr));
    OrvAudioStreamDescription zero;
    zero.clear();
    EXPECT_TRUE(zero.isEqualToDescription(nullptr));

    OrvAudioStreamDescription tagged(48000, 6);
    tagged.setChannelLayoutTag(0x790006);
    tagged.setLanguageCode(QStringLiteral("fr"));
    // The copy carries the format fields but drops the language and the layout. It still equals
    // the original, because equality ignores both, so equality alone does not show that nothing
    // was lost.
    const OrvAudioStreamDescription copy = tagged.copy();
    EXPECT_EQ(copy, tagged);
    EXPECT_TRUE(copy.languageCode().isEmpty());
    EXPECT_TRUE(copy.channelLayoutString().isEmpty());
    EXPECT_TRUE(copy.channelLayoutOrder().isEmpty());
}

TEST(StreamDescription, LayoutTexts)
{
    struct Case {
        std::uint32_t tag;
        const char* text;
        qsizetype channels;
    };
    // In the named rows the low 16 bits of the tag give the channel count, as 8 in 0xA30008. An
    // unknown tag and 0 both give an empty text and an empty order.
    const Case cases[] = {
        {0x790006, "5.1: L R C LFE Ls Rs", 6},
        {0x640001, "Mono", 1},
        {0x6B0004, "Ambisonic: W, X, Y, Z", 4},
        {0xA30008, "7.1: L C R Ls Rs LFE Lw Rw", 8},
        {OrvAudioChannelLayoutTagUnknown, "", 0},
        {0, "", 0},
    };
    for (const Case& c : cases) {
        OrvAudioStreamDescription d;
        d.setChannelLayoutTag(c.tag);
        EXPECT_EQ(d.channelLayoutString(), QString::fromLatin1(c.text)) << std::hex << c.tag;
        EXPECT_EQ(d.channelLayoutOrder().size(), c.channels) << std::hex << c.tag;
    }
    OrvAudioStreamDescription ambisonic;
    ambisonic.setChannelLayoutTag(0x6B0004);
    // The order is the part after the colon split at spaces, so the commas of the ambisonic text
    // stay on the names. Only the last name has none.
    EXPECT_EQ(ambisonic.channelLayoutOrder().first(), QStringLiteral("W,"));
    EXPECT_EQ(ambisonic.channelLayoutOrder().last(), QStringLiteral("Z"));
}

TEST(StreamDescription, FormatNames)
{
    EXPECT_EQ(OrvAudioStreamDescription::humanFormatOf(OrvFourCharCode(".mp3")), QStringLiteral("MP3"));
    EXPECT_EQ(OrvAudioStreamDescription::humanFormatOf(OrvFourCharCode("aacp")), QStringLiteral("MEPG4-AAC_HE_V2"));
    // The third byte is zero, so this code is written as a number instead of four characters.
    EXPECT_EQ(OrvAudioStreamDescription::humanFormatOf(0x6D730031), QStringLiteral("MicrosoftGSM"));
    // A well-formed code without a name of its own gives the same answer as 0.
    EXPECT_EQ(OrvAudioStreamDescription::humanFormatOf(OrvFourCharCode("flac")), QStringLiteral("Unknown"));
    EXPECT_EQ(OrvAudioStreamDescription::humanFormatOf(0), QStringLiteral("Unknown"));
}

// Freeing the context also frees its streams, so the test never frees the stream itself and must
// not use it after the context is gone.
struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

TEST(StreamDescription, FromFFmpegTracks)
{
    std::unique_ptr<AVFormatContext, FormatContextDeleter> context(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S24LE;
    stream->codecpar->sample_rate = 48000;
    av_channel_layout_from_mask(&stream->codecpar->ch_layout, AV_CH_LAYOUT_5POINT1);
    av_dict_set(&stream->metadata, "language", "de", 0);

    auto d = OrvAudioStreamDescriptionOfTrack(stream);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->sampleRate(), 48000);
    EXPECT_EQ(d->channels(), 6u);
    EXPECT_EQ(d->bitsPerChannel(), 24u);
    // Track descriptions are interleaved: 6 channels × 3 bytes = 18 bytes a frame.
    EXPECT_EQ(d->bytesPerFrame(), 18u);
    EXPECT_EQ(d->humanFormat(), QStringLiteral("Linear-PCM"));
    EXPECT_EQ(d->languageCode(), QStringLiteral("de"));
    EXPECT_FALSE(d->language().isEmpty());
    EXPECT_EQ(d->channelLayoutString(), QStringLiteral("5.1: L R C LFE Ls Rs"));

    // A layout may own memory, so it is released before another is put in its place.
    av_channel_layout_uninit(&stream->codecpar->ch_layout);
    av_channel_layout_from_mask(&stream->codecpar->ch_layout, AV_CH_LAYOUT_MONO);
    stream->codecpar->codec_id = AV_CODEC_ID_MP3;
    d = OrvAudioStreamDescriptionOfTrack(stream);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->humanFormat(), QStringLiteral("MP3"));
    // The text for this layout is just Mono, with no list of names to split, yet the order still
    // holds one entry, C.
    EXPECT_EQ(d->channelLayoutOrder(), QStringList{QStringLiteral("C")});

    // A custom order is not one of the known layouts.
    av_channel_layout_uninit(&stream->codecpar->ch_layout);
    av_channel_layout_default(&stream->codecpar->ch_layout, 3);
    // The count of three channels stays but their order is now unspecified, so no layout can be
    // named and the tag falls back to unknown.
    stream->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    d = OrvAudioStreamDescriptionOfTrack(stream);
    EXPECT_EQ(d->channelLayoutTag(), OrvAudioChannelLayoutTagUnknown);

    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // A track that is not audio yields no description at all, so callers must test the result
    // before using it.
    EXPECT_FALSE(OrvAudioStreamDescriptionOfTrack(stream).has_value());
}

TEST(AudioError, CodesAndDescriptions)
{
    struct Case {
        std::int32_t status;
        long long code;
        const char* text;
    };
    // The first six rows cover five named causes and one fallback: the last status has no text of
    // its own, so its number goes into the message. The original status is not kept as the code:
    // -43 becomes 3.
    const Case cases[] = {
        {-43, 3, "file not found"},
        {0x7479703F, 3, "unsupported file type"},
        {0x6474613F, 5, "invalid file"},
        {0x70726D3F, 5, "file permission error"},
        {-42, 4, "too many files open"},
        {-50, 5, "Error -50"},
    };
    for (const Case& c : cases) {
        const OrvError error = OrvAudioError::errorWithAudioToolboxErr(c.status);
        EXPECT_EQ(error.code(), c.code) << c.status;
        EXPECT_EQ(error.message(), QString::fromLatin1(c.text)) << c.status;
        EXPECT_EQ(error.domain(), OrvAudioError::domain());
    }
    // Only the ending is compared, so the test does not depend on what comes before it.
    EXPECT_TRUE(OrvAudioError::domain().endsWith(QStringLiteral(".orvaudio.ErrorDomain")));
    EXPECT_EQ(OrvAudioError::cannotInitializeAudioEffect_ComponentMissing().code(), 6);
    EXPECT_EQ(OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit().message(),
              QStringLiteral("could not get audio unit to connect when initializing effect"));
    EXPECT_EQ(OrvAudioError::cannotOpenAudioFile_FileMissing().message(), QStringLiteral("missing media file"));
}

}  // namespace
