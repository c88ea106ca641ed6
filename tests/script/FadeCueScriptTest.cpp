/*
 * Runs JavaScript snippets against a fade cue and compares their answers with the cue's own fade
 * entries. The fixture adds the cue under the number F, so a script finds it with
 * workspace.cue('F') while the test reads the same cue through fade. A snippet goes in through
 * result(), which hands back its answer, or its error, as text. In the level test, refused calls
 * are checked by their error text and by entries that stay the same.
 */
#include "script/ScriptTestSupport.h"

#include "cues/CueOSCSupport.h"
#include "fade/cue/FadeCue.h"
#include "support/LogCapture.h"

#include <cmath>

using scripttest::ScriptFixture;

namespace {

// A fade cue "F" without a target: its level fade is what scripts read and set.
class FadeCueScriptTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        registerFadeCueClasses();
        fade = add<FadeCue>(QStringLiteral("F"));
    }
    void TearDown() override
    {
        // The cue is let go before the fixture takes its workspace down.
        fade.reset();
        ScriptFixture::TearDown();
    }
    double db(std::uint64_t row, std::uint64_t column) const
    {
        // The stored end value is linear, so it is converted on the workspace's scale before it is
        // compared with decibels.
        return CueOSC::linearToDb(workspace.get(), fade->fade()->fadeValueEntryAtRow(row, column).endValue());
    }
    static bool rangeError(const QString& answer, const QString& text)
    {
        // Both the number and the words have to match, so a script that fails for another reason
        // does not pass.
        return answer.startsWith(QStringLiteral("error -1720: ")) && answer.contains(text);
    }

    std::shared_ptr<FadeCue> fade;
};

TEST_F(FadeCueScriptTest, LevelsAreBoundedByTheLevelsModeAndCellsOutOfRangeRefused)
{
    const double floor = CueOSC::minVolumeDb(workspace.get());
    const double top = CueOSC::maxVolumeDb(workspace.get());
    result(QStringLiteral("return workspace.cue('F').setLevel({row: 1, column: 2, db: -6});"));
    EXPECT_NEAR(result(QStringLiteral("return workspace.cue('F').getLevel({row: 1, column: 2});")).toDouble(), -6.0, 1e-3);
    EXPECT_TRUE(fade->fade()->fadeValueEntryAtRow(1, 2).live());
    // Scripts may boost a crosspoint, up to the workspace's maximum.
    result(QStringLiteral("return workspace.cue('F').setLevel({row: 24, column: 128, db: 100});"));
    EXPECT_NEAR(db(24, 128), top, 1e-3);
    result(QStringLiteral("return workspace.cue('F').setLevel({row: 0, column: 0, db: -300});"));
    EXPECT_NEAR(db(0, 0), floor, 1e-3);
    // A relative fade reaches as far up as the floor is down.
    fade->setLevelsMode(1);
    // 100 is limited to minus the floor: with a floor of -60 dB the cell would end at +60.
    result(QStringLiteral("return workspace.cue('F').setLevel({row: 0, column: 1, db: 100});"));
    EXPECT_NEAR(db(0, 1), -floor, 1e-3);

    tovratest::LogCapture log;
    const auto before = fade->fade()->entries();
    // Row 24 and column 128 were accepted above, so 25 here and 129 below are the first values
    // past the ends.
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('F').getLevel({row: 25, column: 1});")), QStringLiteral("Row out of range.")));
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('F').getLevel({row: -1, column: 1});")), QStringLiteral("Row out of range.")));
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('F').setLevel({row: 3, column: 129, db: 0});")),
                           QStringLiteral("Column out of range.")));
    EXPECT_EQ(fade->fade()->entries(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: script tried to get a level at (25, 1), which is out of range.")));
}

TEST_F(FadeCueScriptTest, GangsKeepTheCellsLevelAndFading)
{
    result(QStringLiteral("return workspace.cue('F').setLevel({row: 0, column: 3, db: -12});"));
    // A cell without a gang answers undefined; the snippet turns that into 'none' to give the test
    // a text to compare.
    EXPECT_EQ(result(QStringLiteral("var g = workspace.cue('F').getGang({row: 0, column: 3}); return g === undefined ? 'none' : g;")),
              QStringLiteral("none"));
    result(QStringLiteral("return workspace.cue('F').setGang({row: 0, column: 3, gang: 'pair'});"));
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('F').getGang({row: 0, column: 3});")), QStringLiteral("pair"));
    // Naming a gang must not reset the cell: the -12 dB set before it and the live flag are still
    // there.
    EXPECT_NEAR(db(0, 3), -12.0, 1e-3);
    EXPECT_TRUE(fade->fade()->fadeValueEntryAtRow(0, 3).live());
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('F').setGang({row: 0, column: 200, gang: 'x'});")),
                           QStringLiteral("Column out of range.")));
}

}  // namespace
