#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvRenderInfo.h"

#include <QList>

#include <cstdint>
#include <memory>

// One effect unit of an effect host; the bus holds the units in chain order.
class OrvEffect;

// A chain of effects on one or two channels: the user effects of a source, a send or
// a device output. This bus hosts no plug-ins yet: it uses none, so its owner passes
// the audio through dry. Effect hosts override the chain steps.
class OrvEffectBus {
public:
    OrvEffectBus() = default;
    explicit OrvEffectBus(std::uint32_t channels) : m_channels(channels) {}
    virtual ~OrvEffectBus() = default;

    std::uint32_t channels() const { return m_channels; }
    void setChannels(std::uint32_t channels) { m_channels = channels; }

    const OrvAudioStreamDescription& format() const { return m_format; }
    virtual void setFormat(const OrvAudioStreamDescription& format) { m_format = format; }
    // Applies the format to the installed effects; those that accept it are used.
    virtual void setFormats() {}
    virtual void restoreState() {}
    virtual void saveState() {}
    virtual void initializeEffects() {}
    virtual void resetEffects() {}
    virtual void uninitializeEffects() {}
    virtual void setParameters() {}
    virtual void closeEditors() {}
    virtual bool hasMissingEffects() const { return false; }
    // The installed effects in chain order (not all of them may be used).
    QList<std::shared_ptr<OrvEffect>> effects() const { return m_effects; }
    virtual void setEffects(const QList<std::shared_ptr<OrvEffect>>& effects) { m_effects = effects; }
    virtual void addEffect(const std::shared_ptr<OrvEffect>& effect) { m_effects.append(effect); }
    virtual void removeEffect(const std::shared_ptr<OrvEffect>& effect) { m_effects.removeAll(effect); }
    bool containsEffect(const std::shared_ptr<OrvEffect>& effect) const { return m_effects.contains(effect); }
    // Seconds the chain keeps sounding after its input stops.
    virtual double tailTime() const { return 0; }

    // Clears the slot, then fills it with the chain's output entry; left empty when no
    // effect is used, and the owner then takes the chain's input as it is.
    virtual void registerInitialRenderInfo(OrvRenderInfo* info) { *info = OrvRenderInfo{}; }
    // Sets where the chain pulls its input from (called on the render thread through
    // the chain). Nothing to connect when no effect is used.
    virtual bool connectToRenderCallback(OrvRenderMethod callback, void* userData)
    {
        m_input = callback;
        m_inputUserData = userData;
        return true;
    }
    virtual void clearRenderCallbacks()
    {
        m_input = nullptr;
        m_inputUserData = nullptr;
    }

protected:
    // For chains that pull their input: calls the connected input, or clears the list.
    std::int32_t pullInput(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                           AudioBufferList* data) const;

private:
    std::uint32_t m_channels = 2;
    QList<std::shared_ptr<OrvEffect>> m_effects;
    OrvAudioStreamDescription m_format;
    OrvRenderMethod m_input = nullptr;
    void* m_inputUserData = nullptr;
};
