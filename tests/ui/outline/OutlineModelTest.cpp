/*
 * Tests the model side of an outline view: which entries exist, which of them are rows, and which
 * flags and selections survive a change. The fixture binds a fresh view to a standard source tree
 * of eleven items, nine of them shown; a test then drives the view, or edits the source's child
 * lists and expanded set and reloads, and reads the result back. Two kinds of reload matter: the
 * plain one keeps the flags of entries that were rows, the resync takes expansion from the source
 * again. A recursive checker compares the tree with the row list after a change, while the other
 * tests compare exact item lists.
 */
#include "FakeOutlineDataSource.h"

#include "core/OrvNotificationCenter.h"

#include <gtest/gtest.h>

#include <functional>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;

namespace {

using Items = std::vector<OrvAltOutlineItem>;

// Reduces the row model to item keys, so that a test can compare the whole row order with one
// literal list.
Items rowItems(const OrvAltOutlineView& view)
{
    Items items;
    for (const auto& entry : view.rowModel()) {
        items.push_back(entry->item());
    }
    return items;
}

// The invariants every build keeps: an entry's index is its row or -1; an entry is a row
// exactly when all its ancestors are expanded; the last of every sibling list, and only
// it, is the last child; the parent chain leads down to the parent.
void expectInvariants(const OrvAltOutlineView& view)
{
    // Counts hidden entries as well as rows, because the total is compared with countOfItems()
    // after the walk.
    std::int64_t entries = 0;
    // Held in a std::function because the lambda calls itself by this name, which an auto variable
    // could not do inside its own initializer.
    std::function<void(const std::vector<OrvAltOutlineViewEntry::Pointer>&, bool, const OrvAltOutlineViewEntry*)>
        check = [&](const auto& siblings, bool shown, const OrvAltOutlineViewEntry* parent) {
            for (std::size_t i = 0; i < siblings.size(); ++i) {
                const auto& entry = siblings[i];
                ++entries;
                // The traces nest with the recursion, so a failure deep in the tree prints the
                // descriptions of the entry and its ancestors.
                SCOPED_TRACE(entry->description().toStdString());
                EXPECT_EQ(entry->lastChildOfParent(), i + 1 == siblings.size());
                EXPECT_EQ(entry->indexInParent(), static_cast<std::int64_t>(i));
                EXPECT_EQ(entry->parent(), parent);
                // parents() is an optional that is unset for a top-level entry, not an empty list.
                EXPECT_EQ(entry->parents().has_value(), parent != nullptr);
                if (shown) {
                    // Asserted, not expected, because -1 cast to size_t would make at() below
                    // throw. The failure leaves just this call of the lambda: the rest of the
                    // sibling list is skipped and the caller goes on.
                    ASSERT_GE(entry->index(), 0);
                    EXPECT_EQ(view.rowModel().at(static_cast<std::size_t>(entry->index())).get(), entry.get());
                } else {
                    EXPECT_EQ(entry->index(), -1);
                }
                // Lookup by item must find hidden entries too, and give the very entry the tree
                // holds, not an equal copy.
                EXPECT_EQ(view.entryForItem(entry->item()).get(), entry.get());
                if (entry->children()) {
                    // The flag passes down as a conjunction, so one collapsed ancestor hides
                    // everything beneath it, even children of entries that are themselves
                    // expanded.
                    check(*entry->children(), shown && entry->expanded(), entry.get());
                }
            }
        };
    check(view.dataModel(), true, nullptr);
    EXPECT_EQ(entries, view.countOfItems());
    // The walk shows that a shown entry points at its own row; this loop checks the other
    // direction, so that a stale or duplicate entry left in the row list is caught as well.
    for (std::size_t row = 0; row < view.rowModel().size(); ++row) {
        EXPECT_EQ(view.rowModel()[row]->index(), static_cast<std::int64_t>(row));
    }
}

class OutlineModel : public ::testing::Test {
protected:
    // Declared before the view, and so destroyed after it: the view is given this object's address
    // in SetUp().
    FakeOutlineDataSource source = FakeOutlineDataSource::standard();
    TestOutlineView view;
    void SetUp() override { view.setDataSource(&source); }
};

TEST_F(OutlineModel, TreeAndRowsKeepTheirInvariantsThroughEveryChange)
{
    // The steps run in order on one view, each starting from the state the last one left. The
    // first does nothing, so that the tree as SetUp() built it is checked too.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"built", [] {}},
        {"expand a hidden group's parent's child", [&] { view.expandItem(12, false); }},
        {"collapse a top group", [&] { view.collapseItem(1, false); }},
        {"expand all below a top group", [&] { view.expandItem(1, true); }},
        {"collapse everything", [&] {
             // Item 2 is a leaf, so collapsing 1 and 3 with their descendants is enough to bring
             // the rows down to 1, 2 and 3.
             for (OrvAltOutlineItem item : {1, 3}) {
                 view.collapseItem(item, true);
             }
         }},
        {"reload", [&] { view.reloadData(); }},
        {"reload from the data source", [&] { view.reloadDataAndResyncExpandedState(); }},
        {"new data", [&] {
             // Swaps two top-level items and drops 2, so 1 takes over from 3 as last child and the
             // row numbers have to be worked out again.
             source.children[0] = {3, 1};
             view.reloadData();
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        expectInvariants(view);
    }
}

TEST_F(OutlineModel, RowsAreTheShownEntriesInTreeOrder)
{
    // Nine of the eleven items are rows; 121 and 122 lie under the collapsed group 12.
    EXPECT_EQ(rowItems(view), (Items{1, 11, 12, 13, 2, 3, 31, 32, 321}));
    EXPECT_EQ(view.countOfItems(), 11);
    EXPECT_EQ(view.indexOfItem(13), 3);
    EXPECT_EQ(view.indexOfItem(121), -1) << "hidden";
    EXPECT_EQ(view.indexOfItem(999), -1) << "not in the tree";
    // entryForItem() searches the whole tree, entryForVisibleItem() just the rows; the hidden 121
    // tells them apart.
    EXPECT_NE(view.entryForItem(121), nullptr);
    EXPECT_EQ(view.entryForVisibleItem(121), nullptr);
    EXPECT_EQ(view.itemForIndex(-1), OrvAltOutlineNoItem);
    // Rows run from 0 to 8, so 9 is the first index past the end.
    EXPECT_EQ(view.itemForIndex(9), OrvAltOutlineNoItem);
    EXPECT_EQ(view.itemForIndex(8), 321u);
    ASSERT_TRUE(view.entryForItem(2)->children() == std::nullopt) << "a leaf has no children list";
    ASSERT_TRUE(view.entryForItem(32)->children().has_value());
}

TEST_F(OutlineModel, CollapsedParentHidesExpandedDescendantsAndShowsThemAgainInOneStep)
{
    // Without the recursive flag the collapse touches 3 alone. Its child 32 keeps its own expanded
    // flag, which is why expanding 3 again brings back 321 as well.
    view.collapseItem(3, false);
    EXPECT_EQ(rowItems(view), (Items{1, 11, 12, 13, 2, 3}));
    EXPECT_TRUE(view.entryForItem(32)->expanded());
    EXPECT_EQ(view.indexOfItem(321), -1);
    view.expandItem(3, false);
    EXPECT_EQ(rowItems(view), (Items{1, 11, 12, 13, 2, 3, 31, 32, 321}));
}

TEST_F(OutlineModel, ExpandAndCollapseReportEachChangedEntryOnce)
{
    // The two lists hold the items expected to be reported to the data source, in the order of the
    // reports.
    struct Case {
        const char* name;
        std::function<void()> act;
        Items expanded;
        Items collapsed;
    };
    // Expanding 1 with its children starts the report at 11, since 1 is open already, and goes
    // down through 12 to 121 and 122 before 13. Collapsing 3 the same way reports the groups 3 and
    // 32 but not the leaves 31 and 321. Making 121 visible opens its collapsed parent 12 and
    // leaves 121 itself alone.
    const Case cases[] = {
        // Leaves are expanded too (showing nothing); entries already expanded are not reported.
        {"expand with children", [&] { view.expandItem(1, true); }, {11, 12, 121, 122, 13}, {}},
        {"expand without children", [&] { view.expandItem(12, false); }, {12}, {}},
        {"expand an expanded row", [&] { view.expandItem(3, false); }, {}, {}},
        {"collapse with children", [&] { view.collapseItem(3, true); }, {}, {3, 32}},
        {"collapse a hidden item", [&] { view.collapseItem(121, false); }, {}, {}},
        {"expand until visible", [&] { view.expandUntilItemIsVisible(121); }, {12}, {}},
        {"expand until visible, already a row", [&] { view.expandUntilItemIsVisible(13); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = FakeOutlineDataSource::standard();
        // A plain reload would carry over the flags of the previous case; the resync takes them
        // from the fresh source.
        view.reloadDataAndResyncExpandedState();
        // Cleared after the reload, so that the comparison covers nothing but the reports of the
        // step itself.
        source.didExpand.clear();
        source.didCollapse.clear();
        c.act();
        EXPECT_EQ(source.didExpand, c.expanded);
        EXPECT_EQ(source.didCollapse, c.collapsed);
        expectInvariants(view);
    }
}

TEST_F(OutlineModel, ReloadKeepsTheViewsFlagsAndResyncTakesTheDataSources)
{
    // Opens 12 first so that 121 is a row at the reload; a hidden entry would lose its highlight.
    view.expandItem(12, false);
    view.highlightItems({13, 121});
    source.expanded = {};  // the data source would now answer collapsed for every item
    view.reloadData();
    EXPECT_TRUE(view.entryForItem(1)->expanded());
    EXPECT_TRUE(view.entryForItem(12)->expanded());
    EXPECT_TRUE(view.entryForItem(13)->highlighted());
    EXPECT_TRUE(view.entryForItem(121)->highlighted());
    // With 12 open the rows begin 1, 11, 12, 121, 122, which puts 122 at index 4.
    EXPECT_EQ(view.indexOfItem(122), 4);

    view.reloadDataAndResyncExpandedState();
    // The source now answers collapsed for everything, so the resync leaves the top level alone on
    // screen.
    EXPECT_EQ(rowItems(view), (Items{1, 2, 3}));

    // The source offers to open 1 and 3, but both are rows whose flag in the view is collapsed,
    // and the plain reload keeps that.
    source.expanded = {1, 3};
    view.reloadData();
    EXPECT_FALSE(view.entryForItem(1)->expanded()) << "a row keeps the view's own flag";
}

TEST_F(OutlineModel, HiddenEntriesTakeTheirFlagsFromTheDataSourceOnReload)
{
    view.highlightItems({121});
    view.collapseItem(1, false);  // 12's children were hidden already; now 12 is hidden too
    source.expanded.insert(12);
    view.reloadData();
    EXPECT_FALSE(view.entryForItem(1)->expanded()) << "a row keeps its own flag";
    EXPECT_TRUE(view.entryForItem(12)->expanded()) << "a hidden entry takes the data source's";
    // The highlight set above goes because 121 was not a row when the reload ran.
    EXPECT_FALSE(view.entryForItem(121)->highlighted());
}

TEST_F(OutlineModel, AnItemsKeyIsItsIdentitySoANewItemInheritsNothing)
{
    // Item 4 will land on row 4, where item 2 was, so a flag carried over by position instead of
    // by key would show up on it.
    view.selectItem(2);
    view.highlightItems({2});
    // Item 2 goes and another item takes its place in the tree under a key of its own.
    source.children[0] = {1, 4, 3};
    view.reloadData();
    EXPECT_FALSE(view.itemIsSelected(4));
    EXPECT_FALSE(view.entryForItem(4)->highlighted());
    EXPECT_TRUE(view.selectedItems().empty());
    // An item that has left the tree is looked up as null.
    EXPECT_EQ(view.entryForItem(2), nullptr);
}

TEST_F(OutlineModel, ReloadKeepsTheSelectionOfItemsThatAreStillRows)
{
    view.setAllowsMultipleSelection(true);
    // Given out of row order on purpose: 2 comes last and so is the selected item until the reload
    // selects again in row order.
    view.selectItems({13, 31, 2});
    ASSERT_EQ(view.selectedItem(), 2u);
    int notices = 0;
    // Registered after the first selection, so the counter sees just what the reloads cause.
    auto observer = OrvNotificationCenter::defaultCenter().addObserver(OrvAltOutlineViewSelectionDidChangeNotification,
                                                                       &view, [&notices](const auto&) { ++notices; });
    view.reloadData();
    EXPECT_EQ(view.selectedItems(), (Items{13, 2, 31}));
    EXPECT_EQ(view.selectedItem(), 31u) << "the last re-selected row in row order";
    EXPECT_EQ(notices, 0) << "the same items";

    source.children[1] = {11, 12};  // 13 goes
    source.children[3] = {32};      // 31 goes
    view.reloadData();
    EXPECT_EQ(view.selectedItems(), (Items{2}));
    // Two selected items went in one reload, which still makes a single notice.
    EXPECT_EQ(notices, 1);

    source.children[0] = {1, 3};
    view.reloadData();
    EXPECT_TRUE(view.selectedItems().empty());
    EXPECT_EQ(view.selectedItem(), OrvAltOutlineNoItem);
    EXPECT_EQ(notices, 2) << "one notice when every selected item is gone";
}

TEST_F(OutlineModel, CollapseDropsHiddenItemsFromTheSelection)
{
    view.setAllowsMultipleSelection(true);
    view.selectItems({2, 11});
    view.collapseItem(1, false);
    EXPECT_EQ(view.selectedItems(), (Items{2}));
    // 11 was the last item selected; once it is hidden, that role falls to the 2 that remains.
    EXPECT_EQ(view.selectedItem(), 2u);
    EXPECT_FALSE(view.itemIsSelected(11));
}

TEST_F(OutlineModel, HighlightsInTreeOrder)
{
    // 999 is not in the tree and is dropped, while the hidden 121 does get its highlight. It comes
    // first because its branch under 1 precedes 3.
    view.highlightItems({321, 3, 999, 121});
    EXPECT_EQ(view.highlightedItems(), (Items{121, 3, 321}));
    EXPECT_EQ(view.firstHighlightedItem(), 121u);
    EXPECT_EQ(view.lastHighlightedItem(), 321u);
    // A new call replaces the earlier highlights: 121 and 321 no longer mark the two ends.
    view.highlightItems({3, 32});
    EXPECT_EQ(view.firstHighlightedItem(), 3u) << "a parent comes before its child";
    EXPECT_EQ(view.lastHighlightedItem(), 32u) << "a child comes after its parent";
    view.highlightItems({});
    EXPECT_EQ(view.firstHighlightedItem(), OrvAltOutlineNoItem);
}

TEST_F(OutlineModel, LastRowOfAnAncestorsShownSubtree)
{
    // 321 is a grandchild of 3 and closes its shown subtree. 32 does not while 321 is shown below
    // it, but does after the collapse further down.
    EXPECT_TRUE(view.itemIsLastChildOfAncestor(321, 3));
    EXPECT_FALSE(view.itemIsLastChildOfAncestor(32, 3));
    EXPECT_TRUE(view.itemIsLastChildOfAncestor(13, 1));
    EXPECT_FALSE(view.itemIsLastChildOfAncestor(3, 3)) << "a top-level entry";
    EXPECT_FALSE(view.itemIsLastChildOfAncestor(999, 3));
    view.collapseItem(32, false);
    EXPECT_TRUE(view.itemIsLastChildOfAncestor(32, 3));
}

TEST(OutlineModelEmpty, NoDataSourceOrNoItemsGiveNoRows)
{
    TestOutlineView view;
    EXPECT_TRUE(view.rowModel().empty());
    EXPECT_EQ(view.indexOfItem(1), -1);
    EXPECT_EQ(view.entryForIndex(0), nullptr);
    FakeOutlineDataSource empty;
    QWidget visibleArea;
    visibleArea.resize(200, 150);
    view.setParent(&visibleArea);
    view.setDataSource(&empty);
    EXPECT_TRUE(view.rowModel().empty());
    EXPECT_EQ(view.size(), QSize(200, 150)) << "the view fills the visible area";
    // The view is declared before visibleArea, so visibleArea is destroyed first and would delete
    // the view as its child, although the view lives on the stack. Detaching it prevents that.
    view.setParent(nullptr);
}

TEST(OutlineEntry, EqualityAndDescription)
{
    FakeOutlineDataSource source = FakeOutlineDataSource::standard();
    TestOutlineView view;
    view.setDataSource(&source);
    // Kept across the reload and the collapse, to set an old entry against the newer one for the
    // same item.
    const auto before = view.entryForItem(13);
    view.reloadData();
    const auto after = view.entryForItem(13);
    EXPECT_NE(before.get(), after.get());
    EXPECT_TRUE(*before == *after) << "same row, same item";
    EXPECT_EQ(before->hash(), after->hash());
    view.collapseItem(1, false);
    // The collapse hides 13 and turns its index into -1, while the kept entry still has row 3.
    // Equality needs both the row and the item to match.
    EXPECT_FALSE(*view.entryForItem(13) == *before) << "the row differs";
    EXPECT_EQ(view.entryForItem(13)->description(), QStringLiteral("-1 : 13"));
    // A default entry has index -1 and no item, and its description must cope with that.
    EXPECT_EQ(OrvAltOutlineViewEntry().description(), QStringLiteral("-1 : undescribable item"));
}

}  // namespace
