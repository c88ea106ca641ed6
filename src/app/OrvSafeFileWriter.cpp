#include "app/OrvSafeFileWriter.h"

#include "core/OrvErrorDomain.h"

#include <QSaveFile>

#include <algorithm>

namespace {

std::function<void(qint64)>& chunkHook()
{
    static std::function<void(qint64)> hook;
    return hook;
}

OrvError writeError(const QString& path, const QString& reason)
{
    return OrvErrorDomain::errorWithErrorCode(
        OrvSafeFileWriter::writeFailedCode,
        {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Could not write %1: %2").arg(path, reason)}});
}

}  // namespace

void OrvSafeFileWriter::setChunkHookForTesting(std::function<void(qint64 written)> hook)
{
    chunkHook() = std::move(hook);
}

bool OrvSafeFileWriter::writeFile(const QString& path, const QByteArray& data, OrvError* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) {
            *error = writeError(path, file.errorString());
        }
        return false;
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 length = std::min(chunkSize, data.size() - written);
        const qint64 result = file.write(data.constData() + written, length);
        if (result != length) {
            const QString reason = file.errorString();
            file.cancelWriting();
            if (error) {
                *error = writeError(path, reason);
            }
            return false;
        }
        written += result;
        if (chunkHook()) {
            chunkHook()(written);
        }
    }
    // commit() flushes and syncs the temporary file before renaming it over the old one.
    if (!file.commit()) {
        if (error) {
            *error = writeError(path, file.errorString());
        }
        return false;
    }
    return true;
}
