#include "audio/cue/AudioCue.h"

#include "audio/effects/OrvEffect.h"
#include "core/OrvMainThread.h"
#include "core/OrvNotificationCenter.h"

namespace {

std::mutex openerLock;
AudioCue::EffectEditorOpener& editorOpener()
{
    static AudioCue::EffectEditorOpener opener;
    return opener;
}

QList<std::shared_ptr<OrvEffect>> deepCopy(const QList<std::shared_ptr<OrvEffect>>& effects)
{
    QList<std::shared_ptr<OrvEffect>> copies;
    for (const auto& effect : effects) {
        copies.append(effect ? effect->copy() : nullptr);
    }
    return copies;
}

bool sameEffects(const QList<std::shared_ptr<OrvEffect>>& a, const QList<std::shared_ptr<OrvEffect>>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i) && (!a.at(i) || !b.at(i) || !a.at(i)->isEqual(*b.at(i)))) {
            return false;
        }
    }
    return true;
}

// The cue's live-state tables hold their delegate weakly; this one lives as long as the
// cue and forwards only while the cue does.
class StateDelegate : public CueActiveStateDelegate {
public:
    StateDelegate(std::weak_ptr<Cue> cue, AudioCue* self) : m_cue(std::move(cue)), m_self(self) {}
    void updateValueForKey(const QString& key, CueActiveState& state) override
    {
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
    explicit EffectsObserver(AudioCue& cue) : m_cue(cue) {}
    void propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect) override { m_cue.propertyDidChangeForEffect(propertyID, effect); }
    void parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect) override
    {
        m_cue.parameterDidChangeForEffect(parameterID, effect);
    }

private:
    AudioCue& m_cue;
};

void AudioCue::setEffectEditorOpener(EffectEditorOpener opener)
{
    const std::lock_guard lock(openerLock);
    editorOpener() = std::move(opener);
}

std::shared_ptr<CueActiveStateDelegate> AudioCue::stateDelegate()
{
    if (!m_stateDelegate) {
        m_stateDelegate = std::make_shared<StateDelegate>(weak_from_this(), this);
    }
    return m_stateDelegate;
}

void AudioCue::observeLiveEffects(bool observe)
{
    if (!m_effectsObserver) {
        m_effectsObserver = std::make_shared<EffectsObserver>(*this);
    }
    for (const auto& effect : m_liveEffects) {
        if (!effect || effect->componentIsMissing()) {
            continue;
        }
        effect->removeObserver(m_effectsObserver.get(), OrvEffect::propertyBypassEffect);
        effect->removeParameterObserver(m_effectsObserver.get());
        if (observe) {
            effect->addObserver(m_effectsObserver.get(), OrvEffect::propertyBypassEffect);
            effect->addParameterObserver(m_effectsObserver.get());
        }
    }
}

void AudioCue::disableLiveEffectNotifications()
{
    for (const auto& effect : m_liveEffects) {
        if (effect) {
            effect->setEnableNotifications(false);
        }
    }
}

void AudioCue::enableLiveEffectNotifications()
{
    for (const auto& effect : m_liveEffects) {
        if (effect) {
            effect->setEnableNotifications(true);
        }
    }
}

void AudioCue::setCurrentEffects()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    disableLiveEffectNotifications();
    m_brokenEffects = false;
    for (const auto& effect : m_liveEffects) {
        if (!effect) {
            continue;
        }
        effect->saveState();
        if (effect->componentIsMissing()) {
            m_brokenEffects = true;
            break;
        }
    }
    // A missing effect silences none of the cue: it plays dry rather than through a
    // partial chain.
    QList<OrvChainedEffectPtr> chain;
    if (m_audio->isLoaded() && !m_brokenEffects) {
        for (const auto& effect : m_liveEffects) {
            if (effect) {
                chain.append(effect);
            }
        }
    }
    m_effectState->setDelegate(stateDelegate());
    m_effectState->setAudio(m_audio.get());
    m_effectState->reset();
    m_effectState->setLiveEffects(m_liveEffects);
    m_effectState->setSyncAudioEffectParameters(true);
    m_audio->setEffects(chain);
    setRate();
    observeLiveEffects(!chain.isEmpty());
    enableLiveEffectNotifications();
    warningsNeedRefresh();
}

void AudioCue::resetEffects()
{
    for (qsizetype i = 0; i < m_effects.size() && i < m_liveEffects.size(); ++i) {
        const auto& live = m_liveEffects.at(i);
        if (!live || !m_effects.at(i)) {
            continue;
        }
        live->setEnableNotifications(false);
        live->setFromEffect(m_effects.at(i));
        live->setEnableNotifications(true);
    }
    setCurrentEffects();
}

void AudioCue::setEffects(const QList<std::shared_ptr<OrvEffect>>& effects)
{
    // Compared by what they would store now, live edits included.
    for (const auto& effect : effects) {
        if (effect) {
            effect->saveState();
        }
    }
    if (sameEffects(effects, m_effects) && effects.size() == m_liveEffects.size()) {
        return;
    }
    for (const auto& effect : effects) {
        if (effect) {
            effect->setOwner(this);
            effect->setFrameIdentifier(QStringLiteral("%1-%2").arg(type(), uniqueID()));
        }
    }
    bool structural = effects.size() != m_effects.size() || effects.size() != m_liveEffects.size();
    for (qsizetype i = 0; !structural && i < effects.size(); ++i) {
        structural = !effects.at(i) || !m_effects.at(i) || effects.at(i)->identifier() != m_effects.at(i)->identifier();
    }
    sendImmediateCueNotification(QStringLiteral("CueWillUpdateAudioEffects"));
    if (structural) {
        const bool running = workspace() != nullptr && isRunning();
        if (running && isPrimary()) {
            hardPause();
        }
        const double fileTime = m_audio ? m_audio->currentFileTime() : 0.0;
        const QVariantMap openEditors = currentlyOpenAudioEffectEditors();
        observeLiveEffects(false);
        for (const auto& effect : m_liveEffects) {
            if (effect) {
                effect->closeEditor();
            }
        }
        m_liveEffects = deepCopy(effects);
        setCurrentEffects();
        // The stored copies carry the states the live chain just saved.
        m_effects = deepCopy(m_liveEffects);
        setCurrentLevels();
        setCurrentObjectLevels();
        if (m_audio) {
            m_audio->goToFileTime(fileTime);
        }
        if (running && isPrimary()) {
            resume();
        }
        openTheseAudioEffectEditors(openEditors);
    } else {
        m_effects = deepCopy(effects);
        for (qsizetype i = 0; i < effects.size(); ++i) {
            const auto& live = m_liveEffects.at(i);
            // Handed the live chain itself: nothing to copy.
            if (live == effects.at(i)) {
                break;
            }
            if (!live) {
                continue;
            }
            live->setEnableNotifications(false);
            live->setFromEffect(effects.at(i));
            live->setEnableNotifications(true);
        }
    }
    stateKeyDidChange(QStringLiteral("effectsForState"));
    sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioEffects"));
}

QVariantMap AudioCue::currentlyOpenAudioEffectEditors() const
{
    QVariantMap open;
    if (!m_audio || !m_audio->isLoaded()) {
        return open;
    }
    for (const auto& effect : m_liveEffects) {
        if (effect && effect->editorIsOpen()) {
            open.insert(effect->identifier(), true);
        }
    }
    return open;
}

void AudioCue::openTheseAudioEffectEditors(const QVariantMap& editors)
{
    if (editors.isEmpty()) {
        return;
    }
    EffectEditorOpener opener;
    {
        const std::lock_guard lock(openerLock);
        opener = editorOpener();
    }
    if (!opener) {
        return;
    }
    for (const auto& effect : m_liveEffects) {
        if (effect && editors.contains(effect->identifier())) {
            opener(*effect);
        }
    }
}

qsizetype AudioCue::indexOfEffectWithIdentifier(const QString& identifier) const
{
    for (qsizetype i = 0; i < m_effects.size(); ++i) {
        if (m_effects.at(i) && m_effects.at(i)->identifier() == identifier) {
            return i;
        }
    }
    return -1;
}

void AudioCue::propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect)
{
    if (propertyID != OrvEffect::propertyBypassEffect) {
        return;
    }
    const qsizetype index = indexOfEffectWithIdentifier(effect.identifier());
    if (index < 0 || m_effects.at(index)->enabled() == effect.enabled()) {
        return;
    }
    QList<std::shared_ptr<OrvEffect>> stored = deepCopy(m_effects);
    stored[index]->setBypassEffect(!effect.enabled());
    stored[index]->saveState();
    m_effects = stored;
    stateKeyDidChange(QStringLiteral("effectsForState"));
}

void AudioCue::parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect)
{
    if (!m_audio || !m_audio->isLoaded() || !effect.isInitialized()) {
        return;
    }
    const qsizetype index = indexOfEffectWithIdentifier(effect.identifier());
    if (index < 0) {
        return;
    }
    disableLiveEffectNotifications();
    m_effectState->setSyncAudioEffectParameters(false);
    // The cue takes the cell over, so a fade of this parameter starts from the hand-set value.
    AudioLevelEntry entry(0.0F, parameterID, std::uint64_t(index) + 1, uniqueID(), AudioLevelEntry::absoluteLevelOwnerKey());
    m_effectState->setLevelEntry(entry);
    entry.setKey(AudioLevelEntry::absoluteLevelKey());
    entry.setLevel(effect.valueForParameter(parameterID));
    m_effectState->setLevelEntry(entry);
    m_effectState->setSyncAudioEffectParameters(true);
    enableLiveEffectNotifications();
}

void AudioCue::updateValueForKey(const QString& key, CueActiveState& state)
{
    if (&state == m_effectState.get()) {
        if (key != QStringLiteral("rate")) {
            return;
        }
        const double rate = m_effectState->valueForKey(key);
        if (rate != 1.0) {
            m_rateAdjustedThisPlayback = true;
        }
        const std::weak_ptr<Cue> weak = weak_from_this();
        OrvMainThread::post([weak, this, rate] {
            if (const auto alive = weak.lock(); alive && m_audio) {
                m_audio->setRate(rate);
            }
        });
        return;
    }
    if (auto* object = dynamic_cast<AudioObjectActiveState*>(&state)) {
        const QString id = object->uniqueID();
        if (!id.isEmpty()) {
            AudioObjectActiveStatePtr shared = activeStateForObjectID(id);
            if (!shared) {
                if (const AudioMapPtr map = threadSafeAudioMap()) {
                    shared = map->audioObjectStates().value(id);
                }
            }
            if (shared) {
                updateAlgorithmForObjectStates({{id, shared}});
            }
        }
        const std::weak_ptr<Cue> weak = weak_from_this();
        OrvMainThread::post([weak, this] {
            if (const auto alive = weak.lock()) {
                notifyCueAudioObjectStateDidChange();
            }
        });
    }
}

void AudioCue::setDead(bool dead)
{
    Cue::setDead(dead);
    if (!dead) {
        return;
    }
    for (const auto* list : {&m_liveEffects, &m_effects}) {
        for (const auto& effect : *list) {
            if (effect) {
                effect->closeEditor();
            }
        }
    }
}
