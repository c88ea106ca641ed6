#include "remote/TovraOSCAddressPattern.h"

#include <QSettings>

#include <atomic>

namespace {

// Every request matches patterns, and a settings object made for each read cost more
// than the rest of the dispatch; the answer is kept until the setting is changed here or
// someone says the user defaults changed underneath.
constexpr int unknown = -1;
std::atomic<int> keptLegacyWildcards{unknown};

}  // namespace

QString TovraOSCAddressPattern::legacyWildcardsDefaultsKey() { return QStringLiteral("LegacyOSCWildcards"); }

bool TovraOSCAddressPattern::legacyWildcards()
{
    int kept = keptLegacyWildcards.load(std::memory_order_acquire);
    if (kept == unknown) {
        kept = QSettings().value(legacyWildcardsDefaultsKey(), false).toBool() ? 1 : 0;
        // A set in the meantime wins over what was read before it.
        int expected = unknown;
        if (!keptLegacyWildcards.compare_exchange_strong(expected, kept, std::memory_order_acq_rel)) {
            kept = expected;
        }
    }
    return kept == 1;
}

void TovraOSCAddressPattern::setLegacyWildcards(bool legacy)
{
    QSettings().setValue(legacyWildcardsDefaultsKey(), legacy);
    keptLegacyWildcards.store(legacy ? 1 : 0, std::memory_order_release);
}

void TovraOSCAddressPattern::refreshLegacyWildcards() { keptLegacyWildcards.store(unknown, std::memory_order_release); }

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
