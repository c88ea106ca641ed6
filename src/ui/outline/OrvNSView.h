#pragma once

class QWidget;

// Helpers every custom view shares: whether a view holds the keyboard focus of its
// window, and aborting the edits of the controls it holds. Main thread.
class OrvNSView {
public:
    // False for no superview; true when `view` is `superview` or its direct child; false
    // when `view` is a window; otherwise the answer of `view`'s parent.
    static bool isContainedInSuperview(const QWidget* view, const QWidget* superview);
    // Whether the focus widget of `view`'s window (the one that gets the keys when the
    // window is active) is `view` or inside it.
    static bool containsFirstResponder(const QWidget* view);
    // Aborts the editing of every direct child that is a control, and of `view` itself
    // when it is a control; true when any of them was editing. Grandchildren are not
    // searched.
    static bool abortEditing(QWidget* view);
    // The abort of one control: a control being edited (holding the focus) drops the
    // focus, and a text field takes back the text it had when the editing began.
    static bool abortControlEditing(QWidget* control);
};

// A control of our own that knows how to abort its editing implements this.
class OrvAbortableEditing {
public:
    virtual ~OrvAbortableEditing() = default;
    virtual bool abortEditing() = 0;
};
