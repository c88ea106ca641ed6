/*
 * Drives a pop-up button, a tab bar, a path control and a table through simulated clicks,
 * accessibility actions and direct calls, then checks widget state and what the delegates
 * recorded. The tab and path delegates append to vectors or counters, so a test can check how
 * often and in what order a callback came. They live on the test's stack after the view they
 * serve, and are detached before the test returns. The table test needs a shown, active window,
 * because it depends on an editor taking keyboard focus.
 */
#include "core/OrvAlias.h"
#include "ui/kit/controls/TabBarView.h"
#include "ui/kit/controls/TovraButtons.h"
#include "ui/kit/controls/TovraPathControlView.h"
#include "ui/kit/controls/TovraPopUpButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

TEST(TovraPopUpButtonTest, MixedEntryIsInsertedOnceDisabledAndRemovedAgain)
{
    TovraPopUpButton popup;
    popup.addItems({QStringLiteral("Fade"), QStringLiteral("Stop"), QStringLiteral("Pause")});
    popup.setCurrentIndex(1);
    popup.setHasMixedValues(true);
    // The repeated call must change nothing: three titles plus one mixed entry give 4, not 5.
    popup.setHasMixedValues(true);
    EXPECT_EQ(popup.count(), 4);
    EXPECT_TRUE(popup.hasMixedValues());
    // The mixed entry goes in front, so "Fade" moves from index 0 to 1 while the selection lands
    // on the new entry.
    EXPECT_EQ(popup.mixedValueItemIndex(), 0);
    EXPECT_EQ(popup.itemText(0), QStringLiteral("(mixed)"));
    EXPECT_EQ(popup.currentIndex(), 0);
    EXPECT_FALSE(popup.validateItem(0));
    EXPECT_TRUE(popup.validateItem(1));
    // The disabled flag is read from the model as well as from validateItem(), and the assertion
    // stops the test before a failed cast is dereferenced.
    auto* items = qobject_cast<QStandardItemModel*>(popup.model());
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->item(0)->isEnabled());

    popup.setHasMixedValues(false);
    EXPECT_EQ(popup.count(), 3);
    EXPECT_FALSE(popup.hasMixedValues());
    EXPECT_EQ(popup.itemText(0), QStringLiteral("Fade"));
    // Off again when already off: nothing removed.
    popup.setHasMixedValues(false);
    EXPECT_EQ(popup.count(), 3);
}

// Reads selectedTab() inside the callback, so the recorded number also proves that the bar updates
// its selection before it tells the delegate.
class RecordingTabDelegate : public TabBarViewDelegate {
public:
    void tabBarViewClicked(TabBarView* bar) override { selections.push_back(bar->selectedTab()); }
    std::vector<long> selections;
};

TEST(TabBarViewTest, ClicksSelectFirstAndOnlyChangesAreReported)
{
    TabBarView bar;
    bar.resize(301, 24);
    RecordingTabDelegate delegate;
    bar.setDelegate(&delegate);
    // Titles are marked before any tab exists; a tab added later with a matching title must still
    // come out highlighted.
    bar.setHighlightedTitles({QStringLiteral("Triggers")});
    for (const char* title : {"Basics", "Triggers", "Levels"}) {
        bar.addTabWithTitle(QString::fromUtf8(title), 80);
    }
    EXPECT_EQ(bar.widthOfTabs(), 240.0);
    EXPECT_TRUE(bar.tabAtIndex(1)->isHighlighted());
    EXPECT_EQ(bar.tabAtIndex(-1), nullptr);
    EXPECT_EQ(bar.tabAtIndex(3), nullptr);
    // Full width shares out 301 pixels instead of using the requested 80 per tab: 301 / 3 is 100
    // with 1 left over, and the last tab takes the extra pixel, so it starts at 200 and is 101
    // wide.
    bar.setFullWidthTabs(true);
    EXPECT_EQ(bar.tabAtIndex(2)->geometry(), QRect(200, 0, 101, 24));

    // A click that leaves the selection as it was is not reported.
    QTest::mouseClick(bar.tabAtIndex(0), Qt::LeftButton);
    EXPECT_TRUE(delegate.selections.empty());
    // Disabling a tab does not block its selection here: the click on tab 2 still selects and
    // reports it.
    bar.tabAtIndex(2)->setTabEnabled(false);
    QTest::mouseClick(bar.tabAtIndex(2), Qt::LeftButton);
    EXPECT_EQ(delegate.selections, std::vector<long>{2});
    EXPECT_EQ(bar.tabAtIndex(2)->accessibilityLabel(), QStringLiteral("Levels, selected"));
    EXPECT_TRUE(bar.tabAtIndex(1)->accessibilityPerformPress());
    EXPECT_EQ(delegate.selections, (std::vector<long>{2, 1}));

    // Index 7 is past the last tab, 2. It is neither clamped nor ignored, but leaves no tab
    // selected.
    bar.setSelectedTab(7);
    for (long i = 0; i < bar.tabCount(); ++i) {
        EXPECT_FALSE(bar.tabAtIndex(i)->isSelected());
    }
    // The delegate is declared after the bar and so is destroyed first; detaching it keeps the bar
    // from holding a dangling pointer.
    bar.setDelegate(nullptr);
}

class PathDelegate : public TovraPathControlViewDelegate {
public:
    void pathControlViewGotFileAtURL(TovraPathControlView*, const QUrl& url) override { chosen.push_back(url); }
    void pathControlViewDidClearURL(TovraPathControlView*) override { ++clears; }
    QString helpLabelText(TovraPathControlView*) override { return QStringLiteral("Drop an image"); }
    std::vector<QUrl> chosen;
    int clears = 0;
};

TEST(TovraPathControlViewTest, StatesButtonsAndClearing)
{
    TovraPathControlView view;
    view.resize(300, 24);
    PathDelegate delegate;
    view.setDelegate(&delegate);
    view.setUseLoadButton(true);
    view.setUseClearButton(true);
    // Refreshed once the delegate and both buttons are set, since the label text comes from the
    // delegate and its offset depends on the buttons.
    view.refreshView();
    EXPECT_EQ(view.helpLabel()->text(), QStringLiteral("Drop an image"));
    EXPECT_EQ(view.helpLabelLeading(), 96);
    EXPECT_FALSE(view.loadButton()->isEnabled());  // no file types yet
    EXPECT_FALSE(view.clearButton()->isEnabled());

    view.setFileTypes({QStringLiteral("image/*")});
    EXPECT_TRUE(view.loadButton()->isEnabled());
    // A path that does not exist still counts as a value: the control shows it as missing and lets
    // the user clear it.
    view.setAlias(OrvAlias::aliasWithPath(QStringLiteral("/nonexistent/show/backdrop.png")));
    EXPECT_EQ(view.state().kind, TovraPathControlState::MissingFile);
    EXPECT_EQ(view.helpLabel()->text(), QStringLiteral("/nonexistent/show/backdrop.png (missing)"));
    EXPECT_TRUE(view.clearButton()->isEnabled());
    view.clearButton()->click();
    EXPECT_EQ(delegate.clears, 1);

    // The file types are still set, so the load button is now off purely because the whole control
    // is.
    view.setControlEnabled(false);
    EXPECT_FALSE(view.loadButton()->isEnabled());
    EXPECT_FALSE(view.clearButton()->isEnabled());
    view.setUseLoadButton(false);
    // Without the load button the label moves from 96 to 25, so that button accounts for 71 pixels
    // of the offset.
    EXPECT_EQ(view.helpLabelLeading(), 25);
    view.setDelegate(nullptr);
}

}  // namespace

#include <QAccessible>

namespace {

TEST(TabBarViewTest, TabsReadAsButtonsAndPressLikeAClick)
{
    TabBarView bar;
    bar.resize(200, 24);
    RecordingTabDelegate delegate;
    bar.setDelegate(&delegate);
    bar.addTabWithTitle(QStringLiteral("Basics"), 100);
    bar.addTabWithTitle(QStringLiteral("Levels"), 100);
    QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(bar.tabAtIndex(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->role(), QAccessible::Button);
    EXPECT_EQ(tab->text(QAccessible::Name), QStringLiteral("Levels"));
    ASSERT_NE(tab->actionInterface(), nullptr);
    // The accessibility press must take the same route as a mouse click, delegate call included.
    // The name is then read again from the same interface, so it has to follow the current
    // selection.
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(delegate.selections, std::vector<long>{1});
    EXPECT_EQ(tab->text(QAccessible::Name), QStringLiteral("Levels, selected"));
    bar.setDelegate(nullptr);
}

}  // namespace

#include "ui/kit/TovraColor.h"
#include "ui/kit/controls/OrvTableViews.h"

#include <QLineEdit>

namespace {

// Whether a cell editor is open in the table.
bool isEditing(const QAbstractItemView& view)
{
    // Lets pending events run first, so that an editor just opened or closed has reached its final
    // state.
    QApplication::processEvents();
    for (const QLineEdit* editor : view.viewport()->findChildren<QLineEdit*>()) {
        // A closed editor is hidden at once but deleted later, so it can still be found as a
        // child; visibility is what tells the two apart.
        if (editor->isVisible()) {
            return true;
        }
    }
    return false;
}

TEST(OrvTableViewTest, EditingStartsOnDoubleClickOrOnAnyClickWithClickThrough)
{
    OrvTableView table;
    table.resize(300, 200);
    QStandardItemModel model(2, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Main L/R")));
    model.setItem(1, 0, new QStandardItem(QStringLiteral("Monitors")));
    table.setModel(&model);
    table.show();
    table.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&table));
    // visualRect() gives viewport coordinates, which is why the clicks below are sent to the
    // viewport and not to the table.
    const QPoint cell = table.visualRect(model.index(1, 0)).center();
    QWidget* viewport = table.viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell);
    EXPECT_EQ(table.currentIndex(), model.index(1, 0));
    EXPECT_FALSE(isEditing(table));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell);
    EXPECT_TRUE(isEditing(table));
    // Escape has to reach the editor itself, which holds the focus while a cell is being edited.
    if (QWidget* editor = QApplication::focusWidget()) {
        QTest::keyClick(editor, Qt::Key_Escape);
    }
    EXPECT_FALSE(isEditing(table));

    // From here a single click opens the editor, but it still needs a row under it.
    table.setClickThroughFirstResponder(true);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));  // below the rows
    EXPECT_FALSE(isEditing(table));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, table.visualRect(model.index(0, 0)).center());
    EXPECT_TRUE(isEditing(table));
}

TEST(OrvTableRowDelegateTest, SelectionColourFollowsParityAndEmphasis)
{
    // Row -1 stands for no row and takes the light colour like even rows; it must not be counted
    // as odd.
    EXPECT_EQ(OrvTableRowDelegate::selectionColor(-1, true), OrvColors::lightSelectedRowColor());
    EXPECT_EQ(OrvTableRowDelegate::selectionColor(2, true), OrvColors::lightSelectedRowColor());
    EXPECT_EQ(OrvTableRowDelegate::selectionColor(3, true), OrvColors::darkSelectedRowColor());
    EXPECT_EQ(OrvTableRowDelegate::selectionColor(3, false), OrvColors::darkSecondarySelectedRowColor());
}

}  // namespace
