/*
 * Tests draggable number fields, plain text fields and a hot key field inside a real, active
 * window, so that focus, Tab and key events take their normal route. The fixture creates the
 * window with two fields and replaces the pointer warp with a recorder, which it removes again
 * after the test. Tests then press, move, type or undo, and compare the field's value with the
 * recorded signals and delegate calls. Widgets belong to the window and outlive the test body,
 * while delegates and undo managers are locals of that body, so they are detached at its end.
 */
#include "core/OrvNotificationCenter.h"
#include "core/OrvUndoManager.h"
#include "ui/kit/text/TovraDraggableTextField.h"
#include "ui/kit/text/TovraHotKeyTextView.h"
#include "ui/kit/text/TovraTextField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {

// allowDragging is the answer given when a drag is about to start; the counters show which
// callbacks followed.
class RecordingDelegate : public TovraDraggableTextFieldDelegate {
public:
    bool draggableTextFieldShouldBeginDragging(TovraDraggableTextField*) override { return allowDragging; }
    void draggableTextFieldDidBeginDragging(TovraDraggableTextField*) override { ++began; }
    void draggableTextFieldDidEndDragging(TovraDraggableTextField*) override { ++ended; }
    void draggableTextFieldDidSetObjectValue(TovraDraggableTextField*) override { ++valuesSet; }
    bool allowDragging = true;
    int began = 0;
    int ended = 0;
    int valuesSet = 0;
};

// A window with fields, shown and active, so that focus and key events behave as for a user.
class FieldWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        // Both fields are children of the window, which deletes them; the fixture must not.
        field = new TovraDraggableTextField(&window);
        field->setGeometry(20, 120, 80, 22);
        other = new TovraTextField(&window);
        other->setGeometry(120, 120, 80, 22);
        // Makes Tab in the draggable field land on the plain one, which the typing test relies on.
        QWidget::setTabOrder(field, other);
        window.show();
        window.activateWindow();
        // Without an active window, setFocus() does not give a field the focus, so the fixture
        // stops here instead of letting later checks fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The pointer warp is the platform's; the drag arithmetic must not depend on it.
        TovraDraggableTextField::setPointerWarpForTesting([this](const QPoint& global) { warps.push_back(global); });
    }
    // The hook is static and its lambda captures this fixture, so leaving it in place would let a
    // later drag call into a destroyed object.
    void TearDown() override { TovraDraggableTextField::setPointerWarpForTesting({}); }

    QWidget window;
    TovraDraggableTextField* field = nullptr;
    TovraTextField* other = nullptr;
    // Global positions the field asked the pointer to be moved to, in order.
    std::vector<QPoint> warps;
};

TEST_F(FieldWindow, DraggingALinearField200PixelsUpReadsThreeQuarters)
{
    RecordingDelegate delegate;
    field->setDraggableDelegate(&delegate);
    field->setFloatValue(0.5f);
    QSignalSpy actions(field, &TovraTextField::actionTriggered);
    const QPoint press = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, {}, press);
    // Up is negative y. 200 pixels add 0.25, so one pixel is worth 1/800 and the full range from 0
    // to 1 takes 800 pixels.
    QTest::mouseMove(field, press - QPoint(0, 200));
    EXPECT_FLOAT_EQ(field->floatValue(), 0.75f);
    EXPECT_TRUE(field->isDragging());
    EXPECT_EQ(delegate.began, 1);
    // The pointer is put back where it was pressed after every step.
    ASSERT_FALSE(warps.empty());
    EXPECT_EQ(warps.back(), field->mapToGlobal(press));
    QTest::mouseRelease(field, Qt::LeftButton, {}, press - QPoint(0, 200));
    EXPECT_FALSE(field->isDragging());
    // didDrag() stays true after the release, while isDragging() drops back to false.
    EXPECT_TRUE(field->didDrag());
    EXPECT_EQ(delegate.ended, 1);
    EXPECT_GE(actions.count(), 2);  // a step and the release
    EXPECT_FLOAT_EQ(field->floatValue(), 0.75f);
    field->setDraggableDelegate(nullptr);
}

TEST_F(FieldWindow, ShiftSlowsTheDragAndTheTopHolds)
{
    field->setFloatValue(0.5f);
    const QPoint press = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, {}, press);
    // 400 pixels at 1/800 each add 0.5, which takes the field from 0.5 exactly to its top value.
    QTest::mouseMove(field, press - QPoint(0, 400));
    EXPECT_FLOAT_EQ(field->floatValue(), 1.0f);
    QTest::mouseRelease(field, Qt::LeftButton, {}, press - QPoint(0, 400));

    field->setFloatValue(0.5f);
    QTest::mousePress(field, Qt::LeftButton, {}, press);
    // QTest::mouseMove() cannot carry modifier keys, so the event is built by hand. A move has no
    // button of its own, only the left one still held.
    QMouseEvent shifted(QEvent::MouseMove, QPointF(press - QPoint(0, 400)), QPointF(field->mapToGlobal(press - QPoint(0, 400))),
                        Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(field, &shifted);
    // Shift makes the drag five times slower: 400 / 800 / 5 is 0.1, added to the 0.5 at the press.
    EXPECT_NEAR(field->floatValue(), 0.6f, 1e-5);
    QTest::mouseRelease(field, Qt::LeftButton, {}, press);
}

TEST_F(FieldWindow, AltClickPutsUnityInAndStopsEditing)
{
    field->scale().setNegativeScaleValue(-60.0f);
    field->scale().setPositiveScaleValue(12.0f);
    // With turning off allowed, Alt-click works as a toggle: -12 goes to the bottom value -60, and
    // a second click from there goes to 0.
    field->scale().setCanBeTurnedOff(true);
    field->setFloatValue(-12.0f);
    field->setFocus();
    QSignalSpy actions(field, &TovraTextField::actionTriggered);
    QTest::mouseClick(field, Qt::LeftButton, Qt::AltModifier, field->rect().center());
    EXPECT_FLOAT_EQ(field->floatValue(), -60.0f);
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseClick(field, Qt::LeftButton, Qt::AltModifier, field->rect().center());
    EXPECT_FLOAT_EQ(field->floatValue(), 0.0f);
    EXPECT_GE(actions.count(), 2);
}

TEST_F(FieldWindow, TypingIntoALevelFieldCommitsOnReturnAndTabAndRevertsOnEscape)
{
    field->setScalingType(TovraDraggableScale::Decibel);
    field->scale().setNegativeScaleValue(-60.0f);
    field->scale().setPositiveScaleValue(12.0f);
    field->setFloatValue(0.0f);
    std::vector<float> committed;
    // Stores the value as it stands when the action fires, so the sizes below count commits and
    // the last entry shows what a receiver would read.
    QObject::connect(field, &TovraTextField::actionTriggered, field, [&] { committed.push_back(field->floatValue()); });

    // Takes the focus and selects the old text, so the typed characters replace it instead of
    // being added to it.
    field->selectText();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("-6"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_FLOAT_EQ(committed.back(), -6.0f);

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("-12"));
    // Tab both commits and moves the focus, yet must send one action, not a second one for the
    // focus loss.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(other->hasFocus());
    ASSERT_EQ(committed.size(), 2u);
    EXPECT_FLOAT_EQ(committed.back(), -12.0f);

    field->selectText();
    QTest::keyClicks(field, QStringLiteral("-3"));
    // Escape drops the typed -3 and goes back to the last committed value. Leaving the field
    // afterwards must not commit either, which the focus change below checks.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(committed.size(), 2u);
    EXPECT_FLOAT_EQ(field->floatValue(), -12.0f);
    other->setFocus();
    EXPECT_EQ(committed.size(), 2u);
}

TEST_F(FieldWindow, NonNumericKeysAreNotTyped)
{
    field->setDiscardsNonNumericInput(true);
    field->setText(QString());
    field->selectText();
    // The filter works on single characters and does not check that the result is a number: the x
    // is dropped, while the trailing plus stays.
    QTest::keyClicks(field, QStringLiteral("-1x2.5+"));
    EXPECT_EQ(field->text(), QStringLiteral("-12.5+"));
}

TEST_F(FieldWindow, MixedFieldSendsNothingAndTypingLeavesItWithOneTypingStep)
{
    OrvUndoManager undo;
    undo.setGroupsByEvent(false);
    other->setUndoManager(&undo);
    // A mixed field shows its marker as placeholder over empty text, so Return has no value to
    // send.
    other->setHasMixedValues(true);
    EXPECT_EQ(other->placeholderText(), QStringLiteral("(mixed)"));
    EXPECT_TRUE(other->text().isEmpty());
    QSignalSpy actions(other, &TovraTextField::actionTriggered);
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(actions.count(), 0);

    // Backspace has no text to delete here, but it still counts as typing: it ends the mixed state
    // and records one undo step that can bring it back.
    QTest::keyClick(other, Qt::Key_Backspace);
    EXPECT_FALSE(other->hasMixedValues());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Typing"));
    EXPECT_EQ(undo.undoStepCount(), 1u);
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(other->hasMixedValues());
    EXPECT_EQ(other->placeholderText(), QStringLiteral("(mixed)"));
    // The undo manager is a local and dies before the field does, so the field has to let go of
    // it.
    other->setUndoManager(nullptr);
}

TEST_F(FieldWindow, DraggingAMixedFieldLeavesTheMixedStateUndoably)
{
    OrvUndoManager undo;
    undo.setGroupsByEvent(false);
    field->setUndoManager(&undo);
    field->setHasMixedValues(true);
    const QPoint press = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, {}, press);
    // The first step of the drag is enough to end the mixed state, even before the button is
    // released.
    QTest::mouseMove(field, press - QPoint(0, 40));
    EXPECT_FALSE(field->hasMixedValues());
    QTest::mouseRelease(field, Qt::LeftButton, {}, press);
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(field->hasMixedValues());
    field->setUndoManager(nullptr);
}

TEST_F(FieldWindow, ArrowKeysGoToTheNeighbourOfAGrid)
{
    // Two by two; the lower right field sits one pixel off its column.
    auto* right = new TovraDraggableTextField(&window);
    // The grid has corners at x 20 and 120, y 20 and 60, next to the fixture's fields at y 120.
    // All positions are set before the first search, since neighbours are found by position.
    right->setGeometry(120, 20, 80, 22);
    auto* below = new TovraDraggableTextField(&window);
    below->setGeometry(20, 60, 80, 22);
    auto* diagonal = new TovraDraggableTextField(&window);
    diagonal->setGeometry(121, 60, 80, 22);
    auto* topLeft = new TovraDraggableTextField(&window);
    topLeft->setGeometry(20, 20, 80, 22);
    for (auto* f : {right, below, diagonal, topLeft}) {
        f->show();
        f->findNeighbors();
    }
    EXPECT_EQ(topLeft->rightNeighbor(), right);
    EXPECT_EQ(topLeft->bottomNeighbor(), below);  // nearer than the field at y 120
    EXPECT_EQ(right->leftNeighbor(), topLeft);
    // The field at x 121 misses the column at x 120 by a pixel and so is no neighbour below. The
    // fixture's plain field does stand at x 120, but is not picked either.
    EXPECT_EQ(right->bottomNeighbor(), nullptr);
    EXPECT_EQ(below->rightNeighbor(), diagonal);
    topLeft->selectText();
    QTest::keyClick(topLeft, Qt::Key_Down);
    EXPECT_TRUE(below->hasFocus());
    QTest::keyClick(below, Qt::Key_Left);  // nobody there: nothing moves
    EXPECT_TRUE(below->hasFocus());
}

TEST_F(FieldWindow, DelegateCanRefuseDragging)
{
    RecordingDelegate delegate;
    delegate.allowDragging = false;
    field->setDraggableDelegate(&delegate);
    field->setFloatValue(0.5f);
    const QPoint press = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, {}, press);
    // The same movement gives 0.75 when dragging is allowed; after a refusal neither the value nor
    // the began counter changes.
    QTest::mouseMove(field, press - QPoint(0, 200));
    QTest::mouseRelease(field, Qt::LeftButton, {}, press - QPoint(0, 200));
    EXPECT_FLOAT_EQ(field->floatValue(), 0.5f);
    EXPECT_EQ(delegate.began, 0);
    field->setDraggableDelegate(nullptr);
}

// Separate counters for before and after the change, so a test can tell that a key press caused
// one call of each.
class RecordingHotKeyDelegate : public TovraHotKeyTextViewDelegate {
public:
    void hotKeyWillChangeInView(TovraHotKeyTextView*) override { ++willChange; }
    void hotKeyDidChangeInView(TovraHotKeyTextView*) override { ++didChange; }
    int willChange = 0;
    int didChange = 0;
};

TEST_F(FieldWindow, HotKeyFieldRecordsOneKeyAndEscapePanics)
{
    auto* hotKey = new TovraHotKeyTextView(&window);
    hotKey->setGeometry(20, 200, 120, 22);
    hotKey->show();
    RecordingHotKeyDelegate delegate;
    hotKey->setHotKeyDelegate(&delegate);
    hotKey->setPlaceholderString(QStringLiteral("None"));
    EXPECT_EQ(hotKey->displayedText(), QStringLiteral("None"));

    int panics = 0;
    auto observer = OrvNotificationCenter::defaultCenter().addObserver(TovraHotKeyTextView::panicNotificationName(), nullptr,
                                                                       [&](const OrvNotification&) { ++panics; });
    hotKey->setFocus();
    // Escape is not recorded as a hot key: it posts the panic notification, and the field keeps
    // both its empty key and the focus.
    QTest::keyClick(hotKey, Qt::Key_Escape);
    EXPECT_EQ(panics, 1);
    EXPECT_TRUE(hotKey->key().isEmpty());
    EXPECT_TRUE(hotKey->hasFocus());

    // Press and release are sent separately, so that the capturing state in between can be
    // checked.
    QTest::keyPress(hotKey, Qt::Key_G);
    EXPECT_TRUE(hotKey->isCapturingHotKey());
    EXPECT_EQ(delegate.willChange, 1);
    EXPECT_EQ(delegate.didChange, 1);
    // Held down, a click elsewhere does not take the focus away.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(hotKey->hasFocus());
    // The release ends the capture and gives up the focus that the field held on to while the key
    // was down; the recorded key remains.
    QTest::keyRelease(hotKey, Qt::Key_G);
    EXPECT_FALSE(hotKey->hasFocus());
    EXPECT_FALSE(hotKey->key().isEmpty());

    hotKey->setFocus();
    QTest::keyPress(hotKey, Qt::Key_Up);  // refused: nothing told, editing still ends
    QTest::keyRelease(hotKey, Qt::Key_Up);
    EXPECT_EQ(delegate.didChange, 1);
    EXPECT_FALSE(hotKey->hasFocus());
    hotKey->setHotKeyDelegate(nullptr);
}

}  // namespace
