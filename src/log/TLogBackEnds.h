#pragma once

#include "log/TLog.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <string>
#include <vector>

// The outputs of the log front end. Every text leaves them with its control characters
// escaped ("\x1b", "\r", "\t"), so a message that came from outside can neither drive a
// terminal nor forge a record; the line forms continue a multi-line record (a call stack)
// on indented lines.

namespace TLogText {
// Control characters and DEL as "\xHH" (tab and carriage return as "\t" and "\r");
// line feeds become `newline`.
QByteArray escaped(const QString& text, const QByteArray& newline);
// "2026-12-17 09:10:11.123+0100 Tovra[1234] <Error> [category] text".
QByteArray line(const TLogRecord& record);
// The syslog priority the journal files a level under.
int journalPriority(TLogLevel level);
}  // namespace TLogText

namespace TLogIO {
// Writes all of `bytes`, going on after interruptions; false with the errno in `error`.
bool writeAll(int fd, const QByteArray& bytes, int* error = nullptr);
}  // namespace TLogIO

class TLogStderrBackEnd : public TLogBackEnd {
public:
    void write(const TLogRecord& record) override;
};

// Appends lines to a file, made with its folders on first use. A file that cannot be
// opened or written is reported once on standard error, and the records go there instead.
class TLogFileBackEnd : public TLogBackEnd {
public:
    explicit TLogFileBackEnd(QString path);
    ~TLogFileBackEnd() override;
    void write(const TLogRecord& record) override;
    void flush() override;

    // $XDG_STATE_HOME (or ~/.local/state) /Tovra/Tovra.log.
    static QString defaultPath();
    // A file larger than this at opening is moved aside to "<name>.1" first.
    static constexpr qint64 rotationBytes = 8 * 1024 * 1024;

private:
    bool ensureOpen();
    void failOver(const char* what, int error);

    QString m_path;
    int m_fd = -1;
    bool m_failed = false;
    TLogStderrBackEnd m_fallback;
};

// The systemd journal's native protocol: one datagram of fields per record to the
// journal's socket, without libsystemd. A socket that refuses records is reported once on
// standard error, and the records go there instead.
class TLogJournalBackEnd : public TLogBackEnd {
public:
    explicit TLogJournalBackEnd(QString socketPath = defaultSocketPath());
    ~TLogJournalBackEnd() override;
    void write(const TLogRecord& record) override;

    static QString defaultSocketPath() { return QStringLiteral("/run/systemd/journal/socket"); }
    // The datagram of one record: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, TOVRA_SUBSYSTEM,
    // TOVRA_CATEGORY, TOVRA_LEVEL; a value with a line feed in the length-prefixed form.
    static QByteArray datagram(const TLogRecord& record);
    // Journal datagrams are cut to this many bytes of message.
    static constexpr int messageLimit = 48 * 1024;

    // True when JOURNAL_STREAM ("device:inode") names the stream behind this descriptor.
    static bool streamIsJournal(const QByteArray& journalStream, int fd);

private:
    QString m_socketPath;
    int m_socket = -1;
    bool m_failed = false;
    TLogStderrBackEnd m_fallback;
};

// Keeps what it was given, for tests.
class TLogMemoryBackEnd : public TLogBackEnd {
public:
    void write(const TLogRecord& record) override;
    std::vector<TLogRecord> records() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TLogRecord> m_records;
};
