#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvBinaryPlistWriter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Writes a keyed archive: a binary property list with "$archiver" = "NSKeyedArchiver",
// "$version" = 100000, "$top" and "$objects", objects referenced by UID and each
// object's class named in a "$class" dictionary. Readers of that format on any platform
// read what this writes.
//
// Values are QVariants: QString, bool, integers and doubles, QByteArray, QDateTime,
// QUuid, QVariantList and QStringList, QVariantMap (string keys), OrvNull, values of
// registered value classes, and shared objects (OrvCodingPtr). A shared object that is
// encoded twice is written once and referenced twice.
class OrvKeyedArchiver {
public:
    OrvKeyedArchiver();
    ~OrvKeyedArchiver();
    OrvKeyedArchiver(const OrvKeyedArchiver&) = delete;
    OrvKeyedArchiver& operator=(const OrvKeyedArchiver&) = delete;

    // An invalid QVariant writes the archive's nil reference.
    void encodeObject(const QVariant& object, const QString& key);
    template <typename T>
    void encodeValue(const T& value, const QString& key)
    {
        orvArchiveClassName<T>();
        encodeObject(QVariant::fromValue(value), key);
    }
    // A shared object written only by reference: the key names it when the object is
    // written elsewhere in the same archive (before or after), and holds nil otherwise.
    // Other values are written as encodeObject writes them.
    void encodeConditionalObject(const QVariant& object, const QString& key);
    // A list of objects written in place as their references (as a dictionary keeps its
    // keys and objects), not as an array object.
    void encodeObjectReferences(const QVariantList& objects, const QString& key);
    void encodeBool(bool value, const QString& key);
    void encodeInt32(std::int32_t value, const QString& key);
    void encodeInt64(std::int64_t value, const QString& key);
    void encodeDouble(double value, const QString& key);

    // The finished archive with the object under the root key "root". The archiver can
    // be used once.
    QByteArray finishEncoding(const QVariant& root);

    // True when some value could not be archived (it was written as nil and logged).
    bool hadUnarchivableValue() const { return m_unarchivable; }

    // One call: the archive of a root object.
    static QByteArray archivedData(const QVariant& root, bool* ok = nullptr);

private:
    using Node = OrvBinaryPlistTree::Node;
    std::uint64_t uidFor(const QVariant& object);
    std::uint64_t appendObject(Node node);
    std::uint64_t classUid(const QString& name, const QStringList& chain);
    std::uint64_t encodeContainerObject(const QString& className, const QStringList& chain,
                                        const std::function<void(Node dict)>& fill);
    // An object of a class: its dictionary, filled by `encode` with the dictionary current.
    std::uint64_t encodeClassObject(const QString& className, const QStringList& chain, const void* identity,
                                    const std::function<void()>& encode);
    // A new array of the references of the objects, each written first.
    Node referencesNode(const QVariantList& objects);
    void setItem(const QString& key, Node value);

    // Freed once the archive is written: a large archive's tree is most of its memory.
    std::unique_ptr<OrvBinaryPlistTree> m_tree;
    Node m_objects = 0;
    std::vector<Node> m_stack;
    QHash<QString, std::uint64_t> m_classes;
    QHash<QString, std::uint64_t> m_strings;
    // Objects are known by address, so each one written is held until the archive is
    // done: an object made for one key and freed after it (a getter's fresh copy) would
    // otherwise leave its address to the next one, which would be written as a reference
    // to the first.
    QHash<const void*, std::uint64_t> m_shared;
    std::vector<OrvCodingPtr> m_written;
    // Conditional references not yet written: the dictionary and key that wait for the
    // object, filled in when the archive is finished.
    struct PendingReference {
        Node dict;
        QString key;
        OrvCodingPtr object;
    };
    std::vector<PendingReference> m_pending;
    std::uint64_t m_count = 0;
    bool m_unarchivable = false;
    bool m_finished = false;
};
