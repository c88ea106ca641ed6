/*
 * Checks the hand-off of work to the main thread, the nanosecond clock and the text of chained
 * errors. The threaded tests start a worker that posts closures, then run the event loop on the
 * test's own thread, because posted work executes only there. The closures capture locals by
 * reference, so a test has to see its work finish before it returns.
 */
#include "core/OrvError.h"
#include "core/OrvHostClock.h"
#include "core/OrvMainThread.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using tovratest::runEventLoopUntil;

TEST(OrvMainThread, WorkPostedFromWorkersRunsOnTheMainThreadInOrder)
{
    EXPECT_TRUE(OrvMainThread::isMainThread());
    // Needs no lock: the posted closures fill it and the checks read it on the same thread.
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        EXPECT_FALSE(OrvMainThread::isMainThread());
        for (int i = 0; i < 100; ++i) {
            OrvMainThread::post([&, i] {
                allOnMain = allOnMain && OrvMainThread::isMainThread();
                order.push_back(i);
            });
        }
    });
    // Joining before the loop runs works only because post returns without waiting; the 100
    // closures stay queued until the next line.
    worker.join();
    ASSERT_TRUE(runEventLoopUntil([&] { return order.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(OrvMainThread, PostFromTheMainThreadIsDeferredToTheEventLoop)
{
    bool ran = false;
    OrvMainThread::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(runEventLoopUntil([&] { return ran; }));
}

TEST(OrvMainThread, PostAndWaitBlocksTheWorkerUntilTheMainThreadRanIt)
{
    int value = 0;
    std::atomic<bool> workerSawValue{false};
    std::thread worker([&] {
        OrvMainThread::postAndWait([&] { value = 42; });
        workerSawValue = (value == 42);
    });
    // Here the loop must run before the join. The worker sits in postAndWait until this thread
    // executes the closure, so joining first would deadlock.
    ASSERT_TRUE(runEventLoopUntil([&] { return workerSawValue.load(); }));
    worker.join();

    // On the main thread it runs at once.
    OrvMainThread::postAndWait([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST(OrvHostClock, IsMonotonicNanoseconds)
{
    const std::uint64_t a = OrvHostClock::now();
    QThread::usleep(1000);
    const std::uint64_t b = OrvHostClock::now();
    EXPECT_GT(b, a);
    EXPECT_GE(b - a, 1'000'000U);     // at least the millisecond slept
    EXPECT_LT(b - a, 5'000'000'000U); // and not seconds: the unit is nanoseconds
}

TEST(OrvError, DescribesItsChainOfCauses)
{
    auto cause = std::make_shared<const OrvError>(QStringLiteral("io"), 2, QStringLiteral("No such file"));
    OrvError error(QStringLiteral("org.tovra.Tovra.ErrorDomain"), 5, QStringLiteral("Could not open"), cause);
    EXPECT_EQ(error.description(), QStringLiteral("org.tovra.Tovra.ErrorDomain 5: Could not open (caused by io 2: No such file)"));
    EXPECT_EQ(error.underlying()->code(), 2);
}
