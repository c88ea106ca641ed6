#include "log/TovraWarning.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// A source that fills in what a test tells it to, and counts how often it is asked.
class FakeSource : public TovraWarningSource {
public:
    QString warningSourceID() const override { return id; }
    void fillInDetailsForWarning(TovraWarning& warning) override
    {
        ++asked;
        if (!simple.isEmpty()) {
            warning.setSimpleDescription(simple);
        }
        if (!detail.isEmpty()) {
            warning.setDetailDescription(detail);
        }
        if (!icon.isEmpty()) {
            warning.setIconName(icon);
        }
    }
    QString warningSourceNameForWarning(const TovraWarning& warning) const override
    {
        return QStringLiteral("%1 for %2").arg(id).arg(warning.code());
    }

    QString id = QStringLiteral("S1");
    QString simple;
    QString detail;
    QString icon;
    int asked = 0;
};

TovraWarningPtr warningFrom(const std::shared_ptr<FakeSource>& source, unsigned category, unsigned code)
{
    TovraWarningPtr warning = TovraWarning::create();
    warning->setSource(source);
    warning->setCategory(category);
    warning->setCode(code);
    return warning;
}

TEST(TovraWarning, FillsInOnceFromTheSourceOnFirstRead)
{
    auto source = std::make_shared<FakeSource>();
    source->simple = QStringLiteral("Missing cue target.");
    source->detail = QStringLiteral("Assign a target cue to this cue.");
    const TovraWarningPtr warning = warningFrom(source, 1, 75);
    EXPECT_EQ(warning->sourceID(), QStringLiteral("S1"));
    EXPECT_EQ(source->asked, 0) << "nothing is filled in before a text is read";

    tovratest::LogCapture log;
    EXPECT_EQ(warning->iconName(), QStringLiteral("status-broken"));
    EXPECT_EQ(warning->simpleDescription(), QStringLiteral("Missing cue target."));
    EXPECT_EQ(warning->detailDescription(), QStringLiteral("Assign a target cue to this cue."));
    EXPECT_EQ(source->asked, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(warning->sourceName(), QStringLiteral("S1 for 75"));
}

TEST(TovraWarning, IconFollowsTheCategoryUnlessTheSourceSetsOne)
{
    const std::pair<unsigned, const char*> cases[] = {
        {1, "status-broken"}, {2, "status-broken"}, {3, ""}, {4, "status-warned"},
        {5, "status-flagged"}, {9, "status-warned"}, {12, "status-warned"}, {7, ""},
    };
    auto source = std::make_shared<FakeSource>();
    source->simple = QStringLiteral("text");
    for (const auto& [category, icon] : cases) {
        SCOPED_TRACE(category);
        EXPECT_EQ(warningFrom(source, category, 1)->iconName(), QString::fromLatin1(icon));
    }
    source->icon = QStringLiteral("custom");
    EXPECT_EQ(warningFrom(source, 1, 1)->iconName(), QStringLiteral("custom"));
}

TEST(TovraWarning, UnhandledCodesAndLostSourcesGetTheFallbackAndALogLine)
{
    auto source = std::make_shared<FakeSource>();
    const TovraWarningPtr unknown = warningFrom(source, 4, 1234);
    tovratest::LogCapture log;
    EXPECT_EQ(unknown->simpleDescription(), QStringLiteral("Unhandled warning."));
    EXPECT_EQ(unknown->detailDescription(), QStringLiteral("Code 1234"));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().front().startsWith(QStringLiteral("Unhandled TovraWarning code <TovraWarning ")));
    EXPECT_TRUE(log.messages().front().endsWith(QStringLiteral(": 1234.")));
    unknown->simpleDescription();
    EXPECT_EQ(log.messages().size(), 1) << "filled in once, logged once";

    // Only one of the two texts set is handled: no fallback.
    source->detail = QStringLiteral("only a detail");
    EXPECT_EQ(warningFrom(source, 4, 2)->simpleDescription(), QString());

    const TovraWarningPtr orphan = warningFrom(source, 5, 68);
    source.reset();
    EXPECT_EQ(orphan->simpleDescription(), QStringLiteral("Unhandled warning."));
    EXPECT_EQ(orphan->iconName(), QStringLiteral("status-flagged"));
    EXPECT_EQ(orphan->sourceName(), QString());
    EXPECT_EQ(orphan->sourceID(), QStringLiteral("S1")) << "the ID taken when the source was set stays";
}

TEST(TovraWarning, CopiesAreIndependentAndJoinTheSameParent)
{
    auto source = std::make_shared<FakeSource>();
    const TovraWarningPtr parent = TovraWarning::create();
    const TovraWarningPtr original = warningFrom(source, 1, 78);
    original->setUserInfo(QStringLiteral("cue.basics"));
    original->setParentWarning(parent);

    TovraWarningPtr copy = original->copy();
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->source(), original->source());
    EXPECT_EQ(copy->sourceID(), QStringLiteral("S1"));
    EXPECT_EQ(copy->category(), 1u);
    EXPECT_EQ(copy->code(), 78u);
    EXPECT_EQ(copy->userInfo(), QVariant(QStringLiteral("cue.basics")));
    EXPECT_EQ(copy->parentWarning(), parent);
    EXPECT_EQ(parent->childWarnings().size(), 2);

    copy->setCode(79);
    EXPECT_EQ(original->code(), 78u);

    // Children are held weakly: a released copy leaves the set, so does a cleared parent.
    copy.reset();
    EXPECT_EQ(parent->childWarnings(), QList<TovraWarningPtr>{original});
    original->setParentWarning(nullptr);
    EXPECT_TRUE(parent->childWarnings().isEmpty());
    EXPECT_TRUE(original->copy()->childWarnings().isEmpty());
}

}  // namespace
