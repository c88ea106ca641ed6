/*
 * Builds the errors for audio files that cannot be opened. One function picks a fixed message for
 * a code; the other asks FFmpeg to describe its status and nests that status as the underlying
 * error. Both share one domain string and keep no state.
 */
#include "audio/file/OrvAudioError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace OrvAudioError {

QString domain() { return QStringLiteral("TovraAudioErrorDomain"); }

OrvError errorWithCode(long long code)
{
    QString message;
    switch (code) {
    case cannotOpenAudioFile_InvalidMediaURL:
        message = QStringLiteral("The media file could not be found or holds no playable audio.");
        break;
    case cannotOpenAudioFile_ProtectedMedia:
        message = QStringLiteral("The media file has protected content which cannot be played.");
        break;
    case cannotOpenAudioFile_FileMissing:
        message = QStringLiteral("The media file is missing.");
        break;
    case cannotOpenAudioFile_TooManyFilesOpen:
        message = QStringLiteral("Too many files are open to open the media file.");
        break;
    // Code 5 and unknown codes land here. Only the message is generic: a code of 99 is still
    // returned as 99.
    default:
        message = QStringLiteral("The media file could not be read.");
        break;
    }
    return OrvError(domain(), code, message);
}

OrvError errorWithDecoderStatus(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return OrvError(domain(), cannotOpenAudioFile_Unreadable,
                    QStringLiteral("The media file could not be read: %1").arg(QString::fromUtf8(text)),
                    std::make_shared<OrvError>(QStringLiteral("FFmpeg"), status, QString::fromUtf8(text)));
}

}  // namespace OrvAudioError
