#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <thread>

TEST(OrvNotificationCenter, DeliversByNameAndObjectInOrderUntilRemoved)
{
    OrvNotificationCenter center;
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
    EXPECT_EQ(calls, (QStringList{QStringLiteral("name"), QStringLiteral("object:v"), QStringLiteral("all:Changed"), QStringLiteral("name"),
                                  QStringLiteral("all:Changed"), QStringLiteral("all:Other")}));

    calls.clear();
    byName.reset();
    { OrvNotificationObserver moved = std::move(byObject); }
    center.post(QStringLiteral("Changed"), &sender);
    EXPECT_EQ(calls, QStringList{QStringLiteral("all:Changed")});
}

TEST(OrvNotificationCenter, AnObserverMayRemoveAnotherWhileBeingCalled)
{
    OrvNotificationCenter center;
    int secondCalls = 0;
    std::optional<OrvNotificationObserver> second;
    OrvNotificationObserver first = center.addObserver(QStringLiteral("N"), nullptr, [&](const OrvNotification&) { second.reset(); });
    second.emplace(center.addObserver(QStringLiteral("N"), nullptr, [&](const OrvNotification&) { ++secondCalls; }));
    center.post(QStringLiteral("N"));
    EXPECT_EQ(secondCalls, 0);
}

TEST(OrvNotificationCenter, PostOnMainThreadArrivesOnTheEventLoop)
{
    OrvNotificationCenter center;
    bool delivered = false;
    OrvNotificationObserver observer = center.addObserver(QStringLiteral("Links"), nullptr, [&](const OrvNotification&) { delivered = true; });
    std::thread worker([&] { center.postOnMainThread({QStringLiteral("Links"), nullptr, {}}); });
    worker.join();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return delivered; }));
}
