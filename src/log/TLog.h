#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <exception>

// The log front end. Every message the system logs goes through here: it is written
// to stderr and kept in a bounded in-memory record that the log window and tests
// read back. Callers format their message first (the quoted texts of the system are
// used as they stand) and decide by the process log level whether detail is wanted.
//
// Safe from any thread except the real-time audio threads, which never log.

enum class TLogLevel { Debug, Log, Error, Fault };

struct TLogRecord {
    std::uint64_t sequence = 0;  // 1 for the first message of the process
    TLogLevel level = TLogLevel::Log;
    QDateTime time;
    QString message;
};

class TLog {
public:
    static void debug(const QString& message);
    static void log(const QString& message);
    static void error(const QString& message);
    static void fault(const QString& message);
    // An exception that was caught and reported, with the catcher's message.
    static void exception(const std::exception& caught, const QString& message);

    static void write(TLogLevel level, const QString& message);

    // The sequence number of the newest message, 0 when none was written yet.
    static std::uint64_t lastSequence();
    // The messages still held whose sequence is above the given one, oldest first.
    static QList<TLogRecord> recordsAfter(std::uint64_t sequence);
    // How many messages the in-memory record holds at most; the oldest go first.
    static constexpr int recordCapacity = 4096;

    // Stderr output is on by default; a test that floods the log may turn it off.
    static void setStderrEnabled(bool enabled);

    static const char* levelName(TLogLevel level);
};
