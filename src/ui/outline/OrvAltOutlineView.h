#pragma once

#include "core/OrvNotificationCenter.h"
#include "ui/outline/OrvAltOutlineRowView.h"
#include "ui/outline/OrvAltOutlineViewEntry.h"

#include <QColor>
#include <QMimeData>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class OrvAltOutlineView;
class QAccessibleInterface;
class QScrollArea;

// What a drag brings to an outline view: its data, where the pointer is (in the view's
// coordinates) and the view that started it when it is an outline view of ours.
struct OrvAltOutlineDragInfo {
    const QMimeData* mimeData = nullptr;
    QPointF location;
    const OrvAltOutlineView* source = nullptr;
};

// Drag operations, as masks.
enum OrvAltOutlineDragOperation : unsigned {
    OrvAltOutlineDragOperationNone = 0,
    OrvAltOutlineDragOperationCopy = 1,
    OrvAltOutlineDragOperationLink = 2,
    OrvAltOutlineDragOperationGeneric = 4,
    OrvAltOutlineDragOperationMove = 16,
};

// The data of a drag of rows: one piece of data per dragged item (the data source's
// writer for it), in row order. It answers the first item's data by format, inside this
// program only: it lists no formats, so the window system offers other programs nothing.
class OrvAltOutlineDragMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit OrvAltOutlineDragMimeData(std::vector<std::unique_ptr<QMimeData>> writers);
    const std::vector<std::unique_ptr<QMimeData>>& writers() const { return m_writers; }
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<std::unique_ptr<QMimeData>> m_writers;
};

// The data source and delegate of an outline view. The data source answers the tree and
// takes drops; the delegate hears of selection changes and right clicks. Items are the
// data source's stable keys (OrvAltOutlineItem).
//
// The view keeps the keys it was given until its next reload: a data source that removes
// items must reload the view (reloadData) before it frees what the keys stand for, and
// must never hand out a removed item's key for another item.
class OrvAltOutlineViewProtocol {
public:
    virtual ~OrvAltOutlineViewProtocol() = default;

    virtual std::int64_t outlineViewNumberOfChildrenOfItem(OrvAltOutlineView*, OrvAltOutlineItem) { return 0; }
    virtual OrvAltOutlineItem outlineViewChild(OrvAltOutlineView*, std::int64_t, OrvAltOutlineItem)
    {
        return OrvAltOutlineNoItem;
    }
    virtual bool outlineViewIsItemExpandable(OrvAltOutlineView*, OrvAltOutlineItem) { return false; }
    virtual bool outlineViewIsItemExpanded(OrvAltOutlineView*, OrvAltOutlineItem) { return false; }
    virtual void outlineViewItemDidCollapse(OrvAltOutlineView*, OrvAltOutlineItem) {}
    virtual void outlineViewItemDidExpand(OrvAltOutlineView*, OrvAltOutlineItem) {}
    // A mask of OrvAltOutlineDragOperation; 0 refuses. The child index is -1 for a drop
    // onto the item, the item none for the root.
    virtual unsigned outlineViewValidateDrop(OrvAltOutlineView*, const OrvAltOutlineDragInfo&, OrvAltOutlineItem,
                                             std::int64_t)
    {
        return OrvAltOutlineDragOperationNone;
    }
    virtual bool outlineViewAcceptDrop(OrvAltOutlineView*, const OrvAltOutlineDragInfo&, OrvAltOutlineItem,
                                       std::int64_t)
    {
        return false;
    }
    // Without writers the view never starts a drag.
    virtual bool providesPasteboardWriters() const { return false; }
    // The data to drag for an item, or null to leave the item out.
    virtual std::unique_ptr<QMimeData> outlineViewPasteboardWriterForItem(OrvAltOutlineView*, OrvAltOutlineItem)
    {
        return nullptr;
    }
    virtual void outlineViewDraggingSessionWillBegin(OrvAltOutlineView*, const QPointF&,
                                                     const std::vector<OrvAltOutlineItem>&)
    {
    }
    virtual void outlineViewDraggingSessionEnded(OrvAltOutlineView*, const QPointF&, unsigned) {}
    // The item under the pointer (none below the last row).
    virtual void outlineViewItemDidReceiveRightClickEvent(OrvAltOutlineView*, OrvAltOutlineItem, const QPointF&) {}
    // "OrvAltOutlineViewSelectionDidChangeNotification" from the view, for its delegate.
    virtual void outlineViewSelectionDidChange(const OrvNotification&) {}
};

// Where a drop goes: into `parent` (none for the root) at `childIndex` (-1 onto the
// parent itself), drawn at tree depth `depth`.
struct OrvAltOutlineDropPosition {
    OrvAltOutlineViewEntry* parent = nullptr;
    std::int64_t childIndex = -1;
    std::int64_t depth = 0;
    bool operator==(const OrvAltOutlineDropPosition&) const = default;
};

// The program's own outline view: a tree of the data source's items, flattened into rows
// of one height, each drawn by a recycled row view; its own selection, keys, mouse and
// drag and drop. Put it in a QScrollArea (not resizable): it sizes itself to its rows and
// places row views only for the rows in sight. Main thread.
class OrvAltOutlineView : public QWidget {
    Q_OBJECT
public:
    using Entry = OrvAltOutlineViewEntry;
    using EntryPointer = OrvAltOutlineViewEntry::Pointer;

    explicit OrvAltOutlineView(QWidget* parent = nullptr);
    ~OrvAltOutlineView() override;

    // Settings.
    QString name() const { return m_name; }
    void setName(const QString& name);
    OrvAltOutlineViewProtocol* dataSource() const { return m_dataSource; }
    // Not owned; clears the selection and builds the tree and the rows.
    void setDataSource(OrvAltOutlineViewProtocol* dataSource);
    OrvAltOutlineViewProtocol* delegate() const { return m_delegate; }
    // Not owned; it must outlive the view or be replaced before it goes.
    void setDelegate(OrvAltOutlineViewProtocol* delegate);
    // The double-click action, called with the view.
    void setDoubleClickAction(std::function<void(OrvAltOutlineView*)> action) { m_doubleAction = std::move(action); }

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    QColor alternatingRowColor() const { return m_alternatingRowColor; }
    void setAlternatingRowColor(const QColor& color) { m_alternatingRowColor = color; }
    std::optional<QColor> dividingLineColor() const { return m_dividingLineColor; }
    void setDividingLineColor(std::optional<QColor> color) { m_dividingLineColor = color; }
    QColor selectedColor() const { return m_selectedColor; }
    void setSelectedColor(const QColor& color);
    QColor selectedButNotMainColor() const { return m_selectedButNotMainColor; }
    void setSelectedButNotMainColor(const QColor& color) { m_selectedButNotMainColor = color; }
    std::optional<QColor> highlightColor() const { return m_highlightColor; }
    void setHighlightColor(std::optional<QColor> color) { m_highlightColor = color; }
    std::optional<QColor> selectedHighlightColor() const { return m_selectedHighlightColor; }
    void setSelectedHighlightColor(std::optional<QColor> color) { m_selectedHighlightColor = color; }
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows) { m_allowsMultipleSelection = allows; }
    std::int32_t rowsOfSpaceAtBottom() const { return m_rowsOfSpaceAtBottom; }
    // A negative count is ignored.
    void setRowsOfSpaceAtBottom(std::int32_t rows);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool disableSelectionPropagation() const { return m_disableSelectionPropagation; }
    void setDisableSelectionPropagation(bool disable) { m_disableSelectionPropagation = disable; }
    // The desktop's "increase contrast" accessibility setting: row stripes at alpha 0.6.
    bool increaseContrast() const { return m_increaseContrast; }
    void setIncreaseContrast(bool increase) { m_increaseContrast = increase; }

    void setRowViewClass(std::shared_ptr<const OrvAltOutlineRowViewClass> rowViewClass);
    std::shared_ptr<const OrvAltOutlineRowViewClass> rowViewClass() const { return m_rowViewClass; }
    // The prototype row view: row height, width, indentation, drop rectangle.
    OrvAltOutlineRowView* rowView() const { return m_prototype.get(); }
    void refreshRowView();
    void refreshViewSize();

    // The model.
    void reloadData();
    void reloadDataAndResyncExpandedState();
    void reloadDataAndSaveExpandedState(bool keepState);
    void reloadRowModelOnly();
    std::int64_t countOfItems() const { return static_cast<std::int64_t>(m_itemToEntry.size()); }
    std::int64_t indexOfItem(OrvAltOutlineItem item) const;
    OrvAltOutlineItem itemForIndex(std::int64_t index) const;
    EntryPointer entryForIndex(std::int64_t index) const;
    EntryPointer entryForItem(OrvAltOutlineItem item) const;
    EntryPointer entryForVisibleItem(OrvAltOutlineItem item) const;
    const std::vector<EntryPointer>& rowModel() const { return m_rowModel; }
    const std::vector<EntryPointer>& dataModel() const { return m_dataModel; }
    void expandItem(OrvAltOutlineItem item, bool expandChildren);
    void collapseItem(OrvAltOutlineItem item, bool collapseChildren);
    void expandEntry(Entry* entry, bool expandChildren);
    void collapseEntry(Entry* entry, bool collapseChildren);
    void expandUntilItemIsVisible(OrvAltOutlineItem item);
    bool itemIsLastChildOfAncestor(OrvAltOutlineItem item, OrvAltOutlineItem ancestor) const;
    bool entryIsLastChildOfAncestor(const Entry* entry, const Entry* ancestor) const;
    void highlightItems(const std::vector<OrvAltOutlineItem>& items);
    std::vector<OrvAltOutlineItem> highlightedItems() const;
    OrvAltOutlineItem firstHighlightedItem() const;
    OrvAltOutlineItem lastHighlightedItem() const;

    // Geometry and scrolling.
    QRectF rectOfIndex(std::int64_t index) const;
    QRectF rectOfEntry(const Entry* entry) const;
    QRectF rectOfItem(OrvAltOutlineItem item) const;
    std::int64_t indexForPoint(const QPointF& point) const;
    // The part of the view in sight: the scroll area's, or the whole view outside one.
    QRectF visibleRect() const;
    bool entryIsInVisibleRect(const Entry* entry) const;
    void scrollEntryToVisible(const Entry* entry);
    void scrollEntryToMiddle(const Entry* entry);
    void scrollItemToVisible(OrvAltOutlineItem item);
    void scrollItemToMiddle(OrvAltOutlineItem item);
    void scrollToPoint(const QPointF& point);

    // Drawing.
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const QRectF& rect);
    void redrawItem(OrvAltOutlineItem item);
    void redrawItemImmediately(OrvAltOutlineItem item);
    void displayEntryWithNeighbors(const Entry* entry);
    void displayEntryWithNeighborsImmediately(const Entry* entry);
    QColor colorForEntry(const Entry* entry, std::int64_t index) const;
    std::optional<QColor> selectedColorForEntry(const Entry* entry, std::int64_t index) const;
    // Lays out the row views of the rows in sight (only what changed).
    void updateVisibleRowViews();
    // The row views placed now, by row.
    const std::unordered_map<std::int64_t, OrvAltOutlineRowView*>& visibleRowViews() const { return m_visibleRowViews; }
    std::size_t rowViewPoolSize() const { return m_rowViewPool.size(); }

    // Accessibility: the elements of the rows in row order (made on first demand, dropped
    // with every rebuild), and those of the selected rows among them.
    const std::vector<QAccessibleInterface*>& accessibilityRows() const;
    std::vector<QAccessibleInterface*> accessibilitySelectedRows() const;
    QAccessibleInterface* accessibilityElementForEntry(const EntryPointer& entry) const;

    // Editing in a row.
    void editItem(OrvAltOutlineItem item, const QString& key);
    void abortEditing();
    OrvAltOutlineRowView* activeViewForIndex(std::int64_t index) const;
    void cleanUpActiveViews();
    const std::vector<OrvAltOutlineRowView*>& activeRowViews() const { return m_activeRowViews; }

    // Selection.
    OrvAltOutlineItem selectedItem() const;
    std::vector<OrvAltOutlineItem> selectedItems() const;
    std::int64_t countOfSelectedItems() const { return static_cast<std::int64_t>(m_selectedEntries.size()); }
    bool itemIsSelected(OrvAltOutlineItem item) const;
    void selectItem(OrvAltOutlineItem item, bool extendSelection = false);
    void selectItems(const std::vector<OrvAltOutlineItem>& items, bool extendSelection = false,
                     bool keepSelectionVisible = true);
    void selectAll();
    void selectEntry(const EntryPointer& entry);
    void selectEntries(const std::vector<EntryPointer>& entries, bool extendSelection, bool extendGroup,
                       bool keepSelectionVisible = true);
    void deselectAllEntries();
    void selectPrevious(bool extendSelection);
    void selectNext(bool extendSelection);
    void scrollLastSelectionToMiddleIfNotVisible();
    void notifyIfSelectionChanged();
    const std::vector<EntryPointer>& selectedEntries() const { return m_selectedEntries; }
    EntryPointer lastSelectedEntry() const { return m_lastSelectedEntry; }
    EntryPointer firstSelectedEntryOfGroup() const { return m_firstSelectedEntryOfGroup; }
    // The pending narrowing of a multiple selection to the row clicked last (0.35 s).
    bool shouldSelectJustLastClicked() const { return m_shouldSelectJustLastClicked; }
    const QTimer* selectJustLastClickedTimer() const { return &m_selectAfterTimeout; }
    EntryPointer initialMouseDownEntry() const { return m_initialMouseDownEntry; }

    // Drag and drop.
    std::vector<OrvAltOutlineItem> itemsForDragging() const;
    // The picture of a row, as the drag shows it; null when no row view can be made.
    QImage drawEntryAsImage(const Entry* entry);
    OrvAltOutlineDropPosition dropPosition(Entry* entry, const QPointF& point, bool canDropDirectlyOnItem);
    // Inside the program copy and generic; nothing outside it.
    static unsigned sourceOperationMask(bool insideApplication);
    unsigned draggingUpdated(const OrvAltOutlineDragInfo& info);
    void draggingExited();
    bool performDragOperation(const OrvAltOutlineDragInfo& info);
    void cleanUpDragOperation();
    OrvAltOutlineRowHighlightView* outlineHighlight() const { return m_outlineHighlight; }
    OrvAltOutlineRowHighlightView* betweenRowsHighlight() const { return m_betweenRowsHighlight; }
    OrvAltOutlineRowHighlightView* rowHighlight() const { return m_rowHighlight; }
    OrvAltOutlineItem lastDropTarget() const { return m_lastDropTarget; }
    // The dragged items while the view's own drag runs.
    const std::optional<std::vector<OrvAltOutlineItem>>& draggedItems() const { return m_draggedItems; }
    void setWallClockForTesting(std::function<double()> clock) { m_wallClock = std::move(clock); }

    // One dragged item: its data, where it is drawn and its picture (only the first 11
    // items are pictured, however many are dragged).
    struct DraggingItem {
        std::unique_ptr<QMimeData> writer;
        QRectF frame;
        QImage image;
    };
    static constexpr int picturedDraggingItems = 11;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Runs the drag of the prepared items; the view's drag session lasts for the call.
    // Tests replace it, since a real drag needs a person at the mouse.
    virtual void beginDraggingSession(std::vector<DraggingItem> items, const QPointF& point);
    // Ends the view's own drag session with the operation it ended in.
    void draggingSessionEnded(const QPointF& point, unsigned operation);

    // The mouse, as the press, drag and release of one button. clickCount 2 is a double
    // click.
    void mouseDown(const QPointF& location, Qt::KeyboardModifiers modifiers, int clickCount,
                   QMouseEvent* event = nullptr);
    void mouseDragged(const QPointF& location);
    void mouseUp(const QPointF& location, QMouseEvent* event = nullptr);
    void rightMouseDown(const QPointF& location);
    void selectEntryAfterTimeout();

private:
    std::vector<EntryPointer> buildChildren(OrvAltOutlineItem item, const std::vector<Entry*>& chain, bool keepState);
    void buildDataModel(bool keepState);
    void releaseTree();
    void buildRowModel();
    void recycleAllRowViews();
    void recycleRowView(OrvAltOutlineRowView* rowView);
    void configureRowView(OrvAltOutlineRowView* rowView, std::int64_t index, const EntryPointer& entry);
    // A new row view of the row view class, for this view; null (and logged) when the
    // class cannot make one.
    std::unique_ptr<OrvAltOutlineRowView> makeRowView();
    OrvAltOutlineRowView* takeActiveRowView(std::int64_t index, const EntryPointer& entry, bool selectedColour);
    void removeActiveRowView(OrvAltOutlineRowView* rowView);
    void removeAllToolTips();
    void reselect(OrvAltOutlineItem lastSelectedItem, const std::vector<OrvAltOutlineItem>& items,
                  bool keepSelectionVisible);
    void collapseAll();
    void expandAll();
    QScrollArea* enclosingScrollArea() const;
    QSizeF contentSize() const;
    double rowHeight() const;
    QRectF bounds() const { return QRectF(0, 0, width(), height()); }
    void setHighlightsHidden();
    // What a drag at its location proposes: the row under it, whether the data source takes
    // a drop onto that row, the drop position and the operation the data source answers.
    struct DropProposal {
        std::int64_t row = 0;
        EntryPointer entry;
        bool canDropDirectlyOnItem = false;
        OrvAltOutlineDropPosition position;
        unsigned operation = 0;
    };
    DropProposal proposeDrop(const OrvAltOutlineDragInfo& info);
    // The prototype's drop rectangle for the row, given the row's entry and frame.
    QRectF dropRectOfRow(const EntryPointer& entry, std::int64_t row);
    void forwardMouseEvent(QMouseEvent* event);

    QString m_name;
    OrvAltOutlineViewProtocol* m_dataSource = nullptr;
    OrvAltOutlineViewProtocol* m_delegate = nullptr;
    OrvNotificationObserver m_delegateObserver;
    std::function<void(OrvAltOutlineView*)> m_doubleAction;

    QColor m_backgroundColor = Qt::white;
    QColor m_alternatingRowColor = QColor::fromRgbF(0.95f, 0.95f, 1.0f);
    std::optional<QColor> m_dividingLineColor;
    QColor m_selectedColor;
    QColor m_selectedButNotMainColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    std::optional<QColor> m_highlightColor = QColor::fromRgbF(0.9f, 0.8f, 0.3f, 0.6f);
    std::optional<QColor> m_selectedHighlightColor;
    bool m_allowsMultipleSelection = false;
    std::int32_t m_rowsOfSpaceAtBottom = 0;
    bool m_enabled = true;
    bool m_disableSelectionPropagation = false;
    bool m_increaseContrast = false;

    // The model.
    std::vector<EntryPointer> m_dataModel;
    std::vector<EntryPointer> m_rowModel;
    std::unordered_map<OrvAltOutlineItem, Entry*> m_itemToEntry;
    std::unordered_map<OrvAltOutlineItem, Entry*> m_oldItemToEntry;

    // Row views.
    std::shared_ptr<const OrvAltOutlineRowViewClass> m_rowViewClass = OrvAltOutlineRowViewClass::base();
    std::unique_ptr<OrvAltOutlineRowView> m_prototype;
    // Row views are children of the view; a pooled one is hidden and keeps its last entry.
    std::vector<OrvAltOutlineRowView*> m_rowViewPool;
    std::unordered_map<std::int64_t, OrvAltOutlineRowView*> m_visibleRowViews;
    std::vector<OrvAltOutlineRowView*> m_activeRowViews;
    std::int64_t m_lastFirstVisibleRow = 0;
    std::int64_t m_lastLastVisibleRow = 0;
    bool m_hasCachedVisibleRange = false;
    bool m_needsVisibleRowViewsRefresh = false;
    QRectF m_pendingRefreshRect;
    QPointer<QWidget> m_watchedViewport;
    mutable std::optional<std::vector<QAccessibleInterface*>> m_accessibilityRows;
    void postAccessibilityEvent(int type);

    // Selection.
    std::vector<EntryPointer> m_selectedEntries;
    EntryPointer m_lastSelectedEntry;
    EntryPointer m_firstSelectedEntryOfGroup;
    QSet<OrvAltOutlineItem> m_previousSelection;
    bool m_shouldSelectJustLastClicked = false;
    QPointF m_initialMouseDownLocation;
    EntryPointer m_initialMouseDownEntry;
    EntryPointer m_entryToSelectAfterTimeout;
    QTimer m_selectAfterTimeout;
    int m_lastClickCount = 0;
    QPointer<QWidget> m_mouseForwardTarget;
    bool m_forwardingMouseEvent = false;
    QPointer<OrvAltOutlineRowView> m_mouseForwardRowView;

    // Drag and drop.
    std::optional<std::vector<OrvAltOutlineItem>> m_draggedItems;
    bool m_draggingSessionRunning = false;
    OrvAltOutlineItem m_lastDropTarget = OrvAltOutlineNoItem;
    double m_lastTimeDropTargetWasSet = 0.0;
    OrvAltOutlineRowHighlightView* m_outlineHighlight = nullptr;
    OrvAltOutlineRowHighlightView* m_betweenRowsHighlight = nullptr;
    OrvAltOutlineRowHighlightView* m_rowHighlight = nullptr;
    std::function<double()> m_wallClock;
};

// The name of the notice an outline view posts when its selection changed.
inline const QString OrvAltOutlineViewSelectionDidChangeNotification =
    QStringLiteral("OrvAltOutlineViewSelectionDidChangeNotification");
