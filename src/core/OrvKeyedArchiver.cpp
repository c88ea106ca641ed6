#include "core/OrvKeyedArchiver.h"

#include "core/OrvBinaryPlistWriter.h"
#include "core/OrvNull.h"
#include "core/OrvPlistNodes.h"
#include "log/TLog.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>

namespace {

// Seconds between the Unix epoch and the reference date of archived dates, 2001-01-01 UTC.
constexpr double referenceDateOffset = 978307200.0;

plist_t newString(const QString& text)
{
    return plist_new_string(text.toUtf8().constData());
}

}  // namespace

OrvKeyedArchiver::OrvKeyedArchiver()
    : m_objects(plist_new_array())
{
    plist_array_append_item(static_cast<plist_t>(m_objects), plist_new_string("$null"));
    m_count = 1;
    m_stack.push_back(plist_new_dict());  // "$top"
}

OrvKeyedArchiver::~OrvKeyedArchiver()
{
    if (!m_finished) {
        plist_free(static_cast<plist_t>(m_objects));
        plist_free(static_cast<plist_t>(m_stack.front()));
    }
}

std::uint64_t OrvKeyedArchiver::appendObject(Node node)
{
    plist_array_append_item(static_cast<plist_t>(m_objects), static_cast<plist_t>(node));
    return m_count++;
}

void OrvKeyedArchiver::setItem(const QString& key, Node value)
{
    plist_dict_set_item(static_cast<plist_t>(m_stack.back()), key.toUtf8().constData(), static_cast<plist_t>(value));
}

std::uint64_t OrvKeyedArchiver::classUid(const QString& name, const QStringList& chain)
{
    const auto found = m_classes.constFind(name);
    if (found != m_classes.constEnd()) {
        return *found;
    }
    plist_t classes = plist_new_array();
    for (const QString& ancestor : chain) {
        plist_array_append_item(classes, newString(ancestor));
    }
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$classname", newString(name));
    plist_dict_set_item(dict, "$classes", classes);
    const std::uint64_t uid = appendObject(dict);
    m_classes.insert(name, uid);
    return uid;
}

std::uint64_t OrvKeyedArchiver::encodeContainerObject(const QString& className, const QStringList& chain,
                                                      const std::function<void(Node dict)>& fill)
{
    plist_t dict = plist_new_dict();
    const std::uint64_t uid = appendObject(dict);
    fill(dict);
    plist_dict_set_item(dict, "$class", plist_new_uid(classUid(className, chain)));
    return uid;
}

std::uint64_t OrvKeyedArchiver::uidFor(const QVariant& object)
{
    if (!object.isValid()) {
        return 0;
    }
    const QMetaType type = object.metaType();
    if (type.id() != QMetaType::QString) {
        if (plist_t scalar = orvPlistScalarNode(object)) {
            return appendObject(scalar);
        }
    }
    switch (type.id()) {
    case QMetaType::QString: {
        const QString text = object.toString();
        const auto found = m_strings.constFind(text);
        if (found != m_strings.constEnd()) {
            return *found;
        }
        const std::uint64_t uid = appendObject(newString(text));
        m_strings.insert(text, uid);
        return uid;
    }
    case QMetaType::QDateTime: {
        const double seconds = static_cast<double>(object.toDateTime().toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset;
        return encodeContainerObject(QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")},
                                     [seconds](Node dict) { plist_dict_set_item(static_cast<plist_t>(dict), "NS.time", plist_new_real(seconds)); });
    }
    case QMetaType::QUuid: {
        const QByteArray bytes = object.toUuid().toRfc4122();
        return encodeContainerObject(QStringLiteral("NSUUID"), {QStringLiteral("NSUUID"), QStringLiteral("NSObject")}, [&bytes](Node dict) {
            plist_dict_set_item(static_cast<plist_t>(dict), "NS.uuidbytes", plist_new_data(bytes.constData(), 16));
        });
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = object.toList();
        return encodeContainerObject(QStringLiteral("NSMutableArray"),
                                     {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")},
                                     [this, &items](Node dict) {
                                         plist_dict_set_item(static_cast<plist_t>(dict), "NS.objects",
                                                             static_cast<plist_t>(referencesNode(items)));
                                     });
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = object.toMap();
        return encodeContainerObject(QStringLiteral("NSMutableDictionary"),
                                     {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")},
                                     [this, &map](Node dict) {
                                         plist_t keys = plist_new_array();
                                         plist_t values = plist_new_array();
                                         for (auto it = map.cbegin(); it != map.cend(); ++it) {
                                             plist_array_append_item(keys, plist_new_uid(uidFor(it.key())));
                                             plist_array_append_item(values, plist_new_uid(uidFor(it.value())));
                                         }
                                         plist_dict_set_item(static_cast<plist_t>(dict), "NS.keys", keys);
                                         plist_dict_set_item(static_cast<plist_t>(dict), "NS.objects", values);
                                     });
    }
    default:
        break;
    }

    if (type == QMetaType::fromType<OrvNull>()) {
        return encodeContainerObject(QStringLiteral("NSNull"), {QStringLiteral("NSNull"), QStringLiteral("NSObject")}, [](Node) {});
    }

    OrvArchiveClassPtr entry;
    const void* identity = nullptr;
    if (type == QMetaType::fromType<OrvCodingPtr>()) {
        const OrvCodingPtr shared = object.value<OrvCodingPtr>();
        if (!shared) {
            return 0;
        }
        identity = shared.get();
        const auto found = m_shared.constFind(identity);
        if (found != m_shared.constEnd()) {
            return *found;
        }
        const QStringList archivedChain = shared->archivedClassChain();
        if (!archivedChain.isEmpty()) {
            return encodeClassObject(archivedChain.first(), archivedChain, identity, [&] { shared->encodeWithCoder(*this); });
        }
        entry = OrvArchiveRegistry::classNamed(shared->classNameForCoder());
    } else {
        entry = OrvArchiveRegistry::classForValueType(type);
    }
    if (!entry || !entry->encode) {
        m_unarchivable = true;
        TLog::error(QStringLiteral("Error: cannot archive a value of type %1; it is written as nil.")
                        .arg(QString::fromLatin1(type.name() ? type.name() : "unknown")));
        return 0;
    }

    if (entry->replacementForCoder) {
        const QVariant replacement = entry->replacementForCoder(object);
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
    plist_t dict = plist_new_dict();
    const std::uint64_t uid = appendObject(dict);
    if (identity != nullptr) {
        m_shared.insert(identity, uid);
    }
    m_stack.push_back(dict);
    encode();
    m_stack.pop_back();
    plist_dict_set_item(dict, "$class", plist_new_uid(classUid(className, chain)));
    return uid;
}

void OrvKeyedArchiver::encodeObject(const QVariant& object, const QString& key)
{
    const std::uint64_t uid = uidFor(object);
    setItem(key, plist_new_uid(uid));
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
        setItem(key, plist_new_uid(*found));
        return;
    }
    setItem(key, plist_new_uid(0));
    if (shared) {
        // Held until the end, so that its address cannot be taken by another object.
        m_pending.push_back({m_stack.back(), key, shared});
    }
}

OrvKeyedArchiver::Node OrvKeyedArchiver::referencesNode(const QVariantList& objects)
{
    plist_t uids = plist_new_array();
    for (const QVariant& object : objects) {
        plist_array_append_item(uids, plist_new_uid(uidFor(object)));
    }
    return uids;
}

void OrvKeyedArchiver::encodeObjectReferences(const QVariantList& objects, const QString& key)
{
    setItem(key, referencesNode(objects));
}

void OrvKeyedArchiver::encodeBool(bool value, const QString& key) { setItem(key, plist_new_bool(value ? 1 : 0)); }

void OrvKeyedArchiver::encodeInt32(std::int32_t value, const QString& key)
{
    setItem(key, plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

void OrvKeyedArchiver::encodeInt64(std::int64_t value, const QString& key)
{
    setItem(key, plist_new_uint(static_cast<std::uint64_t>(value)));
}

void OrvKeyedArchiver::encodeDouble(double value, const QString& key) { setItem(key, plist_new_real(value)); }

QByteArray OrvKeyedArchiver::finishEncoding(const QVariant& root)
{
    if (m_finished) {
        TLog::error(QStringLiteral("Error: a keyed archiver was asked to finish twice."));
        return {};
    }
    encodeObject(root, QStringLiteral("root"));
    m_finished = true;
    for (const PendingReference& pending : m_pending) {
        const auto found = m_shared.constFind(pending.object.get());
        if (found != m_shared.constEnd()) {
            plist_dict_set_item(static_cast<plist_t>(pending.dict), pending.key.toUtf8().constData(), plist_new_uid(*found));
        }
    }
    m_pending.clear();

    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_dict_set_item(archive, "$top", static_cast<plist_t>(m_stack.front()));
    plist_dict_set_item(archive, "$objects", static_cast<plist_t>(m_objects));
    m_stack.clear();
    m_objects = nullptr;

    QByteArray result = orvBinaryPlistData(archive);
    plist_free(archive);
    return result;
}

QByteArray OrvKeyedArchiver::archivedData(const QVariant& root, bool* ok)
{
    OrvKeyedArchiver archiver;
    QByteArray data = archiver.finishEncoding(root);
    if (ok != nullptr) {
        *ok = !archiver.hadUnarchivableValue() && !data.isEmpty();
    }
    return data;
}
