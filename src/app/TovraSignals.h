#pragma once

#include <QList>

#include <functional>
#include <memory>

class QSocketNotifier;

// Hands the asynchronous signals that ask the program to stop (SIGINT, SIGTERM) to the
// main thread's event loop. The handler only writes the signal number into a pipe, the
// one async-signal-safe thing it may do; the event loop reads it and calls the callback.
// One watcher per process at a time.
class TovraSignalWatcher {
public:
    using Callback = std::function<void(int signal)>;
    TovraSignalWatcher(const QList<int>& signals, Callback callback);
    ~TovraSignalWatcher();
    TovraSignalWatcher(const TovraSignalWatcher&) = delete;
    TovraSignalWatcher& operator=(const TovraSignalWatcher&) = delete;

    bool isWatching() const { return m_notifier != nullptr; }

private:
    void readSignals();

    QList<int> m_signals;
    Callback m_callback;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The fatal signals caught once termination has begun: SIGSEGV, SIGILL, SIGFPE, SIGABRT,
// SIGBUS. The handler writes a warning and the call stack to stderr with
// async-signal-safe calls only, then lets the signal end the process as it would have,
// so a crash while quitting never passes for a clean exit.
bool registerTerminationSignalHandler(int signal);
extern "C" void catchSignalDuringTerminate(int signal);
