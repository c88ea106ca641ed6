#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <variant>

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

// A value or the reason there is none. (Not std::expected: the fuzzing build's clang
// lacks it.)
template <typename T>
class OrvResult {
public:
    OrvResult(T value) : m_content(std::in_place_index<0>, std::move(value)) {}
    OrvResult(OrvError error) : m_content(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_content.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Only when has_value().
    T& value() { return std::get<0>(m_content); }
    const T& value() const { return std::get<0>(m_content); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Only when !has_value().
    const OrvError& error() const { return std::get<1>(m_content); }

private:
    std::variant<T, OrvError> m_content;
};
