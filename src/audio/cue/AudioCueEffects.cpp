/*
 * Ties an audio cue to its effect chain in both directions. New effect lists are installed and
 * handed to the audio source, and changes made in the live effects come back as cue state.
 * setEffects decides whether a list alters the structure, which rebuilds the live chain around a
 * remembered file position, or only its settings, which are simply stored. Rebuilds and resets
 * both pass through setCurrentEffects, where the observer and the state delegate are attached. The
 * two small adapter classes carry callbacks from the chain to the cue's own handlers.
 */
#include "audio/cue/AudioCue.h"

#include "audio/effects/OrvEffect.h"
#include "core/OrvMainThread.h"
#include "core/OrvNotificationCenter.h"

namespace {

// The cue's live-state tables hold their delegate weakly; this one lives as long as the
// cue and forwards only while the cue does.
class StateDelegate : public CueActiveStateDelegate {
public:
    // The raw pointer and the weak pointer must refer to the same cue, because m_self is used only
    // while a lock on m_cue succeeds.
    StateDelegate(std::weak_ptr<Cue> cue, AudioCue* self) : m_cue(std::move(cue)), m_self(self) {}
    void updateValueForKey(const QString& key, CueActiveState& state) override
    {
        // The locked pointer stays in scope for the whole call, so the cue cannot be destroyed
        // halfway through the update.
        if (const auto alive = m_cue.lock()) {
            m_self->updateValueForKey(key, state);
        }
    }

private:
    std::weak_ptr<Cue> m_cue;
    AudioCue* m_self;
};

}  // namespace

// The live effects' own notifications, passed to the cue on the main thread.
class AudioCue::EffectsObserver : public OrvEffectObserver {
public:
    // The plain reference gives no lifetime protection, so this observer must not be called after
    // its cue is gone.
    explicit EffectsObserver(AudioCue& cue) : m_cue(cue) {}
    void propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect) override { m_cue.propertyDidChangeForEffect(propertyID, effect); }
    void parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect) override
    {
        m_cue.parameterDidChangeForEffect(parameterID, effect);
    }

private:
    AudioCue& m_cue;
};

std::shared_ptr<CueActiveStateDelegate> AudioCue::stateDelegate()
{
    // Built on first use because weak_from_this needs a cue already owned by a shared pointer.
    // Called from the constructor, it would keep a delegate that never forwards anything.
    if (!m_stateDelegate) {
        m_stateDelegate = std::make_shared<StateDelegate>(weak_from_this(), this);
    }
    return m_stateDelegate;
}

void AudioCue::disableLiveEffectNotifications() { m_effectChain.setLiveNotifications(false); }

void AudioCue::enableLiveEffectNotifications() { m_effectChain.setLiveNotifications(true); }

void AudioCue::setCurrentEffects()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    if (!m_effectsObserver) {
        m_effectsObserver = std::make_shared<EffectsObserver>(*this);
    }
    // The chain receives a raw pointer here, and m_effectsObserver is what keeps the object alive
    // behind it.
    m_effectChain.setObserver(m_effectsObserver.get());
    m_effectChain.handTo(*m_audio, m_audio->isLoaded(), stateDelegate());
    setRate();
    warningsNeedRefresh();
}

void AudioCue::resetEffects()
{
    m_effectChain.resetLiveFromStored();
    setCurrentEffects();
}

void AudioCue::setEffects(const QList<std::shared_ptr<OrvEffect>>& effects)
{
    // Compared by what they would store now, live edits included.
    if (m_effectChain.holds(effects)) {
        return;
    }
    // The string joins type and unique ID, so a cue of type audio with ID 12 passes audio-12.
    CueEffectChain::adopt(effects, this, QStringLiteral("%1-%2").arg(type(), uniqueID()));
    const bool structural = m_effectChain.isStructuralChange(effects);
    sendImmediateCueNotification(QStringLiteral("CueWillUpdateAudioEffects"));
    if (structural) {
        // Read before hardPause, since the same answer decides at the end whether to resume.
        const bool running = workspace() != nullptr && isRunning();
        if (running && isPrimary()) {
            hardPause();
        }
        // Taken before the live chain is replaced, so that playback can return to this position
        // once the new chain is in place.
        const double fileTime = m_audio ? m_audio->currentFileTime() : 0.0;
        const QVariantMap openEditors = m_effectChain.replaceLive(effects, m_audio && m_audio->isLoaded());
        setCurrentEffects();
        // The stored copies carry the states the live chain just saved.
        m_effectChain.storeLive();
        // Levels go to the source again before the seek and the resume, so playback continues with
        // them already applied.
        setCurrentLevels();
        setCurrentObjectLevels();
        if (m_audio) {
            m_audio->goToFileTime(fileTime);
        }
        if (running && isPrimary()) {
            resume();
        }
        // Editors reopen last, when the effects they belong to have been installed and handed
        // over.
        openTheseAudioEffectEditors(openEditors);
    } else {
        // With the structure unchanged there is no pause, seek or reopening of editors.
        m_effectChain.storeSettings(effects);
    }
    stateKeyDidChange(QStringLiteral("effectsForState"));
    sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioEffects"));
}

QVariantMap AudioCue::currentlyOpenAudioEffectEditors() const { return m_effectChain.openEditors(m_audio && m_audio->isLoaded()); }

void AudioCue::openTheseAudioEffectEditors(const QVariantMap& editors) { m_effectChain.openEditors(editors); }

qsizetype AudioCue::indexOfEffectWithIdentifier(const QString& identifier) const { return m_effectChain.indexOf(identifier); }

void AudioCue::propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect)
{
    // The chain is asked only for the bypass property, and the state key is announced only when it
    // reports that it took the value.
    if (propertyID == OrvEffect::propertyBypassEffect && m_effectChain.takeBypassFrom(effect)) {
        stateKeyDidChange(QStringLiteral("effectsForState"));
    }
}

void AudioCue::parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect)
{
    if (m_audio && m_audio->isLoaded() && effect.isInitialized()) {
        m_effectChain.recordParameter(parameterID, effect, uniqueID());
    }
}

void AudioCue::updateValueForKey(const QString& key, CueActiveState& state)
{
    // The state's identity tells who sent it: the chain's own state carries the rate, and any
    // other state goes to the audio objects.
    if (&state == m_effectChain.state().get()) {
        if (key != QStringLiteral("rate")) {
            return;
        }
        const double rate = m_effectChain.state()->valueForKey(key);
        // Once set here the flag stays set, even if a later update brings the rate back to 1.0.
        if (rate != 1.0) {
            m_rateAdjustedThisPlayback = true;
        }
        const std::weak_ptr<Cue> weak = weak_from_this();
        // The block may run after the cue has died or lost its source, so both are checked again
        // on the main thread.
        OrvMainThread::post([weak, this, rate] {
            if (const auto alive = weak.lock(); alive && m_audio) {
                m_audio->setRate(rate);
            }
        });
        return;
    }
    m_objects.updateValueForActiveState(state);
}

void AudioCue::setDead(bool dead)
{
    Cue::setDead(dead);
    if (!dead) {
        return;
    }
    m_effectChain.closeEditors();
    // Stored effects are held apart from the live chain and may have editors of their own. Entries
    // can be null.
    for (const auto& effect : m_effectChain.stored()) {
        if (effect) {
            effect->closeEditor();
        }
    }
}
