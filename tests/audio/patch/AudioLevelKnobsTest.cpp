/*
 * Pins down how one cell of a level matrix turns its settings into a volume. Trim and initial
 * level are the programmed part; an absolute level with a single owner, relative factors kept per
 * owner and sticky relative factors are the live part laid over it. Entries from a small helper go
 * to the cell's setters, whose bool result tells whether the entry was taken, and the tests then
 * compare the resulting volume. An absolute level counts once its owner has been named, so that
 * call has to come first. Equality and archives look at the programmed part, while copies carry
 * the live part too.
 */
#include "audio/patch/AudioLevelKnobs.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Key, row and column stay at their defaults, because the cell's own setters go by owner and
// level.
AudioLevelEntry from(const char* owner, float level)
{
    AudioLevelEntry entry;
    entry.setOwner(QString::fromLatin1(owner));
    entry.setLevel(level);
    return entry;
}

TEST(AudioLevelKnobs, ANewCellIsDefaultAndSilent)
{
    AudioLevelKnobs knobs;
    EXPECT_EQ(knobs.volume(), 0.0F);
    EXPECT_EQ(knobs.compoundVolume(), 0.0F);
    EXPECT_TRUE(knobs.isDefault());
    knobs.setInitialLevel(0.5F);
    EXPECT_EQ(knobs.volume(), 0.5F);
    EXPECT_FALSE(knobs.isDefault());

    // Trim 0.5 times initial 1.0 gives a volume of 0.5; the compound level leaves the trim out and
    // stays at 1.0.
    AudioLevelKnobs trimmed;
    trimmed.setTrimLevel(0.5F);
    trimmed.setInitialLevel(1.0F);
    EXPECT_EQ(trimmed.volume(), 0.5F);
    EXPECT_EQ(trimmed.compoundVolume(), 1.0F);
    trimmed.setDefaultLevels();
    EXPECT_TRUE(trimmed.isDefault());

    // Any one thing held makes a cell worth keeping.
    AudioLevelKnobs ganged;
    ganged.setGang(QStringLiteral("A"));
    EXPECT_FALSE(ganged.isDefault());
    AudioLevelKnobs owned;
    owned.setAbsoluteLevelOwner(QStringLiteral("CUE-1"));
    EXPECT_FALSE(owned.isDefault());
}

TEST(AudioLevelKnobs, OnlyTheAbsoluteOwnerSetsTheAbsoluteLevel)
{
    AudioLevelKnobs knobs;
    knobs.setInitialLevel(1.0F);
    // Nobody owns the absolute level yet, so A is refused. The entry without an owner is refused
    // as well: two missing owners do not count as a match.
    EXPECT_FALSE(knobs.setAbsoluteLevelEntry(from("A", 0.25F)));
    EXPECT_FALSE(knobs.setAbsoluteLevelEntry(AudioLevelEntry()));
    knobs.setAbsoluteLevelOwner(QStringLiteral("A"));
    EXPECT_TRUE(knobs.setAbsoluteLevelEntry(from("A", 0.25F)));
    EXPECT_FALSE(knobs.setAbsoluteLevelEntry(from("B", 0.75F)));
    EXPECT_EQ(knobs.absoluteLevel(), 0.25F);
    EXPECT_EQ(knobs.volume(), 0.25F);
    // A later owner locks out the earlier one.
    knobs.setAbsoluteLevelOwner(QStringLiteral("B"));
    EXPECT_FALSE(knobs.setAbsoluteLevelEntry(from("A", 0.5F)));
    EXPECT_TRUE(knobs.setAbsoluteLevelEntry(from("B", 0.75F)));
}

TEST(AudioLevelKnobs, RelativeFactorsPerOwnerAndTheirCancellation)
{
    AudioLevelKnobs knobs;
    knobs.setTrimLevel(0.5F);
    knobs.setInitialLevel(0.8F);
    EXPECT_TRUE(knobs.setRelativeLevelEntry(from("A", 0.5F)));
    EXPECT_TRUE(knobs.setRelativeLevelEntry(from("B", 0.5F)));
    EXPECT_FLOAT_EQ(knobs.volume(), 0.5F * 0.8F * 0.25F);
    // A second entry from the same owner replaces its factor instead of multiplying with it, so
    // 1.0 undoes A's earlier halving: 0.5 * 0.8 * 0.5 = 0.2, up from 0.1.
    EXPECT_TRUE(knobs.setRelativeLevelEntry(from("A", 1.0F)));
    EXPECT_FLOAT_EQ(knobs.volume(), 0.5F * 0.8F * 0.5F);
    EXPECT_TRUE(knobs.setStickyRelativeLevelEntry(from("S", 0.5F)));
    EXPECT_FLOAT_EQ(knobs.volume(), 0.5F * 0.8F * 0.5F * 0.5F);
    // The compound level leaves out trim and sticky factors.
    EXPECT_FLOAT_EQ(knobs.compoundVolume(), 0.8F * 0.5F);

    // The reset drops the factors of A and B and bars both owners, so a late entry from a
    // cancelled fade has no effect. C was not there and is admitted. Sticky factors are outside
    // all this: S keeps its 0.5, and A may still set one.
    knobs.resetRelativeLevels();
    EXPECT_FALSE(knobs.setRelativeLevelEntry(from("A", 0.5F)));
    EXPECT_TRUE(knobs.setRelativeLevelEntry(from("C", 0.5F)));
    EXPECT_TRUE(knobs.setStickyRelativeLevelEntry(from("A", 1.0F)));
    EXPECT_EQ(knobs.relativeLevels().size(), 1);
    EXPECT_TRUE(knobs.disallowedRelativeLevels().contains(QStringLiteral("A")));
    EXPECT_TRUE(knobs.disallowedRelativeLevels().contains(QStringLiteral("B")));
    EXPECT_FLOAT_EQ(knobs.volume(), 0.5F * 0.8F * 0.5F * 0.5F * 1.0F);

    // A full reset admits every owner again and returns to the initial level.
    knobs.setAbsoluteLevelOwner(QStringLiteral("A"));
    knobs.setAbsoluteLevelEntry(from("A", 0.1F));
    knobs.reset();
    EXPECT_EQ(knobs.absoluteLevel(), 0.8F);
    EXPECT_FALSE(knobs.absoluteLevelOwner().has_value());
    EXPECT_TRUE(knobs.setRelativeLevelEntry(from("A", 0.5F)));
    EXPECT_TRUE(knobs.stickyRelativeLevels().isEmpty());
}

TEST(AudioLevelKnobs, FactorsWithoutAnOwnerAreRefusedAndLogged)
{
    AudioLevelKnobs knobs;
    const tovratest::LogCapture log;
    // The level is valid, so the missing owner is what gets the entry refused.
    AudioLevelEntry anonymous;
    anonymous.setLevel(0.5F);
    EXPECT_FALSE(knobs.setRelativeLevelEntry(anonymous));
    EXPECT_FALSE(knobs.setStickyRelativeLevelEntry(anonymous));
    const QStringList errors = log.messages(TLogLevel::Error);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("setRelativeLevelEntry: entry or owner was nil: ")));
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("setStickyRelativeLevelEntry: entry or owner was nil: ")));
    EXPECT_TRUE(knobs.isDefault());
}

TEST(AudioLevelKnobs, EqualityCopiesAndArchivesKeepOnlyTheProgrammedLevels)
{
    auto knobs = std::make_shared<AudioLevelKnobs>();
    knobs->setRow(3);
    knobs->setColumn(5);
    knobs->setGang(QStringLiteral("Front"));
    knobs->setTrimLevel(0.5F);
    knobs->setInitialLevel(0.7F);
    knobs->setAbsoluteLevelOwner(QStringLiteral("A"));
    knobs->setAbsoluteLevelEntry(from("A", 0.2F));
    knobs->setRelativeLevelEntry(from("B", 0.5F));

    // A copy includes the live levels but has its own containers: adding C to it leaves the
    // original with B alone.
    const AudioLevelKnobsPtr copied = knobs->copy();
    EXPECT_EQ(copied->absoluteLevel(), 0.2F);
    EXPECT_EQ(copied->relativeLevels(), knobs->relativeLevels());
    copied->setRelativeLevelEntry(from("C", 0.5F));
    EXPECT_EQ(knobs->relativeLevels().size(), 1);

    // After the reset the live levels differ (0.7 against 0.2) and the cells still compare equal;
    // a changed gang does make them unequal.
    AudioLevelKnobs live = *knobs;
    live.reset();
    EXPECT_TRUE(live.isEqual(*knobs));
    live.setGang(std::nullopt);
    EXPECT_FALSE(live.isEqual(*knobs));

    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(knobs)));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(reader.has_value());
    const AudioLevelKnobsPtr read =
        orvObjectCast<AudioLevelKnobs>(reader->decodeRootObjectOfClasses(orvArchiveClasses<AudioLevelKnobs>()));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isEqual(*knobs));
    // The archive holds no live level, so the cell comes back at its initial 0.7 and not at the
    // 0.2 that A had set.
    EXPECT_EQ(read->absoluteLevel(), 0.7F);
    EXPECT_FALSE(read->absoluteLevelOwner().has_value());
    EXPECT_TRUE(read->relativeLevels().isEmpty());
    EXPECT_EQ(knobs->description(),
              QStringLiteral("<AudioLevelKnobs: row=3, column=5, gang=Front, trimLevel=0.500000, initialLevel=0.700000, "
                             "absoluteLevel=0.200000>"));
}

}  // namespace
