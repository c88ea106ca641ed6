/*
 * Tells status markers from ordinary answers by type and builds results accordingly.
 */
#include "remote/TovraOSCResult.h"

QString tovraOSCReplyStatusText(TovraOSCReplyStatus status)
{
    switch (status) {
    case TovraOSCReplyStatus::OK:
        return QStringLiteral("status:ok");
    case TovraOSCReplyStatus::Error:
        return QStringLiteral("status:error");
    case TovraOSCReplyStatus::Denied:
        return QStringLiteral("status:denied");
    }
    return QString();
}

std::optional<TovraOSCReplyStatus> tovraOSCReplyStatusOfValue(const QVariant& value)
{
    // Compares the exact type and converts nothing, so an integer equal to a marker's underlying
    // value stays data.
    if (value.metaType() != QMetaType::fromType<TovraOSCReplyStatus>()) {
        return std::nullopt;
    }
    return value.value<TovraOSCReplyStatus>();
}

TovraOSCResult TovraOSCResult::withValue(const QVariant& value)
{
    if (const std::optional<TovraOSCReplyStatus> status = tovraOSCReplyStatusOfValue(value)) {
        return TovraOSCResult(*status, QVariant());
    }
    // An invalid QVariant is no marker and therefore gives ok without data.
    return TovraOSCResult(TovraOSCReplyStatus::OK, value);
}
