#include "fade/FadeValueEntry.h"

#include <gtest/gtest.h>

TEST(FadeValueEntry, PlacedAtItsCell)
{
    EXPECT_EQ(FadeValueEntry().row(), 0u);
    EXPECT_EQ(FadeValueEntry().column(), 0u);
    const FadeValueEntry entry(3, 7);
    EXPECT_EQ(entry.row(), 3u);
    EXPECT_EQ(entry.column(), 7u);
    EXPECT_EQ(entry.description(), QStringLiteral("<FadeValueEntry (3, 7)>"));
}
