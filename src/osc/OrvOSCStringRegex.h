#pragma once

#include <QString>

namespace OrvOSCStringAdditions {
// The text with a backslash before each backslash, plus, minus, parenthesis, caret,
// dollar, vertical bar and full stop, so that they stand for themselves in a regular
// expression. Other special characters are left as they are: the address-pattern
// matcher gives them their OSC meaning.
QString stringWithSpecialRegexCharactersEscaped(const QString& text);
}  // namespace OrvOSCStringAdditions
