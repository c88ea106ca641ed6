/*
 * Turns start and stop calls for cues into rows of a CSV file next to the workspace. The public
 * calls take their times on the caller's thread and queue a closure; one worker thread runs the
 * closures in order, so the playback map, the locale and the file handle need no lock of their
 * own. A start puts an entry in the map, and the matching stop formats it, opens the file if none
 * is open, writes the row and removes the entry. Watcher callbacks only queue a close, which makes
 * the next row search for its file again.
 */
#include "log/media/MediaLogger.h"

#include "core/OrvHostClock.h"
#include "core/OrvMainThread.h"
#include "core/OrvNSString.h"
#include "log/TLog.h"
#include "log/TLogBackEnds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pairs the column title in the file with the key that the metadata items carry. The header, the
// parsed map and the rows all walk this one table, which keeps titles and values aligned.
struct MetadataColumn {
    const char* column;
    const char* commonKey;
};

// The header and every row carry these columns in this order after the fixed ones.
constexpr std::array<MetadataColumn, 5> metadataColumns{{
    {"Title", "title"},
    {"Artist", "artist"},
    {"Album", "album"},
    {"Copyright", "copyright"},
    {"Publisher", "publisher"},
}};

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Failures that every other file of the same folder would meet too.
bool isFolderFailure(int error)
{
    return error == EACCES || error == EROFS || error == ENOENT || error == ENOTDIR || error == ENOSPC || error == EDQUOT;
}

}  // namespace

MediaLoggerClock MediaLoggerClock::system()
{
    return MediaLoggerClock{[] { return OrvHostClock::now(); }, [] { return QDateTime::currentDateTime(); }};
}

std::shared_ptr<MediaLogger> MediaLogger::create(MediaLoggerClock clock)
{
    // The object has to live in a shared pointer because watch and unwatch use weak_from_this();
    // std::make_shared cannot reach the private constructor.
    return std::shared_ptr<MediaLogger>(new MediaLogger(std::move(clock)));
}

MediaLogger::MediaLogger(MediaLoggerClock clock) : m_clock(std::move(clock)) {}

MediaLogger::~MediaLogger()
{
    // Off the watcher first, on the main thread where it lives.
    if (m_watched.load()) {
        if (OrvMainThread::isMainThread()) {
            OrvFileWatcher::sharedWatcher().removeObserver(this);
        } else {
            // Waits for the main thread, which keeps the captured `this` valid. The main thread
            // must not be waiting for the thread that drops the last reference, or neither would
            // go on.
            OrvMainThread::postAndWait([this] { OrvFileWatcher::sharedWatcher().removeObserver(this); });
        }
    }
    {
        std::lock_guard lock(m_queueMutex);
        // Changed under the lock so that the worker cannot miss it between testing its condition
        // and going to sleep.
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    if (m_worker.joinable()) {
        // The worker empties its queue before it ends, so stops queued earlier still get their
        // rows. After the join no other thread uses the file handle, and it can be closed here.
        m_worker.join();
    }
    // Playbacks still running get no row.
    if (m_logFileHandle >= 0) {
        if (::fsync(m_logFileHandle) != 0) {
            const int error = errno;
            if (m_logFileURL.isEmpty()) {
                TLog::error(QStringLiteral("Error, failed to synchronize media logger log file: %1.").arg(errorText(error)));
            } else {
                TLog::error(QStringLiteral("Error, failed to synchronize media logger log file %1: %2.").arg(m_logFileURL, errorText(error)));
            }
        }
        ::close(m_logFileHandle);
        m_logFileHandle = -1;
    }
}

void MediaLogger::enqueue(std::function<void(MediaLogger&)> work)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_work.push_back(std::move(work));
        // Every workspace has a logger, and many never hand it anything (one refused while
        // opening, one never saved that plays no file): the worker starts with the first
        // operation instead of with the logger, and waits for the lock held here.
        if (!m_worker.joinable() && !m_stopping) {
            m_worker = std::thread([this] { run(); });
        }
    }
    // The worker and callers of waitUntilIdle sleep on the same condition variable. Waking just
    // one could pick a waiting caller and leave the work lying.
    m_queueChanged.notify_all();
}

void MediaLogger::run()
{
    // The disk work of a show's record waits behind everything that plays.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // Linux limits a thread name to 15 characters and the terminating null; a longer one is
    // refused, not shortened.
    pthread_setname_np(pthread_self(), "MediaLogger");
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_work.empty(); });
        // Stopping alone does not end the loop: with m_stopping set and work left, the wait
        // returns at once and the remaining operations run first.
        if (m_work.empty()) {
            return;
        }
        std::function<void(MediaLogger&)> work = std::move(m_work.front());
        m_work.pop_front();
        // Set in the same locked stretch that takes the operation out. Otherwise waitUntilIdle
        // could see an empty queue while the last operation is still running.
        m_busy = true;
        // The lock is released during the disk work so that callers can go on queueing without
        // waiting for it.
        lock.unlock();
        work(*this);
        lock.lock();
        m_busy = false;
        m_queueChanged.notify_all();
    }
}

// Waits for a moment with nothing queued and nothing running, so operations added meanwhile by
// other threads lengthen the wait. Never call it from an operation on the worker: m_busy would
// stay true and the wait would not end.
void MediaLogger::waitUntilIdle()
{
    std::unique_lock lock(m_queueMutex);
    m_queueChanged.wait(lock, [this] { return m_work.empty() && !m_busy; });
}

QString MediaLogger::logFilePath()
{
    QString path;
    // The closure writes to a local of this call, which is sound only because waitUntilIdle
    // returns after it has run. Going through the queue also makes the answer reflect the
    // operations queued before.
    enqueue([&path](MediaLogger& self) { path = self.m_logFileHandle >= 0 ? self.m_logFileURL : QString(); });
    waitUntilIdle();
    return path;
}

// This text is also the mark by which openLogFile recognizes its own files. It is 112 bytes long
// without a line feed, the value of headerLength; a longer header needs a larger headerLength, or
// existing files would stop matching.
QString MediaLogger::header()
{
    QString text = QStringLiteral("Date,Time,Cue,Cue Number,File Path,Duration,Start File Time,Rate Adjusted");
    for (const MetadataColumn& column : metadataColumns) {
        text += QLatin1Char(',') + QLatin1String(column.column);
    }
    return text;
}

QString MediaLogger::candidatePath(const QString& workspacePath, int candidate)
{
    const QFileInfo info(workspacePath);
    // completeBaseName cuts only the last suffix: "My.Show.ext" gives "My.Show media log.csv" as
    // candidate 1 and "My.Show media log 2.csv" as candidate 2.
    QString name = info.completeBaseName() + QStringLiteral(" media log");
    if (candidate > 1) {
        name += QStringLiteral(" %1").arg(candidate);
    }
    return info.dir().filePath(name + QStringLiteral(".csv"));
}

QString MediaLogger::quoted(const QString& value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('"'))) {
        return value;
    }
    QString doubled = value;
    // Inner quotes are doubled before the outer pair is added, so they cannot end the field early:
    // a 5" disc becomes "a 5"" disc".
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString MediaLogger::timeText(double seconds)
{
    return OrvNSString::stringByFormattingSeconds(seconds, 0, true);
}

QString MediaLogger::dateText(const QDateTime& date, const QLocale& locale)
{
    return locale.toString(date.date(), QLocale::ShortFormat);
}

QString MediaLogger::timeOfDayText(const QDateTime& date, const QLocale& locale)
{
    // Hours, minutes and seconds in the locale's way, without the zone that its long form
    // adds.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    // Trimming removes the blank left by the zone: "HH:mm:ss t" becomes "HH:mm:ss".
    return locale.toString(date.time(), format.trimmed());
}

void MediaLogger::setLocale(std::optional<QLocale> locale)
{
    enqueue([locale = std::move(locale)](MediaLogger& self) { self.m_locale = locale; });
}

void MediaLogger::setUsesFileWatcher(bool uses)
{
    enqueue([uses](MediaLogger& self) { self.m_usesFileWatcher = uses; });
}

// The result is keyed by column title, not by common key. A column without a text value gets no
// entry, which stopPlayback later turns into an empty field.
QMap<QString, QString> MediaLogger::parsedMetadata(const QList<MediaMetadataItem>& items)
{
    QMap<QString, QString> result;
    for (const MetadataColumn& column : metadataColumns) {
        const QLatin1String key(column.commonKey);
        for (const MediaMetadataItem& item : items) {
            if (item.commonKey == key) {
                // Only the first item of a key counts, text or not.
                if (item.value.metaType() == QMetaType::fromType<QString>()) {
                    result.insert(QLatin1String(column.column), item.value.toString());
                }
                break;
            }
        }
    }
    return result;
}

// Running playbacks are kept, so a cue started before the move is written to the file of the new
// location. The folder report is reset because the new folder may fail for reasons of its own.
void MediaLogger::setWorkspaceURL(const QString& workspacePath)
{
    enqueue([workspacePath](MediaLogger& self) {
        self.m_workspaceURL = workspacePath;
        self.m_logFileURL.clear();
        self.m_reportedUnwritableFolder = false;
        self.closeLogFile(true);
    });
}

void MediaLogger::startPlayback(const QString& cueName, const QString& cueID, const QString& cueNumber, const QString& filePath,
                                double startTimeWithinFile, const QList<MediaMetadataItem>& metadata)
{
    Playback playback;
    // Both clocks are read here and not in the closure, since the worker may reach it much later.
    // The host time serves the duration, the date goes into the row.
    playback.startTime = m_clock.hostTime();
    playback.date = m_clock.now();
    playback.cueName = cueName;
    playback.cueID = cueID;
    playback.cueNumber = cueNumber;
    playback.filePath = filePath;
    playback.startTimeWithinFile = startTimeWithinFile;
    enqueue([playback = std::move(playback), metadata](MediaLogger& self) mutable {
        playback.metadata = parsedMetadata(metadata);
        // Entries are keyed by cue ID: starting a cue again before its stop replaces the entry,
        // and the earlier playback gets no row.
        self.m_playBacksInProgress.insert(playback.cueID, std::move(playback));
    });
}

void MediaLogger::stopPlayback(const QString& cueID, bool rateAdjusted)
{
    const std::uint64_t stopTime = m_clock.hostTime();
    enqueue([cueID, rateAdjusted, stopTime](MediaLogger& self) {
        const auto found = self.m_playBacksInProgress.constFind(cueID);
        // A stop without a running start, such as a second stop of the same cue, writes nothing.
        if (found == self.m_playBacksInProgress.cend()) {
            return;
        }
        const Playback& playback = *found;
        // With no locale set, the default is looked up for each row, so a change of the default
        // shows from the next row on.
        const QLocale locale = self.m_locale.value_or(QLocale());
        // A host clock that went backwards shows as 00:00:00, not as a wrapped figure.
        const double seconds = stopTime >= playback.startTime ? static_cast<double>(stopTime - playback.startTime) / 1e9
                                                              : -static_cast<double>(playback.startTime - stopTime) / 1e9;
        // The order must match header(). Dates and times are quoted like names, since some locales
        // put commas in them; the date is that of the start, not of the stop.
        QStringList fields{
            quoted(dateText(playback.date, locale)),
            quoted(timeOfDayText(playback.date, locale)),
            quoted(playback.cueName),
            quoted(playback.cueNumber),
            quoted(playback.filePath),
            timeText(seconds),
            timeText(playback.startTimeWithinFile),
            rateAdjusted ? QStringLiteral("Y") : QStringLiteral("N"),
        };
        for (const MetadataColumn& column : metadataColumns) {
            fields.append(quoted(playback.metadata.value(QLatin1String(column.column))));
        }
        self.writeRow(fields.join(QLatin1Char(',')));
        // Erased only after the row is built, because `playback` refers into the map. The entry
        // goes even when the row could not be written, so a failed row is not tried again.
        self.m_playBacksInProgress.erase(found);
    });
}

void MediaLogger::writeRow(const QString& row)
{
    // The file is opened by the first row that needs it, and again after a close. If no file can
    // be opened, this row is dropped and the next one tries afresh.
    if (m_logFileHandle < 0 && !openLogFile()) {
        return;
    }
    int error = 0;
    if (!TLogIO::writeAll(m_logFileHandle, (row + QLatin1Char('\n')).toUtf8(), &error)) {
        TLog::error(QStringLiteral("Failed to open media log file at %1: %2").arg(QUrl::fromLocalFile(m_logFileURL).toString(), errorText(error)));
    }
}

// Tries the numbered names until one is empty or starts with the expected header, and leaves the
// handle at its end. Files with another first line are left as they are. If "Show media log.csv"
// has other columns, the row goes to "Show media log 2.csv".
bool MediaLogger::openLogFile()
{
    unwatch();
    if (m_workspaceURL.isEmpty()) {
        return false;
    }
    const QByteArray expected = header().toUtf8();
    for (int candidate = 1; candidate <= candidateLimit; ++candidate) {
        m_logFileURL = candidatePath(m_workspaceURL, candidate);
        const QByteArray native = QFile::encodeName(m_logFileURL);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Closes the descriptor, reports the error and returns true when the search should end.
        // The error arrives by value, so the close cannot change the errno being reported.
        const auto failed = [&](int error) {
            if (fd >= 0) {
                ::close(fd);
            }
            const QString url = QUrl::fromLocalFile(m_logFileURL).toString();
            if (isFolderFailure(error)) {
                // Every further name in this folder fails alike: say so once, not once per
                // candidate and row.
                if (!m_reportedUnwritableFolder) {
                    m_reportedUnwritableFolder = true;
                    TLog::error(QStringLiteral("Failed to open media log file at %1: %2").arg(url, errorText(error)));
                }
                return true;
            }
            TLog::error(QStringLiteral("Failed to open media log file at %1: %2").arg(url, errorText(error)));
            return false;
        };
        if (fd < 0) {
            if (failed(errno)) {
                break;
            }
            continue;
        }
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            if (failed(errno)) {
                break;
            }
            continue;
        }
        if (end == 0) {
            // Set before the header is written: writeRow opens a file whenever the handle is
            // negative and would otherwise call back into this function.
            m_logFileHandle = fd;
            writeRow(header());
            watch(m_logFileURL);
            return m_logFileHandle >= 0;
        }
        QByteArray start(MediaLogger::headerLength, '\0');
        // pread leaves the file position alone and may return fewer bytes than asked for in a
        // short file; the buffer is cut to what was read before it is decoded.
        const ssize_t read = ::pread(fd, start.data(), static_cast<size_t>(start.size()), 0);
        if (read < 0) {
            if (failed(errno)) {
                break;
            }
            continue;
        }
        start.truncate(read);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(start);
        const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (decoder.hasError() || pieces.isEmpty() || pieces.first() != QString::fromUtf8(expected)) {
            ::close(fd);
            continue;
        }
        // Moves to the end once more, so that anything added since the size was taken is not
        // overwritten by the next row.
        if (::lseek(fd, 0, SEEK_END) < 0) {
            if (failed(errno)) {
                break;
            }
            continue;
        }
        m_logFileHandle = fd;
        watch(m_logFileURL);
        return true;
    }
    // Reached after a folder failure or when all the candidates were used up. The path of the last
    // attempt must not remain as if it were in use.
    m_logFileURL.clear();
    return false;
}

void MediaLogger::closeLogFile(bool synchronize)
{
    if (m_logFileHandle < 0) {
        return;
    }
    if (synchronize && ::fsync(m_logFileHandle) != 0) {
        TLog::error(QStringLiteral("Error, failed to synchronize media logger log file: %1.").arg(errorText(errno)));
    }
    ::close(m_logFileHandle);
    m_logFileHandle = -1;
}

// Closes without fsync and keeps m_logFileURL, but logFilePath() reports an empty path as long as
// the handle is closed.
void MediaLogger::dropOpenFile()
{
    enqueue([](MediaLogger& self) { self.closeLogFile(false); });
}

void MediaLogger::watch(const QString& path)
{
    if (!m_usesFileWatcher) {
        return;
    }
    // Set before the posting, so that the destructor knows of the registration even if it has only
    // just been made. It is never reset.
    m_watched = true;
    // The weak pointer keeps a waiting post from prolonging the logger's life; if the logger has
    // gone by then, nothing is registered.
    OrvMainThread::post([weak = weak_from_this(), path] {
        if (const std::shared_ptr<MediaLogger> self = weak.lock()) {
            OrvFileWatcher::sharedWatcher().addObserver(self, path);
        }
    });
}

// Posted before the watch of the newly opened file, so the old registration is removed before the
// new one is added.
void MediaLogger::unwatch()
{
    if (!m_watched.load()) {
        return;
    }
    OrvMainThread::post([weak = weak_from_this()] {
        if (const std::shared_ptr<MediaLogger> self = weak.lock()) {
            OrvFileWatcher::sharedWatcher().removeObserver(self.get());
        }
    });
}

// Like the other two callbacks, this only queues the close: the handle belongs to the worker and
// may be in the middle of a write.
void MediaLogger::watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher& watcher, const QString& path)
{
    (void)watcher;
    (void)path;
    dropOpenFile();
}

void MediaLogger::watcherObservedModifiedFileAtPath(OrvFileWatcher& watcher, const QString& path)
{
    (void)watcher;
    (void)path;
    dropOpenFile();
}

void MediaLogger::watcherObservedRemovedFileAtPath(OrvFileWatcher& watcher, const QString& path)
{
    (void)watcher;
    (void)path;
    dropOpenFile();
}
