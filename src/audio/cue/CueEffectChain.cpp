/*
 * Keeps a stored and a live list of effects aligned by index and moves settings between them. A
 * structural change goes through replaceLive, then handTo, which gives the live instances to the
 * source and the live-value table, then storeLive; a settings change goes through storeSettings
 * and keeps the running instances. Edits made in a live effect return through takeBypassFrom and
 * recordParameter. Observers are detached before the live list is replaced, and notifications are
 * muted around the chain's own writes.
 */
#include "audio/cue/CueEffectChain.h"

#include "audio/effects/OrvEffect.h"
#include "audio/engine/OrvAudioSource.h"
#include "core/OrvArchiveRegistry.h"

#include <mutex>

namespace {

std::mutex openerLock;
CueEffectChain::EditorOpener& editorOpener()
{
    static CueEffectChain::EditorOpener opener;
    return opener;
}

// Both notifications off while the cue writes into an effect, so its own values do not
// come back as user edits.
void quietly(OrvEffect& effect, const std::function<void()>& change)
{
    effect.setEnableNotifications(false);
    change();
    effect.setEnableNotifications(true);
}

}  // namespace

void CueEffectChain::setEditorOpener(EditorOpener opener)
{
    const std::lock_guard lock(openerLock);
    editorOpener() = std::move(opener);
}

CueEffectChain::~CueEffectChain() { observe(false); }

void CueEffectChain::clear()
{
    // Has to come before the live list is emptied, since observe finds the effects to detach from
    // by walking that list.
    observe(false);
    m_stored.clear();
    m_live.clear();
    m_broken = false;
}

CueEffectChain::Effects CueEffectChain::copies(const Effects& effects)
{
    Effects result;
    for (const auto& effect : effects) {
        // Null entries keep their place, so an index still means the same effect in both lists.
        result.append(effect ? effect->copy() : nullptr);
    }
    return result;
}

QVariantList CueEffectChain::variantList(const Effects& effects)
{
    QVariantList list;
    for (const auto& effect : effects) {
        list.append(effect ? QVariant::fromValue(OrvCodingPtr(effect)) : QVariant());
    }
    return list;
}

CueEffectChain::Effects CueEffectChain::fromVariant(const QVariant& value)
{
    Effects effects;
    for (const QVariant& item : value.toList()) {
        // Items that are no effect close up, so the result can be shorter than the list and later
        // indexes shift.
        if (auto effect = orvObjectCast<OrvEffect>(item)) {
            effects.append(effect);
        }
    }
    return effects;
}

void CueEffectChain::setObserver(OrvEffectObserver* observer)
{
    if (observer == m_observer) {
        return;
    }
    // Detaches the old observer while m_observer still points to it. The new one is not attached
    // here; that happens at the next handTo that yields a non-empty chain.
    observe(false);
    m_observer = observer;
}

void CueEffectChain::observe(bool observe)
{
    if (m_observer == nullptr) {
        return;
    }
    for (const auto& effect : m_live) {
        if (!effect || effect->componentIsMissing()) {
            continue;
        }
        // Removing first even when attaching keeps repeated calls from registering the observer
        // twice.
        effect->removeObserver(m_observer, OrvEffect::propertyBypassEffect);
        effect->removeParameterObserver(m_observer);
        if (observe) {
            effect->addObserver(m_observer, OrvEffect::propertyBypassEffect);
            effect->addParameterObserver(m_observer);
        }
    }
}

void CueEffectChain::setLiveNotifications(bool on) const
{
    for (const auto& effect : m_live) {
        if (effect) {
            effect->setEnableNotifications(on);
        }
    }
}

bool CueEffectChain::handTo(OrvAudioSource& source, bool loaded, const std::shared_ptr<CueActiveStateDelegate>& delegate)
{
    // Muted until the hand-over is complete, so saving states and filling the table do not come
    // back as user edits.
    setLiveNotifications(false);
    m_broken = false;
    for (const auto& effect : m_live) {
        if (!effect) {
            continue;
        }
        effect->saveState();
        if (effect->componentIsMissing()) {
            m_broken = true;
            // One missing component settles the outcome, so the effects after it are not saved in
            // this pass.
            break;
        }
    }
    // A missing effect silences none of the cue: it plays dry rather than through a
    // partial chain.
    QList<OrvChainedEffectPtr> chain;
    if (loaded && !m_broken) {
        for (const auto& effect : m_live) {
            if (effect) {
                chain.append(effect);
            }
        }
    }
    m_state->setDelegate(delegate);
    m_state->setAudio(&source);
    m_state->reset();
    // The table gets the full live list, null places included, while the source gets only real
    // effects. For A, null, B the source runs A and B, but B keeps index 2 in the table, matching
    // indexOf.
    m_state->setLiveEffects(m_live);
    m_state->setSyncAudioEffectParameters(true);
    source.setEffects(chain);
    // With an empty chain this detaches the observer instead.
    observe(!chain.isEmpty());
    setLiveNotifications(true);
    return !chain.isEmpty();
}

void CueEffectChain::resetLiveFromStored()
{
    for (qsizetype i = 0; i < m_stored.size() && i < m_live.size(); ++i) {
        if (const auto& live = m_live.at(i); live && m_stored.at(i)) {
            // Writes into the existing instance, so the source's chain and any open editor stay
            // attached to the same object.
            quietly(*live, [&] { live->setFromEffect(m_stored.at(i)); });
        }
    }
}

bool CueEffectChain::holds(const Effects& effects) const
{
    // Runs before the size check, so the given effects have their states saved even when the
    // answer is false.
    for (const auto& effect : effects) {
        if (effect) {
            effect->saveState();
        }
    }
    if (effects.size() != m_stored.size() || effects.size() != m_live.size()) {
        return false;
    }
    for (qsizetype i = 0; i < effects.size(); ++i) {
        const auto& a = effects.at(i);
        const auto& b = m_stored.at(i);
        // The same pointer, or null on both sides, counts as equal; null against an effect does
        // not.
        if (a != b && (!a || !b || !a->isEqual(*b))) {
            return false;
        }
    }
    return true;
}

bool CueEffectChain::isStructuralChange(const Effects& effects) const
{
    if (effects.size() != m_stored.size() || effects.size() != m_live.size()) {
        return true;
    }
    for (qsizetype i = 0; i < effects.size(); ++i) {
        // A null on either side counts as structural, even when both are null, because there is no
        // identifier to compare.
        if (!effects.at(i) || !m_stored.at(i) || effects.at(i)->identifier() != m_stored.at(i)->identifier()) {
            return true;
        }
    }
    return false;
}

void CueEffectChain::adopt(const Effects& effects, const void* owner, const QString& frameIdentifier)
{
    for (const auto& effect : effects) {
        if (effect) {
            effect->setOwner(owner);
            effect->setFrameIdentifier(frameIdentifier);
        }
    }
}

QVariantMap CueEffectChain::replaceLive(const Effects& effects, bool loaded)
{
    // Read before closeEditors, which would leave nothing to report. The stored list is left alone
    // here, so holds and isStructuralChange still compare with the old chain until it is stored.
    const QVariantMap open = openEditors(loaded);
    observe(false);
    closeEditors();
    m_live = copies(effects);
    return open;
}

void CueEffectChain::storeSettings(const Effects& effects)
{
    // Deep copies, so later edits to the caller's effects do not reach the stored chain.
    m_stored = copies(effects);
    for (qsizetype i = 0; i < effects.size() && i < m_live.size(); ++i) {
        const auto& live = m_live.at(i);
        // Handed the live chain itself: nothing to copy.
        if (live == effects.at(i)) {
            break;
        }
        if (live) {
            quietly(*live, [&] { live->setFromEffect(effects.at(i)); });
        }
    }
}

bool CueEffectChain::takeBypassFrom(const OrvEffect& effect)
{
    const qsizetype index = indexOf(effect.identifier());
    // Bypass is the inverse of enabled: a live effect with enabled false gives a stored bypass of
    // true. Equal flags return false, so the caller can tell that nothing changed.
    if (index < 0 || m_stored.at(index)->enabled() == effect.enabled()) {
        return false;
    }
    // Changes a fresh copy of the list and then swaps it in, so an effect someone still holds from
    // the old stored list is not altered.
    Effects stored = copies(m_stored);
    stored[index]->setBypassEffect(!effect.enabled());
    stored[index]->saveState();
    m_stored = stored;
    return true;
}

void CueEffectChain::recordParameter(std::uint32_t parameterID, OrvEffect& effect, const QString& owner)
{
    const qsizetype index = indexOf(effect.identifier());
    if (index < 0) {
        return;
    }
    setLiveNotifications(false);
    // With syncing on, recording the value would write it back into the effect it was just read
    // from.
    m_state->setSyncAudioEffectParameters(false);
    // The cue takes the cell over, so a fade of this parameter starts from the hand-set value.
    AudioLevelEntry entry(0.0F, parameterID, std::uint64_t(index) + 1, owner, AudioLevelEntry::absoluteLevelOwnerKey());
    m_state->setLevelEntry(entry);
    // The same entry is used twice: first under the owner key to claim the cell, then under the
    // level key with the effect's current value.
    entry.setKey(AudioLevelEntry::absoluteLevelKey());
    entry.setLevel(effect.valueForParameter(parameterID));
    m_state->setLevelEntry(entry);
    m_state->setSyncAudioEffectParameters(true);
    setLiveNotifications(true);
}

QVariantMap CueEffectChain::openEditors(bool loaded) const
{
    QVariantMap open;
    if (!loaded) {
        return open;
    }
    for (const auto& effect : m_live) {
        if (effect && effect->editorIsOpen()) {
            open.insert(effect->identifier(), true);
        }
    }
    return open;
}

void CueEffectChain::openEditors(const QVariantMap& editors) const
{
    if (editors.isEmpty()) {
        return;
    }
    EditorOpener opener;
    {
        const std::lock_guard lock(openerLock);
        // The opener is copied out and called without the lock, so it may take its time or install
        // another opener without deadlocking.
        opener = editorOpener();
    }
    if (!opener) {
        return;
    }
    // Editors are matched by identifier rather than index, so they reopen on the new instances
    // after replaceLive, even in a different order; identifiers no longer in the chain are
    // ignored.
    for (const auto& effect : m_live) {
        if (effect && editors.contains(effect->identifier())) {
            opener(*effect);
        }
    }
}

void CueEffectChain::closeEditors() const
{
    for (const auto& effect : m_live) {
        if (effect) {
            effect->closeEditor();
        }
    }
}

// Searches the stored list, and the first match wins; the result fits the live list only while
// both are in step.
qsizetype CueEffectChain::indexOf(const QString& identifier) const
{
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        if (m_stored.at(i) && m_stored.at(i)->identifier() == identifier) {
            return i;
        }
    }
    return -1;
}
