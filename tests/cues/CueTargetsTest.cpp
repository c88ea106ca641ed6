/*
 * Exercises how a cue stores, finds and reports what it aims at: settings objects, other cues and
 * files, first through its own setters and then through scripting and remote methods. The settings
 * tests mostly start from one fixture, and an ID resolves only while the workspace map holds it,
 * so tests change that map to make targets appear and vanish. The file tests write real files
 * below a temporary directory and compare resolved paths. The paste entry in the environment and
 * XDG_DATA_HOME reach beyond a single cue, so the tests that set them also reset them at their
 * end.
 */
#include "core/OrvEnvironment.h"
#include "cues/GroupCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cuetest;

namespace {

// A settings-targeting cue in a workspace that holds two audio patches and an audio map.
struct SettingsFixture {
    // Declared before the cue and so destroyed after it, because the cue is handed a bare pointer
    // to this object.
    TestWorkspace workspace;
    std::shared_ptr<SettingsTestCue> cue = Cue::create<SettingsTestCue>();
    // SettingsTestCue accepts only the class name AudioPatch, so patchA and patchB are valid
    // targets while map is there to be refused.
    StateSourcePtr patchA = std::make_shared<TestSettings>(QStringLiteral("AudioPatch"), QStringLiteral("PA"));
    StateSourcePtr patchB = std::make_shared<TestSettings>(QStringLiteral("AudioPatch"), QStringLiteral("PB"));
    StateSourcePtr map = std::make_shared<TestSettings>(QStringLiteral("AudioMap"), QStringLiteral("M1"));

    SettingsFixture()
    {
        cue->setUniqueID(QStringLiteral("C1"));
        cue->setWorkspace(&workspace);
        workspace.settings.insert(QStringLiteral("PA"), patchA);
        workspace.settings.insert(QStringLiteral("PB"), patchB);
        workspace.settings.insert(QStringLiteral("M1"), map);
    }
};

// Builds the same map as TestWorkspace::infoForPlaceholderMenuItem, so "PB" gives the name
// "Settings PB". The two texts must be changed together, or the description checks fail.
QVariantMap infoFor(const QString& uniqueID)
{
    return {{QStringLiteral("name"), QStringLiteral("Settings ") + uniqueID}};
}

void writeFile(const QString& path)
{
    // Opening a file for writing does not create its folders, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion returns from this helper only. The test is marked as failed, but the
    // caller carries on with its next line.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

}  // namespace

TEST(CueSettingsTargets, EachModeKeepsItsOwnTargetZoneAndDescription)
{
    SettingsFixture f;
    f.cue->setTargetMode(1);
    EXPECT_TRUE(f.cue->inSettingsTargetMode());
    f.cue->setSettingsTarget(f.patchA);
    f.cue->setSettingsTargetZone(QStringLiteral("routing"));

    // Mode 2 has had no target so far and must answer null, not the patch and zone that were
    // chosen under mode 1.
    f.cue->setTargetMode(2);
    EXPECT_FALSE(f.cue->settingsTarget());
    EXPECT_TRUE(f.cue->settingsTargetUniqueID().isNull());
    f.cue->setSettingsTarget(f.patchB);
    EXPECT_EQ(f.cue->settingsTargetUniqueID(), QStringLiteral("PB"));
    EXPECT_TRUE(f.cue->settingsTargetZone().isNull());
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), infoFor(QStringLiteral("PB")));

    // Nothing is set again after the switch back, so the patch, the zone and the description can
    // only come from what was kept for mode 1.
    f.cue->setTargetMode(1);
    EXPECT_EQ(f.cue->settingsTarget(), f.patchA);
    EXPECT_EQ(f.cue->settingsTargetZone(), QStringLiteral("routing"));
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), infoFor(QStringLiteral("PA")));
    // The map is keyed by the mode number written as a string and holds both modes at once,
    // whichever is current.
    EXPECT_EQ(f.cue->uniqueIDForSettingsTargetMode(),
              (QVariantMap{{QStringLiteral("1"), QStringLiteral("PA")}, {QStringLiteral("2"), QStringLiteral("PB")}}));

    f.cue->setTargetMode(0);
    EXPECT_TRUE(f.cue->inCueTargetMode());
}

TEST(CueSettingsTargets, AnObjectTheTypeCannotTargetIsRefusedAndTheOldTargetStays)
{
    SettingsFixture f;
    f.cue->setTargetMode(1);
    f.cue->setSettingsTarget(f.patchA);
    tovratest::LogCapture log;
    f.cue->setSettingsTarget(f.map);
    // The refusal names the object by its class and ID. The cue's part of the line is taken from
    // its own description, so the check does not depend on how a cue describes itself.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: %1 received unexpected target <AudioMap ID:M1>").arg(f.cue->description())))
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.cue->settingsTarget(), f.patchA);

    // Null clears the target where an unsuitable object is refused. The description becomes an
    // empty map, which is a different answer from no value at all.
    f.cue->setSettingsTarget(nullptr);
    EXPECT_FALSE(f.cue->settingsTarget());
    EXPECT_TRUE(f.cue->settingsTargetUniqueID().isNull());
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), QVariantMap());
}

TEST(CueSettingsTargets, LookupGoesByIDAndAMissingTargetLeavesNoDescription)
{
    SettingsFixture f;
    f.cue->setTargetMode(1);
    f.cue->setSettingsTargetUniqueID(QStringLiteral("PB"));
    EXPECT_EQ(f.cue->settingsTarget(), f.patchB);
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), infoFor(QStringLiteral("PB")));

    // The patch leaves the workspace: the target is gone, the description stays.
    f.workspace.settings.remove(QStringLiteral("PB"));
    // The map entry is already gone, and this drops the fixture's own reference, so the test no
    // longer keeps the patch alive.
    f.patchB.reset();
    EXPECT_FALSE(f.cue->settingsTarget());
    EXPECT_TRUE(f.cue->settingsTargetZone().isNull());
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), infoFor(QStringLiteral("PB")));

    // A new ID that does not resolve must not keep the old target's name.
    f.cue->setSettingsTargetUniqueID(QStringLiteral("gone"));
    EXPECT_FALSE(f.cue->settingsTarget());
    // No value means that an ID is set but nothing is known about its object. After the ID is
    // cleared below, the answer is an empty map instead.
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), std::nullopt);

    // A null ID removes the entry for mode 1 rather than storing an empty one, so the map of all
    // modes ends up empty.
    f.cue->setSettingsTargetUniqueID(QString());
    EXPECT_EQ(f.cue->uniqueIDForSettingsTargetMode(), QVariantMap());
    EXPECT_EQ(f.cue->lastSeenTargetSettingsInfo(), QVariantMap());
}

TEST(CueSettingsTargets, WhilePastingTheTargetIsFoundInTheWorkspacePastedInto)
{
    SettingsFixture f;
    TestWorkspace other;
    const StateSourcePtr pasted = std::make_shared<TestSettings>(QStringLiteral("AudioPatch"), QStringLiteral("PX"));
    other.settings.insert(QStringLiteral("PX"), pasted);
    f.cue->setTargetMode(1);
    // PX exists only in the other workspace. The cue keeps the ID although it does not resolve,
    // which lets the same ID be found later without setting it again.
    f.cue->setSettingsTargetUniqueID(QStringLiteral("PX"));
    EXPECT_FALSE(f.cue->settingsTarget());

    // QVariant remembers the exact pointer type, so the pointer is cast to the base first. Stored
    // as a TestWorkspace pointer it would have a different type.
    OrvEnvironment::setObject(QVariant::fromValue(static_cast<CueWorkspace*>(&other)), QStringLiteral("workspace_during_paste"));
    EXPECT_EQ(f.cue->settingsTarget(), pasted);
    // The entry points at a local workspace and must be gone before that is destroyed. The check
    // that follows also shows that the object found during the paste was not kept.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("workspace_during_paste"));
    EXPECT_FALSE(f.cue->settingsTarget());
}

TEST(CueSettingsTargets, TypesThatCannotTargetSettingsStayInCueTargetMode)
{
    TestWorkspace workspace;
    auto cue = Cue::create<TestCue>();
    cue->setWorkspace(&workspace);
    // TestCue does not override canTargetSettings, so asking for mode 2 leaves it in cue-target
    // mode with no settings ID.
    cue->setTargetMode(2);
    EXPECT_TRUE(cue->inCueTargetMode());
    EXPECT_TRUE(cue->settingsTargetUniqueID().isNull());
    EXPECT_FALSE(cue->settingsTarget());
}

TEST(CueTargets, TemporaryTargetRules)
{
    auto cue = Cue::create<TestCue>();
    auto target = Cue::create<TestCue>();
    auto temp = Cue::create<TestCue>();
    target->setNumber(QStringLiteral("4"));
    temp->setNumber(QStringLiteral("9"));
    EXPECT_TRUE(cue->currentCueTargetNumber().isNull());

    cue->setCueTarget(target);
    // A cue cannot be its own temporary target, so this call leaves the temporary target empty.
    cue->setTempCueTarget(cue);
    EXPECT_FALSE(cue->tempCueTarget());
    cue->setTempCueTarget(temp);
    // While it is set, the temporary target wins over the lasting one: the number is 9 now and 4
    // again once it is cleared.
    EXPECT_EQ(cue->currentCueTarget(), temp);
    EXPECT_EQ(cue->currentCueTargetNumber(), QStringLiteral("9"));
    cue->setTempCueTarget(nullptr);
    EXPECT_EQ(cue->currentCueTargetNumber(), QStringLiteral("4"));

    // Setting the cue target drops a temporary one.
    cue->setTempCueTarget(temp);
    // This is the same target as before, so the temporary one is dropped even when the lasting
    // target does not change.
    cue->setCueTarget(target);
    EXPECT_FALSE(cue->tempCueTarget());

    // A type without cue targets takes neither kind by these routes.
    auto plain = Cue::create<ListTestCue>();
    plain->setTempCueTarget(temp);
    plain->autoTargetCue(target);
    EXPECT_FALSE(plain->currentCueTarget());
    // On a type that does take cue targets, the same call sets the lasting target and replaces the
    // one already there.
    cue->autoTargetCue(temp);
    EXPECT_EQ(cue->cueTarget(), temp);
}

TEST(CueTargets, RefreshCopiesTheTargetsCurrentUniqueID)
{
    auto cue = Cue::create<TestCue>();
    auto target = Cue::create<TestCue>();
    target->setUniqueID(QStringLiteral("T1"));
    cue->setCueTarget(target);
    target->setUniqueID(QStringLiteral("T2"));
    // The cue holds a copy of the ID from the moment the target was set. A new ID on the target
    // does not reach that copy until a refresh.
    EXPECT_EQ(cue->theCueTargetUniqueID(), QStringLiteral("T1"));
    cue->refreshCueTargetUniqueID();
    EXPECT_EQ(cue->theCueTargetUniqueID(), QStringLiteral("T2"));

    // From a group, every cue below it is refreshed.
    auto group = Cue::create<GroupCue>();
    auto inner = Cue::create<GroupCue>();
    // A false answer is the good case here. The cue sits two groups deep, so the refresh from the
    // outer group has to pass through the inner one to reach it.
    ASSERT_FALSE(group->addCue(inner));
    ASSERT_FALSE(inner->addCue(cue));
    target->setUniqueID(QStringLiteral("T3"));
    group->refreshCueTargetUniqueID();
    EXPECT_EQ(cue->theCueTargetUniqueID(), QStringLiteral("T3"));
}

TEST(CueFileTarget, PathsNamesAndTheRelativePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary directory may be reached through a symbolic link, so its canonical path is
    // used. Otherwise the path the alias reports could differ from the expected one.
    const QString present = QDir(dir.path()).canonicalPath() + QStringLiteral("/sound.wav");
    writeFile(present);
    const QString missing = QDir(dir.path()).canonicalPath() + QStringLiteral("/gone/lost.wav");

    auto cue = Cue::create<TestCue>();
    EXPECT_TRUE(cue->fileTargetPath().isNull());
    EXPECT_TRUE(cue->lastKnownFileTargetPath().isNull());
    EXPECT_TRUE(cue->lastKnownFileTargetName().isNull());
    EXPECT_TRUE(cue->relativePath().isNull());
    // Without a file target there is nothing to attach a relative path to, and setting one must
    // not create a target.
    cue->setRelativePath(QStringLiteral("ignored.wav"));
    EXPECT_FALSE(cue->fileTarget());

    cue->setFileTarget(OrvAlias::aliasWithPath(present));
    EXPECT_EQ(cue->fileTargetPath(), present);
    EXPECT_EQ(cue->fileTargetName(), QStringLiteral("sound.wav"));
    EXPECT_EQ(cue->lastKnownFileTargetName(), QStringLiteral("sound.wav"));
    cue->setRelativePath(QStringLiteral("sound.wav"));
    EXPECT_EQ(cue->relativePath(), QStringLiteral("sound.wav"));
    EXPECT_EQ(cue->fileTarget()->relativePath(), QStringLiteral("sound.wav"));

    cue->setFileTarget(OrvAlias::aliasWithPath(missing));
    // The alias does not resolve because the file was never written, so the current path and name
    // are empty. The last known ones still come from the path that was asked for.
    EXPECT_TRUE(cue->fileTargetPath().isEmpty());
    EXPECT_TRUE(cue->fileTargetName().isNull());
    EXPECT_EQ(cue->lastKnownFileTargetPath(), missing);
    EXPECT_EQ(cue->lastKnownFileTargetName(), QStringLiteral("lost.wav"));
}

TEST(CueFileTarget, UrlInTrashLooksInTheUsersTrash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // qgetenv answers an empty array both for an unset and for an empty variable, so this flag
    // decides between restoring the value and unsetting it.
    const bool hadSaved = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // The user's trash lies in the Trash folder below this directory, so the test works on its own
    // trash and not on the real one.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));

    const QString trashed = root + QStringLiteral("/data/Trash/files/old.wav");
    const QString kept = root + QStringLiteral("/show/new.wav");
    // The path begins with the same characters as the trash folder, so a comparison that ignores
    // the folder boundary would wrongly match it.
    const QString lookalike = root + QStringLiteral("/data/TrashCan/files/x.wav");
    writeFile(trashed);
    writeFile(kept);
    writeFile(lookalike);
    const QString link = root + QStringLiteral("/show/link.wav");
    ASSERT_TRUE(QFile::link(trashed, link));

    // The link lies outside the trash but counts as trashed because its file is inside. The
    // missing file would lie inside but does not count. The web address has the trashed file's
    // path, so only its scheme sets it apart.
    const struct {
        const char* what;
        QUrl url;
        bool inTrash;
    } cases[] = {
        {"a file in the trash", QUrl::fromLocalFile(trashed), true},
        {"a link to a trashed file", QUrl::fromLocalFile(link), true},
        {"a file elsewhere", QUrl::fromLocalFile(kept), false},
        {"a folder named like the trash", QUrl::fromLocalFile(lookalike), false},
        {"the trash folder itself", QUrl::fromLocalFile(root + QStringLiteral("/data/Trash")), false},
        {"a missing file", QUrl::fromLocalFile(root + QStringLiteral("/data/Trash/files/none.wav")), false},
        {"a web address", QUrl(QStringLiteral("http://127.0.0.1") + trashed), false},
        {"an empty URL", QUrl(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Cue::urlInTrash(c.url), c.inTrash);
    }

    if (hadSaved) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

TEST(CueScripting, CueTargetGoesByUniqueID)
{
    TestWorkspace workspace;
    auto cue = Cue::create<TestCue>();
    auto target = Cue::create<TestCue>();
    target->setUniqueID(QStringLiteral("T1"));
    cue->setWorkspace(&workspace);
    // TestWorkspace searches this list for IDs, so the target has to be in it before a script can
    // set it.
    workspace.numbered = {cue, target};

    EXPECT_FALSE(cue->scriptCueTarget());
    cue->setScriptCueTarget(target);
    EXPECT_EQ(cue->cueTarget(), target);
    EXPECT_EQ(cue->scriptCueTarget(), target);
    EXPECT_EQ(cue->remoteMethodValue(QStringLiteral("cueTargetID")), QVariant(QStringLiteral("T1")));

    // An ID the workspace does not know leaves the target alone.
    EXPECT_FALSE(cue->setRemoteMethodValue(QStringLiteral("cueTargetID"), QStringLiteral("nobody")));
    // A number is refused like an unknown ID, and neither attempt clears the target.
    EXPECT_FALSE(cue->setRemoteMethodValue(QStringLiteral("cueTargetID"), 42));
    EXPECT_EQ(cue->cueTarget(), target);
    cue->setScriptCueTarget(nullptr);
    EXPECT_FALSE(cue->cueTarget());
    EXPECT_FALSE(cue->scriptCueTarget());
}

TEST(CueScripting, FileTargetTakesOnlyFileURLs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/a.wav");
    writeFile(path);
    auto cue = Cue::create<TestCue>();

    EXPECT_TRUE(cue->scriptFileTarget().isEmpty());
    cue->setScriptFileTarget(QUrl(QStringLiteral("http://127.0.0.1/etc/passwd")));
    EXPECT_FALSE(cue->fileTarget());
    cue->setScriptFileTarget(QUrl::fromLocalFile(path));
    EXPECT_EQ(cue->fileTargetPath(), path);
    EXPECT_EQ(cue->scriptFileTarget(), QUrl::fromLocalFile(path));

    // A relative path is refused and the old file stays, whereas the empty string below is
    // accepted and clears the target.
    EXPECT_FALSE(cue->setRemoteMethodValue(QStringLiteral("fileTarget"), QStringLiteral("../a.wav")));
    EXPECT_EQ(cue->fileTargetPath(), path);
    EXPECT_TRUE(cue->setRemoteMethodValue(QStringLiteral("fileTarget"), QStringLiteral("")));
    EXPECT_FALSE(cue->fileTarget());
}

TEST(CueScripting, SettingsTargetIDsSendNoneAsEmpty)
{
    auto cue = Cue::create<SettingsTestCue>();
    // No workspace is needed, because SettingsTestCue just stores the ID that arrives by this
    // route and hands it back.
    cue->setScriptPatchTargetID(QStringLiteral("PA"));
    EXPECT_EQ(cue->scriptPatchTargetID(), QStringLiteral("PA"));
    // An ordinary ID passes through unchanged, while the word "none" and a null string both arrive
    // as an empty string.
    const struct {
        QString sent;
        QString stored;
    } cases[] = {
        {QStringLiteral("M1"), QStringLiteral("M1")},
        {QStringLiteral("none"), QStringLiteral("")},
        {QString(), QStringLiteral("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        cue->setScriptAudioMapTargetID(c.sent);
        EXPECT_EQ(cue->remoteValues.value(QStringLiteral("audioMapTargetID")), QVariant(c.stored));
        EXPECT_EQ(cue->scriptAudioMapTargetID(), c.stored);
    }
    // The base answers no settings-target methods.
    EXPECT_TRUE(Cue::create<TestCue>()->scriptPatchTargetID().isEmpty());
}
