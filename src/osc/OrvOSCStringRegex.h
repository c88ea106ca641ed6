#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace OrvOSCStringAdditions {
// The text with a backslash before each backslash, plus, minus, parenthesis, caret,
// dollar, vertical bar and full stop, so that they stand for themselves in a regular
// expression. Other special characters are left as they are: the address-pattern
// matcher gives them their OSC meaning.
QString stringWithSpecialRegexCharactersEscaped(const QString& text);
}  // namespace OrvOSCStringAdditions

// An OSC 1.0 address pattern, compiled once and matched against whole values: "*" any
// text, "?" one character, "[abc]" / "[a-z]" / "[!a-z]" a set, "{foo,bar}" alternatives
// (which may nest and hold wildcards). Every other character stands for itself.
//
// Patterns come from the network, so matching must never take unbounded time: the
// pattern becomes a small automaton that is run over the value once, keeping the set of
// states it may be in (no backtracking). The work is at most the pattern's length times
// the value's length, whatever the pattern.
class OrvOSCPattern {
public:
    enum class Wildcards {
        // "*" and "?" match any character.
        AnyCharacter,
        // "*" and "?" match only characters allowed in an OSC method name, so "*" never
        // spans a "/".
        OSCMethodCharacters,
    };

    // None for a malformed pattern: an unclosed "[" or "{", a stray "}", an empty or
    // reversed set, or alternatives nested deeper than maximumNesting.
    static std::optional<OrvOSCPattern> compile(const QString& pattern, Wildcards wildcards = Wildcards::AnyCharacter);
    static constexpr int maximumNesting = 32;

    bool matches(const QString& value) const;

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct State {
        enum Kind : unsigned char { Literal, AnyOne, Set, Split, Jump, Match } kind = Match;
        char32_t character = 0;
        int set = -1;
        int out = -1;
        int out1 = -1;
    };
    struct CharacterSet {
        std::vector<Range> ranges;
        bool negated = false;
    };
    class Compiler;

    bool accepts(const State& state, char32_t c) const;
    void addState(std::vector<int>& list, std::vector<unsigned>& marks, unsigned mark, int state, std::vector<int>& stack) const;

    std::vector<State> m_states;
    std::vector<CharacterSet> m_sets;
    int m_start = -1;
    Wildcards m_wildcards = Wildcards::AnyCharacter;
};
