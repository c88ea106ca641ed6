#include "app/UnrecognizedObject.h"

#include "core/OrvKeyedUnarchiver.h"

QStringList UnrecognizedObject::archiveClassChain()
{
    return {archiveClassName(), QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")};
}

void UnrecognizedObject::encodeWithCoder(OrvKeyedArchiver&) const
{
    // Written through its replacement, the plain dictionary.
}

std::optional<UnrecognizedObject> UnrecognizedObject::initWithCoder(OrvKeyedUnarchiver& coder)
{
    UnrecognizedObject object;
    object.m_archived = OrvArchivedObject::captureCurrentObject(coder);
    if (!object.m_archived) {
        return std::nullopt;
    }
    // The values were read above as whatever they are; the dictionary view takes them as
    // they came.
    static const QSet<QString> anyClass{QStringLiteral("NSObject")};
    object.m_dictionary = coder.decodeDictionaryContentsOfCurrentObject(anyClass);
    if (coder.hasError()) {
        return std::nullopt;
    }
    return object;
}

QVariant UnrecognizedObject::replacementObjectForCoder() const
{
    if (m_archived) {
        return QVariant::fromValue(OrvCodingPtr(m_archived));
    }
    return m_dictionary;
}