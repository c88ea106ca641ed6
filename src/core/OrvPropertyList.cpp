#include "core/OrvPropertyList.h"

#include "core/OrvBinaryPlistCheck.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

OrvError failure(const QString& message) { return OrvError(OrvPropertyList::errorDomain(), -1, message); }

// Builds the node of the value; null (and the problem) when it cannot be written.
plist_t nodeFor(const QVariant& value, QString& problem)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // The format's integers are signed; libplist keeps them as unsigned, so a
        // negative value travels as its two's complement, as readers of the format expect.
        return plist_new_uint(static_cast<std::uint64_t>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        const auto max = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
        return plist_new_uint(number > max ? max : number);
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), static_cast<std::uint64_t>(data.size()));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        PlistHolder array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t node = nodeFor(item, problem);
            if (node == nullptr) {
                return nullptr;
            }
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        PlistHolder dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t node = nodeFor(it.value(), problem);
            if (node == nullptr) {
                return nullptr;
            }
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    default:
        problem = value.isValid() ? QStringLiteral("a value of type %1 cannot be written in a property list")
                                        .arg(QString::fromLatin1(value.metaType().name()))
                                  : QStringLiteral("an empty value cannot be written in a property list");
        return nullptr;
    }
}

QString stringOf(plist_t node)
{
    char* text = nullptr;
    plist_get_string_val(node, &text);
    QString result = text != nullptr ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

// The structure check before parsing bounds the depth, so the recursion stays shallow.
bool valueOf(plist_t node, QVariant& out, QString& problem)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        out = flag != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        out = static_cast<qlonglong>(number);
        return true;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        out = number;
        return true;
    }
    case PLIST_STRING:
        out = stringOf(node);
        return true;
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        out = QByteArray(bytes, static_cast<qsizetype>(length));
        std::free(bytes);
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(static_cast<qsizetype>(count));
        for (uint32_t i = 0; i < count; ++i) {
            QVariant item;
            if (!valueOf(plist_array_get_item(node, i), item, problem)) {
                return false;
            }
            list.append(item);
        }
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        bool ok = true;
        while (ok) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (key == nullptr) {
                break;
            }
            QVariant value;
            ok = item != nullptr && valueOf(item, value, problem);
            map.insert(QString::fromUtf8(key), value);
            std::free(key);
        }
        std::free(iter);
        if (!ok) {
            return false;
        }
        out = map;
        return true;
    }
    default:
        problem = QStringLiteral("the property list holds a value of a kind that is not read");
        return false;
    }
}

}  // namespace

QString OrvPropertyList::errorDomain() { return QStringLiteral("OrvPropertyListErrorDomain"); }

OrvResult<QByteArray> OrvPropertyList::binaryData(const QVariant& value)
{
    QString problem;
    PlistHolder root(nodeFor(value, problem));
    if (!root) {
        return OrvError(failure(problem));
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (bytes == nullptr) {
        return OrvError(failure(QStringLiteral("the property list could not be written")));
    }
    QByteArray data(bytes, static_cast<qsizetype>(length));
    std::free(bytes);
    return data;
}

OrvResult<QVariant> OrvPropertyList::fromData(const QByteArray& data)
{
    if (data.size() > maximumDataSize) {
        return OrvError(failure(QStringLiteral("the property list of %1 bytes is larger than the largest one read (%2 bytes)")
                                           .arg(data.size())
                                           .arg(maximumDataSize)));
    }
    // The parser trusts the offsets inside the data, so a crafted list must be checked first.
    const QString problem = OrvBinaryPlistCheck::problemWith(data);
    if (!problem.isEmpty()) {
        return OrvError(failure(QStringLiteral("the data is not a binary property list: %1").arg(problem)));
    }
    plist_t parsed = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &parsed);
    PlistHolder root(parsed);
    if (!root) {
        return OrvError(failure(QStringLiteral("the data is not a binary property list")));
    }
    QVariant value;
    QString conversionProblem;
    if (!valueOf(root.get(), value, conversionProblem)) {
        return OrvError(failure(conversionProblem));
    }
    return value;
}
