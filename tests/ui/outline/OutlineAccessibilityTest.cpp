/*
 * Checks what assistive tools read from the outline through QAccessible. One view over the
 * standard tree is queried for its tree element, and the element of one row is then followed
 * through a selection, a change of row class and a reload. The steps build on each other, so their
 * order matters.
 */
#include "FakeOutlineDataSource.h"

#include <gtest/gtest.h>

#include <QAccessible>

using tovratest::FakeOutlineDataSource;
using tovratest::TestOutlineView;

namespace {

struct LabelledRow : tovratest::TestRowView {
    QString accessibilityLabelForEntry(const OrvAltOutlineViewEntry* entry) const override
    {
        return QStringLiteral("Cue %1").arg(entry->item());
    }
};

TEST(OutlineAccessibility, TheViewIsATreeOfItsRows)
{
    FakeOutlineDataSource source = FakeOutlineDataSource::standard();
    TestOutlineView view;
    view.setName(QStringLiteral("Cue list"));
    view.setDataSource(&source);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    EXPECT_EQ(tree->text(QAccessible::Name), QStringLiteral("Cue list"));
    EXPECT_EQ(tree->childCount(), 9);
    // Positions count from 0 over the rows 1, 11, 12, 13, so this is item 13.
    QAccessibleInterface* row = tree->child(3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::TreeItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Unknown table row"));
    EXPECT_EQ(tree->indexOfChild(row), 3);
    EXPECT_EQ(row->parent(), tree);
    EXPECT_TRUE(view.accessibilitySelectedRows().empty());

    view.selectItem(13);
    EXPECT_TRUE(row->state().selected);
    EXPECT_EQ(view.accessibilitySelectedRows(), (std::vector<QAccessibleInterface*>{row}));
    EXPECT_TRUE(tree->child(0)->state().expanded);
    EXPECT_TRUE(tree->child(2)->state().collapsed) << "12, a collapsed group";

    // The element fetched earlier answers with the new label, so its name follows the row class in
    // use.
    view.setRowViewClass(std::make_shared<OrvAltOutlineRowViewClassOf<LabelledRow>>());
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Cue 13"));

    // A reload makes new entries: the old rows' elements go with them.
    const QAccessible::Id before = QAccessible::uniqueId(row);
    // The id is taken first because row dangles after this call; the selection of item 13 carries
    // over to its new element.
    view.reloadData();
    EXPECT_EQ(QAccessible::accessibleInterface(before), nullptr);
    EXPECT_EQ(tree->child(3)->text(QAccessible::Name), QStringLiteral("Cue 13"));
    EXPECT_TRUE(tree->child(3)->state().selected);
}

}  // namespace
