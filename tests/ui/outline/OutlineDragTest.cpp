/*
 * Exercises both ends of dragging in the outline view. On the drop side, points are turned into
 * drop positions, and draggingUpdated and performDragOperation are called directly with them, so
 * that the returned operation, the highlights, the cursor and the data source's records can be
 * compared. On the drag side, mouse events are fed to the view and the recorded session is
 * inspected in place of a real one. The last test looks at the mime data object alone.
 */
#include "FakeOutlineDataSource.h"

#include "ui/kit/TovraColor.h"

#include <gtest/gtest.h>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;

namespace {

using Items = std::vector<OrvAltOutlineItem>;

// Drops on the standard tree. The view is not shown, so visibility is asked with isVisibleTo,
// which tells whether a highlight would appear along with the view.
class OutlineDrop : public ::testing::Test {
protected:
    FakeOutlineDataSource source = FakeOutlineDataSource::standard();
    TestOutlineView view;
    QMimeData data;
    // The view's clock in seconds; a test moves it forward by hand.
    double now = 100.0;

    void SetUp() override
    {
        view.setDataSource(&source);
        // Hover times are measured against now, so the tests need no real waiting.
        view.setWallClockForTesting([this] { return now; });
    }
    // The info points at the fixture's data and doesn't own it; x and y are in the view's
    // coordinates.
    OrvAltOutlineDragInfo at(double x, double y) { return {&data, QPointF(x, y), nullptr}; }
    OrvAltOutlineItem itemOf(const OrvAltOutlineViewEntry* entry) const
    {
        // Lets a position without a parent entry be compared as an item number.
        return entry != nullptr ? entry->item() : OrvAltOutlineNoItem;
    }
};

// Rows 24 high, the indented column at x 10, 20 per level.
// Rows: 0:1 (group) 1:11 2:12 (collapsed group) 3:13 4:2 5:3 (group) 6:31 7:32 (group) 8:321.
TEST_F(OutlineDrop, DropPositionsForRows24High)
{
    struct Case {
        const char* name;
        std::int64_t row;
        double offset;  // below the row's top
        double x;
        bool onto;  // a drop onto the row is allowed
        OrvAltOutlineItem parent;
        std::int64_t childIndex;
        std::int64_t depth;
    };
    // Item 2 is child 1 of the root, so before it is index 1 and after it is index 2, while a drop
    // onto it has item 2 as parent and index -1. After a last child, x picks the level: on row 8,
    // x 30 stays in group 32, 29 goes out to group 3 and 9 reaches the root.
    const Case cases[] = {
        {"3 below the top: before", 4, 3, 100, true, 0, 1, 0},
        {"the band's upper edge is not in it", 4, 4, 100, true, 0, 2, 0},
        {"5 below the top: onto", 4, 5, 100, true, 2, -1, 0},
        {"19 below the top: onto", 4, 19, 100, true, 2, -1, 0},
        {"20 below the top: after", 4, 20, 100, true, 0, 2, 0},
        {"refused onto, upper half: before", 4, 5, 100, false, 0, 1, 0},
        {"refused onto, the middle: after", 4, 12, 100, false, 0, 2, 0},
        {"after a child that is not the last", 1, 20, 100, false, 1, 1, 1},
        {"before a child", 1, 2, 100, false, 1, 0, 1},
        {"after an expanded group: its first child", 0, 22, 10, false, 1, 0, 1},
        {"collapsed group, right of its indentation: into it", 2, 18, 30, false, 12, 0, 2},
        {"collapsed group, left of its indentation: after it", 2, 18, 29, false, 1, 2, 1},
        {"nested last child at its own level", 8, 18, 30, false, 32, 1, 2},
        {"nested last child, one level out", 8, 18, 29, false, 3, 2, 1},
        {"nested last child, out to the top level", 8, 18, 9, false, 0, 3, 0},
        {"last child of a group, at its level", 3, 18, 10, false, 1, 3, 1},
        {"last child of a group, out to the top level", 3, 18, 9, false, 0, 1, 0},
        {"the last top-level row", 5, 12, 5, false, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 8 with offset 18 gives y 210.
        const QPointF point(c.x, 24.0 * static_cast<double>(c.row) + c.offset);
        const OrvAltOutlineDropPosition position = view.dropPosition(view.entryForIndex(c.row).get(), point, c.onto);
        EXPECT_EQ(itemOf(position.parent), c.parent);
        EXPECT_EQ(position.childIndex, c.childIndex);
        EXPECT_EQ(position.depth, c.depth);
    }
    EXPECT_EQ(view.dropPosition(nullptr, QPointF(5, 500), true), (OrvAltOutlineDropPosition{nullptr, -1, 0}))
        << "below the last row: onto the root";
}

// y 108 is the middle of row 4, which holds item 2, so the solid highlight covers exactly that
// row: top 96, height 24, over the view's 300 points.
TEST_F(OutlineDrop, FeedbackOntoARow)
{
    EXPECT_EQ(view.draggingUpdated(at(100, 4 * 24 + 12)), OrvAltOutlineDragOperationGeneric);
    EXPECT_TRUE(view.rowHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.rowHighlight()->dashed());
    EXPECT_EQ(view.rowHighlight()->geometry(), QRect(0, 96, 300, 24));
    EXPECT_EQ(view.rowHighlight()->strokeColor(), view.selectedColor());
    EXPECT_FALSE(view.outlineHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.betweenRowsHighlight()->isVisibleTo(&view));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view.lastDropTarget(), 2u);
}

TEST_F(OutlineDrop, FeedbackBetweenRowsInsideAGroup)
{
    // After 11, inside group 1, at depth 1: a line on the boundary below row 1.
    ASSERT_EQ(view.draggingUpdated(at(100, 24 + 22)), OrvAltOutlineDragOperationGeneric);
    // The line is 12 high and centred on the boundary at y 48, so it runs from 42 to 54. It starts
    // at the indentation of depth 1, 10 + 20 = 30, and takes the remaining 270 points of width.
    EXPECT_EQ(view.betweenRowsHighlight()->geometry(), QRect(30, 24 + 6 + 12, 270, 12));
    EXPECT_TRUE(view.betweenRowsHighlight()->isVisibleTo(&view));
    EXPECT_TRUE(view.betweenRowsHighlight()->betweenRows());
    EXPECT_FALSE(view.rowHighlight()->isVisibleTo(&view)) << "not a drop onto the row";
    EXPECT_FALSE(view.outlineHighlight()->isVisibleTo(&view));
}

TEST_F(OutlineDrop, FeedbackBetweenTopLevelRowsFramesTheWholeView)
{
    // Before 2, at the top level: the line sits on the boundary above row 4.
    ASSERT_EQ(view.draggingUpdated(at(100, 4 * 24 + 2)), OrvAltOutlineDragOperationGeneric);
    // Centred on y 96, from 90 to 102, and starting at x 10 since depth 0 has no further
    // indentation.
    EXPECT_EQ(view.betweenRowsHighlight()->geometry(), QRect(10, 96 + 6 - 12, 290, 12));
    EXPECT_TRUE(view.outlineHighlight()->isVisibleTo(&view));
    // One point inside the view on each side.
    EXPECT_EQ(view.outlineHighlight()->geometry(), QRect(1, 1, 298, view.height() - 2));
    EXPECT_TRUE(view.rowHighlight()->isVisibleTo(&view));
    EXPECT_TRUE(view.rowHighlight()->dashed());
    EXPECT_EQ(view.rowHighlight()->strokeColor(), OrvColors::lightTextColor());
}

TEST_F(OutlineDrop, FeedbackBelowTheLastRowIsTheOutlineOnly)
{
    // The nine rows end at y 216, so y 246 has no row under it and the target is the root.
    ASSERT_NE(view.draggingUpdated(at(100, 9 * 24 + 30)), 0u);
    EXPECT_TRUE(view.outlineHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.rowHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.betweenRowsHighlight()->isVisibleTo(&view));
}

TEST_F(OutlineDrop, RefusedAndCopyDropsAndADisabledView)
{
    source.dropOntoOperation = OrvAltOutlineDragOperationCopy;
    source.dropBetweenOperation = OrvAltOutlineDragOperationCopy;
    EXPECT_EQ(view.draggingUpdated(at(100, 4 * 24 + 12)), OrvAltOutlineDragOperationCopy);
    EXPECT_EQ(view.cursor().shape(), Qt::DragCopyCursor);

    // Both answers must be 0: with just the drop onto the row refused, the view would fall back to
    // a position between rows.
    source.dropOntoOperation = 0;
    source.dropBetweenOperation = 0;
    EXPECT_EQ(view.draggingUpdated(at(100, 4 * 24 + 12)), 0u);
    EXPECT_EQ(view.cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_EQ(view.lastDropTarget(), OrvAltOutlineNoItem);
    EXPECT_FALSE(view.rowHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.outlineHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.betweenRowsHighlight()->isVisibleTo(&view));
    // A refused drop must not reach the data source, which is why accepted stays empty.
    EXPECT_FALSE(view.performDragOperation(at(100, 4 * 24 + 12)));
    EXPECT_TRUE(source.accepted.empty());

    // The data source would now allow the drop, so the refusal below can come only from the
    // disabled view.
    source.dropOntoOperation = OrvAltOutlineDragOperationGeneric;
    view.setEnabled(false);
    EXPECT_EQ(view.draggingUpdated(at(100, 4 * 24 + 12)), 0u);
    EXPECT_FALSE(view.performDragOperation(at(100, 4 * 24 + 12)));
    EXPECT_TRUE(source.accepted.empty());
}

TEST_F(OutlineDrop, TheDropGoesToTheDataSourceAndHidesTheFeedback)
{
    view.draggingUpdated(at(100, 4 * 24 + 12));
    EXPECT_TRUE(view.performDragOperation(at(100, 4 * 24 + 12)));
    view.draggingUpdated(at(100, 24 + 22));
    EXPECT_TRUE(view.performDragOperation(at(100, 24 + 22)));
    // The first drop lands in the middle of item 2 and is recorded with index -1; the second, at
    // offset 22 of row 1, goes after item 11 and so becomes child 1 of group 1.
    EXPECT_EQ(source.accepted, (std::vector<std::pair<OrvAltOutlineItem, std::int64_t>>{{2, -1}, {1, 1}}));
    EXPECT_FALSE(view.rowHighlight()->isVisibleTo(&view));
    EXPECT_FALSE(view.betweenRowsHighlight()->isVisibleTo(&view));
}

TEST_F(OutlineDrop, HoveringOverACollapsedGroupForMoreThanTwoSecondsExpandsIt)
{
    // Offset 18 would otherwise count as onto the row. With that refused, x 40 lies right of the
    // indentation and the position becomes the first child of group 12.
    source.dropOntoOperation = 0;
    const auto hover = [this] { return view.draggingUpdated(at(40, 2 * 24 + 18)); };
    // The first call starts the wait at 100 s. At 102 s exactly two seconds have passed, which is
    // not enough; at 102.1 s the group opens and 121 takes the row after it.
    hover();
    EXPECT_EQ(view.lastDropTarget(), 12u);
    now += 2.0;
    hover();
    EXPECT_TRUE(source.didExpand.empty()) << "not more than 2 s";
    now += 0.1;
    hover();
    EXPECT_EQ(source.didExpand, (Items{12}));
    EXPECT_EQ(view.indexOfItem(121), 3);
    now += 5;
    hover();
    EXPECT_EQ(source.didExpand, (Items{12})) << "expanded once";
}

// Drags out of a flat list, where item n sits in row n - 1. Multiple selection is switched on
// since one test drags thirty items.
class OutlineDrag : public ::testing::Test {
protected:
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(40);
    TestOutlineView view;
    void SetUp() override
    {
        view.setDataSource(&source);
        view.setAllowsMultipleSelection(true);
    }
};

TEST_F(OutlineDrag, ThirtyDraggedRowsArePicturedElevenTimes)
{
    Items thirty;
    for (OrvAltOutlineItem item = 1; item <= 30; ++item) {
        thirty.push_back(item);
    }
    view.selectItems(thirty);
    // Row 5 holds item 6, which is selected, so the drag takes the whole selection with it.
    view.mouseDown(view.rowPoint(5), Qt::NoModifier, 1);
    view.mouseDragged(view.rowPoint(5) + QPointF(0, 10));
    EXPECT_TRUE(view.lastDrag.empty()) << "less than 15 points";
    // A move of (12, 12) is about 17 points long and passes the threshold that the 10 points
    // before did not.
    view.mouseDragged(view.rowPoint(5) + QPointF(12, 12));
    ASSERT_EQ(view.lastDrag.size(), 30u);
    int pictured = 0;
    for (const auto& item : view.lastDrag) {
        pictured += item.image.isNull() ? 0 : 1;
        // All items share one frame: the pressed row's rectangle, top 120, moved by the (12, 12)
        // the mouse has travelled.
        EXPECT_EQ(item.frame, QRectF(12, 5 * 24 + 12, 300, 24));
    }
    // Items 0 to 10 carry an image; the later ones are still dragged, with their writers but
    // without a picture.
    EXPECT_EQ(pictured, 11);
    EXPECT_FALSE(view.lastDrag[10].image.isNull());
    EXPECT_TRUE(view.lastDrag[11].image.isNull());
    EXPECT_EQ(view.lastDrag[2].writer->data(QStringLiteral("application/x-tovra-test-item")), "3");
    EXPECT_EQ(source.dragsBegun, (std::vector<Items>{thirty}));
    ASSERT_TRUE(view.draggedItems().has_value());

    view.mouseDragged(view.rowPoint(9));
    EXPECT_EQ(source.dragsBegun.size(), 1u) << "one drag at a time";
    view.mouseUp(view.rowPoint(9));
    EXPECT_EQ(view.countOfSelectedItems(), 30) << "the mouse-up after a drag selects nothing";
    // The test view just records the drag, so nothing ends the session until the test does; up to
    // here draggedItems keeps its value.
    view.draggingSessionEnded(QPointF(), OrvAltOutlineDragOperationGeneric);
    EXPECT_FALSE(view.draggedItems().has_value());
}

TEST_F(OutlineDrag, ADragFromAnUnselectedRowDragsOnlyThatRow)
{
    view.selectItems({1, 2});
    view.mouseDown(view.rowPoint(7), Qt::NoModifier, 1);
    view.mouseDragged(view.rowPoint(7) + QPointF(0, 20));
    ASSERT_EQ(view.lastDrag.size(), 1u);
    // Row 7 holds item 8. Dragging it leaves the selection of items 1 and 2 untouched.
    EXPECT_EQ(source.dragsBegun.back(), (Items{8}));
    EXPECT_EQ(view.selectedItems(), (Items{1, 2}));
}

TEST_F(OutlineDrag, WithoutWritersNoDragStartsAndTheClickSelects)
{
    source.writers = false;
    view.mouseDown(view.rowPoint(7), Qt::NoModifier, 1);
    view.mouseDragged(view.rowPoint(7) + QPointF(0, 40));
    // The release at y 220 is over row 9, yet item 8 is selected: the row pressed counts, not the
    // one under the release.
    view.mouseUp(view.rowPoint(7) + QPointF(0, 40));
    EXPECT_TRUE(view.lastDrag.empty());
    EXPECT_EQ(view.selectedItems(), (Items{8}));
}

TEST(OutlineDragData, TheDragStaysInsideTheProgramAndAnswersTheFirstItemsData)
{
    EXPECT_EQ(OrvAltOutlineView::sourceOperationMask(true), 5u);
    EXPECT_EQ(OrvAltOutlineView::sourceOperationMask(false), 0u);
    std::vector<std::unique_ptr<QMimeData>> writers;
    for (const char* text : {"first", "second"}) {
        writers.push_back(std::make_unique<QMimeData>());
        writers.back()->setText(QString::fromLatin1(text));
    }
    // The writers are moved in and belong to the data object from here on. Text is answered from
    // the first of them even though formats() lists nothing.
    const OrvAltOutlineDragMimeData data(std::move(writers));
    EXPECT_EQ(data.text(), QStringLiteral("first"));
    EXPECT_TRUE(data.hasText());
    EXPECT_TRUE(data.formats().isEmpty()) << "nothing offered to other programs";
    ASSERT_EQ(data.writers().size(), 2u);
    EXPECT_EQ(data.writers()[1]->text(), QStringLiteral("second"));
    // An empty list of writers has no first item to ask, and must answer false.
    EXPECT_FALSE(OrvAltOutlineDragMimeData({}).hasText());
}

}  // namespace
