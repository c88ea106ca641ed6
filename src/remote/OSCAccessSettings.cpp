/*
 * Holds a workspace's OSC network settings in plain members and keeps them in step with the
 * workspace's state collection. An edit made here checks its input, changes the member and then
 * calls record(), which writes the state inside a transaction and tells the recorder. Values that
 * come in through setState() or a collection pass through shared parsers instead and are not
 * recorded, so loading adds no undo step. Code that may change the flag or a port copies the old
 * values first, since the notifications are posted by comparing before with after. Warnings are
 * worked out on demand from the ports, the flag and the supplied inputs, then cached, so a change
 * to any of these has to drop the cache.
 */
#include "remote/OSCAccessSettings.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"
#include "remote/TovraOSCWorkspace.h"
#include "remote/AccessSettingsCollection.h"
#include "remote/TovraServer.h"
#include "state/StateController.h"

#include <QSet>

// Warnings hold their source weakly, and the pane is a member of its workspace: this
// stands in for it, lives exactly as long as it and so expires with it.
class OSCAccessSettings::WarningSource : public TovraWarningSource {
public:
    explicit WarningSource(const OSCAccessSettings* settings) : m_settings(settings) {}
    QString warningSourceID() const override { return OSCAccessSettings::settingsIdentifier(); }
    void fillInDetailsForWarning(TovraWarning& warning) override { m_settings->fillInDetailsForWarning(warning); }
    QString warningSourceNameForWarning(const TovraWarning&) const override { return OSCAccessSettings::displayName(); }

private:
    // Not owned. It would dangle if something kept a strong reference to this source after the
    // pane had gone.
    const OSCAccessSettings* m_settings;
};

// The source merely stores the pointer, so it can be given this before the constructor body has
// run.
OSCAccessSettings::OSCAccessSettings(TovraOSCWorkspace* workspace) : m_workspace(workspace), m_warningSource(std::make_shared<WarningSource>(this))
{
    applyDefaults();
}

QString OSCAccessSettings::settingsIdentifier() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".settings.network.access.osc"); }

// Null without a workspace. Callers keep the returned shared pointer in a local, which holds the
// controller alive until their work with it is done.
std::shared_ptr<StateController> OSCAccessSettings::stateController() const
{
    return m_workspace != nullptr ? m_workspace->oscStateController() : nullptr;
}

// Call this after the members have changed, because registerState() reads them to fill the
// transaction.
void OSCAccessSettings::record(const QString& undoDescription)
{
    if (const std::shared_ptr<StateController> controller = stateController()) {
        // Only the values that differ from the collection's enter the transaction.
        const bool opened = controller->beginTransaction(undoDescription, 3, stateCollectionName());
        // The values are written even when no transaction was opened here.
        registerState();
        // Ends just the transaction opened above; when beginTransaction() returned false there is
        // none of our own to close.
        if (opened) {
            controller->endTransactionForCollectionNamed(stateCollectionName());
        }
    }
    // The recorder is told even without a state controller, so a pane with no workspace still
    // reports its edits.
    if (m_recorder) {
        m_recorder(undoDescription);
    }
}

// Sets the members and nothing else: no transaction and no notification. That lets the constructor
// use it, while resetToDefaults() adds both around it.
void OSCAccessSettings::applyDefaults()
{
    m_allowRemoteConnections = true;
    m_oscListenerPort = defaultOSCListenerPort;
    m_udpPlainTextPort = defaultUDPPlainTextPort;
    m_entries = {RemoteAccessPasscodeEntry(QString(QLatin1String("")), RemoteAccess::noMask)};
    // The list was replaced on the line before, so the draw is checked against the first entry
    // alone and not against the passcodes being thrown away. The fallback gives the entry a
    // passcode even if the search returns nothing.
    m_entries.append(RemoteAccessPasscodeEntry(uniqueUnusedPasscodeString().value_or(QStringLiteral("0000")), RemoteAccess::fullMask));
}

void OSCAccessSettings::resetToDefaults()
{
    const bool allowBefore = allowRemoteConnections();
    const quint16 oscBefore = m_oscListenerPort;
    const quint16 plainBefore = m_udpPlainTextPort;
    applyDefaults();
    // One record for all four values, so a reset is a single undo step. It comes before the
    // notifications, so observers find the collection already up to date.
    record(QStringLiteral("reset OSC access settings to defaults"));
    notifyIfAllowDidChangeFrom(allowBefore);
    notifyIfPortDidChangeFrom(oscBefore, m_oscListenerPort, oscListenerPortDidChangeNotification());
    notifyIfPortDidChangeFrom(plainBefore, m_udpPlainTextPort, udpPlainTextPortDidChangeNotification());
}

// This is the effective value, which can differ from the stored flag: for a remote workspace it is
// false even while m_allowRemoteConnections is true. state() saves the stored flag, not this one.
bool OSCAccessSettings::allowRemoteConnections() const
{
    if (m_workspace != nullptr && m_workspace->isRemote()) {
        return false;
    }
    return m_allowRemoteConnections;
}

// Expects the effective value from before the change. In a remote workspace both sides are false,
// so a change of the stored flag alone posts nothing.
void OSCAccessSettings::notifyIfAllowDidChangeFrom(bool before)
{
    if (before != allowRemoteConnections()) {
        // Dropped before the post, so an observer that asks for warnings() gets a list computed
        // from the new value.
        dropCachedWarnings();
        enqueueReloadWarnings();
        OrvNotificationCenter::defaultCenter().post(allowOSCConnectionsDidChangeNotification(), this);
    }
}

// Drops the cache and posts, but does not queue a reload of the warnings; setPort() does that
// itself.
void OSCAccessSettings::notifyIfPortDidChangeFrom(quint16 before, quint16 now, const QString& notification)
{
    if (before != now) {
        dropCachedWarnings();
        OrvNotificationCenter::defaultCenter().post(notification, this);
    }
}

void OSCAccessSettings::enqueueReloadWarnings()
{
    if (m_workspace != nullptr) {
        m_workspace->enqueueReloadWarnings();
    }
}

void OSCAccessSettings::setAllowRemoteConnections(bool allow)
{
    const bool before = allowRemoteConnections();
    // Compares with the effective value, so a call that would change nothing adds no undo step.
    if (allow == before) {
        return;
    }
    m_allowRemoteConnections = allow;
    record(QStringLiteral("%1 OSC connections").arg(allow ? QStringLiteral("allow") : QStringLiteral("disable")));
    notifyIfAllowDidChangeFrom(before);
}

// Shared by both port setters. It resolves 0, refuses a clash with the other listener, asks the
// server about custom ports, and only then stores, records and notifies. A refusal leaves the
// stored port and the undo history as they were.
bool OSCAccessSettings::setPort(quint16* stored, long long port, quint16 defaultPort, quint16 otherPort, const QString& usedByOther,
                                const QString& notification, const QString& undoDescription, OrvError* error)
{
    // Resolved before the clash check, so 0 is refused too when the other listener holds the
    // default. With plain text on 53000, asking for OSC port 0 becomes 53000 and fails.
    if (port == 0) {
        port = defaultPort;
    }
    // Returns false so that each check can fill in the error and leave in one statement. A null
    // error pointer just drops the message.
    const auto refuse = [&](const QString& message) {
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, message);
        }
        return false;
    };
    if (port == otherPort) {
        return refuse(usedByOther.arg(port));
    }
    // The default port skips the server's check for custom ports.
    if (port != defaultPort) {
        OrvError invalid;
        if (!TovraServer::customPortIsValidForOSC(port, &invalid)) {
            return refuse(invalid.message());
        }
    }
    // Read before the store, as the notification is posted only if the number really changed.
    // Setting the same port again still records a change but posts nothing.
    const quint16 before = *stored;
    *stored = static_cast<quint16>(port);
    record(undoDescription);
    notifyIfPortDidChangeFrom(before, *stored, notification);
    enqueueReloadWarnings();
    return true;
}

bool OSCAccessSettings::setOscListenerPort(long long port, OrvError* error)
{
    // Passes the plain-text port as the one to avoid; setUdpPlainTextPort() does the reverse, so
    // neither setter lets the two listeners share a number.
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

// An unknown or null passcode gives no rights rather than an error, so callers need no separate
// test for a missing entry.
RemoteAccessMask OSCAccessSettings::accessMaskForPasscode(const QString& passcode) const
{
    const std::optional<RemoteAccessPasscodeEntry> entry = passcodeEntryWithPasscode(passcode);
    return entry ? entry->accessMask() : RemoteAccess::noMask;
}

std::optional<RemoteAccessPasscodeEntry> OSCAccessSettings::passcodeEntryWithPasscode(const QString& passcode) const
{
    const std::optional<qsizetype> index = indexOfPasscode(passcode);
    // Returns a copy of the entry, so changing it does not affect the list. Edits go through the
    // methods that take an index.
    return index ? std::optional(m_entries[*index]) : std::nullopt;
}

std::optional<qsizetype> OSCAccessSettings::indexOfPasscode(const QString& passcode) const
{
    // Qt treats a null QString as equal to an empty one. Without this test a null passcode would
    // match an entry whose passcode is empty, and so pick up that entry's rights.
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
    // Collected once, so each of the up to 64 draws and 10,000 scan steps is a hash lookup instead
    // of a walk through the list.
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
        // The remainder wraps the scan round and the padding keeps four digits. From a start of
        // 9998 the candidates are 9998, 9999, 0000, 0001 and so on, until all 10,000 have been
        // tried once.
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
    // The index is tested first because the last condition reads the entry at that index.
    if (index < 0 || index >= m_entries.size() || m_entries[index].isNoPasscodeEntry()) {
        return false;
    }
    QString cleaned = typed;
    // White space goes before the cut, so it does not use up any of the four places: "12 34 5"
    // becomes "12345" and then "1234". Cutting first would leave "123".
    cleaned.remove(u' ').remove(u'\n').remove(u'\r').remove(u'\t');
    cleaned.truncate(4);
    // The search covers the entry being edited as well, so typing its present passcode again
    // returns false and records nothing.
    if (!RemoteAccessPasscodeEntry::isValidPasscodeString(cleaned) || indexOfPasscode(cleaned)) {
        return false;
    }
    m_entries[index].setPasscode(cleaned);
    record(QStringLiteral("set remote access passcode"));
    return true;
}

// Sets or clears one bit and leaves the others alone: taking edit from an entry with view and edit
// leaves view. Unlike the passcode and delete methods it accepts the "No Passcode" entry, whose
// rights can be changed.
bool OSCAccessSettings::setRight(qsizetype index, RemoteAccessMask bit, bool can, const char* right)
{
    if (index < 0 || index >= m_entries.size()) {
        return false;
    }
    RemoteAccessPasscodeEntry& entry = m_entries[index];
    const RemoteAccessMask mask = can ? (entry.accessMask() | bit) : (entry.accessMask() & ~bit);
    // False here means that nothing changed, as it does for a bad index, and no undo step is
    // added.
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
    // Later entries move down by one, so an index a caller kept from before may now name a
    // different entry.
    m_entries.removeAt(index);
    record(QStringLiteral("delete passcode"));
    return true;
}

QVariantMap OSCAccessSettings::state() const
{
    // Registers the entry's class, so that the state can be archived at once.
    orvArchiveClassName<RemoteAccessPasscodeEntry>();
    // Each entry is wrapped as a typed value, which entriesFromState() recognises by its metatype
    // when the state is read back.
    QVariantList entries;
    for (const RemoteAccessPasscodeEntry& entry : m_entries) {
        entries.append(QVariant::fromValue(entry));
    }
    return {{QStringLiteral("allowRemoteConnections"), m_allowRemoteConnections},
            {QStringLiteral("oscListenerPort"), m_oscListenerPort},
            {QStringLiteral("udpPlainTextPort"), m_udpPlainTextPort},
            {QStringLiteral("passcodeEntries"), entries}};
}

namespace {

// Gives nullopt when the value is not a list, which callers take as a sign to keep their entries.
// Inside a list, bad items are skipped one by one and the good ones keep their order.
std::optional<QList<RemoteAccessPasscodeEntry>> entriesFromState(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QList<RemoteAccessPasscodeEntry> entries;
    QSet<QString> taken;
    for (const QVariant& item : value.toList()) {
        std::optional<RemoteAccessPasscodeEntry> entry;
        if (item.metaType() == QMetaType::fromType<RemoteAccessPasscodeEntry>()) {
            entry = item.value<RemoteAccessPasscodeEntry>();
        } else if (item.typeId() == QMetaType::QVariantMap && item.toMap().value(QStringLiteral("passcode")).typeId() == QMetaType::QString) {
            // The dictionary form of earlier builds; one without a passcode is no entry.
            const QVariantMap map = item.toMap();
            // A missing or unreadable mask converts to 0, so such an entry comes in without
            // rights.
            entry = RemoteAccessPasscodeEntry(map.value(QStringLiteral("passcode")).toString(), map.value(QStringLiteral("accessMask")).toULongLong());
        }
        // The "No Passcode" entry is let through before the format check, which applies to the
        // others.
        if (!entry || entry->isDecodedWithoutPasscode()
            || (!entry->isNoPasscodeEntry() && !RemoteAccessPasscodeEntry::isValidPasscodeString(entry->passcode()))) {
            continue;
        }
        // Passcodes stay unique, so that a passcode names one set of rights.
        if (!taken.contains(entry->passcode())) {
            taken.insert(entry->passcode());
            entries.append(*entry);
        }
    }
    return entries;
}

// An absent value, text that is not a number, -1 or 70000 gives nullopt, while 0 is accepted. The
// range is tested before the cast, which would otherwise turn 65536 into 0.
std::optional<quint16> portFromState(const QVariant& value)
{
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    return ok && port >= 0 && port <= 65535 ? std::optional<quint16>(static_cast<quint16>(port)) : std::nullopt;
}

}  // namespace

// Keys are handled separately, so a partial map changes just what it holds. An absent or unusable
// port keeps the current one, unlike restoreFromCollection(), where it becomes 0.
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
    notifyIfPortDidChangeFrom(oscBefore, m_oscListenerPort, oscListenerPortDidChangeNotification());
    notifyIfPortDidChangeFrom(plainBefore, m_udpPlainTextPort, udpPlainTextPortDidChangeNotification());
}

// Opens no transaction of its own. record() calls it between begin and end, so that the values
// land in that transaction.
void OSCAccessSettings::registerState()
{
    const std::shared_ptr<StateController> controller = stateController();
    if (!controller) {
        return;
    }
    const QVariantMap values = state();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        controller->setLooseValue(it.value(), it.key(), stateCollectionName());
    }
}

// Posts nothing, so a caller whose observers must hear of the change compares old and new values
// itself, as handleCollection() does.
void OSCAccessSettings::restoreFromCollection(const StateCollection& collection)
{
    // A peer's values are outside input: they pass the same checks as a file's.
    m_allowRemoteConnections = collection.looseValueForKey(QStringLiteral("allowRemoteConnections")).toBool();
    m_oscListenerPort = portFromState(collection.looseValueForKey(QStringLiteral("oscListenerPort"))).value_or(0);
    m_udpPlainTextPort = portFromState(collection.looseValueForKey(QStringLiteral("udpPlainTextPort"))).value_or(0);
    if (const auto entries = entriesFromState(collection.looseValueForKey(QStringLiteral("passcodeEntries")))) {
        m_entries = *entries;
    }
    dropCachedWarnings();
}

// Without a controller or a collection of that name the current values stay as they are.
void OSCAccessSettings::restoreFromCollection()
{
    const std::shared_ptr<StateController> controller = stateController();
    if (const StateCollectionPtr collection = controller ? controller->getCollectionNamed(stateCollectionName()) : nullptr) {
        restoreFromCollection(*collection);
    }
}

void OSCAccessSettings::replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection)
{
    if (const std::shared_ptr<StateController> controller = stateController()) {
        // The helper gets both directions as callbacks: one reads the given collection into the
        // members, the other writes the members to the pane's own collection.
        AccessSettingsCollection::replaceFromRemoteCollection(
            *controller, stateCollectionName(), collection, [this](const StateCollection& given) { restoreFromCollection(given); },
            [this] { registerState(); });
    }
}

void OSCAccessSettings::handleCollection(StateCollection* collection, const StateTransactionPtr& transaction)
{
    const std::shared_ptr<StateController> controller = stateController();
    if (!controller) {
        return;
    }
    // Taken before handleTransaction(), because the callback passed to it may overwrite the
    // members during the call.
    const bool allowBefore = allowRemoteConnections();
    const quint16 oscBefore = m_oscListenerPort;
    const quint16 plainBefore = m_udpPlainTextPort;
    if (AccessSettingsCollection::handleTransaction(*controller, stateCollectionName(), collection, transaction,
                                                    [this] { restoreFromCollection(); })) {
        notifyIfAllowDidChangeFrom(allowBefore);
        notifyIfPortDidChangeFrom(oscBefore, m_oscListenerPort, oscListenerPortDidChangeNotification());
        notifyIfPortDidChangeFrom(plainBefore, m_udpPlainTextPort, udpPlainTextPortDidChangeNotification());
    }
}

// Reads the old settings and returns a new map without touching this object; the result takes
// effect once it is given to setState().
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
    // An old passcode that is not valid is replaced by a random one, so the migrated entry still
    // has a usable passcode.
    if (!RemoteAccessPasscodeEntry::isValidPasscodeString(passcode)) {
        passcode = RemoteAccessPasscodeEntry::randomPasscodeString();
    }
    // Starts from the current state because the old dictionary is not asked for ports; the flag
    // and the entries are then overwritten.
    QVariantMap migrated = state();
    migrated.insert(QStringLiteral("allowRemoteConnections"), old.value(QStringLiteral("useOSC")).toBool());
    const auto mask = [](bool full) { return full ? RemoteAccess::fullMask : RemoteAccess::noMask; };
    // Full rights go to exactly one of the two entries. With usePasscode true the first gets none
    // and the passcode entry gets all; with it false they swap, so the passcode is kept but grants
    // nothing.
    migrated.insert(QStringLiteral("passcodeEntries"),
                    QVariantList{QVariant::fromValue(RemoteAccessPasscodeEntry(QString(QLatin1String("")), mask(!usePasscode))),
                                 QVariant::fromValue(RemoteAccessPasscodeEntry(passcode, mask(usePasscode)))});
    return {{keyForState(), migrated}};
}

// --- Warnings ---------------------------------------------------------------------------

void OSCAccessSettings::setWarningInputs(WarningInputs inputs)
{
    m_warningInputs = std::move(inputs);
    dropCachedWarnings();
}

void OSCAccessSettings::videoRoutesDidChange()
{
    // The cache goes first, so the reload counts the NDI destinations anew.
    dropCachedWarnings();
    enqueueReloadWarnings();
}

// Sets just the source, category and code. The texts are filled in later by
// fillInDetailsForWarning(), reached through the source.
void OSCAccessSettings::appendWarning(QList<TovraWarningPtr>& list, unsigned code) const
{
    TovraWarningPtr warning = TovraWarning::create();
    warning->setSource(m_warningSource);
    warning->setCategory(warningCategory);
    warning->setCode(code);
    list.append(std::move(warning));
}

QList<TovraWarningPtr> OSCAccessSettings::warnings()
{
    // An empty list is cached too: the optional tells "computed, no warnings" from "not computed
    // yet".
    if (m_warnings) {
        return *m_warnings;
    }
    QList<TovraWarningPtr> list;
    // NDI's discovery port and its first stream port, then one further port per stream.
    const auto reservedForNDI = [](quint16 port) { return port == 5353 || port == 5960; };
    if (reservedForNDI(m_oscListenerPort)) {
        appendWarning(list, OSCPortNDICollision);
    }
    if (reservedForNDI(m_udpPlainTextPort)) {
        appendWarning(list, PlainTextPortNDICollision);
    }
    const qsizetype ndi = m_warningInputs.availableNDIDestinationCount ? m_warningInputs.availableNDIDestinationCount() : 0;
    if (ndi > 0) {
        // With 3 destinations the range is 5961 to 5963. It starts above the fixed port 5960, so
        // one port cannot raise the same collision twice.
        const auto usedByStreams = [ndi](quint16 port) { return port >= 5961 && port <= 5960 + ndi; };
        if (usedByStreams(m_oscListenerPort)) {
            appendWarning(list, OSCPortNDICollision);
        }
        if (usedByStreams(m_udpPlainTextPort)) {
            appendWarning(list, PlainTextPortNDICollision);
        }
    }
    if (allowRemoteConnections()) {
        // An unset function counts as no listener, so a port other than 0 is then reported as
        // busy. The test of the function comes first, since calling an empty std::function throws.
        const auto listening = [](const std::function<bool(quint16)>& has, quint16 port) { return has && has(port); };
        if (m_oscListenerPort != 0 && !listening(m_warningInputs.hasOSCListenerForPort, m_oscListenerPort)) {
            appendWarning(list, OSCPortBusy);
        }
        if (m_udpPlainTextPort != 0 && !listening(m_warningInputs.hasPlainTextListenerForPort, m_udpPlainTextPort)) {
            appendWarning(list, PlainTextPortBusy);
        }
    }
    m_warnings = list;
    return list;
}

void OSCAccessSettings::fillInDetailsForWarning(TovraWarning& warning) const
{
    const char* detail = nullptr;
    // The OSC port is the starting value, so just the two plain-text cases replace it. The text
    // shows the port as it is at this call, not as it was when the warning was created.
    quint16 port = m_oscListenerPort;
    switch (warning.code()) {
    case OSCPortNDICollision:
        detail = "OSC Listening Port %1 is used by NDI video output. Enter a different port number to avoid a conflict.";
        break;
    case PlainTextPortNDICollision:
        detail = "Plain Text Listening Port %1 is used by NDI video output. Enter a different port number to avoid a conflict.";
        port = m_udpPlainTextPort;
        break;
    case OSCPortBusy:
        detail = "Unable to connect to OSC Listening Port %1. Enter a different port number to avoid a conflict.";
        break;
    case PlainTextPortBusy:
        detail = "Unable to connect to Plain Text Listening Port %1. Enter a different port number to avoid a conflict.";
        port = m_udpPlainTextPort;
        break;
    default:
        // Leaves before any setter runs, so a warning with another code keeps its texts and icon.
        return;
    }
    const bool collision = warning.code() == OSCPortNDICollision || warning.code() == PlainTextPortNDICollision;
    warning.setSimpleDescription(collision ? QStringLiteral("Network Port Conflict") : QStringLiteral("Network Port In Use"));
    warning.setDetailDescription(QString::fromLatin1(detail).arg(port));
    warning.setIconName(QStringLiteral("workspace-warning"));
}
