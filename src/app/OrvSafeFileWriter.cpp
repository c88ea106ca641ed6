/*
 * Replaces a file's contents in one step, so a reader of the path finds either the old bytes or
 * the complete new ones. writeFile puts the data into an unnamed file in the target's folder,
 * syncs it, keeps the previous version if asked, then gives the data a temporary name and renames
 * it over the target. Where unnamed files are not supported, writeWithSaveFile follows the same
 * order with QSaveFile. Both share writeChunks and keepPrevious, and a failed write leaves the
 * target as it was.
 */
#include "app/OrvSafeFileWriter.h"

#include "core/OrvErrorDomain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A later system call can overwrite errno, so this must run before any cleanup; passing it as the
// argument to fail does that, since arguments are evaluated first.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Writes the data in chunks, telling the test hook after each.
bool writeChunks(const std::function<qint64(const char*, qint64)>& write, const QByteArray& data)
{
    // For data of two and a half times chunkSize the lengths are chunkSize, chunkSize and half of
    // it, and the hook gets the running total. A short write counts as failure; empty data writes
    // nothing and succeeds.
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 length = std::min(OrvSafeFileWriter::chunkSize, data.size() - written);
        if (write(data.constData() + written, length) != length) {
            return false;
        }
        written += length;
        if (chunkHook()) {
            chunkHook()(written);
        }
    }
    return true;
}

// The previous file under the second path, as it was: a second name of the same file
// when the file system allows it, else a copy with the same dates.
bool keepPrevious(const QString& path, const QString& keptPath)
{
    // link refuses a name that exists, so an older kept version has to go first.
    QFile::remove(keptPath);
    // The later rename points path at a new file and leaves this second name on the old contents.
    if (::link(nativePath(path).constData(), nativePath(keptPath).constData()) == 0) {
        return true;
    }
    const QFileInfo info(path);
    if (!QFile::copy(path, keptPath)) {
        return false;
    }
    QFile kept(keptPath);
    if (kept.open(QIODevice::ReadWrite)) {
        kept.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        kept.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    return true;
}

// The named-temporary-file path, for file systems without files of no name.
bool writeWithSaveFile(const QString& path, const QByteArray& data, OrvError* error, const QString& keepPreviousAs)
{
    QSaveFile file(path);
    auto fail = [&](const QString& reason) {
        file.cancelWriting();
        if (error) {
            *error = writeError(path, reason);
        }
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(file.errorString());
    }
    if (!writeChunks([&](const char* bytes, qint64 length) { return file.write(bytes, length); }, data)) {
        return fail(file.errorString());
    }
    const bool keep = !keepPreviousAs.isEmpty() && QFileInfo(path).isFile();
    if (keep && !keepPrevious(path, keepPreviousAs)) {
        return fail(QStringLiteral("the previous version could not be kept"));
    }
    // commit() flushes and syncs the temporary file before renaming it over the old one.
    if (!file.commit()) {
        if (keep) {
            QFile::remove(keepPreviousAs);
        }
        if (error) {
            *error = writeError(path, file.errorString());
        }
        return false;
    }
    return true;
}

}  // namespace

void OrvSafeFileWriter::setChunkHookForTesting(std::function<void(qint64 written)> hook)
{
    chunkHook() = std::move(hook);
}

bool OrvSafeFileWriter::writeFile(const QString& path, const QByteArray& data, OrvError* error, const QString& keepPreviousAs)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // The target's own folder is used because rename cannot cross file systems. The file has no
    // name yet, so it disappears by itself if the process ends before it is linked.
    const int fd = ::open(nativePath(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return writeWithSaveFile(path, data, error, keepPreviousAs);
        }
        if (error) {
            *error = writeError(path, systemError());
        }
        return false;
    }
    QString named;
    bool kept = false;
    auto fail = [&](const QString& reason) {
        ::close(fd);
        if (!named.isEmpty()) {
            QFile::remove(named);
        }
        if (kept) {
            QFile::remove(keepPreviousAs);
        }
        if (error) {
            *error = writeError(path, reason);
        }
        return false;
    };
    // A file that exists keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    if (::stat(nativePath(path).constData(), &existing) == 0) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            return fail(systemError());
        }
    } else {
        // umask can be read only by setting it, so it is put back at once. With a mask of 022 the
        // new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) {
            return fail(systemError());
        }
    }
    const bool written = writeChunks(
        [fd](const char* bytes, qint64 length) {
            // write may accept fewer bytes than asked, so the rest is offered again; a short count
            // returned from here tells writeChunks that it failed.
            qint64 done = 0;
            while (done < length) {
                const ssize_t result = ::write(fd, bytes + done, static_cast<size_t>(length - done));
                if (result < 0 && errno == EINTR) {
                    continue;
                }
                if (result <= 0) {
                    return done;
                }
                done += result;
            }
            return done;
        },
        data);
    if (!written || ::fsync(fd) != 0) {
        return fail(systemError());
    }
    // From here on the data is on the disk; naming it and renaming it are two quick steps.
    if (!keepPreviousAs.isEmpty() && info.isFile()) {
        if (!keepPrevious(path, keepPreviousAs)) {
            return fail(QStringLiteral("the previous version could not be kept"));
        }
        kept = true;
    }
    // linkat cannot replace an existing file, hence a unique temporary name first and a rename
    // after.
    named = QDir(folder).filePath(QStringLiteral(".%1.%2.tmp").arg(info.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    // The /proc entry is a link to the open descriptor; AT_SYMLINK_FOLLOW makes linkat name the
    // file behind it rather than the link itself.
    const QByteArray procPath = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, nativePath(named).constData(), AT_SYMLINK_FOLLOW) != 0) {
        named.clear();
        return fail(systemError());
    }
    if (::rename(nativePath(named).constData(), nativePath(path).constData()) != 0) {
        return fail(systemError());
    }
    named.clear();
    ::close(fd);
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so failing to open or sync the folder does not turn the
    // result into an error.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
