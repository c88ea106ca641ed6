#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>

#include <exception>

// A named exception of the state layer. Raised only where a state archive cannot be
// decoded; callers that decode data from another machine catch it at that call, never
// across a thread or the event loop.
class StateException : public std::exception {
public:
    // The name of the exception raised for an undecodable state archive.
    static QString decodingErrorName() { return QStringLiteral("StateErrorDecoding"); }

    StateException(QString name, QString reason, OrvError error);

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    // The underlying error (the user information's "error").
    const OrvError& error() const { return m_error; }

    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_name;
    QString m_reason;
    OrvError m_error;
    QByteArray m_what;
};
