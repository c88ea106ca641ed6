#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvChainedEffect.h"
#include "audio/engine/OrvRenderInfo.h"
#include "core/OrvArchiveRegistry.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// A chain of effects on one stream of a fixed channel count: the user effects of a
// source, a send or a device output. The effects that accept the stream's format are
// used and wired into a pull chain between the host's callback and the host's record;
// the others (and effects whose plug-in is missing) stay in the chain and its archive
// but the stream passes them by. With no used effect the host's record stays empty and
// the host passes the audio through dry.
//
// Configured on one thread (the host's); the render thread only pulls the wired chain.
class OrvEffectBus : public OrvCoding {
public:
    OrvEffectBus() : OrvEffectBus(1) {}
    explicit OrvEffectBus(std::uint32_t channels) : m_channels(channels) {}
    ~OrvEffectBus() override;

    static std::shared_ptr<OrvEffectBus> busWithChannels(std::uint32_t channels)
    {
        return std::make_shared<OrvEffectBus>(channels);
    }

    std::uint32_t channels() const { return m_channels; }
    void setChannels(std::uint32_t channels) { m_channels = channels; }
    QString name() const;
    void setName(const QString& name);

    // None until the host sets one.
    const OrvAudioStreamDescription& format() const { return m_format ? *m_format : m_noFormat; }
    bool hasFormat() const { return m_format.has_value(); }
    // Kept only when its channel count is the bus's; otherwise logged and refused.
    virtual void setFormat(const OrvAudioStreamDescription& format);
    // Offers the format to every installed effect; those that take it are used.
    virtual void setFormats();

    // --- The chain
    QList<OrvChainedEffectPtr> effects() const;
    void setEffects(const QList<OrvChainedEffectPtr>& effects);
    QList<OrvChainedEffectPtr> usedEffects() const;
    // Appends unless null or an equal effect is in the chain already.
    void addEffect(const OrvChainedEffectPtr& effect);
    // Closes the effect's editor and removes every equal effect.
    void removeEffect(const OrvChainedEffectPtr& effect);
    bool containsEffect(const OrvChainedEffectPtr& effect) const;
    bool hasEffects() const;
    virtual bool hasMissingEffects() const;
    // The first used effect (the far end seen from the pull), or null.
    OrvChainedEffectPtr effectAtEndOfRenderChain() const;

    // --- The life of the effects
    virtual void restoreState();
    virtual void saveState();
    virtual void initializeEffects();
    virtual void resetEffects();
    virtual void uninitializeEffects();
    virtual void setParameters();
    virtual void closeEditors();
    // Seconds the chain keeps sounding after its input stops: the enabled used effects'.
    virtual double tailTime() const;

    // --- Wiring
    // Clears the record, then fills it with the last used effect's render entry; left
    // empty when no effect is used, and the host then takes the chain's input as it is.
    virtual void registerInitialRenderInfo(OrvRenderInfo* info);
    // Chains the used effects and feeds the first from the host's callback. False (with
    // the error) when a link fails: the chain is then incomplete.
    virtual bool connectToRenderCallback(OrvRenderMethod callback, void* userData, OrvError* error = nullptr);
    // Feeds the first used effect from the output of an effect that produces the stream.
    void connectToSourceEffect(OrvChainedEffect& source);
    // The last used effect feeds the destination's input bus.
    void connectToDestinationEffect(OrvChainedEffect& destination, std::uint32_t bus = 0);
    virtual void clearRenderCallbacks();

    // --- Archive and copy
    QString classNameForCoder() const override { return orvArchiveClassName<OrvEffectBus>(); }
    static QString archiveClassName() { return QStringLiteral("OrvEffectBus"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvEffectBus> initWithCoder(OrvKeyedUnarchiver& coder);
    // Same channels, name and format; copies of the effects under their identifiers.
    std::shared_ptr<OrvEffectBus> copy() const;
    bool isEqual(const OrvEffectBus& other) const;
    QString description() const;

protected:
    // For chains that pull their input: calls the connected input, or clears the list.
    std::int32_t pullInput(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                           AudioBufferList* data) const;

private:
    std::uint32_t m_channels = 1;
    mutable std::mutex m_mutex;  // the lists and the name, read from any thread
    QString m_name;
    std::optional<OrvAudioStreamDescription> m_format;
    OrvAudioStreamDescription m_noFormat;
    QList<OrvChainedEffectPtr> m_theEffects;
    QList<OrvChainedEffectPtr> m_usedEffects;
    OrvRenderMethod m_input = nullptr;
    void* m_inputUserData = nullptr;
};
