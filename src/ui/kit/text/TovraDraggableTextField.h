#pragma once

#include "ui/kit/text/TovraDraggableScale.h"
#include "ui/kit/text/TovraTextField.h"

#include <QColor>
#include <QPointer>

#include <functional>

class TovraDraggableTextField;

// Told of drags and value changes of a draggable field.
class TovraDraggableTextFieldDelegate {
public:
    virtual ~TovraDraggableTextFieldDelegate() = default;
    // Asked every time the field asks whether dragging is off; false turns it off.
    virtual bool draggableTextFieldShouldBeginDragging(TovraDraggableTextField* field) = 0;
    virtual void draggableTextFieldDidBeginDragging(TovraDraggableTextField* field) = 0;
    virtual void draggableTextFieldDidEndDragging(TovraDraggableTextField* field) = 0;
    // At the end of every value change (typed, dragged or Alt-clicked).
    virtual void draggableTextFieldDidSetObjectValue(TovraDraggableTextField* field) = 0;
};

// The numeric field of every inspector in which a number is set by feel: pressing on it
// and moving up or down changes the value, the pointer staying where it was pressed; an
// Alt-click puts the unity value in (or switches the field off); the arrow keys go to the
// neighbouring field of a grid. Typing works as in any text field. The mapping between
// movement and value is TovraDraggableScale's.
class TovraDraggableTextField : public TovraTextField {
    Q_OBJECT
public:
    explicit TovraDraggableTextField(QWidget* parent = nullptr);
    ~TovraDraggableTextField() override;

    TovraDraggableScale& scale() { return m_scale; }
    const TovraDraggableScale& scale() const { return m_scale; }
    void setScalingType(unsigned type) { m_scale.setScalingType(type); }
    unsigned scalingType() const { return m_scale.scalingType(); }

    // Not owned; held as a plain pointer that its owner clears before it goes.
    void setDraggableDelegate(TovraDraggableTextFieldDelegate* delegate) { m_delegate = delegate; }
    TovraDraggableTextFieldDelegate* draggableDelegate() const { return m_delegate; }

    TovraDraggableTextField* leftNeighbor() const { return m_leftNeighbor; }
    void setLeftNeighbor(TovraDraggableTextField* field) { m_leftNeighbor = field; }
    TovraDraggableTextField* rightNeighbor() const { return m_rightNeighbor; }
    void setRightNeighbor(TovraDraggableTextField* field) { m_rightNeighbor = field; }
    TovraDraggableTextField* topNeighbor() const { return m_topNeighbor; }
    void setTopNeighbor(TovraDraggableTextField* field) { m_topNeighbor = field; }
    TovraDraggableTextField* bottomNeighbor() const { return m_bottomNeighbor; }
    void setBottomNeighbor(TovraDraggableTextField* field) { m_bottomNeighbor = field; }
    // Fills the empty neighbour slots from the sibling fields: the nearest field of the same
    // row (same top edge) on each side and of the same column (same left edge) above and
    // below.
    void findNeighbors();

    // Also true while the drag delegate refuses dragging.
    bool disableDragging() const;
    void setDisableDragging(bool disable);
    bool endEditingSendsAction() const { return m_endEditingSendsAction; }
    void setEndEditingSendsAction(bool sends) { m_endEditingSendsAction = sends; }
    bool discardsNonNumericInput() const { return m_discardsNonNumericInput; }
    void setDiscardsNonNumericInput(bool discards) { m_discardsNonNumericInput = discards; }
    // Where Shift+Tab goes; with a handler set, the handler runs instead of focusing it.
    // With neither, Shift+Tab does nothing.
    void setBacktabKeyView(QWidget* view, std::function<void()> handler = {});
    bool useSystemFont() const { return m_useSystemFont; }
    void setUseSystemFont(bool use);
    QFont defaultFont() const;

    bool live() const { return m_live; }
    void setLive(bool live);
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor& color);
    QColor liveColor() const { return m_liveColor; }
    void setLiveColor(const QColor& color);
    QColor editingColor() const { return m_editingColor; }
    void setEditingColor(const QColor& color);
    static QColor liveColorForIndex(long index);

    // The value: text that is empty, "-INF" or no number reads as the bottom value.
    float floatValue() const;
    double doubleValue() const;
    // Rounded first when the field rounds its values.
    void setFloatValue(float value);
    void setDoubleValue(double value);
    // Shows the number (positive ones as "+1.500" with the plus sign) and tells the delegate.
    void setObjectValue(double value);

    bool isDragging() const { return m_scale.isDragging(); }
    bool didDrag() const { return m_scale.didDrag(); }
    bool didClick() const { return m_scale.didClick(); }

    // Subclasses answer false to keep the caret movement of that arrow key.
    virtual bool customLeft() const { return true; }
    virtual bool customRight() const { return true; }
    virtual bool customUp() const { return true; }
    virtual bool customDown() const { return true; }
    void pressedLeft();
    void pressedRight();
    void pressedUp();
    void pressedDown();
    // Makes the field the focus with its whole text selected for editing.
    void selectText();

    // Puts the pointer at a global position; replaceable for tests and for platforms that
    // cannot move the pointer (Wayland), where a drag then follows the pointer instead.
    using PointerWarp = std::function<void(const QPoint& global)>;
    static void setPointerWarpForTesting(PointerWarp warp);

protected:
    void drawTextField(QPainter& painter) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void endDragSilently();
    void warpPointer(const QPoint& global);
    static bool isAllowedNumericCharacter(QChar character);

    TovraDraggableScale m_scale;
    TovraDraggableTextFieldDelegate* m_delegate = nullptr;
    QPointer<TovraDraggableTextField> m_leftNeighbor;
    QPointer<TovraDraggableTextField> m_rightNeighbor;
    QPointer<TovraDraggableTextField> m_topNeighbor;
    QPointer<TovraDraggableTextField> m_bottomNeighbor;
    QPointer<QWidget> m_backtabKeyView;
    std::function<void()> m_backtabHandler;
    bool m_disableDragging = false;
    bool m_endEditingSendsAction = false;
    bool m_discardsNonNumericInput = false;
    bool m_useSystemFont = false;
    bool m_live = false;
    QColor m_lineColor;
    QColor m_liveColor;
    QColor m_editingColor;
    QPoint m_globalLocationAtMouseDown;
    QPoint m_locationAtMouseDown;
    int m_lastGlobalY = 0;
    bool m_pressRoutedToText = false;
};
