/*
 * Turns key presses into a stored binding, tests later presses against it and converts it to
 * display text, a settings map or a keyed archive. A press enters through setFromKeyEvent, which
 * fills the same fields that setDescriptor and initWithCoder restore. Settings input is lenient
 * and reads a bad number as 0, while a bad number in an archive fails the whole decoding. A
 * binding is empty when it equals a default-constructed one, and matchesKeyEvent makes that test
 * before it compares anything.
 */
#include "core/OrvHotKey.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::uint16_t kEscapeKeyCode = 53;

// Must stay in ascending order, because isKeypadKeyCode runs a binary search over it.
constexpr std::array<std::uint16_t, 18> kKeypadKeyCodes = {65, 67, 69, 71, 75, 76, 78, 81, 82,
                                                           83, 84, 85, 86, 87, 88, 89, 91, 92};

// The range test relies on the four arrow characters being consecutive, with Up the lowest and
// Right the highest.
bool isArrow(std::uint16_t c)
{
    return c >= OrvKeyEvent::UpArrowCharacter && c <= OrvKeyEvent::RightArrowCharacter;
}

bool isDeleteCharacter(std::uint16_t c)
{
    return c == 8 || c == 127 || c == OrvKeyEvent::ForwardDeleteCharacter;
}

// These names are the stored settings format. After a change of spelling, setDescriptor would read
// existing entries as missing, that is as 0 or false.
const QString kKeyCode = QStringLiteral("keyCode");
const QString kKeyCharacter = QStringLiteral("keyCharacter");
const QString kCapsLock = QStringLiteral("capsLock");
const QString kShift = QStringLiteral("shift");
const QString kControl = QStringLiteral("control");
const QString kOption = QStringLiteral("option");
const QString kCommand = QStringLiteral("command");
const QString kFunction = QStringLiteral("function");
const QString kNumericPad = QStringLiteral("numericPad");

// Settings may come from files edited by hand: anything that is not a number in
// the 16-bit range reads as 0 instead of wrapping round to some other key.
std::uint16_t unsigned16(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        // Checked here: converting a huge floating-point value to an integer
        // type is undefined.
        const double number = value.toDouble();
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. A fraction within the range is rounded: 12.6 reads as 13.
        if (!(number >= 0.0 && number <= 65535.0)) {
            return 0;
        }
        return static_cast<std::uint16_t>(std::lround(number));
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // A missing entry or text that is not a number leaves ok false. Without the range test 65537
    // would wrap to key code 1.
    if (!ok || number < 0 || number > 0xFFFF) {
        return 0;
    }
    return static_cast<std::uint16_t>(number);
}

} // namespace

void OrvHotKey::setEmpty()
{
    *this = OrvHotKey();
}

bool OrvHotKey::isEmpty() const
{
    // Compares every field, so a binding with key code 0 still counts as set once it has a
    // character or a flag.
    return *this == OrvHotKey();
}

void OrvHotKey::setAllFlags(bool value)
{
    m_capsLock = value;
    m_shift = value;
    m_control = value;
    m_option = value;
    m_command = value;
    m_function = value;
    m_numericPad = value;
}

bool OrvHotKey::setFromKeyEvent(const OrvKeyEvent& event)
{
    const std::uint16_t c =
        event.charactersIgnoringModifiers.isEmpty() ? 0 : event.charactersIgnoringModifiers.front().unicode();
    const std::uint16_t k = event.keyCode;
    const std::uint64_t m = event.modifierFlags;

    // Tested before the delete keys, so command with delete neither clears nor changes the
    // binding.
    if ((m & OrvKeyEvent::CommandFlag) != 0) {
        return false;
    }
    // Delete clears only a binding that is set. On an empty one the press falls through the tests
    // below and is recorded, which is how a delete key itself can be bound.
    if (isDeleteCharacter(c) && !isEmpty()) {
        setEmpty();
        return true;
    }
    // Refuses presses without a character, tab, line feed, return, the up and down arrows and
    // escape. Escape is recognised by its key code, the others by their character.
    if (c == 0 || c == 9 || c == 10 || c == 13 || c == OrvKeyEvent::UpArrowCharacter || c == OrvKeyEvent::DownArrowCharacter || k == kEscapeKeyCode) {
        return false;
    }
    // Left and right arrows can be bound only without shift, control and option. Caps lock,
    // function and numeric-pad flags do not block them.
    if ((c == OrvKeyEvent::LeftArrowCharacter || c == OrvKeyEvent::RightArrowCharacter)
        && (m & (OrvKeyEvent::ShiftFlag | OrvKeyEvent::ControlFlag | OrvKeyEvent::OptionFlag)) != 0) {
        return false;
    }

    m_keyCode = k;
    m_keyCharacter = c;
    m_capsLock = (m & OrvKeyEvent::CapsLockFlag) != 0;
    m_shift = (m & OrvKeyEvent::ShiftFlag) != 0;
    m_control = (m & OrvKeyEvent::ControlFlag) != 0;
    m_option = (m & OrvKeyEvent::OptionFlag) != 0;
    // Presses with command were refused above, so a recorded binding never has it; only the
    // setters, a descriptor or an archive can turn it on.
    m_command = false;
    m_function = (m & OrvKeyEvent::FunctionFlag) != 0;
    m_numericPad = (m & OrvKeyEvent::NumericPadFlag) != 0;
    return true;
}

bool OrvHotKey::matchesKeyEvent(const OrvKeyEvent& event) const
{
    // An empty binding has key code 0 and no modifiers, so without this test it would match a
    // plain press of the key whose code is 0.
    if (isEmpty()) {
        return false;
    }
    const std::uint64_t m = event.modifierFlags;
    // Each modifier must agree in both directions: a binding without shift does not match a press
    // with shift. The character is not compared, so a press matches by key code even if it types
    // something else.
    return ((m & OrvKeyEvent::ShiftFlag) != 0) == m_shift && ((m & OrvKeyEvent::ControlFlag) != 0) == m_control
        && ((m & OrvKeyEvent::OptionFlag) != 0) == m_option && ((m & OrvKeyEvent::CommandFlag) != 0) == m_command
        && event.keyCode == m_keyCode;
}

QString OrvHotKey::displayString() const
{
    QString text;
    // An arrow gets no prefix even when its numeric-pad flag is set.
    if (m_numericPad && !isArrow(m_keyCharacter)) {
        text += QStringLiteral("NUM ");
    }
    if (m_shift) {
        text += QChar(0x21E7);
    }
    if (m_control) {
        text += QChar(0x2303);
    }
    if (m_option) {
        text += QChar(0x2325);
    }
    if (m_command) {
        text += QChar(0x2318);
    }

    const std::uint16_t c = m_keyCharacter;
    switch (c) {
    case 0:
    // Adds no key name, so the text ends after the prefix and the modifier symbols.
    case OrvKeyEvent::ClearLineCharacter:
        break;
    case 8:
    case 127:
        text += QChar(0x232B);
        break;
    case 9:
        text += QStringLiteral("Tab");
        break;
    case 13:
        text += QStringLiteral("Return");
        break;
    case 32:
        text += QStringLiteral("Space");
        break;
    case OrvKeyEvent::UpArrowCharacter:
        text += QChar(0x2191);
        break;
    case OrvKeyEvent::DownArrowCharacter:
        text += QChar(0x2193);
        break;
    case OrvKeyEvent::LeftArrowCharacter:
        text += QChar(0x2190);
        break;
    case OrvKeyEvent::RightArrowCharacter:
        text += QChar(0x2192);
        break;
    case OrvKeyEvent::ForwardDeleteCharacter:
        text += QChar(0x2326);
        break;
    case OrvKeyEvent::HomeCharacter:
        text += QStringLiteral("Home");
        break;
    case OrvKeyEvent::EndCharacter:
        text += QStringLiteral("End");
        break;
    case OrvKeyEvent::PageUpCharacter:
        text += QChar(0x21DE);
        break;
    case OrvKeyEvent::PageDownCharacter:
        text += QChar(0x21DF);
        break;
    default:
        // The function key characters are consecutive, so the number is the distance from F1 plus
        // one: the character two above F1 gives "F3".
        if (c >= OrvKeyEvent::F1Character && c <= OrvKeyEvent::F15Character) {
            text += QStringLiteral("F%1").arg(c - OrvKeyEvent::F1Character + 1);
        } else {
            text += QChar(c).toUpper();
        }
        break;
    }
    return text;
}

QVariantMap OrvHotKey::descriptor() const
{
    return {
        {kKeyCode, static_cast<int>(m_keyCode)},
        {kKeyCharacter, static_cast<int>(m_keyCharacter)},
        {kCapsLock, m_capsLock},
        {kShift, m_shift},
        {kControl, m_control},
        {kOption, m_option},
        {kCommand, m_command},
        {kFunction, m_function},
        {kNumericPad, m_numericPad},
    };
}

void OrvHotKey::setDescriptor(const QVariantMap& descriptor)
{
    // Leaves the present binding alone instead of resetting it to zeros.
    if (descriptor.isEmpty()) {
        return;
    }
    // The numeric-pad flag is taken as stored. Unlike initWithCoder, this does not call
    // fixUpNumericPadFromKeyCode.
    m_keyCode = unsigned16(descriptor, kKeyCode);
    m_keyCharacter = unsigned16(descriptor, kKeyCharacter);
    m_capsLock = descriptor.value(kCapsLock).toBool();
    m_shift = descriptor.value(kShift).toBool();
    m_control = descriptor.value(kControl).toBool();
    m_option = descriptor.value(kOption).toBool();
    m_command = descriptor.value(kCommand).toBool();
    m_function = descriptor.value(kFunction).toBool();
    m_numericPad = descriptor.value(kNumericPad).toBool();
}

bool OrvHotKey::isKeypadKeyCode(std::uint16_t keyCode)
{
    return std::binary_search(kKeypadKeyCodes.begin(), kKeypadKeyCodes.end(), keyCode);
}

void OrvHotKey::fixUpNumericPadFromKeyCode()
{
    // Only ever turns the flag on; a flag already set stays set for a key code outside the table.
    if (!m_numericPad && isKeypadKeyCode(m_keyCode)) {
        m_numericPad = true;
    }
}

std::uint64_t OrvHotKey::hash() const
{
    // Key code from bit 32, character in bits 8 to 23 and flags in bits 1 to 7 do not overlap, so
    // different bindings give different values. Key code 1 with character 97 and shift gives
    // 0x100006104.
    std::uint64_t value = (static_cast<std::uint64_t>(m_keyCode) << 32) | (static_cast<std::uint64_t>(m_keyCharacter) << 8);
    const std::array<bool, 7> flags = {m_capsLock, m_shift, m_control, m_option, m_command, m_function, m_numericPad};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            value |= 1ULL << (i + 1);
        }
    }
    return value;
}

namespace {

// Names of the archive format, separate from the settings names above. Encoding and decoding share
// them, so both sides change together.
const QString kArchiveKeyCode = QStringLiteral("TVActionKeyKeyCode");
const QString kArchiveKeyCharacter = QStringLiteral("TVActionKeyKeyCharacter");
const QString kArchiveCapsLock = QStringLiteral("TVActionKeyCapsLock");
const QString kArchiveShift = QStringLiteral("TVActionKeyShift");
const QString kArchiveControl = QStringLiteral("TVActionKeyControl");
const QString kArchiveOption = QStringLiteral("TVActionKeyOption");
const QString kArchiveCommand = QStringLiteral("TVActionKeyCommand");
const QString kArchiveFunction = QStringLiteral("TVActionKeyFunction");
const QString kArchiveNumericPad = QStringLiteral("TVActionKeyNumericPad");

std::optional<std::uint16_t> decodeUnsigned16(OrvKeyedUnarchiver& coder, const QString& key)
{
    // Read as 32 bits so that an oversized value is still visible: 65536 cut to 16 bits would pass
    // as 0.
    const std::int32_t value = coder.decodeInt32(key);
    if (coder.hasError()) {
        return std::nullopt;
    }
    if (value < 0 || value > 0xFFFF) {
        // Puts the error on the coder as well, so the failure shows there and not just in the
        // empty result.
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("value (%1) for key '%2' is out of the range of a 16-bit key value").arg(value).arg(key));
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

QString OrvHotKey::archiveClassName() { return QStringLiteral("OrvHotKey"); }

void OrvHotKey::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(m_keyCode, kArchiveKeyCode);
    // Written wider than it is read: stored bindings have always been so.
    coder.encodeInt64(m_keyCharacter, kArchiveKeyCharacter);
    coder.encodeBool(m_capsLock, kArchiveCapsLock);
    coder.encodeBool(m_shift, kArchiveShift);
    coder.encodeBool(m_control, kArchiveControl);
    coder.encodeBool(m_option, kArchiveOption);
    coder.encodeBool(m_command, kArchiveCommand);
    coder.encodeBool(m_function, kArchiveFunction);
    coder.encodeBool(m_numericPad, kArchiveNumericPad);
}

std::optional<OrvHotKey> OrvHotKey::initWithCoder(OrvKeyedUnarchiver& coder)
{
    OrvHotKey hotKey;
    const std::optional<std::uint16_t> keyCode = decodeUnsigned16(coder, kArchiveKeyCode);
    const std::optional<std::uint16_t> keyCharacter = decodeUnsigned16(coder, kArchiveKeyCharacter);
    hotKey.m_capsLock = coder.decodeBool(kArchiveCapsLock);
    hotKey.m_shift = coder.decodeBool(kArchiveShift);
    hotKey.m_control = coder.decodeBool(kArchiveControl);
    hotKey.m_option = coder.decodeBool(kArchiveOption);
    hotKey.m_command = coder.decodeBool(kArchiveCommand);
    hotKey.m_function = coder.decodeBool(kArchiveFunction);
    hotKey.m_numericPad = coder.decodeBool(kArchiveNumericPad);
    // One check covers all the reads above, including the flags, whose decoding returns no error
    // of its own. A partly read binding is never handed out.
    if (coder.hasError() || !keyCode || !keyCharacter) {
        return std::nullopt;
    }
    hotKey.m_keyCode = *keyCode;
    hotKey.m_keyCharacter = *keyCharacter;
    // Runs after the key code is assigned, since the flag is derived from it.
    hotKey.fixUpNumericPadFromKeyCode();
    return hotKey;
}
