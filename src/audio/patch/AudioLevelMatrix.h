#pragma once

#include "audio/patch/AudioLevelEntry.h"
#include "audio/patch/AudioLevelKnobs.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvArchiveRegistry.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// The level model of cues, fades, patches and audio maps: rows × columns of level
// cells, stored sparsely (only cells that differ from default), with gangs that tie
// cells together, a limit on the main row, and muted and soloed columns.
//
// Layout: row 0 is the main row (cell (0, c) is the main level of output c), column 0
// the main column (cell (r, 0) the main level of input r), (0, 0) the master, every
// other cell a crosspoint from row r to column c. Levels are linear gains.
//
// Cells are addressed with AudioLevelEntry values whose key names the part of the cell:
// "gang", "trimLevel", "initialLevel" (programmed), "absoluteLevelOwner",
// "absoluteLevel", "absoluteLevelWithReset", "relativeLevel", "stickyRelativeLevel"
// (what running cues contribute, under their unique ID as owner) and "compoundLevel"
// (read only). Refused writes (coordinates outside the matrix, an unknown key, a level
// that is no finite number) are logged at error level and change nothing.
//
// Threads: the matrix is its own recursive lock. Fade clock threads write live levels
// and read volumes while the main thread edits programmed levels, gangs and structure;
// every operation holds the lock for its whole run.
class AudioLevelMatrix : public OrvCoding {
public:
    // Cell index (row × columns + column) → cell.
    using Entries = std::map<std::uint64_t, AudioLevelKnobsPtr>;
    // Gang name → its cells, in the order they joined; the same objects as the table's.
    using Gangs = std::map<QString, std::vector<AudioLevelKnobsPtr>>;
    using Channels = std::set<std::uint64_t>;

    // About +11.998 dB: the limit of main-row volumes.
    static constexpr float defaultMaxVolume = 3.98F;

    AudioLevelMatrix(std::uint64_t rows, std::uint64_t columns);

    std::uint64_t rows() const;
    std::uint64_t columns() const;

    // Reading cells: new entries with key, row and column filled. A cell that is not
    // stored (also one outside the matrix) reads as default: trim 1, levels 0, no gang,
    // no owner.
    AudioLevelEntry gangEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    AudioLevelEntry trimLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    AudioLevelEntry initialLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    AudioLevelEntry absoluteLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    AudioLevelEntry compoundLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    // None (logged) for a key that reads nothing.
    std::optional<AudioLevelEntry> levelEntryAtRow(std::uint64_t row, std::uint64_t column, const QString& key) const;

    // Writes by the entry's key. "gang", "trimLevel", "initialLevel" and
    // "absoluteLevelOwner" answer true whatever the write did; the live writes answer
    // the cell's answer; an unknown key is logged and answers false.
    bool setLevelEntry(const AudioLevelEntry& entry);
    // Puts the cell into the entry's gang; no gang or the empty text takes it out.
    void setGangEntry(const AudioLevelEntry& entry);
    // Sets the trim; with honorGangs, ganged main-row cells move by the same fader travel.
    void setTrimLevelEntry(const AudioLevelEntry& entry);
    // Sets the initial level (resetting the cell's live state); with honorGangs, every
    // ganged cell moves by the same fader travel (and is reset too).
    void setInitialLevelEntry(const AudioLevelEntry& entry);
    // Makes the entry's owner the one owner whose absolute levels the cell takes.
    void setAbsoluteLevelOwner(const AudioLevelEntry& entry);
    // With the flag, first cancels the cell's relative factors (also when the level is
    // then refused).
    bool setAbsoluteLevelEntry(const AudioLevelEntry& entry, bool withRelativeReset);
    bool setRelativeLevelEntry(const AudioLevelEntry& entry);
    bool setStickyRelativeLevelEntry(const AudioLevelEntry& entry);

    // The cells of a gang, in the order they joined (the live cells).
    std::vector<AudioLevelKnobsPtr> knobsForGang(const QString& gang) const;
    // One "gang" entry per stored cell with a gang, the cell's index as user data, by
    // index.
    std::vector<AudioLevelEntry> gangEntries() const;
    // Copies of the stored cells.
    Entries entries() const;
    // The table and the gang lists as they are (the same cell objects).
    Entries entriesSnapshot() const;
    Gangs gangs() const;
    // Replace the table or the gang lists; the other is left as it is.
    void setEntries(Entries entries);
    void setGangs(Gangs gangs);

    // The effective gain of a cell: its volume, limited to maxVolume on the main row and
    // to unity elsewhere; a muted or (with solos) unsoloed column's main level is 0. The
    // master of a matrix of more than one column is never muted or soloed. 0 outside.
    float volumeAtRow(std::uint64_t row, std::uint64_t column) const;
    bool hasSameVolumesAs(const AudioLevelMatrix& other) const;
    // Every cell's live state back to its initial level.
    void reset();

    bool honorGangs() const;
    void setHonorGangs(bool honor);
    float maxVolume() const;
    void setMaxVolume(float volume);
    std::optional<Channels> muteChannels() const;
    void setMuteChannels(std::optional<Channels> channels);
    std::optional<Channels> soloChannels() const;
    void setSoloChannels(std::optional<Channels> channels);
    // The workspace's level scale, needed for gang travel and the OSC forms; the
    // workspace owns it.
    OrvAudioUtilitiesPtr utilities() const;
    void setUtilities(const OrvAudioUtilitiesPtr& utilities);
    QString name() const;
    void setName(const QString& name);
    // The name the matrix had in a previous version's level library (read, never written).
    QString v4LegacyName() const;
    void setV4LegacyName(const QString& name);

    // Initial-level presets. Their "up to" arguments are limited to the matrix; cells
    // they change have their live state reset. Gang travel is off while they write.
    void setAllInitialLevelsToSilent();
    void setInitialLevelsToSilentUpToRow(std::uint64_t row, std::uint64_t column);
    void setInitialLevelCrosspointsToSilentUpToRow(std::uint64_t row, std::uint64_t column);
    void setInitialLevelCrosspointsToOneToOneUpToRow(std::uint64_t row, std::uint64_t column);
    // Unity master, main levels and diagonal crosspoints, everything else silent: the
    // levels of a new cue or patch.
    void setInitialLevelsToDefaultUpToRow(std::uint64_t row, std::uint64_t column);

    // Copying from another matrix. Its cells outside this one are logged and skipped.
    void setLevelsFromLevels(const AudioLevelMatrix& other);
    void setInitialLevelsFromLevels(const AudioLevelMatrix& other);
    void setTrimFromLevels(const AudioLevelMatrix& other);
    void setGangsFromLevels(const AudioLevelMatrix& other);
    void removeAllGangs();

    // Structure edits: cells keep their objects and move to their new positions. Deleted
    // cells leave their gangs too.
    void insertNewLevelsAtRow(std::uint64_t row);
    void deleteLevelsForRow(std::uint64_t row);
    void moveLevelsFromRow(std::uint64_t from, std::uint64_t to);
    void insertNewLevelsAtColumn(std::uint64_t column);
    void deleteLevelsForColumn(std::uint64_t column);
    void moveLevelsFromColumn(std::uint64_t from, std::uint64_t to);

    // Routing: whether output `column` hears any of inputs 1 ... `rows`: its main level,
    // the crosspoint and the input's main level (in `inputLevels`) all pass audio.
    bool columnRoutesAnyAudioInRows(std::uint64_t column, std::uint64_t rows,
                                    const AudioLevelMatrix& inputLevels) const;
    // Whether any output 1 ... `columns` hears any input; with respectingMain a silent
    // master answers false at once. Input main levels come from `alternateInputMains`,
    // or from this matrix without one.
    bool routesAnyAudioInRows(std::uint64_t rows, std::uint64_t columns, bool respectingMain,
                              const AudioLevelMatrix* alternateInputMains = nullptr) const;

    // OSC forms, in dB through the attached utilities; live reads the compound level,
    // else the initial level. Without utilities the level lists are empty (the
    // two-dimensional one holds one empty list).
    QVariantList sliderLevelsForOscWithColumns(std::uint64_t columns, bool live) const;
    QVariantList levelsForOscWithRows(std::uint64_t rows, std::uint64_t columns, bool live) const;
    QVariantList objectLevelsForOscWithRows(std::uint64_t rows, bool live) const;
    // Whether main levels 1 ... `columns` pass a filter line (exactly unity).
    QVariantList filterPassthroughsForOscWithColumns(std::uint64_t columns) const;
    // Matrices read from OSC lists of dB values (with a scale of the given minimum) or of
    // flags. Null, with an error logged, when the list holds something else.
    static std::shared_ptr<AudioLevelMatrix> levelsFromOscSliderLevels(const QVariantList& levels, double minVolumeDb);
    static std::shared_ptr<AudioLevelMatrix> levelsFromOscLevels(const QVariantList& levels, double minVolumeDb);
    static std::shared_ptr<AudioLevelMatrix> levelsFromOscFilterPassthroughs(const QVariantList& passthroughs);

    // Same size, cells, gangs, limits and utilities; no name, mutes or solos.
    std::shared_ptr<AudioLevelMatrix> copy() const;
    // Same size, equal cells and equal gang lists; limits, mutes, solos, names and live
    // state are not compared.
    bool isEqual(const AudioLevelMatrix& other) const;
    QString description() const;

    static QString archiveClassName();
    QString classNameForCoder() const override { return orvArchiveClassName<AudioLevelMatrix>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<AudioLevelMatrix> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    enum class Write { Gang, Trim, Initial, AbsoluteOwner, Absolute, Relative, Sticky };

    std::uint64_t indexFor(std::uint64_t row, std::uint64_t column) const { return row * m_columns + column; }
    AudioLevelKnobsPtr storedKnobs(std::uint64_t row, std::uint64_t column) const;
    // Checks the entry for a write; logs and answers false when it is refused.
    bool acceptsWrite(const AudioLevelEntry& entry, Write write) const;
    AudioLevelKnobsPtr knobsForWriting(std::uint64_t row, std::uint64_t column);
    void checkToPrune(std::uint64_t index);
    void checkToPruneAll();
    void removeFromGang(const AudioLevelKnobsPtr& knobs);
    std::vector<AudioLevelKnobsPtr> gangMembers(const QString& gang) const;
    // The fader travel of a gang member moved by `delta`, or none without utilities.
    std::optional<float> movedByTravel(float level, float delta) const;
    std::optional<float> travelBetween(float from, float to) const;
    void writeInitialLevel(std::uint64_t row, std::uint64_t column, float level);
    // Moves every stored cell; `place` answers false for cells to drop.
    template <typename Place>
    void rebuildTable(std::uint64_t newColumns, Place place);

    mutable std::recursive_mutex m_lock;
    std::uint64_t m_rows;
    std::uint64_t m_columns;
    Entries m_entries;
    Gangs m_gangs;
    bool m_honorGangs = true;
    float m_maxVolume = defaultMaxVolume;
    std::optional<Channels> m_muteChannels;
    std::optional<Channels> m_soloChannels;
    std::weak_ptr<OrvAudioUtilities> m_utilities;
    QString m_name;
    QString m_v4LegacyName;
};
using AudioLevelMatrixPtr = std::shared_ptr<AudioLevelMatrix>;
