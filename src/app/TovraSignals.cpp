/*
 * Turns signals into bytes on a pipe that the event loop drains, and reports fatal signals that
 * arrive during termination. The watcher's constructor publishes the pipe's write end in one
 * process-wide variable; the handler writes there, and the notifier on the read end calls
 * readSignals, which runs the callback outside signal context. The termination handler needs
 * neither watcher nor event loop: it writes straight to stderr and raises the signal again.
 */
#include "app/TovraSignals.h"

#include "log/TLog.h"

#include <QSocketNotifier>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {
std::atomic<int> watcherWriteEnd{-1};

extern "C" void writeSignalToPipe(int signal)
{
    // The interrupted code may not yet have read errno from its own failed call, and the write
    // below can overwrite it.
    const int saved = errno;
    const int fd = watcherWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Writes the text to stderr; safe in a signal handler.
void writeRaw(const char* text)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// The decimal form of a small non-negative number, without the C library's formatting.
void writeNumber(int value)
{
    char digits[12];
    int length = 0;
    unsigned magnitude = value < 0 ? 0U : static_cast<unsigned>(value);
    do {
        // Digits come out lowest first: 15 stores '5', then '1', so the loop below reverses them.
        // Zero still gives one digit, because the test comes last.
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && length < 11);
    char text[12];
    for (int i = 0; i < length; ++i) {
        text[i] = digits[length - 1 - i];
    }
    text[length] = '\0';
    writeRaw(text);
}
}  // namespace

TovraSignalWatcher::TovraSignalWatcher(const QList<int>& signals, Callback callback)
    : m_signals(signals), m_callback(std::move(callback))
{
    // Non-blocking at both ends: a full pipe makes the handler's write fail instead of hanging,
    // and an empty one ends the loop in readSignals.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        TLog::error(QStringLiteral("Error: unable to watch for termination signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    // Published before any handler is installed, so that the first signal already finds the pipe.
    watcherWriteEnd.store(m_pipe[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readSignals(); });
    for (const int signal : m_signals) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            TLog::error(QStringLiteral("Error: unable to register signal handler for signal %1").arg(signal));
        }
    }
}

TovraSignalWatcher::~TovraSignalWatcher()
{
    // The default actions come back first, so later signals bypass the pipe. The notifier then
    // goes before the descriptor it watches is closed.
    for (const int signal : m_signals) {
        std::signal(signal, SIG_DFL);
    }
    watcherWriteEnd.store(-1);
    m_notifier.reset();
    for (int& fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TovraSignalWatcher::readSignals()
{
    unsigned char byte = 0;
    // One activation may cover several signals; each byte gives one callback, in the order
    // written.
    while (::read(m_pipe[0], &byte, 1) == 1) {
        if (m_callback) {
            m_callback(static_cast<int>(byte));
        }
    }
}

bool registerTerminationSignalHandler(int signal)
{
    // The first backtrace() loads its unwinder, which allocates: do that now, not in
    // the handler.
    void* frames[4];
    (void)::backtrace(frames, 4);
    struct sigaction action {};
    action.sa_handler = catchSignalDuringTerminate;
    sigemptyset(&action.sa_mask);
    // One report per signal: a second fault inside the handler ends the process.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    if (::sigaction(signal, &action, nullptr) != 0) {
        TLog::error(QStringLiteral("Error: Unable to register signal handler for signal %1 on termination").arg(signal));
        return false;
    }
    return true;
}

extern "C" void catchSignalDuringTerminate(int signal)
{
    writeRaw("Warning: Received signal ");
    writeNumber(signal);
    writeRaw(" during terminate. Call stack:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // SA_RESETHAND put the default action back: the signal ends the process with its
    // own status.
    ::raise(signal);
}
