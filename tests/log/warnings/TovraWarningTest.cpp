/*
 * Tests how a warning gets its texts, icon and help page, and how it is compared, copied and
 * archived. A fake source supplies the texts: a test sets its fields, builds a warning on it and
 * then reads the warning, and the first such read makes the warning ask the source and store the
 * answers. Fields changed after that read reach only warnings built or read later, so the order of
 * setup and reads matters. The help table needs no source, as it calls the lookup directly. The
 * archive tests send objects through the keyed archiver and back, and check what survives and what
 * is refused.
 */
#include "log/TovraWarning.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// A source that fills in what a test tells it to, and counts how often it is asked.
class FakeSource : public TovraWarningSource {
public:
    QString warningSourceID() const override { return id; }
    // A setter is called only for a field that is not empty, so a test decides which texts count
    // as set by the source. With all three fields empty the source is asked but sets nothing, and
    // the warning takes the fallback "Unhandled warning.".
    void fillInDetailsForWarning(TovraWarning& warning) override
    {
        // Counted before the fields are looked at, so a call that sets nothing counts as well.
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
    // Uses the code of the warning passed in, which shows that a warning hands itself over when
    // asked for the name: ID S1 and code 75 give "S1 for 75".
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

// The warning comes back unread, so its source has not been asked yet. The caller has to keep the
// source alive, because the warning does not: the orphan below loses its source once the test's
// pointer is reset.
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
    // Reading the icon is enough to run the fill-in, as the custom icon in the next test shows.
    // This source leaves the icon empty, so the one for category 1 comes out.
    EXPECT_EQ(warning->iconName(), QStringLiteral("status-broken"));
    EXPECT_EQ(warning->simpleDescription(), QStringLiteral("Missing cue target."));
    EXPECT_EQ(warning->detailDescription(), QStringLiteral("Assign a target cue to this cue."));
    EXPECT_EQ(source->asked, 1);
    EXPECT_TRUE(log.empty());
    // The name is asked from the source each time it can be reached and is empty once the source
    // is gone, unlike the ID, which the warning keeps for itself.
    EXPECT_EQ(warning->sourceName(), QStringLiteral("S1 for 75"));
}

TEST(TovraWarning, IconFollowsTheCategoryUnlessTheSourceSetsOne)
{
    // Categories 3 and 7 have no icon of their own, so an empty name is a valid result and not a
    // failed lookup.
    const std::pair<unsigned, const char*> cases[] = {
        {1, "status-broken"}, {2, "status-broken"}, {3, ""}, {4, "status-warned"},
        {5, "status-flagged"}, {9, "status-warned"}, {12, "status-warned"}, {7, ""},
    };
    auto source = std::make_shared<FakeSource>();
    // One text must be set, or the reads below would go through the fallback for unhandled codes.
    source->simple = QStringLiteral("text");
    for (const auto& [category, icon] : cases) {
        SCOPED_TRACE(category);
        // Builds a new warning for each category, since a warning is filled in once and then keeps
        // its icon.
        EXPECT_EQ(warningFrom(source, category, 1)->iconName(), QString::fromLatin1(icon));
    }
    source->icon = QStringLiteral("custom");
    // Category 1 alone would give "status-broken", so the source's icon wins over the category's.
    EXPECT_EQ(warningFrom(source, 1, 1)->iconName(), QStringLiteral("custom"));
}

TEST(TovraWarning, UnhandledCodesAndLostSourcesGetTheFallbackAndALogLine)
{
    auto source = std::make_shared<FakeSource>();
    // The source is alive but all its fields are empty: it is asked and handles nothing. The
    // orphan further down reaches the same fallback by the other way, with no source left to ask.
    const TovraWarningPtr unknown = warningFrom(source, 4, 1234);
    tovratest::LogCapture log;
    EXPECT_EQ(unknown->simpleDescription(), QStringLiteral("Unhandled warning."));
    EXPECT_EQ(unknown->detailDescription(), QStringLiteral("Code 1234"));
    // An assertion that ends the test, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().front().startsWith(QStringLiteral("Unhandled TovraWarning code <TovraWarning ")));
    EXPECT_TRUE(log.messages().front().endsWith(QStringLiteral(": 1234.")));
    unknown->simpleDescription();
    EXPECT_EQ(log.messages().size(), 1) << "filled in once, logged once";

    // Only one of the two texts set is handled: no fallback.
    source->detail = QStringLiteral("only a detail");
    // Qt treats a null and an empty string as equal, so this shows that the title stayed empty,
    // not that it is null.
    EXPECT_EQ(warningFrom(source, 4, 2)->simpleDescription(), QString());

    // Left unread on purpose. A read before the reset would store what the source gives, and the
    // loss would no longer show. The source has a detail by now, so asking it would give an empty
    // title; "Unhandled warning." therefore proves that it was not asked.
    const TovraWarningPtr orphan = warningFrom(source, 5, 68);
    // Drops the last strong reference; the warnings built on this source do not keep it alive.
    source.reset();
    EXPECT_EQ(orphan->simpleDescription(), QStringLiteral("Unhandled warning."));
    // The icon follows from category 5 alone, so it needs no source.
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
    // Setting the parent also enters the child in the parent's set. The copy joins the same way,
    // which is why the parent counts two children below without any call on it.
    original->setParentWarning(parent);

    TovraWarningPtr copy = original->copy();
    // Compares pointers, not contents: the copy has to be another object, while its source is the
    // very same one.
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
    // The list compares pointers, so this also shows which of the two children stayed.
    EXPECT_EQ(parent->childWarnings(), QList<TovraWarningPtr>{original});
    original->setParentWarning(nullptr);
    EXPECT_TRUE(parent->childWarnings().isEmpty());
    EXPECT_TRUE(original->copy()->childWarnings().isEmpty());
}

}  // namespace

#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"

namespace {

// Most codes lead to one page whatever else is set. Where an audition and a cue have separate
// pages, category 2 picks the audition's. Code 87 also looks at the parent: in category 4, parent
// 30 or 31 gives the mute page and parent 28 or none gives no page, while in category 1 parent 30
// changes nothing.
TEST(TovraWarningHelp, IdentifiersByCodeCategoryAndParent)
{
    struct Case {
        unsigned code;
        unsigned category;
        unsigned parentCode;  // 0: no parent
        // Empty where no page is expected; such a code is not an error and must not be logged as
        // one.
        const char* docsID;
    };
    const Case cases[] = {
        {1, 9, 0, "warn-log-level-3"},
        {9, 1, 0, "warn-file-target-issues"},
        {24, 12, 0, "warn-audio-output-patch-missing"},
        {25, 12, 0, "warn-audio-input-patch-missing"},
        {32, 12, 0, "warn-video-settings"},
        {48, 12, 0, "warn-light-unpatched"},
        {150, 1, 0, "warn-light-unpatched"},
        {51, 12, 0, "warn-remote-access-settings-port-collision-ndi"},
        {52, 12, 0, "warn-remote-access-settings-port-collision-ndi"},
        {78, 1, 9, "warn-file-target-missing-file"},
        {88, 1, 0, "warn-cue-no-audio-input-patch"},
        {89, 1, 0, "warn-cue-broken-audio-input-patch"},
        {100, 1, 0, "warn-audio-missing-file"},
        {131, 1, 0, "warn-text-invalid-size"},
        {133, 1, 0, "warn-text-invalid-size"},
        {135, 1, 0, "warn-text-invalid-size"},
        {175, 4, 0, "warn-script-not-compiled"},
        // Audition or cue: category 2 is the audition's page.
        {86, 2, 0, "warn-audition-no-audio-patch"},
        {86, 1, 0, "warn-cue-no-audio-patch"},
        {90, 2, 0, "warn-audition-no-video-stage"},
        {90, 4, 0, "warn-cue-no-video-stage"},
        {91, 2, 0, "warn-audition-broken-video-stage"},
        {91, 1, 0, "warn-cue-broken-video-stage"},
        {94, 2, 0, "warn-audition-no-midi-patch"},
        {94, 1, 0, "warn-cue-no-midi-patch"},
        {95, 2, 0, "warn-audition-broken-midi-patch"},
        {95, 1, 0, "warn-cue-broken-midi-patch"},
        {154, 2, 0, "warn-audition-no-network-patch"},
        {154, 1, 0, "warn-cue-no-network-patch"},
        {155, 2, 0, "warn-audition-broken-network-patch"},
        {155, 1, 0, "warn-cue-broken-network-patch"},
        // 87: audition, cue, or the patch's mutes and solos as parent.
        {87, 2, 0, "warn-audition-broken-audio-patch"},
        {87, 1, 0, "warn-cue-broken-audio-patch"},
        {87, 1, 30, "warn-cue-broken-audio-patch"},
        {87, 4, 30, "warn-audio-patch-mute"},
        {87, 4, 31, "warn-audio-patch-mute"},
        {87, 4, 28, ""},
        {87, 4, 0, ""},
        // Codes without a page.
        {4, 1, 0, ""},
        {81, 1, 0, ""},
        {176, 1, 0, ""},
        {1000, 1, 0, ""},
    };
    // One capture spans the table and the warning with code 0 after it. The table must have added
    // no error first, so that the single error counted at the end belongs to that last warning.
    tovratest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " category " << c.category << " parent " << c.parentCode);
        const TovraWarningPtr warning = TovraWarning::create();
        warning->setCode(c.code);
        warning->setCategory(c.category);
        if (c.parentCode != 0) {
            // This pointer ends with the block, but the warning holds its parent strongly. Without
            // that, code 87 would lose its parent 30 before the help is looked up.
            const TovraWarningPtr parent = TovraWarning::create();
            parent->setCode(c.parentCode);
            warning->setParentWarning(parent);
        }
        TovraWarning::fillInHelpForWarning(*warning);
        // A warning without a source would otherwise take the fallback at the next read and log a
        // line. Setting a text makes it count as filled in, and the page found above stays.
        warning->setSimpleDescription(QStringLiteral("set, so that no fill-in runs"));
        EXPECT_EQ(warning->docsID(), QString::fromLatin1(c.docsID));
    }
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty()) << "only code 0 is an error";

    // Code and category are left at 0, as in any fresh warning. Code 1000 in the table has no page
    // either, yet only 0 is logged as an error.
    const TovraWarningPtr unknown = TovraWarning::create();
    TovraWarning::fillInHelpForWarning(*unknown);
    const QStringList errors = log.messages(TLogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("TovraWarning: encountered warning with unknown code: <TovraWarning ")));
}

TEST(TovraWarning, AFreshSettingsWarningFillsInTitleIconAndHelp)
{
    auto source = std::make_shared<FakeSource>();
    source->simple = QStringLiteral("Audio output patch missing.");
    const TovraWarningPtr warning = warningFrom(source, 12, 24);
    EXPECT_EQ(warning->simpleDescription(), QStringLiteral("Audio output patch missing."));
    EXPECT_EQ(warning->iconName(), QStringLiteral("status-warned"));
    EXPECT_EQ(warning->docsID(), QStringLiteral("warn-audio-output-patch-missing"));
    // This comparison would pass for a null string too, as Qt holds null and empty to be equal;
    // the isNull() check that follows tells them apart.
    EXPECT_EQ(warning->detailDescription(), QString(QLatin1String("")));
    EXPECT_FALSE(warning->detailDescription().isNull()) << "an empty field reads as the empty text";
    // With no detail the menu text is the title alone, with no space after it. The second warning
    // below has both, joined by one space.
    EXPECT_EQ(warning->combinedDescriptionForMenu(), QStringLiteral("Audio output patch missing."));
    source->icon = QStringLiteral("workspace-warning");
    source->detail = QStringLiteral("Select a valid audio output patch in the I/O tab of the inspector.");
    // The first warning has stored its texts and would not see the fields just changed.
    const TovraWarningPtr second = warningFrom(source, 12, 24);
    EXPECT_EQ(second->iconName(), QStringLiteral("workspace-warning"));
    EXPECT_EQ(second->combinedDescriptionForMenu(),
              QStringLiteral("Audio output patch missing. Select a valid audio output patch in the I/O tab of the inspector."));
}

TEST(TovraWarning, CategoryNames)
{
    // A category without a name shows its number in brackets. That includes 2, although it has an
    // icon, and 0, the category of a fresh warning.
    const std::pair<unsigned, const char*> names[] = {
        {1, "Broken Cue"}, {9, "Performance"}, {12, "Settings Configuration"}, {2, "(category 2)"}, {0, "(category 0)"}, {99, "(category 99)"},
    };
    for (const auto& [category, name] : names) {
        const TovraWarningPtr warning = TovraWarning::create();
        warning->setCategory(category);
        EXPECT_EQ(warning->categoryDescription(), QString::fromLatin1(name));
        // The value to sort by is the category's number, not its name.
        EXPECT_EQ(warning->sortableCategory(), QVariant::fromValue(category));
    }
}

// Two warnings are equal when source object, category, code and user info agree. The first block
// gives the pair different titles, and only one of them a parent, and they still compare equal
// with the same hash.
TEST(TovraWarning, EqualityAndHashIgnoreTextsButNotUserInfo)
{
    auto source = std::make_shared<FakeSource>();
    const TovraWarningPtr a = warningFrom(source, 12, 24);
    const TovraWarningPtr b = warningFrom(source, 12, 24);
    a->setSimpleDescription(QStringLiteral("one text"));
    b->setSimpleDescription(QStringLiteral("another"));
    b->setParentWarning(TovraWarning::create());
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());

    a->setUserInfo(QVariantMap{{QStringLiteral("InspectorPane"), QStringLiteral("audiocue.io")}});
    EXPECT_FALSE(a->isEqual(*b)) << "user info against none";
    b->setUserInfo(QVariantMap{{QStringLiteral("InspectorPane"), QStringLiteral("audiocue.io")}});
    EXPECT_TRUE(a->isEqual(*b));
    // The same words in another kind of value do not match: here a string stands against a map
    // that holds it.
    b->setUserInfo(QStringLiteral("audiocue.io"));
    EXPECT_FALSE(a->isEqual(*b));

    const TovraWarningPtr otherCode = warningFrom(source, 12, 25);
    EXPECT_FALSE(warningFrom(source, 12, 24)->isEqual(*otherCode));
    const TovraWarningPtr otherCategory = warningFrom(source, 4, 24);
    EXPECT_FALSE(warningFrom(source, 12, 24)->isEqual(*otherCategory));
    auto twin = std::make_shared<FakeSource>();  // same ID, another object
    // The source is compared as an object and not by its ID. The hash uses the ID, so these two
    // hash alike and are still unequal.
    EXPECT_FALSE(warningFrom(source, 12, 24)->isEqual(*warningFrom(twin, 12, 24)));

    const TovraWarningPtr sourceless = TovraWarning::create();
    // This holds even for a warning compared with itself, so a search by isEqual() cannot find one
    // without a source. Decoded warnings have no source either and fall under the same rule.
    EXPECT_FALSE(sourceless->isEqual(*sourceless)) << "a warning without a source equals no warning";
    // Without user info the hash is category XOR code XOR the hash of the source ID; 12 ^ 24 makes
    // 20. Swapping category and code gives the same hash.
    EXPECT_EQ(warningFrom(source, 12, 24)->hash(), (12u ^ 24u ^ qHash(QStringLiteral("S1"))));
}

TEST(TovraWarning, ArchivesCarryFilledInTextsAndTheParent)
{
    auto source = std::make_shared<FakeSource>();
    source->simple = QStringLiteral("File target cannot be found.");
    source->detail = QStringLiteral("Assign a target file which is compatible with Audio cues.");
    const TovraWarningPtr parent = warningFrom(source, 1, 9);
    // Set by hand, so the parent counts as filled in and this title is archived, not the one its
    // source would give.
    parent->setSimpleDescription(QStringLiteral("File target(s) missing or broken."));
    const TovraWarningPtr child = warningFrom(source, 1, 78);
    child->setParentWarning(parent);
    const QVariantMap info{{QStringLiteral("InspectorPane"), QStringLiteral("cue.basics")},
                           {QStringLiteral("MissingFontNames"), QVariantList{QStringLiteral("Futura")}}};
    child->setUserInfo(info);
    const TovraWarningPtr sibling = warningFrom(source, 1, 79);
    sibling->setParentWarning(parent);
    sibling->setUserInfo(42);

    bool ok = false;
    // Neither child has been read so far, so encoding has to run the fill-in itself. Otherwise the
    // decoded child, which has no source to ask, could not have the source's title and detail.
    const QByteArray data =
        OrvKeyedArchiver::archivedData(QVariantList{QVariant::fromValue(OrvCodingPtr(child)), QVariant::fromValue(OrvCodingPtr(sibling))}, &ok);
    ASSERT_TRUE(ok);
    OrvError error;
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, true, TovraWarning::archiveClasses(), {}, nullptr, &error);
    // Checked before toList(), which returns an empty list for a value it cannot convert and would
    // hide the real cause.
    ASSERT_EQ(decoded.metaType(), QMetaType::fromType<QVariantList>());
    const QVariantList list = decoded.toList();
    ASSERT_EQ(list.size(), 2);
    const std::shared_ptr<TovraWarning> back = orvObjectCast<TovraWarning>(list[0]);
    const std::shared_ptr<TovraWarning> backSibling = orvObjectCast<TovraWarning>(list[1]);
    ASSERT_TRUE(back && backSibling);
    EXPECT_EQ(back->category(), 1u);
    EXPECT_EQ(back->code(), 78u);
    EXPECT_EQ(back->sourceID(), QStringLiteral("S1"));
    EXPECT_EQ(back->source(), nullptr) << "the source never travels";
    EXPECT_EQ(back->userInfo(), QVariant(info));
    // Read as a number, so the test does not depend on which integer type the decoder gives back.
    EXPECT_EQ(backSibling->userInfo().toLongLong(), 42);
    EXPECT_EQ(back->docsID(), QStringLiteral("warn-file-target-missing-file"));
    EXPECT_EQ(back->iconName(), QStringLiteral("status-broken"));
    tovratest::LogCapture log;
    EXPECT_EQ(back->simpleDescription(), QStringLiteral("File target cannot be found."));
    EXPECT_EQ(back->detailDescription(), QStringLiteral("Assign a target file which is compatible with Audio cues."));
    EXPECT_TRUE(log.empty()) << "nothing is filled in again";
    ASSERT_TRUE(back->parentWarning());
    EXPECT_EQ(back->parentWarning(), backSibling->parentWarning()) << "one parent, archived once";
    EXPECT_EQ(back->parentWarning()->code(), 9u);
    EXPECT_EQ(back->parentWarning()->simpleDescription(), QStringLiteral("File target(s) missing or broken."));
    // Decoding enters both children in the parent's set again. The set holds them weakly, so the
    // count relies on the pointers to both that are still in scope here.
    EXPECT_EQ(back->parentWarning()->childWarnings().size(), 2);
}

TEST(TovraWarning, DecodingTakesOnlyTheKindsItExpects)
{
    // A peer's archive with the wrong kinds under the keys: none of them is taken.
    class Impostor : public OrvCoding {
    public:
        // Both names claim the class TovraWarning, so the decoder builds a real warning out of the
        // fields written below.
        static QString archiveClassName() { return QStringLiteral("TovraWarning"); }
        QString classNameForCoder() const override { return QStringLiteral("TovraWarning"); }
        void encodeWithCoder(OrvKeyedArchiver& coder) const override
        {
            coder.encodeObject(QVariant(12), QStringLiteral("sourceID"));
            coder.encodeObject(QVariantList{QStringLiteral("x")}, QStringLiteral("simpleDescription"));
            coder.encodeObject(QStringLiteral("not a warning"), QStringLiteral("parentWarning"));
            coder.encodeObject(QByteArray("data"), QStringLiteral("userInfo"));
            // The one value of the expected kind. That it arrives as 7 shows that the refused
            // values do not stop the decoding.
            coder.encodeInt64(7, QStringLiteral("code"));
        }
    };
    orvArchiveClassName<TovraWarning>();
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::make_shared<Impostor>())), &ok);
    ASSERT_TRUE(ok);
    OrvError error;
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, true, TovraWarning::archiveClasses(), {}, nullptr, &error);
    const std::shared_ptr<TovraWarning> warning = orvObjectCast<TovraWarning>(decoded);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->code(), 7u);
    EXPECT_TRUE(warning->sourceID().isEmpty());
    EXPECT_FALSE(warning->userInfo().isValid());
    EXPECT_EQ(warning->parentWarning(), nullptr);
}

}  // namespace
