#include "log/TLogClock.h"

#include <ctime>
#include <mutex>

namespace {

// The offset and the minute it belongs to, packed so that readers need no lock: the
// upper bits hold the epoch minute, the lower 20 the offset plus a bias (offsets lie
// within ±18 hours, well inside 20 bits).
constexpr std::int64_t offsetBits = 20;
constexpr std::int64_t offsetBias = 1 << 19;
constexpr std::int64_t emptyCache = -1;
std::atomic<std::int64_t> cache{emptyCache};
std::mutex lookupMutex;

int lookUpOffset(std::int64_t epochSeconds)
{
    std::lock_guard lock(lookupMutex);
    // tzset notices a changed TZ or /etc/localtime, which localtime_r alone does not.
    tzset();
    const std::time_t when = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace

std::int64_t TLogClock::nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int TLogClock::localOffsetSeconds(std::int64_t epochSeconds)
{
    const std::int64_t slot = epochSeconds / refreshSeconds;
    const std::int64_t cached = cache.load(std::memory_order_acquire);
    if (cached != emptyCache && (cached >> offsetBits) == slot) {
        return static_cast<int>((cached & ((1 << offsetBits) - 1)) - offsetBias);
    }
    const int offset = lookUpOffset(epochSeconds);
    cache.store((slot << offsetBits) | (offset + offsetBias), std::memory_order_release);
    return offset;
}

void TLogClock::zoneDidChange()
{
    cache.store(emptyCache, std::memory_order_release);
}

QDateTime TLogClock::dateTime(std::int64_t epochNanoseconds)
{
    const std::int64_t seconds = epochNanoseconds / 1'000'000'000;
    const qint64 milliseconds = epochNanoseconds / 1'000'000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::OffsetFromUTC, localOffsetSeconds(seconds));
}
