#pragma once

#include "osc/OrvOSCMessage.h"

#include <QLocale>
#include <QString>

#include <optional>

// The one place where OSC over USB meets the OSC message: messages travel as their
// one-line text form, written and read with the fixed POSIX number format whatever the
// user's locale.
const QLocale& orvUSBMessageLocale();

// None when the text is not a message.
OrvOSCMessagePtr orvUSBMessageFromText(const QString& text);
// None for a packet without a text form.
std::optional<QString> orvUSBTextFromPacket(const OrvOSCPacket& packet);
