#pragma once

#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"
#include "fade/FadeTarget.h"

#include <QString>

#include <memory>

class AudioOutputPatch;
class Cue;
class StateSource;

// A cue as a fade drives it. The cue is held weakly: a target that is deleted while a
// fade runs refuses every value, so the fade finds no active cell and ends on its own
// instead of writing into a dead cue. A cue of a kind without levels refuses too.
class CueFadeTarget : public FadeTarget {
public:
    explicit CueFadeTarget(const std::shared_ptr<Cue>& cue) : m_cue(cue) {}
    std::shared_ptr<Cue> cue() const { return m_cue.lock(); }
    bool canDoAbsoluteFade() const override;
    void stop() override;
    void getLevelEntry(FadeLevelEntry& entry) override;
    bool setLevelEntry(const FadeLevelEntry& entry) override;

private:
    std::weak_ptr<Cue> m_cue;
};

// A settings object as the level fade of a fade cue in settings-target mode drives it: an
// audio output patch takes the values into its live routing. Held weakly like the cue, so
// a patch removed mid-fade refuses and the fade ends; a kind without levels (a video
// stage) refuses every value and cannot fade absolutely. Settings objects have nothing to
// stop when the fade is done.
class SettingsFadeTarget : public FadeTarget {
public:
    explicit SettingsFadeTarget(const std::shared_ptr<StateSource>& settings);
    std::shared_ptr<StateSource> settings() const { return m_settings.lock(); }
    bool canDoAbsoluteFade() const override;
    void stop() override {}
    void getLevelEntry(FadeLevelEntry& entry) override;
    bool setLevelEntry(const FadeLevelEntry& entry) override;

private:
    std::shared_ptr<AudioOutputPatch> patch() const;
    std::weak_ptr<StateSource> m_settings;
};

// A live-state table (an audio cue's effect parameters and rate) as a fade drives it;
// held weakly like the cue.
class ActiveStateFadeTarget : public FadeTarget {
public:
    explicit ActiveStateFadeTarget(const std::shared_ptr<CueActiveState>& state) : m_state(state) {}
    std::shared_ptr<CueActiveState> state() const { return m_state.lock(); }
    bool canDoAbsoluteFade() const override;
    void stop() override;
    void getLevelEntry(FadeLevelEntry& entry) override;
    bool setLevelEntry(const FadeLevelEntry& entry) override;

private:
    std::weak_ptr<CueActiveState> m_state;
};

class AudioCue;

// One audio object's live state as its spread and path fades drive it. A write is taken
// only while the cue still plays that object through that very state: an object removed
// or replaced mid-fade refuses, and its fade ends instead of moving a state nobody hears.
class AudioObjectFadeTarget : public ActiveStateFadeTarget {
public:
    AudioObjectFadeTarget(const std::shared_ptr<AudioCue>& cue, const QString& uniqueID, const std::shared_ptr<CueActiveState>& state);
    bool setLevelEntry(const FadeLevelEntry& entry) override;
    bool isCurrent() const;

private:
    std::weak_ptr<AudioCue> m_cue;
    QString m_uniqueID;
};

// Takes every level write of a fade that must leave its target alone: all cells are the
// one "dummy" cell, so the fade runs its time and reaches no cue.
class FadeBypassActiveState : public CueActiveState {
public:
    FadeBypassActiveState() = default;
    QString keyForRow(std::uint64_t row, std::uint64_t column) const override;
    CueStateEntry* entryForKey(const QString& key) const override;
    QStringList keys() const override { return {QStringLiteral("dummy")}; }

private:
    mutable CueStateEntry m_dummyEntry;
};
