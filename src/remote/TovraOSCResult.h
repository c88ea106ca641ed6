#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// The status markers that a get or an action answers instead of a value. They have a
// type of their own, so no string or number a handler answers is ever taken for one
// (the string "ok" is data).
enum class TovraOSCReplyStatus {
    OK,
    Error,
    Denied,
};
Q_DECLARE_METATYPE(TovraOSCReplyStatus)

// "status:ok", "status:error", "status:denied".
QString tovraOSCReplyStatusText(TovraOSCReplyStatus status);
// The status a value stands for, when it is one of the markers.
std::optional<TovraOSCReplyStatus> tovraOSCReplyStatusOfValue(const QVariant& value);

inline const QVariant kTovraOSCReplyStatusOK = QVariant::fromValue(TovraOSCReplyStatus::OK);
inline const QVariant kTovraOSCReplyStatusError = QVariant::fromValue(TovraOSCReplyStatus::Error);
inline const QVariant kTovraOSCReplyStatusDenied = QVariant::fromValue(TovraOSCReplyStatus::Denied);

// The outcome of one request on one object: a status and, for "ok", perhaps data.
class TovraOSCResult {
public:
    static TovraOSCResult ok() { return TovraOSCResult(TovraOSCReplyStatus::OK, QVariant()); }
    static TovraOSCResult error() { return TovraOSCResult(TovraOSCReplyStatus::Error, QVariant()); }
    static TovraOSCResult denied() { return TovraOSCResult(TovraOSCReplyStatus::Denied, QVariant()); }
    // A marker gives its status with no data; any other value an ok result carrying it.
    static TovraOSCResult withValue(const QVariant& value);

    TovraOSCReplyStatus status() const { return m_status; }
    // Invalid for no data.
    const QVariant& data() const { return m_data; }

    bool operator==(const TovraOSCResult& other) const { return m_status == other.m_status && m_data == other.m_data; }

private:
    TovraOSCResult(TovraOSCReplyStatus status, QVariant data) : m_status(status), m_data(std::move(data)) {}

    TovraOSCReplyStatus m_status;
    QVariant m_data;
};
