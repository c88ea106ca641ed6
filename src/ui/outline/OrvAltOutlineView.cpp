/*
 * Shows a data source's tree as a flat list of equally high rows, with selection, expansion,
 * editing and drag and drop. buildDataModel() reads the whole tree into entries, and
 * buildRowModel() numbers the part that is unfolded as m_rowModel, so a changed expanded flag
 * shows only after the rows are rebuilt. The view paints the row backgrounds; pooled row views
 * cover the visible rows, and an active row view replaces the pooled one while its row is clicked
 * or edited. Selection lives in shared entries, and notifyIfSelectionChanged() reports it when the
 * set of items differs from the last one.
 */
#include "ui/outline/OrvAltOutlineView.h"

#include "core/OrvGeometry.h"
#include "log/TLog.h"
#include "ui/kit/TovraColor.h"
#include "ui/outline/OrvAltOutlineAccessibility.h"
#include "ui/outline/OrvNSView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The union, where a null rectangle adds nothing.
QRectF unionRect(const QRectF& a, const QRectF& b)
{
    if (a.isEmpty() && a.topLeft() == QPointF()) {
        return b;
    }
    return a.united(b);
}

bool intersects(const QRectF& a, const QRectF& b)
{
    // The comparisons are strict, so rectangles that merely share an edge do not meet: a row from
    // 0 to 25 and one from 25 to 50 stay apart.
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

QRectF intersection(const QRectF& a, const QRectF& b)
{
    const double left = std::max(a.left(), b.left());
    const double top = std::max(a.top(), b.top());
    const double right = std::min(a.right(), b.right());
    const double bottom = std::min(a.bottom(), b.bottom());
    // Touching or separate rectangles give a null rectangle, so callers can test the height or
    // isEmpty().
    if (right <= left || bottom <= top) {
        return {};
    }
    return {QPointF(left, top), QPointF(right, bottom)};
}

QColor brightened(const QColor& color, double factor)
{
    float hue = 0;
    float saturation = 0;
    float value = 0;
    float alpha = 0;
    color.getHsvF(&hue, &saturation, &value, &alpha);
    // The value is capped at 1, so 0.9 times 1.2 gives 1.0 and not 1.08, which fromHsvF() would
    // reject.
    const float brighter = std::min(1.0f, value * static_cast<float>(factor));
    // Qt reports hue -1 for greys. Their saturation is 0, so hue 0 gives the same grey.
    return QColor::fromHsvF(hue < 0 ? 0 : hue, saturation, brighter, alpha);
}

bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget);
}

template <typename Function>
void forEachEntry(const std::vector<OrvAltOutlineViewEntry::Pointer>& entries, Function&& function)
{
    for (const auto& entry : entries) {
        // An entry comes before its children, and children of collapsed entries are visited too,
        // so the walk follows tree order whether or not the entries are rows.
        function(entry);
        if (entry->children()) {
            forEachEntry(*entry->children(), function);
        }
    }
}

const OrvAltOutlineViewEntry* lastHighlighted(const std::vector<OrvAltOutlineViewEntry::Pointer>& entries)
{
    // The search runs backwards and looks at descendants before the entry itself, because they
    // follow it in tree order. With A and its child A1 both highlighted and nothing after them,
    // the answer is A1.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if ((*it)->children()) {
            if (const auto* found = lastHighlighted(*(*it)->children())) {
                return found;
            }
        }
        if ((*it)->highlighted()) {
            return it->get();
        }
    }
    return nullptr;
}

}  // namespace

OrvAltOutlineViewEntry::~OrvAltOutlineViewEntry()
{
    // The id is 0 until accessibilityElementForEntry() registers an element. Deleting it here ties
    // the element's life to the entry, so pointers taken from accessibilityRows() end with their
    // entries.
    if (m_accessibilityElement != 0) {
        QAccessible::deleteAccessibleInterface(m_accessibilityElement);
    }
}

QString OrvAltOutlineViewEntry::description() const
{
    if (m_item == OrvAltOutlineNoItem) {
        return QStringLiteral("%1 : undescribable item").arg(m_index);
    }
    return QStringLiteral("%1 : %2").arg(m_index).arg(m_item);
}

bool SortEntries(const OrvAltOutlineViewEntry* a, const OrvAltOutlineViewEntry* b) { return a->index() < b->index(); }

// Drag data.

OrvAltOutlineDragMimeData::OrvAltOutlineDragMimeData(std::vector<std::unique_ptr<QMimeData>> writers)
    : m_writers(std::move(writers))
{
}

QStringList OrvAltOutlineDragMimeData::formats() const
{
    // The window system offers other programs only the formats listed here: none, so rows
    // are never dropped into another program. Drops inside this one read the data itself.
    return {};
}

bool OrvAltOutlineDragMimeData::hasFormat(const QString& mimeType) const
{
    // Here and in retrieveData() the first dragged row's data answers for the whole drag.
    return !m_writers.empty() && m_writers.front()->hasFormat(mimeType);
}

QVariant OrvAltOutlineDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (m_writers.empty() || !m_writers.front()->hasFormat(mimeType)) {
        return {};
    }
    const QByteArray data = m_writers.front()->data(mimeType);
    // A request for a string gets the bytes decoded as UTF-8; other requested types get the raw
    // byte array.
    if (type.id() == QMetaType::QString) {
        return QString::fromUtf8(data);
    }
    return data;
}

// Creation and settings.

OrvAltOutlineView::OrvAltOutlineView(QWidget* parent) : QWidget(parent)
{
    m_selectedColor = TovraColor::selectedMenuItemColor();
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // The background of every row is painted here; row views draw their contents on it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The 350 ms delay gives a double click time to arrive: mouseUp() starts the timer, and the
    // second press stops it before a multiple selection is narrowed to one row.
    m_selectAfterTimeout.setSingleShot(true);
    m_selectAfterTimeout.setInterval(350);
    connect(&m_selectAfterTimeout, &QTimer::timeout, this, &OrvAltOutlineView::selectEntryAfterTimeout);
    m_outlineHighlight = new OrvAltOutlineRowHighlightView(this);
    m_betweenRowsHighlight = new OrvAltOutlineRowHighlightView(this);
    m_betweenRowsHighlight->setBetweenRows(true);
    m_rowHighlight = new OrvAltOutlineRowHighlightView(this);
    // This highlight frames the whole view, so its fill is transparent and the rows stay readable
    // under it.
    m_outlineHighlight->setStrokeColor(m_selectedColor);
    m_outlineHighlight->setFillColor(Qt::transparent);
    for (auto* highlight : {m_outlineHighlight, m_betweenRowsHighlight, m_rowHighlight}) {
        highlight->setGeometry(0, 0, 0, 0);
        highlight->hide();
    }
    // The clock can be replaced because draggingUpdated() measures with it how long a drag has
    // rested on one row.
    m_wallClock = [] { return get_current_time(); };
    OrvAltOutlineViewAccessibility::install();
    // qApp is cast without a check, so the focus signal is connected only when the application
    // object really is a QApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // Row views let clicks through unless the focus is inside them.
        connect(qApp, &QApplication::focusChanged, this, [this] {
            for (auto* rowView : m_activeRowViews) {
                rowView->updateHitTesting();
            }
        });
    }
}

OrvAltOutlineView::~OrvAltOutlineView()
{
    // The timer, the observer and the delegate go first, so the teardown below calls nobody.
    // Entries may outlive the view through shared handles, which is why releaseTree() also clears
    // the raw parent pointers in them.
    m_selectAfterTimeout.stop();
    m_delegateObserver.reset();
    m_delegate = nullptr;
    deselectAllEntries();
    recycleAllRowViews();
    m_rowModel.clear();
    releaseTree();
}

void OrvAltOutlineView::setName(const QString& name)
{
    m_name = name;
    setAccessibleName(name);
}

void OrvAltOutlineView::setDataSource(OrvAltOutlineViewProtocol* dataSource)
{
    m_dataSource = dataSource;
    // The selection shares the old entries, so it is cleared before they are replaced. Entries of
    // the new tree still take over the flags of old rows with the same item.
    deselectAllEntries();
    buildDataModel(true);
    buildRowModel();
    removeAllToolTips();
}

void OrvAltOutlineView::setDelegate(OrvAltOutlineViewProtocol* delegate)
{
    // The observer's callback captures the raw delegate pointer, so the old observer goes before
    // the delegate changes. A delegate has to be unset here before it is destroyed.
    m_delegateObserver.reset();
    m_delegate = delegate;
    if (delegate != nullptr) {
        m_delegateObserver = OrvNotificationCenter::defaultCenter().addObserver(
            OrvAltOutlineViewSelectionDidChangeNotification, this,
            [delegate](const OrvNotification& notification) { delegate->outlineViewSelectionDidChange(notification); });
    }
}

void OrvAltOutlineView::setSelectedColor(const QColor& color)
{
    m_selectedColor = color;
    m_outlineHighlight->setStrokeColor(color);
}

void OrvAltOutlineView::setRowsOfSpaceAtBottom(std::int32_t rows)
{
    // A negative count is ignored and the earlier setting stays.
    if (rows < 0) {
        return;
    }
    m_rowsOfSpaceAtBottom = rows;
    refreshViewSize();
}

void OrvAltOutlineView::setRowViewClass(std::shared_ptr<const OrvAltOutlineRowViewClass> rowViewClass)
{
    m_rowViewClass = rowViewClass ? std::move(rowViewClass) : OrvAltOutlineRowViewClass::base();
    // Recycling first moves the placed row views into the pool, so the loop below deletes them
    // together with the spare ones. Active row views are not in the pool and stay until their use
    // ends.
    recycleAllRowViews();
    for (auto* rowView : m_rowViewPool) {
        delete rowView;
    }
    m_rowViewPool.clear();
    refreshRowView();
    refreshViewSize();
    removeAllToolTips();
}

std::unique_ptr<OrvAltOutlineRowView> OrvAltOutlineView::makeRowView()
{
    std::unique_ptr<OrvAltOutlineRowView> made = m_rowViewClass->makeRowView();
    if (!made) {
        TLog::error(QStringLiteral("Error: Could not load row nib named '%1'.").arg(m_rowViewClass->nibName()));
        return nullptr;
    }
    // The row view comes back without a parent. The caller either keeps it, as with the prototype,
    // or gives it this view as parent, which then owns it.
    made->setOutlineView(this);
    return made;
}

void OrvAltOutlineView::refreshRowView()
{
    // The prototype is kept for its measurements, labels and drop rectangle. The scroll bar steps
    // by its height, so one step moves by one row.
    m_prototype = makeRowView();
    if (QScrollArea* scrollArea = enclosingScrollArea(); scrollArea != nullptr && m_prototype) {
        scrollArea->verticalScrollBar()->setSingleStep(static_cast<int>(m_prototype->viewHeight()));
    }
}

double OrvAltOutlineView::rowHeight() const { return m_prototype ? m_prototype->viewHeight() : 0.0; }

QScrollArea* OrvAltOutlineView::enclosingScrollArea() const
{
    QWidget* viewport = parentWidget();
    // A QScrollArea holds its widget inside a viewport, so the scroll area is the grandparent. For
    // other parents the cast gives null.
    return viewport != nullptr ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

QSizeF OrvAltOutlineView::contentSize() const
{
    if (QScrollArea* scrollArea = enclosingScrollArea()) {
        return QSizeF(scrollArea->viewport()->size());
    }
    if (parentWidget() != nullptr) {
        return QSizeF(parentWidget()->size());
    }
    // Without a parent the present width is kept, and height 0 lets the rows alone decide the
    // height.
    return QSizeF(width(), 0);
}

void OrvAltOutlineView::refreshViewSize()
{
    const QSizeF content = contentSize();
    const double viewWidth = m_prototype ? m_prototype->viewWidth() : 0.0;
    const double rows = static_cast<double>(m_rowModel.size()) + m_rowsOfSpaceAtBottom;
    const double w = std::max(content.width(), viewWidth);
    // The view fills at least the space it is given. Ten rows 25 high with 2 rows of space need
    // 300, so a viewport 400 high gives 400 and one 200 high gives 300.
    const double h = std::max(content.height(), rowHeight() * rows);
    // Only the size: inside a scroll area the position is the scroll offset, which a
    // reload keeps.
    resize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
    // A scroll area whose viewport grows or shrinks resizes the view with it.
    if (QScrollArea* scrollArea = enclosingScrollArea(); scrollArea != nullptr && m_watchedViewport != scrollArea->viewport()) {
        if (m_watchedViewport) {
            m_watchedViewport->removeEventFilter(this);
        }
        // The viewport is remembered because this runs at every rebuild, and the filter should be
        // installed once for each viewport.
        m_watchedViewport = scrollArea->viewport();
        m_watchedViewport->installEventFilter(this);
    }
}

// The tree.

std::vector<OrvAltOutlineView::EntryPointer> OrvAltOutlineView::buildChildren(OrvAltOutlineItem item,
                                                                              const std::vector<Entry*>& chain,
                                                                              bool keepState)
{
    std::vector<EntryPointer> result;
    if (m_dataSource == nullptr) {
        return result;
    }
    // A negative count from the data source is taken as no children, since reserve() could not
    // take it.
    const std::int64_t count = std::max<std::int64_t>(0, m_dataSource->outlineViewNumberOfChildrenOfItem(this, item));
    result.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const OrvAltOutlineItem child = m_dataSource->outlineViewChild(this, i, item);
        const Entry* previous = nullptr;
        if (keepState) {
            const auto found = m_oldItemToEntry.find(child);
            // Only entries that were rows pass their flags on; their index is still the
            // one of the old row model.
            if (found != m_oldItemToEntry.end() && found->second->index() != -1) {
                previous = found->second;
            }
        }
        auto entry = std::make_shared<Entry>();
        entry->m_outlineView = this;
        entry->m_item = child;
        if (previous != nullptr) {
            entry->m_highlighted = previous->m_highlighted;
            entry->m_expanded = previous->m_expanded;
        } else {
            // An item without a usable old entry starts with the expansion the data source
            // reports. This is also the path of a reload that resyncs the expansion.
            entry->m_expanded = m_dataSource->outlineViewIsItemExpanded(this, child);
        }
        if (!chain.empty()) {
            // The chain runs from the top-level ancestor to the direct parent, so its length
            // equals the depth. Top-level entries leave it unset.
            entry->m_parents = chain;
        }
        entry->m_indexInParent = i;
        entry->m_lastChildOfParent = i + 1 == count;
        if (m_dataSource->outlineViewIsItemExpandable(this, child)) {
            std::vector<Entry*> childChain = chain;
            childChain.push_back(entry.get());
            // An expandable item without children gets an empty list, while a leaf has none at
            // all; children().has_value() tells them apart. The recursion also goes into collapsed
            // items, so the data source must describe a finite tree.
            entry->m_children = buildChildren(child, childChain, keepState);
        }
        // An item the data source gives twice keeps the entry it was first seen with.
        m_itemToEntry.emplace(child, entry.get());
        result.push_back(std::move(entry));
    }
    return result;
}

void OrvAltOutlineView::releaseTree()
{
    std::function<void(const std::vector<EntryPointer>&)> release = [&release](const std::vector<EntryPointer>& entries) {
        for (const auto& entry : entries) {
            // Parents are raw pointers, and the selection or a row view can keep an entry alive
            // longer than its parent. Resetting the chain keeps such an entry from pointing at a
            // destroyed one.
            entry->m_parents.reset();
            if (entry->m_children) {
                // The descent comes before the clear, since clearing the list may destroy the
                // children and with them the way to the grandchildren.
                release(*entry->m_children);
                entry->m_children->clear();
            }
        }
    };
    release(m_dataModel);
    m_initialMouseDownEntry.reset();
    m_dataModel.clear();
    m_itemToEntry.clear();
}

void OrvAltOutlineView::buildDataModel(bool keepState)
{
    // The old entries stay alive until the new tree has taken their flags.
    std::vector<EntryPointer> oldTree;
    if (keepState) {
        // The map moves aside for buildChildren() to look up flags by item. It holds raw pointers,
        // so the flat list oldTree must own every old entry: releaseTree() empties the child lists
        // that owned them until now.
        m_oldItemToEntry = std::move(m_itemToEntry);
        std::function<void(const std::vector<EntryPointer>&)> keep = [&](const std::vector<EntryPointer>& entries) {
            for (const auto& entry : entries) {
                oldTree.push_back(entry);
                if (entry->m_children) {
                    keep(*entry->m_children);
                }
            }
        };
        keep(m_dataModel);
    }
    releaseTree();
    m_itemToEntry = {};
    m_dataModel = buildChildren(OrvAltOutlineNoItem, {}, keepState);
    // This goes before oldTree leaves scope, so the map keeps no pointers to destroyed entries.
    m_oldItemToEntry.clear();
}

void OrvAltOutlineView::buildRowModel()
{
    // Row numbers are about to change, so placed row views are taken back while their old numbers
    // still match the map.
    recycleAllRowViews();
    m_rowModel.clear();
    std::vector<EntryPointer> rows;
    rows.reserve(m_itemToEntry.size());
    std::function<void(const std::vector<EntryPointer>&)> hide = [&hide](const std::vector<EntryPointer>& entries) {
        for (const auto& entry : entries) {
            // Everything below a collapsed entry gets -1, which the lookups read as "not a row".
            // An entry that was a row before the collapse would otherwise keep a stale number.
            entry->m_index = -1;
            if (entry->m_children) {
                hide(*entry->m_children);
            }
        }
    };
    std::function<void(const std::vector<EntryPointer>&)> visit = [&](const std::vector<EntryPointer>& entries) {
        for (const auto& entry : entries) {
            // With A expanded over A1 and A2, and B collapsed over B1, the rows are A 0, A1 1, A2
            // 2 and B 3, while B1 gets -1.
            entry->m_index = static_cast<std::int64_t>(rows.size());
            rows.push_back(entry);
            if (entry->m_children) {
                if (entry->m_expanded) {
                    visit(*entry->m_children);
                } else {
                    hide(*entry->m_children);
                }
            }
        }
    };
    visit(m_dataModel);
    m_rowModel = std::move(rows);
    // The cached list mirrors the old rows. The elements themselves belong to their entries and
    // are used again when the list is next built.
    m_accessibilityRows.reset();
    // The size comes before the row views because the visible rectangle is cut to the view's
    // bounds.
    refreshViewSize();
    updateVisibleRowViews();
    postAccessibilityEvent(QAccessible::ObjectReorder);
}

void OrvAltOutlineView::postAccessibilityEvent(int type)
{
    QAccessibleEvent event(this, static_cast<QAccessible::Event>(type));
    QAccessible::updateAccessibility(&event);
}

const std::vector<QAccessibleInterface*>& OrvAltOutlineView::accessibilityRows() const
{
    // The list is made at the first request after a rebuild, so no elements are created while
    // nothing asks for them.
    if (!m_accessibilityRows) {
        std::vector<QAccessibleInterface*> rows;
        rows.reserve(m_rowModel.size());
        for (const auto& entry : m_rowModel) {
            rows.push_back(accessibilityElementForEntry(entry));
        }
        m_accessibilityRows = std::move(rows);
    }
    return *m_accessibilityRows;
}

std::vector<QAccessibleInterface*> OrvAltOutlineView::accessibilitySelectedRows() const
{
    std::vector<QAccessibleInterface*> selected;
    // This does not build the list: until accessibilityRows() has been asked, the answer is empty
    // whatever is selected.
    if (!m_accessibilityRows) {
        return selected;
    }
    for (QAccessibleInterface* row : *m_accessibilityRows) {
        // The cast holds because accessibilityRows() fills the list from
        // accessibilityElementForEntry(), which registers this type alone.
        const auto* element = static_cast<OrvAltOutlineRowAccessibilityElement*>(row);
        if (const auto entry = element->entry(); entry && entry->selected()) {
            selected.push_back(row);
        }
    }
    return selected;
}

QAccessibleInterface* OrvAltOutlineView::accessibilityElementForEntry(const EntryPointer& entry) const
{
    if (!entry) {
        return nullptr;
    }
    if (entry->m_accessibilityElement == 0) {
        auto* element = new OrvAltOutlineRowAccessibilityElement(const_cast<OrvAltOutlineView*>(this), entry);
        // Registration hands the element to Qt's accessibility cache. The entry keeps the id and
        // deletes the element through it in its destructor.
        entry->m_accessibilityElement = QAccessible::registerAccessibleInterface(element);
    }
    return QAccessible::accessibleInterface(entry->m_accessibilityElement);
}

void OrvAltOutlineView::removeAllToolTips()
{
    // Tool tips of rows are the row views' own; none outlives the rows they were made for.
    setToolTip(QString());
}

void OrvAltOutlineView::reloadData() { reloadDataAndSaveExpandedState(true); }

void OrvAltOutlineView::reloadDataAndResyncExpandedState() { reloadDataAndSaveExpandedState(false); }

void OrvAltOutlineView::reloadDataAndSaveExpandedState(bool keepState)
{
    // The selection is saved as items, because the rebuild replaces the entries. It must be read
    // before deselectAllEntries() and put back after buildRowModel(), when the new entries have
    // row numbers.
    const OrvAltOutlineItem lastItem = selectedItem();
    const std::vector<OrvAltOutlineItem> items = selectedItems();
    deselectAllEntries();
    buildDataModel(keepState);
    buildRowModel();
    removeAllToolTips();
    reselect(lastItem, items, false);
    // Selected items that are gone or hidden after the reload are not selected again; this call
    // reports that loss even when selectItems() found nothing to select.
    notifyIfSelectionChanged();
    m_accessibilityRows.reset();
    setNeedsDisplay();
}

void OrvAltOutlineView::reselect(OrvAltOutlineItem lastSelectedItem, const std::vector<OrvAltOutlineItem>& items,
                                 bool keepSelectionVisible)
{
    m_lastSelectedEntry = entryForVisibleItem(lastSelectedItem);
    selectItems(items, false, keepSelectionVisible);
}

void OrvAltOutlineView::reloadRowModelOnly()
{
    // The tree and its entries stay as they are; only the row order and numbers are derived anew
    // from the expanded flags.
    buildRowModel();
    removeAllToolTips();
    setNeedsDisplay();
}

// Lookups.

std::int64_t OrvAltOutlineView::indexOfItem(OrvAltOutlineItem item) const
{
    const EntryPointer entry = entryForItem(item);
    // The answer -1 stands both for an unknown item and for one hidden under a collapsed ancestor.
    return entry ? entry->index() : -1;
}

OrvAltOutlineItem OrvAltOutlineView::itemForIndex(std::int64_t index) const
{
    const EntryPointer entry = entryForIndex(index);
    return entry ? entry->item() : OrvAltOutlineNoItem;
}

OrvAltOutlineView::EntryPointer OrvAltOutlineView::entryForIndex(std::int64_t index) const
{
    // Indexes outside the rows give null, and callers rely on it for clicks, drops and painting
    // below the last row.
    if (index < 0 || index >= static_cast<std::int64_t>(m_rowModel.size())) {
        return nullptr;
    }
    return m_rowModel[static_cast<std::size_t>(index)];
}

OrvAltOutlineView::EntryPointer OrvAltOutlineView::entryForItem(OrvAltOutlineItem item) const
{
    const auto found = m_itemToEntry.find(item);
    if (found == m_itemToEntry.end()) {
        return nullptr;
    }
    const Entry* entry = found->second;
    // A row's shared handle is in the row model; a hidden entry's in its parent's list.
    if (entry->index() >= 0) {
        return m_rowModel[static_cast<std::size_t>(entry->index())];
    }
    const Entry* parent = entry->parent();
    if (parent == nullptr) {
        return m_dataModel[static_cast<std::size_t>(entry->indexInParent())];
    }
    return (*parent->children())[static_cast<std::size_t>(entry->indexInParent())];
}

OrvAltOutlineView::EntryPointer OrvAltOutlineView::entryForVisibleItem(OrvAltOutlineItem item) const
{
    EntryPointer entry = entryForItem(item);
    // Drawing, scrolling and selecting go through this lookup, so items inside collapsed entries
    // are treated like unknown ones.
    return entry && entry->index() != -1 ? entry : nullptr;
}

// Expansion.

void OrvAltOutlineView::expandEntry(Entry* entry, bool expandChildren)
{
    if (entry == nullptr) {
        return;
    }
    // The data source hears of the entry only when the flag really changes. The rows are left
    // alone, so callers rebuild them once after the whole walk.
    if (!entry->m_expanded) {
        entry->m_expanded = true;
        if (m_dataSource != nullptr) {
            m_dataSource->outlineViewItemDidExpand(this, entry->m_item);
        }
    }
    if (expandChildren && entry->m_children) {
        for (const auto& child : *entry->m_children) {
            // The walk marks leaves expanded as well, so code that asks whether an entry shows
            // children must also look at its child list.
            expandEntry(child.get(), true);
        }
    }
}

void OrvAltOutlineView::collapseEntry(Entry* entry, bool collapseChildren)
{
    if (entry == nullptr) {
        return;
    }
    if (entry->m_expanded) {
        entry->m_expanded = false;
        if (m_dataSource != nullptr) {
            m_dataSource->outlineViewItemDidCollapse(this, entry->m_item);
        }
    }
    if (collapseChildren && entry->m_children) {
        for (const auto& child : *entry->m_children) {
            collapseEntry(child.get(), true);
        }
    }
}

void OrvAltOutlineView::expandItem(OrvAltOutlineItem item, bool expandChildren)
{
    expandEntry(entryForVisibleItem(item).get(), expandChildren);
    reloadRowModelOnly();
    setNeedsDisplay();
}

void OrvAltOutlineView::collapseItem(OrvAltOutlineItem item, bool collapseChildren)
{
    const OrvAltOutlineItem lastItem = selectedItem();
    const std::vector<OrvAltOutlineItem> items = selectedItems();
    // Clearing the selection first removes it from rows the collapse hides. With A1 selected under
    // A, collapsing A leaves A1 without a row, reselect() skips it and the change is reported.
    deselectAllEntries();
    collapseEntry(entryForVisibleItem(item).get(), collapseChildren);
    reloadRowModelOnly();
    setNeedsDisplay();
    reselect(lastItem, items, false);
    notifyIfSelectionChanged();
}

void OrvAltOutlineView::expandUntilItemIsVisible(OrvAltOutlineItem item)
{
    const EntryPointer entry = entryForItem(item);
    // Nothing happens for an unknown item or one that is already a row.
    if (!entry || entry->index() != -1) {
        return;
    }
    if (entry->m_parents) {
        // The flags of all ancestors are set, from the top down, before the single rebuild below,
        // since one collapsed ancestor is enough to hide the item.
        for (Entry* ancestor : *entry->m_parents) {
            if (!ancestor->m_expanded) {
                ancestor->m_expanded = true;
                if (m_dataSource != nullptr) {
                    m_dataSource->outlineViewItemDidExpand(this, ancestor->m_item);
                }
            }
        }
    }
    reloadRowModelOnly();
    setNeedsDisplay();
}

bool OrvAltOutlineView::entryIsLastChildOfAncestor(const Entry* entry, const Entry* ancestor) const
{
    if (entry == nullptr || ancestor == nullptr || !entry->m_parents) {
        return false;
    }
    if (!ancestor->m_children || ancestor->m_children->empty()) {
        return false;
    }
    const Entry* reached = ancestor->m_children->back().get();
    // The walk goes down through expanded last children to the lowest row of the ancestor's
    // subtree. If A ends with an expanded A2 whose last child is A2a, the result is A2a; with A2
    // collapsed it is A2.
    while (reached->m_expanded && reached->m_children && !reached->m_children->empty()) {
        reached = reached->m_children->back().get();
    }
    return reached == entry;
}

bool OrvAltOutlineView::itemIsLastChildOfAncestor(OrvAltOutlineItem item, OrvAltOutlineItem ancestor) const
{
    return entryIsLastChildOfAncestor(entryForItem(item).get(), entryForItem(ancestor).get());
}

// Highlights.

void OrvAltOutlineView::highlightItems(const std::vector<OrvAltOutlineItem>& items)
{
    // The new list replaces the old highlights, also on entries that are not rows now. Items the
    // tree does not have are skipped.
    for (auto& [item, entry] : m_itemToEntry) {
        entry->m_highlighted = false;
    }
    for (const OrvAltOutlineItem item : items) {
        const auto found = m_itemToEntry.find(item);
        if (found != m_itemToEntry.end()) {
            found->second->m_highlighted = true;
        }
    }
    setNeedsDisplay();
}

std::vector<OrvAltOutlineItem> OrvAltOutlineView::highlightedItems() const
{
    std::vector<OrvAltOutlineItem> result;
    forEachEntry(m_dataModel, [&result](const EntryPointer& entry) {
        if (entry->highlighted()) {
            result.push_back(entry->item());
        }
    });
    return result;
}

OrvAltOutlineItem OrvAltOutlineView::firstHighlightedItem() const
{
    OrvAltOutlineItem first = OrvAltOutlineNoItem;
    forEachEntry(m_dataModel, [&first](const EntryPointer& entry) {
        // The walk cannot stop early, so the first hit is kept by testing that none was stored
        // before.
        if (first == OrvAltOutlineNoItem && entry->highlighted()) {
            first = entry->item();
        }
    });
    return first;
}

OrvAltOutlineItem OrvAltOutlineView::lastHighlightedItem() const
{
    const Entry* last = lastHighlighted(m_dataModel);
    return last != nullptr ? last->item() : OrvAltOutlineNoItem;
}

// Geometry and scrolling.

QRectF OrvAltOutlineView::rectOfIndex(std::int64_t index) const
{
    if (index < 0) {
        return {};
    }
    const double h = rowHeight();
    // There is no upper limit: an index past the last row gives the place it would have, which
    // painting uses to carry the stripes on below the rows.
    return {0.0, h * static_cast<double>(index), static_cast<double>(width()), h};
}

QRectF OrvAltOutlineView::rectOfEntry(const Entry* entry) const
{
    return entry != nullptr ? rectOfIndex(entry->index()) : QRectF();
}

QRectF OrvAltOutlineView::rectOfItem(OrvAltOutlineItem item) const
{
    return rectOfEntry(entryForVisibleItem(item).get());
}

std::int64_t OrvAltOutlineView::indexForPoint(const QPointF& point) const
{
    const double h = rowHeight();
    // Without a prototype the row height is 0, and the division below must not happen.
    if (h <= 0) {
        return 0;
    }
    // With rows 25 high, y 60 gives 2.4 and so row 2. Points above the view count as row 0, while
    // points below the rows give an index past the end that entryForIndex() answers with null.
    const double row = std::floor(point.y() / h);
    if (std::isnan(row) || row < 0) {
        return 0;
    }
    // This is two to the power of 63, the first value too large for std::int64_t, and converting
    // it would be undefined.
    if (row >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(row);
}

QRectF OrvAltOutlineView::visibleRect() const
{
    if (QScrollArea* scrollArea = enclosingScrollArea()) {
        // A scroll area moves its widget by the negative offset. Scrolled down by 100, y() is -100
        // and the visible part starts at 100.
        const QRectF viewport(QPointF(-x(), -y()), QSizeF(scrollArea->viewport()->size()));
        return intersection(viewport, bounds());
    }
    return bounds();
}

bool OrvAltOutlineView::entryIsInVisibleRect(const Entry* entry) const
{
    if (entry == nullptr) {
        return false;
    }
    // Hidden entries have an empty rectangle and so count as outside.
    return intersection(rectOfEntry(entry), visibleRect()).height() > 0;
}

void OrvAltOutlineView::scrollToPoint(const QPointF& point)
{
    if (QScrollArea* scrollArea = enclosingScrollArea()) {
        // The scroll bars cut the values to their range, so callers may pass points before the
        // start or past the end. Outside a scroll area the call does nothing.
        scrollArea->horizontalScrollBar()->setValue(static_cast<int>(std::lround(point.x())));
        scrollArea->verticalScrollBar()->setValue(static_cast<int>(std::lround(point.y())));
    }
}

void OrvAltOutlineView::scrollEntryToVisible(const Entry* entry)
{
    if (entry == nullptr) {
        return;
    }
    const QRectF r = rectOfEntry(entry);
    const QRectF v = visibleRect();
    // A row that is wholly visible causes no scrolling.
    if (intersection(r, v).height() >= r.height()) {
        return;
    }
    if (r.y() < v.y()) {
        scrollToPoint(QPointF(v.x(), r.y()));
    } else {
        // The view scrolls just far enough to put the row at the bottom edge. A row at y 250, 25
        // high, in a viewport 200 high gives 250 - 175 = 75, so 75 to 275 is visible.
        scrollToPoint(QPointF(v.x(), r.y() - (v.height() - r.height())));
    }
}

void OrvAltOutlineView::scrollEntryToMiddle(const Entry* entry)
{
    if (entry == nullptr) {
        return;
    }
    const QRectF r = rectOfEntry(entry);
    const QRectF v = visibleRect();
    // The row's centre goes to the centre of the viewport: a row at y 250, 25 high, in a viewport
    // 200 high gives 250 + 12.5 - 100 = 162.5.
    scrollToPoint(QPointF(v.x(), r.y() + r.height() / 2 - v.height() / 2));
}

void OrvAltOutlineView::scrollItemToVisible(OrvAltOutlineItem item) { scrollEntryToVisible(entryForVisibleItem(item).get()); }

void OrvAltOutlineView::scrollItemToMiddle(OrvAltOutlineItem item) { scrollEntryToMiddle(entryForVisibleItem(item).get()); }

// Row views.

void OrvAltOutlineView::recycleRowView(OrvAltOutlineRowView* rowView)
{
    // The row view stays a hidden child of this view while it waits in the pool. The caller has to
    // remove it from m_visibleRowViews, or the row would still count as covered.
    rowView->hide();
    rowView->setRowIndex(-1);
    m_rowViewPool.push_back(rowView);
}

void OrvAltOutlineView::recycleAllRowViews()
{
    // The visible range may well be the same after the rebuild, so the flag makes
    // updateVisibleRowViews() place row views again regardless.
    m_needsVisibleRowViewsRefresh = true;
    m_pendingRefreshRect = bounds();
    for (auto& [index, rowView] : m_visibleRowViews) {
        recycleRowView(rowView);
    }
    m_visibleRowViews.clear();
}

void OrvAltOutlineView::configureRowView(OrvAltOutlineRowView* rowView, std::int64_t index, const EntryPointer& entry)
{
    rowView->setRowIndex(index);
    rowView->setGeometry(rectOfIndex(index).toRect());
    const std::optional<QColor> selected = selectedColorForEntry(entry.get(), index);
    rowView->setBackgroundColor(selected ? *selected : colorForEntry(entry.get(), index));
    // The entry comes after the index, geometry and background, because subclasses fill their
    // fields in setEntry() and may look at those.
    rowView->setEntry(entry);
    rowView->update();
}

void OrvAltOutlineView::updateVisibleRowViews()
{
    const QRectF visible = visibleRect();
    const std::int64_t first = indexForPoint(visible.topLeft());
    // The bottom edge itself is included: 100 visible points with rows 25 high give rows 0 to 4,
    // one more than is seen.
    const std::int64_t last = indexForPoint(QPointF(visible.x(), visible.y() + visible.height()));
    // Painting, moving and resizing all call this method, so it returns at once while the range is
    // the same and no refresh was asked for.
    if (m_hasCachedVisibleRange && first == m_lastFirstVisibleRow && last == m_lastLastVisibleRow &&
        !m_needsVisibleRowViewsRefresh) {
        return;
    }
    // The request is copied and cleared before any row view is touched, so one made while rows are
    // being configured is kept for the next pass.
    const QRectF pending = m_pendingRefreshRect;
    const bool pendingEmpty = pending.isEmpty();
    m_lastFirstVisibleRow = first;
    m_lastLastVisibleRow = last;
    m_hasCachedVisibleRange = true;
    m_needsVisibleRowViewsRefresh = false;
    m_pendingRefreshRect = QRectF();

    const auto rowCount = static_cast<std::int64_t>(m_rowModel.size());
    const auto needed = [&](std::int64_t index) {
        // A row with an active row view needs no pooled one; two of them would lie over each
        // other.
        return index >= std::max<std::int64_t>(first, 0) && index <= last && index < rowCount &&
               activeViewForIndex(index) == nullptr;
    };
    // Row views no longer needed go back first, so rows scrolling in can reuse them in the loop
    // below before new ones are made.
    for (auto it = m_visibleRowViews.begin(); it != m_visibleRowViews.end();) {
        if (!needed(it->first)) {
            recycleRowView(it->second);
            it = m_visibleRowViews.erase(it);
        } else {
            ++it;
        }
    }
    for (std::int64_t index = std::max<std::int64_t>(first, 0); index <= last && index < rowCount; ++index) {
        if (activeViewForIndex(index) != nullptr) {
            continue;
        }
        const EntryPointer& entry = m_rowModel[static_cast<std::size_t>(index)];
        const auto placed = m_visibleRowViews.find(index);
        if (placed != m_visibleRowViews.end()) {
            // A row view already in place is configured again only if its row touches the area
            // that asked for a refresh. Newly placed ones are configured without that test.
            if (!pendingEmpty && intersects(pending, rectOfIndex(index))) {
                configureRowView(placed->second, index, entry);
            }
            continue;
        }
        OrvAltOutlineRowView* rowView = nullptr;
        if (!m_rowViewPool.empty()) {
            rowView = m_rowViewPool.back();
            m_rowViewPool.pop_back();
        } else {
            std::unique_ptr<OrvAltOutlineRowView> made = makeRowView();
            // A row whose view cannot be made is skipped; its background is still painted by this
            // view.
            if (!made) {
                continue;
            }
            rowView = made.release();
            // The parent takes over ownership from the released pointer. setParent() leaves a
            // widget hidden, hence the show() below.
            rowView->setParent(this);
        }
        m_visibleRowViews.emplace(index, rowView);
        configureRowView(rowView, index, entry);
        rowView->show();
    }
}

OrvAltOutlineRowView* OrvAltOutlineView::activeViewForIndex(std::int64_t index) const
{
    for (auto* rowView : m_activeRowViews) {
        if (rowView->rowIndex() == index) {
            return rowView;
        }
    }
    return nullptr;
}

OrvAltOutlineRowView* OrvAltOutlineView::takeActiveRowView(std::int64_t index, const EntryPointer& entry,
                                                           bool selectedColour)
{
    // An active row view is made afresh and not taken from the pool, because removeActiveRowView()
    // deletes it when its use ends.
    std::unique_ptr<OrvAltOutlineRowView> made = makeRowView();
    if (!made) {
        return nullptr;
    }
    OrvAltOutlineRowView* rowView = made.release();
    rowView->setParent(this);
    rowView->setRowIndex(index);
    rowView->setGeometry(rectOfIndex(index).toRect());
    // While editing the caller passes false, and the row keeps its plain stripe colour even if it
    // is selected.
    const std::optional<QColor> selected = selectedColour ? selectedColorForEntry(entry.get(), index) : std::nullopt;
    rowView->setBackgroundColor(selected ? *selected : colorForEntry(entry.get(), index));
    rowView->setEntry(entry);
    // The pooled row view of this row steps aside, so only one row view covers the row.
    if (const auto placed = m_visibleRowViews.find(index); placed != m_visibleRowViews.end()) {
        recycleRowView(placed->second);
        m_visibleRowViews.erase(placed);
    }
    m_activeRowViews.push_back(rowView);
    rowView->show();
    return rowView;
}

void OrvAltOutlineView::removeActiveRowView(OrvAltOutlineRowView* rowView)
{
    // It leaves the list before it is hidden: hiding can move the focus, and the focus handler
    // walks this list.
    std::erase(m_activeRowViews, rowView);
    rowView->hide();
    // It may be in the middle of handling the event that ended its use.
    rowView->deleteLater();
    // The row needs a pooled row view again although the visible range has not changed.
    m_needsVisibleRowViewsRefresh = true;
}

void OrvAltOutlineView::cleanUpActiveViews()
{
    // The loop runs over a copy, since removeActiveRowView() changes the list.
    const std::vector<OrvAltOutlineRowView*> active = m_activeRowViews;
    for (auto* rowView : active) {
        if (rowView->isActive()) {
            // A row view still in use is put back over its row, whose width or height may have
            // changed.
            rowView->setGeometry(rectOfIndex(rowView->rowIndex()).toRect());
            rowView->updateHitTesting();
            continue;
        }
        const EntryPointer entry = rowView->entry();
        removeActiveRowView(rowView);
        displayEntryWithNeighbors(entry.get());
    }
}

void OrvAltOutlineView::editItem(OrvAltOutlineItem item, const QString& key)
{
    const EntryPointer entry = entryForVisibleItem(item);
    if (!entry) {
        return;
    }
    // Editing needs the entry to be a row; a hidden item was turned away above, because it has no
    // place to edit in.
    OrvAltOutlineRowView* rowView = takeActiveRowView(entry->index(), entry, false);
    if (rowView == nullptr) {
        return;
    }
    rowView->editValueForKey(key);
    // Editing may have put the focus inside the row, and clicks get to its controls only after
    // this check has run again.
    rowView->updateHitTesting();
}

void OrvAltOutlineView::abortEditing()
{
    for (auto* rowView : m_activeRowViews) {
        OrvNSView::abortEditing(rowView);
    }
}

// Drawing.

void OrvAltOutlineView::setNeedsDisplay()
{
    for (auto& [index, rowView] : m_visibleRowViews) {
        rowView->update();
    }
    // Row views hold a copy of their background colour. Marking all bounds as pending makes the
    // next pass configure them again, while update() alone would repaint them in the old colour.
    m_needsVisibleRowViewsRefresh = true;
    m_pendingRefreshRect = bounds();
    update();
}

void OrvAltOutlineView::setNeedsDisplayInRect(const QRectF& rect)
{
    for (auto& [index, rowView] : m_visibleRowViews) {
        const QRectF frame(rowView->geometry());
        const QRectF common = intersection(frame, rect);
        if (!common.isEmpty()) {
            // The area is moved into the row view's own coordinates: for a row view at y 50, the
            // strip from 60 to 70 becomes 10 to 20.
            rowView->update(common.translated(-frame.topLeft()).toAlignedRect());
        }
    }
    m_needsVisibleRowViewsRefresh = true;
    // Requests add up in one rectangle until updateVisibleRowViews() takes it.
    m_pendingRefreshRect = unionRect(m_pendingRefreshRect, rect);
    update(rect.toAlignedRect());
}

void OrvAltOutlineView::displayEntryWithNeighbors(const Entry* entry)
{
    if (entry == nullptr || entry->index() < 0) {
        return;
    }
    QRectF area = rectOfIndex(entry->index());
    const auto rowCount = static_cast<std::int64_t>(m_rowModel.size());
    // The neighbours are included because a row's fill can depend on the next one: paintEvent()
    // lets the end of the selection reach its bottom edge only if the following row is not
    // selected.
    if (entry->index() > 0) {
        area = area.united(rectOfIndex(entry->index() - 1));
    }
    if (entry->index() + 1 < rowCount) {
        area = area.united(rectOfIndex(entry->index() + 1));
    }
    setNeedsDisplayInRect(area);
}

void OrvAltOutlineView::displayEntryWithNeighborsImmediately(const Entry* entry)
{
    displayEntryWithNeighbors(entry);
    // repaint() draws before it returns, whereas update() waits for the event loop.
    repaint();
}

void OrvAltOutlineView::redrawItem(OrvAltOutlineItem item) { displayEntryWithNeighbors(entryForVisibleItem(item).get()); }

void OrvAltOutlineView::redrawItemImmediately(OrvAltOutlineItem item)
{
    displayEntryWithNeighborsImmediately(entryForVisibleItem(item).get());
}

QColor OrvAltOutlineView::colorForEntry(const Entry*, std::int64_t index) const
{
    // Row 0 and the other even rows take the background colour, odd ones the alternating colour.
    // The entry is not used, so rows past the end continue the pattern.
    QColor color = index % 2 != 0 ? m_alternatingRowColor : m_backgroundColor;
    color.setAlphaF(m_increaseContrast ? 0.6f : 1.0f);
    return color;
}

std::optional<QColor> OrvAltOutlineView::selectedColorForEntry(const Entry* entry, std::int64_t) const
{
    if (entry == nullptr || !entry->selected()) {
        return std::nullopt;
    }
    // For a row both selected and highlighted, the colour set for that case wins, then a highlight
    // colour brightened by 1.2. If neither is set, the plain selection colours below apply.
    if (entry->highlighted()) {
        if (m_selectedHighlightColor) {
            return m_selectedHighlightColor;
        }
        if (m_highlightColor) {
            return brightened(*m_highlightColor, 1.2);
        }
    }
    const OrvAltOutlineRowView* active = activeViewForIndex(entry->index());
    // The focus may sit in the active row view of this row, for instance in its text field, and
    // the selection then still gets the main colour.
    if (OrvNSView::containsFirstResponder(this) || (active != nullptr && OrvNSView::containsFirstResponder(active))) {
        return m_selectedColor;
    }
    return m_selectedButNotMainColor;
}

void OrvAltOutlineView::paintEvent(QPaintEvent* event)
{
    const QRectF dirty = intersection(QRectF(event->rect()), bounds());
    // Active row views that are done go first, so updateVisibleRowViews() can cover their rows
    // with pooled ones in the same pass. Both run even if nothing needs painting.
    cleanUpActiveViews();
    updateVisibleRowViews();
    if (dirty.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double h = rowHeight();
    const std::int64_t first = indexForPoint(dirty.topLeft());
    const std::int64_t last = indexForPoint(QPointF(dirty.x(), dirty.y() + dirty.height()));
    const Entry* lastOfSelection = m_selectedEntries.empty() ? nullptr : m_selectedEntries.back().get();
    const auto classColours = m_rowViewClass;
    // The loop may pass the last row: there the entry is null, and the stripes and dividing lines
    // go on to the end of the area to paint.
    for (std::int64_t i = first; i <= last; ++i) {
        const EntryPointer e = entryForIndex(i);
        const EntryPointer n = entryForIndex(i + 1);
        QRectF r = rectOfIndex(i);
        painter.fillRect(r, colorForEntry(e.get(), i));
        const bool selected = e && e->selected();
        const bool highlighted = e && e->highlighted();
        const bool endsSelection = selected && e.get() == lastOfSelection && !highlighted;
        // Fills stop 1 point short to leave room for the dividing line: a row from 0 to 25 is
        // filled to 24. Only the entry selected last, if not highlighted and not followed by a
        // selected row, is filled to its full height.
        if (!(endsSelection && (!n || !n->selected()))) {
            r.setHeight(r.height() - 1);
        }
        const std::optional<QColor> custom = classColours->customBackgroundColorForEntry(e.get());
        // The class's own colour gives way to a highlight or selection. The selection is painted
        // over the highlight, and a pattern colour goes over whichever was used.
        if (!custom || highlighted || selected) {
            if (highlighted && m_highlightColor) {
                painter.fillRect(r, *m_highlightColor);
            }
            if (selected) {
                if (const std::optional<QColor> colour = selectedColorForEntry(e.get(), i)) {
                    painter.fillRect(r, *colour);
                }
            }
        } else {
            painter.fillRect(r, *custom);
        }
        if (const std::optional<QColor> pattern = classColours->customPatternColorForEntry(e.get())) {
            painter.fillRect(r, *pattern);
        }
        if (!endsSelection && m_dividingLineColor) {
            painter.setPen(QPen(*m_dividingLineColor, 1));
            // The half point puts the line in the middle of the row's last point: for row 0, 25
            // high, y is 24.5, so a pen 1 wide covers 24 to 25.
            const double lineY = h * static_cast<double>(i + 1) - 0.5;
            painter.drawLine(QPointF(0, lineY), QPointF(width(), lineY));
        }
    }
}

// Selection.

OrvAltOutlineItem OrvAltOutlineView::selectedItem() const
{
    // This is the entry selected last, which need not be the lowest row of a multiple selection.
    return m_lastSelectedEntry ? m_lastSelectedEntry->item() : OrvAltOutlineNoItem;
}

std::vector<OrvAltOutlineItem> OrvAltOutlineView::selectedItems() const
{
    std::vector<const Entry*> sorted;
    sorted.reserve(m_selectedEntries.size());
    for (const auto& entry : m_selectedEntries) {
        sorted.push_back(entry.get());
    }
    // Entries are stored in the order they were selected; callers get them in row order.
    std::stable_sort(sorted.begin(), sorted.end(), SortEntries);
    std::vector<OrvAltOutlineItem> items;
    items.reserve(sorted.size());
    for (const Entry* entry : sorted) {
        if (entry->item() == OrvAltOutlineNoItem) {
            TLog::error(QStringLiteral("Entry didn't have an item, skipping: %1").arg(entry->description()));
            continue;
        }
        items.push_back(entry->item());
    }
    return items;
}

bool OrvAltOutlineView::itemIsSelected(OrvAltOutlineItem item) const
{
    const auto found = m_itemToEntry.find(item);
    return found != m_itemToEntry.end() && found->second->selected();
}

void OrvAltOutlineView::selectItem(OrvAltOutlineItem item, bool extendSelection)
{
    std::vector<OrvAltOutlineItem> items;
    if (item != OrvAltOutlineNoItem) {
        items.push_back(item);
    }
    selectItems(items, extendSelection, true);
}

void OrvAltOutlineView::selectItems(const std::vector<OrvAltOutlineItem>& items, bool extendSelection,
                                    bool keepSelectionVisible)
{
    // An empty list clears the selection even when the caller asked to extend it.
    if (items.empty()) {
        selectEntries({}, false, false, keepSelectionVisible);
        setNeedsDisplay();
        return;
    }
    std::vector<EntryPointer> entries;
    entries.reserve(items.size());
    for (const OrvAltOutlineItem item : items) {
        // Unknown items and those under a collapsed entry are left out.
        if (EntryPointer entry = entryForVisibleItem(item)) {
            entries.push_back(std::move(entry));
        }
    }
    // Without extending, selectEntries() would keep only the last of the entries. So the old
    // selection is cleared here, and the new one is then added as an extension.
    if (!extendSelection) {
        const EntryPointer last = m_lastSelectedEntry;
        deselectAllEntries();
        // selectEntries() can still use the earlier last entry when all rows are selected, so it
        // is put back after the reset.
        m_lastSelectedEntry = last;
    }
    selectEntries(entries, true, false, keepSelectionVisible);
    setNeedsDisplay();
}

void OrvAltOutlineView::selectAll()
{
    // Handing over the row model itself leads to the branch of selectEntries() for all rows.
    selectEntries(m_rowModel, true, false, true);
    setNeedsDisplay();
}

void OrvAltOutlineView::selectEntry(const EntryPointer& entry)
{
    std::vector<EntryPointer> entries;
    if (entry) {
        entries.push_back(entry);
    }
    selectEntries(entries, false, false, true);
}

void OrvAltOutlineView::deselectAllEntries()
{
    // Nobody is told of the change: callers follow up with notifyIfSelectionChanged(), or hold
    // back because a new selection comes next.
    m_lastSelectedEntry.reset();
    m_firstSelectedEntryOfGroup.reset();
    for (const auto& entry : m_selectedEntries) {
        entry->m_selected = false;
    }
    m_selectedEntries.clear();
}

void OrvAltOutlineView::selectEntries(const std::vector<EntryPointer>& entries, bool extendSelection, bool extendGroup,
                                      bool keepSelectionVisible)
{
    const bool same = std::equal(entries.begin(), entries.end(), m_selectedEntries.begin(), m_selectedEntries.end(),
                                 [](const EntryPointer& a, const EntryPointer& b) { return *a == *b; });
    // The same entries in the same order end the call here, without scrolling, and a pending
    // narrowing of the selection stays in place.
    if (same) {
        return;
    }
    m_shouldSelectJustLastClicked = false;
    m_selectAfterTimeout.stop();
    const EntryPointer previousLast = m_lastSelectedEntry;
    const auto add = [this](const EntryPointer& entry) {
        entry->m_selected = true;
        m_selectedEntries.push_back(entry);
    };
    if (entries.empty()) {
        deselectAllEntries();
    } else if (!extendSelection || !m_allowsMultipleSelection) {
        deselectAllEntries();
        add(entries.back());
        m_lastSelectedEntry = entries.back();
        m_firstSelectedEntryOfGroup = entries.back();
    } else if (entries == m_rowModel) {
        deselectAllEntries();
        for (const auto& entry : m_rowModel) {
            add(entry);
        }
        if (previousLast) {
            for (const auto& entry : m_selectedEntries) {
                if (*entry == *previousLast) {
                    m_lastSelectedEntry = previousLast;
                    break;
                }
            }
        }
        m_firstSelectedEntryOfGroup.reset();
    } else if (extendGroup) {
        // The anchor stays put while the other end moves: with the anchor at row 3, extending to
        // row 6 selects 3 to 6, and then extending to row 1 selects 1 to 3. It is copied first
        // because deselectAllEntries() resets it.
        EntryPointer anchor = m_firstSelectedEntryOfGroup ? m_firstSelectedEntryOfGroup : entries.front();
        deselectAllEntries();
        m_firstSelectedEntryOfGroup = anchor;
        m_lastSelectedEntry = entries.back();
        // An anchor that is no longer a row (hidden by a collapse) starts the range at the
        // new end itself, so the range never reaches outside the rows.
        const std::int64_t end = entries.back()->index();
        const std::int64_t start = anchor->index() >= 0 ? anchor->index() : end;
        const auto rowCount = static_cast<std::int64_t>(m_rowModel.size());
        const std::int64_t low = std::clamp<std::int64_t>(std::min(start, end), 0, rowCount);
        // Without rows, low is 0 and high is -1, and the loop adds nothing.
        const std::int64_t high = std::clamp<std::int64_t>(std::max(start, end), -1, rowCount - 1);
        for (std::int64_t index = low; index <= high; ++index) {
            add(m_rowModel[static_cast<std::size_t>(index)]);
        }
    } else {
        EntryPointer lastAdded;
        for (const auto& entry : entries) {
            // Entries already selected are passed over, so m_selectedEntries holds no duplicates.
            if (!entry->m_selected) {
                add(entry);
                lastAdded = entry;
            }
        }
        m_lastSelectedEntry = lastAdded;
        m_firstSelectedEntryOfGroup = lastAdded;
    }
    if (keepSelectionVisible) {
        scrollLastSelectionToMiddleIfNotVisible();
    }
    notifyIfSelectionChanged();
}

void OrvAltOutlineView::scrollLastSelectionToMiddleIfNotVisible()
{
    for (const auto& entry : m_selectedEntries) {
        // One visible selected row is enough to leave the scroll position alone.
        if (entryIsInVisibleRect(entry.get())) {
            return;
        }
    }
    if (m_lastSelectedEntry) {
        scrollEntryToMiddle(m_lastSelectedEntry.get());
    }
}

void OrvAltOutlineView::notifyIfSelectionChanged()
{
    const std::vector<OrvAltOutlineItem> items = selectedItems();
    // The comparison uses sets, so selecting the same items in another order posts nothing.
    const QSet<OrvAltOutlineItem> selection(items.begin(), items.end());
    if (selection == m_previousSelection) {
        return;
    }
    // The set is stored even while propagation is off, so a change made then is not reported
    // later.
    m_previousSelection = selection;
    if (!m_disableSelectionPropagation) {
        OrvNotificationCenter::defaultCenter().post(OrvAltOutlineViewSelectionDidChangeNotification, this);
        postAccessibilityEvent(QAccessible::SelectionWithin);
    }
}

void OrvAltOutlineView::selectPrevious(bool extendSelection)
{
    // With nothing selected, going up starts at the last row. At row 0 the target is -1,
    // entryForIndex() gives null and the selection stays.
    const std::int64_t target =
        m_lastSelectedEntry ? m_lastSelectedEntry->index() - 1 : static_cast<std::int64_t>(m_rowModel.size()) - 1;
    if (const EntryPointer entry = entryForIndex(target)) {
        scrollEntryToVisible(entry.get());
        // Extending passes both flags, so the selection becomes the range from the anchor to the
        // new row.
        selectEntries({entry}, extendSelection, extendSelection, true);
        setNeedsDisplay();
    }
}

void OrvAltOutlineView::selectNext(bool extendSelection)
{
    // With nothing selected, going down starts at row 0; past the last row there is no entry and
    // nothing changes.
    const std::int64_t target = m_lastSelectedEntry ? m_lastSelectedEntry->index() + 1 : 0;
    if (const EntryPointer entry = entryForIndex(target)) {
        scrollEntryToVisible(entry.get());
        selectEntries({entry}, extendSelection, extendSelection, true);
        setNeedsDisplay();
    }
}

void OrvAltOutlineView::selectEntryAfterTimeout()
{
    // Moving the handle out empties the member, so the entry is not held on to even when the
    // selection is left alone.
    const EntryPointer entry = std::move(m_entryToSelectAfterTimeout);
    if (!m_shouldSelectJustLastClicked || !entry) {
        return;
    }
    selectEntry(entry);
    setNeedsDisplay();
}

void OrvAltOutlineView::collapseAll()
{
    const OrvAltOutlineItem lastItem = selectedItem();
    const std::vector<OrvAltOutlineItem> items = selectedItems();
    // Selected rows below the top level lose their rows here, so the selection is saved, cleared
    // and rebuilt from what is still a row.
    deselectAllEntries();
    for (const auto& entry : m_dataModel) {
        collapseEntry(entry.get(), true);
    }
    reloadRowModelOnly();
    reselect(lastItem, items, true);
    notifyIfSelectionChanged();
    scrollLastSelectionToMiddleIfNotVisible();
    setNeedsDisplay();
}

void OrvAltOutlineView::expandAll()
{
    for (const auto& entry : m_dataModel) {
        // Expanding hides no row and keeps the same entries, so the selection needs no saving; it
        // may only have moved out of sight.
        expandEntry(entry.get(), true);
    }
    reloadRowModelOnly();
    scrollLastSelectionToMiddleIfNotVisible();
    setNeedsDisplay();
}

// Mouse.

void OrvAltOutlineView::mousePressEvent(QMouseEvent* event)
{
    // A control that ignores a forwarded press hands it up to this view. It must not start a
    // second mouseDown() in the middle of the first.
    if (m_forwardingMouseEvent) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event->position());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Taking the focus ends editing in another row: its row view no longer counts as active and is
    // dropped at the next cleanup.
    setFocus(Qt::MouseFocusReason);
    mouseDown(event->position(), event->modifiers(), 1, event);
}

void OrvAltOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Qt sends a double click as press, release, double click and release, so mouseDown() runs
    // with count 1 and then with 2.
    mouseDown(event->position(), event->modifiers(), 2, event);
}

void OrvAltOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_forwardingMouseEvent) {
        return;
    }
    // While a control has the mouse, moves belong to it and start no drag of rows.
    if (m_mouseForwardTarget) {
        forwardMouseEvent(event);
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(event->position());
    }
}

void OrvAltOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_forwardingMouseEvent) {
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    mouseUp(event->position(), event);
}

void OrvAltOutlineView::forwardMouseEvent(QMouseEvent* event)
{
    QWidget* target = m_mouseForwardTarget;
    // A control that ignores the event hands it back up to this view: it stops here.
    if (target == nullptr || m_forwardingMouseEvent) {
        return;
    }
    m_forwardingMouseEvent = true;
    const QPointF local = target->mapFrom(this, event->position());
    // The copy keeps the type, buttons and modifiers and changes only the position into the
    // target's coordinates, where the control expects it.
    QMouseEvent forwarded(event->type(), local, target->mapToGlobal(local), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(target, &forwarded);
    m_forwardingMouseEvent = false;
}

void OrvAltOutlineView::mouseDown(const QPointF& location, Qt::KeyboardModifiers modifiers, int clickCount,
                                  QMouseEvent* event)
{
    m_lastClickCount = clickCount;
    if (clickCount >= 2) {
        // The first click of a double click asked to narrow a multiple selection to its row;
        // a double click leaves the selection as it is.
        m_shouldSelectJustLastClicked = false;
        m_selectAfterTimeout.stop();
    }
    const bool command = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool option = modifiers & Qt::AltModifier;
    // On macOS Qt reports the Control key as Meta, so a Control-click counts as a right click
    // there.
    if ((modifiers & Qt::MetaModifier) && !command && !shift && !option) {
        rightMouseDown(location);
        return;
    }
    const EntryPointer entry = entryForIndex(indexForPoint(location));
    m_initialMouseDownLocation = location;
    m_initialMouseDownEntry = entry;
    // A press below the last row clears the selection.
    if (!entry) {
        selectEntry(nullptr);
        setNeedsDisplay();
        return;
    }
    const std::int64_t index = entry->index();
    OrvAltOutlineRowView* rowView = takeActiveRowView(index, entry, true);
    if (rowView == nullptr) {
        return;
    }
    // The lock makes the row view count as active wherever the focus is, so a cleanup leaves it in
    // place, and it lets the mouse through to its controls.
    rowView->setLockedActive(true);
    QWidget* hit = rowView->childAt(rowView->mapFrom(this, location).toPoint());
    bool toControl = false;
    if (hit != nullptr) {
        const QVariant accepts = hit->property("acceptMouseDown");
        // The property decides if it is set, as the row image does to leave clicks to the row.
        // Otherwise enabled controls take the press.
        toControl = accepts.isValid() ? accepts.toBool() : (isControl(hit) && hit->isEnabled());
    }
    auto* field = qobject_cast<QLineEdit*>(hit);
    // A text field takes only a double click, and only if it can be edited; a single click on it
    // selects the row as elsewhere.
    if (toControl && field != nullptr && (clickCount < 2 || field->isReadOnly())) {
        toControl = false;
    }
    if (toControl) {
        if (field != nullptr) {
            m_shouldSelectJustLastClicked = false;
            m_selectAfterTimeout.stop();
            field->setFocus(Qt::MouseFocusReason);
            field->selectAll();
            // The field has the focus now, which keeps this row view active without the lock. The
            // cleanup after it drops other row views that are done.
            rowView->setLockedActive(false);
            cleanUpActiveViews();
            setNeedsDisplay();
            return;
        }
        // The control tracks the mouse until the button goes up; the row view stays
        // locked until then.
        m_mouseForwardTarget = hit;
        m_mouseForwardRowView = rowView;
        if (event != nullptr) {
            forwardMouseEvent(event);
        }
        return;
    }
    if (clickCount >= 2 && m_doubleAction) {
        m_doubleAction(this);
    }
    if (command && entry->selected()) {
        // Forgetting the pressed entry keeps mouseUp() from selecting the row that was just taken
        // out. The other branches do so because the press has already settled the selection.
        m_initialMouseDownEntry.reset();
        entry->m_selected = false;
        std::erase_if(m_selectedEntries, [&entry](const EntryPointer& selected) { return *selected == *entry; });
        m_lastSelectedEntry = m_selectedEntries.empty() ? nullptr : m_selectedEntries.back();
        displayEntryWithNeighbors(entry.get());
        notifyIfSelectionChanged();
    } else if (shift && entry->selected()) {
        m_initialMouseDownEntry.reset();
        selectEntries({entry}, true, true, true);
        setNeedsDisplay();
    } else if (command || shift) {
        m_initialMouseDownEntry.reset();
        // Shift alone selects the range from the anchor; with both keys only this row is added.
        // Without either key nothing changes yet: mouseUp() selects, so a drag can still start
        // with the old selection.
        selectEntries({entry}, true, shift && !command, true);
        setNeedsDisplay();
    }
    // The active row view was needed only to find out what lies under the mouse.
    removeActiveRowView(rowView);
    setNeedsDisplay();
}

void OrvAltOutlineView::mouseUp(const QPointF&, QMouseEvent* event)
{
    if (m_mouseForwardTarget) {
        if (event != nullptr) {
            // The release goes out before the target is cleared, since a button sends its click on
            // release. Unlocking comes before the cleanup, which may then drop the row view.
            forwardMouseEvent(event);
        }
        m_mouseForwardTarget.clear();
        if (m_mouseForwardRowView) {
            m_mouseForwardRowView->setLockedActive(false);
        }
        m_mouseForwardRowView.clear();
        cleanUpActiveViews();
        setNeedsDisplay();
        m_initialMouseDownEntry.reset();
        return;
    }
    if (!m_draggingSessionRunning && m_enabled && m_initialMouseDownEntry) {
        const EntryPointer entry = m_initialMouseDownEntry;
        // An unselected row is selected at once. On a selected one, a single click narrows the
        // selection to it after the delay, unless another press or a drag stops the timer first.
        if (!entry->selected()) {
            selectEntries({entry}, false, false, true);
            setNeedsDisplay();
        } else if (m_lastClickCount < 2) {
            m_shouldSelectJustLastClicked = true;
            m_entryToSelectAfterTimeout = entry;
            m_selectAfterTimeout.start();
        }
    }
    m_initialMouseDownEntry.reset();
}

void OrvAltOutlineView::rightMouseDown(const QPointF& location)
{
    if (m_delegate != nullptr) {
        // Below the last row the delegate gets OrvAltOutlineNoItem. The location is in this view's
        // coordinates.
        m_delegate->outlineViewItemDidReceiveRightClickEvent(this, itemForIndex(indexForPoint(location)), location);
    }
}

// Keys.

void OrvAltOutlineView::keyPressEvent(QKeyEvent* event)
{
    // Without rows the keys have nothing to act on, so they go to the base class, which lets the
    // parent have them.
    if (m_rowModel.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const Entry* last = m_lastSelectedEntry.get();
    switch (event->key()) {
    case Qt::Key_Up:
        selectPrevious(shift);
        return;
    case Qt::Key_Down:
        selectNext(shift);
        return;
    case Qt::Key_Left:
        if (last == nullptr) {
            return;
        }
        // An expanded row folds and stays selected, since a collapse hides only what lies below
        // it. Where there is nothing to fold, a leaf passes the selection to its parent.
        if (last->expanded()) {
            m_lastSelectedEntry->m_expanded = false;
            if (m_dataSource != nullptr) {
                m_dataSource->outlineViewItemDidCollapse(this, last->item());
            }
            reloadRowModelOnly();
            setNeedsDisplay();
        } else if (m_dataSource != nullptr && m_dataSource->outlineViewIsItemExpandable(this, last->item())) {
            // A collapsed group stays where it is.
        } else if (Entry* parent = last->parent()) {
            selectEntry(entryForItem(parent->item()));
            setNeedsDisplay();
        }
        return;
    case Qt::Key_Right:
        if (last != nullptr && m_dataSource != nullptr && m_dataSource->outlineViewIsItemExpandable(this, last->item())) {
            m_lastSelectedEntry->m_expanded = true;
            m_dataSource->outlineViewItemDidExpand(this, last->item());
            reloadRowModelOnly();
            setNeedsDisplay();
        }
        return;
    default:
        break;
    }
    const QString text = event->text();
    // The typed text is compared, not the key code, because the keys that give these characters
    // differ between keyboard layouts.
    if (text == QLatin1String("<")) {
        collapseAll();
        return;
    }
    if (text == QLatin1String(">")) {
        expandAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OrvAltOutlineView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The colour of selected rows depends on the focus, so all of them are drawn again, here and
    // when the focus leaves.
    setNeedsDisplay();
}

void OrvAltOutlineView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    setNeedsDisplay();
}

void OrvAltOutlineView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Scrolling moves the view inside its scroll area.
    updateVisibleRowViews();
}

void OrvAltOutlineView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Row views are as wide as the view, so those in place need new geometry even if the visible
    // range is the same.
    m_needsVisibleRowViewsRefresh = true;
    m_pendingRefreshRect = bounds();
    updateVisibleRowViews();
}

bool OrvAltOutlineView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        if (QScrollArea* scrollArea = enclosingScrollArea(); scrollArea != nullptr && m_prototype) {
            scrollArea->verticalScrollBar()->setSingleStep(static_cast<int>(m_prototype->viewHeight()));
        }
        refreshViewSize();
        // The visible rectangle is worked out differently inside a scroll area, so the range
        // cached under the old parent no longer counts.
        m_hasCachedVisibleRange = false;
        updateVisibleRowViews();
    }
    return QWidget::event(event);
}

bool OrvAltOutlineView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedViewport && event->type() == QEvent::Resize) {
        // A taller viewport may need a taller view to fill it. The event is only observed and goes
        // on to the viewport.
        refreshViewSize();
    }
    return QWidget::eventFilter(watched, event);
}

// Dragging rows out.

std::vector<OrvAltOutlineItem> OrvAltOutlineView::itemsForDragging() const
{
    std::vector<OrvAltOutlineItem> items = selectedItems();
    if (m_initialMouseDownEntry &&
        std::find(items.begin(), items.end(), m_initialMouseDownEntry->item()) == items.end()) {
        // A press on an unselected row drags that row alone: with rows 1 and 2 selected, dragging
        // row 5 takes just row 5.
        return {m_initialMouseDownEntry->item()};
    }
    return items;
}

QImage OrvAltOutlineView::drawEntryAsImage(const Entry* entry)
{
    if (entry == nullptr) {
        return {};
    }
    std::unique_ptr<OrvAltOutlineRowView> rowView = makeRowView();
    if (!rowView) {
        return {};
    }
    const EntryPointer shared = entryForItem(entry->item());
    rowView->setRowIndex(entry->index());
    rowView->setGeometry(rectOfIndex(entry->index()).toRect());
    // setEntry() takes a shared handle; if the lookup finds none, a blank entry stands in so
    // subclasses are not handed null.
    rowView->setEntry(shared ? shared : std::make_shared<Entry>());
    rowView->setDrawingToDragImage(true);
    // The image has device pixels: at ratio 2, a row of 300 by 25 gets 600 by 50. Setting the
    // ratio below keeps drawing in the row's own units.
    QImage image(rowView->size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    image.setDevicePixelRatio(devicePixelRatio());
    image.fill(Qt::transparent);
    // Only the children flag is passed, without the window background, so the picture stays
    // transparent around the row's contents.
    rowView->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    rowView->setDrawingToDragImage(false);
    return image;
}

unsigned OrvAltOutlineView::sourceOperationMask(bool insideApplication)
{
    return insideApplication ? OrvAltOutlineDragOperationCopy | OrvAltOutlineDragOperationGeneric
                             : OrvAltOutlineDragOperationNone;
}

void OrvAltOutlineView::mouseDragged(const QPointF& location)
{
    if (m_draggingSessionRunning || !m_enabled || !m_initialMouseDownEntry || m_dataSource == nullptr ||
        !m_dataSource->providesPasteboardWriters()) {
        return;
    }
    const QPointF moved = location - m_initialMouseDownLocation;
    // The drag starts at a distance of 15: a move by (10, 10) is about 14.1 and waits, one by (9,
    // 12) is exactly 15 and starts it.
    if (std::hypot(moved.x(), moved.y()) < 15.0) {
        return;
    }
    m_shouldSelectJustLastClicked = false;
    m_selectAfterTimeout.stop();
    const std::vector<OrvAltOutlineItem> items = itemsForDragging();
    if (items.empty()) {
        return;
    }
    // The frame is the pressed row moved along with the mouse, and the dragged items share it. Its
    // size is kept at 1 or more, so there is something to make a picture from.
    QRectF frame = rectOfEntry(m_initialMouseDownEntry.get()).translated(moved);
    frame.setWidth(std::max(frame.width(), 1.0));
    frame.setHeight(std::max(frame.height(), 1.0));
    std::vector<DraggingItem> draggingItems;
    for (const OrvAltOutlineItem item : items) {
        std::unique_ptr<QMimeData> writer = m_dataSource->outlineViewPasteboardWriterForItem(this, item);
        if (!writer) {
            continue;
        }
        DraggingItem dragging{std::move(writer), frame, {}};
        // Only the first picturedDraggingItems items get a picture; the others travel as data
        // alone.
        if (draggingItems.size() < static_cast<std::size_t>(picturedDraggingItems)) {
            cleanUpActiveViews();
            dragging.image = drawEntryAsImage(entryForItem(item).get());
        }
        draggingItems.push_back(std::move(dragging));
    }
    if (draggingItems.empty()) {
        return;
    }
    m_draggedItems = items;
    // With the pressed entry gone, the release after the drag selects nothing.
    m_initialMouseDownEntry.reset();
    // The flag is set before the session begins, because beginDraggingSession() returns only after
    // the drag is over, and draggingSessionEnded() acts only while it is set.
    m_draggingSessionRunning = true;
    if (m_dataSource != nullptr) {
        m_dataSource->outlineViewDraggingSessionWillBegin(this, location, items);
    }
    beginDraggingSession(std::move(draggingItems), location);
}

void OrvAltOutlineView::beginDraggingSession(std::vector<DraggingItem> items, const QPointF& point)
{
    // One picture of the dragged rows stacked as a list, as many as are pictured.
    const QSizeF rowSize = items.front().frame.size();
    int pictured = 0;
    for (const auto& item : items) {
        pictured += item.image.isNull() ? 0 : 1;
    }
    // Three pictured rows 25 high make 25 + 2 * 25 = 75. The lower limit of 0 keeps one row of
    // height when no item has a picture.
    QPixmap picture((rowSize.toSize() + QSize(0, static_cast<int>(rowSize.height()) * std::max(0, pictured - 1))) *
                    devicePixelRatio());
    picture.setDevicePixelRatio(devicePixelRatio());
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&picture);
        painter.setOpacity(0.8);
        double y = 0;
        for (const auto& item : items) {
            if (!item.image.isNull()) {
                painter.drawImage(QPointF(0, y), item.image);
                y += rowSize.height();
            }
        }
    }
    std::vector<std::unique_ptr<QMimeData>> writers;
    for (auto& item : items) {
        writers.push_back(std::move(item.writer));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(new OrvAltOutlineDragMimeData(std::move(writers)));
    drag->setPixmap(picture);
    // The frame has already moved with the mouse, so the difference is where in the row the press
    // was. A press at (30, 60) in a row at y 50, dragged to (40, 75), gives a frame at (10, 65)
    // and the spot (30, 10).
    drag->setHotSpot((point - items.front().frame.topLeft()).toPoint());
    // exec() runs its own event loop until the drop or the cancel, so the end of the session can
    // be reported right after it.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    unsigned operation = OrvAltOutlineDragOperationNone;
    if (result == Qt::CopyAction) {
        operation = OrvAltOutlineDragOperationCopy;
    } else if (result == Qt::MoveAction) {
        operation = OrvAltOutlineDragOperationGeneric;
    }
    draggingSessionEnded(point, operation);
}

void OrvAltOutlineView::draggingSessionEnded(const QPointF& point, unsigned operation)
{
    if (!m_draggingSessionRunning) {
        return;
    }
    if (m_dataSource != nullptr) {
        // The data source is told while the session still counts as running and m_draggedItems is
        // still set; both are reset afterwards.
        m_dataSource->outlineViewDraggingSessionEnded(this, point, operation);
    }
    m_draggingSessionRunning = false;
    m_draggedItems.reset();
}

// Taking drops.

OrvAltOutlineDropPosition OrvAltOutlineView::dropPosition(Entry* entry, const QPointF& point, bool canDropDirectlyOnItem)
{
    if (entry == nullptr) {
        // Child index -1 means onto the parent itself, and a null parent means the top level, so a
        // drop below the rows goes to the tree as a whole.
        return {nullptr, -1, 0};
    }
    const QRectF r = rectOfEntry(entry);
    const double left = m_prototype ? m_prototype->leftOfMainColumn() : 0.0;
    const double indentation = m_prototype ? m_prototype->indentationPerLevel() : 0.0;
    const std::int64_t depth = entry->depth();
    // At first the band for dropping onto the row is empty, and the middle alone separates before
    // from after. If the row takes drops, it becomes the middle two thirds: for a row at y 100, 24
    // high, 104 to 120.
    double bandTop = r.y() + r.height() / 2;
    double bandBottom = bandTop;
    if (canDropDirectlyOnItem && m_prototype) {
        m_prototype->setEntry(entryForItem(entry->item()));
        // dropRect() answers in this view's coordinates from the prototype's geometry, so the
        // prototype is laid over the row first.
        m_prototype->setGeometry(r.toRect());
        if (m_prototype->dropRect().contains(point)) {
            bandTop = r.y() + r.height() / 6;
            bandBottom = r.y() + 5 * r.height() / 6;
        }
    }
    const double y = point.y();
    if (y > bandTop && y < bandBottom) {
        return {entry, -1, depth};
    }
    if (y < bandTop) {
        return {entry->parent(), entry->indexInParent(), depth};
    }
    // Below a row with a child list, a point at or right of the row's own indentation makes the
    // drop its first child, also when the row is collapsed.
    if (entry->children() && point.x() >= left + indentation * static_cast<double>(depth)) {
        return {entry, 0, depth + 1};
    }
    if (!entry->lastChildOfParent()) {
        return {entry->parent(), entry->indexInParent() + 1, depth};
    }
    if (depth == 0) {
        return {nullptr, entry->indexInParent() + 1, 0};
    }
    const std::vector<Entry*>& parents = *entry->parents();
    const Entry* current = entry;
    std::int64_t level = depth;
    while (true) {
        // Below a last child, the horizontal position picks the level. Take left 0, indentation 20
        // and an entry at depth 2 whose parent is a last child too: x 25 stays at depth 2, x 10
        // goes after the parent at depth 1, and x -5 goes to the top level.
        if (point.x() >= left + indentation * static_cast<double>(level - 1)) {
            return {parents[static_cast<std::size_t>(level - 1)], current->indexInParent() + 1, level};
        }
        current = parents[static_cast<std::size_t>(level - 1)];
        if (level - 1 < 1) {
            return {nullptr, current->indexInParent() + 1, 0};
        }
        level -= 1;
        // The climb stops at an ancestor with a later sibling, because that sibling comes next and
        // a higher level could not continue at this place.
        if (!current->lastChildOfParent()) {
            return {parents[static_cast<std::size_t>(level - 1)], current->indexInParent() + 1, level};
        }
    }
}

void OrvAltOutlineView::setHighlightsHidden()
{
    m_outlineHighlight->hide();
    m_betweenRowsHighlight->hide();
    m_rowHighlight->hide();
}

OrvAltOutlineView::DropProposal OrvAltOutlineView::proposeDrop(const OrvAltOutlineDragInfo& info)
{
    DropProposal proposal;
    proposal.row = indexForPoint(info.location);
    proposal.entry = entryForIndex(proposal.row);
    const OrvAltOutlineItem entryItem = proposal.entry ? proposal.entry->item() : OrvAltOutlineNoItem;
    // The data source is asked twice: first whether the row itself takes the drop, which decides
    // the band in dropPosition(), then about the position found. Tracking and the final drop both
    // come through here, so they work out the position alike.
    proposal.canDropDirectlyOnItem =
        m_dataSource != nullptr && m_dataSource->outlineViewValidateDrop(this, info, entryItem, -1) != 0;
    proposal.position = dropPosition(proposal.entry.get(), info.location, proposal.canDropDirectlyOnItem);
    const OrvAltOutlineItem parentItem = proposal.position.parent ? proposal.position.parent->item() : OrvAltOutlineNoItem;
    proposal.operation = m_dataSource != nullptr ? m_dataSource->outlineViewValidateDrop(
                                                       this, info, parentItem, proposal.position.childIndex)
                                                 : 0;
    return proposal;
}

QRectF OrvAltOutlineView::dropRectOfRow(const EntryPointer& entry, std::int64_t row)
{
    const QRectF rowRect = rectOfIndex(row);
    if (!m_prototype) {
        return rowRect;
    }
    // Below the last row there is no entry, and a blank one replaces whatever the prototype held
    // from an earlier call.
    m_prototype->setEntry(entry ? entry : std::make_shared<Entry>());
    m_prototype->setGeometry(rowRect.toRect());
    return m_prototype->dropRect();
}

unsigned OrvAltOutlineView::draggingUpdated(const OrvAltOutlineDragInfo& info)
{
    if (!m_enabled) {
        return OrvAltOutlineDragOperationNone;
    }
    const QPointF point = info.location;
    const DropProposal proposal = proposeDrop(info);
    const std::int64_t row = proposal.row;
    const EntryPointer& entry = proposal.entry;
    const OrvAltOutlineItem entryItem = entry ? entry->item() : OrvAltOutlineNoItem;
    const bool canDropDirectlyOnItem = proposal.canDropDirectlyOnItem;
    const OrvAltOutlineDropPosition& position = proposal.position;
    const OrvAltOutlineItem parentItem = position.parent ? position.parent->item() : OrvAltOutlineNoItem;
    const unsigned operation = proposal.operation;
    if (operation == 0) {
        // Forgetting the target restarts the hover time if the drag comes back to the same row.
        m_lastDropTarget = OrvAltOutlineNoItem;
        setHighlightsHidden();
        setCursor(Qt::ForbiddenCursor);
        return OrvAltOutlineDragOperationNone;
    }
    const QRectF rowRect = rectOfIndex(row);
    const QRectF drop = dropRectOfRow(entry, row);
    m_rowHighlight->setGeometry(drop.toRect());
    m_rowHighlight->setDashed(false);
    if (parentItem != OrvAltOutlineNoItem) {
        m_outlineHighlight->hide();
        if (drop.contains(point)) {
            // On a selected row in a focused view the frame takes the highlighted text colour,
            // because m_selectedColor would not show against the same background.
            const bool focused = position.parent->selected() && OrvNSView::containsFirstResponder(this);
            m_rowHighlight->setColor(focused ? palette().color(QPalette::HighlightedText) : m_selectedColor);
            // The solid frame means a drop onto the row. The dashed one in the other branch marks
            // a row that would take the drop while the pointer is outside its drop rectangle.
            m_rowHighlight->setVisible(position.childIndex == -1 && canDropDirectlyOnItem);
        } else {
            m_rowHighlight->setColor(OrvColors::lightTextColor());
            m_rowHighlight->setDashed(true);
            m_rowHighlight->setVisible(canDropDirectlyOnItem);
        }
    } else {
        // A drop at the top level frames the whole view, 1 point inside its bounds.
        m_outlineHighlight->setGeometry(bounds().adjusted(1, 1, -1, -1).toRect());
        m_outlineHighlight->show();
        m_outlineHighlight->raise();
        m_outlineHighlight->update();
        m_rowHighlight->setDashed(true);
        m_rowHighlight->setVisible(canDropDirectlyOnItem && position.childIndex != -1);
        m_rowHighlight->setColor(OrvColors::lightTextColor());
    }
    m_rowHighlight->raise();
    m_rowHighlight->update();
    if (position.childIndex == -1) {
        m_betweenRowsHighlight->hide();
    } else {
        const double h = rowHeight();
        // The line starts at the indentation of the level the drop would get, so its left end
        // tells apart positions that share the same gap between rows.
        const double x = (m_prototype ? m_prototype->leftOfMainColumn() + m_prototype->tweenerOffsetFromMainColumn() : 0.0) +
                         (m_prototype ? m_prototype->indentationPerLevel() : 0.0) * static_cast<double>(position.depth);
        const double quarter = std::floor(rowRect.height() / 4);
        const bool upperHalf = point.y() - rowRect.y() < h / 2;
        // The line is centred on the row's edge. For a row at y 48, 24 high, the quarter is 6: the
        // upper half gives 48 + 6 - 12 = 42 with height 12, centred on 48, and the lower half
        // gives 66, centred on 72.
        const double y = upperHalf ? rowRect.y() + quarter - std::floor(h / 2) : rowRect.y() + quarter + std::floor(h / 2);
        m_betweenRowsHighlight->setGeometry(QRectF(x, y, rowRect.width() - x, rowRect.height() - 2 * quarter).toRect());
        m_betweenRowsHighlight->setColor(m_selectedColor);
        m_betweenRowsHighlight->show();
        m_betweenRowsHighlight->raise();
        m_betweenRowsHighlight->update();
    }
    if (entryItem != m_lastDropTarget) {
        m_lastDropTarget = entryItem;
        m_lastTimeDropTargetWasSet = m_wallClock();
    } else if (m_lastDropTarget != OrvAltOutlineNoItem && (position.childIndex == -1 || position.parent == entry.get())) {
        // A collapsed row opens when the drag has stayed on it for more than 2 seconds. The time
        // is looked at only when an update arrives.
        if (m_wallClock() - m_lastTimeDropTargetWasSet > 2.0 && !entry->expanded() && m_dataSource != nullptr &&
            m_dataSource->outlineViewIsItemExpandable(this, entryItem)) {
            entry->m_expanded = true;
            m_dataSource->outlineViewItemDidExpand(this, entryItem);
            reloadRowModelOnly();
        }
    }
    setCursor(operation == OrvAltOutlineDragOperationCopy ? Qt::DragCopyCursor : Qt::ArrowCursor);
    return operation;
}

void OrvAltOutlineView::draggingExited() { setHighlightsHidden(); }

void OrvAltOutlineView::cleanUpDragOperation() { setHighlightsHidden(); }

bool OrvAltOutlineView::performDragOperation(const OrvAltOutlineDragInfo& info)
{
    if (!m_enabled) {
        return false;
    }
    const DropProposal proposal = proposeDrop(info);
    const OrvAltOutlineDropPosition& position = proposal.position;
    const OrvAltOutlineItem parentItem = position.parent ? position.parent->item() : OrvAltOutlineNoItem;
    bool accepted = false;
    if (proposal.operation != 0) {
        const QRectF drop = dropRectOfRow(proposal.entry, proposal.row);
        m_rowHighlight->setGeometry(drop.toRect());
        if (position.childIndex == -1 && parentItem != OrvAltOutlineNoItem && proposal.canDropDirectlyOnItem &&
            !drop.contains(info.location)) {
            accepted = false;
        } else {
            // The data source is not null here, since proposeDrop() gives operation 0 without one.
            accepted = m_dataSource->outlineViewAcceptDrop(this, info, parentItem, position.childIndex);
        }
    }
    cleanUpDragOperation();
    return accepted;
}

namespace {

OrvAltOutlineDragInfo dragInfo(const QDropEvent* event)
{
    // The source is null when the drag comes from another program or from a widget that is not an
    // outline view.
    return {event->mimeData(), event->position(), qobject_cast<const OrvAltOutlineView*>(event->source())};
}

Qt::DropAction dropActionFor(unsigned operation)
{
    // The operation may have several bits set, and copy is tested first: copy together with
    // generic becomes a copy. Generic counts as a move, as it does at the end of a drag.
    if (operation & OrvAltOutlineDragOperationCopy) {
        return Qt::CopyAction;
    }
    if (operation & (OrvAltOutlineDragOperationGeneric | OrvAltOutlineDragOperationMove)) {
        return Qt::MoveAction;
    }
    if (operation & OrvAltOutlineDragOperationLink) {
        return Qt::LinkAction;
    }
    return Qt::IgnoreAction;
}

}  // namespace

void OrvAltOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted so the moves that work out the operation arrive.
    event->acceptProposedAction();
    // The first position is handled at once, so highlights and action are right before the mouse
    // moves again.
    dragMoveEvent(event);
}

void OrvAltOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    const unsigned operation = draggingUpdated(dragInfo(event));
    const Qt::DropAction action = dropActionFor(operation);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void OrvAltOutlineView::dragLeaveEvent(QDragLeaveEvent*)
{
    draggingExited();
    // draggingUpdated() sets a cursor at every step; without this it would stay after the drag has
    // gone.
    unsetCursor();
    setNeedsDisplay();
}

void OrvAltOutlineView::dropEvent(QDropEvent* event)
{
    // The action is the one the last move worked out.
    const bool accepted = performDragOperation(dragInfo(event));
    unsetCursor();
    setNeedsDisplay();
    if (accepted) {
        event->accept();
    } else {
        event->ignore();
    }
}
