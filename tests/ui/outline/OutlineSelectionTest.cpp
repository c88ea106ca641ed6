/*
 * Tests how clicks, keys and direct calls change the selection of an outline view, and when such a
 * change is announced. The fixture binds a view to the standard tree and counts selection notices;
 * several tests reset that counter just before the part they measure. Clicks go through helpers of
 * the test view, keys through Qt events delivered at once, so results can be read on the next
 * line. One table covers the ordinary click and arrow rules, and the tests after it take up
 * delayed narrowing, the delegate, hidden entries, silenced changes and entries without an item.
 */
#include "FakeOutlineDataSource.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;

namespace {

using Rows = std::vector<std::int64_t>;
using Items = std::vector<OrvAltOutlineItem>;

// On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier,
// which is why the context-click test below uses Meta.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;

// One step of the operator: a click on a row with modifiers, or a key.
struct Step {
    // A click uses row and modifiers; a key uses modifiers, key and text. run() does not look at
    // the remaining fields.
    enum Kind { Click, Key } kind = Click;
    std::int64_t row = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int key = 0;
    // The character the key types. The "<" and ">" steps pass key code 0, so this text is what
    // identifies them.
    QString text;
};
Step click(std::int64_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return {Step::Click, row, modifiers, 0, {}}; }
Step key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {})
{
    return {Step::Key, 0, modifiers, code, std::move(text)};
}

class OutlineSelection : public ::testing::Test {
protected:
    FakeOutlineDataSource source = FakeOutlineDataSource::standard();
    TestOutlineView view;
    int notices = 0;
    // Declared after the view and the counter and therefore destroyed before them; its handler
    // reaches the counter through this.
    OrvNotificationObserver observer;

    void SetUp() override
    {
        view.setDataSource(&source);
        observer = OrvNotificationCenter::defaultCenter().addObserver(
            OrvAltOutlineViewSelectionDidChangeNotification, &view, [this](const auto&) { ++notices; });
    }
    void run(const Step& step)
    {
        if (step.kind == Step::Click) {
            view.click(step.row, step.modifiers);
            return;
        }
        // sendEvent() delivers before it returns and does not take ownership, so the event can
        // live on the stack.
        QKeyEvent press(QEvent::KeyPress, step.key, step.modifiers, step.text);
        QCoreApplication::sendEvent(&view, &press);
    }
};

// Rows: 0:1 (group) 1:11 2:12 (collapsed group) 3:13 4:2 5:3 (group) 6:31 7:32 (group) 8:321.
TEST_F(OutlineSelection, ClicksAndKeysSelectAsTheTableSays)
{
    struct Case {
        const char* name;
        bool multiple;
        std::vector<Step> steps;
        // In row order, not click order: a click on 6 and a shift-click on 2 give 2 to 6, with 2
        // as the last selected row.
        Rows selected;
        std::int64_t last;  // the row of the last selected entry, -1 for none
        // Counts real changes, not steps: up at the top row leaves the selection as it was and
        // adds nothing to the one notice of the click.
        int notices;
    };
    // The anchor explains the range cases. After a click on 4, shift-clicks on 6 and then 1 both
    // range from 4, so the result is 1 to 4 and not 1 to 6. A ctrl-click moves the anchor: click
    // 1, ctrl-click 3 and shift-click 5 give 3 to 5, and row 1 is lost because the range replaces
    // the selection.
    const Case cases[] = {
        {"plain click", true, {click(3)}, {3}, 3, 1},
        {"a second plain click moves the selection", true, {click(3), click(5)}, {5}, 5, 2},
        {"ctrl-click adds", true, {click(1), click(4, Ctrl), click(6, Ctrl)}, {1, 4, 6}, 6, 3},
        {"ctrl-click removes", true, {click(1), click(4, Ctrl), click(1, Ctrl)}, {4}, 4, 3},
        {"ctrl-click on the only selected row empties", true, {click(2), click(2, Ctrl)}, {}, -1, 2},
        {"shift-click without an anchor selects the row", true, {click(3, Shift)}, {3}, 3, 1},
        {"second shift-click selects the range", true, {click(3, Shift), click(6, Shift)}, {3, 4, 5, 6}, 6, 2},
        {"shift-click upwards from a click", true, {click(6), click(2, Shift)}, {2, 3, 4, 5, 6}, 2, 2},
        {"shift-click keeps the anchor", true, {click(4), click(6, Shift), click(1, Shift)}, {1, 2, 3, 4}, 1, 3},
        {"ctrl-click then shift-click ranges from it", true, {click(1), click(3, Ctrl), click(5, Shift)}, {3, 4, 5}, 5, 3},
        {"single selection: ctrl-click replaces", false, {click(1), click(4, Ctrl)}, {4}, 4, 2},
        {"single selection: shift-click replaces", false, {click(1), click(4, Shift)}, {4}, 4, 2},
        {"click below the last row clears", true, {click(2), click(20)}, {}, -1, 2},
        {"down with no selection selects row 0", true, {key(Qt::Key_Down)}, {0}, 0, 1},
        {"up with no selection selects the last row", true, {key(Qt::Key_Up)}, {8}, 8, 1},
        {"down moves", true, {click(3), key(Qt::Key_Down)}, {4}, 4, 2},
        {"shift-down extends", true, {click(3), key(Qt::Key_Down, Shift), key(Qt::Key_Down, Shift)}, {3, 4, 5}, 5, 3},
        {"shift-up extends upwards", true, {click(3), key(Qt::Key_Up, Shift)}, {2, 3}, 2, 2},
        {"up at the top stays", true, {click(0), key(Qt::Key_Up)}, {0}, 0, 1},
        {"down at the bottom stays", true, {click(8), key(Qt::Key_Down)}, {8}, 8, 1},
        {"other modifiers on arrows are ignored", true, {click(3), key(Qt::Key_Down, Qt::AltModifier)}, {4}, 4, 2},
        {"left on a leaf selects its parent", true, {click(8), key(Qt::Key_Left)}, {7}, 7, 2},
        {"left on a top-level leaf does nothing", true, {click(4), key(Qt::Key_Left)}, {4}, 4, 1},
        {"left on a collapsed group does nothing", true, {click(2), key(Qt::Key_Left)}, {2}, 2, 1},
        {"select all with ctrl+a is not ours", true, {click(1), key(Qt::Key_A, Ctrl, QStringLiteral("a"))}, {1}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = FakeOutlineDataSource::standard();
        view.reloadDataAndResyncExpandedState();
        // Emptied explicitly, since a reload can keep selected items that are still rows and the
        // next case would start with them.
        view.selectItems({});
        view.setAllowsMultipleSelection(c.multiple);
        // Reset last, because clearing the selection above may itself send a notice.
        notices = 0;
        for (const Step& step : c.steps) {
            run(step);
        }
        EXPECT_EQ(view.selectedRows(), c.selected);
        // With an empty selection the last selected entry is null, which the table writes as -1.
        EXPECT_EQ(view.lastSelectedEntry() ? view.lastSelectedEntry()->index() : -1, c.last);
        EXPECT_EQ(notices, c.notices);
    }
}

TEST_F(OutlineSelection, APlainClickSelectsOnMouseUpNotOnMouseDown)
{
    // The last argument is the click count; the double-click test passes 2 for its second press.
    view.mouseDown(view.rowPoint(3), Qt::NoModifier, 1);
    EXPECT_TRUE(view.selectedItems().empty());
    EXPECT_EQ(notices, 0);
    view.mouseUp(view.rowPoint(3));
    EXPECT_EQ(view.selectedRows(), (Rows{3}));
    EXPECT_EQ(notices, 1);
}

TEST_F(OutlineSelection, AClickOnASelectedRowAsksToNarrowTheSelectionLater)
{
    view.setAllowsMultipleSelection(true);
    view.selectItems({11, 13, 2});
    // Row 3 is already part of the selection, and this click may be the first half of a double
    // click, so narrowing to it has to wait.
    view.click(3);
    EXPECT_EQ(view.selectedRows(), (Rows{1, 3, 4})) << "nothing changes at once";
    // The pending request shows in two places, the flag and the running timer, and a cancellation
    // has to clear both.
    EXPECT_TRUE(view.shouldSelectJustLastClicked());
    EXPECT_TRUE(view.selectJustLastClickedTimer()->isActive());
    EXPECT_EQ(view.selectJustLastClickedTimer()->interval(), 350);

    // Any change of the selection in between cancels the narrowing.
    view.selectItems({31}, true);
    EXPECT_FALSE(view.shouldSelectJustLastClicked());
    EXPECT_FALSE(view.selectJustLastClickedTimer()->isActive());
}

TEST_F(OutlineSelection, ADoubleClickRunsTheActionAndDoesNotNarrow)
{
    int actions = 0;
    view.setDoubleClickAction([&actions](OrvAltOutlineView*) { ++actions; });
    view.setAllowsMultipleSelection(true);
    view.selectItems({11, 13});
    // The first click of the double click asks for the narrowing; the second press takes
    // it back.
    view.click(3);
    EXPECT_TRUE(view.shouldSelectJustLastClicked());
    view.mouseDown(view.rowPoint(3), Qt::NoModifier, 2);
    view.mouseUp(view.rowPoint(3));
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(view.shouldSelectJustLastClicked());
    // Both rows are still selected, so the action ran with the multiple selection intact.
    EXPECT_EQ(view.selectedRows(), (Rows{1, 3}));
}

TEST_F(OutlineSelection, ControlClickAndRightClickGoToTheDelegateAndSelectNothing)
{
    view.setDelegate(&source);
    view.click(3, Qt::MetaModifier);
    // A press carries the right button twice, as the button that changed and in the set of buttons
    // held down. The global position has to be mapped by hand for an event built this way.
    QMouseEvent right(QEvent::MouseButtonPress, view.rowPoint(5), view.mapToGlobal(view.rowPoint(5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &right);
    // Row 20 lies past the last row, 8. The delegate is still called, with the no-item key.
    view.click(20, Qt::MetaModifier);
    EXPECT_EQ(source.rightClicked, (Items{13, 3, OrvAltOutlineNoItem}));
    EXPECT_TRUE(view.selectedItems().empty());
    EXPECT_EQ(notices, 0);
    view.setDelegate(nullptr);
}

TEST_F(OutlineSelection, TheDelegateHearsOfSelectionChanges)
{
    struct Delegate : OrvAltOutlineViewProtocol {
        std::vector<const void*> senders;
        // Records the sender, so the test can check that the notification names the view itself as
        // its object.
        void outlineViewSelectionDidChange(const OrvNotification& notification) override
        {
            senders.push_back(notification.object);
        }
    } delegate;
    view.setDelegate(&delegate);
    view.click(1);
    view.click(1);
    // Taken off before the last click, which must not reach it; the local delegate also ends its
    // life before the fixture's view.
    view.setDelegate(nullptr);
    view.click(2);
    // A single call from three clicks: the second click on row 1 changes nothing, and the one on
    // row 2 comes after the delegate was removed.
    EXPECT_EQ(delegate.senders, (std::vector<const void*>{&view}));
}

TEST_F(OutlineSelection, ArrowsExpandAndCollapseGroups)
{
    view.click(2);  // the collapsed group 12
    run(key(Qt::Key_Right));
    EXPECT_EQ(view.indexOfItem(121), 3);
    EXPECT_EQ(source.didExpand, (Items{12}));
    // Unlike expandItem(), which reports nothing for an open group, the right arrow passes the
    // request on again.
    run(key(Qt::Key_Right));
    EXPECT_EQ(source.didExpand, (Items{12, 12})) << "reported again when already expanded";
    run(key(Qt::Key_Left));
    EXPECT_EQ(view.indexOfItem(121), -1);
    EXPECT_EQ(source.didCollapse, (Items{12}));
    EXPECT_EQ(view.selectedRows(), (Rows{2}));

    // 12 is collapsed again by now, so 13 is back on row 3.
    view.click(3);  // the leaf 13
    source.didExpand.clear();
    run(key(Qt::Key_Right));
    EXPECT_TRUE(source.didExpand.empty()) << "right arrow on a leaf does nothing";
}

TEST_F(OutlineSelection, LeftArrowKeepsHiddenRowsSelectedUntilTheSelectionIsReplaced)
{
    view.setAllowsMultipleSelection(true);
    // 3 is given last to make it the last selected item, the one the arrow key acts on.
    view.selectItems({31, 3});
    run(key(Qt::Key_Left));  // collapses 3, the last selected
    EXPECT_EQ(view.indexOfItem(31), -1);
    // The arrow key differs here from collapseItem(), which drops hidden items from the selection.
    EXPECT_TRUE(view.itemIsSelected(31));
    // 31 has index -1 now and so stands before 3, which is on row 5.
    EXPECT_EQ(view.selectedItems(), (Items{31, 3})) << "hidden entries come first";
    // A range from a hidden anchor stays inside the rows.
    view.click(4, Shift);
    // The shift-click replaces the old selection, so the hidden 31 must be gone from it as well.
    for (const auto& entry : view.selectedEntries()) {
        EXPECT_GE(entry->index(), 0);
    }
}

TEST_F(OutlineSelection, CollapseAllAndExpandAll)
{
    view.click(6);  // 31, inside group 3
    notices = 0;
    run(key(0, Qt::NoModifier, QStringLiteral("<")));
    EXPECT_EQ(view.rowModel().size(), 3u);
    EXPECT_TRUE(view.selectedItems().empty()) << "the child is hidden";
    // Hiding 31 empties the selection, and collapsing all groups at once still announces that a
    // single time.
    EXPECT_EQ(notices, 1);
    run(key(0, Shift, QStringLiteral(">")));
    // More than the nine rows at the start, since 121 and 122 under the group 12 are opened too.
    EXPECT_EQ(view.rowModel().size(), 11u) << "every group and its descendants";
    // Showing 31 again does not select it again, so there is nothing to announce.
    EXPECT_EQ(notices, 1);
}

TEST_F(OutlineSelection, SelectingItemsThatAreNotRowsIsAnnouncedOnlyLater)
{
    view.selectItem(2);
    notices = 0;
    // Both items are hidden under 12, so the call ends with nothing selected, yet the loss of item
    // 2 stays unannounced until notifyIfSelectionChanged() runs.
    view.selectItems({121, 122});
    EXPECT_TRUE(view.selectedItems().empty());
    EXPECT_EQ(notices, 0);
    view.notifyIfSelectionChanged();
    EXPECT_EQ(notices, 1);
}

TEST_F(OutlineSelection, SelectAllAndPropagation)
{
    view.selectAll();
    // Single selection leaves one row at the end, the last of 0 to 8.
    EXPECT_EQ(view.selectedRows(), (Rows{8})) << "without multiple selection only the last row";
    view.setAllowsMultipleSelection(true);
    view.selectItem(13);
    view.selectAll();
    // Nine rows, not eleven items: the hidden 121 and 122 are left out.
    EXPECT_EQ(view.countOfSelectedItems(), 9);
    EXPECT_EQ(view.selectedItem(), 13u) << "the last selected entry stays";
    EXPECT_EQ(view.firstSelectedEntryOfGroup(), nullptr);

    notices = 0;
    view.setDisableSelectionPropagation(true);
    view.selectItem(2);
    EXPECT_EQ(notices, 0);
    view.setDisableSelectionPropagation(false);
    view.selectItem(1);
    view.selectItem(2);
    EXPECT_EQ(notices, 2);
    // The silenced change to item 1 counts as already dealt with, so the explicit check after
    // silencing ends finds no difference and the counter stays at 2.
    view.setDisableSelectionPropagation(true);
    view.selectItem(1);
    view.setDisableSelectionPropagation(false);
    view.notifyIfSelectionChanged();
    EXPECT_EQ(notices, 2) << "a change made while silenced is never announced later";
}

TEST_F(OutlineSelection, AnEntryWithoutAnItemIsSkippedWithAnError)
{
    // Key 0 is the one under which the source lists its top level. The entry built for it takes up
    // row 0 but has no item.
    source.children[0] = {0, 2};  // the data source hands out the root's key as an item
    view.reloadData();
    // With single selection the result could be {2} simply because 2 is the last row; multiple
    // selection shows that row 0 was skipped.
    view.setAllowsMultipleSelection(true);
    // Starts after the reload, so the message found must come from selectAll().
    tovratest::LogCapture log;
    view.selectAll();
    EXPECT_EQ(view.selectedItems(), (Items{2}));
    EXPECT_TRUE(log.contains(QStringLiteral("Entry didn't have an item, skipping: 0 : undescribable item")));
}

}  // namespace
