/*
 * Builds the tests that compare an object's name or number with an OSC address pattern. One kept
 * switch picks the route: legacy requests go to the OSC library's own attribute predicate, the
 * others compile the pattern here with wildcards that match any character. The setting is a
 * function-local static, made on first use and shared by all callers.
 */
#include "remote/TovraOSCAddressPattern.h"

#include "core/OrvKeptUserDefault.h"

namespace {

// Every request matches patterns, and a settings object made for each read cost more
// than the rest of the dispatch.
OrvKeptUserDefault& keptLegacyWildcards()
{
    static OrvKeptUserDefault kept(QStringLiteral("LegacyOSCWildcards"));
    return kept;
}

}  // namespace

QString TovraOSCAddressPattern::legacyWildcardsDefaultsKey() { return keptLegacyWildcards().key(); }

bool TovraOSCAddressPattern::legacyWildcards() { return keptLegacyWildcards().value(); }

void TovraOSCAddressPattern::setLegacyWildcards(bool legacy) { keptLegacyWildcards().set(legacy); }

void TovraOSCAddressPattern::refreshLegacyWildcards() { keptLegacyWildcards().refresh(); }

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

bool TovraOSCAddressPattern::isLiteral(QStringView pattern)
{
    // "10.5" passes every character and is literal, while "1*" stops at the star.
    for (const QChar c : pattern) {
        switch (c.unicode()) {
        case u'*':
        case u'?':
        case u'[':
        case u'{':
        case u'}':
        case u'\uFFFD':
            return false;
        default:
            // Characters beyond the basic plane are stored as surrogate pairs, so a pattern with
            // an emoji is compiled instead of compared as text.
            if (c.isSurrogate()) {
                return false;
            }
        }
    }
    return !pattern.isEmpty();
}
