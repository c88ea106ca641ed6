/*
 * Runs the AvahiPoll table that OrvAvahiQtPoll hands out under a real event loop and checks its
 * watches and timeouts. A pipe makes a descriptor readable on demand, and times taken from the
 * wall clock drive the timeouts. The callbacks write what they see into a probe passed as
 * userdata, so a probe has to stay alive as long as its watch or timeout can fire.
 */
#include "osc/OrvAvahiQtPoll.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

timeval inMilliseconds(int ms)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Microseconds past the full second are carried over: with 998000 on the clock and 5 ms to
    // add, us is 1003000, which gives one more second and 3000.
    long long us = now.tv_usec + ms * 1000LL;
    now.tv_sec += time_t(us / 1000000);
    now.tv_usec = suseconds_t(us % 1000000);
    return now;
}

struct WatchProbe {
    const AvahiPoll* api = nullptr;
    int calls = 0;
    AvahiWatchEvent seen = AvahiWatchEvent(0);
    bool freeInCallback = false;
};

void onWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata)
{
    auto* probe = static_cast<WatchProbe*>(userdata);
    ++probe->calls;
    // Asked here because the events can be read only while the callback runs; afterwards the test
    // gets 0.
    probe->seen = probe->api->watch_get_events(watch);
    EXPECT_EQ(event, AVAHI_WATCH_IN);
    char byte = 0;
    // Takes the byte out, or the pipe would stay readable and the watch would be called again.
    EXPECT_EQ(::read(fd, &byte, 1), 1);
    if (probe->freeInCallback) {
        probe->api->watch_free(watch);
    }
}

struct TimeoutProbe {
    const AvahiPoll* api = nullptr;
    int calls = 0;
    bool freeInCallback = false;
};

void onTimeout(AvahiTimeout* timeout, void* userdata)
{
    auto* probe = static_cast<TimeoutProbe*>(userdata);
    ++probe->calls;
    if (probe->freeInCallback) {
        probe->api->timeout_free(timeout);
    }
}

TEST(OrvAvahiQtPollTest, WatchesReportReadableDescriptorsAndMayBeFreedInTheirCallback)
{
    OrvAvahiQtPoll poll;
    const AvahiPoll* api = poll.poll();
    Pipe pipe;
    WatchProbe probe{api};
    AvahiWatch* watch = api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, onWatch, &probe);
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return probe.calls == 1; }));
    EXPECT_EQ(probe.seen, AVAHI_WATCH_IN);
    EXPECT_EQ(api->watch_get_events(watch), AvahiWatchEvent(0)) << "events are those of the callback under way";

    // Watching for nothing silences it.
    api->watch_update(watch, AvahiWatchEvent(0));
    ASSERT_EQ(::write(pipe.fds[1], "y", 1), 1);
    tovratest::drainEventLoop();
    EXPECT_EQ(probe.calls, 1);

    api->watch_update(watch, AVAHI_WATCH_IN);
    probe.freeInCallback = true;
    // No new write is needed: the "y" is still unread in the pipe.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return probe.calls == 2; }));
    ASSERT_EQ(::write(pipe.fds[1], "z", 1), 1);
    tovratest::drainEventLoop();
    EXPECT_EQ(probe.calls, 2);
}

TEST(OrvAvahiQtPollTest, TimeoutsFireOnceAndCanBeDisabledOrFreed)
{
    OrvAvahiQtPoll poll;
    const AvahiPoll* api = poll.poll();

    TimeoutProbe past{api};
    const timeval then = inMilliseconds(-1000);
    AvahiTimeout* pastTimeout = api->timeout_new(api, &then, onTimeout, &past);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return past.calls == 1; }));
    // Fired once; rearmed it fires again.
    const timeval soon = inMilliseconds(5);
    api->timeout_update(pastTimeout, &soon);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return past.calls == 2; }));
    api->timeout_free(pastTimeout);

    TimeoutProbe disabled{api};
    AvahiTimeout* disabledTimeout = api->timeout_new(api, &soon, onTimeout, &disabled);
    api->timeout_update(disabledTimeout, nullptr);

    TimeoutProbe selfFreeing{api, 0, true};
    api->timeout_new(api, &soon, onTimeout, &selfFreeing);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return selfFreeing.calls == 1; }));
    // The condition is never met, so this just lets 30 ms pass, well beyond the 5 ms the disabled
    // timeout was set for.
    tovratest::runEventLoopUntil([] { return false; }, 30ms);
    EXPECT_EQ(disabled.calls, 0);
    api->timeout_free(disabledTimeout);
}

}  // namespace
