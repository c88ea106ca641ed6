/*
 * Turns a status code into readable log text, and on a render thread replaces the logging with a
 * counter.
 */
#include "audio/engine/OrvAudioStatus.h"

#include "audio/engine/OrvRenderThread.h"
#include "log/TLog.h"

QString OrvAudioFourCharacters(std::int32_t status)
{
    const auto bits = static_cast<std::uint32_t>(status);
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((bits >> shift) & 0xFF);
        // Bytes from 0x80 up fail this test whether char is signed or not; -10863 is 0xFFFFD591,
        // so it reads "....".
        text.append(byte >= 0x20 && byte < 0x7F ? QChar::fromLatin1(byte) : QLatin1Char('.'));
    }
    return text;
}

QString OrvAudioStatusText(std::int32_t status, const QString& operation, int line)
{
    return QStringLiteral("Error: %1 [%2] | %3 [line %4]")
        .arg(status)
        .arg(OrvAudioFourCharacters(status), operation)
        .arg(line);
}

void OrvAudioLogStatus(std::int32_t status, const QString& operation, int line)
{
    // Returning before the text is built keeps string formatting and logging off the render
    // thread.
    if (OrvRenderThread::isCurrent()) {
        OrvRenderThread::countSilentFailure();
        return;
    }
    TLog::error(OrvAudioStatusText(status, operation, line));
}
