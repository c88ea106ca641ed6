#pragma once

#include <functional>
#include <memory>
#include <mutex>

class CueWorkspace;

// Where cues find one kind of their workspace's settings (output patches, audio maps):
// the application installs the lookup, tests install doubles. Without one, or when it
// answers null, a cue has none. Safe from any thread (fade threads ask too).
template <typename Settings>
class CueWorkspaceLookup {
public:
    using Lookup = std::function<std::shared_ptr<Settings>(const CueWorkspace&)>;

    void set(Lookup lookup)
    {
        const std::lock_guard lock(m_lock);
        m_lookup = std::move(lookup);
    }

    std::shared_ptr<Settings> forWorkspace(const CueWorkspace* workspace) const
    {
        if (workspace == nullptr) {
            return nullptr;
        }
        Lookup lookup;
        {
            const std::lock_guard lock(m_lock);
            lookup = m_lookup;
        }
        // Asked outside the lock: a lookup may take locks of its own.
        return lookup ? lookup(*workspace) : nullptr;
    }

private:
    mutable std::mutex m_lock;
    Lookup m_lookup;
};
