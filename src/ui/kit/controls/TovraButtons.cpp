/*
 * Paints the dark-styled push buttons, toggles, sliders, split dividers, scroll bars and stepper
 * on top of Qt widgets. The controls built on Qt's buttons, slider and scroll bar leave their
 * value to the base class, and their paint handlers work out colours and geometry from it at paint
 * time. The stepper and the background view are plain widgets that hold their own state and ask
 * for a repaint when it changes. Divider double clicks leave through OrvNotificationCenter, with
 * the split view as sender, rather than through a Qt signal.
 */
#include "ui/kit/controls/TovraButtons.h"

#include "core/OrvNotificationCenter.h"
#include "ui/kit/TovraColor.h"
#include "ui/kit/TovraDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace {

// Scales the alpha the colour already has instead of replacing it, so a translucent colour stays
// in proportion: 0.5 becomes 0.2 when disabled.
QColor faded(QColor colour, bool enabled)
{
    if (!enabled) {
        colour.setAlphaF(colour.alphaF() * 0.4f);
    }
    return colour;
}

// The box or circle of a check box or radio button, with its mark.
void drawToggle(QPainter& painter, const QRectF& box, Qt::CheckState state, bool pressed, bool round, double opacity)
{
    // The saved state keeps the opacity, pen and brush set here from leaking into the title, which
    // the callers draw next with the same painter.
    painter.save();
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    if (round) {
        shape.addEllipse(box);
    } else {
        shape.addRoundedRect(box, 2.5, 2.5);
    }
    const bool on = state != Qt::Unchecked;
    QColor fill = on ? TovraColor::blueDefault() : TovraColor::uiFillDarker();
    if (pressed) {
        fill = fill.lighter(130);
    }
    painter.fillPath(shape, fill);
    painter.strokePath(shape, QPen(TovraColor::uiStrokeDark(), 1.0));
    QPen mark(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    const QPointF c = box.center();
    const double r = box.width() / 2;
    if (state == Qt::PartiallyChecked) {
        painter.drawLine(QPointF(c.x() - r * 0.45, c.y()), QPointF(c.x() + r * 0.45, c.y()));
    } else if (state == Qt::Checked) {
        if (round) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(c, r * 0.35, r * 0.35);
        } else {
            // With the 14 point box r is 7, so the tick runs from 3.5 left of the centre, down to
            // 2.8 below it, then up to 3.15 above and 3.85 right.
            QPainterPath tick;
            tick.moveTo(c.x() - r * 0.5, c.y());
            tick.lineTo(c.x() - r * 0.1, c.y() + r * 0.4);
            tick.lineTo(c.x() + r * 0.55, c.y() - r * 0.45);
            painter.drawPath(tick);
        }
    }
    painter.restore();
}

// Draws the title from left to the widget's right edge. dimWhenDisabled picks between two disabled
// colours: check boxes pass true, radio buttons false. Keyboard focus shows as a line one pixel
// high, as wide as the text.
void drawToggleTitle(QPainter& painter, QAbstractButton* button, int left, bool dimWhenDisabled)
{
    QColor colour = TovraColor::buttonTextColor();
    if (!button->isEnabled() && dimWhenDisabled) {
        colour = TovraColor::mediumLineColor();
    } else if (!button->isEnabled()) {
        colour = TovraColor::dimmedTextColor();
    }
    painter.setPen(colour);
    painter.setFont(button->font());
    painter.drawText(QRect(left, 0, button->width() - left, button->height()), Qt::AlignVCenter | Qt::AlignLeft,
                     button->text());
    if (button->hasFocus()) {
        painter.fillRect(QRect(left, button->height() - 2, painter.fontMetrics().horizontalAdvance(button->text()), 1),
                         TovraColor::blueLight());
    }
}

}  // namespace

TovraButton::TovraButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

void TovraButton::setOutlineColor(const QColor& color)
{
    if (color != m_outlineColor) {
        m_outlineColor = color;
        update();
    }
}

// Picks colours by precedence: the highlighted look replaces even a custom fill, while a custom
// overlay wins over the default button's blue. Only fill and stroke are faded when disabled; a
// custom overlay keeps its full strength, and the blue one is dropped.
TovraButton::Look TovraButton::look() const
{
    Look look;
    const bool highlighted = isDown() || (isCheckable() && isChecked());
    if (highlighted) {
        look.fill = TovraColor::uiFillLight();
        look.stroke = TovraColor::uiStrokeLight();
    } else {
        look.fill = m_fillColor.isValid() ? m_fillColor : TovraColor::uiFillDefault();
        look.stroke = TovraColor::uiStrokeDark();
    }
    look.fill = faded(look.fill, isEnabled());
    look.stroke = faded(look.stroke, isEnabled());
    if (m_overlayColor.isValid()) {
        look.overlay = m_overlayColor;
    } else if (isEnabled() && isDefault()) {
        look.overlay = TovraColor::blueDefault();
    }
    return look;
}

void TovraButton::mousePressEvent(QMouseEvent* event)
{
    // click() runs the whole press, release and clicked sequence at once. The base handler is
    // skipped, so the button is not left down and the later mouse release does not send a second
    // click.
    if (m_instaClick && event->button() == Qt::LeftButton && isEnabled()) {
        click();
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void TovraButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look colours = look();
    const double radius = height() < 16 ? 1.5 : 2.5;
    // The half pixel inset puts the one pixel stroke on pixel centres, so straight edges stay
    // sharp and are not cut off at the widget's border.
    const QRectF bezel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(bezel, radius, radius);
    painter.fillPath(path, colours.fill);
    painter.strokePath(path, QPen(colours.stroke, 1.0));
    if (colours.overlay.isValid()) {
        QPainterPath overlay;
        overlay.addRoundedRect(bezel.adjusted(1, 1, -1, -1), radius, radius);
        painter.fillPath(overlay, colours.overlay);
    }
    if (m_outlineColor.isValid()) {
        QPainterPath outline;
        // One point further in, the 2 point pen covers 0.5 to 2.5 from the widget's edge and so
        // stays within the bezel.
        outline.addRoundedRect(bezel.adjusted(1, 1, -1, -1), radius, radius);
        painter.strokePath(outline, QPen(m_outlineColor, 2.0));
    }
    if (hasFocus()) {
        QPainterPath focus;
        focus.addRoundedRect(bezel, radius, radius);
        painter.strokePath(focus, QPen(TovraColor::blueLight(), 1.5));
    }
    painter.setPen(isEnabled() ? QColor(Qt::white) : TovraColor::dimmedTextColor());
    painter.setFont(font());
    QRect content = rect().adjusted(4, 0, -4, 0);
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QRect iconRect(content.x(), (height() - size.height()) / 2, size.width(), size.height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // The text is centred in the space left of the icon's end, not in the whole button. A 16
        // wide icon at x 4 has right() 19, so the text area starts at 23.
        content.setLeft(iconRect.right() + 4);
    }
    painter.drawText(content, Qt::AlignCenter, text());
}

TovraCheckBox::TovraCheckBox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {}

void TovraCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double side = 14;
    const QRectF box(1.5, (height() - side) / 2.0, side, side);
    drawToggle(painter, box, checkState(), isDown(), false, imageOpacity());
    drawToggleTitle(painter, this, static_cast<int>(side) + 7, true);
}

TovraRadioButton::TovraRadioButton(const QString& title, QWidget* parent) : QRadioButton(title, parent) {}

void TovraRadioButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double side = 14;
    const QRectF box(1.5, (height() - side) / 2.0, side, side);
    drawToggle(painter, box, isChecked() ? Qt::Checked : Qt::Unchecked, isDown(), true, imageOpacity());
    drawToggleTitle(painter, this, static_cast<int>(side) + 7, false);
}

TovraSlider::TovraSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

float TovraSlider::percentForValue(double value, double minimum, double maximum)
{
    // An empty range would divide by zero below; it puts the knob at the minimum end instead.
    if (maximum == minimum) {
        return 0.0f;
    }
    return static_cast<float>((value - minimum) / (maximum - minimum));
}

// The knob travels the widget's length less its own side, so it stays inside at both ends. At 115
// long and a quarter of the range, it moves 25: a horizontal knob has x 25, a vertical one y 115 -
// 15 - 25 = 75.
QRect TovraSlider::knobRect() const
{
    const float p = percentForValue(value(), minimum(), maximum());
    if (orientation() == Qt::Horizontal) {
        return {static_cast<int>(std::lround(p * static_cast<float>(width() - knobSide))), (height() - knobSide) / 2,
                knobSide, knobSide};
    }
    // Vertical sliders grow upwards.
    const int y = static_cast<int>(std::lround(p * static_cast<float>(height() - knobSide)));
    return {(width() - knobSide) / 2, height() - knobSide - y, knobSide, knobSide};
}

void TovraSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect knob = knobRect();
    const bool horizontal = orientation() == Qt::Horizontal;
    const double track = 4;
    QRectF whole = horizontal ? QRectF(0, (height() - track) / 2, width(), track)
                              : QRectF((width() - track) / 2, 0, track, height());
    QPainterPath rest;
    rest.addRoundedRect(whole, 2, 2);
    painter.fillPath(rest, TovraColor::uiFillDarkest());
    QRectF filled = whole;
    // The fill ends under the knob's centre. A horizontal one grows from the left edge; a vertical
    // one keeps its bottom and moves its top, matching the upward direction in knobRect().
    if (horizontal) {
        filled.setWidth(knob.center().x());
    } else {
        filled.setTop(knob.center().y());
    }
    QPainterPath done;
    done.addRoundedRect(filled, 2, 2);
    painter.fillPath(done, isEnabled() ? TovraColor::blueDefault() : TovraColor::uiFillMedium());
    if (isEnabled()) {
        QPainterPath knobPath;
        knobPath.addEllipse(QRectF(knob).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.fillPath(knobPath, isSliderDown() ? TovraColor::uiFillLight() : QColor(Qt::white).darker(115));
        painter.strokePath(knobPath, QPen(hasFocus() ? TovraColor::blueLight() : TovraColor::uiStrokeDark(), 1.0));
    }
}

TovraBackgroundView::TovraBackgroundView(QWidget* parent)
    : QWidget(parent), m_color(TovraColor::mediumGrayBackgroundColor())
{
}

void TovraBackgroundView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void TovraBackgroundView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect() & rect(), m_color);
}

namespace {
class TovraSplitterHandle : public QSplitterHandle {
public:
    TovraSplitterHandle(Qt::Orientation orientation, TovraSplitView* parent)
        : QSplitterHandle(orientation, parent), m_split(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_split->dividerColor());
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // QSplitter keeps a handle before each pane, the first one hidden, so the handle between
        // panes 0 and 1 has index 1 and is divider 0.
        const int index = m_split->indexOf(this) - 1;
        if (index >= 0) {
            OrvNotificationCenter::defaultCenter().post(TovraSplitView::dividerDoubleClickNotificationName(), m_split,
                                                        {{QStringLiteral("NSSplitViewDividerIndex"), index}});
        }
        // Accepting stops the event here. Passed on to the split view, it could reach that class's
        // own double click handler and be posted twice.
        event->accept();
    }

private:
    TovraSplitView* m_split;
};
}  // namespace

TovraSplitView::TovraSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setHandleWidth(1);
}

// QSplitter calls this when it needs a handle for a pane; the split view given as parent owns the
// result.
QSplitterHandle* TovraSplitView::createHandle()
{
    return new TovraSplitterHandle(orientation(), this);
}

QColor TovraSplitView::dividerColor() const
{
    return m_customDividerColor.isValid() ? m_customDividerColor : TovraColor::veryDarkLineColor();
}

QRect TovraSplitView::rectForDividerAtIndex(int index) const
{
    // There is one divider fewer than there are panes: three panes have dividers 0 and 1, and
    // index 2 gives the zero rectangle.
    if (count() < 2 || index < 0 || index >= count() - 1) {
        return {};
    }
    const QWidget* pane = widget(index);
    const bool collapsed = sizes().at(index) == 0;
    if (orientation() == Qt::Horizontal) {
        const int x = collapsed ? pane->geometry().x() : pane->geometry().x() + pane->width();
        return {x, 0, handleWidth(), pane->height()};
    }
    const int y = collapsed ? pane->geometry().y() : pane->geometry().y() + pane->height();
    return {0, y, pane->width(), handleWidth()};
}

int TovraSplitView::positionOfDividerAtIndex(int index) const
{
    const QRect divider = rectForDividerAtIndex(index);
    if (divider.isNull()) {
        return -1;
    }
    return orientation() == Qt::Horizontal ? divider.x() : divider.y();
}

// Tests the dividers in order, so the lowest index wins where widened areas overlap. A divider
// thinner than 5 gains 2.5 on both sides: one at x 200 and 1 wide covers 197.5 to 203.5. The
// widening affects hit testing only, not rectForDividerAtIndex().
int TovraSplitView::dividerIndexAtPoint(const QPoint& point) const
{
    for (int i = 0; i + 1 < count(); ++i) {
        QRectF divider = rectForDividerAtIndex(i);
        const bool horizontal = orientation() == Qt::Horizontal;
        if ((horizontal ? divider.width() : divider.height()) < 5) {
            divider = horizontal ? divider.adjusted(-2.5, 0, 2.5, 0) : divider.adjusted(0, -2.5, 0, 2.5);
        }
        if (divider.contains(point)) {
            return i;
        }
    }
    return -1;
}

void TovraSplitView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Handles double clicks that reach the split view itself, beside a thin handle for example.
    // Name, sender and key match the handle's notification, so a listener need not tell the two
    // routes apart.
    const int index = count() > 1 ? dividerIndexAtPoint(event->position().toPoint()) : -1;
    if (index >= 0) {
        OrvNotificationCenter::defaultCenter().post(dividerDoubleClickNotificationName(), this,
                                                    {{QStringLiteral("NSSplitViewDividerIndex"), index}});
    }
    QSplitter::mouseDoubleClickEvent(event);
}

TovraScroller::TovraScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    // Only the knob is painted, so the widget must not claim to fill its whole area; otherwise Qt
    // would leave the background unpainted and old knob pixels could remain.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QColor TovraScroller::scrollerColor()
{
    static const QColor colour = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    return colour;
}

QColor TovraScroller::nonKeyScrollerColor()
{
    static const QColor colour = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
    return colour;
}

QSize TovraScroller::sizeHint() const
{
    return orientation() == Qt::Horizontal ? QSize(QScrollBar::sizeHint().width(), 11)
                                           : QSize(11, QScrollBar::sizeHint().height());
}

// The knob takes the visible share of the content: 200 long, range 300 and page 100 give 200 * 100
// / 400 = 50. At value 150 of 0 to 300 its offset is 150 * 150 / 300 = 75, before the 1.5 inset.
// The offset is scaled over the length less the knob, so a knob raised to the 20 point minimum
// still ends flush at the maximum.
QRectF TovraScroller::knobRect() const
{
    const int range = maximum() - minimum();
    const bool horizontal = orientation() == Qt::Horizontal;
    const double length = horizontal ? width() : height();
    if (range <= 0 || length <= 0) {
        return {};
    }
    const double visible = pageStep();
    const double knobLength = std::max(20.0, length * visible / (range + visible));
    const double offset = (length - knobLength) * (value() - minimum()) / range;
    const QRectF knob = horizontal ? QRectF(offset, 0, knobLength, height()) : QRectF(0, offset, width(), knobLength);
    const QRectF inset = knob.adjusted(1.5, 1.5, -1.5, -1.5);
    // A bar 3 points thick or less has nothing left after the inset; paintEvent() draws nothing
    // for the empty result.
    if (!(inset.width() > 0) || !(inset.height() > 0)) {
        return {};
    }
    return inset;
}

void TovraScroller::paintEvent(QPaintEvent*)
{
    const QRectF knob = knobRect();
    if (knob.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(knob.width(), knob.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(knob, radius, radius);
    painter.fillPath(path, window()->isActiveWindow() ? scrollerColor() : nonKeyScrollerColor());
}

// The area takes ownership of the new bars and deletes the ones they replace, so pointers to its
// earlier scroll bars must not be kept across this call.
void TovraScroller::install(QAbstractScrollArea* area)
{
    area->setVerticalScrollBar(new TovraScroller(Qt::Vertical, area));
    area->setHorizontalScrollBar(new TovraScroller(Qt::Horizontal, area));
}

TovraScrollView::TovraScrollView(QWidget* parent) : QScrollArea(parent)
{
    TovraScroller::install(this);
    setFrameShape(QFrame::NoFrame);
}

TovraStepper::TovraStepper(QWidget* parent) : QWidget(parent) {}

// The signal goes out only when the clamped value differs, so stepping up at the maximum is
// silent. std::clamp needs minimum <= maximum, which setRange() ensures.
void TovraStepper::setValue(double value)
{
    value = std::clamp(value, m_minimum, m_maximum);
    if (value != m_value) {
        m_value = value;
        Q_EMIT valueChanged(value);
    }
}

// Bounds may come in either order. The current value is clamped again and may emit valueChanged:
// with value 80, setRange(50, 0) gives 0 to 50 and emits 50.
void TovraStepper::setRange(double minimum, double maximum)
{
    m_minimum = std::min(minimum, maximum);
    m_maximum = std::max(minimum, maximum);
    setValue(m_value);
}

TovraStepper::Half TovraStepper::halfAtPoint(const QPointF& point) const
{
    // The exact middle counts as the lower half: at height 22, y 10.5 steps up and y 11 steps
    // down.
    return point.y() < height() / 2.0 ? Half::Top : Half::Bottom;
}

void TovraStepper::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled()) {
        return;
    }
    // The pressed state is set before setValue(), so a slot on valueChanged already sees it. One
    // press makes one step, and the half stays as first pressed until release.
    m_pressed = true;
    m_pressedHalf = halfAtPoint(event->position());
    setValue(m_value + (m_pressedHalf == Half::Top ? m_increment : -m_increment));
    update();
}

void TovraStepper::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
    update();
}

void TovraStepper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(opacity());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 3, 3);
    painter.fillPath(shape, TovraColor::uiFillDefault());
    if (m_pressed) {
        QRectF half = bounds;
        if (m_pressedHalf == Half::Top) {
            half.setBottom(bounds.center().y());
        } else {
            half.setTop(bounds.center().y());
        }
        painter.save();
        // Filling the whole shape through a clip keeps the rounded outer corners and a straight
        // edge at the middle. restore() drops the clip, so the stroke and arrows are drawn in
        // full.
        painter.setClipRect(half);
        painter.fillPath(shape, TovraColor::uiFillLight());
        painter.restore();
    }
    painter.strokePath(shape, QPen(TovraColor::uiStrokeDark(), 1.0));
    painter.strokePath(tovraUpDownArrows(bounds.center(), 3, 3), QPen(Qt::white, 1.2));
}
