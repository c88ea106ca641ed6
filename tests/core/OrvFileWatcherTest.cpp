/*
 * Drives a real OrvFileWatcher against files in a temporary folder and checks which notifications
 * its observers receive. Each fixture test changes files through the helpers, lets the event loop
 * run until a recording observer has enough entries, then compares the recorded strings.
 * Notifications arrive only while the loop runs, so changes made back to back are still unreported
 * when the wait begins. Where a test must show that nothing was reported, a second observer on a
 * sentinel file is changed last, and its notification marks the point by which an unwanted one
 * would have arrived.
 */
#include "core/OrvFilePathWatcher.h"
#include "core/OrvFileWatcher.h"
#include "support/EventLoop.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Turns each callback into one string, a verb plus the path, so that a single list comparison
// checks kind, path, order and count together.
class RecordingObserver : public OrvFileWatcherDelegate {
public:
    void watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher&, const QString& path) override
    {
        record(QStringLiteral("renamed ") + path);
    }
    void watcherObservedModifiedFileAtPath(OrvFileWatcher&, const QString& path) override
    {
        record(QStringLiteral("modified ") + path);
    }
    void watcherObservedRemovedFileAtPath(OrvFileWatcher&, const QString& path) override
    {
        record(QStringLiteral("removed ") + path);
    }

    QStringList events;
    // Optional hook, run inside the notification itself. It lets a test count calls or change the
    // observer list while the watcher is still delivering.
    std::function<void()> onEvent;

private:
    void record(const QString& text)
    {
        // The entry is stored before the hook runs, so a hook already sees the current event in
        // the list.
        events.append(text);
        if (onEvent) {
            onEvent();
        }
    }
};

class OrvFileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A short latency and clean-up delay keep the waits brief. A fatal failure in SetUp skips
        // the test body, so no test runs without a valid folder.
        m_watcher.setLatency(20ms);
        m_watcher.setCleanupDelay(50ms);
    }

    QString pathOf(const QString& name) const { return m_dir.filePath(name); }

    // Append mode creates a missing file, so this helper serves both to create and to modify. The
    // QFile closes at the end of the scope, which flushes the bytes before the caller goes on. A
    // failed ASSERT leaves only this helper, not the calling test.
    static void append(const QString& path, const QByteArray& bytes = QByteArrayLiteral("more"))
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }

    // Writes a new file beside the path and renames it over the path, as a safe save does.
    void replaceByRename(const QString& path)
    {
        // The temporary name lies in the same folder, so the rename stays within one file system
        // and replaces the target in a single step.
        const QString temp = path + QStringLiteral(".saving");
        append(temp, QByteArrayLiteral("new content"));
        ASSERT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
    }

    // Waits for at least count entries, counted from the observer's creation and not from the
    // previous wait. That is why the tests pass 1, 2, 3 and so on. Extra entries do not fail here;
    // the later list comparison catches them.
    static bool waitForEvents(const RecordingObserver& observer, qsizetype count)
    {
        return tovratest::runEventLoopUntil([&] { return observer.events.size() >= count; });
    }

    QTemporaryDir m_dir;
    // Declared after the folder and so destroyed before it: the watcher is gone by the time the
    // folder is deleted.
    OrvFileWatcher m_watcher;
};

}  // namespace

// Waits after every change so that no two changes share a latency window; merged changes would
// give fewer than the five expected entries. The second replace shows that the watch moves more
// than once.
TEST_F(OrvFileWatcherTest, ReportsModifyReplaceAndRemoveAndKeepsWatchingAfterAReplace)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto observer = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);

    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 1));
    replaceByRename(path);
    ASSERT_TRUE(waitForEvents(*observer, 2));
    // The watch moved to the new file.
    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 3));
    replaceByRename(path);
    ASSERT_TRUE(waitForEvents(*observer, 4));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(waitForEvents(*observer, 5));

    EXPECT_EQ(observer->events, (QStringList{QStringLiteral("modified ") + path, QStringLiteral("renamed ") + path,
                                             QStringLiteral("modified ") + path, QStringLiteral("renamed ") + path,
                                             QStringLiteral("removed ") + path}));
}

TEST_F(OrvFileWatcherTest, FileMovedAwayAndOneThatAppearsLater)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto observer = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);

    ASSERT_EQ(std::rename(QFile::encodeName(path).constData(), QFile::encodeName(pathOf(QStringLiteral("x.wav"))).constData()), 0);
    ASSERT_TRUE(waitForEvents(*observer, 1));
    // Moving the file away is reported as a rename under the old path, not as a removal and not
    // under the new name.
    EXPECT_EQ(observer->events.last(), QStringLiteral("renamed ") + path);
    // The moved file is no longer the watched one (a sentinel bounds the wait).
    append(pathOf(QStringLiteral("x.wav")));
    const QString sentinelPath = pathOf(QStringLiteral("sentinel.wav"));
    append(sentinelPath);
    auto sentinel = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(sentinel, sentinelPath);
    append(sentinelPath);
    ASSERT_TRUE(waitForEvents(*sentinel, 1));
    // Still one entry: the write to x.wav came before the sentinel's, so it would have been
    // reported by now if the watch had followed the moved file.
    EXPECT_EQ(observer->events.size(), 1);
    // A new file written at the path is.
    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 2));
    EXPECT_EQ(observer->events.last(), QStringLiteral("modified ") + path);
    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 3));
    EXPECT_EQ(observer->events, (QStringList{QStringLiteral("renamed ") + path, QStringLiteral("modified ") + path,
                                             QStringLiteral("modified ") + path}));
}

TEST_F(OrvFileWatcherTest, EventsOfOneWindowAreTakenTogether)
{
    // Long enough that both changes fall in one window.
    m_watcher.setLatency(300ms);
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto observer = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);

    append(path);
    // No event loop runs between the append and this replace, so both wait in the same window.
    // Only the rename is expected; the modification is absorbed by it.
    replaceByRename(path);
    ASSERT_TRUE(waitForEvents(*observer, 1));
    // A sentinel change afterwards bounds the wait for anything further.
    const QString sentinelPath = pathOf(QStringLiteral("sentinel.wav"));
    append(sentinelPath);
    auto sentinel = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(sentinel, sentinelPath);
    append(sentinelPath);
    ASSERT_TRUE(waitForEvents(*sentinel, 1));
    EXPECT_EQ(observer->events, QStringList{QStringLiteral("renamed ") + path});
}

TEST_F(OrvFileWatcherTest, CreationAloneNotifiesNobody)
{
    const QString path = pathOf(QStringLiteral("later.wav"));
    const QString sentinelPath = pathOf(QStringLiteral("sentinel.wav"));
    append(sentinelPath);
    auto observer = std::make_shared<RecordingObserver>();
    auto sentinel = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);
    m_watcher.addObserver(sentinel, sentinelPath);

    // Opens the file directly because append() would also write bytes, and those count as a
    // modification. Here the file is created and closed empty.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Events are read in order and every path waits the same latency, so once the
    // sentinel is told, a notification of the creation would have come already.
    append(sentinelPath);
    ASSERT_TRUE(waitForEvents(*sentinel, 1));
    EXPECT_TRUE(observer->events.isEmpty());

    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 1));
    EXPECT_EQ(observer->events, QStringList{QStringLiteral("modified ") + path});
}

// The folder is already watched for another file when a file is written into it and a
// watcher for that file starts: the writing's events, still queued, are not news of it.
TEST_F(OrvFileWatcherTest, AFileWrittenBeforeItsWatcherStartedIsNoNews)
{
    const QString sentinelPath = pathOf(QStringLiteral("sentinel.wav"));
    append(sentinelPath);
    auto sentinel = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(sentinel, sentinelPath);

    const QString path = pathOf(QStringLiteral("new.wav"));
    append(path, QByteArray(4096, 'x'));
    // Leaves creation, write and rename events pending for this path, since the loop has not run
    // since the sentinel's watch began. They must not reach the observer added next.
    replaceByRename(path);
    auto observer = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);

    append(sentinelPath);
    ASSERT_TRUE(waitForEvents(*sentinel, 1));
    EXPECT_TRUE(observer->events.isEmpty()) << observer->events.join(QStringLiteral(", ")).toStdString();
    // A change after the start is.
    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 1));
    EXPECT_EQ(observer->events, QStringList{QStringLiteral("modified ") + path});
}

TEST_F(OrvFileWatcherTest, ObserversOfOnePathShareOneWatcher)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(first, path);
    OrvFilePathWatcher* const pathWatcher = m_watcher.pathWatcher(path);
    m_watcher.addObserver(second, path);
    // Adding the same observer twice is deliberate: the list compared below must hold one entry,
    // not two.
    m_watcher.addObserver(second, path);
    EXPECT_EQ(m_watcher.pathWatcher(path), pathWatcher);
    EXPECT_EQ(m_watcher.pathWatcherCount(), 1U);

    append(path);
    ASSERT_TRUE(waitForEvents(*first, 1));
    ASSERT_TRUE(waitForEvents(*second, 1));
    EXPECT_EQ(second->events, QStringList{QStringLiteral("modified ") + path});
}

TEST_F(OrvFileWatcherTest, DestroyedObserverIsNeverCalled)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    int destroyedCalls = 0;
    auto doomed = std::make_shared<RecordingObserver>();
    // The counter is a local of the test and outlives the observer, so a wrong late call could be
    // counted without reading the destroyed object's own list.
    doomed->onEvent = [&destroyedCalls] { ++destroyedCalls; };
    auto live = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(doomed, path);
    m_watcher.addObserver(live, path);
    // Drops the last strong reference without calling removeObserver, so the watcher must notice
    // by itself that the observer has gone.
    doomed.reset();

    append(path);
    ASSERT_TRUE(waitForEvents(*live, 1));
    EXPECT_EQ(destroyedCalls, 0);
    // The path keeps its watcher until a clean-up finds no live observer.
    m_watcher.cleanupPathWatchers();
    EXPECT_NE(m_watcher.pathWatcher(path), nullptr);
    live.reset();
    m_watcher.cleanupPathWatchers();
    EXPECT_EQ(m_watcher.pathWatcher(path), nullptr);
}

TEST_F(OrvFileWatcherTest, CleanupComesAfterTheDelayAndSparesPathsWatchedAgain)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto observer = std::make_shared<RecordingObserver>();
    m_watcher.addObserver(observer, path);
    OrvFilePathWatcher* const pathWatcher = m_watcher.pathWatcher(path);

    m_watcher.removeObserver(observer.get());
    EXPECT_EQ(m_watcher.pathWatcher(path), pathWatcher);
    m_watcher.addObserver(observer, path);
    // A clean-up that runs after the observer has returned must keep the same path watcher,
    // because it judges by the observers present now and not by the earlier removal.
    m_watcher.cleanupPathWatchers();
    EXPECT_EQ(m_watcher.pathWatcher(path), pathWatcher);
    append(path);
    ASSERT_TRUE(waitForEvents(*observer, 1));

    m_watcher.removeObserver(observer.get());
    // No direct clean-up call this time: the delayed one, set to 50 ms in SetUp, has to run from
    // the event loop.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return m_watcher.pathWatcher(path) == nullptr; }));
    EXPECT_EQ(m_watcher.pathWatcherCount(), 0U);
}

TEST_F(OrvFileWatcherTest, NotificationWorksOnASnapshot)
{
    const QString path = pathOf(QStringLiteral("cue.wav"));
    append(path);
    auto late = std::make_shared<RecordingObserver>();
    auto first = std::make_shared<RecordingObserver>();
    // Captures by reference, so the hook holds no shared pointer to its own observer and creates
    // no ownership cycle.
    first->onEvent = [&] {
        m_watcher.removeObserver(first.get());
        m_watcher.addObserver(late, path);
    };
    m_watcher.addObserver(first, path);

    append(path);
    ASSERT_TRUE(waitForEvents(*first, 1));
    // An observer added during delivery is not told of the event being delivered; it hears only
    // the next change.
    EXPECT_TRUE(late->events.isEmpty());
    append(path);
    ASSERT_TRUE(waitForEvents(*late, 1));
    EXPECT_EQ(first->events.size(), 1);
}

// Sets path and parent in both orders: watching starts when the second of the two is present and
// stops as soon as either is cleared.
TEST_F(OrvFileWatcherTest, PathWatcherRunsOnlyWithAParentAndAPath)
{
    auto pathWatcher = std::make_shared<OrvFilePathWatcher>();
    pathWatcher->setPath(pathOf(QStringLiteral("cue.wav")));
    EXPECT_FALSE(pathWatcher->isWatching());
    pathWatcher->setParentWatcher(&m_watcher);
    EXPECT_TRUE(pathWatcher->isWatching());
    pathWatcher->setPath(QString());
    EXPECT_FALSE(pathWatcher->isWatching());
    pathWatcher->setPath(pathOf(QStringLiteral("cue.wav")));
    EXPECT_TRUE(pathWatcher->isWatching());
    pathWatcher->setParentWatcher(nullptr);
    EXPECT_FALSE(pathWatcher->isWatching());
    EXPECT_EQ(pathWatcher->parentWatcher(), nullptr);
}

// Needs no fixture, as it only reads. The 1000 ms is the latency the shared instance has when
// nothing in this program has changed it.
TEST(OrvFileWatcherShared, IsOneInstance)
{
    EXPECT_EQ(&OrvFileWatcher::sharedWatcher(), &OrvFileWatcher::sharedWatcher());
    EXPECT_EQ(OrvFileWatcher::sharedWatcher().latency(), 1000ms);
}
