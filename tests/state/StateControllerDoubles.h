#pragma once

#include "state/StateClientChanges.h"
#include "state/StateContainer.h"
#include "state/StateController.h"
#include "state/StateDelayedCalls.h"
#include "state/StateServer.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace statetest {

// The window controller as the state controller's owner.
class FakeContainer : public StateContainer {
public:
    FakeContainer(QString uniqueID, QString name) : m_uniqueID(std::move(uniqueID)), m_name(std::move(name)) {}

    QString uniqueID() const override { return m_uniqueID; }
    QString name() const override { return m_name; }
    bool isStateServer() const override { return m_server; }

    void setUniqueID(const QString& id) { m_uniqueID = id; }
    void setName(const QString& name) { m_name = name; }
    void setServer(bool server) { m_server = server; }

private:
    QString m_uniqueID;
    QString m_name;
    bool m_server = false;
};

// A clock the test moves by hand: delayed calls run, in order of their due time, only
// inside advance().
class ManualDelayedCalls : public StateDelayedCalls {
public:
    // IDs count up from 1 and are not reused, so the map's key order is the order of scheduling.
    // Work with a zero delay is stored too and waits for advance().
    CallID callAfter(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        const CallID call = ++m_next;
        m_calls.emplace(call, Scheduled{m_now + delay, std::move(work)});
        return call;
    }
    void cancel(CallID call) override { m_calls.erase(call); }

    // Looks for the earliest due call, runs it and searches again from the start, since the work
    // may have added or cancelled calls. With calls due at 300 and 320 ms, advancing from 0 by 310
    // ms runs the first and leaves the clock at 310 with one call pending.
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds target = m_now + by;
        for (;;) {
            auto due = m_calls.end();
            for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
                // The strict comparison keeps the lower ID on a tie, so calls due at the same
                // moment run in the order they were scheduled.
                if (it->second.at <= target && (due == m_calls.end() || it->second.at < due->second.at)) {
                    due = it;
                }
            }
            if (due == m_calls.end()) {
                break;
            }
            // The clock stands at the due time while the work runs. A call scheduled by that work
            // counts from here and still runs in this advance() if it falls due by the target.
            m_now = due->second.at;
            // Moved out and erased before it runs, because the work may itself change the map
            // through callAfter() or cancel().
            std::function<void()> work = std::move(due->second.work);
            m_calls.erase(due);
            fired.push_back(m_now);
            work();
        }
        // Covers the rest of the step after the last call, or the whole step when nothing was due.
        m_now = target;
    }
    std::chrono::milliseconds now() const { return m_now; }
    std::size_t pending() const { return m_calls.size(); }

    // When each call ran.
    std::vector<std::chrono::milliseconds> fired;

private:
    struct Scheduled {
        std::chrono::milliseconds at;
        std::function<void()> work;
    };
    CallID m_next = 0;
    std::chrono::milliseconds m_now{0};
    std::map<CallID, Scheduled> m_calls;
};

// The collaboration server: remembers what the workspace handed it.
class RecordingServer : public StateServer {
public:
    struct Handed {
        QString collectionName;
        StateTransactionPtr transaction;
        // Taken at the moment of the hand-over, not when a test reads the entry.
        bool onMainThread;
    };

    void registerController(const std::shared_ptr<StateController>& controller) override
    {
        std::lock_guard lock(m_mutex);
        // Kept for comparing identity; the raw pointer does not prolong the controller's life.
        registered.push_back(controller.get());
    }
    void unregisterController(const std::shared_ptr<StateController>& controller) override
    {
        std::lock_guard lock(m_mutex);
        unregistered.push_back(controller.get());
    }
    void disconnectClient(const StateConnectedClientPtr& client) override
    {
        std::lock_guard lock(m_mutex);
        disconnected.push_back(client->clientID());
    }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
    {
        std::lock_guard lock(m_mutex);
        // Needs a QCoreApplication to exist, as its thread is the one compared with.
        m_handed.push_back({collection->name(), transaction, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }

    // Returns a copy made under the lock, so a test can poll it while another thread hands over.
    std::vector<Handed> handedTransactions() const
    {
        std::lock_guard lock(m_mutex);
        return m_handed;
    }

    // These three lists are written under the lock but read directly, so read them when no other
    // thread can be calling the server.
    std::vector<StateController*> registered;
    std::vector<StateController*> unregistered;
    std::vector<QString> disconnected;

private:
    mutable std::mutex m_mutex;
    std::vector<Handed> m_handed;
};

// Installs a recording server for the life of a test.
class InstalledServer {
public:
    // The destructor empties the slot and does not put back an earlier server, so two of these
    // must not overlap. Copying is deleted because a copy going away would empty the slot early.
    InstalledServer() : server(std::make_shared<RecordingServer>()) { StateServer::setSharedStateServer(server); }
    ~InstalledServer() { StateServer::setSharedStateServer(nullptr); }
    InstalledServer(const InstalledServer&) = delete;
    InstalledServer& operator=(const InstalledServer&) = delete;

    std::shared_ptr<RecordingServer> server;
};

// The workspace's collaboration controller: records each call and gives set answers.
class RecordingClientChanges : public StateClientChanges {
public:
    // Answers before returning, and once per request.
    void requestAccessForClient(const StateConnectedClientPtr& client, std::function<void(bool granted)> completionHandler) override
    {
        calls.push_back(QStringLiteral("requestAccess ") + client->clientID());
        completionHandler(grantAccess);
    }
    void clientDidConnect(const StateConnectedClientPtr& client) override { calls.push_back(QStringLiteral("connect ") + client->clientID()); }
    void clientDidUpdate(const StateConnectedClientPtr& client) override { calls.push_back(QStringLiteral("update ") + client->clientID()); }
    void clientDidDisconnect(const StateConnectedClientPtr& client) override
    {
        calls.push_back(QStringLiteral("disconnect ") + client->clientID());
    }
    bool clientShouldPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                        StateCollection* collection, OrvError* rejectionError) override
    {
        (void)transaction;
        (void)collection;
        calls.push_back(QStringLiteral("shouldPerformTransaction ") + client->clientID());
        // The error is filled in on a refusal alone, and a caller may pass null for it.
        if (!allowTransactions && rejectionError) {
            *rejectionError = OrvError(QStringLiteral("test"), 7, QStringLiteral("no edit access"));
        }
        return allowTransactions;
    }
    void clientPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                  StateCollection* collection) override
    {
        (void)transaction;
        (void)collection;
        calls.push_back(QStringLiteral("performTransaction ") + client->clientID());
    }
    bool clientShouldPerformCommand(const StateConnectedClientPtr& client, const QString& command, OrvError* rejectionError) override
    {
        (void)rejectionError;
        calls.push_back(QStringLiteral("shouldPerformCommand ") + client->clientID() + QLatin1Char(' ') + command);
        return allowCommands;
    }
    QVariant clientPerformCommand(const StateConnectedClientPtr& client, const QString& command, const QVariant& commandID,
                                  const QVariant& arguments, QObject* replySocket) override
    {
        (void)arguments;
        (void)replySocket;
        calls.push_back(QStringLiteral("performCommand ") + client->clientID() + QLatin1Char(' ') + command);
        // Echoes the command's ID, so a test can match the reply with its request.
        return QVariantMap{{QStringLiteral("id"), commandID}, {QStringLiteral("status"), QStringLiteral("ok")}};
    }

    bool grantAccess = true;
    bool allowTransactions = true;
    bool allowCommands = true;
    // Holds one entry per call in call order, with words separated by spaces, such as
    // "performCommand alice go".
    QStringList calls;
};

}  // namespace statetest
