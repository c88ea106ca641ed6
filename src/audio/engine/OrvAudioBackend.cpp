/*
 * Keeps the process-wide back end behind a mutex and answers device look-ups by scanning what
 * devices() returns. shared() hands out a reference of its own, so a caller's back end outlives a
 * later setShared().
 */
#include "audio/engine/OrvAudioBackend.h"

#include <mutex>

namespace {
std::mutex sharedLock;
// Built on first use, so it is ready even for calls made during static initialisation.
std::shared_ptr<OrvAudioBackend>& sharedBackend()
{
    static std::shared_ptr<OrvAudioBackend> backend;
    return backend;
}
}  // namespace

std::shared_ptr<OrvAudioBackend> OrvAudioBackend::shared()
{
    const std::lock_guard lock(sharedLock);
    return sharedBackend();
}

void OrvAudioBackend::setShared(std::shared_ptr<OrvAudioBackend> backend)
{
    std::shared_ptr<OrvAudioBackend> previous;
    {
        const std::lock_guard lock(sharedLock);
        previous = std::exchange(sharedBackend(), std::move(backend));
    }
    // The old back end goes outside the lock: closing a server connection can take a while.
    previous.reset();
}

std::optional<OrvAudioDeviceInfo> OrvAudioBackend::deviceInfo(std::uint32_t deviceID) const
{
    for (const OrvAudioDeviceInfo& info : devices()) {
        if (info.deviceID == deviceID) {
            return info;
        }
    }
    return std::nullopt;
}

std::uint32_t OrvAudioBackend::deviceIDForUID(const QString& uid) const
{
    for (const OrvAudioDeviceInfo& info : devices()) {
        if (info.uid == uid) {
            return info.deviceID;
        }
    }
    // 0 can mean no match because device IDs are never 0.
    return 0;
}
