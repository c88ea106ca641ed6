#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

// Turns a duration into spoken words for accessibility labels: 61.25 reads
// "1 minute 1.25 seconds", 0 and negative values read "0".
class OrvAccessibilitySecondsFormatter {
public:
    static QString accessibilityFormatSeconds(double seconds);
};

// The dark look and click-through editing shared by the program's ordinary tables and
// outlines: after the click has selected the row, a double click (or any click, with
// clickThroughFirstResponder) starts editing the editable cell under the pointer.
class OrvTableView : public QTableView {
    Q_OBJECT
public:
    explicit OrvTableView(QWidget* parent = nullptr);
    bool clickThroughFirstResponder() const { return m_clickThroughFirstResponder; }
    void setClickThroughFirstResponder(bool on) { m_clickThroughFirstResponder = on; }
    // Brings a row that was just appended into view at the bottom of the scrolled area.
    void scrollRowToMoreVisible(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_clickThroughFirstResponder = false;
};

class OrvOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit OrvOutlineView(QWidget* parent = nullptr);
    bool clickThroughFirstResponder() const { return m_clickThroughFirstResponder; }
    void setClickThroughFirstResponder(bool on) { m_clickThroughFirstResponder = on; }
    void scrollColumnToVisible(int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_clickThroughFirstResponder = false;
};

// Row backgrounds, dividers, error tints and selection in the dark style; set on a table
// or outline as its item delegate. Rows alternate the two row colours; the row data
// under errorTintRole (a colour) lays a tint over a row.
class OrvTableRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int errorTintRole = Qt::UserRole + 71;
    explicit OrvTableRowDelegate(QObject* parent = nullptr);
    QColor dividerColor() const { return m_dividerColor; }
    void setDividerColor(const QColor& color) { m_dividerColor = color; }
    // The selection colour of a row: lighter for even rows, by whether the list is the key
    // view.
    static QColor selectionColor(int row, bool emphasized);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QColor m_dividerColor;
};

// Column headers on a rounded dark panel; a compact header draws plainly.
class OrvTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit OrvTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);
    bool isCompact() const { return m_isCompact; }
    void setCompact(bool compact);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    bool m_isCompact = false;
};

// A rounded, bordered panel.
class TovraWellView : public QWidget {
    Q_OBJECT
public:
    explicit TovraWellView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class QAbstractButton;
class QComboBox;

// Cell views that hold a button or a pop-up button (held weakly: the cell owns it as a child).
class OrvTableButtonView : public QWidget {
    Q_OBJECT
public:
    explicit OrvTableButtonView(QWidget* parent = nullptr) : QWidget(parent) {}
    QAbstractButton* button() const { return m_button; }
    void setButton(QAbstractButton* button) { m_button = button; }

private:
    QPointer<QAbstractButton> m_button;
};

class OrvTablePopUpButtonView : public QWidget {
    Q_OBJECT
public:
    explicit OrvTablePopUpButtonView(QWidget* parent = nullptr) : QWidget(parent) {}
    QComboBox* popUpButton() const { return m_popUpButton; }
    void setPopUpButton(QComboBox* popUp) { m_popUpButton = popUp; }

private:
    QPointer<QComboBox> m_popUpButton;
};
