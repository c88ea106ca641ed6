#pragma once

#include <QString>

#include <memory>

// A recoverable failure: a domain naming the family of errors, an integer code within
// it, a message for the user, and the lower-level error that caused it, if any.
class OrvError {
public:
    OrvError() = default;
    OrvError(QString domain, long long code, QString message, std::shared_ptr<const OrvError> underlying = nullptr)
        : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_underlying(std::move(underlying))
    {
    }

    const QString& domain() const { return m_domain; }
    long long code() const { return m_code; }
    const QString& message() const { return m_message; }
    const std::shared_ptr<const OrvError>& underlying() const { return m_underlying; }

    // "domain code: message", followed by the underlying errors' texts.
    QString description() const;

    bool operator==(const OrvError& other) const { return m_domain == other.m_domain && m_code == other.m_code; }

private:
    QString m_domain;
    long long m_code = 0;
    QString m_message;
    std::shared_ptr<const OrvError> m_underlying;
};
