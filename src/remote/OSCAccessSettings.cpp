#include "remote/OSCAccessSettings.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "remote/TovraOSCWorkspace.h"
#include "remote/TovraServer.h"

#include <QSet>

OSCAccessSettings::OSCAccessSettings(TovraOSCWorkspace* workspace) : m_workspace(workspace) { resetToDefaults(); }

void OSCAccessSettings::record(const QString& undoDescription)
{
    if (m_recorder) {
        m_recorder(undoDescription);
    }
}

void OSCAccessSettings::resetToDefaults()
{
    const bool allowBefore = allowRemoteConnections();
    const quint16 oscBefore = m_oscListenerPort;
    const quint16 plainBefore = m_udpPlainTextPort;
    m_allowRemoteConnections = true;
    m_oscListenerPort = defaultOSCListenerPort;
    m_udpPlainTextPort = defaultUDPPlainTextPort;
    m_entries = {RemoteAccessPasscodeEntry(QString(QLatin1String("")), RemoteAccess::noMask)};
    m_entries.append(RemoteAccessPasscodeEntry(uniqueUnusedPasscodeString().value_or(QStringLiteral("0000")), RemoteAccess::fullMask));
    record(QStringLiteral("reset OSC access settings to defaults"));
    notifyIfAllowDidChangeFrom(allowBefore);
    if (oscBefore != m_oscListenerPort) {
        OrvNotificationCenter::defaultCenter().post(oscListenerPortDidChangeNotification(), this);
    }
    if (plainBefore != m_udpPlainTextPort) {
        OrvNotificationCenter::defaultCenter().post(udpPlainTextPortDidChangeNotification(), this);
    }
}

bool OSCAccessSettings::allowRemoteConnections() const
{
    if (m_workspace != nullptr && m_workspace->isRemote()) {
        return false;
    }
    return m_allowRemoteConnections;
}

void OSCAccessSettings::notifyIfAllowDidChangeFrom(bool before)
{
    if (before != allowRemoteConnections()) {
        OrvNotificationCenter::defaultCenter().post(allowOSCConnectionsDidChangeNotification(), this);
    }
}

void OSCAccessSettings::setAllowRemoteConnections(bool allow)
{
    const bool before = allowRemoteConnections();
    if (allow == before) {
        return;
    }
    m_allowRemoteConnections = allow;
    record(QStringLiteral("%1 OSC connections").arg(allow ? QStringLiteral("allow") : QStringLiteral("disable")));
    notifyIfAllowDidChangeFrom(before);
}

bool OSCAccessSettings::setPort(quint16* stored, long long port, quint16 defaultPort, quint16 otherPort, const QString& usedByOther,
                                const QString& notification, const QString& undoDescription, OrvError* error)
{
    if (port == 0) {
        port = defaultPort;
    }
    const auto refuse = [&](const QString& message) {
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, message);
        }
        return false;
    };
    if (port == otherPort) {
        return refuse(usedByOther.arg(port));
    }
    if (port != defaultPort) {
        OrvError invalid;
        if (!TovraServer::customPortIsValidForOSC(port, &invalid)) {
            return refuse(invalid.message());
        }
    }
    const quint16 before = *stored;
    *stored = static_cast<quint16>(port);
    record(undoDescription);
    if (before != *stored) {
        OrvNotificationCenter::defaultCenter().post(notification, this);
    }
    return true;
}

bool OSCAccessSettings::setOscListenerPort(long long port, OrvError* error)
{
    return setPort(&m_oscListenerPort, port, defaultOSCListenerPort, m_udpPlainTextPort,
                   QStringLiteral("Port %1 is already used by this workspace for Plain Text UDP. Please select another number."),
                   oscListenerPortDidChangeNotification(), QStringLiteral("change OSC TCP/UDP Listening Port"), error);
}

bool OSCAccessSettings::setUdpPlainTextPort(long long port, OrvError* error)
{
    return setPort(&m_udpPlainTextPort, port, defaultUDPPlainTextPort, m_oscListenerPort,
                   QStringLiteral("Port %1 is already used by this workspace for TCP/UDP listening. Please select another number."),
                   udpPlainTextPortDidChangeNotification(), QStringLiteral("change OSC UDP Plain Text Port"), error);
}

RemoteAccessMask OSCAccessSettings::accessMaskForPasscode(const QString& passcode) const
{
    const std::optional<RemoteAccessPasscodeEntry> entry = passcodeEntryWithPasscode(passcode);
    return entry ? entry->accessMask() : RemoteAccess::noMask;
}

std::optional<RemoteAccessPasscodeEntry> OSCAccessSettings::passcodeEntryWithPasscode(const QString& passcode) const
{
    const std::optional<qsizetype> index = indexOfPasscode(passcode);
    return index ? std::optional(m_entries[*index]) : std::nullopt;
}

std::optional<qsizetype> OSCAccessSettings::indexOfPasscode(const QString& passcode) const
{
    if (passcode.isNull()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].passcode() == passcode) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<QString> OSCAccessSettings::uniqueUnusedPasscodeString() const
{
    // Random draws find a free passcode at once while few are taken; once the table is
    // nearly full a scan from a random start finds one, or proves there is none, instead
    // of drawing for ever.
    QSet<QString> used;
    for (const RemoteAccessPasscodeEntry& entry : m_entries) {
        used.insert(entry.passcode());
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString candidate = RemoteAccessPasscodeEntry::randomPasscodeString();
        if (!used.contains(candidate)) {
            return candidate;
        }
    }
    const int start = RemoteAccessPasscodeEntry::randomPasscodeString().toInt();
    for (int offset = 0; offset < 10000; ++offset) {
        const QString candidate = QStringLiteral("%1").arg((start + offset) % 10000, 4, 10, QLatin1Char('0'));
        if (!used.contains(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> OSCAccessSettings::addPasscodeEntry()
{
    const std::optional<QString> passcode = uniqueUnusedPasscodeString();
    if (!passcode) {
        TLog::error(QStringLiteral("Error: no unused passcode is left for a new passcode entry."));
        return std::nullopt;
    }
    m_entries.append(RemoteAccessPasscodeEntry(*passcode, RemoteAccess::fullMask));
    // The passcode itself stays out of the undo history, which others can read.
    record(QStringLiteral("add passcode"));
    return passcode;
}

bool OSCAccessSettings::setPasscodeForEntryAt(qsizetype index, const QString& typed)
{
    if (index < 0 || index >= m_entries.size() || m_entries[index].isNoPasscodeEntry()) {
        return false;
    }
    QString cleaned = typed;
    cleaned.remove(u' ').remove(u'\n').remove(u'\r').remove(u'\t');
    cleaned.truncate(4);
    if (!RemoteAccessPasscodeEntry::isValidPasscodeString(cleaned) || indexOfPasscode(cleaned)) {
        return false;
    }
    m_entries[index].setPasscode(cleaned);
    record(QStringLiteral("set remote access passcode"));
    return true;
}

bool OSCAccessSettings::setRight(qsizetype index, RemoteAccessMask bit, bool can, const char* right)
{
    if (index < 0 || index >= m_entries.size()) {
        return false;
    }
    RemoteAccessPasscodeEntry& entry = m_entries[index];
    const RemoteAccessMask mask = can ? (entry.accessMask() | bit) : (entry.accessMask() & ~bit);
    if (mask == entry.accessMask()) {
        return false;
    }
    entry.setAccessMask(mask);
    record(QStringLiteral("set remote access passcode '%1' permission to %2").arg(QLatin1String(right), can ? QStringLiteral("YES") : QStringLiteral("NO")));
    return true;
}

bool OSCAccessSettings::setCanViewForEntryAt(qsizetype index, bool can) { return setRight(index, RemoteAccess::viewMask, can, "view"); }
bool OSCAccessSettings::setCanEditForEntryAt(qsizetype index, bool can) { return setRight(index, RemoteAccess::editMask, can, "edit"); }
bool OSCAccessSettings::setCanControlForEntryAt(qsizetype index, bool can) { return setRight(index, RemoteAccess::controlMask, can, "control"); }

bool OSCAccessSettings::deletePasscodeEntryAt(qsizetype index)
{
    if (index < 0 || index >= m_entries.size() || m_entries[index].isNoPasscodeEntry()) {
        return false;
    }
    m_entries.removeAt(index);
    record(QStringLiteral("delete passcode"));
    return true;
}

QVariantMap OSCAccessSettings::state() const
{
    QVariantList entries;
    for (const RemoteAccessPasscodeEntry& entry : m_entries) {
        entries.append(QVariantMap{{QStringLiteral("passcode"), entry.passcode()}, {QStringLiteral("accessMask"), QVariant::fromValue<qulonglong>(entry.accessMask())}});
    }
    return {{QStringLiteral("allowRemoteConnections"), m_allowRemoteConnections},
            {QStringLiteral("oscListenerPort"), m_oscListenerPort},
            {QStringLiteral("udpPlainTextPort"), m_udpPlainTextPort},
            {QStringLiteral("passcodeEntries"), entries}};
}

namespace {

std::optional<QList<RemoteAccessPasscodeEntry>> entriesFromState(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QList<RemoteAccessPasscodeEntry> entries;
    QSet<QString> taken;
    for (const QVariant& item : value.toList()) {
        const QVariantMap map = item.toMap();
        // An entry without a passcode is no entry at all.
        if (!map.contains(QStringLiteral("passcode"))) {
            continue;
        }
        const QString passcode = map.value(QStringLiteral("passcode")).toString();
        if (!passcode.isEmpty() && !RemoteAccessPasscodeEntry::isValidPasscodeString(passcode)) {
            continue;
        }
        // Passcodes stay unique, so that a passcode names one set of rights.
        if (!taken.contains(passcode)) {
            taken.insert(passcode);
            entries.append(RemoteAccessPasscodeEntry(passcode, map.value(QStringLiteral("accessMask")).toULongLong()));
        }
    }
    return entries;
}

std::optional<quint16> portFromState(const QVariant& value)
{
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    return ok && port >= 0 && port <= 65535 ? std::optional<quint16>(static_cast<quint16>(port)) : std::nullopt;
}

}  // namespace

void OSCAccessSettings::setState(const QVariantMap& state)
{
    const bool allowBefore = allowRemoteConnections();
    const quint16 oscBefore = m_oscListenerPort;
    const quint16 plainBefore = m_udpPlainTextPort;
    if (state.contains(QStringLiteral("allowRemoteConnections"))) {
        m_allowRemoteConnections = state.value(QStringLiteral("allowRemoteConnections")).toBool();
    }
    if (const auto port = portFromState(state.value(QStringLiteral("oscListenerPort")))) {
        m_oscListenerPort = *port;
    }
    if (const auto port = portFromState(state.value(QStringLiteral("udpPlainTextPort")))) {
        m_udpPlainTextPort = *port;
    }
    if (const auto entries = entriesFromState(state.value(QStringLiteral("passcodeEntries")))) {
        m_entries = *entries;
    }
    if (m_workspace == nullptr) {
        return;
    }
    notifyIfAllowDidChangeFrom(allowBefore);
    if (oscBefore != m_oscListenerPort) {
        OrvNotificationCenter::defaultCenter().post(oscListenerPortDidChangeNotification(), this);
    }
    if (plainBefore != m_udpPlainTextPort) {
        OrvNotificationCenter::defaultCenter().post(udpPlainTextPortDidChangeNotification(), this);
    }
}

QVariantMap OSCAccessSettings::migratedSettingsState(const QVariantMap& oldSettings, long long fromBuildNumber) const
{
    if (fromBuildNumber > 4999) {
        return {};
    }
    const QVariantMap old = oldSettings.value(QStringLiteral("OSC Controls")).toMap();
    if (OrvEnvironment::logLevel() >= 3) {
        // The old dictionary holds a passcode, which stays out of the log.
        TLog::log(QStringLiteral("Migrating OSC Controls passcode state into Remote Access settings from build number %1").arg(fromBuildNumber));
        if (!oldSettings.contains(QStringLiteral("OSC Controls"))) {
            TLog::error(QStringLiteral("Error: expected 'OSC Controls' key is missing from state"));
        }
    }
    const bool usePasscode = old.value(QStringLiteral("usePasscode")).toBool();
    const QString oldPasscode = old.value(QStringLiteral("passcode")).toString();
    QString passcode = oldPasscode;
    if (!RemoteAccessPasscodeEntry::isValidPasscodeString(passcode)) {
        passcode = RemoteAccessPasscodeEntry::randomPasscodeString();
    }
    QVariantMap migrated = state();
    migrated.insert(QStringLiteral("allowRemoteConnections"), old.value(QStringLiteral("useOSC")).toBool());
    const auto mask = [](bool full) { return QVariant::fromValue<qulonglong>(full ? RemoteAccess::fullMask : RemoteAccess::noMask); };
    migrated.insert(QStringLiteral("passcodeEntries"),
                    QVariantList{QVariantMap{{QStringLiteral("passcode"), QString(QLatin1String(""))}, {QStringLiteral("accessMask"), mask(!usePasscode)}},
                                 QVariantMap{{QStringLiteral("passcode"), passcode}, {QStringLiteral("accessMask"), mask(usePasscode)}}});
    return {{keyForState(), migrated}};
}
