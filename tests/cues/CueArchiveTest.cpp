/*
 * Checks that cues survive being written to a keyed archive and read back, that keys of earlier
 * builds are converted, and that bad values are either refused or replaced. Real cues travel
 * through archiveOf and cueFromArchive. Archives that need particular keys, builds or broken
 * values are assembled in a RawObject, encoded by archiveOfRaw and read by decodeRaw as the cue
 * class the object names. The larger tests are tables of rows, each traced by its description.
 * Some tests put a log level or an entry into OrvEnvironment, which outlives the test, so they set
 * it back once the decoding is done.
 */
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/TovraVersion.h"
#include "state/StateValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "timeline/OrvFramerate.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace cuetest;

namespace {

// An archived object written key by key, for archives of other builds and broken ones.
// As a cue it names the cue class it stands for; nested, it is archived as "RawObject"
// and the reader is told which class to read it as.
class RawObject : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("RawObject"); }
    // Yields no object, because raw objects here are written but not read as themselves: a
    // top-level one is read as the cue class it names, a nested one as the class given to
    // decodeRaw.
    static std::shared_ptr<RawObject> initWithCoder(OrvKeyedUnarchiver&) { return nullptr; }
    // The name returned here goes into the archive and decides which class reads the object back.
    // nested() leaves standsFor empty, so its objects fall back to the name that decodeRaw maps.
    QString classNameForCoder() const override
    {
        return standsFor.isEmpty() ? orvArchiveClassName<RawObject>() : standsFor;
    }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // Without a number the key is left out altogether, which lets a test tell an archive with
        // no build from one that holds a build.
        if (buildNumber) {
            coder.encodeInt64(*buildNumber, QStringLiteral("buildNumber"));
        }
        // Numbers in this map are written as objects too. Integers that should be written with
        // encodeInt64, like the build number, go into inlineIntegers instead.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            coder.encodeObject(it.value(), it.key());
        }
        for (auto it = inlineIntegers.cbegin(); it != inlineIntegers.cend(); ++it) {
            coder.encodeInt64(it.value(), it.key());
        }
    }

    QString standsFor;
    std::optional<std::int64_t> buildNumber;
    QVariantMap values;
    QMap<QString, std::int64_t> inlineIntegers;
};

// The class name has to be one that Cue::decodingClasses() admits, since decodeRaw reads the root
// against that set. The values are written unchecked, so a test can pass types a real cue would
// not write.
std::shared_ptr<RawObject> rawCue(const QString& cueClass, std::optional<std::int64_t> build, QVariantMap values)
{
    auto raw = std::make_shared<RawObject>();
    raw->standsFor = cueClass;
    raw->buildNumber = build;
    raw->values = std::move(values);
    return raw;
}

QVariant nested(QVariantMap values, QMap<QString, std::int64_t> integers = {})
{
    auto raw = std::make_shared<RawObject>();
    raw->values = std::move(values);
    raw->inlineIntegers = std::move(integers);
    return QVariant::fromValue(OrvCodingPtr(raw));
}

QByteArray archiveOfRaw(const std::shared_ptr<RawObject>& raw)
{
    // EXPECT is used because an ASSERT would need a function returning void. On failure the test
    // is marked as failed and goes on with whatever data came back.
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(raw)), &ok);
    EXPECT_TRUE(ok);
    return data;
}

// Reads a cue; nested raw objects read as `nestedClass`.
CuePtr decodeRaw(const QByteArray& data, const QString& nestedClass, OrvError* error)
{
    // Errors can arise at two points: when the data is opened, held here, and later while the root
    // is decoded, held by the unarchiver. Both end up in the caller's error.
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        *error = failure;
        return nullptr;
    }
    // The mapping must be in place before the root is decoded, since nested objects are read along
    // with it. With MidiTrigger as nestedClass, for example, a nested raw object holding status
    // 300 is read by MidiTrigger's own decoding.
    if (!nestedClass.isEmpty()) {
        unarchiver->setClassForClassName(nestedClass, orvArchiveClassName<RawObject>());
    }
    const QVariant root = unarchiver->decodeRootObjectOfClasses(Cue::decodingClasses());
    // The caller's error is written only when there is one, so after a good decoding it stays as
    // the caller made it.
    if (unarchiver->error()) {
        *error = *unarchiver->error();
    }
    // The rows that must fail rely on getting null here, and the other tests check for null before
    // they use the cue.
    return orvObjectCast<Cue>(root);
}

// Every archived field away from its default.
std::shared_ptr<SettingsTestCue> fullyEditedCue()
{
    // RoundTripKeepsEveryField compares this cue with a fresh one key by key and fails for an
    // archived key left at its default, so a newly archived field needs a value here as well.
    auto cue = Cue::create<SettingsTestCue>();
    cue->setUniqueID(QStringLiteral("CUE-1"));
    cue->setNumber(QStringLiteral("12.5"));
    // The name has characters outside ASCII and the notes below have a line break, so the text
    // encoding is tested along with the fields.
    cue->setName(QStringLiteral("Door slam — «loud»"));
    OrvAttributedString notes(QStringLiteral("Wait for the actor\nthen go"));
    notes.setAttributes(QVariantMap{{QStringLiteral("NSColor"), QVariant::fromValue(OrvColor(1, 0, 0))}},
                        QByteArray("\x19\x00", 2));
    cue->setNotes(notes);
    cue->setTheCueTargetUniqueID(QStringLiteral("TARGET-9"));
    // The file need not exist, because the round trip compares the remembered path and does not
    // open it.
    cue->setFileTarget(OrvAlias::aliasWithPath(QStringLiteral("/nonexistent/tovra/door.wav")));
    cue->setTargetMode(2);
    // The three dictionaries are keyed by the target mode written as text, so the entry "2"
    // belongs to the mode 2 set just above.
    cue->setUniqueIDForSettingsTargetMode(QVariantMap{{QStringLiteral("2"), QStringLiteral("MAP-1")}});
    cue->setZoneForSettingsTargetMode(QVariantMap{{QStringLiteral("2"), QStringLiteral("map objects")}});
    cue->setLastSeenPatchInfoForSettingsTargetMode(QVariantMap{{QStringLiteral("2"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Map")}}}});
    cue->setPreWait(1.25);
    cue->setPostWait(2.5);
    cue->setContinueMode(2);
    cue->setFlagged(true);
    cue->setAutoLoad(true);
    cue->setFadeAndStopOthers(3);
    cue->setFadeAndStopOthersTime(4.5);
    cue->setDuckOthers(true);
    cue->setDuckLevel(0.25);
    cue->setDuckTime(0.5);
    // A flag is edited by moving it off its default, which here means clearing it, while others
    // such as flagged are set.
    cue->setArmed(false);
    cue->setSkipIfDisarmed(true);
    cue->setColorName(QStringLiteral("Sky Blue"));
    cue->setUseSecondColor(true);
    cue->setSecondColorName(QStringLiteral("red"));
    cue->setSecondTriggerAction(4);
    cue->setSecondTriggerOnRelease(true);
    cue->setUseMIDITrigger(true);
    // These values must stay within what decoding accepts. A status beyond a byte or a channel
    // beyond 16 would make the whole cue fail to read, as the bad-value rows show.
    MidiTrigger trigger;
    trigger.setStatus(176);
    trigger.setByte1(7);
    trigger.setByte1Comparison(MidiTrigger::Comparison::Equal);
    trigger.setByte2(100);
    trigger.setByte2Comparison(MidiTrigger::Comparison::GreaterThan);
    trigger.setChannel(5);
    cue->setMidiTrigger(trigger);
    cue->setUseHotKey(true);
    OrvHotKey key;
    key.setKeyCode(0x61);
    key.setKeyCharacter('a');
    key.setShift(true);
    cue->setHotKey(key);
    cue->setWallClockMode(1);
    cue->setWallHours(19);
    cue->setWallMinutes(30);
    cue->setWallSeconds(15);
    // Days are numbered from 0 to 6. Each one is changed, so losing a single day would show.
    for (int day = 0; day < 7; ++day) {
        cue->setWallDay(day, false);
    }
    cue->setUseWallClock(true);
    cue->setUseTimecode(true);
    cue->setTimecode(OrvTimecode(OrvFramerate::framerateWith25fps(), false, 2, 3, 4, 5, 6));
    cue->setShowAsTimecode(false);
    return cue;
}

// The state keys the archive holds (the mirrors, the live colour name and the type's
// duration are not archived).
QStringList archivedStateKeys(const Cue& cue)
{
    // Starting from the full list of state keys means that a new key is tested without being named
    // here, unless the cue declares it transient.
    QStringList keys = cue.stateKeys();
    for (const QString& key : cue.transientStateKeys()) {
        keys.removeAll(key);
    }
    keys.removeAll(QStringLiteral("duration"));
    return keys;
}

}  // namespace

TEST(CueArchive, RoundTripKeepsEveryField)
{
    const auto original = fullyEditedCue();
    const auto fresh = Cue::create<SettingsTestCue>();
    const QStringList keys = archivedStateKeys(*original);
    // The fixed count makes a key that is added or lost show up at once. Without it, a key missing
    // from stateKeys() would just be skipped by the loops below.
    EXPECT_EQ(keys.size(), 47);
    for (const QString& key : keys) {
        if (key != QStringLiteral("color")) {  // follows from the colour name
            // If the edited value equalled the default, a decoder that ignored the key would still
            // pass the comparison further down.
            EXPECT_FALSE(StateValue::isEqual(fresh->valueForKey(key), original->valueForKey(key)))
                << key.toStdString() << " must be edited for the round trip to prove anything";
        }
    }

    OrvError error;
    const auto decoded = cueFromArchive<SettingsTestCue>(archiveOf(original), &error);
    ASSERT_TRUE(decoded) << error.message().toStdString();
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(StateValue::isEqual(decoded->valueForKey(key), original->valueForKey(key)));
    }
    EXPECT_EQ(decoded->notes(), original->notes());
    EXPECT_EQ(decoded->fileTarget()->lastKnownFullPath(), QStringLiteral("/nonexistent/tovra/door.wav"));
    // The test never sets a build on the cue, so this number has to be stamped into the archive by
    // the running version.
    EXPECT_EQ(decoded->encodedByBuildNumber(), TovraVersion::currentVersion().buildNumber());
    // The live colour name is not archived, so it has to be worked out again from the colour name
    // while decoding. The colour must likewise match the named one.
    EXPECT_EQ(decoded->liveColorName(), QStringLiteral("Sky Blue"));
    EXPECT_EQ(decoded->color(), CueColor::skyBlueColor()->color());
}

TEST(CueArchive, DefaultsRoundTripAndTypesWithoutSettingsTargetsLeaveTheirKeysOut)
{
    const auto cue = Cue::create<TestCue>();
    cue->setUniqueID(QStringLiteral("C"));
    const auto decoded = cueFromArchive<TestCue>(archiveOf(cue));
    ASSERT_TRUE(decoded);
    for (const QString& key : archivedStateKeys(*cue)) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(StateValue::isEqual(decoded->valueForKey(key), cue->valueForKey(key)));
    }
    // For a type without settings targets the values are absent, not empty, and decoding must not
    // turn them into empty dictionaries.
    EXPECT_FALSE(decoded->uniqueIDForSettingsTargetMode().has_value());
    EXPECT_FALSE(decoded->targetMode().has_value());

    // A type that targets settings starts with empty dictionaries.
    const auto settings = Cue::create<SettingsTestCue>();
    // An optional without a value never equals a map, so these lines require a dictionary that is
    // present and empty.
    EXPECT_EQ(settings->uniqueIDForSettingsTargetMode(), QVariantMap());
    EXPECT_EQ(settings->zoneForSettingsTargetMode(), QVariantMap());
    EXPECT_EQ(settings->lastSeenPatchInfoForSettingsTargetMode(), QVariantMap());
}

TEST(CueArchive, SavingAdvancesTheProgressOfCountedCues)
{
    // Declared before the cue, so the workspace is destroyed after the cue that was given its
    // address.
    TestWorkspace workspace;
    const auto cue = Cue::create<TestCue>();
    cue->setWorkspace(&workspace);
    archiveOf(cue);
    archiveOf(cue);
    // Archiving the same cue twice counts twice, one step for each save: 0 + 1 + 1 = 2.
    EXPECT_EQ(workspace.savingProgress, 2.0);
}

TEST(CueArchive, LegacyKeysOfEarlierBuildsAreConverted)
{
    struct Case {
        const char* what;
        std::optional<std::int64_t> build;
        QVariant openingBuild;  // the environment entry while the file opens
        QVariantMap values;
        // Runs on the decoded cue. Some checks capture the strings below by reference, so those
        // must live until the loop has finished.
        std::function<void(const Cue&)> check;
    };
    const QString red = QStringLiteral("red");
    const QString none = QStringLiteral("none");
    // The colour condition is applied for builds 4000, 5000 and 5199 and ignored at 5200, which
    // pins the limit between the last two. A missing build reads as 0 but counts as unknown, not
    // as old, so it must not trigger the conversion either.
    const std::vector<Case> cases = {
        {"build taken from the opening file", std::nullopt, 4200, {}, [](const Cue& c) { EXPECT_EQ(c.encodedByBuildNumber(), 4200); }},
        {"no build anywhere", std::nullopt, QVariant(), {}, [](const Cue& c) { EXPECT_EQ(c.encodedByBuildNumber(), 0); }},
        {"colour condition 2 moves the colour to the second colour",
         5000,
         {},
         {{QStringLiteral("colorName"), red}, {QStringLiteral("colorCondition"), 2}},
         [&](const Cue& c) {
             // With red and condition 2, red moves over: the first name becomes none, the colour
             // loses its value, and the second colour is red and in use.
             EXPECT_EQ(c.colorName(), none);
             EXPECT_FALSE(c.color().has_value());
             EXPECT_EQ(c.secondColorName(), red);
             EXPECT_TRUE(c.useSecondColor());
         }},
        {"colour condition 1 turns the second colour on without a colour",
         5199,
         {},
         {{QStringLiteral("colorName"), red}, {QStringLiteral("secondColorName"), QStringLiteral("blue")}, {QStringLiteral("colorCondition"), 1}},
         [&](const Cue& c) {
             // Condition 1 keeps red as the first colour but discards the archived blue, leaving a
             // second colour that is in use and named none.
             EXPECT_EQ(c.colorName(), red);
             EXPECT_EQ(c.secondColorName(), none);
             EXPECT_TRUE(c.useSecondColor());
         }},
        {"colour condition 0 turns the second colour off",
         4000,
         {},
         {{QStringLiteral("useSecondColor"), true}, {QStringLiteral("colorCondition"), 0}},
         [](const Cue& c) { EXPECT_FALSE(c.useSecondColor()); }},
        {"other colour conditions change nothing",
         5000,
         {},
         {{QStringLiteral("colorName"), red}, {QStringLiteral("colorCondition"), 7}},
         [&](const Cue& c) {
             // Condition 7 has no conversion, so red stays and the second colour keeps its default
             // of off.
             EXPECT_EQ(c.colorName(), red);
             EXPECT_FALSE(c.useSecondColor());
         }},
        {"build 5200 ignores the colour condition",
         5200,
         {},
         {{QStringLiteral("colorName"), red}, {QStringLiteral("colorCondition"), 2}},
         [&](const Cue& c) {
             EXPECT_EQ(c.colorName(), red);
             EXPECT_EQ(c.secondColorName(), none);
             EXPECT_FALSE(c.useSecondColor());
         }},
        {"an unknown build ignores the colour condition",
         std::nullopt,
         {},
         {{QStringLiteral("colorName"), red}, {QStringLiteral("colorCondition"), 2}},
         [&](const Cue& c) { EXPECT_EQ(c.colorName(), red); }},
        {"a relative path joins the file target",
         5000,
         {},
         {{QStringLiteral("fileTarget"), QVariant::fromValue(OrvCodingPtr(OrvAlias::aliasWithPath(QStringLiteral("/nonexistent/a.wav"))))},
          {QStringLiteral("relativePath"), QStringLiteral("audio/a.wav")}},
         [](const Cue& c) {
             // A failed ASSERT leaves only this lambda, which is enough to keep the next line from
             // using a null file target.
             ASSERT_TRUE(c.fileTarget());
             EXPECT_EQ(c.fileTarget()->relativePath(), QStringLiteral("audio/a.wav"));
         }},
        {"a relative path without a file target is dropped",
         5000,
         {},
         {{QStringLiteral("relativePath"), QStringLiteral("audio/a.wav")}},
         [](const Cue& c) { EXPECT_FALSE(c.fileTarget()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows without an opening build store an invalid QVariant, which stands for no entry. In
        // the first row the archive has no build, so 4200 can only come from here.
        OrvEnvironment::setObject(c.openingBuild, QStringLiteral("TovraOpeningFromBuildNumber"));
        OrvError error;
        const CuePtr cue = decodeRaw(archiveOfRaw(rawCue(orvArchiveClassName<TestCue>(), c.build, c.values)), {}, &error);
        // Cleared before the ASSERT, which would return from the test on failure and leave the
        // entry in place for later tests.
        OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraOpeningFromBuildNumber"));
        ASSERT_TRUE(cue) << error.message().toStdString();
        c.check(*cue);
    }
}

TEST(CueArchive, SingleSettingsTargetOfEarlierBuildsBecomesPerMode)
{
    struct Case {
        const char* what;
        QVariantMap values;
        // No value means that the decoded cue must have no mode, which differs from mode 0.
        std::optional<int> targetMode;
        QVariantMap uniqueIDs;
        QVariantMap zones;
        QVariantMap lastSeen;
    };
    // Converting an old single target fills in the zones of both modes, whichever one the archive
    // named, so three rows expect this same map.
    const QVariantMap bothZones{{QStringLiteral("1"), QStringLiteral("routing")}, {QStringLiteral("2"), QStringLiteral("map objects")}};
    const QVariantMap info{{QStringLiteral("name"), QStringLiteral("Main")}};
    // The rows share one build, so the keys present make the difference. In the first, target P
    // with zone "map objects" and mode 1 gives mode 2 and the entry "2": P, so the zone outweighs
    // the old mode. Without zone or mode, P is filed under "1" and the mode stays unset. Once the
    // per-mode keys exist, the old target is ignored and the missing zone for mode 1 is not added.
    const std::vector<Case> cases = {
        {"map objects with mode 1 becomes mode 2",
         {{QStringLiteral("patchTargetUniqueID"), QStringLiteral("P")},
          {QStringLiteral("patchTargetZone"), QStringLiteral("map objects")},
          {QStringLiteral("targetMode"), 1}},
         2,
         {{QStringLiteral("2"), QStringLiteral("P")}},
         bothZones,
         {}},
        {"routing keeps its mode and its last seen information",
         {{QStringLiteral("patchTargetUniqueID"), QStringLiteral("P")},
          {QStringLiteral("patchTargetZone"), QStringLiteral("routing")},
          {QStringLiteral("targetMode"), 1},
          {QStringLiteral("lastSeenTargetPatchInfo"), info}},
         1,
         {{QStringLiteral("1"), QStringLiteral("P")}},
         bothZones,
         {{QStringLiteral("1"), info}}},
        {"no old mode leaves the mode unset",
         {{QStringLiteral("patchTargetUniqueID"), QStringLiteral("P")}},
         std::nullopt,
         {{QStringLiteral("1"), QStringLiteral("P")}},
         bothZones,
         {}},
        {"the current keys are read as they stand",
         {{QStringLiteral("targetMode"), 2},
          {QStringLiteral("uniqueIDForSettingsTargetMode"), QVariantMap{{QStringLiteral("2"), QStringLiteral("M")}}},
          {QStringLiteral("zoneForSettingsTargetMode"), QVariantMap{{QStringLiteral("2"), QStringLiteral("map objects")}}},
          {QStringLiteral("patchTargetUniqueID"), QStringLiteral("ignored")}},
         2,
         {{QStringLiteral("2"), QStringLiteral("M")}},
         {{QStringLiteral("2"), QStringLiteral("map objects")}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvError error;
        // The settings type is needed here, because a plain TestCue has no per-mode dictionaries
        // to convert into.
        const CuePtr cue = decodeRaw(archiveOfRaw(rawCue(orvArchiveClassName<SettingsTestCue>(), 5000, c.values)), {}, &error);
        ASSERT_TRUE(cue) << error.message().toStdString();
        EXPECT_EQ(cue->targetMode(), c.targetMode);
        EXPECT_EQ(cue->uniqueIDForSettingsTargetMode(), c.uniqueIDs);
        EXPECT_EQ(cue->zoneForSettingsTargetMode(), c.zones);
        // An empty expected map still demands a dictionary that is present, as for a newly created
        // cue of this type.
        EXPECT_EQ(cue->lastSeenPatchInfoForSettingsTargetMode(), c.lastSeen);
    }
}

TEST(CueArchive, TargetsResolveInTheArchiveOrThroughThePasteDictionary)
{
    const auto target = Cue::create<TestCue>();
    target->setUniqueID(QStringLiteral("T"));
    const auto source = Cue::create<TestCue>();
    source->setUniqueID(QStringLiteral("S"));
    source->setCueTarget(target);
    const QByteArray data = archiveOf(source);

    const auto alone = cueFromArchive<TestCue>(data);
    ASSERT_TRUE(alone);
    // The ID survives even when the object cannot be found, so the link is not lost with the
    // missing target.
    EXPECT_EQ(alone->theCueTargetUniqueID(), QStringLiteral("T"));
    EXPECT_FALSE(alone->cueTarget()) << "the target is not in this archive";

    // A separate object with the same ID as the first target. Getting exactly this one back shows
    // that it was looked up in the paste dictionary.
    const auto pastedTarget = Cue::create<TestCue>();
    pastedTarget->setUniqueID(QStringLiteral("T"));
    OrvEnvironment::setObject(QVariantMap{{QStringLiteral("T"), QVariant::fromValue(OrvCodingPtr(pastedTarget))}},
                              QStringLiteral("dictionary_of_all_cues_during_paste"));
    const auto pasted = cueFromArchive<TestCue>(data);
    // Cleared before the checks, so a failing ASSERT cannot leave the dictionary behind for other
    // tests.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("dictionary_of_all_cues_during_paste"));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->cueTarget(), pastedTarget);
    EXPECT_FALSE(pasted->tempCueTarget());

    // An archive holding the target object (owned elsewhere in it, as by its group)
    // resolves it directly.
    const auto raw = rawCue(orvArchiveClassName<TestCue>(), 5000,
                            {{QStringLiteral("cueTargetUniqueID"), QStringLiteral("T")},
                             {QStringLiteral("cueTarget"), QVariant::fromValue(OrvCodingPtr(target))}});
    // The target occurs twice, as the value of cueTarget and as the second list element. Both have
    // to decode to one shared object for the identity check at the end to hold.
    const QByteArray both = OrvKeyedArchiver::archivedData(
        QVariantList{QVariant::fromValue(OrvCodingPtr(raw)), QVariant::fromValue(OrvCodingPtr(target))});
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(both, &error);
    ASSERT_TRUE(unarchiver);
    QSet<QString> allowed = Cue::decodingClasses();
    // The root is a list this time and not a cue, so its class has to be admitted next to those of
    // a cue.
    allowed.insert(QStringLiteral("NSArray"));
    const QVariantList decoded = unarchiver->decodeRootObjectOfClasses(allowed).toList();
    // Checked with ASSERT because the elements are then fetched by index, which needs both to
    // exist.
    ASSERT_EQ(decoded.size(), 2);
    const CuePtr direct = orvObjectCast<Cue>(decoded.at(0));
    ASSERT_TRUE(direct);
    // Compares the pointers and not the contents: an equal copy of the target would fail.
    EXPECT_EQ(direct->cueTarget(), orvObjectCast<Cue>(decoded.at(1)));
}

TEST(CueArchive, BadValuesFailTheDecodingOrKeepTheDefault)
{
    struct Case {
        const char* what;
        QVariantMap values;
        QString nestedClass;
        bool fails;
        // Null in the rows that must fail, where the loop does not call it.
        std::function<void(const Cue&)> check;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two outcomes are kept apart. A value of the wrong type, or a nested object that cannot be
    // read, fails the whole cue: status 300 does not fit a byte, whose highest value is 255. A
    // number of the right type that the cue cannot use leaves the cue readable: hour 25 gives 0,
    // and an infinite duck level gives 1.0, which shows that the fallback is the field's own
    // default and not simply zero.
    const std::vector<Case> cases = {
        {"a number for the name", {{QStringLiteral("name"), 5}}, {}, true, nullptr},
        {"a text for the pre-wait", {{QStringLiteral("preWait"), QStringLiteral("1.5")}}, {}, true, nullptr},
        {"a list for the flag", {{QStringLiteral("flagged"), QVariantList{true}}}, {}, true, nullptr},
        {"a dictionary for the MIDI trigger", {{QStringLiteral("midiTrigger"), QVariantMap{}}}, {}, true, nullptr},
        {"a MIDI status beyond a byte",
         {{QStringLiteral("midiTrigger"), nested({}, {{QStringLiteral("status"), 300}})}},
         orvArchiveClassName<MidiTrigger>(), true, nullptr},
        {"a MIDI channel beyond 16",
         {{QStringLiteral("midiTrigger"), nested({}, {{QStringLiteral("channel"), 17}})}},
         orvArchiveClassName<MidiTrigger>(), true, nullptr},
        {"a colour in a space that cannot be read",
         {{QStringLiteral("color"), nested({}, {{QStringLiteral("NSColorSpace"), 6}})}},
         orvArchiveClassName<OrvColor>(), true, nullptr},
        {"colour components that are not numbers",
         {{QStringLiteral("color"), nested({{QStringLiteral("NSRGB"), QByteArray("0.5 x 1")}}, {{QStringLiteral("NSColorSpace"), 1}})}},
         orvArchiveClassName<OrvColor>(), true, nullptr},
        {"a NaN pre-wait", {{QStringLiteral("preWait"), nan}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.preWait(), 0.0); }},
        {"an infinite duck level", {{QStringLiteral("duckLevel"), inf}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.duckLevel(), 1.0); }},
        {"a continue mode out of range", {{QStringLiteral("continueMode"), 9}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.continueMode(), 0); }},
        {"a huge continue mode", {{QStringLiteral("continueMode"), 1e300}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.continueMode(), 0); }},
        {"a negative fade scope", {{QStringLiteral("fadeAndStopOthers"), -1}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.fadeAndStopOthers(), 0); }},
        {"a second-trigger action out of range", {{QStringLiteral("secondTriggerAction"), 8}}, {}, false,
         [](const Cue& c) { EXPECT_EQ(c.secondTriggerAction(), 0); }},
        {"a wall-clock hour of 25", {{QStringLiteral("wallHours"), 25}}, {}, false, [](const Cue& c) { EXPECT_EQ(c.wallHours(), 0); }},
        {"a wall-clock minute of 2^40", {{QStringLiteral("wallMinutes"), qlonglong(1) << 40}}, {}, false,
         [](const Cue& c) { EXPECT_EQ(c.wallMinutes(), 0); }},
        {"an unknown colour name", {{QStringLiteral("colorName"), QStringLiteral("ultraviolet")}}, {}, false,
         [](const Cue& c) { EXPECT_EQ(c.colorName(), QStringLiteral("none")); }},
        {"a negative fade time", {{QStringLiteral("fadeAndStopOthersTime"), -2.0}}, {}, false,
         [](const Cue& c) { EXPECT_EQ(c.fadeAndStopOthersTime(), 0.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvError error;
        const CuePtr cue = decodeRaw(archiveOfRaw(rawCue(orvArchiveClassName<TestCue>(), 5500, c.values)), c.nestedClass, &error);
        if (c.fails) {
            EXPECT_FALSE(cue);
            // The domain shows that the unarchiver reported the failure, so a null cue without an
            // error would not pass.
            EXPECT_EQ(error.domain(), OrvKeyedUnarchiver::errorDomain());
        } else {
            ASSERT_TRUE(cue) << error.message().toStdString();
            c.check(*cue);
        }
    }
}

TEST(CueArchive, InitializingIsLoggedAtLevelThree)
{
    // The level is shared by the whole program, so the old one is kept and put back once the
    // decoding is done.
    const int level = OrvEnvironment::logLevel();
    OrvEnvironment::setLogLevel(3);
    // Has to exist before the cue is decoded, or the message would be missed.
    tovratest::LogCapture log;
    const auto cue = Cue::create<TestCue>();
    cue->setUniqueID(QStringLiteral("L"));
    cue->setNumber(QStringLiteral("4"));
    // The decoded cue is not needed, only the message written while it is made.
    cueFromArchive(archiveOf(cue));
    OrvEnvironment::setLogLevel(level);
    // The number and the ID were set after the cue was created, so text holding both points to the
    // decoding and shows that they were read before the message was written. The gap after NAME:
    // is the empty name.
    EXPECT_TRUE(log.contains(QStringLiteral("initializing <Test NUMBER:4 NAME: ID:L>")));
}
