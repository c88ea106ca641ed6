#include "osc/OrvUSBMessageText.h"

std::optional<OrvUSBMessage> orvUSBMessageFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<QString> orvUSBTextFromMessage(const OrvUSBMessage& message)
{
    if (message.isEmpty()) {
        return std::nullopt;
    }
    return message;
}
