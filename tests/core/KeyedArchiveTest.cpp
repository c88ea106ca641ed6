/*
 * Writes object graphs to keyed archives and reads them back, checking values, identity and
 * references. The test classes store themselves key by key in encodeWithCoder and are rebuilt by a
 * static initWithCoder, which must ask for the same keys. Reading takes two steps: an unarchiver
 * is made from the finished data, then the root is decoded with a set of permitted class names.
 * Other tests cover shared objects, cycles, conditional references and objects whose address is
 * used again during writing.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNull.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <new>

namespace {

// The class names that the plain values are archived under. It is the default permission set of
// the helper below, so a new kind of plain value in a test needs its class here.
const QSet<QString> plainClasses{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"),
                                 QStringLiteral("NSDate"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                                 QStringLiteral("NSNull"), QStringLiteral("NSUUID")};

// Returns an invalid variant if the archive can't be opened. The caller's error is set only when
// decoding the root reports one and otherwise keeps its content.
QVariant roundTrip(const QVariant& value, const QSet<QString>& allowed = plainClasses, OrvError* error = nullptr)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(value, &ok);
    EXPECT_TRUE(ok);
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        ADD_FAILURE() << failure.message().toStdString();
        return {};
    }
    const QVariant decoded = unarchiver->decodeRootObjectOfClasses(allowed);
    // Copied out because the unarchiver, which holds the error, is gone when this function
    // returns.
    if (error != nullptr && unarchiver->error()) {
        *error = *unarchiver->error();
    }
    return decoded;
}

// A shared object that knows its parent, as a cue knows its group.
class TreeNode : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("TestTreeNode"); }
    QString classNameForCoder() const override { return orvArchiveClassName<TreeNode>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeObject(name, QStringLiteral("name"));
        QVariantList list;
        for (const auto& child : children) {
            // Wrapped as the base pointer type, so that the variant does not depend on the
            // concrete class.
            list.append(QVariant::fromValue(OrvCodingPtr(child)));
        }
        coder.encodeObject(list, QStringLiteral("children"));
        // The parent is written as an ordinary object while it is still being written itself.
        // Writing ends only because the archiver recognises it and stores a reference instead of
        // starting again. Without a living parent the key gets an empty value.
        coder.encodeObject(parent.lock() ? QVariant::fromValue(OrvCodingPtr(parent.lock())) : QVariant(), QStringLiteral("parent"));
    }
    static std::shared_ptr<TreeNode> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto node = std::make_shared<TreeNode>();
        // The node's own class must be permitted, since children and parent are nodes too, and
        // NSArray is needed for the list that holds the children.
        const QSet<QString> classes{QStringLiteral("NSString"), QStringLiteral("NSArray"), orvArchiveClassName<TreeNode>()};
        node->name = coder.decodeString(QStringLiteral("name"));
        for (const QVariant& item : coder.decodeObjectOfClasses(classes, QStringLiteral("children")).toList()) {
            // Items that are no nodes are left out silently, so tests must check the number of
            // children before they index them.
            if (auto child = orvObjectCast<TreeNode>(item)) {
                node->children.push_back(child);
            }
        }
        // Records only whether a parent came back. The pointer itself is not restored, so the
        // parent of a decoded node stays empty.
        node->parentWasRead = coder.decodeObjectOfClasses(classes, QStringLiteral("parent")).isValid();
        return node;
    }
    QString name;
    std::vector<std::shared_ptr<TreeNode>> children;
    // Weak because the parent owns its children. A strong pointer back would keep both alive for
    // good.
    std::weak_ptr<TreeNode> parent;
    bool parentWasRead = false;
};

// A node that names another only by reference, as a cue names its target.
class LinkNode : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("TestLinkNode"); }
    QString classNameForCoder() const override { return orvArchiveClassName<LinkNode>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeObject(name, QStringLiteral("name"));
        // Without a living buddy no key is written at all. With one that the archive does not
        // hold, the key is there but names nothing, and the reading side tells the two apart.
        if (const auto other = buddy.lock()) {
            coder.encodeConditionalObject(QVariant::fromValue(OrvCodingPtr(other)), QStringLiteral("buddy"));
        }
        QVariantList list;
        for (const auto& child : children) {
            list.append(QVariant::fromValue(OrvCodingPtr(child)));
        }
        coder.encodeObject(list, QStringLiteral("children"));
    }
    static std::shared_ptr<LinkNode> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto node = std::make_shared<LinkNode>();
        const QSet<QString> classes{QStringLiteral("NSString"), QStringLiteral("NSArray"), orvArchiveClassName<LinkNode>()};
        node->name = coder.decodeString(QStringLiteral("name"));
        // Asked separately because an absent key and an empty reference both decode to no object.
        node->hasBuddyKey = coder.containsValueForKey(QStringLiteral("buddy"));
        // The buddy is decoded before the children, so it may be built here before its own place
        // in a list is reached. Both places must then give the same object.
        node->readBuddy = orvObjectCast<LinkNode>(coder.decodeObjectOfClasses(classes, QStringLiteral("buddy")));
        for (const QVariant& item : coder.decodeObjectOfClasses(classes, QStringLiteral("children")).toList()) {
            if (auto child = orvObjectCast<LinkNode>(item)) {
                node->children.push_back(child);
            }
        }
        return node;
    }
    static std::shared_ptr<LinkNode> make(const QString& name)
    {
        auto node = std::make_shared<LinkNode>();
        node->name = name;
        return node;
    }
    QString name;
    // Weak, so nodes can name each other in a circle without owning one another. The target must
    // still be alive when the archive is written.
    std::weak_ptr<LinkNode> buddy;
    std::vector<std::shared_ptr<LinkNode>> children;
    bool hasBuddyKey = false;
    // Kept apart from the buddy and strong, so that a decoded target stays alive even if no list
    // of children holds it.
    std::shared_ptr<LinkNode> readBuddy;
};

}  // namespace

// Hands out the first free one of a few slots, so that an object freed is followed at
// once by another at its address, which the sanitizer's allocator never does.
template <typename T>
struct SlotAllocator {
    using value_type = T;
    // Must hold the object together with the control block that allocate_shared places beside it.
    // The assertion in allocate stops the build if it does not fit.
    static constexpr std::size_t slotSize = 512;
    // More than the eight children written below, so there is room even if the archiver keeps them
    // all alive until it is done.
    static constexpr std::size_t slotCount = 16;
    struct Slots {
        // The slot size is a multiple of the strictest standard alignment, so aligning the first
        // slot aligns the others too.
        alignas(std::max_align_t) unsigned char bytes[slotCount][slotSize];
        bool used[slotCount] = {};
    };
    // There is one pool for each type T. A shared pointer allocates and frees with the same
    // rebound type, so both calls reach the same pool.
    static Slots& slots()
    {
        static Slots shared;
        return shared;
    }
    SlotAllocator() = default;
    // Needed because allocate_shared converts the allocator to one for its internal block type.
    // There is no state to copy.
    template <typename U>
    SlotAllocator(const SlotAllocator<U>&) {}
    // Searches from the front, so the slot freed last is reused at once if those before it are
    // taken. Requests for more than one object, or with no slot left, throw as the standard
    // allocator does.
    T* allocate(std::size_t n)
    {
        static_assert(sizeof(T) <= slotSize);
        if (n != 1) {
            throw std::bad_alloc();
        }
        for (std::size_t i = 0; i < slotCount; ++i) {
            if (!slots().used[i]) {
                slots().used[i] = true;
                return reinterpret_cast<T*>(slots().bytes[i]);
            }
        }
        throw std::bad_alloc();
    }
    // The slot is found by its address, and only its flag is cleared. An address from elsewhere
    // frees nothing.
    void deallocate(T* p, std::size_t)
    {
        for (std::size_t i = 0; i < slotCount; ++i) {
            if (reinterpret_cast<unsigned char*>(p) == slots().bytes[i]) {
                slots().used[i] = false;
            }
        }
    }
    // Allocators hold no state of their own, so memory taken through one may be returned through
    // another.
    template <typename U>
    bool operator==(const SlotAllocator<U>&) const { return true; }
};

// A node whose children are made afresh each time it is written, as a getter that hands
// out a new default object does: each one is freed as soon as it is written.
class FreshChildrenNode : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("TestFreshChildrenNode"); }
    QString classNameForCoder() const override { return orvArchiveClassName<FreshChildrenNode>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        for (int i = 0; i < 8; ++i) {
            auto child = std::allocate_shared<LinkNode>(SlotAllocator<LinkNode>());
            child->name = QString::number(i);
            // The child is moved into the variant, so this function keeps no owner. Unless the
            // archiver holds on to it, child 0 leaves slot 0 at the end of the statement and child
            // 1 is made at the same address. An archiver that knows objects by address alone would
            // then write child 1 as child 0.
            coder.encodeObject(QVariant::fromValue(OrvCodingPtr(std::move(child))), QStringLiteral("child%1").arg(i));
        }
    }
    static std::shared_ptr<FreshChildrenNode> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto node = std::make_shared<FreshChildrenNode>();
        const QSet<QString> classes{orvArchiveClassName<LinkNode>()};
        for (int i = 0; i < 8; ++i) {
            const auto child = orvObjectCast<LinkNode>(coder.decodeObjectOfClasses(classes, QStringLiteral("child%1").arg(i)));
            // A child that can't be read leaves an empty name, so the later names keep their
            // positions.
            node->names.append(child ? child->name : QString());
        }
        return node;
    }
    QStringList names;
};

// A conditional reference names the object when the archive holds it anyway, written
// before or after the reference, and is nil without writing the object otherwise.
TEST(KeyedArchive, ConditionalReferencesNameOnlyObjectsTheArchiveHolds)
{
    auto root = LinkNode::make(QStringLiteral("root"));
    auto first = LinkNode::make(QStringLiteral("first"));
    auto second = LinkNode::make(QStringLiteral("second"));
    auto third = LinkNode::make(QStringLiteral("third"));
    auto outside = LinkNode::make(QStringLiteral("outside, not archived"));
    root->children = {first, second, third};
    first->buddy = third;   // written after the reference
    third->buddy = second;  // written before it
    // The local pointer keeps this object alive, so the reference is offered to the archiver and
    // it is the archiver that must decide against writing the object.
    root->buddy = outside;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(root)));
    // The name is plain ASCII, which a property list stores byte for byte, so a search in the raw
    // data would find it.
    EXPECT_FALSE(data.contains("outside, not archived"));

    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(unarchiver);
    // Only the root's class is permitted here. The strings and lists inside are covered by the set
    // that initWithCoder passes itself.
    const auto read = orvObjectCast<LinkNode>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<LinkNode>()}));
    ASSERT_TRUE(read) << (unarchiver->error() ? unarchiver->error()->message().toStdString() : std::string());
    ASSERT_EQ(read->children.size(), 3U);
    // These compare pointers, not names: a second copy of the third node with the same content
    // would fail.
    EXPECT_EQ(read->children[0]->readBuddy, read->children[2]);
    EXPECT_EQ(read->children[2]->readBuddy, read->children[1]);
    EXPECT_FALSE(read->children[1]->hasBuddyKey);
    // The key was written because the buddy was alive, yet it reads as no object because the
    // archive does not hold it.
    EXPECT_TRUE(read->hasBuddyKey);
    EXPECT_EQ(read->readBuddy, nullptr);
}

TEST(KeyedArchive, BackReferencesOfSharedObjectsReadAsNoneAndSharedObjectsStayShared)
{
    auto group = std::make_shared<TreeNode>();
    group->name = QStringLiteral("group");
    auto cue = std::make_shared<TreeNode>();
    cue->name = QStringLiteral("cue");
    // Group and cue now refer to each other, and the cue stands twice in the list. That tests the
    // cycle and the sharing in one archive.
    cue->parent = group;
    group->children = {cue, cue};

    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver =
        OrvKeyedUnarchiver::forReadingFromData(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(group))), &error);
    ASSERT_TRUE(unarchiver.has_value());
    const auto decoded = orvObjectCast<TreeNode>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<TreeNode>()}));
    ASSERT_TRUE(decoded) << (unarchiver->error() ? unarchiver->error()->message().toStdString() : std::string());
    ASSERT_EQ(decoded->children.size(), 2U);
    EXPECT_EQ(decoded->children[0], decoded->children[1]);
    EXPECT_EQ(decoded->children[0]->name, QStringLiteral("cue"));
    // The group is not finished while its cue is being decoded, so the reference back to it gives
    // nothing, and this is not treated as an error.
    EXPECT_FALSE(decoded->children[0]->parentWasRead);
}

TEST(KeyedArchive, PlainValuesAndCollectionsRoundTrip)
{
    // The 123 milliseconds would be lost if dates were kept in whole seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123LL, QTimeZone::utc());
    const QVariantMap nested{
        {QStringLiteral("name"), QStringLiteral("Cue 1 — «Overture»")},
        {QStringLiteral("count"), 42},
        {QStringLiteral("negative"), -5},
        {QStringLiteral("big"), qlonglong(-9'000'000'000'000LL)},
        {QStringLiteral("level"), -3.5},
        {QStringLiteral("on"), true},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xFF", 3)},
        {QStringLiteral("when"), when},
        {QStringLiteral("nothing"), OrvNull::value()},
        {QStringLiteral("id"), QUuid::fromString(QStringLiteral("{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"))},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantList{3.0}, QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
        {QStringLiteral("empty"), QVariantMap{}},
    };
    const QVariant decoded = roundTrip(nested);
    // Checked first because toMap gives an empty map for other types, which would hide the real
    // cause behind many failed comparisons.
    ASSERT_EQ(decoded.metaType(), QMetaType::fromType<QVariantMap>());
    const QVariantMap map = decoded.toMap();
    // Maps keep their keys sorted, so this finds both missing and additional keys. The loop below
    // looks only at the expected ones.
    EXPECT_EQ(map.keys(), nested.keys());
    for (auto it = nested.cbegin(); it != nested.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(map.value(it.key()), it.value());
    }
    // A missing key gives an invalid variant, so this confirms that the null object itself was
    // stored and read.
    EXPECT_TRUE(OrvNull::isNull(map.value(QStringLiteral("nothing"))));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), when);
}

// Objects made and freed while the archive is written keep their own contents: one that
// takes the address of an earlier one is not written as a reference to it.
TEST(KeyedArchive, ObjectsFreedWhileWritingAreEachWrittenWithTheirOwnContents)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::make_shared<FreshChildrenNode>())));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(unarchiver);
    const auto read = orvObjectCast<FreshChildrenNode>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<FreshChildrenNode>()}));
    ASSERT_TRUE(read);
    QStringList expected;
    for (int i = 0; i < 8; ++i) {
        expected.append(QString::number(i));
    }
    // A child taken for an earlier one at the same address would repeat that one's name, for
    // example 0 in place of 1.
    EXPECT_EQ(read->names, expected);
}

