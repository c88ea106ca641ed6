// The target cue's own warnings: a new target's number that is missing or names no cue.

#include "cues/ControlCues.h"
#include "cues/TargetCue.h"
#include "CueStatusTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cuetest;

namespace {

using Codes = std::vector<unsigned>;

// Sets up three cues: one to serve as the cue target, one that can be found under the number 7,
// and the target cue whose warnings are read.
class TargetCueWarnings : public LifeCycleFixture {
protected:
    void SetUp() override
    {
        LifeCycleFixture::SetUp();
        stop = make<StopCue>(QStringLiteral("Stop"));
        seven = make<ActionTestCue>(QStringLiteral("Seven"));
        seven->setNumber(QStringLiteral("7"));
        // These are the cues a number can be matched against. With this list "7" names a cue and
        // "99" names none.
        workspace.numbered = {stop, seven};
        retarget = make<TargetCue>(QStringLiteral("T"));
    }

    std::shared_ptr<StopCue> stop;
    std::shared_ptr<ActionTestCue> seven;
    std::shared_ptr<TargetCue> retarget;
};

TEST_F(TargetCueWarnings, AMissingOrUnknownNumberBreaksTheCueAfterTheBaseWarnings)
{
    struct Case {
        bool withTarget;
        const char* number;
        Codes codes;
    };
    // Code 75 is the base class's missing cue target, 171 an empty number and 172 a number without
    // a cue. The two checks are independent, so a cue that fails both reports both, the base code
    // first.
    const Case cases[] = {
        {true, "7", {}},
        {true, "", {171}},
        {true, "99", {172}},
        {false, "", {75, 171}},
        {false, "99", {75, 172}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        SCOPED_TRACE(c.withTarget);
        retarget->setCueTarget(c.withTarget ? CuePtr(stop) : nullptr);
        retarget->setTargetCueNumber(QString::fromLatin1(c.number));
        const QList<TovraWarningPtr> found = retarget->allWarnings();
        EXPECT_EQ(codesOf(found), c.codes);
        for (const TovraWarningPtr& warning : found) {
            EXPECT_EQ(warning->category(), 1U);
            // The cast compares the pointer as a TovraWarningSource, whose address inside the cue
            // may differ from that of the whole object.
            EXPECT_EQ(warning->source().get(), static_cast<TovraWarningSource*>(retarget.get()));
        }
        // Read straight after the setters, with no refresh in between, so a stale cached result
        // would show here.
        EXPECT_EQ(retarget->isBroken(), !c.codes.empty()) << "the cached warnings follow the number at once";
    }
}

TEST_F(TargetCueWarnings, CodesHaveTheirTextsAndPointAtTheCueNumberTab)
{
    const QString detail = QStringLiteral("Enter the cue number of the new target in the Cue Number tab of the inspector.");
    struct Case {
        const char* number;
        const char* simple;
    };
    // No cue target is set in this test, so each row yields two warnings: 75 from the base in
    // front and the cue's own at the back.
    for (const Case& c : {Case{"", "Missing new target."}, Case{"99", "Invalid new target."}}) {
        SCOPED_TRACE(c.number);
        retarget->setTargetCueNumber(QString::fromLatin1(c.number));
        const QList<TovraWarningPtr> found = retarget->allWarnings();
        ASSERT_EQ(found.size(), 2);
        const TovraWarningPtr own = found.last();
        EXPECT_EQ(own->simpleDescription(), QString::fromLatin1(c.simple));
        EXPECT_EQ(own->detailDescription(), detail);
        EXPECT_EQ(own->userInfo(), QVariant(QStringLiteral("targetcue.cuenumber")));
        // The base still describes its own codes.
        EXPECT_EQ(found.first()->code(), 75U);
        EXPECT_EQ(found.first()->simpleDescription(), QStringLiteral("Missing cue target."));
    }
}

}  // namespace
