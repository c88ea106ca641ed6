// A listener under more load than the main thread can take: what is dropped, and how
// the drops are told without flooding the log.
#include "remote/TovraOSCDropReport.h"
#include "remote/TovraOSCListener.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace {

const QString firstDrop = QStringLiteral("Error: TovraOSCListener dropped an OSC message: too many are waiting to be handled.");

// The count of a line that tells how many more were dropped; none for any other line.
std::optional<long long> countOf(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("^Error: TovraOSCListener dropped (\\d+) more OSC messages: too many are waiting to be handled\\.$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toLongLong();
}

TEST(OscDropReport, TheFirstDropIsToldAtOnceThenACountAtMostEverySecondAndTheRestWhenDrained)
{
    std::uint64_t now = 5'000'000'000;
    TovraOSCDropReport report([&now] { return now; });
    tovratest::LogCapture log;

    report.drained();
    EXPECT_TRUE(log.empty()) << "nothing dropped, nothing to tell";

    report.dropped("TovraOSCListener");
    EXPECT_EQ(log.messages(), QStringList{firstDrop});
    for (int i = 0; i < 1000; ++i) {
        now += 900'000;  // 0.9 s for the thousand
        report.dropped("TovraOSCListener");
    }
    EXPECT_EQ(log.messages().size(), 1) << "no line per drop";
    now += 100'000'000;
    report.dropped("TovraOSCListener");
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_EQ(countOf(log.messages().last()), 1001);

    // What was dropped since the last line is told once nothing waits any more.
    report.dropped("TovraOSCListener");
    report.dropped("TovraOSCListener");
    report.drained();
    ASSERT_EQ(log.messages().size(), 3);
    EXPECT_EQ(countOf(log.messages().last()), 2);
    report.drained();
    EXPECT_EQ(log.messages().size(), 3);

    // The next overload starts with a first line of its own, and a single drop needs no count.
    report.dropped("TovraOSCListener");
    report.drained();
    EXPECT_EQ(log.messages().size(), 4);
    EXPECT_EQ(log.messages().last(), firstDrop);
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 4);
}

class CountingTarget : public TovraOSCListenerTarget {
public:
    void listenerDidReceiveMessage(TovraOSCListener&, const OrvOSCMessagePtr&) override { ++received; }
    int received = 0;
};

TEST(OscListenerOverload, AFloodIsCutAtTheWaitingLimitAndEveryDropIsCounted)
{
    const TovraOSCListenerPtr listener = TovraOSCListener::listenerForPort(0);
    ASSERT_NE(listener, nullptr);
    CountingTarget target;
    listener->setTarget(&target);
    tovratest::LogCapture log;

    // Nothing reaches the main thread until the event loop runs, so they all wait.
    constexpr int offered = 6000;
    for (int i = 0; i < offered; ++i) {
        listener->takeMessage(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/go"), {}));
    }
    const auto told = [&log] {
        long long sum = 0;
        for (const QString& line : log.messages(TLogLevel::Error)) {
            sum += line == firstDrop ? 1 : countOf(line).value_or(0);
        }
        return sum;
    };
    // The last count is told once all that waited has been handled.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return target.received + told() == offered; }))
        << target.received << " received, " << told() << " told";
    tovratest::drainEventLoop();
    EXPECT_EQ(target.received + told(), offered);
    EXPECT_GE(target.received, 4000) << "up to the limit, what arrives first is kept";
    EXPECT_LE(target.received, 4096);

    const QStringList lines = log.messages(TLogLevel::Error);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), firstDrop);
    for (const QString& line : lines.mid(1)) {
        EXPECT_TRUE(countOf(line)) << line.toStdString();
    }
    EXPECT_LE(lines.size(), 10) << "a handful of lines, not one per drop";

    // Once drained, messages are taken again.
    const int before = target.received;
    listener->takeMessage(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/go"), {}));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return target.received == before + 1; }));
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), lines.size());
}

}  // namespace

namespace {

// The most an unprivileged process may ask for, as the kernel counts it (twice the
// request); a privileged one gets what it asks.
int kernelAllowedReceiveBuffer(int wanted)
{
    if (::geteuid() == 0) {
        return wanted;
    }
    QFile limit(QStringLiteral("/proc/sys/net/core/rmem_max"));
    if (!limit.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return std::min(wanted, 2 * limit.readAll().trimmed().toInt());
}

// A burst of datagrams waits in the kernel while the listener's thread is held up: the
// UDP sockets of both listeners ask for a buffer of megabytes, not the system's default.
TEST(ListenerLoad, BothUdpListenersAskForAReceiveBufferOfMegabytes)
{
    const auto osc = TovraOSCListener::defaultListener(0, 0);
    ASSERT_TRUE(osc);
    ASSERT_TRUE(osc->startListening());
    const auto plainText = TovraOSCPlainTextListener::defaultListener(0);
    ASSERT_TRUE(plainText->startListening());
    const int allowed = kernelAllowedReceiveBuffer(TovraOSCListener::udpReceiveBufferSize);
    EXPECT_GE(TovraOSCListener::udpReceiveBufferSize, 4 * 1024 * 1024);
    EXPECT_GE(osc->udpReceiveBufferBytes(), allowed);
    EXPECT_GE(plainText->udpReceiveBufferBytes(), allowed);
    osc->stopListening();
    plainText->stopListening();
}

}  // namespace
