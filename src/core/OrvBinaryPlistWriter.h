#pragma once

#include <QByteArray>

#include <plist/plist.h>

// Writes a libplist node tree as a binary property list ("bplist00"). libplist 2.2's
// own writer uniques objects through a hash table of a fixed number of buckets, so its
// time grows with the square of the object count and a large workspace took tens of
// seconds to save. This writer uniques scalars (texts, keys, numbers, UIDs) through a
// table that grows with them and takes time in proportion to the tree's size.
//
// Nodes of a kind the format has no place for are refused: the result is then empty.
QByteArray orvBinaryPlistData(plist_t root);
