/*
 * Builds small trees of OSC test descriptions in memory and checks how they copy, compare and
 * print. A namespace or group holds child items; a data item holds lists of getter and setter
 * steps plus optional callbacks. The lookups hand back base pointers, so the tests cast down
 * before reading class-specific fields, and a failed cast shows that a copy lost its class. No
 * server or network is involved.
 */
#include "remote/OSCTestDescriptions.h"
#include "remote/TovraOSCResult.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(OSCTestDescriptions, CopyWithoutSettersStripsTheWholeTreeAndLeavesTheSourceAlone)
{
    OSCTestNamespace root;
    root.setComponent(QStringLiteral("workspace"));
    // The returned pointer is the child held by the root, not a copy, so the edits made through
    // cue and name below change the tree that is copied later.
    const OSCTestNamespacePtr cue = root.addNamespace(QStringLiteral("cue"));
    cue->setComponentFormat(QStringLiteral("cue/%@"));
    cue->setTargetClass(QStringLiteral("Cue"));
    const OSCTestDataPtr name = cue->addTestData(QStringLiteral("name"));
    name->getters().append(OSCTestVersion::component(QStringLiteral("name"), {}));
    name->setters().append(OSCTestVersion::component(QStringLiteral("name"), {{QStringLiteral("a"), 1}}));
    name->setters().append(OSCTestVersion::component(QStringLiteral("name"), {{QStringLiteral("b"), 2}}, true));
    int afterSetterCalls = 0;
    // The counter is captured by reference. It shows at the end that the source's callback still
    // works after the copy has dropped its own.
    name->afterSetter = [&] { ++afterSetterCalls; };
    name->afterGetter = [] {};
    name->setTimeout(2.5);
    name->setManualCompare(true);

    const auto stripped = std::dynamic_pointer_cast<OSCTestNamespace>(root.copyWithoutSetters());
    ASSERT_NE(stripped, nullptr);
    ASSERT_EQ(stripped->items().size(), 1);
    const auto strippedCue = std::dynamic_pointer_cast<OSCTestNamespace>(stripped->items()[0]);
    ASSERT_NE(strippedCue, nullptr);
    // Different addresses show that nested namespaces are copied too. Sharing them would make the
    // stripping reach into the source.
    EXPECT_NE(strippedCue.get(), cue.get());
    EXPECT_EQ(strippedCue->componentFormat(), QStringLiteral("cue/%@"));
    EXPECT_EQ(strippedCue->targetClass(), QStringLiteral("Cue"));
    const auto strippedName = std::dynamic_pointer_cast<OSCTestData>(strippedCue->items()[0]);
    ASSERT_NE(strippedName, nullptr);
    EXPECT_TRUE(strippedName->setters().isEmpty());
    EXPECT_FALSE(strippedName->afterSetter);
    EXPECT_TRUE(strippedName->afterGetter);
    EXPECT_EQ(strippedName->getters().size(), 1);
    EXPECT_EQ(strippedName->timeout(), 2.5);
    EXPECT_TRUE(strippedName->manualCompare());

    // The source is checked after the stripped copy was made: both setters remain, and calling the
    // callback takes the counter from 0 to 1.
    EXPECT_EQ(name->setters().size(), 2);
    ASSERT_TRUE(name->afterSetter);
    name->afterSetter();
    EXPECT_EQ(afterSetterCalls, 1);

    // A full copy has lists of its own holding the same steps.
    const auto full = std::dynamic_pointer_cast<OSCTestData>(name->copy());
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->setters().size(), 2);
    // Shared pointers compare by address, so this asks for the same step object in both lists, not
    // an equal one.
    EXPECT_EQ(full->setters()[0], name->setters()[0]);
    full->setters().clear();
    EXPECT_EQ(name->setters().size(), 2);
}

TEST(OSCTestDescriptions, GroupLookupsAndRemovalsActOnEveryMatch)
{
    OSCTestGroup group;
    group.addTestData(QStringLiteral("go"));
    group.addNamespace(QStringLiteral("cue"));
    group.addTestData(QStringLiteral("go"));
    // Components need not be unique within a group: "go" was added twice and both items are found.
    EXPECT_EQ(group.itemsWithComponent(QStringLiteral("go")).size(), 2);
    EXPECT_TRUE(group.itemsWithComponent(QStringLiteral("stop")).isEmpty());

    OSCTestGroup other;
    other.addItems(group.items());
    ASSERT_EQ(other.items().size(), 3);
    EXPECT_NE(other.items()[0].get(), group.items()[0].get()) << "added as copies";
    EXPECT_TRUE(other.items()[0]->isEqual(*group.items()[0]));

    // Removing "go" takes out two of the three items and leaves "cue". The other group keeps its
    // three, as its list is separate.
    group.removeItemsWithComponent(QStringLiteral("go"));
    ASSERT_EQ(group.items().size(), 1);
    EXPECT_EQ(group.items()[0]->component(), QStringLiteral("cue"));
    EXPECT_EQ(other.items().size(), 3);
    EXPECT_EQ(group.description(), QStringLiteral("<OSCTestGroup items: 1>"));
}

TEST(OSCTestDescriptions, EqualityNeedsTheSameClassAndComponent)
{
    OSCTestNamespace a;
    a.setComponent(QStringLiteral("x"));
    OSCTestNamespace b;
    b.setComponent(QStringLiteral("x"));
    b.addTestData(QStringLiteral("child"));
    OSCTestData c;
    c.setComponent(QStringLiteral("x"));
    EXPECT_TRUE(a.isEqual(b)) << "children do not count";
    // Objects that compare equal must hash equal, or hashed containers would miss them, so the
    // hash has to ignore children as well.
    EXPECT_EQ(a.hash(), b.hash());
    // Checked from both sides, because a comparison across classes could easily succeed in one
    // direction and fail in the other.
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_FALSE(c.isEqual(a));
    c.setComponent(QStringLiteral("y"));
    OSCTestData d;
    d.setComponent(QStringLiteral("y"));
    EXPECT_TRUE(c.isEqual(d));
}

TEST(OSCTestDescriptions, TextFormsAndInitialValues)
{
    OSCTestNamespace space;
    EXPECT_EQ(space.componentFormat(), QStringLiteral("%@"));
    space.setComponent(QStringLiteral("cue"));
    space.addNamespace(QStringLiteral("a"));
    space.addTestData(QStringLiteral("b"));
    EXPECT_EQ(space.description(), QStringLiteral("<OSCTestNamespace \"cue\" items: 2>"));

    OSCTestData data;
    EXPECT_EQ(data.timeout(), -1.0);
    EXPECT_FALSE(data.manualCompare());
    data.setComponent(QStringLiteral("name"));
    EXPECT_EQ(data.description(), QStringLiteral("<OSCTestData \"name\">"));

    OSCTestVersion version;
    // A default version starts with one argument, unlike one made with an empty argument map,
    // which prints "args: 0" below.
    EXPECT_EQ(version.description(), QStringLiteral("<OSCTestVersion \"\" args: 1>"));
    ASSERT_EQ(version.args().size(), 1);
    // The key is spelled as UTF-8 bytes and decoded at run time, so the comparison does not depend
    // on the encoding of this source file.
    EXPECT_EQ(version.args().firstKey(), QString::fromUtf8("\xE2\x88\x89\xE2\x88\x89\xE2\x88\x89"));
    EXPECT_EQ(tovraOSCReplyStatusOfValue(version.args().first()), TovraOSCReplyStatus::OK);
    EXPECT_FALSE(version.requireMultipleReplies());
    EXPECT_FALSE(OSCTestVersion::component(QStringLiteral("v"), {})->requireMultipleReplies());
    EXPECT_EQ(OSCTestVersion::component(QStringLiteral("v"), {}, true)->description(), QStringLiteral("<OSCTestVersion \"v\" args: 0>"));
}

}  // namespace
