// Remote control of the base cue: its method table, gets, sets and actions, driven
// through the dispatch with actors built from address parts and arguments.

#include "cues/CueOSCTestSupport.h"

#include "core/TovraVersion.h"
#include "remote/TovraOSCMethod.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cuetest;

namespace {

using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;
using Status = TovraOSCReplyStatus;

// Adds nothing to the shared fixture, which supplies cue(), group(), send(), get(), ok() and the
// osc workspace; it gives these tests a suite name of their own.
class CueOSCTest : public CueOSCFixture {};

// --- The table -----------------------------------------------------------------------

TEST_F(CueOSCTest, TableHoldsEveryKeyWithItsKindAccessAndFlags)
{
    const TovraOSCMethodTable& table = Cue::classOscMethods();
    // An exact count, so a method added to the base cue's table or dropped from it has to be
    // entered here as well.
    EXPECT_EQ(table.size(), 90);
    // Two calls must return the same object: the table is handed out by reference and not built
    // anew for each message.
    EXPECT_EQ(&table, &Cue::classOscMethods());

    // One row of expected method properties. The access for the key itself and for its live form
    // are separate columns, and Prohibited in the live column marks a key without live access,
    // such as "notes"; "secondColorName" needs Edit for the saved value but only Control for the
    // live one.
    struct Row {
        const char* key;
        Type type;
        Access access;
        Access live;
        bool query;
        Relative relative;
        bool undo;
    };
    // A sample of the 90 entries, picked to cover each kind of method and each relative setter.
    // Notes and flags can be changed with View access, while other writable keys here ask for
    // Edit.
    const Row rows[] = {
        {"valuesForKeys", Type::Action, Access::View, Access::Prohibited, false, Relative::None, false},
        {"go", Type::Action, Access::Control, Access::Prohibited, false, Relative::None, false},
        {"soloCueInTime", Type::Action, Access::Control, Access::Prohibited, false, Relative::None, false},
        {"loadFileAt", Type::Action, Access::Control, Access::Prohibited, false, Relative::Numeric, false},
        {"captureTimecode", Type::Action, Access::Edit, Access::Prohibited, false, Relative::None, true},
        {"isNextInPlaylist", Type::ReadOnly, Access::View, Access::Prohibited, true, Relative::None, false},
        {"percentActionElapsed", Type::ReadOnly, Access::View, Access::Prohibited, true, Relative::None, false},
        {"children", Type::ReadOnly, Access::View, Access::Prohibited, true, Relative::None, false},
        {"cartPosition", Type::ReadOnly, Access::View, Access::Prohibited, false, Relative::None, false},
        {"tempCueTargetID", Type::ReadWrite, Access::Edit, Access::Prohibited, true, Relative::None, true},
        {"notes", Type::ReadWrite, Access::View, Access::Prohibited, true, Relative::None, true},
        {"flagged", Type::ReadWrite, Access::View, Access::Prohibited, true, Relative::None, true},
        {"duckTime", Type::ReadWrite, Access::Edit, Access::Prohibited, true, Relative::Numeric, true},
        {"duckLevel", Type::ReadWrite, Access::Edit, Access::Prohibited, true, Relative::Numeric, true},
        {"secondTriggerAction", Type::ReadWrite, Access::Edit, Access::Prohibited, true, Relative::Enumerated, true},
        {"secondTriggerOnRelease", Type::ReadWrite, Access::Edit, Access::Prohibited, true, Relative::None, true},
        {"secondColorName", Type::ReadWrite, Access::Edit, Access::Control, true, Relative::None, true},
        {"timecodeTrigger", Type::Namespace, Access::None, Access::None, false, Relative::None, false},
        {"currentCueTarget", Type::ReadOnly, Access::View, Access::Prohibited, true, Relative::None, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const TovraOSCMethodPtr method = table.find(QString::fromLatin1(row.key));
        // Fatal on purpose: the checks below dereference the method, so a missing key must end the
        // test here.
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->type(), row.type);
        EXPECT_EQ(method->accessRequired(), row.access);
        EXPECT_EQ(method->liveAccessRequired(), row.live);
        EXPECT_EQ(method->supportsInternalQuery(), row.query);
        EXPECT_EQ(method->relativeSetter(), row.relative);
        EXPECT_EQ(method->supportsUndo(), row.undo);
    }
    EXPECT_EQ(table.find(QStringLiteral("duckLevel"))->transitionalStateKeys(), QStringList{QStringLiteral("duckLevel")});
    // The build number is the one from which a key counts as deprecated, so the two keys carry
    // different numbers and "name" carries none.
    EXPECT_EQ(table.find(QStringLiteral("cueTargetId"))->deprecatedBuildNumber(), 5000);
    EXPECT_EQ(table.find(QStringLiteral("currentCueTarget"))->deprecatedBuildNumber(), 5500);
    EXPECT_FALSE(table.find(QStringLiteral("name"))->isDeprecated());
    EXPECT_EQ(table.find(QStringLiteral("loadAt"))->notes(),
              QStringLiteral("Setting a negative value loads the cue to that many seconds back from the end of the cue."));
    // Nested address parts live in child tables: "children" leads to "uniqueIDs", which in turn
    // leads to "shallow".
    const TovraOSCMethodTable& children = table.find(QStringLiteral("children"))->childMethods();
    EXPECT_EQ(children.find(QStringLiteral("uniqueIDs"))->type(), Type::Selector);
    EXPECT_TRUE(children.find(QStringLiteral("uniqueIDs"))->childMethods().contains(QStringLiteral("shallow")));
    const TovraOSCMethodPtr row = table.find(QStringLiteral("cartPosition"))->childMethods().find(QStringLiteral("row"));
    ASSERT_NE(row, nullptr);
    // The row can be queried internally although its parent key "cartPosition" cannot, as the
    // table above shows; the flag is not inherited in either direction.
    EXPECT_TRUE(row->supportsInternalQuery());
}

// --- Gets ----------------------------------------------------------------------------------

TEST_F(CueOSCTest, GetsAnswerTheCuesValues)
{
    // The target needs a number, because the subject's target is read back both by number and by
    // unique ID.
    auto target = cue<FileTestCue>(QStringLiteral("target"));
    target->setNumber(QStringLiteral("7"));
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    subject->setNumber(QStringLiteral("1"));
    subject->setPreWait(2.5);
    subject->setDuration(20.0);
    subject->setPostWait(1.5);
    subject->setContinueMode(2);
    subject->setDuckTime(0.5);
    // Set away from its default, so that the answer false proves the value was read from the cue;
    // a fresh cue is armed.
    subject->setArmed(false);
    subject->setScriptNotes(QStringLiteral("watch the fly"));
    subject->setColorName(QStringLiteral("red"));
    subject->setLiveColorName(QStringLiteral("blue"));
    subject->setCueTarget(target);
    // Kept in a variable because the "parent" case expects this group's ID.
    auto list = group({subject});

    // Each address is sent without arguments, which makes it a get. Unset texts and targets answer
    // an empty string and an unset temporary duration answers 0, still with status OK. The live
    // colour is a value of its own: "red" is saved while "blue" is live.
    const std::vector<std::pair<QString, QVariant>> cases = {
        {QStringLiteral("number"), QStringLiteral("1")},
        {QStringLiteral("name"), QStringLiteral("subject")},
        {QStringLiteral("uniqueID"), subject->uniqueID()},
        {QStringLiteral("type"), QStringLiteral("ActionTest")},
        {QStringLiteral("notes"), QStringLiteral("watch the fly")},
        {QStringLiteral("preWait"), 2.5},
        {QStringLiteral("duration"), 20.0},
        {QStringLiteral("currentDuration"), 20.0},
        {QStringLiteral("tempDuration"), 0.0},
        {QStringLiteral("postWait"), 1.5},
        {QStringLiteral("continueMode"), 2},
        {QStringLiteral("duckTime"), 0.5},
        {QStringLiteral("duckLevel"), 0.0},
        {QStringLiteral("armed"), false},
        {QStringLiteral("flagged"), false},
        {QStringLiteral("hasFileTargets"), true},
        {QStringLiteral("isRunning"), false},
        {QStringLiteral("canHavePatchTargets"), false},
        {QStringLiteral("isOverridden"), false},
        {QStringLiteral("colorName"), QStringLiteral("red")},
        {QStringLiteral("colorName/live"), QStringLiteral("blue")},
        {QStringLiteral("cueTargetNumber"), QStringLiteral("7")},
        {QStringLiteral("cueTargetID"), target->uniqueID()},
        {QStringLiteral("currentCueTargetNumber"), QStringLiteral("7")},
        {QStringLiteral("tempCueTargetID"), QStringLiteral("")},
        {QStringLiteral("fileTarget"), QStringLiteral("")},
        {QStringLiteral("parent"), list->uniqueID()},
        {QStringLiteral("cartPosition"), QVariantList{0U, 0U}},
        {QStringLiteral("cartPosition/column"), 0U},
    };
    for (const auto& [address, expected] : cases) {
        SCOPED_TRACE(address.toStdString());
        const OscReply reply = send(subject, address);
        // A failed get ends the whole test here, since its data would mean nothing to compare.
        ASSERT_EQ(reply.status, Status::OK);
        EXPECT_EQ(reply.data, expected);
    }
    // QVariant compares numbers by value across numeric types, so the table above cannot tell a
    // float from a double. The types are checked here because they decide what is sent to the
    // client.
    EXPECT_EQ(send(subject, QStringLiteral("percentActionElapsed")).data.metaType(), QMetaType::fromType<float>());
    EXPECT_EQ(send(subject, QStringLiteral("actionElapsed")).data.metaType(), QMetaType::fromType<double>());
}

TEST_F(CueOSCTest, GetsRefuseWhatTheCueDoesNotHave)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    group({subject});
    // Two kinds of refusal are kept apart: a known key with a wrong part below it answers Error,
    // while an unknown key gives no status at all, as if no method had been reached.
    EXPECT_EQ(send(subject, QStringLiteral("cartPosition/shelf")).status, Status::Error);
    EXPECT_FALSE(send(subject, QStringLiteral("noSuchKey")).status.has_value());
    // A read-only key with arguments, and a get with a change type, are not gets.
    EXPECT_EQ(send(subject, QStringLiteral("type"), {QStringLiteral("Audio")}).status, Status::Error);
    // A change type without an amount is neither a get nor a complete set.
    EXPECT_EQ(send(subject, QStringLiteral("preWait/+")).status, Status::Error);
    // Nothing answers below the trigger-timecode namespace yet.
    EXPECT_FALSE(send(subject, QStringLiteral("timecodeTrigger/hours")).status.has_value());
    // A cue outside any group has no parent to name.
    EXPECT_EQ(send(cue<FileTestCue>(QStringLiteral("loose")), QStringLiteral("parent")).status, Status::Error);
}

TEST_F(CueOSCTest, ChildrenAndParentOfCueLists)
{
    auto a = cue<FileTestCue>(QStringLiteral("a"));
    a->setNumber(QStringLiteral("1"));
    a->setFlagged(true);
    auto b = cue<FileTestCue>(QStringLiteral("b"));
    // A group inside the list, so that the deep and the shallow forms give different answers.
    auto inner = group({b}, 1);
    inner->setName(QStringLiteral("inner"));
    auto list = group({a, inner});
    auto root = TestGroupCue::make(0);
    // Marks the outermost group. It is named by the fixed text "__root__" in place of its own
    // unique ID.
    root->root = true;
    root->add(list);

    // A cue that is no group answers an empty list, not an error.
    EXPECT_EQ(get(a, QStringLiteral("children")), QVariantList());
    EXPECT_EQ(get(list, QStringLiteral("parent")), QStringLiteral("__root__"));

    const QVariantList shallowIDs = get(list, QStringLiteral("children/uniqueIDs/shallow")).toList();
    // The shallow form leaves out the "cues" key altogether, even for the inner group that has a
    // child.
    EXPECT_EQ(shallowIDs, (QVariantList{QVariantMap{{QStringLiteral("uniqueID"), a->uniqueID()}},
                                        QVariantMap{{QStringLiteral("uniqueID"), inner->uniqueID()}}}));
    const QVariantList deepIDs = get(list, QStringLiteral("children/uniqueIDs")).toList();
    ASSERT_EQ(deepIDs.size(), 2);
    // In the deep form each entry carries "cues", and a leaf such as b carries an empty list. The
    // second entry is the inner group, as the order follows the list.
    EXPECT_EQ(deepIDs.at(1).toMap().value(QStringLiteral("cues")),
              (QVariantList{QVariantMap{{QStringLiteral("uniqueID"), b->uniqueID()}, {QStringLiteral("cues"), QVariantList()}}}));

    // Without "uniqueIDs" in the address each child is described by a map of several values, live
    // colour included, and the shallow form again has no "cues".
    const QVariantList shallow = get(list, QStringLiteral("children/shallow")).toList();
    ASSERT_EQ(shallow.size(), 2);
    const QVariantMap first = shallow.first().toMap();
    EXPECT_EQ(first.value(QStringLiteral("number")), QStringLiteral("1"));
    EXPECT_EQ(first.value(QStringLiteral("name")), QStringLiteral("a"));
    EXPECT_EQ(first.value(QStringLiteral("flagged")), true);
    EXPECT_EQ(first.value(QStringLiteral("armed")), true);
    EXPECT_TRUE(first.contains(QStringLiteral("colorName/live")));
    EXPECT_FALSE(first.contains(QStringLiteral("cues")));
    // The static helper applies the same root naming when it is called without the dispatch.
    EXPECT_EQ(Cue::oscUniqueIDsForCues({root}, false), (QVariantList{QVariantMap{{QStringLiteral("uniqueID"), QStringLiteral("__root__")}}}));
    EXPECT_TRUE(Cue::oscDataForCues({}, true).isEmpty());
    // This root was made outside the fixture's group(), so the test empties it by hand before it
    // goes out of scope.
    root->children.clear();
}

TEST_F(CueOSCTest, DeprecatedKeysAnswerAsTheirCurrentFormWithAMessage)
{
    auto target = cue<FileTestCue>(QStringLiteral("target"));
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));

    // The old spelling still does its work: the status is OK and the target is set, and the
    // message only comes along with the reply.
    const OscReply set = send(subject, QStringLiteral("cueTargetId"), {target->uniqueID()});
    EXPECT_EQ(set.status, Status::OK);
    EXPECT_EQ(subject->cueTarget(), target);
    ASSERT_TRUE(set.deprecation.has_value());
    EXPECT_TRUE(set.deprecation->contains(QStringLiteral("/cueTargetId")));
    EXPECT_TRUE(set.deprecation->contains(QStringLiteral("Use /cueTargetID instead (uppercase 'D').")));

    const OscReply current = send(subject, QStringLiteral("currentCueTarget"));
    EXPECT_EQ(current.status, Status::OK);
    EXPECT_EQ(current.data, target->uniqueID());
    // Deprecated only from build 5500 on.
    if (TovraVersion::currentVersion().buildNumber() >= 5500) {
        ASSERT_TRUE(current.deprecation.has_value());
        EXPECT_TRUE(current.deprecation->contains(QStringLiteral("currentCueTargetID instead")));
    } else {
        EXPECT_FALSE(current.deprecation.has_value());
    }

    EXPECT_EQ(send(subject, QStringLiteral("tempCueTargetId"), {target->uniqueID()}).status, Status::OK);
    EXPECT_EQ(subject->tempCueTarget(), target);
    // The current spelling must stay silent, which shows that the two keys differing only in the
    // case of one letter are looked up apart.
    EXPECT_FALSE(send(subject, QStringLiteral("cueTargetID")).deprecation.has_value());
}

// --- Sets ------------------------------------------------------------------------------------

TEST_F(CueOSCTest, AbsoluteSetsStoreTheValueSent)
{
    struct Case {
        const char* address;
        QVariantList args;
        QVariant expected;
    };
    // Arguments are converted to the type of the property: the text "3.5" becomes a number, the
    // number 5 becomes the cue number "5", and 1, "yes" and "false" become flags. A negative
    // post-wait is stored as sent.
    const Case cases[] = {
        {"preWait", {1.25}, 1.25},
        {"preWait", {QStringLiteral("3.5")}, 3.5},
        {"duration", {12}, 12.0},
        {"tempDuration", {4.0}, 4.0},
        {"postWait", {-1.0}, -1.0},
        {"fadeAndStopOthersTime", {2.0}, 2.0},
        {"duckTime", {0.25}, 0.25},
        {"continueMode", {1}, 1},
        {"fadeAndStopOthers", {3}, 3},
        {"secondTriggerAction", {QStringLiteral("4")}, 4},
        {"number", {QStringLiteral("12.5")}, QStringLiteral("12.5")},
        {"number", {5}, QStringLiteral("5")},
        {"name", {QStringLiteral("Storm")}, QStringLiteral("Storm")},
        {"notes", {QStringLiteral("quiet please")}, QStringLiteral("quiet please")},
        {"colorName", {QStringLiteral("green")}, QStringLiteral("green")},
        {"secondColorName", {QStringLiteral("purple")}, QStringLiteral("purple")},
        {"autoLoad", {true}, true},
        {"duckOthers", {1}, true},
        {"armed", {QStringLiteral("false")}, false},
        {"skipIfDisarmed", {QStringLiteral("yes")}, true},
        {"useSecondColor", {1}, true},
        {"secondTriggerOnRelease", {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new cue for each row, so a value left by one set cannot make the next one pass.
        auto subject = cue<FileTestCue>(QStringLiteral("subject"));
        const QString address = QString::fromLatin1(c.address);
        EXPECT_EQ(send(subject, address, c.args).status, Status::OK);
        // Read back through the same address, so the row checks the set and the get together,
        // including the type the get answers with.
        EXPECT_EQ(get(subject, address), c.expected);
    }
}

TEST_F(CueOSCTest, RelativeSetsChangeTheCurrentValue)
{
    struct Case {
        const char* address;
        QVariantList args;
        QVariant before;
        QVariant after;
    };
    // Plain numbers add up, while enumerated ones wrap round their range. Continue mode has three
    // values: 2 + 1 gives 0, 0 - 1 gives 2, and 1 + 7 = 8 leaves 2. Fade and stop others has four,
    // so 1 - 2 gives 3. The amount may come as an argument or as a last address part, as in
    // "preWait/+/1.5".
    const Case cases[] = {
        {"preWait/+", {1.5}, 2.0, 3.5},
        {"preWait/-", {0.5}, 2.0, 1.5},
        {"preWait/+/1.5", {}, 2.0, 3.5},
        {"duckTime/+", {QStringLiteral("1")}, 1.0, 2.0},
        {"continueMode/+", {1}, 2, 0},
        {"continueMode/-", {1}, 0, 2},
        {"continueMode/+", {7}, 1, 2},
        {"fadeAndStopOthers/-", {2}, 1, 3},
        {"secondTriggerAction/+", {1}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto subject = cue<FileTestCue>(QStringLiteral("subject"));
        // Only the part before the first slash names the property; the rest is the change type and
        // perhaps its amount.
        const QString key = QString::fromLatin1(c.address).section(u'/', 0, 0);
        // The starting value is set directly on the cue, so the row depends on the relative set
        // alone and not on an absolute one.
        subject->setValueForKey(c.before, key);
        EXPECT_EQ(send(subject, QString::fromLatin1(c.address), c.args).status, Status::OK);
        EXPECT_EQ(get(subject, key), c.after);
    }

    auto playlist = group({}, 6);
    // The range depends on the cue: for an ordinary cue 5 + 1 wraps to 0, but a group in mode 6
    // takes 7 as well, and only 7 + 1 wraps.
    playlist->setSecondTriggerAction(7);
    EXPECT_TRUE(ok(playlist, QStringLiteral("secondTriggerAction/+"), {1}));
    EXPECT_EQ(playlist->storedSecondTriggerAction(), 0);
}

TEST_F(CueOSCTest, SetsRefuseBadArgumentsAndLeaveTheCueAlone)
{
    // The key is held apart from the address, because the value must be read back from the plain
    // key even when the address carries a change type or a stray part.
    struct Case {
        const char* address;
        QVariantList args;
        const char* key;
    };
    // Refusal can come from several places: the argument does not convert, it does not fit an
    // integer (1e30), the address part is no change type, the result is not finite, or the cue's
    // own setter turns the value down. The client sees Error in each case.
    const Case cases[] = {
        // Neither missing nor non-numeric arguments are ever stored as 0.
        {"preWait", {QStringLiteral("abc")}, "preWait"},
        {"preWait/-", {QStringLiteral("abc")}, "preWait"},
        {"preWait", {std::numeric_limits<double>::quiet_NaN()}, "preWait"},
        {"duckLevel", {QStringLiteral("loud")}, "duckLevel"},
        {"continueMode", {QStringLiteral("next")}, "continueMode"},
        {"continueMode", {1e30}, "continueMode"},
        // An address part after the key that is not a change type.
        {"preWait/later", {1.0}, "preWait"},
        // Relative changes that would not give a finite number.
        {"preWait/+", {std::numeric_limits<double>::max()}, "preWait"},
        // Values the cue's setter does not take.
        {"continueMode", {9}, "continueMode"},
        {"armed", {QByteArray("\x01")}, "armed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto subject = cue<FileTestCue>(QStringLiteral("subject"));
        // Starting from the largest double makes the relative row overflow: adding the same amount
        // again gives infinity, which must not be stored. The other rows merely need some known
        // value.
        subject->setPreWait(std::numeric_limits<double>::max());
        const QString key = QString::fromLatin1(c.key);
        // Taken before the send and compared after it, since a status of Error alone would not
        // show that nothing was stored.
        const QVariant before = get(subject, key);
        EXPECT_EQ(send(subject, QString::fromLatin1(c.address), c.args).status, Status::Error);
        EXPECT_EQ(get(subject, key), before);
    }

    auto fixed = cue<FileTestCue>(QStringLiteral("fixed"));
    fixed->setDuration(5.0);
    // With the duration no longer editable, the saved and the temporary value are both refused,
    // and the current duration stays at 5.
    fixed->editableDuration = false;
    EXPECT_EQ(send(fixed, QStringLiteral("duration"), {8.0}).status, Status::Error);
    EXPECT_EQ(send(fixed, QStringLiteral("tempDuration"), {8.0}).status, Status::Error);
    EXPECT_EQ(fixed->currentDuration(), 5.0);
}

TEST_F(CueOSCTest, InvalidArgumentsOfARelativeSetAreLogged)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // The error line is written only with the log level raised; the second half of the test
    // repeats the message at level 0 and expects silence.
    OrvEnvironment::setLogLevel(1);
    {
        tovratest::LogCapture log;
        EXPECT_EQ(send(subject, QStringLiteral("preWait/-"), {QStringLiteral("abc")}).status, Status::Error);
        // The line gives the full address, a dash and the arguments in brackets. The first dash
        // belongs to the address "/preWait/-" and the second one is the separator.
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Invalid arguments for OSC command: /preWait/- - (abc)")));
    }
    OrvEnvironment::setLogLevel(0);
    tovratest::LogCapture quiet;
    // The refusal itself must not depend on logging: the status is Error here as well.
    EXPECT_EQ(send(subject, QStringLiteral("preWait/-"), {QStringLiteral("abc")}).status, Status::Error);
    EXPECT_TRUE(quiet.empty());
}

TEST_F(CueOSCTest, FlagsToggleAndAcceptTheirCurrentValue)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // The toggle can come as an address part or as an argument; the two forms are tried in turn,
    // so the flag goes on and then off again.
    EXPECT_TRUE(ok(subject, QStringLiteral("flagged/toggle")));
    EXPECT_TRUE(subject->flagged());
    EXPECT_TRUE(ok(subject, QStringLiteral("flagged"), {QStringLiteral("toggle")}));
    EXPECT_FALSE(subject->flagged());
    subject->setFlagged(true);
    // The flag is already set. An explicit 1 must leave it set rather than flip it, and must still
    // answer OK.
    EXPECT_TRUE(ok(subject, QStringLiteral("flagged"), {1}));
    EXPECT_TRUE(subject->flagged());
    EXPECT_TRUE(ok(subject, QStringLiteral("flagged"), {0}));
    EXPECT_FALSE(subject->flagged());
}

TEST_F(CueOSCTest, LiveColorNameLeavesTheSavedOneAlone)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    subject->setColorName(QStringLiteral("red"));
    // The "live" part sends the value to the live colour only, so a show can recolour a cue
    // without changing what is saved.
    EXPECT_TRUE(ok(subject, QStringLiteral("colorName/live"), {QStringLiteral("green")}));
    EXPECT_EQ(subject->liveColorName(), QStringLiteral("green"));
    EXPECT_EQ(subject->colorName(), QStringLiteral("red"));
}

TEST_F(CueOSCTest, CueTargetsByNumberAndID)
{
    auto target = cue<FileTestCue>(QStringLiteral("target"));
    target->setNumber(QStringLiteral("4"));
    auto named = cue<FileTestCue>(QStringLiteral("named"));
    named->setNumber(QStringLiteral("none"));
    // A cue of another class, which the subject does not accept as its target although its number
    // can be found.
    auto refused = cue<ListTestCue>(QStringLiteral("refused"));
    refused->setNumber(QStringLiteral("9"));
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));

    // The number arrives as an integer and has to match the cue number stored as the text "4".
    EXPECT_TRUE(ok(subject, QStringLiteral("cueTargetNumber"), {4}));
    EXPECT_EQ(subject->cueTarget(), target);
    // As an ID the word "none" clears the target. As a number, just below, it looks up the cue
    // that bears that number.
    EXPECT_TRUE(ok(subject, QStringLiteral("cueTargetID"), {QStringLiteral("none")}));
    EXPECT_EQ(subject->cueTarget(), nullptr);
    // "none" is a cue number like any other.
    EXPECT_TRUE(ok(subject, QStringLiteral("cueTargetNumber"), {QStringLiteral("none")}));
    EXPECT_EQ(subject->cueTarget(), named);
    // Three ways to fail: an empty number, an ID that no cue has, and a cue that exists but is
    // refused. None of them may clear the target already set, as the last check shows.
    EXPECT_EQ(send(subject, QStringLiteral("cueTargetNumber"), {QStringLiteral("")}).status, Status::Error);
    EXPECT_EQ(send(subject, QStringLiteral("cueTargetID"), {QStringLiteral("missing")}).status, Status::Error);
    EXPECT_EQ(send(subject, QStringLiteral("cueTargetNumber"), {9}).status, Status::Error);
    EXPECT_EQ(subject->cueTarget(), named);

    // A temporary target takes precedence while it is set, though the saved target is still
    // "named". Here an empty ID is valid and clears it, unlike the empty number refused above.
    EXPECT_TRUE(ok(subject, QStringLiteral("tempCueTargetID"), {target->uniqueID()}));
    EXPECT_EQ(subject->currentCueTarget(), target);
    EXPECT_TRUE(ok(subject, QStringLiteral("tempCueTargetID"), {QStringLiteral("")}));
    EXPECT_EQ(subject->tempCueTarget(), nullptr);
}

TEST_F(CueOSCTest, FileTargetsResolveToOneRegularFileTheCueTakes)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString media = home.filePath(QStringLiteral("thunder.wav"));
    {
        QFile file(media);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Four bytes are enough for this test: the file has to exist as a regular file with a
        // fitting name.
        file.write("RIFF");
    }
    QFile(home.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    // A folder whose name ends like a sound file, to show that the name alone does not get a path
    // accepted.
    QDir(home.path()).mkdir(QStringLiteral("sounds.wav"));
    ASSERT_TRUE(QFile::link(media, home.filePath(QStringLiteral("link.wav"))));
    // The home folder is changed for the whole process, so it is saved here and put back on the
    // last line. The checks in between are EXPECTs, because a failing ASSERT would return with the
    // changed value still in place.
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());

    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // Compared in canonical form, since the temporary folder may itself be reached through a
    // symbolic link.
    const QString canonical = QFileInfo(media).canonicalFilePath();
    // Four spellings of one file: the plain path, the home shortcut, a symbolic link, and a path
    // with dot parts. All of them must be stored as the same canonical path.
    const QStringList accepted = {media, QStringLiteral("~/thunder.wav"), home.filePath(QStringLiteral("link.wav")),
                                  home.path() + QStringLiteral("/./sounds.wav/../thunder.wav")};
    for (const QString& path : accepted) {
        SCOPED_TRACE(path.toStdString());
        // Cleared before each path, or the result of the previous row would satisfy the check.
        subject->setFileTarget(nullptr);
        EXPECT_TRUE(ok(subject, QStringLiteral("fileTarget"), {path}));
        EXPECT_EQ(subject->fileTargetPath(), canonical);
    }
    // Refused in turn are a relative path, the home of another user, a folder, a missing file, a
    // file of a type the cue does not take, and a device that is no regular file.
    const QStringList refused = {QStringLiteral("thunder.wav"),       QStringLiteral("~nobody/thunder.wav"),
                                 home.filePath(QStringLiteral("sounds.wav")), home.filePath(QStringLiteral("missing.wav")),
                                 home.filePath(QStringLiteral("notes.txt")),  QStringLiteral("/dev/null")};
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(send(subject, QStringLiteral("fileTarget"), {path}).status, Status::Error);
        // The target still comes from the last accepted path, so each refusal is seen to leave it
        // alone.
        EXPECT_EQ(subject->fileTargetPath(), canonical);
    }
    EXPECT_EQ(get(subject, QStringLiteral("fileTarget")), canonical);
    // The word "none" removes the file target, as it does for a cue target given by ID.
    EXPECT_TRUE(ok(subject, QStringLiteral("fileTarget"), {QStringLiteral("none")}));
    EXPECT_EQ(subject->fileTarget(), nullptr);
    qputenv("HOME", previousHome);
}

TEST_F(CueOSCTest, DuckLevelIsSentInDecibelsAndClampedToTheVolumeRange)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // The cue stores a linear gain while the client speaks in decibels: gain = 10^(dB / 20). The
    // upper end of the range is +10 dB, a gain of about 3.162; -6 dB is about 0.501.
    const double maxGain = std::pow(10.0, 10.0 / 20.0);
    EXPECT_TRUE(ok(subject, QStringLiteral("duckLevel"), {-6.0}));
    EXPECT_NEAR(subject->duckLevel(), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR(get(subject, QStringLiteral("duckLevel")).toDouble(), -6.0, 1e-5);
    // The change is added in decibels, not to the gain: -6 + 3 reads back as -3, a gain of about
    // 0.708.
    EXPECT_TRUE(ok(subject, QStringLiteral("duckLevel/+"), {3.0}));
    EXPECT_NEAR(get(subject, QStringLiteral("duckLevel")).toDouble(), -3.0, 1e-5);
    EXPECT_TRUE(ok(subject, QStringLiteral("duckLevel"), {100.0}));
    EXPECT_NEAR(subject->duckLevel(), maxGain, 1e-6);
    // A huge but finite step is clamped to the top like an absolute value. It is not refused,
    // unlike a pre-wait whose sum overflows.
    EXPECT_TRUE(ok(subject, QStringLiteral("duckLevel/+"), {1e300}));
    EXPECT_NEAR(subject->duckLevel(), maxGain, 1e-6);
    EXPECT_TRUE(ok(subject, QStringLiteral("duckLevel"), {-500.0}));
    // Values below the range become a gain of exactly 0, true silence. Its logarithm has no finite
    // value, so the get answers the floor of -60 instead.
    EXPECT_EQ(subject->duckLevel(), 0.0);
    EXPECT_EQ(get(subject, QStringLiteral("duckLevel")), -60.0);
}

// --- Actions ------------------------------------------------------------------------------

TEST_F(CueOSCTest, ValuesForKeysAnswersTheKeysTheCueHas)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    subject->setNumber(QStringLiteral("3"));
    // Mode 5 makes the group a cart, so that "cartPosition/row" has something to answer.
    group({subject}, 5);
    // The keys come as one JSON text. Of the six entries three are answered: "volume" is no key of
    // this cue, "start" is an action and 4 is not a string. Those are left out without failing the
    // request.
    const OscReply reply = send(subject, QStringLiteral("valuesForKeys"),
                                {QStringLiteral("[\"number\", \"name\", \"volume\", \"cartPosition/row\", \"start\", 4]")});
    ASSERT_EQ(reply.status, Status::OK);
    EXPECT_EQ(reply.data.toMap(), (QVariantMap{{QStringLiteral("number"), QStringLiteral("3")},
                                               {QStringLiteral("name"), QStringLiteral("subject")},
                                               {QStringLiteral("cartPosition/row"), 0U}}));
    // Asking for "start" among the keys must not run it.
    EXPECT_FALSE(subject->isRunning());

    // This form takes a dictionary from key to arguments; an empty list and null both read the
    // value.
    const OscReply withArgs = send(subject, QStringLiteral("valuesForKeysWithArguments"),
                                   {QStringLiteral("{\"name\": [], \"colorName/live\": null}")});
    ASSERT_EQ(withArgs.status, Status::OK);
    // QMap keeps its keys sorted, so the order here is alphabetical and not that of the request.
    EXPECT_EQ(withArgs.data.toMap().keys(), (QStringList{QStringLiteral("colorName/live"), QStringLiteral("name")}));

    OrvEnvironment::setLogLevel(1);
    tovratest::LogCapture log;
    EXPECT_EQ(send(subject, QStringLiteral("valuesForKeys"), {QStringLiteral("{\"number\": 1}")}).status, Status::Error);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Error: invalid JSON string provided to valuesForKeys method: {\"number\": 1} - must be an array")));
    // Text that does not parse gets the same message as a valid value of the wrong kind; each
    // method names the kind it expects.
    EXPECT_EQ(send(subject, QStringLiteral("valuesForKeysWithArguments"), {QStringLiteral("[")}).status, Status::Error);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: invalid JSON string provided to valuesForKeysWithArguments method: [ - must be a dictionary")));
    EXPECT_EQ(send(subject, QStringLiteral("valuesForKeys"), {7}).status, Status::Error);
    EXPECT_EQ(send(subject, QStringLiteral("valuesForKeys")).status, Status::Error);
}

TEST_F(CueOSCTest, GoMovesThePlaybackPositionAndGoesTheList)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    auto list = group({subject});
    auto carted = cue<FileTestCue>(QStringLiteral("carted"));
    auto cart = group({carted}, 5);

    // GO on a cue goes through its list: the list's playback position moves to the cue first, then
    // the list is told to GO. Sent to the list itself, the message leaves out the first step.
    EXPECT_TRUE(ok(subject, QStringLiteral("go")));
    EXPECT_EQ(list->playback, subject);
    EXPECT_TRUE(ok(subject, QStringLiteral("auditionGo")));
    EXPECT_TRUE(ok(list, QStringLiteral("go")));
    using Go = std::tuple<QString, bool, unsigned>;
    // The recorded ID is the list's in each entry, never the cue's. The flag is true for the
    // audition form only, and the last value is the same trigger source that "start" records.
    EXPECT_EQ(osc.gos, (std::vector<Go>{{list->uniqueID(), false, 12U}, {list->uniqueID(), true, 12U}, {list->uniqueID(), false, 12U}}));

    // A cart and the root group both refuse to GO, in the plain and the audition form tried here.
    EXPECT_EQ(send(cart, QStringLiteral("go")).status, Status::Error);
    auto root = TestGroupCue::make(0);
    root->root = true;
    EXPECT_EQ(send(root, QStringLiteral("auditionGo")).status, Status::Error);
    // A cue in no cue list has nothing to GO.
    EXPECT_TRUE(ok(cue<FileTestCue>(QStringLiteral("loose")), QStringLiteral("go")));
    // The loose cue answered OK, yet no fourth GO was recorded.
    EXPECT_EQ(osc.gos.size(), 3U);
}

TEST_F(CueOSCTest, StartTriggersFromRemoteControlAndRecords)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    auto next = cue<FileTestCue>(QStringLiteral("next"));
    // A second cue follows in the list, so the single trigger expected below also shows that
    // "start" leaves the next cue alone.
    group({subject, next});
    tovratest::LogCapture log;
    EXPECT_TRUE(ok(subject, QStringLiteral("start")));
    EXPECT_TRUE(log.contains(QStringLiteral("trigger via osc start: ") + subject->description()));
    // Unlike "go", the trigger is recorded for the cue itself and not for its list.
    EXPECT_EQ(osc.triggers, (std::vector<std::pair<QString, unsigned>>{{subject->uniqueID(), 12U}}));
    EXPECT_EQ(osc.recorded, std::vector<QString>{subject->uniqueID()});
}

// The load is the automatic one a cue list makes after moving its playback position: a
// token without prefix, so at time 0 it loads only a cue set to load automatically.
TEST_F(CueOSCTest, StartAndAutoloadNextLoadsAnAutoLoadingNextCueAfterTheDelay)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    auto next = cue<FileTestCue>(QStringLiteral("next"));
    group({subject, next});

    EXPECT_TRUE(ok(subject, QStringLiteral("startAndAutoloadNext")));
    EXPECT_EQ(osc.triggers, (std::vector<std::pair<QString, unsigned>>{{subject->uniqueID(), 12U}}));
    // Well past the delay, so an empty list of loads means that none is coming, not that it is
    // still due.
    advance(0.2);
    EXPECT_TRUE(next->loads.empty()) << "not set to load automatically";

    next->setAutoLoad(true);
    // Stopped first so that the second start finds the cue idle and triggers it again.
    EXPECT_TRUE(ok(subject, QStringLiteral("stop")));
    EXPECT_TRUE(ok(subject, QStringLiteral("startAndAutoloadNext")));
    EXPECT_EQ(osc.triggers.size(), 2U);
    advance(0.1);
    EXPECT_TRUE(next->loads.empty()) << "before the delay";
    // Together with the 0.1 above this makes 0.16 seconds, just past the moment at which the load
    // falls due.
    advance(0.06);
    EXPECT_EQ(next->loads, std::vector<double>{0.0});
    EXPECT_FALSE(next->isAuditioning());
}

TEST_F(CueOSCTest, PauseResumeStopAndReset)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // On an idle cue the toggle succeeds without calling either pause or resume.
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    EXPECT_TRUE(subject->calls.isEmpty());
    EXPECT_TRUE(ok(subject, QStringLiteral("start")));
    // A small step of the clock lets the start take effect, as the toggle acts only on a cue that
    // is running or paused.
    advance(0.01);
    ASSERT_TRUE(subject->isRunning());
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    EXPECT_TRUE(subject->isPaused());
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    EXPECT_FALSE(subject->isPaused());
    EXPECT_TRUE(subject->isRunning());
    EXPECT_TRUE(ok(subject, QStringLiteral("hardStop")));
    EXPECT_TRUE(ok(subject, QStringLiteral("reset")));
    ASSERT_FALSE(subject->calls.isEmpty());
    // The first recorded call is the pause, so neither the idle toggle nor the start left one of
    // its own; the reset comes last.
    EXPECT_EQ(subject->calls.first(), QStringLiteral("pause"));
    EXPECT_TRUE(subject->calls.contains(QStringLiteral("hardStop")));
    EXPECT_EQ(subject->calls.last(), QStringLiteral("reset"));
}

// Resumed in its pre-wait, a cue is running again but reads paused until its action
// starts: the toggle pauses it rather than resuming it a second time.
TEST_F(CueOSCTest, TogglePauseAsksRunningBeforePaused)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    // Long enough that the first two toggles, one second in, still fall inside the pre-wait.
    subject->setPreWait(5.0);
    EXPECT_TRUE(ok(subject, QStringLiteral("start")));
    advance(1.0);
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    ASSERT_TRUE(subject->isPaused());
    ASSERT_FALSE(subject->isRunning());
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    ASSERT_TRUE(subject->isRunning());
    // Running and paused are both true at this point. Asking for paused first would resume the cue
    // again, and the next toggle could not hold it.
    ASSERT_TRUE(subject->isPaused()) << "still in its pre-wait";
    EXPECT_TRUE(ok(subject, QStringLiteral("togglePause")));
    EXPECT_FALSE(subject->isRunning());
    EXPECT_TRUE(subject->isPaused());
    // Held, its action never starts.
    advance(10.0);
    // The ten seconds exceed the four left of the pre-wait, so a callback that still started the
    // action would have shown up.
    EXPECT_TRUE(subject->starts.empty());
}

TEST_F(CueOSCTest, PanicAndSolo)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    auto list = group({subject});
    // Without an argument the panic takes 2 seconds; with one it takes the time sent. The
    // unreadable argument is refused rather than replaced by the default, so only two calls are
    // recorded.
    EXPECT_TRUE(ok(subject, QStringLiteral("panicInTime")));
    EXPECT_TRUE(ok(subject, QStringLiteral("panicInTime"), {0.5}));
    EXPECT_EQ(send(subject, QStringLiteral("panicInTime"), {QStringLiteral("abc")}).status, Status::Error);
    EXPECT_EQ(subject->calls.filter(QStringLiteral("panic")), (QStringList{QStringLiteral("panic 2"), QStringLiteral("panic 0.5")}));

    // Solo is passed on to the cue's list, which is asked with the cue and the time.
    EXPECT_TRUE(ok(subject, QStringLiteral("soloCueInTime"), {3}));
    EXPECT_EQ(list->asked, QStringList{QStringLiteral("solo subject 3")});
    OrvEnvironment::setLogLevel(1);
    tovratest::LogCapture log;
    // No default here: unlike the panic, solo needs its duration and says so in the log.
    EXPECT_EQ(send(subject, QStringLiteral("soloCueInTime")).status, Status::Error);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Error: Invalid arguments for OSC command: /soloCueInTime - () (A numeric duration argument is required.)")));
    // With no list to pass the request to, even a valid duration is refused.
    EXPECT_EQ(send(cue<FileTestCue>(QStringLiteral("loose")), QStringLiteral("soloCueInTime"), {1}).status, Status::Error);
}

TEST_F(CueOSCTest, LoadAtFormsLoadToTheRequestedTime)
{
    struct Case {
        const char* address;
        QVariantList args;
        // The action time the cue is loaded to; none: refused.
        std::optional<double> action;
    };
    // With a pre-wait of 3 and an action of 17 the cue lasts 20 seconds. "loadAt" counts from the
    // start of the pre-wait: -5 means 20 - 5 = 15, or 12 in the action, and -30 stops at 0. Three
    // arguments are hours, minutes and seconds, so 0, 1, 30 gives 90. "loadActionAt" leaves the
    // pre-wait out: -5 means 17 - 5 = 12.
    const Case cases[] = {
        {"loadAt", {}, 0.0},
        {"loadAt", {4.0}, 4.0 - 3.0},
        {"loadAt", {-5.0}, 15.0 - 3.0},
        {"loadAt", {-30.0}, 0.0},
        {"loadAt", {0, 1, 30}, 90.0 - 3.0},
        {"loadAt/+", {2.0}, 12.0 - 3.0},
        {"loadActionAt", {}, 0.0},
        {"loadActionAt", {-5.0}, 12.0},
        {"loadActionAt/+", {2.0}, 9.0},
        {"loadActionAt/-/1", {}, 6.0},
        {"loadFileAt", {-2.0}, 15.0},
        {"loadAt", {1, 2}, std::nullopt},
        {"loadAt", {1, QStringLiteral("x"), 3}, std::nullopt},
        {"loadAt", {QStringLiteral("soon")}, std::nullopt},
        {"loadAt/+", {}, std::nullopt},
        {"loadAt/later", {1.0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto subject = cue<FileTestCue>(QStringLiteral("subject"));
        subject->setPreWait(3.0);
        subject->setDuration(17.0);
        // The end is given apart from the duration, and both are 17 so that counting back from
        // either gives the same time.
        subject->end = 17.0;
        // Relative forms start from this time, which includes the pre-wait: "loadAt/+" with 2
        // gives 12, or 9 in the action, while "loadActionAt" starts from 10 - 3 = 7, so adding 2
        // gives 9 and taking away 1 gives 6.
        subject->setLoadTime(10.0);
        const OscReply reply = send(subject, QString::fromLatin1(c.address), c.args);
        if (!c.action) {
            EXPECT_EQ(reply.status, Status::Error);
            // A refused request must not load at all, not even to 0. Two arguments, an unreadable
            // part and a relative form without an amount all end here.
            EXPECT_TRUE(subject->loads.empty());
            continue;
        }
        EXPECT_EQ(reply.status, Status::OK);
        ASSERT_EQ(subject->loads.size(), 1U);
        EXPECT_DOUBLE_EQ(subject->loads.front(), *c.action);
    }
}

// A cue list that has received timecode.
class TimecodeGroup : public TestGroupCue {
public:
    static QString archiveClassName() { return QStringLiteral("TimecodeGroup"); }
    static QStringList archiveClassChain()
    {
        // The class's own name comes first, then its ancestors in order; a change of base class
        // has to be followed here.
        return {QStringLiteral("TimecodeGroup"), QStringLiteral("TestGroupCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<TimecodeGroup>(); }
    static std::shared_ptr<TimecodeGroup> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TimecodeGroup>(coder); }
    // Answers what the test put into the field; an empty value stands for a list that has received
    // no timecode yet.
    std::optional<OrvTimecode> incomingTimecode() const override { return incoming; }
    std::optional<OrvTimecode> incoming;
};

TEST_F(CueOSCTest, CaptureTimecodeTakesTheCueListsIncomingTimecode)
{
    auto subject = cue<FileTestCue>(QStringLiteral("subject"));
    const OrvTimecode original = subject->timecode();
    // Without a list or without incoming timecode the action still answers OK and leaves the cue's
    // timecode as it was.
    EXPECT_TRUE(ok(subject, QStringLiteral("captureTimecode")));
    EXPECT_EQ(subject->timecode(), original) << "in no cue list";

    auto list = Cue::create<TimecodeGroup>();
    list->add(subject);
    // Besides being a child of the group, the cue is entered in the workspace's map, as the test
    // makes this list itself instead of calling group().
    osc.lists.insert(subject->uniqueID(), list);
    EXPECT_TRUE(ok(subject, QStringLiteral("captureTimecode")));
    EXPECT_EQ(subject->timecode(), original) << "the list has received none";

    const OrvTimecode incoming(OrvFramerate::framerateWith25fps(), false, 1, 2, 3, 4, 0);
    list->incoming = incoming;
    EXPECT_TRUE(ok(subject, QStringLiteral("captureTimecode")));
    EXPECT_EQ(subject->timecode(), incoming);
    // Detached by hand, because the list belongs to this test and not to the fixture.
    subject->setParent({});
}

class OverridableCue : public FileTestCue {
public:
    static QString archiveClassName() { return QStringLiteral("OverridableCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("OverridableCue"), QStringLiteral("FileTestCue"), QStringLiteral("ActionTestCue"), QStringLiteral("Cue"),
                QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<OverridableCue>(); }
    static std::shared_ptr<OverridableCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<OverridableCue>(coder); }
    // Replaces the base cue's answer with a plain switch, so the test can show that the query asks
    // the cue each time.
    bool isOverridden() const override { return overridden; }
    bool overridden = false;
};

TEST_F(CueOSCTest, OverriddenAndNextInPlaylistAnswerTheCuesOwnQueries)
{
    auto first = cue<OverridableCue>(QStringLiteral("first"));
    auto second = cue<OverridableCue>(QStringLiteral("second"));
    // Mode 6 makes the group a playlist, the same mode whose wider range of second trigger actions
    // is checked further up.
    auto playlist = group({first, second}, 6);

    EXPECT_EQ(get(first, QStringLiteral("isOverridden")), QVariant(false));
    first->overridden = true;
    EXPECT_EQ(get(first, QStringLiteral("isOverridden")), QVariant(true));

    // With no position set, the first child counts as next; once the position is moved, the answer
    // follows it and only one cue says yes.
    EXPECT_EQ(get(first, QStringLiteral("isNextInPlaylist")), QVariant(true));
    EXPECT_EQ(get(second, QStringLiteral("isNextInPlaylist")), QVariant(false));
    playlist->position = second;
    EXPECT_EQ(get(first, QStringLiteral("isNextInPlaylist")), QVariant(false));
    EXPECT_EQ(get(second, QStringLiteral("isNextInPlaylist")), QVariant(true));
}

}  // namespace
