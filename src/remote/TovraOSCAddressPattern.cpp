#include "remote/TovraOSCAddressPattern.h"

#include <QSettings>

QString TovraOSCAddressPattern::legacyWildcardsDefaultsKey() { return QStringLiteral("LegacyOSCWildcards"); }

bool TovraOSCAddressPattern::legacyWildcards() { return QSettings().value(legacyWildcardsDefaultsKey(), false).toBool(); }

OrvOSCPatternPredicate TovraOSCAddressPattern::predicateForKey(const QString& key, const QString& pattern)
{
    return predicateForKey(key, pattern, legacyWildcards());
}

OrvOSCPatternPredicate TovraOSCAddressPattern::predicateForKey(const QString& key, const QString& pattern, bool legacy)
{
    if (legacy) {
        return OrvOSCServer::predicateForAttribute(key, pattern);
    }
    return OrvOSCPatternPredicate(key, patternFromOSCPattern(pattern));
}

std::optional<OrvOSCPattern> TovraOSCAddressPattern::patternFromOSCPattern(const QString& pattern)
{
    if (pattern.isEmpty()) {
        return std::nullopt;
    }
    return OrvOSCPattern::compile(pattern, OrvOSCPattern::Wildcards::AnyCharacter);
}
