/*
 * Opens an audio or video file through FFmpeg, picks one audio track and delivers it as float
 * samples in the wanted rate and channel count. Opening collects tags, track formats, length and
 * markers, then sets up the codec and converter. Reading pulls packets through the decoder and
 * converter into m_overflow, one vector per channel, and readFrames copies from there into the
 * caller's buffers. A file with one audio track and no video is read directly and seeks at once;
 * others only store the wanted frame and seek when reading starts. A null m_decoder means that
 * there is no usable file, and the methods check for it first.
 */
#include "audio/file/OrvAudioFile.h"

#include "audio/engine/OrvAudioStreamDescriptionFFmpeg.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioError.h"
#include "audio/file/OrvAudioDecoderError.h"
#include "audio/file/OrvAudioFileMarkers.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <QFile>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Shared by all files in the process; zero means that readFrames does not sleep.
std::atomic<std::int64_t> readDelayMicroseconds{0};

// Decoder chatter about damaged input goes nowhere: the reader reports what matters.
void quietenDecoderLibrary()
{
    // The log level belongs to the whole process, so setting it once is enough, however many files
    // are constructed and on whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

QString decoderStatusText(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

// The stream IDs a container gives its tracks (MP4 and QuickTime track IDs,
// Matroska track numbers), or the stream's position when it gives none.
std::int32_t trackIdOf(const AVStream* stream)
{
    return stream->id != 0 ? stream->id : stream->index;
}

// Embedded cover art is stored as a video stream with the attached-picture flag. Leaving it out
// lets a song with a cover still count as a file without video, which openDecoder needs for direct
// reading.
bool isVideo(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// Limits past which a stream's parameters are taken as damage, not audio.
constexpr int maximumSampleRate = 1'536'000;
// Both limits also bound the output side in configureConverter, so a read format beyond them is
// refused too.
constexpr int maximumChannels = 64;

// A stream must pass this to be listed, counted or chosen. For example, 48000 Hz with 2 channels
// passes, while a rate of 0 or 65 channels does not. The rate check also keeps later divisions by
// the sample rate away from zero.
bool plausibleAudio(const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    return p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->sample_rate <= maximumSampleRate
        && p->ch_layout.nb_channels > 0 && p->ch_layout.nb_channels <= maximumChannels;
}

// Each found entry is handed back to get the next one, until null ends the walk. A key already in
// the map is replaced, so the order of calls decides which value wins: openDecoder adds the
// container's tags first and the chosen track's tags after them.
void addTags(QVariantMap& into, const AVDictionary* tags)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        into.insert(QString::fromUtf8(entry->key), QString::fromUtf8(entry->value));
    }
}

// Describes a stream from its container parameters alone, without opening a codec, so that tracks
// which are not chosen can be listed as well.
OrvAudioFileFormat formatOfStream(const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    OrvAudioFileFormat format;
    format.description = OrvAudioStreamDescription(p->sample_rate, std::uint32_t(p->ch_layout.nb_channels));
    const AVCodecDescriptor* codec = avcodec_descriptor_get(p->codec_id);
    format.codec = codec != nullptr ? QString::fromUtf8(codec->name) : QStringLiteral("unknown");
    // Uncompressed audio is recognised by FFmpeg's codec naming: "pcm_s24le" counts as linear PCM,
    // "aac" does not.
    format.linearPCM = codec != nullptr && format.codec.startsWith(QStringLiteral("pcm_"));
    if (format.linearPCM) {
        // The container's sample size goes first; the codec's nominal size is used when the
        // container gives none.
        format.bitsPerChannel = std::uint32_t(p->bits_per_coded_sample > 0 ? p->bits_per_coded_sample
                                                                            : av_get_bits_per_sample(p->codec_id));
        format.framesPerPacket = 1;
    } else {
        // Compressed codecs with a fixed packet size report it, such as 1024 frames for common
        // AAC. Zero stands for a size that is unknown or varies.
        format.framesPerPacket = p->frame_size > 0 ? std::uint32_t(p->frame_size) : 0;
    }
    if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0)) {
        format.language = QString::fromUtf8(language->value);
    }
    char layout[128] = {};
    // An unspecified order says only how many channels there are, not which, so the layout text
    // stays empty then.
    if (p->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_describe(&p->ch_layout, layout, sizeof layout) > 0) {
        format.channelLayout = QString::fromUtf8(layout);
    }
    if (const std::optional<OrvAudioStreamDescription> described = OrvAudioStreamDescriptionOfTrack(stream)) {
        format.humanFormat = described->humanFormat();
        // "und" is how containers say that no one set a language.
        if (described->languageCode() != QStringLiteral("und")) {
            format.languageName = described->language();
        }
        format.layoutText = described->channelLayoutString();
        format.channelOrder = described->channelLayoutOrder();
    }
    return format;
}

}  // namespace

// Owns the FFmpeg objects of one open file. The free functions in the destructor accept null
// pointers, so a decoder that was only partly set up can be dropped at any step of opening.
struct OrvAudioFile::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Index into format->streams, not a track ID. It stays -1 until chooseTrack finds a stream,
    // and avStream must not be called before that.
    int stream = -1;
    int inputRate = 0;
    int outputRate = 0;
    int outputChannels = 0;
    // Input frames to throw away after a seek so that decoding resumes on the exact
    // frame asked for; -1 when nothing is owed.
    std::int64_t discardUntil = -1;
    std::int64_t position = 0;  // input frame of the next decoded sample
    // The three end flags are set in this order: no more packets, no more decoded frames,
    // converter tail taken. seekDecoder clears them together so that reading can resume after the
    // end.
    bool inputEnded = false;
    bool decoderDrained = false;
    bool converterFlushed = false;
    // Set by the first decode or real seek. While it is false the decoder still stands at the
    // start, so going to frame 0 needs no seek.
    bool decodedAnything = false;

    ~Decoder()
    {
        swr_free(&converter);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    const AVStream* avStream() const { return format->streams[stream]; }
};

OrvAudioFile::OrvAudioFile(std::shared_ptr<OrvAlias> alias, std::int32_t track) : m_trackID(track)
{
    quietenDecoderLibrary();
    setAlias(std::move(alias));
}

// The log line comes before closing, and its description needs only the alias, not the decoder.
OrvAudioFile::~OrvAudioFile()
{
    if (OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).toBool()) {
        TLog::debug(QStringLiteral("dealloc OrvAudioFile %1").arg(description()));
    }
    closeFile();
}

void OrvAudioFile::setReadDelayForTesting(std::chrono::microseconds delay)
{
    readDelayMicroseconds.store(delay.count());
}

QString OrvAudioFile::description() const
{
    return m_alias != nullptr ? m_alias->description() : QStringLiteral("(no file)");
}

// An alias with no URL is rebuilt from its last known path; if that fails, the old alias is kept.
// The file is reopened in each case, even for a null alias, which leaves an invalid-URL error
// behind.
void OrvAudioFile::setAlias(std::shared_ptr<OrvAlias> alias)
{
    m_alias = std::move(alias);
    if (m_alias != nullptr && m_alias->url().isEmpty()) {
        const QString path = m_alias->lastKnownFullPath();
        if (!path.isEmpty()) {
            if (auto rebuilt = OrvAlias::aliasWithURL(QUrl::fromLocalFile(path))) {
                m_alias = std::move(rebuilt);
            }
        }
    }
    openFile();
}

// Puts the state of the open file back to empty. The alias, the wanted track, the read format and
// the ready handler survive, so openFile can call this first and still open with the same wishes.
void OrvAudioFile::closeFile()
{
    m_decoder.reset();
    m_markers.clear();
    m_reading = false;
    m_direct = false;
    m_fileFormat.reset();
    m_overflow.clear();
    m_overflowStart = 0;
    m_lengthInFrames = 0;
    m_fileLength = OrvMediaTime::zero();
    m_fileLengthInSeconds = 0;
    m_invalidFileError.reset();
}

// Either leaves m_decoder set and no error, or leaves it null with m_invalidFileError filled for
// validFile to report.
void OrvAudioFile::openFile()
{
    closeFile();
    const QString path = m_alias != nullptr ? m_alias->path() : QString();
    if (path.isEmpty()) {
        m_invalidFileError = OrvAudioError::cannotOpenAudioFile_InvalidMediaURL();
        return;
    }
    if (!openDecoder(path)) {
        // openDecoder sets an error only when it knows the precise cause. Its other failures, such
        // as a file without a usable audio track, get this general one.
        if (!m_invalidFileError) {
            m_invalidFileError = OrvAudioError::cannotOpenAudioFile_InvalidMediaURL();
        }
        return;
    }
    m_invalidFileError.reset();
    // A direct file is ready as soon as it is open, so its handler runs here. Other files call
    // theirs from doStartReading, after the first seek has worked.
    if (m_direct) {
        readMarkers(path);
        if (OrvEnvironment::logLevel() > 2) {
            TLog::log(QStringLiteral("Using direct decoding to read audio from %1").arg(description()));
        }
        if (m_readyHandler) {
            // The handler is moved out and the member cleared before the call. It therefore runs
            // once, and a new handler that it registers through onReady is not wiped afterwards.
            auto handler = std::move(m_readyHandler);
            m_readyHandler = nullptr;
            handler();
        }
    }
}

// The decoder is built in a local pointer and moved into m_decoder once the tracks are known.
// Early returns therefore free it and leave the member null.
bool OrvAudioFile::openDecoder(const QString& path)
{
    auto decoder = std::make_unique<Decoder>();
    const QByteArray local = QFile::encodeName(path);
    const int opened = avformat_open_input(&decoder->format, local.constData(), nullptr, nullptr);
    if (opened < 0) {
        // FFmpeg has already freed the context when opening fails, so the destructor must find
        // null here.
        decoder->format = nullptr;
        if (opened == AVERROR(ENOENT)) {
            TLog::error(QStringLiteral("Error: Could not find file %1").arg(description()));
            m_invalidFileError = OrvAudioError::cannotOpenAudioFile_FileMissing();
        } else if (opened == AVERROR(EMFILE) || opened == AVERROR(ENFILE)) {
            TLog::error(QStringLiteral("Error: Too many files open when opening %1").arg(description()));
            m_invalidFileError = OrvAudioError::cannotOpenAudioFile_TooManyFilesOpen();
        } else {
            TLog::error(QStringLiteral("Warning: found no audio in %1").arg(description()));
            m_invalidFileError = OrvAudioDecoderError(opened);
        }
        return false;
    }
    if (avformat_find_stream_info(decoder->format, nullptr) < 0) {
        TLog::error(QStringLiteral("Warning: found no audio in %1").arg(description()));
        return false;
    }

    m_metadata.clear();
    addTags(m_metadata, decoder->format->metadata);
    m_trackFormats.clear();
    int audioTracks = 0;
    int videoTracks = 0;
    for (unsigned i = 0; i < decoder->format->nb_streams; ++i) {
        const AVStream* stream = decoder->format->streams[i];
        if (isVideo(stream)) {
            ++videoTracks;
        }
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        // Encryption data on any audio track refuses the whole file, even when another track was
        // asked for. This runs before the plausibility check, so a protected track with odd
        // parameters is still reported as protected.
        if (av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr) {
            TLog::log(QStringLiteral("Error: %1 has protected content which cannot be played | openFile [line %2]\n")
                          .arg(description())
                          .arg(__LINE__));
            m_invalidFileError = OrvAudioError::cannotOpenAudioFile_ProtectedMedia();
            m_trackFormats.clear();
            return false;
        }
        if (plausibleAudio(stream)) {
            ++audioTracks;
            m_trackFormats[trackIdOf(stream)] = formatOfStream(stream);
        }
    }
    // Only plausible audio tracks count. One audio track plus cover art is direct; one audio track
    // plus a film picture, or two audio tracks, is not.
    m_direct = audioTracks == 1 && videoTracks == 0;
    // chooseTrack and configureConverter work on the member, so ownership has to move before they
    // are called.
    m_decoder = std::move(decoder);
    if (!chooseTrack()) {
        TLog::error(QStringLiteral("Warning: found no audio in %1").arg(description()));
        m_decoder.reset();
        m_direct = false;
        return false;
    }

    Decoder& d = *m_decoder;
    const AVStream* stream = d.avStream();
    addTags(m_metadata, stream->metadata);
    m_fileFormat = formatOfStream(stream);
    d.inputRate = stream->codecpar->sample_rate;
    if (m_direct) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            // Converts from the stream's time base to frames at the file's own rate, not the read
            // format's. A duration of 10000 in units of 1/1000 s at 44100 Hz gives 441000 frames.
            // If neither the stream nor the container knows a duration, the length stays 0.
            m_lengthInFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, d.inputRate});
        } else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
            m_lengthInFrames = av_rescale_q(d.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, d.inputRate});
        }
        m_fileLength = OrvMediaTime::make(m_lengthInFrames, d.inputRate);
        m_fileLengthInSeconds = double(m_lengthInFrames) / d.inputRate;
    } else {
        // For other files the container's duration goes first, so the length can cover the picture
        // as well as the sound. It is kept in microseconds: 12,500,000 becomes 12.5 seconds.
        const std::int64_t duration = d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0
            ? d.format->duration
            : (stream->duration != AV_NOPTS_VALUE
                   ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE})
                   : 0);
        m_fileLength = OrvMediaTime::make(duration, AV_TIME_BASE);
        m_fileLengthInSeconds = double(duration) / AV_TIME_BASE;
    }

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    d.codec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    // The order of these checks matters. The codec needs its parameters before it is opened, and
    // configureConverter reads the channel layout and sample format from the opened codec.
    if (d.codec == nullptr || d.packet == nullptr || d.frame == nullptr
        || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0 || avcodec_open2(d.codec, codec, nullptr) < 0
        || !configureConverter()) {
        TLog::error(QStringLiteral("Warning: found no audio in %1").arg(description()));
        // This destroys what d and stream refer to, so neither may be used below. The lengths and
        // format set above are taken back too, to leave no trace of a half-opened file.
        m_decoder.reset();
        m_fileFormat.reset();
        m_direct = false;
        m_fileLength = OrvMediaTime::zero();
        m_fileLengthInSeconds = 0;
        m_lengthInFrames = 0;
        return false;
    }
    // Only the chosen track is demuxed.
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        d.format->streams[i]->discard = int(i) == d.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return true;
}

// Sets the stream index in m_decoder and returns false when no stream holds plausible audio. With
// no preference given, tracks with IDs 3 and 2 yield 2, whatever their order in the file.
bool OrvAudioFile::chooseTrack()
{
    if (m_decoder == nullptr) {
        return false;
    }
    const AVFormatContext* format = m_decoder->format;
    int chosen = -1;
    if (m_trackID >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (plausibleAudio(format->streams[i]) && trackIdOf(format->streams[i]) == m_trackID) {
                chosen = int(i);
                break;
            }
        }
    }
    if (chosen < 0) {
        // No track wanted, or the file lacks the wanted one: the lowest track ID.
        std::int32_t lowest = INT32_MAX;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (plausibleAudio(format->streams[i]) && trackIdOf(format->streams[i]) < lowest) {
                lowest = trackIdOf(format->streams[i]);
                chosen = int(i);
            }
        }
        if (chosen >= 0) {
            // The fallback is remembered as the wanted track, so opening again asks for this ID
            // first.
            m_trackID = lowest;
        }
    }
    m_decoder->stream = chosen;
    return chosen >= 0;
}

// Builds the converter from the decoder's format to planar float, one plane per channel to match
// m_overflow. It needs an opened codec. A success empties m_overflow and sizes it for the new
// channel count; a failure leaves no converter, and decodeMore then converts nothing.
bool OrvAudioFile::configureConverter()
{
    Decoder& d = *m_decoder;
    swr_free(&d.converter);
    // A missing read format, or a zero rate or channel count in it, falls back to the file's own
    // value. Each of the two is decided separately.
    const int outputRate = m_readFormat && m_readFormat->sampleRate() > 0 ? int(m_readFormat->sampleRate()) : d.inputRate;
    const int outputChannels = m_readFormat && m_readFormat->channels() > 0 ? int(m_readFormat->channels())
                                                                             : d.codec->ch_layout.nb_channels;
    if (outputRate <= 0 || outputRate > maximumSampleRate || outputChannels <= 0 || outputChannels > maximumChannels) {
        return false;
    }
    AVChannelLayout in{};
    // The converter needs to know which channels it gets. When the file gives only a count, or an
    // invalid layout, the default for that count is assumed, such as stereo for 2.
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&d.codec->ch_layout) == 0) {
        av_channel_layout_default(&in, d.codec->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in, &d.codec->ch_layout) < 0) {
        return false;
    }
    AVChannelLayout out{};
    // With equal counts the input layout is reused, so channels pass through without mixing. With
    // different counts the converter mixes, for example from 6 channels down to stereo.
    if (outputChannels == in.nb_channels) {
        av_channel_layout_copy(&out, &in);
    } else {
        av_channel_layout_default(&out, outputChannels);
    }
    const int status = swr_alloc_set_opts2(&d.converter, &out, AV_SAMPLE_FMT_FLTP, outputRate, &in, d.codec->sample_fmt,
                                           d.inputRate, 0, nullptr);
    // The converter keeps its own copies of the layouts, so both are released on success and on
    // failure alike.
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (status < 0 || d.converter == nullptr || swr_init(d.converter) < 0) {
        swr_free(&d.converter);
        return false;
    }
    d.outputRate = outputRate;
    d.outputChannels = outputChannels;
    m_overflow.assign(std::size_t(outputChannels), {});
    m_overflowStart = 0;
    return true;
}

// The presence of a decoder decides. The error is written only on failure and may be null; without
// a recorded cause it is the invalid-URL error.
bool OrvAudioFile::validFile(OrvError* error) const
{
    if (m_decoder != nullptr) {
        return true;
    }
    if (error != nullptr) {
        *error = m_invalidFileError.value_or(
            OrvAudioError::cannotOpenAudioFile_InvalidMediaURL());
    }
    return false;
}

// A count in frames is kept only for direct files; for others this is 0 and the length in seconds
// has to be used.
std::int64_t OrvAudioFile::fileLengthInFrames() const { return m_direct ? m_lengthInFrames : 0; }

OrvMediaTime OrvAudioFile::fileLength() { return m_fileLength; }

double OrvAudioFile::fileLengthInSeconds() { return m_fileLengthInSeconds; }

// Mixes two sources: the length and fileChannels entries describe the open file, the rest the
// given format. In trackFormats each track therefore carries the same file length.
QVariantMap OrvAudioFile::formatDictForDescription(const OrvAudioFileFormat& format)
{
    const OrvAudioStreamDescription& d = format.description;
    QVariantMap dict;
    dict.insert(QStringLiteral("fileLengthInFrames"), qint64(fileLengthInFrames()));
    dict.insert(QStringLiteral("fileLengthInSeconds"), fileLengthInSeconds());
    dict.insert(QStringLiteral("fileChannels"), fileChannels());
    dict.insert(QStringLiteral("sampleRate"), d.sampleRate());
    dict.insert(QStringLiteral("format"), format.codec);
    dict.insert(QStringLiteral("flags"), 0u);
    const std::uint32_t bytesPerSample = format.bitsPerChannel / 8;
    // Byte sizes are given only for uncompressed audio. Stereo at 24 bits has 24 / 8 = 3 bytes per
    // sample and 3 * 2 = 6 per frame; a packet is one frame there, so both entries are equal.
    dict.insert(QStringLiteral("bytesPerPacket"), format.linearPCM ? bytesPerSample * d.channels() : 0u);
    dict.insert(QStringLiteral("framesPerPacket"), format.framesPerPacket);
    dict.insert(QStringLiteral("bytesPerFrame"), format.linearPCM ? bytesPerSample * d.channels() : 0u);
    dict.insert(QStringLiteral("bytesPerSample"), bytesPerSample);
    dict.insert(QStringLiteral("channels"), d.channels());
    dict.insert(QStringLiteral("bitsPerChannel"), format.bitsPerChannel);
    dict.insert(QStringLiteral("isInterleaved"), format.linearPCM && d.channels() > 1);
    dict.insert(QStringLiteral("isNonInterleaved"), !(format.linearPCM && d.channels() > 1));
    dict.insert(QStringLiteral("isLinearPCMFormat"), format.linearPCM);
    // The readable names of the stream description, which the cue's format text and the
    // remote-control answers show.
    dict.insert(QStringLiteral("humanFormat"), format.humanFormat.isEmpty() ? OrvAudioStreamDescription::humanFormatOf(0) : format.humanFormat);
    if (!format.languageName.isEmpty()) {
        dict.insert(QStringLiteral("language"), format.languageName);
    }
    if (!format.layoutText.isEmpty()) {
        dict.insert(QStringLiteral("channelLayout"), format.layoutText);
    }
    if (!format.channelOrder.isEmpty()) {
        dict.insert(QStringLiteral("channelOrder"), format.channelOrder);
    }
    return dict;
}

QVariantMap OrvAudioFile::fileFormatDict()
{
    return m_fileFormat ? formatDictForDescription(*m_fileFormat) : QVariantMap{};
}

QVariantMap OrvAudioFile::trackFormats()
{
    QVariantMap formats;
    for (const auto& [id, format] : m_trackFormats) {
        formats.insert(QString::number(id), formatDictForDescription(format));
    }
    return formats;
}

// Markers are stored in frames and given out in seconds: frame 240000 at 48000 Hz becomes 5.0.
// Without a file format there is no rate to divide by, and the list is empty.
QVariantList OrvAudioFile::markers() const
{
    QVariantList list;
    const double rate = m_fileFormat ? m_fileFormat->description.sampleRate() : 0;
    if (rate <= 0) {
        return list;
    }
    for (const Marker& marker : m_markers) {
        list.append(QVariantMap{{QStringLiteral("time"), marker.frame / rate}, {QStringLiteral("name"), marker.name}});
    }
    return list;
}

// Chapters known to FFmpeg go first; the container's own markers are read only when there are
// none, so the two are not mixed. Needs m_decoder and m_fileFormat, which openFile ensures by
// calling it after a successful open.
void OrvAudioFile::readMarkers(const QString& path)
{
    m_markers.clear();
    const AVFormatContext* format = m_decoder->format;
    const double rate = m_fileFormat->description.sampleRate();
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter* chapter = format->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        const double seconds = double(chapter->start) * av_q2d(chapter->time_base);
        // Chapter times become frames at the file's rate: a start of 5000 in units of 1/1000 s is
        // 5 seconds, or 240000 frames at 48000 Hz. A chapter without a title is kept with an empty
        // name.
        m_markers.push_back({seconds * rate, title != nullptr ? QString::fromUtf8(title->value) : QString()});
    }
    if (!m_markers.empty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const OrvAudioFileMarker& marker : OrvReadContainerMarkers(file)) {
        m_markers.push_back({double(marker.frame), marker.name});
    }
}

// The format is stored even when no file is open, and configureConverter applies it at the next
// opening. With a file open the converter is rebuilt now, which throws away samples still held in
// the old format.
void OrvAudioFile::setReadFormat(const OrvAudioStreamDescription& format)
{
    m_readFormat = format;
    if (m_decoder == nullptr) {
        return;
    }
    if (!configureConverter()) {
        TLog::status(-1, QStringLiteral("setReadFormat"), __LINE__);
        return;
    }
    if (!m_direct) {
        // The next start decodes to the new format from the stored frame.
        m_reading = false;
    }
}

// Frames are counted at the file's own rate, not the read format's. Clearing the end flag comes
// first, since readFrames returns nothing while it is set.
void OrvAudioFile::goToFrame(std::int64_t frame)
{
    m_atEndOfFile = false;
    if (m_decoder == nullptr) {
        return;
    }
    if (m_direct) {
        if (!seekDecoder(frame)) {
            TLog::status(-1, QStringLiteral("goToFrame"), __LINE__);
        }
        return;
    }
    // No seek happens yet. Clearing m_reading makes the next readFrames go through doStartReading,
    // which seeks to this frame.
    m_loadFrame = std::max<std::int64_t>(frame, 0);
    m_reading = false;
    // Empties each channel but keeps their number, which decodeMore relies on for its output
    // planes.
    m_overflow.assign(m_overflow.size(), {});
    m_overflowStart = 0;
}

// Moves to an exact frame in two steps: the demuxer jumps to a packet at or before the target,
// then decodeMore drops the frames in between by means of discardUntil. Negative frames are taken
// as 0.
bool OrvAudioFile::seekDecoder(std::int64_t frame)
{
    Decoder& d = *m_decoder;
    frame = std::max<std::int64_t>(frame, 0);
    for (auto& channel : m_overflow) {
        channel.clear();
    }
    m_overflowStart = 0;
    if (frame == 0 && !d.decodedAnything) {
        return true;
    }
    const AVStream* stream = d.avStream();
    const std::int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // Streams need not start at time zero, so their start time is added; decodeMore subtracts it
    // again. Frame 48000 at 48000 Hz with a 1/1000 time base and a start of 25 gives 1000 + 25 =
    // 1025.
    const std::int64_t target = av_rescale_q(frame, AVRational{1, d.inputRate}, stream->time_base) + origin;
    int status = av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD);
    if (status < 0) {
        // Second attempt, with the target as both the wanted and the latest time, so that it
        // cannot land behind the wanted frame either.
        status = avformat_seek_file(d.format, d.stream, INT64_MIN, target, target, 0);
    }
    // Drops frames from before the jump. It also lets a decoder that was drained at the end of the
    // file take packets again.
    avcodec_flush_buffers(d.codec);
    // A converter that cannot be set up again is dropped: the file then reads nothing
    // more instead of converting through a closed context.
    if (d.converter != nullptr) {
        // Closing and setting up again empties the samples held back for resampling, which would
        // otherwise be heard at the new place.
        swr_close(d.converter);
        if (swr_init(d.converter) < 0) {
            swr_free(&d.converter);
        }
    }
    d.inputEnded = false;
    d.decoderDrained = false;
    d.converterFlushed = false;
    d.discardUntil = frame;
    // Used as the start of the next decoded frame if that frame carries no timestamp; nothing is
    // then discarded.
    d.position = frame;
    d.decodedAnything = true;
    return status >= 0;
}

void OrvAudioFile::startReading()
{
    if (!m_direct && m_decoder != nullptr) {
        doStartReading();
    }
}

// Seeks to m_loadFrame and marks the reader as running. Calling it while already reading changes
// nothing. A failure goes through failReading, which gives up the file until it is opened again.
bool OrvAudioFile::doStartReading()
{
    if (m_decoder == nullptr || m_reading) {
        return m_reading;
    }
    const double rate = m_fileFormat ? m_fileFormat->description.sampleRate() : 0;
    // For example, frame 480000 at 48000 Hz is 10.0 seconds and is refused in a file of 10.0
    // seconds, since nothing would be left to read.
    if (rate <= 0 || double(m_loadFrame) / rate >= m_fileLengthInSeconds) {
        failReading(QStringLiteral("Error: load time was greater than or equal to file duration for %1").arg(description()));
        return false;
    }
    if (!seekDecoder(m_loadFrame)) {
        failReading(QStringLiteral("Error: Unable to start reader for %1").arg(description()));
        return false;
    }
    // Set before the handler runs, so a handler that calls startReading returns at once instead of
    // seeking again.
    m_reading = true;
    if (OrvEnvironment::logLevel() > 2) {
        TLog::log(QStringLiteral("%1 Using track decoding to read audio from %2")
                      .arg(quintptr(this), 0, 16)
                      .arg(description()));
    }
    if (m_readyHandler) {
        auto handler = std::move(m_readyHandler);
        m_readyHandler = nullptr;
        handler();
    }
    return true;
}

// Drops the decoder, so later reads return 0 and validFile returns false. The successful opening
// had cleared m_invalidFileError, so validFile then reports the general invalid-URL error.
void OrvAudioFile::failReading(const QString& message)
{
    TLog::error(message);
    m_reading = false;
    m_decoder.reset();
    m_fileFormat.reset();
    m_fileLength = OrvMediaTime::zero();
    m_fileLengthInSeconds = 0;
}

// Runs the handler at once if the file is ready; otherwise keeps it for openFile or
// doStartReading. Only one is kept, and a later call replaces it.
void OrvAudioFile::onReady(std::function<void()> handler)
{
    if (isReady() && m_decoder != nullptr) {
        handler();
        return;
    }
    m_readyHandler = std::move(handler);
}

namespace {

// A plain function, so that its address fits the callback field. The target has to be the very
// OrvAudioFile pointer that registerReadFramesInfo stored.
std::uint32_t readEntry(void* target, std::uint32_t frames, AudioBufferList* list, std::uint32_t offset)
{
    return static_cast<OrvAudioFile*>(target)->readFrames(frames, list, offset);
}

}  // namespace

// Stores a bare pointer to this file without sharing ownership, so the file must outlive every
// read made through the info.
void OrvAudioFile::registerReadFramesInfo(OrvReadFramesInfo* info)
{
    if (info != nullptr) {
        info->target = this;
        info->readFrames = &readEntry;
    }
}

// Appends at least one converted sample per channel to m_overflow and returns true, or returns
// false when nothing is left. It asks the decoder for a frame first and feeds it a packet only
// when it wants more input.
bool OrvAudioFile::decodeMore()
{
    Decoder& d = *m_decoder;
    d.decodedAnything = true;
    auto append = [&](const std::uint8_t** input, int inputFrames) {
        // A converter that could not be set up again (after a seek) converts nothing.
        if (d.converter == nullptr || swr_is_initialized(d.converter) == 0) {
            return 0;
        }
        // This is an upper bound that includes samples the converter still holds. The channels
        // grow by it and are cut back to what was really written, so all stay equally long and
        // channel 0 can stand for the others. From 44100 to 48000 Hz, 1024 frames give about 1115.
        const int room = swr_get_out_samples(d.converter, inputFrames);
        if (room <= 0) {
            return 0;
        }
        std::vector<std::uint8_t*> planes(m_overflow.size());
        const std::size_t held = m_overflow[0].size();
        for (std::size_t c = 0; c < m_overflow.size(); ++c) {
            m_overflow[c].resize(held + std::size_t(room));
            planes[c] = reinterpret_cast<std::uint8_t*>(m_overflow[c].data() + held);
        }
        const int got = swr_convert(d.converter, planes.data(), room, input, inputFrames);
        for (auto& channel : m_overflow) {
            channel.resize(held + std::size_t(std::max(got, 0)));
        }
        return std::max(got, 0);
    };

    while (!d.decoderDrained) {
        const int received = avcodec_receive_frame(d.codec, d.frame);
        if (received == 0) {
            const AVFrame* f = d.frame;
            const AVStream* stream = d.avStream();
            std::int64_t start = d.position;
            if (f->pts != AV_NOPTS_VALUE) {
                const std::int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                // Takes off the stream's start time, so that frame 0 is the first of the track, as
                // in seekDecoder.
                start = av_rescale_q(f->pts - origin, stream->time_base, AVRational{1, d.inputRate});
            }
            d.position = start + f->nb_samples;
            int skip = 0;
            if (d.discardUntil >= 0) {
                // With discardUntil at 5000, a frame covering 3072 to 4095 is dropped whole. The
                // next, starting at 4096, loses 5000 - 4096 = 904 samples and keeps 120. A frame
                // that starts past the target loses none. The debt ends with the first frame that
                // keeps something.
                skip = int(std::clamp<std::int64_t>(d.discardUntil - start, 0, f->nb_samples));
                if (skip < f->nb_samples) {
                    d.discardUntil = -1;
                }
            }
            const int frames = f->nb_samples - skip;
            if (frames <= 0 || f->ch_layout.nb_channels != d.codec->ch_layout.nb_channels
                || f->sample_rate != d.inputRate || f->format != d.codec->sample_fmt) {
                // A frame whose layout or sample format changed mid-stream cannot go
                // through this converter: it is skipped, not misread.
                av_frame_unref(d.frame);
                continue;
            }
            const auto format = AVSampleFormat(f->format);
            const int bytes = av_get_bytes_per_sample(format);
            const bool planar = av_sample_fmt_is_planar(format) != 0;
            // Planar audio has one pointer per channel, interleaved audio a single one for all
            // channels.
            std::vector<const std::uint8_t*> input(planar ? std::size_t(f->ch_layout.nb_channels) : 1);
            for (std::size_t c = 0; c < input.size(); ++c) {
                // Skipping 904 samples of 16-bit stereo moves 904 * 2 * 2 = 3616 bytes when
                // interleaved, but 1808 in each plane when planar. extended_data is used because
                // data has room for only 8 planes.
                input[c] = f->extended_data[c] + std::size_t(skip) * bytes * (planar ? 1 : f->ch_layout.nb_channels);
            }
            const int got = append(input.data(), frames);
            av_frame_unref(d.frame);
            if (got > 0) {
                return true;
            }
            // The converter may keep a short input for resampling and give nothing yet, so the
            // next frame is fetched instead of reporting the end.
            continue;
        }
        if (received == AVERROR(EAGAIN) && !d.inputEnded) {
            const int read = av_read_frame(d.format, d.packet);
            if (read < 0) {
                // A read error is treated like the end of the file, so what was decoded before it
                // still plays. The flag keeps the warning from being logged again.
                if (read != AVERROR_EOF && !m_reportedReadError) {
                    m_reportedReadError = true;
                    TLog::error(QStringLiteral("Warning: the audio of %1 ends early: %2")
                                    .arg(description(), decoderStatusText(read)));
                }
                d.inputEnded = true;
                // An empty packet tells the decoder that no more input comes, so that it hands out
                // the frames it still holds.
                avcodec_send_packet(d.codec, nullptr);
                continue;
            }
            // The demuxer may still return packets of other streams despite the discard settings,
            // so the index is checked.
            if (d.packet->stream_index == d.stream) {
                // A damaged packet is refused by the decoder and skipped.
                avcodec_send_packet(d.codec, d.packet);
            }
            av_packet_unref(d.packet);
            continue;
        }
        // Reached at the end of the stream and for any decoder status other than a request for
        // input that can still be met.
        d.decoderDrained = true;
    }
    if (!d.converterFlushed) {
        // Null input makes the converter give up the samples it held back for resampling. The flag
        // is set first, so this tail is taken once; the call after it returns false.
        d.converterFlushed = true;
        return append(nullptr, 0) > 0;
    }
    return false;
}

// Returns the number of frames written, counted at the output rate. Fewer than asked for means the
// end of the audio or too little room in the list; 0 can also mean that the reader has only just
// been started.
std::uint32_t OrvAudioFile::readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t offset)
{
    if (frames == 0 || m_atEndOfFile || m_decoder == nullptr || list == nullptr) {
        return 0;
    }
    if (!m_direct && !m_reading) {
        startReading();
        // The call that starts reading delivers nothing, even if the start succeeded; samples come
        // from the next call on.
        return 0;
    }
    if (const std::int64_t delay = readDelayMicroseconds.load(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    const std::uint32_t capacity = OrvAudioBufferListFrameCount(list);
    if (offset >= capacity) {
        return 0;
    }
    // Asking for 100 frames at offset 500 in buffers of 512 leaves 12. The check above keeps this
    // subtraction of unsigned numbers from wrapping round.
    frames = std::min(frames, capacity - offset);
    std::uint32_t delivered = 0;
    while (delivered < frames) {
        const std::size_t held = m_overflow.empty() ? 0 : m_overflow[0].size() - m_overflowStart;
        if (held == 0) {
            // All held samples are used up, so both the vectors and the read index go back to zero
            // before decodeMore appends new ones.
            m_overflowStart = 0;
            for (auto& channel : m_overflow) {
                channel.clear();
            }
            if (!decodeMore()) {
                m_atEndOfFile = true;
                break;
            }
            continue;
        }
        // With 1024 samples held and 512 wanted, 512 are taken and m_overflowStart moves to 512;
        // the rest waits for the next call.
        const auto take = std::uint32_t(std::min<std::size_t>(held, frames - delivered));
        // Counts channels across all buffers, so one loop serves both interleaved lists and lists
        // with one buffer per channel.
        std::uint32_t channel = 0;
        for (std::size_t b = 0; b < list->bufferCount; ++b) {
            AudioBuffer& buffer = list->buffers[b];
            const std::uint32_t stride = buffer.channelCount;
            for (std::uint32_t k = 0; k < stride; ++k, ++channel) {
                // In a buffer of 2 channels with 10 frames already filled, channel 1 starts at 10
                // * 2 + 1 = 21 and moves on by 2.
                float* out = buffer.data + std::size_t(offset + delivered) * stride + k;
                if (channel < m_overflow.size()) {
                    const float* in = m_overflow[channel].data() + m_overflowStart;
                    for (std::uint32_t i = 0; i < take; ++i) {
                        out[std::size_t(i) * stride] = in[i];
                    }
                } else {
                    // Channels that the converter does not produce are filled with silence, so no
                    // old samples stay in the caller's buffer.
                    for (std::uint32_t i = 0; i < take; ++i) {
                        out[std::size_t(i) * stride] = 0;
                    }
                }
            }
        }
        m_overflowStart += take;
        delivered += take;
    }
    return delivered;
}
