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
    // The archived object's own keys are not those of a dictionary, so they are dropped;
    // dictionary entries it does carry are kept.
    static const QSet<QString> plainValues{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"),
                                           QStringLiteral("NSDate"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                                           QStringLiteral("NSNull"), archiveClassName()};
    UnrecognizedObject object;
    object.m_dictionary = coder.decodeDictionaryContentsOfCurrentObject(plainValues);
    if (coder.hasError()) {
        return std::nullopt;
    }
    return object;
}
