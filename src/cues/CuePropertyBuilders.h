/*
 * Turns pairs of typed member functions into table entries that work on a plain Cue and a
 * QVariant. stateProperty does the wrapping and marks the entry as a state key; the other builders
 * hand it a getter and a setter for one value type, with a CueValue conversion in front that drops
 * unusable input before the member function is reached. The casts down to C are unchecked, so an
 * entry may be used only on a cue that really is a C.
 */
#pragma once

// Builders of property-table entries for the state keys of a cue class C (Cue or a
// subclass): the entry reaches C's typed accessors through the Cue the table is given.

#include "core/OrvNull.h"
#include "cues/Cue.h"
#include "cues/CueProperty.h"

#include <functional>
#include <optional>

namespace CuePropertyBuilders {

inline bool isNone(const QVariant& value) { return !value.isValid() || OrvNull::isNull(value); }

// The plural is looked at only when a singular is given, so the two belong together.
template <typename C>
CueProperty stateProperty(const QString& key, QMetaType type, std::function<QVariant(const C&)> get,
                          std::function<void(C&, const QVariant&)> set, const char* singular = nullptr,
                          const char* plural = nullptr, bool transient = false)
{
    CueProperty property;
    property.key = key;
    property.type = type;
    property.get = [get = std::move(get)](const Cue& cue) { return get(static_cast<const C&>(cue)); };
    // An empty function must not be wrapped: the lambda around it would make a read-only property
    // look settable and throw when called.
    if (set) {
        property.set = [set = std::move(set)](Cue& cue, const QVariant& value) { set(static_cast<C&>(cue), value); };
    }
    property.stateKey = true;
    property.transient = transient;
    if (singular != nullptr) {
        property.undoSingular = QString::fromUtf8(singular);
        property.undoPlural = QString::fromUtf8(plural);
    }
    return property;
}

// A typed value: the getter's value as it is; the setter takes what converts to T.
template <typename C, typename T, typename Getter>
CueProperty typedProperty(const QString& key, Getter get, void (C::*set)(T), std::optional<T> (*convert)(const QVariant&),
                          const char* singular, const char* plural)
{
    // The getter's result enters the variant in its own type while the declared type is T's, so
    // the two agree only if the member returns T.
    return stateProperty<C>(
        key, QMetaType::fromType<T>(), [get](const C& cue) { return QVariant((cue.*get)()); },
        [set, convert](C& cue, const QVariant& value) {
            // Without a converted value the member is not called, so an invalid variant leaves the
            // cue as it was and cannot clear the property.
            if (const std::optional<T> converted = convert(value)) {
                (cue.*set)(*converted);
            }
        },
        singular, plural);
}

// 0 sets false and other numbers true; NaN and texts are ignored.
template <typename C>
CueProperty boolProperty(const QString& key, bool (C::*get)() const, void (C::*set)(bool), const char* singular,
                         const char* plural)
{
    return typedProperty<C, bool>(key, get, set, &CueValue::toBool, singular, plural);
}

// Fractions are cut toward zero, so 2.9 sets 2. A number outside int, such as 3000000000, is
// ignored and not clamped.
template <typename C>
CueProperty intProperty(const QString& key, int (C::*get)() const, void (C::*set)(int), const char* singular,
                        const char* plural)
{
    return typedProperty<C, int>(key, get, set, &CueValue::toInt, singular, plural);
}

// The getter's type is left open, so the member may return another type from which a QVariant can
// be built.
template <typename C, typename Getter>
CueProperty doubleProperty(const QString& key, Getter get, void (C::*set)(double), const char* singular, const char* plural)
{
    return typedProperty<C, double>(key, get, set, &CueValue::toDouble, singular, plural);
}

// Texts; none reaches the setter as a null text (each setter says what null means).
template <typename C>
CueProperty stringProperty(const QString& key, QString (C::*get)() const, void (C::*set)(const QString&),
                           const char* singular, const char* plural, bool transient = false)
{
    return stateProperty<C>(
        key, QMetaType::fromType<QString>(),
        [get](const C& cue) {
            // A null text is answered as an invalid variant, while an empty text that is not null
            // stays a text, which keeps the two apart for the reader.
            const QString text = (cue.*get)();
            return text.isNull() ? QVariant() : QVariant(text);
        },
        [set](C& cue, const QVariant& value) {
            // Absence is passed on here, unlike in typedProperty, so a text can be cleared. A
            // number matches neither branch and changes nothing.
            if (isNone(value)) {
                (cue.*set)(QString());
            } else if (const std::optional<QString> text = CueValue::toString(value)) {
                (cue.*set)(*text);
            }
        },
        singular, plural, transient);
}

}  // namespace CuePropertyBuilders
