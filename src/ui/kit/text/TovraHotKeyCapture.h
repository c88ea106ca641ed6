#pragma once

#include "core/OrvHotKey.h"
#include "core/OrvKeyEvent.h"

#include <QString>

// The capture rules of the hot-key field, without a window: one press and release of a
// key records it and ends the editing; Tab and Shift+Tab move on, Escape panics every
// workspace, Return and Enter end the editing, and nothing of these is ever recorded.
// Main thread.
class TovraHotKeyCapture {
public:
    enum class KeyDownResult {
        NotEditable,      // the view is not editable: nothing happens
        SelectNext,       // Tab: the next field takes the focus
        SelectPrevious,   // Shift+Tab
        Panic,            // Escape: every workspace panics
        EndEditing,       // Return or Enter
        Refused,          // the binding refused the key; editing ends at its key-up
        Recorded,         // the binding is the new one
    };

    static constexpr std::uint16_t tabKeyCode = 48;
    static constexpr std::uint16_t escapeKeyCode = 53;
    static constexpr std::uint16_t returnKeyCode = 36;
    static constexpr std::uint16_t enterKeyCode = 76;

    const OrvHotKey& key() const { return m_key; }
    // None stores an empty binding.
    void setKey(const OrvHotKey& key) { m_key = key; }
    bool hasMixedValues() const { return m_hasMixedValues; }
    // Mixed shows "(mixed)" instead of the binding while unfocused, over an empty binding.
    void setHasMixedValues(bool mixed);
    QString placeholderString() const { return m_placeholderString; }
    void setPlaceholderString(const QString& placeholder) { m_placeholderString = placeholder; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

    bool isFocused() const { return m_focused; }
    bool isCapturingHotKey() const { return m_capturing; }

    // The view took the focus.
    void becomeFocused();
    // Whether the view may give the focus away: not between a key-down and its key-up.
    bool canResign() const { return !m_capturing; }
    void resign() { m_focused = false; }

    // A key press. shiftTab tells a Shift+Tab (which arrives as its own key).
    KeyDownResult keyDown(const OrvKeyEvent& event, bool shiftTab = false);
    // A key release; answers whether it ends the editing (a key was taken at its key-down).
    bool keyUp();

    // The text shown: the binding, or the placeholder while unfocused with an empty or
    // mixed binding. showsPlaceholder tells which.
    QString displayText(bool* showsPlaceholder = nullptr) const;

private:
    OrvHotKey m_key;
    bool m_hasMixedValues = false;
    QString m_placeholderString;
    bool m_editable = true;
    bool m_focused = false;
    bool m_capturing = false;
};
