// The stored forms of the two access records and the OSC access pane's warnings.
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "remote/OSCAccessSettings.h"
#include "remote/RemoteAccessPasscodeEntry.h"
#include "state/StateConnectedClient.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

#include <vector>

namespace {

// An archive written by hand, under a class name of its own, read back as one of the
// records: stands for files of other builds and for damaged files.
struct HandmadeRecord {
    static QString archiveClassName() { return QStringLiteral("HandmadeRecord"); }
    // The type held by the QVariant picks the form in the archive: a qlonglong is written as a
    // 64-bit integer, a value of another type as an object. So the plain int 1234 in the case
    // table goes in as an object, while a mask must be made with fromValue<qlonglong> to arrive as
    // an integer.
    void encodeWithCoder(OrvKeyedArchiver& coder) const
    {
        for (const auto& [key, value] : fields) {
            if (value.typeId() == QMetaType::LongLong) {
                coder.encodeInt64(value.toLongLong(), key);
            } else {
                coder.encodeObject(value, key);
            }
        }
    }
    // Yields no record: decodeAs maps this class name to the record under test, whose own decoder
    // then reads the keys.
    static std::optional<HandmadeRecord> initWithCoder(OrvKeyedUnarchiver&) { return std::nullopt; }
    // Written in this order, with nothing added. An empty list gives an archive without keys,
    // which is the "record with nothing" case.
    std::vector<std::pair<QString, QVariant>> fields;
};

}  // namespace

// Specialises a Qt template, so it has to stand at global scope; that is why the unnamed namespace
// is closed above and opened again below.
Q_DECLARE_METATYPE(HandmadeRecord)

namespace {

// Archives the record under its handmade name and has the unarchiver read that name as className,
// so the real decoder meets exactly the keys and types given here. The result is an invalid
// QVariant if nothing could be decoded. If the archive cannot even be opened, *failed keeps the
// caller's value, so callers initialise it.
QVariant decodeAs(const QString& className, const HandmadeRecord& record, bool* failed)
{
    orvArchiveClassName<HandmadeRecord>();
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(record));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    EXPECT_TRUE(coder);
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // The EXPECT above reports the failure, and this check keeps the empty optional from being
    // dereferenced.
    if (!coder) {
        return {};
    }
    // Must come before the decoding, which is where the class name in the archive is looked up.
    coder->setClassForClassName(className, HandmadeRecord::archiveClassName());
    const QVariant decoded = coder->decodeRootObjectOfClasses(RemoteAccess::stateDecodingClasses());
    *failed = coder->hasError();
    return decoded;
}

// Archives a value and reads it back with no change of class name. If the archive cannot be opened
// the result is an invalid QVariant, which callers meet as an empty list or a null record.
QVariant roundTrip(const QVariant& value)
{
    // The panes register the classes before they hand out state; so does this.
    RemoteAccess::stateDecodingClasses();
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(value, &ok);
    EXPECT_TRUE(ok);
    OrvError error;
    std::optional<OrvKeyedUnarchiver> coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    return coder ? coder->decodeRootObjectOfClasses(RemoteAccess::stateDecodingClasses()) : QVariant();
}

TEST(AccessRecordArchive, BothRecordsSurviveAnArchiveButTheConnectionStaysBehind)
{
    // Two passcodes that a careless form would damage: an empty one that is not null, and "0042",
    // which would come back as "42" if it were stored as a number.
    const QVariantList entries{QVariant::fromValue(RemoteAccessPasscodeEntry(QString(QLatin1String("")), 0)),
                               QVariant::fromValue(RemoteAccessPasscodeEntry(QStringLiteral("0042"), 5))};
    const QVariant decodedEntries = roundTrip(entries);
    ASSERT_EQ(decodedEntries.toList().size(), 2);
    EXPECT_EQ(decodedEntries.toList()[0].value<RemoteAccessPasscodeEntry>(), RemoteAccessPasscodeEntry(QString(QLatin1String("")), 0));
    EXPECT_EQ(decodedEntries.toList()[1].value<RemoteAccessPasscodeEntry>(), RemoteAccessPasscodeEntry(QStringLiteral("0042"), 5));

    auto record = std::make_shared<RemoteAccessClientRecord>();
    record->setMachineID(QStringLiteral("MACHINE-1"));
    record->setName(QStringLiteral("Stage Left"));
    record->setPublicKey(QByteArray::fromHex("04a1b2c3"));
    record->setLastKnownHost(QStringLiteral("10.0.0.7"));
    // One high bit and one low bit, so a loss of the high one would show as viewMask alone.
    record->setAccessMask(RemoteAccess::undefinedMask | RemoteAccess::viewMask);
    // The record gets a live connection before it is archived. Without it, the checks below for no
    // connection after decoding would hold for any record and prove nothing.
    auto live = std::make_shared<StateConnectedClient>(QStringLiteral("client-1"), QStringLiteral("undo-1"));
    record->setConnected(true);
    record->setConnectedClient(live);

    const auto decoded = orvObjectCast<RemoteAccessClientRecord>(roundTrip(QVariant::fromValue(OrvCodingPtr(record))));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->machineID(), QStringLiteral("MACHINE-1"));
    EXPECT_EQ(decoded->name(), QStringLiteral("Stage Left"));
    EXPECT_EQ(decoded->publicKey(), QByteArray::fromHex("04a1b2c3"));
    EXPECT_EQ(decoded->lastKnownHost(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(decoded->accessMask(), RemoteAccess::undefinedMask | RemoteAccess::viewMask) << "bit 32 survives the signed integer";
    EXPECT_FALSE(decoded->isConnected());
    EXPECT_EQ(decoded->connectedClient(), nullptr);

    // A copy is a record of its own that shares the connection it was made from.
    const auto copy = record->copy();
    EXPECT_NE(copy.get(), record.get());
    EXPECT_EQ(copy->connectedClient(), live);
    // The connection is shared but the fields are not: renaming the copy must leave the name of
    // the source alone.
    copy->setName(QStringLiteral("Other"));
    EXPECT_EQ(record->name(), QStringLiteral("Stage Left"));
    // The description shows the key as hex and the view, edit and control bits as Y or N; the
    // undefined bit has no place in it. It ends in "connected: Y" because this is the source
    // record, not the decoded one.
    EXPECT_EQ(record->description(), QStringLiteral("<RemoteAccessClientRecord MACHINE-1: name: Stage Left, public key: 04a1b2c3, host: 10.0.0.7, "
                                                    "view: Y, edit: N, control: N, connected: Y>"));
}

TEST(AccessRecordArchive, MissingOrMistypedKeysDecodeAsDocumented)
{
    const QString entryClass = orvArchiveClassName<RemoteAccessPasscodeEntry>();
    const QString recordClass = orvArchiveClassName<RemoteAccessClientRecord>();
    const QVariant passcode = QStringLiteral("1234");
    const QVariant mask = QVariant::fromValue<qlonglong>(7);
    // Whether a value comes back and whether the unarchiver reports an error are checked apart. In
    // these cases a missing key still decodes and raises no error, while a key of the wrong type
    // gives both no value and an error.
    struct Case {
        const char* what;
        QString className;
        HandmadeRecord archive;
        bool decodes;
        bool fails;
    } cases[] = {
        {"entry without passcode", entryClass, {{{QStringLiteral("accessMask"), mask}}}, true, false},
        {"entry without mask", entryClass, {{{QStringLiteral("passcode"), passcode}}}, true, false},
        {"entry with a number for passcode", entryClass, {{{QStringLiteral("passcode"), 1234}, {QStringLiteral("accessMask"), mask}}}, false, true},
        {"entry with text for mask", entryClass, {{{QStringLiteral("passcode"), passcode}, {QStringLiteral("accessMask"), QStringLiteral("7")}}}, false, true},
        {"record with nothing", recordClass, {}, true, false},
        {"record with data for name", recordClass, {{{QStringLiteral("name"), QByteArray("x")}}}, false, true},
    };
    for (const Case& c : cases) {
        bool failed = false;
        const QVariant decoded = decodeAs(c.className, c.archive, &failed);
        EXPECT_EQ(decoded.isValid(), c.decodes) << c.what;
        EXPECT_EQ(failed, c.fails) << c.what;
    }

    bool failed = false;
    // Without a mask the entry decodes with mask 0, so no right is granted by default.
    const QVariant entry = decodeAs(entryClass, {{{QStringLiteral("passcode"), passcode}}}, &failed);
    EXPECT_EQ(entry.value<RemoteAccessPasscodeEntry>().accessMask(), 0u);
    // An entry without a passcode stands for no entry: the file still opens, the table
    // does not take it.
    const QVariant noEntry = decodeAs(entryClass, {{{QStringLiteral("accessMask"), mask}}}, &failed);
    EXPECT_TRUE(noEntry.value<RemoteAccessPasscodeEntry>().isDecodedWithoutPasscode());
    OSCAccessSettings settings;
    // The entry without a passcode comes first and carries mask 7, the real No Passcode entry
    // second with mask 1. If the first were taken as an empty passcode, the count would differ or
    // the lookup could answer 7 instead of 1.
    settings.setState({{QStringLiteral("passcodeEntries"), QVariantList{noEntry, QVariant::fromValue(RemoteAccessPasscodeEntry(QString(QLatin1String("")), 1))}}});
    ASSERT_EQ(settings.passcodeEntries().size(), 1);
    EXPECT_EQ(settings.accessMaskForPasscode(QString(QLatin1String(""))), 1u) << "the null passcode did not become the No Passcode entry";
    const auto record = orvObjectCast<RemoteAccessClientRecord>(decodeAs(recordClass, {}, &failed));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->machineID(), QString(QLatin1String("")));
    // QString treats a null and an empty string as equal, so the comparison above cannot tell them
    // apart. A missing machine ID must come back empty but not null, while a missing name or host
    // stays null.
    EXPECT_FALSE(record->machineID().isNull());
    EXPECT_TRUE(record->name().isNull());
    EXPECT_TRUE(record->lastKnownHost().isNull());
    EXPECT_FALSE(record->isConnected());
}

TEST(AccessRecordArchive, EqualEntriesHashAlikeAndOnlyDistinctOnesStayInASet)
{
    const RemoteAccessPasscodeEntry entry(QStringLiteral("1234"), 7);
    RemoteAccessPasscodeEntry copy = entry;
    EXPECT_EQ(qHash(copy), qHash(entry));
    QSet<RemoteAccessPasscodeEntry> set{entry, copy};
    EXPECT_EQ(set.size(), 1);
    // The mask is part of equality: the same passcode with mask 1 instead of 7 counts as another
    // entry. The set holds values of its own, so changing this copy does not disturb the element
    // already in it.
    copy.setAccessMask(1);
    set.insert(copy);
    EXPECT_EQ(set.size(), 2);
}

TEST(OSCAccessSettingsState, EntriesTravelAsRecordsAndTheFormOfEarlierBuildsIsStillRead)
{
    OSCAccessSettings settings;
    const QVariantList stored = settings.state().value(QStringLiteral("passcodeEntries")).toList();
    // A new pane already has two entries, and they are stored as record values, not as
    // dictionaries.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].value<RemoteAccessPasscodeEntry>(), settings.passcodeEntries()[1]);

    OSCAccessSettings reader;
    reader.setState(settings.state());
    EXPECT_EQ(reader.passcodeEntries(), settings.passcodeEntries());

    // The earlier form is a list of dictionaries with plain values. The middle one has a mask but
    // no passcode, so three dictionaries give two entries.
    const QVariantMap older{{QStringLiteral("passcodeEntries"),
                             QVariantList{QVariantMap{{QStringLiteral("passcode"), QString(QLatin1String(""))}, {QStringLiteral("accessMask"), 1}},
                                          QVariantMap{{QStringLiteral("accessMask"), 7}},
                                          QVariantMap{{QStringLiteral("passcode"), QStringLiteral("2468")}, {QStringLiteral("accessMask"), 3}}}}};
    // The reader already holds two entries. Finding two afterwards, not four, shows that setState
    // replaces the list instead of adding to it.
    reader.setState(older);
    ASSERT_EQ(reader.passcodeEntries().size(), 2) << "the dictionary without a passcode is no entry";
    EXPECT_EQ(reader.accessMaskForPasscode(QStringLiteral("2468")), 3u);
    EXPECT_EQ(reader.accessMaskForPasscode(QString(QLatin1String(""))), 1u);
}

// --- Warnings ---------------------------------------------------------------------------

struct WarningWorld {
    QSet<quint16> oscListeners;
    QSet<quint16> plainListeners;
    qsizetype ndi = 0;

    // The lambdas capture this struct and read its members at each call. Later changes to the sets
    // are seen without attaching again, and the struct must stay alive and in place as long as the
    // pane may ask.
    void attach(OSCAccessSettings& settings)
    {
        settings.setWarningInputs({[this](quint16 port) { return oscListeners.contains(port); },
                                   [this](quint16 port) { return plainListeners.contains(port); }, [this] { return ndi; }});
    }
};

// Keeps the order of the list, so comparing the result checks the order of the warnings as well as
// their codes.
QList<unsigned> codes(const QList<TovraWarningPtr>& warnings)
{
    QList<unsigned> list;
    for (const TovraWarningPtr& warning : warnings) {
        list.append(warning->code());
    }
    return list;
}

TEST(OSCAccessWarnings, PortsCollidingWithNDIOrWithoutAListenerRaiseTheirCodes)
{
    // With 3 NDI outputs, ports 5961 and 5963 collide but 5964 does not; with none, 5963 is free
    // while 5353 and 5960 still collide. The upper end thus moves with the count: 5960 + 3 = 5963.
    // A plain text port of 0 raises no code 54 for a missing listener. With connections off, the
    // NDI collision is still reported but the missing listener is not.
    struct Case {
        quint16 osc;
        quint16 plain;
        qsizetype ndi;
        bool allow;
        bool listening;
        QList<unsigned> expected;
    } cases[] = {
        {53000, 53535, 0, true, true, {}},
        {5353, 5960, 0, true, true, {51, 52}},
        {5963, 5961, 3, true, true, {51, 52}},
        {5964, 53535, 3, true, true, {}},
        {5963, 53535, 0, true, true, {}},
        {53000, 53535, 0, true, false, {53, 54}},
        {53000, 0, 0, true, false, {53}},
        {5353, 53535, 0, false, false, {51}},
    };
    for (const Case& c : cases) {
        OSCAccessSettings settings;
        WarningWorld world;
        world.ndi = c.ndi;
        // Otherwise both sets stay empty and each port counts as one without a listener.
        if (c.listening) {
            world.oscListeners = {c.osc};
            world.plainListeners = {c.plain};
        }
        world.attach(settings);
        settings.setState({{QStringLiteral("oscListenerPort"), c.osc}, {QStringLiteral("udpPlainTextPort"), c.plain},
                           {QStringLiteral("allowRemoteConnections"), c.allow}});
        const QList<TovraWarningPtr> warnings = settings.warnings();
        EXPECT_EQ(codes(warnings), c.expected) << c.osc << " " << c.plain << " ndi " << c.ndi;
        for (const TovraWarningPtr& warning : warnings) {
            EXPECT_EQ(warning->category(), 12u);
            EXPECT_EQ(warning->sourceName(), QStringLiteral("OSC Access"));
        }
    }
}

TEST(OSCAccessWarnings, TextsNameThePortConcerned)
{
    OSCAccessSettings settings;
    WarningWorld world;
    world.attach(settings);
    // No listener exists in this world and connections are on by default, so each port raises both
    // of its codes. The two NDI collisions come first, then the two missing listeners.
    settings.setState({{QStringLiteral("oscListenerPort"), 5353}, {QStringLiteral("udpPlainTextPort"), 5960}});
    const QList<TovraWarningPtr> warnings = settings.warnings();
    // An ASSERT, since the loop below uses the index of each warning to pick one of the four
    // expected rows.
    ASSERT_EQ(codes(warnings), (QList<unsigned>{51, 52, 53, 54}));
    const char* expected[][2] = {
        {"Network Port Conflict", "OSC Listening Port 5353 is used by NDI video output. Enter a different port number to avoid a conflict."},
        {"Network Port Conflict", "Plain Text Listening Port 5960 is used by NDI video output. Enter a different port number to avoid a conflict."},
        {"Network Port In Use", "Unable to connect to OSC Listening Port 5353. Enter a different port number to avoid a conflict."},
        {"Network Port In Use", "Unable to connect to Plain Text Listening Port 5960. Enter a different port number to avoid a conflict."},
    };
    for (qsizetype i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i]->simpleDescription(), QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(warnings[i]->detailDescription(), QString::fromLatin1(expected[i][1]));
        EXPECT_EQ(warnings[i]->iconName(), QStringLiteral("workspace-warning"));
    }

    // Codes that are not the pane's are left to the warning's own fallback.
    TovraWarningPtr other = TovraWarning::create();
    // 7 lies outside the pane's codes 51 to 54, so filling in the details must leave this warning
    // as it is.
    other->setCode(7);
    settings.fillInDetailsForWarning(*other);
    EXPECT_TRUE(other->simpleDescription() == QStringLiteral("Unhandled warning."));
}

TEST(OSCAccessWarnings, TheListIsKeptUntilAPortOrTheAllowFlagChanges)
{
    OSCAccessSettings settings;
    WarningWorld world;
    world.attach(settings);
    EXPECT_EQ(codes(settings.warnings()), (QList<unsigned>{53, 54}));
    // Both listeners now exist, but the list worked out by the first call is still handed out.
    // Only the drop through videoRoutesDidChange makes the pane ask its inputs again.
    world.oscListeners = {53000};
    world.plainListeners = {53535};
    EXPECT_EQ(codes(settings.warnings()), (QList<unsigned>{53, 54})) << "kept until dropped";
    settings.videoRoutesDidChange();
    EXPECT_TRUE(settings.warnings().isEmpty());

    // Only the OSC listener goes away; the plain text one on 53535 stays. That is why switching
    // connections on again brings back 53 but not 54.
    world.oscListeners.clear();
    settings.setAllowRemoteConnections(false);
    EXPECT_TRUE(settings.warnings().isEmpty()) << "no listener is expected while connections are off";
    settings.setAllowRemoteConnections(true);
    EXPECT_EQ(codes(settings.warnings()), (QList<unsigned>{53}));
    // The listener is in place before the port changes, so the list worked out afterwards finds
    // 5000 and 53535 both served.
    world.oscListeners = {5000};
    ASSERT_TRUE(settings.setOscListenerPort(5000));
    EXPECT_TRUE(settings.warnings().isEmpty());
}

TEST(OSCAccessWarnings, AWarningThatOutlivesItsPaneNoLongerReachesIt)
{
    TovraWarningPtr warning;
    {
        OSCAccessSettings settings;
        // value(0) gives a null pointer for an empty list, which the ASSERT reports; indexing
        // would be out of range. The shared pointer then keeps the warning alive past the end of
        // the block, where the pane is destroyed.
        warning = settings.warnings().value(0);
        ASSERT_NE(warning, nullptr);
    }
    EXPECT_EQ(warning->source(), nullptr);
    // The texts come from the source when they are asked for. With the source gone, the warning
    // falls back to its own text.
    EXPECT_EQ(warning->simpleDescription(), QStringLiteral("Unhandled warning."));
}

}  // namespace
