#include "audio/spatial/AudioMap.h"

#include <mutex>

namespace AudioMapSettingsLookup {
namespace {
std::mutex lookupLock;
Lookup& installed()
{
    static Lookup lookup;
    return lookup;
}
}  // namespace

void set(Lookup lookup)
{
    const std::lock_guard lock(lookupLock);
    installed() = std::move(lookup);
}

AudioMapSettingsPtr forWorkspace(const CueWorkspace* workspace)
{
    if (workspace == nullptr) {
        return nullptr;
    }
    Lookup lookup;
    {
        const std::lock_guard lock(lookupLock);
        lookup = installed();
    }
    return lookup ? lookup(*workspace) : nullptr;
}
}  // namespace AudioMapSettingsLookup
