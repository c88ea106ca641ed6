#pragma once

#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QVariant>

#include <chrono>
#include <cstdio>
#include <deque>

class QIODevice;

// The requests of a script cue's separate process to the remote-control server of the
// application that started it: OSC over TCP to 127.0.0.1 only, one request at a time.
// Main thread of that process only; it blocks while it waits, as the script does.
class ScriptHostConnection {
public:
    struct Reply {
        // "ok", "error", "denied", "badpass"; empty when nothing answered in time.
        QString status;
        QVariant data;
        QString problem;
    };

    ScriptHostConnection(quint16 port, QString workspaceID);
    ~ScriptHostConnection();

    // No wait lasts past the deadline, so the script's time limit holds even while it
    // waits on the server.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    // Connects and presents the secret; false with the reason when the workspace cannot
    // be reached with every right.
    bool open(const QString& secret, QString* problem);
    const QString& workspaceID() const { return m_workspaceID; }
    // address: under "/workspace/<ID>/" unless it starts with "/".
    Reply request(const QString& address, const QVariantList& arguments = {});

private:
    void decode(const QByteArray& data);
    bool send(const QString& address, const QVariantList& arguments);
    OrvOSCMessagePtr nextMessage();

    quint16 m_port;
    QString m_workspaceID;
    QTcpSocket m_socket;
    QByteArray m_frame;
    bool m_escaped = false;
    std::deque<OrvOSCMessagePtr> m_received;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

// What the script's objects call: turns a request on an address made of parts into the
// answer's data, or into a script error. Every part is checked, so that no cue number
// or property name a script passes can reach another address or match several.
class ScriptHostBridge : public QObject {
    Q_OBJECT
public:
    ScriptHostBridge(QJSEngine& engine, ScriptHostConnection& connection) : m_engine(engine), m_connection(connection) {}

    // parts: an array of texts; arguments: an array of numbers, texts and booleans. With
    // nullWhenRefused, a refusal answers null instead of an error (a lookup that found
    // nothing).
    Q_INVOKABLE QJSValue request(const QJSValue& parts, const QJSValue& arguments, bool nullWhenRefused);
    Q_INVOKABLE QString workspaceID() const { return m_connection.workspaceID(); }
    // The keys of cues that remote control answers.
    Q_INVOKABLE QStringList cueKeys() const;

    static bool isSafeAddressPart(const QString& part);

private:
    void fail(int number, const QString& message);

    QJSEngine& m_engine;
    ScriptHostConnection& m_connection;
};

// The script's objects in the separate process: "workspace", "cue" and "application",
// with the names of the in-process model wherever remote control can answer them.
namespace ScriptHostModel {
// A function of (bridge, cue unique ID or "") answering [workspace, cue, application].
QString factorySource();
}  // namespace ScriptHostModel

struct ScriptHostOptions {
    quint16 port = 0;
    QString workspaceID;
    QString cueID;
    std::chrono::milliseconds timeLimit{60000};
};

// The whole separate process: reads the secret and the script from input, runs the
// script and writes an error to errors. Answers the exit status (ScriptHostProtocol).
int runScriptHost(const ScriptHostOptions& options, QIODevice& input, std::FILE* errors);
