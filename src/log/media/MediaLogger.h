#pragma once

#include "core/OrvFileWatcher.h"

#include <QDateTime>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// One metadata item of a media file: its common key ("title", "artist", "album",
// "copyright", "publisher", as the decoder names its tags) and its value, which counts
// only when it is text.
struct MediaMetadataItem {
    QString commonKey;
    QVariant value;
};

// Where the logger reads the time: the host clock for durations, the wall clock for the
// date of a row. Tests put clocks of their own here.
struct MediaLoggerClock {
    std::function<std::uint64_t()> hostTime;  // nanoseconds
    std::function<QDateTime()> now;
    static MediaLoggerClock system();
};

// The record of media playback for rights reporting: a CSV file beside the workspace,
// "<workspace name> media log.csv" (or " 2", " 3", ... when a file of that name has
// another layout), one row per playback of an audio or video cue, written when the
// playback pauses or stops.
//
// Every operation returns at once: the caller's thread takes the times, and the work runs
// in call order on the logger's own worker thread at background priority, so playback
// never waits on the disk. The file watcher is driven on the main thread.
class MediaLogger : public OrvFileWatcherDelegate, public std::enable_shared_from_this<MediaLogger> {
public:
    static std::shared_ptr<MediaLogger> create(MediaLoggerClock clock = MediaLoggerClock::system());
    ~MediaLogger() override;
    MediaLogger(const MediaLogger&) = delete;
    MediaLogger& operator=(const MediaLogger&) = delete;

    // The workspace file, or empty for a workspace never saved. Closes the current file;
    // the next row opens the file that belongs to the new location.
    void setWorkspaceURL(const QString& workspacePath);
    void startPlayback(const QString& cueName, const QString& cueID, const QString& cueNumber, const QString& filePath,
                       double startTimeWithinFile, const QList<MediaMetadataItem>& metadata);
    void stopPlayback(const QString& cueID, bool rateAdjusted);

    // The date and time columns follow the user's locale unless a locale is set here.
    void setLocale(std::optional<QLocale> locale);
    // Whether the logger adds itself to the shared file watcher (tests without an event
    // loop turn it off and call the watcher callbacks themselves).
    void setUsesFileWatcher(bool uses);

    // An outside change of the file: drop it, so that the next row reopens it.
    void watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;
    void watcherObservedModifiedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;
    void watcherObservedRemovedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;

    // Blocks until every operation queued before the call has run.
    void waitUntilIdle();
    // The file in use, empty when none is open.
    QString logFilePath();

    static QString header();
    static constexpr int headerLength = 112;
    // How many numbered files are tried for one row before it is dropped.
    static constexpr int candidateLimit = 100;
    // "Show media log.csv", then "Show media log 2.csv", ... for candidate 1, 2, ...
    static QString candidatePath(const QString& workspacePath, int candidate);
    // A field of a row, quoted when it holds a comma, a line feed or a double quote.
    static QString quoted(const QString& value);
    // Hours, minutes and seconds of a duration, as the rows show it (00:03:27).
    static QString timeText(double seconds);
    // The date and time columns of a row in a locale.
    static QString dateText(const QDateTime& date, const QLocale& locale);
    static QString timeOfDayText(const QDateTime& date, const QLocale& locale);

private:
    struct Playback {
        QString cueName;
        QString cueID;
        QString cueNumber;
        QString filePath;
        QMap<QString, QString> metadata;
        std::uint64_t startTime = 0;
        QDateTime date;
        double startTimeWithinFile = 0;
    };

    explicit MediaLogger(MediaLoggerClock clock);
    void enqueue(std::function<void(MediaLogger&)> work);
    void run();
    void writeRow(const QString& row);
    bool openLogFile();
    void closeLogFile(bool synchronize);
    void dropOpenFile();
    void watch(const QString& path);
    void unwatch();
    static QMap<QString, QString> parsedMetadata(const QList<MediaMetadataItem>& items);

    MediaLoggerClock m_clock;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::function<void(MediaLogger&)>> m_work;
    bool m_stopping = false;
    bool m_busy = false;
    // Started by the first operation; set under m_queueMutex.
    std::thread m_worker;

    // Touched only on the worker thread.
    QMap<QString, Playback> m_playBacksInProgress;
    std::optional<QLocale> m_locale;
    QString m_workspaceURL;
    QString m_logFileURL;
    int m_logFileHandle = -1;
    // A folder that refused a file is reported once per workspace location.
    bool m_reportedUnwritableFolder = false;
    bool m_usesFileWatcher = true;
    // Set once the logger was ever added to the watcher, read when it ends.
    std::atomic<bool> m_watched{false};
};
