#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvRenderInfo.h"
#include "core/OrvArchiveRegistry.h"
#include "core/OrvError.h"

#include <QString>

#include <cstdint>
#include <memory>

// What an effect bus needs of the effects it chains. The effects themselves (plug-in
// hosting, state, presets) live above the engine; the engine's devices, sends and
// sources only run the chains.
class OrvChainedEffect : public OrvCoding {
public:
    // An effect whose plug-in is not installed (or does not load) keeps its stored state
    // and is left out of every render chain.
    virtual bool componentIsMissing() const = 0;
    virtual bool enabled() const = 0;

    // Status of a format the effect cannot process.
    static constexpr std::int32_t formatNotSupported = -10868;
    virtual bool setInputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error) = 0;
    virtual bool setOutputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error) = 0;

    virtual bool initialize(OrvError* error) = 0;
    virtual bool reset(OrvError* error) = 0;
    virtual bool uninitialize(OrvError* error) = 0;
    virtual bool setParameters(OrvError* error) = 0;
    virtual void saveState() = 0;
    virtual void restoreState() = 0;
    virtual void closeEditor() = 0;
    // Seconds the effect keeps sounding after its input stops (0 when disabled).
    virtual double tailTime() const = 0;

    // Wiring, off the render thread: this effect's output bus 0 feeds the other effect's
    // input bus; the host's callback feeds this effect's input bus 0; the host pulls this
    // effect through the record.
    virtual bool connectToInputOf(OrvChainedEffect& other, std::uint32_t bus, OrvError* error) = 0;
    virtual bool setRenderCallback(OrvRenderMethod callback, void* userData, OrvError* error) = 0;
    virtual void clearRenderCallbacks() = 0;
    virtual void registerRenderInfo(OrvRenderInfo* info) = 0;

    // Same kind of effect with equal stored state; identifiers are not compared.
    virtual bool isEqualToEffect(const OrvChainedEffect& other) const = 0;
    // A copy that keeps this effect's identifier.
    virtual std::shared_ptr<OrvChainedEffect> copyEffect() const = 0;
    virtual QString description() const = 0;
};

using OrvChainedEffectPtr = std::shared_ptr<OrvChainedEffect>;
