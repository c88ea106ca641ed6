#include "log/TLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tovratest::LogCapture;

TEST(TLog, RecordsMessagesWithLevelsInOrder)
{
    LogCapture capture;
    TLog::debug(QStringLiteral("one"));
    TLog::log(QStringLiteral("two"));
    TLog::error(QStringLiteral("three"));
    TLog::fault(QStringLiteral("four"));

    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")}));
    EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{QStringLiteral("three")});
    EXPECT_EQ(capture.messages(TLogLevel::Debug), QStringList{QStringLiteral("one")});
}

TEST(TLog, ExceptionCarriesMessageAndWhat)
{
    LogCapture capture;
    TLog::exception(std::runtime_error("bad archive"), QStringLiteral("Could not read"));
    ASSERT_EQ(capture.messages(TLogLevel::Error).size(), 1);
    EXPECT_TRUE(capture.messages().front().contains(QStringLiteral("Could not read")));
    EXPECT_TRUE(capture.messages().front().contains(QStringLiteral("bad archive")));
}

TEST(TLog, KeepsOnlyTheNewestRecordsAndStaysConsistentAcrossThreads)
{
    TLog::setStderrEnabled(false);
    const std::uint64_t start = TLog::lastSequence();
    constexpr int threads = 4;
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

    EXPECT_EQ(TLog::lastSequence(), start + threads * perThread);
    const QList<TLogRecord> kept = TLog::recordsAfter(start);
    ASSERT_EQ(kept.size(), TLog::recordCapacity);
    for (int i = 1; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].sequence, kept[i - 1].sequence + 1);
    }
    EXPECT_EQ(kept.back().sequence, TLog::lastSequence());
}
