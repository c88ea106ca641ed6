#pragma once

#include "audio/patch/AudioLevelEntry.h"
#include "core/OrvArchiveRegistry.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The state of one stored cell of a level matrix: the programmed levels (initial level,
// trim, gang; archived) apart from what running cues contribute live (an absolute level
// that only its owner may set, one relative factor per owner, sticky relative factors
// that survive a relative reset, and the owners whose relative factors were cancelled;
// never archived). All levels are linear gains.
//
// No lock of its own: its matrix serialises every access. Shared, since a matrix's gang
// lists hold the same cells as its table.
class AudioLevelKnobs : public OrvCoding {
public:
    using Factors = QHash<QString, float>;

    AudioLevelKnobs() = default;

    // Sets the initial level and brings the live state back to it.
    void setInitialLevel(float level);
    void setTrimLevel(float level) { m_trimLevel = level; }
    // Trim 1, initial level 0, live state reset.
    void setDefaultLevels();

    // Takes the entry's level only from the cell's absolute owner (so a later owner locks
    // out an earlier one); false otherwise.
    bool setAbsoluteLevelEntry(const AudioLevelEntry& entry);
    // Stores the owner's factor unless its factors were cancelled; false for an entry
    // without an owner (logged) or a cancelled owner.
    bool setRelativeLevelEntry(const AudioLevelEntry& entry);
    // Sticky factors are never refused, except without an owner (logged).
    bool setStickyRelativeLevelEntry(const AudioLevelEntry& entry);

    // The live state back to the programmed level: absolute level = initial level, no
    // owner, no factors, every owner admitted again.
    void reset();
    // Cancels the current relative factors: their owners may send none until the next
    // reset. Sticky factors stay.
    void resetRelativeLevels();
    // True when the cell holds nothing a matrix has to keep.
    bool isDefault() const;

    // trim × absolute × relative factors × sticky factors.
    float volume() const;
    // The level the running cues make: absolute × relative factors.
    float compoundVolume() const;

    std::uint64_t row() const { return m_row; }
    void setRow(std::uint64_t row) { m_row = row; }
    std::uint64_t column() const { return m_column; }
    void setColumn(std::uint64_t column) { m_column = column; }
    const std::optional<QString>& gang() const { return m_gang; }
    void setGang(std::optional<QString> gang) { m_gang = std::move(gang); }
    float trimLevel() const { return m_trimLevel; }
    float initialLevel() const { return m_initialLevel; }
    // Changed only through setAbsoluteLevelEntry, reset, setInitialLevel and
    // setDefaultLevels.
    float absoluteLevel() const { return m_absoluteLevel; }
    const std::optional<QString>& absoluteLevelOwner() const { return m_absoluteLevelOwner; }
    void setAbsoluteLevelOwner(std::optional<QString> owner) { m_absoluteLevelOwner = std::move(owner); }
    const Factors& relativeLevels() const { return m_relativeLevels; }
    void setRelativeLevels(Factors factors) { m_relativeLevels = std::move(factors); }
    const Factors& stickyRelativeLevels() const { return m_stickyRelativeLevels; }
    void setStickyRelativeLevels(Factors factors) { m_stickyRelativeLevels = std::move(factors); }
    const Factors& disallowedRelativeLevels() const { return m_disallowedRelativeLevels; }
    void setDisallowedRelativeLevels(Factors factors) { m_disallowedRelativeLevels = std::move(factors); }

    // A new cell with the same programmed and live state.
    std::shared_ptr<AudioLevelKnobs> copy() const;
    // Same row, column, gang, trim and initial level; live state is not compared.
    bool isEqual(const AudioLevelKnobs& other) const;
    QString description() const;

    static QString archiveClassName();
    QString classNameForCoder() const override { return orvArchiveClassName<AudioLevelKnobs>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<AudioLevelKnobs> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    float m_trimLevel = 1.0F;
    float m_initialLevel = 0.0F;
    float m_absoluteLevel = 0.0F;
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
    std::optional<QString> m_gang;
    std::optional<QString> m_absoluteLevelOwner;
    Factors m_relativeLevels;
    Factors m_stickyRelativeLevels;
    Factors m_disallowedRelativeLevels;
};
using AudioLevelKnobsPtr = std::shared_ptr<AudioLevelKnobs>;
