#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// The log front end. Every message the system logs goes through here. A record carries
// a level, the application's subsystem and category labels and the text as the caller
// made it; it is kept in a bounded in-memory record (read back by the crash reporter
// and by tests) and handed to one output: standard error for the headless runner, the
// systemd journal when the program runs under it, or a log file in the XDG state folder.
//
// Callers format their message first and decide by the process log level whether detail
// is wanted: TLog itself filters nothing.
//
// Any thread may call the QString forms, except real-time threads: those call realtime(),
// which formats into a preallocated queue that a logging thread drains, never blocks and
// never allocates; what does not fit is counted and reported.

// The numbering is that of the records read back: 1 debug, 2 info, 3 default, 4 error,
// 5 fault.
enum class TLogLevel { Debug = 1, Info = 2, Log = 3, Error = 4, Fault = 5 };

struct TLogRecord {
    std::uint64_t sequence = 0;  // 1 for the first message of the process
    TLogLevel level = TLogLevel::Log;
    // When the call was made, at the local offset of that moment.
    QDateTime time;
    QString message;
    QString subsystem;
    QString category;
    QString processName;
};

// Why a read-back gave no list. The values are the error codes callers see.
enum class TLogError { noStore = 0, empty = 1 };

// A caught exception as the log shows it: its name, reason, user info and call stack.
struct TLogException {
    QString name;
    QString reason;  // empty: the record ends after the name
    QList<std::pair<QString, QString>> userInfo;  // key and value descriptions, in order
    QStringList callStackSymbols;

    // Name from the exception's dynamic type, reason from what(), the call stack of the
    // place that caught it (the C++ exception carries none of its own).
    static TLogException from(const std::exception& caught);
};

// Where the read-back finds records: the process's own in-memory record unless a test
// puts another store in its place.
class TLogStore {
public:
    virtual ~TLogStore() = default;
    // False when the store cannot be opened.
    virtual bool open() = 0;
    // The records of one subsystem from the given time on, in store order; nothing when
    // the fetch fails.
    virtual std::optional<QList<TLogRecord>> fetch(const QDateTime& since, const QString& subsystem) = 0;
};

// One output of records. write() is called with one record at a time, in sequence
// order, never on a real-time thread.
class TLogBackEnd {
public:
    virtual ~TLogBackEnd() = default;
    virtual void write(const TLogRecord& record) = 0;
    virtual void flush() {}
};

enum class TLogOutput { StandardError, Journal, File };

class TLog {
public:
    // The plain-text forms of the four levels that the program calls.
    static void debug(const QString& message);
    static void log(const QString& message);
    static void error(const QString& message);
    static void fault(const QString& message);
    // Any of the five levels by number; a level outside 1 to 5 writes nothing.
    static void log(int level, const QString& text);
    static void write(TLogLevel level, const QString& message);

    // An exception that was caught, as a run of fault records: the message when given,
    // "       Exception: " with name and reason, one "       userInfo: " record per entry
    // and the call stack as one record.
    static void exception(const std::exception& caught, const QString& message);
    static void exception(const TLogException& caught, const QString& message = QString());

    // A failing platform status at error level: "Error: %d [%4.4s] | %@ [line %d]" with
    // the status, its four characters, the operation and the source line.
    static void status(std::int32_t status, const QString& operation, int line);
    static QString statusText(std::int32_t status, const QString& operation, int line);

    // From a real-time thread: formats into a preallocated slot (texts longer than
    // realtimeTextCapacity - 1 bytes are cut), hands it to the logging thread and returns
    // at once. False when the queue was full: the message is counted as dropped.
    static bool realtime(TLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static constexpr int realtimeQueueCapacity = 4096;  // a power of two
    static constexpr int realtimeTextCapacity = 240;
    // Messages refused by a full queue since the process started.
    static std::uint64_t realtimeDropped();
    // Waits until every real-time message queued before the call has been written.
    static void drainRealtime();
    // A test holds the logging thread to fill the queue.
    static void setRealtimeDrainPausedForTesting(bool paused);

    // The application's reverse-domain identifier, and the application's name.
    static QString defaultSubsystem();
    static QString category();

    // The records of the given subsystems from `since` on, at or above `minLevel`, in
    // time order (equal times keep the order of the subsystems and the store); nothing
    // and the error when the store cannot be opened or a fetch fails.
    static std::optional<QList<TLogRecord>> entriesSince(const QDateTime& since, int minLevel,
                                                          const QStringList& subsystems, TLogError* error = nullptr);
    static void setStoreForTesting(std::shared_ptr<TLogStore> store);

    // The sequence number of the newest message, 0 when none was written yet.
    static std::uint64_t lastSequence();
    // The messages still held whose sequence is above the given one, oldest first.
    static QList<TLogRecord> recordsAfter(std::uint64_t sequence);
    // How many messages the in-memory record holds at most; the oldest go first.
    static constexpr int recordCapacity = 4096;
    // Empties the in-memory record and keeps its room. A fuzz target does it after each
    // input, so that no input leaves a text it logged behind for a later one to free.
    static void discardRecordsForTesting();

    // The output for this process: the journal when standard error is connected to it
    // (JOURNAL_STREAM names the stream of our standard error), else standard error for
    // the headless runner, else the log file.
    static TLogOutput chooseOutput(bool headless);
    static void useOutput(TLogOutput output);
    // Puts a back end of the caller's in place of the output; null restores stderr.
    static void setBackEnd(std::shared_ptr<TLogBackEnd> backEnd);
    static void flush();

    // Stderr output is on by default; a test that floods the log may turn it off.
    static void setStderrEnabled(bool enabled);

    static const char* levelName(TLogLevel level);
};
