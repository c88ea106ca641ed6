#include "audio/patch/AudioLevelEntry.h"

#include <gtest/gtest.h>

// Tables fill entries in place and callers reuse them, so a new entry must say nothing:
// no owner (an owner would claim a cell) and no key (a key would name an operation).
TEST(AudioLevelEntry, ANewEntrySaysNothing)
{
    const AudioLevelEntry entry;
    EXPECT_EQ(entry.level(), 0.0F);
    EXPECT_EQ(entry.row(), 0u);
    EXPECT_EQ(entry.column(), 0u);
    EXPECT_FALSE(entry.owner().has_value());
    EXPECT_TRUE(entry.key().isNull());

    // An empty owner ID is an owner, not none.
    AudioLevelEntry owned;
    owned.setOwner(QString(QLatin1String("")));
    EXPECT_TRUE(owned.owner().has_value());
    EXPECT_NE(owned.owner(), entry.owner());
}
