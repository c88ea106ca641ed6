// Remote control of the control cues with keys of their own: the reset cue's target mode
// and settings targets, the devamp cue's type and flags, driven through the dispatch.

#include "cues/CueOSCTestSupport.h"
#include "state/CueSettingsTarget.h"
#include "cues/DevampCue.h"
#include "cues/ResetCue.h"
#include "remote/TovraOSCMethod.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cuetest;

namespace {

using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;
using Status = TovraOSCReplyStatus;

// A settings object with a fixed kind, for tests of which kinds a reset cue accepts. Its name is
// empty and resetting a zone does nothing, as no test here starts the cue.
class KindSettings : public TestSettings, public CueSettingsTarget {
public:
    KindSettings(Kind kind, QString uniqueID) : TestSettings(QStringLiteral("KindSettings"), std::move(uniqueID)), m_kind(kind) {}
    Kind settingsKind() const override { return m_kind; }
    QString settingsName() const override { return {}; }
    QString typeName() const override { return QStringLiteral("Settings"); }
    void resetZone(const QString&) override {}

private:
    Kind m_kind;
};

class ControlCueOSC : public CueOSCFixture {
protected:
    void SetUp() override
    {
        CueOSCFixture::SetUp();
        // Each object is stored under its own unique ID, which is the text a test sends as the
        // argument. The base fixture must be set up before this.
        osc.settings.insert(QStringLiteral("OUT"), std::make_shared<KindSettings>(CueSettingsTarget::Kind::AudioOutputPatch, QStringLiteral("OUT")));
        osc.settings.insert(QStringLiteral("IN"), std::make_shared<KindSettings>(CueSettingsTarget::Kind::AudioInputPatch, QStringLiteral("IN")));
        osc.settings.insert(QStringLiteral("MAP"), std::make_shared<KindSettings>(CueSettingsTarget::Kind::AudioMap, QStringLiteral("MAP")));
    }
    // Sends a message and returns its status. A message that got no status at all also comes back
    // as Error, so a test that has to tell the two apart calls send itself.
    Status status(const CuePtr& target, const QString& address, const QVariantList& args = {})
    {
        return send(target, address, args).status.value_or(Status::Error);
    }
};

TEST_F(ControlCueOSC, TablesAddTheirOwnKeysToTheBaseCuesTable)
{
    struct Row {
        const TovraOSCMethodTable* table;
        const char* key;
        Relative relative;
    };
    const Row rows[] = {
        {&ResetCue::classOscMethods(), "targetMode", Relative::Enumerated},
        {&ResetCue::classOscMethods(), "patchTargetID", Relative::None},
        {&ResetCue::classOscMethods(), "audioMapTargetID", Relative::None},
        {&DevampCue::classOscMethods(), "devampType", Relative::Numeric},
        {&DevampCue::classOscMethods(), "startNextCueWhenSliceEnds", Relative::None},
        {&DevampCue::classOscMethods(), "stopTargetWhenSliceEnds", Relative::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const TovraOSCMethodPtr method = row.table->find(QString::fromLatin1(row.key));
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->type(), Type::ReadWrite);
        EXPECT_EQ(method->accessRequired(), Access::Edit);
        EXPECT_TRUE(method->supportsInternalQuery());
        // The two enumerated keys differ here: targetMode is marked Enumerated and devampType
        // Numeric, though both roll over at their ends in the cases below.
        EXPECT_EQ(method->relativeSetter(), row.relative);
        EXPECT_TRUE(method->supportsUndo());
    }
    const TovraOSCMethodTable& base = Cue::classOscMethods();
    for (const TovraOSCMethodTable* table : {&ResetCue::classOscMethods(), &DevampCue::classOscMethods()}) {
        // Each table is the base table plus exactly three keys. A key that replaced a base key
        // instead of joining it would make the count too small.
        EXPECT_EQ(table->size(), base.size() + 3);
        // Compares pointers: the derived table shares the base table's method object instead of
        // holding a copy.
        EXPECT_EQ(table->find(QStringLiteral("go")), base.find(QStringLiteral("go")));
    }
    // Building the derived tables must not write their keys into the base table.
    EXPECT_FALSE(base.contains(QStringLiteral("targetMode")));
    // The cue answers with its own class's table.
    auto reset = cue<ResetCue>(QStringLiteral("R"));
    // Compares addresses, so the virtual call has to return the class's one table and not an equal
    // copy.
    EXPECT_EQ(&reset->oscMethods(), &ResetCue::classOscMethods());
}

// --- Enumerated keys: the reset cue's target mode, the devamp cue's type -----------------

TEST_F(ControlCueOSC, EnumeratedKeysTakeAbsoluteAndRollingChangesAndRefuseTheRest)
{
    struct Case {
        const char* address;
        int from;
        QVariantList args;
        Status answer;
        int value;
    };
    // Relative changes wrap round, absolute ones must be in range. Mode runs from 0 to 2: 1 plus 4
    // is 5, which wraps to 2. The type runs from 1 to 2: 1 plus 3 is 4, which wraps to 2. In
    // refused cases the expected value is the starting one.
    const Case cases[] = {
        {"targetMode", 0, {2}, Status::OK, 2},
        {"targetMode", 0, {QStringLiteral("1")}, Status::OK, 1},
        {"targetMode", 1, {0}, Status::OK, 0},
        {"targetMode/+", 2, {1}, Status::OK, 0},
        {"targetMode/-", 0, {1}, Status::OK, 2},
        {"targetMode/+/4", 1, {}, Status::OK, 2},
        {"targetMode", 0, {3}, Status::Error, 0},
        {"targetMode", 1, {-1}, Status::Error, 1},
        {"targetMode", 0, {QStringLiteral("routing")}, Status::Error, 0},
        {"targetMode/+", 0, {}, Status::Error, 0},
        {"targetMode/more", 0, {1}, Status::Error, 0},
        {"targetMode", 0, {1e300}, Status::Error, 0},
        {"devampType", 1, {2}, Status::OK, 2},
        {"devampType", 2, {QStringLiteral("1")}, Status::OK, 1},
        {"devampType", 1, {3}, Status::Error, 1},
        {"devampType", 2, {0}, Status::Error, 2},
        {"devampType/+", 2, {1}, Status::OK, 1},
        {"devampType/+", 1, {1}, Status::OK, 2},
        {"devampType/-", 1, {1}, Status::OK, 2},
        {"devampType/+/3", 1, {}, Status::OK, 2},
        {"devampType/+", 2, {0}, Status::OK, 2},
        {"devampType", 1, {QStringLiteral("cue")}, Status::Error, 1},
        {"devampType/-", 1, {}, Status::Error, 1},
        {"devampType/slice", 1, {2}, Status::Error, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SCOPED_TRACE(c.from);
        const QString address = QString::fromLatin1(c.address);
        // Takes the part before the first slash, so "targetMode/+/4" gives "targetMode", which
        // picks the cue to build and the key to read back.
        const QString key = address.section(u'/', 0, 0);
        CuePtr subject;
        std::function<int()> value;
        if (key == QStringLiteral("targetMode")) {
            auto reset = cue<ResetCue>(QStringLiteral("R"));
            reset->setTargetMode(c.from);
            // The lambda holds the cue by shared pointer. An unset mode reads as -1, which no case
            // expects, so it cannot pass by accident.
            value = [reset] { return reset->targetMode().value_or(-1); };
            subject = reset;
        } else {
            auto devamp = cue<DevampCue>(QStringLiteral("D"));
            devamp->setDevampType(c.from);
            value = [devamp] { return devamp->devampType(); };
            subject = devamp;
        }
        EXPECT_EQ(status(subject, address, c.args), c.answer);
        EXPECT_EQ(value(), c.value);
        // Reads the value a second time through the dispatch, so the remote answer and the cue's
        // own getter have to agree.
        EXPECT_EQ(get(subject, key), QVariant(c.value));
    }
}

TEST_F(ControlCueOSC, EnumeratedKeysLogAMissingOrNonNumericArgument)
{
    auto reset = cue<ResetCue>(QStringLiteral("R"));
    auto devamp = cue<DevampCue>(QStringLiteral("D"));
    // The message about invalid arguments is expected at this level; at level 0, set further down,
    // the same kind of refusal must stay silent.
    OrvEnvironment::setLogLevel(1);
    {
        // The block ends this capture before the second one begins.
        tovratest::LogCapture log;
        EXPECT_EQ(status(reset, QStringLiteral("targetMode"), {QStringLiteral("abc")}), Status::Error);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Invalid arguments for OSC command: /targetMode - (abc)")));
        EXPECT_EQ(status(devamp, QStringLiteral("devampType"), {QStringLiteral("cue")}), Status::Error);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Invalid arguments for OSC command: /devampType - (cue)")));
    }
    OrvEnvironment::setLogLevel(0);
    tovratest::LogCapture quiet;
    EXPECT_EQ(status(reset, QStringLiteral("targetMode/+")), Status::Error);
    EXPECT_FALSE(quiet.contains(QStringLiteral("Error: Invalid arguments")));
}

// --- Reset cue's settings targets --------------------------------------------------------

TEST_F(ControlCueOSC, ResetSettingsTargetsByIDKeepToTheirKindAndZone)
{
    auto reset = cue<ResetCue>(QStringLiteral("R"));
    EXPECT_EQ(get(reset, QStringLiteral("patchTargetID")), QVariant(QStringLiteral("")));
    // The patch ID is tied to mode 1. In mode 0 it reads empty even after a successful set, as
    // ResetCueTakesOnlyTheSettingsKindsItCanReset shows.
    ASSERT_TRUE(ok(reset, QStringLiteral("targetMode"), {1}));

    struct Case {
        const char* key;
        const char* sent;
        Status answer;
        const char* patchID;
    };
    // The rows run in order on one cue, and each starts from what the last one left. Refused IDs
    // keep OUT. Setting the map replaces the patch, so the patch ID reads empty, and OUT is sent
    // again before "none" and before the empty text so that each has something to clear.
    const Case patchCases[] = {
        {"patchTargetID", "OUT", Status::OK, "OUT"},
        {"patchTargetID", "MAP", Status::Error, "OUT"},
        {"patchTargetID", "IN", Status::Error, "OUT"},
        {"patchTargetID", "GONE", Status::Error, "OUT"},
        {"audioMapTargetID", "MAP", Status::OK, ""},
        {"patchTargetID", "OUT", Status::OK, "OUT"},
        {"patchTargetID", "none", Status::OK, ""},
        {"patchTargetID", "OUT", Status::OK, "OUT"},
        {"patchTargetID", "", Status::OK, ""},
    };
    for (const Case& c : patchCases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.sent);
        EXPECT_EQ(status(reset, QString::fromLatin1(c.key), {QString::fromLatin1(c.sent)}), c.answer);
        EXPECT_EQ(get(reset, QStringLiteral("patchTargetID")), QVariant(QString::fromLatin1(c.patchID)));
    }
    EXPECT_EQ(reset->targetMode(), 1) << "a settings target leaves the mode alone";

    ASSERT_TRUE(ok(reset, QStringLiteral("targetMode"), {2}));
    EXPECT_EQ(status(reset, QStringLiteral("audioMapTargetID"), {QStringLiteral("OUT")}), Status::Error);
    EXPECT_EQ(status(reset, QStringLiteral("audioMapTargetID"), {QStringLiteral("MAP")}), Status::OK);
    EXPECT_EQ(get(reset, QStringLiteral("audioMapTargetID")), QVariant(QStringLiteral("MAP")));
    // Nothing sent a zone: choosing the map as target also set the zone that goes with it.
    EXPECT_EQ(reset->settingsTargetZone(), QStringLiteral("map objects"));
    // In mode 2 the patch ID reads empty, because the target is a map.
    EXPECT_EQ(get(reset, QStringLiteral("patchTargetID")), QVariant(QStringLiteral("")));
}

TEST_F(ControlCueOSC, ControlCuesPassTheBaseKeysOn)
{
    auto reset = cue<ResetCue>(QStringLiteral("R"));
    auto devamp = cue<DevampCue>(QStringLiteral("D"));
    for (const CuePtr& subject : {CuePtr(reset), CuePtr(devamp)}) {
        SCOPED_TRACE(subject->type().toStdString());
        EXPECT_TRUE(ok(subject, QStringLiteral("preWait"), {1.5}));
        EXPECT_EQ(get(subject, QStringLiteral("preWait")), QVariant(1.5));
        EXPECT_EQ(get(subject, QStringLiteral("type")), QVariant(subject->type()));
        EXPECT_EQ(status(subject, QStringLiteral("duration"), {3.0}), Status::Error) << "no editable duration";
        // An unknown key leaves the status empty, while the known but refused duration above
        // answers Error. This calls send directly because status would turn both into Error.
        EXPECT_FALSE(send(subject, QStringLiteral("noSuchKey")).status.has_value());
    }
}

// --- Devamp cue's flags ------------------------------------------------------------------

TEST_F(ControlCueOSC, DevampFlagsSetToggleAndRefuseNoArgument)
{
    for (const char* key : {"startNextCueWhenSliceEnds", "stopTargetWhenSliceEnds"}) {
        SCOPED_TRACE(key);
        const QString name = QString::fromLatin1(key);
        auto devamp = cue<DevampCue>(QStringLiteral("D"));
        // Reads the flag that belongs to the key of this round straight from the cue, as a check
        // on the remote answer.
        const auto flag = [&] {
            return name == QStringLiteral("startNextCueWhenSliceEnds") ? devamp->startNextCueWhenSliceEnds()
                                                                       : devamp->stopTargetWhenSliceEnds();
        };
        EXPECT_EQ(get(devamp, name), QVariant(false));
        EXPECT_TRUE(ok(devamp, name, {1}));
        EXPECT_TRUE(flag());
        // Sending true to a flag that is already true leaves it true; only the /toggle address
        // flips it.
        EXPECT_TRUE(ok(devamp, name, {true}));
        EXPECT_TRUE(flag());
        EXPECT_TRUE(ok(devamp, name + QStringLiteral("/toggle")));
        EXPECT_FALSE(flag());
        EXPECT_EQ(get(devamp, name), QVariant(false));
        // A map cannot be read as a flag, so it is refused and the flag keeps its value.
        EXPECT_EQ(status(devamp, name, {QVariantMap{}}), Status::Error);
        EXPECT_FALSE(flag());
    }
}

}  // namespace
