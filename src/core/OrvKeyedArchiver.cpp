/*
 * Turns a graph of QVariants into a keyed archive by building a property list tree and writing it
 * out once at the end. uidFor is the centre: it appends an object to "$objects" and returns its
 * index, and the encode methods store that index, or a plain number, under a key of the dictionary
 * on top of m_stack. An object's own encode function calls back into those methods while its
 * dictionary is on the stack. finishEncoding then fills in the conditional references, writes the
 * bytes and frees the tree, after which the archiver must not be used to encode.
 */
#include "core/OrvKeyedArchiver.h"

#include "core/OrvBinaryPlistWriter.h"
#include "core/OrvNull.h"
#include "log/TLog.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <cstdlib>
#include <limits>

namespace {

// Seconds between the Unix epoch and the reference date of archived dates, 2001-01-01 UTC.
constexpr double referenceDateOffset = 978307200.0;

}  // namespace

// Sets up the two fixed points of the format: "$null" at index 0 of the object list, and the
// "$top" dictionary at the bottom of the stack, where the root object's reference will go.
OrvKeyedArchiver::OrvKeyedArchiver()
    : m_tree(std::make_unique<OrvBinaryPlistTree>())
    , m_objects(m_tree->array())
{
    m_tree->append(m_objects, m_tree->text(QStringLiteral("$null")));
    // Index 0 is taken by "$null", which is why uidFor can return 0 for nil and the first real
    // object gets 1.
    m_count = 1;
    m_stack.push_back(m_tree->dictionary());  // "$top"
}

OrvKeyedArchiver::~OrvKeyedArchiver() = default;

// m_count mirrors the length of the object list, so the value returned is the index of the node
// just added. Appending to m_objects anywhere else would shift the references that follow.
std::uint64_t OrvKeyedArchiver::appendObject(Node node)
{
    m_tree->append(m_objects, node);
    return m_count++;
}

void OrvKeyedArchiver::setItem(const QString& key, Node value) { m_tree->set(m_stack.back(), key, value); }

// Writes a class dictionary the first time a name is met and reuses it from then on. The lookup
// goes by name alone, so the chain passed with the first object of a class is the one that is
// archived.
std::uint64_t OrvKeyedArchiver::classUid(const QString& name, const QStringList& chain)
{
    const auto found = m_classes.constFind(name);
    if (found != m_classes.constEnd()) {
        return *found;
    }
    const Node classes = m_tree->array();
    for (const QString& ancestor : chain) {
        m_tree->append(classes, m_tree->text(ancestor));
    }
    const Node dict = m_tree->dictionary();
    m_tree->set(dict, std::string_view("$classname"), m_tree->text(name));
    m_tree->set(dict, std::string_view("$classes"), classes);
    const std::uint64_t uid = appendObject(dict);
    m_classes.insert(name, uid);
    return uid;
}

// The dictionary is appended while still empty, so a container comes before its contents in
// "$objects". For the list {"a", "a"} the array gets 1, the text 2 and the class 3, and
// "NS.objects" holds 2 twice. The dictionary is not pushed on m_stack, so `fill` has to write to
// `dict` itself.
std::uint64_t OrvKeyedArchiver::encodeContainerObject(const QString& className, const QStringList& chain,
                                                      const std::function<void(Node dict)>& fill)
{
    const Node dict = m_tree->dictionary();
    const std::uint64_t uid = appendObject(dict);
    fill(dict);
    m_tree->set(dict, std::string_view("$class"), m_tree->uid(classUid(className, chain)));
    return uid;
}

// Writes the object if needed and returns its index, with 0 for nil. It calls itself for the
// members of lists and maps, and for replacements.
std::uint64_t OrvKeyedArchiver::uidFor(const QVariant& object)
{
    if (!object.isValid()) {
        return 0;
    }
    const QMetaType type = object.metaType();
    // Strings are held back from the scalar path so that they reach the lookup in m_strings; equal
    // texts then share one object, while equal numbers are each written anew.
    if (type.id() != QMetaType::QString) {
        if (const std::optional<Node> scalar = m_tree->scalar(object)) {
            return appendObject(*scalar);
        }
    }
    switch (type.id()) {
    case QMetaType::QString: {
        const QString text = object.toString();
        const auto found = m_strings.constFind(text);
        if (found != m_strings.constEnd()) {
            return *found;
        }
        const std::uint64_t uid = appendObject(m_tree->text(text));
        m_strings.insert(text, uid);
        return uid;
    }
    case QMetaType::QDateTime: {
        // Milliseconds since 1970 become seconds since 2001: 978307201000 gives 1.0.
        const double seconds = static_cast<double>(object.toDateTime().toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset;
        return encodeContainerObject(QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")},
                                     [this, seconds](Node dict) { m_tree->set(dict, std::string_view("NS.time"), m_tree->real(seconds)); });
    }
    case QMetaType::QUuid: {
        const QByteArray bytes = object.toUuid().toRfc4122();
        return encodeContainerObject(QStringLiteral("NSUUID"), {QStringLiteral("NSUUID"), QStringLiteral("NSObject")}, [this, &bytes](Node dict) {
            m_tree->set(dict, std::string_view("NS.uuidbytes"), m_tree->data(bytes));
        });
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = object.toList();
        return encodeContainerObject(QStringLiteral("NSMutableArray"),
                                     {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")},
                                     [this, &items](Node dict) { m_tree->set(dict, std::string_view("NS.objects"), referencesNode(items)); });
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash is copied into a map, which sorts by key, so its entries are written in a fixed
        // order.
        const QVariantMap map = object.toMap();
        return encodeContainerObject(QStringLiteral("NSMutableDictionary"),
                                     {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")},
                                     [this, &map](Node dict) {
                                         const Node keys = m_tree->array();
                                         const Node values = m_tree->array();
                                         for (auto it = map.cbegin(); it != map.cend(); ++it) {
                                             // The key and its value are appended in the same
                                             // pass, because a reader pairs the two arrays by
                                             // position.
                                             m_tree->append(keys, m_tree->uid(uidFor(it.key())));
                                             m_tree->append(values, m_tree->uid(uidFor(it.value())));
                                         }
                                         m_tree->set(dict, std::string_view("NS.keys"), keys);
                                         m_tree->set(dict, std::string_view("NS.objects"), values);
                                     });
    }
    default:
        break;
    }

    // A null object is a real entry in the archive and differs from an invalid QVariant, which is
    // just reference 0.
    if (type == QMetaType::fromType<OrvNull>()) {
        return encodeContainerObject(QStringLiteral("NSNull"), {QStringLiteral("NSNull"), QStringLiteral("NSObject")}, [](Node) {});
    }

    OrvArchiveClassPtr entry;
    // Stays null for value types, so encodeClassObject does not record them and two equal values
    // are written as two objects.
    const void* identity = nullptr;
    if (type == QMetaType::fromType<OrvCodingPtr>()) {
        const OrvCodingPtr shared = object.value<OrvCodingPtr>();
        if (!shared) {
            return 0;
        }
        identity = shared.get();
        // Also finds an object whose encoding is still under way, so a cycle ends in a reference
        // instead of endless recursion.
        const auto found = m_shared.constFind(identity);
        if (found != m_shared.constEnd()) {
            return *found;
        }
        m_written.push_back(shared);
        const QStringList archivedChain = shared->archivedClassChain();
        // An object that brings its own class chain is written under the chain's first name, and
        // the registry is not asked.
        if (!archivedChain.isEmpty()) {
            return encodeClassObject(archivedChain.first(), archivedChain, identity, [&] { shared->encodeWithCoder(*this); });
        }
        entry = OrvArchiveRegistry::classNamed(shared->classNameForCoder());
    } else {
        entry = OrvArchiveRegistry::classForValueType(type);
    }
    // One value that cannot be written does not stop the archive: it becomes nil, and the flag
    // lets the caller find out.
    if (!entry || !entry->encode) {
        m_unarchivable = true;
        TLog::error(QStringLiteral("Error: cannot archive a value of type %1; it is written as nil.")
                        .arg(QString::fromLatin1(type.name() ? type.name() : "unknown")));
        return 0;
    }

    if (entry->replacementForCoder) {
        const QVariant replacement = entry->replacementForCoder(object);
        // A replacement of the same type would come back to this point and recurse without end.
        // All shared objects have the type OrvCodingPtr, so a shared object can be replaced by a
        // value but not by another shared object.
        if (replacement.metaType() == type) {
            m_unarchivable = true;
            TLog::error(QStringLiteral("Error: the archive replacement of %1 is of the same class; it is written as nil.").arg(entry->name));
            return 0;
        }
        return uidFor(replacement);
    }

    return encodeClassObject(entry->name, entry->chain, identity, [&] { entry->encode(object, *this); });
}

std::uint64_t OrvKeyedArchiver::encodeClassObject(const QString& className, const QStringList& chain, const void* identity,
                                                  const std::function<void()>& encode)
{
    const Node dict = m_tree->dictionary();
    const std::uint64_t uid = appendObject(dict);
    // Recorded before `encode` runs, so that references back to this object from its own members
    // find its index.
    if (identity != nullptr) {
        m_shared.insert(identity, uid);
    }
    // Makes this dictionary the target of the encode methods that `encode` calls. The pop has to
    // match, or the owner's remaining keys would land in this object.
    m_stack.push_back(dict);
    encode();
    m_stack.pop_back();
    m_tree->set(dict, std::string_view("$class"), m_tree->uid(classUid(className, chain)));
    return uid;
}

void OrvKeyedArchiver::encodeObject(const QVariant& object, const QString& key)
{
    // The index is worked out first; uidFor may push and pop dictionaries, and leaves the owner's
    // on top again for setItem.
    const std::uint64_t uid = uidFor(object);
    setItem(key, m_tree->uid(uid));
}

void OrvKeyedArchiver::encodeConditionalObject(const QVariant& object, const QString& key)
{
    if (object.metaType() != QMetaType::fromType<OrvCodingPtr>()) {
        encodeObject(object, key);
        return;
    }
    const OrvCodingPtr shared = object.value<OrvCodingPtr>();
    const auto found = shared ? m_shared.constFind(shared.get()) : m_shared.constEnd();
    if (found != m_shared.constEnd()) {
        setItem(key, m_tree->uid(*found));
        return;
    }
    // Nil stands under the key from the start, so it remains if the object is never written.
    // finishEncoding replaces it otherwise.
    setItem(key, m_tree->uid(0));
    if (shared) {
        // Held until the end, so that its address cannot be taken by another object.
        m_pending.push_back({m_stack.back(), key, shared});
    }
}

OrvKeyedArchiver::Node OrvKeyedArchiver::referencesNode(const QVariantList& objects)
{
    const Node uids = m_tree->array();
    for (const QVariant& object : objects) {
        m_tree->append(uids, m_tree->uid(uidFor(object)));
    }
    return uids;
}

void OrvKeyedArchiver::encodeObjectReferences(const QVariantList& objects, const QString& key)
{
    setItem(key, referencesNode(objects));
}

void OrvKeyedArchiver::encodeBool(bool value, const QString& key) { setItem(key, m_tree->boolean(value)); }

void OrvKeyedArchiver::encodeInt32(std::int32_t value, const QString& key)
{
    // Widened with its sign, so -1 has the same 64-bit pattern as when it comes through
    // encodeInt64.
    setItem(key, m_tree->integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

void OrvKeyedArchiver::encodeInt64(std::int64_t value, const QString& key)
{
    setItem(key, m_tree->integer(static_cast<std::uint64_t>(value)));
}

void OrvKeyedArchiver::encodeDouble(double value, const QString& key) { setItem(key, m_tree->real(value)); }

// Encodes the root and assembles the outer dictionary. A second call logs an error and returns an
// empty array, as the tree is gone by then.
QByteArray OrvKeyedArchiver::finishEncoding(const QVariant& root)
{
    if (m_finished) {
        TLog::error(QStringLiteral("Error: a keyed archiver was asked to finish twice."));
        return {};
    }
    encodeObject(root, QStringLiteral("root"));
    m_finished = true;
    // Just now is it known which objects were written; a pending object that is not found keeps
    // its nil.
    for (const PendingReference& pending : m_pending) {
        const auto found = m_shared.constFind(pending.object.get());
        if (found != m_shared.constEnd()) {
            m_tree->set(pending.dict, pending.key, m_tree->uid(*found));
        }
    }
    m_pending.clear();
    m_written.clear();

    const Node archive = m_tree->dictionary();
    m_tree->set(archive, std::string_view("$archiver"), m_tree->text(QStringLiteral("NSKeyedArchiver")));
    m_tree->set(archive, std::string_view("$version"), m_tree->integer(100000));
    // The bottom of the stack is "$top", so it has to be read before the stack is cleared.
    m_tree->set(archive, std::string_view("$top"), m_stack.front());
    m_tree->set(archive, std::string_view("$objects"), m_objects);
    m_stack.clear();

    QByteArray result = m_tree->binaryData(archive);
    m_tree.reset();
    return result;
}

QByteArray OrvKeyedArchiver::archivedData(const QVariant& root, bool* ok)
{
    OrvKeyedArchiver archiver;
    QByteArray data = archiver.finishEncoding(root);
    // Data may be returned even when `ok` is false: a value that was written as nil does not empty
    // the archive.
    if (ok != nullptr) {
        *ok = !archiver.hadUnarchivableValue() && !data.isEmpty();
    }
    return data;
}
