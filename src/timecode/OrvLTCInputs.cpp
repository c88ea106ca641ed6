/*
 * Holds one shared provider behind a mutex and builds the default when current() finds none, so
 * after setCurrent(nullptr) the next current() call makes a fresh default instead of returning
 * null.
 */
#include "timecode/OrvLTCInputs.h"

#include <mutex>

namespace {

std::mutex& inputsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<OrvLTCInputs>& installed()
{
    static std::shared_ptr<OrvLTCInputs> inputs;
    return inputs;
}

}  // namespace

std::shared_ptr<OrvLTCInputs> OrvLTCInputs::current()
{
    const std::lock_guard lock(inputsMutex());
    if (installed() == nullptr) {
        installed() = std::make_shared<OrvLTCInputs>();
    }
    return installed();
}

void OrvLTCInputs::setCurrent(std::shared_ptr<OrvLTCInputs> inputs)
{
    const std::lock_guard lock(inputsMutex());
    installed() = std::move(inputs);
}
