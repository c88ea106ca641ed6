#pragma once

#include "remote/OSCAccessSettings.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCAddressPattern.h"
#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCWorkspace.h"
#include "remote/TovraServer.h"
#include "remote/TovraWorkspaceOSCMethods.h"
#include "support/EventLoop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>
#include <vector>

namespace servertest {

class ShowWorkspace;

// One cue of the test show: a name to get and set, a number, start and stop.
class ShowCue : public TovraOSCHandler {
public:
    ShowCue(ShowWorkspace* owner, QString id, QString cueNumber, QString cueName)
        : workspace(owner), uniqueID(std::move(id)), number(std::move(cueNumber)), name(std::move(cueName))
    {
    }
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;

    ShowWorkspace* workspace;
    QString uniqueID;
    QString number;
    QString name;
    bool running = false;
};

// The workspace's own answers: "go" on its cue list, cues by number ("cue") and by ID
// ("cue_id"), and the remote-control methods.
class ShowHandler : public TovraOSCHandler {
public:
    explicit ShowHandler(ShowWorkspace* owner) : workspace(owner) {}
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;

    ShowWorkspace* workspace;
};

// A workspace of three cues whose access settings are real; tells the server of GOs,
// cue starts and changes as the application will.
class ShowWorkspace : public TovraOSCWorkspace {
public:
    ShowWorkspace(QString workspaceID, QString workspaceName) : id(std::move(workspaceID)), name(std::move(workspaceName)), settings(this)
    {
        cues.push_back(std::make_shared<ShowCue>(this, QStringLiteral("C1"), QStringLiteral("1"), QStringLiteral("Intro")));
        cues.push_back(std::make_shared<ShowCue>(this, QStringLiteral("C2"), QStringLiteral("2"), QStringLiteral("Storm")));
        cues.push_back(std::make_shared<ShowCue>(this, QStringLiteral("C12"), QStringLiteral("12"), QStringLiteral("Finale")));
    }
    QString uniqueID() const override { return id; }
    QString displayName() const override { return name + QStringLiteral(".tovra"); }
    QString displayNameWithoutPathExtension() const override { return name; }
    bool isRemote() const override { return remote; }
    bool allowsRemoteOSCConnections() const override { return settings.allowRemoteConnections(); }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString& passcode) const override
    {
        const auto entry = settings.passcodeEntryWithPasscode(passcode);
        return entry ? std::optional(entry->accessMask()) : std::nullopt;
    }
    quint16 oscListenerPort() const override { return port; }
    quint16 udpPlainTextPort() const override { return plainPort; }
    const OSCAccessSettings* oscAccessSettings() const override { return &settings; }
    std::shared_ptr<TovraOSCHandler> oscHandler() override { return handler; }

    // The passcode of the entry with full rights.
    QString fullPasscode() const { return settings.passcodeEntries().at(1).passcode(); }
    // Clients without a passcode may do everything.
    void openToAll() { settings.setCanViewForEntryAt(0, true), settings.setCanEditForEntryAt(0, true), settings.setCanControlForEntryAt(0, true); }

    QString id;
    QString name;
    bool remote = false;
    quint16 port = 0;
    quint16 plainPort = 0;
    OSCAccessSettings settings;
    std::shared_ptr<ShowHandler> handler = std::make_shared<ShowHandler>(this);
    std::vector<std::shared_ptr<ShowCue>> cues;
    std::shared_ptr<TovraServer> server;
    int gos = 0;
};

// A client on loopback: sends UDP from its own socket, which is also where the server's
// replies go (the server's UDP reply port is this socket's port).
class UdpClient {
public:
    UdpClient() { socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return socket.localPort(); }
    void send(quint16 serverPort, const QString& address, const QVariantList& args = {})
    {
        socket.writeDatagram(OrvOSCMessage::messageWithAddressPattern(address, args)->packetData(), QHostAddress::LocalHost, serverPort);
    }
    void sendRaw(quint16 serverPort, const QByteArray& bytes) { socket.writeDatagram(bytes, QHostAddress::LocalHost, serverPort); }
    // The next message, waiting for it; null when none came.
    OrvOSCMessagePtr next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        if (!tovratest::runEventLoopUntil([&] { return socket.hasPendingDatagrams(); }, timeout)) {
            return nullptr;
        }
        return OrvOSCParser::parseOscMessageData(socket.receiveDatagram().data());
    }
    // Whether anything arrives within a short while.
    bool quiet()
    {
        tovratest::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(150));
        return !socket.hasPendingDatagrams();
    }
    QUdpSocket socket;
};

// The payload of a JSON reply.
inline QVariantMap payloadOf(const OrvOSCMessagePtr& reply)
{
    if (reply == nullptr || reply->arguments().size() != 1) {
        return {};
    }
    return QJsonDocument::fromJson(reply->arguments().first().toString().toUtf8()).object().toVariantMap();
}

// A server on ports the system chose, replies to the client's port.
struct ServerFixture {
    explicit ServerFixture(quint16 replyPort)
    {
        TovraServerSettings settings;
        settings.oscPort = 0;
        settings.plainTextPort = 0;
        settings.udpReplyPort = replyPort;
        settings.duplicateMessageTimeout = 0.1;
        settings.wallClock = [this] { return wallTime; };
        settings.hostClock = [this] { return hostTime; };
        server = TovraServer::create(&host, settings);
        server->initializeOSC();
    }
    ~ServerFixture() { server->teardownOSC(); }
    // Subscribes the workspace to the default listeners.
    void open(ShowWorkspace& workspace)
    {
        workspace.server = server;
        workspace.port = server->defaultOSCPort();
        workspace.plainPort = server->defaultPlainTextPort();
        server->addOSCListenerForWorkspace(&workspace);
        server->addOSCPlainTextListenerForWorkspace(&workspace);
    }

    TovraServerHost host;
    double wallTime = 1000.0;
    std::uint64_t hostTime = 1'000'000'000'000;
    std::shared_ptr<TovraServer> server;
};

}  // namespace servertest
