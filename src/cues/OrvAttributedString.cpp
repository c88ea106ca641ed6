/*
 * Holds the editing, comparison and archiving of styled text. The text, the style dictionaries and
 * the run table belong together: replacing the text clears the other two, while setAttributes
 * replaces both and leaves the text alone. Archiving writes the style parts where they exist, and
 * decoding rebuilds the value or fails as a whole.
 */
#include "cues/OrvAttributedString.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/OrvColor.h"

void OrvAttributedString::setString(const QString& string)
{
    m_string = string;
    m_attributes = QVariant();
    m_attributeInfo.clear();
}

void OrvAttributedString::setAttributes(const QVariant& attributes, const QByteArray& attributeInfo)
{
    m_attributes = attributes;
    m_attributeInfo = attributeInfo;
}

bool OrvAttributedString::operator==(const OrvAttributedString& other) const
{
    // The variant comes last, so differing texts or run tables settle the answer before the nested
    // dictionaries are compared.
    return m_string == other.m_string && m_attributeInfo == other.m_attributeInfo && m_attributes == other.m_attributes;
}

QSet<QString> OrvAttributedString::attributeClasses()
{
    // Fonts and paragraph styles of other builds arrive as the workspace reader's
    // placeholder for classes this build does not have; they are kept as such.
    return {QStringLiteral("UnrecognizedObject"), QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"), QStringLiteral("NSDate"),
            QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"), QStringLiteral("NSNull"),
            orvArchiveClassName<OrvColor>()};
}

void OrvAttributedString::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // A null string is written as an empty one, so the key is present even for empty notes;
    // initWithCoder reads it without asking whether it exists.
    coder.encodeObject(m_string.isNull() ? QString(QLatin1String("")) : m_string, QStringLiteral("NSString"));
    if (m_attributes.isValid()) {
        coder.encodeObject(m_attributes, QStringLiteral("NSAttributes"));
    }
    if (!m_attributeInfo.isEmpty()) {
        coder.encodeObject(m_attributeInfo, QStringLiteral("NSAttributeInfo"));
    }
}

std::optional<OrvAttributedString> OrvAttributedString::initWithCoder(OrvKeyedUnarchiver& coder)
{
    OrvAttributedString text;
    const QVariant string = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, QStringLiteral("NSString"));
    text.m_string = string.toString();
    if (coder.containsValueForKey(QStringLiteral("NSAttributes"))) {
        text.m_attributes = coder.decodeObjectOfClasses(attributeClasses(), QStringLiteral("NSAttributes"));
    }
    if (coder.containsValueForKey(QStringLiteral("NSAttributeInfo"))) {
        text.m_attributeInfo = coder.decodeObjectOfClasses({QStringLiteral("NSData")}, QStringLiteral("NSAttributeInfo")).toByteArray();
    }
    // Errors from the three reads are collected here, so a partly filled text never reaches the
    // caller.
    if (coder.hasError()) {
        return std::nullopt;
    }
    return text;
}
