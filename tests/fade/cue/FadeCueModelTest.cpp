// The fade cue's model: defaults, archive, the level fade's configuration and the
// targets it takes.
#include "FadeCueTestSupport.h"

#include "audio/effects/OrvEffect.h"
#include "core/OrvEnvironment.h"
#include "cues/GroupCue.h"
#include "cues/WaitCue.h"
#include "support/LogCapture.h"

using namespace fadecuetest;

namespace {


// An archive written key by key, as an earlier build wrote it.
class RawFadeCue : public OrvCoding {
public:
    // Names the archive class of FadeCue, so the decoder builds a real FadeCue from the
    // hand-written keys and its own decoding code is what runs.
    QString classNameForCoder() const override { return FadeCue::archiveClassName(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // Only keys present in the map are written, so a test leaves a key out to see what a
        // FadeCue does when its archive lacks it.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The writing build is a plain integer, not a number object.
            if (it.key() == QStringLiteral("buildNumber")) {
                coder.encodeInt64(it.value().toLongLong(), it.key());
            } else {
                coder.encodeObject(it.value(), it.key());
            }
        }
    }
    // Must be filled before archiving. Nested maps, lists and coded objects are allowed, since
    // everything but the build number goes through encodeObject.
    QVariantMap values;
};

// Archives the values under FadeCue's class name and decodes the bytes again. The result can be
// null when decoding fails, so callers assert on it before use.
std::shared_ptr<FadeCue> readRaw(const QVariantMap& values)
{
    auto raw = std::make_shared<RawFadeCue>();
    raw->values = values;
    return decoded(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(raw))));
}

bool hasWarning(FadeCue& cue, unsigned code)
{
    // The list is kept in a local because both iterators must come from the same container; two
    // calls of allWarnings could hand back two separate lists.
    const auto warnings = cue.allWarnings();
    return std::any_of(warnings.cbegin(), warnings.cend(), [code](const TovraWarningPtr& w) { return w->code() == code; });
}

}  // namespace

// Adds nothing to the shared fixture; it gives the suite its name and is the base of the effect
// repair fixture further down.
class FadeCueModel : public FadeCueFixture {};

TEST_F(FadeCueModel, ANewCueHasTheDefaultsAndSaysNothingIsSetToFade)
{
    // No target is given, so the row and column limits below are those of a cue that has nothing
    // to measure.
    auto cue = fadeCueOn(nullptr);
    EXPECT_EQ(cue->type(), QStringLiteral("Fade"));
    EXPECT_EQ(cue->fadeType(), 1);
    EXPECT_DOUBLE_EQ(cue->duration(), 3.0);
    EXPECT_EQ(cue->levelsMode(), 0);
    EXPECT_EQ(cue->audioDomain(), 0);
    EXPECT_DOUBLE_EQ(cue->rate(), 1.0);
    EXPECT_FALSE(cue->stopTargetWhenDone());
    EXPECT_EQ(cue->fade()->rows(), FadeCue::matrixSize);
    EXPECT_EQ(cue->fade()->shapes()->upShape().type(), 1);
    EXPECT_EQ(cue->fade()->shapes()->downShape().type(), 1);
    EXPECT_FALSE(cue->audioEffectsFade()->honorGangs());
    EXPECT_FALSE(cue->geoFade()->honorGangs());
    EXPECT_EQ(cue->defaultName(), QString());
    EXPECT_EQ(cue->icon(), QStringLiteral("fade"));
    // Warning 137 is present while no cell is set and goes away at the end of the test, once a
    // single live cell exists. Both checks are needed to tie the warning to the cells.
    EXPECT_TRUE(hasWarning(*cue, 137));
    EXPECT_EQ(cue->maxRows(), 24U);
    EXPECT_EQ(cue->maxColumns(), 12U);
    // Being a template lifts the column limit from 12 to 128 although there is still no target.
    cue->setIsCueTemplate(true);
    EXPECT_EQ(cue->maxColumns(), 128U);

    cue->setFadeValueEntry(cellTo(0, 0, 0.5));
    EXPECT_FALSE(hasWarning(*cue, 137));
}

// Three answers to a bad value are told apart here: fade type and audio domain keep the old value,
// the rate moves to the nearest limit, and a bad duration becomes zero.
TEST_F(FadeCueModel, OutOfRangeValuesAreRefusedOrClamped)
{
    auto cue = fadeCueOn(nullptr);
    // The values lie outside the accepted 1 and 2. The type stays at its default of 1, which shows
    // the setter ignored them rather than clamping, as 3 would then have become 2.
    for (const int type : {0, 3, -1}) {
        cue->setFadeType(type);
        EXPECT_EQ(cue->fadeType(), 1) << type;
    }
    cue->setAudioDomain(3);
    EXPECT_EQ(cue->audioDomain(), 0);
    // The first pass starts from the default of 3.0 seconds, so a result of 0.0 proves that a bad
    // duration replaces the old one. Infinity and NaN end at the same value as a negative number.
    for (const double seconds : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        cue->setDuration(seconds);
        EXPECT_DOUBLE_EQ(cue->duration(), 0.0) << seconds;
    }
    // Rates are held between 0.033 and 33.0: 0.01 is raised to the lower limit and 100.0 is cut to
    // the upper one.
    cue->setRate(0.01);
    EXPECT_DOUBLE_EQ(cue->rate(), 0.033);
    cue->setRate(100.0);
    EXPECT_DOUBLE_EQ(cue->rate(), 33.0);
    // A valid duration has to reach both the level fade and the audio effects fade, since each
    // holds a duration of its own.
    cue->setDuration(4.0);
    EXPECT_DOUBLE_EQ(cue->fade()->duration(), 4.0);
    EXPECT_DOUBLE_EQ(cue->audioEffectsFade()->duration(), 4.0);
}

TEST_F(FadeCueModel, TheArchiveKeepsTheModelAndWhatThisBuildDoesNotFade)
{
    ASSERT_TRUE(wav(QStringLiteral("a.wav"), 1.0));
    auto target = cueOnDevice(QStringLiteral("a.wav"));
    auto cue = fadeCueOn(target);
    // The values set here differ from the defaults checked in the first test, for example 2.5
    // against 3.0 seconds and type 2 against 1, so a key lost in the archive would show up as a
    // default.
    cue->setDuration(2.5);
    cue->setStopTargetWhenDone(true);
    cue->setAudioDomain(1);
    cue->setDoRate(true);
    cue->setRate(1.5);
    cue->setFadeType(2);
    // One cell carries a live flag, an end value and a gang together, to show that the three
    // survive side by side in the same entry.
    FadeValueEntry cell = cellTo(0, 1, 0.25);
    cell.setGang(QStringLiteral("g"));
    cue->setFadeValueEntry(cell);

    const auto read = roundTrip(*cue);
    ASSERT_NE(read, nullptr);
    EXPECT_DOUBLE_EQ(read->duration(), 2.5);
    EXPECT_TRUE(read->stopTargetWhenDone());
    EXPECT_EQ(read->audioDomain(), 1);
    EXPECT_TRUE(read->doRate());
    EXPECT_DOUBLE_EQ(read->rate(), 1.5);
    EXPECT_EQ(read->fadeType(), 2);
    const FadeValueEntry back = read->fade()->fadeValueEntryAtRow(0, 1);
    EXPECT_TRUE(back.live());
    EXPECT_DOUBLE_EQ(back.endValue(), 0.25);
    EXPECT_EQ(back.gang(), std::optional<QString>(QStringLiteral("g")));

    // Settings of the categories this build does not fade come back as they were.
    const QVariantMap geometry{{QStringLiteral("geometry"), QVariantMap{{QStringLiteral("translationX"), 2}}}};
    // The geometry map is nested two levels deep, so keeping only the outer key would not be
    // enough.
    const auto old = readRaw({{QStringLiteral("pathParameterMap"), geometry}, {QStringLiteral("opacity"), 0.25},
                              {QStringLiteral("fadeType"), 1}});
    ASSERT_NE(old, nullptr);
    // The cue has been decoded once already. Encoding and decoding it again shows that the unfaded
    // settings are held by the model and written out, not merely tolerated on reading.
    const auto again = roundTrip(*old);
    ASSERT_NE(again, nullptr);
    const QByteArray written = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::static_pointer_cast<Cue>(again))));
    // The key names are looked for in the raw archive bytes, because these settings are checked
    // without any accessor on the cue. The inner names prove that the nested maps were written
    // too.
    for (const char* kept : {"pathParameterMap", "geometry", "translationX", "opacity"}) {
        EXPECT_TRUE(written.contains(kept)) << kept;
    }
    // With no keys at all the decoder's fallbacks apply, and these differ from a new cue: the
    // duration is 0.0 here but 3.0 for a cue just created.
    const auto raw = readRaw({});
    ASSERT_NE(raw, nullptr);
    // An archive without a duration has none; without a stop flag it does not stop.
    EXPECT_DOUBLE_EQ(raw->duration(), 0.0);
    EXPECT_FALSE(raw->stopTargetWhenDone());
}

TEST_F(FadeCueModel, ALevelFadeIsConfiguredFromTheCue)
{
    // Two channels are asked for so that the row limit of 2 below can only come from the target;
    // without a target it is 24.
    ASSERT_TRUE(wav(QStringLiteral("a.wav"), 1.0, 2));
    auto target = cueOnDevice(QStringLiteral("a.wav"));
    ASSERT_TRUE(loadAndWait(*target));
    auto cue = fadeCueOn(target);
    EXPECT_EQ(cue->maxRows(), 2U);
    // The default name is built from the target's display name and changes its prefix with the
    // stop flag, so it has to be read again after the flag is set.
    EXPECT_EQ(cue->defaultName(), QStringLiteral("fade ") + target->displayName());
    cue->setStopTargetWhenDone(true);
    EXPECT_EQ(cue->defaultName(), QStringLiteral("fade and stop ") + target->displayName());

    // The three cells cover the kinds that relative mode treats differently: main level (0, 0),
    // input level (1, 0) and crosspoint (1, 2). In absolute mode they may take part together.
    cue->setFadeValueEntry(cellTo(0, 0, 0.5));
    cue->setFadeValueEntry(cellTo(1, 0, 0.5));
    cue->setFadeValueEntry(cellTo(1, 2, 0.5));
    EXPECT_EQ(cue->fade()->fadeMode(), Fade::Absolute);
    EXPECT_FALSE(cue->fade()->ownerID().isEmpty());
    EXPECT_NE(cue->fade()->target(), nullptr);
    // The flag was set on the cue before these cells were added, so the level fade must still
    // carry it after the cells have changed.
    EXPECT_TRUE(cue->fade()->stopTargetWhenDone());

    // Relative: only the main and output levels take part.
    cue->setLevelsMode(1);
    EXPECT_EQ(cue->maxRows(), 0U);
    EXPECT_EQ(cue->fade()->fadeMode(), Fade::Relative);
    EXPECT_TRUE(cue->fade()->fadeValueEntryAtRow(0, 0).live());
    EXPECT_FALSE(cue->fade()->fadeValueEntryAtRow(1, 0).live());
    EXPECT_FALSE(cue->fade()->fadeValueEntryAtRow(1, 2).live());
    EXPECT_EQ(cue->icon(), QStringLiteral("fade-relative"));

    // A path fade fades no level: its cells land in the bypass table.
    cue->setFadeType(2);
    EXPECT_NE(cue->fade()->target(), nullptr);
    // The null check before this one matters, because a dynamic_cast of a null pointer also gives
    // null. Together they show that there is a target and that it is of another type.
    EXPECT_EQ(dynamic_cast<CueFadeTarget*>(cue->fade()->target().get()), nullptr);
}

TEST_F(FadeCueModel, LevelMatricesGoInAndOutOfTheCells)
{
    auto cue = fadeCueOn(nullptr);
    // Column 1 starts with level 0.5 and gang "g", column 2 with level 0.25 and no gang. The steps
    // below change one half of these cells at a time.
    FadeValueEntry ganged = cellTo(0, 1, 0.5);
    ganged.setGang(QStringLiteral("g"));
    cue->setFadeValueEntry(ganged);
    cue->setFadeValueEntry(cellTo(0, 2, 0.25));

    auto gangsOnly = std::make_shared<AudioLevelMatrix>(FadeCue::matrixSize, FadeCue::matrixSize);
    // The matrix names a gang for (0, 2) only. Because setJustGangs replaces the gangs of the
    // whole cue, (0, 1) loses "g" while (0, 2) gains "h"; levels and live flags stay.
    AudioLevelEntry gang(0, 0, 2, std::nullopt, AudioLevelEntry::gangKey());
    gang.setGang(QStringLiteral("h"));
    gangsOnly->setGangEntry(gang);
    cue->setJustGangs(gangsOnly);
    EXPECT_DOUBLE_EQ(cue->fade()->fadeValueEntryAtRow(0, 1).endValue(), 0.5);
    EXPECT_FALSE(cue->fade()->fadeValueEntryAtRow(0, 1).hasGang());
    EXPECT_EQ(cue->fade()->fadeValueEntryAtRow(0, 2).gang(), std::optional<QString>(QStringLiteral("h")));
    EXPECT_TRUE(cue->fade()->fadeValueEntryAtRow(0, 2).live());

    // The reverse of the step before: an empty level matrix takes (0, 2) from 0.25 to 0.0 and
    // leaves its gang "h" alone.
    cue->setJustLevels(std::make_shared<AudioLevelMatrix>(FadeCue::matrixSize, FadeCue::matrixSize));
    EXPECT_DOUBLE_EQ(cue->fade()->fadeValueEntryAtRow(0, 2).endValue(), 0.0);
    EXPECT_EQ(cue->fade()->fadeValueEntryAtRow(0, 2).gang(), std::optional<QString>(QStringLiteral("h")));

    // Silent levels keep only the ganged cells, silent and not live.
    cue->setSilentLevels();
    const Fade::Cells cells = cue->fade()->entries();
    // Of the two cells only (0, 2) still has a gang, so one entry is left. The size is asserted
    // first because begin() may not be dereferenced on an empty map.
    ASSERT_EQ(cells.size(), 1U);
    EXPECT_EQ(cells.begin()->second.gang(), std::optional<QString>(QStringLiteral("h")));
    EXPECT_FALSE(cells.begin()->second.live());
    // A null matrix leaves the one ganged entry in place instead of clearing the table.
    cue->setLevels(nullptr);
    EXPECT_EQ(cue->fade()->entries().size(), 1U);
}

TEST_F(FadeCueModel, OnlyFadeableCuesAreTaken)
{
    ASSERT_TRUE(wav(QStringLiteral("a.wav"), 1.0));
    auto audio = cueOnDevice(QStringLiteral("a.wav"));
    auto cue = fadeCueOn(audio);
    auto wait = Cue::create<WaitCue>();
    // The wait cue is refused without disturbing the link that was there, so the audio cue stays
    // the target.
    cue->setCueTarget(wait);
    EXPECT_EQ(cue->cueTarget(), audio);

    // A group can be a target but fades no level of its own here: absolute is refused,
    // the level fade has no target and a start runs nothing.
    auto group = Cue::create<GroupCue>();
    cue->setCueTarget(group);
    EXPECT_EQ(cue->cueTarget(), group);
    // Taking the group moves the mode from its default 0 to 1 without a call to setLevelsMode. The
    // attempt to go back to 0 below is then ignored.
    EXPECT_EQ(cue->levelsMode(), 1);
    EXPECT_EQ(cue->maxRows(), 0U);
    EXPECT_EQ(cue->maxColumns(), 12U);
    cue->setLevelsMode(0);
    EXPECT_EQ(cue->levelsMode(), 1);
    // A live cell is set first, so that the start not running cannot be put down to an empty fade.
    cue->setFadeValueEntry(cellTo(0, 0, 0.5));
    cue->startAction(now());
    EXPECT_FALSE(cue->isActionRunning());
}

TEST_F(FadeCueModel, ARotationAboutZFromTheBuildsThatStoredItTheOtherWayIsTurnedBack)
{
    struct Case {
        qlonglong build;
        int type;
        double rotation;
    };
    // 0 is an archive of unknown origin: nothing is repaired.
    for (const Case& c : std::vector<Case>{{4999, 3, 30.0}, {5000, 3, -30.0}, {5299, 3, -30.0}, {5300, 3, 30.0}, {5100, 2, 30.0}, {0, 3, 30.0}}) {
        // The sign is turned for builds 5000 to 5299 and only for rotation type 3. Builds 4999 and
        // 5300 sit just outside the range, and build 5100 with type 2 shows that the type counts
        // as well: its 30.0 stays 30.0.
        QVariantMap values{{QStringLiteral("rotationType"), c.type}, {QStringLiteral("rotation"), 30.0}};
        // Build 0 is expressed by leaving the key out, so the decoder sees an archive without a
        // build number rather than one holding a zero.
        if (c.build != 0) {
            values.insert(QStringLiteral("buildNumber"), c.build);
        }
        const auto cue = readRaw(values);
        ASSERT_TRUE(cue);
        EXPECT_EQ(cue->rotation(), c.rotation) << c.build << " " << c.type;
    }
}

namespace {

// An effect as builds before 5000 wrote it: the identifier of its own and that of the
// effect it was copied from.
class RawEffect : public OrvCoding {
public:
    // As with the raw cue, the class name is that of the real effect, so OrvEffect decodes these
    // two keys itself.
    QString classNameForCoder() const override { return orvArchiveClassName<OrvEffect>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // The two identifiers are different strings, so the one found on the decoded effect tells
        // which key was used.
        coder.encodeObject(QStringLiteral("own-id"), QStringLiteral("uniqueID"));
        coder.encodeObject(QStringLiteral("copied-from-id"), QStringLiteral("uniqueIDofCopySource"));
    }
};

}  // namespace

TEST_F(FadeCueModel, EffectsFromTheBuildsBefore5000TakeTheIdentifierTheyWereCopiedFrom)
{
    struct Case {
        qlonglong build;
        const char* identifier;
    };
    // Build 4999 takes the identifier of the copy source. Build 5000, the first after the change,
    // and an archive with no build keep the effect's own.
    for (const Case& c : std::vector<Case>{{4999, "copied-from-id"}, {5000, "own-id"}, {0, "own-id"}}) {
        QVariantMap values{{QStringLiteral("audioEffects"), QVariantList{QVariant::fromValue(OrvCodingPtr(std::make_shared<RawEffect>()))}}};
        if (c.build != 0) {
            values.insert(QStringLiteral("buildNumber"), c.build);
        }
        const auto cue = readRaw(values);
        ASSERT_TRUE(cue);
        // The size is asserted before front() is used, since an effect that failed to decode could
        // leave the list empty.
        ASSERT_EQ(cue->audioEffects().size(), 1) << c.build;
        EXPECT_EQ(cue->audioEffects().front()->identifier(), QString::fromLatin1(c.identifier)) << c.build;
    }
}

namespace {

// An effect as an archive holds it: its identifier and a state that names it.
class NamedRawEffect : public OrvCoding {
public:
    NamedRawEffect(QString identifier, QString name) : m_identifier(std::move(identifier)), m_name(std::move(name)) {}
    QString classNameForCoder() const override { return orvArchiveClassName<OrvEffect>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // This layout uses the key "identifier" and keeps the name inside the state map. The
        // repair compares those names, so an effect archived without them could not be paired.
        coder.encodeObject(m_identifier, QStringLiteral("identifier"));
        coder.encodeObject(QVariantMap{{QStringLiteral("name"), m_name}, {QStringLiteral("enabled"), true}}, QStringLiteral("state"));
    }

private:
    QString m_identifier;
    QString m_name;
};

using NamedIDs = std::vector<std::pair<const char*, const char*>>;

// Keeps the order of the chain, because the repair pairs effects by position and the tests compare
// whole lists.
QStringList identifiersOf(const QList<std::shared_ptr<OrvEffect>>& effects)
{
    QStringList identifiers;
    for (const std::shared_ptr<OrvEffect>& effect : effects) {
        identifiers.append(effect->identifier());
    }
    return identifiers;
}

}  // namespace

class FadeCueEffectRepair : public FadeCueModel {
protected:
    // The environment is set through a static call and outlives the test, so the version string is
    // removed here, also after a failed assertion. Tests that did not set it lose nothing by this.
    void TearDown() override
    {
        OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraOpeningFromVersionString"));
        FadeCueModel::TearDown();
    }
    // An audio cue with effects of these identifiers and names.
    std::shared_ptr<AudioCue> targetWith(const NamedIDs& effects, const QString& uniqueID = QStringLiteral("T1"))
    {
        // The default ID "T1" is the one that archived() writes as the target's, which is how
        // relinking finds this cue. A second target needs an ID of its own.
        auto target = cueInWorkspace();
        target->setUniqueID(uniqueID);
        QList<std::shared_ptr<OrvEffect>> chain;
        for (const auto& [identifier, name] : effects) {
            auto effect = OrvEffect::effectWithProperties({{QStringLiteral("name"), QString::fromLatin1(name)}});
            // The identifier is set after creation so that tests know it in advance and can
            // compare against it.
            effect->setIdentifier(QString::fromLatin1(identifier));
            chain.append(effect);
        }
        target->setEffects(chain);
        return target;
    }
    // A fade cue of that build on the target with the ID, read before the target is known.
    static std::shared_ptr<FadeCue> archived(qlonglong build, const NamedIDs& effects)
    {
        QVariantList list;
        for (const auto& [identifier, name] : effects) {
            list.append(QVariant::fromValue(OrvCodingPtr(std::make_shared<NamedRawEffect>(QString::fromLatin1(identifier), QString::fromLatin1(name)))));
        }
        // Here the build number is written even when it is 0, so the unknown build is an explicit
        // zero in the archive. The target is stored by ID only and stays unresolved until a relink
        // or a paste supplies the cue.
        return readRaw({{QStringLiteral("buildNumber"), build}, {QStringLiteral("cueTargetUniqueID"), QStringLiteral("T1")},
                        {QStringLiteral("audioEffects"), list}});
    }
};

TEST_F(FadeCueEffectRepair, IdentifiersOfTheBuildsThatLostThemAreTakenFromTheTargetOnceItIsKnown)
{
    OrvEnvironment::setObject(QStringLiteral("5.0.3"), QStringLiteral("TovraOpeningFromVersionString"));
    // The unnamed effect is in neither list: the named ones pair up by position.
    auto target = targetWith({{"amp-new", "Amp"}, {"unnamed-new", ""}, {"delay-new", "Delay"}});
    ASSERT_EQ(target->audioEffects().size(), 3);
    const auto cue = archived(5003, {{"amp-old", "Amp"}, {"delay-old", "Delay"}});
    ASSERT_NE(cue, nullptr);
    // Nothing to take them from while the workspace is read.
    EXPECT_EQ(identifiersOf(cue->audioEffects()), (QStringList{QStringLiteral("amp-old"), QStringLiteral("delay-old")}));

    // The capture starts after the cue has been read, so the message found below belongs to the
    // relink.
    tovratest::LogCapture log;
    cue->relinkWithObjects({{QStringLiteral("T1"), target}});
    ASSERT_EQ(cue->cueTarget(), target);
    EXPECT_EQ(identifiersOf(cue->audioEffects()), (QStringList{QStringLiteral("amp-new"), QStringLiteral("delay-new")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Attempting to fix corrupted Fade cue audio effects saved from version 5.0.3.")));
    // The count is remembered rather than expected to be one; what matters is that it does not
    // grow when targets change later.
    const int logged = log.messages().count(QStringLiteral("Attempting to fix corrupted Fade cue audio effects saved from version 5.0.3."));

    // Once: a later target with other identifiers under the same names takes nothing.
    auto other = targetWith({{"amp-other", "Amp"}, {"delay-other", "Delay"}}, QStringLiteral("T2"));
    cue->setCueTarget(other);
    cue->setCueTarget(target);
    EXPECT_EQ(identifiersOf(cue->audioEffects()), (QStringList{QStringLiteral("amp-new"), QStringLiteral("delay-new")}));
    EXPECT_EQ(log.messages().count(QStringLiteral("Attempting to fix corrupted Fade cue audio effects saved from version 5.0.3.")), logged);
}

TEST_F(FadeCueEffectRepair, MatchingIdentifiersOtherNamesAndOtherBuildsAreLeftAlone)
{
    struct Case {
        const char* what;
        qlonglong build;
        NamedIDs stored;
    };
    // Serves both as the target's effects and as the stored effects of the first case, where there
    // is nothing to correct.
    const NamedIDs own{{"amp-new", "Amp"}, {"delay-new", "Delay"}};
    for (const Case& c : std::vector<Case>{
             {"equal identifiers", 5003, own},
             {"other names", 5003, {{"amp-old", "Amp"}, {"reverb-old", "Reverb"}}},
             {"fewer names", 5003, {{"amp-old", "Amp"}}},
             {"before the broken builds", 4999, {{"amp-old", "Amp"}, {"delay-old", "Delay"}}},
             {"after the broken builds", 5006, {{"amp-old", "Amp"}, {"delay-old", "Delay"}}},
             {"unknown build", 0, {{"amp-old", "Amp"}, {"delay-old", "Delay"}}},
         }) {
        SCOPED_TRACE(c.what);
        auto target = targetWith(own);
        const auto cue = archived(c.build, c.stored);
        ASSERT_NE(cue, nullptr);
        // Taken before the relink, so each case is compared with what its own archive held.
        const QStringList before = identifiersOf(cue->audioEffects());
        tovratest::LogCapture log;
        cue->relinkWithObjects({{QStringLiteral("T1"), target}});
        // The link must succeed in each case; otherwise unchanged identifiers would only mean that
        // no target was found.
        ASSERT_EQ(cue->cueTarget(), target);
        EXPECT_EQ(identifiersOf(cue->audioEffects()), before);
        // Matches the start of the message, because the version at its end depends on an
        // environment value this test does not set.
        EXPECT_TRUE(std::none_of(log.messages().cbegin(), log.messages().cend(),
                                 [](const QString& m) { return m.startsWith(QStringLiteral("Attempting to fix corrupted")); }));
    }
}

TEST_F(FadeCueEffectRepair, APastedCueWhoseTargetIsKnownWhileReadIsRepairedAtOnce)
{
    auto target = targetWith({{"amp-new", "Amp"}});
    // Makes the target available by ID while the archive is decoded, so the cue can link and
    // repair itself with no call to relinkWithObjects.
    OrvEnvironment::setObject(QVariantMap{{QStringLiteral("T1"), QVariant::fromValue(OrvCodingPtr(target))}},
                              QStringLiteral("dictionary_of_all_cues_during_paste"));
    const auto cue = archived(5000, {{"amp-old", "Amp"}});
    // Cleared before the assertions, since a failed ASSERT leaves the test at once and TearDown
    // removes only the version string. A leftover dictionary would link cues read by later tests.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("dictionary_of_all_cues_during_paste"));
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(cue->cueTarget(), target);
    EXPECT_EQ(identifiersOf(cue->audioEffects()), QStringList{QStringLiteral("amp-new")});
}
