#pragma once

#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"

#include <QPointF>

class OrvAudioObject;

// The live position and spread of one audio object, the table fades and live edits of
// that object write into. Cells: "positionX" (row 1), "positionY" (row 2) and "spread"
// (row 3), all in column 0; an entry in column 1 carries a point and moves both
// coordinates at once.
class AudioObjectActiveState : public CueActiveState {
public:
    static constexpr std::uint32_t cueObjectType = 1;
    static constexpr std::uint32_t mapObjectType = 2;
    static constexpr std::uint64_t positionColumn = 1;
    static constexpr std::uint64_t spreadRow = 3;

    AudioObjectActiveState();
    std::shared_ptr<CueActiveState> copy() const override;

    std::uint32_t type() const;
    void setType(std::uint32_t type);
    std::uint32_t index() const;
    void setIndex(std::uint32_t index);
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QPointF position() const;
    double spread() const;
    // A live edit: the owner takes the cells over and sets them, reset by later stored
    // changes.
    void setLivePosition(QPointF position, const QString& owner);
    void setLiveSpread(double spread, const QString& owner);

    // Takes the object's position and spread as defaults, resets every cell to them and
    // makes the owner the absolute owner of all three.
    void populateDefaultsWithAudioObject(const OrvAudioObject& object, const QString& owner);

    QString keyForRow(std::uint64_t row, std::uint64_t column) const override;
    CueStateEntry* entryForKey(const QString& key) const override;
    QStringList keys() const override;
    QString handleLevelEntry(const AudioLevelEntry& entry, bool& didSetState, bool& updateValue) override;

private:
    mutable CueStateEntry m_positionX;
    mutable CueStateEntry m_positionY;
    mutable CueStateEntry m_spread;
    std::uint32_t m_type = cueObjectType;
    std::uint32_t m_index = 0;
    QString m_uniqueID;
};
using AudioObjectActiveStatePtr = std::shared_ptr<AudioObjectActiveState>;
