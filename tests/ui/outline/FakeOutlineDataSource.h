#pragma once

#include "ui/outline/OrvAltOutlineView.h"

#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tovratest {

// A tree of numbered items for outline views: children by parent (0 is the root), the
// groups (expandable items) and the groups the data source itself holds expanded. It
// records every expansion report and drop question.
class FakeOutlineDataSource : public OrvAltOutlineViewProtocol {
public:
    std::map<OrvAltOutlineItem, std::vector<OrvAltOutlineItem>> children;
    std::set<OrvAltOutlineItem> expandable;
    std::set<OrvAltOutlineItem> expanded;
    std::vector<OrvAltOutlineItem> didExpand;
    std::vector<OrvAltOutlineItem> didCollapse;
    std::vector<OrvAltOutlineItem> rightClicked;
    // The drop answers: onto an item (child index -1) and between rows.
    unsigned dropOntoOperation = OrvAltOutlineDragOperationGeneric;
    unsigned dropBetweenOperation = OrvAltOutlineDragOperationGeneric;
    std::vector<std::pair<OrvAltOutlineItem, std::int64_t>> accepted;
    bool writers = true;
    std::vector<std::vector<OrvAltOutlineItem>> dragsBegun;

    std::int64_t outlineViewNumberOfChildrenOfItem(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        const auto found = children.find(item);
        return found == children.end() ? 0 : static_cast<std::int64_t>(found->second.size());
    }
    OrvAltOutlineItem outlineViewChild(OrvAltOutlineView*, std::int64_t index, OrvAltOutlineItem item) override
    {
        return children.at(item).at(static_cast<std::size_t>(index));
    }
    bool outlineViewIsItemExpandable(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        return expandable.contains(item);
    }
    bool outlineViewIsItemExpanded(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        return expanded.contains(item);
    }
    void outlineViewItemDidExpand(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        didExpand.push_back(item);
        expanded.insert(item);
    }
    void outlineViewItemDidCollapse(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        didCollapse.push_back(item);
        expanded.erase(item);
    }
    unsigned outlineViewValidateDrop(OrvAltOutlineView*, const OrvAltOutlineDragInfo&, OrvAltOutlineItem,
                                     std::int64_t childIndex) override
    {
        return childIndex == -1 ? dropOntoOperation : dropBetweenOperation;
    }
    bool outlineViewAcceptDrop(OrvAltOutlineView*, const OrvAltOutlineDragInfo&, OrvAltOutlineItem item,
                               std::int64_t childIndex) override
    {
        accepted.emplace_back(item, childIndex);
        return true;
    }
    bool providesPasteboardWriters() const override { return writers; }
    std::unique_ptr<QMimeData> outlineViewPasteboardWriterForItem(OrvAltOutlineView*, OrvAltOutlineItem item) override
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(QStringLiteral("application/x-tovra-test-item"), QByteArray::number(item));
        return data;
    }
    void outlineViewDraggingSessionWillBegin(OrvAltOutlineView*, const QPointF&,
                                             const std::vector<OrvAltOutlineItem>& items) override
    {
        dragsBegun.push_back(items);
    }
    void outlineViewItemDidReceiveRightClickEvent(OrvAltOutlineView*, OrvAltOutlineItem item, const QPointF&) override
    {
        rightClicked.push_back(item);
    }

    // The tree most tests use:
    //   1 (group, expanded): 11, 12 (group, collapsed: 121, 122), 13
    //   2
    //   3 (group, expanded): 31, 32 (group, expanded: 321)
    // Rows: 1, 11, 12, 13, 2, 3, 31, 32, 321.
    static FakeOutlineDataSource standard()
    {
        FakeOutlineDataSource source;
        source.children = {{0, {1, 2, 3}}, {1, {11, 12, 13}}, {12, {121, 122}}, {3, {31, 32}}, {32, {321}}};
        source.expandable = {1, 12, 3, 32};
        source.expanded = {1, 3, 32};
        return source;
    }
    // `count` top-level leaves numbered from 1.
    static FakeOutlineDataSource flat(int count)
    {
        FakeOutlineDataSource source;
        auto& top = source.children[0];
        for (int i = 1; i <= count; ++i) {
            top.push_back(static_cast<OrvAltOutlineItem>(i));
        }
        return source;
    }
};

// Rows 24 points high, indented 20 per level from x 10; counts how often it is given an
// entry.
class TestRowView : public OrvAltOutlineRowView {
public:
    static inline int entriesSet = 0;
    double viewHeight() const override { return 24.0; }
    double leftOfMainColumn() const override { return 10.0; }
    void setEntry(OrvAltOutlineViewEntry::Pointer entry) override
    {
        ++entriesSet;
        OrvAltOutlineRowView::setEntry(std::move(entry));
    }
};

// The view with its mouse and drag session open to tests: a drag is recorded instead of
// run, since a real one waits for a person at the mouse.
class TestOutlineView : public OrvAltOutlineView {
public:
    TestOutlineView()
    {
        setRowViewClass(std::make_shared<OrvAltOutlineRowViewClassOf<TestRowView>>());
        resize(300, 0);
    }
    using OrvAltOutlineView::draggingSessionEnded;
    using OrvAltOutlineView::mouseDown;
    using OrvAltOutlineView::mouseDragged;
    using OrvAltOutlineView::mouseUp;

    std::vector<DraggingItem> lastDrag;

    // The centre of a row.
    QPointF rowPoint(std::int64_t row, double x = 100.0) const { return {x, 24.0 * static_cast<double>(row) + 12.0}; }
    void click(std::int64_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouseDown(rowPoint(row), modifiers, 1);
        mouseUp(rowPoint(row));
    }
    std::vector<std::int64_t> selectedRows() const
    {
        std::vector<std::int64_t> rows;
        for (const OrvAltOutlineItem item : selectedItems()) {
            rows.push_back(indexOfItem(item));
        }
        return rows;
    }

protected:
    void beginDraggingSession(std::vector<DraggingItem> items, const QPointF&) override { lastDrag = std::move(items); }
};

// Puts the view alone in a scroll area of the size, shown, as a window holds it.
inline bool showInScrollArea(QScrollArea& area, OrvAltOutlineView* view, FakeOutlineDataSource& source, QSize size)
{
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(false);
    area.setWidget(view);
    area.resize(size);
    view->setDataSource(&source);
    area.show();
    return QTest::qWaitForWindowExposed(&area);
}

}  // namespace tovratest
