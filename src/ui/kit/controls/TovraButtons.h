#pragma once

#include <QCheckBox>
#include <QColor>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>

// The flat, rounded button of the dark interface. With instaClick the action is sent on
// the press. Highlighted (pressed, or checked) buttons take the light fill; the default
// button (the one Return presses) gets the blue overlay; disabled ones draw at 0.4.
class TovraButton : public QPushButton {
    Q_OBJECT
public:
    explicit TovraButton(const QString& title = QString(), QWidget* parent = nullptr);
    bool instaClick() const { return m_instaClick; }
    void setInstaClick(bool on) { m_instaClick = on; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color) { m_fillColor = color; }
    QColor overlayColor() const { return m_overlayColor; }
    void setOverlayColor(const QColor& color) { m_overlayColor = color; }
    QColor outlineColor() const { return m_outlineColor; }
    void setOutlineColor(const QColor& color);

    // The colours the bezel is drawn with now.
    struct Look {
        QColor fill;
        QColor stroke;
        QColor overlay;  // invalid: none
    };
    Look look() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_instaClick = false;
    QColor m_fillColor;
    QColor m_overlayColor;
    QColor m_outlineColor;
};

// Check boxes and radio buttons drawn in the dark style: on, off and mixed, pressed or not;
// disabled check boxes draw at half opacity, disabled radio buttons at a quarter.
class TovraCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TovraCheckBox(const QString& title = QString(), QWidget* parent = nullptr);
    double imageOpacity() const { return isEnabled() ? 1.0 : 0.5; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TovraRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit TovraRadioButton(const QString& title = QString(), QWidget* parent = nullptr);
    double imageOpacity() const { return isEnabled() ? 1.0 : 0.25; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A slider drawn as a filled track and a square knob; a disabled slider shows no knob.
class TovraSlider : public QSlider {
    Q_OBJECT
public:
    explicit TovraSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    bool isDragging() const { return isSliderDown(); }
    // The value's fraction of the range; 0 when the range is empty.
    static float percentForValue(double value, double minimum, double maximum);
    static constexpr int knobSide = 15;
    // The knob's rectangle for the current value.
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A filled background.
class TovraBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit TovraBackgroundView(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A split view whose divider can be double-clicked: posts "TovraSplitViewDividerDoubleClick"
// with the split view and "NSSplitViewDividerIndex" (the divider's index) so an owner can
// toggle a pane.
class TovraSplitView : public QSplitter {
    Q_OBJECT
public:
    static QString dividerDoubleClickNotificationName() { return QStringLiteral("TovraSplitViewDividerDoubleClick"); }
    explicit TovraSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);
    QColor customDividerColor() const { return m_customDividerColor; }
    void setCustomDividerColor(const QColor& color) { m_customDividerColor = color; }
    QColor dividerColor() const;
    // The divider after pane index (the zero rectangle when there is none), and its x or y
    // (-1 when none).
    QRect rectForDividerAtIndex(int index) const;
    int positionOfDividerAtIndex(int index) const;
    // The divider a double click at point hits (thin dividers widened to 5 points), or -1.
    int dividerIndexAtPoint(const QPoint& point) const;

protected:
    QSplitterHandle* createHandle() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QColor m_customDividerColor;
};

class QAbstractScrollArea;

// A thin scroll bar that draws only its knob: a rounded bar, lighter in the active window.
class TovraScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit TovraScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
    static QColor scrollerColor();
    static QColor nonKeyScrollerColor();
    // The knob's rectangle as drawn; empty when there is nothing to draw.
    QRectF knobRect() const;
    // Gives a scroll area's both scroll bars this look.
    static void install(QAbstractScrollArea* area);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scroll area with the thin scrollers.
class TovraScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit TovraScrollView(QWidget* parent = nullptr);
};

// A small up-and-down stepper: the upper half steps up, the lower half down; pressed, the
// half under the pointer shows pressed; disabled, it draws at half opacity.
class TovraStepper : public QWidget {
    Q_OBJECT
public:
    enum class Half { Top, Bottom };
    explicit TovraStepper(QWidget* parent = nullptr);
    double value() const { return m_value; }
    void setValue(double value);
    void setRange(double minimum, double maximum);
    void setIncrement(double increment) { m_increment = increment; }
    // The half of a point in the stepper's coordinates.
    Half halfAtPoint(const QPointF& point) const;
    bool isHighlighted() const { return m_pressed; }
    Half pressedHalf() const { return m_pressedHalf; }
    double opacity() const { return isEnabled() ? 1.0 : 0.5; }
    QSize sizeHint() const override { return {13, 22}; }

Q_SIGNALS:
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_value = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_increment = 1.0;
    bool m_pressed = false;
    Half m_pressedHalf = Half::Bottom;
};
