/*
 * Pins down who hears a notification, and in what order. An observer is registered with a name and
 * a sender address, either of which may be left empty to match anything, and the registration
 * lasts only as long as the handle that addObserver returns. The tests post and then look at what
 * the callbacks recorded, also when a callback adds or removes observers during the post, or when
 * the post comes from another thread.
 */
#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <thread>
#include <vector>

TEST(OrvNotificationCenter, DeliversByNameAndObjectInOrderUntilRemoved)
{
    OrvNotificationCenter center;
    // Only the addresses of these two matter, as senders to compare; their values are not used.
    int sender = 0;
    int other = 0;
    QStringList calls;
    OrvNotificationObserver byName = center.addObserver(QStringLiteral("Changed"), nullptr, [&](const OrvNotification&) { calls << QStringLiteral("name"); });
    OrvNotificationObserver byObject = center.addObserver(QStringLiteral("Changed"), &sender, [&](const OrvNotification& n) {
        calls << QStringLiteral("object:") + n.userInfo.value(QStringLiteral("k")).toString();
    });
    OrvNotificationObserver all = center.addObserver(QString(), nullptr, [&](const OrvNotification& n) { calls << QStringLiteral("all:") + n.name; });

    center.post(QStringLiteral("Changed"), &sender, {{QStringLiteral("k"), QStringLiteral("v")}});
    center.post(QStringLiteral("Changed"), &other);
    center.post(QStringLiteral("Other"), &sender);
    // The first post reaches all three observers. The second comes from another address and so
    // misses byObject, and the third has another name, which leaves only the observer that matches
    // everything.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("name"), QStringLiteral("object:v"), QStringLiteral("all:Changed"), QStringLiteral("name"),
                                  QStringLiteral("all:Changed"), QStringLiteral("all:Other")}));

    calls.clear();
    // Ends one registration by resetting its handle and the other by moving it into a handle that
    // dies at the end of its block. byObject itself is still in scope, but no longer keeps
    // anything registered.
    byName.reset();
    { OrvNotificationObserver moved = std::move(byObject); }
    center.post(QStringLiteral("Changed"), &sender);
    EXPECT_EQ(calls, QStringList{QStringLiteral("all:Changed")});
}

TEST(OrvNotificationCenter, ObserversOfEveryKindAreCalledInTheOrderTheyWereAdded)
{
    OrvNotificationCenter center;
    int sender = 0;
    QStringList calls;
    // Keeps the handles alive, as a dropped one would end its registration at once. The vector
    // moves them when it grows, so a registration has to survive that.
    std::vector<OrvNotificationObserver> observers;
    auto observe = [&](const QString& name, const void* object, const QString& label) {
        observers.push_back(center.addObserver(name, object, [&calls, label](const OrvNotification&) { calls << label; }));
    };
    // Interleaved over all four ways of matching, and many of the same kind.
    observe(QString(), &sender, QStringLiteral("1"));
    observe(QStringLiteral("N"), nullptr, QStringLiteral("2"));
    observe(QStringLiteral("N"), &sender, QStringLiteral("3"));
    observe(QString(), nullptr, QStringLiteral("4"));
    observe(QStringLiteral("N"), &sender, QStringLiteral("5"));
    observe(QString(), &sender, QStringLiteral("6"));
    observe(QStringLiteral("M"), &sender, QStringLiteral("-"));
    center.post(QStringLiteral("N"), &sender);
    // Grouping the observers by kind of match would give another order, such as 2 before 1. The
    // "-" is missing because its name, M, does not match.
    EXPECT_EQ(calls.join(QString()), QStringLiteral("123456"));

    // One added while a post runs hears the next post, not this one.
    calls.clear();
    OrvNotificationObserver late;
    OrvNotificationObserver adder = center.addObserver(QStringLiteral("L"), nullptr, [&](const OrvNotification&) {
        // Adds the second observer only once, although this callback runs for both posts.
        if (!late.isActive()) {
            late = center.addObserver(QStringLiteral("L"), nullptr, [&calls](const OrvNotification&) { calls << QStringLiteral("late"); });
        }
    });
    center.post(QStringLiteral("L"));
    // The "4" comes from the observer above without name or sender, which is still registered and
    // hears these posts too.
    EXPECT_EQ(calls, QStringList{QStringLiteral("4")});
    center.post(QStringLiteral("L"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("4"), QStringLiteral("4"), QStringLiteral("late")}));
}

TEST(OrvNotificationCenter, AnObserverMayRemoveAnotherWhileBeingCalled)
{
    OrvNotificationCenter center;
    int secondCalls = 0;
    std::optional<OrvNotificationObserver> second;
    // Captures second while it is still empty, so that this observer can be registered, and thus
    // called, before the one it removes.
    OrvNotificationObserver first = center.addObserver(QStringLiteral("N"), nullptr, [&](const OrvNotification&) { second.reset(); });
    second.emplace(center.addObserver(QStringLiteral("N"), nullptr, [&](const OrvNotification&) { ++secondCalls; }));
    center.post(QStringLiteral("N"));
    // Removal counts at once, even within a running post, whereas an observer added during a post
    // has to wait for the next one.
    EXPECT_EQ(secondCalls, 0);
}

TEST(OrvNotificationCenter, PostOnMainThreadArrivesOnTheEventLoop)
{
    OrvNotificationCenter center;
    bool delivered = false;
    OrvNotificationObserver observer = center.addObserver(QStringLiteral("Links"), nullptr, [&](const OrvNotification&) { delivered = true; });
    std::thread worker([&] { center.postOnMainThread({QStringLiteral("Links"), nullptr, {}}); });
    worker.join();
    // The worker has finished, yet nothing has arrived, because this thread has not run its event
    // loop since.
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return delivered; }));
}
