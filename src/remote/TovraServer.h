#pragma once

#include "core/OrvError.h"
#include "core/OrvNotificationCenter.h"
#include "osc/OrvOSCMessage.h"
#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCListener.h"
#include "remote/TovraOSCOverUSBListener.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraServerHost.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class OSCAccessSettings;
class TovraOSCWorkspace;

// Where the server listens and which clocks it reads. The defaults are the application's;
// tests choose port 0 (the system picks one) and manual clocks.
struct TovraServerSettings {
    quint16 oscPort = 53000;
    quint16 plainTextPort = 53535;
    quint16 udpReplyPort = 53001;
    // Seconds of the wall clock, for contact times and the duplicate filter.
    std::function<double()> wallClock;
    // Nanoseconds of the host clock, for the connect-attempt limit.
    std::function<std::uint64_t()> hostClock;
    // Not owned; none publishes no Bonjour services.
    TovraBonjourPublishing* bonjourPublishing = nullptr;
    // Makes the hub of the OSC-over-USB listener; none uses usbmuxd.
    std::function<std::unique_ptr<OrvUSBHub>()> usbHub;
    // The window of the duplicate filter; none reads "NetworkOSCDuplicateMessageTimeout".
    std::optional<double> duplicateMessageTimeout;
};

// The playback events clients can listen to, and the subtypes that choose the values.
namespace TovraPlaybackEvent {
inline constexpr unsigned go = 1;
inline constexpr unsigned auditionGo = 2;
inline constexpr unsigned playhead = 3;
inline constexpr unsigned pauseAll = 4;
inline constexpr unsigned panicAll = 9;
inline constexpr unsigned cueStart = 10;
inline constexpr unsigned cueStop = 11;
inline constexpr unsigned subtypeNumber = 1000;
inline constexpr unsigned subtypeName = 2000;
inline constexpr unsigned subtypeUniqueID = 3000;
inline constexpr unsigned subtypeType = 4000;
// "/go", ... "/cue/stop", with "/number", "/name", "/uniqueID" or "/type"; none for
// another event or subtype.
std::optional<QString> addressForEvent(unsigned event, unsigned subtype);
// "/tovra/event/workspace" and the event's address with the arguments (a list as
// several), or the format's message for the payload {address, status, workspace_id, data}.
OrvOSCMessagePtr oscMessageForPlaybackEvent(unsigned event, unsigned subtype, const TovraClientReplyFormatPtr& eventFormat,
                                           const QString& workspaceID, const QVariant& args, OrvError* error);
// All 31 subscriptions: each event with each of its subtypes.
QSet<unsigned> allSubscriptions();
// The subscriptions the address parts after "listen" or "ignore" name; empty for none
// (a bad form), all of them for no parts.
QSet<unsigned> subscriptionsForAddressParts(const QStringList& parts);
}  // namespace TovraPlaybackEvent

// The values of a cue that playback events carry: number (empty when none), name,
// unique ID ("__root__" for the root group) and type.
struct TovraPlaybackEventCue {
    QString number;
    QString name;
    QString uniqueID;
    QString type;
};

// The application's one remote-control server: owns the OSC and plain-text listeners by
// port and the one OSC-over-USB listener, subscribes each local workspace to the listeners of its ports, routes every
// message it hears to the application's own methods or to the workspaces it addresses,
// answers on "/reply/...", keeps the records of remote clients and sends them update and
// playback-event messages. Main thread only.
class TovraServer : public TovraOSCHandler, public TovraOSCListenerTarget, public std::enable_shared_from_this<TovraServer> {
public:
    static constexpr const char* internalQueryUserData = "INTERNAL-QUERY";

    // The host is not owned and outlives the server.
    static std::shared_ptr<TovraServer> create(TovraServerHost* host, TovraServerSettings settings = {});
    ~TovraServer() override;
    TovraServer(const TovraServer&) = delete;
    TovraServer& operator=(const TovraServer&) = delete;

    // --- Listeners ---------------------------------------------------------------------
    // The default listeners; failures are shown in one "Limited network access" alert.
    void initializeOSC();
    void teardownOSC();
    // The port the default OSC (plain-text) listener holds, 0 while it has none.
    quint16 defaultOSCPort() const { return m_defaultOSCPort; }
    quint16 defaultPlainTextPort() const { return m_defaultPlainTextPort; }
    TovraOSCListenerPtr addOSCListenerForPort(quint16 port, OrvError* error = nullptr);
    std::shared_ptr<TovraOSCPlainTextListener> addPlainTextListenerForPort(quint16 port, OrvError* error = nullptr);
    // The one USB listener, made and started on first use.
    std::shared_ptr<TovraOSCOverUSBListener> addOSCOverUSBListener(OrvError* error = nullptr);
    const std::shared_ptr<TovraOSCOverUSBListener>& oscOverUSBListener() const { return m_oscOverUSBListener; }
    // Also subscribes the workspace to the USB listener, whatever its port.
    bool addOSCListenerForWorkspace(TovraOSCWorkspace* workspace, OrvError* error = nullptr);
    bool addOSCPlainTextListenerForWorkspace(TovraOSCWorkspace* workspace, OrvError* error = nullptr);
    // Also forgets the workspace in every client record: call before it closes.
    void removeOSCListenersForWorkspace(TovraOSCWorkspace* workspace);
    void removeOSCPlainTextListenerForWorkspace(TovraOSCWorkspace* workspace);
    void addOSCListenerCallbackForPort(quint16 port, const QString& host, const QString& address, const std::shared_ptr<TovraOSCListenerTarget>& target);
    void removeOSCListenerCallbacksForPort(quint16 port, const QString& host, const TovraOSCListenerTarget* target);
    void removeOSCListenerCallbacksWithTarget(const TovraOSCListenerTarget* target);
    bool hasOSCListenerForPort(quint16 port) const { return m_oscListeners.contains(port); }
    bool hasPlainTextListenerForPort(quint16 port) const { return m_plainTextListeners.contains(port); }
    QList<TovraOSCWorkspace*> workspacesListeningForOSCOnPort(quint16 port) const;
    // 1024 to 65535, except 53000, 53001, 53535 and 54000.
    static bool customPortIsValidForOSC(long long port, OrvError* error = nullptr);
    void displayAlertWithOSCErrorStrings(const QStringList& errors);
    // Moves or closes a workspace's listeners after its access settings changed.
    void handleWorkspaceAllowOSCConnectionsDidChange(TovraOSCWorkspace* workspace);
    void handleWorkspaceOSCListenerPortDidChange(TovraOSCWorkspace* workspace);
    void handleWorkspaceUDPPlainTextPortDidChange(TovraOSCWorkspace* workspace);
    // The settings objects post their notifications with themselves as object; the
    // workspace that owns them registers here so that the server can follow them, once:
    // observing again replaces the earlier observation. Stop before the workspace goes.
    void observeAccessSettings(const OSCAccessSettings* settings, TovraOSCWorkspace* workspace);
    void unobserveAccessSettings(const OSCAccessSettings* settings);

    void listenerDidReceiveMessage(TovraOSCListener& listener, const OrvOSCMessagePtr& message) override;

    // --- Requests ---------------------------------------------------------------------------
    // Returns the payloads of an internal query; for every other message the payloads of
    // the replies sent.
    QList<QVariantMap> processMessage(const OrvOSCMessagePtr& message, const QList<TovraOSCWorkspace*>& workspaces);
    // Whether a request to this address may carry a passcode ("connect"): its arguments
    // are never written to the log.
    static bool addressCarriesPasscode(QStringView address);
    static QList<TovraOSCWorkspace*> filterWorkspaces(const QList<TovraOSCWorkspace*>& workspaces, const QString& pattern);
    TovraClientRecordPtr clientRecordMatchingSocket(const OrvOSCSocketPtr& socket) const;
    const QList<TovraClientRecordPtr>& recentClientRecords() const { return m_clients; }
    // Removes records of closed TCP connections and of UDP clients silent for 61 s.
    void pruneClients();
    bool alwaysReply() const { return m_alwaysReply; }
    void setAlwaysReply(bool alwaysReply) { m_alwaysReply = alwaysReply; }
    double oscDuplicateMessageTimeout() const { return m_duplicateTimeout; }

    // --- Payloads -----------------------------------------------------------------------------
    static QVariantMap oscPayloadWithAddress(const QString& address, const QString& workspaceID, const QVariant& data);
    static QVariantMap oscErrorPayloadWithAddress(const QString& address, const QString& workspaceID);
    static QVariantMap oscDeniedPayloadWithAddress(const QString& address, const QString& workspaceID);
    static QString payloadAddressForMessage(const OrvOSCMessage& message, const QString& workspaceID);
    static QString payloadAddressWithAddressParts(QStringList parts, const QString& workspaceID);
    // Compact JSON; none when the payload cannot be written.
    static std::optional<QString> jsonStringForPayload(const QVariantMap& payload);
    // Empty for no reply: a success without data while alwaysReply is off.
    QVariantMap payloadWithResult(const TovraOSCResult& result, const QString& address, const QString& workspaceID,
                                  const std::optional<QString>& deprecatedWarning) const;

    // --- Updates and events -------------------------------------------------------------------
    void notifyOSCClientsOfChangesToWorkspace(TovraOSCWorkspace* workspace);
    // The cue's unique ID, or "__root__" for the root group.
    void notifyOSCClientsOfChangesToCue(TovraOSCWorkspace* workspace, const QString& cueUniqueID);
    void notifyOSCClientsOfChangesToSettings(TovraOSCWorkspace* workspace, const QString& settingsKey);
    void notifyOSCClientsOfChangesToAudioMap(TovraOSCWorkspace* workspace, const QString& settingsKey, const QString& mapUniqueID);
    void notifyOSCClientsOfChangesToOverrideSettingsInWorkspace(TovraOSCWorkspace* workspace);
    void notifyOSCClientsOfChangesToLiveFadePreviewInWorkspace(TovraOSCWorkspace* workspace);
    void notifyOSCClientsOfChangesToLightDashboardInWorkspace(TovraOSCWorkspace* workspace);
    void notifyOSCClientsOfChangesToLightPatchInWorkspace(TovraOSCWorkspace* workspace);
    // Sent at once; no position when the list has none.
    void notifyOSCClientsOfNewPlaybackPositionInCueList(TovraOSCWorkspace* workspace, const QString& cueListUniqueID,
                                                        const std::optional<QString>& positionUniqueID);
    void notifyOSCClientsToDisconnectFromWorkspace(TovraOSCWorkspace* workspace);
    // Queued updates go out 50 ms after the first one, once per distinct update.
    bool updateClientRecordsScheduled() const { return m_updateScheduled; }
    void updateClientRecords();
    void notifyOSCClientsWithPlaybackEvent(unsigned event, const std::optional<TovraPlaybackEventCue>& cue, TovraOSCWorkspace* workspace);

    // --- The application's own OSC methods --------------------------------------------------
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    bool defaultUndoGroupsByEvent() const override { return false; }

private:
    TovraServer(TovraServerHost* host, TovraServerSettings settings);

    void startPruneClientsTimerIfNeeded();
    void setNeedsUpdateClientRecords();
    void enqueueUpdate(TovraOSCWorkspace* workspace, TovraClientUpdateType type, const QString& key, const QVariantList& arguments = {});
    template <typename Listener>
    void removeUnusedListeners(QMap<quint16, std::shared_ptr<Listener>>& listeners, quint16 defaultPort);
    std::shared_ptr<TovraPasscodeAttempts> passcodeAttemptsForHost(const QString& host);
    void reply(const TovraClientRecordPtr& client, const OrvOSCMessage& message, const QVariantMap& payload, QList<QVariantMap>& payloads) const;
    QVariantList workspacesValue(const TovraOSCActor& actor);
    // The candidates of the application request being answered, for "workspaces".
    QList<TovraOSCWorkspace*> m_availableWorkspaces;

    TovraServerHost* m_host;
    TovraServerSettings m_settings;
    QMap<quint16, TovraOSCListenerPtr> m_oscListeners;
    QMap<quint16, std::shared_ptr<TovraOSCPlainTextListener>> m_plainTextListeners;
    std::shared_ptr<TovraOSCOverUSBListener> m_oscOverUSBListener;
    quint16 m_defaultOSCPort = 0;
    quint16 m_defaultPlainTextPort = 0;
    QList<TovraClientRecordPtr> m_clients;
    QHash<QString, std::shared_ptr<TovraPasscodeAttempts>> m_attemptsByHost;
    std::unique_ptr<QTimer> m_clientTimer;
    bool m_alwaysReply = false;
    bool m_updateScheduled = false;
    double m_duplicateTimeout = 0.1;
    std::vector<OrvNotificationObserver> m_observers;
    std::map<const OSCAccessSettings*, std::vector<OrvNotificationObserver>> m_accessSettingsObservers;
};

using TovraServerPtr = std::shared_ptr<TovraServer>;
