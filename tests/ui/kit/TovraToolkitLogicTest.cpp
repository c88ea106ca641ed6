/*
 * Tests the decisions behind several small controls as plain objects and static functions, without
 * showing a window. The largest part follows the hot key capture through focus, key-down, key-up
 * and resign, where the answer to each step tells the view what to do next. The others feed tables
 * of inputs to functions that return a finished result: spoken durations, tab positions, the look
 * of a path control, accepted files and rounded refresh rates.
 */
#include "core/OrvAlias.h"
#include "ui/kit/controls/OrvTableViews.h"
#include "ui/kit/controls/TabBarView.h"
#include "ui/kit/controls/TovraPathControlState.h"
#include "ui/kit/text/TovraHotKeyCapture.h"
#include "ui/kit/OrvSmallViews.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The result of fromQt is unwrapped without a check, so use this only with keys that it can
// translate.
OrvKeyEvent keyEvent(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    return OrvKeyEvent::fromQt(qtKey, modifiers, text).value();
}

// These keys steer the field or stop the show, so each returns its own result and leaves no trace:
// no binding, no capture in progress, and a key-up that does not end editing.
TEST(TovraHotKeyCaptureTest, KeysThatMoveEndOrPanicAreNeverRecorded)
{
    using Result = TovraHotKeyCapture::KeyDownResult;
    struct Case {
        const char* name;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool shiftTab;
        Result expected;
    };
    const Case cases[] = {
        {"tab", Qt::Key_Tab, {}, QStringLiteral("\t"), false, Result::SelectNext},
        {"shift-tab", Qt::Key_Backtab, Qt::ShiftModifier, QStringLiteral("\t"), true, Result::SelectPrevious},
        {"escape", Qt::Key_Escape, {}, QString(QChar(0x1B)), false, Result::Panic},
        {"return", Qt::Key_Return, {}, QStringLiteral("\r"), false, Result::EndEditing},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, QString(QChar(3)), false, Result::EndEditing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TovraHotKeyCapture capture;
        capture.becomeFocused();
        EXPECT_EQ(capture.keyDown(keyEvent(c.qtKey, c.modifiers, c.text), c.shiftTab), c.expected);
        EXPECT_TRUE(capture.key().isEmpty());
        EXPECT_FALSE(capture.isCapturingHotKey());
        // The release of the same key still arrives afterwards. A true here would end the editing
        // a second time.
        EXPECT_FALSE(capture.keyUp());
    }
}

// Recording takes two steps: key-down stores the key, and only key-up reports that editing is
// over.
TEST(TovraHotKeyCaptureTest, OnePressAndReleaseRecordsAndEndsEditing)
{
    TovraHotKeyCapture capture;
    capture.becomeFocused();
    EXPECT_EQ(capture.keyDown(keyEvent(Qt::Key_G, Qt::ShiftModifier, QStringLiteral("g"))),
              TovraHotKeyCapture::KeyDownResult::Recorded);
    // The text is a small g, so shift has to come from the modifiers and not from the letter.
    EXPECT_TRUE(capture.key().shift());
    // Between key-down and key-up the view keeps the focus.
    EXPECT_TRUE(capture.isCapturingHotKey());
    EXPECT_FALSE(capture.canResign());
    EXPECT_TRUE(capture.keyUp());
    EXPECT_TRUE(capture.canResign());
}

// A refused key passes through the same down and up steps as a recorded one, so the field does not
// stay stuck in editing. Only the stored binding is left alone.
TEST(TovraHotKeyCaptureTest, RefusedKeyKeepsTheBindingButStillEndsEditing)
{
    TovraHotKeyCapture capture;
    capture.becomeFocused();
    capture.keyDown(keyEvent(Qt::Key_A, {}, QStringLiteral("a")));
    capture.keyUp();
    const OrvHotKey before = capture.key();
    EXPECT_EQ(capture.keyDown(keyEvent(Qt::Key_Up, {}, QString())), TovraHotKeyCapture::KeyDownResult::Refused);
    EXPECT_EQ(capture.key(), before);
    EXPECT_TRUE(capture.keyUp());
}

// Backspace has two meanings, chosen by whether a binding exists. Pressing it twice therefore
// first clears the old key and then binds backspace itself.
TEST(TovraHotKeyCaptureTest, DeleteClearsASetBindingAndIsRecordedOnAnEmptyOne)
{
    TovraHotKeyCapture capture;
    capture.becomeFocused();
    capture.keyDown(keyEvent(Qt::Key_A, {}, QStringLiteral("a")));
    capture.keyUp();
    // Stops the test if the setup failed, since on an empty field the next key would take the
    // other branch.
    ASSERT_FALSE(capture.key().isEmpty());
    // Clearing also returns Recorded, so a caller has to look at key() to learn whether a binding
    // is left.
    EXPECT_EQ(capture.keyDown(keyEvent(Qt::Key_Backspace, {}, QString(QChar(8)))),
              TovraHotKeyCapture::KeyDownResult::Recorded);
    capture.keyUp();
    EXPECT_TRUE(capture.key().isEmpty());
    EXPECT_EQ(capture.keyDown(keyEvent(Qt::Key_Backspace, {}, QString(QChar(8)))),
              TovraHotKeyCapture::KeyDownResult::Recorded);
    EXPECT_FALSE(capture.key().isEmpty());
}

// displayText answers in two parts, the text and whether it is a placeholder. With focus the field
// is blank, ready for a key, and recording one replaces the mixed state for good.
TEST(TovraHotKeyCaptureTest, MixedShowsPlaceholderOnlyWhileUnfocusedAndEndsWithARecordedKey)
{
    TovraHotKeyCapture capture;
    capture.setHasMixedValues(true);
    bool placeholder = false;
    EXPECT_EQ(capture.displayText(&placeholder), QStringLiteral("(mixed)"));
    EXPECT_TRUE(placeholder);
    capture.becomeFocused();
    EXPECT_EQ(capture.displayText(&placeholder), QString());
    EXPECT_FALSE(placeholder);
    capture.keyDown(keyEvent(Qt::Key_B, {}, QStringLiteral("b")));
    capture.keyUp();
    // Comes after keyUp, because the field may not give up the focus while a key is held.
    capture.resign();
    EXPECT_FALSE(capture.hasMixedValues());
    EXPECT_EQ(capture.displayText(&placeholder), capture.key().displayString());
    EXPECT_FALSE(placeholder);
}

TEST(OrvAccessibilitySecondsFormatterTest, SpeaksDurations)
{
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5 seconds"},   {1.0, "1 second"},     {10.0, "10 seconds"},   {61.25, "1 minute 1.25 seconds"},
        {120.0, "2 minutes"},   {60.0, "1 minute"},    {60.0004, "1 minute"},  {0.0, "0"},
        {-5.0, "0"},            {0.05, "0.05 seconds"}, {125.5, "2 minutes 5.5 seconds"}, {3600.0, "60 minutes"},
    };
    for (const auto& [seconds, spoken] : cases) {
        EXPECT_EQ(OrvAccessibilitySecondsFormatter::accessibilityFormatSeconds(seconds), QString::fromUtf8(spoken))
            << seconds;
    }
}

// Each tab gets the width divided by the count, rounded down, and the last one also takes the
// remainder. For 301 and 3 that is 100, 100 and 101; for 7 and 4 it is 1, 1, 1 and 4. A count of 0
// must give an empty list and not a division by zero.
TEST(TabBarViewLayoutTest, FullWidthTabsCoverTheBarExactly)
{
    struct Case {
        int width;
        int count;
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {301, 3, {{0, 100}, {100, 100}, {200, 101}}},
        {300, 3, {{0, 100}, {100, 100}, {200, 100}}},
        {7, 4, {{0, 1}, {1, 1}, {2, 1}, {3, 4}}},
        {500, 1, {{0, 500}}},
        {500, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabBarView::fullWidthLayout(c.width, c.count), c.expected) << c.width << "/" << c.count;
    }
}

// The kind depends on whether there is an alias and whether its file exists, so a real file and a
// path that was never created are both needed.
TEST(TovraPathControlStateTest, ShowsNoFileFileAndMissingFile)
{
    QTemporaryDir folder;
    const QString present = folder.filePath(QStringLiteral("backdrop.png"));
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    // Lies in the same new folder, so nothing can exist under this name by chance.
    const QString gone = folder.filePath(QStringLiteral("gone.png"));

    struct Case {
        const char* name;
        std::shared_ptr<OrvAlias> alias;
        bool remote;
        bool enabled;
        TovraPathControlState::Kind kind;
        QString helpText;
        bool clearEnabled;
        bool loadEnabled;
    };
    // The help text says that a file is missing only when the control is not remote. Disabling
    // turns off both buttons but changes neither the kind nor the text.
    const Case cases[] = {
        {"no alias", nullptr, false, true, TovraPathControlState::NoFile, QStringLiteral("Drop an image here"), false, true},
        {"file", OrvAlias::aliasWithPath(present), false, true, TovraPathControlState::File, QString(), true, false},
        {"missing", OrvAlias::aliasWithPath(gone), false, true, TovraPathControlState::MissingFile, gone + QStringLiteral(" (missing)"), true, true},
        {"missing, remote", OrvAlias::aliasWithPath(gone), true, true, TovraPathControlState::MissingFile, gone, true, true},
        {"missing, disabled", OrvAlias::aliasWithPath(gone), false, false, TovraPathControlState::MissingFile, gone + QStringLiteral(" (missing)"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TovraPathControlState::Inputs inputs;
        inputs.alias = c.alias;
        inputs.isRemote = c.remote;
        inputs.enabled = c.enabled;
        // Both are set for every row, so a hidden load button can only be due to the file being
        // present.
        inputs.useLoadButton = true;
        inputs.hasFileTypes = true;
        inputs.delegateHelpText = QStringLiteral("Drop an image here");
        const TovraPathControlState state = TovraPathControlState::describe(inputs);
        EXPECT_EQ(state.kind, c.kind);
        EXPECT_EQ(state.clearButtonEnabled, c.clearEnabled);
        // With a file shown, the help text and the load button are hidden, so the values in the
        // table for them are not compared.
        if (c.kind == TovraPathControlState::File) {
            EXPECT_FALSE(state.helpLabelVisible);
            EXPECT_FALSE(state.loadButtonVisible);
            EXPECT_EQ(state.url.toLocalFile(), present);
        } else {
            EXPECT_TRUE(state.helpLabelVisible);
            EXPECT_TRUE(state.loadButtonVisible);
            EXPECT_EQ(state.helpText, c.helpText);
            EXPECT_EQ(state.loadButtonEnabled, c.loadEnabled);
        }
    }
}

TEST(TovraPathControlStateTest, AcceptsFilesByLowercasedExtension)
{
    const QStringList images{QStringLiteral("image/*")};
    EXPECT_TRUE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/photo.PNG")), images));
    EXPECT_TRUE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/a.jpg")), images));
    EXPECT_FALSE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/photo")), images));
    EXPECT_FALSE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/song.wav")), images));
    EXPECT_FALSE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/photo.png")), {}));
    EXPECT_TRUE(TovraPathControlState::shouldAcceptFileURL(QUrl::fromLocalFile(QStringLiteral("/show/photo.png")),
                                                           {QStringLiteral("image/png")}));
}

// Rates very close to a whole number are shown as that number: 59.994 becomes 60, where two
// decimals would give 59.99. The broadcast rate 59.94 is 0.06 away and must keep its decimals, so
// the two stay distinct.
TEST(OrvUIExtensionsTest, RefreshRatesRoundAsShown)
{
    const std::pair<double, double> cases[] = {{59.999, 60.0}, {59.994, 60.0}, {29.97, 29.97}, {59.94, 59.94}, {60.004, 60.0}};
    for (const auto& [rate, shown] : cases) {
        EXPECT_DOUBLE_EQ(OrvUIExtensions::roundedRefreshRate(rate), shown) << rate;
    }
}

}  // namespace
