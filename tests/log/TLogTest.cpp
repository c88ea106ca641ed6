/*
 * Checks the path of a log message from the call that makes it to the place it ends up. Ordinary
 * calls become records with a level and a running sequence number, kept in a store of fixed
 * capacity and passed to a back end; real-time calls go through a bounded queue first, which has
 * to be drained before their records can be read. The tests put in memory, file and socket back
 * ends, a fake store and a captured standard error to see what arrives. TLog's state is shared by
 * the whole process, so tests undo their swaps, pauses and environment changes, and compare
 * sequence and drop counts with a value read beforehand.
 */
#include "log/TLog.h"
#include "log/TLogBackEnds.h"
#include "log/TLogClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tovratest::LogCapture;

namespace {

// Puts a memory back end in place of standard error for one test.
class BackEndSwap {
public:
    BackEndSwap() : memory(std::make_shared<TLogMemoryBackEnd>()) { TLog::setBackEnd(memory); }
    // A null back end ends the swap, so later tests do not write into this one's memory.
    ~BackEndSwap() { TLog::setBackEnd(nullptr); }
    // Shared with TLog, so a test can read the records while the back end is still installed.
    std::shared_ptr<TLogMemoryBackEnd> memory;
};

// Sends what the process writes to standard error into a file for one scope.
class StderrCapture {
public:
    StderrCapture() : m_file(m_dir.filePath(QStringLiteral("stderr")))
    {
        // Text still buffered belongs to the time before the capture and must go out to the old
        // destination.
        std::fflush(stderr);
        // Keeps the real standard error open under another number for restore(). Redirecting the
        // descriptor itself also catches output that bypasses stdio.
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so that buffered text reaches the file. Later output goes
    // to the real standard error again, and a second call reads the same file once more.
    QByteArray text()
    {
        restore();
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        // A saved descriptor of -1 means already restored, which lets the destructor run after
        // text() without touching the descriptors twice.
        if (m_saved >= 0) {
            // Must come before the descriptor is switched back, or the last captured text would
            // land on the real standard error.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    // Declared before m_file, whose initial value is built from this folder.
    QTemporaryDir m_dir;
    QString m_file;
    int m_saved = -1;
};

// A record in which all that the formatting tests compare is fixed. The offset of 3600 + 1800
// seconds prints as +0130 whatever zone the machine is in, and the 89 milliseconds show that the
// fraction is padded to .089.
TLogRecord recordWith(const QString& message, TLogLevel level = TLogLevel::Error)
{
    TLogRecord record;
    record.level = level;
    record.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::OffsetFromUTC, 3600 + 1800);
    record.message = message;
    record.subsystem = QStringLiteral("org.tovra.Tovra");
    record.category = QStringLiteral("Tovra");
    record.processName = QStringLiteral("tovra");
    return record;
}

TEST(TLog, LevelsByNumberAndTheirNames)
{
    LogCapture capture;
    TLog::debug(QStringLiteral("one"));
    // Number 2 is the info level, as the check by level below confirms.
    TLog::log(2, QStringLiteral("info"));
    TLog::log(QStringLiteral("two"));
    TLog::error(QStringLiteral("three"));
    TLog::fault(QStringLiteral("four"));
    // 0 and 6 lie just outside the accepted numbers 1 to 5. Such calls leave no record at all.
    for (const int outside : {0, 6, -1, 100}) {
        TLog::log(outside, QStringLiteral("never"));
    }

    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("one"), QStringLiteral("info"), QStringLiteral("two"),
                                               QStringLiteral("three"), QStringLiteral("four")}));
    EXPECT_EQ(capture.messages(TLogLevel::Info), QStringList{QStringLiteral("info")});
    EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{QStringLiteral("three")});
    // The five accepted calls hold the last five sequence numbers, so asking for what follows last
    // - 5 returns exactly those.
    const QList<TLogRecord> records = TLog::recordsAfter(TLog::lastSequence() - 5);
    ASSERT_EQ(records.size(), 5);
    for (const TLogRecord& record : records) {
        EXPECT_EQ(record.subsystem, TLog::defaultSubsystem());
        EXPECT_EQ(record.category, TLog::category());
        EXPECT_FALSE(record.processName.isEmpty());
    }
    EXPECT_EQ(TLog::defaultSubsystem(), QStringLiteral("org.tovra.Tovra"));
}

TEST(TLog, ExceptionsAreARunOfFaultRecords)
{
    {
        LogCapture capture;
        // With no reason, no user info and no context text, two records remain: the name without a
        // trailing " - ", and the stack with its frames joined by line feeds.
        TLogException bare;
        bare.name = QStringLiteral("TovraErrorDecoding");
        bare.callStackSymbols = {QStringLiteral("0 tovra main"), QStringLiteral("1 libc start")};
        TLog::exception(bare);
        EXPECT_EQ(capture.messages(TLogLevel::Fault),
                  (QStringList{QStringLiteral("       Exception: TovraErrorDecoding"), QStringLiteral("0 tovra main\n1 libc start")}));
        EXPECT_EQ(capture.messages().size(), 2);
    }
    {
        LogCapture capture;
        TLogException full;
        full.name = QStringLiteral("NSInvalidArgumentException");
        full.reason = QStringLiteral("bad key");
        full.userInfo = {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")},
                         {QStringLiteral("c"), QStringLiteral("3")}};
        TLog::exception(full, QStringLiteral("Encountered exception when loading workspace"));
        const QStringList faults = capture.messages(TLogLevel::Fault);
        // One line of context, one for the exception, three for the user info and one for the
        // stack make six.
        ASSERT_EQ(faults.size(), 6);
        EXPECT_EQ(faults.mid(0, 5), (QStringList{QStringLiteral("Encountered exception when loading workspace"),
                                                 QStringLiteral("       Exception: NSInvalidArgumentException - bad key"),
                                                 QStringLiteral("       userInfo: a: 1"), QStringLiteral("       userInfo: b: 2"),
                                                 QStringLiteral("       userInfo: c: 3")}));
        EXPECT_EQ(faults[5], QString()) << "no call stack given, an empty record";
    }
    {
        // A C++ exception: its dynamic type names it, what() is the reason, and the stack
        // is that of the catcher.
        LogCapture capture;
        // Thrown nowhere, just passed in: the type name and what() come from the object, and the
        // stack is taken during the call.
        TLog::exception(std::out_of_range("index 7"), QStringLiteral("Could not read"));
        const QStringList faults = capture.messages(TLogLevel::Fault);
        ASSERT_EQ(faults.size(), 3);
        EXPECT_EQ(faults[0], QStringLiteral("Could not read"));
        EXPECT_EQ(faults[1], QStringLiteral("       Exception: std::out_of_range - index 7"));
        // More than one line feed means at least three frames were named.
        EXPECT_GT(faults[2].count(QLatin1Char('\n')), 1);
    }
}

namespace {

// Two catchers at different depths: a capture from the deeper one shares the outer frames
// of one from the other and differs below them. `frames` gets the catcher's own stack.
[[gnu::noinline]] TLogException caughtHere(std::vector<void*>& frames)
{
    // Offers room for 64 frames, then shrinks to the number backtrace() filled in.
    frames.resize(64);
    frames.resize(static_cast<std::size_t>(::backtrace(frames.data(), 64)));
    return TLogException::from(std::runtime_error("refused"));
}

[[gnu::noinline]] TLogException caughtOneDeeper(std::vector<void*>& frames)
{
    // Changing the result after the call keeps this from being a tail call, which could drop this
    // function's frame and with it the difference in depth.
    TLogException caught = caughtHere(frames);
    caught.reason += QStringLiteral(".");
    return caught;
}

}  // namespace

TEST(TLog, AnExceptionsCallStackNamesEveryFrameAsThePlatformDoes)
{
    // The second round names the frames from what the first one learnt.
    for (int round = 0; round < 2; ++round) {
        for (const bool deeper : {false, true}) {
            std::vector<void*> frames;
            const TLogException caught = deeper ? caughtOneDeeper(frames) : caughtHere(frames);
            // The comparison skips two frames, so there must be more than two for it to compare
            // anything.
            ASSERT_GT(frames.size(), 2U);
            // Staying well under the 64 places shows that the stack was not cut off at the outer
            // end, where the two captures are lined up.
            ASSERT_LT(frames.size(), 60U);
            // Below the catcher the capture holds what from() itself passed through, the
            // catcher's own stack what backtrace() did; both end with the catcher's callers.
            ASSERT_GT(caught.callStackSymbols.size(), static_cast<qsizetype>(frames.size()));
            ASSERT_LT(caught.callStackSymbols.size(), 64);
            // The result is a single allocation holding both the array and the texts. The strings
            // are copied before it is freed, and they are not freed one by one.
            char** symbols = ::backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
            ASSERT_NE(symbols, nullptr);
            QStringList expected;
            // Frames 0 and 1 lie closest to the point of capture, where the two stacks may differ;
            // from index 2 on they must agree.
            for (std::size_t i = 2; i < frames.size(); ++i) {
                expected.append(QString::fromLocal8Bit(symbols[i]));
            }
            std::free(symbols);
            // The lists differ in length, so they are matched from the outer end. If 18 names are
            // expected and 22 were captured, the first 4 are skipped.
            const QStringList callers = caught.callStackSymbols.mid(caught.callStackSymbols.size() - expected.size());
            EXPECT_EQ(callers.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString())
                << "round " << round << (deeper ? ", deeper" : "");
        }
    }
}

TEST(TLog, StatusTextShowsTheFourCharacters)
{
    struct Case {
        std::int32_t status;
        const char* text;
    };
    // The status is read as four bytes, highest first: 0x70726f70 gives "prop". The bytes of -1
    // are all 0xff and show as question marks, as do those of -50. The value 256 starts with a
    // zero byte and shows nothing between the brackets.
    const Case cases[] = {
        {0x70726f70, "Error: 1886547824 [prop] | AudioUnitGetProperty [line 42]"},
        {-1, "Error: -1 [????] | AudioUnitGetProperty [line 42]"},
        {256, "Error: 256 [] | AudioUnitGetProperty [line 42]"},
        {-50, "Error: -50 [????] | AudioUnitGetProperty [line 42]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TLog::statusText(c.status, QStringLiteral("AudioUnitGetProperty"), 42), QString::fromLatin1(c.text));
    }
    LogCapture capture;
    TLog::status(0x70726f70, QStringLiteral("open"), 3);
    EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{QStringLiteral("Error: 1886547824 [prop] | open [line 3]")});
}

// A store a test fills by hand or makes fail.
class FakeStore : public TLogStore {
public:
    bool open() override { return opens; }
    // Returns nullopt for a failed read and an empty list when nothing matches; the caller has to
    // keep the two apart. Records come back in the order they were added and at any level, so
    // sorting and level filtering are left to TLog.
    std::optional<QList<TLogRecord>> fetch(const QDateTime& since, const QString& subsystem) override
    {
        // Noted before the failure check, so the list shows attempts, including those that fail.
        fetched.append(subsystem);
        if (subsystem == failing) {
            return std::nullopt;
        }
        QList<TLogRecord> result;
        for (const TLogRecord& record : records) {
            if (record.subsystem == subsystem && record.time >= since) {
                result.append(record);
            }
        }
        return result;
    }
    bool opens = true;
    QString failing;
    QList<TLogRecord> records;
    QStringList fetched;
};

TEST(TLog, ReadingBackFiltersSortsAndFails)
{
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    auto store = std::make_shared<FakeStore>();
    const auto add = [&](const char* subsystem, int secondsAfter, TLogLevel level, const char* message) {
        TLogRecord record;
        record.subsystem = QString::fromLatin1(subsystem);
        record.time = t0.addSecs(secondsAfter);
        record.level = level;
        record.message = QString::fromLatin1(message);
        store->records.append(record);
    };
    // Added out of time order, with two records at the same second in different subsystems, so
    // that a correct result needs both sorting and a rule for ties.
    add("a", 5, TLogLevel::Debug, "a-debug");
    add("a", 3, TLogLevel::Error, "a-error");
    add("b", 3, TLogLevel::Log, "b-same-time");
    add("b", 1, TLogLevel::Fault, "b-fault");
    add("a", -10, TLogLevel::Fault, "too early");
    TLog::setStoreForTesting(store);

    // A failed read and an empty one both come out as an empty list here, which is why the failure
    // cases look at has_value() instead.
    const auto messages = [](const std::optional<QList<TLogRecord>>& records) {
        QStringList result;
        for (const TLogRecord& record : records.value_or(QList<TLogRecord>())) {
            result.append(record.message);
        }
        return result;
    };
    // Minimum level 2 drops "a-debug" and the start time drops "too early". What remains sorts to
    // b-fault at one second, then a-error and b-same-time, both at three.
    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    // Equal times keep the order of the subsystems asked for.
    EXPECT_EQ(messages(TLog::entriesSince(t0, 2, ab)),
              (QStringList{QStringLiteral("b-fault"), QStringLiteral("a-error"), QStringLiteral("b-same-time")}));
    // Minimum levels 0 and 1 both let debug records through, leaving four of the five records; 6
    // is above the highest level and leaves none.
    EXPECT_EQ(messages(TLog::entriesSince(t0, 0, ab)).size(), 4);
    EXPECT_EQ(messages(TLog::entriesSince(t0, 1, ab)).size(), 4);
    EXPECT_EQ(messages(TLog::entriesSince(t0, 6, ab)), QStringList());
    // Asking for no subsystem is a successful read of nothing, not a failure.
    std::optional<QList<TLogRecord>> none = TLog::entriesSince(t0, 2, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());

    TLogError error = TLogError::empty;
    // Subsystem a can still be read, but one failing subsystem makes the whole read fail.
    store->failing = QStringLiteral("b");
    EXPECT_FALSE(TLog::entriesSince(t0, 1, ab, &error).has_value()) << "what was gathered for a is discarded";
    EXPECT_EQ(error, TLogError::empty);
    EXPECT_EQ(static_cast<int>(error), 1);
    store->opens = false;
    // Emptied so that the last check on it shows that no fetch was tried once open() had failed.
    store->fetched.clear();
    EXPECT_FALSE(TLog::entriesSince(t0, 1, ab, &error).has_value());
    EXPECT_EQ(error, TLogError::noStore);
    EXPECT_EQ(static_cast<int>(error), 0);
    EXPECT_TRUE(store->fetched.isEmpty());
    // Must come before the next part, which reads the process's own records.
    TLog::setStoreForTesting(nullptr);

    // The process's own record is the store otherwise.
    const QDateTime before = TLogClock::now();
    TLog::log(QStringLiteral("read me back"));
    const std::optional<QList<TLogRecord>> own = TLog::entriesSince(before, 2, {TLog::defaultSubsystem()});
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(messages(own).contains(QStringLiteral("read me back")));
}

TEST(TLog, KeepsOnlyTheNewestRecordsAndStaysConsistentAcrossThreads)
{
    // Keeps the flood of lines off standard error; switched on again once the writers are done.
    TLog::setStderrEnabled(false);
    const std::uint64_t start = TLog::lastSequence();
    constexpr int threads = 4;
    // Each thread alone could fill the store, so the four write four times its capacity and three
    // quarters of the records are pushed out.
    constexpr int perThread = TLog::recordCapacity;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                TLog::log(QStringLiteral("%1/%2").arg(t).arg(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    TLog::setStderrEnabled(true);

    // The counter moved by exactly one per call, so no number was lost or given twice between
    // threads.
    EXPECT_EQ(TLog::lastSequence(), start + threads * perThread);
    const QList<TLogRecord> kept = TLog::recordsAfter(start);
    ASSERT_EQ(kept.size(), TLog::recordCapacity);
    for (int i = 1; i < kept.size(); ++i) {
        // The order of the threads is open, but the kept records must carry consecutive numbers
        // without a gap.
        ASSERT_EQ(kept[i].sequence, kept[i - 1].sequence + 1);
    }
    EXPECT_EQ(kept.back().sequence, TLog::lastSequence());
}

// The store wraps around once full: a read-back from any point, on either side of where
// the oldest record now lies, gives the later records in order and nothing older.
TEST(TLog, ReadsBackFromAnyPointOfAStoreThatWrappedAround)
{
    TLog::setStderrEnabled(false);
    constexpr int capacity = TLog::recordCapacity;
    // A third more than the store holds, so it has to overwrite old records whatever it contained
    // before.
    for (int i = 0; i < capacity + capacity / 3; ++i) {
        TLog::log(QStringLiteral("wrap %1").arg(i));
    }
    TLog::setStderrEnabled(true);
    const std::uint64_t last = TLog::lastSequence();

    struct Case {
        std::uint64_t after;
        int expected;
    };
    // Up to a distance of capacity each step back adds one record; beyond that the count stays at
    // capacity, as older records are gone. The subtractions are unsigned, so the last sequence
    // number must be at least capacity + 100.
    for (const Case& c : {Case{last, 0}, Case{last - 1, 1}, Case{last - capacity / 2, capacity / 2},
                          Case{last - capacity + 1, capacity - 1}, Case{last - capacity, capacity},
                          Case{last - capacity - 100, capacity}, Case{0, capacity}}) {
        SCOPED_TRACE(testing::Message() << "after " << last - c.after << " before the last");
        const QList<TLogRecord> records = TLog::recordsAfter(c.after);
        ASSERT_EQ(records.size(), c.expected);
        for (int i = 0; i < records.size(); ++i) {
            // The newest record has the last number and the others count back from it: three
            // records would be last - 2, last - 1 and last.
            ASSERT_EQ(records[i].sequence, last - static_cast<std::uint64_t>(records.size() - 1 - i));
        }
    }
    // The loop counted from 0, so the final message carries the number of calls less one.
    EXPECT_EQ(TLog::recordsAfter(last - 1).front().message, QStringLiteral("wrap %1").arg(capacity + capacity / 3 - 1));
}

TEST(TLogClock, StampsCarryTheZoneOffsetAndFollowAChangedZone)
{
    const QByteArray savedZone = qgetenv("TZ");
    // An unset variable and an empty one both read as an empty array, so this flag is needed to
    // put the right state back.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "UTC-3");  // POSIX sign: three hours east
    TLogClock::zoneDidChange();
    const QDateTime stamp = TLogClock::now();
    EXPECT_EQ(stamp.offsetFromUtc(), 3 * 3600);
    EXPECT_LE(std::abs(stamp.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 1000);

    // The offset is kept within a minute; a changed zone shows once the cache is told or
    // the minute has passed.
    qputenv("TZ", "UTC+5");
    // The environment has changed but the cache was not told, so the old offset is still the
    // expected answer.
    EXPECT_EQ(TLogClock::now().offsetFromUtc(), 3 * 3600);
    // Whole minutes since the epoch plus one, turned back into seconds: 125 seconds is in minute 2
    // and gives 180. That moment lies outside the kept minute, so the offset has to be worked out
    // anew.
    const std::int64_t nextMinute = (TLogClock::nowNanoseconds() / 1'000'000'000 / 60 + 1) * 60;
    EXPECT_EQ(TLogClock::localOffsetSeconds(nextMinute), -5 * 3600);
    TLogClock::zoneDidChange();
    EXPECT_EQ(TLogClock::now().offsetFromUtc(), -5 * 3600);

    if (hadZone) {
        qputenv("TZ", savedZone);
    } else {
        qunsetenv("TZ");
    }
    // Comes after the variable is put back; otherwise later stamps could still use this test's
    // offset.
    TLogClock::zoneDidChange();
}

TEST(TLogText, LinesEscapeControlCharactersAndIndentContinuations)
{
    // The escape character, the carriage return and 0x7f become visible text, while the tab stays.
    // Each inner line feed is followed by a tab, so a message cannot pass off its later lines as
    // records of their own.
    const QByteArray line = TLogText::line(recordWith(QStringLiteral("evil\x1b[2J\r\tend\nframe 1\nframe 2\x7f")));
    // The text between the square brackets is not set by recordWith, so the line is checked from
    // both ends around it.
    EXPECT_TRUE(line.startsWith("2026-03-04 05:06:07.089+0130 tovra["));
    EXPECT_TRUE(line.endsWith("] <error> evil\\x1b[2J\\r\\tend\n\tframe 1\n\tframe 2\\x7f\n")) << line.constData();
    EXPECT_EQ(line.count('\x1b'), 0);
    // The expected text is split in two because a hexadecimal escape would otherwise take the
    // following "b" as another digit. The accented letter stays as UTF-8.
    EXPECT_EQ(TLogText::escaped(QStringLiteral("a\u00e9b\x01"), "\\n"), QByteArray("a\xc3\xa9" "b\\x01"));
}

// The journal's socket, as a test makes one.
class JournalSocket {
public:
    JournalSocket() : path(dir.filePath(QStringLiteral("socket")))
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit into sun_path together with a closing zero, which the zeroed address
        // already supplies.
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~JournalSocket() { ::close(fd); }
    // Takes one datagram per call and does not wait, so an empty result means that none has
    // arrived yet.
    QByteArray receive()
    {
        QByteArray buffer(65536, '\0');
        const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
        return n < 0 ? QByteArray() : buffer.left(n);
    }
    QTemporaryDir dir;
    QString path;
    int fd = -1;
    bool bound = false;
};

TEST(TLogJournalBackEnd, SendsNativeDatagramsAndFallsBackOnce)
{
    JournalSocket journal;
    ASSERT_TRUE(journal.bound);
    TLogJournalBackEnd backEnd(journal.path);
    backEnd.write(recordWith(QStringLiteral("plain text"), TLogLevel::Fault));
    // Fault maps to priority 2 here, and debug to 7 in the next datagram.
    EXPECT_EQ(journal.receive(), QByteArray("MESSAGE=plain text\nPRIORITY=2\nSYSLOG_IDENTIFIER=tovra\n"
                                            "TOVRA_SUBSYSTEM=org.tovra.Tovra\nTOVRA_CATEGORY=Tovra\nTOVRA_LEVEL=fault\n"));

    // A line feed takes the length-prefixed form; other control characters are escaped.
    backEnd.write(recordWith(QStringLiteral("two\nlines\x07"), TLogLevel::Debug));
    const QByteArray datagram = journal.receive();
    const QByteArray value = QByteArrayLiteral("two\nlines\\x07");
    QByteArray expected("MESSAGE\n");
    // The length is eight bytes, lowest first. The escaped value has 13 bytes, so this appends 13
    // and seven zeros; one byte is enough because the value is so short.
    for (int i = 0; i < 8; ++i) {
        expected.append(static_cast<char>(i == 0 ? value.size() : 0));
    }
    expected.append(value).append("\nPRIORITY=7\n");
    EXPECT_TRUE(datagram.startsWith(expected)) << datagram.toHex().constData();

    // A journal that is gone: one report, then the records go to standard error.
    StderrCapture captured;
    // No socket exists at this path, so sending fails from the first record on.
    TLogJournalBackEnd gone(journal.dir.filePath(QStringLiteral("missing")));
    gone.write(recordWith(QStringLiteral("first")));
    gone.write(recordWith(QStringLiteral("second")));
    const QByteArray text = captured.text();
    EXPECT_EQ(text.count("refuses records"), 1) << text.constData();
    EXPECT_TRUE(text.contains("<error> first\n"));
    EXPECT_TRUE(text.contains("<error> second\n"));
}

TEST(TLogJournalBackEnd, JournalStreamMustNameOurStream)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("stream")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    struct stat info {};
    ASSERT_EQ(::fstat(file.handle(), &info), 0);
    const QByteArray matching = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':'
        + QByteArray::number(static_cast<qulonglong>(info.st_ino));
    EXPECT_TRUE(TLogJournalBackEnd::streamIsJournal(matching, file.handle()));
    // An empty value, text without numbers, a colon alone, a second part that is no number, and
    // the right device with another inode must all be refused.
    for (const QByteArray& other : {QByteArray(), QByteArray("garbage"), QByteArray(":"), QByteArray("1:x"),
                                    QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ":1"}) {
        EXPECT_FALSE(TLogJournalBackEnd::streamIsJournal(other, file.handle())) << other.constData();
    }
    // Nothing runs this test under the journal: stderr is not its stream.
    qputenv("JOURNAL_STREAM", matching);
    // The variable names the test's file and not standard error, so the journal is not chosen; the
    // argument then decides between standard error and the log file.
    EXPECT_EQ(TLog::chooseOutput(true), TLogOutput::StandardError);
    EXPECT_EQ(TLog::chooseOutput(false), TLogOutput::File);
    qunsetenv("JOURNAL_STREAM");
}

TEST(TLogFileBackEnd, AppendsLinesAndFallsBackToStderrOnce)
{
    QTemporaryDir dir;
    // Neither of the two folders exists yet, so the back end has to make them.
    const QString path = dir.filePath(QStringLiteral("state/Tovra/Tovra.log"));
    {
        TLogFileBackEnd backEnd(path);
        backEnd.write(recordWith(QStringLiteral("one")));
        backEnd.write(recordWith(QStringLiteral("two")));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two lines, each with its line feed, split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("<error> one"));
    EXPECT_TRUE(lines[1].endsWith("<error> two"));

    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    EXPECT_EQ(TLogFileBackEnd::defaultPath(), dir.path() + QStringLiteral("/Tovra/Tovra.log"));
    // A relative path is passed over in favour of the default under the home folder.
    qputenv("XDG_STATE_HOME", "relative/is/ignored");
    EXPECT_EQ(TLogFileBackEnd::defaultPath(), QDir::homePath() + QStringLiteral("/.local/state/Tovra/Tovra.log"));
    qunsetenv("XDG_STATE_HOME");

    // A folder that cannot be made (a file stands in its way).
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StderrCapture captured;
    TLogFileBackEnd blocked(dir.filePath(QStringLiteral("blocker/Tovra.log")));
    blocked.write(recordWith(QStringLiteral("still seen")));
    blocked.write(recordWith(QStringLiteral("and again")));
    const QByteArray text = captured.text();
    // Two records were written but the switch is reported once, and both records still come out.
    EXPECT_EQ(text.count("logging to standard error instead"), 1) << text.constData();
    EXPECT_TRUE(text.contains("<error> still seen\n"));
    EXPECT_TRUE(text.contains("<error> and again\n"));
}

// Starts a thread at real-time priority when the system allows it, else a normal one.
class RealtimeThread {
public:
    // The thread works on this object, so join() must be called before it goes away; the
    // destructor does not do it. The members are set up before the body runs, so the thread finds
    // its function in place.
    explicit RealtimeThread(std::function<void()> body) : m_body(std::move(body))
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        sched_param priority{};
        priority.sched_priority = 80;
        // Without this the new thread would inherit its creator's scheduling, and the policy and
        // priority set below would be ignored.
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        pthread_attr_setschedparam(&attributes, &priority);
        realtime = pthread_create(&m_thread, &attributes, &RealtimeThread::run, this) == 0;
        pthread_attr_destroy(&attributes);
        if (!realtime) {
            std::printf("[ NOTE     ] SCHED_FIFO refused; the real-time side runs on a normal thread\n");
            // The refused attempt started no thread, so this one takes its place with default
            // attributes.
            pthread_create(&m_thread, nullptr, &RealtimeThread::run, this);
        }
    }
    void join() { pthread_join(m_thread, nullptr); }
    bool realtime = false;

private:
    // pthread_create takes a plain function, so the object travels through the argument.
    static void* run(void* self)
    {
        static_cast<RealtimeThread*>(self)->m_body();
        return nullptr;
    }
    std::function<void()> m_body;
    pthread_t m_thread{};
};

TEST(TLogRealtime, ARealtimeThreadLogsBesideAFloodWithoutBlockingOrLosingLines)
{
    BackEndSwap swap;
    const std::uint64_t droppedBefore = TLog::realtimeDropped();
    constexpr int floodLines = 100'000;
    // Below the queue's capacity: none may be lost, however busy the logging side is.
    constexpr int realtimeLines = TLog::realtimeQueueCapacity - 1;
    std::atomic<bool> floodRunning{true};
    // Plain variables suffice for this and the count below: the render thread alone writes them,
    // and they are read after it has been joined.
    std::int64_t longestNanoseconds = 0;
    int refused = 0;

    std::thread flood([&] {
        for (int i = 0; i < floodLines; ++i) {
            TLog::log(QStringLiteral("flood %1").arg(i));
        }
        floodRunning = false;
    });
    RealtimeThread render([&] {
        for (int i = 0; i < realtimeLines; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // False means the queue was full and the message is lost. The format and its arguments
            // are passed on as they are, so building the text is part of the time measured.
            if (!TLog::realtime(TLogLevel::Error, "render %d of %s", i, "block")) {
                ++refused;
            }
            const std::int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            longestNanoseconds = std::max(longestNanoseconds, took);
            // A short pause after each 64 calls spreads them over the flood. It lies outside the
            // timed part.
            if (i % 64 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    });
    render.join();
    flood.join();
    // Queued messages may still be waiting after the join, so they are pushed through before the
    // records are read.
    TLog::drainRealtime();

    std::printf("[ MEASURED ] longest real-time log call: %.1f us (%s thread)\n", static_cast<double>(longestNanoseconds) / 1000.0,
                render.realtime ? "SCHED_FIFO" : "normal");
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(TLog::realtimeDropped(), droppedBefore);
    // Generous: a call that waited on a lock or the disk would show tens of milliseconds
    // under this load; under the sanitizers a plain call is a few microseconds.
    EXPECT_LT(longestNanoseconds, 20'000'000);

    int flooded = 0;
    int rendered = 0;
    // The two kinds may mix in any way, but within each kind the numbers must run from 0 without
    // gaps. Each counter is thus both the next expected number and the total so far.
    for (const TLogRecord& record : swap.memory->records()) {
        if (record.message.startsWith(QStringLiteral("flood "))) {
            ASSERT_EQ(record.message, QStringLiteral("flood %1").arg(flooded));
            ++flooded;
        } else if (record.message.startsWith(QStringLiteral("render "))) {
            ASSERT_EQ(record.message, QStringLiteral("render %1 of block").arg(rendered));
            EXPECT_EQ(record.level, TLogLevel::Error);
            ++rendered;
        }
    }
    EXPECT_EQ(flooded, floodLines);
    EXPECT_EQ(rendered, realtimeLines);
}

TEST(TLogRealtime, OverflowIsCountedAndReported)
{
    BackEndSwap swap;
    // The queue has to be empty before the drain is paused, or fewer than its full capacity of new
    // messages would fit.
    TLog::drainRealtime();
    const std::uint64_t droppedBefore = TLog::realtimeDropped();
    TLog::setRealtimeDrainPausedForTesting(true);
    constexpr int extra = 25;
    int refused = 0;
    RealtimeThread render([&] {
        // With the drain paused nothing leaves the queue, so the first capacity calls succeed and
        // the last 25 are refused.
        for (int i = 0; i < TLog::realtimeQueueCapacity + extra; ++i) {
            if (!TLog::realtime(TLogLevel::Log, "%d", i)) {
                ++refused;
            }
        }
    });
    render.join();
    EXPECT_EQ(refused, extra);
    EXPECT_EQ(TLog::realtimeDropped(), droppedBefore + extra);
    // Lifted before draining, so the queued messages can move on and the report of the lost ones
    // can be written.
    TLog::setRealtimeDrainPausedForTesting(false);
    TLog::drainRealtime();

    const std::vector<TLogRecord> records = swap.memory->records();
    // The queued messages were sent at log level and the report of drops comes as an error, so the
    // level tells them apart.
    const auto queued = std::count_if(records.begin(), records.end(), [](const TLogRecord& r) { return r.level == TLogLevel::Log; });
    EXPECT_EQ(queued, TLog::realtimeQueueCapacity) << "the first capacity messages arrive; the rest were refused";
    const auto report = std::find_if(records.begin(), records.end(), [](const TLogRecord& r) { return r.level == TLogLevel::Error; });
    ASSERT_NE(report, records.end());
    EXPECT_TRUE(report->message.contains(QStringLiteral("25 real-time log message(s) dropped"))) << report->message.toStdString();

    // A text longer than a slot is cut, not overrun.
    const std::string longText(1000, 'x');
    // Cutting the text does not count as a refusal, so the call still succeeds.
    ASSERT_TRUE(TLog::realtime(TLogLevel::Debug, "%s", longText.c_str()));
    TLog::drainRealtime();
    // Read again because the earlier list is a copy made before this message.
    const std::vector<TLogRecord> after = swap.memory->records();
    ASSERT_FALSE(after.empty());
    // One place of the slot is not available to the text, so capacity - 1 characters arrive.
    EXPECT_EQ(after.back().message, QString(TLog::realtimeTextCapacity - 1, QLatin1Char('x')));
}

}  // namespace
