/*
 * Puts cues into known states and compares the warning codes they collect, the texts those codes
 * turn into, and what they do to the cue's broken and warned states. The fixture gives each cue it
 * makes a unique ID and a shared test workspace, and replaces the wall clock with a number the
 * tests move by hand. Most tests change a cue, its parent group or the workspace and then call
 * codes(), which empties the cue's cache before collecting. Tests about caching and change notices
 * must read warnings() or call warningsNeedRefresh() directly, because emptying the cache would
 * remove what they measure.
 */
#include "cues/CueStatusTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

using namespace cuetest;

namespace {

// Takes files: raises the file-target warnings.
class FileTargetCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("FileTargetCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("FileTargetCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<FileTargetCue>(); }
    static std::shared_ptr<FileTargetCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FileTargetCue>(coder); }
    // This word goes into the detail text of codes 77 and 78, "compatible with Audio cues", so the
    // expected text in CodesHaveTheirTexts depends on it.
    QString type() const override { return QStringLiteral("Audio"); }
    bool hasFileTargets() const override { return true; }
};

// Targets cues, or settings in the settings-target modes.
class TargetingCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("TargetingCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("TargetingCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<TargetingCue>(); }
    static std::shared_ptr<TargetingCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TargetingCue>(coder); }
    QString type() const override { return QStringLiteral("Fade"); }
    bool hasCueTargets() const override { return true; }
    // Accepts whatever cue it is given, so a test can aim it at a plain Cue and see code 75 go
    // away.
    bool canHandleCue(const Cue&) const override { return true; }
    // Together with the next override this lets target mode 1 ask for a settings target, which
    // raises code 76 in place of 75.
    bool canTargetSettings() const override { return true; }
    bool canHaveSettingsTargets() const override { return true; }
};

using Codes = std::vector<unsigned>;

// Sets the character alone. Tests use this helper both for a cue's key and for the workspace's
// list, so the two keys match when the characters do.
OrvHotKey key(char16_t character)
{
    OrvHotKey hotKey;
    hotKey.setKeyCharacter(character);
    return hotKey;
}

// Creates the parent folders first, since opening a QFile for writing does not create them. The
// assertion makes this a void function, and a failed open ends this helper, not the test that
// called it. The file is closed when the QFile goes out of scope.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

class CueWarnings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads wallNow at each call, so adding to that member is enough to let time
        // pass for the cues.
        Cue::setWallClock([this] { return wallNow; });
    }
    void TearDown() override
    {
        // The clock lambda holds a pointer to this fixture and must be gone before the fixture is,
        // or a later test would read a destroyed object.
        Cue::setWallClock(nullptr);
        for (const CuePtr& cue : made) {
            // Takes the cues out of their groups while all of them still exist, as the made list
            // holds a reference to each.
            cue->setParent({});
        }
    }

    // The way the tests get a cue that can have warnings: without a workspace a cue reports none.
    // The fixture keeps a reference until the end of the test, so a cue made inside a loop or
    // passed on as a temporary stays alive.
    template <typename T>
    std::shared_ptr<T> make(const QString& name)
    {
        auto cue = Cue::create<T>();
        cue->setName(name);
        // The running count keeps IDs apart when a name is used again. In the looping-playlist
        // table the first pass makes child-0, sibling-1 and playlist-2, and the second begins with
        // child-3.
        cue->setUniqueID(QStringLiteral("%1-%2").arg(name).arg(made.size()));
        cue->setWorkspace(&workspace);
        made.push_back(cue);
        return cue;
    }
    std::shared_ptr<PlaylistTestCue> playlist(const QList<CuePtr>& children)
    {
        auto group = make<PlaylistTestCue>(QStringLiteral("playlist"));
        // Mode 6 is the one in which the tests expect the playlist codes 71 to 74; loop, fades and
        // minimum length are then set directly on the returned group.
        group->mode = 6;
        for (const CuePtr& child : children) {
            group->add(child);
        }
        return group;
    }
    // The warnings of a fresh collection.
    Codes codes(const CuePtr& cue)
    {
        // Without this a change made since the last collection could stay hidden, because a cache
        // younger than five seconds is answered as it is. The fresh list is cached again, so
        // warnings() and isBroken() called right after codes() speak of the same collection.
        cue->clearWarningsCache();
        return codesOf(cue->warnings());
    }

    // The start value is arbitrary; only the differences added by the tests count.
    double wallNow = 1000.0;
    StatusWorkspace workspace;
    // Declared after the workspace and so destroyed before it: the cues held here go while the
    // workspace they point to still exists.
    std::vector<CuePtr> made;
};

// Builds warnings by hand instead of collecting them, so that texts for states the fixture cannot
// produce are covered too. The text depends on the code, for some codes on the category, and for
// code 87 in category 4 on the code of the parent warning.
TEST_F(CueWarnings, CodesHaveTheirTexts)
{
    auto cue = make<FileTargetCue>(QStringLiteral("Intro"));
    cue->setNumber(QStringLiteral("5"));
    // The notes become the detail text of the flag warning, code 68.
    cue->setScriptNotes(QStringLiteral("check the radio mic"));
    // The key's character is quoted in the title of code 80.
    cue->setHotKey(key(u'G'));
    auto group = playlist({cue});
    // Appears with three decimals in the details of codes 72 to 74, here as "2.500 seconds". The
    // texts reach it through the cue's parent group.
    group->minimumChild = 2.5;

    const QString compatible = QStringLiteral("Assign a target file which is compatible with Audio cues.");
    const QString auditionAudio = QStringLiteral("Select a valid audio output patch in Workspace Settings → Audition.");
    // Rows that share a code show what else picks the text. Code 86 speaks of the audition patch
    // in category 2 and of the cue's own in category 1. Code 87 in category 4 names mutes for
    // parent code 30 and solos for 31, while 28 falls through to the unhandled text, as the
    // unknown code 500 does.
    const struct {
        unsigned code;
        unsigned category;
        // Zero means that the loop gives the warning no parent.
        unsigned parentCode;
        const char* simple;
        QString detail;
    } cases[] = {
        {70, 1, 0, "Timeline issue.", QStringLiteral("Cues inside a Timeline Group cannot auto-continue or auto-follow.")},
        {71, 1, 0, "Playlist issue.", QStringLiteral("A looping Playlist Group cannot have a zero-length duration.")},
        {72, 1, 0, "Playlist issue.", QStringLiteral("Playlist crossfade settings require a mininum duration of 2.500 seconds for this cue.")},
        {73, 1, 0, "Playlist issue.", QStringLiteral("Playlist crossfade Fade Out setting requires a mininum duration of 2.500 seconds for this cue.")},
        {74, 1, 0, "Playlist issue.", QStringLiteral("Playlist crossfade Fade In setting requires a mininum duration of 2.500 seconds for this cue.")},
        {75, 1, 0, "Missing cue target.", QStringLiteral("Assign a target cue to this cue.")},
        {76, 1, 0, "Missing settings target.", QStringLiteral("Assign a settings target to this cue.")},
        {77, 1, 0, "File target not selected.", compatible},
        {78, 1, 0, "File target cannot be found.", compatible},
        {79, 1, 0, "File target in Trash.", QStringLiteral("Files in the trash cannot be used; move target file out of the trash.")},
        {68, 5, 0, "Flagged.", QStringLiteral("check the radio mic")},
        {80, 4, 0, "Hotkey 'G' used by workspace.", QStringLiteral("Workspace hotkeys take precedence; this cue will not be started by this hotkey.")},
        {86, 2, 0, "No audition audio output patch.", auditionAudio},
        {86, 1, 0, "No audio output patch.", QStringLiteral("Select a valid audio output patch in the I/O tab of the inspector.")},
        {87, 2, 0, "Issue with audition audio output patch.", auditionAudio},
        {87, 4, 30, "Audio patch mutes enabled.", QStringLiteral("One or more outputs of the audio output patch of this cue are muted.")},
        {87, 4, 31, "Audio patch solos enabled.", QStringLiteral("One or more outputs of the audio output patch of this cue are soloed.")},
        {87, 4, 28, "Unhandled warning.", QStringLiteral("Code 87")},
        {87, 1, 0, "Issue with audio output patch.",
         QStringLiteral("Select a valid audio output patch in the I/O tab of the inspector, fix the selected patch in Workspace "
                        "Settings → Audio → Outputs, or use Audition to play this cue.")},
        {88, 2, 0, "No audio input patch.", QStringLiteral("Select a valid audio input patch in the I/O tab of the inspector.")},
        {89, 1, 0, "Issue with audio input patch.",
         QStringLiteral("Select a valid audio input patch in the I/O tab of the inspector or fix the selected patch in Workspace "
                        "Settings → Audio → Inputs.")},
        {90, 2, 0, "No audition video output stage.", QStringLiteral("Select a valid video output stage in Workspace Settings → Audition.")},
        {90, 1, 0, "No video output stage.", QStringLiteral("Select a valid video output stage in the I/O tab of the inspector.")},
        {91, 2, 0, "Incomplete audition video output.", QStringLiteral("Select a valid video output stage in Workspace Settings → Audition.")},
        {91, 1, 0, "Incomplete video output.",
         QStringLiteral("Select a valid video output stage in the I/O tab of the inspector or fix the selected stage in Workspace "
                        "Settings → Video → Outputs.")},
        {92, 1, 0, "No video input patch.", QStringLiteral("Select a valid video input patch in the I/O tab of the inspector.")},
        {93, 1, 0, "Incomplete video input patch.",
         QStringLiteral("Select a valid video input patch in the I/O tab of the inspector or fix the selected patch in Workspace "
                        "Settings → Video → Inputs.")},
        {94, 2, 0, "No audition MIDI patch.", QStringLiteral("Select a valid MIDI patch in Workspace Settings → Audition.")},
        {94, 1, 0, "No MIDI patch.", QStringLiteral("Select a valid MIDI patch in the Settings tab of the inspector.")},
        {95, 2, 0, "Incomplete audition MIDI patch.", QStringLiteral("Select a valid MIDI patch in Workspace Settings → Audition.")},
        {95, 4, 0, "Incomplete MIDI patch.",
         QStringLiteral("Select a valid MIDI patch in the Settings tab of the inspector, fix the selected patch in Workspace "
                        "Settings → MIDI, or use Audition to play this cue.")},
        {500, 1, 0, "Unhandled warning.", QStringLiteral("Code 500")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " category " << c.category);
        TovraWarningPtr warning = TovraWarning::create();
        // The source must be set before a description is read, since the type, notes, hot key and
        // group values in the texts come from this cue.
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(cue));
        warning->setCategory(c.category);
        warning->setCode(c.code);
        if (c.parentCode != 0) {
            TovraWarningPtr parent = TovraWarning::create();
            parent->setCode(c.parentCode);
            warning->setParentWarning(parent);
        }
        EXPECT_EQ(warning->simpleDescription(), QString::fromUtf8(c.simple));
        EXPECT_EQ(warning->detailDescription(), c.detail);
    }

    // Code 69 needs a plain Cue as its source. This one has no workspace, which the texts do not
    // need.
    const auto abstract = Cue::create<Cue>();
    TovraWarningPtr base = TovraWarning::create();
    base->setSource(std::static_pointer_cast<TovraWarningSource>(abstract));
    base->setCode(69);
    EXPECT_EQ(base->simpleDescription(), QStringLiteral("Tovra error."));
    // Only the beginning is compared; what follows it is left open.
    EXPECT_TRUE(base->detailDescription().startsWith(QStringLiteral("Invalid cue type. ")));

    EXPECT_EQ(cue->warningSourceID(), cue->uniqueID());
    // The warning passed in belongs to the other cue, yet the answer is this cue's own number and
    // name: the source names itself, whatever the warning.
    EXPECT_EQ(cue->warningSourceNameForWarning(*base), cue->displayNumberAndName());
}

// Walks through the rules that need no file or playlist, one at a time, and ends with a cue to
// which four apply at once.
TEST_F(CueWarnings, BaseRulesRaiseTheirCodesInOrder)
{
    auto abstract = make<Cue>(QStringLiteral("abstract"));
    // A cue of the plain base class is itself the fault behind code 69, and that code makes it
    // broken.
    EXPECT_EQ(codes(abstract), Codes{69});
    EXPECT_TRUE(abstract->isBroken());
    EXPECT_EQ(abstract->brokenExplanation(), QStringLiteral("Tovra error."));

    auto targeting = make<TargetingCue>(QStringLiteral("fade"));
    EXPECT_EQ(codes(targeting), Codes{75});
    EXPECT_EQ(targeting->warnings().front()->userInfo(), QVariant(QStringLiteral("cue.basics")));
    // The target is broken itself, but having one is enough: the rule for code 75 does not look at
    // the target's own state.
    targeting->setCueTarget(abstract);
    EXPECT_EQ(codes(targeting), Codes{});
    // The cue target set above is still there but does not count in this mode.
    targeting->setTargetMode(1);
    EXPECT_EQ(codes(targeting), Codes{76}) << "settings-target mode without a settings target";

    // The stored continue mode counts: a timeline keeps its children from setting one.
    auto follower = make<ActionTestCue>(QStringLiteral("follower"));
    // Set while the cue has no parent yet, so that the value is stored before the timeline can
    // refuse it.
    follower->setContinueMode(2);
    auto timelineGroup = make<TestGroupCue>(QStringLiteral("timeline"));
    timelineGroup->mode = 3;
    timelineGroup->add(follower);
    EXPECT_EQ(follower->continueMode(), 2);
    EXPECT_EQ(codes(follower), Codes{70});
    // The same child in the same group, with only the mode changed, shows that code 70 depends on
    // the parent's mode.
    timelineGroup->mode = 0;
    EXPECT_EQ(codes(follower), Codes{});

    // Every applicable rule, in the order of collection.
    auto many = make<Cue>(QStringLiteral("many"));
    // Mode 1 here and mode 2 above both raise code 70. As above, it is set before the cue joins
    // the group.
    many->setContinueMode(1);
    // Puts back the mode that was set to 0 for the previous check.
    timelineGroup->mode = 3;
    timelineGroup->add(many);
    many->setFlagged(true);
    many->setHotKey(key(u' '));
    workspace.keys = {key(u' ')};
    // The order is that of the rules and not of the numbers: the flag, 68, comes after 70. Callers
    // that take front() depend on it.
    EXPECT_EQ(codes(many), (Codes{69, 70, 68, 80}));
}

// Takes one cue through the states of a file target: none, in the Trash, present, deleted, and
// replaced by a folder. Each step builds on the files left by the one before.
TEST_F(CueWarnings, FileTargetsMissingTrashedOrFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Resolves symbolic links in the temporary path, so that the paths built here can be compared
    // with those reported back.
    const QString root = QDir(dir.path()).canonicalPath();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // qgetenv() gives an empty array both for an empty and for an unset variable, so this flag is
    // needed to restore the right one of the two.
    const bool hadSaved = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // On a freedesktop system the user's Trash lies in the Trash folder below this directory.
    // Redirecting it lets the test put a file in the Trash without touching the real one.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    const QString trashed = root + QStringLiteral("/data/Trash/files/old.wav");
    const QString kept = root + QStringLiteral("/show/new.wav");
    writeFile(trashed);
    writeFile(kept);

    auto cue = make<FileTargetCue>(QStringLiteral("audio"));
    cue->setNumber(QStringLiteral("3"));
    EXPECT_EQ(codes(cue), Codes{77});
    // Having no target at all breaks the cue but does not count as a file-target warning; codes 78
    // and 79 below do.
    EXPECT_FALSE(cue->hasFileTargetWarnings());
    EXPECT_TRUE(cue->isBroken());
    EXPECT_FALSE(cue->isWarning());

    cue->setFileTarget(OrvAlias::aliasWithPath(trashed));
    EXPECT_EQ(codes(cue), Codes{79}) << "the file in the Trash replaces the missing target";
    EXPECT_TRUE(cue->hasFileTargetWarnings());
    const TovraWarningPtr inTrash = cue->warnings().front();
    // File-target warnings are gathered below one warning of the workspace, linked in both
    // directions: the child knows its parent and the parent lists the child.
    EXPECT_EQ(inTrash->parentWarning(), workspace.fileTargets);
    EXPECT_TRUE(workspace.fileTargets->childWarnings().contains(inTrash));
    EXPECT_EQ(inTrash->simpleDescription(), QStringLiteral("File target in Trash."));

    cue->setFileTarget(OrvAlias::aliasWithPath(kept));
    EXPECT_EQ(codes(cue), Codes{});
    EXPECT_FALSE(cue->hasFileTargetWarnings()) << "cleared at every collection";
    EXPECT_FALSE(cue->isBroken());

    // The cue keeps its alias and is not told of the deletion; the next collection finds the file
    // gone.
    ASSERT_TRUE(QFile::remove(kept));
    EXPECT_EQ(codes(cue), Codes{78});
    EXPECT_EQ(cue->warnings().front()->parentWarning(), workspace.fileTargets);
    EXPECT_TRUE(cue->hasFileTargetWarnings());

    // A folder where the file was is only logged.
    ASSERT_TRUE(QDir().mkpath(kept));
    // Starts capturing only now, and the single collection below must log exactly one error. The
    // whole list is compared, so a second message would fail the test.
    tovratest::LogCapture log;
    EXPECT_EQ(codes(cue), Codes{});
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList{QStringLiteral("File target %1 on cue 3 · audio is directory").arg(kept)});
    EXPECT_FALSE(cue->hasFileTargetWarnings());

    // The environment belongs to the whole process, so later tests would otherwise look for their
    // Trash in a deleted folder.
    if (hadSaved) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

// Shows what the categories do to a cue: 5, the flag, makes it neither broken nor warned, while 4,
// the taken hot key, makes it warned but not broken.
TEST_F(CueWarnings, FlaggedAndHotKeyWarningsNeitherBreakTheCue)
{
    auto cue = make<ActionTestCue>(QStringLiteral("flagged"));
    cue->setScriptNotes(QStringLiteral("ask the director"));
    cue->setFlagged(true);
    // An assertion that ends the test, because front() must not be called on an empty list.
    ASSERT_EQ(codes(cue), Codes{68});
    const TovraWarningPtr flag = cue->warnings().front();
    EXPECT_EQ(flag->category(), 5u);
    EXPECT_EQ(flag->detailDescription(), QStringLiteral("ask the director"));
    EXPECT_EQ(flag->iconName(), QStringLiteral("status-flagged"));
    EXPECT_FALSE(cue->isBroken());
    EXPECT_FALSE(cue->isWarning());
    // The tool tip joins the simple and the detail text with an empty line between them.
    EXPECT_EQ(cue->stringForToolTip(), QStringLiteral("Flagged.\n\nask the director")) << "the first warning, none being 1 to 4";

    // The workspace's GO key on a cue whose hot-key trigger is off.
    auto keyed = make<ActionTestCue>(QStringLiteral("keyed"));
    keyed->setHotKey(key(u' '));
    EXPECT_FALSE(keyed->useHotKey());
    // A key on the cue is no warning as long as the workspace does not use the same one.
    EXPECT_EQ(codes(keyed), Codes{});
    workspace.keys = {key(u' ')};
    ASSERT_EQ(codes(keyed), Codes{80});
    const TovraWarningPtr taken = keyed->warnings().front();
    EXPECT_EQ(taken->category(), 4u);
    EXPECT_EQ(taken->userInfo(), QVariant(QStringLiteral("cue.triggers")));
    EXPECT_EQ(taken->iconName(), QStringLiteral("status-warned"));
    EXPECT_TRUE(keyed->isWarning());
    EXPECT_FALSE(keyed->isBroken());
    // The explanation is the detail text of code 80, not its title about the hot key in use.
    EXPECT_EQ(keyed->warningExplanation(), QStringLiteral("Workspace hotkeys take precedence; this cue will not be started by this hotkey."));
    EXPECT_EQ(keyed->brokenExplanation(), QString());

    // The broken warning is picked for the tool tip before the flag that was found first.
    keyed->setFlagged(true);
    auto both = make<Cue>(QStringLiteral("both"));
    both->setFlagged(true);
    // Twelve characters are just the length of "Tovra error.", so the detail text after it is not
    // compared.
    EXPECT_EQ(both->stringForToolTip().left(12), QStringLiteral("Tovra error."));
}

// The first row meets all the conditions for code 71. Each of the others changes one of them, and
// that is enough to silence the warning.
TEST_F(CueWarnings, ALoopingPlaylistOfNoLengthBreaksItsChildren)
{
    const struct {
        const char* what;
        bool loop;
        bool armed;
        double duration;
        bool cueEndless;
        bool siblingEndless;
        bool raised;
    } cases[] = {
        {"looping, armed, no length", true, true, 0.0, false, false, true},
        {"not looping", false, true, 0.0, false, false, false},
        {"disarmed", true, false, 0.0, false, false, false},
        {"with a length", true, true, 4.0, false, false, false},
        {"the cue runs without end", true, true, 0.0, true, false, false},
        {"a sibling runs without end", true, true, 0.0, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cue = make<ProgressTestCue>(QStringLiteral("child"));
        auto sibling = make<ProgressTestCue>(QStringLiteral("sibling"));
        cue->endless = c.cueEndless;
        sibling->endless = c.siblingEndless;
        auto group = playlist({cue, sibling});
        group->loop = c.loop;
        group->ownDuration = c.duration;
        // The armed column is about the group. The child is armed explicitly below, so that its
        // own state is the same in all rows.
        group->setArmed(c.armed);
        cue->setArmed(true);
        EXPECT_EQ(codes(cue), c.raised ? Codes{71} : Codes{});
    }
}

// The cue lasts 5 seconds and most rows ask for 6, so it is too short; the row asking for 5 shows
// that an equal length is enough. In these rows code 72 comes when the fades add up to the offset
// (1 + 2 against -3). When they add up to more, the longer fade decides: fade-in 2 over fade-out 1
// gives 74, and a longer or equal fade-out gives 73.
TEST_F(CueWarnings, PlaylistCrossfadesNeedAMinimumChildDuration)
{
    const struct {
        double offset;
        double fadeIn;
        double fadeOut;
        double minimum;
        bool crossfade;
        bool endless;
        Codes expected;
    } cases[] = {
        {-3.0, 1.0, 2.0, 6.0, true, false, {72}},
        {-1.0, 2.0, 1.0, 6.0, true, false, {74}},
        {-1.0, 1.0, 2.0, 6.0, true, false, {73}},
        {-3.0, 1.0, 3.0, 6.0, true, false, {73}},
        {0.0, 1.0, 1.0, 6.0, true, false, {73}},
        {-3.0, 1.0, 2.0, 5.0, true, false, {}},
        {-3.0, 1.0, 2.0, 6.0, false, false, {}},
        {-3.0, 1.0, 2.0, 6.0, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.fadeIn << " " << c.fadeOut << " " << c.minimum);
        auto cue = make<ProgressTestCue>(QStringLiteral("song"));
        cue->setDuration(5.0);
        // An endless cue is not measured by the 5 seconds set above and gets no warning.
        cue->endless = c.endless;
        auto group = playlist({cue});
        group->crossfade = c.crossfade;
        group->offset = c.offset;
        group->fadeIn = c.fadeIn;
        group->fadeOut = c.fadeOut;
        // Given directly and not worked out from the fades, so each row can choose the limit
        // independently of them.
        group->minimumChild = c.minimum;
        EXPECT_EQ(codes(cue), c.expected);
        if (!c.expected.empty()) {
            const TovraWarningPtr warning = cue->warnings().front();
            EXPECT_EQ(warning->userInfo(), QVariant(QStringLiteral("groupcue.playlist")));
            // Every row that expects a code has a minimum of 6.0, so one text fits them all.
            EXPECT_TRUE(warning->detailDescription().contains(QStringLiteral(" 6.000 seconds")));
        }
    }
}

// The workspace hears of a refresh when there was no earlier result to compare with, or when the
// broken or warned state differs from the cached one. A changed list alone is not reported.
TEST_F(CueWarnings, RefreshesTellTheWorkspaceOnlyOfChanges)
{
    auto cue = make<ActionTestCue>(QStringLiteral("A"));
    const QString brokenChanged = QStringLiteral("TovraCueIsBrokenDidChangeNotification");
    // codes() is avoided in this test: it would empty the cache, and each refresh would then look
    // like the first.
    cue->warningsNeedRefresh();
    cue->warningsNeedRefresh();
    ASSERT_EQ(workspace.namesFor(cue->uniqueID(), brokenChanged).size(), 1) << "only the first, when there was no cache";
    EXPECT_FALSE(workspace.changes.back().immediate);

    cue->setFlagged(true);
    cue->warningsNeedRefresh();
    EXPECT_EQ(workspace.namesFor(cue->uniqueID(), brokenChanged).size(), 1) << "a flag changes neither broken nor warned";

    cue->setHotKey(key(u'Q'));
    // The shared key adds code 80, which turns the warned state on. The notification is the same
    // although its name speaks only of broken.
    workspace.keys = {key(u'Q')};
    // The argument is passed on to the workspace as the immediate flag of the change; the first
    // refresh, without it, left the flag false.
    cue->warningsNeedRefresh(true);
    EXPECT_EQ(workspace.namesFor(cue->uniqueID(), brokenChanged).size(), 2);
    EXPECT_TRUE(workspace.changes.back().immediate);
    EXPECT_EQ(cue->lastTimeWeRefreshedWarnings(), wallNow);
}

// Time runs from 1000 to 1004 and then to 1005.5, so the cached list is 4 and then 5.5 seconds old
// when it is asked for.
TEST_F(CueWarnings, CachedWarningsAreCollectedAgainAfterFiveSeconds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cue.wav"));
    writeFile(path);
    auto cue = make<FileTargetCue>(QStringLiteral("A"));
    cue->setFileTarget(OrvAlias::aliasWithPath(path));
    // Read without codes() here and below, since the age of the cache is what is tested. This call
    // fills it.
    EXPECT_EQ(codesOf(cue->warnings()), Codes{});

    // Nothing tells the cue about the deletion; only an outdated cache makes it look again.
    ASSERT_TRUE(QFile::remove(path));
    wallNow += 4.0;
    EXPECT_EQ(codesOf(cue->warnings()), Codes{}) << "the cache still holds";
    EXPECT_FALSE(cue->isBroken());
    // Reading the list at 1004 did not renew its age: counted from there it would now be only 1.5
    // seconds old and still be used.
    wallNow += 1.5;
    EXPECT_EQ(codesOf(cue->warnings()), Codes{78});
    EXPECT_TRUE(cue->isBroken());
}

// Three stages are tried on a cue that would raise code 69 at once: workspace loading, workspace
// ready, and window not yet ready. A cue without a workspace follows.
TEST_F(CueWarnings, NothingIsCollectedBeforeTheWorkspaceFinishedLoading)
{
    workspace.finishedLoading = false;
    auto cue = make<Cue>(QStringLiteral("abstract"));
    cue->warningsNeedRefresh(true);
    // Even a forced refresh must leave no cache, or an early result would be kept and answered
    // after loading.
    EXPECT_FALSE(cue->warningsCache());
    EXPECT_FALSE(cue->isBroken());
    EXPECT_TRUE(cue->warnings().isEmpty());
    EXPECT_TRUE(workspace.changes.empty());

    workspace.finishedLoading = true;
    // No refresh is asked for here: isBroken() collects by itself once the workspace allows it.
    EXPECT_TRUE(cue->isBroken());

    // Before the window is set up the list is empty though the state is known.
    workspace.windowFinishedLoading = false;
    EXPECT_TRUE(cue->warnings().isEmpty());
    EXPECT_TRUE(cue->isBroken());

    // Created directly and not through make(), which would have given it the workspace.
    const auto loose = Cue::create<Cue>();
    EXPECT_FALSE(loose->isBroken()) << "no workspace, no warnings";
    EXPECT_TRUE(loose->warnings().isEmpty());
}

// A remote copy runs no rules of its own. Its states and explanations come from the map set by
// setStatusOnPrimary(), and until that arrives it reports nothing.
TEST_F(CueWarnings, RemoteCopiesAnswerWhatThePrimaryReports)
{
    workspace.remote = true;
    auto copy = make<Cue>(QStringLiteral("copy"));
    ASSERT_TRUE(copy->remoteControlMode());
    EXPECT_TRUE(copy->warnings().isEmpty()) << "its own rules would find code 69";
    EXPECT_FALSE(copy->isBroken());

    // Both states may be set at once and are answered independently, each with its own
    // explanation.
    copy->setStatusOnPrimary(QVariantMap{{QStringLiteral("isBroken"), true},
                                         {QStringLiteral("brokenExplanation"), QStringLiteral("File target cannot be found.")},
                                         {QStringLiteral("isWarning"), true},
                                         {QStringLiteral("warningExplanation"), QStringLiteral("hot key")}});
    EXPECT_TRUE(copy->isBroken());
    EXPECT_TRUE(copy->isWarning());
    EXPECT_EQ(copy->brokenExplanation(), QStringLiteral("File target cannot be found."));
    EXPECT_EQ(copy->warningExplanation(), QStringLiteral("hot key"));
    // The reported status does not create warning objects, so the list stays empty even though the
    // copy is broken.
    EXPECT_TRUE(copy->warnings().isEmpty());

    // The tool tip comes from the workspace's warnings list.
    EXPECT_EQ(copy->stringForToolTip(), QString());
    TovraWarningPtr listed = TovraWarning::create();
    listed->setCategory(1);
    listed->setSimpleDescription(QStringLiteral("Missing cue target."));
    // The list is looked up by unique ID, so the copy must have the ID under which the warning was
    // filed.
    workspace.listed.insert(copy->uniqueID(), {listed});
    EXPECT_EQ(copy->stringForToolTip(), QStringLiteral("Missing cue target.")) << "no detail: the simple text alone";
}

// The cue does not carry out warning actions itself but hands them to its workspace, which records
// here which of the two was asked for and with which warning.
TEST_F(CueWarnings, WarningActionsGoToTheWorkspace)
{
    auto cue = make<Cue>(QStringLiteral("A"));
    // A plain Cue has code 69 at once, which gives the test a warning without further setup.
    const TovraWarningPtr warning = cue->warnings().front();
    cue->performWarningAction(warning);
    cue->performSecondWarningAction(warning);
    ASSERT_EQ(workspace.actions.size(), 2u);
    EXPECT_EQ(workspace.actions[0], std::make_pair(1, warning));
    EXPECT_EQ(workspace.actions[1], std::make_pair(2, warning));
    EXPECT_EQ(cue->nameForWarningAction(warning), QStringLiteral("Inspect Cue"));
    EXPECT_EQ(cue->nameForSecondWarningAction(warning), QStringLiteral("second"));
    // With no workspace to ask, the name of the action is empty.
    EXPECT_EQ(Cue::create<Cue>()->nameForWarningAction(warning), QString());
}

}  // namespace
