#include "audio/spatial/AudioMap.h"

#include "cues/CueWorkspaceLookup.h"

namespace AudioMapSettingsLookup {
namespace {
CueWorkspaceLookup<AudioMapSettings>& installed()
{
    static CueWorkspaceLookup<AudioMapSettings> lookup;
    return lookup;
}
}  // namespace

void set(Lookup lookup) { installed().set(std::move(lookup)); }

AudioMapSettingsPtr forWorkspace(const CueWorkspace* workspace) { return installed().forWorkspace(workspace); }
}  // namespace AudioMapSettingsLookup
