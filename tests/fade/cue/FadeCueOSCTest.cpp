// The fade cue's remote-control keys, through the dispatch as the server makes it.
#include "CueOSCTestSupport.h"

#include "cues/CueOSCSupport.h"
#include "fade/cue/FadeCue.h"

using namespace cuetest;
using Status = TovraOSCReplyStatus;

namespace {

class FadeCueOSC : public CueOSCFixture {
protected:
    void SetUp() override
    {
        CueOSCFixture::SetUp();
        registerFadeCueClasses();
        fade = cue<FadeCue>(QStringLiteral("F"));
    }
    std::optional<Status> status(const QString& address, const QVariantList& args = {}) { return send(fade, address, args).status; }

    std::shared_ptr<FadeCue> fade;
};

TEST_F(FadeCueOSC, TheTableExtendsTheCueTable)
{
    const TovraOSCMethodTable& table = FadeCue::classOscMethods();
    EXPECT_EQ(&fade->oscMethods(), &table);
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
        {"rate", {1000}, Status::OK, "rate", 33.0},
        {"rate", {QStringLiteral("fast")}, Status::Error, "rate", 33.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(status(QString::fromLatin1(c.address), c.args), c.answer);
        EXPECT_EQ(get(fade, QString::fromLatin1(c.key)), c.value);
    }
}

TEST_F(FadeCueOSC, TheDeprecatedModeIsAnsweredAsLevelsMode)
{
    const OscReply set = send(fade, QStringLiteral("mode"), {1});
    EXPECT_EQ(set.status, Status::OK);
    EXPECT_EQ(fade->levelsMode(), 1);
    ASSERT_TRUE(set.deprecation);
    EXPECT_TRUE(set.deprecation->contains(QStringLiteral("Use /cue/{number}/levelsMode instead.")));
    EXPECT_EQ(get(fade, QStringLiteral("mode")), QVariant(1));
}

TEST_F(FadeCueOSC, TheMainRowIsReadInDecibelsAndSilencedByTheAction)
{
    FadeValueEntry unity(0, 0);
    unity.setEndValue(1.0);
    unity.setLive(true);
    fade->setFadeValueEntry(unity);
    FadeValueEntry ganged(0, 3);
    ganged.setEndValue(0.5);
    ganged.setGang(QStringLiteral("g"));
    fade->setFadeValueEntry(ganged);
    const QVariantList levels = get(fade, QStringLiteral("sliderLevels")).toList();
    ASSERT_EQ(levels.size(), 129);
    EXPECT_DOUBLE_EQ(levels.at(0).toDouble(), 0.0);
    EXPECT_NEAR(levels.at(3).toDouble(), -6.0206, 1e-3);
    EXPECT_DOUBLE_EQ(levels.at(1).toDouble(), CueOSC::minVolumeDb(nullptr));

    EXPECT_EQ(status(QStringLiteral("setSilentLevels")), Status::OK);
    EXPECT_EQ(fade->fade()->entries().size(), 1U);
    EXPECT_DOUBLE_EQ(fade->fade()->fadeValueEntryAtRow(0, 3).endValue(), 0.0);
}

}  // namespace

namespace {

TEST_F(FadeCueOSC, CellsAreReadAndSetInDecibels)
{
    EXPECT_TRUE(ok(fade, QStringLiteral("sliderLevel/2"), {-6.0}));
    EXPECT_NEAR(fade->fade()->fadeValueEntryAtRow(0, 2).endValue(), std::pow(10.0, -6.0 / 20), 1e-6);
    EXPECT_NEAR(get(fade, QStringLiteral("sliderLevel/2")).toDouble(), -6.0, 1e-4);
    EXPECT_TRUE(ok(fade, QStringLiteral("sliderLevel/2/+"), {3.0}));
    EXPECT_NEAR(get(fade, QStringLiteral("sliderLevel/2")).toDouble(), -3.0, 1e-4);
    EXPECT_TRUE(ok(fade, QStringLiteral("level/1/2"), {-12.0}));
    EXPECT_NEAR(fade->fade()->fadeValueEntryAtRow(1, 2).endValue(), std::pow(10.0, -12.0 / 20), 1e-6);
    EXPECT_NEAR(get(fade, QStringLiteral("level/1/2")).toDouble(), -12.0, 1e-4);
    // Rows above 24, columns above 128 and parts that are no channel number are refused.
    for (const char* address : {"level/25/1", "sliderLevel/129", "level/one/1", "sliderLevel/x"}) {
        EXPECT_EQ(status(QString::fromLatin1(address), {-6.0}), Status::Error) << address;
    }
}

}  // namespace

namespace {

TEST_F(FadeCueOSC, CellsAreSwitchedOnAndGanged)
{
    EXPECT_EQ(get(fade, QStringLiteral("doLevel/0/1")), QVariant(false));
    EXPECT_TRUE(ok(fade, QStringLiteral("doLevel/0/1"), {true}));
    EXPECT_TRUE(fade->fade()->fadeValueEntryAtRow(0, 1).live());
    EXPECT_TRUE(ok(fade, QStringLiteral("doLevel/0/1"), {QStringLiteral("toggle")}));
    EXPECT_FALSE(fade->fade()->fadeValueEntryAtRow(0, 1).live());
    EXPECT_TRUE(ok(fade, QStringLiteral("gang/1/1"), {QStringLiteral("strings")}));
    EXPECT_EQ(get(fade, QStringLiteral("gang/1/1")), QVariant(QStringLiteral("strings")));
    EXPECT_TRUE(ok(fade, QStringLiteral("gang/1/1"), {QString(QLatin1String(""))}));
    EXPECT_EQ(get(fade, QStringLiteral("gang/1/1")), QVariant(QString(QLatin1String(""))));
    EXPECT_EQ(status(QStringLiteral("gang/1/1"), {3}), Status::Error);
}

}  // namespace
