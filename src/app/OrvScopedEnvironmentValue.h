#pragma once

#include "core/OrvEnvironment.h"

#include <QString>
#include <QVariant>

// Sets a process-wide environment value for the life of the object and then puts back
// whatever was there before, also when an exception passes: an operation's flag never
// outlives it, and never removes a flag an enclosing operation had set.
class OrvScopedEnvironmentValue {
public:
    OrvScopedEnvironmentValue(QString key, const QVariant& value) : m_key(std::move(key)), m_previous(OrvEnvironment::objectForKey(m_key))
    {
        OrvEnvironment::setObject(value, m_key);
    }
    ~OrvScopedEnvironmentValue() { OrvEnvironment::setObject(m_previous, m_key); }
    OrvScopedEnvironmentValue(const OrvScopedEnvironmentValue&) = delete;
    OrvScopedEnvironmentValue& operator=(const OrvScopedEnvironmentValue&) = delete;

private:
    QString m_key;
    QVariant m_previous;
};
