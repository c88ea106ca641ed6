/*
 * Keeps a sparse table of mixer cells, indexed by row and column, and turns their levels into the
 * gains that audio uses. A write passes acceptsWrite, gets or creates its cell through
 * knobsForWriting, changes it, and in most setters ends with pruning, so absent cells read as
 * defaults. Gang lists share the table's cell objects, so position, gang name and list membership
 * must change together. The recursive lock lets public methods call one another while holding it;
 * the private helpers that take no lock rely on their callers. Bulk edits, routing tests, OSC
 * conversions and archiving build on these same paths.
 */
#include "audio/patch/AudioLevelMatrix.h"

#include "audio/spatial/OrvFilterLine.h"
#include "core/OrvDescription.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The keys here name the values inside stored archives; changing one would make the matching value
// in existing archives unreachable for initWithCoder.
const QString rowsKey = QStringLiteral("rows");
const QString columnsKey = QStringLiteral("columns");
const QString entriesKey = QStringLiteral("entries");
const QString gangsKey = QStringLiteral("gangs");
// Read by initWithCoder only; encodeWithCoder writes no such key, so the legacy name does not
// survive a new save.
const QString legacyNameKey = QStringLiteral("name");

// Matrices larger than this on either side come from no workspace; their cell indexes
// would overflow.
constexpr std::uint64_t largestDimension = std::uint64_t{1} << 31;

using Guard = std::lock_guard<std::recursive_mutex>;

// Runs `body` with the gang travel of `matrix` switched off, then restores it.
template <typename Body>
void withoutGangTravel(AudioLevelMatrix& matrix, Body body)
{
    // The former value is put back rather than plain true, so calls can nest and a matrix that
    // already ignored gangs stays that way. The callers hold the matrix's lock around the whole
    // run, so no other thread sees the flag switched off.
    const bool honor = matrix.honorGangs();
    matrix.setHonorGangs(false);
    body();
    matrix.setHonorGangs(honor);
}

// The level defaults to silence, which suits entries that carry a gang or owner instead, and
// readers that fill in the level only when a cell is stored.
AudioLevelEntry cellEntry(std::uint64_t row, std::uint64_t column, const QString& key, float level = 0.0F)
{
    AudioLevelEntry entry;
    entry.setRow(row);
    entry.setColumn(column);
    entry.setKey(key);
    entry.setLevel(level);
    return entry;
}

}  // namespace

// No cells are created here: a new matrix of any size has an empty table, and each position reads
// as trim 1 and initial level 0 until something is written.
AudioLevelMatrix::AudioLevelMatrix(std::uint64_t rows, std::uint64_t columns) : m_rows(rows), m_columns(columns) {}

std::uint64_t AudioLevelMatrix::rows() const
{
    const Guard guard(m_lock);
    return m_rows;
}

std::uint64_t AudioLevelMatrix::columns() const
{
    const Guard guard(m_lock);
    return m_columns;
}

// Takes no lock, so callers must hold it. The bounds test has to come before the lookup because an
// index alone is ambiguous: with 3 columns, the position [0,4] would give index 4, which belongs
// to cell [1,1].
AudioLevelKnobsPtr AudioLevelMatrix::storedKnobs(std::uint64_t row, std::uint64_t column) const
{
    if (row >= m_rows || column >= m_columns) {
        return nullptr;
    }
    const auto found = m_entries.find(indexFor(row, column));
    return found == m_entries.end() ? nullptr : found->second;
}

// Reading creates no cell; an absent cell or a position outside the matrix gives an entry without
// a gang.
AudioLevelEntry AudioLevelMatrix::gangEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    const Guard guard(m_lock);
    AudioLevelEntry entry = cellEntry(row, column, AudioLevelEntry::gangKey());
    if (const AudioLevelKnobsPtr knobs = storedKnobs(row, column)) {
        entry.setGang(knobs->gang());
    }
    return entry;
}

AudioLevelEntry AudioLevelMatrix::trimLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    const Guard guard(m_lock);
    const AudioLevelKnobsPtr knobs = storedKnobs(row, column);
    // Trim is a multiplier, so an absent cell answers 1, which changes nothing, whereas the other
    // level readers answer 0.
    return cellEntry(row, column, AudioLevelEntry::trimLevelKey(), knobs ? knobs->trimLevel() : 1.0F);
}

AudioLevelEntry AudioLevelMatrix::initialLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    const Guard guard(m_lock);
    const AudioLevelKnobsPtr knobs = storedKnobs(row, column);
    return cellEntry(row, column, AudioLevelEntry::initialLevelKey(), knobs ? knobs->initialLevel() : 0.0F);
}

AudioLevelEntry AudioLevelMatrix::absoluteLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    const Guard guard(m_lock);
    AudioLevelEntry entry = cellEntry(row, column, AudioLevelEntry::absoluteLevelKey());
    if (const AudioLevelKnobsPtr knobs = storedKnobs(row, column)) {
        entry.setLevel(knobs->absoluteLevel());
        entry.setOwner(knobs->absoluteLevelOwner());
    }
    return entry;
}

// Reports the level made by the running cues, without trim or sticky factors and without the cap,
// mutes and solos that volumeAtRow applies. The owner given is that of the absolute level.
AudioLevelEntry AudioLevelMatrix::compoundLevelEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    const Guard guard(m_lock);
    AudioLevelEntry entry = cellEntry(row, column, AudioLevelEntry::compoundLevelKey());
    if (const AudioLevelKnobsPtr knobs = storedKnobs(row, column)) {
        entry.setLevel(knobs->compoundVolume());
        entry.setOwner(knobs->absoluteLevelOwner());
    }
    return entry;
}

// Dispatches on the key to the matching reader. The compound level can be read here but not
// written through setLevelEntry, while the relative, sticky, owner and with-reset keys can only be
// written. An unknown key is logged and gives no entry.
std::optional<AudioLevelEntry> AudioLevelMatrix::levelEntryAtRow(std::uint64_t row, std::uint64_t column,
                                                                 const QString& key) const
{
    if (key == AudioLevelEntry::gangKey()) {
        return gangEntryAtRow(row, column);
    }
    if (key == AudioLevelEntry::trimLevelKey()) {
        return trimLevelEntryAtRow(row, column);
    }
    if (key == AudioLevelEntry::initialLevelKey()) {
        return initialLevelEntryAtRow(row, column);
    }
    if (key == AudioLevelEntry::absoluteLevelKey()) {
        return absoluteLevelEntryAtRow(row, column);
    }
    if (key == AudioLevelEntry::compoundLevelKey()) {
        return compoundLevelEntryAtRow(row, column);
    }
    TLog::error(QStringLiteral("Error: levelEntryAtRow:column:forKey: got unrecognized key: %1").arg(key));
    return std::nullopt;
}

// Dispatches on the entry's own key. For the gang, trim, initial and owner keys, true means only
// that the key was recognised, since those setters report nothing back; for the absolute, relative
// and sticky keys the result tells whether the cell took the entry.
bool AudioLevelMatrix::setLevelEntry(const AudioLevelEntry& entry)
{
    const QString& key = entry.key();
    if (key == AudioLevelEntry::gangKey()) {
        setGangEntry(entry);
        return true;
    }
    if (key == AudioLevelEntry::trimLevelKey()) {
        setTrimLevelEntry(entry);
        return true;
    }
    if (key == AudioLevelEntry::initialLevelKey()) {
        setInitialLevelEntry(entry);
        return true;
    }
    if (key == AudioLevelEntry::absoluteLevelOwnerKey()) {
        setAbsoluteLevelOwner(entry);
        return true;
    }
    if (key == AudioLevelEntry::absoluteLevelKey()) {
        return setAbsoluteLevelEntry(entry, false);
    }
    if (key == AudioLevelEntry::absoluteLevelWithResetKey()) {
        // Same setter as the plain absolute key, but the cell's relative factors are cancelled
        // first.
        return setAbsoluteLevelEntry(entry, true);
    }
    if (key == AudioLevelEntry::relativeLevelKey()) {
        return setRelativeLevelEntry(entry);
    }
    if (key == AudioLevelEntry::stickyRelativeLevelKey()) {
        return setStickyRelativeLevelEntry(entry);
    }
    TLog::error(QStringLiteral("Error: setLevelEntry got unrecognized key: %1").arg(key));
    return false;
}

// The gate that each setter passes before knobsForWriting, which does no checking of its own. It
// reads the matrix size without locking, so the caller must already hold the lock.
bool AudioLevelMatrix::acceptsWrite(const AudioLevelEntry& entry, Write write) const
{
    static const QStringList names{
        QStringLiteral("setGangEntry"),          QStringLiteral("setTrimLevelEntry"),
        QStringLiteral("setInitialLevelEntry"),  QStringLiteral("setAbsoluteLevelOwner"),
        QStringLiteral("setAbsoluteLevelEntry"), QStringLiteral("setRelativeLevelEntry"),
        QStringLiteral("setStickyRelativeLevelEntry"),
    };
    // The enumerator's value picks the name, so the list above must keep the order of the Write
    // enumerators, and a new enumerator needs a name at the same place.
    const QString& name = names[static_cast<int>(write)];
    // Rows and columns count from 0, so in a matrix of 4 rows the last accepted row is 3.
    if (entry.row() >= m_rows || entry.column() >= m_columns) {
        TLog::error(QStringLiteral("%1: row/column position [%2,%3] outside of matrix size %4x%5.")
                        .arg(name)
                        .arg(entry.row())
                        .arg(entry.column())
                        .arg(m_rows)
                        .arg(m_columns));
        return false;
    }
    // A level that is no number would spread through every bus the cell feeds.
    const bool carriesLevel = write != Write::Gang && write != Write::AbsoluteOwner;
    if (carriesLevel && !std::isfinite(entry.level())) {
        TLog::error(QStringLiteral("%1: level %2 at [%3,%4] is not a finite number.")
                        .arg(name)
                        .arg(static_cast<double>(entry.level()))
                        .arg(entry.row())
                        .arg(entry.column()));
        return false;
    }
    return true;
}

// Finds the cell or creates a default one. Callers must have checked the position, or the index
// could land on another row's cell, and should prune afterwards, because a cell created for a
// write that changed nothing would otherwise stay in the table.
AudioLevelKnobsPtr AudioLevelMatrix::knobsForWriting(std::uint64_t row, std::uint64_t column)
{
    // The subscript adds an empty pointer for a new index; it is filled at once under the same
    // lock, so the rest of the code may dereference table cells without a null test.
    AudioLevelKnobsPtr& knobs = m_entries[indexFor(row, column)];
    if (!knobs) {
        knobs = std::make_shared<AudioLevelKnobs>();
        knobs->setRow(row);
        knobs->setColumn(column);
        knobs->setDefaultLevels();
    }
    return knobs;
}

// Drops one cell if it has gone back to defaults. Setters call it as their last step; the shared
// pointer they hold keeps the cell object alive until they return, even when the table lets go of
// it.
void AudioLevelMatrix::checkToPrune(std::uint64_t index)
{
    const auto found = m_entries.find(index);
    if (found != m_entries.end() && found->second->isDefault()) {
        m_entries.erase(found);
    }
}

void AudioLevelMatrix::checkToPruneAll()
{
    std::erase_if(m_entries, [](const auto& cell) { return cell.second->isDefault(); });
}

// Finds the list through the cell's current gang name, so it must run before that name is changed.
// It leaves the name itself alone; the caller replaces it or discards the cell.
void AudioLevelMatrix::removeFromGang(const AudioLevelKnobsPtr& knobs)
{
    if (!knobs->gang()) {
        return;
    }
    const auto list = m_gangs.find(*knobs->gang());
    if (list == m_gangs.end()) {
        return;
    }
    // Compares pointers, not contents, so another cell with equal levels stays in the gang. A list
    // that becomes empty is removed, because gangs without members would still count in isEqual.
    std::erase(list->second, knobs);
    if (list->second.empty()) {
        m_gangs.erase(list);
    }
}

void AudioLevelMatrix::setGangEntry(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Gang)) {
        return;
    }
    std::optional<QString> gang = entry.gang();
    // An empty name means no gang, so clearing a text field and sending no gang have the same
    // effect.
    if (gang && gang->isEmpty()) {
        gang.reset();
    }
    const AudioLevelKnobsPtr knobs = knobsForWriting(entry.row(), entry.column());
    // The old membership goes first, while the cell still carries the old name. Moving a cell from
    // gang A to gang B therefore erases it from A's list, renames it, then appends it to B's.
    // Setting the same gang again puts the cell at the end of its list, an order that isEqual
    // compares.
    removeFromGang(knobs);
    knobs->setGang(gang);
    if (gang) {
        std::vector<AudioLevelKnobsPtr>& list = m_gangs[*gang];
        // setGangs can install lists that disagree with the cells' own names, so the target list
        // may already hold this cell; a second copy would make it take part twice.
        if (std::find(list.begin(), list.end(), knobs) == list.end()) {
            list.push_back(knobs);
        }
    }
    checkToPrune(indexFor(entry.row(), entry.column()));
}

std::vector<AudioLevelKnobsPtr> AudioLevelMatrix::gangMembers(const QString& gang) const
{
    // A cell can name a gang that has no list (after a table was replaced): no members.
    const auto found = m_gangs.find(gang);
    // Returns a copy of the list, so a caller can walk it even if the gangs change meanwhile; the
    // cells in it are still the matrix's own.
    return found == m_gangs.end() ? std::vector<AudioLevelKnobsPtr>{} : found->second;
}

// The distance is measured in slider positions, not gains. If the scale puts the old level at
// position 0.5 and the new one at 0.6, the result is 0.1, and movedByTravel then takes a member at
// position 0.3 to 0.4.
std::optional<float> AudioLevelMatrix::travelBetween(float from, float to) const
{
    // The matrix refers to the scale weakly, so it may be gone by now; an empty result tells the
    // caller to leave the other gang members untouched.
    const OrvAudioUtilitiesPtr scale = m_utilities.lock();
    if (!scale) {
        return std::nullopt;
    }
    return static_cast<float>(scale->linearToSlider(to, true) - scale->linearToSlider(from, true));
}

// Converts the level to a slider position, adds the travel and converts back, so members at
// different levels may change by different amounts of gain for the same fader movement.
std::optional<float> AudioLevelMatrix::movedByTravel(float level, float delta) const
{
    const OrvAudioUtilitiesPtr scale = m_utilities.lock();
    if (!scale) {
        return std::nullopt;
    }
    const auto position = static_cast<float>(scale->linearToSlider(level, true) + delta);
    return static_cast<float>(scale->sliderToLinear(position, true));
}

void AudioLevelMatrix::setTrimLevelEntry(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Trim)) {
        return;
    }
    const AudioLevelKnobsPtr knobs = knobsForWriting(entry.row(), entry.column());
    // Read before the write below, since the travel is the distance between the old and the new
    // level.
    const float old = knobs->trimLevel();
    knobs->setTrimLevel(entry.level());
    // Ganged faders keep their distances in fader travel. Without a scale there is no
    // travel to share, and the other members stay as they are.
    if (m_honorGangs && knobs->gang()) {
        if (const std::optional<float> delta = travelBetween(old, entry.level())) {
            for (const AudioLevelKnobsPtr& member : gangMembers(*knobs->gang())) {
                // The written cell already has its new trim and must not move twice. Trim travels
                // only to members in row 0, whereas initial levels travel to members in any row.
                if (member != knobs && member->row() == 0) {
                    member->setTrimLevel(*movedByTravel(member->trimLevel(), *delta));
                }
            }
        }
    }
    checkToPrune(indexFor(entry.row(), entry.column()));
}

void AudioLevelMatrix::setInitialLevelEntry(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Initial)) {
        return;
    }
    const AudioLevelKnobsPtr knobs = knobsForWriting(entry.row(), entry.column());
    // Also has to be read before the new level goes in, for the same travel calculation as with
    // trim.
    const float old = knobs->initialLevel();
    knobs->setInitialLevel(entry.level());
    if (m_honorGangs && knobs->gang()) {
        if (const std::optional<float> delta = travelBetween(old, entry.level())) {
            for (const AudioLevelKnobsPtr& member : gangMembers(*knobs->gang())) {
                // Members are changed directly on the cell instead of through this setter, so one
                // member's move does not set off another round of travel.
                if (member != knobs) {
                    member->setInitialLevel(*movedByTravel(member->initialLevel(), *delta));
                }
            }
        }
    }
    checkToPrune(indexFor(entry.row(), entry.column()));
}

void AudioLevelMatrix::setAbsoluteLevelOwner(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::AbsoluteOwner)) {
        return;
    }
    // Not pruned: clearing the owner of a cell that was not stored leaves a default cell
    // for the next pruning.
    knobsForWriting(entry.row(), entry.column())->setAbsoluteLevelOwner(entry.owner());
}

// Locks out other owners by way of the cell: the result is false when the position or level is
// refused, or when the cell does not accept the entry's owner.
bool AudioLevelMatrix::setAbsoluteLevelEntry(const AudioLevelEntry& entry, bool withRelativeReset)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Absolute)) {
        return false;
    }
    const AudioLevelKnobsPtr knobs = knobsForWriting(entry.row(), entry.column());
    // The cancellation comes before the ownership test in the cell, so it happens even when the
    // absolute level itself is then refused.
    if (withRelativeReset) {
        knobs->resetRelativeLevels();
    }
    const bool taken = knobs->setAbsoluteLevelEntry(entry);
    checkToPrune(indexFor(entry.row(), entry.column()));
    return taken;
}

bool AudioLevelMatrix::setRelativeLevelEntry(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Relative)) {
        return false;
    }
    const bool taken = knobsForWriting(entry.row(), entry.column())->setRelativeLevelEntry(entry);
    // A refused entry may have created a cell just to be turned away; pruning removes it again if
    // nothing was stored.
    checkToPrune(indexFor(entry.row(), entry.column()));
    return taken;
}

bool AudioLevelMatrix::setStickyRelativeLevelEntry(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (!acceptsWrite(entry, Write::Sticky)) {
        return false;
    }
    const bool taken = knobsForWriting(entry.row(), entry.column())->setStickyRelativeLevelEntry(entry);
    checkToPrune(indexFor(entry.row(), entry.column()));
    return taken;
}

std::vector<AudioLevelKnobsPtr> AudioLevelMatrix::knobsForGang(const QString& gang) const
{
    const Guard guard(m_lock);
    return gangMembers(gang);
}

std::vector<AudioLevelEntry> AudioLevelMatrix::gangEntries() const
{
    const Guard guard(m_lock);
    std::vector<AudioLevelEntry> result;
    for (const auto& [index, knobs] : m_entries) {
        if (knobs->gang()) {
            AudioLevelEntry entry = cellEntry(knobs->row(), knobs->column(), AudioLevelEntry::gangKey());
            entry.setGang(knobs->gang());
            // The table index goes along as user data, in the unsigned 64-bit type that QVariant
            // knows, so a receiver can identify the cell without computing the index.
            entry.setUserData(QVariant::fromValue(static_cast<qulonglong>(index)));
            result.push_back(std::move(entry));
        }
    }
    return result;
}

// Deep copies: the receiver may change the cells without affecting this matrix. The lock covers
// the whole walk, so the copies belong to one moment.
AudioLevelMatrix::Entries AudioLevelMatrix::entries() const
{
    const Guard guard(m_lock);
    Entries copies;
    for (const auto& [index, knobs] : m_entries) {
        copies.emplace(index, knobs->copy());
    }
    return copies;
}

// Only the table is copied; its cells are shared with the matrix, so later writes to them show
// through. It is cheaper than entries and fits callers that only read.
AudioLevelMatrix::Entries AudioLevelMatrix::entriesSnapshot() const
{
    const Guard guard(m_lock);
    return m_entries;
}

AudioLevelMatrix::Gangs AudioLevelMatrix::gangs() const
{
    const Guard guard(m_lock);
    return m_gangs;
}

// Replaces the table as given, without touching the gang lists. The indexes must fit this matrix's
// column count, and setGangs should follow if the new cells belong to gangs.
void AudioLevelMatrix::setEntries(Entries entries)
{
    const Guard guard(m_lock);
    m_entries = std::move(entries);
}

void AudioLevelMatrix::setGangs(Gangs gangs)
{
    const Guard guard(m_lock);
    m_gangs = std::move(gangs);
}

// Gives the gain that is really applied. An absent cell or a position outside the matrix is
// silent. Everything is read in one locked block, so level, cap, mutes and solos belong together,
// and the arithmetic follows without the lock.
float AudioLevelMatrix::volumeAtRow(std::uint64_t row, std::uint64_t column) const
{
    float volume = 0.0F;
    float maximum = 0.0F;
    bool muted = false;
    bool unsoloed = false;
    {
        const Guard guard(m_lock);
        if (row >= m_rows || column >= m_columns) {
            return 0.0F;
        }
        if (const AudioLevelKnobsPtr knobs = storedKnobs(row, column)) {
            volume = knobs->volume();
        }
        maximum = m_maxVolume;
        // Mutes and solos act on the main level of a column, and on the master only when
        // it is the one column.
        if (row == 0 && (column != 0 || m_columns == 1)) {
            muted = m_muteChannels && m_muteChannels->contains(column);
            // No solo set and an empty one both mean that nothing is soloed. With solos {2},
            // columns 1 and 3 fall silent and column 2 keeps its level unless it is also muted.
            unsoloed = m_soloChannels && !m_soloChannels->empty() && !m_soloChannels->contains(column);
        }
    }
    // Row 0 may go up to the matrix's maximum, other rows only to unity gain. With a maximum of 2,
    // a product of 2.5 becomes 2 in row 0 and 1 in row 3.
    if (row == 0) {
        volume = std::min(maximum, volume);
    } else {
        volume = std::min(1.0F, volume);
    }
    return muted || unsoloed ? 0.0F : volume;
}

// Compares what volumeAtRow returns on both sides, so caps, mutes and solos count, as does the
// number of stored cells. The float comparison is exact.
bool AudioLevelMatrix::hasSameVolumesAs(const AudioLevelMatrix& other) const
{
    const Guard guard(m_lock);
    if (m_rows != other.rows() || m_columns != other.columns() ||
        m_entries.size() != other.entriesSnapshot().size()) {
        return false;
    }
    return std::all_of(m_entries.begin(), m_entries.end(), [this, &other](const auto& cell) {
        const AudioLevelKnobs& knobs = *cell.second;
        return volumeAtRow(knobs.row(), knobs.column()) == other.volumeAtRow(knobs.row(), knobs.column());
    });
}

void AudioLevelMatrix::reset()
{
    const Guard guard(m_lock);
    for (const auto& [index, knobs] : m_entries) {
        knobs->reset();
    }
    // Cells that existed only for the running cues hold nothing after the reset and leave the
    // table here. Pruning waits until the loop is over, since erasing inside it would invalidate
    // the iteration.
    checkToPruneAll();
}

bool AudioLevelMatrix::honorGangs() const
{
    const Guard guard(m_lock);
    return m_honorGangs;
}

void AudioLevelMatrix::setHonorGangs(bool honor)
{
    const Guard guard(m_lock);
    m_honorGangs = honor;
}

float AudioLevelMatrix::maxVolume() const
{
    const Guard guard(m_lock);
    return m_maxVolume;
}

void AudioLevelMatrix::setMaxVolume(float volume)
{
    const Guard guard(m_lock);
    m_maxVolume = volume;
}

std::optional<AudioLevelMatrix::Channels> AudioLevelMatrix::muteChannels() const
{
    const Guard guard(m_lock);
    return m_muteChannels;
}

void AudioLevelMatrix::setMuteChannels(std::optional<Channels> channels)
{
    const Guard guard(m_lock);
    m_muteChannels = std::move(channels);
}

std::optional<AudioLevelMatrix::Channels> AudioLevelMatrix::soloChannels() const
{
    const Guard guard(m_lock);
    return m_soloChannels;
}

void AudioLevelMatrix::setSoloChannels(std::optional<Channels> channels)
{
    const Guard guard(m_lock);
    m_soloChannels = std::move(channels);
}

OrvAudioUtilitiesPtr AudioLevelMatrix::utilities() const
{
    const Guard guard(m_lock);
    // Null once the scale's owner has released it.
    return m_utilities.lock();
}

void AudioLevelMatrix::setUtilities(const OrvAudioUtilitiesPtr& utilities)
{
    const Guard guard(m_lock);
    // Kept as a weak reference: the matrix does not keep the scale alive, and without one gang
    // travel stops and the dB lists for OSC come back empty.
    m_utilities = utilities;
}

QString AudioLevelMatrix::name() const
{
    const Guard guard(m_lock);
    return m_name;
}

void AudioLevelMatrix::setName(const QString& name)
{
    const Guard guard(m_lock);
    m_name = name;
}

QString AudioLevelMatrix::v4LegacyName() const
{
    const Guard guard(m_lock);
    return m_v4LegacyName;
}

void AudioLevelMatrix::setV4LegacyName(const QString& name)
{
    const Guard guard(m_lock);
    m_v4LegacyName = name;
}

// ---- Presets and copies

void AudioLevelMatrix::setAllInitialLevelsToSilent()
{
    const Guard guard(m_lock);
    for (const auto& [index, knobs] : m_entries) {
        knobs->setInitialLevel(0.0F);
    }
    checkToPruneAll();
}

void AudioLevelMatrix::setInitialLevelsToSilentUpToRow(std::uint64_t row, std::uint64_t column)
{
    const Guard guard(m_lock);
    // The sizes are unsigned, so taking 1 from 0 below would wrap round to the largest number and
    // remove the bound.
    if (m_rows == 0 || m_columns == 0) {
        return;
    }
    // Both bounds are inclusive and are cut to the matrix: row 10 in a matrix of 4 rows becomes
    // row 3.
    const std::uint64_t lastRow = std::min(row, m_rows - 1);
    const std::uint64_t lastColumn = std::min(column, m_columns - 1);
    for (const auto& [index, knobs] : m_entries) {
        if (knobs->row() <= lastRow && knobs->column() <= lastColumn) {
            knobs->setInitialLevel(0.0F);
        }
    }
    checkToPruneAll();
}

void AudioLevelMatrix::setInitialLevelCrosspointsToSilentUpToRow(std::uint64_t row, std::uint64_t column)
{
    const Guard guard(m_lock);
    const std::uint64_t lastRow = std::min(row, m_rows);
    const std::uint64_t lastColumn = std::min(column, m_columns);
    for (const auto& [index, knobs] : m_entries) {
        // Row 0 and column 0 hold the main levels and are spared. A call with 2 and 2 silences
        // [1,1], [1,2], [2,1] and [2,2] only.
        if (knobs->row() >= 1 && knobs->column() >= 1 && knobs->row() <= lastRow && knobs->column() <= lastColumn) {
            knobs->setInitialLevel(0.0F);
        }
    }
    checkToPruneAll();
}

void AudioLevelMatrix::writeInitialLevel(std::uint64_t row, std::uint64_t column, float level)
{
    // Goes through the public setter to get the position check, the finite test and pruning. Gang
    // travel applies too, so bulk callers with ganged cells wrap it in withoutGangTravel.
    setInitialLevelEntry(cellEntry(row, column, AudioLevelEntry::initialLevelKey(), level));
}

void AudioLevelMatrix::setInitialLevelCrosspointsToOneToOneUpToRow(std::uint64_t row, std::uint64_t column)
{
    const Guard guard(m_lock);
    if (m_rows == 0 || m_columns == 0) {
        return;
    }
    const std::uint64_t lastRow = std::min(row, m_rows - 1);
    const std::uint64_t lastColumn = std::min(column, m_columns - 1);
    // Clears the crosspoints off the diagonal; the loop below writes only the diagonal itself.
    setInitialLevelCrosspointsToSilentUpToRow(lastRow, lastColumn);
    // With travel on, writing one ganged cell would also shift its partners, including those this
    // loop has already set.
    withoutGangTravel(*this, [&] {
        // The diagonal ends at the shorter side: with last row 2 and last column 5, only [1,1] and
        // [2,2] are opened.
        for (std::uint64_t i = 1; i <= std::min(lastRow, lastColumn); ++i) {
            writeInitialLevel(i, i, 1.0F);
        }
    });
}

// Results in open mains and a one-to-one diagonal. In a 3 by 3 matrix, row 0, column 0, [1,1] and
// [2,2] end at 1, while [1,2] and [2,1] end at 0.
void AudioLevelMatrix::setInitialLevelsToDefaultUpToRow(std::uint64_t row, std::uint64_t column)
{
    const Guard guard(m_lock);
    if (m_rows == 0 || m_columns == 0) {
        return;
    }
    const std::uint64_t lastRow = std::min(row, m_rows - 1);
    const std::uint64_t lastColumn = std::min(column, m_columns - 1);
    setInitialLevelsToSilentUpToRow(lastRow, lastColumn);
    setInitialLevelCrosspointsToOneToOneUpToRow(lastRow, lastColumn);
    withoutGangTravel(*this, [&] {
        for (std::uint64_t j = 0; j <= lastColumn; ++j) {
            writeInitialLevel(0, j, 1.0F);
        }
        // Starts at row 1 because the loop above has already written [0,0].
        for (std::uint64_t i = 1; i <= lastRow; ++i) {
            writeInitialLevel(i, 0, 1.0F);
        }
    });
}

void AudioLevelMatrix::setLevelsFromLevels(const AudioLevelMatrix& other)
{
    // Taken before this matrix locks itself, so it does not hold its own lock while waiting for
    // the other's. These are deep copies, so the two matrices share no cells afterwards; their
    // indexes fit this table only if both have the same column count.
    const Entries copies = other.entries();
    const Guard guard(m_lock);
    m_entries = copies;
    // The copied cells keep their gang names, but belong to no gang until gangs are set.
    m_gangs.clear();
}

void AudioLevelMatrix::setInitialLevelsFromLevels(const AudioLevelMatrix& other)
{
    const Entries theirs = other.entriesSnapshot();
    const Guard guard(m_lock);
    withoutGangTravel(*this, [&] {
        // Cells the other matrix does not store count as silent there, so everything is silenced
        // before its levels are written. Setting the cells directly neither moves gangs nor prunes
        // the table during the walk.
        for (const auto& [index, knobs] : m_entries) {
            knobs->setInitialLevel(0.0F);
        }
        for (const auto& [index, knobs] : theirs) {
            // Positions that do not exist in this matrix are logged and skipped by the setter, so
            // the two sizes may differ.
            writeInitialLevel(knobs->row(), knobs->column(), knobs->initialLevel());
        }
    });
    checkToPruneAll();
}

void AudioLevelMatrix::setTrimFromLevels(const AudioLevelMatrix& other)
{
    const Entries theirs = other.entriesSnapshot();
    const Guard guard(m_lock);
    withoutGangTravel(*this, [&] {
        // Unity is the trim of a cell that is not stored, so cells missing from the other matrix
        // end at 1.
        for (const auto& [index, knobs] : m_entries) {
            knobs->setTrimLevel(1.0F);
        }
        for (const auto& [index, knobs] : theirs) {
            setTrimLevelEntry(cellEntry(knobs->row(), knobs->column(), AudioLevelEntry::trimLevelKey(),
                                        knobs->trimLevel()));
        }
    });
    checkToPruneAll();
}

void AudioLevelMatrix::setGangsFromLevels(const AudioLevelMatrix& other)
{
    const Entries theirs = other.entriesSnapshot();
    const Guard guard(m_lock);
    // Walks a copy of the table because setGangEntry can prune the cell it just handled, which
    // would break an iteration over the table itself.
    const Entries mine = m_entries;
    for (const auto& [index, knobs] : mine) {
        // An entry without a gang takes the cell out of its present gang, so no old membership is
        // left when the new ones are written.
        setGangEntry(cellEntry(knobs->row(), knobs->column(), AudioLevelEntry::gangKey()));
    }
    for (const auto& [index, knobs] : theirs) {
        AudioLevelEntry entry = cellEntry(knobs->row(), knobs->column(), AudioLevelEntry::gangKey());
        entry.setGang(knobs->gang());
        setGangEntry(entry);
    }
    checkToPruneAll();
}

void AudioLevelMatrix::removeAllGangs()
{
    const Guard guard(m_lock);
    m_gangs.clear();
    // Names and lists are cleared together; a cell that kept its name would still look ganged to
    // gangEntries.
    for (const auto& [index, knobs] : m_entries) {
        knobs->setGang(std::nullopt);
    }
}

// ---- Structure edits

template <typename Place>
void AudioLevelMatrix::rebuildTable(std::uint64_t newColumns, Place place)
{
    // Places each cell anew under an index computed with the new column count. With 3 columns,
    // cell [2,1] has index 7; after a column is inserted at 1 it is [2,2] of 4 columns, with index
    // 10.
    Entries rebuilt;
    for (const auto& [index, knobs] : m_entries) {
        std::uint64_t row = knobs->row();
        std::uint64_t column = knobs->column();
        // The callback changes the position in place and returns false for a cell to be dropped.
        // It must send different cells to different positions, since emplace would keep just the
        // first of two that collide.
        if (!place(row, column)) {
            // Without this the gang list would keep a deleted cell alive and go on moving it with
            // the others.
            removeFromGang(knobs);
            continue;
        }
        // The cell objects are reused, so gang lists see the new position without being rebuilt.
        knobs->setRow(row);
        knobs->setColumn(column);
        rebuilt.emplace(row * newColumns + column, knobs);
    }
    m_entries = std::move(rebuilt);
}

namespace {

// The new position of a line when the line `from` moves to `to` and the lines between
// close up.
std::uint64_t movedLine(std::uint64_t line, std::uint64_t from, std::uint64_t to)
{
    if (line == from) {
        return to;
    }
    if (from < to && line > from && line <= to) {
        return line - 1;
    }
    if (from > to && line >= to && line < from) {
        return line + 1;
    }
    return line;
}

}  // namespace

void AudioLevelMatrix::insertNewLevelsAtRow(std::uint64_t row)
{
    const Guard guard(m_lock);
    ++m_rows;
    rebuildTable(m_columns, [row](std::uint64_t& r, std::uint64_t&) {
        // Cells at the insertion point and below shift by one; the new row gets no cells and so
        // reads as default.
        r += r >= row ? 1 : 0;
        return true;
    });
}

void AudioLevelMatrix::deleteLevelsForRow(std::uint64_t row)
{
    const Guard guard(m_lock);
    // Keeps the unsigned count from wrapping below zero.
    if (m_rows == 0) {
        return;
    }
    --m_rows;
    rebuildTable(m_columns, [row](std::uint64_t& r, std::uint64_t&) {
        if (r == row) {
            return false;
        }
        // The rows after the deleted one close the gap: when row 2 goes, row 3 becomes row 2.
        r -= r > row ? 1 : 0;
        return true;
    });
}

void AudioLevelMatrix::moveLevelsFromRow(std::uint64_t from, std::uint64_t to)
{
    const Guard guard(m_lock);
    if (from == to) {
        return;
    }
    // A move leaves the column count as it was, but the rows are part of each index, so the table
    // is still rebuilt.
    rebuildTable(m_columns, [from, to](std::uint64_t& r, std::uint64_t&) {
        r = movedLine(r, from, to);
        return true;
    });
}

void AudioLevelMatrix::insertNewLevelsAtColumn(std::uint64_t column)
{
    const Guard guard(m_lock);
    // Must precede the rebuild, which takes the new column count as the factor for each cell's
    // index.
    ++m_columns;
    rebuildTable(m_columns, [column](std::uint64_t&, std::uint64_t& c) {
        c += c >= column ? 1 : 0;
        return true;
    });
}

void AudioLevelMatrix::deleteLevelsForColumn(std::uint64_t column)
{
    const Guard guard(m_lock);
    if (m_columns == 0) {
        return;
    }
    // Lowered first for the same reason: the rebuilt indexes have to use the narrower width that
    // later lookups will use.
    --m_columns;
    rebuildTable(m_columns, [column](std::uint64_t&, std::uint64_t& c) {
        if (c == column) {
            return false;
        }
        c -= c > column ? 1 : 0;
        return true;
    });
}

void AudioLevelMatrix::moveLevelsFromColumn(std::uint64_t from, std::uint64_t to)
{
    const Guard guard(m_lock);
    if (from == to) {
        return;
    }
    rebuildTable(m_columns, [from, to](std::uint64_t&, std::uint64_t& c) {
        c = movedLine(c, from, to);
        return true;
    });
}

// ---- Routing

bool AudioLevelMatrix::columnRoutesAnyAudioInRows(std::uint64_t column, std::uint64_t rows,
                                                  const AudioLevelMatrix& inputLevels) const
{
    const Guard guard(m_lock);
    // Written as a negated comparison so that a volume that is not a number also counts as silent.
    if (!(volumeAtRow(0, column) > 0.0F)) {
        return false;
    }
    for (std::uint64_t row = 1; row <= rows; ++row) {
        // A row reaches the column only if its crosspoint is open here and its main level, column
        // 0 of the input matrix, is open too. Rows beyond either matrix read as silent, so a large
        // row count does no harm.
        if (volumeAtRow(row, column) > 0.0F && inputLevels.volumeAtRow(row, 0) > 0.0F) {
            return true;
        }
    }
    return false;
}

bool AudioLevelMatrix::routesAnyAudioInRows(std::uint64_t rows, std::uint64_t columns, bool respectingMain,
                                            const AudioLevelMatrix* alternateInputMains) const
{
    const Guard guard(m_lock);
    // A silent master at [0,0] settles the question at once, but only if the caller wants it to
    // count.
    if (respectingMain && volumeAtRow(0, 0) == 0.0F) {
        return false;
    }
    // Without alternate input mains, this matrix's own column 0 supplies them. The columns below
    // start at 1 because column 0 is no output.
    const AudioLevelMatrix& inputs = alternateInputMains != nullptr ? *alternateInputMains : *this;
    for (std::uint64_t column = 1; column <= columns; ++column) {
        if (columnRoutesAnyAudioInRows(column, rows, inputs)) {
            return true;
        }
    }
    return false;
}

// ---- OSC forms

QVariantList AudioLevelMatrix::sliderLevelsForOscWithColumns(std::uint64_t columns, bool live) const
{
    const Guard guard(m_lock);
    const OrvAudioUtilitiesPtr scale = m_utilities.lock();
    QVariantList levels;
    if (!scale) {
        return levels;
    }
    for (std::uint64_t column = 0; column < columns; ++column) {
        // Live asks for what the running cues make of the cell, otherwise the programmed level is
        // sent. Columns beyond the matrix yield level 0 converted to dB, so the list has the
        // requested length.
        const AudioLevelEntry cell =
            live ? compoundLevelEntryAtRow(0, column) : initialLevelEntryAtRow(0, column);
        levels.append(scale->linearToDb(cell.level()));
    }
    return levels;
}

QVariantList AudioLevelMatrix::levelsForOscWithRows(std::uint64_t rows, std::uint64_t columns, bool live) const
{
    const Guard guard(m_lock);
    const OrvAudioUtilitiesPtr scale = m_utilities.lock();
    if (!scale) {
        // Without a scale the result still has the nested shape, one empty row, unlike the flat
        // lists, which come back empty.
        return QVariantList{QVariant(QVariantList{})};
    }
    QVariantList levels;
    for (std::uint64_t row = 0; row < rows; ++row) {
        QVariantList line;
        for (std::uint64_t column = 0; column < columns; ++column) {
            const AudioLevelEntry cell =
                live ? compoundLevelEntryAtRow(row, column) : initialLevelEntryAtRow(row, column);
            line.append(scale->linearToDb(cell.level()));
        }
        // Wrapped in a QVariant so that the row is added as one nested element; appending the list
        // directly would join its values to the outer list.
        levels.append(QVariant(line));
    }
    return levels;
}

QVariantList AudioLevelMatrix::objectLevelsForOscWithRows(std::uint64_t rows, bool live) const
{
    const Guard guard(m_lock);
    const OrvAudioUtilitiesPtr scale = m_utilities.lock();
    QVariantList levels;
    if (!scale) {
        return levels;
    }
    for (std::uint64_t row = 0; row < rows; ++row) {
        // Column 0 holds the main level of each row, so this is the first column of the matrix as
        // a flat list.
        const AudioLevelEntry cell = live ? compoundLevelEntryAtRow(row, 0) : initialLevelEntryAtRow(row, 0);
        levels.append(static_cast<float>(scale->linearToDb(cell.level())));
    }
    return levels;
}

QVariantList AudioLevelMatrix::filterPassthroughsForOscWithColumns(std::uint64_t columns) const
{
    const Guard guard(m_lock);
    QVariantList passthroughs;
    // Column 0, the master, has no passthrough, so the list's first value belongs to column 1.
    // levelsFromOscFilterPassthroughs applies the same offset in reverse.
    for (std::uint64_t column = 1; column <= columns; ++column) {
        passthroughs.append(OrvFilterLine::passthroughForAttenuationLevel(initialLevelEntryAtRow(0, column).level()));
    }
    return passthroughs;
}

namespace {

// OSC lists come from the network: anything but numbers is refused as a whole rather
// than read as some level.
bool allNumbers(const QVariantList& values, const char* reader)
{
    // An empty list passes, and the readers then build a matrix without cells.
    for (const QVariant& value : values) {
        if (!OrvDescription::isNumber(value)) {
            TLog::error(QStringLiteral("%1: a level list holds %2, not a number.")
                            .arg(QLatin1String(reader), QString::fromLatin1(value.typeName())));
            return false;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<AudioLevelMatrix> AudioLevelMatrix::levelsFromOscSliderLevels(const QVariantList& levels,
                                                                              double minVolumeDb)
{
    if (!allNumbers(levels, "levelsFromOscSliderLevels")) {
        return nullptr;
    }
    // A scale made just for this conversion, set to the sender's lowest dB value. The returned
    // matrix keeps no reference to it, so the caller must set utilities before asking for dB
    // lists.
    OrvAudioUtilities scale;
    scale.setMinVolumeDb(minVolumeDb);
    auto matrix = std::make_shared<AudioLevelMatrix>(1, static_cast<std::uint64_t>(levels.size()));
    for (qsizetype j = 0; j < levels.size(); ++j) {
        matrix->writeInitialLevel(0, static_cast<std::uint64_t>(j),
                                  static_cast<float>(scale.dbToLinear(levels[j].toDouble())));
    }
    return matrix;
}

std::shared_ptr<AudioLevelMatrix> AudioLevelMatrix::levelsFromOscLevels(const QVariantList& levels, double minVolumeDb)
{
    for (const QVariant& line : levels) {
        // All rows are checked before the matrix is built, so one bad row refuses the whole
        // message and no partly filled matrix gets out.
        if (line.metaType().id() != QMetaType::QVariantList || !allNumbers(line.toList(), "levelsFromOscLevels")) {
            if (line.metaType().id() != QMetaType::QVariantList) {
                TLog::error(QStringLiteral("levelsFromOscLevels: a level list holds %1, not a list of levels.")
                                .arg(QString::fromLatin1(line.typeName())));
            }
            return nullptr;
        }
    }
    OrvAudioUtilities scale;
    scale.setMinVolumeDb(minVolumeDb);
    // The first row decides the width. With rows of 3, 5 and 2 values the matrix has 3 columns:
    // the second row loses its last two values, and the third leaves its last cell at the default.
    const std::uint64_t columns = levels.isEmpty() ? 0 : static_cast<std::uint64_t>(levels.front().toList().size());
    auto matrix = std::make_shared<AudioLevelMatrix>(static_cast<std::uint64_t>(levels.size()), columns);
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const QVariantList line = levels[i].toList();
        for (qsizetype j = 0; j < line.size() && static_cast<std::uint64_t>(j) < columns; ++j) {
            matrix->writeInitialLevel(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j),
                                      static_cast<float>(scale.dbToLinear(line[j].toDouble())));
        }
    }
    return matrix;
}

std::shared_ptr<AudioLevelMatrix> AudioLevelMatrix::levelsFromOscFilterPassthroughs(const QVariantList& passthroughs)
{
    if (!allNumbers(passthroughs, "levelsFromOscFilterPassthroughs")) {
        return nullptr;
    }
    // One column more than there are values, because column 0 is kept for the master and gets no
    // level here. Three passthroughs give 4 columns and fill 1 to 3.
    auto matrix = std::make_shared<AudioLevelMatrix>(1, static_cast<std::uint64_t>(passthroughs.size()) + 1);
    for (qsizetype j = 0; j < passthroughs.size(); ++j) {
        matrix->writeInitialLevel(0, static_cast<std::uint64_t>(j) + 1,
                                  OrvFilterLine::attenuationLevelForPassthrough(passthroughs[j].toBool()));
    }
    return matrix;
}

// ---- Identity and archive

std::shared_ptr<AudioLevelMatrix> AudioLevelMatrix::copy() const
{
    const Guard guard(m_lock);
    auto copied = std::make_shared<AudioLevelMatrix>(m_rows, m_columns);
    for (const auto& [index, knobs] : m_entries) {
        // The gang lists must hold the same cell objects as the new table, so each copy goes to
        // both places instead of the old lists being copied over.
        const AudioLevelKnobsPtr cell = knobs->copy();
        copied->m_entries.emplace(index, cell);
        if (cell->gang()) {
            copied->m_gangs[*cell->gang()].push_back(cell);
        }
    }
    // Settings are carried over too, and the scale is shared by weak reference. Names, mutes and
    // solos are not, so a caller that needs them has to set them on the copy.
    copied->m_honorGangs = m_honorGangs;
    copied->m_maxVolume = m_maxVolume;
    copied->m_utilities = m_utilities;
    return copied;
}

// Compares size, stored cells and gang lists, with cells judged by their programmed state. Names,
// cap, mutes, solos and the honor-gangs flag play no part, nor does the order of calls by running
// cues.
bool AudioLevelMatrix::isEqual(const AudioLevelMatrix& other) const
{
    if (&other == this) {
        return true;
    }
    const Guard guard(m_lock);
    const Entries theirEntries = other.entriesSnapshot();
    const Gangs theirGangs = other.gangs();
    // The equal sizes tested here also protect the loops below, which advance both iterators but
    // check only one for its end.
    if (m_rows != other.rows() || m_columns != other.columns() || m_entries.size() != theirEntries.size() ||
        m_gangs.size() != theirGangs.size()) {
        return false;
    }
    const auto sameCells = [](const AudioLevelKnobsPtr& a, const AudioLevelKnobsPtr& b) { return a->isEqual(*b); };
    for (auto mine = m_entries.begin(), theirs = theirEntries.begin(); mine != m_entries.end(); ++mine, ++theirs) {
        if (mine->first != theirs->first || !sameCells(mine->second, theirs->second)) {
            return false;
        }
    }
    for (auto mine = m_gangs.begin(), theirs = theirGangs.begin(); mine != m_gangs.end(); ++mine, ++theirs) {
        if (mine->first != theirs->first ||
            !std::equal(mine->second.begin(), mine->second.end(), theirs->second.begin(), theirs->second.end(),
                        sameCells)) {
            return false;
        }
    }
    return true;
}

QString AudioLevelMatrix::description() const
{
    const Guard guard(m_lock);
    QStringList cells;
    for (const auto& [index, knobs] : m_entries) {
        cells.append(QStringLiteral("%1 = %2").arg(index).arg(knobs->description()));
    }
    QStringList gangs;
    for (const auto& [name, members] : m_gangs) {
        gangs.append(QStringLiteral("%1 = %2 cells").arg(name).arg(members.size()));
    }
    return QStringLiteral("<AudioLevelMatrix: rows=%1, columns=%2, entries={%3} gangs={%4}>")
        .arg(m_rows)
        .arg(m_columns)
        .arg(cells.join(QStringLiteral("; ")), gangs.join(QStringLiteral("; ")));
}

QString AudioLevelMatrix::archiveClassName()
{
    return QStringLiteral("AudioLevelMatrix");
}

void AudioLevelMatrix::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    const Guard guard(m_lock);
    coder.encodeInt64(static_cast<std::int64_t>(m_rows), rowsKey);
    coder.encodeInt64(static_cast<std::int64_t>(m_columns), columnsKey);
    QVariantMap cells;
    for (const auto& [index, knobs] : m_entries) {
        // The decimal index is the map's key. It is informative only, since initWithCoder places a
        // cell by its own row and column.
        cells.insert(QString::number(index), QVariant::fromValue(OrvCodingPtr(knobs)));
    }
    coder.encodeObject(cells, entriesKey);
    QVariantMap gangs;
    for (const auto& [name, members] : m_gangs) {
        QVariantList list;
        for (const AudioLevelKnobsPtr& knobs : members) {
            // The same cell objects appear under both keys. initWithCoder accepts a gang member
            // only if it is identical to the table's cell, so the archive has to preserve that the
            // two references are one object.
            list.append(QVariant::fromValue(OrvCodingPtr(knobs)));
        }
        gangs.insert(name, list);
    }
    coder.encodeObject(gangs, gangsKey);
}

std::shared_ptr<AudioLevelMatrix> AudioLevelMatrix::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const std::int64_t rows = coder.decodeInt64(rowsKey);
    const std::int64_t columns = coder.decodeInt64(columnsKey);
    const QString knobsClass = orvArchiveClassName<AudioLevelKnobs>();
    const QVariant cells = coder.decodeObjectOfClasses(
        {QStringLiteral("NSMutableDictionary"), knobsClass, QStringLiteral("NSNumber")}, entriesKey);
    const QVariant gangs =
        coder.decodeObjectOfClasses({QStringLiteral("NSMutableDictionary"), QStringLiteral("NSMutableArray"),
                                     knobsClass, QStringLiteral("NSNumber"), QStringLiteral("NSString")},
                                    gangsKey);
    const QString legacyName = coder.decodeString(legacyNameKey);
    // Tested after all reads and before any value is used, so a failed read produces no half-built
    // matrix.
    if (coder.hasError()) {
        return nullptr;
    }
    // Negative values are excluded before the casts, which would turn them into huge sizes. With
    // both sides at the limit of 2^31 the highest index is 2^62 - 1, which fits in 64 bits.
    if (rows < 0 || columns < 0 || static_cast<std::uint64_t>(rows) > largestDimension ||
        static_cast<std::uint64_t>(columns) > largestDimension) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("a level matrix of %1 x %2 cells is out of range").arg(rows).arg(columns));
        return nullptr;
    }
    auto matrix = std::make_shared<AudioLevelMatrix>(static_cast<std::uint64_t>(rows),
                                                     static_cast<std::uint64_t>(columns));
    matrix->m_v4LegacyName = legacyName;
    // Each cell goes where its own position says; a cell outside the matrix is left out
    // rather than stored where no row or column reaches it.
    const QVariantMap table = cells.toMap();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const AudioLevelKnobsPtr knobs = orvObjectCast<AudioLevelKnobs>(it.value());
        if (!knobs) {
            continue;
        }
        if (knobs->row() >= matrix->m_rows || knobs->column() >= matrix->m_columns) {
            TLog::error(QStringLiteral("AudioLevelMatrix: left out a stored cell at [%1,%2] outside of matrix size %3x%4.")
                            .arg(knobs->row())
                            .arg(knobs->column())
                            .arg(matrix->m_rows)
                            .arg(matrix->m_columns));
            continue;
        }
        // If two stored cells claim the same position, the later one replaces the earlier, and the
        // identity test below then keeps the replaced one out of the gang lists.
        matrix->m_entries[matrix->indexFor(knobs->row(), knobs->column())] = knobs;
    }
    // The gang lists hold the table's own cells; anything else in them is dropped.
    const QVariantMap lists = gangs.toMap();
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        std::vector<AudioLevelKnobsPtr> members;
        for (const QVariant& member : it.value().toList()) {
            const AudioLevelKnobsPtr knobs = orvObjectCast<AudioLevelKnobs>(member);
            // This compares pointers: a member that merely equals the table's cell would be a
            // separate object, and gang travel would change it without any effect on the matrix.
            // Repeated members are dropped so that none moves twice.
            if (knobs && matrix->storedKnobs(knobs->row(), knobs->column()) == knobs &&
                std::find(members.begin(), members.end(), knobs) == members.end()) {
                members.push_back(knobs);
            }
        }
        // A gang whose members were all dropped gets no list, matching removeFromGang, which does
        // not leave empty lists behind either.
        if (!members.empty()) {
            matrix->m_gangs[it.key()] = std::move(members);
        }
    }
    return matrix;
}
