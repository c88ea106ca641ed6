// What a group warns about: a missing timecode source, cart cells hidden by the grid,
// its first broken child, and the crossfade minimum its playlist children are held to.

#include "cues/GroupCueTimecodeSources.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace grouptest;

namespace {

using Codes = std::vector<unsigned>;

// Order and duplicates are kept, so comparing the result also checks how many warnings there are
// and which comes first.
Codes codesOf(const QList<TovraWarningPtr>& warnings)
{
    Codes codes;
    for (const TovraWarningPtr& warning : warnings) {
        codes.push_back(warning->code());
    }
    return codes;
}

// The sources that exist on this machine, as the MIDI and audio subsystems would say.
class KnownSources : public GroupCueTimecodeSources {
public:
    // One MIDI name and one device ID exist; whatever else a test asks for counts as missing.
    bool hasMidiSourceNamed(const QString& name) const override { return name == QStringLiteral("MTC In"); }
    bool hasAudioDeviceWithUID(const QString& uniqueID) const override { return uniqueID == QStringLiteral("dev-1"); }
};

class GroupWarnings : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The sources are shared by the whole process, so KnownSources left in place would change
        // what later tests see.
        GroupCueTimecodeSources::setCurrent(nullptr);
        for (const CuePtr& cue : made) {
            // Cues are detached from their parents while made still holds all of them, before any
            // is released.
            cue->setParent({});
        }
    }
    template <typename T>
    std::shared_ptr<T> keep(std::shared_ptr<T> cue)
    {
        // Cues of these tests pass through here, both to get the workspace and to be held until
        // TearDown can detach them.
        cue->setWorkspace(&workspace);
        made.push_back(cue);
        return cue;
    }
    std::shared_ptr<GroupCue> groupOf(int mode, const QList<CuePtr>& children, const QString& name = QStringLiteral("G"))
    {
        auto created = keep(group(mode, name));
        for (const CuePtr& child : children) {
            // An empty result means the child was accepted. EXPECT is used because gtest's fatal
            // checks cannot stand in a function that returns a value.
            EXPECT_FALSE(created->addCue(child).has_value());
        }
        return created;
    }
    std::shared_ptr<cuetest::TestCue> child(const QString& name, bool broken = false)
    {
        auto cue = keep(testCue(name));
        cue->broken = broken;
        return cue;
    }

    // Must stay declared before made: members are destroyed in reverse order, so the workspace
    // outlasts the references to the cues that point to it.
    cuetest::TestWorkspace workspace;
    std::vector<CuePtr> made;
};

TEST_F(GroupWarnings, ACueListFollowingTimecodeWarnsWhenItsSourceIsMissing)
{
    struct Case {
        const char* what;
        int mode;
        bool sync;
        int syncMode;
        // Written to both the MTC name and the LTC device ID, so syncMode alone decides which one
        // is looked up: 0 for MTC with code 96, 1 for LTC with code 97.
        const char* source;
        // False installs no sources object at all, so even "MTC In", which KnownSources would
        // accept, is reported as missing.
        bool known;
        Codes codes;
    };
    const Case cases[] = {
        {"MTC, no such source", GroupCue::ModeCueList, true, 0, "Elsewhere", false, {96}},
        {"MTC, without the subsystem", GroupCue::ModeCueList, true, 0, "MTC In", false, {96}},
        {"MTC, source exists", GroupCue::ModeCueList, true, 0, "MTC In", true, {}},
        {"LTC, no such device", GroupCue::ModeCueList, true, 1, "dev-2", true, {97}},
        {"LTC, device exists", GroupCue::ModeCueList, true, 1, "dev-1", true, {}},
        {"not following", GroupCue::ModeCueList, false, 0, "Elsewhere", false, {}},
        {"not a cue list", GroupCue::ModeTimeline, true, 0, "Elsewhere", false, {}},
    };
    for (const Case& c : cases) {
        GroupCueTimecodeSources::setCurrent(c.known ? std::make_shared<KnownSources>() : nullptr);
        // A new list for each row, so warnings collected for one row cannot carry over to the
        // next.
        auto list = groupOf(c.mode, {});
        list->setSyncToTimecode(c.sync);
        list->setSyncMode(c.syncMode);
        list->setMtcSyncSourceName(QString::fromLatin1(c.source));
        list->setLtcSyncSourceUID(QString::fromLatin1(c.source));
        const QList<TovraWarningPtr> warnings = list->allWarnings();
        EXPECT_EQ(codesOf(warnings), c.codes) << c.what;
        // Rows that expect no warning have no first entry to look at; the codes above already
        // cover them.
        if (!warnings.isEmpty()) {
            EXPECT_EQ(warnings.first()->category(), 1U) << c.what;
            EXPECT_EQ(warnings.first()->userInfo(), QStringLiteral("groupcue.timecode")) << c.what;
            EXPECT_EQ(warnings.first()->iconName(), QStringLiteral("status-warned")) << c.what;
            EXPECT_EQ(warnings.first()->simpleDescription(),
                      c.syncMode == 0 ? QStringLiteral("Missing MTC source.") : QStringLiteral("Missing LTC source."))
                << c.what;
        }
    }
}

TEST_F(GroupWarnings, EveryCellTheGridHidesGetsAWarning)
{
    auto a = child(QStringLiteral("A"));
    auto b = child(QStringLiteral("B"));
    auto c = child(QStringLiteral("C"));
    auto cart = groupOf(GroupCue::ModeCart, {a, b, c}, QStringLiteral("Cart"));
    ASSERT_EQ(cart->cartRows(), 4);
    // The number before the x is the row: 5x1 and 5x2 lie below a grid of four rows, while 1x1
    // lies inside it. That gives two warnings of code 98, one for each hidden cell.
    cart->setCart({{QStringLiteral("5x1"), a}, {QStringLiteral("5x2"), b}, {QStringLiteral("1x1"), c}});
    // Placing cells beyond the grid must not enlarge it, or nothing would be hidden and the checks
    // below would lose their ground.
    ASSERT_EQ(cart->cartRows(), 4);

    const QList<TovraWarningPtr> warnings = cart->allWarnings();
    EXPECT_EQ(codesOf(warnings), (Codes{98, 98}));
    // Stops the test here when the list is empty, since first() needs an entry.
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_EQ(warnings.first()->userInfo(), QStringLiteral("groupcue.gridsize"));
    EXPECT_EQ(warnings.first()->simpleDescription(), QStringLiteral("Cart grid is too small."));
    EXPECT_EQ(warnings.first()->detailDescription(),
              QStringLiteral("A 4 \u2715 4 grid hides at least one cue in this cart. Choose a larger grid size in the Grid Size tab "
                             "of the inspector."));
    // None of the three children is broken, so the hidden cells alone make the cart count as
    // broken.
    EXPECT_TRUE(cart->isBroken());

    // A grid that holds every cell hides nothing.
    cart->setCartRows(5);
    EXPECT_EQ(codesOf(cart->allWarnings()), Codes{});
}

TEST_F(GroupWarnings, OnlyTheFirstBrokenChildThatWouldPlayIsReported)
{
    struct Case {
        int mode;
        const char* simple;
        const char* detail;
    };
    const Case cases[] = {
        {GroupCue::ModeCueList, "A cue in this list is broken.", "Address problems for all cues in this list."},
        {GroupCue::ModeCart, "A cue in this cart is broken.", "Address problems for all cues in this cart."},
        {GroupCue::ModeTimeline, "A cue in this Group is broken.", "Address problems for all cues in this Group."},
        {GroupCue::ModePlaylist, "A cue in this Group is broken.", "Address problems for all cues in this Group."},
    };
    for (const Case& c : cases) {
        // X and Y are both broken, so a single code 99 shows that the group reports once and not
        // once for each broken child.
        auto holder = groupOf(c.mode, {child(QStringLiteral("ok")), child(QStringLiteral("X"), true), child(QStringLiteral("Y"), true)});
        const QList<TovraWarningPtr> warnings = holder->allWarnings();
        ASSERT_EQ(codesOf(warnings), Codes{99}) << c.mode;
        // Unlike the timecode and grid warnings, this one carries no user info.
        EXPECT_FALSE(warnings.first()->userInfo().isValid());
        EXPECT_EQ(warnings.first()->simpleDescription(), QString::fromUtf8(c.simple));
        EXPECT_EQ(warnings.first()->detailDescription(), QString::fromUtf8(c.detail));
        EXPECT_EQ(warnings.first()->iconName(), QStringLiteral("status-warned"));
    }

    // A broken child that is disarmed and skipped never plays: nothing to address.
    auto skipped = child(QStringLiteral("S"), true);
    // The child stays broken throughout; only being both disarmed and set to skip takes it out of
    // the group's report.
    skipped->setSkipIfDisarmed(true);
    skipped->setArmed(false);
    auto holder = groupOf(GroupCue::ModeTimeline, {skipped});
    EXPECT_EQ(codesOf(holder->allWarnings()), Codes{});
}

TEST_F(GroupWarnings, TheBaseWarningsComeFirstAndKeepTheirTexts)
{
    auto holder = groupOf(GroupCue::ModeTimeline, {child(QStringLiteral("X"), true)});
    holder->setFlagged(true);
    const QList<TovraWarningPtr> warnings = holder->allWarnings();
    // The order is part of the check: the flag's 68 stands ahead of the group's own 99. Other
    // tests here can read first() as the group's warning because their groups carry no base
    // warning.
    EXPECT_EQ(codesOf(warnings), (Codes{68, 99}));
    EXPECT_EQ(warnings.first()->simpleDescription(), QStringLiteral("Flagged."));
}

TEST_F(GroupWarnings, ABrokenGrandchildReachesTheListThroughItsGroup)
{
    auto grandchild = child(QStringLiteral("X"));
    auto inner = groupOf(GroupCue::ModeTimeline, {grandchild}, QStringLiteral("Inner"));
    auto list = groupOf(GroupCue::ModeCueList, {inner}, QStringLiteral("List"));
    // Asking now also makes the list collect its answer, so the later checks test whether a change
    // reaches it and not just a first reading.
    ASSERT_FALSE(list->isBroken());

    grandchild->broken = true;
    // Setting the field tells nobody, so the refresh is asked for by hand from the bottom up:
    // first the grandchild, then the group that reads it. The list itself is deliberately not
    // asked to refresh.
    grandchild->warningsNeedRefresh();
    inner->warningsNeedRefresh();
    EXPECT_TRUE(inner->isBroken());
    // The list's cached answer was collected before; the group's change of state reached it.
    EXPECT_TRUE(list->isBroken());

    grandchild->broken = false;
    grandchild->warningsNeedRefresh();
    inner->warningsNeedRefresh();
    // Recovery travels the same way: the list turns sound again with no refresh call of its own.
    EXPECT_FALSE(list->isBroken());
}

TEST_F(GroupWarnings, PlaylistChildrenShorterThanTheCrossfadeNeedsAreWarned)
{
    auto shortChild = child(QStringLiteral("short"));
    shortChild->setDuration(2.0);
    auto longChild = child(QStringLiteral("long"));
    longChild->setDuration(10.0);
    auto playlist = groupOf(GroupCue::ModePlaylist, {shortChild, longChild}, QStringLiteral("P"));
    playlist->setPlaylistCrossfadeDuration(3.0);
    playlist->setPlaylistOffsetTime(-5.0);
    // With the crossfade off, neither the 3 s length nor the -5 s offset sets a minimum.
    EXPECT_EQ(playlist->playlistChildMinimumDuration(), 0.0);

    playlist->setPlaylistCrossfade(true);
    // The larger of the crossfade length and the overlap from a negative offset counts: 3 against
    // 5 gives 5 here, and 3 against 1 gives 3 after the next change.
    EXPECT_EQ(playlist->playlistChildMinimumDuration(), 5.0);
    playlist->setPlaylistOffsetTime(-1.0);
    EXPECT_EQ(playlist->playlistChildMinimumDuration(), 3.0);

    // The base rules of the children read the minimum: the short child, not the long one.
    const auto crossfadeWarned = [](Cue& cue) {
        // The qualified call runs the base cue's rules even if the cue's class overrides
        // allWarnings. Code 73 is the crossfade warning looked for.
        const Codes codes = codesOf(cue.Cue::allWarnings());
        return std::find(codes.begin(), codes.end(), 73U) != codes.end();
    };
    // The minimum stands at 3 s by now, so the child of 2 s falls short and the one of 10 s does
    // not.
    EXPECT_TRUE(crossfadeWarned(*shortChild));
    EXPECT_FALSE(crossfadeWarned(*longChild));

    auto timeline = groupOf(GroupCue::ModeTimeline, {});
    timeline->setPlaylistCrossfade(true);
    // Outside playlist mode the minimum stays 0 even with the crossfade switched on.
    EXPECT_EQ(timeline->playlistChildMinimumDuration(), 0.0);
}

}  // namespace

namespace {

// A cue whose live values a global override affects.
class OverriddenCue : public cuetest::TestCue {
public:
    static QString archiveClassName() { return QStringLiteral("OverriddenCue"); }
    // Runs from the class itself up to the root, so a new base class in between would need its
    // place here.
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("OverriddenCue"), QStringLiteral("TestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<OverriddenCue>(); }
    static std::shared_ptr<OverriddenCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<OverriddenCue>(coder); }
    bool isOverridden() const override { return overridden; }
    // Set directly by the test, without telling the groups above.
    bool overridden = false;
};

TEST_F(GroupWarnings, OverridesAndFlagsOfAnyDescendantShowOnTheGroup)
{
    auto leaf = keep(Cue::create<OverriddenCue>());
    auto inner = groupOf(GroupCue::ModeTimeline, {leaf}, QStringLiteral("Inner"));
    // The leaf sits two levels below the outer group, beside a plain child, so the outer group can
    // learn of it only through the inner one.
    auto outer = groupOf(GroupCue::ModeCueList, {child(QStringLiteral("A")), inner}, QStringLiteral("Outer"));
    // Both answers are read once before the change, so the later ones also show that an earlier no
    // does not stick.
    EXPECT_FALSE(outer->isOverridden());
    EXPECT_FALSE(outer->isChildFlagged());

    leaf->overridden = true;
    leaf->setFlagged(true);
    EXPECT_TRUE(inner->isOverridden());
    EXPECT_TRUE(outer->isOverridden());
    EXPECT_TRUE(outer->isChildFlagged());
    // Through the base cue's queries too, as the views read them.
    const Cue& asCue = *outer;
    EXPECT_TRUE(asCue.isOverridden());
    EXPECT_TRUE(asCue.isChildFlagged());
}

}  // namespace
