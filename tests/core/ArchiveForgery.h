#pragma once

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <type_traits>

// Archives that hold exactly the keys a test gives, with values of any kind, for feeding
// decoders what no well-behaved writer would produce. A forged object is archived under
// a class name of its own and read back as the class under test by substituting that
// name on the one unarchiver. Two forged classes let one forged object hold another
// (a timecode holding its rate).
namespace tovratest {

struct ForgedField {
    enum Kind { Integer, Boolean, Real, Object };
    QString key;
    Kind kind = Integer;
    std::int64_t integer = 0;
    bool boolean = false;
    double real = 0;
    QVariant object;
};

inline ForgedField integerField(const QString& key, std::int64_t value)
{
    return {key, ForgedField::Integer, value, false, 0, {}};
}
inline ForgedField boolField(const QString& key, bool value)
{
    return {key, ForgedField::Boolean, 0, value, 0, {}};
}
inline ForgedField realField(const QString& key, double value)
{
    return {key, ForgedField::Real, 0, false, value, {}};
}
inline ForgedField objectField(const QString& key, const QVariant& value)
{
    return {key, ForgedField::Object, 0, false, 0, value};
}

template <int N>
struct ForgedObject {
    QList<ForgedField> fields;

    static QString archiveClassName() { return QStringLiteral("TovraTestForgedObject%1").arg(N); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const
    {
        for (const ForgedField& field : fields) {
            switch (field.kind) {
            case ForgedField::Integer: coder.encodeInt64(field.integer, field.key); break;
            case ForgedField::Boolean: coder.encodeBool(field.boolean, field.key); break;
            case ForgedField::Real: coder.encodeDouble(field.real, field.key); break;
            case ForgedField::Object: coder.encodeObject(field.object, field.key); break;
            }
        }
    }
    static std::optional<ForgedObject> initWithCoder(OrvKeyedUnarchiver&) { return std::nullopt; }
};

// The value that archives the fields as an object of the outer (0) or inner (1) forged
// class.
template <int N = 0>
QVariant forged(const QList<ForgedField>& fields)
{
    orvArchiveClassName<ForgedObject<N>>();
    return QVariant::fromValue(ForgedObject<N>{fields});
}

// Reads an archive whose root is a forged object as T; the inner forged class, when
// given, reads as Inner. Answers none with the unarchiver's error in `error`.
template <typename T, typename Inner = void>
std::optional<T> decodeForged(const QVariant& root, std::optional<OrvError>* error = nullptr)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(root);
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        if (error != nullptr) {
            *error = failure;
        }
        return std::nullopt;
    }
    unarchiver->setClassForClassName(orvArchiveClassName<T>(), ForgedObject<0>::archiveClassName());
    if constexpr (!std::is_void_v<Inner>) {
        unarchiver->setClassForClassName(orvArchiveClassName<Inner>(), ForgedObject<1>::archiveClassName());
    }
    const QVariant value = unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<T>()});
    if (error != nullptr) {
        *error = unarchiver->error();
    }
    if (unarchiver->hasError() || value.metaType() != QMetaType::fromType<T>()) {
        return std::nullopt;
    }
    return value.value<T>();
}

// Archives the value and reads it back allowing its own class.
template <typename T>
std::optional<T> roundTrip(const T& value, std::optional<OrvError>* error = nullptr)
{
    orvArchiveClassName<T>();
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(value), &ok);
    if (!ok) {
        return std::nullopt;
    }
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    if (!unarchiver) {
        return std::nullopt;
    }
    const QVariant decoded = unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<T>()});
    if (error != nullptr) {
        *error = unarchiver->error();
    }
    if (decoded.metaType() != QMetaType::fromType<T>()) {
        return std::nullopt;
    }
    return decoded.value<T>();
}

}  // namespace tovratest

Q_DECLARE_METATYPE(tovratest::ForgedObject<0>)
Q_DECLARE_METATYPE(tovratest::ForgedObject<1>)
