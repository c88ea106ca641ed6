/*
 * Declares the OSC methods the server answers itself and carries them out: reading a value,
 * setting one or running an action. The method table gives each key its kind and access level, and
 * the functions below pick their branch by comparing that key. Values come from the host object,
 * from the server's own fields or from the record of the asking client, and either the host or the
 * client may be null. The workspace list relies on processMessage having filled
 * m_availableWorkspaces for the length of the request.
 */
#include "remote/TovraServer.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCWorkspace.h"

#include <QDir>

#include <limits>

const TovraOSCMethodTable& TovraServer::classOscMethods()
{
    using M = TovraOSCMethod;
    using T = TovraOSCMethodType;
    using L = RemoteAccessLevel;
    const auto method = [](const char* key, T type, L access, bool internalQuery) {
        return M::methodWithKey(QString::fromLatin1(key), type, access, {.supportsInternalQuery = internalQuery, .supportsUndo = false});
    };
    // Built on the first call and shared from then on. A row alone does nothing: a readable key
    // needs a branch in oscValueForActor, a writable one also in setOscValueForActor, and an
    // action in performOscActionForActor, or the request ends in their closing error or false.
    static const TovraOSCMethodTable table = M::dictionaryFromMethodsArray({
        M::namespaceWithKey(QStringLiteral("overrides")),
        method("replyFormat", T::ReadWrite, L::View, false),
        method("updates", T::ReadWrite, L::View, false),
        method("udpKeepAlive", T::ReadWrite, L::View, false),
        method("forgetMeNot", T::ReadWrite, L::View, false),
        method("udpReplyPort", T::ReadWrite, L::View, false),
        method("disconnect", T::Action, L::View, false),
        method("version", T::ReadOnly, L::None, true),
        method("workspaces", T::ReadOnly, L::None, false),
        method("fontNames", T::ReadOnly, L::View, false),
        method("fontFamiliesAndStyles", T::ReadOnly, L::View, false),
        method("alwaysReply", T::ReadWrite, L::View, true),
        method("toggleOverrideWindow", T::Action, L::EditOrControl, false),
        method("toggleTimecodeWindow", T::Action, L::EditOrControl, false),
        method("overrideWindow", T::ReadWrite, L::EditOrControl, true),
        method("timecodeWindow", T::ReadWrite, L::EditOrControl, true),
        method("workingDirectory", T::ReadOnly, L::Edit, true),
    });
    return table;
}

QList<TovraOSCActorPtr> TovraServer::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                        const std::shared_ptr<TovraOSCHandler>& self)
{
    // The namespace part is used up here: for "/overrides/x" the index moves on from "overrides"
    // to "x", which the overrides object then resolves. Without the step it would be asked for its
    // own namespace name. Other keys get one actor aimed at the server itself.
    if (method->key() == QStringLiteral("overrides")) {
        params.setKeyIndex(params.keyIndex() + 1);
        return TovraOSCActor::oscActorsFromTarget(m_host != nullptr ? m_host->overrideOSCHandler() : nullptr, params);
    }
    return {TovraOSCActor::actorWithMethod(method, params, self)};
}

QVariantList TovraServer::workspacesValue(const TovraOSCActor& actor)
{
    (void)actor;
    // Asked once, before the loop, since the answer is the same for each entry. shared_from_this
    // needs the server to be owned by a shared_ptr.
    const QVariant version = TovraOSCMethodParams::paramsWithKey(QStringLiteral("version")).valueForFirstActorInTarget(shared_from_this());
    QVariantList list;
    for (TovraOSCWorkspace* workspace : std::as_const(m_availableWorkspaces)) {
        if (!workspace->allowsRemoteOSCConnections()) {
            continue;
        }
        list.append(QVariantMap{{QStringLiteral("uniqueID"), workspace->uniqueID()},
                                {QStringLiteral("displayName"), workspace->displayName()},
                                {QStringLiteral("port"), workspace->oscListenerPort()},
                                {QStringLiteral("udpReplyPort"), m_settings.udpReplyPort},
                                {QStringLiteral("version"), version}});
    }
    return list;
}

QVariant TovraServer::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.effectiveMethod()->key();
    const TovraClientRecordPtr& client = actor.params().clientRecord();
    if (key == QStringLiteral("version")) {
        const QString version = m_host != nullptr ? m_host->shortVersionString() : QString();
        return version.isEmpty() ? QStringLiteral("unknown") : version;
    }
    if (key == QStringLiteral("workspaces")) {
        // Goes through the normal lookup instead of calling the host, so a version that comes back
        // invalid or as a bare status turns the whole list into an error.
        const QVariant version = TovraOSCMethodParams::paramsWithKey(QStringLiteral("version")).valueForFirstActorInTarget(shared_from_this());
        if (!version.isValid() || tovraOSCReplyStatusOfValue(version)) {
            return kTovraOSCReplyStatusError;
        }
        return workspacesValue(actor);
    }
    if (key == QStringLiteral("alwaysReply")) {
        return m_alwaysReply;
    }
    if (key == QStringLiteral("workingDirectory")) {
        return QDir::currentPath();
    }
    if (key == QStringLiteral("fontNames")) {
        QStringList names = m_host != nullptr ? m_host->fontNames() : QStringList();
        names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
        return names;
    }
    if (key == QStringLiteral("fontFamiliesAndStyles")) {
        return m_host != nullptr ? m_host->fontFamiliesAndStyles() : QVariantMap();
    }
    if (key == QStringLiteral("overrideWindow")) {
        return m_host != nullptr && m_host->overrideWindowVisible();
    }
    if (key == QStringLiteral("timecodeWindow")) {
        return m_host != nullptr && m_host->timecodeWindowVisible();
    }
    // The keys below are kept per client. An internal query has no record, so it gets an error
    // here, while the keys above can still answer it.
    if (client == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("replyFormat")) {
        // No format reads as empty text, the same text that clears the format when it is set.
        return client->replyFormat() != nullptr ? client->replyFormat()->rawFormat() : QString(QLatin1String(""));
    }
    if (key == QStringLiteral("updates")) {
        return client->wantsUpdates();
    }
    if (key == QStringLiteral("udpKeepAlive") || key == QStringLiteral("forgetMeNot")) {
        return client->udpKeepAlive();
    }
    if (key == QStringLiteral("udpReplyPort")) {
        return client->udpReplyPort();
    }
    return kTovraOSCReplyStatusError;
}

bool TovraServer::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.effectiveMethod()->key();
    const TovraOSCMethodParams& params = actor.params();
    // Without arguments this is an invalid QVariant, not an out-of-range read.
    const QVariant first = params.args().value(0);
    const TovraClientRecordPtr& client = params.clientRecord();
    // Applies the value only when it differs from the current one, so showing a window that is
    // already visible calls no setter on the host, yet still counts as success.
    const auto setBoolean = [&](bool current, const std::function<void(bool)>& apply) {
        return TovraOSCActor::setBooleanWithArgument(first, current, [&](bool value) {
            if (value != current) {
                apply(value);
            }
            return true;
        });
    };
    if (key == QStringLiteral("alwaysReply")) {
        return setBoolean(m_alwaysReply, [this](bool value) { m_alwaysReply = value; });
    }
    if (key == QStringLiteral("overrideWindow")) {
        // The null test comes first because the arguments of setBoolean already read from the
        // host.
        return m_host != nullptr && setBoolean(m_host->overrideWindowVisible(), [this](bool value) { m_host->setOverrideWindowVisible(value); });
    }
    if (key == QStringLiteral("timecodeWindow")) {
        return m_host != nullptr && setBoolean(m_host->timecodeWindowVisible(), [this](bool value) { m_host->setTimecodeWindowVisible(value); });
    }
    if (client == nullptr) {
        return false;
    }
    if (key == QStringLiteral("replyFormat")) {
        // A number is refused, not turned into text; so is a request without arguments.
        if (first.typeId() != QMetaType::QString) {
            return false;
        }
        const QString text = first.toString();
        if (text.isEmpty()) {
            client->setReplyFormat(nullptr);
            return true;
        }
        // Text that gives no format leaves the client's old one in place.
        TovraClientReplyFormatPtr format = TovraClientReplyFormat::replyFormatWithString(text);
        if (format == nullptr) {
            return false;
        }
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::log(QStringLiteral("%1 set reply format to: %2").arg(client->description(), format->description()));
        }
        client->setReplyFormat(std::move(format));
        return true;
    }
    if (key == QStringLiteral("updates")) {
        return setBoolean(client->wantsUpdates(), [&](bool value) { client->setWantsUpdates(value); });
    }
    if (key == QStringLiteral("udpKeepAlive") || key == QStringLiteral("forgetMeNot")) {
        return setBoolean(client->udpKeepAlive(), [&](bool value) { client->setUdpKeepAlive(value); });
    }
    if (key == QStringLiteral("udpReplyPort")) {
        const std::optional<std::int64_t> port = params.integerArgAtIndex(0);
        // Checked before the narrowing cast: 70000 would otherwise wrap to 4464. Zero is accepted.
        if (!port || *port < 0 || *port > 65535) {
            return false;
        }
        client->setUdpReplyPort(static_cast<quint16>(*port));
        return true;
    }
    // "workingDirectory" is read-only: no remote request changes the process's current
    // directory, which every relative path of the running show depends on.
    return false;
}

QVariant TovraServer::performOscActionForActor(const TovraOSCActor& actor)
{
    const QString key = actor.effectiveMethod()->key();
    if (key == QStringLiteral("disconnect")) {
        const TovraClientRecordPtr& client = actor.params().clientRecord();
        if (client != nullptr) {
            // Only the list lets go of the record. The request still holds its own pointer, so the
            // reply can go out, and the sender's next message makes a new record.
            m_clients.removeAll(client);
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("toggleOverrideWindow")) {
        // Without a host there is no window to flip, yet the action still reports OK, unlike
        // setting overrideWindow, which fails.
        if (m_host != nullptr) {
            m_host->setOverrideWindowVisible(!m_host->overrideWindowVisible());
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("toggleTimecodeWindow")) {
        if (m_host != nullptr) {
            m_host->setTimecodeWindowVisible(!m_host->timecodeWindowVisible());
        }
        return kTovraOSCReplyStatusOK;
    }
    return kTovraOSCReplyStatusError;
}
