/*
 * Decides whether two QVariants hold the same value by a fixed series of tests: absent, null
 * marker, number, list, map, shared object, and last QVariant's own comparison. A test settles the
 * matter as soon as either side falls into its category, so a later test can rely on the earlier
 * ones having ruled those kinds out. Lists and maps recurse into their elements, with the two
 * isEqual() overloads calling each other. Counts are read through the same number classification,
 * and the decodable class names sit in one process-wide set behind a mutex.
 */
#include "state/StateValue.h"

#include "core/OrvArchiveRegistry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNull.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

// Chooses which 64-bit or double conversion can hold the number without loss of range or sign.
enum class NumberKind { NotANumber, Signed, Unsigned, Real };

NumberKind numberKind(const QVariant& v)
{
    switch (v.metaType().id()) {
    // Booleans count as signed integers, which is what makes true equal to 1 and false equal to 0.
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return NumberKind::Signed;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return NumberKind::Unsigned;
    case QMetaType::Float:
    case QMetaType::Double:
        return NumberKind::Real;
    default:
        return NumberKind::NotANumber;
    }
}

// An integer and a real are equal when the real is exactly that integer; comparing
// through a conversion either way would round one of them.
bool integerEqualsReal(bool isSigned, qlonglong s, qulonglong u, double d)
{
    // NaN, infinities and fractions cannot equal an integer, and leaving here keeps them away from
    // the casts below.
    if (!std::isfinite(d) || std::trunc(d) != d) {
        return false;
    }
    // 2^63 as a double; every integral double below it converts to qlonglong exactly.
    constexpr double twoTo63 = 9223372036854775808.0;
    // An unsigned value that fits qlonglong takes the signed path, so only values from 2^63 up
    // remain for the unsigned one.
    if (isSigned || u <= static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) {
        const qlonglong value = isSigned ? s : static_cast<qlonglong>(u);
        // Converting a double outside the target's range is undefined, so the range is tested
        // first. -2^63 itself is allowed, 2^63 is not.
        if (d < -twoTo63 || d >= twoTo63) {
            return false;
        }
        // Compared as integers: 9007199254740993 differs from the real 9007199254740992.0, though
        // as a double it would round to that very number.
        return static_cast<qlonglong>(d) == value;
    }
    // Here u is at least 2^63, so a smaller real cannot match, and one from 2^64 up would not fit
    // the cast.
    if (d < twoTo63 || d >= 2.0 * twoTo63) {
        return false;
    }
    return static_cast<qulonglong>(d) == u;
}

bool numbersEqual(const QVariant& a, NumberKind ka, const QVariant& b, NumberKind kb)
{
    if (ka == NumberKind::Real && kb == NumberKind::Real) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // Rewriting a NaN is no change, or a NaN would make a transaction every time.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (ka == NumberKind::Real || kb == NumberKind::Real) {
        const QVariant& integer = ka == NumberKind::Real ? b : a;
        const NumberKind ki = ka == NumberKind::Real ? kb : ka;
        const double real = (ka == NumberKind::Real ? a : b).toDouble();
        return integerEqualsReal(ki == NumberKind::Signed, integer.toLongLong(), integer.toULongLong(), real);
    }
    if (ka == kb) {
        return ka == NumberKind::Signed ? a.toLongLong() == b.toLongLong() : a.toULongLong() == b.toULongLong();
    }
    const qlonglong s = (ka == NumberKind::Signed ? a : b).toLongLong();
    const qulonglong u = (ka == NumberKind::Unsigned ? a : b).toULongLong();
    // The sign is tested before the cast; otherwise -1 would turn into 18446744073709551615 and
    // equal that unsigned value.
    return s >= 0 && static_cast<qulonglong>(s) == u;
}

bool isList(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool isMap(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QVariantMap || id == QMetaType::QVariantHash;
}

struct ValueClasses {
    QMutex mutex;
    QSet<QString> names{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"),
                        QStringLiteral("NSDate"),   QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"),
                        QStringLiteral("NSNull"),   QStringLiteral("NSUUID")};
};

ValueClasses& valueClasses()
{
    // Created at first use, so a class may be registered even while other static objects are still
    // being set up.
    static ValueClasses classes;
    return classes;
}

}  // namespace

bool StateValue::isEqual(const QVariant& a, const QVariant& b)
{
    // Must come first: two absent values are equal, and an absent one differs from the null marker
    // and from any other present value.
    if (!a.isValid() || !b.isValid()) {
        return a.isValid() == b.isValid();
    }
    if (OrvNull::isNull(a) || OrvNull::isNull(b)) {
        return OrvNull::isNull(a) && OrvNull::isNull(b);
    }
    const NumberKind ka = numberKind(a);
    const NumberKind kb = numberKind(b);
    if (ka != NumberKind::NotANumber || kb != NumberKind::NotANumber) {
        // A number never equals something that is not one, so 1 and the text "1" differ.
        return ka != NumberKind::NotANumber && kb != NumberKind::NotANumber && numbersEqual(a, ka, b, kb);
    }
    if (isList(a) || isList(b)) {
        if (!isList(a) || !isList(b)) {
            return false;
        }
        // Lists of IDs (a group's children) are compared on every change of the group:
        // string by string, without a variant made for each.
        if (a.metaType().id() == QMetaType::QStringList && b.metaType().id() == QMetaType::QStringList) {
            // constData() points at the stored list itself, so no copy is made; the cast is valid
            // only because both type ids were just checked.
            const auto& x = *static_cast<const QStringList*>(a.constData());
            const auto& y = *static_cast<const QStringList*>(b.constData());
            if (x.size() != y.size()) {
                return false;
            }
            for (qsizetype i = 0; i < x.size(); ++i) {
                if (!isSameText(x.at(i), y.at(i))) {
                    return false;
                }
            }
            return true;
        }
        // At least one side is a QVariantList. A QStringList converts to a list of text variants,
        // so the same texts are equal in either container.
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size()) {
            return false;
        }
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!isEqual(x.at(i), y.at(i))) {
                return false;
            }
        }
        return true;
    }
    if (isMap(a) || isMap(b)) {
        // A hash is converted to a map, which puts its keys in order, so a hash and a map with the
        // same entries are equal.
        return isMap(a) && isMap(b) && isEqual(a.toMap(), b.toMap());
    }
    if (a.metaType() != b.metaType()) {
        return false;
    }
    if (a.metaType() == QMetaType::fromType<OrvCodingPtr>()) {
        const OrvCodingPtr x = a.value<OrvCodingPtr>();
        const OrvCodingPtr y = b.value<OrvCodingPtr>();
        // Also covers two null pointers; a single null pointer is caught by the next test.
        if (x == y) {
            return true;
        }
        // These cheap tests spare the archiving below. An object that compares by identity has
        // already failed, as the pointers differ.
        if (!x || !y || x->classNameForCoder() != y->classNameForCoder() || x->comparesByIdentity() || y->comparesByIdentity()) {
            return false;
        }
        bool okX = false;
        bool okY = false;
        const QByteArray dataX = OrvKeyedArchiver::archivedData(a, &okX);
        const QByteArray dataY = OrvKeyedArchiver::archivedData(b, &okY);
        // If either object cannot be archived the two count as different, so a failure never hides
        // a change.
        return okX && okY && dataX == dataY;
    }
    return a == b;
}

bool StateValue::isEqual(const QVariantMap& a, const QVariantMap& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // QVariantMap iterates in key order, so equal maps meet the same key at each step: {a, b}
    // against {a, c} fails at the second. The sizes are equal, so the second iterator cannot run
    // past its end.
    for (auto it = a.cbegin(), other = b.cbegin(); it != a.cend(); ++it, ++other) {
        if (it.key() != other.key() || !isEqual(it.value(), other.value())) {
            return false;
        }
    }
    return true;
}

std::uint64_t StateValue::toCount(const QVariant& value)
{
    switch (numberKind(value)) {
    case NumberKind::Signed: {
        const qlonglong s = value.toLongLong();
        return s > 0 ? static_cast<std::uint64_t>(s) : 0;
    }
    case NumberKind::Unsigned:
        return value.toULongLong();
    case NumberKind::Real: {
        const double d = value.toDouble();
        if (!std::isfinite(d) || d <= 0) {
            return 0;
        }
        // This is 2^64, the first double too large for the result type; it and anything above give
        // the largest count.
        if (d >= 18446744073709551616.0) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        // The cast drops a fraction, so 2.9 gives 2.
        return static_cast<std::uint64_t>(d);
    }
    case NumberKind::NotANumber:
        break;
    }
    // Texts are not parsed: "12" gives 0, as an absent value does.
    return 0;
}

QSet<QString> StateValue::allowedClasses()
{
    ValueClasses& classes = valueClasses();
    QMutexLocker locker(&classes.mutex);
    // Returned by value, so the caller's set is unaffected by classes registered later.
    return classes.names;
}

void StateValue::registerValueClass(const QString& archivedName)
{
    if (archivedName.isEmpty()) {
        return;
    }
    ValueClasses& classes = valueClasses();
    QMutexLocker locker(&classes.mutex);
    classes.names.insert(archivedName);
}
