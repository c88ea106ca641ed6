/*
 * Checks the descriptions of OSC methods and the tables that look them up by key. Factories build
 * a method from a key, type, access level and options, and dictionaryFromMethodsArray gathers
 * methods into a table that can in turn be the children of a namespace. Copies with changed access
 * are made for a whole tree and leave the source as it was. That matters because a subclass table
 * shares its inherited entries with the base table.
 */
#include "RemoteTestSupport.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace remotetest;
using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Level = RemoteAccessLevel;

// An option that is not given differs from one set to false. Left out, undo follows the type, so
// readwrite has it and an action does not; given, it wins in both directions, as the two cases
// with an explicit value show.
TEST(OscMethod, UndoFollowsTheTypeUnlessNamedExplicitly)
{
    struct Case {
        const char* what;
        TovraOSCMethodPtr method;
        bool undoable;
    };
    const Case cases[] = {
        {"readwrite", M::methodWithKey(QStringLiteral("a"), Type::ReadWrite, Level::Edit), true},
        {"readonly", M::methodWithKey(QStringLiteral("a"), Type::ReadOnly, Level::View), false},
        {"action", M::methodWithKey(QStringLiteral("a"), Type::Action, Level::Control), false},
        {"action with undo", M::methodWithKey(QStringLiteral("a"), Type::Action, Level::Control, {.supportsUndo = true}), true},
        {"readwrite without undo", M::methodWithKey(QStringLiteral("a"), Type::ReadWrite, Level::Edit, {.supportsUndo = false}), false},
        {"namespace", M::namespaceWithKey(QStringLiteral("a")), false},
        {"selector", M::selectorWithKey(QStringLiteral("a")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.method->supportsUndo(), c.undoable);
    }
}

TEST(OscMethod, FactoriesGiveTheDocumentedDefaults)
{
    const TovraOSCMethodPtr plain = M::methodWithKey(QStringLiteral("name"), Type::ReadWrite, Level::Edit);
    // A plain method is prohibited in live use unless an option opens it, whereas a namespace
    // needs no access at either level. A namespace that was closed by default would get in the way
    // of the methods below it.
    EXPECT_EQ(plain->liveAccessRequired(), Level::Prohibited);
    EXPECT_FALSE(plain->supportsInternalQuery());
    EXPECT_FALSE(plain->supportsRelativeSetter());
    EXPECT_FALSE(plain->hasChildMethods());
    EXPECT_TRUE(plain->transitionalStateKeys().isEmpty());
    EXPECT_TRUE(plain->notes().isNull());
    EXPECT_FALSE(plain->isDeprecated());
    EXPECT_EQ(plain->description(),
              QStringLiteral("<TovraOSCMethod /name - readwrite, access: edit / live: prohibited, query: NO, +/-: NO, undoable: YES>"));

    const TovraOSCMethodPtr space = M::namespaceWithKey(QStringLiteral("playlist"), TovraOSCMethodTable());
    EXPECT_EQ(space->type(), Type::Namespace);
    EXPECT_EQ(space->accessRequired(), Level::None);
    EXPECT_EQ(space->liveAccessRequired(), Level::None);
    EXPECT_FALSE(space->hasChildMethods()) << "an empty children map is no children";

    // The selector becomes an ordinary child stored under its own key, here cue_number. With a
    // null selector key no child is added, so hasChildMethods stays false.
    const TovraOSCMethodPtr selecting = M::namespaceWithTargetSelector(QStringLiteral("cue"), QStringLiteral("cue_number"));
    ASSERT_EQ(selecting->childMethods().size(), 1);
    EXPECT_EQ(selecting->childMethods().find(QStringLiteral("cue_number"))->type(), Type::Selector);
    EXPECT_FALSE(M::namespaceWithTargetSelector(QStringLiteral("cue"), QString())->hasChildMethods());

    EXPECT_EQ(M::stringForType(Type::Unset), QStringLiteral("unknown"));
    // A value outside the enumeration must still give a usable text, so the name lookups need a
    // fallback for numbers they do not know.
    EXPECT_EQ(M::stringForType(static_cast<Type>(6)), QStringLiteral("unknown"));
    EXPECT_EQ(M::stringForType(Type::Selector), QStringLiteral("selector"));
    EXPECT_EQ(remoteAccessLevelName(static_cast<Level>(6)), QString(QLatin1String("")));
    EXPECT_EQ(remoteAccessLevelName(Level::EditOrControl), QStringLiteral("edit or control"));
}

TEST(OscMethod, ReadOnlyCopyLowersTheWholeTree)
{
    // The tree covers the different things the copy must lower: an action, a readwrite method with
    // live access and transitional keys, and a method two levels down that a copy of the direct
    // children alone would leave writable.
    const TovraOSCMethodPtr tree = M::namespaceWithKey(
        QStringLiteral("timecode"),
        M::dictionaryFromMethodsArray({
            M::methodWithKey(QStringLiteral("reset"), Type::Action, Level::Control),
            M::methodWithKey(QStringLiteral("value"), Type::ReadWrite, Level::Edit,
                             {.liveAccessRequired = Level::EditOrControl, .transitionalStateKeys = {QStringLiteral("value")}}),
            M::namespaceWithKey(QStringLiteral("inner"), M::dictionaryFromMethodsArray({M::methodWithKey(QStringLiteral("deep"), Type::ReadWrite, Level::Control)})),
        }));
    // Levels above view come down to view, but the None of the namespace is not raised to it.
    // Assigning view to every node would demand more access than before.
    const TovraOSCMethodPtr copy = tree->readOnlyCopy();
    EXPECT_EQ(copy->type(), Type::Namespace);
    EXPECT_EQ(copy->accessRequired(), Level::None) << "levels up to view stay";

    const TovraOSCMethodPtr reset = copy->childMethods().find(QStringLiteral("reset"));
    EXPECT_EQ(reset->type(), Type::ReadOnly);
    EXPECT_EQ(reset->accessRequired(), Level::View);
    // Type and level are not enough: undo and the transitional state keys belong to changing a
    // value, so they must not survive in a read-only copy.
    EXPECT_FALSE(reset->supportsUndo());
    const TovraOSCMethodPtr value = copy->childMethods().find(QStringLiteral("value"));
    EXPECT_EQ(value->liveAccessRequired(), Level::View);
    EXPECT_TRUE(value->transitionalStateKeys().isEmpty());
    const TovraOSCMethodPtr deep = copy->childMethods().find(QStringLiteral("inner"))->childMethods().find(QStringLiteral("deep"));
    EXPECT_EQ(deep->type(), Type::ReadOnly);
    EXPECT_EQ(deep->accessRequired(), Level::View);

    EXPECT_EQ(tree->childMethods().find(QStringLiteral("reset"))->type(), Type::Action) << "the original is untouched";

    // Here the given level replaces the old one throughout the tree, including deep, whose own
    // live level was left at the default.
    const TovraOSCMethodPtr live = tree->copyWithLiveAccessRequired(Level::Control);
    EXPECT_EQ(live->liveAccessRequired(), Level::Control);
    EXPECT_EQ(live->childMethods().find(QStringLiteral("inner"))->childMethods().find(QStringLiteral("deep"))->liveAccessRequired(), Level::Control);
    EXPECT_EQ(tree->childMethods().find(QStringLiteral("value"))->liveAccessRequired(), Level::EditOrControl);
}

// Two methods are equal when they behave alike. Notes and the deprecation build only inform, so
// they must stay out of both the comparison and the hash; equal objects with different hashes
// would break hashed containers.
TEST(OscMethod, EqualityIgnoresNotesAndDeprecationButNotKeysOrChildren)
{
    const auto name = [](const TovraOSCMethodOptions& options) {
        return M::methodWithKey(QStringLiteral("name"), Type::ReadWrite, Level::Edit, options);
    };
    const TovraOSCMethodPtr plain = name({});
    const TovraOSCMethodPtr noted = name({.notes = QStringLiteral("old"), .deprecatedBuildNumber = 5000});
    // The pointers are dereferenced to compare contents, as these are two separate objects.
    EXPECT_EQ(*plain, *noted);
    EXPECT_EQ(plain->hash(), noted->hash());

    // Each entry departs from plain in one respect only, so a field dropped from the comparison
    // makes exactly its own entry fail. The last differs just in the case of its key.
    const TovraOSCMethodPtr different[] = {
        name({.transitionalStateKeys = {QStringLiteral("name")}}),
        name({.liveAccessRequired = Level::Edit}),
        name({.supportsUndo = false}),
        name({.childMethods = M::dictionaryFromMethodsArray({M::selectorWithKey(QStringLiteral("x"))})}),
        M::methodWithKey(QStringLiteral("Name"), Type::ReadWrite, Level::Edit),
    };
    for (const TovraOSCMethodPtr& other : different) {
        EXPECT_FALSE(*plain == *other) << other->description().toStdString();
    }
}

TEST(OscMethodTable, ASubclassReplacesAndExtendsOnlyItsOwnTable)
{
    const TovraOSCMethodTable& base = FakeCue::classOscMethods();
    const TovraOSCMethodTable& sub = FakeGroupCue::classOscMethods();
    // Comparing addresses shows that repeated calls return the same table, not an equal one built
    // anew, which lets callers keep references to it.
    EXPECT_EQ(&base, &FakeCue::classOscMethods()) << "made once";

    EXPECT_EQ(sub.find(QStringLiteral("name"))->type(), Type::ReadOnly);
    EXPECT_EQ(base.find(QStringLiteral("name"))->type(), Type::ReadWrite);
    EXPECT_NE(sub.find(QStringLiteral("children")), nullptr);
    EXPECT_EQ(base.find(QStringLiteral("children")), nullptr);
    // This compares the pointers themselves, so an equal copy of start would not do. Sharing is
    // sound as long as a method is not altered through one of the tables.
    EXPECT_EQ(sub.find(QStringLiteral("start")), base.find(QStringLiteral("start"))) << "inherited entries are shared";
    // The subclass replaces name and adds children, so the size grows by one and not by two.
    EXPECT_EQ(sub.size(), base.size() + 1);
    EXPECT_EQ(base.find(QStringLiteral("Name")), nullptr) << "keys are case-sensitive";

    // Three methods give two entries, because both with key "a" fall on the same place. The order
    // of the array therefore decides which one is found.
    const TovraOSCMethodTable table = M::dictionaryFromMethodsArray({
        M::methodWithKey(QStringLiteral("a"), Type::ReadOnly, Level::View),
        M::methodWithKey(QStringLiteral("a"), Type::Action, Level::Control),
        M::methodWithKey(QString(QLatin1String("")), Type::ReadOnly, Level::View),
    });
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.find(QStringLiteral("a"))->type(), Type::Action) << "the later entry wins";
    EXPECT_NE(table.find(QString(QLatin1String(""))), nullptr) << "the empty key is an ordinary key";
    EXPECT_TRUE(M::dictionaryFromMethodsArray({}).isEmpty());
}
