/*
 * Escapes regular-expression characters in a text, and turns address patterns into automata that
 * can be matched against values. Compiler walks the pattern's code points with one cursor through
 * the mutually recursive alternatives(), sequence() and atom(), appending states and sets to the
 * pattern being built. matches() then moves a list of live states along the value: accepts() tests
 * a character and addState() collects the states that follow. A finished pattern is not changed by
 * matching, since the working lists are local to the call.
 */
#include "osc/OrvOSCStringRegex.h"

#include "osc/OrvOSCMessage.h"

QString OrvOSCStringAdditions::stringWithSpecialRegexCharactersEscaped(const QString& text)
{
    QString escaped;
    // Room for the worst case, in which every character gains a backslash.
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
        case u'+':
        case u'-':
        case u'(':
        case u')':
        case u'^':
        case u'$':
        case u'|':
        case u'.':
            escaped.append(u'\\');
            break;
        default:
            break;
        }
        escaped.append(c);
    }
    return escaped;
}

// ---- Address patterns.

// Thompson's construction: each piece of the pattern becomes a fragment with one entry
// state and a list of exits still to be joined to whatever follows.
class OrvOSCPattern::Compiler {
public:
    Compiler(OrvOSCPattern& pattern, const QList<uint>& text) : m_pattern(pattern), m_text(text) {}

    bool run()
    {
        std::optional<Fragment> whole = alternatives(0);
        if (!whole || m_at != m_text.size()) {
            return false;
        }
        // The accepting state is joined to every exit still open. The start is set only on
        // success; until then it is -1, which matches() treats as matching nothing.
        const int match = add({State::Match});
        patch(whole->exits, match);
        m_pattern.m_start = whole->start;
        return true;
    }

private:
    // An outgoing link not yet set: the state's index and which of its two links is meant. An
    // index is kept rather than a pointer because m_states may reallocate as states are added.
    struct Exit {
        int state;
        bool second;
    };
    struct Fragment {
        int start;
        std::vector<Exit> exits;
    };

    int add(State state)
    {
        m_pattern.m_states.push_back(state);
        return static_cast<int>(m_pattern.m_states.size()) - 1;
    }
    void patch(const std::vector<Exit>& exits, int target)
    {
        for (const Exit& exit : exits) {
            State& state = m_pattern.m_states[static_cast<std::size_t>(exit.state)];
            (exit.second ? state.out1 : state.out) = target;
        }
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    char32_t peek() const { return static_cast<char32_t>(m_text.at(m_at)); }

    std::optional<Fragment> alternatives(int depth)
    {
        std::optional<Fragment> first = sequence(depth);
        // A comma separates alternatives only inside braces; at depth 0 sequence() has already
        // taken it as a literal. For "{a,b,c}" the first split leads to a and b, the second to the
        // first split and c, and the exits of all three are gathered for whatever follows the
        // brace.
        while (first && depth > 0 && !atEnd() && peek() == U',') {
            ++m_at;
            std::optional<Fragment> next = sequence(depth);
            if (!next) {
                return std::nullopt;
            }
            State split{State::Split};
            split.out = first->start;
            split.out1 = next->start;
            first->start = add(split);
            first->exits.insert(first->exits.end(), next->exits.begin(), next->exits.end());
        }
        return first;
    }

    std::optional<Fragment> sequence(int depth)
    {
        std::optional<Fragment> sequence;
        while (!atEnd()) {
            const char32_t c = peek();
            // The comma or closing brace is left unread, for alternatives() and atom() to consume.
            if (depth > 0 && (c == U',' || c == U'}')) {
                break;
            }
            std::optional<Fragment> piece = atom(depth);
            if (!piece) {
                return std::nullopt;
            }
            // Joins the pieces in a chain: in "ab" the exit of a is set to b's state, and only b's
            // exit stays open.
            if (sequence) {
                patch(sequence->exits, piece->start);
                sequence->exits = std::move(piece->exits);
            } else {
                sequence = std::move(piece);
            }
        }
        if (!sequence) {
            // An empty alternative, or the empty pattern: matches the empty text.
            const int jump = add({State::Jump});
            sequence = Fragment{jump, {{jump, false}}};
        }
        return sequence;
    }

    std::optional<Fragment> atom(int depth)
    {
        const char32_t c = peek();
        ++m_at;
        switch (c) {
        case U'*': {
            // A run of stars matches the same texts as one star, so it adds no further states.
            while (!atEnd() && peek() == U'*') {
                ++m_at;
            }
            // The split either reads one character and returns to itself, or leaves through its
            // second link, so the star also matches no characters at all. The first link is filled
            // in afterwards, by index, because the looping state does not exist yet when the split
            // is added.
            const int split = add({State::Split});
            State any{State::AnyOne};
            any.out = split;
            const int loop = add(any);
            m_pattern.m_states[static_cast<std::size_t>(split)].out = loop;
            return Fragment{split, {{split, true}}};
        }
        case U'?': {
            const int any = add({State::AnyOne});
            return Fragment{any, {{any, false}}};
        }
        case U'[':
            return set();
        case U'{': {
            // Bounds the recursion, and so the call stack: 32 nested braces compile, a 33rd makes
            // the pattern malformed.
            if (depth + 1 > maximumNesting) {
                return std::nullopt;
            }
            std::optional<Fragment> inner = alternatives(depth + 1);
            // The inner call stops at a closing brace or at the end of the text; the latter means
            // that the brace was never closed.
            if (!inner || atEnd() || peek() != U'}') {
                return std::nullopt;
            }
            ++m_at;
            return inner;
        }
        case U'}':
            // Only reached outside alternatives.
            return std::nullopt;
        default: {
            State literal{State::Literal};
            literal.character = c;
            const int state = add(literal);
            return Fragment{state, {{state, false}}};
        }
        }
    }

    std::optional<Fragment> set()
    {
        CharacterSet characters;
        // The exclamation mark negates only directly after the bracket; later in the set it is an
        // ordinary member.
        if (!atEnd() && peek() == U'!') {
            characters.negated = true;
            ++m_at;
        }
        for (;;) {
            if (atEnd()) {
                return std::nullopt;
            }
            const char32_t first = peek();
            ++m_at;
            if (first == U']') {
                break;
            }
            // With "[a-c]" the range is a to c. With "[a-]" the minus is followed by the bracket,
            // so a and the minus become two ranges of one character each. "[c-a]" is refused.
            char32_t last = first;
            // A minus between two characters makes a range; first or last it is itself.
            if (m_at + 1 < m_text.size() && peek() == U'-' && static_cast<char32_t>(m_text.at(m_at + 1)) != U']') {
                last = static_cast<char32_t>(m_text.at(m_at + 1));
                m_at += 2;
                if (last < first) {
                    return std::nullopt;
                }
            }
            characters.ranges.push_back({first, last});
        }
        // "[]" and "[!]" both end here, since the first closing bracket always ends the set.
        if (characters.ranges.empty()) {
            return std::nullopt;
        }
        m_pattern.m_sets.push_back(std::move(characters));
        State state{State::Set};
        state.set = static_cast<int>(m_pattern.m_sets.size()) - 1;
        const int index = add(state);
        return Fragment{index, {{index, false}}};
    }

    OrvOSCPattern& m_pattern;
    const QList<uint>& m_text;
    qsizetype m_at = 0;
};

std::optional<OrvOSCPattern> OrvOSCPattern::compile(const QString& pattern, Wildcards wildcards)
{
    OrvOSCPattern compiled;
    compiled.m_wildcards = wildcards;
    // Whole code points are used here and in matches(), so a character outside the basic plane
    // counts as one and not as two surrogates.
    const QList<uint> text = pattern.toUcs4();
    Compiler compiler(compiled, text);
    if (!compiler.run()) {
        return std::nullopt;
    }
    return compiled;
}

bool OrvOSCPattern::accepts(const State& state, char32_t c) const
{
    switch (state.kind) {
    case State::Literal:
        return state.character == c;
    case State::AnyOne:
        // Code points above 0xFFFF are refused before the cast, which would drop their upper bits:
        // U+1002F would turn into "/".
        return m_wildcards == Wildcards::AnyCharacter || (c < 0x10000 && OrvOSCMessage::isMethodCharacter(QChar(static_cast<char16_t>(c))));
    case State::Set: {
        const CharacterSet& set = m_sets[static_cast<std::size_t>(state.set)];
        bool inSet = false;
        for (const Range& range : set.ranges) {
            if (c >= range.first && c <= range.last) {
                inSet = true;
                break;
            }
        }
        return inSet != set.negated;
    }
    // Match reads no character, so a path that reaches it before the value ends dies at the next
    // character. That makes a match cover the whole value.
    default:
        return false;
    }
}

// Adds the state and every state reachable from it without reading a character; each
// state at most once per step (marks), so a step costs at most the number of states.
void OrvOSCPattern::addState(std::vector<int>& list, std::vector<unsigned>& marks, unsigned mark, int state, std::vector<int>& stack) const
{
    stack.clear();
    stack.push_back(state);
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        if (index < 0 || marks[static_cast<std::size_t>(index)] == mark) {
            continue;
        }
        marks[static_cast<std::size_t>(index)] = mark;
        const State& current = m_states[static_cast<std::size_t>(index)];
        if (current.kind == State::Split) {
            stack.push_back(current.out1);
            stack.push_back(current.out);
        } else if (current.kind == State::Jump) {
            stack.push_back(current.out);
        } else {
            list.push_back(index);
        }
    }
}

bool OrvOSCPattern::matches(const QString& value) const
{
    if (m_start < 0) {
        return false;
    }
    // Marks start at 0 and the first step uses 1, so no state counts as visited yet. Raising the
    // number for each character makes the old marks stale without clearing the vector.
    std::vector<unsigned> marks(m_states.size(), 0);
    std::vector<int> current;
    std::vector<int> next;
    std::vector<int> stack;
    unsigned mark = 1;
    // For "a*" the states are 0 literal, 1 split, 2 any, 3 match. Against "ab" the list starts as
    // {0}, becomes {2, 3} after a and again {2, 3} after b; it holds the match state at the end,
    // so the value matches.
    addState(current, marks, mark, m_start, stack);
    const QList<uint> text = value.toUcs4();
    for (const uint code : text) {
        const char32_t c = static_cast<char32_t>(code);
        ++mark;
        next.clear();
        for (const int index : current) {
            const State& state = m_states[static_cast<std::size_t>(index)];
            if (accepts(state, c)) {
                addState(next, marks, mark, state.out, stack);
            }
        }
        current.swap(next);
        // With no live state left, no later character can bring one back.
        if (current.empty()) {
            return false;
        }
    }
    // For an empty value the loop above never runs and the starting list decides, so "*" matches
    // the empty text.
    for (const int index : current) {
        if (m_states[static_cast<std::size_t>(index)].kind == State::Match) {
            return true;
        }
    }
    return false;
}
