#pragma once

#include "osc/OrvOSCServer.h"
#include "osc/OrvOSCStringRegex.h"

#include <QString>

#include <optional>

// OSC address patterns matched against the names and numbers of objects: workspace IDs
// and names, cue numbers and IDs, audio object names, patch channels.
namespace TovraOSCAddressPattern {
// The user default that sends every pattern to the OSC library's stricter wildcards.
QString legacyWildcardsDefaultsKey();
// Read from the user defaults once, then kept. Safe from any thread.
bool legacyWildcards();
// Stores the user default and the kept value at once.
void setLegacyWildcards(bool legacy);
// The user defaults were changed by other means (reset, reload, written directly): the
// next read looks at them again.
void refreshLegacyWildcards();

// A test of one named value against the pattern, the whole value matching. With legacy
// wildcards "*" and "?" match only OSC method characters. A malformed or empty pattern
// gives a test that is always false.
OrvOSCPatternPredicate predicateForKey(const QString& key, const QString& pattern);
OrvOSCPatternPredicate predicateForKey(const QString& key, const QString& pattern, bool legacyWildcards);

// A pattern that matches exactly the text it is, with either kind of wildcards: not
// empty, no wildcard, set or alternatives, and none of the characters the matcher reads
// as a replacement for broken text. Such a pattern can be compared as text instead of
// being compiled.
bool isLiteral(QStringView pattern);

// The compiled pattern for callers that match on their own terms (the legacy switch does
// not apply): none for an empty or malformed pattern.
std::optional<OrvOSCPattern> patternFromOSCPattern(const QString& pattern);
}  // namespace TovraOSCAddressPattern
