// Remote control over loopback under load: the built headless runner, as a child process,
// answers paced UDP requests from 127.0.0.1 while a console-like sender offers 25,000 and
// 100,000 requests a second. Reported: the rate actually offered, the rate answered, the
// median and 99th-percentile reply time and the fraction of requests answered.
//
// The reply to a request goes to "/reply" and the request's own address, so the address is
// what ties a reply to its request. The requests cycle through a table of distinct gets
// (every readable property of every cue, and the workspace's heartbeat), which also keeps
// two consecutive requests from ever being equal (the server drops a repeat as a
// duplicate). Over loopback one socket pair keeps datagrams in order and the runner
// answers in the order it is asked, so a reply belongs to the oldest unanswered request
// of its address sent after the last matched one; a reply that would come before its
// request is counted as unmatched rather than measured.
#include "BenchWorkspace.h"

#include "app/Workspace.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraServer.h"

#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A file descriptor closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// ---- The runner -------------------------------------------------------------------------

// The headless runner as a child process whose standard error is read to its end on a
// thread of its own: a runner that logs while nobody reads would block on the pipe.
// The child dies with this process, and the destructor stops it (SIGTERM, then SIGKILL
// after ten seconds) and joins the reader, whichever step failed before.
class RunnerProcess {
public:
    RunnerProcess() = default;
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;
    ~RunnerProcess() { stop(); }

    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, std::string* error)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            *error = errnoText("pipe2");
            return false;
        }
        Descriptor readEnd(pipeEnds[0]);
        Descriptor writeEnd(pipeEnds[1]);
        Descriptor nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!nowhere) {
            *error = errnoText("/dev/null");
            return false;
        }
        // Everything the child needs is built before the fork: after it, only calls that
        // are safe in a copy of a threaded process.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            *error = errnoText("fork");
            return false;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(nowhere.get(), STDOUT_FILENO);
            ::dup2(writeEnd.get(), STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        m_pid = pid;
        m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        writeEnd.reset();
        m_reader = std::thread([this, fd = std::move(readEnd)] { readLog(fd.get()); });
        return true;
    }

    // The port the runner's log names for OSC, or nothing once it has ended or the time
    // is up.
    std::optional<quint16> waitForOSCPort(std::chrono::seconds timeout)
    {
        static const QRegularExpression portLine(QStringLiteral("Remote control: OSC on port (\\d+)"));
        std::unique_lock lock(m_lock);
        std::optional<quint16> port;
        m_changed.wait_for(lock, timeout, [&] {
            const QRegularExpressionMatch match = portLine.match(QString::fromStdString(m_log));
            if (match.hasMatch()) {
                port = static_cast<quint16>(match.captured(1).toUInt());
            }
            return port.has_value() || m_ended;
        });
        return port;
    }

    std::string log() const
    {
        std::lock_guard guard(m_lock);
        return m_log;
    }
    // The requests the runner's listener dropped because too many were waiting.
    long droppedMessages() const
    {
        std::lock_guard guard(m_lock);
        return m_dropped;
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!waitForExit(std::chrono::seconds(10))) {
                ::kill(m_pid, SIGKILL);
            }
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        m_pidfd.reset();
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }

private:
    bool waitForExit(std::chrono::milliseconds timeout)
    {
        if (!m_pidfd) {
            // Without a pidfd there is nothing to wait on but the exit itself.
            return false;
        }
        pollfd entry{m_pidfd.get(), POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    void readLog(int fd)
    {
        // Lines about dropped requests are counted, not kept: one for the first drop of an
        // overload, then lines that give the count dropped since.
        static constexpr std::string_view dropped = "dropped an OSC message";
        static constexpr std::string_view droppedMore = "dropped ";
        static constexpr std::string_view moreMessages = " more OSC messages";
        static constexpr std::size_t keptLog = 64 * 1024;
        std::string partial;
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            partial.append(buffer, std::size_t(got));
            std::lock_guard guard(m_lock);
            std::size_t begin = 0;
            for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n', begin)) {
                const std::string_view line(partial.data() + begin, end + 1 - begin);
                const std::size_t more = line.find(moreMessages);
                const std::size_t count = more == std::string_view::npos ? more : line.rfind(droppedMore, more);
                if (line.find(dropped) != std::string_view::npos) {
                    ++m_dropped;
                } else if (count != std::string_view::npos) {
                    m_dropped += std::strtol(std::string(line.substr(count + droppedMore.size(), more - count - droppedMore.size())).c_str(), nullptr, 10);
                } else if (m_log.size() < keptLog) {
                    m_log.append(line);
                }
                begin = end + 1;
            }
            partial.erase(0, begin);
            m_changed.notify_all();
        }
        std::lock_guard guard(m_lock);
        m_log.append(partial);
        m_ended = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    Descriptor m_pidfd;
    std::thread m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_log;
    long m_dropped = 0;
    bool m_ended = false;
};

// ---- The show and its requests -----------------------------------------------------------

constexpr int cueCount = 16;
const char* const cueProperties[] = {"name",   "number",  "type",     "uniqueID", "displayName", "listName", "notes",       "preWait",
                                     "duration", "postWait", "flagged", "armed",    "colorName",   "autoLoad", "continueMode"};

// Cue 1 waits ten minutes, so the GO the runner gives on opening leaves a show running;
// the others are memos. The "No Passcode" entry may view, edit and control.
void fillShow(Workspace& workspace)
{
    workspace.setWorkspaceName(QStringLiteral("Load"));
    const auto list = workspace.cueLists().first();
    for (int number = 1; number <= cueCount; ++number) {
        CuePtr cue;
        if (number == 1) {
            auto wait = Cue::create<WaitCue>();
            wait->setDuration(600.0);
            cue = wait;
        } else {
            cue = Cue::create<MemoCue>();
        }
        cue->setNumber(QString::number(number));
        cue->setName(QStringLiteral("Cue %1").arg(number));
        list->addCue(cue);
        workspace.claimCue(cue);
    }
    OSCAccessSettings& access = workspace.oscAccess();
    access.setCanViewForEntryAt(0, true);
    access.setCanEditForEntryAt(0, true);
    access.setCanControlForEntryAt(0, true);
    QVariantMap settings = workspace.settings().state();
    settings.insert(OSCAccessSettings::keyForState(), access.state());
    workspace.settings().setState(settings);
}

bool writeShow(const QString& path, std::string* error)
{
    Workspace workspace;
    fillShow(workspace);
    OrvError written;
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), &written)) {
        *error = "could not write the show: " + written.message().toStdString();
        return false;
    }
    return true;
}

// The requests in the order they cycle, as packets, and each one's reply address.
struct RequestTable {
    std::vector<QByteArray> packets;
    std::vector<std::string> replyAddresses;
    std::unordered_map<std::string_view, std::size_t> slotOfReply;

    void add(const QString& address, const QVariantList& arguments = {})
    {
        packets.push_back(OrvOSCMessage::messageWithAddressPattern(address, arguments)->packetData());
        replyAddresses.push_back("/reply" + address.toStdString());
    }
    std::size_t size() const { return packets.size(); }
    // After the last add: the map views the strings, which no longer move.
    void index()
    {
        for (std::size_t slot = 0; slot < replyAddresses.size(); ++slot) {
            slotOfReply.emplace(replyAddresses[slot], slot);
        }
    }
    // The slot of a reply datagram from its address, the OSC string it starts with.
    std::optional<std::size_t> slotOf(const char* data, std::size_t size) const
    {
        const void* end = std::memchr(data, '\0', size);
        if (end == nullptr) {
            return std::nullopt;
        }
        const auto found = slotOfReply.find(std::string_view(data, std::size_t(static_cast<const char*>(end) - data)));
        return found != slotOfReply.end() ? std::optional(found->second) : std::nullopt;
    }
};

// With a prefix ("/workspace/{ID}") every request names its workspace, as a console does
// once it has connected.
RequestTable makeRequests(const QString& prefix = QString())
{
    RequestTable table;
    for (int number = 1; number <= cueCount; ++number) {
        for (const char* property : cueProperties) {
            table.add(prefix + QStringLiteral("/cue/%1/%2").arg(number).arg(QString::fromLatin1(property)));
        }
    }
    // A set that changes nothing, answered only because the runner is told to always reply.
    table.add(prefix + QStringLiteral("/thump"), {1});
    table.index();
    return table;
}

// ---- The load ----------------------------------------------------------------------------

struct Reply {
    std::size_t slot;
    std::int64_t received;
};

struct LoadFigures {
    double offeredPerSecond = 0;
    double answeredPerSecond = 0;
    double medianMicroseconds = 0;
    double p99Microseconds = 0;
    double delivered = 0;
    double unmatched = 0;
    double sendFailures = 0;
    double seconds = 0;
};

// Sends request i at start + i / rate: sleeps while the next send is far, spins the last
// stretch, and sends at once when behind, so the recorded times are the real ones.
class PacedSender {
public:
    PacedSender(int fd, const RequestTable& requests, double rate, std::size_t count, std::int64_t limitNanoseconds)
        : m_fd(fd), m_requests(requests), m_rate(rate), m_count(count), m_limit(limitNanoseconds)
    {
        m_sent.reserve(count);
    }
    void run()
    {
        constexpr std::int64_t spin = 100'000;
        const std::int64_t start = monotonicNanoseconds() + 1'000'000;
        for (std::size_t i = 0; i < m_count; ++i) {
            const std::int64_t due = start + std::int64_t(double(i) * 1e9 / m_rate);
            if (due - monotonicNanoseconds() > 2 * spin) {
                const std::int64_t wake = due - spin;
                const timespec until{time_t(wake / 1'000'000'000), long(wake % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
                }
            }
            std::int64_t now = monotonicNanoseconds();
            while (now < due) {
                now = monotonicNanoseconds();
            }
            if (now - start > m_limit) {
                break;
            }
            const QByteArray& packet = m_requests.packets[i % m_requests.size()];
            if (::send(m_fd, packet.constData(), std::size_t(packet.size()), 0) == packet.size()) {
                m_sent.push_back(now);
            } else {
                // A send that failed is no request: its place in the cycle stays unused.
                m_sent.push_back(-1);
                ++m_failures;
            }
        }
        m_done.store(true, std::memory_order_release);
    }
    bool done() const { return m_done.load(std::memory_order_acquire); }
    const std::vector<std::int64_t>& sendTimes() const { return m_sent; }
    std::size_t failures() const { return m_failures; }

private:
    int m_fd;
    const RequestTable& m_requests;
    double m_rate;
    std::size_t m_count;
    std::int64_t m_limit;
    std::vector<std::int64_t> m_sent;
    std::size_t m_failures = 0;
    std::atomic<bool> m_done{false};
};

// Reads replies until the sender is done and then every request is answered, nothing more
// comes for a quarter second, or two seconds have passed.
std::vector<Reply> receiveReplies(int fd, const RequestTable& requests, const PacedSender& sender, std::size_t expected)
{
    std::vector<Reply> replies;
    replies.reserve(expected + 1024);
    std::int64_t lastHeard = 0;
    std::int64_t senderDoneAt = 0;
    char buffer[2048];
    for (;;) {
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0) {
                break;
            }
            lastHeard = monotonicNanoseconds();
            if (const std::optional<std::size_t> slot = requests.slotOf(buffer, std::size_t(got))) {
                replies.push_back({*slot, lastHeard});
            }
        }
        const std::int64_t now = monotonicNanoseconds();
        if (sender.done()) {
            if (senderDoneAt == 0) {
                senderDoneAt = now;
            }
            const std::size_t sent = sender.sendTimes().size() - sender.failures();
            if (replies.size() >= sent || now - std::max(lastHeard, senderDoneAt) > 250'000'000 || now - senderDoneAt > 2'000'000'000) {
                break;
            }
        }
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 20);
    }
    return replies;
}

double percentile(std::vector<std::int64_t>& values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    const std::size_t at = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return double(values[at]);
}

LoadFigures figuresFor(const std::vector<std::int64_t>& sent, std::size_t failures, const std::vector<Reply>& replies, std::size_t slots)
{
    LoadFigures figures;
    std::vector<std::int64_t> latencies;
    latencies.reserve(replies.size());
    std::size_t next = 0;
    for (const Reply& reply : replies) {
        // The oldest request of this address not before the next one waiting.
        std::size_t index = next + (reply.slot + slots - next % slots) % slots;
        while (index < sent.size() && sent[index] < 0) {
            index += slots;
        }
        if (index >= sent.size() || sent[index] > reply.received) {
            ++figures.unmatched;
            continue;
        }
        latencies.push_back(reply.received - sent[index]);
        next = index + 1;
    }
    const std::size_t requests = sent.size() - failures;
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (const std::int64_t time : sent) {
        if (time >= 0) {
            first = first != 0 ? first : time;
            last = time;
        }
    }
    if (requests > 1 && last > first) {
        figures.offeredPerSecond = double(requests - 1) * 1e9 / double(last - first);
    }
    if (!replies.empty() && replies.back().received > first) {
        figures.answeredPerSecond = double(replies.size()) * 1e9 / double(replies.back().received - first);
        figures.seconds = double(replies.back().received - first) / 1e9;
    } else {
        figures.seconds = double(last - first) / 1e9;
    }
    figures.delivered = requests > 0 ? double(replies.size()) / double(requests) : 0;
    figures.medianMicroseconds = percentile(latencies, 0.5) / 1e3;
    figures.p99Microseconds = percentile(latencies, 0.99) / 1e3;
    figures.sendFailures = double(failures);
    return figures;
}

// ---- The fixture -------------------------------------------------------------------------

// The show written, the runner started on it and answering, a socket to send from and
// one the replies come to.
class LoopbackRunner {
public:
    bool start(std::string* error)
    {
        if (!m_home.isValid()) {
            *error = "no temporary folder";
            return false;
        }
        const QString show = m_home.filePath(QStringLiteral("Load.tovra5"));
        if (!writeShow(show, error)) {
            return false;
        }
        m_replies = Descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        m_sender = Descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!m_replies || !m_sender) {
            *error = errnoText("socket");
            return false;
        }
        // A reply dropped here would be counted against the runner.
        const int bufferBytes = 16 * 1024 * 1024;
        if (::setsockopt(m_replies.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0) {
            ::setsockopt(m_replies.get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        }
        sockaddr_in any = loopbackAddress(0);
        socklen_t length = sizeof any;
        if (::bind(m_replies.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::getsockname(m_replies.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0) {
            *error = errnoText("bind");
            return false;
        }
        const std::string home = m_home.path().toStdString();
        std::vector<std::string> environment{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data"};
        for (const char* kept : {"PATH", "LANG", "TMPDIR"}) {
            if (const char* value = std::getenv(kept)) {
                environment.push_back(std::string(kept) + "=" + value);
            }
        }
        if (!m_runner.start({TOVRA_BINARY, "--headless", "--go", "--osc-port", "0", "--plain-text-port", "0", "--osc-reply-port",
                             std::to_string(ntohs(any.sin_port)), show.toStdString()},
                            environment, error)) {
            return false;
        }
        const std::optional<quint16> port = m_runner.waitForOSCPort(std::chrono::seconds(30));
        if (!port || *port == 0) {
            *error = "the runner named no OSC port: " + m_runner.log();
            return false;
        }
        const sockaddr_in runner = loopbackAddress(*port);
        m_oscPort = *port;
        if (::connect(m_sender.get(), reinterpret_cast<const sockaddr*>(&runner), sizeof runner) != 0) {
            *error = errnoText("connect");
            return false;
        }
        if (!askForEveryReply()) {
            *error = "the runner did not answer /alwaysReply: " + m_runner.log();
            return false;
        }
        return true;
    }

    // Paced requests at the rate (at most four seconds of them) and the figures of their
    // replies.
    LoadFigures offer(const RequestTable& requests, double rate, std::size_t count)
    {
        PacedSender sender(m_sender.get(), requests, rate, count, 4'000'000'000);
        std::vector<Reply> replies;
        std::thread receiving([&] { replies = receiveReplies(m_replies.get(), requests, sender, count); });
        std::thread sending([&] { sender.run(); });
        sending.join();
        receiving.join();
        return figuresFor(sender.sendTimes(), sender.failures(), replies, requests.size());
    }

    // Stops the runner and reads its log to the end.
    void stop() { m_runner.stop(); }
    quint16 oscPort() const { return m_oscPort; }
    long droppedByRunner() const { return m_runner.droppedMessages(); }

private:
    // Asked again until answered: the runner may still be opening the show.
    bool askForEveryReply()
    {
        const QByteArray request = OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/alwaysReply"), {1})->packetData();
        char buffer[2048];
        for (int attempt = 0; attempt < 50; ++attempt) {
            ::send(m_sender.get(), request.constData(), std::size_t(request.size()), 0);
            pollfd entry{m_replies.get(), POLLIN, 0};
            if (::poll(&entry, 1, 200) > 0) {
                const ssize_t got = ::recv(m_replies.get(), buffer, sizeof buffer, 0);
                if (got > 0 && std::string_view(buffer, std::size_t(got)).starts_with("/reply/alwaysReply")) {
                    return true;
                }
            }
        }
        return false;
    }

    QTemporaryDir m_home;
    Descriptor m_replies;
    Descriptor m_sender;
    RunnerProcess m_runner;
    quint16 m_oscPort = 0;
};

// Datagrams that are no OSC, from a socket of their own, at a steady rate until stopped:
// what a misconfigured device or a hostile host sends.
class JunkSender {
public:
    JunkSender(quint16 port, double rate) : m_rate(rate)
    {
        m_socket = Descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in runner = loopbackAddress(port);
        if (m_socket && ::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&runner), sizeof runner) != 0) {
            m_socket.reset();
        }
    }
    bool ready() const { return bool(m_socket); }
    void run()
    {
        const std::string junk(120, char(0xA5));
        const std::int64_t start = monotonicNanoseconds();
        for (std::size_t i = 0; !m_stop.load(std::memory_order_acquire); ++i) {
            const std::int64_t due = start + std::int64_t(double(i) * 1e9 / m_rate);
            if (const std::int64_t wait = due - monotonicNanoseconds(); wait > 0) {
                const timespec pause{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
                nanosleep(&pause, nullptr);
            }
            (void)::send(m_socket.get(), junk.data(), junk.size(), 0);
        }
    }
    void stop() { m_stop.store(true, std::memory_order_release); }

private:
    Descriptor m_socket;
    double m_rate;
    std::atomic<bool> m_stop{false};
};

// Requests offered at the rate, with junk beside them when a junk rate is given, against
// a runner started for the benchmark; the figures go into its counters.
void measureLoad(benchmark::State& state, double rate, std::size_t count, double junkRate)
{
    const RequestTable requests = makeRequests();
    LoopbackRunner runner;
    std::string error;
    if (!runner.start(&error)) {
        state.SkipWithError(error.c_str());
    }
    LoadFigures figures;
    for (auto _ : state) {
        std::optional<JunkSender> junk;
        std::thread flooding;
        if (junkRate > 0) {
            junk.emplace(runner.oscPort(), junkRate);
            if (!junk->ready()) {
                state.SkipWithError("no socket for the junk");
                break;
            }
            flooding = std::thread([&] { junk->run(); });
        }
        figures = runner.offer(requests, rate, count);
        if (junk) {
            junk->stop();
            flooding.join();
        }
        state.SetIterationTime(figures.seconds);
    }
    if (!error.empty()) {
        return;
    }
    runner.stop();
    if (junkRate > 0) {
        state.counters["junk_per_s"] = junkRate;
    }
    state.counters["offered_per_s"] = figures.offeredPerSecond;
    state.counters["answered_per_s"] = figures.answeredPerSecond;
    state.counters["median_us"] = figures.medianMicroseconds;
    state.counters["p99_us"] = figures.p99Microseconds;
    state.counters["delivered"] = figures.delivered;
    state.counters["unmatched"] = figures.unmatched;
    state.counters["send_failures"] = figures.sendFailures;
    state.counters["runner_dropped"] = double(runner.droppedByRunner());
}

// At most two seconds or 100,000 requests, whichever ends first.
void BM_RemoteLoopback(benchmark::State& state)
{
    const double rate = double(state.range(0));
    measureLoad(state, rate, std::min<std::size_t>(100'000, std::size_t(rate * 2)), 0);
}
BENCHMARK(BM_RemoteLoopback)->ArgName("offered")->Arg(25'000)->Arg(100'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Valid requests at 1,000 a second for two seconds while junk arrives at the given rate:
// the fraction of the valid requests answered ("delivered"), and their reply times.
void BM_RemoteJunkFlood(benchmark::State& state) { measureLoad(state, 1000, 2000, double(state.range(0))); }
BENCHMARK(BM_RemoteJunkFlood)->ArgName("junk")->Arg(2'000)->Arg(5'000)->Arg(20'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The same requests without sockets ----------------------------------------------------

// A UDP sender as the listener makes one for each datagram: the reply is encoded as a send
// would, then dropped.
class DiscardingPeer : public OrvOSCSocket {
public:
    DiscardingPeer()
    {
        setHost(QStringLiteral("127.0.0.1"));
        setPort(53001);
    }
    bool isUdpSocket() const override { return true; }
    void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet) override { benchmark::DoNotOptimize(packet->packetData()); }
};

// What the runner's main thread does for each request, from the datagram to the encoded
// reply, in this process: the ceiling the loopback figures can reach on one core.
void dispatchRequests(benchmark::State& state, bool namingTheWorkspace)
{
    benchsupport::BenchWorkspaces workspaces;
    const std::unique_ptr<Workspace> workspace = workspaces.make();
    fillShow(*workspace);
    const QList<TovraOSCWorkspace*> served{workspace.get()};
    const std::shared_ptr<TovraServer> server = TovraServer::create(nullptr);
    const RequestTable requests = makeRequests(namingTheWorkspace ? QStringLiteral("/workspace/") + workspace->uniqueID() : QString());
    const auto perform = [&](const QByteArray& datagram) {
        const OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(datagram);
        if (message == nullptr) {
            return qsizetype(0);
        }
        message->setReplySocket(std::make_shared<DiscardingPeer>());
        return server->processMessage(message, served).size();
    };
    perform(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/alwaysReply"), {1})->packetData());
    std::size_t next = 0;
    for (auto _ : state) {
        if (perform(requests.packets[next]) != 1) {
            state.SkipWithError(("no single reply to request " + requests.replyAddresses[next]).c_str());
            break;
        }
        next = (next + 1) % requests.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RemoteServerDispatch(benchmark::State& state) { dispatchRequests(state, false); }
BENCHMARK(BM_RemoteServerDispatch);

// The same requests, each addressed to the workspace by its unique ID.
void BM_RemoteServerDispatchToWorkspace(benchmark::State& state) { dispatchRequests(state, true); }
BENCHMARK(BM_RemoteServerDispatchToWorkspace);

}  // namespace
