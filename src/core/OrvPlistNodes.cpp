/*
 * Reads libplist nodes into Qt values and into lists of child nodes. The scalar reader branches on
 * the node type and leaves text and data to the two pointer readers, which copy the bytes into
 * Qt's own storage. The array and dictionary walkers hand back bare child nodes instead: these
 * still belong to the tree they were found in, so they must not be freed singly or used after it
 * is freed.
 */
#include "core/OrvPlistNodes.h"

#include <cstdint>
#include <cstdlib>

QString orvPlistString(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

QByteArray orvPlistData(plist_t node)
{
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray();
}

std::optional<QVariant> orvPlistScalarValue(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return QVariant(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // The 64 bits are taken as signed, so 18446744073709551615 comes out as -1.
        return QVariant(static_cast<qlonglong>(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return QVariant(number);
    }
    case PLIST_STRING:
        return QVariant(orvPlistString(node));
    case PLIST_DATA:
        return QVariant(orvPlistData(node));
    default:
        return std::nullopt;
    }
}

std::vector<plist_t> orvPlistArrayItems(plist_t array)
{
    std::vector<plist_t> items;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) {
        return items;
    }
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (iter == nullptr) {
        return items;
    }
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (item == nullptr) {
            break;
        }
        items.push_back(item);
    }
    // libplist allocates the iterator and leaves its release to the caller.
    std::free(iter);
    return items;
}

std::vector<std::pair<QString, plist_t>> orvPlistDictItems(plist_t dict)
{
    std::vector<std::pair<QString, plist_t>> items;
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) {
        return items;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (iter == nullptr) {
        return items;
    }
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, iter, &key, &item);
        // A null item marks the end; the key is then usually null too, which free accepts.
        if (item == nullptr) {
            std::free(key);
            break;
        }
        // The key is copied into the QString first, as its buffer is released next.
        items.emplace_back(QString::fromUtf8(key), item);
        std::free(key);
    }
    std::free(iter);
    return items;
}
