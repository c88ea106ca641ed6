#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The reference to a file on disk that cues, audio maps and stage masks keep: a
// bookmark that follows the file when it is moved or renamed on its file system, the
// last full path at which the file was found, and the path relative to the workspace's
// folder once the owner sets it. The reference resolves only through its bookmark;
// owners that keep a relative path rebuild the reference from it themselves.
//
// The bookmark is ours: a fixed prefix and a versioned JSON record of the absolute path
// and the file's identity (device and inode, with size and modification time beside
// them). It resolves to the file at the recorded path while that is the same file, else
// to the same file found near it (see the search bounds below). Bookmarks made on
// another platform are kept and archived unchanged, but never resolve here.
//
// Shared between threads: resolution, renewal, copying and equality take the
// reference's own lock, and the getters hand out copies taken under it.

class OrvAlias : public OrvCoding {
public:
    // Null for an empty URL. A reference is returned even when no bookmark could be
    // made (a missing file): it keeps the path and resolves to nothing.
    static std::shared_ptr<OrvAlias> aliasWithURL(const QUrl& url);
    // Null for a null or empty path; a relative path is taken against the current folder.
    static std::shared_ptr<OrvAlias> aliasWithPath(const QString& path);
    // Null for null data. The bookmark is resolved once for the last known path.
    static std::shared_ptr<OrvAlias> aliasWithBookmark(const QByteArray& bookmark);

    ~OrvAlias() override;
    OrvAlias(const OrvAlias&) = delete;
    OrvAlias& operator=(const OrvAlias&) = delete;

    // A new reference with the same bookmark and paths; its stale flag starts cleared.
    std::shared_ptr<OrvAlias> copy() const;

    // The same object; otherwise an object of exactly this class with the same bookmark
    // bytes and last known path, or one that resolves to the same file. A reference
    // that does not resolve equals only one with the same bookmark bytes or the same
    // last known path, never every other missing file.
    bool isEqual(OrvCoding* other);
    bool isEqual(const OrvCodingPtr& other) { return isEqual(other.get()); }

    // The resolved path, or the object's address when the reference does not resolve.
    QString description();

    // The resolved file URL (empty when the file cannot be found). Renews a stale
    // bookmark and the last known path as it goes.
    QUrl url();
    // The path of url(), or a null string.
    QString path();

    QByteArray bookmark() const;
    void setBookmark(const QByteArray& bookmark);
    QString lastKnownFullPath() const;
    void setLastKnownFullPath(const QString& path);
    QString relativePath() const;
    void setRelativePath(const QString& path);
    bool isStale() const { return m_isStale.load(); }
    void setIsStale(bool stale) { m_isStale.store(stale); }

    // Remakes the bookmark from the file at the last known path (none when that fails),
    // for bookmarks that may come from another machine.
    void updateBookmarkFromLastKnownFullPath();
    // The relative path becomes the resolved path made relative to the base. Nothing
    // changes for a null base, or while the file does not resolve, so an owner can
    // still find moved media by the relative path it had.
    void updateRelativeToBasePath(const QString& basePath);

    // Archiving.
    static QString archiveClassName() { return QStringLiteral("OrvAlias"); }
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvAlias> initWithCoder(OrvKeyedUnarchiver& coder);

    // The error domain of bookmark failures and its codes.
    static QString errorDomain();
    enum ErrorCode { NotAFileURL = 1, FileUnreadable = 2, UnknownBookmarkFormat = 3, FileNotFound = 4 };

    // The bookmark of a file URL, or none with the error (not logged).
    static std::optional<QByteArray> bookmarkDataForURL(const QUrl& url, OrvError* error);
    // The file a bookmark names, or none with the error (not logged). `stale` tells that
    // the file was found somewhere other than the recorded path.
    static std::optional<QUrl> urlByResolvingBookmarkData(const QByteArray& bookmark, bool* stale, OrvError* error);

    // A resolve that has to search never looks further than this: the folder of the
    // recorded path, then the parent folder's subtree this many levels down and over at
    // most this many entries, on the recorded file system only, so a missing file never
    // stalls the show.
    static constexpr int searchDepth = 4;
    static constexpr int searchEntryLimit = 20000;

protected:
    OrvAlias() = default;

private:
    // Both need m_lock held.
    std::optional<QUrl> resolveLocked();
    std::optional<QByteArray> bookmarkFromURLLocked(const QUrl& url) const;

    mutable std::recursive_mutex m_lock;
    QByteArray m_bookmark;
    QString m_lastKnownFullPath;
    mutable std::mutex m_relativeLock;
    QString m_relativePath;
    std::atomic<bool> m_isStale{false};
};
using OrvAliasPtr = std::shared_ptr<OrvAlias>;
