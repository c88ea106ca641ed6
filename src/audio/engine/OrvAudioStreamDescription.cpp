/*
 * Keeps a stream's format record consistent and turns it into text for people. Changing the flags,
 * channel count or bits per channel runs normalizeBytesPerFrame(), which derives the byte sizes
 * again from all three. The language code and layout tag sit beside the record and take no part in
 * those sizes or in comparison. Layout and format names come from two constant tables searched by
 * exact number, and a number without an entry gives an empty result or "Unknown".
 */
#include "audio/engine/OrvAudioStreamDescription.h"

#include <QLocale>

#include <array>
#include <cstring>

namespace {

// The order string separates channel names with spaces because channelLayoutOrder() splits it
// there.
struct LayoutEntry {
    std::uint32_t tag;
    const char* name;
    const char* order;
};

// Layout number in the high 16 bits, channel count in the low 16.
constexpr std::array<LayoutEntry, 45> kLayouts{{
    {0x640001, "Mono", "C"},
    {0x650002, "Stereo", "L R"},
    {0x660002, "Stereo", "L R"},
    {0x6A0002, "Binaural", "L R"},
    {0x6B0004, "Ambisonic", "W, X, Y, Z"},
    {0x6C0004, "Quadraphonic", "L R Ls Rs"},
    {0x6D0005, "Pentagonal", "L R Ls Rs C"},
    {0x6E0006, "Hexagonal", "L R Ls Rs C Cs"},
    {0x6F0008, "Octagonal", "L R Ls Rs C Cs Lw Rw"},
    {0x710003, "3.0", "L R C"},
    {0x720003, "3.0", "C L R"},
    {0x730004, "4.0", "L R C Cs"},
    {0x740004, "4.0", "C L R Cs"},
    {0x750005, "5.0", "L R C Ls Rs"},
    {0x760005, "5.0", "L R Ls Rs C"},
    {0x770005, "5.0", "L C R Ls Rs"},
    {0x780005, "5.0", "C L R Ls Rs"},
    {0x790006, "5.1", "L R C LFE Ls Rs"},
    {0x7A0006, "5.1", "L R Ls Rs C LFE"},
    {0x7B0006, "5.1", "L C R Ls Rs LFE"},
    {0x7C0006, "5.1", "C L R Ls Rs LFE"},
    {0x7D0007, "6.1", "L R C LFE Ls Rs Cs"},
    {0x7E0008, "7.1", "L R C LFE Ls Rs Lc Rc"},
    {0x7F0008, "7.1", "C Lc Rc L R Ls Rs LFE"},
    {0x800008, "7.1", "L R C LFE Ls Rs Rls Rrs"},
    {0x810008, "7.1", "L R Ls Rs C LFE Lc Rc"},
    {0x820008, "7.1", "L R C LFE Ls Rs Lt Rt"},
    {0x950002, "1.1", "C LFE"},
    {0x960003, "3.0", "L C R"},
    {0x9D0007, "6.1", "L C R Ls Rs LFE Cs"},
    {0x9E0007, "6.1", "L C R Ls Rs LFE Ts"},
    {0x9F0007, "6.1", "L C R Ls Rs LFE Vhc"},
    {0xA00008, "7.1", "L C R Ls Rs LFE Rls Rrs"},
    {0xA10008, "7.1", "L C R Ls Rs LFE Lc Rc"},
    {0xA20008, "7.1", "L C R Ls Rs LFE Lsd Rsd"},
    {0xA30008, "7.1", "L C R Ls Rs LFE Lw Rw"},
    {0xA40008, "7.1", "L C R Ls Rs LFE Vhl Vhr"},
    {0xA50008, "7.1", "L C R Ls Rs LFE Cs Ts"},
    {0xA60008, "7.1", "L C R Ls Rs LFE Cs Vhc"},
    {0xA70008, "7.1", "L C R Ls Rs LFE Ts Vhc"},
    {0xC0000C, "7.1.4", "L R C LFE Ls Rs Rls Rrs Vhl Vhr Ltr Rtr"},
    {0xC10010, "9.1.6", "L R C LFE Ls Rs Rls Rrs Lw Rw Vhl Vhr Ltm Rtm Ltr Rtr"},
    {0xC20008, "5.1.2", "L R C LFE Ls Rs Ltm Rtm"},
    {0xC3000A, "5.1.4", "L R C LFE Ls Rs Vhl Vhr Ltr Rtr"},
    {0xC4000A, "7.1.2", "L R C LFE Ls Rs Rls Rrs Ltm Rtm"},
}};

// The result points into the constant table, so it stays valid and must not be freed. Tags without
// an entry give null, among them 0 and OrvAudioChannelLayoutTagUnknown, so callers test before
// reading.
const LayoutEntry* layoutOf(std::uint32_t tag)
{
    for (const LayoutEntry& entry : kLayouts) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

struct FormatName {
    std::uint32_t format;
    const char* name;
};

// The closing entry has a null name, which humanFormatOf() has to skip.
constexpr std::array<FormatName, 30> kFormatNames{{
    {OrvFourCharCode("lpcm"), "Linear-PCM"},   {OrvFourCharCode("ac-3"), "AC3"},
    {OrvFourCharCode("cac3"), "60958AC3"},     {OrvFourCharCode("ima4"), "Apple-IMA4"},
    {OrvFourCharCode("aac "), "MPEG4-AAC"},    {OrvFourCharCode("celp"), "MPEG4-CELP"},
    {OrvFourCharCode("hvxc"), "MPEG4-HVXC"},   {OrvFourCharCode("twvq"), "MPEG4-TwinVQ"},
    {OrvFourCharCode("MAC3"), "MACE3"},        {OrvFourCharCode("MAC6"), "MACE6"},
    {OrvFourCharCode("ulaw"), "ULaw"},         {OrvFourCharCode("alaw"), "ALaw"},
    {OrvFourCharCode("QDMC"), "QDesign"},      {OrvFourCharCode("QDM2"), "QDesign2"},
    {OrvFourCharCode("Qclp"), "QUALCOMM"},     {OrvFourCharCode("alac"), "Apple-Lossless"},
    {OrvFourCharCode("aach"), "MEPG4-AAC_HE"}, {OrvFourCharCode("aacl"), "MEPG4-AAC_LD"},
    {OrvFourCharCode("aacp"), "MEPG4-AAC_HE_V2"}, {OrvFourCharCode("aacs"), "MEPG4-AAC_Spatial"},
    {OrvFourCharCode("samr"), "AMR"},          {OrvFourCharCode("AUDB"), "Audible"},
    {OrvFourCharCode("ilbc"), "iLBC"},         {0x6D730011, "DVIIntelIMA"},
    {0x6D730031, "MicrosoftGSM"},              {OrvFourCharCode("aes3"), "AES3"},
    {OrvFourCharCode(".mp1"), "MP1"},          {OrvFourCharCode(".mp2"), "MP2"},
    {OrvFourCharCode(".mp3"), "MP3"},          {0, nullptr},
}};

}  // namespace

void OrvClearAudioStreamDescription(AudioStreamBasicDescription* description)
{
    // Null is accepted and does nothing; otherwise the record's zero defaults overwrite all
    // fields, the reserved one included.
    if (description != nullptr) {
        *description = AudioStreamBasicDescription{};
    }
}

// The sizes already agree with what normalizeBytesPerFrame() would derive: 32 bits / 8 = 4 bytes,
// not multiplied by channels because the flags say non-interleaved.
OrvAudioStreamDescription::OrvAudioStreamDescription()
{
    m_description.mSampleRate = 44100;
    m_description.mFormatID = OrvAudioFormatLinearPCM;
    m_description.mFormatFlags = OrvAudioFormatFlagsFloatNonInterleaved;
    m_description.mBytesPerPacket = 4;
    m_description.mFramesPerPacket = 1;
    m_description.mBytesPerFrame = 4;
    m_description.mChannelsPerFrame = 1;
    m_description.mBitsPerChannel = 32;
}

OrvAudioStreamDescription::OrvAudioStreamDescription(double sampleRate, std::uint32_t channels, bool interleaved)
    : OrvAudioStreamDescription()
{
    setSampleRate(sampleRate);
    if (interleaved) {
        // Written straight to the field, since setChannels() below derives the sizes once both
        // flags and channels are in place. Two channels of 32 bits give 8 bytes per frame
        // interleaved, 4 otherwise.
        m_description.mFormatFlags = OrvAudioFormatFlagsFloatInterleaved;
    }
    setChannels(channels);
}

// Byte sizes are taken as given, not derived. The layout tag becomes 0 here, not
// OrvAudioChannelLayoutTagUnknown as in the default constructor; neither is in the table, so both
// give empty layout text, but the tags compare as different numbers.
OrvAudioStreamDescription::OrvAudioStreamDescription(const AudioStreamBasicDescription& basic)
    : m_description(basic), m_channelLayoutTag(0)
{
}

// Flipping the non-interleaved bit changes what a frame holds, so the sizes are derived again;
// this replaces values set earlier through setBytesPerFrame() or setBytesPerPacket().
void OrvAudioStreamDescription::setFlags(std::uint32_t flags)
{
    m_description.mFormatFlags = flags;
    normalizeBytesPerFrame();
}

void OrvAudioStreamDescription::setChannels(std::uint32_t channels)
{
    m_description.mChannelsPerFrame = channels;
    normalizeBytesPerFrame();
}

void OrvAudioStreamDescription::setBitsPerChannel(std::uint32_t bits)
{
    m_description.mBitsPerChannel = bits;
    normalizeBytesPerFrame();
}

// A frame is one sample when non-interleaved and one sample per channel when interleaved: 16 bits
// and 2 channels give 2 or 4 bytes. The division drops remainders, so fewer than 8 bits give 0.
// Packets get the size of one frame, matching the default of one frame per packet.
void OrvAudioStreamDescription::normalizeBytesPerFrame()
{
    std::uint32_t bytes = bitsPerChannel() / 8;
    if (isInterleaved()) {
        bytes *= channels();
    }
    m_description.mBytesPerFrame = bytes;
    m_description.mBytesPerPacket = bytes;
}

// Works from the stored frame size, not the bits, so 24-bit samples kept in 4 bytes report 4.
// Interleaved, 8 bytes over 2 channels also give 4.
std::uint32_t OrvAudioStreamDescription::bytesPerSample() const
{
    if (isInterleaved()) {
        return channels() == 0 ? 0 : bytesPerFrame() / channels();
    }
    return bytesPerFrame();
}

bool OrvAudioStreamDescription::isEqualToDescription(const OrvAudioStreamDescription* other) const
{
    // Stands in for a null argument, so a cleared description equals null while a
    // default-constructed one does not.
    AudioStreamBasicDescription zero;
    const AudioStreamBasicDescription& a = m_description;
    const AudioStreamBasicDescription& b = other != nullptr ? other->m_description : zero;
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags
           && a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket
           && a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame
           && a.mBitsPerChannel == b.mBitsPerChannel;
}

QString OrvAudioStreamDescription::language() const
{
    if (m_languageCode.isEmpty()) {
        return {};
    }
    const QLocale locale(m_languageCode);
    // QLocale falls back to the C locale for a code it cannot interpret; the raw code is then
    // returned so the reader still sees something.
    if (locale.language() == QLocale::C) {
        return m_languageCode;
    }
    return QLocale().languageToString(locale.language());
}

bool OrvAudioStreamDescription::isKnownChannelLayoutTag(std::uint32_t tag)
{
    return layoutOf(tag) != nullptr;
}

QStringList OrvAudioStreamDescription::channelLayoutOrder() const
{
    const LayoutEntry* entry = layoutOf(m_channelLayoutTag);
    if (entry == nullptr) {
        return {};
    }
    // Tag 0x960003 gives the three names L, C and R, in that order.
    return QString::fromLatin1(entry->order).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString OrvAudioStreamDescription::channelLayoutString() const
{
    const LayoutEntry* entry = layoutOf(m_channelLayoutTag);
    if (entry == nullptr) {
        return {};
    }
    // Mono leaves early because the general form below would read "Mono: C".
    if (m_channelLayoutTag == OrvAudioChannelLayoutTagMono) {
        return QStringLiteral("Mono");
    }
    QString text = QString::fromLatin1(entry->name) + QLatin1Char(':');
    for (const QString& channel : channelLayoutOrder()) {
        text += QLatin1Char(' ') + channel;
    }
    return text;
}

QString OrvAudioStreamDescription::humanFormatOf(std::uint32_t format)
{
    for (const FormatName& entry : kFormatNames) {
        // The name test comes first so that format 0, which matches the closing entry, ends as
        // "Unknown" instead of building a string from null.
        if (entry.name != nullptr && entry.format == format) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QStringLiteral("Unknown");
}

QString OrvAudioStreamDescription::humanFormat() const
{
    return humanFormatOf(format());
}

QString OrvAudioStreamDescription::description() const
{
    char code[4];
    // Copies the bytes as they lie in memory, unlike OrvAudioFourCharacters(), which shifts from
    // the high byte down. On a little-endian machine the two give opposite orders for the same
    // number.
    std::memcpy(code, &m_description.mFormatID, sizeof code);
    QString fourCharacters;
    for (const char c : code) {
        fourCharacters += c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QLatin1Char('.');
    }
    // QString::arg() fills the lowest-numbered marker left, so the calls must keep the order of
    // the markers; the call with two strings fills %4 and %5 together.
    return QStringLiteral("[ %1 hz | %2 channel | %3 bit | '%4'-%5 | %6 bytes per packet | %7 frames per packet | "
                          "%8 bytes per frame | %9 ]")
        .arg(QString::number(sampleRate(), 'f', 2))
        .arg(channels())
        .arg(bitsPerChannel())
        .arg(fourCharacters, humanFormat())
        .arg(bytesPerPacket())
        .arg(framesPerPacket())
        .arg(bytesPerFrame())
        .arg(isInterleaved() ? QStringLiteral("Interleaved") : QStringLiteral("Non-interleaved"));
}
