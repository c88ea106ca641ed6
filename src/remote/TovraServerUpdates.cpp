/*
 * Carries changes in local workspaces to the connected OSC clients and translates between playback
 * event numbers and OSC addresses. The change notices go through enqueueUpdate, which hands the
 * update to each client record and then asks for a flush; m_updateScheduled folds such requests
 * into one timer, whose end calls updateClientRecords. Playback positions, playback events and
 * disconnects go straight to the records and start no timer. The TovraPlaybackEvent functions work
 * on event numbers 1 to 11 plus a subtype in whole thousands: one direction builds the address or
 * message, the other turns address parts into the set of numbers to subscribe to.
 */
#include "remote/TovraServer.h"

#include "remote/TovraOSCWorkspace.h"

#include <QTimer>

void TovraServer::enqueueUpdate(TovraOSCWorkspace* workspace, TovraClientUpdateType type, const QString& key, const QVariantList& arguments)
{
    if (workspace == nullptr || workspace->isRemote()) {
        return;
    }
    // as_const keeps the loop from calling the non-const begin(), which would make a Qt list that
    // shares its data copy itself first.
    for (const TovraClientRecordPtr& client : std::as_const(m_clients)) {
        client->sendUpdateForWorkspaceID(workspace->uniqueID(), type, key, arguments, true);
    }
    setNeedsUpdateClientRecords();
}

void TovraServer::notifyOSCClientsOfChangesToWorkspace(TovraOSCWorkspace* workspace)
{
    enqueueUpdate(workspace, TovraClientUpdateType::Workspace, QString(QLatin1String("")));
}

void TovraServer::notifyOSCClientsOfChangesToCue(TovraOSCWorkspace* workspace, const QString& cueUniqueID)
{
    if (!cueUniqueID.isEmpty()) {
        enqueueUpdate(workspace, TovraClientUpdateType::Cue, cueUniqueID);
    }
}

void TovraServer::notifyOSCClientsOfChangesToSettings(TovraOSCWorkspace* workspace, const QString& settingsKey)
{
    if (!settingsKey.isEmpty()) {
        enqueueUpdate(workspace, TovraClientUpdateType::Settings, settingsKey);
    }
}

void TovraServer::notifyOSCClientsOfChangesToAudioMap(TovraOSCWorkspace* workspace, const QString& settingsKey, const QString& mapUniqueID)
{
    if (!settingsKey.isEmpty() && !mapUniqueID.isEmpty()) {
        // The settings key stays the key of the update and the map's ID travels as its single
        // argument, so updates for two maps under one settings key differ in their arguments.
        enqueueUpdate(workspace, TovraClientUpdateType::AudioMap, settingsKey, {mapUniqueID});
    }
}

void TovraServer::notifyOSCClientsOfChangesToOverrideSettingsInWorkspace(TovraOSCWorkspace* workspace)
{
    enqueueUpdate(workspace, TovraClientUpdateType::Settings, QStringLiteral("overrides"));
}

void TovraServer::notifyOSCClientsOfChangesToLiveFadePreviewInWorkspace(TovraOSCWorkspace* workspace)
{
    enqueueUpdate(workspace, TovraClientUpdateType::Workspace, QStringLiteral("liveFadePreview"));
}

void TovraServer::notifyOSCClientsOfChangesToLightDashboardInWorkspace(TovraOSCWorkspace* workspace)
{
    enqueueUpdate(workspace, TovraClientUpdateType::Workspace, QStringLiteral("dashboard"));
}

void TovraServer::notifyOSCClientsOfChangesToLightPatchInWorkspace(TovraOSCWorkspace* workspace)
{
    enqueueUpdate(workspace, TovraClientUpdateType::Settings, QStringLiteral("light"));
}

void TovraServer::notifyOSCClientsOfNewPlaybackPositionInCueList(TovraOSCWorkspace* workspace, const QString& cueListUniqueID,
                                                                 const std::optional<QString>& positionUniqueID)
{
    if (workspace == nullptr || workspace->isRemote() || cueListUniqueID.isEmpty()) {
        return;
    }
    // No position gives an empty argument list. That differs from a position that is present but
    // holds an empty string, which is still sent as one argument.
    const QVariantList arguments = positionUniqueID ? QVariantList{*positionUniqueID} : QVariantList();
    for (const TovraClientRecordPtr& client : std::as_const(m_clients)) {
        client->sendUpdateForWorkspaceID(workspace->uniqueID(), TovraClientUpdateType::PlaybackPosition, cueListUniqueID, arguments, false);
    }
}

void TovraServer::notifyOSCClientsToDisconnectFromWorkspace(TovraOSCWorkspace* workspace)
{
    if (workspace == nullptr) {
        return;
    }
    for (const TovraClientRecordPtr& client : std::as_const(m_clients)) {
        client->disconnectFromWorkspaceID(workspace->uniqueID());
    }
}

void TovraServer::setNeedsUpdateClientRecords()
{
    // Requests within one interval share a flush: with a first call at 0 ms, calls at 10 and 40 ms
    // return here and their updates go out at 50 ms, while a call at 60 ms starts a new timer.
    if (m_updateScheduled) {
        return;
    }
    m_updateScheduled = true;
    // The timer may fire after the server is gone, so it holds a weak pointer and does nothing
    // when the lock fails. This needs the server to be owned by a shared_ptr; otherwise the weak
    // pointer is empty and no flush runs.
    std::weak_ptr<TovraServer> weak = weak_from_this();
    QTimer::singleShot(50, [weak] {
        if (const std::shared_ptr<TovraServer> server = weak.lock()) {
            server->updateClientRecords();
        }
    });
}

void TovraServer::updateClientRecords()
{
    // Cleared before the sends, so that a request made while the records are walked schedules
    // another flush instead of being swallowed by the flag.
    m_updateScheduled = false;
    // A copy: a send may not change the list, but a record may go while it is walked.
    const QList<TovraClientRecordPtr> clients = m_clients;
    for (const TovraClientRecordPtr& client : clients) {
        client->sendUpdatesToSubscribedWorkspaces();
    }
}

void TovraServer::notifyOSCClientsWithPlaybackEvent(unsigned event, const std::optional<TovraPlaybackEventCue>& cue, TovraOSCWorkspace* workspace)
{
    if (workspace == nullptr || workspace->isRemote() || m_clients.isEmpty() || event == 0 || event > TovraPlaybackEvent::cueStop) {
        return;
    }
    const QString workspaceID = workspace->uniqueID();
    const QList<TovraClientRecordPtr> clients = m_clients;
    // The events from pauseAll to panicAll concern the whole workspace: each client gets one
    // message without data, and a cue passed along is ignored. The test relies on these numbers
    // being contiguous.
    if (event >= TovraPlaybackEvent::pauseAll && event <= TovraPlaybackEvent::panicAll) {
        for (const TovraClientRecordPtr& client : clients) {
            client->sendPlaybackEvent(event, 0, workspaceID, QVariant());
        }
        return;
    }
    // Of the remaining events only the playhead may come without a cue. Its values are then
    // invalid variants, which oscMessageForPlaybackEvent turns into a message without data.
    if (!cue && event != TovraPlaybackEvent::playhead) {
        return;
    }
    const QVariant number = cue ? QVariant(cue->number) : QVariant();
    const QVariant name = cue ? QVariant(cue->name) : QVariant();
    const QVariant uniqueID = cue ? QVariant(cue->uniqueID) : QVariant();
    const QVariant type = cue ? QVariant(cue->type) : QVariant();
    const QVariant all = cue ? QVariant(QVariantList{number, name, uniqueID, type}) : QVariant();
    // Each record is offered the event in five forms: the bare event with the four values as a
    // list, then one message for each single value. Subscriptions are not checked here.
    for (const TovraClientRecordPtr& client : clients) {
        client->sendPlaybackEvent(event, 0, workspaceID, all);
        client->sendPlaybackEvent(event, TovraPlaybackEvent::subtypeNumber, workspaceID, number);
        client->sendPlaybackEvent(event, TovraPlaybackEvent::subtypeName, workspaceID, name);
        client->sendPlaybackEvent(event, TovraPlaybackEvent::subtypeUniqueID, workspaceID, uniqueID);
        client->sendPlaybackEvent(event, TovraPlaybackEvent::subtypeType, workspaceID, type);
    }
}

// ---- Playback event messages --------------------------------------------------------------

std::optional<QString> TovraPlaybackEvent::addressForEvent(unsigned event, unsigned subtype)
{
    // Both tables are read by position, so their order must follow the event numbers and the
    // subtype thousands. Event 10 with subtype 3000 reads addresses[9] and subtypes[3] and gives
    // "/cue/start/uniqueID".
    static const char* const addresses[] = {"/go",      "/auditionGo", "/playhead", "/pauseAll",  "/resumeAll", "/stopAll",
                                            "/hardStopAll", "/resetAll", "/panicAll", "/cue/start", "/cue/stop"};
    static const char* const subtypes[] = {"", "/number", "/name", "/uniqueID", "/type"};
    // Guards both table indexes. The remainder test also rejects a subtype such as 1500, which the
    // division below would otherwise round down to "/number".
    if (event < 1 || event > 11 || subtype % 1000 != 0 || subtype > subtypeType) {
        return std::nullopt;
    }
    if (subtype != 0 && event >= pauseAll && event <= panicAll) {
        return std::nullopt;
    }
    return QString::fromLatin1(addresses[event - 1]) + QString::fromLatin1(subtypes[subtype / 1000]);
}

OrvOSCMessagePtr TovraPlaybackEvent::oscMessageForPlaybackEvent(unsigned event, unsigned subtype, const TovraClientReplyFormatPtr& eventFormat,
                                                               const QString& workspaceID, const QVariant& args, OrvError* error)
{
    const std::optional<QString> address = addressForEvent(event, subtype);
    if (!address) {
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("No message for playback event %1").arg(event + subtype));
        }
        return nullptr;
    }
    if (eventFormat != nullptr) {
        QVariantMap payload{{QStringLiteral("address"), *address}, {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("workspace_id"), workspaceID}};
        if (args.isValid()) {
            payload.insert(QStringLiteral("data"), args);
        }
        return eventFormat->messageForPayload(payload, error);
    }
    QVariantList arguments;
    // A list is spread over separate OSC arguments, any other valid value becomes a single
    // argument, and an invalid one leaves the message without arguments. The workspace ID appears
    // only in the formatted payload above, not in this form.
    if (args.typeId() == QMetaType::QVariantList) {
        arguments = args.toList();
    } else if (args.isValid()) {
        arguments.append(args);
    }
    return OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/tovra/event/workspace") + *address, arguments);
}

QSet<unsigned> TovraPlaybackEvent::allSubscriptions()
{
    QSet<unsigned> all;
    // Five events with five forms each make 25 numbers, and the six workspace-wide events below
    // bring the set to 31. Event numbers stay below 1000, so no two sums of event and subtype
    // collide.
    for (unsigned event : {go, auditionGo, playhead, cueStart, cueStop}) {
        for (unsigned subtype : {0u, subtypeNumber, subtypeName, subtypeUniqueID, subtypeType}) {
            all.insert(event + subtype);
        }
    }
    for (unsigned event = pauseAll; event <= panicAll; ++event) {
        all.insert(event);
    }
    return all;
}

QSet<unsigned> TovraPlaybackEvent::subscriptionsForAddressParts(const QStringList& parts)
{
    // No parts mean everything, while an empty result means a form that is not understood; callers
    // have to keep the two apart. For example, "cue", "start", "name" gives 10 + 2000 = 2010.
    if (parts.isEmpty()) {
        return allSubscriptions();
    }
    static const QHash<QString, unsigned> subtypes{{QStringLiteral("number"), subtypeNumber},
                                                   {QStringLiteral("name"), subtypeName},
                                                   {QStringLiteral("uniqueID"), subtypeUniqueID},
                                                   {QStringLiteral("type"), subtypeType}};
    // These literals have to agree with the range pauseAll to panicAll and with the address table
    // in addressForEvent.
    static const QHash<QString, unsigned> simple{{QStringLiteral("pauseAll"), 4},    {QStringLiteral("resumeAll"), 5}, {QStringLiteral("stopAll"), 6},
                                                 {QStringLiteral("hardStopAll"), 7}, {QStringLiteral("resetAll"), 8},  {QStringLiteral("panicAll"), 9}};
    static const QHash<QString, unsigned> withValues{{QStringLiteral("go"), go}, {QStringLiteral("auditionGo"), auditionGo}, {QStringLiteral("playhead"), playhead}};
    const QString& first = parts.first();
    qsizetype subtypeIndex = 1;
    unsigned event = 0;
    if (simple.contains(first)) {
        return parts.size() == 1 ? QSet<unsigned>{simple.value(first)} : QSet<unsigned>();
    }
    if (withValues.contains(first)) {
        event = withValues.value(first);
    } else if (first == QStringLiteral("cue") && parts.size() >= 2 && (parts[1] == QStringLiteral("start") || parts[1] == QStringLiteral("stop"))) {
        event = parts[1] == QStringLiteral("start") ? cueStart : cueStop;
        subtypeIndex = 2;
    } else {
        return {};
    }
    // The bare form subscribes to the bare event alone: "go" gives 1, and "go/name" has to be
    // asked for separately as 2001.
    if (parts.size() == subtypeIndex) {
        return {event};
    }
    if (parts.size() == subtypeIndex + 1 && subtypes.contains(parts[subtypeIndex])) {
        return {event + subtypes.value(parts[subtypeIndex])};
    }
    return {};
}
