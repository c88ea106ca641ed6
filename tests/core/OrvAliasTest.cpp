/*
 * Checks a file reference that remembers a path and a bookmark, and finds its file again after a
 * move. The tests build real files in a temporary folder, make an alias, then rename, change or
 * delete the file and ask the alias for its path. Asking is what does the work: it resolves the
 * bookmark and may renew the bookmark and the last known path, so values from before must be saved
 * first. Other tests cover archiving, equality, damaged bookmarks and comparing from two threads.
 * What is logged depends on the process-wide log level, which the fixture sets and restores.
 */
#include "core/OrvAlias.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

class OrvAliasTest : public ::testing::Test {
protected:
    // Level 1 makes resolving errors appear in the log; at level 0 they are silent. The old level
    // is kept because the setting outlives the test.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedLevel = OrvEnvironment::logLevel();
        OrvEnvironment::setLogLevel(1);
    }
    void TearDown() override { OrvEnvironment::setLogLevel(m_savedLevel); }

    QString pathOf(const QString& relative) const { return m_dir.filePath(relative); }

    // Missing folders are created and an existing file is emptied and rewritten in place. The file
    // is closed on return, so its size and time are settled before an alias is made from it.
    QString makeFile(const QString& relative, const QByteArray& content = QByteArrayLiteral("audio"))
    {
        const QString path = pathOf(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // std::rename keeps the inode and replaces an existing target, which QFile::rename would
    // refuse. The function returns void because ASSERT_EQ needs that.
    static void move(const QString& from, const QString& to)
    {
        QDir().mkpath(QFileInfo(to).path());
        ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }

    QTemporaryDir m_dir;
    int m_savedLevel = 0;
};

// Compares beginnings because the log lines end in a reason text that the tests do not fix.
bool anyStartsWith(const QStringList& messages, const QString& prefix)
{
    return std::any_of(messages.cbegin(), messages.cend(), [&](const QString& m) { return m.startsWith(prefix); });
}

QByteArray archive(const OrvAliasPtr& alias)
{
    bool ok = false;
    // The alias is wrapped as a pointer to the coding base type, the form in which the archiver is
    // handed objects here.
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(alias)), &ok);
    EXPECT_TRUE(ok);
    return data;
}

// Gives null both when the data cannot be opened, which also records a failure, and when the root
// is not an alias. Callers check for null before using the result.
OrvAliasPtr unarchive(const QByteArray& data)
{
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!unarchiver) {
        ADD_FAILURE() << error.message().toStdString();
        return nullptr;
    }
    return orvObjectCast<OrvAlias>(unarchiver->decodeRootObjectOfClasses(orvArchiveClasses<OrvAlias>()));
}

}  // namespace

// Null and empty paths both count as no input, so no alias is made at all. A path to a missing
// file is different and does give an alias, as the next test shows.
TEST_F(OrvAliasTest, NoneInputsGiveNoReference)
{
    EXPECT_EQ(OrvAlias::aliasWithURL(QUrl()), nullptr);
    EXPECT_EQ(OrvAlias::aliasWithPath(QString()), nullptr);
    EXPECT_EQ(OrvAlias::aliasWithPath(QStringLiteral("")), nullptr);
    EXPECT_EQ(OrvAlias::aliasWithBookmark(QByteArray()), nullptr);
}

// Without a file there is nothing to make a bookmark from, but the path is kept, so the alias can
// still say where the file was expected. Asking for the URL or path then gives nothing instead of
// the remembered path.
TEST_F(OrvAliasTest, MissingFileKeepsItsPathAndResolvesToNothing)
{
    const QString path = pathOf(QStringLiteral("nowhere.wav"));
    tovratest::LogCapture log;
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    ASSERT_NE(alias, nullptr);
    EXPECT_TRUE(alias->bookmark().isNull());
    EXPECT_EQ(alias->lastKnownFullPath(), path);
    EXPECT_TRUE(alias->relativePath().isNull());
    EXPECT_TRUE(alias->url().isEmpty());
    EXPECT_TRUE(alias->path().isNull());
    EXPECT_TRUE(anyStartsWith(log.messages(TLogLevel::Error),
                              QStringLiteral("OrvAlias: error creating bookmark for URL: %1 - ").arg(QUrl::fromLocalFile(path).toString())));
    // With no path to show, the description falls back to the class name and an address. For a
    // file that resolves it is the path itself.
    EXPECT_TRUE(alias->description().startsWith(QStringLiteral("<OrvAlias: 0x")));
}

TEST_F(OrvAliasTest, ErrorsAreNotLoggedAtLevelZero)
{
    // Undoes the level chosen in SetUp(). TearDown() puts the saved one back, so nothing needs
    // restoring here.
    OrvEnvironment::setLogLevel(0);
    tovratest::LogCapture log;
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(pathOf(QStringLiteral("nowhere.wav")));
    EXPECT_TRUE(alias->url().isEmpty());
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty());
}

TEST_F(OrvAliasTest, ExistingFileResolvesWithoutBeingStale)
{
    const QString path = makeFile(QStringLiteral("a.wav"));
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    ASSERT_FALSE(alias->bookmark().isEmpty());
    EXPECT_EQ(alias->url(), QUrl::fromLocalFile(path));
    EXPECT_EQ(alias->path(), path);
    EXPECT_FALSE(alias->isStale());
    EXPECT_EQ(alias->description(), path);
}

// Each case moves the same inode to another place and expects the alias to find it. For the
// sibling folder and the renamed folder the file has left its old parent, so looking only below
// that folder would miss it.
TEST_F(OrvAliasTest, FollowsAMovedFile)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        // Chooses between renaming the folder with the file in it and moving the file alone.
        bool renameFolder;
    };
    const Case cases[] = {
        {"renamed in its folder", "show/a.wav", "show/b.wav", false},
        {"moved into a subfolder", "show/a.wav", "show/sub/a.wav", false},
        {"moved into a sibling folder", "show/a.wav", "other/a.wav", false},
        {"its folder renamed", "show/a.wav", "renamed/a.wav", true},
        {"four levels down", "show/a.wav", "show/1/2/3/a.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so files left by an earlier case cannot be found by
        // mistake.
        QTemporaryDir dir;
        const QString from = dir.filePath(QString::fromLatin1(c.from));
        const QString to = dir.filePath(QString::fromLatin1(c.to));
        QDir().mkpath(QFileInfo(from).path());
        {
            // The inner block closes the file before the alias is made, so the bookmark records
            // its final size and time.
            QFile file(from);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        const OrvAliasPtr alias = OrvAlias::aliasWithPath(from);
        // Saved before the move, because path() below replaces the bookmark.
        const QByteArray before = alias->bookmark();
        if (c.renameFolder) {
            ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("show"), QStringLiteral("renamed")));
        } else {
            move(from, to);
        }
        // Raised so that the line about the updated path is logged; the loop sets it back to 1 at
        // its end.
        OrvEnvironment::setLogLevel(3);
        tovratest::LogCapture log;
        // This call does the search and the renewal. The checks after it read the state it leaves,
        // so it must stay first.
        EXPECT_EQ(alias->path(), to);
        EXPECT_EQ(alias->lastKnownFullPath(), to);
        EXPECT_TRUE(log.contains(QStringLiteral("Updating last known path from %1 to %2").arg(from, to)));
        // The stale bookmark was renewed: it now names the new place directly.
        EXPECT_FALSE(alias->isStale());
        EXPECT_NE(alias->bookmark(), before);
        // Starts as true so that the false expected below has to be written by the call.
        bool stale = true;
        EXPECT_EQ(OrvAlias::urlByResolvingBookmarkData(alias->bookmark(), &stale, nullptr), QUrl::fromLocalFile(to));
        EXPECT_FALSE(stale);
        OrvEnvironment::setLogLevel(1);
    }
}

TEST_F(OrvAliasTest, AMovedFileMustKeepItsSizeAndTimeToBeFollowed)
{
    // Away from its path a file is known by more than its inode, which the system hands
    // to new files once the old one is gone.
    const QString path = makeFile(QStringLiteral("show/a.wav"), "old");
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    const QString moved = pathOf(QStringLiteral("show/b.wav"));
    move(path, moved);
    {
        QFile file(moved);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The file grows from 3 to 11 bytes while its inode stays the same, so a search going by
        // inode alone would still accept it.
        file.write("and more");
    }
    EXPECT_TRUE(alias->path().isNull());
}

// The limit lies between this test and the case named four levels down: show/1/2/3/a.wav is found,
// one folder deeper is not. A failed search leaves the last known path alone.
TEST_F(OrvAliasTest, SearchForAMovedFileIsBounded)
{
    const QString from = makeFile(QStringLiteral("show/a.wav"));
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(from);
    // Five levels below the parent folder: past the search depth.
    move(from, pathOf(QStringLiteral("show/1/2/3/4/a.wav")));
    EXPECT_TRUE(alias->path().isNull());
    EXPECT_EQ(alias->lastKnownFullPath(), from);
}

// Failing to resolve must not wipe what the alias knows. Bookmark, last known path and relative
// path all survive, since they are what a later repair starts from.
TEST_F(OrvAliasTest, DeletedFileKeepsItsPaths)
{
    const QString path = makeFile(QStringLiteral("show/a.wav"));
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    // Has to run while the file exists; the later call shows that it does nothing for a missing
    // one.
    alias->updateRelativeToBasePath(pathOf(QStringLiteral("show")));
    const QByteArray bookmark = alias->bookmark();
    ASSERT_TRUE(QFile::remove(path));

    tovratest::LogCapture log;
    EXPECT_TRUE(alias->url().isEmpty());
    EXPECT_TRUE(alias->path().isNull());
    EXPECT_EQ(alias->lastKnownFullPath(), path);
    EXPECT_EQ(alias->relativePath(), QStringLiteral("a.wav"));
    EXPECT_EQ(alias->bookmark(), bookmark);
    EXPECT_TRUE(anyStartsWith(log.messages(TLogLevel::Error),
                              QStringLiteral("OrvAlias: error resolving bookmark to URL, last known path: %1 - ").arg(path)));

    // A missing file leaves the relative path as it was, for the owner's search.
    alias->updateRelativeToBasePath(m_dir.path());
    EXPECT_EQ(alias->relativePath(), QStringLiteral("a.wav"));

    // Once the file is back, the bookmark is remade from the last known path.
    makeFile(QStringLiteral("show/a.wav"));
    // The new file has the same path and the same five bytes of content, yet is another file, so
    // the bookmark has to differ from the old one.
    alias->updateBookmarkFromLastKnownFullPath();
    EXPECT_NE(alias->bookmark(), bookmark);
    EXPECT_EQ(alias->path(), path);
}

// Replacing a file by renaming a new one over it leaves the path valid but changes the inode and
// here the content. The file now at the path is accepted, and path() renews the bookmark to match
// it.
TEST_F(OrvAliasTest, FileReplacedByRenameResolvesAtItsPath)
{
    const QString path = makeFile(QStringLiteral("a.wav"), "old");
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    const QByteArray before = alias->bookmark();
    const QString temp = makeFile(QStringLiteral(".a.wav.tmp"), "new");
    move(temp, path);
    EXPECT_EQ(alias->path(), path);
    EXPECT_NE(alias->bookmark(), before);
    EXPECT_FALSE(alias->isStale());
}

// The relative path is the part below the base, so show/media/a.wav against show gives
// media/a.wav. A null or relative base leaves the last good result in place.
TEST_F(OrvAliasTest, RelativePath)
{
    const QString path = makeFile(QStringLiteral("show/media/a.wav"));
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    alias->updateRelativeToBasePath(pathOf(QStringLiteral("show")));
    EXPECT_EQ(alias->relativePath(), QStringLiteral("media/a.wav"));
    alias->updateRelativeToBasePath(QString());
    EXPECT_EQ(alias->relativePath(), QStringLiteral("media/a.wav"));
    // A base that is not absolute has no relative path; the old one stays.
    alias->updateRelativeToBasePath(QStringLiteral("show"));
    EXPECT_EQ(alias->relativePath(), QStringLiteral("media/a.wav"));
}

TEST_F(OrvAliasTest, ArchiveRoundTrip)
{
    const QString path = makeFile(QStringLiteral("show/a.wav"));
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(path);
    alias->updateRelativeToBasePath(pathOf(QStringLiteral("show")));

    const QByteArray data = archive(alias);
    // The key names are looked up in the raw bytes because a round trip alone would still pass if
    // writer and reader were renamed together, while older archives would no longer be readable.
    for (const char* key : {"bookmark", "lastKnownPath", "relativePath"}) {
        EXPECT_TRUE(data.contains(key)) << key;
    }
    const OrvAliasPtr decoded = unarchive(data);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->bookmark(), alias->bookmark());
    EXPECT_EQ(decoded->lastKnownFullPath(), path);
    EXPECT_EQ(decoded->relativePath(), QStringLiteral("a.wav"));
    EXPECT_TRUE(decoded->isEqual(alias));
    EXPECT_TRUE(alias->isEqual(decoded));

    // Absent values come back as none.
    const OrvAliasPtr missing = OrvAlias::aliasWithPath(pathOf(QStringLiteral("gone.wav")));
    // A missing file has neither bookmark nor relative path. Both must come back null and not
    // merely empty.
    const OrvAliasPtr decodedMissing = unarchive(archive(missing));
    ASSERT_NE(decodedMissing, nullptr);
    EXPECT_TRUE(decodedMissing->bookmark().isNull());
    EXPECT_TRUE(decodedMissing->relativePath().isNull());
    EXPECT_EQ(decodedMissing->lastKnownFullPath(), missing->lastKnownFullPath());
}

namespace {

// Writes the archive keys of a reference with values of the wrong classes.
struct WrongAlias {
    static QString archiveClassName() { return QStringLiteral("TestWrongAlias"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const
    {
        // Text where the alias keeps bytes, and below it a number where it keeps a path.
        coder.encodeObject(QStringLiteral("not data"), QStringLiteral("bookmark"));
        coder.encodeInt32(7, QStringLiteral("lastKnownPath"));
    }
    // Reads nothing, because the test has the stored object decoded as an OrvAlias instead.
    static std::optional<WrongAlias> initWithCoder(OrvKeyedUnarchiver&) { return WrongAlias{}; }
};

}  // namespace
// Has to stand outside the unnamed namespace, since the macro specialises a Qt template in the
// global one.
Q_DECLARE_METATYPE(WrongAlias)

TEST_F(OrvAliasTest, ArchiveWithWrongClassesIsRefused)
{
    orvArchiveClassName<WrongAlias>();
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(WrongAlias{}));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(unarchiver);
    // Maps the class name found in the archive to OrvAlias, so that its own decoding meets the
    // wrongly typed values.
    unarchiver->setClassForClassName(OrvAlias::archiveClassName(), WrongAlias::archiveClassName());
    const QVariant decoded = unarchiver->decodeRootObjectOfClasses(orvArchiveClasses<OrvAlias>());
    EXPECT_EQ(orvObjectCast<OrvAlias>(decoded), nullptr);
    // A null result alone could also mean an empty archive; the error tells that the content was
    // refused.
    EXPECT_TRUE(unarchiver->hasError());
}

namespace {
// Adds nothing to its base, so it can differ from an alias only by its type.
class DerivedAlias : public OrvAlias {
public:
    DerivedAlias() = default;
};
}  // namespace

// Equality goes by the file meant and not by the bookmark bytes. When files are missing, the
// remembered values have to decide, so two aliases for the same missing path are equal and two for
// different ones are not.
TEST_F(OrvAliasTest, Equality)
{
    const QString pathA = makeFile(QStringLiteral("a.wav"));
    const QString pathB = makeFile(QStringLiteral("b.wav"));
    const OrvAliasPtr a1 = OrvAlias::aliasWithPath(pathA);
    // Made after the file changed: other bookmark bytes, same file.
    makeFile(QStringLiteral("a.wav"), "longer content");
    const OrvAliasPtr a2 = OrvAlias::aliasWithPath(pathA);
    ASSERT_NE(a1->bookmark(), a2->bookmark());
    const OrvAliasPtr b = OrvAlias::aliasWithPath(pathB);
    const OrvAliasPtr missing1 = OrvAlias::aliasWithPath(pathOf(QStringLiteral("gone1.wav")));
    const OrvAliasPtr missing2 = OrvAlias::aliasWithPath(pathOf(QStringLiteral("gone2.wav")));
    const OrvAliasPtr missing1Again = OrvAlias::aliasWithPath(pathOf(QStringLiteral("gone1.wav")));
    const OrvAliasPtr deleted = OrvAlias::aliasWithPath(makeFile(QStringLiteral("deleted.wav")));
    // Copied before the file is removed, so both hold the same bookmark, which no longer leads
    // anywhere.
    const OrvAliasPtr deletedCopy = deleted->copy();
    ASSERT_TRUE(QFile::remove(pathOf(QStringLiteral("deleted.wav"))));
    auto derived = std::make_shared<DerivedAlias>();
    // Gets the values of a1, so that only the type is left to make the two unequal.
    derived->setBookmark(a1->bookmark());
    derived->setLastKnownFullPath(a1->lastKnownFullPath());

    struct Case {
        const char* name;
        OrvAliasPtr left;
        // Typed as the base pointer, so that the table can also hold a null.
        OrvCodingPtr right;
        bool equal;
    };
    const Case cases[] = {
        {"itself", a1, a1, true},
        {"two references to one file", a1, a2, true},
        {"different files", a1, b, false},
        {"two different missing files", missing1, missing2, false},
        {"one missing path made twice", missing1, missing1Again, true},
        {"a deleted file and its copy", deleted, deletedCopy, true},
        {"a deleted file and another missing file", deleted, missing1, false},
        {"an existing and a missing file", a1, missing1, false},
        {"an object of a subclass", a1, derived, false},
        {"none", a1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left->isEqual(c.right), c.equal);
    }
}

// The stale flag describes the state of one object and is not carried over, while the three stored
// values are.
TEST_F(OrvAliasTest, CopyHasTheSameValuesAndAClearedStaleFlag)
{
    const OrvAliasPtr alias = OrvAlias::aliasWithPath(makeFile(QStringLiteral("a.wav")));
    alias->setRelativePath(QStringLiteral("a.wav"));
    alias->setIsStale(true);
    const OrvAliasPtr copy = alias->copy();
    ASSERT_NE(copy, alias);
    EXPECT_EQ(copy->bookmark(), alias->bookmark());
    EXPECT_EQ(copy->lastKnownFullPath(), alias->lastKnownFullPath());
    EXPECT_EQ(copy->relativePath(), alias->relativePath());
    EXPECT_FALSE(copy->isStale());
}

// A bookmark alone is enough: the last known path is filled from it. The relative path stays null,
// as it needs a base folder.
TEST_F(OrvAliasTest, BookmarkResolvesToItsFile)
{
    const QString path = makeFile(QStringLiteral("a.wav"));
    const std::optional<QByteArray> bookmark = OrvAlias::bookmarkDataForURL(QUrl::fromLocalFile(path), nullptr);
    ASSERT_TRUE(bookmark);
    const OrvAliasPtr alias = OrvAlias::aliasWithBookmark(*bookmark);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->lastKnownFullPath(), path);
    EXPECT_TRUE(alias->relativePath().isNull());

    OrvError error;
    EXPECT_FALSE(OrvAlias::bookmarkDataForURL(QUrl(QStringLiteral("http://127.0.0.1/a.wav")), &error));
    EXPECT_EQ(error.code(), OrvAlias::NotAFileURL);
}

TEST_F(OrvAliasTest, ForeignOrDamagedBookmarksDoNotResolve)
{
    const QString path = makeFile(QStringLiteral("a.wav"));
    const QByteArray good = *OrvAlias::bookmarkDataForURL(QUrl::fromLocalFile(path), nullptr);
    // The first line of a valid bookmark with its line break. Put before a broken body it gets the
    // data past the header, so the checks on the body are what refuse it.
    const QByteArray magic = good.left(good.indexOf('\n') + 1);
    struct Case {
        const char* name;
        QByteArray data;
    };
    // The empty entry is not null, so it still gives an alias, unlike the QByteArray() in the
    // first test. QByteArrayLiteral takes its length from the literal, so the bytes after the
    // first zero are kept.
    const Case cases[] = {
        {"empty", QByteArrayLiteral("")},
        {"another platform's bookmark", QByteArrayLiteral("book\x00\x00\x00\x00mark\x00\x00\x00\x00")},
        {"truncated", good.left(good.size() / 2)},
        {"not an object", magic + "[1,2]"},
        {"later version", magic + R"({"version":2,"path":"/a","device":"1","inode":"2"})"},
        {"relative path", magic + R"({"version":1,"path":"a.wav","device":"1","inode":"2"})"},
        {"inode not a number", magic + R"({"version":1,"path":"/a","device":"1","inode":"x"})"},
        {"oversized", magic + QByteArray(100 * 1024, ' ') + "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvError error;
        // Starts as true to show that the flag is cleared on failure as well.
        bool stale = true;
        EXPECT_FALSE(OrvAlias::urlByResolvingBookmarkData(c.data, &stale, &error));
        EXPECT_FALSE(stale);
        EXPECT_EQ(error.code(), OrvAlias::UnknownBookmarkFormat);

        tovratest::LogCapture log;
        // The bytes are not judged when the alias is made. The failure appears only in the missing
        // paths and in the log line.
        const OrvAliasPtr alias = OrvAlias::aliasWithBookmark(c.data);
        ASSERT_NE(alias, nullptr);
        EXPECT_TRUE(alias->lastKnownFullPath().isNull());
        EXPECT_TRUE(alias->path().isNull());
        EXPECT_TRUE(anyStartsWith(log.messages(TLogLevel::Error),
                                  QStringLiteral("OrvAlias: error resolving bookmark to URL, last known path: (null) - ")));
        // The owner's remedy for a bookmark from elsewhere: remake it from the path.
        alias->setLastKnownFullPath(path);
        // Works from the path set just above, so the two calls must keep this order. The unusable
        // bookmark plays no part in it.
        alias->updateBookmarkFromLastKnownFullPath();
        EXPECT_EQ(alias->path(), path);
    }
}

// Each comparison needs the state of both aliases. If it held its own lock while waiting for the
// other's, these two threads could each hold what the other needs. A failure would show as a test
// that never ends.
TEST_F(OrvAliasTest, ComparingBothWaysFromTwoThreadsDoesNotDeadlock)
{
    const OrvAliasPtr a = OrvAlias::aliasWithPath(makeFile(QStringLiteral("a.wav")));
    const OrvAliasPtr b = OrvAlias::aliasWithPath(makeFile(QStringLiteral("b.wav")));
    std::atomic<int> equalCount{0};
    auto compare = [&](const OrvAliasPtr& left, const OrvAliasPtr& right) {
        for (int i = 0; i < 200; ++i) {
            equalCount += left->isEqual(right) ? 1 : 0;
        }
    };
    // The pointers are copied into the threads, but the lambda refers to the local counter, so
    // both joins must come before the function returns.
    std::thread first(compare, a, b);
    std::thread second(compare, b, a);
    first.join();
    second.join();
    // The files differ, so none of the 400 comparisons may count as equal.
    EXPECT_EQ(equalCount.load(), 0);
}
