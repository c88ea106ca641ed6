#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <jack/jack.h>

#include <chrono>
#include <thread>

namespace tovratest {

// A JACK dummy server of a test's own: 48 kHz, 256 frames, 2 capture and 8 playback
// channels, under a name no other test uses, with real-time priority where the machine
// allows it (as a show's server runs; without it jackd goes on without). Stopped by its
// process ID.
class TestJackServer {
public:
    // How the server runs its clients. On the clock (jackd's own default) a cycle starts
    // on time whatever its clients do: a client the machine starves misses cycles, the
    // clients before it in the graph are run again meanwhile, and what a later client
    // records is spliced. Every cycle waits for every client to finish (up to two
    // seconds) before the next, so a starved machine delays the signal but never cuts
    // it: for tests that judge what a signal carries, not when it sounds.
    enum class Cycles { OnTheClock, EveryCycleComplete };

    explicit TestJackServer(QString name, Cycles cycles = Cycles::OnTheClock)
        : m_name(std::move(name)), m_cycles(cycles)
    {
    }
    ~TestJackServer() { stop(); }

    const QString& name() const { return m_name; }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("-R"), QStringLiteral("-n"), m_name};
        if (m_cycles == Cycles::EveryCycleComplete) {
            arguments << QStringLiteral("-S") << QStringLiteral("-t") << QStringLiteral("2000");
        }
        arguments << QStringLiteral("-d") << QStringLiteral("dummy") << QStringLiteral("-r") << QStringLiteral("48000")
                  << QStringLiteral("-p") << QStringLiteral("256") << QStringLiteral("-C") << QStringLiteral("2")
                  << QStringLiteral("-P") << QStringLiteral("8");
        m_process.start(QStringLiteral("jackd"), arguments);
        m_killed = false;
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        return waitUntilAnswering(m_name);
    }

    // Ends the server cleanly, which also frees its entry in the server registry (it
    // holds only a few, and a killed server keeps its entry until its name is reused).
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning && m_killed) {
            m_killed = false;
            start();  // to take over the killed server's entry and free it below
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                kill();
            }
        }
        if (m_process.state() == QProcess::NotRunning) {
            removeLeftovers();
        }
    }

    // What a server of this name left in the shared-memory folder: the semaphores of its
    // clients (a client still connected when the server goes keeps its own). Every run
    // has a name of its own, so these would pile up run after run.
    QStringList leftovers() const
    {
        QStringList found;
        const QString infix = QLatin1Char('_') + m_name + QLatin1Char('_');
        for (const QString& entry : QDir(shmFolder()).entryList({QStringLiteral("jack_sem.*")}, QDir::Files)) {
            if (entry.contains(infix)) {
                found.append(entry);
            }
        }
        return found;
    }

    static QString shmFolder() { return QStringLiteral("/dev/shm"); }

    // Kills the server the hard way, as a crash would. Start it again under the same
    // name and stop it, so it leaves no stale entry behind.
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
            m_killed = true;
        }
    }

    // True once a client can connect to the named server.
    static bool waitUntilAnswering(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // The library's own complaints about a server that is not up yet say nothing new.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        const auto until = std::chrono::steady_clock::now() + timeout;
        const QByteArray server = name.toUtf8();
        while (std::chrono::steady_clock::now() < until) {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("tovra-probe", jack_options_t(JackNoStartServer | JackServerName),
                                                    &status, server.constData());
            if (probe != nullptr) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static QString uniqueName(const char* purpose)
    {
        return QStringLiteral("tovra-%1-%2").arg(QString::fromLatin1(purpose)).arg(QCoreApplication::applicationPid());
    }

private:
    // Only once the server has exited, and only what carries this server's own name.
    void removeLeftovers() const
    {
        for (const QString& entry : leftovers()) {
            QFile::remove(shmFolder() + QLatin1Char('/') + entry);
        }
    }

    QString m_name;
    Cycles m_cycles;
    QProcess m_process;
    bool m_killed = false;
};

}  // namespace tovratest
