#pragma once

#include <QString>
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <optional>

// One key press as key bindings see it. Key codes and modifier bits keep the
// numbering that bindings have always been archived with, so workspace files stay
// readable on every system: the key code names the physical key of a US keyboard,
// and function, arrow and navigation keys produce characters from 0xF700.
struct OrvKeyEvent {
    enum ModifierFlag : std::uint64_t {
        CapsLockFlag = 1ULL << 16,
        ShiftFlag = 1ULL << 17,
        ControlFlag = 1ULL << 18,
        OptionFlag = 1ULL << 19,
        CommandFlag = 1ULL << 20,
        NumericPadFlag = 1ULL << 21,
        FunctionFlag = 1ULL << 23,
    };

    // The characters of keys that type none: arrows, function and navigation keys.
    enum KeyCharacter : char16_t {
        UpArrowCharacter = 0xF700,
        DownArrowCharacter = 0xF701,
        LeftArrowCharacter = 0xF702,
        RightArrowCharacter = 0xF703,
        F1Character = 0xF704,
        F15Character = 0xF712,
        ForwardDeleteCharacter = 0xF728,
        HomeCharacter = 0xF729,
        EndCharacter = 0xF72B,
        PageUpCharacter = 0xF72C,
        PageDownCharacter = 0xF72D,
        ClearLineCharacter = 0xF739,
    };

    std::uint16_t keyCode = 0;
    QString charactersIgnoringModifiers;
    std::uint64_t modifierFlags = 0;

    // The Qt key press in that numbering: Ctrl stands for command, Alt for option,
    // Meta for control. No event for keys without a code (modifier keys alone,
    // media keys, keys a US keyboard does not have). The text is what the key
    // types without modifiers; printable keys fall back on the Qt key when it is
    // empty.
    static std::optional<OrvKeyEvent> fromQt(int qtKey, Qt::KeyboardModifiers modifiers,
                                             const QString& textWithoutModifiers);
};
