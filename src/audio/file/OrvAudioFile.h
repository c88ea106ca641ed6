#pragma once

#include "audio/engine/AudioBufferList.h"
#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/file/OrvReadFramesInfo.h"

#include "core/OrvAlias.h"
#include "core/OrvError.h"
#include "core/OrvMediaTime.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The native format of a file or of one of its audio tracks.
struct OrvAudioFileFormat {
    OrvAudioStreamDescription description;  // rate and channels; decoded as 32-bit float
    QString codec;                          // the decoder's short name ("pcm_s16le", "flac", ...)
    bool linearPCM = false;
    std::uint32_t bitsPerChannel = 0;       // 0 for compressed formats
    std::uint32_t framesPerPacket = 0;      // 0 when packets vary
    QString language;
    QString channelLayout;
    // As people read them: the format's name ("MPEG4-AAC"), the language's name, the
    // layout ("Stereo: L R") and its channel order; empty where the track does not say.
    QString humanFormat;
    QString languageName;
    QString layoutText;
    QStringList channelOrder;
};

// Reads the audio of one media file, decoded to 32-bit float at a chosen read format
// (sample rate and channels; the decoder library converts). Two ways in, hidden from
// the caller:
//   - a file with exactly one audio track and no video (cover art does not count) is
//     "direct": it is ready at once, knows its length in frames, and reports markers
//     (chapters, and the cue points of WAV and AIFF files);
//   - a movie or a file with several audio tracks plays one chosen track: its length
//     comes from the container's duration, it reports no markers, and it starts
//     decoding on the first read, which delivers nothing.
// A read never waits for anything but the decoding itself. Opening, reading and
// seeking run on one thread at a time (the region buffer's filler); nothing here
// runs on the render thread.
class OrvAudioFile {
public:
    explicit OrvAudioFile(std::shared_ptr<OrvAlias> alias = nullptr, std::int32_t track = -1);
    ~OrvAudioFile();
    OrvAudioFile(const OrvAudioFile&) = delete;
    OrvAudioFile& operator=(const OrvAudioFile&) = delete;

    const std::shared_ptr<OrvAlias>& alias() const { return m_alias; }
    // Stores the alias (rebuilt from its last known path when it no longer resolves)
    // and opens the file.
    void setAlias(std::shared_ptr<OrvAlias> alias);
    void openFile();
    void closeFile();

    // Whether a file is open; otherwise the error gets why the last open failed.
    bool validFile(OrvError* error = nullptr) const;
    const std::optional<OrvError>& invalidFileError() const { return m_invalidFileError; }
    bool isDirect() const { return m_direct; }

    // Direct files only (0 otherwise).
    std::int64_t fileLengthInFrames() const;
    OrvMediaTime fileLength();
    double fileLengthInSeconds();
    std::uint32_t fileChannels() const { return m_fileFormat ? m_fileFormat->description.channels() : 0; }
    const std::optional<OrvAudioFileFormat>& fileFormat() const { return m_fileFormat; }
    QVariantMap fileFormatDict();
    QVariantMap formatDictForDescription(const OrvAudioFileFormat& format);
    // Track ID → format dictionary of every audio track; empty when there are none.
    QVariantMap trackFormats();
    std::int32_t trackID() const { return m_trackID; }
    // {"time": seconds, "name": text} per marker, in file order.
    QVariantList markers() const;
    // "key" → value of the container's and the track's tags.
    const QVariantMap& metadata() const { return m_metadata; }

    const std::optional<OrvAudioStreamDescription>& readFormat() const { return m_readFormat; }
    void setReadFormat(const OrvAudioStreamDescription& format);
    // Moves to a frame of the file's own rate.
    void goToFrame(std::int64_t frame);

    void startReading();
    bool isReady() const { return m_direct || m_reading; }
    // Runs the block at once when ready, otherwise when the reader becomes ready (on
    // the thread that starts it), replacing an earlier block.
    void onReady(std::function<void()> handler);
    bool isFinished() const { return m_atEndOfFile; }

    void registerReadFramesInfo(OrvReadFramesInfo* info);
    // Decodes up to `frames` frames into the list from frame `offset`; answers the
    // frames delivered.
    std::uint32_t readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t offset = 0);

    QString description() const;

    // For tests: every decoding pass first sleeps this long (a slow disk).
    static void setReadDelayForTesting(std::chrono::microseconds delay);

private:
    struct Decoder;

    bool openDecoder(const QString& path);
    bool chooseTrack();
    bool doStartReading();
    bool configureConverter();
    bool seekDecoder(std::int64_t frame);
    // Decodes one more packet's worth into the overflow; false at the end.
    bool decodeMore();
    void failReading(const QString& message);
    void readMarkers(const QString& path);

    std::shared_ptr<OrvAlias> m_alias;
    std::unique_ptr<Decoder> m_decoder;
    std::int32_t m_trackID;
    bool m_direct = false;
    std::optional<OrvAudioFileFormat> m_fileFormat;
    std::optional<OrvAudioStreamDescription> m_readFormat;
    std::map<std::int32_t, OrvAudioFileFormat> m_trackFormats;
    struct Marker {
        double frame;
        QString name;
    };
    std::vector<Marker> m_markers;
    // Decoded frames not yet handed out, one vector per read-format channel.
    std::vector<std::vector<float>> m_overflow;
    std::size_t m_overflowStart = 0;
    std::int64_t m_loadFrame = 0;
    std::int64_t m_lengthInFrames = 0;
    OrvMediaTime m_fileLength = OrvMediaTime::zero();
    double m_fileLengthInSeconds = 0;
    bool m_atEndOfFile = false;
    bool m_reading = false;
    std::optional<OrvError> m_invalidFileError;
    QVariantMap m_metadata;
    std::function<void()> m_readyHandler;
    bool m_reportedReadError = false;
};
