// Feeds arbitrary bytes to the audio file reader as a media file: it opens, lists
// markers and formats, reads, seeks and reads again. Damaged media must give an error
// or fewer frames, never a crash, a hang or an unbounded allocation.
#include "FuzzLog.h"
#include "audio/file/OrvAudioFile.h"
#include "audio/file/OrvAudioFileMarkers.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const QString path = [] {
        quietFuzzLog();
        return QDir::temp().filePath(QStringLiteral("tovra-fuzz-audio-%1.media").arg(::getpid()));
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        (void)OrvReadContainerMarkers(buffer);
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            return 0;
        }
    }
    OrvAudioFile reader(OrvAlias::aliasWithPath(path));
    if (reader.validFile()) {
        (void)reader.markers();
        (void)reader.trackFormats();
        reader.setReadFormat(OrvAudioStreamDescription(48000, 2));
        AudioBufferListStorage storage(2, 4096);
        reader.startReading();
        for (int i = 0; i < 64 && !reader.isFinished(); ++i) {
            reader.readFrames(4096, storage.list());
        }
        reader.goToFrame(1000);
        reader.startReading();
        reader.readFrames(4096, storage.list());
    }
    return 0;
}
