#pragma once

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

private:
    mutable std::mutex m_mutex;
    QString m_clientID;
    QString m_undoID;
};

using StateConnectedClientPtr = std::shared_ptr<StateConnectedClient>;
