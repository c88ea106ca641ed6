#pragma once

#include "core/OrvError.h"
#include "osc/OrvOSCMessage.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class TovraClientReplyFormat;
using TovraClientReplyFormatPtr = std::shared_ptr<const TovraClientReplyFormat>;

// A client's own shape for its replies or playback events: an OSC address and arguments
// in which tokens, a payload key between two "#" markers, stand for the payload's fields.
// Every "#" is a marker (there is no escape); a space separates address and arguments,
// and an argument in double quotes is a string. Immutable once parsed.
class TovraClientReplyFormat {
public:
    static QString replyFormatToken() { return QStringLiteral("#"); }
    // The keys of a reply payload; a token with another key parses but takes no value.
    static const QSet<QString>& validKeys();

    // None for a text with an odd number of markers or with no token at all.
    static TovraClientReplyFormatPtr replyFormatWithString(const QString& text);

    TovraClientReplyFormat() = default;

    // The template as given, with the "/" that parsing may have put in front.
    const QString& rawFormat() const { return m_rawFormat; }
    // The template with every token reduced to one marker.
    const QString& format() const { return m_format; }
    // Trimmed, lower case, in template order; may repeat.
    const QStringList& keys() const { return m_keys; }

    // None when the filled address is no legal OSC address (no error), or when the data
    // is a list or map, which no single argument can carry (error in "TovraErrorDomain",
    // code -1).
    OrvOSCMessagePtr messageForPayload(const QVariantMap& payload, OrvError* error = nullptr) const;

    QString description() const;

private:
    QString m_rawFormat = QString(QLatin1String(""));
    QString m_format = QString(QLatin1String(""));
    QStringList m_keys;
};
