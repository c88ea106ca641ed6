/*
 * These tests save workspaces to real files in the fixture's folder, then judge the result by file
 * bytes and folder listings. A test usually starts with a save-as, which gives the workspace a
 * path, makes a change, and then triggers a plain save or an autosave. Backups are looked for in a
 * "<stem> backups" folder beside the workspace. Failure is provoked in two ways: by taking away
 * write permission, and by killing a forked child in the middle of a write. The rotation test
 * touches no files, since the plan is computed from names and a given time.
 */
#include "app/OrvSafeFileWriter.h"
#include "app/WorkspaceBackupRotation.h"
#include "cues/MemoCue.h"
#include "state/StateController.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace worktest;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with earlier non-empty content
    // fails if the file has vanished.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList backupsOf(const Fixture& fixture, const QString& stem)
{
    // A folder that does not exist lists as empty, so "no backups" needs no separate case. Hidden
    // files are included so that a leftover with a leading dot would be counted too.
    return QDir(fixture.path(stem + QStringLiteral(" backups"))).entryList(QDir::Files | QDir::Hidden);
}

// Makes an edit the edited state sees: a change to the "cues" collection.
void edit(Workspace& workspace)
{
    // Appending makes each call produce different content: "Main Cue List" becomes "Main Cue
    // List!", then "Main Cue List!!". Tests that compare file versions before and after an edit
    // rely on this.
    workspace.cueLists().first()->setName(workspace.cueLists().first()->name() + QStringLiteral("!"));
    workspace.stateController()->getOrCreateStateCollectionNamed(QStringLiteral("cues"))->tagStateAt(
        QUuid::createUuid().toString());
    workspace.updateChangeCount(OrvDocument::ChangeDone);
}

}  // namespace

TEST(WorkspaceBackups, AutosavesBecomeBackupsBesideTheWorkspaceOnTheAutosaveClock)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    double clock = 100.0;
    // The lambda captures by reference, so adding to clock moves the workspace's time and no test
    // has to sleep.
    workspace->setClock([&clock] { return clock; });
    // This setting makes plain saves keep a backup in the next test. With it off, the backup found
    // below shows that autosaving does not depend on it.
    workspace->settings().setGeneralValue(QStringLiteral("doKeepSnapshots"), false);
    EXPECT_FALSE(workspace->isDocumentEdited());

    // A draft never autosaves.
    edit(*workspace);
    EXPECT_FALSE(workspace->autosavePending());

    const QString path = fixture.path(QStringLiteral("Show.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    EXPECT_FALSE(workspace->isDocumentEdited());
    EXPECT_TRUE(backupsOf(fixture, QStringLiteral("Show")).isEmpty());  // save as makes no backup
    const QByteArray saved = readFile(path);

    edit(*workspace);
    EXPECT_TRUE(workspace->isDocumentEdited());
    ASSERT_TRUE(workspace->autosavePending());
    // The clock has stood at 100 since the edit, so this stops one second short of the deadline,
    // at 99 plus the delay. The further second lands exactly on it, which must already count as
    // due.
    clock += workspace->autosaveDelay() - 1;
    workspace->autosaveIfDue();
    EXPECT_TRUE(backupsOf(fixture, QStringLiteral("Show")).isEmpty());
    clock += 1;
    workspace->autosaveIfDue();
    const QStringList backups = backupsOf(fixture, QStringLiteral("Show"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(backups.first().startsWith(QStringLiteral("Show (Backup "))) << backups.first().toStdString();
    EXPECT_TRUE(backups.first().endsWith(QStringLiteral(").tovra5backup")));
    // The workspace file itself is untouched by an autosave, and stays edited.
    EXPECT_EQ(readFile(path), saved);
    // The edited state and the autosaved state are separate: the document still counts as edited,
    // yet the next autosave request finds nothing to write.
    EXPECT_TRUE(workspace->isDocumentEdited());
    // Once the workspace has a path, the backup goes beside it and the host's general autosave
    // folder stays empty.
    EXPECT_TRUE(QDir(fixture.host.autosaveFolder).entryList(QDir::Files).isEmpty());
    // Nothing new to autosave: no second backup.
    workspace->autosaveWithImplicitCancellability(true, [](const std::optional<OrvError>&) {});
    EXPECT_EQ(backupsOf(fixture, QStringLiteral("Show")).size(), 1);
}

TEST(WorkspaceBackups, PlainSavesKeepThePreviousFileWithSnapshotsOnOrOnceAfterAnUpgrade)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    const QString path = fixture.path(QStringLiteral("Gala.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    const QByteArray first = readFile(path);

    workspace->settings().setGeneralValue(QStringLiteral("doKeepSnapshots"), false);
    edit(*workspace);
    workspace->saveDocument();
    EXPECT_TRUE(backupsOf(fixture, QStringLiteral("Gala")).isEmpty());
    EXPECT_FALSE(workspace->isDocumentEdited());

    workspace->settings().setGeneralValue(QStringLiteral("doKeepSnapshots"), true);
    // Read after the first plain save, so the backup is compared with the version being replaced,
    // not with the one from the save-as.
    const QByteArray second = readFile(path);
    edit(*workspace);
    workspace->saveDocument();
    const QStringList backups = backupsOf(fixture, QStringLiteral("Gala"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFile(fixture.path(QStringLiteral("Gala backups/")) + backups.first()), second);
    EXPECT_NE(first.size(), 0);
}

TEST(WorkspaceBackups, AFailedSaveSaysSoKeepsTheEditedStateAndStopsAutosaving)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    const QString path = fixture.path(QStringLiteral("Show.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    const QByteArray saved = readFile(path);
    edit(*workspace);
    // The folder becomes unwritable: the temporary file cannot be made.
    QFile::setPermissions(fixture.dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The result is inspected right after the call, so the callback has to run before saveDocument
    // returns.
    std::optional<OrvError> result;
    workspace->saveDocument([&](const std::optional<OrvError>& error) { result = error; });
    // Permissions come back before any check, so that leaving early by the skip does not leave a
    // locked folder, and the retry below can write.
    QFile::setPermissions(fixture.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Permission bits do not hold back root, so the save then succeeds, no error arrives and there
    // is nothing to test.
    if (!result) {
        GTEST_SKIP() << "the folder stayed writable (running as root)";
    }
    EXPECT_TRUE(workspace->isDocumentEdited());
    EXPECT_TRUE(workspace->lastSaveError().has_value());
    OrvError refused;
    // After a failed save autosaving is refused; the successful save at the end clears the stored
    // error.
    EXPECT_FALSE(workspace->checkAutosavingSafety(&refused));
    EXPECT_EQ(readFile(path), saved);
    workspace->saveDocument();
    EXPECT_FALSE(workspace->lastSaveError().has_value());
    EXPECT_FALSE(workspace->isDocumentEdited());
}

TEST(WorkspaceBackups, ASaveKilledInTheMiddleOfTheWriteLeavesThePreviousFileIntact)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    // Enough cues that the file takes several chunks to write.
    for (int i = 0; i < 400; ++i) {
        auto memo = Cue::create<MemoCue>();
        memo->setName(QStringLiteral("Memo %1 ").arg(i) + QString(200, QLatin1Char('x')));
        workspace->cueLists().first()->addCue(memo);
        workspace->claimCue(memo);
    }
    const QString path = fixture.path(QStringLiteral("Show.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    const QByteArray before = readFile(path);
    // The child stops once one chunk is written. A file of more than two chunks guarantees that
    // the write is really incomplete at that point.
    ASSERT_GT(before.size(), 2 * OrvSafeFileWriter::chunkSize);
    // The new name tells the versions apart: had the interrupted save reached the file, reopening
    // would give "Changed".
    workspace->cueLists().first()->setName(QStringLiteral("Changed"));

    // The pipes are made before the fork so that both processes share them. One carries the
    // child's ready byte; the other never receives anything, and since its write end stays open
    // the child's read blocks instead of returning end of file.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Halfway through the write: tell the parent, then wait to be killed.
        OrvSafeFileWriter::setChunkHookForTesting([&](qint64 written) {
            if (written >= OrvSafeFileWriter::chunkSize) {
                const char ready = 'r';
                (void)!write(toParent[1], &ready, 1);
                char never = 0;
                (void)!read(toChild[0], &never, 1);
            }
        });
        workspace->saveDocument();
        // Reached only if the save runs to its end. _exit keeps the child from running destructors
        // on its copy of the fixture or carrying on with the other tests, and status 3 makes the
        // WIFSIGNALED check fail.
        _exit(3);
    }
    char ready = 0;
    // This blocks until the child reports from inside the write, so the kill cannot come too
    // early.
    ASSERT_EQ(read(toParent[0], &ready, 1), 1);
    // SIGKILL cannot be caught, so no cleanup code in the child gets a chance to run.
    kill(child, SIGKILL);
    int status = 0;
    // Waiting ensures the child is gone before the folder is examined.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        close(fd);
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(QDir(fixture.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Show.tovra5")})
        << "no temporary file is left behind";
    auto reopened = fixture.open(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->cueLists().first()->countOfCues(), 400U);
    EXPECT_EQ(reopened->cueLists().first()->name(), QStringLiteral("Main Cue List"));
}

// The kept previous version is named for the time it was saved, not for the save that
// replaced it, and nothing of the save is left beside the workspace.
TEST(WorkspaceBackups, ABackupIsNamedForTheDateOfTheVersionItKeeps)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    workspace->settings().setGeneralValue(QStringLiteral("doKeepSnapshots"), true);
    const QString path = fixture.path(QStringLiteral("Gala.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, path, false);
    const QByteArray first = readFile(path);
    const QDateTime then(QDate(2024, 5, 10), QTime(14, 35, 20));
    {
        // setFileTime needs an open file, and ReadWrite opens it without truncating. The inner
        // scope closes it before the save replaces it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(then, QFileDevice::FileModificationTime));
    }
    edit(*workspace);
    workspace->saveDocument();
    // The name has minute precision, so 14:35:20 becomes 1435 and the seconds are dropped.
    EXPECT_EQ(backupsOf(fixture, QStringLiteral("Gala")), QStringList{QStringLiteral("Gala (Backup 2024-05-10_1435).tovra5backup")});
    EXPECT_EQ(readFile(fixture.path(QStringLiteral("Gala backups/Gala (Backup 2024-05-10_1435).tovra5backup"))), first);
    EXPECT_NE(readFile(path), first);
    EXPECT_EQ(QDir(fixture.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Gala.tovra5")});
}

TEST(WorkspaceBackups, RotationThinsBackupsByAge)
{
    const QDateTime now = QDateTime(QDate(2024, 5, 10), QTime(12, 0));
    auto name = [](const QDateTime& when) {
        // Names carry no seconds: 90 seconds before noon is 11:58:30 and gives "2024-05-10_1158".
        // Times must therefore differ by a minute to give distinct names.
        return QStringLiteral("Show (Backup %1).tovra5backup").arg(when.toString(QStringLiteral("yyyy-MM-dd_HHmm")));
    };
    QStringList names;
    // Three days ago, three backups: only the newest survives.
    const QDateTime old = now.addDays(-3);
    // These are 12:00, 12:10 and 12:20 on 7 May; 12:20 is kept and the other two are expected to
    // go.
    names << name(old) << name(old.addSecs(600)) << name(old.addSecs(1200));
    // Five hours ago, two in the same hour: the newer survives the hourly pass.
    names << name(now.addSecs(-5 * 3600)) << name(now.addSecs(-5 * 3600 + 300));
    // 25 in the last hour (today): the newest is the day's, the next the hour's, then the
    // 20 newest of the rest; the oldest three go.
    for (int i = 1; i <= 25; ++i) {
        // The names run from 11:58 for i = 1 back to 11:34 for i = 25. The first two are kept for
        // the day and the hour, i = 3 to 22 are the twenty, and 11:36, 11:35 and 11:34 are left to
        // delete.
        names << name(now.addSecs(-60 * i - 30));
    }
    // None of these may be deleted. The last two are reported as errors, but such names do not
    // abandon the plan.
    names << QStringLiteral("Show (Before v5.0 update - 2020-01-01_0000).tovra5backup") << QStringLiteral("Other (Backup 2024-05-10_1100).tovra5backup")
          << QStringLiteral("Show (Backup nonsense).tovra5backup");
    const WorkspaceBackupRotation::Plan plan = WorkspaceBackupRotation::plan(names, QStringLiteral("Show"), now);
    EXPECT_FALSE(plan.abandoned);
    QStringList expected = {name(old), name(old.addSecs(600)), name(now.addSecs(-5 * 3600))};
    for (int i = 23; i <= 25; ++i) {
        expected << name(now.addSecs(-60 * i - 30));
    }
    // Both lists are sorted because the order of deletion is not part of what is checked.
    QStringList deleted = plan.deleteNames;
    deleted.sort();
    expected.sort();
    EXPECT_EQ(deleted, expected);
    EXPECT_TRUE(plan.errors.contains(QStringLiteral("Error rotating backups: backup Other (Backup 2024-05-10_1100).tovra5backup does not match this workspace")));
    EXPECT_TRUE(plan.errors.contains(QStringLiteral("Error rotating backups: failed to parse date in Show (Backup nonsense).tovra5backup")));

    // Two names of the same minute stop everything.
    const WorkspaceBackupRotation::Plan stopped =
        WorkspaceBackupRotation::plan({name(old), name(old), name(old.addSecs(60))}, QStringLiteral("Show"), now);
    EXPECT_TRUE(stopped.abandoned);
    // Although 12:00 would be a candidate by age, an abandoned plan must name nothing to delete.
    EXPECT_TRUE(stopped.deleteNames.isEmpty());
}
