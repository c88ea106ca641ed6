#pragma once

#include <QSet>
#include <QString>
#include <QVariant>

#include <cstdint>

// State values are QVariants: an invalid QVariant means "absent", OrvNull::value() is the
// null marker, a present value that says "nothing". The collections decide "no change"
// by value, so a stored true, 1 and 1.0 are one value, wherever the value came from (a
// peer's archive gives integers where the local object may hold booleans).
class StateValue {
public:
    // Equal by value: numbers (booleans, integers, reals) by their numeric value, texts,
    // data, dates and UUIDs by content, lists element by element and maps key by key
    // (recursively), the null marker only to itself, two absent values to each other.
    // Shared objects of registered classes are equal when they are one object or their
    // archives are equal.
    static bool isEqual(const QVariant& a, const QVariant& b);
    static bool isEqual(const QVariantMap& a, const QVariantMap& b);
    // Equal texts; compared by where their characters lie first, since IDs and keys are
    // mostly the very same strings on both sides.
    static bool isSameText(const QString& a, const QString& b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }

    // A count or index read from a peer (context entries, archived counts): a
    // non-negative integral number, else 0. Never undefined for NaN, infinities, negative
    // or huge values.
    static std::uint64_t toCount(const QVariant& value);

    // The archived class names allowed when state values are decoded: the plain value
    // classes and the null marker, plus every class registered here by the subsystems
    // whose objects keep values of that class in their state.
    static QSet<QString> allowedClasses();
    static void registerValueClass(const QString& archivedName);
};
