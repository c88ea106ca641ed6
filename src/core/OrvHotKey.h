#pragma once

#include "core/OrvKeyEvent.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// One key binding: a key and the modifier keys held with it. Cues carry one as
// their hot-key trigger and the key map holds one per workspace command.
class OrvHotKey {
public:
    // An empty binding.
    OrvHotKey() = default;

    bool capsLock() const { return m_capsLock; }
    void setCapsLock(bool value) { m_capsLock = value; }
    bool shift() const { return m_shift; }
    void setShift(bool value) { m_shift = value; }
    bool control() const { return m_control; }
    void setControl(bool value) { m_control = value; }
    bool option() const { return m_option; }
    void setOption(bool value) { m_option = value; }
    bool command() const { return m_command; }
    void setCommand(bool value) { m_command = value; }
    bool function() const { return m_function; }
    void setFunction(bool value) { m_function = value; }
    bool numericPad() const { return m_numericPad; }
    void setNumericPad(bool value) { m_numericPad = value; }
    std::uint16_t keyCode() const { return m_keyCode; }
    void setKeyCode(std::uint16_t value) { m_keyCode = value; }
    // The first UTF-16 unit the key types without modifiers.
    std::uint16_t keyCharacter() const { return m_keyCharacter; }
    void setKeyCharacter(std::uint16_t value) { m_keyCharacter = value; }

    void setEmpty();
    bool isEmpty() const;
    void setAllFlags(bool value);

    // Records a key press while the user sets a binding. Refused presses (any with
    // command, and keys the cue views need for themselves) leave the binding as it
    // was. A delete key clears a binding that is set.
    bool setFromKeyEvent(const OrvKeyEvent& event);
    // Key code and shift, control, option and command decide; caps lock does not.
    bool matchesKeyEvent(const OrvKeyEvent& event) const;

    // Modifier symbols, then the key ("⇧⌥A", "NUM 5", "F3").
    QString displayString() const;
    QString description() const { return displayString(); }

    // The key map settings' form. An empty map changes nothing; in any other a
    // missing or unreadable entry counts as 0 or false.
    QVariantMap descriptor() const;
    void setDescriptor(const QVariantMap& descriptor);

    // Bindings written before the numeric-pad flag was kept have only the key
    // code to tell a keypad key; readers of stored bindings call this afterwards.
    static bool isKeypadKeyCode(std::uint16_t keyCode);
    void fixUpNumericPadFromKeyCode();

    // Keyed archive form ("TVActionKey..." keys). Reading applies the numeric-pad
    // fix-up; a key code or key character beyond 16 bits fails the decoding, since no
    // writer produces one and truncating it would bind some other key.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvHotKey> initWithCoder(OrvKeyedUnarchiver& coder);

    bool operator==(const OrvHotKey& other) const = default;
    std::uint64_t hash() const;

private:
    bool m_capsLock = false;
    bool m_shift = false;
    bool m_control = false;
    bool m_option = false;
    bool m_command = false;
    bool m_function = false;
    bool m_numericPad = false;
    std::uint16_t m_keyCode = 0;
    std::uint16_t m_keyCharacter = 0;
};

Q_DECLARE_METATYPE(OrvHotKey)

inline std::size_t qHash(const OrvHotKey& hotKey, std::size_t seed = 0)
{
    return static_cast<std::size_t>(hotKey.hash()) ^ seed;
}
