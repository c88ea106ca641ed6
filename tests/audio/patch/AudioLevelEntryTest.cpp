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

TEST(AudioLevelEntry, EqualityComparesTheCarriedValuesButNotTheUserFields)
{
    AudioLevelEntry a(0.5F, 2, 3, QStringLiteral("CUE-1"), QStringLiteral("gang"));
    a.setGang(QStringLiteral("A"));
    a.setPoint(QPointF(0.25, -1.0));
    AudioLevelEntry b = a;
    b.setUserData(42);
    b.setUserID(QStringLiteral("OBJ-7"));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(AudioLevelEntry() == AudioLevelEntry());

    const auto differs = [&a](auto change) {
        AudioLevelEntry other = a;
        change(other);
        return !(a == other);
    };
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setLevel(0.25F); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setRow(9); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setColumn(9); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setOwner(std::nullopt); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setGang(std::nullopt); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setKey(QString()); }));
    EXPECT_TRUE(differs([](AudioLevelEntry& e) { e.setPoint(QPointF(0.25, 1.0)); }));

    // A copy shares the user data it was handed.
    const auto shared = std::make_shared<int>(5);
    a.setUserData(QVariant::fromValue(shared));
    const AudioLevelEntry copied = a;
    EXPECT_EQ(copied.userData().value<std::shared_ptr<int>>(), shared);
    EXPECT_EQ(a.description(),
              QStringLiteral("<AudioLevelEntry: level=0.500000, point={0.25, -1}, row=2, column=3, owner=CUE-1, gang=A, key=gang>"));
}
