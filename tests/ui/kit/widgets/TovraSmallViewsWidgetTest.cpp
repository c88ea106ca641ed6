/*
 * Checks small views and controls, from alerts, sprite animation and split views to sliders,
 * progress bars and steppers, mostly by comparing geometry or state with numbers worked out by
 * hand. Many tests read computed values without showing a window; those that need input send
 * simulated mouse or key events. Time-dependent code is kept short by a high frame rate or by
 * passing elapsed time in directly. A modal alert is answered by a callback queued before the
 * alert opens.
 */
#include "core/OrvNotificationCenter.h"
#include "support/LogCapture.h"
#include "ui/kit/OrvProgressViews.h"
#include "ui/kit/OrvSmallViews.h"
#include "ui/kit/TovraColorWell.h"
#include "ui/kit/controls/TovraButtons.h"
#include <QPainter>
#include "ui/kit/text/OrvTextFields.h"
#include "ui/kit/text/TovraTextField.h"
#include "ui/kit/text/TovraTextView.h"
#include "core/OrvUndoManager.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

TEST(OrvAlertTest, OneButtonAlertAnswersTheFirstButton)
{
    // The alert call below blocks until it is answered, so the click is queued beforehand and runs
    // once the alert's own event loop is turning. Without it the test would hang.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                EXPECT_EQ(box->buttons().size(), 1);
                box->buttons().constFirst()->click();
            }
        }
    });
    EXPECT_EQ(OrvAlert::runAlertWithMessage(QStringLiteral("The audio device is gone."), QString(), QStringLiteral("OK")),
              OrvAlert::firstButtonReturn);
    // Unlike the call above, this one hands back the box without running it, and the test deletes
    // it.
    QMessageBox* two = OrvAlert::alertWithMessage(QStringLiteral("Save?"), QStringLiteral("Unsaved changes."),
                                                  QStringLiteral("Save"), QStringLiteral("Cancel"), OrvAlert::Warning);
    ASSERT_EQ(two->buttons().size(), 2);
    int responses = 0;
    for (QAbstractButton* button : two->buttons()) {
        // Adding up the responses makes the check independent of the order in which the box lists
        // its buttons.
        responses += OrvAlert::responseForButton(two, button);
    }
    EXPECT_EQ(responses, 1000 + 1001);
    delete two;
}

TEST(OrvAnimatedImageViewTest, FrameCountComesFromTheImageName)
{
    OrvAnimatedImageView view;
    QImage strip(16, 128, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    // The digits at the end of the name give the number of frames: a strip 128 high divided by 8
    // yields frames of 16 by 16.
    view.setImage(strip, QStringLiteral("spinner-8"));
    EXPECT_EQ(view.spriteCount(), 8u);
    EXPECT_FLOAT_EQ(view.fps(), 8.0f);
    EXPECT_EQ(view.spriteSize(), QSizeF(16, 16));
    // Capturing starts after the good image was set, so any message found comes from the name
    // without a number.
    tovratest::LogCapture log;
    view.setImage(strip, QStringLiteral("spinner"));
    EXPECT_EQ(view.spriteCount(), 0u);
    EXPECT_FALSE(log.messages().isEmpty());
}

TEST(OrvAnimatedImageViewTest, TwoCyclesShowSeventeenFramesAndRestOnTheFirst)
{
    OrvAnimatedImageView view;
    QImage strip(4, 32, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    view.setImage(strip, QStringLiteral("dots-8"));
    // A high frame rate keeps the test short; the loop below waits at most 200 times 5 ms, about a
    // second, so a stuck animation fails instead of hanging.
    view.setFps(1000.0f);
    view.animate(2);
    view.animate(5);  // ignored while playing
    for (int i = 0; i < 200 && view.isAnimating(); ++i) {
        QTest::qWait(5);
    }
    EXPECT_FALSE(view.isAnimating());
    // Two cycles of 8 frames make 16, and the return to the first frame is the 17th. Had the
    // second animate() call counted, the number would be higher.
    EXPECT_EQ(view.framesShown(), 17u);
    EXPECT_EQ(view.shownFrame(), 0u);
}

TEST(TovraLineViewTest, NarrowViewsAreVertical)
{
    TovraLineView thin(QRect(0, 0, 1, 30));
    EXPECT_TRUE(thin.isVertical());
    EXPECT_EQ(thin.lineRect(), QRect(0, 0, 1, 30));
    // A view 3 wide and 30 high still counts as horizontal, so the direction does not come from
    // comparing the sides. Its line is the bottom row, y 30 - 1 = 29.
    TovraLineView wide(QRect(0, 0, 3, 30));
    EXPECT_TRUE(wide.isHorizontal());
    EXPECT_EQ(wide.lineRect(), QRect(0, 29, 3, 1));
}

TEST(OrvUIExtensionsTest, TabIndexAndContentsEnabled)
{
    QTabWidget tabs;
    // With no tabs there is no index to give, and the largest qint64 is returned instead of -1.
    EXPECT_EQ(OrvUIExtensions::selectedTabViewIndex(&tabs), std::numeric_limits<qint64>::max());
    tabs.addTab(new QWidget, QStringLiteral("One"));
    EXPECT_EQ(OrvUIExtensions::selectedTabViewIndex(&tabs), 0);

    QWidget container;
    auto* field = new TovraTextField(&container);
    auto* inner = new QWidget(&container);
    // Placed one level deeper, so the calls below must walk the whole widget tree and not just the
    // direct children.
    auto* deep = new OrvTextField(inner);
    OrvUIExtensions::setContentsEnabled(&container, false);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(deep->isEnabled());
    OrvUIExtensions::setContentsEditable(&container, false);
    EXPECT_TRUE(deep->isReadOnly());
    EXPECT_FALSE(field->isEditable());
}

TEST(TovraSplitViewTest, DividerDoubleClickReportsItsIndex)
{
    TovraSplitView split(Qt::Horizontal);
    // Three panes of 100 plus two dividers of 1 make 302, so setSizes() fits without rescaling.
    // Divider 1 then starts at 100 + 1 + 100 = 201.
    split.resize(302, 100);
    for (int i = 0; i < 3; ++i) {
        split.addWidget(new QWidget);
    }
    split.setSizes({100, 100, 100});
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    // Three panes have dividers 0 and 1. Index 2 gives an empty rectangle and position -1.
    EXPECT_EQ(split.rectForDividerAtIndex(2), QRect());
    EXPECT_EQ(split.positionOfDividerAtIndex(2), -1);
    EXPECT_EQ(split.positionOfDividerAtIndex(1), 201);
    // A 1-point divider is hit 2.5 points either side.
    EXPECT_EQ(split.dividerIndexAtPoint(QPoint(203, 50)), 1);
    EXPECT_EQ(split.dividerIndexAtPoint(QPoint(150, 50)), -1);

    std::vector<int> reported;
    auto observer = OrvNotificationCenter::defaultCenter().addObserver(
        TovraSplitView::dividerDoubleClickNotificationName(), &split,
        [&](const OrvNotification& note) { reported.push_back(note.userInfo.value(QStringLiteral("NSSplitViewDividerIndex")).toInt()); });
    QTest::mouseDClick(&split, Qt::LeftButton, {}, QPoint(203, 50));
    EXPECT_EQ(reported, std::vector<int>{1});
}

TEST(TovraSliderTest, EmptyRangePutsTheKnobAtTheStart)
{
    // An empty range must give 0 instead of dividing by zero. The next case is (75 - 50) / (100 -
    // 50) = 0.5.
    EXPECT_FLOAT_EQ(TovraSlider::percentForValue(5, 3, 3), 0.0f);
    EXPECT_FLOAT_EQ(TovraSlider::percentForValue(75, 50, 100), 0.5f);
    TovraSlider slider(Qt::Horizontal);
    slider.resize(115, 20);
    slider.setRange(0, 100);
    slider.setValue(100);
    // At the maximum the knob starts at 100 in a slider 115 wide, which leaves 15 pixels for the
    // knob itself.
    EXPECT_EQ(slider.knobRect().x(), 100);
}

TEST(TovraButtonTest, DefaultButtonGetsTheBlueOverlayUnlessDisabled)
{
    TovraButton button(QStringLiteral("OK"));
    button.setDefault(true);
    EXPECT_TRUE(button.look().overlay.isValid());
    // The button is still the default one, but being disabled wins: the overlay goes, and fill and
    // stroke fade to 0.4.
    button.setEnabled(false);
    const TovraButton::Look disabled = button.look();
    EXPECT_FALSE(disabled.overlay.isValid());
    EXPECT_NEAR(disabled.fill.alphaF(), 0.4, 0.01);
    EXPECT_NEAR(disabled.stroke.alphaF(), 0.4, 0.01);
}

TEST(TovraButtonTest, InstaClickActsOnThePress)
{
    TovraButton button(QStringLiteral("GO"));
    button.setInstaClick(true);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The release must not add the usual click on top of the one already sent by the press.
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(TovraTextFieldTest, HelpSuffixesAndSizeHint)
{
    EXPECT_EQ(TovraTextField::helpSuffixForValueType(TovraTextField::CueNumberValue), QStringLiteral("cue-number"));
    EXPECT_EQ(TovraTextField::helpSuffixForValueType(TovraTextField::DecibelValue), QStringLiteral("decibel"));
    EXPECT_TRUE(TovraTextField::helpSuffixForValueType(9).isEmpty());
    TovraTextField plain;
    TovraTextField wide;
    wide.setInsetX(10);
    // Compared with an untouched field, so that font and style sizes cancel out and the inset
    // alone makes the difference.
    EXPECT_EQ(wide.sizeHint().width() - plain.sizeHint().width(), 14);
}

TEST(TovraTextViewTest, DeleteOnMixedTextClearsItAndUndoBringsItBack)
{
    // Declared before the view, so it is destroyed after it and needs no detaching.
    OrvUndoManager undo;
    undo.setGroupsByEvent(false);
    TovraTextView view;
    view.resize(200, 60);
    view.setUndoManager(&undo);
    view.setString(QStringLiteral("note on 60"));
    view.setHasMixedValues(true);
    EXPECT_TRUE(view.string().isEmpty());
    EXPECT_EQ(view.placeholderString(), QStringLiteral("(mixed)"));
    // The key goes to the inner text widget, which is the one that handles typing. As the mixed
    // view shows no text, the key's effect is to end the mixed state.
    QTest::keyClick(view.textView(), Qt::Key_Backspace);
    EXPECT_FALSE(view.hasMixedValues());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Typing"));
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(view.hasMixedValues());
}

TEST(OrvSearchFieldTest, RefusesFocusUntilAllowed)
{
    OrvSearchField field;
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
    field.setAllowsFirstResponder(true);
    EXPECT_EQ(field.focusPolicy(), Qt::StrongFocus);
}

TEST(TovraColorWellTest, SwatchIsInsetFiveAndAHalf)
{
    TovraColorWell well;
    well.resize(44, 24);
    // 5.5 off each side of 44 by 24 leaves 33 by 13.
    EXPECT_EQ(well.swatchRect(), QRectF(5.5, 5.5, 33, 13));
}

TEST(OrvProgressViewsTest, BarGeometryForShortAndTallHosts)
{
    const auto low = OrvAsyncProgressViewController::geometryForHost(QSizeF(300, 40));
    // A host only 40 high is filled edge to edge with square corners, while the tall one below
    // gets a rounded bar inset by 20 on the left and right: 800 - 40 = 760.
    EXPECT_EQ(low.rect, QRectF(0, 0, 300, 40));
    EXPECT_FLOAT_EQ(low.cornerRadius, 0.0f);
    EXPECT_TRUE(low.fillsHost);
    const auto tall = OrvAsyncProgressViewController::geometryForHost(QSizeF(800, 600));
    // 272.5 + 15 from the bottom edge in the platform's coordinates.
    EXPECT_EQ(tall.rect, QRectF(20, 600 - 287.5 - 55, 760, 55));
    EXPECT_FLOAT_EQ(tall.cornerRadius, 11.0f);
}

TEST(OrvProgressViewsTest, WorkNearlyDoneBeforeTheDelayNeverShows)
{
    QWidget host;
    host.resize(400, 300);
    OrvAsyncProgressViewController controller;
    controller.setTarget(200.0f);
    controller.startInView(&host, 1.0f);
    ASSERT_NE(controller.view(), nullptr);
    controller.setDoubleValue(100.0);
    EXPECT_FLOAT_EQ(controller.view()->progress(), 0.5f);
    // After stop() the test passes the elapsed seconds to refresh() itself, so nothing depends on
    // real time. At 0.5 the bar is still hidden; at exactly the delay of 1.0 it appears.
    controller.view()->stop();
    controller.view()->refresh(0.5);
    EXPECT_FALSE(controller.view()->isShowingBar());
    controller.view()->refresh(1.0);
    EXPECT_TRUE(controller.view()->isShowingBar());

    controller.startInView(&host, 1.0f);
    controller.view()->stop();
    // 190 of 200 is 95 percent, reached before the delay is over. The refresh at 0.5 sees this,
    // and the bar then stays hidden even at 1.5, past the delay.
    controller.setDoubleValue(190.0);
    controller.view()->refresh(0.5);
    controller.view()->refresh(1.5);
    EXPECT_TRUE(controller.view()->isSkippingDrawing());
    EXPECT_FALSE(controller.view()->isShowingBar());
    controller.stop();
}

TEST(OrvProgressViewsTest, SimpleProgressWithoutARangeNeverShowsAndBarFillsValueOverMaximum)
{
    OrvSimpleProgress progress;
    // Equal minimum and maximum leave no range to show progress in, so the window stays closed.
    progress.setMinValue(5);
    progress.setMaxValue(5);
    progress.conditionallyShowWindow();
    EXPECT_FALSE(progress.isVisible());
    progress.setMaxValue(10);
    // Now there is a range, but the progress was closed first, and a later conditional show must
    // not open it again.
    progress.closeProgress();
    progress.conditionallyShowWindow();
    EXPECT_FALSE(progress.isVisible());

    TovraProgressBar bar;
    bar.resize(240, 40);
    bar.setMinValue(50);
    bar.setMaxValue(100);
    bar.setDoubleValue(75);
    // The fill is value over maximum, 75 / 100 = 0.75; the minimum is not subtracted, which would
    // give 0.5.
    EXPECT_DOUBLE_EQ(bar.filledRect().width(), bar.trackRect().width() * 0.75);
    // With the minimum equal to the maximum the bar has no track at all.
    bar.setMinValue(100);
    EXPECT_TRUE(bar.trackRect().isEmpty());
}

}  // namespace

namespace {

TEST(TovraStepperTest, HalvesStepAndDisabledDrawsAtHalfOpacity)
{
    TovraStepper stepper;
    stepper.resize(13, 22);
    stepper.setRange(0, 10);
    stepper.setValue(5);
    EXPECT_EQ(stepper.halfAtPoint(QPointF(6, 15)), TovraStepper::Half::Bottom);
    // At a height of 22 the halves meet at 11, so y 15 is in the lower one. The value falls from 5
    // to 4 on the press, before any release; the click at y 3 in the upper half brings it back to
    // 5.
    QTest::mousePress(&stepper, Qt::LeftButton, {}, QPoint(6, 15));
    EXPECT_TRUE(stepper.isHighlighted());
    EXPECT_EQ(stepper.pressedHalf(), TovraStepper::Half::Bottom);
    EXPECT_DOUBLE_EQ(stepper.value(), 4.0);
    QTest::mouseRelease(&stepper, Qt::LeftButton, {}, QPoint(6, 15));
    QTest::mouseClick(&stepper, Qt::LeftButton, {}, QPoint(6, 3));
    EXPECT_DOUBLE_EQ(stepper.value(), 5.0);
    stepper.setEnabled(false);
    EXPECT_DOUBLE_EQ(stepper.opacity(), 0.5);
}

TEST(OrvUIExtensionsTest, FlippedDrawingTurnsTheViewUpsideDown)
{
    QWidget parent;
    parent.resize(20, 20);
    auto* view = new QWidget(&parent);
    view->setGeometry(0, 0, 20, 20);
    auto* top = new QWidget(view);
    top->setGeometry(0, 0, 20, 5);
    // A plain child widget does not paint its own background by default, so without this the red
    // would never be drawn.
    top->setAutoFillBackground(true);
    QPalette red = top->palette();
    red.setColor(QPalette::Window, Qt::red);
    top->setPalette(red);
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        OrvUIExtensions::drawFlippedWithSubviews(view, painter, view->rect());
    }
    // The red strip covers rows 0 to 4 of a view 20 high; upside down it covers rows 15 to 19, so
    // row 18 is red and row 2 is not.
    EXPECT_EQ(image.pixelColor(10, 18), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(10, 2), QColor(Qt::red));
}

}  // namespace
