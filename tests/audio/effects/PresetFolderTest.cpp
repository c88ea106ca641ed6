/*
 * Builds small folder trees in a temporary directory and checks which entries a preset group finds
 * in them and how it turns them into menus. The tests follow one order: create the files, make a
 * group for the base path, call refresh(), then read the result through the item accessors,
 * menuWithAction() or addGroupsToMenu(). The fixtures mix real presets with near misses, empty
 * branches and symbolic links, so that both what is listed and what is dropped gets checked.
 */
#include "audio/effects/OrvEffectUserPresetGroup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The parent folders are made first because QFile::open() does not create them. The file stays
// empty, so a listing can depend on its name and place but not on its content. A failed ASSERT
// here returns from this helper only; the calling test carries on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

using Group = OrvEffectUserPresetGroup;

TEST(PresetFolders, MissingFolderListsNothing)
{
    auto group = Group::groupWithBasePath(QStringLiteral("/nonexistent/tovra/presets"));
    group->refresh();
    EXPECT_FALSE(group->hasItems());
    EXPECT_EQ(group->numberOfItems(), 0);
    EXPECT_FALSE(group->itemAtIndex(0).has_value());
    const auto menu = group->menuWithAction();
    // The placeholder exists only in the menu: the item count stays 0 while the menu has one row
    // without an action.
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.first().title, QStringLiteral("<none>"));
    EXPECT_FALSE(menu.first().hasAction);
}

TEST(PresetFolders, PresetsFoldersAndWhatIsLeftOut)
{
    QTemporaryDir base;
    touch(base.filePath(QStringLiteral("Bright.ttl")));
    touch(base.filePath(QStringLiteral("LOUD.TTL")));             // the extension test is case-sensitive
    touch(base.filePath(QStringLiteral("notes.txt")));
    touch(base.filePath(QStringLiteral("Live/Warm.ttl")));
    touch(base.filePath(QStringLiteral("Live/Stage/Far.ttl")));
    touch(base.filePath(QStringLiteral("Other/readme.txt")));     // no presets below
    QDir().mkpath(base.filePath(QStringLiteral("Empty/Deeper")));

    auto group = Group::groupWithBasePath(base.path());
    group->setName(QStringLiteral("User Presets"));
    group->refresh();
    // Two items remain at the top: Bright.ttl and the folder Live. Other and Empty are folders
    // too, but no preset lies anywhere beneath them.
    ASSERT_EQ(group->numberOfItems(), 2);
    EXPECT_FALSE(group->itemAtIndex(group->numberOfItems()).has_value());

    const auto menu = group->menuWithAction();
    ASSERT_EQ(menu.size(), 2);
    // Entries are told apart by item.group and not by position, so the test does not fix whether
    // the folder or the preset comes first.
    for (const auto& item : menu) {
        EXPECT_TRUE(item.hasAction);
        if (item.group) {
            EXPECT_EQ(item.title, QStringLiteral("Live"));
            ASSERT_EQ(item.submenu.size(), 2);
            for (const auto& inner : item.submenu) {
                EXPECT_FALSE(inner.hasAction);
            }
        } else {
            EXPECT_EQ(item.presetPath, base.filePath(QStringLiteral("Bright.ttl")));
        }
    }

    QList<Group::MenuItem> folders;
    // This list holds folders only, starting with the group itself, and the indentation is the
    // depth below it: User Presets 0, Live 1, Stage 2.
    group->addGroupsToMenu(folders);
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders[0].title, QStringLiteral("User Presets"));
    EXPECT_EQ(folders[0].group, group);
    EXPECT_EQ(folders[1].title, QStringLiteral("Live"));
    EXPECT_EQ(folders[2].title, QStringLiteral("Stage"));
    EXPECT_EQ((QList<int>{folders[0].indentation, folders[1].indentation, folders[2].indentation}),
              (QList<int>{0, 1, 2}));
}

TEST(PresetFolders, LinkLoopIsListedOnceAndTheWalkEnds)
{
    QTemporaryDir base;
    touch(base.filePath(QStringLiteral("A/One.ttl")));
    touch(base.filePath(QStringLiteral("A/B/Two.ttl")));
    // The link A/B/back leads to A again, so a walk that followed it blindly would go A, B, back,
    // B, back without end.
    ASSERT_EQ(::symlink(base.filePath(QStringLiteral("A")).toUtf8().constData(),
                        base.filePath(QStringLiteral("A/B/back")).toUtf8().constData()),
              0);
    // A second loop, one level up: top points to the base folder itself.
    ASSERT_EQ(::symlink(base.path().toUtf8().constData(), base.filePath(QStringLiteral("top")).toUtf8().constData()), 0);

    auto group = Group::groupWithBasePath(base.path());
    group->refresh();
    QList<Group::MenuItem> folders;
    group->addGroupsToMenu(folders);
    QStringList names;
    for (const auto& folder : folders) {
        names.append(folder.title);
    }
    EXPECT_EQ(names.count(QStringLiteral("A")), 1);
    EXPECT_EQ(names.count(QStringLiteral("B")), 1);
    EXPECT_FALSE(names.contains(QStringLiteral("back")));
    EXPECT_FALSE(names.contains(QStringLiteral("top")));
}

TEST(PresetFolders, FoldersFollowTheDataPaths)
{
    // Only the tail is compared, since the part before it depends on the account running the test.
    EXPECT_TRUE(Group::userPresetFolder(QStringLiteral("mda"), QStringLiteral("Detune"))
                    .endsWith(QStringLiteral("/tovra/presets/mda/Detune")));
    EXPECT_NE(Group::systemPresetFolder(QStringLiteral("mda"), QStringLiteral("Detune")),
              Group::userPresetFolder(QStringLiteral("mda"), QStringLiteral("Detune")));
}

}  // namespace
