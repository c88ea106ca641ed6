/*
 * Implements a bar of tabs in which the bar holds the selection and the tabs are child widgets
 * that report presses. A mouse or accessibility press makes a tab emit clicked, and the bar's
 * tabClicked compares the tab's tag with the selected index, updates the selection and then tells
 * the delegate. Colours flow the other way: refresh pushes gradients, title colours and the
 * selected flag into the tabs. The bar paints the separator lines beneath its children, and the
 * tabs leave edge pixels unfilled so these show through. Tabs are placed side by side as they are
 * added, or share the bar's width in full-width mode.
 */
#include "ui/kit/controls/TabBarView.h"

#include "ui/kit/TovraColor.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

void fillGradient(QPainter& painter, const QRectF& rect, const TovraTabGradient& gradient)
{
    QLinearGradient linear(rect.topLeft(), rect.bottomLeft());
    linear.setColorAt(0.0, gradient.top);
    // A gradient with no valid bottom colour becomes a flat fill in the top colour.
    linear.setColorAt(1.0, gradient.bottom.isValid() ? gradient.bottom : gradient.top);
    painter.fillRect(rect, linear);
}

// A tab reads as a button named by its title ("title, selected" while selected) whose press
// acts as a click.
class TovraTabAccessible : public QAccessibleWidget {
public:
    explicit TovraTabAccessible(TovraTabView* tab) : QAccessibleWidget(tab, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            return tab()->accessibilityLabel();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            tab()->accessibilityPerformPress();
        }
    }

private:
    TovraTabView* tab() const { return static_cast<TovraTabView*>(widget()); }
};

// Qt passes the class name along with the object, and the name check is what justifies the cast.
// Returning null for other classes leaves them to other factories.
QAccessibleInterface* tabAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TovraTabView") && object != nullptr && object->isWidgetType()) {
        return new TovraTabAccessible(static_cast<TovraTabView*>(object));
    }
    return nullptr;
}

}  // namespace

TovraTabView::TovraTabView(const QRect& frame, QWidget* parent)
    : QWidget(parent), m_titleColor(TovraColor::mediumTextColor()), m_titleField(new QLabel(this))
{
    // The static initialiser runs once, with the first tab, so the factory is not registered again
    // for each further one.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(tabAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // Comes before the label is placed, since titleFrame reads the tab's current size.
    setGeometry(frame);
    m_titleField->setAlignment(Qt::AlignCenter);
    m_titleField->setGeometry(titleFrame());
    // Presses on the title pass through the label to the tab's mousePressEvent.
    m_titleField->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTabFontSize(12.0);
    setTitleColor(m_titleColor);
    setAccessibleName(accessibilityLabel());
}

QRect TovraTabView::titleFrame() const
{
    // The title sits above the highlight bar that runs 4 points over the bottom edge.
    return {0, 0, width(), std::max(0, height() - 5)};
}

QString TovraTabView::tabTitle() const
{
    return m_titleField->text();
}

void TovraTabView::setTabTitle(const QString& title)
{
    m_titleField->setText(title);
    setAccessibleName(accessibilityLabel());
}

// Sets the tab's own flag only. The dimmed title colour is applied by TabBarView::refresh, so the
// bar has to be refreshed for the change to show there.
void TovraTabView::setTabEnabled(bool enabled)
{
    if (enabled != m_enabled) {
        m_enabled = enabled;
        update();
    }
}

void TovraTabView::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        // The accessible name contains the selected state, so it has to be renewed here as well as
        // in setTabTitle.
        setAccessibleName(accessibilityLabel());
        update();
    }
}

void TovraTabView::setHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void TovraTabView::setTabIcon(unsigned icon)
{
    if (icon != m_tabIcon) {
        m_tabIcon = icon;
        update();
    }
}

// The tab takes ownership of the button. A replaced one is detached at once but deleted later from
// the event loop, so this may run while that button is still delivering a signal. Passing the same
// button again keeps it, and null just removes the old one.
void TovraTabView::setButton(QAbstractButton* button)
{
    if (m_button != nullptr && m_button != button) {
        m_button->setParent(nullptr);
        m_button->deleteLater();
    }
    m_button = button;
    if (button != nullptr) {
        button->setParent(this);
        // setParent hides a widget, so it must be shown again.
        button->show();
    }
}

void TovraTabView::setTabFontSize(double size)
{
    m_tabFontSize = size;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(size);
    m_titleField->setFont(font);
}

void TovraTabView::setTitleColor(const QColor& color)
{
    // Kept besides the label's palette because paintEvent draws the corner triangle in the same
    // colour.
    m_titleColor = color;
    QPalette colours = m_titleField->palette();
    colours.setColor(QPalette::WindowText, color);
    m_titleField->setPalette(colours);
}

// Fixes the title's vertical place, measured from the bottom edge to the label's lower edge. In a
// tab 24 high with a label 19 high, y = 3 moves the label to 24 - 3 - 19 = 2 from the top.
void TovraTabView::setTitleOriginY(double y)
{
    m_hasTitleOriginY = true;
    // Given in the platform's upward coordinates.
    m_titleField->move(m_titleField->x(), static_cast<int>(std::lround(height() - y - m_titleField->height())));
}

QString TovraTabView::accessibilityLabel() const
{
    return m_selected ? QStringLiteral("%1, selected").arg(tabTitle()) : tabTitle();
}

// Emits the same signal as a mouse press, so the bar treats both alike.
bool TovraTabView::accessibilityPerformPress()
{
    Q_EMIT clicked(this);
    return true;
}

void TovraTabView::mousePressEvent(QMouseEvent* event)
{
    // Accepting keeps the press from going on to the bar. Selection happens on press, not release,
    // and with whichever mouse button.
    event->accept();
    Q_EMIT clicked(this);
}

void TovraTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_hasTitleOriginY) {
        m_titleField->setGeometry(titleFrame());
    } else {
        // After setTitleOriginY only the width follows the tab; the label's top stays where it was
        // put.
        m_titleField->resize(width(), m_titleField->height());
    }
}

void TovraTabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The fill leaves the top row free; an unselected tab also leaves the bottom row, so the
    // bar's bottom line shows under it.
    QRectF fill(1, 1, width() - 1, height() - 1);
    if (!m_selected) {
        // In a tab 30 high, a selected fill covers rows 1 to 29 and an unselected one rows 1 to
        // 28.
        fill.setHeight(fill.height() - 1);
    }
    if (m_gradient.isValid()) {
        fillGradient(painter, fill, m_gradient);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_highlighted) {
        QPainterPath bar;
        // Ends 4 above the bottom edge: in a tab 30 high it spans y 23 to 26.
        bar.addRoundedRect(QRectF(12, height() - 4 - 3, width() - 24, 3), 1.5, 1.5);
        painter.fillPath(bar, TovraColor::pausedYellowWithAlpha(1.0f));
    }
    // 1 draws a filled triangle in the top right corner and 2 only its outline; other values draw
    // nothing.
    if (m_tabIcon == 1 || m_tabIcon == 2) {
        const double maxX = fill.right();
        const double minY = fill.top();
        QPainterPath triangle;
        triangle.moveTo(maxX - 0.5, minY + 0.5);
        triangle.lineTo(maxX - 8.5, minY + 0.5);
        triangle.lineTo(maxX - 0.5, minY + 8.5);
        triangle.closeSubpath();
        if (m_tabIcon == 1) {
            painter.fillPath(triangle, m_titleColor);
        }
        painter.strokePath(triangle, QPen(m_titleColor, 1.0));
    }
}

TabBarView::TabBarView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    resetDefaultColors();
}

TabBarView::~TabBarView()
{
    removeAllTabs();
}

// Only replaces the stored colours. Existing tabs keep their gradients until refresh hands out the
// new ones.
void TabBarView::resetDefaultColors()
{
    m_backgroundColor = TovraColor::darkGrayBackgroundColor();
    m_backgroundGradient = {TovraColor::mediumGrayBackgroundColor(), TovraColor::darkGrayBackgroundColor()};
    m_unselectedTabGradient = {TovraColor::darkGrayBackgroundColor(), TovraColor::darkGrayBackgroundColor()};
    m_selectedTabGradient = {TovraColor::mediumGrayBackgroundColor(), TovraColor::mediumGrayBackgroundColor()};
}

TovraTabView* TabBarView::addTabWithTitle(const QString& title, double fontSize, double width, double height,
                                          double originY, QAbstractButton* button)
{
    // The x position is the sum of the existing widths, so the new tab starts where the last one
    // ends.
    const QRect frame(static_cast<int>(widthOfTabs()), 0, static_cast<int>(width), static_cast<int>(height));
    auto* tab = new TovraTabView(frame, this);
    tab->setTabTitle(title);
    tab->setTabFontSize(fontSize);
    tab->setGradient(m_unselectedTabGradient);
    // Read before the tab is appended, so the tag equals its index in m_tabViews. tabClicked
    // depends on that when it passes the tag to setSelectedTab.
    tab->setTag(tabCount());
    if (button != nullptr) {
        tab->setButton(button);
    }
    // Titles given to setHighlightedTitles earlier also apply to tabs added afterwards.
    tab->setHighlighted(m_highlightedTitles.contains(title));
    // noTitleOriginY stands for no position given; only values below it move the title.
    if (originY < noTitleOriginY) {
        tab->setTitleOriginY(originY);
    }
    connect(tab, &TovraTabView::clicked, this, &TabBarView::tabClicked);
    tab->show();
    m_tabViews.push_back(tab);
    // Selects the same index again to run refresh, which gives the new tab its colours. With the
    // index at 0, the first tab added comes up selected.
    setSelectedTab(m_selectedTab);
    return tab;
}

TovraTabView* TabBarView::addTabWithTitle(const QString& title, double width, QAbstractButton* button)
{
    return addTabWithTitle(title, 12.0, width, height(), noTitleOriginY, button);
}

TovraTabView* TabBarView::tabAtIndex(long index) const
{
    if (index < 0 || index >= tabCount()) {
        return nullptr;
    }
    return m_tabViews[static_cast<std::size_t>(index)];
}

// With duplicate titles the first tab wins; without a match the result is null.
TovraTabView* TabBarView::tabWithTitle(const QString& title) const
{
    for (TovraTabView* tab : m_tabViews) {
        if (tab->tabTitle() == title) {
            return tab;
        }
    }
    return nullptr;
}

double TabBarView::widthOfTabs() const
{
    double total = 0.0;
    for (TovraTabView* tab : m_tabViews) {
        total += tab->width();
    }
    return total;
}

// Deletes the tabs at once, so pointers obtained from addTabWithTitle or the lookups are no longer
// valid. The selection goes back to 0, which selects the first tab added next.
void TabBarView::removeAllTabs()
{
    for (TovraTabView* tab : m_tabViews) {
        disconnect(tab, nullptr, this, nullptr);
        delete tab;
    }
    m_tabViews.clear();
    m_selectedTab = 0;
}

// Does not notify the delegate; only tabClicked does. The index is not checked, and one that
// matches no tab leaves them all unselected.
void TabBarView::setSelectedTab(long index)
{
    m_selectedTab = index;
    refresh();
}

void TabBarView::refresh()
{
    for (std::size_t i = 0; i < m_tabViews.size(); ++i) {
        TovraTabView* tab = m_tabViews[i];
        const bool selected = static_cast<long>(i) == m_selectedTab;
        tab->setGradient(selected ? m_selectedTabGradient : m_unselectedTabGradient);
        // Disabled takes precedence: a disabled tab keeps the dimmed title even when selected.
        if (!tab->isTabEnabled()) {
            tab->setTitleColor(TovraColor::dimmedTextColor());
        } else {
            tab->setTitleColor(selected ? TovraColor::lightTextColor() : TovraColor::mediumLightTextColor());
        }
        tab->setSelected(selected);
        // setSelected repaints only on a change, so this makes sure a new gradient is drawn too.
        tab->update();
    }
    update();
}

void TabBarView::tabClicked(TovraTabView* tab)
{
    // Pressing the tab that is already selected does not notify the delegate.
    if (tab->tag() == m_selectedTab) {
        return;
    }
    // Comes before the delegate call, so that the delegate finds the new selection in place.
    setSelectedTab(tab->tag());
    if (m_delegate != nullptr) {
        m_delegate->tabBarViewClicked(this);
    }
}

// Turning the mode off leaves the tabs at their current geometry.
void TabBarView::setFullWidthTabs(bool full)
{
    m_fullWidthTabs = full;
    if (full) {
        layOutFullWidth();
    }
}

// Adding a tab does not lay the bar out again, so in full-width mode this is to be called after
// the tabs have been added.
void TabBarView::fitToAvailableSpace()
{
    if (m_fullWidthTabs) {
        layOutFullWidth();
    }
}

// Returns an x and a width for each tab. The last tab takes the remainder of the division, so no
// gap is left: 100 across 3 tabs gives (0, 33), (33, 33) and (66, 34).
std::vector<std::pair<int, int>> TabBarView::fullWidthLayout(int barWidth, int count)
{
    std::vector<std::pair<int, int>> layout;
    // Also keeps the division below from dividing by zero when the bar has no tabs.
    if (count <= 0) {
        return layout;
    }
    const int w = barWidth / count;
    for (int k = 0; k < count; ++k) {
        layout.emplace_back(k * w, w);
    }
    layout.back().second += barWidth - count * w;
    return layout;
}

void TabBarView::layOutFullWidth()
{
    const auto layout = fullWidthLayout(width(), static_cast<int>(m_tabViews.size()));
    for (std::size_t k = 0; k < layout.size(); ++k) {
        TovraTabView* tab = m_tabViews[k];
        tab->setGeometry(layout[k].first, tab->y(), layout[k].second, tab->height());
    }
}

void TabBarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_fullWidthTabs) {
        layOutFullWidth();
    }
}

void TabBarView::setHighlightedTitles(const QStringList& titles)
{
    m_highlightedTitles = titles;
    for (TovraTabView* tab : m_tabViews) {
        tab->setHighlighted(titles.contains(tab->tabTitle()));
    }
    update();
}

void TabBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_disableGradients) {
        painter.fillRect(rect(), m_backgroundColor);
    } else {
        fillGradient(painter, rect(), m_backgroundGradient);
    }
    // Qt's y grows downwards: the platform's bottom row is the last row here.
    const int H = height();
    if (m_drawBottomLine) {
        painter.fillRect(QRect(0, H - 1, width(), 1), TovraColor::darkLineColor());
    }
    for (std::size_t i = 0; i < m_tabViews.size(); ++i) {
        const TovraTabView* tab = m_tabViews[i];
        const TovraTabView* next = i + 1 < m_tabViews.size() ? m_tabViews[i + 1] : nullptr;
        const QRect frame = tab->geometry();
        QColor colour = tab->isSelected() ? TovraColor::mediumDarkLineColor() : TovraColor::darkLineColor();
        if (m_drawTopLine) {
            // For a tab as high as the bar this is row 0, the row its fill leaves free.
            painter.fillRect(QRect(frame.x(), H - frame.y() - frame.height(), frame.width(), 1), colour);
        }
        // The separator left of the selected tab belongs to its neighbour, so the neighbour takes
        // the selected colour and both sides match.
        if (!tab->isSelected() && next != nullptr && next->isSelected()) {
            colour = TovraColor::mediumDarkLineColor();
        }
        // Lies one pixel past the tab, in the first column of the next one. Children paint over
        // the bar, but a tab's fill starts at x = 1, so the line stays visible.
        painter.fillRect(QRect(frame.x() + frame.width(), 0, 1, frame.height()), colour);
        // The first tab has no neighbour to draw its left edge, so it is drawn here, in flat mode
        // only.
        if (i == 0 && m_disableGradients) {
            painter.fillRect(QRect(frame.x(), 0, 1, frame.height()), colour);
        }
    }
}
