/*
 * Renders records as text lines or journal datagrams and sends them to standard error, a log file,
 * the systemd journal or a list in memory. The file and journal outputs open on the first write.
 * When one fails, it says so on standard error, marks itself failed and passes that record and the
 * later ones to its fallback; nothing here clears the mark. These two take no lock of their own
 * and rely on being called for one record at a time, as TLog does under its store's lock.
 */
#include "log/TLogBackEnds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TLogText {

// Works on the UTF-8 bytes. Those of a multi-byte character are all 0x80 or above and pass
// unchanged, so only ASCII control characters are replaced. The caller chooses what a newline
// becomes.
QByteArray escaped(const QString& text, const QByteArray& newline)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        // Plain char may be signed, and bytes from 0x80 up would then compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out.append(newline);
        } else if (byte == '\t') {
            out.append("\\t");
        } else if (byte == '\r') {
            out.append("\\r");
        } else if (byte < 0x20 || byte == 0x7f) {
            // Four characters and the terminating zero: the escape byte 0x1b becomes \x1b.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out.append(code, 4);
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray line(const TLogRecord& record)
{
    const QDateTime& time = record.time;
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offset = time.offsetFromUtc();
    // The sign is printed apart from the digits, so that it survives for offsets under an hour:
    // -1800 seconds gives 30 minutes and "-0030", -12600 gives 210 and "-0330".
    const int offsetMinutes = std::abs(offset) / 60;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d%c%02d%02d", date.year(), date.month(), date.day(),
                  clock.hour(), clock.minute(), clock.second(), clock.msec(), offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    QByteArray out(stamp);
    out.append(' ');
    out.append(escaped(record.processName, QByteArrayLiteral("\\n")));
    out.append('[');
    out.append(QByteArray::number(static_cast<qint64>(::getpid())));
    out.append("] <");
    out.append(TLog::levelName(record.level));
    out.append("> ");
    // Further lines of a message start with a tab, which sets them apart from the start of the
    // next record. The process name gets a visible \n instead, to keep the head on one line.
    out.append(escaped(record.message, QByteArrayLiteral("\n\t")));
    out.append('\n');
    return out;
}

// The syslog severities, where a smaller number is more severe. A level outside the enum is
// treated like Log.
int journalPriority(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Debug: return 7;
    case TLogLevel::Info: return 6;
    case TLogLevel::Log: return 5;
    case TLogLevel::Error: return 3;
    case TLogLevel::Fault: return 2;
    }
    return 5;
}

}  // namespace TLogText

// write() may take only a part: of 100 bytes with 60 taken, the next round sends 40 from offset
// 60. A call interrupted by a signal is repeated. After false, some of the bytes may already be
// out; error is set only then and may be null.
bool TLogIO::writeAll(int fd, const QByteArray& bytes, int* error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error != nullptr) {
                *error = errno;
            }
            return false;
        }
        done += n;
    }
    return true;
}

// A failure is ignored, as there is no further output to fall back to.
void TLogStderrBackEnd::write(const TLogRecord& record)
{
    // One write per line keeps lines of different threads apart.
    (void)TLogIO::writeAll(STDERR_FILENO, TLogText::line(record));
}

TLogFileBackEnd::TLogFileBackEnd(QString path) : m_path(std::move(path)) {}

TLogFileBackEnd::~TLogFileBackEnd()
{
    if (m_fd >= 0) {
        ::fsync(m_fd);
        ::close(m_fd);
    }
}

// An unset, empty or relative XDG_STATE_HOME counts as not given.
QString TLogFileBackEnd::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Tovra/Tovra.log");
}

// Prints directly and not through TLog, because write() runs under the store's lock. The error is
// passed in by value, since close() may change errno.
void TLogFileBackEnd::failOver(const char* what, int error)
{
    m_failed = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const QByteArray path = TLogText::escaped(m_path, QByteArrayLiteral("\\n"));
    std::fprintf(stderr, "Tovra: cannot %s the log file %s (%s); logging to standard error instead\n", what, path.constData(),
                 std::strerror(error));
}

// Opens the file at the first record. After a failure it returns false at once, so the folder and
// file are not tried again for each record.
bool TLogFileBackEnd::ensureOpen()
{
    if (m_fd >= 0) {
        return true;
    }
    if (m_failed) {
        return false;
    }
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        // mkpath() only says that it failed, not why, so a fixed error is reported.
        failOver("make the folder of", EACCES);
        return false;
    }
    struct stat existing {};
    const QByteArray native = QFile::encodeName(m_path);
    // The size is checked only on opening, so the file can pass the limit while one process runs.
    // Renaming replaces an earlier ".1", so one old file is kept. It must happen before open(), or
    // the descriptor would follow the renamed file.
    if (::stat(native.constData(), &existing) == 0 && existing.st_size > rotationBytes) {
        const QByteArray aside = native + ".1";
        ::rename(native.constData(), aside.constData());
    }
    // With O_APPEND each write lands at the current end, even when another process has the same
    // file open.
    m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        failOver("open", errno);
        return false;
    }
    return true;
}

void TLogFileBackEnd::write(const TLogRecord& record)
{
    if (ensureOpen()) {
        int error = 0;
        if (TLogIO::writeAll(m_fd, TLogText::line(record), &error)) {
            return;
        }
        // The record then goes to the fallback whole, even if part of its line reached the file.
        failOver("write", error);
    }
    m_fallback.write(record);
}

void TLogFileBackEnd::flush()
{
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
    }
}

TLogJournalBackEnd::TLogJournalBackEnd(QString socketPath) : m_socketPath(std::move(socketPath)) {}

TLogJournalBackEnd::~TLogJournalBackEnd()
{
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

// Expects "device:inode" in decimal and compares both with the open descriptor. The variable alone
// proves nothing, since a child inherits it even when its standard error was redirected.
bool TLogJournalBackEnd::streamIsJournal(const QByteArray& journalStream, int fd)
{
    const qsizetype colon = journalStream.indexOf(':');
    // Covers both a missing colon (-1) and an empty device part (0).
    if (colon <= 0) {
        return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = journalStream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = journalStream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat info {};
    if (!deviceOk || !inodeOk || ::fstat(fd, &info) != 0) {
        return false;
    }
    return static_cast<qulonglong>(info.st_dev) == device && static_cast<qulonglong>(info.st_ino) == inode;
}

namespace {

// Writes one field in the journal's native format: NAME=value and a newline, or, when the value
// itself holds a newline, the name on its own line, the length in eight bytes, the value and a
// newline.
void appendField(QByteArray& out, const char* name, const QByteArray& value)
{
    out.append(name);
    if (!value.contains('\n')) {
        out.append('=');
        out.append(value);
        out.append('\n');
        return;
    }
    out.append('\n');
    const auto size = static_cast<std::uint64_t>(value.size());
    // The lowest byte goes first, whatever the machine's byte order: a length of 300 (0x012c) is
    // sent as 2c 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) {
        out.append(static_cast<char>((size >> (8 * i)) & 0xff));
    }
    out.append(value);
    out.append('\n');
}

}  // namespace

QByteArray TLogJournalBackEnd::datagram(const TLogRecord& record)
{
    QByteArray message = TLogText::escaped(record.message, QByteArrayLiteral("\n"));
    // Cut after escaping, so that the limit applies to the bytes that are sent.
    if (message.size() > messageLimit) {
        message.truncate(messageLimit);
    }
    QByteArray out;
    appendField(out, "MESSAGE", message);
    appendField(out, "PRIORITY", QByteArray::number(TLogText::journalPriority(record.level)));
    appendField(out, "SYSLOG_IDENTIFIER", TLogText::escaped(record.processName, QByteArrayLiteral("\\n")));
    appendField(out, "TOVRA_SUBSYSTEM", TLogText::escaped(record.subsystem, QByteArrayLiteral("\\n")));
    appendField(out, "TOVRA_CATEGORY", TLogText::escaped(record.category, QByteArrayLiteral("\\n")));
    appendField(out, "TOVRA_LEVEL", TLog::levelName(record.level));
    return out;
}

// The socket is made once and never connected; each datagram names its address.
void TLogJournalBackEnd::write(const TLogRecord& record)
{
    if (!m_failed) {
        if (m_socket < 0) {
            m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_socketPath);
        // The path must be shorter than the field, so that a zero byte from the cleared address
        // still ends it.
        if (m_socket >= 0 && static_cast<size_t>(path.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
            const QByteArray bytes = datagram(record);
            // Never wait on a journal that is behind: a record it cannot take now is lost,
            // as the journal itself would drop it.
            const ssize_t sent = ::sendto(m_socket, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
            // EAGAIN means the journal is only behind: the record is given up but the socket stays
            // in use. Other errors switch to the fallback for good.
            if (sent >= 0 || errno == EAGAIN) {
                return;
            }
        }
        const int error = errno;
        m_failed = true;
        const QByteArray escapedPath = TLogText::escaped(m_socketPath, QByteArrayLiteral("\\n"));
        std::fprintf(stderr, "Tovra: the journal at %s refuses records (%s); logging to standard error instead\n",
                     escapedPath.constData(), std::strerror(error));
    }
    m_fallback.write(record);
}

// Has a lock of its own because records() may be called from a thread that does not hold the
// store's lock. The list grows without limit.
void TLogMemoryBackEnd::write(const TLogRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

// Returns a copy, so the caller can go through it while logging continues.
std::vector<TLogRecord> TLogMemoryBackEnd::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}
