#pragma once

// The built headless runner as a child process serving a workspace written for the test,
// and the outside clients that drive it over loopback: OSC over UDP (replies come back to
// the test's socket on the runner's reply port), OSC over SLIP-framed TCP, and plain-text
// datagrams. Everything waits on the event loop with a generous bound, never on a timer.

#include "app/Workspace.h"
#include "cues/WaitCue.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "support/EventLoop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>

namespace tovratest {

inline constexpr std::chrono::seconds remoteWaitBound{20};

// One passcode entry of the fixture: the empty passcode is the "No Passcode" entry.
struct RemotePasscode {
    QString passcode;
    RemoteAccessMask mask;
};

// What the test knows of the workspace it wrote.
struct RemoteWorkspaceFile {
    QString path;
    QString uniqueID;
    // Unique IDs of the wait cues, in the order of their numbers "1", "2", ...
    QStringList cueIDs;
    QString cueListID;
};

// Lets clients without a passcode view, edit and control the workspace, kept in its
// settings so that the written file carries it.
inline void openRemoteAccessToEveryClient(Workspace& workspace)
{
    OSCAccessSettings& access = workspace.oscAccess();
    access.setAllowRemoteConnections(true);
    while (access.passcodeEntries().size() > 1) {
        access.deletePasscodeEntryAt(1);
    }
    access.setCanViewForEntryAt(0, true);
    access.setCanEditForEntryAt(0, true);
    access.setCanControlForEntryAt(0, true);
    QVariantMap settings = workspace.settings().state();
    settings.insert(OSCAccessSettings::keyForState(), access.state());
    workspace.settings().setState(settings);
}

// A workspace of long wait cues "1" ... "count" named "Wait N", with the OSC access
// settings given, written by the program's own writer.
inline std::optional<RemoteWorkspaceFile> writeRemoteWorkspace(const QString& path, int count, const QList<RemotePasscode>& passcodes,
                                                               OrvError* error, bool allowRemoteConnections = true)
{
    Workspace workspace;
    workspace.setWorkspaceName(QStringLiteral("Remote"));
    RemoteWorkspaceFile file{path, workspace.uniqueID(), {}, {}};
    const auto list = workspace.cueLists().first();
    file.cueListID = list->uniqueID();
    for (int number = 1; number <= count; ++number) {
        auto cue = Cue::create<WaitCue>();
        cue->setNumber(QString::number(number));
        cue->setName(QStringLiteral("Wait %1").arg(number));
        cue->setDuration(600.0);
        list->addCue(cue);
        workspace.claimCue(cue);
        file.cueIDs.append(cue->uniqueID());
    }
    // Built through the settings object, as the pane does: its random default passcode
    // goes, and each passcode given is a new entry renamed to it.
    OSCAccessSettings& access = workspace.oscAccess();
    access.setAllowRemoteConnections(allowRemoteConnections);
    while (access.passcodeEntries().size() > 1) {
        access.deletePasscodeEntryAt(1);
    }
    for (const RemotePasscode& entry : passcodes) {
        qsizetype index = 0;
        if (!entry.passcode.isEmpty()) {
            if (!access.addPasscodeEntry()) {
                return std::nullopt;
            }
            index = access.passcodeEntries().size() - 1;
            if (access.passcodeEntries().at(index).passcode() != entry.passcode && !access.setPasscodeForEntryAt(index, entry.passcode)) {
                return std::nullopt;
            }
        }
        access.setCanViewForEntryAt(index, (entry.mask & RemoteAccess::viewMask) != 0);
        access.setCanEditForEntryAt(index, (entry.mask & RemoteAccess::editMask) != 0);
        access.setCanControlForEntryAt(index, (entry.mask & RemoteAccess::controlMask) != 0);
    }
    QVariantMap settings = workspace.settings().state();
    settings.insert(OSCAccessSettings::keyForState(), access.state());
    workspace.settings().setState(settings);
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), error)) {
        return std::nullopt;
    }
    return file;
}

// The runner plays on the JACK server only where a test names one for it
// (TOVRA_TEST_RUNNER_JACK_SERVER): the tests on the server take turns, and the others
// keep off it.
inline void setRunnerJackServer(QProcessEnvironment& environment)
{
    const QString server = qEnvironmentVariable("TOVRA_TEST_RUNNER_JACK_SERVER");
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), server.isEmpty() ? QStringLiteral("tovra-tests-no-server") : server);
}

// The runner, started on free ports with its user files in a folder of the test's own.
class HeadlessRunnerProcess {
public:
    explicit HeadlessRunnerProcess(const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        setRunnerJackServer(environment);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(TOVRA_BINARY));
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_log += QString::fromUtf8(m_process.readAllStandardError()); });
    }
    ~HeadlessRunnerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    HeadlessRunnerProcess(const HeadlessRunnerProcess&) = delete;
    HeadlessRunnerProcess& operator=(const HeadlessRunnerProcess&) = delete;

    // Serves the workspace with OSC and plain text on ports the system picks and UDP
    // replies to the given port; true once both ports are logged and the launch GO fired.
    bool start(quint16 replyPort, const QString& workspacePath) { return start(replyPort, QStringList{workspacePath}, true); }
    // The same for any number of workspaces, pressing GO on each as it opens when asked;
    // true once both ports are logged and every workspace has opened.
    bool start(quint16 replyPort, const QStringList& workspacePaths, bool go)
    {
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--osc-port"), QStringLiteral("0"), QStringLiteral("--plain-text-port"),
                              QStringLiteral("0"), QStringLiteral("--osc-reply-port"), QString::number(replyPort)};
        if (go) {
            arguments.append(QStringLiteral("--go"));
        }
        m_process.setArguments(arguments + workspacePaths);
        m_process.start();
        if (!m_process.waitForStarted(10000) || !waitForLog(QStringLiteral("Remote control: OSC on port"))) {
            return false;
        }
        runEventLoopUntil([&] { return countInLog(QStringLiteral("Opened workspace ")) >= workspacePaths.size() || !isRunning(); }, remoteWaitBound);
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        if (countInLog(QStringLiteral("Opened workspace ")) < workspacePaths.size() || (go && !workspacePaths.isEmpty() && !waitForLog(QStringLiteral("Triggered 1 ")))) {
            return false;
        }
        static const QRegularExpression portLine(QStringLiteral("Remote control: OSC on port (\\d+), plain text on port (\\d+)"));
        const QRegularExpressionMatch match = portLine.match(m_log);
        oscPort = static_cast<quint16>(match.captured(1).toUInt());
        plainTextPort = static_cast<quint16>(match.captured(2).toUInt());
        return oscPort != 0 && plainTextPort != 0;
    }

    // Waits for the text in standard error; false when it never came or the runner ended.
    bool waitForLog(const QString& text)
    {
        runEventLoopUntil([&] { return m_log.contains(text) || m_process.state() == QProcess::NotRunning; }, remoteWaitBound);
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log.contains(text);
    }
    qsizetype countInLog(const QString& text) const { return m_log.count(text); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // SIGTERM, as a service manager ends the show; true for a clean exit with status 0.
    bool terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        const bool finished = m_process.waitForFinished(30000);
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return finished && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    const QString& log() const { return m_log; }
    quint16 oscPort = 0;
    quint16 plainTextPort = 0;

private:
    QProcess m_process;
    QString m_log;
};

// One OSC message as a client hears it, with the JSON payload of a reply.
struct HeardMessage {
    QString address;
    QVariantList arguments;
    QVariantMap payload() const
    {
        return arguments.size() == 1 ? QJsonDocument::fromJson(arguments.first().toString().toUtf8()).object().toVariantMap() : QVariantMap();
    }
};

// What a client has heard, in order; a message is taken out once a wait has matched it.
class RemoteInbox {
public:
    void add(const QByteArray& packet)
    {
        if (const OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(packet)) {
            m_heard.append({message->addressPattern(), message->arguments()});
        } else {
            m_heard.append({QStringLiteral("unreadable"), {}});
        }
    }
    // The first message whose address is the one given (or that the test accepts).
    std::optional<HeardMessage> take(const std::function<bool(const HeardMessage&)>& accept,
                                     std::chrono::milliseconds bound = remoteWaitBound)
    {
        std::optional<HeardMessage> found;
        runEventLoopUntil([&] {
            for (qsizetype index = 0; index < m_heard.size(); ++index) {
                if (accept(m_heard.at(index))) {
                    found = m_heard.takeAt(index);
                    return true;
                }
            }
            return false;
        }, bound);
        return found;
    }
    std::optional<HeardMessage> take(const QString& address)
    {
        return take([&](const HeardMessage& message) { return message.address == address; });
    }
    // Messages heard and not yet taken.
    const QList<HeardMessage>& heard() const { return m_heard; }
    void clear() { m_heard.clear(); }

private:
    QList<HeardMessage> m_heard;
};

// A client over UDP: sends from, and hears on, the runner's reply port on 127.0.0.1.
class UdpRemoteClient : public RemoteInbox {
public:
    UdpRemoteClient()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                add(m_socket.receiveDatagram().data());
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    // Gives the port up, for another program to hear the replies.
    void close() { m_socket.close(); }
    void setServerPort(quint16 port) { m_serverPort = port; }
    void sendPacket(const QByteArray& packet, quint16 port = 0) { m_socket.writeDatagram(packet, QHostAddress::LocalHost, port != 0 ? port : m_serverPort); }
    void send(const QString& address, const QVariantList& arguments = {})
    {
        sendPacket(OrvOSCMessage::messageWithAddressPattern(address, arguments)->packetData());
    }
    // Sends and waits for the reply on "/reply" + the address.
    std::optional<HeardMessage> request(const QString& address, const QVariantList& arguments = {})
    {
        send(address, arguments);
        return take(QStringLiteral("/reply") + address);
    }

private:
    QUdpSocket m_socket;
    quint16 m_serverPort = 0;
};

// A client over TCP: each packet travels as one SLIP frame (END, bytes with END and ESC
// escaped, END), and replies come back framed on the same connection. The framing is
// written here from the rule, not with the program's own encoder, so that the two are
// checked against each other.
class TcpRemoteClient : public RemoteInbox {
public:
    static QByteArray slipFrame(const QByteArray& packet)
    {
        QByteArray frame(1, end);
        for (const char byte : packet) {
            if (byte == end) {
                frame.append(esc).append(escEnd);
            } else if (byte == esc) {
                frame.append(esc).append(escEsc);
            } else {
                frame.append(byte);
            }
        }
        return frame.append(end);
    }

    TcpRemoteClient()
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { readFrames(); });
    }
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(10000);
    }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void send(const QString& address, const QVariantList& arguments = {})
    {
        sendRaw(slipFrame(OrvOSCMessage::messageWithAddressPattern(address, arguments)->packetData()));
    }
    std::optional<HeardMessage> request(const QString& address, const QVariantList& arguments = {})
    {
        send(address, arguments);
        return take(QStringLiteral("/reply") + address);
    }
    void close() { m_socket.disconnectFromHost(); }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // True once the runner has closed the connection.
    bool waitForClosedByPeer()
    {
        return runEventLoopUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, remoteWaitBound);
    }

private:
    static constexpr char end = char(0xC0);
    static constexpr char esc = char(0xDB);
    static constexpr char escEnd = char(0xDC);
    static constexpr char escEsc = char(0xDD);

    void readFrames()
    {
        for (const char byte : m_socket.readAll()) {
            if (byte == end) {
                if (!m_frame.isEmpty()) {
                    add(m_frame);
                }
                m_frame.clear();
                m_escaped = false;
            } else if (m_escaped) {
                m_frame.append(byte == escEnd ? end : byte == escEsc ? esc : byte);
                m_escaped = false;
            } else if (byte == esc) {
                m_escaped = true;
            } else {
                m_frame.append(byte);
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_frame;
    bool m_escaped = false;
};

}  // namespace tovratest
