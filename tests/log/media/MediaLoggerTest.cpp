/*
 * Drives MediaLogger with a hand-moved clock and compares the CSV files it writes, mostly in
 * temporary folders. The usual path is to set a workspace, start a playback, advance the clock,
 * stop the playback, wait until the logger is idle, then read the file back. Waiting comes before
 * reading because a stop may return before its row is on disk. Expected line counts include the
 * empty string that follows the last line feed, so a header with one row splits into three.
 * Quoting, time text and candidate names are also tested directly, through static functions that
 * need no logger.
 */
#include "log/media/MediaLogger.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Counts nanoseconds. It is atomic so that the logger can read it from another thread while a
    // test advances it.
    std::atomic<std::uint64_t> host{1'000'000'000};
    QDateTime date = QDateTime(QDate(2024, 12, 14), QTime(15, 4, 5), Qt::UTC);
    std::mutex mutex;

    // Both lambdas capture this, so the ManualClock must stay in place and outlive the logger that
    // holds them. Here each clock is declared before its logger and so is destroyed after it.
    MediaLoggerClock clock()
    {
        return MediaLoggerClock{[this] { return host.load(); },
                                [this] {
                                    // QDateTime is not atomic, so reads share a mutex with
                                    // setDate; without it a read during an assignment would be a
                                    // data race.
                                    std::lock_guard lock(mutex);
                                    return date;
                                }};
    }
    // Rounds rather than truncates, since a product such as 207.2 * 1e9 may land just below the
    // whole number. The largest step used, 40,000,000 s, is 4e16 ns and fits easily in 64 bits.
    void advance(double seconds) { host += static_cast<std::uint64_t>(std::llround(seconds * 1e9)); }
    void setDate(const QDateTime& when)
    {
        std::lock_guard lock(mutex);
        date = when;
    }
};

// A file that cannot be opened reads as empty, just like one with no bytes, so whether a file
// exists has to be asked separately.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A failed ASSERT leaves this helper only, and the calling test
// goes on. The bytes are flushed when the QFile is destroyed on return, so the logger can read
// them straight afterwards.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps the order and any repeated keys, which the golden test needs for its two titles.
QList<MediaMetadataItem> items(std::initializer_list<std::pair<const char*, QVariant>> entries)
{
    QList<MediaMetadataItem> result;
    for (const auto& [key, value] : entries) {
        result.append(MediaMetadataItem{QString::fromLatin1(key), value});
    }
    return result;
}

// Gives each test a fresh folder, clock and logger. Members are destroyed in reverse order, so the
// fixture lets go of the logger before the clock it reads and the folder it writes to.
class MediaLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only a path: no workspace file is created, and the logger hears of it when a test calls
        // setWorkspaceURL.
        workspace = dir.filePath(QStringLiteral("Show.tovra5"));
        logger = MediaLogger::create(clock.clock());
        // With the watcher off, outside changes are reported by the tests' own watcherObserved
        // calls, so the results don't depend on when the system delivers a notification.
        logger->setUsesFileWatcher(false);
        // Fixes the locale so that locale-dependent text doesn't vary with the machine running the
        // test.
        logger->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    QString logPath(int candidate = 1) const { return MediaLogger::candidatePath(workspace, candidate); }
    // One playback of `seconds`, stopped at once.
    void play(const QString& id, double seconds, bool rateAdjusted = false, double startInFile = 0,
              const QList<MediaMetadataItem>& metadata = {})
    {
        logger->startPlayback(QStringLiteral("Cue ") + id, id, QStringLiteral("1"), QStringLiteral("/media/a.wav"), startInFile,
                              metadata);
        // The duration comes from this step alone; no real time has to pass.
        clock.advance(seconds);
        logger->stopPlayback(id, rateAdjusted);
    }
    QStringList lines(int candidate = 1)
    {
        logger->waitUntilIdle();
        return QString::fromUtf8(contents(logPath(candidate))).split(QLatin1Char('\n'));
    }

    QTemporaryDir dir;
    QString workspace;
    ManualClock clock;
    std::shared_ptr<MediaLogger> logger;
};

TEST(MediaLoggerText, HeaderQuotingAndTimeText)
{
    EXPECT_EQ(MediaLogger::header(), QStringLiteral("Date,Time,Cue,Cue Number,File Path,Duration,Start File Time,Rate Adjusted,"
                                                    "Title,Artist,Album,Copyright,Publisher"));
    // Guards the separate length constant: changing the header text without it fails here.
    EXPECT_EQ(MediaLogger::header().size(), MediaLogger::headerLength);

    // A comma, a double quote or a line feed brings on quoting, and inner quotes are doubled. A
    // lone carriage return does not.
    const std::pair<const char*, const char*> quoting[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\ronly", "carriage\ronly"},
    };
    for (const auto& [value, expected] : quoting) {
        EXPECT_EQ(MediaLogger::quoted(QString::fromLatin1(value)), QString::fromLatin1(expected)) << value;
    }

    // Seconds round to the nearest whole number before being split: 83.6 becomes 84, or 1 min 24
    // s, and 3599.5 carries into a full hour. Negatives become zero. The upper limit is 365 days,
    // 365 * 24 = 8760 hours, and hours are not folded into days.
    const std::pair<double, const char*> times[] = {
        {83.6, "00:01:24"}, {59.5, "00:01:00"}, {0.49, "00:00:00"}, {-3, "00:00:00"}, {207, "00:03:27"},
        {3599.5, "01:00:00"}, {1e12, "8760:00:00"},
    };
    for (const auto& [seconds, expected] : times) {
        EXPECT_EQ(MediaLogger::timeText(seconds), QString::fromLatin1(expected)) << seconds;
    }

    // The first candidate has no number and later ones add theirs. Only the last extension is
    // dropped, so Act.1.tovra5 keeps its "Act.1".
    EXPECT_EQ(MediaLogger::candidatePath(QStringLiteral("/shows/Show.tovra5"), 1), QStringLiteral("/shows/Show media log.csv"));
    EXPECT_EQ(MediaLogger::candidatePath(QStringLiteral("/shows/Show.tovra5"), 2), QStringLiteral("/shows/Show media log 2.csv"));
    EXPECT_EQ(MediaLogger::candidatePath(QStringLiteral("/shows/Act.1.tovra5"), 3), QStringLiteral("/shows/Act.1 media log 3.csv"));
}

// The rows of every kind, in two locales, against files checked in beside this test.
TEST_F(MediaLoggerTest, GoldenFilesInTwoLocales)
{
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // A new folder for each locale lets both passes begin with candidate 1, though they share
        // one logger.
        QTemporaryDir folder;
        const QString show = folder.filePath(QStringLiteral("Show.tovra5"));
        logger->setLocale(locale);
        logger->setWorkspaceURL(show);
        // The previous pass left the date at 2 January 2025, so it has to be set back.
        clock.setDate(QDateTime(QDate(2024, 12, 14), QTime(15, 4, 5), Qt::UTC));

        // Every metadata column, one with a comma; 83.6 s into the file for 59.5 s.
        logger->startPlayback(QStringLiteral("Overture"), QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("/media/overture.wav"),
                              83.6,
                              items({{"title", QStringLiteral("Overture")},
                                     {"artist", QStringLiteral("The Pit Band")},
                                     {"album", QStringLiteral("Live")},
                                     {"copyright", QStringLiteral("(C) 2024 Rights, Inc.")},
                                     {"publisher", QStringLiteral("Stage Music")}}));
        // The 59.5 s played round to 00:01:00, while the 83.6 s offset gives 00:01:24, so swapped
        // time columns would show.
        clock.advance(59.5);
        logger->stopPlayback(QStringLiteral("A"), false);

        // Quoting of name and path, title and artist only, a rate change, a morning start.
        clock.setDate(QDateTime(QDate(2025, 1, 2), QTime(9, 8, 7), Qt::UTC));
        logger->startPlayback(QStringLiteral("Say \"hi\", then go"), QStringLiteral("B"), QString(), QStringLiteral("/media/a,b.wav"), 0,
                              items({{"artist", QStringLiteral("Chorus")}, {"title", QStringLiteral("Hello")}}));
        clock.advance(207.2);
        logger->stopPlayback(QStringLiteral("B"), true);

        // A line feed in the name, a carriage return in the number, a start before the
        // file's beginning, a non-text title before a text one, and nothing played.
        logger->startPlayback(QStringLiteral("Line\nbreak"), QStringLiteral("C"), QStringLiteral("2\r"), QStringLiteral("/media/c.wav"), -5,
                              items({{"title", 7}, {"title", QStringLiteral("ignored")}, {"publisher", QStringLiteral("Quote \"Q\"")}}));
        // The clock has not moved since the start, so the duration is zero, and the offset of -5
        // is also shown as 00:00:00.
        logger->stopPlayback(QStringLiteral("C"), false);

        // Longer than the cap of a year.
        logger->startPlayback(QStringLiteral("Loop"), QStringLiteral("D"), QStringLiteral("99"), QStringLiteral("/media/loop.wav"), 4e7, {});
        // 40,000,000 s is about 11,111 hours, past the 8760-hour limit, as is the 4e7 start
        // offset.
        clock.advance(40'000'000);
        logger->stopPlayback(QStringLiteral("D"), false);
        logger->waitUntilIdle();

        // The locale's name picks the expected file, en_US or de_DE. The folder macro must expand
        // to a string literal, because it is joined to the next literal at compile time.
        const QString golden = QStringLiteral(TOVRA_MEDIA_LOG_GOLDEN "/Show media log %1.csv").arg(locale.name());
        const QByteArray written = contents(MediaLogger::candidatePath(show, 1));
        EXPECT_EQ(written, contents(golden)) << "written:\n" << written.constData();
        EXPECT_TRUE(written.startsWith(MediaLogger::header().toUtf8() + '\n'));
        EXPECT_FALSE(written.startsWith("\xef\xbb\xbf"));
    }
}

TEST_F(MediaLoggerTest, TheFirstStopCreatesTheFileWithItsHeader)
{
    logger->setWorkspaceURL(workspace);
    logger->stopPlayback(QStringLiteral("nothing running"), false);
    logger->waitUntilIdle();
    // Checked after the wait, so a write still in progress could not be missed.
    EXPECT_FALSE(QFile::exists(logPath())) << "a stop without a start writes nothing";

    play(QStringLiteral("A"), 1);
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], MediaLogger::header());
    // Date and time come before the compared ending and are left out. N is the rate column, and
    // the five commas after it stand for five empty metadata fields.
    EXPECT_TRUE(written[1].endsWith(QStringLiteral(",Cue A,1,/media/a.wav,00:00:01,00:00:00,N,,,,,"))) << written[1].toStdString();
    EXPECT_EQ(written[2], QString());
}

TEST_F(MediaLoggerTest, ForeignFilesAreLeftAloneForTheNextNumber)
{
    // Candidate 1 has other text and candidate 2 only the beginning of the header, so both are
    // passed over. Number 3 is free and taken, which leaves the empty number 4 untouched.
    writeFile(logPath(1), "Something else entirely\n1,2,3\n");
    writeFile(logPath(2), "Date,Time,Cue\n");
    writeFile(logPath(4), "");
    logger->setWorkspaceURL(workspace);
    play(QStringLiteral("A"), 1);
    EXPECT_EQ(lines(3).size(), 3);
    EXPECT_EQ(contents(logPath(1)), QByteArray("Something else entirely\n1,2,3\n"));
    EXPECT_EQ(contents(logPath(2)), QByteArray("Date,Time,Cue\n"));
    EXPECT_EQ(contents(logPath(4)), QByteArray());

    // An empty file takes the header; a file that begins with the header and goes on is
    // appended to.
    QTemporaryDir other;
    const QString second = other.filePath(QStringLiteral("Show.tovra5"));
    writeFile(MediaLogger::candidatePath(second, 1), "");
    // A new workspace starts the search again at candidate 1, although the last one had reached 3.
    logger->setWorkspaceURL(second);
    play(QStringLiteral("B"), 1);
    logger->waitUntilIdle();
    EXPECT_TRUE(contents(MediaLogger::candidatePath(second, 1)).startsWith(MediaLogger::header().toUtf8() + "\n"));

    QTemporaryDir third;
    const QString longer = third.filePath(QStringLiteral("Show.tovra5"));
    writeFile(MediaLogger::candidatePath(longer, 1), MediaLogger::header().toUtf8() + ",Notes\nold row\n");
    logger->setWorkspaceURL(longer);
    play(QStringLiteral("C"), 1);
    logger->waitUntilIdle();
    const QList<QByteArray> rows = contents(MediaLogger::candidatePath(longer, 1)).split('\n');
    // Header line, old row, new row and the empty end: the existing content stays and the row goes
    // after it.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1], QByteArray("old row"));
    EXPECT_TRUE(rows[2].contains(",Cue C,"));

    // Bytes that are not UTF-8 where the header should be.
    QTemporaryDir fourth;
    const QString broken = fourth.filePath(QStringLiteral("Show.tovra5"));
    // The two leading bytes move the header away from the start of the file, so it no longer
    // matches and number 2 is used.
    writeFile(MediaLogger::candidatePath(broken, 1), "\xff\xfe" + MediaLogger::header().toUtf8());
    logger->setWorkspaceURL(broken);
    play(QStringLiteral("D"), 1);
    logger->waitUntilIdle();
    EXPECT_TRUE(QFile::exists(MediaLogger::candidatePath(broken, 2)));
}

TEST_F(MediaLoggerTest, PausesRestartsAndReplacedStarts)
{
    logger->setWorkspaceURL(workspace);
    logger->startPlayback(QStringLiteral("first"), QStringLiteral("A"), QString(), QStringLiteral("/a"), 0, {});
    clock.advance(10);
    // A second start of the same cue replaces the first, which gets no row.
    logger->startPlayback(QStringLiteral("second"), QStringLiteral("A"), QString(), QStringLiteral("/a"), 0, {});
    clock.advance(2);
    logger->stopPlayback(QStringLiteral("A"), false);  // a pause ends the row
    logger->stopPlayback(QStringLiteral("A"), false);  // the later stop writes nothing
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 3);
    // Shows 2 s rather than 12, because the second start also restarts the timing. The empty cue
    // number leaves two commas in a row.
    EXPECT_TRUE(written[1].contains(QStringLiteral(",second,,/a,00:00:02,")));
}

TEST(MediaLoggerWorker, StartsWithTheFirstOperationOfAnyThread)
{
    {
        // Never handed anything: nothing to wait for, and it ends at once.
        const std::shared_ptr<MediaLogger> unused = MediaLogger::create();
        unused->waitUntilIdle();
    }
    QTemporaryDir dir;
    const QString workspace = dir.filePath(QStringLiteral("Show.tovra5"));
    ManualClock clock;
    const std::shared_ptr<MediaLogger> logger = MediaLogger::create(clock.clock());
    // Threads other than the creator's race to hand it its first operations.
    constexpr int racers = 4;
    // A simple barrier: each thread counts down from 4 and spins until the count is zero, so the
    // first calls come as close together as possible.
    std::atomic<int> waiting{racers};
    std::vector<std::thread> threads;
    for (int i = 0; i < racers; ++i) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            logger->setUsesFileWatcher(false);
            // No workspace has been set yet, so the path is empty whichever thread gets in first.
            EXPECT_EQ(logger->logFilePath(), QString());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    logger->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    logger->setWorkspaceURL(workspace);
    for (const char* id : {"A", "B"}) {
        logger->startPlayback(QStringLiteral("Cue ") + QString::fromLatin1(id), QString::fromLatin1(id), QString(), QStringLiteral("/a.wav"),
                              0, {});
        clock.advance(1);
        logger->stopPlayback(QString::fromLatin1(id), false);
    }
    logger->waitUntilIdle();
    const QStringList written = QString::fromUtf8(contents(MediaLogger::candidatePath(workspace, 1))).split(QLatin1Char('\n'));
    // Header, two rows and the empty end, with the rows in the order of their stops.
    ASSERT_EQ(written.size(), 4) << written.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(written[1].contains(QStringLiteral(",Cue A,")));
    EXPECT_TRUE(written[2].contains(QStringLiteral(",Cue B,")));
}

TEST_F(MediaLoggerTest, ARunningPlaybackFollowsTheWorkspaceToItsNewPlace)
{
    logger->setWorkspaceURL(workspace);
    play(QStringLiteral("A"), 1);
    logger->startPlayback(QStringLiteral("running"), QStringLiteral("B"), QString(), QStringLiteral("/b"), 0, {});
    QTemporaryDir elsewhere;
    const QString moved = elsewhere.filePath(QStringLiteral("Renamed.tovra5"));
    // B started under the old workspace but stops under the new one, and its row goes to the place
    // current at the stop.
    logger->setWorkspaceURL(moved);
    clock.advance(5);
    logger->stopPlayback(QStringLiteral("B"), false);
    logger->waitUntilIdle();
    // The fixture's workspace member still holds the old path, so lines() reads the old file:
    // header, A's row and the empty end.
    EXPECT_EQ(lines().size(), 3) << "the old file keeps its one row";
    const QList<QByteArray> rows = contents(MediaLogger::candidatePath(moved, 1)).split('\n');
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[1].contains(",running,,/b,00:00:05,"));
    EXPECT_EQ(MediaLogger::candidatePath(moved, 1), elsewhere.filePath(QStringLiteral("Renamed media log.csv")));
}

TEST_F(MediaLoggerTest, AnOutsideEditReopensTheFile)
{
    logger->setWorkspaceURL(workspace);
    play(QStringLiteral("A"), 1);
    // A's row must be on disk before the edit by hand, or the two writes could come in either
    // order.
    logger->waitUntilIdle();
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("added by hand\n");
    }
    // Sent after the inner scope has closed the file, so the added line is already there when the
    // logger looks again.
    logger->watcherObservedModifiedFileAtPath(OrvFileWatcher::sharedWatcher(), logPath());
    play(QStringLiteral("B"), 1);
    QStringList written = lines();
    // Header, A, the added line, B and the empty end: B goes after the outside text instead of
    // overwriting it.
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(written[2], QStringLiteral("added by hand"));
    EXPECT_TRUE(written[3].contains(QStringLiteral(",Cue B,")));

    // An edit that changed the header sends the next rows to the next file.
    writeFile(logPath(), "Edited header\n");
    logger->watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher::sharedWatcher(), logPath());
    play(QStringLiteral("C"), 1);
    EXPECT_EQ(lines(2).size(), 3);
    EXPECT_EQ(contents(logPath()), QByteArray("Edited header\n"));

    // Candidate 1 still has the edited header, so the search passes it again and makes number 2
    // anew. C's row went with the removed file, leaving header, D and the empty end.
    QFile::remove(logPath(2));
    logger->watcherObservedRemovedFileAtPath(OrvFileWatcher::sharedWatcher(), logPath(2));
    play(QStringLiteral("D"), 1);
    written = lines(2);
    ASSERT_EQ(written.size(), 3) << "a removed file is made anew with its header";
    EXPECT_EQ(written[0], MediaLogger::header());
}

TEST_F(MediaLoggerTest, UnsavedAndUnwritablePlacesLoseRowsButSayItOnce)
{
    // Set up before the first playback, so that messages from all the steps below are captured.
    tovratest::LogCapture log;
    play(QStringLiteral("A"), 1);  // never saved: dropped without a word
    logger->waitUntilIdle();
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // The folder "gone" does not exist, so no candidate in it can be opened. B and C are both
    // lost, yet just one error is logged.
    logger->setWorkspaceURL(dir.filePath(QStringLiteral("gone/Show.tovra5")));
    play(QStringLiteral("B"), 1);
    play(QStringLiteral("C"), 1);
    logger->waitUntilIdle();
    const QStringList errors = log.messages(TLogLevel::Error);
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Failed to open media log file at file://")));
    // The path is followed by a colon and then further text, which is left unchecked.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("gone/Show media log.csv: ")));

    // A folder in the way of one name is a problem of that name only: the next is used.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Show media log.csv")));
    logger->setWorkspaceURL(workspace);
    play(QStringLiteral("D"), 1);
    EXPECT_EQ(lines(2).size(), 3);
}

}  // namespace
