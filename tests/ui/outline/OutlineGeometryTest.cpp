/*
 * Checks where the outline view puts its rows, which of them get a row view, and what it paints.
 * The plain tests ask an unshown view for indexes, rectangles and colours, or render it to an
 * image. The ScrolledOutline tests show the view in a scroll area and follow row views as they are
 * reused, invalidated or kept for editing; they call updateVisibleRowViews to carry out pending
 * work at a known moment. The last tests cover the row, image and highlight views and the focus
 * helpers on their own.
 */
#include "FakeOutlineDataSource.h"

#include "support/LogCapture.h"
#include "ui/outline/OrvNSView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <limits>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;
using tovratest::TestRowView;

namespace {

TEST(OutlineGeometry, RowsAndPoints)
{
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(10);
    TestOutlineView view;
    view.setDataSource(&source);
    // The index is not limited to the ten rows: y 9600 answers 400. Negative and NaN values give
    // row 0, and values too large for the integer give its maximum, since converting such a double
    // directly is undefined behaviour in C++.
    const std::pair<double, std::int64_t> points[] = {
        {-5, 0}, {0, 0}, {23.9, 0}, {24, 1}, {24 * 7, 7}, {24 * 400, 400},
        {std::nan(""), 0}, {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
        {1e300, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [y, row] : points) {
        SCOPED_TRACE(y);
        EXPECT_EQ(view.indexForPoint(QPointF(3, y)), row);
    }
    EXPECT_EQ(view.rectOfIndex(3), QRectF(0, 72, 300, 24));
    EXPECT_EQ(view.rectOfIndex(12), QRectF(0, 288, 300, 24)) << "past the last row too";
    EXPECT_EQ(view.rectOfIndex(-1), QRectF());
    // An item that is not in the tree has no row and gets an empty rectangle.
    EXPECT_EQ(view.rectOfItem(999), QRectF());

    EXPECT_EQ(view.height(), 240);
    view.setRowsOfSpaceAtBottom(3);
    // Ten rows and three of space need (10 + 3) * 24 = 312 points.
    EXPECT_GE(view.height(), 312);
    view.setRowsOfSpaceAtBottom(-2);
    EXPECT_EQ(view.rowsOfSpaceAtBottom(), 3) << "a negative count is ignored";
}

TEST(OutlineGeometry, ARowLayoutThatCannotBeMadeIsLoggedAndLeavesNoRows)
{
    // A row class whose factory fails; its nib name is what the logged message has to quote.
    struct Missing : OrvAltOutlineRowViewClass {
        std::unique_ptr<OrvAltOutlineRowView> makeRowView() const override { return nullptr; }
        QString nibName() const override { return QStringLiteral("CueRow"); }
    };
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(5);
    TestOutlineView view;
    // Capturing starts before the row class is set, so the message can't be missed.
    tovratest::LogCapture log;
    view.setRowViewClass(std::make_shared<Missing>());
    view.setDataSource(&source);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Could not load row nib named 'CueRow'.")));
    EXPECT_EQ(view.rowView(), nullptr);
    EXPECT_EQ(view.indexForPoint(QPointF(0, 500)), 0) << "every point is row 0";
    EXPECT_TRUE(view.visibleRowViews().empty());
    view.click(0);
    EXPECT_EQ(view.selectedRows(), (std::vector<std::int64_t>{0})) << "a click still selects on mouse-up";
}

// A hundred rows, 2400 points, behind a sight of 120. The scroll area owns the view once setWidget
// has taken it. The source is declared before the area and is therefore destroyed after it, so the
// view never outlives its data.
class ScrolledOutline : public ::testing::Test {
protected:
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(100);
    QScrollArea area;
    TestOutlineView* view = new TestOutlineView;

    void SetUp() override
    {
        ASSERT_TRUE(tovratest::showInScrollArea(area, view, source, QSize(300, 120)));
        view->updateVisibleRowViews();
    }
};

TEST_F(ScrolledOutline, OnlyTheRowsInSightHaveRowViewsAndScrollingMovesOne)
{
    // Rows 0 to 4 fill the sight and row 5 begins right at its edge at y 120; touching is enough
    // to get a row view.
    EXPECT_EQ(view->visibleRowViews().size(), 6u) << "rows 0 to 5 touch the 120 points in sight";
    EXPECT_EQ(view->height(), 2400);
    OrvAltOutlineRowView* first = view->visibleRowViews().at(0);
    // The counter is static and shared by all test row views, so differences are compared, not
    // totals.
    const int before = TestRowView::entriesSet;
    const std::size_t pooled = view->rowViewPoolSize();
    // The sight is now 24 to 144. Row 0 ends at its upper edge and gives up its view, and row 6,
    // starting at 144, takes it over.
    area.verticalScrollBar()->setValue(24);
    view->updateVisibleRowViews();
    EXPECT_EQ(TestRowView::entriesSet - before, 1) << "only the row coming into sight is configured";
    EXPECT_EQ(view->visibleRowViews().count(0), 0u);
    EXPECT_EQ(view->visibleRowViews().at(6), first) << "the row view that left is reused";
    EXPECT_EQ(first->geometry(), QRect(0, 144, view->width(), 24));
    EXPECT_EQ(first->entry()->item(), 7u);
    EXPECT_EQ(view->rowViewPoolSize(), pooled) << "none made, none left over";
}

TEST_F(ScrolledOutline, AReloadKeepsTheScrollPosition)
{
    area.verticalScrollBar()->setValue(240);
    // Dropping ten items leaves 90 * 24 = 2160 points, so offset 240 is still within the scroll
    // range and row 10 stays at the top.
    source.children[0].resize(90);
    view->reloadData();
    EXPECT_EQ(view->height(), 2160);
    EXPECT_EQ(area.verticalScrollBar()->value(), 240);
    EXPECT_EQ(view->y(), -240);
    EXPECT_EQ(view->visibleRowViews().count(10), 1u);
    EXPECT_EQ(view->visibleRowViews().count(0), 0u);
}

TEST_F(ScrolledOutline, InvalidatingOneRowReconfiguresOnlyItsRowView)
{
    const int before = TestRowView::entriesSet;
    view->updateVisibleRowViews();
    EXPECT_EQ(TestRowView::entriesSet, before) << "nothing pending, nothing done";
    // The rectangle shares its edges with rows 2 and 4, yet neither of them is configured again.
    view->setNeedsDisplayInRect(view->rectOfIndex(3));
    view->updateVisibleRowViews();
    EXPECT_EQ(TestRowView::entriesSet - before, 1);
}

TEST_F(ScrolledOutline, ScrollingHelpersBringRowsIntoSight)
{
    EXPECT_TRUE(view->entryIsInVisibleRect(view->entryForIndex(4).get()));
    EXPECT_FALSE(view->entryIsInVisibleRect(view->entryForIndex(5).get())) << "row 5 starts where the sight ends";
    view->scrollItemToVisible(11);  // row 10, below the sight: its bottom at the bottom
    // The bottom of row 10 is at 264, and 264 - 120 = 144.
    EXPECT_EQ(area.verticalScrollBar()->value(), 24 * 11 - 120);
    view->scrollItemToVisible(2);  // above: its top at the top
    EXPECT_EQ(area.verticalScrollBar()->value(), 24);
    view->scrollItemToMiddle(51);
    // The middle of row 50 is at 1212; less half the sight, that is 1152.
    EXPECT_EQ(area.verticalScrollBar()->value(), 24 * 50 + 12 - 60);
    // Down-arrow from the last row in sight keeps the new row in sight.
    view->selectItem(51);
    // The sight ends at 1272, which is the bottom of row 52. The first two steps stay inside it
    // and the other three, to rows 53, 54 and 55, have to scroll.
    for (int i = 0; i < 5; ++i) {
        view->selectNext(false);
    }
    EXPECT_TRUE(view->entryIsInVisibleRect(view->lastSelectedEntry().get()));
    EXPECT_EQ(view->selectedItem(), 56u);
}

// A row with a name field that editing focuses.
struct EditableRow : TestRowView {
    // The row is the field's parent and deletes it.
    QLineEdit* field = new QLineEdit(this);
    EditableRow() { field->setGeometry(100, 2, 100, 20); }
    void editValueForKey(const QString& key) override
    {
        if (key == QLatin1String("name")) {
            field->setFocus();
        }
    }
};

TEST_F(ScrolledOutline, ARowBeingEditedKeepsItsViewUntilTheOutlineTakesTheFocus)
{
    view->setRowViewClass(std::make_shared<OrvAltOutlineRowViewClassOf<EditableRow>>());
    // Qt gives a widget the keyboard focus only in the active window, so the window is activated
    // before the focus is set.
    QApplication::setActiveWindow(&area);
    view->setFocus();
    view->editItem(3, QStringLiteral("name"));
    ASSERT_EQ(view->activeRowViews().size(), 1u);
    auto* editing = static_cast<EditableRow*>(view->activeRowViews().front());
    ASSERT_TRUE(editing->field->hasFocus());
    EXPECT_FALSE(editing->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the field";
    EXPECT_EQ(view->visibleRowViews().count(2), 0u) << "the active view stands in for row 2";

    // The reload replaces the entries and the scrolling moves the sight, but the view being edited
    // must survive both, or the typing would lose its field. Row 2 gets no second row view
    // meanwhile.
    view->reloadData();
    area.verticalScrollBar()->setValue(24);
    view->cleanUpActiveViews();
    view->updateVisibleRowViews();
    ASSERT_EQ(view->activeRowViews().size(), 1u);
    EXPECT_EQ(view->activeRowViews().front(), editing);
    EXPECT_EQ(view->visibleRowViews().count(2), 0u);

    QTest::keyClicks(editing->field, QStringLiteral("Intro"));
    // Aborting throws the typed text away but leaves the row active; that ends with the change of
    // focus further down.
    view->abortEditing();
    EXPECT_EQ(editing->field->text(), QString());

    // The row ends its editing: the outline view takes the focus a moment later.
    editing->makeOutlineViewFirstResponder();
    EXPECT_TRUE(editing->isActive());
    // Waiting runs the event loop, which the delayed change of focus needs. Cleaning up comes
    // after it, because the row counts as active until then.
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->hasFocus(); }));
    EXPECT_FALSE(editing->isActive());
    view->cleanUpActiveViews();
    view->updateVisibleRowViews();
    EXPECT_TRUE(view->activeRowViews().empty());
    EXPECT_EQ(view->visibleRowViews().count(2), 1u) << "a pooled row view shows row 2 again";
    view->editItem(999, QStringLiteral("name"));
    EXPECT_TRUE(view->activeRowViews().empty()) << "not a row";
}

TEST(OutlineDrawing, StripesSelectionAndDividingLines)
{
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(5);
    TestOutlineView view;
    view.setDataSource(&source);
    const QColor even(30, 30, 30);
    const QColor odd(40, 40, 40);
    const QColor line(200, 0, 0);
    const QColor selection(0, 0, 200);
    view.setBackgroundColor(even);
    view.setAlternatingRowColor(odd);
    view.setDividingLineColor(line);
    // Both selection colours are the same, so the pixels don't depend on whether the view has the
    // focus.
    view.setSelectedButNotMainColor(selection);
    view.setSelectedColor(selection);
    view.setAllowsMultipleSelection(true);
    view.selectItem(3);  // row 2
    view.setRowsOfSpaceAtBottom(2);
    // Made after the rows of space are set, as the image takes the view's height and the samples
    // at y 130 and 154 lie below the five rows.
    QImage image(view.size(), QImage::Format_ARGB32);
    view.render(&image);
    const auto at = [&image](int y) { return image.pixelColor(150, y); };
    EXPECT_EQ(at(10), even);
    EXPECT_EQ(at(30), odd);
    // Row 1 covers y 24 to 47, so its dividing line is the last pixel; likewise 71 for row 2 and
    // 95 for row 3.
    EXPECT_EQ(at(47), line) << "the line under row 1";
    EXPECT_EQ(at(60), selection);
    EXPECT_EQ(at(71), selection) << "the row ending the selection fills its height, with no line";
    EXPECT_EQ(at(95), line);
    EXPECT_EQ(at(24 * 5 + 10), odd) << "the rows of space are striped like rows";
    EXPECT_EQ(at(24 * 6 + 10), even);

    // Two selected rows: the first is not the end of the selection and keeps its line.
    view.selectItems({4}, true);
    // Item 4 in row 3 now ends the selection, so the line moves to y 71 and the one at 95
    // disappears.
    view.render(&image);
    EXPECT_EQ(at(71), line);
    EXPECT_EQ(at(95), selection);
}

TEST(OutlineDrawing, RowColours)
{
    FakeOutlineDataSource source = FakeOutlineDataSource::flat(3);
    TestOutlineView view;
    view.setDataSource(&source);
    // The stripe follows from the row number alone; no entry is needed, which lets empty space be
    // striped too.
    EXPECT_EQ(view.colorForEntry(nullptr, 1), view.alternatingRowColor());
    EXPECT_EQ(view.colorForEntry(nullptr, 2), view.backgroundColor());
    view.setIncreaseContrast(true);
    EXPECT_FLOAT_EQ(view.colorForEntry(nullptr, 1).alphaF(), 0.6f);

    const auto entry = view.entryForIndex(0);
    EXPECT_EQ(view.selectedColorForEntry(entry.get(), 0), std::nullopt);
    view.selectItem(1);
    EXPECT_EQ(view.selectedColorForEntry(entry.get(), 0), view.selectedButNotMainColor()) << "not focused";
    view.highlightItems({1});
    view.setHighlightColor(QColor::fromHsvF(0.5f, 0.5f, 0.5f, 0.6f));
    // Item 1 is both selected and highlighted, with no colour set for that, so one is derived: the
    // value rises from 0.5 to 0.6 and the alpha stays.
    const QColor brighter = *view.selectedColorForEntry(entry.get(), 0);
    EXPECT_NEAR(brighter.valueF(), 0.6, 0.01);
    EXPECT_NEAR(brighter.alphaF(), 0.6, 0.01);
    // A colour set explicitly takes precedence over the derived one.
    view.setSelectedHighlightColor(QColor(Qt::green));
    EXPECT_EQ(view.selectedColorForEntry(entry.get(), 0), QColor(Qt::green));
}

TEST(OutlineRowViews, ImagesFitWithoutGrowingAndRowsLetClicksThrough)
{
    // 64 by 32 shrinks by 20/64 to 20 by 10 and is centred with (20 - 10) / 2 = 5 above it.
    // Smaller images keep their size, and one without width yields an empty rectangle.
    const struct {
        QSizeF image;
        QRectF drawn;
    } cases[] = {
        {{64, 32}, {0, 5, 20, 10}},
        {{10, 10}, {5, 5, 10, 10}},
        {{7, 7}, {7, 7, 7, 7}},  // 6.5 rounds away from zero
        {{0, 10}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvAltOutlineRowImageView::imageRect(QRectF(0, 0, 20, 20), c.image), c.drawn);
    }
    OrvAltOutlineRowView row;
    EXPECT_EQ(row.accessibilityLabelForEntry(nullptr), QStringLiteral("Unknown table row"));
    EXPECT_EQ(row.rowIndex(), -1);
    // Clicks pass through an ordinary row to the outline view behind it; a row locked active takes
    // them itself.
    EXPECT_TRUE(row.testAttribute(Qt::WA_TransparentForMouseEvents));
    row.setLockedActive(true);
    EXPECT_FALSE(row.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(row.isActive());
    OrvAltOutlineRowHighlightView highlight;
    highlight.setColor(QColor(10, 20, 30));
    EXPECT_EQ(highlight.strokeColor(), QColor(10, 20, 30));
    // rgb() leaves the alpha out, so this compares the colour alone; the fill has a quarter of
    // full opacity.
    EXPECT_EQ(highlight.fillColor().rgb(), QColor(10, 20, 30).rgb());
    EXPECT_NEAR(highlight.fillColor().alphaF(), 0.25, 0.01);
}

TEST(OrvNSViewHelpers, FirstResponderAndAbortingEdits)
{
    // The tree is window, row, then field and nested, with nestedField inside nested. The window
    // owns them all through Qt's parent links.
    QWidget window;
    auto* row = new QWidget(&window);
    auto* field = new QLineEdit(row);
    auto* nested = new QWidget(row);
    auto* nestedField = new QLineEdit(nested);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    field->setFocus();
    EXPECT_TRUE(OrvNSView::containsFirstResponder(row));
    // A widget that has the focus itself counts as containing it.
    EXPECT_TRUE(OrvNSView::containsFirstResponder(field));
    EXPECT_FALSE(OrvNSView::containsFirstResponder(nested));
    // The search goes up through nested, so any ancestor counts and not just the direct parent.
    EXPECT_TRUE(OrvNSView::isContainedInSuperview(nestedField, row));
    EXPECT_FALSE(OrvNSView::isContainedInSuperview(row, nested));
    EXPECT_FALSE(OrvNSView::isContainedInSuperview(row, nullptr));

    QTest::keyClicks(field, QStringLiteral("abc"));
    ASSERT_EQ(field->text(), QStringLiteral("abc"));
    // The field is a direct child of row, so it is found, emptied and loses the focus.
    EXPECT_TRUE(OrvNSView::abortEditing(row));
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(field->hasFocus());

    nestedField->setFocus();
    EXPECT_FALSE(OrvNSView::abortEditing(row)) << "only direct subviews are searched";
    EXPECT_TRUE(nestedField->hasFocus());
}

}  // namespace
