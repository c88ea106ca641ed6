/*
 * Gives tables and outlines a shared dark look, with their own header, row painting and rules for
 * when a click starts editing. Both view constructors run applyDarkLook, which limits the built-in
 * edit triggers to the edit key, so that mouse editing goes through clickThrough after the base
 * class has handled the event. The row delegate paints the background itself and leaves the cell's
 * content to the base delegate. The header paints in layers: backdrop, sections, then the rounded
 * outline. A formatter for spoken durations and a plain bordered panel stand on their own.
 */
#include "ui/kit/controls/OrvTableViews.h"

#include "ui/kit/TovraColor.h"
#include "ui/kit/controls/TovraButtons.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace {

// Strips the character from both ends but not from the middle: with '0', "10.500" becomes "10.5"
// and "0.250" becomes ".25".
QString trimmed(QString text, QChar character)
{
    while (text.startsWith(character)) {
        text.remove(0, 1);
    }
    while (text.endsWith(character)) {
        text.chop(1);
    }
    return text;
}

// After the view handled the press: starts editing the editable cell under the pointer.
void clickThrough(QAbstractItemView* view, QMouseEvent* event)
{
    const QModelIndex index = view->indexAt(event->position().toPoint());
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEditable)) {
        return;
    }
    // An explicit edit call does not depend on the view's edit triggers, so it works although
    // applyDarkLook allows only the edit key.
    view->edit(index);
}

}  // namespace

QString OrvAccessibilitySecondsFormatter::accessibilityFormatSeconds(double s)
{
    // The cast cuts towards zero: 61.25 gives m = 1 and rest = 1.25. For -90 it gives m = -1 and
    // rest = -30, so no minutes are written and the next test returns "0".
    const auto m = static_cast<long long>(s / 60.0);
    const double rest = s - 60.0 * static_cast<double>(m);
    QString minutes;
    if (m >= 1) {
        minutes = QStringLiteral("%1 minute%2").arg(m).arg(m == 1 ? QString() : QStringLiteral("s"));
    }
    // Less than a millisecond counts as no seconds: 120 reads "2 minutes", without a trailing "0
    // seconds".
    if (rest < 0.001) {
        return minutes.isEmpty() ? QStringLiteral("0") : minutes;
    }
    QString seconds = trimmed(QString::asprintf("%0.03f", rest), QLatin1Char('0'));
    // Trimming zeros also takes the one before the point, so 0.25 arrives here as ".25" and gets
    // it back.
    if (seconds.startsWith(QLatin1Char('.'))) {
        seconds.prepend(QLatin1Char('0'));
    }
    // A whole number still ends in its point: "1.000" was trimmed to "1." and becomes "1" here,
    // which the singular test below relies on.
    seconds = trimmed(seconds, QLatin1Char('.'));
    seconds += seconds == QLatin1String("1") ? QStringLiteral(" second") : QStringLiteral(" seconds");
    return minutes.isEmpty() ? seconds : minutes + QLatin1Char(' ') + seconds;
}

namespace {
void applyDarkLook(QAbstractItemView* view)
{
    QPalette colours = view->palette();
    colours.setColor(QPalette::Base, TovraColor::darkRowColor());
    // Base and AlternateBase follow the same order as OrvTableRowDelegate::paint, dark for even
    // rows and light for odd ones, so views with and without the delegate match.
    colours.setColor(QPalette::AlternateBase, TovraColor::lightRowColor());
    colours.setColor(QPalette::Text, TovraColor::lightTextColor());
    colours.setColor(QPalette::Highlight, OrvColors::lightSelectedRowColor());
    colours.setColor(QPalette::HighlightedText, Qt::white);
    view->setPalette(colours);
    view->setAlternatingRowColors(true);
    view->setFrameShape(QFrame::NoFrame);
    // Leaves double clicks out, so the base class does not open an editor itself before
    // clickThrough does.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed);
    TovraScroller::install(view);
}
}  // namespace

OrvTableView::OrvTableView(QWidget* parent) : QTableView(parent)
{
    applyDarkLook(this);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalHeader(new OrvTableHeaderView(Qt::Horizontal, this));
    verticalHeader()->hide();
}

void OrvTableView::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first so that the row is selected and current before an editor opens on
    // it.
    QTableView::mousePressEvent(event);
    if (m_clickThroughFirstResponder) {
        clickThrough(this, event);
    }
}

void OrvTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    // A double click edits whether or not m_clickThroughFirstResponder is set; the flag matters
    // only for single presses.
    clickThrough(this, event);
}

void OrvTableView::scrollRowToMoreVisible(int row)
{
    const int rowBottom = rowViewportPosition(row) + rowHeight(row) + verticalScrollBar()->value();
    const int visibleHeight = viewport()->height();
    // A row that ends in the upper half leaves the view where it is: in a viewport 400 high, a
    // rowBottom of 150 returns, while 250 goes on to scroll.
    if (rowBottom < visibleHeight / 2) {
        return;
    }
    scrollTo(model()->index(row, 0), QAbstractItemView::PositionAtBottom);
}

OrvOutlineView::OrvOutlineView(QWidget* parent) : QTreeView(parent)
{
    applyDarkLook(this);
    setHeader(new OrvTableHeaderView(Qt::Horizontal, this));
}

void OrvOutlineView::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
    if (m_clickThroughFirstResponder) {
        clickThrough(this, event);
    }
}

void OrvOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    clickThrough(this, event);
}

// Scrolls just far enough to show the left half of the column, not all of it. With the bar at 0
// and a view 300 wide, a column at 500 that is 100 wide gives 500 + 50 - 300, so the bar moves to
// 250. A column that starts left of the view is aligned to its left edge.
void OrvOutlineView::scrollColumnToVisible(int column)
{
    const int left = columnViewportPosition(column) + horizontalScrollBar()->value();
    const int half = columnWidth(column) / 2;
    QScrollBar* bar = horizontalScrollBar();
    const int viewWidth = viewport()->width();
    if (left < bar->value()) {
        bar->setValue(left);
    } else if (left + half > bar->value() + viewWidth) {
        bar->setValue(left + half - viewWidth);
    }
}

OrvTableRowDelegate::OrvTableRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QColor OrvTableRowDelegate::selectionColor(int row, bool emphasized)
{
    // Row -1 needs its own test, because -1 % 2 is -1 in C++ and would otherwise count as odd.
    const bool light = row == -1 || row % 2 == 0;
    if (emphasized) {
        return light ? OrvColors::lightSelectedRowColor() : OrvColors::darkSelectedRowColor();
    }
    return light ? OrvColors::lightSecondarySelectedRowColor() : OrvColors::darkSecondarySelectedRowColor();
}

// Paints from back to front: row or selection colour, tint, divider, then the content through the
// base delegate. Changing the order would let a fill cover what was drawn before it.
void OrvTableRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QVariant tint = index.data(errorTintRole);
    if (selected) {
        // The strong selection colour needs both an active window and focus in the view; otherwise
        // the secondary one is used.
        const bool emphasized = option.state.testFlag(QStyle::State_Active) && option.widget != nullptr &&
                                option.widget->hasFocus();
        painter->fillRect(cell, selectionColor(index.row(), emphasized));
    } else {
        painter->fillRect(cell, index.row() % 2 == 0 ? TovraColor::darkRowColor() : TovraColor::lightRowColor());
    }
    // The tint also goes over the selection colour, so only a translucent tint keeps a selected
    // row recognisable. Rows without data under the role skip this.
    if (tint.canConvert<QColor>() && tint.value<QColor>().isValid()) {
        painter->fillRect(cell, tint.value<QColor>());
    }
    if (m_dividerColor.isValid()) {
        // QRect::bottom() is the last pixel row inside the cell, so the divider does not spill
        // into the next row.
        painter->fillRect(QRect(cell.x(), cell.bottom(), cell.width(), 1), m_dividerColor);
    }
    QStyleOptionViewItem text = option;
    // With these states left in, the style would draw its own selection and focus frame over the
    // fills above.
    text.state &= ~QStyle::State_Selected;
    text.state &= ~QStyle::State_HasFocus;
    // Without the selected state the style takes the text colour from the Text role, so the white
    // for selected rows has to be put there.
    text.palette.setColor(QPalette::Text, selected ? QColor(Qt::white) : TovraColor::lightTextColor());
    text.backgroundBrush = Qt::NoBrush;
    QStyledItemDelegate::paint(painter, text, index);
}

OrvTableHeaderView::OrvTableHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void OrvTableHeaderView::setCompact(bool compact)
{
    m_isCompact = compact;
    // The size hint depends on the mode, so the layout has to ask for it again.
    updateGeometry();
}

QSize OrvTableHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    if (!m_isCompact) {
        size.setHeight(size.height() + 10);
    }
    return size;
}

void OrvTableHeaderView::paintEvent(QPaintEvent* event)
{
    if (m_isCompact) {
        QHeaderView::paintEvent(event);
        return;
    }
    {
        // The inner block ends this painter before the base class opens its own on the same
        // viewport; two painters must not be active on one device.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), OrvColors::darkGrayBackgroundColor());
    }
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline ends up 8.5 in from each side, close to the 8 by which paintSection shortens the
    // outermost sections.
    const QRectF panel = QRectF(viewport()->rect()).adjusted(7.5, 0, -7.5, 0);
    QPainterPath outline;
    outline.addRoundedRect(panel.adjusted(1, 0.5, -1, -0.5), 6, 6);
    painter.strokePath(outline, QPen(OrvColors::mediumLineColor(), 1.0));
}

void OrvTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const QString title = model() != nullptr ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    QRect f = rect;
    if (!m_isCompact) {
        f = rect.adjusted(0, 3, 0, -3);
        // Goes by the visual index, so the shortened ends stay at the panel's edges when columns
        // are reordered.
        if (visualIndex(logicalIndex) == 0) {
            f.setLeft(f.left() + 8);
        }
        if (visualIndex(logicalIndex) == count() - 1) {
            f.setRight(f.right() - 8);
        }
    }
    painter->fillRect(f, OrvColors::darkGrayBackgroundColor());
    // Only a column with a title gets the lighter fill; an untitled one blends into the backdrop.
    if (!title.isEmpty()) {
        painter->fillRect(f, OrvColors::mediumGrayBackgroundColor());
    }
    // Each section draws the line at its own right edge, and the last one leaves it out because
    // the panel outline closes it.
    if (visualIndex(logicalIndex) != count() - 1) {
        painter->fillRect(QRect(f.right(), f.y(), 1, f.height()), OrvColors::mediumLineColor());
    }
    if (title.isEmpty()) {
        return;
    }
    const int inset = 8;
    QFont font = painter->font();
    font.setPointSizeF(12.0);
    painter->setFont(font);
    painter->setPen(OrvColors::lightTextColor());
    const QRect textRect(f.x() + inset, f.y(), f.width() - inset, f.height());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, textRect.width()));
}

TovraWellView::TovraWellView(QWidget* parent) : QWidget(parent) {}

void TovraWellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-wide border on whole pixels and keeps it inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, TovraColor::uiFillDark());
    painter.strokePath(path, QPen(TovraColor::uiStrokeDark(), 1.0));
}
