#include "audio/engine/OrvEffectBus.h"

std::int32_t OrvEffectBus::pullInput(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                     AudioBufferList* data) const
{
    if (m_input == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    return m_input(m_inputUserData, flags, timeStamp, 0, frames, data);
}
