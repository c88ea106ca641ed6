// Fade cues on the audio objects of playing audio cues: levels, spreads and paths kept per
// object, following the target's objects, and driving the objects' live states.
#include "FadeCueTestSupport.h"

#include "audio/spatial/AudioObjectActiveState.h"
#include "support/EventLoop.h"

using namespace fadecuetest;

namespace {

// Puts each object at the origin with the same spread. The default of 10 is the starting value
// that the spread tests below calculate from, so changing it shifts their expected results.
AudioObjectCollectionPtr objectsNamed(const QStringList& names, double spread = 10.0)
{
    auto objects = std::make_shared<AudioObjectCollection>();
    for (const QString& name : names) {
        objects->addAudioObject(OrvAudioObject::create(name, QPointF(0.0, 0.0), spread));
    }
    return objects;
}

// Fade cues key their per-object entries by unique ID, so tests look the ID up by position. The
// index must exist in the collection, because nothing is checked before the dereference.
QString idAt(const AudioCue& cue, qsizetype index) { return cue.audioObjectCollection()->audioObjectAtIndex(index)->uniqueID(); }

}  // namespace

// Supplies target cues that are already playing, since the tests read the live states of their
// objects and the audio they render. A typical test makes a target, puts a fade cue on it, moves
// the manual clock and finally calls finish on the target.
class FadeCueObjects : public FadeCueFixture {
protected:
    // Failures are reported with EXPECT because the ASSERT macros need a function returning void;
    // a cue comes back even if loading failed. The collection is set before loading and starting.
    std::shared_ptr<AudioCue> playingCueWithObjects(const QStringList& names)
    {
        const QString name = QStringLiteral("objects%1.wav").arg(cues.size());
        // Eight seconds of a constant 0.5, so samples from blocks rendered at different times can
        // be compared directly: a difference comes from levels, not from the signal.
        EXPECT_TRUE(tovratest::writeFloatWav(path(name), 48000, 2, 48000 * 8, [](std::int64_t, int) { return 0.5F; }));
        auto cue = std::make_shared<AudioCue>();
        cue->initDefaults();
        cue->setWorkspace(&workspace);
        cue->setFileTarget(OrvAlias::aliasWithPath(path(name)));
        cue->setAudioObjectCollection(objectsNamed(names));
        cues.push_back(cue);
        EXPECT_TRUE(loadAndWait(*cue));
        start(*cue);
        return cue;
    }
    // Called last for each target a test has started. The cue must be loaded, as its audio is used
    // without a check, and one more block is rendered after the stop.
    void finish(AudioCue& target)
    {
        target.audio()->hardStop();
        render(512);
    }
};

TEST_F(FadeCueObjects, EntriesAreMadeOnFirstRequestAndNeverForAnEmptyID)
{
    auto target = playingCueWithObjects({QStringLiteral("A")});
    auto cue = fadeCueOn(target);
    const QString a = idAt(*target, 0);
    // The getter itself makes the entry, which is why the map is inspected only afterwards. A new
    // entry starts at spread 0, not at the object's own 10, and is not set to fade.
    EXPECT_EQ(cue->spreadForObjectID(a), 0.0);
    ASSERT_TRUE(cue->theAudioObjectPropertiesFades().contains(a));
    EXPECT_EQ(cue->theAudioObjectPropertiesFades().value(a)->rows(), 3U);
    EXPECT_EQ(cue->theAudioObjectPropertiesFades().value(a)->columns(), 1U);
    EXPECT_FALSE(cue->doSpreadForObjectID(a));
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(a)->rows(), FadeCue::matrixSize);
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(a)->fadeID(), a);

    EXPECT_EQ(cue->matrixForAudioObjectID(QString()), nullptr);
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(QString()), nullptr);
    EXPECT_EQ(cue->propertiesFadeForAudioObjectID(QString()), nullptr);
    // Path fades differ from the other two kinds: asking for one returns null and leaves the map
    // without an entry, even for a valid ID.
    EXPECT_EQ(cue->pathFadeForAudioObjectID(a), nullptr);
    EXPECT_FALSE(cue->theAudioObjectPathFades().contains(a));

    // The objects as the cue shows them carry the spreads it fades to.
    cue->setSpread(40.0, a);
    // The shown object reads 40 while the target's own still reads 10, so setting a fade value
    // must not write through to the target's collection.
    const AudioObjectCollectionPtr shown = cue->audioObjects();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->audioObjectAtIndex(0)->spread(), 40.0);
    EXPECT_EQ(target->audioObjectCollection()->audioObjectAtIndex(0)->spread(), 10.0);
    finish(*target);
}

TEST_F(FadeCueObjects, ASpreadFadeMovesTheObjectsLiveStateAndLeavesTheOthers)
{
    auto target = playingCueWithObjects({QStringLiteral("A"), QStringLiteral("B")});
    const QString a = idAt(*target, 0);
    const QString b = idAt(*target, 1);
    auto cue = fadeCueOn(target);
    cue->setDuration(2.0);
    // The shape comes back by value, so the changed one has to be set on the copied fade again
    // before that copy replaces the cue's fade.
    cue->setFade([&] {
        // A straight line, so the halfway value is the middle.
        std::shared_ptr<Fade> copy(cue->fade()->copy());
        FadeShape up = copy->shapes()->upShape();
        up.setType(3);
        copy->shapes()->setUpShape(up);
        return copy;
    }());
    cue->setSpread(50.0, a);
    cue->setDoSpread(true, a);
    // B gets an end value but no setDoSpread, so it must stay at 10 although an entry with 90
    // exists for it.
    cue->setSpread(90.0, b);
    EXPECT_TRUE(cue->anythingIsSetToFade());

    cue->startAction(now());
    EXPECT_TRUE(cue->isActionRunning());
    ASSERT_TRUE(clock->advance(1.0));
    // One of two seconds on a straight line from 10 to 50: 10 + 0.5 * 40 = 30.
    EXPECT_NEAR(target->activeStateForObjectID(a)->spread(), 30.0, 1e-3);
    ASSERT_TRUE(clock->advance(1.0));
    EXPECT_NEAR(target->activeStateForObjectID(a)->spread(), 50.0, 1e-3);
    // Not set to fade: untouched.
    EXPECT_NEAR(target->activeStateForObjectID(b)->spread(), 10.0, 1e-6);
    // Reaching the end of the clock time is not taken as the end of the action; the event loop is
    // run until the cue reports that it has finished.
    tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
    EXPECT_FALSE(cue->isActionRunning());
    finish(*target);
}

TEST_F(FadeCueObjects, AFadeWhoseObjectDisappearsEndsWithoutReachingAnything)
{
    auto target = playingCueWithObjects({QStringLiteral("A"), QStringLiteral("B")});
    const QString a = idAt(*target, 0);
    auto cue = fadeCueOn(target);
    cue->setDuration(4.0);
    cue->setSpread(50.0, a);
    cue->setDoSpread(true, a);
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    // Held here, the old live state outlives its object: the fade must still leave it.
    const AudioObjectActiveStatePtr gone = target->activeStateForObjectID(a);
    ASSERT_TRUE(gone);
    const double reached = gone->spread();
    // The shape is left as it was here, so the value a quarter of the way is not calculated, only
    // required to have moved off 10.
    EXPECT_GT(reached, 10.0);

    target->setAudioObjectCollection(objectsNamed({QStringLiteral("C")}));
    ASSERT_TRUE(clock->advance(1.0));
    // Exact equality is intended: after the swap the clock moved another second, and a single
    // further step of the fade would change the held state.
    EXPECT_EQ(gone->spread(), reached);
    tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
    // Only two of the four seconds have passed, so the action ends because its object is gone and
    // not because its duration ran out.
    EXPECT_FALSE(cue->isActionRunning());

    // The next start has no target for the vanished object and starts nothing for it;
    // with nothing else to fade the cue says so.
    cue->startAction(now());
    EXPECT_EQ(cue->theAudioObjectPropertiesFades().value(a)->target(), nullptr);
    // The spread is still switched on for the old ID, but an entry without an object in the target
    // does not count as something to fade.
    EXPECT_FALSE(cue->anythingIsSetToFade());
    const auto warnings = cue->allWarnings();
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 137; }));
    cue->stop();
    finish(*target);
}

TEST_F(FadeCueObjects, ANewTargetTakesTheEntriesByPositionAndDropsTheRest)
{
    auto first = playingCueWithObjects({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    auto second = playingCueWithObjects({QStringLiteral("X"), QStringLiteral("Y")});
    auto cue = fadeCueOn(first);
    // The IDs are read before retargeting, to check later that none of them is left as a key.
    const QStringList before{idAt(*first, 0), idAt(*first, 1), idAt(*first, 2)};
    for (qsizetype i = 0; i < before.size(); ++i) {
        // Spreads 10, 20 and 30 go to A, B and C. By position X must then take 10 and Y 20, while
        // 30 is dropped.
        cue->setSpread(10.0 * double(i + 1), before.at(i));
        cue->setObjectLevelEntry(AudioLevelEntry(0.5F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()), before.at(i));
    }
    // Only the second object has a path fade, so finding it under Y shows that position decides
    // the match.
    cue->setPathFade(std::make_shared<Fade>(1, 2), before.at(1));

    cue->setCueTarget(second);
    const QString x = idAt(*second, 0);
    const QString y = idAt(*second, 1);
    EXPECT_EQ(cue->spreadForObjectID(x), 10.0);
    EXPECT_EQ(cue->spreadForObjectID(y), 20.0);
    ASSERT_TRUE(cue->pathFadeForAudioObjectID(y));
    // A moved fade carries its object's ID itself, so both the map key and the fade's own ID have
    // to change.
    EXPECT_EQ(cue->pathFadeForAudioObjectID(y)->fadeID(), y);
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(x)->fadeID(), x);
    EXPECT_NEAR(cue->levelsFadeForAudioObjectID(x)->fadeValueEntryAtRow(0, 0).endValue(), 0.5, 1e-6);
    // The third object has nowhere to go.
    for (const QString& id : before) {
        // The maps are asked directly because a getter such as spreadForObjectID would create the
        // very entry whose absence is checked.
        EXPECT_FALSE(cue->theAudioObjectPropertiesFades().contains(id)) << id.toStdString();
        EXPECT_FALSE(cue->theAudioObjectLevelsFades().contains(id)) << id.toStdString();
        EXPECT_FALSE(cue->theAudioObjectLevels().contains(id)) << id.toStdString();
    }
    EXPECT_EQ(cue->targetAudioObjectIndices().value(y).toULongLong(), 1U);
    finish(*first);
    finish(*second);
}

TEST_F(FadeCueObjects, RelativeObjectLevelFadesKeepOnlyTheMainRowLive)
{
    auto target = playingCueWithObjects({QStringLiteral("A")});
    const QString a = idAt(*target, 0);
    auto cue = fadeCueOn(target);
    // Edits go through copies: the fade is copied and changed, put into a copy of the map, and the
    // whole map is handed back to the cue.
    FadeCue::FadesByID fades = cue->audioObjectLevelsFades();
    std::shared_ptr<Fade> fade(cue->levelsFadeForAudioObjectID(a)->copy());
    fade->setFadeValueEntry(cellTo(0, 0, 0.5));
    fade->setFadeValueEntry(cellTo(1, 0, 0.5));
    fades.insert(a, fade);
    cue->setTheAudioObjectLevelsFades(fades);
    // Both cells got the same end value, so the differing live flags below come from the switch to
    // relative mode, which keeps row 0 and turns row 1 off.
    cue->setLevelsMode(1);
    EXPECT_TRUE(cue->levelsFadeForAudioObjectID(a)->fadeValueEntryAtRow(0, 0).live());
    EXPECT_FALSE(cue->levelsFadeForAudioObjectID(a)->fadeValueEntryAtRow(1, 0).live());
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(a)->fadeMode(), Fade::Relative);

    // With path fades chosen the object level fades keep what they had.
    cue->setFadeType(2);
    cue->setLevelsMode(0);
    EXPECT_EQ(cue->levelsFadeForAudioObjectID(a)->fadeMode(), Fade::Relative);
    finish(*target);
}

TEST_F(FadeCueObjects, AnObjectLevelFadeNeverReachesTheCuesOwnLevels)
{
    auto target = playingCueWithObjects({QStringLiteral("A")});
    const QString a = idAt(*target, 0);
    auto cue = fadeCueOn(target);
    cue->setDuration(1.0);
    FadeCue::FadesByID fades = cue->audioObjectLevelsFades();
    std::shared_ptr<Fade> fade(cue->levelsFadeForAudioObjectID(a)->copy());
    // Cell 0, 0 is also the position of the cue's main level. If the entry were applied there, the
    // constant signal would fade to silence.
    fade->setFadeValueEntry(cellTo(0, 0, 0.0));
    fades.insert(a, fade);
    cue->setTheAudioObjectLevelsFades(fades);
    const std::vector<float> before = render(2048);
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
    // The cue's main level is where it was: the object's entry was not taken for it.
    const std::vector<float> after = render(2048);
    EXPECT_EQ(after.back(), before.back());
    EXPECT_NEAR(target->levels()->volumeAtRow(0, 0), 1.0F, 1e-6F);
    finish(*target);
}

TEST_F(FadeCueObjects, TheObjectEntriesSurviveTheArchive)
{
    auto target = playingCueWithObjects({QStringLiteral("A")});
    const QString a = idAt(*target, 0);
    auto cue = fadeCueOn(target);
    cue->setSpread(25.0, a);
    cue->setDoSpread(true, a);
    cue->setObjectLevelEntry(AudioLevelEntry(0.25F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()), a);
    cue->setPathFade(std::make_shared<Fade>(1, 2), a);

    const auto copy = roundTrip(*cue);
    ASSERT_TRUE(copy);
    // Read from the map and not through spreadForObjectID, which would make a fresh entry for an
    // ID that the archive had lost.
    EXPECT_EQ(copy->theAudioObjectPropertiesFades().value(a)->fadeValueEntryAtRow(AudioObjectActiveState::spreadRow, 0).endValue(), 25.0);
    EXPECT_TRUE(copy->theAudioObjectPropertiesFades().value(a)->fadeValueEntryAtRow(AudioObjectActiveState::spreadRow, 0).live());
    EXPECT_NEAR(copy->theAudioObjectLevelsFades().value(a)->fadeValueEntryAtRow(0, 0).endValue(), 0.25, 1e-6);
    ASSERT_TRUE(copy->theAudioObjectLevels().value(a));
    EXPECT_TRUE(copy->theAudioObjectPathFades().contains(a));
    EXPECT_EQ(copy->targetAudioObjectIndices().value(a).toULongLong(), 0U);
    finish(*target);
}

TEST_F(FadeCueObjects, TheTargetsReportsOfItsObjectsAndEffectsAreFollowed)
{
    auto target = playingCueWithObjects({QStringLiteral("A"), QStringLiteral("B")});
    auto cue = fadeCueOn(target);
    EXPECT_EQ(cue->targetAudioObjectIndices().size(), 2);

    // A new collection of other objects: the indices follow at once.
    target->setAudioObjectCollection(objectsNamed({QStringLiteral("C")}));
    const QString c = idAt(*target, 0);
    // The whole map is compared, so the IDs of A and B must be gone as well as C being present at
    // index 0.
    EXPECT_EQ(cue->targetAudioObjectIndices(), (QVariantMap{{c, 0}}));

    // Another cue's report changes nothing; the target's own one does.
    auto other = playingCueWithObjects({QStringLiteral("D")});
    cue->setDoRate(true);
    cue->setRate(2.0);
    // The clock is never advanced in this test, so the ten-second rate fade cannot end by itself;
    // only a notification can stop it.
    cue->setDuration(10.0);
    cue->startAction(now());
    ASSERT_TRUE(cue->audioEffectsFade()->isRunning());
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("CueWillUpdateAudioEffects"), other.get());
    EXPECT_TRUE(cue->audioEffectsFade()->isRunning());
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("CueWillUpdateAudioEffects"), target.get());
    // Checked straight after the post without running the event loop, so the fade has to stop
    // within the notification. Rate is the only thing set to fade, and the cue's action ends with
    // it.
    EXPECT_FALSE(cue->audioEffectsFade()->isRunning()) << "the chain is about to change under it";
    EXPECT_FALSE(cue->isActionRunning());
    finish(*other);
    finish(*target);
}
