/*
 * Turns an FFmpeg status into an audio error: the library's own text fills the message, and the
 * raw status stays reachable as the nested error.
 */
#include "audio/file/OrvAudioDecoderError.h"

#include "audio/engine/OrvAudioError.h"

extern "C" {
#include <libavutil/error.h>
}

OrvError OrvAudioDecoderError(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return OrvError(OrvAudioError::domain(), OrvAudioError::CannotReadFile,
                    QStringLiteral("The media file could not be read: %1").arg(QString::fromUtf8(text)),
                    std::make_shared<OrvError>(QStringLiteral("FFmpeg"), status, QString::fromUtf8(text)));
}
