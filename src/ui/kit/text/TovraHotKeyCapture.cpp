/*
 * Decides what a key press means to a field that records a key combination. keyDown records the
 * key in m_key or answers with a result for the caller to act on, keyUp closes the capture, and
 * displayText chooses between binding and placeholder.
 */
#include "ui/kit/text/TovraHotKeyCapture.h"

void TovraHotKeyCapture::setHasMixedValues(bool mixed)
{
    m_hasMixedValues = mixed;
    if (mixed) {
        m_key = OrvHotKey();
        m_placeholderString = QStringLiteral("(mixed)");
    } else {
        // Leaves the string null, which is how displayText knows there is no placeholder; m_key
        // stays, so keyDown may call this after recording.
        m_placeholderString.clear();
    }
}

void TovraHotKeyCapture::becomeFocused()
{
    m_capturing = false;
    m_focused = true;
}

TovraHotKeyCapture::KeyDownResult TovraHotKeyCapture::keyDown(const OrvKeyEvent& event, bool shiftTab)
{
    if (!m_editable) {
        return KeyDownResult::NotEditable;
    }
    switch (event.keyCode) {
    case tabKeyCode:
        return shiftTab || (event.modifierFlags & OrvKeyEvent::ShiftFlag) != 0 ? KeyDownResult::SelectPrevious
                                                                               : KeyDownResult::SelectNext;
    case escapeKeyCode:
        return KeyDownResult::Panic;
    case returnKeyCode:
    case enterKeyCode:
        return KeyDownResult::EndEditing;
    default:
        break;
    }
    // Set before the key is tried, so keyUp answers true even after a refused key.
    m_capturing = true;
    if (!m_key.setFromKeyEvent(event)) {
        return KeyDownResult::Refused;
    }
    if (m_hasMixedValues) {
        setHasMixedValues(false);
    }
    return KeyDownResult::Recorded;
}

bool TovraHotKeyCapture::keyUp()
{
    if (!m_capturing) {
        return false;
    }
    m_capturing = false;
    return true;
}

QString TovraHotKeyCapture::displayText(bool* showsPlaceholder) const
{
    const QString binding = m_key.displayString();
    const bool placeholder =
        !m_focused && !m_placeholderString.isNull() && (binding.isEmpty() || m_hasMixedValues);
    if (showsPlaceholder != nullptr) {
        *showsPlaceholder = placeholder;
    }
    return placeholder ? m_placeholderString : binding;
}
