/*
 * Covers single-cell access to a level matrix and the rules laid on top of it: sparse storage,
 * refused writes, ownership of live levels, gangs, volume limits with mute and solo, copies and
 * archives. Small builders make entries whose key names the operation; they go to a specific
 * setter or to the general one that picks the operation by key. The cell may refuse an entry, and
 * a ganged cell passes its change on to the other members as fader travel, which needs a scale
 * attached to the matrix. Most tests run on a fixture that attaches one, and the error log is
 * captured where refusals matter.
 */
#include "audio/patch/AudioLevelMatrix.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Owner and level default to none and 0, so a call names just what its key needs. An empty key
// will do for the specific setters, which do not go by it.
AudioLevelEntry entryAt(std::uint64_t row, std::uint64_t column, const QString& key, float level = 0.0F,
                        std::optional<QString> owner = std::nullopt)
{
    return AudioLevelEntry(level, row, column, std::move(owner), key);
}

AudioLevelEntry initial(std::uint64_t row, std::uint64_t column, float level)
{
    return entryAt(row, column, AudioLevelEntry::initialLevelKey(), level);
}

AudioLevelEntry trim(std::uint64_t row, std::uint64_t column, float level)
{
    return entryAt(row, column, AudioLevelEntry::trimLevelKey(), level);
}

// Passing no name takes the cell out of its gang.
AudioLevelEntry gang(std::uint64_t row, std::uint64_t column, std::optional<QString> name)
{
    AudioLevelEntry entry = entryAt(row, column, AudioLevelEntry::gangKey());
    entry.setGang(std::move(name));
    return entry;
}

// A cue-sized matrix with the workspace's default scale attached.
class LevelMatrix : public ::testing::Test {
protected:
    OrvAudioUtilitiesPtr scale = std::make_shared<OrvAudioUtilities>();
    AudioLevelMatrix matrix{1025, 1025};

    // Ganged writes spread through this scale, so it has to be in place before a test changes a
    // level.
    void SetUp() override { matrix.setUtilities(scale); }
};

TEST_F(LevelMatrix, StoresOnlyCellsThatDifferFromDefault)
{
    EXPECT_TRUE(matrix.entriesSnapshot().empty());
    // Reading a cell that is not stored gives the defaults: silent initial level, unity trim.
    EXPECT_EQ(matrix.volumeAtRow(17, 300), 0.0F);
    EXPECT_EQ(matrix.trimLevelEntryAtRow(17, 300).level(), 1.0F);
    EXPECT_EQ(matrix.trimLevelEntryAtRow(17, 300).key(), QStringLiteral("trimLevel"));

    matrix.setInitialLevelEntry(initial(3, 5, 0.5F));
    ASSERT_EQ(matrix.entriesSnapshot().size(), 1u);
    // The storage key is row * columns + column: 3 * 1025 + 5 = 3080.
    EXPECT_EQ(matrix.entriesSnapshot().begin()->first, 3u * 1025u + 5u);
    EXPECT_EQ(matrix.volumeAtRow(3, 5), 0.5F);
    // Writing the default back drops the cell again, so the storage does not grow with cells that
    // were merely visited.
    matrix.setInitialLevelEntry(initial(3, 5, 0.0F));
    EXPECT_TRUE(matrix.entriesSnapshot().empty());

    // Reading a cell does not store it, and entries() hands out copies.
    matrix.setInitialLevelEntry(initial(0, 1, 1.0F));
    matrix.entries().begin()->second->setInitialLevel(0.25F);
    EXPECT_EQ(matrix.initialLevelEntryAtRow(0, 1).level(), 1.0F);
}

TEST_F(LevelMatrix, RefusesWritesOutsideTheMatrixAndUnknownKeys)
{
    // Capture starts before the first refused write, and the whole list is compared below, so the
    // order of the calls is the order of the messages.
    const tovratest::LogCapture log;
    // Indices run from 0 to 1024, which makes 1025 the first one outside, tested once for rows and
    // once for columns.
    matrix.setInitialLevelEntry(initial(1025, 0, 1.0F));
    matrix.setTrimLevelEntry(trim(0, 1025, 0.5F));
    EXPECT_FALSE(matrix.setLevelEntry(entryAt(0, 0, QStringLiteral("loudness"), 1.0F)));
    EXPECT_FALSE(matrix.levelEntryAtRow(0, 0, QStringLiteral("loudness")).has_value());
    EXPECT_FALSE(matrix.setRelativeLevelEntry(entryAt(2000, 2, AudioLevelEntry::relativeLevelKey(), 0.5F,
                                                      QStringLiteral("A"))));
    EXPECT_TRUE(matrix.entriesSnapshot().empty());
    EXPECT_EQ(log.messages(TLogLevel::Error),
              (QStringList{
                  QStringLiteral("setInitialLevelEntry: row/column position [1025,0] outside of matrix size 1025x1025."),
                  QStringLiteral("setTrimLevelEntry: row/column position [0,1025] outside of matrix size 1025x1025."),
                  QStringLiteral("Error: setLevelEntry got unrecognized key: loudness"),
                  QStringLiteral("Error: levelEntryAtRow:column:forKey: got unrecognized key: loudness"),
                  QStringLiteral("setRelativeLevelEntry: row/column position [2000,2] outside of matrix size 1025x1025."),
              }));
}

TEST_F(LevelMatrix, RefusesLevelsThatAreNoFiniteNumber)
{
    matrix.setInitialLevelEntry(initial(1, 1, 0.5F));
    const tovratest::LogCapture log;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        matrix.setInitialLevelEntry(initial(1, 1, bad));
        matrix.setTrimLevelEntry(trim(1, 1, bad));
        // The claim comes first so that A owns the cell and the absolute level is refused for its
        // value, not for its owner. The claim's own level is 0 and it succeeds.
        matrix.setAbsoluteLevelOwner(entryAt(1, 1, AudioLevelEntry::absoluteLevelOwnerKey(), 0.0F, QStringLiteral("A")));
        EXPECT_FALSE(matrix.setAbsoluteLevelEntry(entryAt(1, 1, {}, bad, QStringLiteral("A")), false));
        EXPECT_FALSE(matrix.setRelativeLevelEntry(entryAt(1, 1, {}, bad, QStringLiteral("A"))));
        EXPECT_FALSE(matrix.setStickyRelativeLevelEntry(entryAt(1, 1, {}, bad, QStringLiteral("A"))));
    }
    // Five writes are refused for NaN and the same five for infinity. One log line per refusal
    // makes 10.
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 10);
    EXPECT_EQ(matrix.volumeAtRow(1, 1), 0.5F);
}

TEST_F(LevelMatrix, OwnersClaimCellsBeforeTheirAbsoluteLevelsCount)
{
    matrix.setInitialLevelEntry(initial(0, 2, 1.0F));
    // The same entry is sent twice, before and after X claims the cell, so the claim alone
    // explains the different result.
    const AudioLevelEntry fromX = entryAt(0, 2, AudioLevelEntry::absoluteLevelKey(), 0.5F, QStringLiteral("X"));
    EXPECT_FALSE(matrix.setLevelEntry(fromX));
    EXPECT_TRUE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::absoluteLevelOwnerKey(), 0.0F, QStringLiteral("X"))));
    EXPECT_TRUE(matrix.setLevelEntry(fromX));
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.5F);
    const AudioLevelEntry absolute = matrix.absoluteLevelEntryAtRow(0, 2);
    EXPECT_EQ(absolute.level(), 0.5F);
    EXPECT_EQ(absolute.owner(), QStringLiteral("X"));
    EXPECT_FALSE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::absoluteLevelKey(), 0.1F, QStringLiteral("Y"))));
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.5F);

    // A relative fade, then an absolute one that cancels it even though it is refused.
    EXPECT_TRUE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::relativeLevelKey(), 0.5F, QStringLiteral("R"))));
    // The relative factor multiplies the absolute level: 0.5 * 0.5 = 0.25. The sticky factor then
    // halves that to 0.125, but the compound level does not include it.
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.25F);
    EXPECT_TRUE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::stickyRelativeLevelKey(), 0.5F, QStringLiteral("S"))));
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.125F);
    EXPECT_EQ(matrix.compoundLevelEntryAtRow(0, 2).level(), 0.25F);
    // Y is not the owner, so its level 1.0 is refused, yet the reset has dropped R's factor. What
    // is left is X's 0.5 times the sticky 0.5, which is 0.25, and R stays barred from setting a
    // new factor.
    EXPECT_FALSE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::absoluteLevelWithResetKey(), 1.0F,
                                              QStringLiteral("Y"))));
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.25F);
    EXPECT_FALSE(matrix.setLevelEntry(entryAt(0, 2, AudioLevelEntry::relativeLevelKey(), 0.5F, QStringLiteral("R"))));

    // A full reset clears the owner, the live level and the sticky factor, which returns the
    // volume to the initial 1.0.
    matrix.reset();
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 1.0F);
    EXPECT_FALSE(matrix.absoluteLevelEntryAtRow(0, 2).owner().has_value());
}

TEST_F(LevelMatrix, GangedTrimsMoveByTheSameFaderTravelOnTheMainRowOnly)
{
    matrix.setGangEntry(gang(0, 1, QStringLiteral("A")));
    matrix.setGangEntry(gang(0, 2, QStringLiteral("A")));
    matrix.setGangEntry(gang(2, 1, QStringLiteral("A")));
    // The gang does include the cell in row 2; it is the trim that does not spread there.
    ASSERT_EQ(matrix.knobsForGang(QStringLiteral("A")).size(), 3u);
    matrix.setTrimLevelEntry(trim(0, 1, 0.5F));
    EXPECT_EQ(matrix.trimLevelEntryAtRow(0, 1).level(), 0.5F);
    // Both trims started at unity, so equal travel brings them to the same level. The tolerance is
    // for the conversion to a fader position and back.
    EXPECT_NEAR(matrix.trimLevelEntryAtRow(0, 2).level(), 0.5F, 1e-5F);
    EXPECT_EQ(matrix.trimLevelEntryAtRow(2, 1).level(), 1.0F);

    // With gangs switched off, (0, 1) returns to unity alone and its partner stays near 0.5.
    matrix.setHonorGangs(false);
    matrix.setTrimLevelEntry(trim(0, 1, 1.0F));
    EXPECT_NEAR(matrix.trimLevelEntryAtRow(0, 2).level(), 0.5F, 1e-5F);
}

TEST_F(LevelMatrix, GangedInitialLevelsKeepTheirDistanceInFaderTravel)
{
    // Levels are set before the cells join the gang; the other way round, the second write would
    // already move the first cell.
    matrix.setInitialLevelEntry(initial(0, 1, 1.0F));
    matrix.setInitialLevelEntry(initial(0, 3, 0.5F));
    matrix.setGangEntry(gang(0, 1, QStringLiteral("A")));
    matrix.setGangEntry(gang(2, 1, QStringLiteral("A")));
    matrix.setGangEntry(gang(0, 3, QStringLiteral("A")));
    // A live level on a member is reset when the gang moves it.
    matrix.setAbsoluteLevelOwner(entryAt(0, 3, {}, 0.0F, QStringLiteral("F")));

    // Distances are compared as fader positions because a gang shares travel, not a gain factor.
    // Unity sits at position 1.0 on this scale.
    const auto position = [this](std::uint64_t row, std::uint64_t column) {
        return scale->linearToSlider(matrix.initialLevelEntryAtRow(row, column).level(), true);
    };
    // Has to be read before the next write, which moves this cell too.
    const double before13 = position(0, 3);
    // Lowering (0, 1) from unity to -6 dB gives a negative travel, and (0, 3) must move down by
    // the same amount. (2, 1) is at 0 already and cannot go lower.
    matrix.setInitialLevelEntry(initial(0, 1, scale->dbToLinear(-6.0)));
    const double travel = position(0, 1) - 1.0;
    EXPECT_LT(travel, 0.0);
    EXPECT_NEAR(position(0, 3) - before13, travel, 1e-5);
    // A member at silence moves up from silence by the same travel, or stays at the end.
    EXPECT_EQ(position(2, 1), 0.0);
    // The move takes the cell away from F. Otherwise its live level would go on hiding the new
    // initial level.
    EXPECT_FALSE(matrix.absoluteLevelEntryAtRow(0, 3).owner().has_value());

    // Any member can lead: raising (2, 1) from 0 to 0.3 lifts (0, 1) by 0.3 as well. Initial
    // levels spread across rows, unlike trims.
    matrix.setInitialLevelEntry(initial(2, 1, scale->sliderToLinear(0.3, true)));
    EXPECT_NEAR(position(0, 1) - (1.0 + travel), 0.3, 1e-5);

    // Without a scale there is no travel to share: the other members stay.
    matrix.setUtilities(nullptr);
    const float other = matrix.initialLevelEntryAtRow(0, 3).level();
    matrix.setInitialLevelEntry(initial(0, 1, 0.1F));
    EXPECT_EQ(matrix.initialLevelEntryAtRow(0, 3).level(), other);
}

TEST_F(LevelMatrix, GangListsFollowTheCellsThatJoinAndLeave)
{
    matrix.setGangEntry(gang(0, 2, QStringLiteral("A")));
    matrix.setGangEntry(gang(0, 1, QStringLiteral("A")));
    // Joining the same gang again must not list the cell twice, or a ganged write would move it
    // twice.
    matrix.setGangEntry(gang(0, 1, QStringLiteral("A")));
    const std::vector<AudioLevelKnobsPtr> members = matrix.knobsForGang(QStringLiteral("A"));
    ASSERT_EQ(members.size(), 2u);
    // Members are listed in the order they joined, so column 2 comes before column 1.
    EXPECT_EQ(members[0]->column(), 2u);
    // The gang list points at the stored cell itself and not at a copy, so moving a member changes
    // the matrix.
    EXPECT_EQ(members[1], matrix.entriesSnapshot().at(1));

    const std::vector<AudioLevelEntry> listing = matrix.gangEntries();
    ASSERT_EQ(listing.size(), 2u);
    // This listing goes by position instead of joining order, and the user data of each entry
    // holds the cell's storage key, here 0 * 1025 + 1 = 1.
    EXPECT_EQ(listing[0].column(), 1u);
    EXPECT_EQ(listing[0].userData().toULongLong(), 1u);
    EXPECT_EQ(listing[0].gang(), QStringLiteral("A"));
    EXPECT_EQ(listing[1].userData().toULongLong(), 2u);

    // A cell is in one gang at a time: joining B takes it off the list of A.
    matrix.setGangEntry(gang(0, 2, QStringLiteral("B")));
    EXPECT_EQ(matrix.knobsForGang(QStringLiteral("A")).size(), 1u);
    EXPECT_EQ(matrix.knobsForGang(QStringLiteral("B")).size(), 1u);
    matrix.setGangEntry(gang(0, 2, QString(QLatin1String(""))));
    matrix.setGangEntry(gang(0, 1, std::nullopt));
    EXPECT_TRUE(matrix.gangs().empty());
    // Gang changes change no level, and cells that only held a gang are dropped.
    EXPECT_TRUE(matrix.entriesSnapshot().empty());
}

TEST_F(LevelMatrix, VolumesAreLimitedMutedAndSoloed)
{
    // Trim times initial level goes past the limits on purpose: 5.0 in the main row, and 2.0 at a
    // crosspoint and at an input level.
    matrix.setTrimLevelEntry(trim(0, 3, 5.0F));
    matrix.setInitialLevelEntry(initial(0, 3, 1.0F));
    matrix.setTrimLevelEntry(trim(2, 3, 2.0F));
    matrix.setInitialLevelEntry(initial(2, 3, 1.0F));
    matrix.setTrimLevelEntry(trim(2, 0, 2.0F));
    matrix.setInitialLevelEntry(initial(2, 0, 1.0F));
    for (const std::uint64_t column : {0u, 1u, 2u}) {
        matrix.setInitialLevelEntry(initial(0, column, 0.5F));
    }
    // Row 0 is capped at the maximum volume, 3.98 by default. The other rows are capped at unity,
    // so 2.0 becomes 1.0 there.
    EXPECT_EQ(matrix.volumeAtRow(0, 3), 3.98F);
    EXPECT_EQ(matrix.volumeAtRow(2, 3), 1.0F);
    EXPECT_EQ(matrix.volumeAtRow(2, 0), 1.0F);
    // Reading outside the matrix gives silence, for rows and columns alike.
    EXPECT_EQ(matrix.volumeAtRow(1025, 3), 0.0F);
    EXPECT_EQ(matrix.volumeAtRow(0, 1025), 0.0F);
    matrix.setMaxVolume(2.0F);
    EXPECT_EQ(matrix.volumeAtRow(0, 3), 2.0F);

    // A mute acts on the output level in row 0; the crosspoint in the same column keeps its
    // volume.
    matrix.setMuteChannels(AudioLevelMatrix::Channels{3});
    EXPECT_EQ(matrix.volumeAtRow(0, 3), 0.0F);
    EXPECT_EQ(matrix.volumeAtRow(2, 3), 1.0F);
    matrix.setMuteChannels(std::nullopt);

    // Solo silences the other outputs but spares the master at (0, 0), without which the soloed
    // output would be silent too.
    matrix.setSoloChannels(AudioLevelMatrix::Channels{1});
    EXPECT_EQ(matrix.volumeAtRow(0, 1), 0.5F);
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.0F);
    EXPECT_EQ(matrix.volumeAtRow(0, 3), 0.0F);
    EXPECT_EQ(matrix.volumeAtRow(0, 0), 0.5F);
    // An empty set means that nothing is soloed, not that all outputs are silenced.
    matrix.setSoloChannels(AudioLevelMatrix::Channels{});
    EXPECT_EQ(matrix.volumeAtRow(0, 2), 0.5F);

    // The single column of a one-column matrix is its own main level.
    AudioLevelMatrix single(3, 1);
    single.setInitialLevelEntry(initial(0, 0, 1.0F));
    single.setMuteChannels(AudioLevelMatrix::Channels{0});
    EXPECT_EQ(single.volumeAtRow(0, 0), 0.0F);
    single.setMuteChannels(std::nullopt);
    // Here column 0 is an output like any other and gets no exemption, so a solo on channel 4,
    // which this matrix does not have, silences it.
    single.setSoloChannels(AudioLevelMatrix::Channels{4});
    EXPECT_EQ(single.volumeAtRow(0, 0), 0.0F);
}

TEST_F(LevelMatrix, CopiesAndComparisons)
{
    matrix.setInitialLevelEntry(initial(0, 1, 1.0F));
    matrix.setGangEntry(gang(0, 1, QStringLiteral("A")));
    matrix.setGangEntry(gang(0, 2, QStringLiteral("A")));
    matrix.setMuteChannels(AudioLevelMatrix::Channels{1});
    matrix.setName(QStringLiteral("Levels"));

    const AudioLevelMatrixPtr copied = matrix.copy();
    EXPECT_TRUE(copied->isEqual(matrix));
    // Mutes and the name stay behind and do not count for equality, while the scale goes along so
    // that the copy's gangs keep working.
    EXPECT_FALSE(copied->muteChannels().has_value());
    EXPECT_TRUE(copied->name().isNull());
    EXPECT_EQ(copied->utilities(), scale);
    // The copy's gangs work on its own cells.
    copied->setInitialLevelEntry(initial(0, 2, 0.5F));
    // The gang list of the copy has to point at the copy's cells. If it still held the original's,
    // the write above would have moved the original.
    EXPECT_EQ(copied->knobsForGang(QStringLiteral("A"))[0], copied->entriesSnapshot().at(1));
    // (0, 2) rose from silence, so (0, 1) rose from unity by the same travel, to the top.
    EXPECT_FLOAT_EQ(copied->initialLevelEntryAtRow(0, 1).level(), static_cast<float>(scale->dbToLinear(12.0)));
    EXPECT_EQ(matrix.initialLevelEntryAtRow(0, 1).level(), 1.0F);
    EXPECT_FALSE(copied->isEqual(matrix));

    const AudioLevelMatrixPtr again = matrix.copy();
    // Compared with a fresh copy and not with the matrix itself, whose muted channel 1 would make
    // the volumes differ.
    EXPECT_TRUE(again->hasSameVolumesAs(*matrix.copy()));
    // Live levels count for volumes but not for equality.
    again->setAbsoluteLevelOwner(entryAt(0, 1, {}, 0.0F, QStringLiteral("F")));
    again->setAbsoluteLevelEntry(entryAt(0, 1, {}, 0.25F, QStringLiteral("F")), false);
    EXPECT_TRUE(again->isEqual(matrix));
    EXPECT_FALSE(again->hasSameVolumesAs(*matrix.copy()));
    // Both matrices are empty, so the size alone makes them unequal.
    EXPECT_FALSE(AudioLevelMatrix(2, 2).isEqual(AudioLevelMatrix(2, 3)));
}

// Writes the matrix to an archive and reads it back as a new object. The result is null if the
// data cannot be opened or its root is not a level matrix, so callers check it before use.
AudioLevelMatrixPtr roundTrip(const AudioLevelMatrixPtr& matrix)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(matrix)));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!reader) {
        return nullptr;
    }
    return orvObjectCast<AudioLevelMatrix>(reader->decodeRootObjectOfClasses(orvArchiveClasses<AudioLevelMatrix>()));
}

TEST(AudioLevelMatrixArchive, KeepsCellsAndGangsSharingTheSameCells)
{
    auto matrix = std::make_shared<AudioLevelMatrix>(1025, 1025);
    matrix->setUtilities(std::make_shared<OrvAudioUtilities>());
    matrix->setInitialLevelsToDefaultUpToRow(2, 4);
    matrix->setTrimLevelEntry(trim(1, 1, 0.5F));
    matrix->setGangEntry(gang(0, 1, QStringLiteral("A")));
    matrix->setGangEntry(gang(0, 2, QStringLiteral("A")));
    // (3, 7) lies outside the preset range and is stored for its gang alone, which shows that such
    // a cell is archived too.
    matrix->setGangEntry(gang(3, 7, QStringLiteral("B")));
    // Both settings are moved off their defaults, so the checks below can tell that they are not
    // archived: the matrix read back has 3.98 and honours gangs again.
    matrix->setHonorGangs(false);
    matrix->setMaxVolume(1.0F);

    const AudioLevelMatrixPtr read = roundTrip(matrix);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isEqual(*matrix));
    EXPECT_EQ(read->rows(), 1025u);
    EXPECT_EQ(read->entriesSnapshot().size(), matrix->entriesSnapshot().size());
    // The second member of A is (0, 2), stored under key 2. Gang list and storage must share one
    // object after reading, or a ganged write would change cells that the matrix does not use.
    EXPECT_EQ(read->knobsForGang(QStringLiteral("A"))[1], read->entriesSnapshot().at(2));
    EXPECT_EQ(read->maxVolume(), 3.98F);
    EXPECT_TRUE(read->honorGangs());
    // The scale is not archived. Until one is attached to the matrix read back, its gangs do not
    // spread level changes.
    EXPECT_EQ(read->utilities(), nullptr);
    // The archived trim counts at once: 0.5 times the preset's unity at (1, 1).
    EXPECT_EQ(read->volumeAtRow(1, 1), 0.5F);
}

}  // namespace
