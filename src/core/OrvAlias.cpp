/*
 * Keeps a reference to a file that can survive the file being moved or renamed nearby. A bookmark
 * records path, device, inode, size and modification time; resolving it tries the recorded path
 * first, then searches near it, and last accepts another file that now stands at the path. The
 * object holds its bookmark and last known path under m_lock, the relative path under
 * m_relativeLock. Asking for the URL resolves the bookmark and may renew bookmark and path in
 * place, so url(), path() and description() can change the object.
 */
#include "core/OrvAlias.h"

#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSString.h"
#include "log/TLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <deque>
#include <typeinfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Our bookmark: this prefix, then a JSON object with "version" (1), "path" (absolute),
// and "device", "inode", "size" and "mtime" as decimal texts (JSON numbers would lose
// the upper bits of 64-bit inodes).
const QByteArray bookmarkMagic = QByteArrayLiteral("TOVRA-BOOKMARK\n");
constexpr int bookmarkVersion = 1;
// Far above any real bookmark; larger data is refused before it is parsed.
constexpr qsizetype bookmarkSizeLimit = 64 * 1024;

// What decodeBookmark hands on: the path is absolute and free of NUL characters, and device and
// inode were both readable. Size and mtime are optional, and sameMovedFile skips the comparison
// for one that is missing.
struct BookmarkRecord {
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    // None when the bookmark does not hold them.
    std::optional<qint64> size;
    std::optional<qint64> mtime;
};

QString nullText(const QString& text) { return text.isNull() ? QStringLiteral("(null)") : text; }

OrvError aliasError(OrvAlias::ErrorCode code, const QString& message)
{
    return OrvError(OrvAlias::errorDomain(), code, message);
}

std::optional<BookmarkRecord> decodeBookmark(const QByteArray& data, OrvError* error)
{
    const auto fail = [error](const QString& message) -> std::optional<BookmarkRecord> {
        if (error != nullptr) {
            *error = aliasError(OrvAlias::UnknownBookmarkFormat, message);
        }
        return std::nullopt;
    };
    // The size test counts the prefix too, so 65536 bytes in all still pass.
    if (!data.startsWith(bookmarkMagic) || data.size() > bookmarkSizeLimit) {
        return fail(QStringLiteral("The bookmark was not made by this system and cannot be resolved here."));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.mid(bookmarkMagic.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return fail(QStringLiteral("The bookmark is damaged."));
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("version")).toInt(-1) != bookmarkVersion) {
        return fail(QStringLiteral("The bookmark has a version this system does not read."));
    }
    BookmarkRecord record;
    record.path = object.value(QStringLiteral("path")).toString();
    bool deviceOk = false;
    bool inodeOk = false;
    record.device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    record.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    // An empty or missing number text fails toULongLong, so both identity fields are required. A
    // NUL inside the path would end it early in the C file calls, and another file would be looked
    // up.
    if (!record.path.startsWith(QLatin1Char('/')) || record.path.contains(QChar(u'\0')) || !deviceOk || !inodeOk) {
        return fail(QStringLiteral("The bookmark is damaged."));
    }
    bool sizeOk = false;
    bool mtimeOk = false;
    const qint64 size = object.value(QStringLiteral("size")).toString().toLongLong(&sizeOk);
    const qint64 mtime = object.value(QStringLiteral("mtime")).toString().toLongLong(&mtimeOk);
    if (sizeOk) {
        record.size = size;
    }
    if (mtimeOk) {
        record.mtime = mtime;
    }
    return record;
}

// Device and inode together name a file, since inode numbers repeat across file systems. Size and
// time play no part: a file edited in place at its recorded path is still the same file.
bool sameFile(const struct stat& info, const BookmarkRecord& record)
{
    return static_cast<quint64>(info.st_dev) == record.device && static_cast<quint64>(info.st_ino) == record.inode;
}

// Away from the recorded path the inode alone is not enough: a deleted file's inode is
// soon given to an unrelated new file. A move or rename keeps the size and modification
// time, so those must match too.
bool sameMovedFile(const struct stat& info, const BookmarkRecord& record)
{
    // Whole nanoseconds, computed as in bookmarkDataForURL so that the two can be compared: 2 s
    // and 5 ns give 2000000005.
    const qint64 mtime = static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    return sameFile(info, record) && (!record.size || *record.size == static_cast<qint64>(info.st_size))
           && (!record.mtime || *record.mtime == mtime);
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Looks through one folder for the file; subfolders on the recorded file system are
// appended to `subfolders` when given. Answers the path when found.
std::optional<QString> scanFolder(const QString& folder, const BookmarkRecord& record, int& budget,
                                  QStringList* subfolders)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    // On success the stream owns fd, which fstatat goes on using below; closedir then closes both,
    // so fd must not be closed separately.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<QString> found;
    while (budget > 0) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0) {
            continue;
        }
        --budget;
        struct stat info {};
        // Never follow links (no loops) and never trigger an automount.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
            continue;
        }
        const QString path = childPath(folder, QFile::decodeName(entry->d_name));
        if (sameMovedFile(info, record)) {
            found = path;
            break;
        }
        if (subfolders != nullptr && S_ISDIR(info.st_mode) && static_cast<quint64>(info.st_dev) == record.device) {
            subfolders->append(path);
        }
    }
    ::closedir(dir);
    return found;
}

// The file of the bookmark when it has moved: first among its old folder's entries,
// then breadth first through the parent folder's subtree, within the search bounds.
std::optional<QString> searchNear(const BookmarkRecord& record)
{
    // One budget covers both stages: if the first look reads 300 entries, the wider search has
    // searchEntryLimit - 300 left.
    int budget = OrvAlias::searchEntryLimit;
    const QString folder = QFileInfo(record.path).path();
    if (std::optional<QString> found = scanFolder(folder, record, budget, nullptr)) {
        return found;
    }
    // The old folder may itself have been renamed: start at the nearest folder that
    // still exists above it.
    QString root = QFileInfo(folder).path();
    // For /a/b/c.wav the old folder is /a/b and root begins at /a. If /a is gone too, root becomes
    // /, where the loop must stop because its parent is itself.
    while (root != QLatin1String("/") && !QFileInfo(root).isDir()) {
        root = QFileInfo(root).path();
    }
    std::deque<std::pair<QString, int>> queue{{root, 0}};
    while (!queue.empty() && budget > 0) {
        // Copied, not bound by reference, because pop_front destroys the element.
        const auto [current, depth] = queue.front();
        queue.pop_front();
        QStringList subfolders;
        // The root has depth 0. Folders at depth searchDepth are still scanned but get no list for
        // subfolders, so nothing deeper is queued.
        if (std::optional<QString> found = scanFolder(current, record, budget, depth < OrvAlias::searchDepth ? &subfolders : nullptr)) {
            return found;
        }
        for (const QString& subfolder : subfolders) {
            queue.emplace_back(subfolder, depth + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

// Registers the class as well: the archiver finds a shared object's class by this name,
// and a reference may be archived before any reader has asked for its class.
QString OrvAlias::classNameForCoder() const { return orvArchiveClassName<OrvAlias>(); }

QString OrvAlias::errorDomain() { return QStringLiteral("OrvAliasErrorDomain"); }

// Follows symbolic links through stat, so a bookmark made on a link holds the link's path with the
// target's identity. Resolving follows links at the recorded path as well, so the two agree. Fails
// with NotAFileURL or FileUnreadable; error may be null.
std::optional<QByteArray> OrvAlias::bookmarkDataForURL(const QUrl& url, OrvError* error)
{
    if (!url.isLocalFile()) {
        if (error != nullptr) {
            *error = aliasError(NotAFileURL, QStringLiteral("%1 is not a file URL.").arg(url.toString()));
        }
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(url.toLocalFile());
    struct stat info {};
    if (!path.startsWith(QLatin1Char('/')) || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // For a path that is not absolute the || above skips stat, so errno says nothing about it
        // and EINVAL is reported instead.
        const int code = path.startsWith(QLatin1Char('/')) ? errno : EINVAL;
        if (error != nullptr) {
            *error = aliasError(FileUnreadable, QStringLiteral("%1: %2").arg(path, qt_error_string(code)));
        }
        return std::nullopt;
    }
    QJsonObject object;
    object.insert(QStringLiteral("version"), bookmarkVersion);
    object.insert(QStringLiteral("path"), path);
    object.insert(QStringLiteral("device"), QString::number(static_cast<quint64>(info.st_dev)));
    object.insert(QStringLiteral("inode"), QString::number(static_cast<quint64>(info.st_ino)));
    object.insert(QStringLiteral("size"), QString::number(static_cast<qint64>(info.st_size)));
    const qint64 mtimeNs = static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    object.insert(QStringLiteral("mtime"), QString::number(mtimeNs));
    return bookmarkMagic + QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The stale flag tells the caller to make a new bookmark: it is true when the file was found
// elsewhere or another file stands at the recorded path, and false for an exact hit and for
// failure. Both out parameters may be null.
std::optional<QUrl> OrvAlias::urlByResolvingBookmarkData(const QByteArray& bookmark, bool* stale, OrvError* error)
{
    if (stale != nullptr) {
        *stale = false;
    }
    const std::optional<BookmarkRecord> record = decodeBookmark(bookmark, error);
    if (!record) {
        return std::nullopt;
    }
    struct stat info {};
    const bool pathExists =
        ::fstatat(AT_FDCWD, QFile::encodeName(record->path).constData(), &info, AT_NO_AUTOMOUNT) == 0;
    if (pathExists && sameFile(info, *record)) {
        return QUrl::fromLocalFile(record->path);
    }
    // The search comes before the fallback so that the original file wins over a newcomer. If
    // a.wav was renamed to b.wav and a new a.wav was written, the answer is b.wav as long as the
    // search reaches it; otherwise it is the new a.wav, marked stale.
    std::optional<QString> found = searchNear(*record);
    // A save that writes a new file and renames it over the old one leaves another
    // file at the path; with the old one gone, that file is the one meant.
    if (!found && pathExists) {
        found = record->path;
    }
    if (!found) {
        if (error != nullptr) {
            *error = aliasError(FileNotFound, QStringLiteral("No file with the bookmarked identity was found at or near %1.")
                                                  .arg(record->path));
        }
        return std::nullopt;
    }
    if (stale != nullptr) {
        *stale = true;
    }
    return QUrl::fromLocalFile(*found);
}

OrvAlias::~OrvAlias() = default;

// Answers null only for an empty URL. When no bookmark can be made, as for a missing file or a URL
// that is not local, the alias still exists with its last known path but a null bookmark, and
// url() is empty until one is set.
std::shared_ptr<OrvAlias> OrvAlias::aliasWithURL(const QUrl& url)
{
    if (url.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<OrvAlias> alias(new OrvAlias);
    alias->m_lastKnownFullPath = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : url.path();
    alias->m_bookmark = alias->bookmarkFromURLLocked(url).value_or(QByteArray());
    return alias;
}

std::shared_ptr<OrvAlias> OrvAlias::aliasWithPath(const QString& path)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    return aliasWithURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// An unresolvable bookmark is kept rather than refused, so the alias can find its file later if it
// comes back. Only a null bookmark gives null; an empty one gives an alias that cannot resolve.
std::shared_ptr<OrvAlias> OrvAlias::aliasWithBookmark(const QByteArray& bookmark)
{
    if (bookmark.isNull()) {
        return nullptr;
    }
    std::shared_ptr<OrvAlias> alias(new OrvAlias);
    alias->m_bookmark = bookmark;
    bool stale = false;
    OrvError error;
    const std::optional<QUrl> url = urlByResolvingBookmarkData(bookmark, &stale, &error);
    // A stale bookmark is only noted here; the next url() resolves it again and renews it in
    // resolveLocked.
    alias->m_isStale = stale;
    if (url) {
        alias->m_lastKnownFullPath = url->toLocalFile();
    } else if (OrvEnvironment::logLevel() >= 1) {
        TLog::error(QStringLiteral("OrvAlias: error resolving bookmark to URL, last known path: %1 - %2")
                        .arg(nullText(QString()), error.description()));
    }
    return alias;
}

// Reads bookmark and path under one lock, so a resolve in another thread cannot update them in
// between. The relative path has its own lock and is read after m_lock is released. The stale flag
// is not carried over, as resolveLocked sets it anew.
std::shared_ptr<OrvAlias> OrvAlias::copy() const
{
    std::shared_ptr<OrvAlias> result(new OrvAlias);
    {
        std::lock_guard lock(m_lock);
        result->m_bookmark = m_bookmark;
        result->m_lastKnownFullPath = m_lastKnownFullPath;
    }
    result->m_relativePath = relativePath();
    return result;
}

std::optional<QByteArray> OrvAlias::bookmarkFromURLLocked(const QUrl& url) const
{
    OrvError error;
    std::optional<QByteArray> bookmark = bookmarkDataForURL(url, &error);
    if (!bookmark && OrvEnvironment::logLevel() >= 1) {
        TLog::error(QStringLiteral("OrvAlias: error creating bookmark for URL: %1 - %2").arg(url.toString(), error.description()));
    }
    return bookmark;
}

// The caller must hold m_lock, as the bookmark, path and stale flag may all be rewritten. The lock
// is thus held during a search of the file system, and other threads that need it wait that long.
std::optional<QUrl> OrvAlias::resolveLocked()
{
    if (m_bookmark.isNull()) {
        m_isStale = false;
        return std::nullopt;
    }
    bool stale = false;
    OrvError error;
    std::optional<QUrl> url = urlByResolvingBookmarkData(m_bookmark, &stale, &error);
    m_isStale = stale;
    if (!url) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("OrvAlias: error resolving bookmark to URL, last known path: %1 - %2")
                            .arg(nullText(m_lastKnownFullPath), error.description()));
        }
        return std::nullopt;
    }
    if (stale) {
        // Keeps the old bookmark if the new one cannot be made, rather than losing the
        // only thing the reference resolves through.
        if (std::optional<QByteArray> renewed = bookmarkFromURLLocked(*url)) {
            m_bookmark = *renewed;
        }
        // Cleared even if the old bookmark was kept; the next call resolves that one again and
        // gets another chance to renew it.
        m_isStale = false;
    }
    const QString path = url->toLocalFile();
    if (path != m_lastKnownFullPath) {
        if (OrvEnvironment::logLevel() >= 3) {
            TLog::log(QStringLiteral("Updating last known path from %1 to %2").arg(nullText(m_lastKnownFullPath), path));
        }
        m_lastKnownFullPath = path;
    }
    return url;
}

QUrl OrvAlias::url()
{
    std::lock_guard lock(m_lock);
    return resolveLocked().value_or(QUrl());
}

QString OrvAlias::path()
{
    const QUrl resolved = url();
    return resolved.isEmpty() ? QString() : resolved.toLocalFile();
}

QString OrvAlias::description()
{
    const QString resolved = path();
    if (!resolved.isNull()) {
        return resolved;
    }
    return QStringLiteral("<%1: 0x%2>").arg(archiveClassName()).arg(reinterpret_cast<quintptr>(this), 0, 16);
}

// The cheap tests come first: identity, type, then the recorded bookmark and path, which need no
// file access. Only then are both references resolved, which can renew either one, and their URLs
// compared. If just one resolves, they differ.
bool OrvAlias::isEqual(OrvCoding* other)
{
    if (other == this) {
        return true;
    }
    if (other == nullptr || typeid(*other) != typeid(*this)) {
        return false;
    }
    // The other reference's lock is never taken while ours is held, so two threads
    // comparing a with b and b with a cannot deadlock.
    auto* alias = static_cast<OrvAlias*>(other);
    const QByteArray otherBookmark = alias->bookmark();
    const QString otherPath = alias->lastKnownFullPath();
    {
        std::lock_guard lock(m_lock);
        if (!m_bookmark.isNull() && m_bookmark == otherBookmark && m_lastKnownFullPath == otherPath) {
            return true;
        }
    }
    const QUrl otherURL = alias->url();
    std::lock_guard lock(m_lock);
    const std::optional<QUrl> ownURL = resolveLocked();
    if (ownURL && !otherURL.isEmpty()) {
        return *ownURL == otherURL;
    }
    if (ownURL || !otherURL.isEmpty()) {
        return false;
    }
    // Two missing files are the same file only by what the references recorded.
    return (!m_bookmark.isEmpty() && m_bookmark == otherBookmark) ||
           (!m_lastKnownFullPath.isEmpty() && m_lastKnownFullPath == otherPath);
}

QByteArray OrvAlias::bookmark() const
{
    std::lock_guard lock(m_lock);
    return m_bookmark;
}

void OrvAlias::setBookmark(const QByteArray& bookmark)
{
    std::lock_guard lock(m_lock);
    m_bookmark = bookmark;
}

QString OrvAlias::lastKnownFullPath() const
{
    std::lock_guard lock(m_lock);
    return m_lastKnownFullPath;
}

void OrvAlias::setLastKnownFullPath(const QString& path)
{
    std::lock_guard lock(m_lock);
    m_lastKnownFullPath = path;
}

QString OrvAlias::relativePath() const
{
    std::lock_guard lock(m_relativeLock);
    return m_relativePath;
}

void OrvAlias::setRelativePath(const QString& path)
{
    std::lock_guard lock(m_relativeLock);
    m_relativePath = path;
}

// Rebuilds the bookmark from the path, the reverse of resolving. If that fails the bookmark
// becomes null and url() gives nothing, whereas resolveLocked keeps the old one. An empty path
// changes nothing.
void OrvAlias::updateBookmarkFromLastKnownFullPath()
{
    std::lock_guard lock(m_lock);
    if (m_lastKnownFullPath.isEmpty()) {
        return;
    }
    m_bookmark = bookmarkFromURLLocked(QUrl::fromLocalFile(m_lastKnownFullPath)).value_or(QByteArray());
}

// Resolves the file first, so bookmark and last known path may be renewed too. When the file
// cannot be found or no relative form comes back, the earlier relative path stays.
void OrvAlias::updateRelativeToBasePath(const QString& basePath)
{
    if (basePath.isNull()) {
        return;
    }
    const QString resolved = path();
    if (resolved.isNull()) {
        return;
    }
    const QString relative = OrvNSString::stringByMakingPathRelativeTo(resolved, basePath);
    if (!relative.isNull()) {
        setRelativePath(relative);
    }
}

// Nulls go in as invalid QVariants, so that a null bookmark, which means there is none, is not
// stored as empty data.
void OrvAlias::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    const QByteArray bookmarkData = bookmark();
    const QString lastKnown = lastKnownFullPath();
    const QString relative = relativePath();
    coder.encodeObject(bookmarkData.isNull() ? QVariant() : QVariant(bookmarkData), QStringLiteral("bookmark"));
    coder.encodeObject(lastKnown.isNull() ? QVariant() : QVariant(lastKnown), QStringLiteral("lastKnownPath"));
    coder.encodeObject(relative.isNull() ? QVariant() : QVariant(relative), QStringLiteral("relativePath"));
}

// Only restores the recorded fields and looks up no file; the bookmark is resolved when url() is
// first asked for. A coder error gives null, but a value that is absent or of another type just
// leaves its field at the default.
std::shared_ptr<OrvAlias> OrvAlias::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QVariant bookmarkValue = coder.decodeObjectOfClasses({QStringLiteral("NSData")}, QStringLiteral("bookmark"));
    const QVariant lastKnown = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, QStringLiteral("lastKnownPath"));
    const QVariant relative = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, QStringLiteral("relativePath"));
    if (coder.hasError()) {
        return nullptr;
    }
    std::shared_ptr<OrvAlias> alias(new OrvAlias);
    if (bookmarkValue.metaType() == QMetaType::fromType<QByteArray>()) {
        alias->m_bookmark = bookmarkValue.toByteArray();
    }
    if (lastKnown.metaType() == QMetaType::fromType<QString>()) {
        alias->m_lastKnownFullPath = lastKnown.toString();
    }
    if (relative.metaType() == QMetaType::fromType<QString>()) {
        alias->m_relativePath = relative.toString();
    }
    return alias;
}
