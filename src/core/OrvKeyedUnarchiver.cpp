#include "core/OrvKeyedUnarchiver.h"

#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvNull.h"
#include "core/OrvPlistNodes.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double referenceDateOffset = 978307200.0;

plist_t asPlist(void* node) { return static_cast<plist_t>(node); }

QString stringValue(plist_t node) { return orvPlistString(node); }
QByteArray dataValue(plist_t node) { return orvPlistData(node); }

QDateTime dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
        return {};
    }
    const double msecs = (seconds + referenceDateOffset) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(msecs)), QTimeZone::utc());
}

// The platform's value and collection classes with their class chains; the unarchiver
// decodes them itself.
void registerBuiltinClasses()
{
    static const bool done = [] {
        const QString object = QStringLiteral("NSObject");
        const QList<QStringList> chains = {
            {QStringLiteral("NSString"), object},
            {QStringLiteral("NSMutableString"), QStringLiteral("NSString"), object},
            {QStringLiteral("NSNumber"), QStringLiteral("NSValue"), object},
            {QStringLiteral("NSData"), object},
            {QStringLiteral("NSMutableData"), QStringLiteral("NSData"), object},
            {QStringLiteral("NSDate"), object},
            {QStringLiteral("NSArray"), object},
            {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), object},
            {QStringLiteral("NSSet"), object},
            {QStringLiteral("NSMutableSet"), QStringLiteral("NSSet"), object},
            {QStringLiteral("NSOrderedSet"), object},
            {QStringLiteral("NSMutableOrderedSet"), QStringLiteral("NSOrderedSet"), object},
            {QStringLiteral("NSDictionary"), object},
            {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), object},
            {QStringLiteral("NSNull"), object},
            {QStringLiteral("NSUUID"), object},
        };
        for (const QStringList& chain : chains) {
            OrvArchiveClass entry;
            entry.name = chain.first();
            entry.chain = chain;
            entry.builtin = true;
            OrvArchiveRegistry::registerClass(std::move(entry));
        }
        return true;
    }();
    (void)done;
}

bool chainHas(const QString& className, const char* ancestor)
{
    const OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(className);
    return entry && entry->chain.contains(QLatin1String(ancestor));
}

}  // namespace

QString OrvKeyedUnarchiver::errorDomain() { return QStringLiteral("OrvKeyedUnarchiverErrorDomain"); }

std::optional<OrvKeyedUnarchiver> OrvKeyedUnarchiver::forReadingFromData(const QByteArray& data, OrvError* error)
{
    registerBuiltinClasses();
    auto fail = [error](const QString& message) -> std::optional<OrvKeyedUnarchiver> {
        if (error != nullptr) {
            *error = OrvError(errorDomain(), NotAnArchive, message);
        }
        return std::nullopt;
    };
    if (data.size() > maximumArchiveSize) {
        return fail(QStringLiteral("The archive of %1 bytes is larger than the largest archive read (%2 bytes).")
                        .arg(data.size())
                        .arg(maximumArchiveSize));
    }
    const QString problem = OrvBinaryPlistCheck::problemWith(data);
    if (!problem.isEmpty()) {
        return fail(QStringLiteral("The data is not a keyed archive: %1.").arg(problem));
    }
    plist_t root = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr) {
        return fail(QStringLiteral("The data is not a keyed archive: the property list cannot be read."));
    }
    OrvKeyedUnarchiver unarchiver;
    unarchiver.m_root = root;
    auto structureFail = [&](const QString& message) { return fail(QStringLiteral("The data is not a keyed archive: %1.").arg(message)); };
    if (plist_get_node_type(root) != PLIST_DICT) {
        return structureFail(QStringLiteral("its top level is not a dictionary"));
    }
    plist_t archiver = plist_dict_get_item(root, "$archiver");
    if (archiver != nullptr && (plist_get_node_type(archiver) != PLIST_STRING || stringValue(archiver) != QLatin1String("NSKeyedArchiver"))) {
        return structureFail(QStringLiteral("it was written by an unknown archiver"));
    }
    plist_t version = plist_dict_get_item(root, "$version");
    if (version != nullptr) {
        uint64_t value = 0;
        if (plist_get_node_type(version) != PLIST_UINT || (plist_get_uint_val(version, &value), value != 100000)) {
            return structureFail(QStringLiteral("its version is not 100000"));
        }
    }
    plist_t objects = plist_dict_get_item(root, "$objects");
    plist_t top = plist_dict_get_item(root, "$top");
    if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY) {
        return structureFail(QStringLiteral("\"$objects\" is missing or not an array"));
    }
    if (top == nullptr || plist_get_node_type(top) != PLIST_DICT) {
        return structureFail(QStringLiteral("\"$top\" is missing or not a dictionary"));
    }
    unarchiver.m_objects = objects;
    unarchiver.m_objectNodes = orvPlistArrayItems(objects);
    unarchiver.m_objectCount = unarchiver.m_objectNodes.size();
    unarchiver.m_states.assign(unarchiver.m_objectCount, State::NotDecoded);
    unarchiver.m_decoded.resize(unarchiver.m_objectCount);
    unarchiver.m_decodedClass.resize(unarchiver.m_objectCount);
    unarchiver.m_stack.push_back(top);
    return unarchiver;
}

OrvKeyedUnarchiver::OrvKeyedUnarchiver(OrvKeyedUnarchiver&& other) noexcept { *this = std::move(other); }

OrvKeyedUnarchiver& OrvKeyedUnarchiver::operator=(OrvKeyedUnarchiver&& other) noexcept
{
    if (this != &other) {
        if (m_root != nullptr) {
            plist_free(asPlist(m_root));
        }
        m_root = std::exchange(other.m_root, nullptr);
        m_objects = std::exchange(other.m_objects, nullptr);
        m_objectNodes = std::move(other.m_objectNodes);
        m_objectCount = std::exchange(other.m_objectCount, 0);
        m_stack = std::move(other.m_stack);
        m_archivedClasses = std::move(other.m_archivedClasses);
        m_states = std::move(other.m_states);
        m_decoded = std::move(other.m_decoded);
        m_decodedClass = std::move(other.m_decodedClass);
        m_archivedClassAt = std::move(other.m_archivedClassAt);
        m_substitutions = std::move(other.m_substitutions);
        m_delegate = other.m_delegate;
        m_error = std::move(other.m_error);
        m_secure = other.m_secure;
        m_depth = other.m_depth;
    }
    return *this;
}

OrvKeyedUnarchiver::~OrvKeyedUnarchiver()
{
    if (m_root != nullptr) {
        plist_free(asPlist(m_root));
    }
}

void OrvKeyedUnarchiver::setClassForClassName(const QString& className, const QString& archivedName)
{
    m_substitutions.insert(archivedName, className);
}

void OrvKeyedUnarchiver::failWithError(ErrorCode code, const QString& message)
{
    if (!m_error) {
        m_error = OrvError(errorDomain(), code, message);
    }
}

OrvKeyedUnarchiver::Node OrvKeyedUnarchiver::currentValue(const QString& key) const
{
    if (m_stack.empty()) {
        return nullptr;
    }
    // Keys are short ASCII names, spelled out here rather than in a heap copy per lookup.
    // A zero unit ends the key as it ends the UTF-8 copy's C string.
    char ascii[64];
    const qsizetype length = key.size();
    if (length < static_cast<qsizetype>(sizeof ascii)) {
        const QChar* units = key.constData();
        qsizetype i = 0;
        for (; i < length && units[i].unicode() < 0x80; ++i) {
            ascii[i] = static_cast<char>(units[i].unicode());
        }
        if (i == length) {
            ascii[length] = '\0';
            return plist_dict_get_item(asPlist(m_stack.back()), ascii);
        }
    }
    return plist_dict_get_item(asPlist(m_stack.back()), key.toUtf8().constData());
}

const OrvKeyedUnarchiver::ArchivedClass* OrvKeyedUnarchiver::archivedClassAt(std::uint64_t classUid)
{
    const auto known = m_archivedClassAt.constFind(classUid);
    if (known != m_archivedClassAt.constEnd()) {
        return &*known;
    }
    plist_t classDict = classUid < m_objectCount ? asPlist(m_objectNodes[classUid]) : nullptr;
    plist_t classNameNode = classDict && plist_get_node_type(classDict) == PLIST_DICT ? plist_dict_get_item(classDict, "$classname") : nullptr;
    if (classNameNode == nullptr || plist_get_node_type(classNameNode) != PLIST_STRING) {
        return nullptr;
    }
    ArchivedClass archived;
    archived.name = stringValue(classNameNode);
    for (plist_t name : orvPlistArrayItems(plist_dict_get_item(classDict, "$classes"))) {
        if (plist_get_node_type(name) == PLIST_STRING) {
            archived.chain.append(stringValue(name));
        }
    }
    archived.nameAndChain = QStringList{archived.name} + archived.chain;
    return &*m_archivedClassAt.insert(classUid, std::move(archived));
}

bool OrvKeyedUnarchiver::containsValueForKey(const QString& key) const { return currentValue(key) != nullptr; }

std::optional<std::uint64_t> OrvKeyedUnarchiver::uidOf(Node node) const
{
    if (node == nullptr || plist_get_node_type(asPlist(node)) != PLIST_UID) {
        return std::nullopt;
    }
    uint64_t uid = 0;
    plist_get_uid_val(asPlist(node), &uid);
    return uid;
}

bool OrvKeyedUnarchiver::checkAllowed(const QString& className, const QSet<QString>& allowed, const QString& key)
{
    if (!m_secure || OrvArchiveRegistry::isAllowed(className, allowed)) {
        return true;
    }
    QStringList names(allowed.begin(), allowed.end());
    names.sort();
    failWithError(UnexpectedClass, QStringLiteral("value for key '%1' was of unexpected class '%2'. Allowed classes are '%3'.")
                                       .arg(key, className, names.join(QStringLiteral(", "))));
    return false;
}

QVariant OrvKeyedUnarchiver::decodeObjectOfClasses(const QSet<QString>& allowed, const QString& key)
{
    if (m_error) {
        return {};
    }
    Node node = currentValue(key);
    if (node == nullptr) {
        return {};
    }
    const std::optional<std::uint64_t> uid = uidOf(node);
    if (!uid) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not an object reference").arg(key));
        return {};
    }
    return decodeUid(*uid, allowed, key);
}

QVariant OrvKeyedUnarchiver::decodeUid(std::uint64_t uid, const QSet<QString>& allowed, const QString& key)
{
    if (m_error || uid == 0) {
        return {};
    }
    if (uid >= m_objectCount) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' refers to object %2 of %3").arg(key).arg(uid).arg(m_objectCount));
        return {};
    }
    switch (m_states[uid]) {
    case State::Decoded:
        return checkAllowed(m_decodedClass[uid], allowed, key) ? m_decoded[uid] : QVariant();
    case State::Decoding: {
        // Shared objects may point back at an object that holds them (a cue at its group);
        // such a back reference reads as none, as the owner is found by its ID anyway. A
        // value that contains itself is a corrupt archive.
        const OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(m_decodedClass[uid]);
        if (entry && !entry->builtin && entry->valueType == QMetaType::fromType<OrvCodingPtr>()) {
            return {};
        }
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' refers to an object that contains itself").arg(key));
        return {};
    }
    case State::NotDecoded:
        break;
    }
    if (m_depth >= maximumDepth) {
        failWithError(CorruptArchive, QStringLiteral("objects are nested more than %1 deep").arg(maximumDepth));
        return {};
    }
    m_states[uid] = State::Decoding;
    ++m_depth;
    QVariant value = decodeNode(uid, m_objectNodes[uid], allowed, key);
    --m_depth;
    if (m_error) {
        m_states[uid] = State::NotDecoded;
        return {};
    }
    if (m_delegate != nullptr) {
        value = m_delegate->didDecodeObject(*this, value);
    }
    m_states[uid] = State::Decoded;
    m_decoded[uid] = value;
    return value;
}

QVariant OrvKeyedUnarchiver::decodeNode(std::uint64_t uid, Node node, const QSet<QString>& allowed, const QString& key)
{
    plist_t item = asPlist(node);
    auto remember = [&](const QString& className) {
        m_decodedClass[uid] = className;
        return checkAllowed(className, allowed, key);
    };
    const plist_type kind = plist_get_node_type(item);
    if (kind != PLIST_DICT) {
        const std::optional<QVariant> scalar = orvPlistScalarValue(item);
        if (!scalar) {
            failWithError(CorruptArchive, QStringLiteral("object %1 for key '%2' is of a kind that archives do not hold").arg(uid).arg(key));
            return {};
        }
        const QString className = kind == PLIST_STRING ? QStringLiteral("NSString")
                                  : kind == PLIST_DATA ? QStringLiteral("NSData")
                                                       : QStringLiteral("NSNumber");
        return remember(className) ? *scalar : QVariant();
    }

    // An object of a class: "$class" names the class dictionary.
    const std::optional<std::uint64_t> classUid = uidOf(plist_dict_get_item(item, "$class"));
    const ArchivedClass* known = classUid ? archivedClassAt(*classUid) : nullptr;
    if (known == nullptr) {
        failWithError(CorruptArchive, QStringLiteral("object %1 for key '%2' has no valid class").arg(uid).arg(key));
        return {};
    }
    // A copy of shared texts: the table may grow while the delegate looks at the class.
    const ArchivedClass archivedClass = *known;
    const QString& archivedName = archivedClass.name;
    const QStringList& archivedChain = archivedClass.chain;

    QString className = m_substitutions.value(archivedName, OrvArchiveRegistry::renamedClass(archivedName));
    OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(className);
    if (!entry && m_delegate != nullptr) {
        className = m_delegate->cannotDecodeObjectOfClassName(*this, archivedName, archivedChain);
        if (m_error) {
            return {};
        }
        entry = className.isEmpty() ? nullptr : OrvArchiveRegistry::classNamed(className);
    }
    if (!entry) {
        failWithError(UnknownClass, QStringLiteral("cannot decode object of class (%1) for key (%2); the class may be defined in "
                                                   "source code or a library that is not linked")
                                        .arg(archivedName, key));
        return {};
    }
    if (!remember(entry->name)) {
        return {};
    }

    m_stack.push_back(item);
    m_archivedClasses.push_back(archivedClass.nameAndChain);
    QVariant value;
    if (entry->builtin) {
        value = decodeBuiltin(entry->name, item, allowed, key);
    } else if (entry->decode) {
        value = entry->decode(*this);
        if (!value.isValid() && !m_error) {
            failWithError(CorruptArchive, QStringLiteral("object of class (%1) for key (%2) could not be decoded").arg(entry->name, key));
        }
    }
    m_archivedClasses.pop_back();
    m_stack.pop_back();
    return value;
}

QVariant OrvKeyedUnarchiver::decodeBuiltin(const QString& className, Node dict, const QSet<QString>& allowed, const QString& key)
{
    plist_t item = asPlist(dict);
    auto member = [item](const char* name, plist_type type) -> plist_t {
        plist_t value = plist_dict_get_item(item, name);
        return value != nullptr && plist_get_node_type(value) == type ? value : nullptr;
    };
    auto corrupt = [&](const QString& what) {
        failWithError(CorruptArchive, QStringLiteral("%1 for key '%2' is malformed: %3").arg(className, key, what));
        return QVariant();
    };
    // The elements of a collection: object references, decoded against the same classes.
    auto elements = [&](plist_t array, const QSet<QString>& elementClasses, const QString& what) -> std::optional<QVariantList> {
        QVariantList result;
        const std::vector<plist_t> items = orvPlistArrayItems(array);
        result.reserve(static_cast<qsizetype>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::optional<std::uint64_t> uid = uidOf(items[i]);
            if (!uid) {
                corrupt(QStringLiteral("%1 %2 is not an object reference").arg(what).arg(i));
                return std::nullopt;
            }
            result.append(decodeUid(*uid, elementClasses, key));
            if (m_error) {
                return std::nullopt;
            }
        }
        return result;
    };

    if (chainHas(className, "NSString")) {
        plist_t text = member("NS.string", PLIST_STRING);
        return text ? QVariant(stringValue(text)) : corrupt(QStringLiteral("no \"NS.string\""));
    }
    if (chainHas(className, "NSData")) {
        plist_t data = member("NS.data", PLIST_DATA);
        return data ? QVariant(dataValue(data)) : corrupt(QStringLiteral("no \"NS.data\""));
    }
    if (chainHas(className, "NSDate")) {
        double seconds = 0;
        if (plist_t real = member("NS.time", PLIST_REAL)) {
            plist_get_real_val(real, &seconds);
        } else if (plist_t integer = member("NS.time", PLIST_UINT)) {
            uint64_t value = 0;
            plist_get_uint_val(integer, &value);
            seconds = static_cast<double>(static_cast<qint64>(value));
        } else {
            return corrupt(QStringLiteral("no \"NS.time\""));
        }
        const QDateTime date = dateFromReferenceSeconds(seconds);
        return date.isValid() ? QVariant(date) : corrupt(QStringLiteral("the time is out of range"));
    }
    if (chainHas(className, "NSNull")) {
        return OrvNull::value();
    }
    if (chainHas(className, "NSUUID")) {
        plist_t bytes = member("NS.uuidbytes", PLIST_DATA);
        const QByteArray data = bytes ? dataValue(bytes) : QByteArray();
        return data.size() == 16 ? QVariant(QUuid::fromRfc4122(data)) : corrupt(QStringLiteral("\"NS.uuidbytes\" is not 16 bytes"));
    }
    if (chainHas(className, "NSArray") || chainHas(className, "NSSet") || chainHas(className, "NSOrderedSet")) {
        plist_t objects = plist_dict_get_item(item, "NS.objects");
        if (objects == nullptr) {
            return QVariantList();
        }
        if (plist_get_node_type(objects) != PLIST_ARRAY) {
            return corrupt(QStringLiteral("\"NS.objects\" is not an array"));
        }
        const std::optional<QVariantList> list = elements(objects, allowed, QStringLiteral("element"));
        return list ? QVariant(*list) : QVariant();
    }
    if (chainHas(className, "NSDictionary")) {
        QVariantMap map;
        if (!decodeDictionaryContents(item, allowed, key, map)) {
            return {};
        }
        return map;
    }
    return corrupt(QStringLiteral("the class has no decoder"));
}

bool OrvKeyedUnarchiver::decodeDictionaryContents(Node dict, const QSet<QString>& allowed, const QString& key, QVariantMap& map)
{
    plist_t item = asPlist(dict);
    plist_t keys = plist_dict_get_item(item, "NS.keys");
    plist_t objects = plist_dict_get_item(item, "NS.objects");
    if (keys == nullptr && objects == nullptr) {
        return true;
    }
    const std::vector<plist_t> keyItems = orvPlistArrayItems(keys);
    const std::vector<plist_t> objectItems = orvPlistArrayItems(objects);
    if (keys == nullptr || objects == nullptr || plist_get_node_type(keys) != PLIST_ARRAY || plist_get_node_type(objects) != PLIST_ARRAY
        || keyItems.size() != objectItems.size()) {
        failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' is malformed: its keys and objects do not pair up").arg(key));
        return false;
    }
    // Keys of this system's dictionaries are texts, whatever else the reader allows;
    // dictionaries keyed by numbers (files of other builds have them) are read with the
    // numbers as their decimal texts.
    QSet<QString> keyClasses = allowed;
    keyClasses.insert(QStringLiteral("NSString"));
    keyClasses.insert(QStringLiteral("NSNumber"));
    for (std::size_t i = 0; i < keyItems.size(); ++i) {
        const std::optional<std::uint64_t> keyUid = uidOf(keyItems[i]);
        const std::optional<std::uint64_t> valueUid = uidOf(objectItems[i]);
        if (!keyUid || !valueUid) {
            failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' is malformed: entry %2 is not an object reference").arg(key).arg(i));
            return false;
        }
        const QVariant entryKey = decodeUid(*keyUid, keyClasses, key);
        if (m_error) {
            return false;
        }
        QString keyText;
        switch (entryKey.metaType().id()) {
        case QMetaType::QString:
            keyText = entryKey.toString();
            break;
        case QMetaType::LongLong:
            keyText = QString::number(entryKey.toLongLong());
            break;
        default:
            failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' has a key that is neither a string nor an integer").arg(key));
            return false;
        }
        const QVariant entryValue = decodeUid(*valueUid, allowed, key);
        if (m_error) {
            return false;
        }
        map.insert(keyText, entryValue);
    }
    return true;
}

QVariantMap OrvKeyedUnarchiver::decodeDictionaryContentsOfCurrentObject(const QSet<QString>& allowed)
{
    QVariantMap map;
    if (m_error || m_stack.empty()) {
        return map;
    }
    decodeDictionaryContents(m_stack.back(), allowed, QStringLiteral("NS.objects"), map);
    return map;
}

std::vector<std::pair<QString, OrvKeyedUnarchiver::StoredValue>> OrvKeyedUnarchiver::decodeAllValuesOfCurrentObject()
{
    std::vector<std::pair<QString, StoredValue>> values;
    if (m_error || m_stack.size() < 2) {
        return values;
    }
    // Every class of this build ends its chain with the root class.
    static const QSet<QString> anyClass{QStringLiteral("NSObject")};
    std::vector<std::pair<QString, plist_t>> items = orvPlistDictItems(asPlist(m_stack.back()));
    std::erase_if(items, [](const auto& entry) { return entry.first == QLatin1String("$class"); });
    for (const auto& [key, item] : items) {
        StoredValue value;
        if (const std::optional<Scalar> number = scalarOfNode(item)) {
            value.kind = number->kind == Scalar::Boolean ? StoredValue::Boolean
                         : number->kind == Scalar::Integer ? StoredValue::Integer
                                                           : StoredValue::Real;
            value.integer = number->integer;
            value.real = number->real;
            values.emplace_back(key, std::move(value));
            continue;
        }
        switch (plist_get_node_type(item)) {
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(item, &uid);
            value.object = decodeUid(uid, anyClass, key);
            break;
        }
        case PLIST_ARRAY: {
            QVariantList objects;
            bool references = true;
            for (plist_t element : orvPlistArrayItems(item)) {
                const std::optional<std::uint64_t> uid = uidOf(element);
                if (!uid) {
                    references = false;
                    break;
                }
                objects.append(decodeUid(*uid, anyClass, key));
            }
            if (!references) {
                continue;
            }
            value.kind = StoredValue::References;
            value.object = objects;
            break;
        }
        default:
            continue;
        }
        if (m_error) {
            return {};
        }
        values.emplace_back(key, std::move(value));
    }
    return values;
}

QString OrvKeyedUnarchiver::decodeString(const QString& key)
{
    const QVariant value = decodeObjectOfClasses({QStringLiteral("NSString")}, key);
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

std::optional<OrvKeyedUnarchiver::Scalar> OrvKeyedUnarchiver::scalarOfNode(Node item)
{
    plist_t node = asPlist(item);
    Scalar value;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        value.kind = Scalar::Boolean;
        value.integer = flag != 0 ? 1 : 0;
        return value;
    }
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        value.kind = Scalar::Integer;
        value.integer = static_cast<std::int64_t>(bits);
        return value;
    }
    case PLIST_REAL:
        value.kind = Scalar::Real;
        plist_get_real_val(node, &value.real);
        return value;
    default:
        return std::nullopt;
    }
}

std::optional<OrvKeyedUnarchiver::Scalar> OrvKeyedUnarchiver::scalar(const QString& key)
{
    if (m_error) {
        return std::nullopt;
    }
    Node node = currentValue(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    std::optional<Scalar> value = scalarOfNode(node);
    if (!value) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a number").arg(key));
    }
    return value;
}

bool OrvKeyedUnarchiver::decodeBool(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return false;
    }
    if (value->kind == Scalar::Real) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a boolean").arg(key));
        return false;
    }
    return value->integer != 0;
}

std::int64_t OrvKeyedUnarchiver::decodeInt64(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return 0;
    }
    if (value->kind != Scalar::Real) {
        return value->integer;
    }
    // 2^63 is the first double past the range; NaN fails both tests.
    if (value->real >= -9223372036854775808.0 && value->real < 9223372036854775808.0) {
        return static_cast<std::int64_t>(value->real);
    }
    failWithError(CorruptArchive, QStringLiteral("value for key '%1' is out of the range of a 64-bit integer").arg(key));
    return 0;
}

std::int32_t OrvKeyedUnarchiver::decodeInt32(const QString& key)
{
    const std::int64_t value = decodeInt64(key);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        failWithError(CorruptArchive, QStringLiteral("value (%1) for key '%2' is too large to fit in a 32-bit integer").arg(value).arg(key));
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

double OrvKeyedUnarchiver::decodeDouble(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return 0;
    }
    if (value->kind == Scalar::Boolean) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a number").arg(key));
        return 0;
    }
    return value->kind == Scalar::Real ? value->real : static_cast<double>(value->integer);
}
