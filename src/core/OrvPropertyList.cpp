/*
 * Converts between nested Qt variants and binary property-list bytes, recursing through arrays and
 * dictionaries in both directions. Writing builds nodes inside one tree and serialises it from the
 * root. Reading refuses data by size, then by structure, and only then parses it and copies the
 * nodes into Qt values; that order matters because the parser and the recursion both rely on the
 * earlier checks. The first value that cannot be converted ends the whole conversion, and its
 * description travels up through the problem argument into the returned error.
 */
#include "core/OrvPropertyList.h"

#include "core/OrvPlistNodes.h"

#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvBinaryPlistWriter.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

namespace {

// Lets a unique_ptr release a whole parsed tree through libplist, children included, so only a
// root node may be put in the holder.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

// The code is -1 for each failure here, so callers can tell them apart by the message alone.
OrvError failure(const QString& message) { return OrvError(OrvPropertyList::errorDomain(), -1, message); }

// Builds the node of the value; none (and the problem) when it cannot be written.
std::optional<OrvBinaryPlistTree::Node> nodeFor(OrvBinaryPlistTree& tree, const QVariant& value, QString& problem)
{
    // Scalars are settled by the tree itself; what reaches the switch is a container or something
    // that cannot be written.
    if (const std::optional<OrvBinaryPlistTree::Node> scalar = tree.scalar(value)) {
        return scalar;
    }
    switch (value.metaType().id()) {
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const OrvBinaryPlistTree::Node array = tree.array();
        // A string list becomes a list of variants here, so both list types share this path.
        for (const QVariant& item : value.toList()) {
            const std::optional<OrvBinaryPlistTree::Node> node = nodeFor(tree, item, problem);
            if (!node) {
                // Nodes already added stay in the tree, which binaryData discards along with the
                // failed result.
                return std::nullopt;
            }
            tree.append(array, *node);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const OrvBinaryPlistTree::Node dict = tree.dictionary();
        // A hash is turned into a map as well, so entries are written in key order whichever of
        // the two types came in.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const std::optional<OrvBinaryPlistTree::Node> node = nodeFor(tree, it.value(), problem);
            if (!node) {
                return std::nullopt;
            }
            tree.set(dict, it.key(), *node);
        }
        return dict;
    }
    default:
        problem = value.isValid() ? QStringLiteral("a value of type %1 cannot be written in a property list")
                                        .arg(QString::fromLatin1(value.metaType().name()))
                                  : QStringLiteral("an empty value cannot be written in a property list");
        return std::nullopt;
    }
}

// The structure check before parsing bounds the depth, so the recursion stays shallow.
bool valueOf(plist_t node, QVariant& out, QString& problem)
{
    if (std::optional<QVariant> scalar = orvPlistScalarValue(node)) {
        out = *scalar;
        return true;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_ARRAY: {
        QVariantList list;
        const std::vector<plist_t> items = orvPlistArrayItems(node);
        list.reserve(static_cast<qsizetype>(items.size()));
        for (plist_t element : items) {
            QVariant item;
            if (!valueOf(element, item, problem)) {
                return false;
            }
            list.append(item);
        }
        // The output is assigned only once every element has been converted, so a failure leaves
        // it untouched.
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
            // Here the end is told by a null key, so an entry with a key but no item counts as a
            // failure and not as the end.
            if (key == nullptr) {
                break;
            }
            QVariant value;
            ok = item != nullptr && valueOf(item, value, problem);
            // After a failure this stores an invalid value, but the map is then dropped. The loop
            // still reaches both free calls before returning. A repeated key keeps its last value.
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
    OrvBinaryPlistTree tree;
    const std::optional<OrvBinaryPlistTree::Node> root = nodeFor(tree, value, problem);
    if (!root) {
        return OrvError(failure(problem));
    }
    QByteArray data = tree.binaryData(*root);
    // Even the smallest binary property list has a header and a trailer, so empty bytes can only
    // mean failure.
    if (data.isEmpty()) {
        return OrvError(failure(QStringLiteral("the property list could not be written")));
    }
    return data;
}

OrvResult<QVariant> OrvPropertyList::fromData(const QByteArray& data)
{
    // The limit of 67108864 bytes also keeps the size within 32 bits, which the cast for the
    // parser below depends on.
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
    // Owns the tree on each way out. The values read from it are copies, so they outlast it.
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
