// Playlist crossfades: the settings that keep the crossfade consistent, their archive and
// state, and which fades the children are handed when, on the application's timeline.

#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTriggerSource.h"
#include "cues/GroupCue.h"
#include "cues/WaitCue.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "fade/Fade.h"
#include "fade/FadeShape.h"
#include "state/StateValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cuetest;

namespace {

std::shared_ptr<GroupCue> crossfadingPlaylist()
{
    auto p = Cue::create<GroupCue>();
    p->setGroupMode(GroupCue::ModePlaylist);
    p->setPlaylistCrossfade(true);
    return p;
}

void expectBothCurves(Fade& fade, std::int64_t type, float parameter, const char* what)
{
    const auto shapes = fade.shapes();
    EXPECT_EQ(shapes->upShape().type(), type) << what;
    EXPECT_EQ(shapes->downShape().type(), type) << what;
    EXPECT_FLOAT_EQ(shapes->upShape().curveParameter(), parameter) << what;
    EXPECT_FLOAT_EQ(shapes->downShape().curveParameter(), parameter) << what;
}

TEST(PlaylistCrossfadeSettings, NewTemplatesAreThreeSecondSCurvesThatLeaveTheCueRunning)
{
    auto p = crossfadingPlaylist();
    for (const auto& [name, fade] : {std::pair{"out", p->playlistOutFade()}, std::pair{"in", p->playlistInFade()}}) {
        ASSERT_NE(fade, nullptr) << name;
        EXPECT_EQ(fade->rows(), 1U) << name;
        EXPECT_EQ(fade->columns(), 1U) << name;
        EXPECT_FALSE(fade->livePreview()) << name;
        EXPECT_EQ(fade->fadeMode(), Fade::Relative) << name;
        EXPECT_DOUBLE_EQ(fade->duration(), 3.0) << name;
        EXPECT_FALSE(fade->stopTargetWhenDone()) << name;
        expectBothCurves(*fade, FadeShape::SCurve, 1.0F, name);
    }
    EXPECT_NE(p->playlistOutFade(), p->playlistInFade());
    EXPECT_DOUBLE_EQ(p->playlistOffsetTime(), -3.0);
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 3.0);
}

TEST(PlaylistCrossfadeSettings, TheMinimumRunsFromTheFirstStartToTheLastEnd)
{
    struct Case {
        double out, in, offset, minimum;
    };
    for (const Case& c : {Case{3, 3, -3, 3.0}, Case{3, 3, 0, 6.0}, Case{3, 3, -1, 5.0}, Case{2, 4, -1, 5.0}, Case{0, 0, 0, 0.05},
                          Case{3, 3, 2, 8.0}, Case{1, 1, -5, 5.0}, Case{1, 4, -2, 4.0}}) {
        auto p = crossfadingPlaylist();
        p->setPlaylistOutFadeDuration(c.out);
        p->setPlaylistInFadeDuration(c.in);
        p->setPlaylistOffsetTime(c.offset);
        EXPECT_DOUBLE_EQ(p->minimumCrossfadeDuration(), c.minimum) << c.out << " " << c.in << " " << c.offset;
        EXPECT_GE(p->playlistCrossfadeDuration(), c.minimum) << "the crossfade follows the minimum up";
    }
}

TEST(PlaylistCrossfadeSettings, SettersKeepTheCrossfadeConsistent)
{
    auto p = crossfadingPlaylist();
    p->setPlaylistOffsetTime(0.0);
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 6.0);
    p->setPlaylistOffsetTime(-3.0);
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 6.0) << "only ever raised";
    p->setPlaylistCrossfadeDuration(1.0);
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 3.0) << "never below the minimum";
    p->setPlaylistOffsetTime(std::nan(""));
    EXPECT_DOUBLE_EQ(p->playlistOffsetTime(), -3.0);
    // From a peer or a script, none is no time at all, which means the minimum.
    p->setPlaylistOffsetTime(-1.0);
    p->setPlaylistCrossfadeDuration(8.0);
    p->setValueForKey(QVariant(), QStringLiteral("playlistCrossfadeDuration"));
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 5.0);
    p->setPlaylistOffsetTime(-3.0);

    p->setPlaylistOutFadeDuration(-2.0);
    EXPECT_DOUBLE_EQ(p->playlistOutFadeDuration(), 0.0);
    EXPECT_DOUBLE_EQ(p->playlistOutFade()->duration(), 0.0);
    p->setPlaylistInFadeDuration(5.0);
    EXPECT_DOUBLE_EQ(p->playlistInFade()->duration(), 5.0);
    EXPECT_DOUBLE_EQ(p->playlistCrossfadeDuration(), 5.0);

    // Curve types are clamped and always land on both curves of the fade.
    struct Case {
        std::int64_t asked, stored;
    };
    for (const Case& c : {Case{7, 3}, Case{-1, 0}, Case{2, 2}}) {
        p->setPlaylistInFadeCurveType(c.asked);
        EXPECT_EQ(p->playlistInFadeCurveType(), c.stored) << c.asked;
        expectBothCurves(*p->playlistInFade(), c.stored, 1.0F, "in");
    }
    p->setPlaylistOutFadeCurveParameter(2.5F);
    EXPECT_FLOAT_EQ(p->playlistOutFadeCurveParameter(), 2.5F);
    expectBothCurves(*p->playlistOutFade(), FadeShape::SCurve, 2.5F, "out");
    EXPECT_EQ(p->playlistInFadeCurveType(), 2) << "the other fade keeps its own";

    // A shape gives both curves its control points; the fade stored is a new one.
    const std::shared_ptr<Fade> before = p->playlistOutFade();
    FadeShape shape;
    shape.setShapeEntries({std::make_shared<FadeShapeEntry>(0.0F, 0.0F), std::make_shared<FadeShapeEntry>(0.25F, 0.75F),
                           std::make_shared<FadeShapeEntry>(1.0F, 1.0F)});
    p->setPlaylistOutFadeShape(shape);
    EXPECT_NE(p->playlistOutFade(), before);
    for (const FadeShape& curve : {p->playlistOutFade()->shapes()->upShape(), p->playlistOutFade()->shapes()->downShape()}) {
        ASSERT_EQ(curve.entryCount(), 3U);
        EXPECT_FLOAT_EQ(curve.entryAtIndex(1)->t(), 0.25F);
        EXPECT_FLOAT_EQ(curve.entryAtIndex(1)->v(), 0.75F);
    }
    // A given fade is copied, and none changes nothing.
    auto given = std::make_shared<Fade>(1, 1);
    given->setDuration(1.5);
    p->setPlaylistInFade(given);
    EXPECT_NE(p->playlistInFade(), given);
    EXPECT_DOUBLE_EQ(p->playlistInFadeDuration(), 1.5);
    p->setPlaylistInFade(nullptr);
    EXPECT_DOUBLE_EQ(p->playlistInFadeDuration(), 1.5);
}

std::shared_ptr<GroupCue> roundTrip(const std::shared_ptr<GroupCue>& group)
{
    const QByteArray data = archiveOf(group);
    EXPECT_FALSE(data.isEmpty());
    return cueFromArchive<GroupCue>(data);
}

// A playlist as workspaces were written before the fades were stored: the fades were as
// long as the crossfade.
class PlaylistWithoutFades : public GroupCue {
public:
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        Cue::encodeWithCoder(coder);
        coder.encodeObject(QVariantList(), QStringLiteral("cues"));
        coder.encodeObject(int(ModePlaylist), QStringLiteral("groupMode"));
        coder.encodeObject(true, QStringLiteral("playlistCrossfade"));
        coder.encodeObject(-2.5, QStringLiteral("playlistOffsetTime"));
        if (crossfade) {
            coder.encodeObject(*crossfade, QStringLiteral("playlistCrossfadeDuration"));
        }
    }
    std::optional<double> crossfade;
};

TEST(PlaylistCrossfadeSettings, AnArchiveWithoutFadesKeepsTheLengthItPlayedWith)
{
    for (const std::optional<double> crossfade : {std::optional<double>(5.0), std::optional<double>()}) {
        auto old = std::make_shared<PlaylistWithoutFades>();
        old->initDefaults();
        old->crossfade = crossfade;
        auto back = roundTrip(old);
        ASSERT_NE(back, nullptr);
        const double expected = crossfade.value_or(3.0);
        EXPECT_DOUBLE_EQ(back->playlistOutFadeDuration(), expected);
        EXPECT_DOUBLE_EQ(back->playlistInFadeDuration(), expected);
        // Those fades overlap by less than they last: the crossfade is longer than either.
        EXPECT_DOUBLE_EQ(back->playlistCrossfadeDuration(), 2.0 * expected - 2.5);
        EXPECT_DOUBLE_EQ(back->playlistOffsetTime(), -2.5);
        expectBothCurves(*back->playlistOutFade(), FadeShape::SCurve, 1.0F, "out");
    }
}

TEST(PlaylistCrossfadeSettings, TheFadesTravelInTheArchiveAndTheState)
{
    auto p = crossfadingPlaylist();
    p->setPlaylistOutFadeDuration(2.0);
    p->setPlaylistInFadeDuration(4.0);
    p->setPlaylistInFadeCurveType(3);
    p->setPlaylistOffsetTime(-1.0);
    auto back = roundTrip(p);
    ASSERT_NE(back, nullptr);
    EXPECT_DOUBLE_EQ(back->playlistOutFadeDuration(), 2.0);
    EXPECT_DOUBLE_EQ(back->playlistInFadeDuration(), 4.0);
    EXPECT_EQ(back->playlistInFadeCurveType(), 3);
    EXPECT_EQ(back->playlistOutFadeCurveType(), FadeShape::SCurve);
    EXPECT_DOUBLE_EQ(back->playlistOffsetTime(), -1.0);
    EXPECT_DOUBLE_EQ(back->playlistCrossfadeDuration(), 5.0);

    // The state holds copies: a later edit of the template leaves what was recorded.
    const QVariant recorded = p->copyOfValueForStateKey(QStringLiteral("playlistOutFade"));
    const auto recordedFade = orvObjectCast<Fade>(recorded);
    ASSERT_NE(recordedFade, nullptr);
    EXPECT_NE(recordedFade, p->playlistOutFade());
    p->setPlaylistOutFadeDuration(1.0);
    EXPECT_DOUBLE_EQ(recordedFade->duration(), 2.0);
    auto other = crossfadingPlaylist();
    other->setValueForStateKey(recorded, QStringLiteral("playlistOutFade"));
    EXPECT_DOUBLE_EQ(other->playlistOutFadeDuration(), 2.0);

    struct Case {
        const char* key;
        const char* canonical;
    };
    for (const Case& c : {Case{"playlistOutFadeDuration", "playlistOutFade"}, Case{"playlistOutFadeCurveType", "playlistOutFade"},
                          Case{"playlistOutFadeCurveParameter", "playlistOutFade"}, Case{"playlistInFadeDuration", "playlistInFade"},
                          Case{"playlistInFadeCurveType", "playlistInFade"}, Case{"playlistInFadeCurveParameter", "playlistInFade"},
                          Case{"playlistOutFade", "playlistOutFade"}}) {
        EXPECT_EQ(p->canonicalStateKeyForKey(QString::fromLatin1(c.key)), QString::fromLatin1(c.canonical)) << c.key;
    }
    EXPECT_EQ(p->undoDescriptorForStateKey(QStringLiteral("playlistInFade"))->singular(), QStringLiteral("playlist crossfade fade in"));
    EXPECT_EQ(p->undoDescriptorForStateKey(QStringLiteral("playlistOutFade"))->plural(), QStringLiteral("playlist crossfade settings"));
    // The derived values are reached by name, as batch edits reach them.
    p->setValueForKey(QVariant(7), QStringLiteral("playlistOutFadeCurveType"));
    EXPECT_EQ(p->playlistOutFadeCurveType(), 3);
    EXPECT_EQ(p->valueForKey(QStringLiteral("playlistInFadeDuration")).toDouble(), 4.0);
}

// The state records a template as it stands: whatever the group changes afterwards, the
// recorded fade keeps its settings, and the state sees a fade that differs from it.
TEST(PlaylistCrossfadeSettings, ARecordedTemplateKeepsItsSettingsWhateverTheGroupChangesAfter)
{
    struct Settings {
        double duration;
        std::int64_t upType, downType;
        float upParameter, downParameter;
        std::uint64_t upEntries;
        bool operator==(const Settings&) const = default;
    };
    const auto settingsOf = [](const QVariant& value) {
        const auto fade = orvObjectCast<Fade>(value);
        const auto shapes = fade->shapes();
        return Settings{fade->duration(),
                        shapes->upShape().type(),
                        shapes->downShape().type(),
                        shapes->upShape().curveParameter(),
                        shapes->downShape().curveParameter(),
                        shapes->upShape().entryCount()};
    };
    FadeShape custom;
    custom.setShapeEntries({std::make_shared<FadeShapeEntry>(0.0F, 0.0F), std::make_shared<FadeShapeEntry>(0.5F, 0.2F),
                            std::make_shared<FadeShapeEntry>(1.0F, 1.0F)});
    struct Case {
        const char* what;
        const char* key;
        std::function<void(GroupCue&)> edit;
    };
    const Case cases[] = {
        {"out duration", "playlistOutFade", [](GroupCue& p) { p.setPlaylistOutFadeDuration(1.0); }},
        {"in duration", "playlistInFade", [](GroupCue& p) { p.setPlaylistInFadeDuration(6.0); }},
        {"out curve type", "playlistOutFade", [](GroupCue& p) { p.setPlaylistOutFadeCurveType(FadeShape::Linear); }},
        {"in curve type", "playlistInFade", [](GroupCue& p) { p.setPlaylistInFadeCurveType(FadeShape::Linear); }},
        {"out curve parameter", "playlistOutFade", [](GroupCue& p) { p.setPlaylistOutFadeCurveParameter(3.0F); }},
        {"in curve parameter", "playlistInFade", [](GroupCue& p) { p.setPlaylistInFadeCurveParameter(3.0F); }},
        {"out shape", "playlistOutFade", [&custom](GroupCue& p) { p.setPlaylistOutFadeShape(custom); }},
        {"in shape", "playlistInFade", [&custom](GroupCue& p) { p.setPlaylistInFadeShape(custom); }},
        {"the template itself", "playlistOutFade", [](GroupCue& p) { p.playlistOutFade()->setDuration(9.0); }},
    };
    for (const Case& c : cases) {
        auto p = crossfadingPlaylist();
        const QString key = QString::fromLatin1(c.key);
        const QVariant recorded = p->copyOfValueForStateKey(key);
        const Settings before = settingsOf(recorded);
        // Recorded twice, as the state and an undo step each hold it.
        const QVariant again = p->copyOfValueForStateKey(key);
        c.edit(*p);
        EXPECT_EQ(settingsOf(recorded), before) << c.what;
        EXPECT_EQ(settingsOf(again), before) << c.what;
        const QVariant now = p->copyOfValueForStateKey(key);
        EXPECT_FALSE(StateValue::isEqual(recorded, now)) << c.what << ": the state must see the change";
        EXPECT_NE(settingsOf(now), before) << c.what;
    }
}

// Children that record the fades they are handed, in a crossfading playlist on the
// application timeline's manual clock.
class PlaylistCrossfade : public LifeCycleFixture {
protected:
    std::shared_ptr<GroupCue> playlistOf(std::initializer_list<double> durations, double offset = -3.0)
    {
        auto p = make<GroupCue>(QStringLiteral("P"));
        p->setGroupMode(GroupCue::ModePlaylist);
        p->setPlaylistCrossfade(true);
        p->setPlaylistOffsetTime(offset);
        int i = 0;
        for (const double seconds : durations) {
            auto cue = make<ActionTestCue>(QStringLiteral("C%1").arg(i++));
            cue->setDuration(seconds);
            EXPECT_FALSE(p->addCue(cue).has_value());
        }
        return p;
    }
    static ActionTestCue& child(const GroupCue& p, int index) { return static_cast<ActionTestCue&>(*p.cues().at(index)); }
    // The times since `origin`, to the millisecond.
    static std::vector<double> since(const std::vector<double>& times, double origin)
    {
        std::vector<double> relative;
        for (const double t : times) {
            relative.push_back(std::round((t - origin) * 1000.0) / 1000.0);
        }
        return relative;
    }
};

TEST_F(PlaylistCrossfade, EachChildFadesInAndOutAndTheNextOneTakesOverByTheOffset)
{
    struct Case {
        double offset;
        double nextStart;
        std::vector<double> firstOutStarts;
        bool firstStopsAtTheEnd;
    };
    // 10 s children with 3 s fades: the first child's own fade-out is due at 7 s; the next
    // child takes it out itself when it comes before that, waiting until 3 s before the end.
    for (const Case& c : {Case{-3.0, 7.0, {7.0}, false}, Case{-5.0, 5.0, {7.0}, true}, Case{0.0, 10.0, {7.0}, false},
                          Case{2.0, 12.0, {7.0}, false}}) {
        SCOPED_TRACE(c.offset);
        auto p = playlistOf({10.0, 10.0}, c.offset);
        const double origin = now();
        p->trigger(CueTriggerSourceGo);
        ActionTestCue& first = child(*p, 0);
        ActionTestCue& second = child(*p, 1);
        ASSERT_NE(first.crossfadeIn, nullptr);
        EXPECT_DOUBLE_EQ(first.crossfadeIn->duration(), 3.0);
        EXPECT_FALSE(first.crossfadeIn->stopTargetWhenDone());
        ASSERT_NE(first.crossfadeOut, nullptr);
        EXPECT_DOUBLE_EQ(first.crossfadeOut->duration(), 3.0);
        EXPECT_NE(first.crossfadeIn, p->playlistInFade()) << "a copy of the template";

        advance(c.nextStart + 0.5);
        ASSERT_FALSE(second.starts.empty());
        EXPECT_DOUBLE_EQ(std::round((second.starts.front() - origin) * 1000.0) / 1000.0, c.nextStart);
        advance(2.5);
        EXPECT_EQ(since(first.crossfadeOutStarts, origin), c.firstOutStarts);
        EXPECT_EQ(first.crossfadeOut->stopTargetWhenDone(), c.firstStopsAtTheEnd);
        ASSERT_NE(second.crossfadeIn, nullptr);
        EXPECT_DOUBLE_EQ(second.crossfadeIn->duration(), 3.0);
        // The last child still fades out at its own end.
        advance(10.0);
        EXPECT_EQ(since(second.crossfadeOutStarts, origin), std::vector<double>{c.nextStart + 7.0});
        p->hardStop();
    }
}

TEST_F(PlaylistCrossfade, AChildShorterThanTheCrossfadeIsPassedOver)
{
    // A child shorter than the crossfade is broken: the playlist crossfades past it.
    auto p = playlistOf({10.0, 2.0, 10.0});
    EXPECT_TRUE(child(*p, 1).isBroken());
    const double origin = now();
    p->trigger(CueTriggerSourceGo);
    advance(7.5);
    EXPECT_TRUE(child(*p, 1).starts.empty());
    ASSERT_EQ(child(*p, 2).starts.size(), 1U);
    EXPECT_EQ(since(child(*p, 2).starts, origin), std::vector<double>{7.0});
    ASSERT_NE(child(*p, 2).crossfadeIn, nullptr);
    EXPECT_EQ(child(*p, 1).crossfadeIn, nullptr);
    p->hardStop();
}

TEST_F(PlaylistCrossfade, ACueResumedFromAPauseFadesOutFromWhereItStands)
{
    auto p = playlistOf({10.0, 10.0});
    ActionTestCue& first = child(*p, 0);
    const double origin = now();
    p->trigger(CueTriggerSourceGo);
    advance(2.0);
    first.pause();
    advance(2.0);
    first.resume();
    // 8 s were left at the pause: the fade-out is due 5 s after the resume, not 7 s.
    advance(4.9);
    EXPECT_TRUE(first.crossfadeOutStarts.empty());
    advance(0.2);
    EXPECT_EQ(since(first.crossfadeOutStarts, origin), std::vector<double>{9.0});

    // Paused during its fade-out, it goes on with that fade rather than a new one.
    advance(0.5);
    first.pause();
    const std::shared_ptr<Fade> running = first.crossfadeOut;
    advance(1.0);
    first.resume();
    EXPECT_EQ(first.crossfadeOut, running);
    EXPECT_EQ(since(first.crossfadeOutStarts, origin), (std::vector<double>{9.0, 10.6}));
    // The next child, running beside it since 9 s, keeps the one fade-out it was given.
    advance(7.0);
    EXPECT_EQ(since(child(*p, 1).crossfadeOutStarts, origin), std::vector<double>{16.0});
    p->hardStop();
}

TEST_F(PlaylistCrossfade, NothingIsHandedOverWithCrossfadeOffAndItIsLogged)
{
    auto p = playlistOf({10.0, 10.0});
    p->setPlaylistCrossfade(false);
    p->trigger(CueTriggerSourceGo);
    advance(11.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(child(*p, i).crossfadeIn, nullptr);
        EXPECT_EQ(child(*p, i).crossfadeOut, nullptr);
    }
    p->hardStop();

    auto q = playlistOf({10.0, 10.0}, -5.0);
    tovratest::LogCapture log;
    q->trigger(CueTriggerSourceGo);
    advance(5.5);
    const QString c0 = child(*q, 0).description();
    const QString c1 = child(*q, 1).description();
    const QString group = q->description();
    for (const QString& line : {QStringLiteral("   crossfade %1 in over 3.000 seconds - %2").arg(c0, group),
                                QStringLiteral("   crossfade %1 in over 3.000 seconds - %2").arg(c1, group),
                                QStringLiteral("   crossfade %1 out over 3.000 seconds in 2.000 seconds - %2").arg(c0, group)}) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString();
    }
    q->hardStop();
}

}  // namespace

// The offset holds for every kind of child: a wait is a child that takes time like any
// other, so the next child starts by the offset before the wait ends.
TEST_F(PlaylistCrossfade, AWaitTakesItsPlaceInTheCrossfadeByTheOffset)
{
    auto p = playlistOf({10.0, 10.0});
    auto wait = make<WaitCue>(QStringLiteral("W"));
    wait->setDuration(5.0);
    ASSERT_FALSE(p->insertCueAtIndex(wait, 1).has_value());
    EXPECT_DOUBLE_EQ(wait->postWait(), 2.0);
    const double origin = now();
    p->trigger(CueTriggerSourceGo);
    advance(12.0);
    EXPECT_EQ(since(child(*p, 2).starts, origin), std::vector<double>{9.0});
    p->hardStop();

    // Outside a playlist the wait is its own post-wait again.
    p->removeCue(wait.get());
    EXPECT_DOUBLE_EQ(wait->postWait(), 5.0);
}

// A post-wait of a crossfading playlist's child is already counted from the start of the
// child: one that falls before the start (a child shorter than the overlap) starts the
// next child at once, not that much before the child's end.
TEST_F(PlaylistCrossfade, APostWaitBeforeTheStartStartsTheNextChildAtOnce)
{
    auto p = playlistOf({4.0, 10.0}, -3.0);
    ActionTestCue& first = child(*p, 0);
    ASSERT_FALSE(first.isBroken());
    p->setPlaylistOutFadeDuration(0.5);
    p->setPlaylistInFadeDuration(0.5);
    first.setDuration(2.0);
    EXPECT_DOUBLE_EQ(first.postWait(), -1.0);
    EXPECT_DOUBLE_EQ(first.logicalPostWait(), 0.0);
    const double origin = now();
    p->trigger(CueTriggerSourceGo);
    advance(0.5);
    EXPECT_EQ(since(child(*p, 1).starts, origin), std::vector<double>{0.0});
    p->hardStop();
}
