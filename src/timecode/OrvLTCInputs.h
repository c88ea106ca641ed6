#pragma once

#include <cstdint>
#include <memory>

class AudioInputSource;

// Where an LTC reader finds the live input of an audio device: the live-input subsystem
// installs its answer; until it does there is none, and a reader reports that it cannot
// start. Any thread.
class OrvLTCInputs {
public:
    virtual ~OrvLTCInputs() = default;

    // The one in use; the default finds nothing.
    static std::shared_ptr<OrvLTCInputs> current();
    // Null puts the default back.
    static void setCurrent(std::shared_ptr<OrvLTCInputs> inputs);

    // The input of that device, or null.
    virtual std::shared_ptr<AudioInputSource> inputForDevice(std::uint32_t deviceID)
    {
        (void)deviceID;
        return nullptr;
    }
};
