// The fade cue's remote-control keys, through the dispatch as the server makes it.
#include "CueOSCTestSupport.h"
#include "FadeCueTestSupport.h"

#include "cues/CueOSCSupport.h"
#include "fade/cue/FadeCue.h"

using namespace cuetest;
using Status = TovraOSCReplyStatus;

namespace {

class FadeCueOSC : public CueOSCFixture {
protected:
    // The cue classes are registered before the first fade cue is made, and both come after the
    // base fixture's setup.
    void SetUp() override
    {
        CueOSCFixture::SetUp();
        registerFadeCueClasses();
        fade = cue<FadeCue>(QStringLiteral("F"));
    }
    // Sends to the one cue of the fixture and keeps only the status. It is optional because a send
    // can end without an answer.
    std::optional<Status> status(const QString& address, const QVariantList& args = {}) { return send(fade, address, args).status; }

    std::shared_ptr<FadeCue> fade;
};

TEST_F(FadeCueOSC, TheTableExtendsTheCueTable)
{
    const TovraOSCMethodTable& table = FadeCue::classOscMethods();
    // Compares addresses: the cue must hand out the class's shared table, not a copy built per
    // cue.
    EXPECT_EQ(&fade->oscMethods(), &table);
    // An inherited key has to resolve to the same entry as in the base table, so that extending
    // the table does not shadow it.
    EXPECT_EQ(table.find(QStringLiteral("go")), Cue::classOscMethods().find(QStringLiteral("go")));
    for (const char* key : {"fadeType", "stopTargetWhenDone", "levelsMode", "doRate", "rate", "geoMode", "sliderLevels", "setSilentLevels"}) {
        EXPECT_TRUE(table.contains(QString::fromLatin1(key))) << key;
    }
    EXPECT_EQ(table.find(QStringLiteral("sliderLevels"))->type(), TovraOSCMethodType::ReadOnly);
    EXPECT_EQ(table.find(QStringLiteral("setSilentLevels"))->type(), TovraOSCMethodType::Action);
}

TEST_F(FadeCueOSC, SettersStepWrapAndRefuse)
{
    struct Case {
        const char* address;
        QVariantList args;
        std::optional<Status> answer;
        const char* key;
        QVariant value;
    };
    // The rows run in order on the same cue, and each starts from what the last one left. Fade
    // type 2 stepped by 1 wraps to 1, levels mode 1 stepped by 1 wraps to 0, and rate 2.5 less 0.5
    // gives 2.0. Moving or removing a row changes the values expected after it.
    const std::vector<Case> cases{
        {"fadeType", {2}, Status::OK, "fadeType", 2},
        {"fadeType/+", {1}, Status::OK, "fadeType", 1},
        {"fadeType", {3}, Status::Error, "fadeType", 1},
        {"levelsMode", {1}, Status::OK, "levelsMode", 1},
        {"levelsMode/+", {1}, Status::OK, "levelsMode", 0},
        {"levelsMode", {QStringLiteral("relative")}, Status::Error, "levelsMode", 0},
        {"geoMode", {1}, Status::OK, "geoMode", 1},
        {"stopTargetWhenDone", {true}, Status::OK, "stopTargetWhenDone", true},
        {"doRate", {1}, Status::OK, "doRate", true},
        {"rate", {2.5}, Status::OK, "rate", 2.5},
        {"rate/-", {0.5}, Status::OK, "rate", 2.0},
        // Stored clamped, answered as not taken.
        {"rate", {1000}, Status::Error, "rate", 33.0},
        {"rate", {QStringLiteral("fast")}, Status::Error, "rate", 33.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(status(QString::fromLatin1(c.address), c.args), c.answer);
        // Reads the value back after refused sets too, which shows whether the old value was kept,
        // as with fade type 3, or a clamped one stored, as with rate 1000.
        EXPECT_EQ(get(fade, QString::fromLatin1(c.key)), c.value);
    }
}

TEST_F(FadeCueOSC, TheDeprecatedModeIsAnsweredAsLevelsMode)
{
    const OscReply set = send(fade, QStringLiteral("mode"), {1});
    EXPECT_EQ(set.status, Status::OK);
    // The old key writes the same property as levelsMode, so the model is checked directly and not
    // only through the old key's own read.
    EXPECT_EQ(fade->levelsMode(), 1);
    // The message is optional and is dereferenced next, so its presence is asserted first.
    ASSERT_TRUE(set.deprecation);
    EXPECT_TRUE(set.deprecation->contains(QStringLiteral("Use /cue/{number}/levelsMode instead.")));
    EXPECT_EQ(get(fade, QStringLiteral("mode")), QVariant(1));
}

TEST_F(FadeCueOSC, TheMainRowIsReadInDecibelsAndSilencedByTheAction)
{
    // A linear end value of 1.0 reads as 0 dB. The cell has no gang, which decides what the
    // silencing action does with it further down.
    FadeValueEntry unity(0, 0);
    unity.setEndValue(1.0);
    unity.setLive(true);
    fade->setFadeValueEntry(unity);
    // This cell is ganged but not made live. Its 0.5 is 20 * log10(0.5), about -6.0206 dB, so the
    // read does not depend on the live flag.
    FadeValueEntry ganged(0, 3);
    ganged.setEndValue(0.5);
    ganged.setGang(QStringLiteral("g"));
    fade->setFadeValueEntry(ganged);
    const QVariantList levels = get(fade, QStringLiteral("sliderLevels")).toList();
    // The list covers columns 0 to 128, cells without an entry included, with the main level at
    // index 0.
    ASSERT_EQ(levels.size(), 129);
    EXPECT_DOUBLE_EQ(levels.at(0).toDouble(), 0.0);
    EXPECT_NEAR(levels.at(3).toDouble(), -6.0206, 1e-3);
    // Column 1 has no entry and therefore reads as the lowest volume, here the one that applies
    // without a workspace.
    EXPECT_DOUBLE_EQ(levels.at(1).toDouble(), CueOSC::minVolumeDb(nullptr));

    EXPECT_EQ(status(QStringLiteral("setSilentLevels")), Status::OK);
    // The ungrouped unity cell is dropped and the ganged one stays with its value at zero, so one
    // entry remains of the two.
    EXPECT_EQ(fade->fade()->entries().size(), 1U);
    EXPECT_DOUBLE_EQ(fade->fade()->fadeValueEntryAtRow(0, 3).endValue(), 0.0);
}

}  // namespace

namespace {

// A fade cue on a two-channel audio cue through a patch of four outputs, the dispatch as
// the server makes it; every matched actor answers.
class FadeCueCellsOSC : public fadecuetest::FadeCueFixture {
protected:
    struct Reply {
        QList<Status> statuses;
        QVariant data;
        std::optional<QString> deprecation;
        // An empty list is ruled out first because all_of is true for an empty range; an address
        // that matched nothing would otherwise count as a success.
        bool ok() const { return !statuses.isEmpty() && std::ranges::all_of(statuses, [](Status s) { return s == Status::OK; }); }
    };
    void SetUp() override
    {
        // The patch is added before the target refers to it by ID, and the sound file is written
        // before the cue that plays it is made. The fade cue comes last as it needs the target.
        FadeCueFixture::SetUp();
        addPatch(QStringLiteral("Q"), 4);
        ASSERT_TRUE(wav(QStringLiteral("two.wav"), 1.0));
        target = cueInWorkspace(QStringLiteral("two.wav"));
        target->setAudioOutputPatchID(QStringLiteral("Q"));
        fade = fadeCueOn(target);
    }
    // Runs one message the way the server does: the address is split into parts, the fade cue is
    // asked for its matching actors, and each actor is run. An address that matches nothing gives
    // a reply with no statuses, which tests tell apart from a refusal.
    Reply send(const QString& address, const QVariantList& args = {})
    {
        TovraOSCMethodParams params;
        // Splitting happens at slashes only, so a name with a space, such as "Drum 1", stays one
        // part.
        params.setAddressParts(address.split(u'/'));
        params.setArgs(args);
        params.setWorkspace(&served);
        Reply reply;
        for (const TovraOSCActorPtr& actor : TovraOSCActor::oscActorsFromTarget(fade, params)) {
            const std::optional<TovraOSCResult> result = actor->result();
            // An actor that yields no result is counted as an error, so the number of statuses
            // equals the number of matches.
            reply.statuses.append(result ? result->status() : Status::Error);
            // The first valid value is kept when a pattern reaches several actors; later ones do
            // not replace it.
            if (result && !reply.data.isValid()) {
                reply.data = result->data();
            }
            reply.deprecation = actor->params().deprecatedMessage();
        }
        return reply;
    }
    QVariant get(const QString& address) { return send(address).data; }
    // Reads the cell from the model and converts it with the fixture's workspace, so a set can be
    // checked without relying on the remote read of the same key.
    double endDb(std::uint64_t row, std::uint64_t column) const
    {
        return CueOSC::linearToDb(&workspace, fade->fade()->fadeValueEntryAtRow(row, column).endValue());
    }

    std::shared_ptr<AudioCue> target;
    std::shared_ptr<FadeCue> fade;
    // Handed to each message by address, so it is a member and outlives the actors made during a
    // send.
    cuetest::OpenOscWorkspace served;
};

TEST_F(FadeCueCellsOSC, CellsAreReadAndSetInDecibels)
{
    // The cell stores a linear value: -6 dB is 10^(-6/20), about 0.5012. The read converts it back
    // to decibels.
    EXPECT_TRUE(send(QStringLiteral("sliderLevel/2"), {-6.0}).ok());
    EXPECT_NEAR(fade->fade()->fadeValueEntryAtRow(0, 2).endValue(), std::pow(10.0, -6.0 / 20), 1e-5);
    EXPECT_NEAR(get(QStringLiteral("sliderLevel/2")).toDouble(), -6.0, 1e-4);
    // The step is added in decibels, not to the linear value: -6 plus 3 gives -3.
    EXPECT_TRUE(send(QStringLiteral("sliderLevel/2/+"), {3.0}).ok());
    EXPECT_NEAR(get(QStringLiteral("sliderLevel/2")).toDouble(), -3.0, 1e-4);
    EXPECT_TRUE(send(QStringLiteral("level/1/2"), {-12.0}).ok());
    EXPECT_NEAR(fade->fade()->fadeValueEntryAtRow(1, 2).endValue(), std::pow(10.0, -12.0 / 20), 1e-5);
    EXPECT_NEAR(get(QStringLiteral("level/1/2")).toDouble(), -12.0, 1e-4);
    // Parts that are no channel of the target match nothing.
    for (const char* address : {"level/25/1", "sliderLevel/129", "level/one/1", "sliderLevel/x", "level/1/5"}) {
        EXPECT_TRUE(send(QString::fromLatin1(address), {-6.0}).statuses.isEmpty()) << address;
    }
}

TEST_F(FadeCueCellsOSC, LevelsAreClampedToTheWorkspaceRangeAndCrosspointsNeverBoost)
{
    // The limits are taken from the workspace rather than written out, so the expectations follow
    // its settings.
    const double floor = CueOSC::minVolumeDb(&workspace);
    const double top = CueOSC::maxVolumeDb(&workspace);
    struct Case {
        const char* address;
        QVariantList args;
        int levelsMode;
        std::uint64_t row;
        std::uint64_t column;
        double expectedDb;
    };
    // Going down the table: the main level stops at the top, a relative one at the floor with its
    // sign turned, so a floor of -60 would allow up to +60 and leave 20 as it is. Crosspoint (2,
    // 1) is cut from 6 to 0 dB. Text, NaN and -500 end at the floor.
    const std::vector<Case> cases{
        {"level/0/0", {100.0}, 0, 0, 0, top},
        {"level/0/0", {20.0}, 1, 0, 0, std::min(20.0, -floor)},
        {"level/2/1", {6.0}, 0, 2, 1, 0.0},
        {"level/1/1", {QStringLiteral("loud")}, 0, 1, 1, floor},
        {"level/1/2", {std::nan("")}, 0, 1, 2, floor},
        {"sliderLevel/3", {-500.0}, 0, 0, 3, floor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Set for each row, because the second one switches to relative mode and the others need
        // absolute mode back.
        fade->setLevelsMode(c.levelsMode);
        EXPECT_TRUE(send(QString::fromLatin1(c.address), c.args).ok());
        EXPECT_NEAR(endDb(c.row, c.column), c.expectedDb, 1e-3);
        // Silence on a silent cell is no change, so only a new level turns fading on.
        EXPECT_EQ(fade->fade()->fadeValueEntryAtRow(c.row, c.column).live(), c.expectedDb > floor);
    }
    // An absolute set with a part after the column is refused; a relative one needs a number.
    EXPECT_FALSE(send(QStringLiteral("level/1/1/extra"), {-6.0}).ok());
    EXPECT_FALSE(send(QStringLiteral("level/1/1/+"), {QStringLiteral("up")}).ok());

    // The same level again is no change: the fade stays the one it was.
    EXPECT_TRUE(send(QStringLiteral("level/0/1"), {-6.0}).ok());
    // The old fade is held by a shared pointer and compared by identity. Holding it also keeps its
    // address from being reused by a new object, which could make the comparison pass by accident.
    const std::shared_ptr<Fade> before = fade->fade();
    // A difference of a millionth of a decibel counts as the same level, so rounding on the way
    // through decibels does not register as an edit.
    EXPECT_TRUE(send(QStringLiteral("level/0/1"), {-6.000001}).ok());
    EXPECT_EQ(fade->fade(), before);
}

TEST_F(FadeCueCellsOSC, CellsAreSwitchedOnAndGanged)
{
    EXPECT_EQ(get(QStringLiteral("doLevel/0/1")), QVariant(false));
    EXPECT_TRUE(send(QStringLiteral("doLevel/0/1"), {true}).ok());
    EXPECT_TRUE(fade->fade()->fadeValueEntryAtRow(0, 1).live());
    // The cell was switched on just before, so toggling turns it off. The next toggle, sent with
    // its channels as arguments 0 and 1, turns the same cell on again.
    EXPECT_TRUE(send(QStringLiteral("doLevel/0/1"), {QStringLiteral("toggle")}).ok());
    EXPECT_FALSE(fade->fade()->fadeValueEntryAtRow(0, 1).live());
    // "toggle" as a part before the channels given as arguments.
    EXPECT_TRUE(send(QStringLiteral("doLevel/toggle"), {0, 1}).ok());
    EXPECT_TRUE(fade->fade()->fadeValueEntryAtRow(0, 1).live());
    EXPECT_TRUE(send(QStringLiteral("gang/1/1"), {QStringLiteral("strings")}).ok());
    EXPECT_EQ(get(QStringLiteral("gang/1/1")), QVariant(QStringLiteral("strings")));
    EXPECT_TRUE(send(QStringLiteral("gang/1/1"), {QString(QLatin1String(""))}).ok());
    EXPECT_EQ(get(QStringLiteral("gang/1/1")), QVariant(QString(QLatin1String(""))));
    // The whole list is compared: one cell was matched and it refused the number. A plain check
    // for failure would also pass if nothing had matched.
    EXPECT_EQ(send(QStringLiteral("gang/1/1"), {3}).statuses, QList<Status>{Status::Error});
}

TEST_F(FadeCueCellsOSC, ChannelPartsComeFromArgumentsPatternsAndNames)
{
    EXPECT_TRUE(send(QStringLiteral("level/0/1"), {-9.0}).ok());
    // Row and column as the leading arguments: a read without a third, a set with one.
    const Reply read = send(QStringLiteral("level"), {0, 1});
    ASSERT_EQ(read.statuses.size(), 1);
    EXPECT_NEAR(read.data.toDouble(), -9.0, 1e-4);
    EXPECT_TRUE(send(QStringLiteral("level"), {0, 3, -3.0}).ok());
    EXPECT_NEAR(endDb(0, 3), -3.0, 1e-4);
    // This key has its row fixed to 0, so the first argument is the column and the second one
    // already the level.
    EXPECT_TRUE(send(QStringLiteral("sliderLevel"), {4, -2.0}).ok());
    EXPECT_NEAR(endDb(0, 4), -2.0, 1e-4);

    // One actor per cue output of the target's patch (and the main column 0).
    EXPECT_EQ(send(QStringLiteral("level/1/*"), {-20.0}).statuses.size(), 5);
    for (std::uint64_t column = 0; column <= 4; ++column) {
        EXPECT_NEAR(endDb(1, column), -20.0, 1e-4) << column;
    }
    // Row 2 still reads as silence, so the pattern in the column part did not spill over into
    // another row.
    EXPECT_NEAR(endDb(2, 1), CueOSC::minVolumeDb(&workspace), 1e-4);
    // Two rows times two columns give four cells. The class and alternatives patterns are expanded
    // separately for each part.
    EXPECT_EQ(send(QStringLiteral("level/[1-2]/{1,3}"), {-7.0}).statuses.size(), 4);
    EXPECT_NEAR(endDb(2, 3), -7.0, 1e-4);
    // The target has two channels, so row 9 matches nothing even though a cue without a target
    // allows rows up to 24.
    EXPECT_TRUE(send(QStringLiteral("level/9/1"), {-7.0}).statuses.isEmpty());

    // An input channel is found by its custom name and answered as its number.
    target->setInputNames({{QStringLiteral("2"), QStringLiteral("Right")}});
    EXPECT_NEAR(get(QStringLiteral("level/Right/3")).toDouble(), -7.0, 1e-4);

    // No output patch: nothing to address.
    target->setAudioOutputPatchID(QString());
    EXPECT_TRUE(send(QStringLiteral("level/1/*"), {-7.0}).statuses.isEmpty());
}

TEST_F(FadeCueCellsOSC, TheWholeMatrixIsReadAndTheOldNameStillAnswers)
{
    // Setting a new level also switches its cell on, which is why (1, 2) is expected to be live
    // below without a doLevel of its own. Cell (2, 0) gets only the switch.
    EXPECT_TRUE(send(QStringLiteral("level/1/2"), {-6.0}).ok());
    EXPECT_TRUE(send(QStringLiteral("doLevel/2/0"), {true}).ok());
    const QVariantList levels = get(QStringLiteral("levels")).toList();
    // Both dimensions have one more than the limits because index 0 holds the main row or column,
    // so channel numbers can be used as indexes directly.
    ASSERT_EQ(levels.size(), int(fade->maxRows()) + 1);
    ASSERT_EQ(levels.at(1).toList().size(), int(fade->maxColumns()) + 1);
    EXPECT_NEAR(levels.at(1).toList().at(2).toDouble(), -6.0, 1e-4);

    const QVariantList live = get(QStringLiteral("doLevel")).toList();
    ASSERT_EQ(live.size(), levels.size());
    EXPECT_EQ(live.at(1).toList().at(2), QVariant(true));
    EXPECT_EQ(live.at(2).toList().at(0), QVariant(true));
    EXPECT_EQ(live.at(0).toList().at(0), QVariant(false));

    const Reply old = send(QStringLiteral("willFade"));
    // The old name has to give exactly the matrix that doLevel gave, and no cell changes between
    // the two reads.
    EXPECT_EQ(old.data, QVariant(live));
    ASSERT_TRUE(old.deprecation);
    EXPECT_TRUE(old.deprecation->contains(QStringLiteral("Use /cue/{number}/doLevel instead.")));
    const Reply cell = send(QStringLiteral("willFade/1/2"), {false});
    EXPECT_TRUE(cell.ok());
    ASSERT_TRUE(cell.deprecation);
    // The advice depends on the form of the message: with channel parts it names the new address
    // including its channel patterns, without them it names doLevel alone.
    EXPECT_TRUE(cell.deprecation->contains(QStringLiteral("doLevel/{inChannelPattern}/{outChannelPattern}")));
    EXPECT_FALSE(fade->fade()->fadeValueEntryAtRow(1, 2).live());
    // Switching a cell off leaves its end value alone, so the level is there again when the cell
    // is switched back on.
    EXPECT_NEAR(endDb(1, 2), -6.0, 1e-4);
}

TEST_F(FadeCueCellsOSC, LevelsAreTakenFromTheTarget)
{
    // The changes are made on a copy and then given back through setLevels, so the target takes
    // them through its setter.
    auto levels = target->levels()->copy();
    // Level and gang are put in different cells, so the checks below show that the action carries
    // over both kinds of entry by itself.
    levels->setInitialLevelEntry(AudioLevelEntry(0.5F, 0, 2, std::nullopt, AudioLevelEntry::initialLevelKey()));
    AudioLevelEntry gang(0.0F, 1, 1, std::nullopt, AudioLevelEntry::gangKey());
    gang.setGang(QStringLiteral("pair"));
    levels->setGangEntry(gang);
    target->setLevels(levels);
    const Reply reply = send(QStringLiteral("setLevelsFromTarget"));
    ASSERT_EQ(reply.statuses, QList<Status>{Status::OK});
    EXPECT_NEAR(fade->fade()->fadeValueEntryAtRow(0, 2).endValue(), 0.5, 1e-6);
    EXPECT_EQ(fade->fade()->fadeValueEntryAtRow(1, 1).gang(), std::optional<QString>(QStringLiteral("pair")));
}

TEST_F(FadeCueCellsOSC, TargetModeAndSettingsTargets)
{
    EXPECT_EQ(get(QStringLiteral("targetMode")), QVariant(0));
    EXPECT_EQ(get(QStringLiteral("patchTargetID")), QVariant(QString(QLatin1String(""))));
    EXPECT_EQ(get(QStringLiteral("audioMapTargetID")), QVariant(QString(QLatin1String(""))));
    EXPECT_TRUE(send(QStringLiteral("targetMode"), {1}).ok());
    EXPECT_EQ(fade->targetMode(), std::optional<int>(1));
    // Modes run from 0 to 2 and steps wrap: 1 less 2 is -1, which comes round to 2. The absolute
    // set of 3 below is refused instead and the mode stays at 2.
    EXPECT_TRUE(send(QStringLiteral("targetMode/-"), {2}).ok());
    EXPECT_EQ(fade->targetMode(), std::optional<int>(2));
    EXPECT_FALSE(send(QStringLiteral("targetMode"), {3}).ok());
    EXPECT_EQ(fade->targetMode(), std::optional<int>(2));
    // "none" clears; an ID the workspace's settings do not hold is refused.
    EXPECT_TRUE(send(QStringLiteral("patchTargetID"), {QStringLiteral("none")}).ok());
    // The two refused IDs must leave no trace, which the check of the stored ID at the end
    // confirms for both keys.
    EXPECT_FALSE(send(QStringLiteral("audioMapTargetID"), {QStringLiteral("NOPE")}).ok());
    EXPECT_FALSE(send(QStringLiteral("patchTargetID"), {QStringLiteral("NOPE")}).ok());
    EXPECT_TRUE(fade->settingsTargetUniqueID().isEmpty());
}

}  // namespace

namespace {

class FadeCueObjectsOSC : public FadeCueCellsOSC {
protected:
    // The objects are added after the base setup because that is where the target is made.
    void SetUp() override
    {
        FadeCueCellsOSC::SetUp();
        auto objects = std::make_shared<AudioObjectCollection>();
        for (const char* name : {"Drum 1", "Drum 2", "Bass"}) {
            objects->addAudioObject(OrvAudioObject::create(QString::fromLatin1(name)));
        }
        target->setAudioObjectCollection(objects);
        for (qsizetype i = 0; i < 3; ++i) {
            // The IDs are read back from the target's collection after it was set, so they are
            // those the cue will look up. Their order follows the names: 0 is Drum 1, 1 is Drum 2
            // and 2 is Bass.
            ids.append(target->audioObjectCollection()->audioObjectAtIndex(i)->uniqueID());
        }
    }
    QStringList ids;
};

}  // namespace

TEST_F(FadeCueObjectsOSC, EachMatchingObjectIsReachedThroughItsOwnProxy)
{
    const QVariantList objects = get(QStringLiteral("objects")).toList();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Drum 2"));

    // The pattern matches two of the three names, and each match answers for itself. Bass keeping
    // 0.0 below shows that the value went only to the matched objects.
    const Reply both = send(QStringLiteral("object/Drum*/spread"), {40.0});
    EXPECT_EQ(both.statuses.size(), 2);
    EXPECT_TRUE(both.ok());
    EXPECT_EQ(fade->spreadForObjectID(ids.at(0)), 40.0);
    EXPECT_EQ(fade->spreadForObjectID(ids.at(1)), 40.0);
    EXPECT_EQ(fade->spreadForObjectID(ids.at(2)), 0.0);
    // The target's own objects keep their spreads.
    EXPECT_EQ(target->audioObjectCollection()->audioObjectAtIndex(0)->spread(), 0.0);

    const QString bass = QStringLiteral("objectID/") + ids.at(2);
    EXPECT_EQ(get(bass + QStringLiteral("/name")).toString(), QStringLiteral("Bass"));
    EXPECT_EQ(get(bass + QStringLiteral("/doSpread")), QVariant(false));
    // Switching the spread on does not give it a value: it still reads 0 two lines down.
    EXPECT_TRUE(send(bass + QStringLiteral("/doSpread"), {true}).ok());
    EXPECT_TRUE(fade->doSpreadForObjectID(ids.at(2)));
    EXPECT_EQ(get(bass + QStringLiteral("/spread")).toLongLong(), 0);
    // Names belong to the target: not written through a fade cue.
    EXPECT_FALSE(send(bass + QStringLiteral("/name"), {QStringLiteral("Tuba")}).ok());
    EXPECT_EQ(target->audioObjectCollection()->audioObjectAtIndex(2)->name(), QStringLiteral("Bass"));

    // An unknown ID or name yields no actor at all, whereas the refused name above was matched and
    // answered with a failure.
    EXPECT_TRUE(send(QStringLiteral("objectID/no-such-object/spread")).statuses.isEmpty());
    EXPECT_TRUE(send(QStringLiteral("object/Nobody/spread")).statuses.isEmpty());
}

TEST_F(FadeCueObjectsOSC, ObjectLevelsAreReadAndSetPerObject)
{
    EXPECT_TRUE(send(QStringLiteral("objectLevel/0/Drum 1"), {-6.0}).ok());
    // The name and the ID lead to the same cell, so a level set through one is read through the
    // other.
    EXPECT_NEAR(get(QStringLiteral("objectLevel/0/Drum 1")).toDouble(), -6.0, 1e-4);
    EXPECT_NEAR(get(QStringLiteral("objectIDLevel/0/") + ids.at(0)).toDouble(), -6.0, 1e-4);
    // A relative step is allowed after the object part, and -6 plus 2 gives -4. Without a sign, a
    // further part makes the message fail.
    EXPECT_TRUE(send(QStringLiteral("objectIDLevel/0/") + ids.at(0) + QStringLiteral("/+"), {2.0}).ok());
    EXPECT_NEAR(get(QStringLiteral("objectLevel/0/Drum 1")).toDouble(), -4.0, 1e-4);
    // Crosspoint rows never boost; an absolute set with a further part is refused.
    EXPECT_TRUE(send(QStringLiteral("objectLevel/2/Drum 1"), {6.0}).ok());
    EXPECT_NEAR(get(QStringLiteral("objectLevel/2/Drum 1")).toDouble(), 0.0, 1e-4);
    EXPECT_FALSE(send(QStringLiteral("objectLevel/0/Drum 1/3"), {-6.0}).ok());
    EXPECT_FALSE(send(QStringLiteral("objectLevel/25/Drum 1"), {-6.0}).ok());
    // An ID that is not known fails here, while an unknown name or a missing part, tested next, is
    // expected to match nothing.
    EXPECT_FALSE(send(QStringLiteral("objectIDLevel/0/no-such-object"), {-6.0}).ok());
    EXPECT_TRUE(send(QStringLiteral("objectLevel/0/Nobody"), {-6.0}).statuses.isEmpty());
    EXPECT_TRUE(send(QStringLiteral("objectIDLevel")).statuses.isEmpty());

    // Each object's own fade says which of its rows fade.
    EXPECT_TRUE(send(QStringLiteral("doObjectIDLevel/1/") + ids.at(1), {true}).ok());
    // The map is keyed by object ID and each list holds rows 0 to 2, for the main level and the
    // two channels of the target.
    const QVariantMap live = get(QStringLiteral("doObjectLevel")).toMap();
    ASSERT_EQ(live.size(), 3);
    // Drum 1 had levels set in rows 0 and 2 above, which switched those rows on, and nothing
    // touched its row 1. Drum 2 got only the switch in row 1, hence the opposite pattern.
    EXPECT_EQ(live.value(ids.at(0)).toList(), (QVariantList{true, false, true}));
    EXPECT_EQ(live.value(ids.at(1)).toList(), (QVariantList{false, true, false}));
    EXPECT_EQ(get(QStringLiteral("doObjectIDLevel")), QVariant(live));
    // Each match toggles its own state instead of taking over the first one's: in row 0 Drum 1
    // goes from on to off and Drum 2 from off to on.
    EXPECT_TRUE(send(QStringLiteral("doObjectLevel/0/Drum*"), {QStringLiteral("toggle")}).ok());
    EXPECT_FALSE(fade->levelsFadeForAudioObjectID(ids.at(0))->fadeValueEntryAtRow(0, 0).live());
    EXPECT_TRUE(fade->levelsFadeForAudioObjectID(ids.at(1))->fadeValueEntryAtRow(0, 0).live());
    // Setting a level of an object never touches the cue's own cells.
    EXPECT_FALSE(fade->fade()->containsLiveEntry());
}
