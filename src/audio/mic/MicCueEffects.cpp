// The mic cue's effect chain: the stored effects and the live ones the input plays
// through before the level matrix.

#include "audio/mic/MicCue.h"

void MicCue::setCurrentEffects()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    m_effectChain.setObserver(this);
    // The live-value table sets running parameters itself; the cue has nothing to add.
    m_effectChain.handTo(*m_audio, isLoaded(), nullptr);
    warningsNeedRefresh();
}

void MicCue::resetEffects()
{
    m_effectChain.resetLiveFromStored();
    setCurrentEffects();
}

void MicCue::setEffects(const Effects& effects)
{
    if (m_effectChain.holds(effects)) {
        return;
    }
    CueEffectChain::adopt(effects, this, QStringLiteral("%1-%2").arg(type(), uniqueID()));
    sendImmediateCueNotification(QStringLiteral("CueWillUpdateAudioEffects"));
    if (m_effectChain.isStructuralChange(effects)) {
        // Effects come and go only while nothing plays through them.
        const bool pause = workspace() != nullptr && isRunning() && isPrimary();
        if (pause) {
            hardPause();
        }
        const QVariantMap openEditors = m_effectChain.replaceLive(effects, isLoaded());
        setCurrentEffects();
        m_effectChain.storeLive();
        setCurrentLevels();
        if (pause) {
            resume();
        }
        openTheseAudioEffectEditors(openEditors);
    } else {
        m_effectChain.storeSettings(effects);
    }
    stateKeyDidChange(QStringLiteral("effectsForState"));
    sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioEffects"));
    warningsNeedRefresh();
}

qsizetype MicCue::indexOfEffectWithIdentifier(const QString& identifier) const
{
    const qsizetype index = m_effectChain.indexOf(identifier);
    return index < 0 ? effectNotFound : index;
}

void MicCue::propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect)
{
    if (propertyID == OrvEffect::propertyBypassEffect && m_effectChain.takeBypassFrom(effect)) {
        stateKeyDidChange(QStringLiteral("effectsForState"));
    }
}

void MicCue::parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect)
{
    if (isLoaded() && effect.isInitialized()) {
        m_effectChain.recordParameter(parameterID, effect, uniqueID());
    }
}
