/*
 * Answers whether the keyboard focus sits inside a widget and ends running edits on request. The
 * focus test climbs from the window's focus widget through its parents, while the abort goes one
 * level down, passes each control it finds to the per-control abort and takes the view itself
 * last. Nothing is kept between calls.
 */
#include "ui/outline/OrvNSView.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace {

bool isControl(const QWidget* widget)
{
    // OrvAbortableEditing is not a QObject, so it takes a dynamic_cast; the Qt classes are found
    // by qobject_cast.
    return dynamic_cast<const OrvAbortableEditing*>(widget) != nullptr || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget);
}

}  // namespace

bool OrvNSView::isContainedInSuperview(const QWidget* view, const QWidget* superview)
{
    for (const QWidget* current = view; current != nullptr; current = current->parentWidget()) {
        if (superview == nullptr) {
            return false;
        }
        if (current == superview || current->parentWidget() == superview) {
            return true;
        }
        if (current->isWindow()) {
            return false;
        }
    }
    return false;
}

bool OrvNSView::containsFirstResponder(const QWidget* view)
{
    if (view == nullptr) {
        return false;
    }
    const QWidget* firstResponder = view->window()->focusWidget();
    return firstResponder != nullptr && isContainedInSuperview(firstResponder, view);
}

bool OrvNSView::abortControlEditing(QWidget* control)
{
    // A control with its own abort decides for itself whether it was editing; the focus test below
    // is not applied to it.
    if (auto* own = dynamic_cast<OrvAbortableEditing*>(control)) {
        return own->abortEditing();
    }
    if (!control->hasFocus()) {
        return false;
    }
    if (auto* field = qobject_cast<QLineEdit*>(control)) {
        // Undo every edit since the field took the focus, as a discarded field editor would.
        while (field->isUndoAvailable() && field->isModified()) {
            field->undo();
        }
    }
    control->clearFocus();
    return true;
}

bool OrvNSView::abortEditing(QWidget* view)
{
    bool aborted = false;
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && !widget->isWindow() && isControl(widget)) {
            // The call stands to the left of ||, so a control is still aborted after an earlier
            // one has reported true.
            aborted = abortControlEditing(widget) || aborted;
        }
    }
    if (isControl(view)) {
        aborted = abortControlEditing(view) || aborted;
    }
    return aborted;
}
