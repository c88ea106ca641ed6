/*
 * Exercises the operations that touch many cells of a level matrix at once: presets, copies from
 * another matrix, moving, inserting and deleting rows and columns, the routing query and the
 * conversion to and from OSC lists. Row 0 holds the output levels and column 0 the input levels,
 * with the master at (0, 0) and crosspoints elsewhere. Most tests write initial levels through a
 * helper, run one bulk operation, then read single cells back and count the stored ones, since
 * cells at their default are not stored. The count catches stray cells that spot checks would
 * miss. The OSC tests need a decibel scale attached to the matrix for writing lists, while reading
 * lists needs none.
 */
#include "audio/patch/AudioLevelMatrix.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

AudioLevelEntry initial(std::uint64_t row, std::uint64_t column, float level)
{
    return AudioLevelEntry(level, row, column, std::nullopt, AudioLevelEntry::initialLevelKey());
}

// Reads the programmed level, so trims, live levels, mutes and volume limits do not affect the
// comparison.
float initialAt(const AudioLevelMatrix& matrix, std::uint64_t row, std::uint64_t column)
{
    return matrix.initialLevelEntryAtRow(row, column).level();
}

TEST(AudioLevelMatrixPresets, TheDefaultsOfANewCue)
{
    AudioLevelMatrix matrix(1025, 1025);
    matrix.setInitialLevelsToDefaultUpToRow(24, 128);
    struct Case {
        std::uint64_t row;
        std::uint64_t column;
        float level;
    };
    // Both bounds are inclusive: column 128 and row 24 are at unity, column 129 and row 25 are
    // silent. The diagonal ends at (24, 24), and a crosspoint off it such as (1, 2) stays silent.
    for (const Case& c : {Case{0, 0, 1.0F}, Case{0, 128, 1.0F}, Case{24, 0, 1.0F}, Case{24, 24, 1.0F},
                          Case{0, 129, 0.0F}, Case{25, 0, 0.0F}, Case{25, 25, 0.0F}, Case{1, 2, 0.0F}}) {
        EXPECT_EQ(initialAt(matrix, c.row, c.column), c.level) << c.row << ", " << c.column;
    }
    // Row 0 gives 129 cells (columns 0 to 128), column 0 another 24 (rows 1 to 24) and the
    // diagonal 24 more: 177.
    EXPECT_EQ(matrix.entriesSnapshot().size(), 177u);
}

TEST(AudioLevelMatrixPresets, ArgumentsAreLimitedToTheMatrix)
{
    AudioLevelMatrix matrix(5, 3);
    matrix.setInitialLevelsToDefaultUpToRow(2000, 2000);
    EXPECT_EQ(initialAt(matrix, 1, 1), 1.0F);
    EXPECT_EQ(initialAt(matrix, 2, 2), 1.0F);
    EXPECT_EQ(initialAt(matrix, 4, 0), 1.0F);
    EXPECT_EQ(initialAt(matrix, 0, 2), 1.0F);
    EXPECT_EQ(initialAt(matrix, 3, 2), 0.0F);
    // Master and mains 3 + rows 1 ... 4 + diagonal (1, 1), (2, 2).
    EXPECT_EQ(matrix.entriesSnapshot().size(), 9u);

    // With no rows or columns there is no last index to limit to, so the preset must store
    // nothing, not even the master.
    AudioLevelMatrix empty(0, 0);
    empty.setInitialLevelsToDefaultUpToRow(4, 4);
    EXPECT_TRUE(empty.entriesSnapshot().empty());
}

TEST(AudioLevelMatrixPresets, PresetsDoNotSpreadThroughGangsAndResetLiveLevels)
{
    AudioLevelMatrix matrix(1025, 1025);
    matrix.setUtilities(std::make_shared<OrvAudioUtilities>());
    AudioLevelEntry ganged(0.0F, 0, 1, std::nullopt, AudioLevelEntry::gangKey());
    ganged.setGang(QStringLiteral("A"));
    matrix.setGangEntry(ganged);
    ganged.setColumn(2);
    matrix.setGangEntry(ganged);
    // A fade owns a crosspoint.
    matrix.setInitialLevelEntry(initial(3, 3, 0.5F));
    // These setters are called directly, so the entries need no key; the owner and the position
    // are what matter.
    matrix.setAbsoluteLevelOwner(AudioLevelEntry(0.0F, 3, 3, QStringLiteral("FADE"), {}));
    matrix.setRelativeLevelEntry(AudioLevelEntry(0.5F, 3, 3, QStringLiteral("REL"), {}));

    matrix.setInitialLevelsToDefaultUpToRow(24, 128);
    EXPECT_EQ(initialAt(matrix, 0, 1), 1.0F);
    EXPECT_EQ(initialAt(matrix, 0, 2), 1.0F);
    EXPECT_EQ(matrix.knobsForGang(QStringLiteral("A")).size(), 2u);
    // The preset works around the gangs but must leave the matrix honouring them afterwards, or
    // later fader moves would stop spreading.
    EXPECT_TRUE(matrix.honorGangs());
    // Neither the relative 0.5 nor the claim by FADE survives: the preset resets the live levels
    // of the cells it writes, which leaves unity times unity.
    EXPECT_EQ(matrix.volumeAtRow(3, 3), 1.0F);
    EXPECT_FALSE(matrix.absoluteLevelEntryAtRow(3, 3).owner().has_value());

    // Crosspoints begin at row 1 and column 1, so the input level (2, 0) keeps its unity. Row 3
    // lies past the bound, and the column bound of 2000 is cut to the matrix.
    matrix.setInitialLevelCrosspointsToSilentUpToRow(2, 2000);
    EXPECT_EQ(initialAt(matrix, 2, 2), 0.0F);
    EXPECT_EQ(initialAt(matrix, 3, 3), 1.0F);
    EXPECT_EQ(initialAt(matrix, 2, 0), 1.0F);
    // Silencing (0, 1) must not drag its gang partner (0, 2) down from unity.
    matrix.setInitialLevelsToSilentUpToRow(0, 1);
    EXPECT_EQ(initialAt(matrix, 0, 1), 0.0F);
    EXPECT_EQ(initialAt(matrix, 0, 2), 1.0F);
    matrix.setAllInitialLevelsToSilent();
    // What remains are the two ganged cells.
    EXPECT_EQ(matrix.entriesSnapshot().size(), 2u);
}

TEST(AudioLevelMatrixCopies, InitialLevelsTrimsAndGangsFromAnotherMatrix)
{
    AudioLevelMatrix source(8, 8);
    source.setInitialLevelEntry(initial(1, 1, 0.5F));
    source.setInitialLevelEntry(initial(7, 7, 0.25F));
    source.setTrimLevelEntry(AudioLevelEntry(0.5F, 2, 2, std::nullopt, AudioLevelEntry::trimLevelKey()));
    AudioLevelEntry ganged(0.0F, 1, 1, std::nullopt, AudioLevelEntry::gangKey());
    ganged.setGang(QStringLiteral("G"));
    source.setGangEntry(ganged);

    AudioLevelMatrix target(4, 4);
    // The source has nothing at (3, 3), so copying its levels must silence this cell and not
    // merely add to what is here.
    target.setInitialLevelEntry(initial(3, 3, 1.0F));
    const tovratest::LogCapture log;
    target.setInitialLevelsFromLevels(source);
    EXPECT_EQ(initialAt(target, 1, 1), 0.5F);
    EXPECT_EQ(initialAt(target, 3, 3), 0.0F);
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList{QStringLiteral("setInitialLevelEntry: row/column position [7,7] outside of matrix size 4x4.")});

    target.setTrimFromLevels(source);
    EXPECT_EQ(target.trimLevelEntryAtRow(2, 2).level(), 0.5F);
    target.setGangsFromLevels(source);
    EXPECT_EQ(target.gangEntryAtRow(1, 1).gang(), QStringLiteral("G"));
    // Copying gangs cell by cell also enters the cells in the gang list, and it leaves the initial
    // levels copied before untouched. The whole copy further down differs in the first point.
    EXPECT_EQ(target.knobsForGang(QStringLiteral("G")).size(), 1u);
    EXPECT_EQ(initialAt(target, 1, 1), 0.5F);

    target.removeAllGangs();
    EXPECT_TRUE(target.gangs().empty());
    EXPECT_FALSE(target.gangEntryAtRow(1, 1).gang().has_value());

    // A whole copy takes the cells but leaves them out of gang lists.
    AudioLevelMatrix whole(8, 8);
    whole.setLevelsFromLevels(source);
    EXPECT_EQ(initialAt(whole, 7, 7), 0.25F);
    EXPECT_EQ(whole.gangEntryAtRow(1, 1).gang(), QStringLiteral("G"));
    EXPECT_TRUE(whole.gangs().empty());
    // The copied cells are separate objects, so a write to the copy leaves the source at 0.25.
    whole.setInitialLevelEntry(initial(7, 7, 1.0F));
    EXPECT_EQ(initialAt(source, 7, 7), 0.25F);
}

// Fills row r (columns 0 ... 3) with level (r + 1) / 10, so moved rows are recognisable.
AudioLevelMatrixPtr numberedRows(std::uint64_t rows)
{
    // Row 0 starts at 0.1 and not at 0, so each cell differs from the default and is really
    // stored.
    auto matrix = std::make_shared<AudioLevelMatrix>(rows, 4);
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < 4; ++c) {
            matrix->setInitialLevelEntry(initial(r, c, static_cast<float>(r + 1) / 10.0F));
        }
    }
    return matrix;
}

TEST(AudioLevelMatrixStructure, MovingARowShiftsTheRowsBetween)
{
    const AudioLevelMatrixPtr numbered = numberedRows(8);
    AudioLevelMatrix& matrix = *numbered;
    // Cells are stored under row * columns + column, here 2 * 4 + 1 = 9. After the move the same
    // object has to be found under 5 * 4 + 1 = 21.
    const AudioLevelKnobsPtr moved = matrix.entriesSnapshot().at(2 * 4 + 1);
    // The second argument is the row's final position. Row 2 (0.3) ends at index 5 and rows 3 to 5
    // each step down by one, so swapping the arguments undoes the move exactly.
    matrix.moveLevelsFromRow(2, 5);
    const float expected[] = {0.1F, 0.2F, 0.4F, 0.5F, 0.6F, 0.3F, 0.7F, 0.8F};
    for (std::uint64_t r = 0; r < 8; ++r) {
        for (std::uint64_t c = 0; c < 4; ++c) {
            EXPECT_EQ(initialAt(matrix, r, c), expected[r]) << r << ", " << c;
        }
    }
    // The cell objects move with their levels.
    EXPECT_EQ(matrix.entriesSnapshot().at(5 * 4 + 1), moved);
    EXPECT_EQ(moved->row(), 5u);
    matrix.moveLevelsFromRow(5, 2);
    EXPECT_TRUE(matrix.isEqual(*numberedRows(8)));
}

TEST(AudioLevelMatrixStructure, InsertingAndDeletingRowsAndColumns)
{
    const AudioLevelMatrixPtr numbered = numberedRows(3);
    AudioLevelMatrix& matrix = *numbered;
    // The new row is silent and pushes the old row 1 (0.2) to row 2; deleting it again must give
    // back the starting matrix.
    matrix.insertNewLevelsAtRow(1);
    EXPECT_EQ(matrix.rows(), 4u);
    EXPECT_EQ(initialAt(matrix, 1, 0), 0.0F);
    EXPECT_EQ(initialAt(matrix, 2, 0), 0.2F);
    matrix.deleteLevelsForRow(1);
    EXPECT_TRUE(matrix.isEqual(*numberedRows(3)));

    // A wider matrix changes the storage key of cells that keep their row: the old (2, 3) under 2
    // * 4 + 3 = 11 becomes (2, 4) under 2 * 5 + 4 = 14. Cells left under old keys would be read at
    // wrong positions.
    matrix.insertNewLevelsAtColumn(0);
    EXPECT_EQ(matrix.columns(), 5u);
    EXPECT_EQ(initialAt(matrix, 2, 0), 0.0F);
    EXPECT_EQ(initialAt(matrix, 2, 4), 0.3F);
    EXPECT_EQ(matrix.entriesSnapshot().count(2 * 5 + 4), 1u);
    // The silent column travels to the far end and the others close up, so deleting column 4
    // removes just the inserted one.
    matrix.moveLevelsFromColumn(0, 4);
    EXPECT_EQ(initialAt(matrix, 2, 0), 0.3F);
    EXPECT_EQ(initialAt(matrix, 2, 4), 0.0F);
    matrix.deleteLevelsForColumn(4);
    EXPECT_TRUE(matrix.isEqual(*numberedRows(3)));

    // A deleted cell leaves its gang.
    AudioLevelEntry ganged(0.0F, 1, 0, std::nullopt, AudioLevelEntry::gangKey());
    ganged.setGang(QStringLiteral("G"));
    matrix.setGangEntry(ganged);
    matrix.deleteLevelsForRow(1);
    EXPECT_TRUE(matrix.gangs().empty());

    AudioLevelMatrix one(2, 1);
    one.setInitialLevelEntry(initial(1, 0, 1.0F));
    one.deleteLevelsForColumn(0);
    EXPECT_EQ(one.columns(), 0u);
    EXPECT_TRUE(one.entriesSnapshot().empty());
    // The column count is unsigned; deleting from a matrix without columns must do nothing, as
    // counting below zero would wrap to a huge number.
    one.deleteLevelsForColumn(0);
    EXPECT_EQ(one.columns(), 0u);
}

TEST(AudioLevelMatrixRouting, EveryStageMustPassAudio)
{
    AudioLevelMatrix matrix(1025, 1025);
    // Audio from row 1 to column 3 passes the input level (1, 0), the crosspoint (1, 3), the
    // output level (0, 3) and, when the flag is true, the master (0, 0). The master is still
    // silent here, so the result depends on the flag.
    matrix.setInitialLevelEntry(initial(1, 0, 1.0F));
    matrix.setInitialLevelEntry(initial(1, 3, 1.0F));
    matrix.setInitialLevelEntry(initial(0, 3, 1.0F));
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 3, true));
    EXPECT_TRUE(matrix.routesAnyAudioInRows(1, 3, false));
    matrix.setInitialLevelEntry(initial(0, 0, 0.5F));
    EXPECT_TRUE(matrix.routesAnyAudioInRows(1, 3, true));
    // With 2 in place of 3 the single live output, column 3, is not considered; with 0 there is no
    // output at all.
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 2, true));
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 0, true));
    EXPECT_TRUE(matrix.columnRoutesAnyAudioInRows(3, 1, matrix));

    // A muted output routes nothing.
    matrix.setMuteChannels(AudioLevelMatrix::Channels{3});
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 3, true));
    matrix.setMuteChannels(std::nullopt);

    // Input mains from another matrix: an audio object's one-column matrix.
    AudioLevelMatrix silentInputs(2, 1);
    // The other matrix replaces the input level: its silent (1, 0) blocks the route although this
    // matrix has unity there. The crosspoint still comes from this matrix, so silencing (1, 3)
    // blocks it even with live inputs.
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 3, true, &silentInputs));
    AudioLevelMatrix liveInputs(2, 1);
    liveInputs.setInitialLevelEntry(initial(1, 0, 0.25F));
    EXPECT_TRUE(matrix.routesAnyAudioInRows(1, 3, true, &liveInputs));
    matrix.setInitialLevelEntry(initial(1, 3, 0.0F));
    EXPECT_FALSE(matrix.routesAnyAudioInRows(1, 3, true, &liveInputs));
}

// Gives each OSC test a fresh full-size matrix with a decibel scale attached. GoogleTest builds a
// new fixture per test, so a test may detach the scale without affecting the next.
class OscForms : public ::testing::Test {
protected:
    OrvAudioUtilitiesPtr scale = std::make_shared<OrvAudioUtilities>();
    AudioLevelMatrix matrix{1025, 1025};
    void SetUp() override { matrix.setUtilities(scale); }
};

TEST_F(OscForms, LevelListsInDecibels)
{
    // Silence has no finite decibel value and is sent as -180.
    EXPECT_EQ(matrix.sliderLevelsForOscWithColumns(3, false), (QVariantList{-180.0, -180.0, -180.0}));
    matrix.setInitialLevelsToDefaultUpToRow(24, 128);
    EXPECT_EQ(matrix.sliderLevelsForOscWithColumns(3, false), (QVariantList{0.0, 0.0, 0.0}));
    // QVariant compares numbers across numeric types, so equal lists would not show a wrong type.
    // Slider levels are doubles, object levels further down are floats.
    EXPECT_EQ(matrix.sliderLevelsForOscWithColumns(3, false)[0].metaType().id(), QMetaType::Double);

    // The live level 0.5 is 20 * log10(0.5) = -6.02 dB. The flag of the list call picks live or
    // programmed levels, and the programmed one stays at 0 dB.
    matrix.setAbsoluteLevelOwner(AudioLevelEntry(0.0F, 0, 1, QStringLiteral("F"), {}));
    matrix.setAbsoluteLevelEntry(AudioLevelEntry(0.5F, 0, 1, QStringLiteral("F"), {}), false);
    const QVariantList live = matrix.sliderLevelsForOscWithColumns(3, true);
    EXPECT_NEAR(live[1].toDouble(), -6.0206, 1e-4);
    EXPECT_EQ(matrix.sliderLevelsForOscWithColumns(3, false)[1].toDouble(), 0.0);

    const QVariantList grid = matrix.levelsForOscWithRows(2, 3, false);
    ASSERT_EQ(grid.size(), 2);
    EXPECT_EQ(grid[1].toList(), (QVariantList{0.0, 0.0, -180.0}));
    const QVariantList objects = matrix.objectLevelsForOscWithRows(3, false);
    EXPECT_EQ(objects, (QVariantList{0.0F, 0.0F, 0.0F}));
    EXPECT_EQ(objects[0].metaType().id(), QMetaType::Float);

    // Without a scale nothing can be converted. The flat lists come back empty, while the grid
    // comes back as one empty list although two rows were asked for.
    matrix.setUtilities(nullptr);
    EXPECT_TRUE(matrix.sliderLevelsForOscWithColumns(3, false).isEmpty());
    EXPECT_TRUE(matrix.objectLevelsForOscWithRows(3, false).isEmpty());
    const QVariantList withoutScale = matrix.levelsForOscWithRows(2, 3, false);
    ASSERT_EQ(withoutScale.size(), 1);
    EXPECT_EQ(withoutScale[0].toList(), QVariantList{});
}

TEST_F(OscForms, FilterPassthroughsAreExactlyUnity)
{
    // The list starts at column 1 and skips the main level at column 0. Column 1 at 0.999 gives
    // false, column 2 at unity gives true and the unset column 3 gives false.
    matrix.setInitialLevelEntry(initial(0, 0, 1.0F));
    matrix.setInitialLevelEntry(initial(0, 1, 0.999F));
    matrix.setInitialLevelEntry(initial(0, 2, 1.0F));
    EXPECT_EQ(matrix.filterPassthroughsForOscWithColumns(3), (QVariantList{false, true, false}));

    // Reading shifts by one in the same way, so three flags make four columns and column 0 stays
    // silent.
    const AudioLevelMatrixPtr read = AudioLevelMatrix::levelsFromOscFilterPassthroughs({true, false, true});
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->columns(), 4u);
    EXPECT_EQ(read->rows(), 1u);
    EXPECT_EQ(initialAt(*read, 0, 0), 0.0F);
    EXPECT_EQ(initialAt(*read, 0, 1), 1.0F);
    EXPECT_EQ(initialAt(*read, 0, 2), 0.0F);
    EXPECT_EQ(initialAt(*read, 0, 3), 1.0F);
}

TEST_F(OscForms, ReadingLevelListsFromOsc)
{
    // Slider lists do start at column 0. -6 dB becomes 10^(-6/20) = 0.501187, and -200 lies below
    // the given minimum of -60 and becomes true silence.
    const AudioLevelMatrixPtr sliders = AudioLevelMatrix::levelsFromOscSliderLevels({0.0, -6.0, -200.0}, -60.0);
    ASSERT_NE(sliders, nullptr);
    EXPECT_EQ(sliders->columns(), 3u);
    EXPECT_EQ(initialAt(*sliders, 0, 0), 1.0F);
    EXPECT_NEAR(initialAt(*sliders, 0, 1), 0.501187F, 1e-6F);
    EXPECT_EQ(initialAt(*sliders, 0, 2), 0.0F);
    EXPECT_EQ(sliders->utilities(), nullptr);

    // The lists differ in length on purpose. The width is that of the first list, 3: the short
    // second list leaves (1, 2) silent, and the fourth value of the last one is dropped.
    const QVariantList lists{QVariantList{0.0, 0.0, 0.0}, QVariantList{-6.0, -6.0}, QVariantList{0.0, -200.0, -12.0, 0.0}};
    const AudioLevelMatrixPtr grid = AudioLevelMatrix::levelsFromOscLevels(lists, -60.0);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rows(), 3u);
    EXPECT_EQ(grid->columns(), 3u);
    EXPECT_EQ(initialAt(*grid, 1, 2), 0.0F);
    EXPECT_NEAR(initialAt(*grid, 1, 1), 0.501187F, 1e-6F);
    EXPECT_EQ(initialAt(*grid, 2, 1), 0.0F);
    EXPECT_NEAR(initialAt(*grid, 2, 2), 0.251189F, 1e-6F);
    // Silent cells are not stored: 3 in row 0, 2 in row 1 and 2 in row 2, where -200 dB became
    // silence.
    EXPECT_EQ(grid->entriesSnapshot().size(), 7u);

    // A list that holds anything but levels is refused whole, not read as unity.
    const tovratest::LogCapture log;
    EXPECT_EQ(AudioLevelMatrix::levelsFromOscSliderLevels({0.0, QStringLiteral("loud")}, -60.0), nullptr);
    EXPECT_EQ(AudioLevelMatrix::levelsFromOscLevels({QVariantList{0.0}, 3.0}, -60.0), nullptr);
    // The explicit QVariant wrappers keep the nesting; plain braces around a single list could be
    // taken as a copy of that list. The innermost list stands where a level should be.
    const QVariantList nested{QVariant(QVariantList{QVariant(QVariantList{})})};
    EXPECT_EQ(AudioLevelMatrix::levelsFromOscLevels(nested, -60.0), nullptr);
    EXPECT_EQ(AudioLevelMatrix::levelsFromOscFilterPassthroughs({QStringLiteral("yes")}), nullptr);
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 4);
    // An empty list is valid input and gives a matrix without rows, as opposed to the null
    // returned for a bad list.
    const AudioLevelMatrixPtr none = AudioLevelMatrix::levelsFromOscLevels({}, -60.0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->rows(), 0u);
}

}  // namespace
