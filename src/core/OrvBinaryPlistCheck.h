#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Checks the structure of a binary property list before it is handed to the parser:
// every offset and count lies inside the data, every reference names an object, no
// container contains itself, nesting stays shallow, and the tree that the parser would
// build (which copies an object for each reference to it) stays small. The parser
// itself recurses without a limit, so a crafted file must never reach it.
struct OrvBinaryPlistCheck {
    static constexpr int maximumDepth = 512;
    static constexpr std::uint64_t maximumExpandedObjects = 20'000'000;

    // Empty when the data is sound; otherwise what is wrong with it.
    static QString problemWith(const QByteArray& data);
};
