/*
 * Checks how a key binding is recorded from a press, matched against later presses, shown as text,
 * hashed and stored, and how Qt key presses are turned into the event form that the binding reads.
 * The binding tests build events by hand with key() and mostly turn them into bindings with
 * recorded(), so a fault in the Qt translation does not disturb them. The last two tests go
 * through OrvKeyEvent::fromQt, first alone and then with its results fed into bindings. The shared
 * events are constants and the tests make their own bindings, so the tests can run in any order.
 */
#include "core/OrvHotKey.h"
#include "core/OrvKeyEvent.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cstdint>

namespace {

constexpr std::uint64_t kCaps = OrvKeyEvent::CapsLockFlag;
constexpr std::uint64_t kShift = OrvKeyEvent::ShiftFlag;
constexpr std::uint64_t kControl = OrvKeyEvent::ControlFlag;
constexpr std::uint64_t kOption = OrvKeyEvent::OptionFlag;
constexpr std::uint64_t kCommand = OrvKeyEvent::CommandFlag;
constexpr std::uint64_t kPad = OrvKeyEvent::NumericPadFlag;
constexpr std::uint64_t kFn = OrvKeyEvent::FunctionFlag;

// Builds an event without going through Qt. A character of 0 leaves charactersIgnoringModifiers at
// its default, which is how the tests express a press that carries no characters.
OrvKeyEvent key(std::uint16_t keyCode, char16_t character, std::uint64_t flags = 0)
{
    OrvKeyEvent event;
    event.keyCode = keyCode;
    // A QString made from U+0000 has length 1, so without this check key(0, 0) would carry a
    // character instead of none.
    if (character != 0) {
        event.charactersIgnoringModifiers = QString(QChar(character));
    }
    event.modifierFlags = flags;
    return event;
}

// Key code 0 belongs to a real key, the letter a, so a code of 0 cannot be read as "no key".
const OrvKeyEvent kKeyA = key(0, u'a');
const OrvKeyEvent kDelete = key(51, 0x7F);
// Carries the keypad and function flags together, the same pair that fromQt gives an unmodified
// left arrow.
const OrvKeyEvent kLeft = key(123, 0xF702, kPad | kFn);

// Records into a fresh, empty binding, which matters for delete: there it is stored, while on a
// filled binding it would clear. The check is an EXPECT because a gtest ASSERT returns without a
// value and would not compile in a function that returns one.
OrvHotKey recorded(const OrvKeyEvent& event)
{
    OrvHotKey hotKey;
    EXPECT_TRUE(hotKey.setFromKeyEvent(event));
    return hotKey;
}

} // namespace

TEST(OrvHotKey, NewBindingIsEmptyShowsNothingAndMatchesNothing)
{
    const OrvHotKey hotKey;
    EXPECT_TRUE(hotKey.isEmpty());
    EXPECT_EQ(hotKey.displayString(), QString());
    EXPECT_EQ(hotKey.description(), QString());
    // This event equals the empty binding in key code (0) and in modifiers (none), so comparing
    // fields alone would report a match. An empty binding has to be ruled out before the
    // comparison.
    EXPECT_FALSE(hotKey.matchesKeyEvent(key(0, 0)));
    EXPECT_FALSE(hotKey.matchesKeyEvent(kKeyA));

    // Any single field makes it non-empty.
    OrvHotKey flagged;
    flagged.setFunction(true);
    EXPECT_FALSE(flagged.isEmpty());
    OrvHotKey character;
    character.setKeyCharacter(1);
    EXPECT_FALSE(character.isEmpty());
    character.setEmpty();
    EXPECT_TRUE(character.isEmpty());

    // Key code and character stay 0 throughout, so switching the seven flags off again is enough
    // to make the binding empty.
    OrvHotKey all;
    all.setAllFlags(true);
    EXPECT_TRUE(all.capsLock() && all.shift() && all.control() && all.option() && all.command() && all.function()
                && all.numericPad());
    all.setAllFlags(false);
    EXPECT_TRUE(all.isEmpty());
}

// A refused press returns false and must change nothing, whether the binding held something before
// or not.
TEST(OrvHotKey, RecordingRefusesReservedKeysAndLeavesTheBindingAlone)
{
    // The rows separate the reasons for refusal. Command is refused even together with delete. Key
    // code 53 is enough to be taken for escape, although the character in that row is x. The left
    // and right arrows are refused here because of shift, control or option, since the next test
    // records them unmodified.
    const struct {
        const char* name;
        OrvKeyEvent event;
    } refused[] = {
        {"command a", key(0, u'a', kCommand)},
        {"command delete", key(51, 0x7F, kCommand)},
        {"no characters", key(0, 0)},
        {"tab", key(48, u'\t')},
        {"line feed", key(36, u'\n')},
        {"return", key(36, u'\r')},
        {"up", key(126, 0xF700, kPad | kFn)},
        {"down", key(125, 0xF701, kPad | kFn)},
        {"escape", key(53, 0x1B)},
        {"escape by key code", key(53, u'x')},
        {"shift left", key(123, 0xF702, kShift | kPad | kFn)},
        {"control right", key(124, 0xF703, kControl | kPad | kFn)},
        {"option left", key(123, 0xF702, kOption | kPad | kFn)},
    };
    // Has a key code, a character and a flag that are all non-zero, so a refused press that
    // overwrote or reset one of them would show up in the comparison.
    const OrvHotKey before = recorded(key(3, u'f', kShift));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        OrvHotKey hotKey = before;
        EXPECT_FALSE(hotKey.setFromKeyEvent(c.event));
        EXPECT_EQ(hotKey, before);
        // The empty binding is tried as well because delete acts differently on it. Command with
        // delete must neither clear the filled binding above nor be stored in this one.
        OrvHotKey empty;
        EXPECT_FALSE(empty.setFromKeyEvent(c.event));
        EXPECT_TRUE(empty.isEmpty());
    }
}

TEST(OrvHotKey, RecordingTakesKeyCharacterAndFlagsButNeverCommand)
{
    OrvHotKey hotKey;
    // Command is left out because a press with it is refused, so the command flag of a recorded
    // binding is expected to be off. The additional bit 22 does not stop the recording.
    ASSERT_TRUE(hotKey.setFromKeyEvent(key(0, u'a', kCaps | kShift | kControl | kOption | kPad | kFn | (1ULL << 22))));
    EXPECT_EQ(hotKey.keyCode(), 0);
    EXPECT_EQ(hotKey.keyCharacter(), u'a');
    EXPECT_TRUE(hotKey.capsLock());
    EXPECT_TRUE(hotKey.shift());
    EXPECT_TRUE(hotKey.control());
    EXPECT_TRUE(hotKey.option());
    EXPECT_FALSE(hotKey.command());
    EXPECT_TRUE(hotKey.function());
    EXPECT_TRUE(hotKey.numericPad());

    // Only the first UTF-16 unit is kept.
    OrvKeyEvent twoCharacters = key(12, 0);
    // key() can hold a single UTF-16 unit, so the two-character text is put in afterwards.
    twoCharacters.charactersIgnoringModifiers = QStringLiteral("qz");
    EXPECT_EQ(recorded(twoCharacters).keyCharacter(), u'q');

    // A new press replaces all flags of the old one.
    ASSERT_TRUE(hotKey.setFromKeyEvent(key(1, u's')));
    // hotKey held six flags from the first press. Comparing it with a binding recorded from
    // scratch exposes any one of them that was left over.
    EXPECT_EQ(hotKey, recorded(key(1, u's')));

    // Left and right arrows alone are accepted.
    const OrvHotKey left = recorded(kLeft);
    EXPECT_EQ(left.keyCharacter(), 0xF702);
    EXPECT_EQ(left.displayString(), QStringLiteral("\u2190"));
    // The arrow keeps the numeric pad flag it came with. The flag is stored as it is, and it is
    // displayString that leaves out the NUM prefix for arrows.
    EXPECT_TRUE(recorded(key(124, 0xF703, kPad | kFn)).numericPad());
}

// Delete works as a toggle: on a filled binding it clears, and on an empty one it becomes the
// bound key.
TEST(OrvHotKey, DeleteClearsABindingButIsRecordedIntoAnEmptyOne)
{
    // The three characters all go with key code 51, so the loop varies nothing but the character.
    // The braces give the list elements one type, char16_t.
    for (const char16_t deleteCharacter : {char16_t{8}, char16_t{127}, char16_t{0xF728}}) {
        SCOPED_TRACE(static_cast<int>(deleteCharacter));
        OrvHotKey hotKey = recorded(kKeyA);
        // True here means that the press was accepted, not that a key is bound now. A caller has
        // to ask isEmpty() to tell the two results apart.
        EXPECT_TRUE(hotKey.setFromKeyEvent(key(51, deleteCharacter)));
        EXPECT_TRUE(hotKey.isEmpty());

        // The same press again, this time on the binding that was just cleared, so it is stored
        // instead of clearing.
        EXPECT_TRUE(hotKey.setFromKeyEvent(key(51, deleteCharacter)));
        EXPECT_FALSE(hotKey.isEmpty());
        EXPECT_EQ(hotKey.keyCharacter(), deleteCharacter);
    }
    // Backward and forward delete have different symbols, though both can clear a binding.
    EXPECT_EQ(recorded(kDelete).displayString(), QStringLiteral("\u232B"));
    EXPECT_EQ(recorded(key(117, 0xF728, kFn)).displayString(), QStringLiteral("\u2326"));
}

// A match needs the same key code and exactly the same state of shift, control, option and
// command. A further modifier in the event is as much a mismatch as a missing one.
TEST(OrvHotKey, MatchingUsesKeyCodeAndTheFourModifiers)
{
    // Recorded with caps lock and a capital A, so the matches below succeed although the events
    // differ from it in both character and caps lock.
    const OrvHotKey withCaps = recorded(key(0, u'A', kCaps | kShift));
    EXPECT_TRUE(withCaps.matchesKeyEvent(key(0, u'a', kShift)));
    // Key character, caps lock, function and numeric pad take no part.
    EXPECT_TRUE(withCaps.matchesKeyEvent(key(0, u'x', kShift | kCaps | kFn | kPad)));
    EXPECT_FALSE(withCaps.matchesKeyEvent(key(0, u'a')));
    // The character agrees and the key code does not, which shows that the code decides.
    EXPECT_FALSE(withCaps.matchesKeyEvent(key(1, u'a', kShift)));
    EXPECT_FALSE(withCaps.matchesKeyEvent(key(0, u'a', kShift | kControl)));
    EXPECT_FALSE(withCaps.matchesKeyEvent(key(0, u'a', kShift | kOption)));
    EXPECT_FALSE(withCaps.matchesKeyEvent(key(0, u'a', kShift | kCommand)));

    // A binding set by hand with command matches only with command.
    OrvHotKey commandA = recorded(kKeyA);
    // Recording refuses command, so the flag is set through its setter after the key has been
    // recorded without it.
    commandA.setCommand(true);
    EXPECT_TRUE(commandA.matchesKeyEvent(key(0, u'a', kCommand)));
    EXPECT_FALSE(commandA.matchesKeyEvent(kKeyA));
}

// The text is built in a fixed order: "NUM " for keypad keys, then shift, control, option and
// command, then the key. Keypad 5 with shift therefore gives NUM, the shift arrow and 5.
TEST(OrvHotKey, DisplayStrings)
{
    // Function keys run in sequence from 0xF704 for F1, so F10 is 0xF704 + 9 = 0xF70D and F15 is
    // 0xF712. The next value, 0xF713, lies outside the named range and is shown as the character
    // itself. A key character of 0 adds nothing after the modifiers, and clear line leaves just
    // "NUM " with its trailing space.
    const struct {
        const char* name;
        std::uint16_t keyCharacter;
        bool shift, control, option, command, numericPad;
        const char* text;
    } cases[] = {
        {"shift option a", u'a', true, false, true, false, false, "\u21E7\u2325A"},
        {"all modifiers in order", u'z', true, true, true, true, false, "\u21E7\u2303\u2325\u2318Z"},
        {"keypad 5", u'5', false, false, false, false, true, "NUM 5"},
        {"keypad shift 5 puts NUM first", u'5', true, false, false, false, true, "NUM \u21E75"},
        {"keypad arrows without NUM", 0xF700, false, false, false, false, true, "\u2191"},
        {"down", 0xF701, false, false, false, false, true, "\u2193"},
        {"right", 0xF703, false, false, false, false, false, "\u2192"},
        {"nothing", 0, true, false, false, false, false, "\u21E7"},
        {"clear line", 0xF739, false, false, false, false, true, "NUM "},
        {"backspace", 8, false, false, false, false, false, "\u232B"},
        {"tab", 9, false, false, false, false, false, "Tab"},
        {"return", 13, false, true, false, false, false, "\u2303Return"},
        {"space", 32, false, false, false, false, false, "Space"},
        {"F1", 0xF704, false, false, false, false, false, "F1"},
        {"F10", 0xF70D, false, false, false, false, false, "F10"},
        {"F15", 0xF712, false, false, false, false, false, "F15"},
        {"F16 is shown as its character", 0xF713, false, false, false, false, false, "\uF713"},
        {"home", 0xF729, false, false, false, false, false, "Home"},
        {"end", 0xF72B, false, false, false, false, false, "End"},
        {"page up", 0xF72C, false, false, false, false, false, "\u21DE"},
        {"page down", 0xF72D, false, false, false, false, false, "\u21DF"},
        {"accented letter upper-cased", 0x00E9, false, false, false, false, false, "\u00C9"},
        {"punctuation as is", u';', false, false, false, false, false, ";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrvHotKey hotKey;
        hotKey.setKeyCharacter(c.keyCharacter);
        hotKey.setShift(c.shift);
        hotKey.setControl(c.control);
        hotKey.setOption(c.option);
        hotKey.setCommand(c.command);
        hotKey.setNumericPad(c.numericPad);
        // Caps lock and function are on in all rows and appear in none of the expected texts, so
        // they must not add to the display.
        hotKey.setCapsLock(true);
        hotKey.setFunction(true);
        EXPECT_EQ(hotKey.displayString(), QString::fromUtf8(c.text));
    }
}

TEST(OrvHotKey, EqualityHashAndCopy)
{
    // The key code and character use four different hex digits each, so a cut-off or swapped half
    // would change the hash.
    OrvHotKey hotKey = recorded(key(0x1234, 0xABCD, kShift | kFn));
    const OrvHotKey copy = hotKey;
    EXPECT_EQ(copy, hotKey);
    // The hash packs the fields side by side: the key code from bit 32, the character from bit 8
    // and the flags below that. Here it is 0x123400ABCD44, where 0x44 is shift (bit 2) plus
    // function (bit 6). The operands are widened to 64 bits first because shifting a 32-bit value
    // by 32 is undefined.
    EXPECT_EQ(hotKey.hash(), (std::uint64_t{0x1234} << 32) | (std::uint64_t{0xABCD} << 8) | (1U << 2) | (1U << 6));

    OrvHotKey withCaps = hotKey;
    withCaps.setCapsLock(true);
    EXPECT_NE(withCaps, hotKey);
    EXPECT_NE(withCaps.hash(), hotKey.hash());
    // Caps lock is bit 1 and was clear before, so setting it raises the hash by exactly 2.
    EXPECT_EQ(withCaps.hash() - hotKey.hash(), 1U << 1);

    OrvHotKey all;
    all.setAllFlags(true);
    // The seven flags fill bits 1 to 7, which makes 0xFE. Bit 0 stays clear, and the key code and
    // character are 0.
    EXPECT_EQ(all.hash(), 0xFEU);

    // hotKey and copy are equal and collapse into one element. withCaps differs in a flag that
    // matching ignores, but equality and hash do count it, so the set holds two.
    const QSet<OrvHotKey> set{hotKey, copy, withCaps};
    EXPECT_EQ(set.size(), 2);
}

// Storing and restoring must give an equal binding, and an entry that cannot be used must read as
// 0 or false rather than fail.
TEST(OrvHotKey, DescriptorRoundTripsAndToleratesBadEntries)
{
    // Three flags are on and the others off, so the round trip covers both states.
    OrvHotKey hotKey = recorded(key(87, u'5', kPad | kOption | kCaps));
    const QVariantMap descriptor = hotKey.descriptor();
    // Nine entries fit the key code, the key character and the seven flags. Flags that are off are
    // written too, as the command entry below shows.
    EXPECT_EQ(descriptor.size(), 9);
    EXPECT_EQ(descriptor.value(QStringLiteral("keyCode")).toInt(), 87);
    EXPECT_EQ(descriptor.value(QStringLiteral("keyCharacter")).toInt(), u'5');
    EXPECT_EQ(descriptor.value(QStringLiteral("numericPad")), QVariant(true));
    EXPECT_EQ(descriptor.value(QStringLiteral("command")), QVariant(false));

    OrvHotKey restored;
    restored.setDescriptor(descriptor);
    EXPECT_EQ(restored, hotKey);

    // An empty dictionary changes nothing.
    restored.setDescriptor(QVariantMap());
    EXPECT_EQ(restored, hotKey);

    // Otherwise missing keys read as 0 or false.
    restored.setDescriptor(QVariantMap{{QStringLiteral("shift"), true}});
    OrvHotKey shiftOnly;
    shiftOnly.setShift(true);
    EXPECT_EQ(restored, shiftOnly);

    // Values have to be checked for range before they are narrowed to 16 bits. A bare cast would
    // turn -1 and the largest unsigned 64-bit value into 65535, and converting 1e300, infinity or
    // NaN to an integer is undefined in C++. Whole doubles and numeric text are accepted, so 36.0
    // and "36" both read as 36.
    const struct {
        const char* name;
        QVariant value;
        std::uint16_t expected;
    } numbers[] = {
        {"int", QVariant(36), 36},
        {"largest", QVariant(65535), 65535},
        {"double from JSON", QVariant(36.0), 36},
        {"numeric text", QVariant(QStringLiteral("36")), 36},
        {"too large", QVariant(65536), 0},
        {"negative", QVariant(-1), 0},
        {"huge double", QVariant(1e300), 0},
        {"not a number", QVariant(std::numeric_limits<double>::quiet_NaN()), 0},
        {"infinite", QVariant(std::numeric_limits<double>::infinity()), 0},
        {"text", QVariant(QStringLiteral("return")), 0},
        {"list", QVariant(QVariantList{1, 2}), 0},
        {"unsigned 64", QVariant(std::numeric_limits<qulonglong>::max()), 0},
    };
    for (const auto& c : numbers) {
        SCOPED_TRACE(c.name);
        OrvHotKey read;
        // The same value goes into both number fields, so both must follow the same rules for bad
        // input.
        read.setDescriptor(QVariantMap{{QStringLiteral("keyCode"), c.value}, {QStringLiteral("keyCharacter"), c.value}});
        EXPECT_EQ(read.keyCode(), c.expected);
        EXPECT_EQ(read.keyCharacter(), c.expected);
    }
}

TEST(OrvHotKey, KeypadKeyCodesGetTheNumericPadFlagBack)
{
    const std::uint16_t keypad[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    int count = 0;
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
    // end.
    for (int code = 0; code <= 0xFFFF; ++code) {
        const bool expected = std::find(std::begin(keypad), std::end(keypad), code) != std::end(keypad);
        // A failure is added just for a code that disagrees, so the output names the wrong codes
        // and the loop still reaches the end.
        if (OrvHotKey::isKeypadKeyCode(static_cast<std::uint16_t>(code)) != expected) {
            ADD_FAILURE() << "key code " << code;
        }
        count += expected ? 1 : 0;
    }
    // Guards the list above: if a code were entered twice in place of another, the count would
    // fall to 17.
    EXPECT_EQ(count, 18);

    OrvHotKey zero;
    zero.setKeyCode(82);
    zero.setKeyCharacter(u'0');
    // Reads the key code, so it has to come after setKeyCode. Code 82 is in the keypad list and
    // turns the flag on, which then gives the NUM prefix.
    zero.fixUpNumericPadFromKeyCode();
    EXPECT_TRUE(zero.numericPad());
    EXPECT_EQ(zero.displayString(), QStringLiteral("NUM 0"));

    OrvHotKey letter;
    letter.setKeyCode(0);
    letter.fixUpNumericPadFromKeyCode();
    // Key code 0 is the letter a and not a keypad key, so the flag stays off.
    EXPECT_FALSE(letter.numericPad());
}

TEST(OrvKeyEvent, MapsQtKeyPresses)
{
    // Qt's control modifier becomes command and its meta modifier becomes control, as Qt reports
    // them on macOS. The arrows get both the function and keypad flags without Qt's keypad
    // modifier being set. The keypad modifier selects a different key code for the same Qt key:
    // minus is 27 on the main keys and 78 on the keypad.
    const struct {
        const char* name;
        // Qt can name the key by the character typed, so shift with 1 arrives as Key_Exclam and
        // still has to give key code 18, the same as Key_1.
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        // May be empty, in which case the character has to come from the Qt key and the modifiers:
        // Key_A gives a, and with shift A.
        const char* text;
        std::uint16_t keyCode;
        char16_t character;
        std::uint64_t flags;
    } cases[] = {
        {"a", Qt::Key_A, Qt::NoModifier, "a", 0, u'a', 0},
        {"a without text", Qt::Key_A, Qt::NoModifier, "", 0, u'a', 0},
        {"shift a without text", Qt::Key_A, Qt::ShiftModifier, "", 0, u'A', kShift},
        {"ctrl is command", Qt::Key_Q, Qt::ControlModifier, "q", 12, u'q', kCommand},
        {"alt is option", Qt::Key_W, Qt::AltModifier, "w", 13, u'w', kOption},
        {"meta is control", Qt::Key_E, Qt::MetaModifier, "e", 14, u'e', kControl},
        {"z", Qt::Key_Z, Qt::NoModifier, "z", 6, u'z', 0},
        {"m", Qt::Key_M, Qt::NoModifier, "m", 46, u'm', 0},
        {"digit 1", Qt::Key_1, Qt::NoModifier, "1", 18, u'1', 0},
        {"digit 0", Qt::Key_0, Qt::NoModifier, "0", 29, u'0', 0},
        {"shifted digit", Qt::Key_Exclam, Qt::ShiftModifier, "!", 18, u'!', kShift},
        {"minus", Qt::Key_Minus, Qt::NoModifier, "-", 27, u'-', 0},
        {"comma", Qt::Key_Comma, Qt::NoModifier, ",", 43, u',', 0},
        {"grave", Qt::Key_QuoteLeft, Qt::NoModifier, "`", 50, u'`', 0},
        {"return", Qt::Key_Return, Qt::NoModifier, "", 36, u'\r', 0},
        {"tab", Qt::Key_Tab, Qt::NoModifier, "", 48, u'\t', 0},
        {"shift tab", Qt::Key_Backtab, Qt::ShiftModifier, "", 48, u'\t', kShift},
        {"space", Qt::Key_Space, Qt::NoModifier, " ", 49, u' ', 0},
        {"backspace is delete", Qt::Key_Backspace, Qt::NoModifier, "", 51, 0x7F, 0},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "", 53, 0x1B, 0},
        {"forward delete", Qt::Key_Delete, Qt::NoModifier, "", 117, 0xF728, kFn},
        {"home", Qt::Key_Home, Qt::NoModifier, "", 115, 0xF729, kFn},
        {"end", Qt::Key_End, Qt::NoModifier, "", 119, 0xF72B, kFn},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, "", 116, 0xF72C, kFn},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, "", 121, 0xF72D, kFn},
        {"left", Qt::Key_Left, Qt::NoModifier, "", 123, 0xF702, kFn | kPad},
        {"right", Qt::Key_Right, Qt::ShiftModifier, "", 124, 0xF703, kFn | kPad | kShift},
        {"down", Qt::Key_Down, Qt::NoModifier, "", 125, 0xF701, kFn | kPad},
        {"up", Qt::Key_Up, Qt::NoModifier, "", 126, 0xF700, kFn | kPad},
        {"F1", Qt::Key_F1, Qt::NoModifier, "", 122, 0xF704, kFn},
        {"F2", Qt::Key_F2, Qt::NoModifier, "", 120, 0xF705, kFn},
        {"F5", Qt::Key_F5, Qt::NoModifier, "", 96, 0xF708, kFn},
        {"F12", Qt::Key_F12, Qt::NoModifier, "", 111, 0xF70F, kFn},
        {"F15", Qt::Key_F15, Qt::NoModifier, "", 113, 0xF712, kFn},
        {"keypad 0", Qt::Key_0, Qt::KeypadModifier, "0", 82, u'0', kPad},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", 87, u'5', kPad},
        {"keypad 9", Qt::Key_9, Qt::KeypadModifier, "9", 92, u'9', kPad},
        {"keypad decimal", Qt::Key_Period, Qt::KeypadModifier, ".", 65, u'.', kPad},
        {"keypad multiply", Qt::Key_Asterisk, Qt::KeypadModifier, "*", 67, u'*', kPad},
        {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, "+", 69, u'+', kPad},
        {"keypad divide", Qt::Key_Slash, Qt::KeypadModifier, "/", 75, u'/', kPad},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, "-", 78, u'-', kPad},
        {"keypad equals", Qt::Key_Equal, Qt::KeypadModifier, "=", 81, u'=', kPad},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "", 76, 0x03, kPad},
        {"keypad clear", Qt::Key_Clear, Qt::KeypadModifier, "", 71, 0xF739, kPad},
        {"keypad with shift and ctrl", Qt::Key_7, Qt::KeypadModifier | Qt::ShiftModifier | Qt::ControlModifier, "7",
         89, u'7', kPad | kShift | kCommand},
        {"asterisk off the keypad", Qt::Key_Asterisk, Qt::ShiftModifier, "*", 28, u'*', kShift},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OrvKeyEvent> event = OrvKeyEvent::fromQt(c.qtKey, c.modifiers, QString::fromUtf8(c.text));
        // An ASSERT, since the lines below read through the optional and that is undefined when it
        // is empty. A row without a mapping therefore ends the whole test.
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->keyCode, c.keyCode);
        EXPECT_EQ(event->charactersIgnoringModifiers, QString(QChar(c.character)));
        EXPECT_EQ(event->modifierFlags, c.flags);
    }

    // Modifier keys pressed alone, a media key, the unknown key and values that are no key give no
    // event. The int{} conversions let enum values and plain numbers share one list.
    for (const int unmapped : {int{Qt::Key_Shift}, int{Qt::Key_Control}, int{Qt::Key_Alt}, int{Qt::Key_Meta},
                               int{Qt::Key_VolumeUp}, int{Qt::Key_unknown}, 0, -1}) {
        SCOPED_TRACE(unmapped);
        EXPECT_FALSE(OrvKeyEvent::fromQt(unmapped, Qt::NoModifier, QString()).has_value());
    }
}

TEST(OrvKeyEvent, QtPressesRecordAndMatchAsBindings)
{
    // Dereferences the result without a check, so it may be called only with keys that fromQt
    // maps.
    const auto qt = [](int qtKey, Qt::KeyboardModifiers modifiers, const char* text = "") {
        return *OrvKeyEvent::fromQt(qtKey, modifiers, QString::fromUtf8(text));
    };
    OrvHotKey go;
    ASSERT_TRUE(go.setFromKeyEvent(qt(Qt::Key_Space, Qt::NoModifier, " ")));
    EXPECT_EQ(go.displayString(), QStringLiteral("Space"));
    EXPECT_TRUE(go.matchesKeyEvent(qt(Qt::Key_Space, Qt::NoModifier, " ")));
    EXPECT_FALSE(go.matchesKeyEvent(qt(Qt::Key_Space, Qt::ControlModifier, " ")));

    OrvHotKey hotKey;
    // The four refused presses leave the binding empty, so the plain left arrow that follows is
    // recorded into an empty binding. Control with A is refused because Qt's control arrives as
    // command.
    EXPECT_FALSE(hotKey.setFromKeyEvent(qt(Qt::Key_A, Qt::ControlModifier, "a")));
    EXPECT_FALSE(hotKey.setFromKeyEvent(qt(Qt::Key_Escape, Qt::NoModifier)));
    EXPECT_FALSE(hotKey.setFromKeyEvent(qt(Qt::Key_Up, Qt::NoModifier)));
    EXPECT_FALSE(hotKey.setFromKeyEvent(qt(Qt::Key_Left, Qt::ShiftModifier)));
    ASSERT_TRUE(hotKey.setFromKeyEvent(qt(Qt::Key_Left, Qt::NoModifier)));
    EXPECT_EQ(hotKey.displayString(), QStringLiteral("\u2190"));

    ASSERT_TRUE(hotKey.setFromKeyEvent(qt(Qt::Key_F3, Qt::MetaModifier)));
    EXPECT_EQ(hotKey.displayString(), QStringLiteral("\u2303F3"));
    // fromQt adds the function flag to F3. The binding keeps it, but the text above shows just the
    // control symbol and the key.
    EXPECT_TRUE(hotKey.function());

    ASSERT_TRUE(hotKey.setFromKeyEvent(qt(Qt::Key_5, Qt::KeypadModifier, "5")));
    EXPECT_EQ(hotKey.displayString(), QStringLiteral("NUM 5"));
    // The keypad 5 is not the 5 above the letters.
    EXPECT_FALSE(hotKey.matchesKeyEvent(qt(Qt::Key_5, Qt::NoModifier, "5")));

    // The binding holds the keypad 5 here. Backspace arrives as the delete character and so clears
    // it, and the press still counts as accepted.
    ASSERT_TRUE(hotKey.setFromKeyEvent(qt(Qt::Key_Backspace, Qt::NoModifier)));
    EXPECT_TRUE(hotKey.isEmpty());
}
