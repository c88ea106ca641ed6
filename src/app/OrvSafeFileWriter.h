#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Writes a whole file so that readers only ever see the old contents or the new ones:
// the data goes to a temporary file in the same folder, is flushed to the disk, and then
// replaces the file by rename. A crash, a full disk or a failed write leaves the old file
// untouched (and no temporary file behind, except after a crash).
class OrvSafeFileWriter {
public:
    // Code of a failed write in the application's error domain.
    static constexpr long long writeFailedCode = 501;

    static bool writeFile(const QString& path, const QByteArray& data, OrvError* error);

    // For tests: called after each chunk written to the temporary file, with the bytes
    // written so far, so a test can stop the process in the middle of a write.
    static void setChunkHookForTesting(std::function<void(qint64 written)> hook);
    static constexpr qint64 chunkSize = 64 * 1024;
};
