/*
 * Exercises a workspace's media handling on real files: listing the project folder by kind of
 * media, copying a file without overwriting another, and consolidating outside media into the
 * project folder. The fixture makes a project folder and a folder beside it, saves a workspace in
 * the first and adds cues whose targets lie in either. The tests lay down files and links, call
 * the workspace, and then compare names, paths and file contents. The listing and consolidation
 * depend on the save coming first, since the saved file's place decides which folder counts as the
 * project.
 */
#include "core/OrvAlias.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace worktest;

namespace {

// A cue that plays a file, as the audio cue does.
class FileCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("FileCue"); }
    // Runs from the most derived class up to the root, starting with the same name that
    // archiveClassName gives.
    static QStringList archiveClassChain() { return {QStringLiteral("FileCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<FileCue>(); }
    static std::shared_ptr<FileCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FileCue>(coder); }
    // The type reads "Audio" although the class is archived as FileCue. The consolidation tests
    // expect its media in a subfolder named "audio".
    QString type() const override { return QStringLiteral("Audio"); }
    bool hasFileTargets() const override { return true; }
};

// Creates missing parent folders first, so a nested path such as "a/b/c/deep.aiff" needs no setup,
// and replaces an existing file's contents. It returns void because a fatal gtest assertion can be
// used only in such a function; a failure here leaves this helper, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// A file that cannot be opened reads as empty, the same as an empty file, so the tests compare
// against contents that are not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reduces listing entries to bare file names in the order given, so a comparison also checks the
// sorting. Nested entries are not visited; a test that wants them passes the "descendants" list of
// a folder entry.
QStringList pathsOf(const QVariantList& entries)
{
    QStringList paths;
    for (const QVariant& entry : entries) {
        paths.append(QFileInfo(entry.toMap().value(QStringLiteral("path")).toString()).fileName());
    }
    return paths;
}

struct MediaFixture : Fixture {
    MediaFixture()
    {
        // The two folders are siblings. Something that climbs out of the project folder by one
        // ".." therefore lands in the fixture's own folder, where path() can look for it.
        project = path(QStringLiteral("Show"));
        outside = path(QStringLiteral("Elsewhere"));
        QDir().mkpath(project);
        QDir().mkpath(outside);
    }
    // A saved workspace in the project folder.
    std::unique_ptr<Workspace> savedWorkspace()
    {
        auto workspace = makeWorkspace();
        // Saving gives the workspace a file, and with it a project folder to list and to copy
        // media into. Repeated calls on one fixture write the same file again.
        workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, QDir(project).filePath(QStringLiteral("Show.tovra5")), false);
        return workspace;
    }
    std::shared_ptr<FileCue> addFileCue(Workspace& workspace, const QString& file, const QString& relativePath = QString())
    {
        auto cue = Cue::create<FileCue>();
        cue->setFileTarget(OrvAlias::aliasWithPath(file));
        // The test is for null, not empty: leaving the argument out keeps the cue's relative path
        // untouched, while an empty but non-null string would still be set.
        if (!relativePath.isNull()) {
            cue->setRelativePath(relativePath);
        }
        auto list = workspace.cueLists().first();
        // Appended at the end of the first list and then claimed, so that the workspace takes the
        // cue as one of its own.
        list->insertObjectInCuesAtIndex(cue, list->countOfCues());
        workspace.claimCue(cue);
        return cue;
    }
    QString project;
    QString outside;
};

}  // namespace

TEST(WorkspaceMediaFiles, ListsByKindNestedFoldersAndLinks)
{
    MediaFixture f;
    const QDir project(f.project);
    writeFile(project.filePath(QStringLiteral("Intro.WAV")), "a");
    writeFile(project.filePath(QStringLiteral("score.mid")), "m");
    writeFile(project.filePath(QStringLiteral("notes.txt")), "t");
    writeFile(project.filePath(QStringLiteral(".hidden.wav")), "h");
    writeFile(project.filePath(QStringLiteral("only text/readme.txt")), "t");
    writeFile(project.filePath(QStringLiteral("a/b/c/deep.aiff")), "d");
    writeFile(project.filePath(QStringLiteral("clip.mov")), "v");
    // The source of this link was written above. The next link points at "gone.wav", which is
    // never written, and must be missing from the listing.
    ASSERT_TRUE(QFile::link(project.filePath(QStringLiteral("Intro.WAV")), project.filePath(QStringLiteral("link.wav"))));
    ASSERT_TRUE(QFile::link(project.filePath(QStringLiteral("gone.wav")), project.filePath(QStringLiteral("dangling.wav"))));
    auto workspace = f.savedWorkspace();

    const QVariantList audio = workspace->audioFilesFromBasePath();
    // The order ignores case, or "Intro.WAV" would come before "a". Left out are the hidden file,
    // the link that leads nowhere, and the folder holding just a text file; the upper-case
    // extension still counts as audio.
    EXPECT_EQ(pathsOf(audio), (QStringList{QStringLiteral("a"), QStringLiteral("Intro.WAV"), QStringLiteral("link.wav")}));
    // The folder three levels down is listed with its nesting.
    const QVariantMap a = audio.first().toMap();
    EXPECT_EQ(a.value(QStringLiteral("UTI")).toString(), Workspace::folderType());
    // Steps from a into b and from b into c, taking the first entry each time, since each of these
    // folders has a single child.
    const QVariantMap c = a.value(QStringLiteral("descendants")).toList().first().toMap()
                              .value(QStringLiteral("descendants")).toList().first().toMap();
    EXPECT_EQ(pathsOf(c.value(QStringLiteral("descendants")).toList()), QStringList{QStringLiteral("deep.aiff")});
    const QVariantMap link = audio.last().toMap();
    // A link is listed under its own name and path, with the file it leads to given separately as
    // a canonical path.
    EXPECT_EQ(link.value(QStringLiteral("aliasResolvedPath")).toString(), QFileInfo(project.filePath(QStringLiteral("Intro.WAV"))).canonicalFilePath());

    EXPECT_EQ(pathsOf(workspace->midiFilesFromBasePath()), QStringList{QStringLiteral("score.mid")});
    EXPECT_EQ(pathsOf(workspace->videoFilesFromBasePath()), QStringList{QStringLiteral("clip.mov")});
    EXPECT_EQ(pathsOf(workspace->audioVisualFilesFromBasePath()),
              (QStringList{QStringLiteral("a"), QStringLiteral("clip.mov"), QStringLiteral("Intro.WAV"), QStringLiteral("link.wav")}));
    // A workspace that was never saved has no folder to list, so the answer is empty.
    EXPECT_TRUE(Workspace(&f.host).audioFilesFromBasePath().isEmpty());
}

TEST(WorkspaceMediaFiles, NeverLoopsAndNeverShowsRemoteClientsFilesOutsideTheFolder)
{
    MediaFixture f;
    const QDir project(f.project);
    writeFile(project.filePath(QStringLiteral("loop/in.wav")), "a");
    // Two ways to recurse without end: "back" leads to the project folder above, "self" to the
    // very folder that holds it.
    ASSERT_TRUE(QFile::link(f.project, project.filePath(QStringLiteral("loop/back"))));
    ASSERT_TRUE(QFile::link(project.filePath(QStringLiteral("loop")), project.filePath(QStringLiteral("loop/self"))));
    writeFile(QDir(f.outside).filePath(QStringLiteral("secret.wav")), "s");
    // One link to a file and one to a folder, both leading out of the project folder. Neither may
    // show up in the workspace's own listing.
    ASSERT_TRUE(QFile::link(QDir(f.outside).filePath(QStringLiteral("secret.wav")), project.filePath(QStringLiteral("secret.wav"))));
    ASSERT_TRUE(QFile::link(f.outside, project.filePath(QStringLiteral("elsewhere"))));
    auto workspace = f.savedWorkspace();

    const QVariantList audio = workspace->audioFilesFromBasePath();
    ASSERT_EQ(pathsOf(audio), QStringList{QStringLiteral("loop")});
    // Neither looping link appears as an entry, so the listing ends after the one real file.
    EXPECT_EQ(pathsOf(audio.first().toMap().value(QStringLiteral("descendants")).toList()), QStringList{QStringLiteral("in.wav")});
    // Without confinement (a local caller) the links outside are followed, once.
    const QVariantList local = Workspace::filesFromPath(f.project, {Workspace::audioType()});
    // Checks just that the linked file is there, without fixing the rest of the unconfined
    // listing.
    EXPECT_TRUE(pathsOf(local).contains(QStringLiteral("secret.wav")));
}

TEST(WorkspaceMediaFiles, SafeCopyNeverOverwrites)
{
    MediaFixture f;
    const QString source = QDir(f.outside).filePath(QStringLiteral("cue.wav"));
    writeFile(source, "new");
    const QDir target(f.project + QStringLiteral("/audio"));
    writeFile(target.filePath(QStringLiteral("cue.wav")), "other");
    writeFile(target.filePath(QStringLiteral("cue 2.wav")), "other too");

    OrvError error;
    // "cue.wav" and "cue 2.wav" are both taken by files with other contents, so the count goes on
    // to "cue 3.wav".
    const QString copy = Workspace::safeCopyFileFromOldPath(source, target.path(), &error);
    EXPECT_EQ(copy, target.filePath(QStringLiteral("cue 3.wav")));
    EXPECT_EQ(readFile(copy), QByteArray("new"));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("cue.wav"))), QByteArray("other"));

    // An identical file of the name is the copy.
    writeFile(QDir(f.outside).filePath(QStringLiteral("same.wav")), "same");
    writeFile(target.filePath(QStringLiteral("same.wav")), "same");
    // The comparison is by content: "same.wav" exists with equal bytes, so its path is returned
    // and no numbered copy is made.
    EXPECT_EQ(Workspace::safeCopyFileFromOldPath(QDir(f.outside).filePath(QStringLiteral("same.wav")), target.path(), &error),
              target.filePath(QStringLiteral("same.wav")));
    EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("same 2.wav"))));

    // A folder that cannot be made fails with an error.
    writeFile(f.path(QStringLiteral("plain")), "x");
    // "plain" is a file, so no folder can be made beneath it. Failure shows as an empty path, with
    // the reason in the error.
    EXPECT_TRUE(Workspace::safeCopyFileFromOldPath(source, f.path(QStringLiteral("plain/sub")), &error).isEmpty());
    EXPECT_FALSE(error.message().isEmpty());
}

TEST(WorkspaceConsolidation, CopiesOutsideMediaOnceAndRepointsTheCues)
{
    MediaFixture f;
    const QString shared = QDir(f.outside).filePath(QStringLiteral("thunder.wav"));
    writeFile(shared, "boom");
    const QString inside = QDir(f.project).filePath(QStringLiteral("here.wav"));
    writeFile(inside, "here");
    auto workspace = f.savedWorkspace();
    auto first = f.addFileCue(*workspace, shared);
    auto second = f.addFileCue(*workspace, shared);
    auto local = f.addFileCue(*workspace, inside);

    // The result counts copied files, not cues: two of the three cues share thunder.wav, and
    // here.wav is already inside, which leaves one copy.
    EXPECT_EQ(workspace->consolidateWorkspaceMedia(), 1);
    const QString copy = QDir(f.project).filePath(QStringLiteral("audio/thunder.wav"));
    EXPECT_EQ(readFile(copy), QByteArray("boom"));
    // Compared as canonical paths, so that a symbolic link somewhere above the fixture's folder
    // makes no difference.
    EXPECT_EQ(first->fileTargetPath(), QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(second->fileTargetPath(), QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(local->fileTargetPath(), QFileInfo(inside).canonicalFilePath());
    // Everything is inside now.
    EXPECT_EQ(workspace->consolidateWorkspaceMedia(), 0);
}

// The relative path comes from the file: it may choose a subfolder of the project folder
// and nothing else.
TEST(WorkspaceConsolidation, RelativePathsFromTheFileStayInsideTheProjectFolder)
{
    MediaFixture f;
    // By its text "Linked/a.wav" lies inside the project folder, but on disk the link leads out. A
    // check of the path text alone would let it through.
    ASSERT_TRUE(QFile::link(f.outside, QDir(f.project).filePath(QStringLiteral("Linked"))));
    // Each case gives the path stored in the cue and the folder its copy must land in. An empty
    // folder means the project folder itself; "audio" is the fallback when the path would leave
    // it. "Sound/../../a.wav" starts inside but reduces to "../a.wav", and so falls back too.
    const struct {
        const char* relativePath;
        const char* expectedFolder;
    } cases[] = {
        {"Sound/Intro/a.wav", "Sound/Intro"},
        {"a.wav", ""},
        {"../a.wav", "audio"},
        {"Sound/../../a.wav", "audio"},
        {"/etc/a.wav", "audio"},
        {"Linked/a.wav", "audio"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relativePath);
        auto workspace = f.savedWorkspace();
        // Every source is called a.wav, so each gets a folder of its own. The index is raised
        // here, which gives the first source the path src0/a.wav and the contents "a1".
        const QString source = QDir(f.outside).filePath(QStringLiteral("src%1/a.wav").arg(index++));
        writeFile(source, QByteArray("a") + QByteArray::number(index));
        auto cue = f.addFileCue(*workspace, source, QString::fromLatin1(c.relativePath));
        ASSERT_EQ(workspace->consolidateWorkspaceMedia(), 1);
        const QString expected = QDir::cleanPath(QDir(f.project).filePath(QString::fromLatin1(c.expectedFolder)));
        // canonicalFilePath is empty for a folder that does not exist, so this also fails when the
        // expected folder was never made.
        EXPECT_EQ(QFileInfo(cue->fileTargetPath()).absolutePath(), QFileInfo(expected).canonicalFilePath());
        EXPECT_TRUE(Workspace::urlHasAncestor(cue->fileTargetPath(), f.project));
        // Several cases share the folder "audio"; removing the copy lets the next one start
        // without an a.wav there.
        QFile::remove(cue->fileTargetPath());
    }
    // The two places an escaping copy would land in: the project folder's parent for the ".."
    // paths, and the outside folder for the link. The sources lie in srcN subfolders, so they do
    // not count here.
    EXPECT_FALSE(QFileInfo::exists(f.path(QStringLiteral("a.wav"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(f.outside).filePath(QStringLiteral("a.wav"))));
}

TEST(WorkspaceConsolidation, RefusesWithoutAFolderAndOnAClientAndChangesNothingOnAFailedCopy)
{
    MediaFixture f;
    {
        auto untitled = f.makeWorkspace();
        EXPECT_EQ(untitled->consolidateWorkspaceMedia(), -1);
        ASSERT_EQ(f.host.alerts.size(), 1u);
        EXPECT_EQ(f.host.alerts.back().informativeText, QStringLiteral("This workspace must first be saved in order to have somewhere to put media."));
        untitled->setRemote(true);
        EXPECT_EQ(untitled->consolidateWorkspaceMedia(), -1);
        // A remote client is refused with the same -1 but without a second alert, so the count
        // stays at one.
        EXPECT_EQ(f.host.alerts.size(), 1u);
    }
    auto workspace = f.savedWorkspace();
    const QString good = QDir(f.outside).filePath(QStringLiteral("good.wav"));
    writeFile(good, "g");
    // This cue comes first in the list and could be copied without trouble, which shows that a
    // later failure holds back its new target as well.
    auto copied = f.addFileCue(*workspace, good);
    const QString bad = QDir(f.outside).filePath(QStringLiteral("bad.wav"));
    writeFile(bad, "b");
    auto failing = f.addFileCue(*workspace, bad, QStringLiteral("Blocked/bad.wav"));
    // A plain file where the subfolder must go.
    writeFile(QDir(f.project).filePath(QStringLiteral("Blocked")), "in the way");
    // Drops the alert left by the untitled workspace, so that the count below belongs to this
    // attempt alone.
    f.host.alerts.clear();

    EXPECT_EQ(workspace->consolidateWorkspaceMedia(), -1);
    ASSERT_EQ(f.host.alerts.size(), 1u);
    EXPECT_EQ(f.host.alerts.back().message, QStringLiteral("Could not consolidate Workspace media"));
    // Consolidation is all or nothing for the cues: even the one whose file can be copied still
    // points at its old place.
    EXPECT_EQ(copied->fileTargetPath(), QFileInfo(good).canonicalFilePath());
    EXPECT_EQ(failing->fileTargetPath(), QFileInfo(bad).canonicalFilePath());
}
