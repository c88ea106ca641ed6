/*
 * Handles the requests by which a remote client connects to a workspace, subscribes to playback
 * events and chooses the format they arrive in. The functions keep no state of their own: the
 * outcome is stored in the client record that comes with the request parameters. Connecting runs
 * in a fixed order: read the passcode, ask the record whether an attempt is allowed, look up the
 * entry, then record the result. Subscribing leaves the reading of the address to
 * TovraPlaybackEvent and passes the resulting set on to the record.
 */
#include "remote/TovraWorkspaceOSCMethods.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraServer.h"

#include <cmath>

std::vector<TovraOSCMethodPtr> TovraWorkspaceOSCMethods::methods()
{
    using M = TovraOSCMethod;
    using T = TovraOSCMethodType;
    return {
        M::methodWithKey(QStringLiteral("connect"), T::Action, RemoteAccessLevel::None, {.supportsUndo = false}),
        M::methodWithKey(QStringLiteral("listen"), T::Action, RemoteAccessLevel::View, {.supportsUndo = false}),
        M::methodWithKey(QStringLiteral("ignore"), T::Action, RemoteAccessLevel::View, {.supportsUndo = false}),
        M::methodWithKey(QStringLiteral("eventFormat"), T::ReadWrite, RemoteAccessLevel::View, {.supportsUndo = false}),
    };
}

bool TovraWorkspaceOSCMethods::isRemoteControlKey(const QString& key)
{
    // These are the same keys, in the same case, as in methods(); a key added there needs adding
    // here as well.
    return key == QStringLiteral("connect") || key == QStringLiteral("listen") || key == QStringLiteral("ignore") || key == QStringLiteral("eventFormat");
}

namespace {

// The passcode a "connect" argument stands for: a string as it is, a whole number in
// four digits, the empty string without an argument; none for anything else.
std::optional<QString> passcodeArgument(const QVariantList& args)
{
    if (args.isEmpty()) {
        return QString(QLatin1String(""));
    }
    const QVariant& first = args.first();
    if (first.typeId() == QMetaType::QString) {
        return first.toString();
    }
    if (TovraOSCMethodParams::isKindOfOSCArg(first, TovraOSCArgType::Number)) {
        bool ok = false;
        const double value = first.toDouble(&ok);
        // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot
        // overflow. A number loses its leading zeros on the way, so 42 becomes "0042" again; 12345
        // stays "12345", and 4.5 is no passcode.
        if (ok && std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
            return QStringLiteral("%1").arg(static_cast<long long>(value), 4, 10, QLatin1Char('0'));
        }
    }
    return std::nullopt;
}

}  // namespace

QVariant TovraWorkspaceOSCMethods::connect(const TovraOSCMethodParams& params, const OSCAccessSettings* settings, const QString& workspaceID)
{
    const TovraClientRecordPtr& client = params.clientRecord();
    if (client == nullptr || workspaceID.isEmpty()) {
        return kTovraOSCReplyStatusError;
    }
    const std::optional<QString> passcode = passcodeArgument(params.args());
    if (!passcode) {
        client->setConnectedPasscode(std::nullopt, workspaceID);
        return kTovraOSCReplyStatusError;
    }
    // Asked before the lookup, so a denied reply does not tell whether the passcode was right.
    if (!client->canAttemptConnectWithPasscode(*passcode, workspaceID)) {
        return kTovraOSCReplyStatusDenied;
    }
    // Without settings there is no entry, and the answer is the same as for an unknown passcode.
    const std::optional<RemoteAccessPasscodeEntry> entry = settings != nullptr ? settings->passcodeEntryWithPasscode(*passcode) : std::nullopt;
    if (!entry) {
        client->setConnectedPasscode(std::nullopt, workspaceID);
        return QStringLiteral("badpass");
    }
    if (passcode->isEmpty() || !entry->canView()) {
        // Connected, but proof of nothing: the attempts counted so far stand, or one such
        // connect between guesses would lift the limit on guessing.
        client->setConnectedPasscode(*passcode, workspaceID);
    } else {
        client->didConnectWithPasscode(*passcode, workspaceID);
    }
    // Edit and control are reported only along with view, so an entry without view answers "ok:"
    // whatever else it allows.
    if (!entry->canView()) {
        return QStringLiteral("ok:");
    }
    QString rights = QStringLiteral("ok:view");
    if (entry->canEdit()) {
        rights += QStringLiteral("|edit");
    }
    if (entry->canControl()) {
        rights += QStringLiteral("|control");
    }
    return rights;
}

QVariant TovraWorkspaceOSCMethods::listen(const TovraOSCMethodParams& params, const QString& workspaceID, bool listening)
{
    const TovraClientRecordPtr& client = params.clientRecord();
    // Takes what follows the key: ".../listen/go/name" leaves "go", "name" and gives 2001. With
    // nothing after the key the list is empty, which selects all events.
    const QSet<unsigned> events = TovraPlaybackEvent::subscriptionsForAddressParts(params.addressParts().mid(params.keyIndex() + 1));
    if (events.isEmpty() || client == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    if (listening) {
        client->listenForPlaybackEvents(events, workspaceID);
    } else {
        client->ignorePlaybackEvents(events, workspaceID);
    }
    return kTovraOSCReplyStatusOK;
}

QVariant TovraWorkspaceOSCMethods::eventFormat(const TovraOSCMethodParams& params)
{
    const TovraClientRecordPtr& client = params.clientRecord();
    if (client == nullptr || client->eventFormat() == nullptr) {
        return QString(QLatin1String(""));
    }
    return client->eventFormat()->rawFormat();
}

bool TovraWorkspaceOSCMethods::setEventFormat(const TovraOSCMethodParams& params)
{
    const TovraClientRecordPtr& client = params.clientRecord();
    // value(0) yields an invalid variant when there are no arguments, so that case fails the type
    // test below.
    const QVariant first = params.args().value(0);
    if (client == nullptr || first.typeId() != QMetaType::QString) {
        return false;
    }
    const QString text = first.toString();
    TovraClientReplyFormatPtr format;
    if (!text.isEmpty()) {
        format = TovraClientReplyFormat::replyFormatWithString(text);
        // Returning here leaves the client's earlier format in place. An empty text skips the
        // parsing, and the null format then clears the old one.
        if (format == nullptr) {
            return false;
        }
    }
    // Logging has to come before setEventFormat, which is given the format by move.
    if (OrvEnvironment::logLevel() >= 1) {
        TLog::log(QStringLiteral("%1 set event format to: %2").arg(client->description(), format != nullptr ? format->description() : QStringLiteral("(null)")));
    }
    client->setEventFormat(std::move(format));
    return true;
}
