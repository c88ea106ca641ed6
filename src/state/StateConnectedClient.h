#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

// One collaboration client connected to this machine's state server. The collaboration
// layer keeps more about a client (its socket, its access); the state controller needs
// only the key it is filed under and the undo ID its transactions carry. Fields may be
// read and written from any thread.
class StateConnectedClient {
public:
    StateConnectedClient() = default;
    StateConnectedClient(QString clientID, QString undoID) : m_clientID(std::move(clientID)), m_undoID(std::move(undoID)) {}
    virtual ~StateConnectedClient() = default;
    StateConnectedClient(const StateConnectedClient&) = delete;
    StateConnectedClient& operator=(const StateConnectedClient&) = delete;

    QString clientID() const
    {
        std::lock_guard lock(m_mutex);
        return m_clientID;
    }
    void setClientID(const QString& clientID)
    {
        std::lock_guard lock(m_mutex);
        m_clientID = clientID;
    }
    QString undoID() const
    {
        std::lock_guard lock(m_mutex);
        return m_undoID;
    }
    void setUndoID(const QString& undoID)
    {
        std::lock_guard lock(m_mutex);
        m_undoID = undoID;
    }

    // What the client said of itself in its hello: the machine it runs on, the public key
    // of its encryption, its user's and its computer's names, and the address it came
    // from. Access is granted per machine ID and key.
    QString machineID() const { return get(m_machineID); }
    void setMachineID(const QString& machineID) { set(m_machineID, machineID); }
    QByteArray publicKey() const { return get(m_publicKey); }
    void setPublicKey(const QByteArray& key) { set(m_publicKey, key); }
    QString userName() const { return get(m_userName); }
    void setUserName(const QString& name) { set(m_userName, name); }
    QString computerName() const { return get(m_computerName); }
    void setComputerName(const QString& name) { set(m_computerName, name); }
    QString host() const { return get(m_host); }
    void setHost(const QString& host) { set(m_host, host); }

private:
    template <typename T>
    T get(const T& field) const
    {
        std::lock_guard lock(m_mutex);
        return field;
    }
    template <typename T>
    void set(T& field, const T& value)
    {
        std::lock_guard lock(m_mutex);
        field = value;
    }

    mutable std::mutex m_mutex;
    QString m_clientID;
    QString m_undoID;
    QString m_machineID;
    QByteArray m_publicKey;
    QString m_userName;
    QString m_computerName;
    QString m_host;
};

using StateConnectedClientPtr = std::shared_ptr<StateConnectedClient>;
