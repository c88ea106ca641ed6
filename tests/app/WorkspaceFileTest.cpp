/*
 * Saves and reopens workspace files and checks what survives: the cue tree, the settings and
 * window state, the questions put to the user and the reasons for a refusal. Handmade files start
 * as the QVariantMap from stamped(), have entries replaced or removed, go through outerArchive()
 * and writeFile() into the fixture's folder, and are opened from there. The host's answers have to
 * be set before the opening, because the questions come up during it. Values that hold during
 * loading live in OrvEnvironment, which the open workspaces share, so several tests also check
 * that nothing stays there afterwards.
 */
#include "app/OrvScopedEnvironmentValue.h"
#include "app/UnrecognizedObject.h"
#include "core/OrvKeyedArchiver.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "WorkspaceFileSupport.h"
#include "WorkspaceTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace worktest;
using namespace WorkspaceFileFormat;

namespace {

// Records the loading values it sees in the environment while it is decoded.
class ProbeCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("ProbeCue"); }
    // The chain starts with the class itself and ends with NSObject, the order in which a keyed
    // archive lists a class and its ancestors. Its first entry has to match archiveClassName().
    static QStringList archiveClassChain() { return {QStringLiteral("ProbeCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ProbeCue>(); }
    static std::shared_ptr<ProbeCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ProbeCue>(coder); }
    void readFromCoder(OrvKeyedUnarchiver& coder) override
    {
        // The base class reads its part first. The build number is then copied out of the
        // environment, since it is gone again by the time a test can look at the cue.
        Cue::readFromCoder(coder);
        seenBuild = OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromBuildNumber"));
    }
    std::int64_t minimumBuildNumber() const override { return minimum; }
    QString type() const override { return QStringLiteral("Probe"); }
    // Stays an invalid QVariant until the cue is decoded, so a probe that was decoded without the
    // loading value reads as 0 through toLongLong().
    QVariant seenBuild;
    // Equal to the running build, so a probe by itself does not raise what a workspace requires; a
    // test that needs more sets it. This class does not archive the field, so a decoded probe is
    // back at 5500.
    std::int64_t minimum = 5500;
};

std::shared_ptr<GroupCue> groupOf(int mode, const QString& name)
{
    // The group is in no tree yet: the caller adds it to a parent and has the workspace claim it.
    auto group = Cue::create<GroupCue>();
    group->setGroupMode(mode);
    group->setName(name);
    return group;
}

// A show: the main list with a memo, a wait and a group holding a memo; a second list;
// a cart with a wait.
void buildShow(Workspace& workspace)
{
    // Needs a workspace that already has a cue list, because first() may not be called on an empty
    // list.
    auto main = workspace.cueLists().first();
    auto memo = Cue::create<MemoCue>();
    memo->setNumber(QStringLiteral("1"));
    memo->setName(QStringLiteral("House to half"));
    auto wait = Cue::create<WaitCue>();
    wait->setNumber(QStringLiteral("2"));
    wait->setDuration(2.5);
    auto group = groupOf(GroupCue::ModeStartFirstAndGo, QStringLiteral("Storm"));
    auto inner = Cue::create<MemoCue>();
    inner->setNumber(QStringLiteral("3.1"));
    // The inner memo joins the group before the group is claimed, and gets no claim of its own
    // below. Claiming the group is the one step that covers it.
    group->addCue(inner);
    main->addCue(memo);
    main->addCue(wait);
    main->addCue(group);
    workspace.claimCue(memo);
    workspace.claimCue(wait);
    workspace.claimCue(group);
    auto second = workspace.createNewCueListAfterCue(main);
    second->setName(QStringLiteral("Act 2"));
    // Together with the main list and "Act 2" the cart makes three children of the root, the
    // number the round trip test counts.
    auto cart = workspace.createNewCueCartAfterCue(nullptr);
    auto cartWait = Cue::create<WaitCue>();
    cartWait->setName(QStringLiteral("Sting"));
    cart->addCue(cartWait);
    workspace.claimCue(cartWait);
    // The current list is deliberately not the first one. A reader that lost this value and fell
    // back to the first list would otherwise go unnoticed.
    workspace.setCurrentCueList(second);
}

// What a cue tree holds, one line per cue, for comparing trees.
QStringList describe(const Workspace& workspace)
{
    QStringList lines;
    // The lines follow the order of flattenedCues(), so two trees compare equal only when their
    // cues also come in the same order.
    for (const CuePtr& cue : workspace.rootCueList()->flattenedCues()) {
        auto group = std::dynamic_pointer_cast<GroupCue>(cue);
        // A cue that is not a group shows -1 as its mode, and a cue without a parent shows an
        // empty parent ID. Moving a cue to another group therefore changes its line even when the
        // order stays the same. A wait's duration is not part of the line, so a difference there
        // is not noticed by this comparison.
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                     .arg(cue->classNameForCoder(), cue->uniqueID(), cue->number(), cue->name(), cue->parentCue() ? cue->parentCue()->uniqueID() : QString())
                     .arg(group ? group->groupMode() : -1)
                     .arg(cue->postWait());
    }
    return lines;
}

QString pythonProgram()
{
    // The fixed path is tried before the search path. When neither has an interpreter the result
    // is empty, which the caller turns into a skipped check.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
        return QStringLiteral("/usr/bin/python3");
    }
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Reads a workspace file with plistlib: the outer dictionary's keys in order, the
// nested archive's archiver and the classes of its root and the root's children.
const char* const readerScript = R"PY(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    outer = plistlib.load(f)
objs = outer['$objects']
root = objs[outer['$top']['root'].data]
keys = [objs[k.data] for k in root['NS.keys']]
values = dict(zip(keys, [objs[v.data] for v in root['NS.objects']]))
nested = plistlib.loads(values['cueLists'])
nobjs = nested['$objects']
nroot = nobjs[nested['$top']['root'].data]
def classname(o):
    return nobjs[o['$class'].data]['$classname']
children = nobjs[nroot['cues'].data]
print(json.dumps({'keys': keys, 'archiver': nested['$archiver'], 'rootClass': classname(nroot),
                  'rootID': nobjs[nroot['uniqueID'].data],
                  'children': [classname(nobjs[c.data]) for c in children['NS.objects']],
                  'build': values['TovraBuildNumber'], 'name': values['workspaceName']}))
)PY";

}  // namespace

// One saved file is read twice: by Workspace, whose tree is compared with the one still in memory,
// and by Python's plistlib, which shares no code with the archiver here. An error made alike in
// writing and reading would pass the first half and show in the second.
TEST(WorkspaceFile, AShowSavesReopensEqualAndIsReadableByAnIndependentReader)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    buildShow(*workspace);
    // One value for each place the file's state comes from: the workspace itself, the controller
    // of its window and its settings.
    workspace->setHighlightRelatedCues(true);
    fixture.controller.setState({{QStringLiteral("splitView"), 240}});
    workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
    const QString path = fixture.path(QStringLiteral("Hamlet.tovra5"));
    std::optional<OrvError> result = OrvError();
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(workspace->isDocumentEdited());
    EXPECT_EQ(workspace->workspaceName(), QStringLiteral("Hamlet"));

    OrvError error;
    auto reopened = fixture.open(path, &error);
    ASSERT_NE(reopened, nullptr) << error.message().toStdString();
    EXPECT_EQ(describe(*reopened), describe(*workspace));
    EXPECT_EQ(reopened->cueLists().size(), 3);
    EXPECT_TRUE(reopened->hasACart());
    EXPECT_EQ(reopened->currentCueList()->name(), QStringLiteral("Act 2"));
    EXPECT_TRUE(reopened->highlightRelatedCues());
    // loadUniqueID() keeps the ID as it stood in the file, even though the reopened workspace goes
    // by another one.
    EXPECT_EQ(reopened->loadUniqueID(), workspace->uniqueID());
    // Both are open: the second gets an identity of its own.
    EXPECT_NE(reopened->uniqueID(), workspace->uniqueID());
    // The reopened workspace has a controller of its own, the last in fixture.controllers. Looking
    // at fixture.controller instead would find the 240 set above and prove nothing.
    EXPECT_EQ(fixture.controllers.back().state().value(QStringLiteral("splitView")), 240);
    EXPECT_FALSE(reopened->settings().doAutosave());
    EXPECT_FALSE(reopened->isDocumentEdited());
    EXPECT_TRUE(reopened->hasEverBeenSaved());
    // Cue 3.1 sits inside the "Storm" group, so this shows that nested cues too are found by
    // number and belong to the reopened workspace, not to the first one.
    EXPECT_EQ(reopened->cueWithNumber(QStringLiteral("3.1"))->workspace(), reopened.get());

    const QString python = pythonProgram();
    if (python.isEmpty()) {
        // Skipping returns from the test, so it comes after the checks that need no Python. A
        // failure among those still counts.
        GTEST_SKIP() << "python3 is not installed";
    }
    QProcess process;
    // The arguments go to the process as a list, without a shell, so the quotes and line breaks of
    // the script and any spaces in the path arrive unchanged. With -c the path becomes
    // sys.argv[1].
    process.start(python, {QStringLiteral("-c"), QString::fromUtf8(readerScript), path});
    // False when Python could not be started as well as when it runs longer than a minute.
    ASSERT_TRUE(process.waitForFinished(60'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject found = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QStringList keys;
    for (const QJsonValue& key : found.value(QStringLiteral("keys")).toArray()) {
        keys << key.toString();
    }
    // Compared as lists, so the keys have to be in the expected order as well as complete.
    EXPECT_EQ(keys, outerKeyOrder());
    EXPECT_EQ(found.value(QStringLiteral("archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(found.value(QStringLiteral("rootClass")).toString(), QStringLiteral("GroupCue"));
    EXPECT_EQ(found.value(QStringLiteral("rootID")).toString(), GroupCue::rootUniqueID());
    EXPECT_EQ(found.value(QStringLiteral("children")).toArray().size(), 3);
    EXPECT_EQ(found.value(QStringLiteral("build")).toInteger(), TovraVersion::currentVersion().buildNumber());
    EXPECT_EQ(found.value(QStringLiteral("name")).toString(), QStringLiteral("Hamlet"));
}

TEST(WorkspaceFile, TheMinimumVersionIsTheHighestCueMinimumNamedByTheFirstCueThatAsksIt)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    // The tests of this file write build numbers out as plain numbers around 5500. If the running
    // build changes, this line fails first and points to the values that have to move with it.
    EXPECT_EQ(TovraVersion::currentVersion().buildNumber(), 5500);
    // A build number holds the version in its digits: thousands, hundreds, then the last two
    // together, with a last part of zero left out. So 5500 is 5.5, 4100 is 4.1 and 5499 is 5.4.99.
    EXPECT_EQ(TovraVersion::currentVersion().versionString(), QStringLiteral("5.5"));
    EXPECT_EQ(workspace->requiredMinimumVersion().buildNumber(), 5500);
    // No cue here asks for more than the running build, so there is none to name and the version
    // carries no user info.
    EXPECT_FALSE(workspace->requiredMinimumVersion().userInfo().has_value());

    auto first = Cue::create<ProbeCue>();
    first->minimum = 5600;
    auto second = Cue::create<ProbeCue>();
    second->minimum = 5600;
    second->setName(QStringLiteral("second"));
    auto memo = Cue::create<MemoCue>();
    // The memo goes in ahead of the probes, so the highest minimum is not at the front of the list
    // and has to be found further on.
    workspace->cueLists().first()->addCue(memo);
    workspace->cueLists().first()->addCue(first);
    workspace->cueLists().first()->addCue(second);
    const TovraVersion required = workspace->requiredMinimumVersion();
    // Asked as it is: a build below it refuses the file.
    EXPECT_EQ(required.buildNumber(), 5600);
    // Without user info the fallback is an empty map, so a missing cue type shows as a failed
    // comparison.
    EXPECT_EQ(required.userInfo().value_or(QVariantMap{}).value(QStringLiteral("cueType")), QStringLiteral("Probe"));
}

TEST(WorkspaceFile, ASaveDuringAnotherWriteFailsWithCode100AndTheWindowlessStateIsKept)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    const QString path = fixture.path(QStringLiteral("Show.tovra5"));
    // The first save gives the workspace its file URL, which the inner write below uses as its
    // target.
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    const QByteArray before = readFile(path);

    // A write started from inside a write (an autosave firing mid-save) is refused.
    struct Reentrant : WorkspaceController {
        Workspace* workspace = nullptr;
        std::optional<OrvError> inner;
        void startSavingProgress(double, const QString&) override
        {
            OrvError error;
            // Runs while the outer save is still under way, as that save reports its progress. A
            // refused write is kept in inner; if the write went through, inner would stay empty
            // and the assertion after the save would fail.
            if (workspace && !workspace->writeToURL(workspace->fileURL(), WorkspaceFileFormat::backupTypeName, &error)) {
                inner = error;
            }
        }
    } reentrant;
    reentrant.workspace = workspace.get();
    workspace->setController(&reentrant);
    // Starts out holding an error. It can be empty at the end only if the callback ran and
    // reported success, so a callback that was not called fails the test too.
    std::optional<OrvError> outer = OrvError();
    workspace->saveDocument([&](const std::optional<OrvError>& error) { outer = error; });
    ASSERT_TRUE(reentrant.inner.has_value());
    EXPECT_EQ(reentrant.inner->code(), 100);
    EXPECT_EQ(reentrant.inner->message(), QStringLiteral("Tovra tried to perform a save and an autosave at the same time"));
    EXPECT_FALSE(outer.has_value());
    // The reentrant controller is a local that is destroyed before the workspace, so the workspace
    // must not go on pointing to it.
    workspace->setController(&fixture.controller);

    // Opened without a window, the file's controller and settings state are written back.
    auto windowless = std::make_unique<Workspace>(&fixture.host);
    // No controller is set on this workspace, so what it knows of window state can come only from
    // the file.
    ASSERT_TRUE(windowless->readFromURL(path, nullptr));
    fixture.controller.setState({});
    const QVariantMap state = windowless->workspaceState();
    // Both entries have to be in the state that a save would write; otherwise opening and saving
    // without a window would drop the window layout and the settings from the file.
    EXPECT_TRUE(state.contains(controllerKey));
    EXPECT_TRUE(state.contains(settingsKey));
    (void)before;
}

namespace {

struct HandmadeFile {
    const char* name;
    // A function, so the bytes are made inside the loop, where a failure is reported with the name
    // of the row.
    std::function<QByteArray()> data;
    // For a row that opens, reasonStart is not looked at.
    bool opens;
    const char* reasonStart;  // the start of the failure reason, or of none
};

}  // namespace

TEST(WorkspaceFile, HandmadeFilesEitherOpenOrFailWithTheirReason)
{
    Fixture fixture;
    // Made once and used by the current, corrupt and truncated rows. Those that damage the data
    // work on a copy, so the order of the rows does not matter.
    const QByteArray current = [&] {
        auto workspace = fixture.makeWorkspace();
        OrvError error;
        return workspace->dataOfType(workspaceType(), &error);
    }();
    // The rows sit on both sides of the limits. A stamp of 4000 opens while 3999 is refused, and
    // the reason names the next major version as the one to try: Tovra 4 for 3999, Tovra 3 for
    // 2999. A file without a stamp opens. Data that cannot be decoded is refused when it is the
    // outer archive, but not when it is the tree inside.
    const std::vector<HandmadeFile> files = {
        {"current.tovra5", [&] { return current; }, true, ""},
        {"build4000.tovra5", [] { return outerArchive(stamped(4000)); }, true, ""},
        {"no-build.tovra5", [] { auto s = stamped(4000); s.remove(buildNumberKey); return outerArchive(s); }, true, ""},
        {"build3999.tovra5", [] { return outerArchive(stamped(3999)); }, false,
         "This workspace was last saved by Tovra 3.9.99. It cannot be opened in Tovra 5.\n\nPlease try opening this workspace in Tovra 4"},
        {"build2999.tovra5", [] { return outerArchive(stamped(2999)); }, false,
         "This workspace was last saved by Tovra 2.9.99. It cannot be opened in Tovra 5.\n\nPlease try opening this workspace in Tovra 3"},
        {"too-new.tovra5",
         [] {
             auto s = stamped(TovraVersion::currentVersion().buildNumber());
             // One build above the running one, 5501 here, is the smallest requirement that has to
             // be refused. The stamp stays at the running build, so the refusal can come only from
             // the requirement. The cue type in the user info is what the reason quotes.
             TovraVersion required = TovraVersion::withBuildNumber(TovraVersion::currentVersion().buildNumber() + 1);
             required.setUserInfo(QVariantMap{{QStringLiteral("cueType"), QStringLiteral("Hologram")}});
             s.insert(requireMinimumVersionKey, QVariant::fromValue(required));
             return outerArchive(s);
         },
         false, "This workspace contains 1 or more Hologram cues that require Tovra version"},
        {"corrupt.tovra5", [&] { QByteArray d = current; d.replace(20, 40, QByteArray(40, '\x7f')); return d; }, false, ""},
        {"truncated.tovra5", [&] { return current.left(current.size() / 2); }, false, "Unable to decode workspace data."},
        {"empty.tovra5", [] { return QByteArray(); }, false, "Unable to decode workspace data."},
        {"not-a-dictionary.tovra5", [] { return OrvKeyedArchiver::archivedData(QStringLiteral("hello")); }, false, "Unable to decode"},
        {"another-copy.tovra5",
         [] {
             // The other side of that limit: a requirement equal to the running build is met, so
             // the file opens.
             auto s = stamped(5500);
             s.insert(requireMinimumVersionKey, QVariant::fromValue(TovraVersion::withBuildNumber(5500)));
             return outerArchive(s);
         },
         true, ""},
        {"bad-tree.tovra5", [] { auto s = stamped(5500); s.insert(cueListsKey, QByteArray("junk")); return outerArchive(s); }, true, ""},
        {"old-major.tovra4", [] { auto s = stamped(4100); s.insert(legacyCueTemplatesKey, QByteArray("tpl")); return outerArchive(s); }, true, ""},
    };
    for (const HandmadeFile& file : files) {
        SCOPED_TRACE(file.name);
        tovratest::LogCapture capture;
        const QString path = fixture.path(QString::fromLatin1(file.name));
        writeFile(path, file.data());
        fixture.host.answers = {0};  // "Open" to an upgrade question
        // The bad-tree row counts as opening because its outer dictionary decodes, yet its tree
        // does not, so it meets the decoding question just as the refused files may. Wrapping the
        // name in a QByteArray compares the text and not the two pointers.
        if (!file.opens || QByteArray(file.name) == "bad-tree.tovra5") {
            // "Don't Send Report" to a decoding error: reports are not under test here.
            fixture.host.answers = {1};
        }
        OrvError error;
        auto workspace = fixture.open(path, &error);
        // A workspace that was torn down during the opening is still handed back, so this tells
        // refused files from the rest and says nothing about whether the tree could be used.
        EXPECT_EQ(workspace != nullptr, file.opens) << error.message().toStdString();
        if (!file.opens) {
            // The refusals in the table share one code, whatever their cause; the message is what
            // tells them apart.
            EXPECT_EQ(error.code(), -4);
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(file.reasonStart))) << error.message().toStdString();
        }
        // Opening never leaves a loading value behind.
        for (const char* key : {"reading_from_disk", "TovraAvoidStateUpdate", "TovraOpeningFromVersionString", "TovraOpeningFromBuildNumber"}) {
            EXPECT_FALSE(OrvEnvironment::objectForKey(QString::fromLatin1(key)).isValid()) << key;
        }
    }
}

TEST(WorkspaceFile, FilesOfThePreviousMajorVersionOpenUntitledAskOnceAndKeepTheirTemplates)
{
    Fixture fixture;
    auto state = stamped(4100);
    // stamped() puts in a tree written by the running build. It is replaced here so that the root
    // cue carries build 4100 as well as the outer dictionary.
    state.insert(cueListsKey, emptyTree(4100));
    state.insert(legacyCueTemplatesKey, QByteArray("tpl"));
    state.remove(QStringLiteral("workspaceName"));
    const QString path = fixture.path(QStringLiteral("Old.tovra4"));
    writeFile(path, outerArchive(state));
    fixture.host.answers = {0};
    auto workspace = fixture.open(path);
    ASSERT_NE(workspace, nullptr);
    // The old file is remembered as the import source and not as the document's own URL. A save
    // therefore has to ask for a place, while paths relative to the workspace still start from the
    // old file's folder.
    EXPECT_TRUE(workspace->fileURL().isEmpty());
    EXPECT_EQ(workspace->importedWorkspaceURL(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(workspace->basePathForWorkspaceOrImport(), fixture.dir.path());
    EXPECT_EQ(workspace->originBuildNumber(), 4100);
    EXPECT_EQ(workspace->workspaceName(), QString(QLatin1String("")));
    EXPECT_TRUE(workspace->requiresSavePanelForSaveOperation());
    EXPECT_TRUE(workspace->keepOldVersionBackupOnNextSave());
    ASSERT_EQ(fixture.host.alerts.size(), 1U);
    EXPECT_EQ(fixture.host.alerts[0].message, QStringLiteral("Open Tovra 4.1 workspace?"));
    EXPECT_TRUE(fixture.host.alerts[0].informativeText.startsWith(QStringLiteral("After saving, this workspace will only be compatible with Tovra ")));
    // The old format keeps the templates as an entry of the outer dictionary. After opening, the
    // same bytes are found inside the settings, under Templates.
    EXPECT_EQ(workspace->settings().state().value(QStringLiteral("Templates")).toMap().value(QStringLiteral("cueTemplatesData")),
              QByteArray("tpl"));
    EXPECT_EQ(workspace->cueLists().first()->name(), QStringLiteral("Old list"));

    // "Close" ends the opening: no tree, torn down, no flags left.
    fixture.host.alerts.clear();
    fixture.host.answers = {1};
    // Declining still returns a workspace, not null, so a caller has to ask tornDown() to learn
    // that the opening ended.
    auto closed = fixture.open(path);
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(closed->tornDown());
    EXPECT_FALSE(OrvEnvironment::objectForKey(QStringLiteral("TovraAvoidStateUpdate")).isValid());
}

// Cues of builds below this build's minimum ask before they are rewritten; this build's
// own files, and those of any other copy of the same build, do not.
TEST(WorkspaceFile, CuesBelowTheMinimumBuildAskTheUpgradeQuestion)
{
    Fixture fixture;
    struct Case {
        std::int64_t build;
        const char* question;  // none when no question is asked
    };
    // 5499 and 5500 are the two sides of the limit; 5200 lies well below it and has a version
    // without a last part.
    const Case cases[] = {{5200, "Open Tovra 5.2 workspace?"}, {5499, "Open Tovra 5.4.99 workspace?"}, {5500, nullptr}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.build);
        auto state = stamped(row.build);
        // The tree's root gets the same build as the outer stamp. Since the number is not 0, even
        // the 5500 row writes it out through OldBuildGroupCue.
        state.insert(cueListsKey, emptyTree(row.build));
        const QString path = fixture.path(QStringLiteral("Show%1.tovra5").arg(row.build));
        writeFile(path, outerArchive(state));
        // The fixture is shared by the rows, so alerts of the row before have to go or the count
        // of one would be wrong.
        fixture.host.alerts.clear();
        fixture.host.answers = {0};
        auto workspace = fixture.open(path);
        ASSERT_NE(workspace, nullptr);
        EXPECT_FALSE(workspace->tornDown());
        if (row.question == nullptr) {
            EXPECT_TRUE(fixture.host.alerts.empty());
            // No question means nothing is being upgraded, so no copy of the old version has to be
            // kept either.
            EXPECT_FALSE(workspace->keepOldVersionBackupOnNextSave());
            continue;
        }
        ASSERT_EQ(fixture.host.alerts.size(), 1U);
        EXPECT_EQ(fixture.host.alerts[0].message, QString::fromLatin1(row.question));
        EXPECT_TRUE(fixture.host.alerts[0].informativeText.startsWith(
            QStringLiteral("After saving, this workspace will only be compatible with Tovra 5.5 and later. You are running Tovra 5.5.")));
        EXPECT_TRUE(workspace->keepOldVersionBackupOnNextSave());
    }
}

TEST(WorkspaceFile, AnUnknownClassInTheTreeIsKeptAsAPlaceholderAndAnUndecodableTreeCloses)
{
    Fixture fixture;
    auto state = stamped(5500);
    // The unrecognized object sits in the window state, next to the tree. It must not keep the
    // workspace from opening.
    state.insert(controllerKey, QVariantMap{{QStringLiteral("gadget"), QVariant::fromValue(UnrecognizedObject())}});
    const QString path = fixture.path(QStringLiteral("Placeholder.tovra5"));
    writeFile(path, outerArchive(state));
    auto workspace = fixture.open(path);
    ASSERT_NE(workspace, nullptr);
    EXPECT_FALSE(workspace->tornDown());

    // The outer dictionary stays readable and only the bytes of the tree are junk. Reading the
    // file therefore succeeds, and the failure shows as a workspace that is torn down, with an
    // alert and a report.
    state.insert(cueListsKey, QByteArray("not an archive"));
    const QString broken = fixture.path(QStringLiteral("Broken.tovra5"));
    writeFile(broken, outerArchive(state));
    fixture.host.alerts.clear();
    auto closed = fixture.open(broken);
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(closed->tornDown());
    ASSERT_FALSE(fixture.host.alerts.empty());
    EXPECT_EQ(fixture.host.alerts.back().message, QStringLiteral("Could not open Tovra workspace"));
    EXPECT_EQ(fixture.host.reported.back(), QStringLiteral("TovraErrorDecoding"));
}

TEST(WorkspaceFile, LoadingValuesOfTwoFilesOpenedTogetherNeverMix)
{
    Fixture fixture;
    auto makeFile = [&](std::int64_t build, const QString& name) {
        auto root = Cue::create<GroupCue>();
        root->setGroupMode(GroupCue::ModeTimeline);
        root->setUniqueID(GroupCue::rootUniqueID());
        auto list = Cue::create<GroupCue>();
        list->setGroupMode(GroupCue::ModeCueList);
        list->addCue(Cue::create<ProbeCue>());
        root->addCue(list);
        auto state = stamped(build);
        state.insert(cueListsKey, OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(root))));
        writeFile(fixture.path(name), outerArchive(state));
        return fixture.path(name);
    };
    // The two stamps differ, so a value taken from the wrong file shows. Both lie above the
    // running build and still open, because it is the required minimum and not the stamp that
    // refuses newer files.
    const QString a = makeFile(5501, QStringLiteral("A.tovra5"));
    const QString b = makeFile(5502, QStringLiteral("B.tovra5"));

    // Both read before either window wakes.
    TestController firstWindow;
    TestController secondWindow;
    Workspace first(&fixture.host);
    Workspace second(&fixture.host);
    ASSERT_TRUE(first.readFromURL(a, nullptr));
    ASSERT_TRUE(second.readFromURL(b, nullptr));
    // Reading leaves no build number in the shared environment. What a workspace needs later, when
    // its window wakes, has to come from that workspace itself.
    EXPECT_FALSE(OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromBuildNumber")).isValid());
    first.setController(&firstWindow);
    second.setController(&secondWindow);
    {
        // A value set by an enclosing operation survives.
        OrvScopedEnvironmentValue outer(QStringLiteral("TovraAvoidStateUpdate"), QStringLiteral("outer"));
        first.controllerIsAwakeFromNib();
        // Waking must put back what it found under this key. Removing the key instead would end
        // the enclosing operation's setting too early.
        EXPECT_EQ(OrvEnvironment::objectForKey(QStringLiteral("TovraAvoidStateUpdate")), QStringLiteral("outer"));
    }
    second.controllerIsAwakeFromNib();
    auto probeOf = [](Workspace& workspace) {
        return std::dynamic_pointer_cast<ProbeCue>(workspace.cueLists().first()->cues().first());
    };
    // Null when the cue was not decoded as a ProbeCue, in which case there would be no seenBuild
    // to read.
    ASSERT_NE(probeOf(first), nullptr);
    EXPECT_EQ(probeOf(first)->seenBuild.toLongLong(), 5501);
    EXPECT_EQ(probeOf(second)->seenBuild.toLongLong(), 5502);
    EXPECT_FALSE(OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromBuildNumber")).isValid());
}

TEST(WorkspaceFile, ABackupOpensUntitledBesideItsWorkspace)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    OrvError error;
    const QByteArray data = workspace->dataOfType(workspaceType(), &error);
    QDir(fixture.dir.path()).mkpath(QStringLiteral("Show backups"));
    const QString inFolder = fixture.path(QStringLiteral("Show backups/Show (Backup 2024-01-01_1200).tovra5backup"));
    const QString elsewhere = fixture.path(QStringLiteral("Loose.tovra5backup"));
    // Both places get the same bytes, so the folder is all that can make the two openings differ.
    writeFile(inFolder, data);
    writeFile(elsewhere, data);
    auto fromFolder = fixture.open(inFolder);
    ASSERT_NE(fromFolder, nullptr);
    // A backup inside "Show backups" takes a URL one folder up, beside the workspace, and keeps
    // its own file name. It still counts as not yet saved, since nothing was written there.
    EXPECT_EQ(fromFolder->fileURL(), fixture.path(QStringLiteral("Show (Backup 2024-01-01_1200).tovra5backup")));
    EXPECT_FALSE(fromFolder->hasEverBeenSaved());
    auto loose = fixture.open(elsewhere);
    ASSERT_NE(loose, nullptr);
    // Outside such a folder there is no workspace to be placed beside, so the URL stays empty.
    EXPECT_TRUE(loose->fileURL().isEmpty());
}
