/*
 * Turns text into OSC messages and packets into text, both through one locale that is built on
 * first use.
 */
#include "osc/OrvUSBMessageText.h"

const QLocale& orvUSBMessageLocale()
{
    static const QLocale posix = [] {
        QLocale locale = QLocale::c();
        // Grouping is off both ways: 1000 is written without a comma, "1,000" is refused.
        locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return locale;
    }();
    return posix;
}

OrvOSCMessagePtr orvUSBMessageFromText(const QString& text) { return OrvOSCMessage::messageWithString(text, orvUSBMessageLocale()); }

std::optional<QString> orvUSBTextFromPacket(const OrvOSCPacket& packet)
{
    const QString text = packet.asTSC(orvUSBMessageLocale());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}
