// The outline view in a real window: the mouse and keys arrive as the window system's
// events (under Xvfb when the test script runs them), through the row views to the view.
#include "FakeOutlineDataSource.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;

namespace {

using Rows = std::vector<std::int64_t>;

// A row with a button, as the cue rows have.
struct ButtonRow : OrvAltOutlineRowView {
    // Static because the view creates the rows itself and the test holds no pointer to them. The
    // count outlives a test, so a test using it must reset it first.
    static inline int pressed = 0;
    ButtonRow()
    {
        // The row is the button's parent, so Qt deletes the button together with the row.
        auto* button = new OrvAltOutlineViewRowButton(QStringLiteral("GO"), this);
        // Covers x from 150 up to 190 and lies inside the 24-point row height. A click at x 160
        // hits it, while centre() with x 100 passes it on the left.
        button->setGeometry(150, 2, 40, 20);
        QObject::connect(button, &QPushButton::clicked, [] { ++pressed; });
    }
    // Must agree with the 24 points per row that centre() reckons with.
    double viewHeight() const override { return 24.0; }
};

class OutlineWindow : public ::testing::Test {
protected:
    // Fifty rows of 24 points make 1200, far more than the 240 in sight, so scrolling can be
    // tested. Item keys start at 1: row 4 holds item 5.
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(50);
    QScrollArea area;
    // Created with new and not deleted here, as a scroll area deletes the widget set on it.
    TestOutlineView* view = new TestOutlineView;

    void SetUp() override
    {
        view->setAllowsMultipleSelection(true);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test clicks on a
        // window that was not shown.
        ASSERT_TRUE(tovratest::showInScrollArea(area, view, source, QSize(400, 240)));
        view->setFocus();
    }
    // In the view's own coordinates, not those of the visible part: row 0 gives y 12 and row 9
    // gives y 228.
    QPoint centre(std::int64_t row) const { return {100, static_cast<int>(24 * row + 12)}; }
    void clickRow(std::int64_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(view, Qt::LeftButton, modifiers, centre(row));
    }
};

TEST_F(OutlineWindow, ClicksShiftClicksAndCtrlClicks)
{
    clickRow(3);
    EXPECT_EQ(view->selectedRows(), (Rows{3}));
    clickRow(6, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRows(), (Rows{3, 4, 5, 6}));
    clickRow(8, Qt::ControlModifier);
    EXPECT_EQ(view->selectedRows(), (Rows{3, 4, 5, 6, 8}));
    clickRow(4, Qt::ControlModifier);
    EXPECT_EQ(view->selectedRows(), (Rows{3, 5, 6, 8}));
    clickRow(1);
    EXPECT_EQ(view->selectedRows(), (Rows{1}));
    // A click below the last row, in the empty part of a short list, clears the selection.
    source = FakeOutlineDataSource::flat(3);
    view->reloadData();
    // Three rows end at y 72 and this click lands at y 156. Item 2, selected by the click on row
    // 1, is still a row after the reload, so it takes the click to clear it.
    clickRow(6);
    EXPECT_TRUE(view->selectedRows().empty());
}

TEST_F(OutlineWindow, RightClicksGoToTheDelegate)
{
    view->setDelegate(&source);
    clickRow(2);
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, centre(4));
    clickRow(6, Qt::MetaModifier);
    // Rows 4 and 6 hold items 5 and 7. The Meta click arrives here just as the right click does.
    EXPECT_EQ(source.rightClicked, (std::vector<OrvAltOutlineItem>{5, 7}));
    EXPECT_EQ(view->selectedRows(), (Rows{2})) << "the selection stays";
    view->setDelegate(nullptr);
}

TEST_F(OutlineWindow, ArrowKeysMoveAndExtendTheSelectionAndScroll)
{
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->selectedRows(), (Rows{0}));
    // Row 9 covers 216 to 240 and is the last one in full view; row 10 ends at 264, so the next
    // key press has to scroll by 24.
    clickRow(9);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->selectedRows(), (Rows{10}));
    EXPECT_EQ(area.verticalScrollBar()->value(), 24) << "row 10 lay just below the 240 points in sight";
    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRows(), (Rows{8, 9, 10}));
    // A plain arrow starts from the last selected row, 8, and replaces the range with row 7.
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(view->selectedRows(), (Rows{7}));
}

TEST_F(OutlineWindow, AClickInsideAMultipleSelectionNarrowsItAfterAThirdOfASecond)
{
    clickRow(2);
    clickRow(5, Qt::ShiftModifier);
    ASSERT_EQ(view->selectedRows(), (Rows{2, 3, 4, 5}));
    // Set up before the click, so that the timeout cannot be missed.
    QSignalSpy timeouts(view->selectJustLastClickedTimer(), &QTimer::timeout);
    clickRow(3);
    EXPECT_EQ(view->selectJustLastClickedTimer()->interval(), 350);
    EXPECT_TRUE(view->selectJustLastClickedTimer()->isActive());
    EXPECT_EQ(view->selectedRows(), (Rows{2, 3, 4, 5})) << "nothing narrows at the click itself";
    // Five seconds is an upper limit for slow machines; the wait returns at the first timeout.
    ASSERT_TRUE(timeouts.wait(5000));
    EXPECT_EQ(timeouts.count(), 1);
    EXPECT_EQ(view->selectedRows(), (Rows{3}));
}

TEST_F(OutlineWindow, ADoubleClickInsideAMultipleSelectionDoesNotNarrowIt)
{
    int opened = 0;
    view->setDoubleClickAction([&opened](OrvAltOutlineView*) { ++opened; });
    clickRow(2);
    clickRow(5, Qt::ShiftModifier);
    // Sends a full first click before the double click, which by itself would start the narrowing
    // timer as in the test above.
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, centre(3));
    EXPECT_EQ(opened, 1);
    // The timer has to be stopped, not just still waiting, or the selection would narrow after the
    // test had looked at it.
    EXPECT_FALSE(view->selectJustLastClickedTimer()->isActive());
    EXPECT_EQ(view->selectedRows(), (Rows{2, 3, 4, 5}));
}

TEST_F(OutlineWindow, ARowControlGetsItsClickAndTheSelectionStays)
{
    ButtonRow::pressed = 0;
    view->setRowViewClass(std::make_shared<OrvAltOutlineRowViewClassOf<ButtonRow>>());
    // Brings the visible rows over to the new row class, so that the buttons exist before the
    // first click.
    view->updateVisibleRowViews();
    clickRow(1);
    // At x 160 and y 108, inside the button of row 4, which spans y 98 to 118.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(160, 24 * 4 + 12));
    EXPECT_EQ(ButtonRow::pressed, 1);
    EXPECT_EQ(view->selectedRows(), (Rows{1}));
    EXPECT_TRUE(view->activeRowViews().empty()) << "the row stood in for by its own view only during the click";
    // Pressed, dragged out and released outside, the button sends nothing.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(160, 24 * 4 + 12));
    // A move changes no button, hence NoButton, but the left one is still held. At x 300 the
    // pointer is outside the button though level with the same row.
    QMouseEvent away(QEvent::MouseMove, QPointF(300, 24 * 4 + 12), view->mapToGlobal(QPointF(300, 24 * 4 + 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &away);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 24 * 4 + 12));
    EXPECT_EQ(ButtonRow::pressed, 1);
    // The press began on the button, so letting go beside it does not select row 4 either.
    EXPECT_EQ(view->selectedRows(), (Rows{1}));
    clickRow(4);
    EXPECT_EQ(view->selectedRows(), (Rows{4})) << "beside the button the row is selected";
}

}  // namespace
