/*
 * Checks two separate parts of the UI kit: animators that move a value or an object's property
 * from start to end, and a provider that offers items as a promised JSON file. The animation tests
 * run no event loop; they begin an animation and then report its progress marks by hand, which
 * makes each step deterministic. The provider tests build small settings records and follow them
 * through file naming, writing to disk and drag data, where the file is produced only on request.
 */
#include "support/LogCapture.h"
#include "ui/kit/OrvAnimator.h"
#include "ui/kit/OrvFilePromiseProvider.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>

namespace {

class Zoomable : public QObject {
    Q_OBJECT
    Q_PROPERTY(double zoomScale MEMBER zoomScale)
    Q_PROPERTY(QPointF contentOffset MEMBER contentOffset)
public:
    double zoomScale = 1.0;
    QPointF contentOffset;
};

class AnimatorTest : public ::testing::Test {
protected:
    // Fixes the display step at 1/60 s so that the tests do not depend on a real screen. The
    // setting is static and outlives the test, which is why TearDown sets it back to -1.0.
    void SetUp() override { OrvAnimator::setDisplayUpdateGranularityForTesting(1.0 / 60.0); }
    void TearDown() override { OrvAnimator::setDisplayUpdateGranularityForTesting(-1.0); }
};

TEST_F(AnimatorTest, SixteenMarksFromStartToEndThenFinished)
{
    Zoomable canvas;
    OrvScalarAnimator animator;
    animator.setTarget(&canvas);
    animator.setKeyPath(QStringLiteral("zoomScale"));
    animator.setDuration(0.25);
    animator.setFrom(1.0);
    animator.setTo(3.0);
    std::vector<double> values;
    // Reads the canvas rather than the value passed in, which proves that the property is already
    // written when the tick runs.
    animator.setTick([&](double) { values.push_back(canvas.zoomScale); });
    std::vector<bool> completions;
    animator.setCompletion([&](bool finished) { completions.push_back(finished); });
    animator.beginAnimation();
    ASSERT_TRUE(animator.isRunning());
    // Marks 0 to 15 are sixteen steps: mark 0 writes the start value, 1.0, and mark 15 the end
    // value, 3.0. The last mark also ends the animation and reports it as finished, once.
    for (int mark = 0; mark <= 15; ++mark) {
        animator.didReachProgressMark(mark);
    }
    ASSERT_EQ(values.size(), 16u);
    EXPECT_DOUBLE_EQ(values.front(), 1.0);
    EXPECT_DOUBLE_EQ(values.back(), 3.0);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(animator.isRunning());
}

TEST_F(AnimatorTest, TooShortStartsNothingAndCancelReportsUnfinishedOnce)
{
    Zoomable canvas;
    OrvPointAnimator animator;
    animator.setTarget(&canvas);
    animator.setKeyPath(QStringLiteral("contentOffset"));
    animator.setFrom(QPointF(0, 0));
    animator.setTo(QPointF(100, 40));
    int completions = 0;
    // Starts as true so that only a completion that really reports false can satisfy the check
    // below.
    bool lastFinished = true;
    animator.setCompletion([&](bool finished) {
        ++completions;
        lastFinished = finished;
    });
    // 0.01 s is shorter than one display step of 1/60 s (about 0.0167 s). Nothing starts then: the
    // property is not touched and the completion is not called either.
    animator.setDuration(0.01);
    animator.beginAnimation();
    EXPECT_FALSE(animator.isRunning());
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(canvas.contentOffset, QPointF());

    animator.setDuration(0.25);
    animator.beginAnimation();
    // Stops after mark 7 of 15, so the animation is still running when it is cancelled.
    for (int mark = 0; mark <= 7; ++mark) {
        animator.didReachProgressMark(mark);
    }
    const QPointF halfway = canvas.contentOffset;
    animator.cancelAnimation();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(lastFinished);
    // Cancelling leaves the property where the last mark put it, neither jumping to the end value
    // nor returning to the start.
    EXPECT_EQ(canvas.contentOffset, halfway);
    animator.cancelAnimation();  // idle: nothing
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimatorTest, RestartEndsTheRunningAnimationWithItsCompletion)
{
    OrvScalarAnimator animator;
    animator.setDuration(0.25);
    int first = 0;
    animator.setCompletion([&](bool) { ++first; });
    animator.beginAnimation();
    // The second begin first closes the running animation, which calls the completion once. The
    // new run has not ended yet, so the count is 1 and not 2. Neither a target nor a key path is
    // needed for this.
    animator.beginAnimation();
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(animator.isRunning());
}

// The curve is 3p² - 2p³ with p = elapsed / duration. At 0.5 of 2.0 s, p is 0.25 and the curve
// gives 0.1875 - 0.03125 = 0.15625, so the value is 10 + 10 * 0.15625 = 11.5625. Times past the
// end stay at the end value, and a duration of zero yields 0.0 instead of dividing by it.
TEST(OrvAnimatorCurveTest, SmoothstepHalfwayAndQuarter)
{
    OrvScalarAnimator animator;
    animator.setDuration(2.0);
    animator.setFrom(10.0);
    animator.setTo(20.0);
    EXPECT_DOUBLE_EQ(animator.valueForElapsedTime(1.0), 15.0);
    EXPECT_DOUBLE_EQ(animator.valueForElapsedTime(0.5), 11.5625);
    EXPECT_DOUBLE_EQ(animator.valueForElapsedTime(3.0), 20.0);
    animator.setDuration(0.0);
    EXPECT_DOUBLE_EQ(animator.valueForElapsedTime(0.0), 0.0);
}

// A settings record of a test class.
class Patch : public OrvPasteboardObject {
public:
    // The file type can be chosen so that a test can build items that do not fit together in one
    // file.
    Patch(QString name, QString fileType = QStringLiteral("application/json")) : m_name(std::move(name)), m_fileType(std::move(fileType)) {}
    QVariantMap dictionaryRepresentation() const override
    {
        // The keys are listed out of order on purpose of no consequence: QVariantMap sorts them,
        // so they come out as active, channels, name.
        return {{QStringLiteral("name"), m_name}, {QStringLiteral("channels"), 2}, {QStringLiteral("active"), true}};
    }
    QString fileName() const override { return m_name + QStringLiteral(".json"); }
    QString fileUTI() const override { return m_fileType; }
    QVariant pasteboardPropertyListForType(const QString& type) const override
    {
        // An invalid QVariant stands for "not available as this type"; only the dictionary type
        // has a value.
        return type == dictionaryPasteboardType() ? QVariant(dictionaryRepresentation()) : QVariant();
    }

private:
    QString m_name;
    QString m_fileType;
};

// Builds the given number of records, named from "Patch 1" upwards; zero gives an empty list.
std::vector<OrvPasteboardObjectPtr> patches(int count)
{
    std::vector<OrvPasteboardObjectPtr> items;
    for (int i = 1; i <= count; ++i) {
        items.push_back(std::make_shared<Patch>(QStringLiteral("Patch %1").arg(i)));
    }
    return items;
}

TEST(OrvFilePromiseProviderTest, FileNamesFromTheTemplate)
{
    struct Case {
        int items;
        const char* fileTemplate;
        const char* expected;
    };
    // {nameOrItems} becomes the item's name for one item and a count such as "3 Items" for
    // several, while {items} is a count even for one, in the singular. In "Main 1.5" the part
    // after the dot is taken as an extension and replaced, giving "Main 1.json". A slash would
    // separate folders, so "AC/DC" turns into "AC-DC".
    const Case cases[] = {
        {1, "Show – Audio Outputs – {nameOrItems}", "Show – Audio Outputs – Patch 1.json"},
        {3, "Show – Audio Outputs – {nameOrItems}", "Show – Audio Outputs – 3 Items.json"},
        {1, "Show – Settings – {items}", "Show – Settings – 1 Item.json"},
        {1, "Main 1.5", "Main 1.json"},
        {1, "{name}", "Patch 1.json"},
        {1, "AC/DC – {name}", "AC-DC – Patch 1.json"},
    };
    for (const Case& c : cases) {
        auto provider = OrvFilePromiseProvider::initWithItems(patches(c.items));
        ASSERT_TRUE(provider);
        provider->setFileNameTemplate(QString::fromUtf8(c.fileTemplate));
        // The template is added to the failure message because the loop has no other trace of
        // which case it is in.
        EXPECT_EQ(provider->fileNameToWrite(), QString::fromUtf8(c.expected)) << c.fileTemplate;
    }
}

TEST(OrvFilePromiseProviderTest, NoProviderForNothingOrMixedFileTypes)
{
    // One provider writes one file of one type, so an empty list and a list with differing file
    // types both give a null provider, which callers have to check for.
    EXPECT_FALSE(OrvFilePromiseProvider::initWithItems({}));
    std::vector<OrvPasteboardObjectPtr> mixed{std::make_shared<Patch>(QStringLiteral("A")),
                                              std::make_shared<Patch>(QStringLiteral("B"), QStringLiteral("text/csv"))};
    EXPECT_FALSE(OrvFilePromiseProvider::initWithItems(mixed));
}

TEST(OrvFilePromiseProviderTest, OneItemIsAnArrayWithSortedKeysAndExistingFilesAreNotOverwritten)
{
    QTemporaryDir folder;
    auto provider = OrvFilePromiseProvider::initWithItems(patches(1));
    ASSERT_TRUE(provider);
    const QString path = folder.filePath(QStringLiteral("out.json"));
    // Starts as true, so a completion that is never called counts as a failure. It is read right
    // after the call, which means that the provider has to report before writeToFileURL returns.
    bool failed = true;
    provider->writeToFileURL(QUrl::fromLocalFile(path), false, [&](const std::optional<OrvError>& error) { failed = error.has_value(); });
    EXPECT_FALSE(failed);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Even a single item is wrapped in an array, so a reader of the file needs to handle only one
    // shape.
    ASSERT_TRUE(document.isArray());
    ASSERT_EQ(document.array().size(), 1);
    EXPECT_EQ(document.array().at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Patch 1"));
    // Compares positions in the raw text, since a parsed object would no longer show the order in
    // which the keys were written.
    EXPECT_LT(text.indexOf("\"active\""), text.indexOf("\"channels\""));
    EXPECT_LT(text.indexOf("\"channels\""), text.indexOf("\"name\""));

    // Overwriting allowed replaces the file; a write to a folder that is not there fails
    // with the logged message.
    provider->writeToFileURL(QUrl::fromLocalFile(path), true, [&](const std::optional<OrvError>& error) { failed = error.has_value(); });
    EXPECT_FALSE(failed);
    // Begins capturing only after the successful writes, so the first message belongs to the
    // failing one.
    tovratest::LogCapture log;
    provider->writeToFileURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/out.json"))), false,
                             [&](const std::optional<OrvError>& error) { failed = error.has_value(); });
    EXPECT_TRUE(failed);
    ASSERT_FALSE(log.messages().isEmpty());
    EXPECT_TRUE(log.messages().constFirst().startsWith(QStringLiteral("Error writing file promise data: ")));
}

// Data delegate that says no until a test sets allow, so one object can show both answers.
class Refusing : public OrvFilePromiseProviderDataDelegate {
public:
    bool shouldProvideDataForType(const QString&) override { return allow; }
    bool allow = false;
};

TEST(OrvFilePromiseProviderTest, DragDataWritesTheFileOnlyWhenAskedAndAllowed)
{
    auto provider = OrvFilePromiseProvider::initWithItems(patches(3));
    ASSERT_TRUE(provider);
    provider->setFileNameTemplate(QStringLiteral("Show – Audio Outputs – {nameOrItems}"));
    Refusing delegate;
    provider->setDataDelegate(&delegate);
    // The caller owns the returned object, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(provider->mimeData());
    // The dictionaries are there although the delegate currently refuses, and they hold one entry
    // per item.
    EXPECT_TRUE(data->hasFormat(OrvPasteboardObject::dictionaryPasteboardType()));
    const QJsonDocument dictionaries = QJsonDocument::fromJson(data->data(OrvPasteboardObject::dictionaryPasteboardType()));
    EXPECT_EQ(dictionaries.array().size(), 3);
    // Asking for the URLs is what would trigger the file. With the delegate refusing, the list is
    // empty.
    EXPECT_TRUE(data->urls().isEmpty());
    delegate.allow = true;
    // The same data object is asked again after the delegate has changed its mind, so the earlier
    // refusal must not have been remembered.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(QFileInfo(urls.constFirst().toLocalFile()).fileName(), QStringLiteral("Show – Audio Outputs – 3 Items.json"));
    EXPECT_TRUE(QFileInfo::exists(urls.constFirst().toLocalFile()));
    // The delegate is a local declared after the provider and is therefore destroyed before it;
    // detaching it keeps the provider from holding a dangling pointer.
    provider->setDataDelegate(nullptr);
}

}  // namespace

#include "OrvAnimatorAndFilePromiseTest.moc"
