#pragma once

#include <QByteArray>

#include <initializer_list>

namespace osctest {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (const int value : values) {
        data.append(static_cast<char>(value));
    }
    return data;
}

// An OSC string field: the text, then zero bytes to the next multiple of 4.
inline QByteArray oscString(const QByteArray& text)
{
    QByteArray data = text;
    data.append(4 - text.size() % 4, '\0');
    return data;
}

inline QByteArray int32(quint32 value)
{
    return bytes({int(value >> 24) & 0xFF, int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF});
}

}  // namespace osctest
