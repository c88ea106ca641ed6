#pragma once

#include <QString>
#include <QVariant>

#include <concepts>
#include <type_traits>

// Human-readable descriptions of values, for log lines and the description texts of
// containers. A string describes itself; numbers give their shortest text (booleans
// 1 or 0, as the stored files' number values do); lists and maps are laid out one
// entry a line, indented by four spaces a level; an invalid value is "(null)".
class OrvDescription {
public:
    static QString indentText(int indent);

    static QString forObject(const QString& text, int indent = 0);
    static QString forObject(const QVariant& value, int indent = 0);

    // Objects of our own: their indent-aware description when they have one, else
    // their plain one. Pointers describe what they point at, or "(null)".
    template <typename T>
    static QString forObject(const T& object, int indent = 0)
    {
        if constexpr (std::is_arithmetic_v<T>) {
            return forObject(QVariant::fromValue(object), indent);
        } else if constexpr (requires { { object.description(indent) } -> std::convertible_to<QString>; }) {
            return object.description(indent);
        } else if constexpr (requires { { object.description() } -> std::convertible_to<QString>; }) {
            return object.description();
        } else if constexpr (requires { static_cast<bool>(object); *object; }) {
            if (!object) {
                return nullText();
            }
            return forObject(*object, indent);
        } else {
            return forObject(QVariant::fromValue(object), indent);
        }
    }

    // Whether the value is one of the number types (booleans included).
    static bool isNumber(const QVariant& value);

private:
    static QString nullText();
};
