#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// The basic description of a stream: the fields every audio format is told by, laid out
// as a plain 40-byte record so that it can be filled in place or cleared as a whole.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// Zeroes all 40 bytes of a basic description (live inputs do so when they close).
void OrvClearAudioStreamDescription(AudioStreamBasicDescription* description);

// Four-character codes as numbers: the first character in the high byte.
constexpr std::uint32_t OrvFourCharCode(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8)
           | static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t OrvAudioFormatLinearPCM = OrvFourCharCode("lpcm");
inline constexpr std::uint32_t OrvAudioFormatFlagIsFloat = 0x1;
inline constexpr std::uint32_t OrvAudioFormatFlagIsPacked = 0x8;
inline constexpr std::uint32_t OrvAudioFormatFlagIsNonInterleaved = 0x20;
inline constexpr std::uint32_t OrvAudioFormatFlagsFloatNonInterleaved = 0x29;
inline constexpr std::uint32_t OrvAudioFormatFlagsFloatInterleaved = 0x09;
inline constexpr std::uint32_t OrvAudioChannelLayoutTagUnknown = 0xFFFF0000;
inline constexpr std::uint32_t OrvAudioChannelLayoutTagMono = 0x640001;

// The format of one audio stream: a file track's, a device's or an effect's bus, a live
// input's or a mixer's. The engine itself renders 32-bit float, one buffer per channel.
// A track's language and channel layout ride along for the people who read them.
class OrvAudioStreamDescription {
public:
    // 44,100 Hz, linear PCM, float non-interleaved, 32 bits, one channel, no language,
    // layout unknown.
    OrvAudioStreamDescription();
    // The defaults, then that rate and channel count (bytes per frame follow).
    OrvAudioStreamDescription(double sampleRate, std::uint32_t channels, bool interleaved = false);
    // Stored unchanged; no language and no layout.
    explicit OrvAudioStreamDescription(const AudioStreamBasicDescription& basic);

    static OrvAudioStreamDescription descriptionWithBasicDescription(const AudioStreamBasicDescription& basic)
    {
        return OrvAudioStreamDescription(basic);
    }
    static OrvAudioStreamDescription descriptionWithRate(double rate, std::uint32_t channels)
    {
        return OrvAudioStreamDescription(rate, channels);
    }

    const AudioStreamBasicDescription& streamDescription() const { return m_description; }
    void setStreamDescription(const AudioStreamBasicDescription& basic) { m_description = basic; }
    // For calls that fill or read the record in place.
    AudioStreamBasicDescription* streamDescriptionPtr() { return &m_description; }

    double sampleRate() const { return m_description.mSampleRate; }
    void setSampleRate(double rate) { m_description.mSampleRate = rate; }
    std::uint32_t format() const { return m_description.mFormatID; }
    void setFormat(std::uint32_t format) { m_description.mFormatID = format; }
    std::uint32_t flags() const { return m_description.mFormatFlags; }
    void setFlags(std::uint32_t flags);
    std::uint32_t bytesPerPacket() const { return m_description.mBytesPerPacket; }
    void setBytesPerPacket(std::uint32_t bytes) { m_description.mBytesPerPacket = bytes; }
    std::uint32_t framesPerPacket() const { return m_description.mFramesPerPacket; }
    void setFramesPerPacket(std::uint32_t frames) { m_description.mFramesPerPacket = frames; }
    std::uint32_t bytesPerFrame() const { return m_description.mBytesPerFrame; }
    void setBytesPerFrame(std::uint32_t bytes) { m_description.mBytesPerFrame = bytes; }
    std::uint32_t channels() const { return m_description.mChannelsPerFrame; }
    void setChannels(std::uint32_t channels);
    std::uint32_t bitsPerChannel() const { return m_description.mBitsPerChannel; }
    void setBitsPerChannel(std::uint32_t bits);
    // Interleaved: bytes per frame over the channels (0 without channels); otherwise the
    // bytes per frame of the one channel a buffer holds.
    std::uint32_t bytesPerSample() const;

    bool isInterleaved() const { return (flags() & OrvAudioFormatFlagIsNonInterleaved) == 0; }
    bool isNonInterleaved() const { return !isInterleaved(); }
    bool isLinearPCMFormat() const { return format() == OrvAudioFormatLinearPCM; }
    bool isFloat() const { return (flags() & OrvAudioFormatFlagIsFloat) != 0; }

    // Zeroes the basic description; language and layout stay.
    void clear() { OrvClearAudioStreamDescription(&m_description); }

    // Equal in rate, format, flags, packet and frame sizes, channels and bits; the
    // reserved field, the language and the layout are not compared.
    bool isEqualToDescription(const OrvAudioStreamDescription* other) const;
    bool operator==(const OrvAudioStreamDescription& other) const { return isEqualToDescription(&other); }

    // The basic description only: language and layout are not copied.
    OrvAudioStreamDescription copy() const { return OrvAudioStreamDescription(m_description); }

    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString& code) { m_languageCode = code; }
    // The language's name in the current locale; empty without a code.
    QString language() const;

    std::uint32_t channelLayoutTag() const { return m_channelLayoutTag; }
    void setChannelLayoutTag(std::uint32_t tag) { m_channelLayoutTag = tag; }
    // "Mono", or the layout's name, ":" and its channel order ("5.1: L R C LFE Ls Rs");
    // empty for a tag outside the known layouts.
    QString channelLayoutString() const;
    // The channel order as names; empty for a tag outside the known layouts.
    QStringList channelLayoutOrder() const;
    // Whether the tag is one of the known layouts.
    static bool isKnownChannelLayoutTag(std::uint32_t tag);

    // The name of the format identifier ("Linear-PCM", "MP3", ..., "Unknown").
    QString humanFormat() const;
    static QString humanFormatOf(std::uint32_t format);
    // "[ 44100.00 hz | 1 channel | 32 bit | 'mcpl'-Linear-PCM | ... | Non-interleaved ]";
    // the four characters appear in the order the identifier's bytes lie in memory.
    QString description() const;

private:
    void normalizeBytesPerFrame();

    AudioStreamBasicDescription m_description;
    QString m_languageCode;
    std::uint32_t m_channelLayoutTag = OrvAudioChannelLayoutTagUnknown;
};
