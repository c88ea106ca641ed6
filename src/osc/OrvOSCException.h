#pragma once

#include <QString>

#include <stdexcept>

// A named exception of the OSC library: the name says what kind of misuse it is
// ("Invalid parameter", "Invalid value"), the reason says what was refused. Raised only
// for programming errors in callers, never for received bytes.
class OrvOSCException : public std::runtime_error {
public:
    OrvOSCException(const QString& name, const QString& reason);

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }

private:
    QString m_name;
    QString m_reason;
};
