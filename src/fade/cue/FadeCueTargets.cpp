/*
 * Carries a running fade's reads and writes of level cells to what the fade aims at: a cue, an
 * audio output patch, a live-state table or one audio object. A target locks its weak pointer for
 * the length of a call, turns the fade's entry into a plain level entry and hands that on; a read
 * then copies level and owner back. If the lock or the cast fails, a write returns false and a
 * read leaves the entry as it was. The bypass state at the end is no target but a table whose
 * cells all fall on one entry.
 */
#include "fade/cue/FadeCueTargets.h"

#include "audio/cue/AudioCue.h"
#include "audio/patch/AudioOutputPatch.h"
#include "core/OrvMainThread.h"
#include "video/cue/GeometryFadingProtocol.h"

namespace {

// Both reads and writes of the targets go through here, so a field that is not copied is lost on
// the way to each of them.
AudioLevelEntry plainEntry(const FadeLevelEntry& entry)
{
    AudioLevelEntry plain(entry.level(), entry.row(), entry.column(), entry.owner(), entry.key());
    plain.setGang(entry.gang());
    // An object's entry must reach that object, never the cue's own matrix.
    if (!entry.userID().isEmpty()) {
        plain.setUserID(entry.userID());
    }
    plain.setPoint(entry.point());
    return plain;
}

}  // namespace

bool CueFadeTarget::canDoAbsoluteFade() const
{
    // The local shared pointer keeps the cue alive until the call returns. A deleted cue gives
    // null, both casts then fail and the answer is false.
    const std::shared_ptr<Cue> cue = m_cue.lock();
    // Geometry is asked first, so a cue that is both kinds answers by its geometry.
    if (const auto* geometry = dynamic_cast<const GeometryFadingProtocol*>(cue.get())) {
        return geometry->canDoAbsoluteFade();
    }
    const auto* audio = dynamic_cast<const AudioCue*>(cue.get());
    return audio != nullptr && audio->canDoAbsoluteFade();
}

void CueFadeTarget::stop()
{
    if (const std::shared_ptr<Cue> cue = m_cue.lock()) {
        cue->stop();
    }
}

void CueFadeTarget::getLevelEntry(FadeLevelEntry& entry)
{
    const std::shared_ptr<Cue> cue = m_cue.lock();
    auto* audio = dynamic_cast<AudioCue*>(cue.get());
    if (audio == nullptr) {
        return;
    }
    AudioLevelEntry plain = plainEntry(entry);
    if (audio->getLevelEntry(plain)) {
        // Just level and owner come back; row, column, gang and point stay as the fade had them.
        entry.setLevel(plain.level());
        entry.setOwner(plain.owner());
    }
}

bool CueFadeTarget::setLevelEntry(const FadeLevelEntry& entry)
{
    const std::shared_ptr<Cue> cue = m_cue.lock();
    auto* audio = dynamic_cast<AudioCue*>(cue.get());
    return audio != nullptr && audio->setLevelEntry(plainEntry(entry));
}

SettingsFadeTarget::SettingsFadeTarget(const std::shared_ptr<StateSource>& settings) : m_settings(settings) {}

std::shared_ptr<AudioOutputPatch> SettingsFadeTarget::patch() const
{
    // Null stands both for settings that are gone and for settings of another kind, so callers
    // need one test.
    return std::dynamic_pointer_cast<AudioOutputPatch>(m_settings.lock());
}

bool SettingsFadeTarget::canDoAbsoluteFade() const
{
    const std::shared_ptr<AudioOutputPatch> own = patch();
    return own && own->canDoAbsoluteFade();
}

void SettingsFadeTarget::getLevelEntry(FadeLevelEntry& entry)
{
    if (const std::shared_ptr<AudioOutputPatch> own = patch()) {
        AudioLevelEntry plain = plainEntry(entry);
        own->getLevelEntry(plain);
        entry.setLevel(plain.level());
        entry.setOwner(plain.owner());
    }
}

bool SettingsFadeTarget::setLevelEntry(const FadeLevelEntry& entry)
{
    const std::shared_ptr<AudioOutputPatch> own = patch();
    return own && own->setLevelEntry(plainEntry(entry));
}

bool ActiveStateFadeTarget::canDoAbsoluteFade() const
{
    const std::shared_ptr<CueActiveState> state = m_state.lock();
    return state && state->canDoAbsoluteFade();
}

void ActiveStateFadeTarget::stop()
{
    if (const std::shared_ptr<CueActiveState> state = m_state.lock()) {
        state->stop();
    }
}

void ActiveStateFadeTarget::getLevelEntry(FadeLevelEntry& entry)
{
    if (const std::shared_ptr<CueActiveState> state = m_state.lock()) {
        AudioLevelEntry plain = plainEntry(entry);
        state->getLevelEntry(plain);
        entry.setLevel(plain.level());
        entry.setOwner(plain.owner());
    }
}

bool ActiveStateFadeTarget::setLevelEntry(const FadeLevelEntry& entry)
{
    const std::shared_ptr<CueActiveState> state = m_state.lock();
    return state && state->setLevelEntry(plainEntry(entry));
}

AudioObjectFadeTarget::AudioObjectFadeTarget(const std::shared_ptr<AudioCue>& cue, const QString& uniqueID,
                                             const std::shared_ptr<CueActiveState>& state)
    : ActiveStateFadeTarget(state), m_cue(cue), m_uniqueID(uniqueID)
{
}

bool AudioObjectFadeTarget::isCurrent() const
{
    const std::shared_ptr<AudioCue> cue = m_cue.lock();
    const std::shared_ptr<CueActiveState> own = state();
    // Compares identity, not content: a new state for the same object ID counts as another one,
    // even with equal values.
    return cue && own && cue->activeStateForObjectID(m_uniqueID) == own;
}

bool AudioObjectFadeTarget::setLevelEntry(const FadeLevelEntry& entry)
{
    // The test comes first because the state may still be alive after the cue has let go of it.
    // Reads and stop are inherited and do not make this test.
    return isCurrent() && ActiveStateFadeTarget::setLevelEntry(entry);
}

QString FadeBypassActiveState::keyForRow(std::uint64_t row, std::uint64_t column) const
{
    (void)row;
    (void)column;
    // Row and column play no part: cells (0, 1) and (5, 3) share one key.
    return QStringLiteral("dummy");
}

CueStateEntry* FadeBypassActiveState::entryForKey(const QString& key) const
{
    (void)key;
    // The entry belongs to this object, so the pointer is good for as long as the object lives. It
    // is mutable because this lookup is const yet hands out a writable entry.
    return &m_dummyEntry;
}
