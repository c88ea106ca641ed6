#pragma once

#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"

#include <QList>
#include <QMap>

#include <map>

#include <memory>
#include <optional>

class OrvAudioSource;
class OrvEffect;

// The live values of a cue's running effect parameters and of its playback rate. The
// rate is the cell "rate" (row 1, column 0, default 1.0); a parameter is the cell at row
// = its parameter ID, column = the effect's place in the live chain counted from 1,
// made on first use with the effect's current value as default. Absolute values written
// into a parameter cell go straight into the running effect while syncing is on.
//
// Written from fade threads while the main thread resets it or changes its effects:
// every operation holds the table's own lock.
class AudioEffectsActiveState : public CueActiveState {
public:
    AudioEffectsActiveState();
    std::shared_ptr<CueActiveState> copy() const override;

    // "rate" for (1, 0); "{row, column}" for every other cell.
    QString keyForRow(std::uint64_t row, std::uint64_t column) const override;
    CueStateEntry* entryForKey(const QString& key) const override;
    QStringList keys() const override;
    bool setLevelEntry(const AudioLevelEntry& entry) override;
    // The rate back to 1.0 and every parameter cell gone.
    void reset() override;

    // Held as a plain pointer: the cue owns both the source and this table.
    OrvAudioSource* audio() const;
    void setAudio(OrvAudioSource* audio);
    QList<std::shared_ptr<OrvEffect>> liveEffects() const;
    void setLiveEffects(const QList<std::shared_ptr<OrvEffect>>& effects);
    bool syncAudioEffectParameters() const;
    void setSyncAudioEffectParameters(bool sync);
    CueStateEntry rate() const;
    void setRate(const CueStateEntry& rate);
    QMap<QString, CueStateEntry> entries() const;
    void setEntries(const QMap<QString, CueStateEntry>& entries);

    // The (row, column) a key names; none for "rate" or a text that is not a pair.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> cellOfKey(const QString& key);

private:
    bool m_syncAudioEffectParameters = true;
    OrvAudioSource* m_audio = nullptr;
    QList<std::shared_ptr<OrvEffect>> m_liveEffects;
    mutable CueStateEntry m_rate;
    // Cells are made by reads too, so the map changes under const access.
    mutable std::map<QString, CueStateEntry> m_entries;
};
using AudioEffectsActiveStatePtr = std::shared_ptr<AudioEffectsActiveState>;
