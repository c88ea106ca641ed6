/*
 * Checks how a cue stores, limits and reports its options: fade, duck, colours, cue targets and
 * target mode. It also checks how a cue answers workspace notifications and what it logs on
 * release. The tests build their own cues, set values through typed setters or by key, and compare
 * what the getters give back, which can differ from what is stored. Two tests post to the shared
 * notification centre with the object of one workspace, so a cue must tell its own workspace from
 * another. The last test sets a shared environment value and has to clear it again.
 */
#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace cuetest;

TEST(CueOptions, APlaylistFixesFadeStopAndDuckUntilTheCueLeavesIt)
{
    // The getters answer by the current parent while the stored values stay as they were. The
    // stored 2, 4.0 and true read as 0, 0.0 and false under the playlist, and come back as soon as
    // the parent is an ordinary container.
    const auto cue = Cue::create<TestCue>();
    cue->setFadeAndStopOthers(2);
    cue->setFadeAndStopOthersTime(4.0);
    cue->setDuckOthers(true);

    const auto playlist = std::make_shared<TestContainer>();
    playlist->playlist = true;
    cue->setParent(playlist);
    EXPECT_EQ(cue->fadeAndStopOthers(), 0);
    EXPECT_EQ(cue->fadeAndStopOthersTime(), 0.0);
    EXPECT_FALSE(cue->duckOthers());
    EXPECT_EQ(cue->copyOfValueForStateKey(QStringLiteral("fadeAndStopOthers")), QVariant(2))
        << "the state keeps what the cue holds, so a copy made inside a playlist loses nothing";

    const auto group = std::make_shared<TestContainer>();
    cue->setParent(group);
    EXPECT_EQ(cue->fadeAndStopOthers(), 2);
    EXPECT_EQ(cue->fadeAndStopOthersTime(), 4.0);
    EXPECT_TRUE(cue->duckOthers());

    // The cue is archived while its getters answer 0 and false, so reading 2 and true from the
    // decoded cue shows that the stored values were written and not the getters' answers.
    cue->setParent(playlist);
    const auto decoded = cueFromArchive<TestCue>(archiveOf(cue));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fadeAndStopOthers(), 2) << "the archive keeps the stored options";
    EXPECT_TRUE(decoded->duckOthers());
}

TEST(CueOptions, SettersKeepTheirRanges)
{
    struct Case {
        const char* key;
        QVariant value;
        QVariant expected;
    };
    // A choice outside its range reads back as 0 and is not moved to the nearest limit:
    // fadeAndStopOthers takes 3 but not 4, and wallSeconds 60 gives 0, not 59. Negative times give
    // 0.0. An invalid QVariant gives a plain value of the key's own type, which is 1.0 for
    // duckLevel. The string "2" is not parsed as a number for preWait.
    const Case cases[] = {
        {"fadeAndStopOthers", 3, 3},
        {"fadeAndStopOthers", 4, 0},
        {"fadeAndStopOthers", -1, 0},
        {"fadeAndStopOthersTime", -2.0, 0.0},
        {"fadeAndStopOthersTime", 2.5, 2.5},
        {"duckTime", -0.5, 0.0},
        {"duckLevel", 3.0, 3.0},
        {"duckLevel", QVariant(), 1.0},
        {"flagged", QVariant(), false},
        {"flagged", 1, true},
        {"autoLoad", 0.0, false},
        {"continueMode", 3, 0},
        {"secondTriggerAction", 5, 5},
        {"secondTriggerAction", 7, 0},
        {"wallSeconds", 60, 0},
        {"wallClockMode", -1, 0},
        {"preWait", QStringLiteral("2"), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.toString().toStdString());
        // A new cue for each row keeps the value of one row from showing up in the next, since
        // several rows use the same key.
        const auto cue = Cue::create<TestCue>();
        cue->setValueForKey(c.value, QString::fromLatin1(c.key));
        EXPECT_EQ(cue->valueForKey(QString::fromLatin1(c.key)), c.expected);
    }
}

TEST(CueOptions, ColourNamesFollowThePalette)
{
    const auto cue = Cue::create<TestCue>();
    // Setting the name also sets the colour and the live colour, so all four getters have to agree
    // after this one call.
    cue->setColorName(QStringLiteral("Sky Blue"));
    EXPECT_EQ(cue->colorName(), QStringLiteral("Sky Blue"));
    EXPECT_EQ(cue->color(), CueColor::skyBlueColor()->color());
    EXPECT_EQ(cue->liveColor(), cue->color());
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("Sky Blue"));

    cue->setColorName(QStringLiteral("ultraviolet"));
    EXPECT_EQ(cue->colorName(), QStringLiteral("Sky Blue")) << "names outside the palette are ignored";

    // The lookup accepts "skyblue" although the palette name was given as "Sky Blue" above, and
    // the spelling passed in is kept. "NONE" is different: it is stored in lower case and leaves
    // both colours empty.
    cue->setColorName(QStringLiteral("skyblue"));
    EXPECT_EQ(cue->colorName(), QStringLiteral("skyblue")) << "a known name is stored as given";

    cue->setColorName(QStringLiteral("NONE"));
    EXPECT_EQ(cue->colorName(), QStringLiteral("none"));
    EXPECT_FALSE(cue->color());
    EXPECT_FALSE(cue->liveColor());

    // Red is set first so that the null name has a colour to clear. Without it, "none" would still
    // be there from the step before and the check would prove nothing.
    cue->setColorName(QStringLiteral("red"));
    cue->setColorName(QString());
    EXPECT_EQ(cue->colorName(), QStringLiteral("none")) << "no name counts as none";

    // A custom colour becomes the live colour.
    const OrvColor custom(0.1, 0.2, 0.3);
    cue->setColor(custom);
    EXPECT_EQ(cue->liveColor(), custom);
}

TEST(CueOptions, LiveAndSecondColours)
{
    const auto cue = Cue::create<TestCue>();
    cue->setColorName(QStringLiteral("red"));
    // The unknown name follows a valid one, which shows that it is dropped and neither stored nor
    // taken as a reset to none.
    cue->setSecondColorName(QStringLiteral("Hot Pink"));
    cue->setSecondColorName(QStringLiteral("nonsense"));
    EXPECT_EQ(cue->secondColorName(), QStringLiteral("Hot Pink"));
    EXPECT_EQ(cue->colorName(), QStringLiteral("red")) << "the second colour changes nothing else";

    // The live colour can be moved away from the cue's own colour, and names are checked against
    // the palette here too. The colour name stays red, which the restore further down depends on.
    cue->setLiveColorName(QStringLiteral("Hot Pink"));
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("Hot Pink"));
    EXPECT_EQ(cue->liveColor(), CueColor::hotPinkColor()->color());
    cue->setLiveColorName(QStringLiteral("nonsense"));
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("Hot Pink"));

    // Green is set while the second colour is on, so turning it off has three candidates: green,
    // Hot Pink and red. Only red, the cue's own colour name, is right.
    cue->setUseSecondColor(true);
    cue->setLiveColorName(QStringLiteral("green"));
    cue->setUseSecondColor(false);
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("red")) << "turning the second colour off restores the colour";
    EXPECT_EQ(cue->liveColor(), CueColor::redColor()->color());

    cue->setLiveColorName(QStringLiteral("None"));
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("none"));
    EXPECT_FALSE(cue->liveColor());
}

TEST(CueOptions, CueTargetCyclesAnywhereAlongTheChain)
{
    // Makes cues without any links between them; the caller sets the targets. The returned vector
    // shares ownership, so the cues live as long as the checks that follow the links.
    auto chain = [](int count) {
        std::vector<std::shared_ptr<TestCue>> cues;
        for (int i = 0; i < count; ++i) {
            cues.push_back(Cue::create<TestCue>());
        }
        return cues;
    };
    auto abc = chain(3);
    abc[0]->setCueTarget(abc[1]);
    abc[1]->setCueTarget(abc[2]);
    EXPECT_FALSE(abc[0]->cueTargetGraphHasCycles());
    // The walk from A now runs A, B, C, B and so on. A search that only looked for its starting
    // cue would never meet A again, so the cues already visited have to be remembered.
    abc[2]->setCueTarget(abc[1]);
    EXPECT_TRUE(abc[0]->cueTargetGraphHasCycles()) << "B and C loop without passing through A";

    auto ab = chain(2);
    ab[0]->setCueTarget(ab[1]);
    ab[1]->setCueTarget(ab[0]);
    EXPECT_TRUE(ab[0]->cueTargetGraphHasCycles());
    EXPECT_FALSE(Cue::create<TestCue>()->cueTargetGraphHasCycles());

    // A temporary target takes the place of the target.
    auto temp = chain(2);
    // The second cue has no stored target, only a temporary one pointing back. The loop is found
    // only if the walk follows temporary targets as well.
    temp[0]->setCueTarget(temp[1]);
    temp[1]->setTempCueTarget(temp[0]);
    EXPECT_TRUE(temp[0]->cueTargetGraphHasCycles());

    // A cue never targets itself; a type without cue targets refuses others.
    ab[0]->setCueTarget(ab[0]);
    EXPECT_EQ(ab[0]->cueTarget(), ab[1]);
    const auto plain = Cue::create<Cue>();
    // Capturing starts just before the refused call, so the one message counted is the refusal
    // itself.
    tovratest::LogCapture log;
    plain->setCueTarget(ab[0]);
    EXPECT_FALSE(plain->cueTarget());
    EXPECT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().startsWith(QStringLiteral("Error: <Cue NUMBER: NAME: ID:> received unexpected target")));
    EXPECT_FALSE(plain->cueTargetGraphHasCycles());
}

TEST(CueOptions, TargetModeCyclesOnlyForTypesThatTargetSettings)
{
    const auto cue = Cue::create<SettingsTestCue>();
    EXPECT_FALSE(cue->targetMode());
    // A new cue has no mode at all. The first step gives 1, and from there the cycle runs 2, 0 and
    // back to 1.
    const std::optional<int> expected[] = {1, 2, 0, 1};
    for (const std::optional<int>& mode : expected) {
        cue->cycleTargetType();
        EXPECT_EQ(cue->targetMode(), mode);
    }
    // Mode 3 leaves the 1 reached by the last cycle step. An empty value is stored as 0, so a cue
    // of this type does not go back to having no mode.
    cue->setTargetMode(3);
    EXPECT_EQ(cue->targetMode(), 1);
    cue->setTargetMode(std::nullopt);
    EXPECT_EQ(cue->targetMode(), 0);

    const auto plain = Cue::create<TestCue>();
    plain->cycleTargetType();
    EXPECT_FALSE(plain->targetMode());
}

TEST(CueOptions, WorkspaceNotificationsReachOnlyTheirOwnCues)
{
    TestWorkspace workspace;
    TestWorkspace other;
    const auto cue = Cue::create<TestCue>();
    cue->setWorkspace(&workspace);
    // The cache is filled with a marker map. The post for the other workspace must leave the cache
    // filled, and the cue's own must replace it with a newly collected map, recognised by its
    // "warnings" key.
    cue->setWarningsCache(QVariantMap{{QStringLiteral("w"), 1}});
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraWorkspaceControllerAuditionChanged"),
                                                other.controllerNotificationObject());
    EXPECT_TRUE(cue->warningsCache());
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraWorkspaceControllerAuditionChanged"),
                                                workspace.controllerNotificationObject());
    // This has to be an ASSERT, because the next line dereferences the cache.
    ASSERT_TRUE(cue->warningsCache());
    EXPECT_TRUE(cue->warningsCache()->contains(QStringLiteral("warnings"))) << "collected again";
}

namespace {
// A test cue that differs from TestCue in wanting relative paths kept up to date. It brings its
// own archive name and class chain, from the class itself up to the root, so that it is coded
// under its own class.
class BasePathCue : public TestCue {
public:
    static QString archiveClassName() { return QStringLiteral("BasePathCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("BasePathCue"), QStringLiteral("TestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<BasePathCue>(); }
    static std::shared_ptr<BasePathCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<BasePathCue>(coder); }
    bool caresAboutBasePath() const override { return true; }
};
}  // namespace

TEST(CueOptions, RelativePathsFollowTheirWorkspacesBasePath)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("audio")));
    const QString path = folder.filePath(QStringLiteral("audio/door.wav"));
    // The file is created empty and closed at once, so the alias refers to something that exists
    // on disk. The temporary folder removes it when the test ends.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    TestWorkspace workspace;
    TestWorkspace other;
    const auto cue = Cue::create<BasePathCue>();
    cue->setWorkspace(&workspace);
    cue->setFileTarget(OrvAlias::aliasWithPath(path));
    const auto ignoring = Cue::create<TestCue>();
    ignoring->setFileTarget(OrvAlias::aliasWithPath(path));

    // The other workspace posts first, while the relative path is still empty, so any wrong
    // reaction would show. Then the cue's own workspace posts the same folder, and the path below
    // it, audio/door.wav, becomes the relative path.
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateRelativePaths"), other.notificationObject(),
                                                {{QStringLiteral("basePath"), folder.path()}});
    EXPECT_TRUE(cue->fileTarget()->relativePath().isEmpty()) << "another workspace's save";
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateRelativePaths"), workspace.notificationObject(),
                                                {{QStringLiteral("basePath"), folder.path()}});
    EXPECT_EQ(cue->fileTarget()->relativePath(), QStringLiteral("audio/door.wav"));
    EXPECT_TRUE(ignoring->fileTarget()->relativePath().isEmpty()) << "a type that does not care about base paths";
}

TEST(CueOptions, ReleaseIsLoggedWhenAsked)
{
    // The order matters: the setting and the log capture must both be in place before the inner
    // block ends, because the cue's last reference goes there and the line is written at that
    // moment.
    OrvEnvironment::setObject(QStringLiteral("yup"), QStringLiteral("LogDealloc"));
    tovratest::LogCapture log;
    {
        const auto cue = Cue::create<TestCue>();
        cue->setUniqueID(QStringLiteral("D"));
        cue->setIsCueTemplate(true);
    }
    // Cleared before the assertions, since a failing ASSERT_EQ leaves the test at once and the
    // setting would stay on for the tests that run later.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("LogDealloc"));
    ASSERT_EQ(log.messages(TLogLevel::Debug).size(), 1);
    EXPECT_TRUE(log.messages(TLogLevel::Debug).first().startsWith(QStringLiteral("dealloc <")));
    EXPECT_TRUE(log.messages(TLogLevel::Debug).first().endsWith(QStringLiteral("ID:D - Template> (template)")));
}
