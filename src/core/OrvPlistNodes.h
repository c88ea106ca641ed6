#pragma once

// The scalar values of property-list nodes, shared by the keyed archiver and unarchiver
// and the plain property-list reader and writer.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <plist/plist.h>

#include <optional>
#include <utility>
#include <vector>

// Texts and data are read through the pointer forms: libplist's copying getters assert on
// a text with a zero byte inside, and the bytes come from outside.
QString orvPlistString(plist_t node);
QByteArray orvPlistData(plist_t node);

// The value of a boolean, integer, real, text or data node; none for any other node.
std::optional<QVariant> orvPlistScalarValue(plist_t node);

// The items of an array node, in order. Walks the array once: indexing an array that
// came from parsed data costs a walk from its start for every item.
std::vector<plist_t> orvPlistArrayItems(plist_t array);

// The entries of a dictionary node, in order; none for any other node.
std::vector<std::pair<QString, plist_t>> orvPlistDictItems(plist_t dict);
