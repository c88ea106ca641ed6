#pragma once

#include "audio/cue/AudioEffectsActiveState.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class CueActiveStateDelegate;
class OrvAudioSource;
class OrvEffect;
class OrvEffectObserver;

// The effect chain of a cue that plays through its own source (audio and mic cues), in
// its two copies: the stored chain, which the workspace keeps, and the live chain, whose
// instances the source runs and whose editors the user works in. Element i of both is
// the same effect (the same identifier). The cue decides when to pause, store and tell;
// the chain keeps the two copies and the live values fades write in step.
//
// Main thread. The live-value table is written from fade threads and locks itself.
class CueEffectChain {
public:
    using Effects = QList<std::shared_ptr<OrvEffect>>;
    // How an effect's editor window opens; the user interface installs it (headless, none).
    using EditorOpener = std::function<void(OrvEffect&)>;
    static void setEditorOpener(EditorOpener opener);

    CueEffectChain() = default;
    ~CueEffectChain();
    CueEffectChain(const CueEffectChain&) = delete;
    CueEffectChain& operator=(const CueEffectChain&) = delete;

    const Effects& stored() const { return m_stored; }
    const Effects& live() const { return m_live; }
    const std::shared_ptr<AudioEffectsActiveState>& state() const { return m_state; }
    // A live effect's plug-in was missing at the last hand-over.
    bool broken() const { return m_broken; }
    void clear();
    // Told of the live effects' bypass and parameter changes while the source runs them;
    // it outlives the chain, or is taken away first.
    void setObserver(OrvEffectObserver* observer);

    // Saves every live effect's state, notes a missing plug-in, and hands the source the
    // live chain (none while an effect is broken or the cue is not loaded), the live-value
    // table the same chain. Answers whether the source runs any effect.
    bool handTo(OrvAudioSource& source, bool loaded, const std::shared_ptr<CueActiveStateDelegate>& delegate);
    // Every live effect takes the settings of its stored one: a new run starts from them.
    void resetLiveFromStored();

    // Whether `effects` (their states saved first, so live edits count) are the stored
    // chain already.
    bool holds(const Effects& effects) const;
    // Effects, order or identity change; otherwise only settings do.
    bool isStructuralChange(const Effects& effects) const;
    // The effects take the cue as owner and its editor frame name.
    static void adopt(const Effects& effects, const void* owner, const QString& frameIdentifier);
    // A structural change: the live chain becomes copies of `effects` (old editors
    // closed); store them with storeLive once handed over. Answers the editors that
    // were open, by identifier.
    QVariantMap replaceLive(const Effects& effects, bool loaded);
    void storeLive() { m_stored = copies(m_live); }
    // A settings change: stored, and copied onto the running effects in place.
    void storeSettings(const Effects& effects);
    // A bypass flag the user changed in a live effect's own editor; false when the
    // stored copy already had it (or the effect is not in the chain).
    bool takeBypassFrom(const OrvEffect& effect);
    // A parameter the user set in a live effect's editor: recorded in the live-value
    // table under `owner`, so a fade of it starts from there, without writing it back.
    void recordParameter(std::uint32_t parameterID, OrvEffect& effect, const QString& owner);

    // {identifier: true} of each live effect whose editor is open; empty when unloaded.
    QVariantMap openEditors(bool loaded) const;
    void openEditors(const QVariantMap& editors) const;
    void closeEditors() const;
    // −1 when none.
    qsizetype indexOf(const QString& identifier) const;
    void setLiveNotifications(bool on) const;

    static Effects copies(const Effects& effects);
    // The chain as archives and state collections carry it, and back (what is no effect
    // is skipped).
    static QVariantList variantList(const Effects& effects);
    static Effects fromVariant(const QVariant& value);

private:
    void observe(bool observe);

    OrvEffectObserver* m_observer = nullptr;
    Effects m_stored;
    Effects m_live;
    std::shared_ptr<AudioEffectsActiveState> m_state = std::make_shared<AudioEffectsActiveState>();
    bool m_broken = false;
};
