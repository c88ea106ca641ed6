/*
 * Opens OSC, plain text and USB listeners and shares them among workspaces and callback targets.
 * Network listeners are kept by port, opened when first needed and closed once nobody uses them,
 * except on the default ports. Each incoming message is processed with the workspaces subscribed
 * to its listener. Notifications from the access settings move subscriptions between ports, and a
 * timer drops stale clients and passcode counts. Run initializeOSC before adding workspaces, since
 * a workspace joins the USB listener only if that already exists.
 */
#include "remote/TovraServer.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraOSCWorkspace.h"

#include <QDateTime>
#include <QSettings>

#include <chrono>

namespace {

OrvError tovraError(const QString& message) { return OrvError(QStringLiteral("TovraErrorDomain"), -1, message); }

double readDuplicateTimeout()
{
    const QVariant stored = QSettings().value(QStringLiteral("NetworkOSCDuplicateMessageTimeout"));
    bool ok = false;
    const double seconds = stored.toDouble(&ok);
    // A missing or non-numeric setting gives 0.1 seconds.
    if (!stored.isValid() || !ok) {
        return 0.1;
    }
    if (seconds < 0) {
        // A negative value is also overwritten with 0, so the stored setting agrees with the one
        // in use.
        QSettings().setValue(QStringLiteral("NetworkOSCDuplicateMessageTimeout"), 0.0);
        return 0;
    }
    return seconds;
}

}  // namespace

std::shared_ptr<TovraServer> TovraServer::create(TovraServerHost* host, TovraServerSettings settings)
{
    return std::shared_ptr<TovraServer>(new TovraServer(host, std::move(settings)));
}

TovraServer::TovraServer(TovraServerHost* host, TovraServerSettings settings) : m_host(host), m_settings(std::move(settings))
{
    if (!m_settings.wallClock) {
        // Seconds with millisecond resolution: 1500 ms becomes 1.5. Contact times are compared
        // with this clock.
        m_settings.wallClock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    }
    if (!m_settings.hostClock) {
        // A steady clock, so changing the system time cannot shorten or lengthen a passcode wait.
        // A clock supplied in the settings has to count nanoseconds too, because pruneClients
        // compares differences with 300 times 1,000,000,000.
        m_settings.hostClock = [] { return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()); };
    }
    // One observer serves every workspace, so the workspace comes from the notification. Posters
    // must pass it as a TovraOSCWorkspace pointer: the cast from void* cannot adjust the address
    // of a derived object that has several bases.
    m_observers.push_back(OrvNotificationCenter::defaultCenter().addObserver(QStringLiteral("TovraFadeCueUpdateLivePreview"), nullptr,
                                                                            [this](const OrvNotification& notification) {
                                                                                // The object is the workspace whose preview changed.
                                                                                auto* workspace = static_cast<TovraOSCWorkspace*>(const_cast<void*>(notification.object));
                                                                                if (workspace != nullptr) {
                                                                                    notifyOSCClientsOfChangesToLiveFadePreviewInWorkspace(workspace);
                                                                                }
                                                                            }));
}

// Others may still hold a listener, since the add methods return shared pointers. The teardown
// clears each listener's target, so none is left pointing at a destroyed server.
TovraServer::~TovraServer() { teardownOSC(); }

void TovraServer::observeAccessSettings(const OSCAccessSettings* settings, TovraOSCWorkspace* workspace)
{
    if (settings == nullptr || workspace == nullptr) {
        return;
    }
    // A workspace with a lifetime token is never reached once it has gone, even if it
    // went without being unobserved.
    const std::shared_ptr<TovraOSCHandler> handler = workspace->oscHandler();
    // Held weakly, so that observing does not keep the handler alive.
    const std::weak_ptr<TovraOSCHandler> alive = handler;
    // A workspace without a handler offers no lifetime token. Its callbacks run unconditionally,
    // so it must be unobserved before it is destroyed.
    const bool guarded = handler != nullptr;
    // Makes one notification callback for each handler method. Everything is captured by value
    // because the callbacks outlive this call.
    const auto follow = [this, workspace, alive, guarded](void (TovraServer::*handle)(TovraOSCWorkspace*)) {
        return [this, workspace, alive, guarded, handle](const OrvNotification&) {
            if (!guarded || alive.lock()) {
                (this->*handle)(workspace);
            }
        };
    };
    auto& center = OrvNotificationCenter::defaultCenter();
    std::vector<OrvNotificationObserver> observers;
    observers.push_back(center.addObserver(OSCAccessSettings::allowOSCConnectionsDidChangeNotification(), settings,
                                           follow(&TovraServer::handleWorkspaceAllowOSCConnectionsDidChange)));
    observers.push_back(center.addObserver(OSCAccessSettings::oscListenerPortDidChangeNotification(), settings,
                                           follow(&TovraServer::handleWorkspaceOSCListenerPortDidChange)));
    observers.push_back(center.addObserver(OSCAccessSettings::udpPlainTextPortDidChangeNotification(), settings,
                                           follow(&TovraServer::handleWorkspaceUDPPlainTextPortDidChange)));
    // Replaces the observers kept for the same settings, so observing twice does not handle each
    // change twice.
    m_accessSettingsObservers[settings] = std::move(observers);
}

// The pointer serves purely as a key and is not dereferenced, so the settings may already be gone.
// Unknown settings are ignored.
void TovraServer::unobserveAccessSettings(const OSCAccessSettings* settings) { m_accessSettingsObservers.erase(settings); }

void TovraServer::initializeOSC()
{
    // A timeout given in the settings object wins over the stored one, with negatives raised to 0.
    m_duplicateTimeout = m_settings.duplicateMessageTimeout ? std::max(0.0, *m_settings.duplicateMessageTimeout) : readDuplicateTimeout();
    QStringList errors;
    OrvError error;
    // The three listeners are opened independently: a failure is noted and the next one is still
    // tried, so that one alert can report everything at the end.
    if (TovraOSCListenerPtr listener = addOSCListenerForPort(m_settings.oscPort, &error)) {
        // Takes the port actually opened, which differs from the requested one when that is 0.
        // removeUnusedListeners spares the listener on this port even when nobody is subscribed.
        m_defaultOSCPort = listener->port();
    } else {
        TLog::error(QStringLiteral("Error: %1").arg(error.message()));
        if (!error.message().isEmpty()) {
            errors.append(error.message());
        }
    }
    // Reset so that a message from the OSC attempt is not reported again as a plain text failure.
    error = OrvError();
    if (auto listener = addPlainTextListenerForPort(m_settings.plainTextPort, &error)) {
        m_defaultPlainTextPort = listener->port();
    } else {
        TLog::error(QStringLiteral("Error: %1 - %2").arg(error.message(), error.underlying() ? error.underlying()->message() : QString()));
        if (!error.message().isEmpty()) {
            errors.append(error.message());
        }
    }
    error = OrvError();
    if (addOSCOverUSBListener(&error) == nullptr) {
        TLog::error(QStringLiteral("Error: %1 - %2").arg(error.message(), error.underlying() ? error.underlying()->message() : QString()));
        if (!error.message().isEmpty()) {
            errors.append(error.message());
        }
    }
    // The advice is added after the collected errors, so it appears once, as the last paragraph of
    // the alert.
    if (!errors.isEmpty()) {
        errors.append(QStringLiteral("Workspaces with a custom listening port in Settings > Network > OSC Access can receive OSC on a different port.\n\n"
                                     "To restore full network access, quit all copies of Tovra and relaunch only one, or select a different listening port."));
        displayAlertWithOSCErrorStrings(errors);
    }
}

void TovraServer::displayAlertWithOSCErrorStrings(const QStringList& errors)
{
    if (!errors.isEmpty() && m_host != nullptr) {
        m_host->displayAlert(QStringLiteral("Limited network access"), errors.join(QStringLiteral("\n\n")));
    }
}

void TovraServer::teardownOSC()
{
    // Each listener is stopped before it loses its target. A second call finds empty containers
    // and changes nothing, which matters because the destructor tears down again after an explicit
    // teardown.
    for (const TovraOSCListenerPtr& listener : std::as_const(m_oscListeners)) {
        listener->stopListening();
        listener->setTarget(nullptr);
    }
    m_oscListeners.clear();
    for (const auto& listener : std::as_const(m_plainTextListeners)) {
        listener->stopListening();
        listener->setTarget(nullptr);
    }
    m_plainTextListeners.clear();
    if (m_oscOverUSBListener != nullptr) {
        m_oscOverUSBListener->stopListening();
        m_oscOverUSBListener->setTarget(nullptr);
        m_oscOverUSBListener.reset();
    }
    m_defaultOSCPort = 0;
    m_defaultPlainTextPort = 0;
    // With the timer gone, the next listener to be added starts a new one, so OSC can be
    // initialized again.
    m_clientTimer.reset();
}

bool TovraServer::customPortIsValidForOSC(long long port, OrvError* error)
{
    // The parameter is wider than a port so that large input is refused before it is narrowed:
    // 70000 stored in a quint16 would turn into 4464. Both 1024 and 65535 are accepted.
    if (port < 1024 || port > 65535) {
        if (error != nullptr) {
            *error = tovraError(QStringLiteral("Port %1 is out of range. Please select a number between 1024 and %2.").arg(port).arg(65535));
        }
        return false;
    }
    // Ports 53000 and 53535 are the defaults that TovraOSCWorkspace answers, so a custom port may
    // not repeat them.
    if (port == 53000 || port == 53001 || port == 53535 || port == 54000) {
        if (error != nullptr) {
            *error = tovraError(QStringLiteral("Port %1 is reserved for use by Tovra. Please select another number.").arg(port));
        }
        return false;
    }
    return true;
}

TovraOSCListenerPtr TovraServer::addOSCListenerForPort(quint16 port, OrvError* error)
{
    // Port 0 leaves the choice of port to the start, so there is nothing to look up yet. For any
    // other port a running OSC listener is shared, while a plain text listener on it is a conflict
    // and an error.
    if (port != 0) {
        if (TovraOSCListenerPtr existing = m_oscListeners.value(port)) {
            return existing;
        }
        if (m_plainTextListeners.contains(port)) {
            if (error != nullptr) {
                *error = tovraError(QStringLiteral("Tovra is already listening on port %1.").arg(port));
            }
            return nullptr;
        }
    }
    const bool isDefault = port == m_settings.oscPort;
    TovraOSCListenerPtr listener = isDefault ? TovraOSCListener::defaultListener(port, m_settings.udpReplyPort)
                                             : TovraOSCListener::listenerForPort(port, m_settings.udpReplyPort);
    // Leaves the error untouched, which is why callers check for an empty message before they show
    // or log it.
    if (listener == nullptr) {
        return nullptr;
    }
    OrvError startError;
    // The target, the published service and the map entry follow a successful start, so a listener
    // that fails to open is dropped without a trace.
    if (!listener->startListening(&startError)) {
        if (error != nullptr) {
            *error = startError;
        }
        return nullptr;
    }
    listener->setTarget(this);
    listener->publishService(m_settings.bonjourPublishing);
    // Stored under the port really opened: if a request for 0 opens 49152, a later request for
    // 49152 finds this listener.
    m_oscListeners.insert(listener->port(), listener);
    startPruneClientsTimerIfNeeded();
    return listener;
}

std::shared_ptr<TovraOSCPlainTextListener> TovraServer::addPlainTextListenerForPort(quint16 port, OrvError* error)
{
    // The mirror of addOSCListenerForPort, with the two maps in exchanged roles; no Bonjour
    // service is published for plain text.
    if (port != 0) {
        if (auto existing = m_plainTextListeners.value(port)) {
            return existing;
        }
        if (m_oscListeners.contains(port)) {
            if (error != nullptr) {
                *error = tovraError(QStringLiteral("Tovra is already listening on port %1.").arg(port));
            }
            return nullptr;
        }
    }
    const bool isDefault = port == m_settings.plainTextPort;
    auto listener = isDefault ? TovraOSCPlainTextListener::defaultListener(port) : TovraOSCPlainTextListener::listenerForPort(port);
    if (listener == nullptr) {
        return nullptr;
    }
    if (!listener->startListening(error)) {
        return nullptr;
    }
    listener->setTarget(this);
    m_plainTextListeners.insert(listener->port(), listener);
    startPruneClientsTimerIfNeeded();
    return listener;
}

std::shared_ptr<TovraOSCOverUSBListener> TovraServer::addOSCOverUSBListener(OrvError* error)
{
    // One USB listener at most: a repeated call returns the running one. After a failed start the
    // member stays null, so a later call tries again.
    if (m_oscOverUSBListener != nullptr) {
        return m_oscOverUSBListener;
    }
    auto listener = TovraOSCOverUSBListener::defaultListener(m_settings.usbHub ? m_settings.usbHub() : nullptr);
    if (!listener->startListening(error)) {
        return nullptr;
    }
    listener->setTarget(this);
    m_oscOverUSBListener = listener;
    startPruneClientsTimerIfNeeded();
    return listener;
}

namespace {

// A collaborator's copy never listens; port 0 means no listener of that kind.
template <typename Listener, typename Add>
bool subscribeWorkspace(TovraOSCWorkspace* workspace, quint16 port, const QMap<quint16, std::shared_ptr<Listener>>& listeners, Add add)
{
    // Answers false without an error, since having no listener is normal here. Callers tell this
    // from a failure by the empty error message.
    if (workspace == nullptr || workspace->isRemote() || port == 0) {
        return false;
    }
    std::shared_ptr<Listener> listener = listeners.value(port);
    if (listener == nullptr) {
        listener = add(port);
    }
    if (listener == nullptr) {
        return false;
    }
    listener->subscribe(workspace);
    return true;
}

}  // namespace

bool TovraServer::addOSCListenerForWorkspace(TovraOSCWorkspace* workspace, OrvError* error)
{
    // USB has no port: a workspace without an OSC port still hears its devices.
    if (workspace != nullptr && !workspace->isRemote() && m_oscOverUSBListener != nullptr) {
        m_oscOverUSBListener->subscribe(workspace);
    }
    // The result speaks for the network port alone: a workspace whose port is 0 gets false even
    // when it has just been subscribed to USB.
    return subscribeWorkspace(workspace, workspace != nullptr ? workspace->oscListenerPort() : 0, m_oscListeners,
                              [&](quint16 port) { return addOSCListenerForPort(port, error); });
}

bool TovraServer::addOSCPlainTextListenerForWorkspace(TovraOSCWorkspace* workspace, OrvError* error)
{
    return subscribeWorkspace(workspace, workspace != nullptr ? workspace->udpPlainTextPort() : 0, m_plainTextListeners,
                              [&](quint16 port) { return addPlainTextListenerForPort(port, error); });
}

template <typename Listener>
void TovraServer::removeUnusedListeners(QMap<quint16, std::shared_ptr<Listener>>& listeners, quint16 defaultPort)
{
    // Ports are collected first and removed afterwards, because taking an entry out of the map
    // would invalidate the iterator in use.
    QList<quint16> unused;
    for (auto it = listeners.cbegin(); it != listeners.cend(); ++it) {
        // A listener stays while it is the default, has a subscribed workspace or has a reply
        // callback. Callbacks count because a port may be open for replies without any workspace.
        if (it.key() != defaultPort && it.value()->subscribedWorkspaces().isEmpty() && !it.value()->hasCallbacks()) {
            unused.append(it.key());
        }
    }
    for (const quint16 port : unused) {
        // Taken into a local pointer, which keeps the listener alive until it has been stopped and
        // has lost its target.
        const std::shared_ptr<Listener> listener = listeners.take(port);
        listener->stopListening();
        listener->setTarget(nullptr);
    }
}

void TovraServer::removeOSCListenersForWorkspace(TovraOSCWorkspace* workspace)
{
    if (m_oscOverUSBListener != nullptr) {
        m_oscOverUSBListener->unsubscribe(workspace);
    }
    // Every listener is asked, not just the one on the workspace's port: after a port change the
    // workspace already reports the new port while its subscription is still on the old one.
    for (const TovraOSCListenerPtr& listener : std::as_const(m_oscListeners)) {
        listener->unsubscribe(workspace);
    }
    removeUnusedListeners(m_oscListeners, m_defaultOSCPort);
    // Client records outlive the subscription, so they have to let go of the workspace too before
    // it may be destroyed.
    for (const TovraClientRecordPtr& client : std::as_const(m_clients)) {
        client->forgetWorkspace(workspace);
    }
}

void TovraServer::removeOSCPlainTextListenerForWorkspace(TovraOSCWorkspace* workspace)
{
    // Goes through all ports for the same reason as the OSC removal. Client records are left
    // alone, so dropping plain text does not disturb them.
    for (const auto& listener : std::as_const(m_plainTextListeners)) {
        listener->unsubscribe(workspace);
    }
    removeUnusedListeners(m_plainTextListeners, m_defaultPlainTextPort);
}

void TovraServer::addOSCListenerCallbackForPort(quint16 port, const QString& host, const QString& address,
                                                const std::shared_ptr<TovraOSCListenerTarget>& target)
{
    TovraOSCListenerPtr listener = m_oscListeners.value(port);
    if (listener == nullptr) {
        // Opened directly and not through addOSCListenerForPort, so no Bonjour service is
        // published for a port that is open just for replies. If it cannot be opened, the failure
        // is logged at most and no callback is added.
        listener = TovraOSCListener::listenerForPort(port, m_settings.udpReplyPort);
        if (listener == nullptr) {
            return;
        }
        OrvError error;
        if (!listener->startListening(&error)) {
            TLog::error(QStringLiteral("Error: %1").arg(error.message()));
            return;
        }
        listener->setTarget(this);
        m_oscListeners.insert(listener->port(), listener);
        startPruneClientsTimerIfNeeded();
    }
    listener->addCallbackForHost(host, address, target);
}

void TovraServer::removeOSCListenerCallbacksForPort(quint16 port, const QString& host, const TovraOSCListenerTarget* target)
{
    const TovraOSCListenerPtr listener = m_oscListeners.value(port);
    if (listener == nullptr) {
        return;
    }
    // A null host means every host. An empty string that is not null is matched as a host of its
    // own.
    if (host.isNull()) {
        listener->removeCallbacksForTarget(target);
    } else {
        listener->removeCallbacksForHost(host, target);
    }
    // Closes the port when this was its last callback, unless it is the default or a workspace
    // still listens there.
    removeUnusedListeners(m_oscListeners, m_defaultOSCPort);
}

void TovraServer::removeOSCListenerCallbacksWithTarget(const TovraOSCListenerTarget* target)
{
    for (const TovraOSCListenerPtr& listener : std::as_const(m_oscListeners)) {
        listener->removeCallbacksForTarget(target);
    }
    removeUnusedListeners(m_oscListeners, m_defaultOSCPort);
}

QList<TovraOSCWorkspace*> TovraServer::workspacesListeningForOSCOnPort(quint16 port) const
{
    const TovraOSCListenerPtr listener = m_oscListeners.value(port);
    return listener != nullptr ? listener->subscribedWorkspaces() : QList<TovraOSCWorkspace*>();
}

void TovraServer::handleWorkspaceAllowOSCConnectionsDidChange(TovraOSCWorkspace* workspace)
{
    if (workspace == nullptr) {
        return;
    }
    if (workspace->allowsRemoteOSCConnections()) {
        OrvError error;
        // False with an empty message means that the workspace has port 0 or is a collaborator's
        // copy, which is not worth a log line.
        if (!addOSCListenerForWorkspace(workspace, &error) && !error.message().isEmpty()) {
            TLog::error(QStringLiteral("Error: cannot add OSC listener for workspace '%1', %2").arg(workspace->displayName(), error.message()));
        }
        // The two kinds are independent: plain text is tried even when OSC failed, with a fresh
        // error so that the first message is not logged twice.
        error = OrvError();
        if (!addOSCPlainTextListenerForWorkspace(workspace, &error) && !error.message().isEmpty()) {
            TLog::error(QStringLiteral("Error: cannot add plain text listener for workspace '%1', %2").arg(workspace->displayName(), error.message()));
        }
    } else {
        removeOSCListenersForWorkspace(workspace);
        removeOSCPlainTextListenerForWorkspace(workspace);
    }
}

void TovraServer::handleWorkspaceOSCListenerPortDidChange(TovraOSCWorkspace* workspace)
{
    if (workspace == nullptr) {
        return;
    }
    // The old subscription goes first, so the old port can close when this workspace was its last
    // user. Adding first would leave the workspace subscribed on both ports, and the removal would
    // then take away the new subscription as well.
    removeOSCListenersForWorkspace(workspace);
    OrvError error;
    if (workspace->allowsRemoteOSCConnections() && workspace->oscListenerPort() != 0 && !addOSCListenerForWorkspace(workspace, &error) &&
        !error.message().isEmpty()) {
        TLog::error(QStringLiteral("Error: cannot add OSC listener for workspace '%1', %2").arg(workspace->displayName(), error.message()));
    }
}

void TovraServer::handleWorkspaceUDPPlainTextPortDidChange(TovraOSCWorkspace* workspace)
{
    if (workspace == nullptr) {
        return;
    }
    // The same order as for the OSC port, but OSC subscriptions and client records stay as they
    // are.
    removeOSCPlainTextListenerForWorkspace(workspace);
    OrvError error;
    if (workspace->allowsRemoteOSCConnections() && workspace->udpPlainTextPort() != 0 && !addOSCPlainTextListenerForWorkspace(workspace, &error) &&
        !error.message().isEmpty()) {
        TLog::error(QStringLiteral("Error: cannot add plain text listener for workspace '%1', %2").arg(workspace->displayName(), error.message()));
    }
}

void TovraServer::listenerDidReceiveMessage(TovraOSCListener& listener, const OrvOSCMessagePtr& message)
{
    // The receiving listener's own subscribers travel with the message, so a message is offered to
    // the workspaces on that port and not to every open one.
    processMessage(message, listener.subscribedWorkspaces());
}

void TovraServer::startPruneClientsTimerIfNeeded()
{
    // Each way of opening a listener calls this, so the timer starts with the first one and later
    // calls change nothing.
    if (m_clientTimer != nullptr) {
        return;
    }
    m_clientTimer = std::make_unique<QTimer>();
    m_clientTimer->setInterval(2000);
    // The callback captures the server without a guard. That holds because the server owns the
    // timer, and teardownOSC destroys it before the members go.
    QObject::connect(m_clientTimer.get(), &QTimer::timeout, [this] { pruneClients(); });
    m_clientTimer->start();
}

void TovraServer::pruneClients()
{
    const double now = m_settings.wallClock();
    QStringList removed;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const OrvOSCSocketPtr& socket = (*it)->socket();
        bool prune = false;
        // USB and TCP clients have a connection to ask, so they go as soon as it is down, however
        // recent their last message. A record without a socket falls under the silence rule below.
        if (socket != nullptr && (socket->host() == QStringLiteral("USB") || socket->isTcpSocket())) {
            prune = !socket->isConnected();
        } else {
            // UDP has no connection, so silence decides unless keep-alive is on. With a last
            // contact at 100.0 the record survives a check at 161.0, since the difference must
            // exceed 61, and goes at 161.5.
            prune = !(*it)->udpKeepAlive() && now - (*it)->lastContactTime() > 61.0;
        }
        if (prune) {
            // The description is taken before the erase, which may destroy the record.
            removed.append((*it)->description());
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
    // A host's attempt count lasts while it has a record or its longest wait may run.
    const std::uint64_t hostNow = m_settings.hostClock();
    for (auto it = m_attemptsByHost.begin(); it != m_attemptsByHost.end();) {
        // The map itself holds one reference, so a higher count means someone else still uses the
        // entry. Clients are pruned first, so a count whose last record has just gone can be
        // dropped in the same pass.
        const bool inUse = it.value().use_count() > 1;
        // More than 300 seconds since the last attempt. The difference is unsigned, so the host
        // clock must not run backwards: a negative difference would wrap to a huge value and end
        // the wait at once.
        const bool waitOver = hostNow - it.value()->lastAttemptedPasscodeTime > 300 * std::uint64_t(1'000'000'000);
        it = (!inUse && waitOver) ? m_attemptsByHost.erase(it) : std::next(it);
    }
    if (!removed.isEmpty() && OrvEnvironment::logLevel() >= 2) {
        TLog::log(QStringLiteral("Pruning disconnected OSC client records: %1").arg(removed.join(QStringLiteral(", "))));
    }
}

std::shared_ptr<TovraPasscodeAttempts> TovraServer::passcodeAttemptsForHost(const QString& host)
{
    // Indexing adds a null entry for a new host, which is filled through the reference. Everyone
    // asking for the same host text shares one object, so a client that reconnects does not start
    // again with a fresh count.
    std::shared_ptr<TovraPasscodeAttempts>& attempts = m_attemptsByHost[host];
    if (attempts == nullptr) {
        attempts = std::make_shared<TovraPasscodeAttempts>(m_settings.hostClock);
    }
    return attempts;
}
