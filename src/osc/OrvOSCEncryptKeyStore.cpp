/*
 * Stores each secret as one file in a private folder, using POSIX calls. Reads and removals go
 * through pathFor(); a write goes on to ensureDirectory(), a temporary file and a rename. secret()
 * answers none both for a missing and for an unreadable file, and the error object tells the two
 * apart; migrateFromSettings() and machineKeyPair() rest on that to leave an unreadable secret in
 * place. machineKeyPair() must migrate before it looks, or it would make a new pair although the
 * preferences still hold one.
 */
#include "osc/OrvOSCEncryptKeyStore.h"

#include "log/TLog.h"
#include "osc/OrvOSCEncrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OrvError storeError(const QString& message)
{
    return OrvError(OrvOSCEncryptKeyStore::errorDomain(), OrvOSCEncryptKeyStore::failedCode, message);
}

// Describes errno as it stands at the call. The three texts are filled in by one arg() call, so a
// path that holds "%3" is not taken for a placeholder.
QString systemError(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

void setError(OrvError* error, const QString& message)
{
    if (error != nullptr) {
        *error = storeError(message);
    }
}

// Closes the descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor to the caller; the -1 left behind makes the destructor skip its close.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// write() may take fewer bytes than offered, so the loop goes on from where it stopped: if 4096 of
// 10000 bytes went out, the next call offers the 5904 from offset 4096. Empty data succeeds
// without a write.
bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

QString OrvOSCEncryptKeyStore::errorDomain()
{
    return QStringLiteral("OrvOSCEncryptKeyStoreErrorDomain");
}

QString OrvOSCEncryptKeyStore::keyPairName()
{
    return QStringLiteral("OrvOSCEncryptionKeyPair");
}

const QStringList& OrvOSCEncryptKeyStore::secretNames()
{
    static const QStringList names{keyPairName()};
    return names;
}

bool OrvOSCEncryptKeyStore::isSecretName(const QString& name)
{
    return secretNames().contains(name);
}

QString OrvOSCEncryptKeyStore::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("Secrets"));
}

OrvOSCEncryptKeyStore::OrvOSCEncryptKeyStore(QString directory)
    : m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory))
{
}

std::optional<QString> OrvOSCEncryptKeyStore::pathFor(const QString& name, OrvError* error) const
{
    // Names become file names: nothing that could leave the folder or hide in it.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    // The first character may not be a dot, which rules out ".." and hidden files, and a slash
    // matches nowhere. Up to 127 characters may follow the first.
    if (!safe.match(name).hasMatch()) {
        setError(error, QStringLiteral("Invalid secret name \"%1\"").arg(name));
        return std::nullopt;
    }
    return QDir(m_directory).filePath(name);
}

bool OrvOSCEncryptKeyStore::ensureDirectory(OrvError* error) const
{
    const QByteArray path = QFile::encodeName(m_directory);
    const QString parent = QFileInfo(m_directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        setError(error, QStringLiteral("Cannot create the folder %1").arg(parent));
        return false;
    }
    // Made apart from its parents, which get the default mode, so that this folder is closed to
    // others from the start. One that exists is accepted here and examined below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, systemError(QStringLiteral("Cannot create the folder"), m_directory));
        return false;
    }
    struct stat info {};
    // lstat() looks at a link itself, so a symbolic link in the folder's place is refused even if
    // it leads to a folder.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("The secrets folder %1 is not a folder of this user").arg(m_directory));
        return false;
    }
    // A folder left open to others by some earlier hand is closed again; the files in it
    // are the user's alone in any case.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        setError(error, systemError(QStringLiteral("Cannot restrict the folder"), m_directory));
        return false;
    }
    return true;
}

std::optional<QByteArray> OrvOSCEncryptKeyStore::secret(const QString& name, OrvError* error) const
{
    const std::optional<QString> path = pathFor(name, error);
    if (!path) {
        return std::nullopt;
    }
    // A symbolic link in place of the file makes open() fail, which is reported as an error.
    // O_CLOEXEC keeps the descriptor from programs this process executes.
    FileDescriptor fd(::open(QFile::encodeName(*path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file or folder is the plain "not stored" answer and sets no error.
        if (errno != ENOENT) {
            setError(error, systemError(QStringLiteral("Cannot read the secret"), *path));
        }
        return std::nullopt;
    }
    QByteArray value;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            setError(error, systemError(QStringLiteral("Cannot read the secret"), *path));
            return std::nullopt;
        }
        // Zero bytes mean the end of the file. An empty file thus gives an empty value, not none.
        if (got == 0) {
            return value;
        }
        value.append(buffer, got);
    }
}

bool OrvOSCEncryptKeyStore::setSecret(const QString& name, const QByteArray& value, OrvError* error)
{
    const std::optional<QString> path = pathFor(name, error);
    if (!path || !ensureDirectory(error)) {
        return false;
    }
    // Made with its final mode from the first byte on, then renamed over the old one.
    const QString temporary = *path + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    // O_EXCL makes open() fail on a file that exists, which is why the leftover of an interrupted
    // write is unlinked first.
    FileDescriptor fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        setError(error, systemError(QStringLiteral("Cannot write the secret"), temporary));
        return false;
    }
    // The bytes are forced to disk before the rename; otherwise a crash could leave the final name
    // on a file with incomplete contents.
    const bool written = writeAll(fd.get(), value) && ::fsync(fd.get()) == 0;
    // Closed by hand because close() can report a write error, which the destructor would drop.
    const int closed = ::close(fd.release());
    if (!written || closed != 0) {
        setError(error, systemError(QStringLiteral("Cannot write the secret"), temporary));
        ::unlink(temporaryName.constData());
        return false;
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(*path).constData()) != 0) {
        setError(error, systemError(QStringLiteral("Cannot store the secret"), *path));
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

bool OrvOSCEncryptKeyStore::removeSecret(const QString& name, OrvError* error)
{
    const std::optional<QString> path = pathFor(name, error);
    if (!path) {
        return false;
    }
    // A secret that is not there counts as removed.
    if (::unlink(QFile::encodeName(*path).constData()) != 0 && errno != ENOENT) {
        setError(error, systemError(QStringLiteral("Cannot remove the secret"), *path));
        return false;
    }
    return true;
}

int OrvOSCEncryptKeyStore::migrateFromSettings(QSettings& settings)
{
    int removed = 0;
    for (const QString& name : secretNames()) {
        if (!settings.contains(name)) {
            continue;
        }
        OrvError failure;
        const std::optional<QByteArray> stored = secret(name, &failure);
        if (!stored) {
            // A set domain means that reading failed, not that the secret is missing; the
            // preference then stays and the loop goes on.
            if (!failure.domain().isEmpty()) {
                TLog::error(QStringLiteral("Cannot move %1 out of the preferences: %2").arg(name, failure.description()));
                continue;
            }
            if (!setSecret(name, settings.value(name).toByteArray(), &failure)) {
                TLog::error(QStringLiteral("Cannot move %1 out of the preferences: %2").arg(name, failure.description()));
                continue;
            }
        }
        // Removed once the store holds the value: if the program ends in between, both copies
        // exist and the next run drops this one.
        settings.remove(name);
        settings.sync();
        ++removed;
        TLog::log(QStringLiteral("Moved %1 from the preferences into the secrets folder.").arg(name));
    }
    return removed;
}

std::optional<QByteArray> OrvOSCEncryptKeyStore::machineKeyPair(QSettings* settings)
{
    if (settings != nullptr) {
        migrateFromSettings(*settings);
    }
    OrvError failure;
    // An empty file counts as no pair and is replaced below.
    if (std::optional<QByteArray> stored = secret(keyPairName(), &failure); stored && !stored->isEmpty()) {
        return stored;
    }
    if (!failure.domain().isEmpty()) {
        // An unreadable pair is not replaced: peers that trust it would be cut off.
        TLog::error(QStringLiteral("Cannot read the encryption key pair: %1").arg(failure.description()));
        return std::nullopt;
    }
    OrvOSCEncrypt encrypt;
    const std::optional<QByteArray> made = encrypt.generateKeyPair();
    if (!made) {
        TLog::error(QStringLiteral("Failed to generate the encryption key pair"));
        return std::nullopt;
    }
    // A pair that cannot be kept is not handed out: the next start would make a different one, and
    // peers would meet a new key.
    if (!setSecret(keyPairName(), *made, &failure)) {
        TLog::error(QStringLiteral("Cannot store the encryption key pair: %1").arg(failure.description()));
        return std::nullopt;
    }
    return made;
}
