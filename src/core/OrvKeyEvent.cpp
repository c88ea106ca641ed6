/*
 * Turns a Qt key press into the key code, characters and modifier bits that key bindings are
 * stored with. A constant table maps Qt keys to key codes and sorts them into kinds, and the kind
 * then decides where the character comes from and which extra flags are set. OrvKeyEvent::fromQt
 * looks the key up, picks the main or keypad code, takes the character from the text or the table,
 * and last translates the modifiers. A key that is not in the table yields no event. No state is
 * kept between calls.
 */
#include "core/OrvKeyEvent.h"

#include <array>

namespace {


// The kind settles two things at once in fromQt: whether the text passed in is looked at, and
// whether the function and numeric-pad flags are added without the user holding any modifier.
enum class Kind {
    Printable, // the character comes from the text (or the Qt key)
    Fixed,     // the key always produces the given character
    Function,  // fixed character, function flag set
    Arrow,     // fixed character, function and numeric-pad flags set
};

// One row per Qt key, not per physical key: Key_1 and Key_Exclam are separate rows that share key
// code 18, and Key_Tab and Key_Backtab share 48. The mapping therefore cannot be turned round to
// get a Qt key from a code.
struct KeyEntry {
    int qtKey;
    std::uint16_t keyCode;
    std::uint16_t keypadKeyCode; // 0 when the key has no keypad twin
    Kind kind;
    char16_t character;          // for the fixed kinds; for keypad twins too
};

// A keypad key code of 0 means none: code 0 is the A key, which has no twin.
constexpr std::array kKeys = std::to_array<KeyEntry>({
    {Qt::Key_A, 0, 0, Kind::Printable, 0},
    {Qt::Key_S, 1, 0, Kind::Printable, 0},
    {Qt::Key_D, 2, 0, Kind::Printable, 0},
    {Qt::Key_F, 3, 0, Kind::Printable, 0},
    {Qt::Key_H, 4, 0, Kind::Printable, 0},
    {Qt::Key_G, 5, 0, Kind::Printable, 0},
    {Qt::Key_Z, 6, 0, Kind::Printable, 0},
    {Qt::Key_X, 7, 0, Kind::Printable, 0},
    {Qt::Key_C, 8, 0, Kind::Printable, 0},
    {Qt::Key_V, 9, 0, Kind::Printable, 0},
    {Qt::Key_B, 11, 0, Kind::Printable, 0},
    {Qt::Key_Q, 12, 0, Kind::Printable, 0},
    {Qt::Key_W, 13, 0, Kind::Printable, 0},
    {Qt::Key_E, 14, 0, Kind::Printable, 0},
    {Qt::Key_R, 15, 0, Kind::Printable, 0},
    {Qt::Key_Y, 16, 0, Kind::Printable, 0},
    {Qt::Key_T, 17, 0, Kind::Printable, 0},
    {Qt::Key_1, 18, 83, Kind::Printable, 0},
    {Qt::Key_2, 19, 84, Kind::Printable, 0},
    {Qt::Key_3, 20, 85, Kind::Printable, 0},
    {Qt::Key_4, 21, 86, Kind::Printable, 0},
    {Qt::Key_6, 22, 88, Kind::Printable, 0},
    {Qt::Key_5, 23, 87, Kind::Printable, 0},
    {Qt::Key_Equal, 24, 81, Kind::Printable, 0},
    {Qt::Key_9, 25, 92, Kind::Printable, 0},
    {Qt::Key_7, 26, 89, Kind::Printable, 0},
    {Qt::Key_Minus, 27, 78, Kind::Printable, 0},
    {Qt::Key_8, 28, 91, Kind::Printable, 0},
    {Qt::Key_0, 29, 82, Kind::Printable, 0},
    {Qt::Key_BracketRight, 30, 0, Kind::Printable, 0},
    {Qt::Key_O, 31, 0, Kind::Printable, 0},
    {Qt::Key_U, 32, 0, Kind::Printable, 0},
    {Qt::Key_BracketLeft, 33, 0, Kind::Printable, 0},
    {Qt::Key_I, 34, 0, Kind::Printable, 0},
    {Qt::Key_P, 35, 0, Kind::Printable, 0},
    {Qt::Key_L, 37, 0, Kind::Printable, 0},
    {Qt::Key_J, 38, 0, Kind::Printable, 0},
    {Qt::Key_Apostrophe, 39, 0, Kind::Printable, 0},
    {Qt::Key_K, 40, 0, Kind::Printable, 0},
    {Qt::Key_Semicolon, 41, 0, Kind::Printable, 0},
    {Qt::Key_Backslash, 42, 0, Kind::Printable, 0},
    {Qt::Key_Comma, 43, 0, Kind::Printable, 0},
    {Qt::Key_Slash, 44, 75, Kind::Printable, 0},
    {Qt::Key_N, 45, 0, Kind::Printable, 0},
    {Qt::Key_M, 46, 0, Kind::Printable, 0},
    {Qt::Key_Period, 47, 65, Kind::Printable, 0},
    {Qt::Key_QuoteLeft, 50, 0, Kind::Printable, 0},
    // Qt names the shifted symbol, the key code names the key that types it.
    {Qt::Key_Exclam, 18, 0, Kind::Printable, 0},
    {Qt::Key_At, 19, 0, Kind::Printable, 0},
    {Qt::Key_NumberSign, 20, 0, Kind::Printable, 0},
    {Qt::Key_Dollar, 21, 0, Kind::Printable, 0},
    {Qt::Key_AsciiCircum, 22, 0, Kind::Printable, 0},
    {Qt::Key_Percent, 23, 0, Kind::Printable, 0},
    {Qt::Key_Plus, 24, 69, Kind::Printable, 0},
    {Qt::Key_ParenLeft, 25, 0, Kind::Printable, 0},
    {Qt::Key_Ampersand, 26, 0, Kind::Printable, 0},
    {Qt::Key_Underscore, 27, 0, Kind::Printable, 0},
    {Qt::Key_Asterisk, 28, 67, Kind::Printable, 0},
    {Qt::Key_ParenRight, 29, 0, Kind::Printable, 0},
    {Qt::Key_BraceRight, 30, 0, Kind::Printable, 0},
    {Qt::Key_BraceLeft, 33, 0, Kind::Printable, 0},
    {Qt::Key_QuoteDbl, 39, 0, Kind::Printable, 0},
    {Qt::Key_Colon, 41, 0, Kind::Printable, 0},
    {Qt::Key_Bar, 42, 0, Kind::Printable, 0},
    {Qt::Key_Less, 43, 0, Kind::Printable, 0},
    {Qt::Key_Question, 44, 0, Kind::Printable, 0},
    {Qt::Key_Greater, 47, 0, Kind::Printable, 0},
    {Qt::Key_AsciiTilde, 50, 0, Kind::Printable, 0},
    {Qt::Key_Space, 49, 0, Kind::Fixed, u' '},
    {Qt::Key_Return, 36, 0, Kind::Fixed, u'\r'},
    {Qt::Key_Enter, 76, 76, Kind::Fixed, 0x03},
    {Qt::Key_Tab, 48, 0, Kind::Fixed, u'\t'},
    {Qt::Key_Backtab, 48, 0, Kind::Fixed, u'\t'},
    {Qt::Key_Backspace, 51, 0, Kind::Fixed, 0x7F},
    {Qt::Key_Escape, 53, 0, Kind::Fixed, 0x1B},
    {Qt::Key_Clear, 71, 71, Kind::Fixed, OrvKeyEvent::ClearLineCharacter},
    {Qt::Key_Delete, 117, 0, Kind::Function, OrvKeyEvent::ForwardDeleteCharacter},
    {Qt::Key_Home, 115, 0, Kind::Function, OrvKeyEvent::HomeCharacter},
    {Qt::Key_End, 119, 0, Kind::Function, OrvKeyEvent::EndCharacter},
    {Qt::Key_PageUp, 116, 0, Kind::Function, OrvKeyEvent::PageUpCharacter},
    {Qt::Key_PageDown, 121, 0, Kind::Function, OrvKeyEvent::PageDownCharacter},
    {Qt::Key_Left, 123, 0, Kind::Arrow, OrvKeyEvent::LeftArrowCharacter},
    {Qt::Key_Right, 124, 0, Kind::Arrow, OrvKeyEvent::RightArrowCharacter},
    {Qt::Key_Down, 125, 0, Kind::Arrow, OrvKeyEvent::DownArrowCharacter},
    {Qt::Key_Up, 126, 0, Kind::Arrow, OrvKeyEvent::UpArrowCharacter},
    {Qt::Key_F1, 122, 0, Kind::Function, OrvKeyEvent::F1Character + 0},
    {Qt::Key_F2, 120, 0, Kind::Function, OrvKeyEvent::F1Character + 1},
    {Qt::Key_F3, 99, 0, Kind::Function, OrvKeyEvent::F1Character + 2},
    {Qt::Key_F4, 118, 0, Kind::Function, OrvKeyEvent::F1Character + 3},
    {Qt::Key_F5, 96, 0, Kind::Function, OrvKeyEvent::F1Character + 4},
    {Qt::Key_F6, 97, 0, Kind::Function, OrvKeyEvent::F1Character + 5},
    {Qt::Key_F7, 98, 0, Kind::Function, OrvKeyEvent::F1Character + 6},
    {Qt::Key_F8, 100, 0, Kind::Function, OrvKeyEvent::F1Character + 7},
    {Qt::Key_F9, 101, 0, Kind::Function, OrvKeyEvent::F1Character + 8},
    {Qt::Key_F10, 109, 0, Kind::Function, OrvKeyEvent::F1Character + 9},
    {Qt::Key_F11, 103, 0, Kind::Function, OrvKeyEvent::F1Character + 10},
    {Qt::Key_F12, 111, 0, Kind::Function, OrvKeyEvent::F1Character + 11},
    {Qt::Key_F13, 105, 0, Kind::Function, OrvKeyEvent::F1Character + 12},
    {Qt::Key_F14, 107, 0, Kind::Function, OrvKeyEvent::F1Character + 13},
    {Qt::Key_F15, 113, 0, Kind::Function, OrvKeyEvent::F1Character + 14},
});

// A plain scan that returns the first match, so a second row for the same Qt key would have no
// effect. The pointer leads into the constant table and stays valid for the life of the program.
const KeyEntry* findKey(int qtKey)
{
    for (const KeyEntry& entry : kKeys) {
        if (entry.qtKey == qtKey) {
            return &entry;
        }
    }
    // Null tells fromQt to produce no event at all.
    return nullptr;
}

// The character of a printable key. A text that is given wins and is returned whole, whatever its
// length; the Qt key is used just when the text is empty.
QString printableCharacter(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!text.isEmpty()) {
        return text;
    }
    // Qt keys of printable ASCII are the character itself; letters are named in
    // upper case.
    QChar character(static_cast<char16_t>(qtKey));
    // Key_A is 0x41, the code of 'A', so without Shift it is lowered to 'a'. Digits and symbols
    // need no such step, as Qt has a separate key for each shifted symbol, such as Key_Exclam,
    // 0x21, for '!'.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z && !modifiers.testFlag(Qt::ShiftModifier)) {
        character = character.toLower();
    }
    return QString(character);
}

} // namespace

std::optional<OrvKeyEvent> OrvKeyEvent::fromQt(int qtKey, Qt::KeyboardModifiers modifiers,
                                               const QString& textWithoutModifiers)
{
    const KeyEntry* entry = findKey(qtKey);
    // Without a key code a binding could not be matched, so the caller gets nothing rather than an
    // event with code 0, which would read as the A key.
    if (entry == nullptr) {
        return std::nullopt;
    }

    OrvKeyEvent event;
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Key_1 gives 83 with the keypad modifier and 18 without it. A key that has no keypad twin
    // keeps its main code even with the modifier: Key_Left stays 123.
    event.keyCode = keypad && entry->keypadKeyCode != 0 ? entry->keypadKeyCode : entry->keyCode;
    if (entry->kind == Kind::Printable) {
        event.charactersIgnoringModifiers = printableCharacter(qtKey, modifiers, textWithoutModifiers);
    } else {
        // The text is ignored for these kinds, so Return gives a carriage return and Backtab a tab
        // whatever Qt reported as typed.
        event.charactersIgnoringModifiers = QString(QChar(entry->character));
    }

    if (modifiers.testFlag(Qt::ShiftModifier)) {
        event.modifierFlags |= ShiftFlag;
    }
    // Qt's Meta and Control swap places here against the names of the flags: Meta sets
    // ControlFlag, and Control sets CommandFlag below. Changing one of the two tests without the
    // other would make two modifiers share a flag.
    if (modifiers.testFlag(Qt::MetaModifier)) {
        event.modifierFlags |= ControlFlag;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        event.modifierFlags |= OptionFlag;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        event.modifierFlags |= CommandFlag;
    }
    // Arrows carry this flag even when they are not on the keypad. Other keys get it from Qt's
    // keypad modifier, including those whose code has no keypad twin.
    if (keypad || entry->kind == Kind::Arrow) {
        event.modifierFlags |= NumericPadFlag;
    }
    // Arrows pass both this test and the one above. Ctrl+Left thus ends up with CommandFlag,
    // NumericPadFlag and FunctionFlag, together 0xB00000, and the modifiers must be compared with
    // these bits included.
    if (entry->kind == Kind::Function || entry->kind == Kind::Arrow) {
        event.modifierFlags |= FunctionFlag;
    }
    return event;
}
