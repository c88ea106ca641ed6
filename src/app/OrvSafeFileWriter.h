#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Writes a whole file so that readers only ever see the old contents or the new ones:
// the data goes to a file of no name in the same folder, is flushed to the disk, and is
// then given a name and renamed over the file. A failed write, a full disk or a process
// killed during the write leaves the old file untouched and no temporary file behind.
// (Where the file system cannot make a file of no name, a named temporary file is used,
// which a killed process leaves behind.)
class OrvSafeFileWriter {
public:
    // Code of a failed write in the application's error domain.
    static constexpr long long writeFailedCode = 501;

    // With `keepPreviousAs`, the file's previous version (when there is one) is kept under
    // that path, as it was, dates included, once the new data is written and just before
    // it replaces the file. A failed write keeps nothing.
    static bool writeFile(const QString& path, const QByteArray& data, OrvError* error, const QString& keepPreviousAs = QString());

    // For tests: called after each chunk written to the temporary file, with the bytes
    // written so far, so a test can stop the process in the middle of a write.
    static void setChunkHookForTesting(std::function<void(qint64 written)> hook);
    static constexpr qint64 chunkSize = 64 * 1024;
};
