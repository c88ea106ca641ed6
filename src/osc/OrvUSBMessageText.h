#pragma once

#include <QString>

#include <memory>
#include <optional>

class OrvOSCOverUSBSocket;

// The one place where OSC over USB meets the OSC message: messages travel as their
// one-line text form. Until the library's message class is available a message is held
// as that text, and only its address is checked.
using OrvUSBMessage = QString;

// None when the text is not a message.
std::optional<OrvUSBMessage> orvUSBMessageFromText(const QString& text);
// None for a packet without a text form.
std::optional<QString> orvUSBTextFromMessage(const OrvUSBMessage& message);

// Where the messages from USB peers go, with the socket to answer on.
class OrvUSBMessageDestination {
public:
    virtual ~OrvUSBMessageDestination() = default;
    virtual void takeMessage(const OrvUSBMessage& message, const std::shared_ptr<OrvOSCOverUSBSocket>& replySocket) = 0;
};
