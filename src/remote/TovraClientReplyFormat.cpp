#include "remote/TovraClientReplyFormat.h"

#include "remote/TovraOSCMethodParams.h"

#include <QDebug>

const QSet<QString>& TovraClientReplyFormat::validKeys()
{
    static const QSet<QString> keys{QStringLiteral("workspace_id"), QStringLiteral("address"), QStringLiteral("status"),
                                    QStringLiteral("data"),         QStringLiteral("deprecated"), QStringLiteral("warning")};
    return keys;
}

TovraClientReplyFormatPtr TovraClientReplyFormat::replyFormatWithString(const QString& text)
{
    const QString token = replyFormatToken();
    QString raw = text;
    if (!raw.startsWith(u'/') && !raw.startsWith(token + QStringLiteral("address") + token)) {
        raw.prepend(u'/');
    }
    const QStringList pieces = raw.split(token);
    if (pieces.size() % 2 == 0) {
        return nullptr;
    }
    auto parsed = std::make_shared<TovraClientReplyFormat>();
    QString working = raw;
    qsizetype searchFrom = 0;
    for (qsizetype i = 1; i < pieces.size(); i += 2) {
        parsed->m_keys.append(pieces[i].trimmed().toLower());
        const QString whole = token + pieces[i] + token;
        const qsizetype at = working.indexOf(whole, searchFrom);
        if (at >= 0) {
            working.replace(at, whole.size(), token);
            searchFrom = at + token.size();
        }
    }
    if (parsed->m_keys.isEmpty()) {
        return nullptr;
    }
    parsed->m_rawFormat = raw;
    parsed->m_format = working;
    return parsed;
}

namespace {

// Puts values in place of the markers of a piece of text, as many as it has markers,
// taken from the front of the list; markers left over become empty.
QString fillMarkers(const QString& text, QVariantList& values)
{
    const QString token = TovraClientReplyFormat::replyFormatToken();
    QString filled;
    const QStringList pieces = text.split(token);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        filled.append(pieces[i]);
        if (i + 1 < pieces.size() && !values.isEmpty()) {
            filled.append(TovraOSCMethodParams::stringForArg(values.takeFirst(), true));
        }
    }
    return filled;
}

bool isSingleArgumentKind(const QVariant& value) { return TovraOSCMethodParams::isKindOfOSCArg(value, TovraOSCArgType::Wildcard); }

QString payloadText(const QVariantMap& payload)
{
    QString text;
    QDebug(&text).nospace() << payload;
    return text;
}

}  // namespace

OrvOSCMessagePtr TovraClientReplyFormat::messageForPayload(const QVariantMap& payload, OrvError* error) const
{
    if (m_keys.isEmpty()) {
        return OrvOSCMessage::messageWithString(m_rawFormat);
    }
    QVariantList values;
    for (const QString& key : m_keys) {
        if (!validKeys().contains(key)) {
            continue;
        }
        const QVariant value = payload.value(key, QString(QLatin1String("")));
        if (key == QStringLiteral("data") && !isSingleArgumentKind(value)) {
            if (error != nullptr) {
                *error = OrvError(QStringLiteral("TovraErrorDomain"), -1,
                                  QStringLiteral("Payload contained incompatible OSC data type: %1").arg(payloadText(payload)));
            }
            return nullptr;
        }
        values.append(value);
    }

    QString argumentText;
    const QString addressFormat = OrvOSCMessage::addressWithString(m_format, &argumentText);
    const QString address = fillMarkers(addressFormat, values);
    if (!OrvOSCMessage::legalAddress(address)) {
        return nullptr;
    }

    const QString token = replyFormatToken();
    QVariantList arguments;
    if (!argumentText.isEmpty()) {
        for (const QString& piece : argumentText.split(u' ', Qt::SkipEmptyParts)) {
            if (piece.size() >= 2 && piece.startsWith(u'"') && piece.endsWith(u'"')) {
                arguments.append(fillMarkers(piece.mid(1, piece.size() - 2), values));
            } else if (piece == token) {
                if (!values.isEmpty()) {
                    const QVariant value = values.takeFirst();
                    // The empty string stands for a field the payload lacks.
                    if (!(value.typeId() == QMetaType::QString && value.toString().isEmpty())) {
                        arguments.append(value);
                    }
                }
            } else if (piece.contains(token)) {
                arguments.append(fillMarkers(piece, values));
            } else {
                arguments.append(piece);
            }
        }
    }
    return OrvOSCMessage::messageWithAddressPattern(address, arguments);
}

QString TovraClientReplyFormat::description() const { return QStringLiteral("<TovraClientReplyFormat %1>").arg(m_rawFormat); }
