/*
 * Takes one OSC message from its sender to its replies. processMessage first admits the sender
 * (input switches, duplicate check, client record), then narrows the workspaces by the address,
 * then runs either the server's own methods or those of each remaining workspace. Results pass
 * through payloadWithResult, which may give an empty map, and reply, which drops an empty one and
 * otherwise collects and sends it. Internal queries have no client record, so their answers are
 * only in the returned list. Separately, a payload becomes JSON text through a direct writer, or
 * through Qt's JSON classes when the writer refuses it.
 */
#include "remote/TovraServer.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCAddressPattern.h"
#include "remote/TovraOSCWorkspace.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Passcodes are secrets: a connect request goes into the log without its arguments.
QString loggableDescription(const OrvOSCMessage& message)
{
    if (TovraServer::addressCarriesPasscode(message.addressPattern())) {
        return message.addressPattern() + QStringLiteral(" (arguments not shown)");
    }
    return message.description();
}

bool isInternalQuery(const OrvOSCMessage& message)
{
    // The type is tested first, so a user value that merely converts to the same text does not
    // pass as an internal query.
    const QVariant userData = message.userData();
    return userData.typeId() == QMetaType::QString && userData.toString() == QLatin1String(TovraServer::internalQueryUserData);
}

// With a network input switch off, only the request that switches it back on passes.
bool reopensInput(const QStringList& parts, bool local)
{
    // Each switch is reopened only by its own names: "/overrides/toggleNetworkLocalInput" passes
    // for a local sender while local input is off, but not for an external sender while external
    // input is off.
    if (parts.size() != 2 || parts.first() != QStringLiteral("overrides")) {
        return false;
    }
    const QString& name = parts.last();
    return local ? (name == QStringLiteral("networkLocalInputEnabled") || name == QStringLiteral("toggleNetworkLocalInput"))
                 : (name == QStringLiteral("networkExternalInputEnabled") || name == QStringLiteral("toggleNetworkExternalInput"));
}

// Orders results for choosing the best over several workspaces: denied and error give error, and
// ok beats both.
int rank(TovraOSCReplyStatus status)
{
    switch (status) {
    case TovraOSCReplyStatus::OK:
        return 2;
    case TovraOSCReplyStatus::Error:
        return 1;
    case TovraOSCReplyStatus::Denied:
        return 0;
    }
    return 0;
}

// UDP and plain-text senders on one host are told apart by their source ports.
quint16 sourcePortOf(const OrvOSCSocketPtr& socket)
{
    // A null socket passes through both casts as null and, like a socket of another kind, gives
    // port 0.
    if (const auto* peer = dynamic_cast<const TovraOSCUDPPeerSocket*>(socket.get())) {
        return peer->sourcePort();
    }
    if (const auto* sender = dynamic_cast<const TovraOSCPlainTextSenderSocket*>(socket.get())) {
        return sender->sourcePort();
    }
    return 0;
}

// The compact JSON text Qt writes for a payload, written directly for the kinds of value
// replies hold: Qt's way through a JSON object costs more than the rest of a request.
// False for anything else (or a key or text that is no plain case), which then takes
// Qt's way so that every other value comes out exactly as it always did.
// The text is written into one buffer through a pointer: appending piece by piece to a
// string checked its room and length on every piece, and cost as much as the lookup of
// the request.
class PayloadJsonWriter {
public:
    // Room for a usual reply at once.
    PayloadJsonWriter() { m_text.resize(256); }

    // On false the text is left half written, so the caller must drop the writer. Nested maps come
    // back here through writeValue.
    bool writeMap(const QVariantMap& map)
    {
        put(u'{');
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Qt orders the members itself; map order is the same only for ASCII keys.
            for (const QChar c : it.key()) {
                if (c.unicode() >= 0x80) {
                    return false;
                }
            }
            if (!first) {
                put(u',');
            }
            first = false;
            if (!writeString(it.key())) {
                return false;
            }
            put(u':');
            if (!writeValue(it.value())) {
                return false;
            }
        }
        put(u'}');
        return true;
    }

    QString text() &&
    {
        m_text.resize(m_size);
        return std::move(m_text);
    }

private:
    // Room for count more characters, and where they go.
    char16_t* room(qsizetype count)
    {
        // Makes room but does not count it: the caller adds to m_size after writing. The pointer
        // holds only until the next call, which may move the buffer. Doubling keeps growth rare,
        // and the second term covers one long piece: at size 256 with 250 used, 400 more need 650,
        // not 512.
        if (m_size + count > m_text.size()) {
            m_text.resize(std::max(m_text.size() * 2, m_size + count));
        }
        return reinterpret_cast<char16_t*>(m_text.data()) + m_size;
    }
    void put(char16_t c)
    {
        *room(1) = c;
        ++m_size;
    }
    void putLatin1(std::string_view text)
    {
        char16_t* out = room(qsizetype(text.size()));
        for (const char c : text) {
            *out++ = char16_t(static_cast<unsigned char>(c));
        }
        m_size += qsizetype(text.size());
    }
    void putUtf16(const char16_t* begin, const char16_t* end)
    {
        const qsizetype count = end - begin;
        std::memcpy(room(count), begin, std::size_t(count) * sizeof(char16_t));
        m_size += count;
    }
    // As QString::number writes a whole number.
    void putInteger(qint64 value)
    {
        // The longest qint64, with its minus sign, takes 20 characters, so to_chars has room and
        // its error code needs no look.
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
        putLatin1(std::string_view(digits, std::size_t(written.ptr - digits)));
    }

    template <typename List, typename Write>
    bool writeArray(const List& list, Write write)
    {
        put(u'[');
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0) {
                put(u',');
            }
            if (!write(list[i])) {
                return false;
            }
        }
        put(u']');
        return true;
    }

    bool writeValue(const QVariant& value)
    {
        // Branches on the exact stored type, so the casts on constData below read the value in
        // place, without a copy or conversion. Types that reach the default, such as unsigned
        // 64-bit numbers, which may not fit toLongLong, send the whole payload Qt's way.
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            putLatin1("null");
            return true;
        case QMetaType::Bool:
            putLatin1(value.toBool() ? "true" : "false");
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            putInteger(value.toLongLong());
            return true;
        case QMetaType::Double:
            writeDouble(value.toDouble());
            return true;
        case QMetaType::QString:
            return writeString(*static_cast<const QString*>(value.constData()));
        case QMetaType::QStringList:
            return writeArray(*static_cast<const QStringList*>(value.constData()), [this](const QString& text) { return writeString(text); });
        case QMetaType::QVariantList:
            return writeArray(*static_cast<const QVariantList*>(value.constData()), [this](const QVariant& element) { return writeValue(element); });
        case QMetaType::QVariantMap:
            return writeMap(*static_cast<const QVariantMap*>(value.constData()));
        default:
            return false;
        }
    }

    void writeDouble(double value)
    {
        if (!std::isfinite(value)) {
            putLatin1("null");
            return;
        }
        // Qt keeps a whole number that a double holds exactly as an integer.
        constexpr double exactLimit = 9007199254740992.0;  // 2^53
        // This turns 5.0 into 5, while 0.1 and 1e300 go on to the shortest form; the limit also
        // keeps the cast to qint64 within range.
        if (std::trunc(value) == value && std::abs(value) <= exactLimit) {
            putInteger(qint64(value));
            return;
        }
        const QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
        putUtf16(reinterpret_cast<const char16_t*>(text.constData()), reinterpret_cast<const char16_t*>(text.constData()) + text.size());
    }

    // False for text that is no valid UTF-16 (a lone surrogate), which Qt writes its own way.
    bool writeString(const QString& string)
    {
        static constexpr char hex[] = "0123456789abcdef";
        put(u'"');
        const char16_t* const begin = reinterpret_cast<const char16_t*>(string.constData());
        const char16_t* const end = begin + string.size();
        // Start of the run not yet written. Runs without escapes are copied in one piece: for a,
        // newline, b the loop writes a and then the escape, and b goes out after the loop.
        const char16_t* plainFrom = begin;
        for (const char16_t* at = begin; at != end; ++at) {
#ifdef __SSE2__
            // Eight characters at a time while none of them needs a look: nearly every
            // text of a reply is plain ASCII. Compared as signed numbers, everything from
            // 0x8000 up (surrogates among it) counts as below 0x20 and takes the look.
            while (end - at >= 8) {
                const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i special = _mm_or_si128(_mm_cmplt_epi16(eight, _mm_set1_epi16(0x20)),
                                                     _mm_or_si128(_mm_cmpeq_epi16(eight, _mm_set1_epi16(u'"')),
                                                                  _mm_cmpeq_epi16(eight, _mm_set1_epi16(u'\\'))));
                // Some character of the eight needs a look. The code below takes one character,
                // and the next round tries eight again from the one after it.
                if (_mm_movemask_epi8(special) != 0) {
                    break;
                }
                at += 8;
            }
            if (at == end) {
                break;
            }
#endif
            const char16_t c = *at;
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                if (c >= 0xD800 && c <= 0xDFFF) {
                    // A high surrogate must have its low one next; a low one never comes first.
                    if (c >= 0xDC00 || at + 1 == end || at[1] < 0xDC00 || at[1] > 0xDFFF) {
                        return false;
                    }
                    ++at;
                }
                continue;
            }
            // Writes the run before this character; the next run starts behind it, so the
            // character itself goes out only in its escaped form.
            putUtf16(plainFrom, at);
            plainFrom = at + 1;
            switch (c) {
            case u'"':
                putLatin1("\\\"");
                break;
            case u'\\':
                putLatin1("\\\\");
                break;
            case u'\b':
                putLatin1("\\b");
                break;
            case u'\f':
                putLatin1("\\f");
                break;
            case u'\n':
                putLatin1("\\n");
                break;
            case u'\r':
                putLatin1("\\r");
                break;
            case u'\t':
                putLatin1("\\t");
                break;
            default: {
                // Only codes below 0x20 get here, so the two leading zeros are fixed: 0x1f ends in
                // the digits 1 and f.
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                putLatin1(std::string_view(escaped, sizeof escaped));
                break;
            }
            }
        }
        putUtf16(plainFrom, end);
        put(u'"');
        return true;
    }

    QString m_text;
    qsizetype m_size = 0;
};

}  // namespace

bool TovraServer::addressCarriesPasscode(QStringView address)
{
    // Compares whole parts at any depth: "/workspace/X/connect" counts, "/connected" does not.
    for (const QStringView part : address.split(u'/')) {
        if (part == QLatin1String("connect")) {
            return true;
        }
    }
    return false;
}

TovraClientRecordPtr TovraServer::clientRecordMatchingSocket(const OrvOSCSocketPtr& socket) const
{
    const quint16 sourcePort = sourcePortOf(socket);
    for (const TovraClientRecordPtr& client : m_clients) {
        if (client->matchesSocket(socket, sourcePort)) {
            return client;
        }
    }
    return nullptr;
}

QList<TovraOSCWorkspace*> TovraServer::filterWorkspaces(const QList<TovraOSCWorkspace*>& workspaces, const QString& pattern)
{
    // Tried in this order, and the first stage with a match ends the search. With workspaces
    // displayed as "Show" and "Show.ext", the name "Show" finds only the first; the shortened
    // names are looked at only when no ID and no full name matched.
    const std::function<QString(const TovraOSCWorkspace*)> stages[] = {
        [](const TovraOSCWorkspace* workspace) { return workspace->uniqueID(); },
        [](const TovraOSCWorkspace* workspace) { return workspace->displayName(); },
        [](const TovraOSCWorkspace* workspace) { return workspace->displayNameWithoutPathExtension(); },
    };
    // A console names the workspace by its ID on every request: such a name is compared as
    // text, not matched through a pattern made for each request.
    const bool literal = TovraOSCAddressPattern::isLiteral(pattern);
    // Empty exactly when the pattern is literal, so the predicate is read below only when it is
    // set.
    const std::optional<OrvOSCPatternPredicate> predicate =
        literal ? std::nullopt : std::optional(TovraOSCAddressPattern::predicateForKey(QStringLiteral("name"), pattern));
    for (const auto& stage : stages) {
        QList<TovraOSCWorkspace*> matched;
        for (TovraOSCWorkspace* workspace : workspaces) {
            if (literal ? stage(workspace) == pattern : predicate->matches(stage(workspace))) {
                matched.append(workspace);
            }
        }
        if (!matched.isEmpty()) {
            return matched;
        }
    }
    return {};
}

void TovraServer::reply(const TovraClientRecordPtr& client, const OrvOSCMessage& message, const QVariantMap& payload, QList<QVariantMap>& payloads) const
{
    // An empty payload is how payloadWithResult says that no answer is due.
    if (payload.isEmpty()) {
        return;
    }
    payloads.append(payload);
    if (client != nullptr) {
        client->sendReplyForOSCMessage(message, payload);
    }
}

QList<QVariantMap> TovraServer::processMessage(const OrvOSCMessagePtr& message, const QList<TovraOSCWorkspace*>& workspaces)
{
    QList<QVariantMap> payloads;
    if (message == nullptr) {
        return payloads;
    }
    // An internal query skips the whole block below: no input switch, no duplicate check and no
    // client record.
    const bool internal = isInternalQuery(*message);
    const bool detail = OrvEnvironment::logLevel() >= 2;
    TovraClientRecordPtr client;
    if (!internal) {
        const OrvOSCSocketPtr replySocket = message->replySocket();
        // A message without a reply socket or host counts as local, so the local input switch
        // governs it.
        bool local = true;
        if (replySocket == nullptr || replySocket->host().isEmpty()) {
            if (detail) {
                TLog::log(QStringLiteral("OSC received from localhost:   %1").arg(loggableDescription(*message)));
            }
        } else {
            if (detail) {
                TLog::log(QStringLiteral("OSC received from %1:   %2").arg(replySocket->description(), loggableDescription(*message)));
            }
            local = replySocket->hostIsLocal();
        }
        const bool inputEnabled = m_host == nullptr || (local ? m_host->networkLocalInputEnabled() : m_host->networkExternalInputEnabled());
        // Stands before any client record is made or touched, so a blocked message leaves no trace
        // there, and its sender gets no reply.
        if (!inputEnabled && !reopensInput(message->addressParts(), local)) {
            if (detail) {
                TLog::error(QStringLiteral("Warning: Network %1 input override is set to OFF. OSC command ignored.")
                                .arg(local ? QStringLiteral("Local") : QStringLiteral("External")));
            }
            return payloads;
        }
        // Strips the prefix of an IPv4 address written in IPv6 form, before the socket is matched
        // with the known clients or kept in a new record.
        if (replySocket != nullptr && !replySocket->isTcpSocket() && replySocket->host().contains(QStringLiteral("::ffff:"))) {
            replySocket->setHost(replySocket->host().remove(QStringLiteral("::ffff:")));
        }
        const double now = m_settings.wallClock();
        client = clientRecordMatchingSocket(replySocket);
        if (client != nullptr) {
            // A repeat within the timeout is dropped without an answer. The contact time is not
            // renewed on this path, so a steadily repeated message passes again once the timeout
            // since its last accepted copy is over: with a timeout of 1 and a copy accepted at
            // 10.0, one at 10.6 is dropped and one at 11.2 passes. A different message in between
            // also lets the next copy through.
            if (client->lastContactTime() >= now - m_duplicateTimeout && client->lastMessage() != nullptr && client->lastMessage()->isEqual(*message)) {
                if (detail) {
                    TLog::log(QStringLiteral("Duplicate OSC message discarded."));
                }
                return payloads;
            }
            client->setSocket(replySocket);
        } else {
            client = std::make_shared<TovraClientRecord>(replySocket, sourcePortOf(replySocket));
            client->setServerHost(m_host);
            client->setPasscodeAttempts(passcodeAttemptsForHost(client->host()));
            m_clients.append(client);
        }
        client->setLastContactTime(now);
        client->setLastMessage(message);
    }

    QStringList parts = message->addressParts();
    // The address "/" splits into one empty part: it names nothing at all.
    if (parts.size() == 1 && parts.constFirst().isEmpty()) {
        parts.clear();
    }
    const auto errorReply = [&] {
        reply(client, *message, oscErrorPayloadWithAddress(message->addressPattern(), QString()), payloads);
        return payloads;
    };
    if (parts.isEmpty()) {
        return errorReply();
    }
    // Answering a reply could set two programs answering each other without end.
    if (parts.constFirst() == QStringLiteral("reply")) {
        return payloads;
    }
    QList<TovraOSCWorkspace*> candidates = workspaces;
    candidates.removeAll(nullptr);
    bool workspaceAddressed = false;
    if (parts.constFirst() == QStringLiteral("workspace")) {
        // An ID with no method after it names nothing to run: "/workspace/X" has two parts.
        if (parts.size() <= 2) {
            return errorReply();
        }
        candidates = filterWorkspaces(candidates, parts[1]);
        // Takes off "workspace" and the ID, so that "/workspace/X/go" leaves "go" as the key; the
        // size test above guarantees that a key remains.
        parts.remove(0, 2);
        workspaceAddressed = true;
    }
    const QString key = parts.constFirst();

    // Server methods go on without a workspace, so "/version" is answered with none open.
    if (candidates.isEmpty() && !classOscMethods().contains(key)) {
        if (detail) {
            TLog::log(QStringLiteral("No workspaces found for message: %1").arg(loggableDescription(*message)));
        }
        // Connecting to no workspace is a failure, and says so in its status.
        if (key == QStringLiteral("connect") || (m_host != nullptr && m_host->isWorkspaceOSCMethodKey(key))) {
            return errorReply();
        }
        return payloads;
    }

    TovraOSCMethodParams params;
    params.setAddressParts(parts);
    params.setArgs(message->arguments());
    params.setInternalQuery(internal);
    params.setClientRecord(client);

    QList<TovraOSCActorPtr> actors;
    // An address that names a workspace passes over the server's own methods, so
    // "/workspace/X/version" goes to that workspace's handler.
    if (!workspaceAddressed) {
        actors = TovraOSCActor::oscActorsFromTarget(shared_from_this(), params);
    }
    if (!actors.isEmpty()) {
        // workspacesValue reads this while the actors run, so it must be set before the first
        // result.
        m_availableWorkspaces = candidates;
        for (const TovraOSCActorPtr& actor : std::as_const(actors)) {
            std::optional<TovraOSCResult> best;
            // One answer per actor, whatever the number of workspaces: the best result is kept,
            // and of equal ones the first.
            for (TovraOSCWorkspace* workspace : std::as_const(candidates)) {
                // Without this the result for the previous workspace could be taken for this one.
                actor->clearResult();
                actor->params().setWorkspace(workspace);
                const std::optional<TovraOSCResult> result = actor->result();
                if (result && (!best || rank(result->status()) > rank(best->status()))) {
                    best = result;
                }
                // Stops at the first OK, which nothing can outrank. It also keeps an action from
                // running again: a window toggle run for two workspaces would undo itself.
                if (best && best->status() == TovraOSCReplyStatus::OK) {
                    break;
                }
            }
            // The loop above did nothing; a server method still runs once, with no workspace.
            if (candidates.isEmpty()) {
                actor->params().setWorkspace(nullptr);
                best = actor->result();
            }
            if (best) {
                reply(client, *message, payloadWithResult(*best, actor->path(), QString(), actor->params().deprecatedMessage()), payloads);
            }
        }
        // The list holds plain pointers, so none is kept past the request.
        m_availableWorkspaces.clear();
        return payloads;
    }

    for (TovraOSCWorkspace* workspace : std::as_const(candidates)) {
        const QString workspaceID = workspace->uniqueID();
        // Holds an answer for the workspace as a whole; it stays empty when actors were found or
        // when an internal query finds none.
        std::optional<TovraOSCResult> single;
        // Checked in this order, a remote workspace is denied even to an internal query, while one
        // closed to remote OSC still answers internal ones.
        if (workspace->isRemote()) {
            single = TovraOSCResult::denied();
        } else if (!internal && !workspace->allowsRemoteOSCConnections()) {
            single = TovraOSCResult::error();
        } else {
            // A copy for each workspace, so that what one lookup sets or moves on does not reach
            // the next.
            TovraOSCMethodParams own = params;
            own.setWorkspace(workspace);
            const QList<TovraOSCActorPtr> workspaceActors = TovraOSCActor::oscActorsFromTarget(workspace->oscHandler(), std::move(own));
            if (!workspaceActors.isEmpty()) {
                if (client != nullptr) {
                    client->subscribeToWorkspace(workspace);
                }
                // The bracket a GO has too, so that outputs started by one message start together.
                OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraStartSyncedActions"), workspace);
                // Runs every actor before any reply is sent; the results are read again after the
                // closing notification, so sending does not stretch the bracket.
                for (const TovraOSCActorPtr& actor : workspaceActors) {
                    actor->setStateController(workspace->oscStateController());
                    actor->result();
                }
                OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraStopSyncedActions"), workspace);
                for (const TovraOSCActorPtr& actor : workspaceActors) {
                    const std::optional<TovraOSCResult> result = actor->result();
                    if (!result) {
                        continue;
                    }
                    // Answered under /workspace/{ID}/…, except to the program asking itself.
                    const QString path = internal ? actor->path() : actor->pathBelow({u"workspace", workspaceID});
                    reply(client, *message, payloadWithResult(*result, path, workspaceID, actor->params().deprecatedMessage()), payloads);
                }
                continue;
            }
            // Past this point client is set, as only internal queries lack one.
            if (internal) {
                continue;
            }
            // No method matched, so the message itself is offered to the workspace, which takes
            // Control access. The client is subscribed only if the workspace accepts it.
            const RemoteAccessMask mask = RemoteAccessController::accessMaskForClientRecord(client.get(), workspace);
            if (RemoteAccessController::shouldAllowAccess(RemoteAccessLevel::Control, mask)) {
                if (workspace->captureOrHandleOSCMessage(message)) {
                    client->subscribeToWorkspace(workspace);
                    single = TovraOSCResult::ok();
                } else {
                    single = TovraOSCResult::error();
                }
            } else {
                single = TovraOSCResult::denied();
            }
        }
        if (single) {
            reply(client, *message, payloadWithResult(*single, payloadAddressForMessage(*message, workspaceID), workspaceID, std::nullopt), payloads);
        }
    }
    return payloads;
}

// ---- Payloads ---------------------------------------------------------------------------

namespace {

// The members go in in their key order, each at the end: a map built this way makes no
// search and no second write of the status.
QVariantMap payloadWithStatus(const QString& address, const QString& workspaceID, const QString& status, const QVariant& data)
{
    // The keys sort as address, data, status, workspace_id, so inserting in that order makes each
    // hint right. A wrong hint would still give a correct map, only more slowly.
    std::map<QString, QVariant> payload;
    payload.emplace_hint(payload.end(), QStringLiteral("address"), address);
    // An invalid value means no data, and the member is left out instead of written as null.
    if (data.isValid()) {
        payload.emplace_hint(payload.end(), QStringLiteral("data"), data);
    }
    payload.emplace_hint(payload.end(), QStringLiteral("status"), status);
    if (!workspaceID.isEmpty()) {
        payload.emplace_hint(payload.end(), QStringLiteral("workspace_id"), workspaceID);
    }
    return QVariantMap(std::move(payload));
}

}  // namespace

QVariantMap TovraServer::oscPayloadWithAddress(const QString& address, const QString& workspaceID, const QVariant& data)
{
    return payloadWithStatus(address, workspaceID, QStringLiteral("ok"), data);
}

QVariantMap TovraServer::oscErrorPayloadWithAddress(const QString& address, const QString& workspaceID)
{
    return payloadWithStatus(address, workspaceID, QStringLiteral("error"), QVariant());
}

QVariantMap TovraServer::oscDeniedPayloadWithAddress(const QString& address, const QString& workspaceID)
{
    return payloadWithStatus(address, workspaceID, QStringLiteral("denied"), QVariant());
}

QString TovraServer::payloadAddressForMessage(const OrvOSCMessage& message, const QString& workspaceID)
{
    if (workspaceID.isEmpty()) {
        return message.addressPattern();
    }
    return payloadAddressWithAddressParts(message.addressParts(), workspaceID);
}

QString TovraServer::payloadAddressWithAddressParts(QStringList parts, const QString& workspaceID)
{
    // A full workspace address is kept, with the name the sender used; otherwise "/go" for ID X
    // becomes "/workspace/X/go". The ID is put in front first, as each prepend goes before the
    // last.
    if (!(parts.size() >= 3 && parts.first() == QStringLiteral("workspace"))) {
        parts.prepend(workspaceID);
        parts.prepend(QStringLiteral("workspace"));
    }
    return QStringLiteral("/") + parts.join(u'/');
}

std::optional<QString> TovraServer::jsonStringForPayload(const QVariantMap& payload)
{
    if (PayloadJsonWriter writer; writer.writeMap(payload)) {
        return std::move(writer).text();
    }
    try {
        const QJsonObject object = QJsonObject::fromVariantMap(payload);
        // Values JSON cannot hold come out as null; such a payload is not written.
        for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
            if (it.value().isValid() && object.value(it.key()).isNull() && !it.value().isNull()) {
                if (OrvEnvironment::logLevel() >= 1) {
                    TLog::error(QStringLiteral("Error: TovraServer unable to serialize payload for JSON - value of %1 has no JSON form").arg(it.key()));
                }
                return std::nullopt;
            }
        }
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (json.isEmpty()) {
            return std::nullopt;
        }
        return QString::fromUtf8(json);
    } catch (const std::exception& caught) {
        TLog::exception(caught, QStringLiteral("Error: Unable to create JSON string for payload"));
        return std::nullopt;
    }
}

QVariantMap TovraServer::payloadWithResult(const TovraOSCResult& result, const QString& address, const QString& workspaceID,
                                           const std::optional<QString>& deprecatedWarning) const
{
    switch (result.status()) {
    case TovraOSCReplyStatus::OK: {
        // Silence is the usual answer to a command that worked; reply drops the empty map. Errors
        // and denials are answered even with m_alwaysReply off.
        if (!result.data().isValid() && !m_alwaysReply) {
            return {};
        }
        QVariantMap payload = oscPayloadWithAddress(address, workspaceID, result.data());
        // Only an OK answer that is sent carries the warning; otherwise it is neither added nor
        // logged.
        if (deprecatedWarning) {
            if (OrvEnvironment::logLevel() >= 1) {
                TLog::log(*deprecatedWarning);
            }
            payload.insert(QStringLiteral("deprecated"), true);
            payload.insert(QStringLiteral("warning"), *deprecatedWarning);
        }
        return payload;
    }
    case TovraOSCReplyStatus::Error:
        return oscErrorPayloadWithAddress(address, workspaceID);
    case TovraOSCReplyStatus::Denied:
        return oscDeniedPayloadWithAddress(address, workspaceID);
    }
    return {};
}
