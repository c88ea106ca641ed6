#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QGradientStops>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <limits>
#include <vector>

class QAbstractButton;
class QLabel;
class TabBarView;
class TovraTabView;

class TabBarViewDelegate {
public:
    virtual ~TabBarViewDelegate() = default;
    // After a click selected another tab; the delegate reads selectedTab().
    virtual void tabBarViewClicked(TabBarView* bar) = 0;
};

// A flat two-colour fill from the top colour to the bottom one.
struct TovraTabGradient {
    QColor top;
    QColor bottom;
    bool isValid() const { return top.isValid(); }
};

// One tab of a TabBarView: a title, an optional small button, selected and highlighted
// looks and a corner mark. Presents itself to accessibility as a button.
class TovraTabView : public QWidget {
    Q_OBJECT
public:
    TovraTabView(const QRect& frame, QWidget* parent = nullptr);

    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    QString tabTitle() const;
    void setTabTitle(const QString& title);
    bool isTabEnabled() const { return m_enabled; }
    void setTabEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    // 0 none, 1 filled triangle, 2 outlined triangle.
    unsigned tabIcon() const { return m_tabIcon; }
    void setTabIcon(unsigned icon);
    TovraTabGradient gradient() const { return m_gradient; }
    void setGradient(const TovraTabGradient& gradient) { m_gradient = gradient; }
    QAbstractButton* button() const { return m_button; }
    void setButton(QAbstractButton* button);
    double tabFontSize() const { return m_tabFontSize; }
    void setTabFontSize(double size);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor& color);
    void setTitleOriginY(double y);
    QLabel* titleField() const { return m_titleField; }
    // The accessibility label: the title, or "title, selected".
    QString accessibilityLabel() const;
    // An accessibility press: acts as a click.
    bool accessibilityPerformPress();

Q_SIGNALS:
    void clicked(TovraTabView* tab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect titleFrame() const;

    long m_tag = 0;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    unsigned m_tabIcon = 0;
    TovraTabGradient m_gradient;
    QPointer<QAbstractButton> m_button;
    double m_tabFontSize = 12.0;
    QColor m_titleColor;
    QLabel* m_titleField;
    bool m_hasTitleOriginY = false;
};

// The program's own row of tabs. It only draws, lays out and reports clicks; the owner
// switches its panes when told. No keyboard control.
class TabBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr double noTitleOriginY = std::numeric_limits<double>::max();

    explicit TabBarView(QWidget* parent = nullptr);
    ~TabBarView() override;

    // Not owned; cleared by its owner before it goes.
    void setDelegate(TabBarViewDelegate* delegate) { m_delegate = delegate; }

    TovraTabView* addTabWithTitle(const QString& title, double fontSize, double width, double height, double originY,
                                  QAbstractButton* button = nullptr);
    TovraTabView* addTabWithTitle(const QString& title, double width, QAbstractButton* button = nullptr);
    TovraTabView* tabAtIndex(long index) const;
    TovraTabView* tabWithTitle(const QString& title) const;
    long tabCount() const { return static_cast<long>(m_tabViews.size()); }
    double widthOfTabs() const;
    void removeAllTabs();

    long selectedTab() const { return m_selectedTab; }
    // No range check: an index without a tab leaves every tab unselected.
    void setSelectedTab(long index);
    void refresh();

    bool fullWidthTabs() const { return m_fullWidthTabs; }
    void setFullWidthTabs(bool full);
    void fitToAvailableSpace();
    // The tabs' x and width when n tabs share a bar W wide: equal whole widths, the last
    // taking the remainder.
    static std::vector<std::pair<int, int>> fullWidthLayout(int barWidth, int count);

    bool drawTopLine() const { return m_drawTopLine; }
    void setDrawTopLine(bool draw) { m_drawTopLine = draw; }
    bool drawBottomLine() const { return m_drawBottomLine; }
    void setDrawBottomLine(bool draw) { m_drawBottomLine = draw; }
    bool disableGradients() const { return m_disableGradients; }
    void setDisableGradients(bool disable) { m_disableGradients = disable; }
    QStringList highlightedTitles() const { return m_highlightedTitles; }
    void setHighlightedTitles(const QStringList& titles);
    void resetDefaultColors();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tabClicked(TovraTabView* tab);
    void layOutFullWidth();

    TabBarViewDelegate* m_delegate = nullptr;
    std::vector<TovraTabView*> m_tabViews;
    long m_selectedTab = 0;
    bool m_fullWidthTabs = false;
    bool m_drawTopLine = true;
    bool m_drawBottomLine = true;
    bool m_disableGradients = false;
    QStringList m_highlightedTitles;
    QColor m_backgroundColor;
    TovraTabGradient m_backgroundGradient;
    TovraTabGradient m_unselectedTabGradient;
    TovraTabGradient m_selectedTabGradient;
};
