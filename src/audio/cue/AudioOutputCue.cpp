/*
 * Connects a cue to its output patch, level matrix, mute and solo sets, input names and audio map,
 * and describes these as properties that can be read and written by key. Property writes are
 * converted from QVariant and then go through the cue's setters, so a restored or pasted value has
 * the same side effects as a direct call. Most setters here store the value first, then report the
 * state key, then recompute what depends on it. The level matrix is normally replaced by an edited
 * copy, with a lock around the pointer, so a reader that already holds the old matrix can go on
 * using it.
 */
#include "audio/cue/AudioOutputCue.h"

#include "audio/cue/AudioCueValues.h"
#include "audio/cue/CueLevelHelpers.h"
#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CuePropertyBuilders.h"
#include "log/TLog.h"
#include "state/StateUndoDescriptor.h"

#include <QHash>

using namespace AudioCueValues;

// --- Output patch ----------------------------------------------------------------------------

AudioCueOutputSettingsPtr AudioOutputCue::audioSettings() const { return AudioCueOutputSettingsLookup::forWorkspace(workspace()); }

// Looks the patch up by its ID on each call and keeps no pointer to it. Returns null for NDI
// output, for missing settings, and for an empty ID.
AudioCueOutputPatchPtr AudioOutputCue::audioOutputPatch() const
{
    if (isUsingNDIAudioOutput()) {
        return nullptr;
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    if (!settings || m_audioOutputPatchID.isEmpty()) {
        return nullptr;
    }
    return settings->outputPatchWithUniqueID(m_audioOutputPatchID);
}

void AudioOutputCue::setAudioOutputPatch(const AudioCueOutputPatchPtr& patch)
{
    setAudioOutputPatchID(patch ? patch->uniqueID() : QString(QLatin1String("")));
}

void AudioOutputCue::setAudioOutputPatchID(const QString& uniqueID)
{
    // A null string is exchanged for a non-null one before the comparison, so this setter does not
    // store a null ID.
    const QString value = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    if (value == m_audioOutputPatchID) {
        return;
    }
    // The new ID must be stored before the calls below, because
    // updateLastSeenAudioOutputPatchInfo() resolves the patch from it.
    m_audioOutputPatchID = value;
    stateKeyDidChange(QStringLiteral("audioOutputPatchID"));
    outputPatchIDDidChange();
    updateLastSeenAudioOutputPatchInfo();
    warningsNeedRefresh();
}

// Has three outcomes: a patch that is found refreshes the info, an empty or NDI ID clears it, and
// an ID that finds no patch leaves the old info, so the absent patch can still be described.
void AudioOutputCue::updateLastSeenAudioOutputPatchInfo()
{
    if (const AudioCueOutputPatchPtr patch = audioOutputPatch()) {
        m_lastSeenAudioOutputPatchInfo = patch->infoForPlaceholderMenuItem();
    } else if (m_audioOutputPatchID.isEmpty() || m_audioOutputPatchID == QStringLiteral("ndi-output")) {
        m_lastSeenAudioOutputPatchInfo.clear();
    }
}

AudioCueOutputPatchPtr AudioOutputCue::playingOutputPatch() const
{
    const AudioCueOutputSettingsPtr settings = audioSettings();
    // Only behavior 2 diverts an auditioning cue. The audition patch is then returned as it is,
    // with no fallback to the cue's own patch when it is null.
    if (isAuditioningForOutput() && settings && settings->auditionBehaviorForAudio() == 2) {
        return settings->auditionOutputPatch();
    }
    return audioOutputPatch();
}

std::uint32_t AudioOutputCue::cueOutputChannels() const
{
    // Counts the channels of the assigned patch, not of playingOutputPatch(), so auditioning does
    // not change the number. Zero means no patch.
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    return patch ? patch->cueOutputChannels() : 0;
}

bool AudioOutputCue::avoidingStateUpdate() const
{
    // Only the presence of a value counts, not what it holds.
    return OrvEnvironment::objectForKey(QStringLiteral("TovraAvoidStateUpdate")).isValid();
}

// --- State ---------------------------------------------------------------------------------

QString AudioOutputCue::canonicalStateKeyForKey(const QString& key) const
{
    // Translates the short names to the keys under which state and undo know these values; the
    // undo table below lists "effectsForState", not "effects".
    if (key == QStringLiteral("effects")) {
        return QStringLiteral("effectsForState");
    }
    if (key == QStringLiteral("audioMapID")) {
        return QStringLiteral("audioMapIDForState");
    }
    return Cue::canonicalStateKeyForKey(key);
}

std::shared_ptr<StateUndoDescriptor> AudioOutputCue::undoDescriptorForStateKey(const QString& key) const
{
    // Built once, on first use, and consulted before the base class, so a name given here wins
    // over one from Cue.
    static const UndoNames names = {
        {QStringLiteral("levels"), {"audio levels", "audio levels"}},
        {QStringLiteral("audioObjectLevels"), {"audio object levels", "audio object levels"}},
        {QStringLiteral("audioObjects"), {"audio object", "audio objects"}},
        {QStringLiteral("patchAudioObjects"), {"audio object", "audio objects"}},
        {QStringLiteral("inputNames"), {"audio input names", "audio input names"}},
        {QStringLiteral("justLevels"), {"audio levels", "audio levels"}},
        {QStringLiteral("justTrim"), {"audio trim", "audio trim settings"}},
        {QStringLiteral("justGangs"), {"gangs", "gang settings"}},
        {QStringLiteral("justObjectCount"), {"audio objects", "audio objects"}},
        {QStringLiteral("justObjectLevels"), {"audio object levels", "audio object levels"}},
        {QStringLiteral("justObjectPositions"), {"audio object position", "audio object positions"}},
        {QStringLiteral("justObjectSpreads"), {"audio object spread", "audio object spreads"}},
        {QStringLiteral("justObjectMap"), {"audio object map", "audio object map"}},
        {QStringLiteral("effectsForState"), {"audio effects", "audio effects"}},
        {QStringLiteral("audioMapIDForState"), {"audio map assignment", "audio map assignments"}},
    };
    if (auto named = namedUndoDescriptor(names, key)) {
        return named;
    }
    return Cue::undoDescriptorForStateKey(key);
}

// Returns null for a key that is not in the table, which lets the caller go on to the base class.
std::shared_ptr<StateUndoDescriptor> AudioOutputCue::namedUndoDescriptor(const UndoNames& names, const QString& key)
{
    const auto found = names.constFind(key);
    if (found == names.constEnd()) {
        return nullptr;
    }
    return StateUndoDescriptor::humanDescriptorForKey(key, QString::fromUtf8(found->first), QString::fromUtf8(found->second));
}

// Applies one level change carried in a state map and posts it to the matching widgets. The result
// tells whether the map held a known key, not whether a level was changed: an "initialLevel" with
// a missing row still returns true. If both keys are present, only "initialLevel" is handled.
bool AudioOutputCue::updateLevelsWithTransitionalState(const QVariantMap& state, const QString& levelWidgets, const QString& trimWidgets)
{
    // Turns a number into a matrix index, refusing a missing or negative one and any from
    // matrixSize upward. Fractions are cut off, so 2.7 becomes 2.
    const auto cell = [](const QVariantMap& map, const char* key) -> std::optional<std::uint64_t> {
        const auto number = CueValue::toDouble(map.value(QString::fromLatin1(key)));
        if (!number || *number < 0 || *number >= double(matrixSize)) {
            return std::nullopt;
        }
        return std::uint64_t(*number);
    };
    // The whole incoming map is passed on, with the cue as sender in its Cue base type.
    const auto post = [&](const QString& name) { OrvNotificationCenter::defaultCenter().post(name, static_cast<const Cue*>(this), state); };
    const auto matrix = levels();
    if (state.contains(QStringLiteral("initialLevel"))) {
        const QVariantMap value = state.value(QStringLiteral("initialLevel")).toMap();
        const auto row = cell(value, "row");
        const auto column = cell(value, "column");
        const auto level = CueValue::toDouble(value.value(QStringLiteral("level")));
        if (row && column && level && matrix) {
            // Starting from the existing entry keeps its other fields, so only the level changes.
            AudioLevelEntry entry = matrix->initialLevelEntryAtRow(*row, *column);
            entry.setLevel(float(*level));
            setInitialLevelEntry(entry);
            post(levelWidgets);
        }
        return true;
    }
    if (state.contains(QStringLiteral("trim"))) {
        const QVariantMap value = state.value(QStringLiteral("trim")).toMap();
        const auto column = cell(value, "column");
        const auto level = CueValue::toDouble(value.value(QStringLiteral("level")));
        if (column && level && matrix) {
            // Trim has one value per column, held at row 0, so no row is read from the map.
            AudioLevelEntry entry = matrix->trimLevelEntryAtRow(0, *column);
            entry.setLevel(float(*level));
            setTrimLevelEntry(entry);
            post(trimWidgets);
        }
        return true;
    }
    return false;
}

// --- Levels ----------------------------------------------------------------------------------

std::shared_ptr<AudioLevelMatrix> AudioOutputCue::levels() const
{
    // The lock covers the pointer, not the matrix behind it. The returned shared pointer keeps
    // that matrix alive even if another thread stores a new one.
    std::lock_guard lock(m_levelsPointerLock);
    return m_levels;
}

// Swaps the pointer only: the matrix is not copied, no state key is reported and the current
// levels are not recomputed. Use setLevels() where those are wanted.
void AudioOutputCue::storeLevels(std::shared_ptr<AudioLevelMatrix> levels)
{
    std::lock_guard lock(m_levelsPointerLock);
    m_levels = std::move(levels);
}

void AudioOutputCue::setLevels(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    // A null matrix is ignored, so levels cannot be removed this way. This also covers a property
    // value that is not a matrix.
    if (!levels) {
        return;
    }
    CueLevelHelpers::storeCopy(m_levelsPointerLock, m_levels, levels);
    stateKeyDidChange(QStringLiteral("levels"));
    // Runs last because it has to work from the matrix stored above.
    setCurrentLevels();
}

// Stores the matrix the way setLevels() does but reports no state key and does not call
// setCurrentLevels(), so the change goes unannounced.
void AudioOutputCue::flashLevels(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    if (!levels) {
        TLog::error(QStringLiteral("Error: flashLevels: levels were nil"));
        return;
    }
    CueLevelHelpers::storeCopy(m_levelsPointerLock, m_levels, levels);
}

void AudioOutputCue::setJustLevels(const std::shared_ptr<AudioLevelMatrix>& from)
{
    // The part to take over is chosen by the member function passed in. No result from the helper
    // means nothing to set; otherwise setLevels() does the storing and reporting. The trim and
    // gang versions below differ only in that function.
    if (auto copy = CueLevelHelpers::copyTakingOver(levels(), from, &AudioLevelMatrix::setInitialLevelsFromLevels)) {
        setLevels(copy);
    }
}

void AudioOutputCue::setJustTrim(const std::shared_ptr<AudioLevelMatrix>& from)
{
    if (auto copy = CueLevelHelpers::copyTakingOver(levels(), from, &AudioLevelMatrix::setTrimFromLevels)) {
        setLevels(copy);
    }
}

void AudioOutputCue::setJustGangs(const std::shared_ptr<AudioLevelMatrix>& from)
{
    if (auto copy = CueLevelHelpers::copyTakingOver(levels(), from, &AudioLevelMatrix::setGangsFromLevels)) {
        setLevels(copy);
    }
}

void AudioOutputCue::setSilentLevels()
{
    if (const auto own = levels()) {
        // Edits a copy, so that code holding the present matrix does not see its levels fall
        // silent halfway through.
        auto copy = own->copy();
        copy->setAllInitialLevelsToSilent();
        setLevels(copy);
    }
}

void AudioOutputCue::setHonorGangs(bool honor)
{
    if (const auto own = levels()) {
        // Unlike the setters above, this changes the shared matrix in place, so everyone holding
        // it sees the new flag, and no state key is reported.
        own->setHonorGangs(honor);
    }
}

float AudioOutputCue::objectMainGain() const
{
    const auto matrix = levels();
    // Row 0, column 0 is the main level of the matrix; without a matrix the gain is zero, not
    // unity.
    return matrix ? matrix->volumeAtRow(0, 0) : 0.0F;
}

QString AudioOutputCue::duckToken() const
{
    std::lock_guard lock(m_duckLock);
    return m_duckToken;
}

void AudioOutputCue::applyDuckToObjectMatrices(const QList<std::shared_ptr<AudioLevelMatrix>>& matrices)
{
    // Held over the whole loop so that every matrix gets the same duck entry even if another
    // thread wants to change it meanwhile. The list must not contain null pointers.
    const std::lock_guard lock(m_duckLock);
    for (const auto& matrix : matrices) {
        matrix->setLevelEntry(m_duckLevelEntry);
    }
}

// --- Mute, solo and input names ------------------------------------------------------------------

void AudioOutputCue::setMuteChannels(std::optional<Channels> channels)
{
    // A false result means the set stayed the same, and then nothing is reported or recomputed.
    if (!CueLevelHelpers::replaceChannels(m_muteChannels, std::move(channels))) {
        return;
    }
    stateKeyDidChange(QStringLiteral("muteChannels"));
    setCurrentLevels();
    channelSetsDidChange();
}

void AudioOutputCue::setSoloChannels(std::optional<Channels> channels)
{
    if (!CueLevelHelpers::replaceChannels(m_soloChannels, std::move(channels))) {
        return;
    }
    stateKeyDidChange(QStringLiteral("soloChannels"));
    setCurrentLevels();
    // A solo on a cue output silences every object.
    setCurrentObjectLevels();
    channelSetsDidChange();
}

void AudioOutputCue::setMute(bool mute, std::uint64_t channel)
{
    // A single channel is changed by building the complete new set, so the check for a real change
    // and the notifications stay in setMuteChannels().
    setMuteChannels(CueLevelHelpers::withChannel(m_muteChannels, mute, channel));
}

void AudioOutputCue::setSolo(bool solo, std::uint64_t channel)
{
    setSoloChannels(CueLevelHelpers::withChannel(m_soloChannels, solo, channel));
}

void AudioOutputCue::setMute(bool mute, const QString& uniqueID)
{
    // With no set yet, the change starts from an empty one. Removing the last object passes on an
    // empty set, not an absent one, and the state getter tells these two apart.
    QSet<QString> objects = m_objects.muteObjects().value_or(QSet<QString>());
    // The casts to void give both branches one type, since insert() returns an iterator and
    // remove() a bool.
    mute ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setMuteObjects(objects);
}

void AudioOutputCue::setSolo(bool solo, const QString& uniqueID)
{
    QSet<QString> objects = m_objects.soloObjects().value_or(QSet<QString>());
    solo ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setSoloObjects(objects);
}

void AudioOutputCue::setName(const QString& name, std::uint32_t channel)
{
    // A channel equal to maxInputRows is still accepted; higher ones are dropped silently.
    if (channel > maxInputRows) {
        return;
    }
    setInputNames(CueLevelHelpers::namesWith(m_inputNames, name, channel));
}

// --- Audio map ----------------------------------------------------------------------------------

QString AudioOutputCue::audioMapID() const
{
    std::lock_guard lock(m_audioMapIDLock);
    return m_audioMapID;
}

// Compares and stores under one lock, so two threads cannot both act on the same old ID. The
// result says whether the ID changed; reporting that change is left to the caller.
bool AudioOutputCue::storeAudioMapID(const QString& uniqueID)
{
    std::lock_guard lock(m_audioMapIDLock);
    if (uniqueID == m_audioMapID) {
        return false;
    }
    m_audioMapID = uniqueID;
    return true;
}

AudioMapPtr AudioOutputCue::audioMap() const
{
    const AudioMapSettingsPtr settings = mapSettings();
    // Copied once, so the test for empty and the lookup use the same ID even if another thread
    // changes it in between.
    const QString uniqueID = audioMapID();
    return settings && !uniqueID.isEmpty() ? settings->audioMapWithUniqueID(uniqueID) : nullptr;
}

// --- State entries -----------------------------------------------------------------------------

namespace {

using namespace CuePropertyBuilders;

// The declared type is QVariant itself, so values arrive unconverted and each set function has to
// check what it was given.
CueProperty plain(const QString& key, std::function<QVariant(const AudioOutputCue&)> get,
                  std::function<void(AudioOutputCue&, const QVariant&)> set, bool transient = false)
{
    return stateProperty<AudioOutputCue>(key, QMetaType::fromType<QVariant>(), std::move(get), std::move(set), nullptr, nullptr, transient);
}

// A property reached by name that the state collection does not record (pasting and
// batch edits).
CueProperty unrecorded(const QString& key, std::function<QVariant(const AudioOutputCue&)> get,
                       std::function<void(AudioOutputCue&, const QVariant&)> set)
{
    CueProperty property = plain(key, std::move(get), std::move(set));
    property.stateKey = false;
    return property;
}

// Accepts exactly a QVariantMap and nothing merely convertible to one. The empty result lets
// callers choose between ignoring a wrong value and treating it as an empty map.
std::optional<QVariantMap> mapOf(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QVariantMap>() ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
}

std::shared_ptr<AudioLevelMatrix> matrixOf(const QVariant& value) { return orvObjectCast<AudioLevelMatrix>(value); }

QVariant matrixValue(const std::shared_ptr<AudioLevelMatrix>& matrix)
{
    // Without a matrix this gives an invalid QVariant instead of a valid one wrapping a null
    // pointer.
    return matrix ? QVariant::fromValue(OrvCodingPtr(matrix)) : QVariant();
}

}  // namespace

std::vector<CueProperty> AudioOutputCue::outputPatchStateProperties()
{
    // Setting the ID can refresh or clear the last seen info, so a restored info only survives if
    // it is written after the ID.
    return {
        plain(QStringLiteral("audioOutputPatchID"), [](const AudioOutputCue& c) { return QVariant(c.audioOutputPatchID()); },
              [](AudioOutputCue& c, const QVariant& v) { c.setAudioOutputPatchID(CueValue::toString(v).value_or(QString())); }),
        plain(QStringLiteral("lastSeenAudioOutputPatchInfo"), [](const AudioOutputCue& c) { return QVariant(c.lastSeenAudioOutputPatchInfo()); },
              [](AudioOutputCue& c, const QVariant& v) { c.setLastSeenAudioOutputPatchInfo(mapOf(v).value_or(QVariantMap())); }),
    };
}

std::vector<CueProperty> AudioOutputCue::levelStateProperties()
{
    // The levels are handed out as a copy, so a recorded state does not change when the live
    // matrix is edited in place, as setHonorGangs() does.
    return {
        plain(QStringLiteral("levels"), [](const AudioOutputCue& c) { const auto m = c.levels(); return matrixValue(m ? m->copy() : nullptr); },
              [](AudioOutputCue& c, const QVariant& v) { c.setLevels(matrixOf(v)); }),
        plain(QStringLiteral("audioObjectLevels"), [](const AudioOutputCue& c) { return QVariant(c.audioObjectLevels()); },
              [](AudioOutputCue& c, const QVariant& v) {
                  // A value of the wrong type leaves the object levels alone, whereas for
                  // "inputNames" below it empties the names.
                  if (const auto map = mapOf(v)) {
                      c.setAudioObjectLevels(*map);
                  }
              }),
        // The cue's own objects as a state value: a copy of the collection. Setting takes a
        // collection and ignores anything else.
        plain(QStringLiteral("audioObjects"), [](const AudioOutputCue& c) { return QVariant::fromValue(OrvCodingPtr(c.m_objects.collection()->copy())); },
              [](AudioOutputCue& c, const QVariant& v) {
                  if (const auto objects = orvObjectCast<AudioObjectCollection>(v)) {
                      c.m_objects.setCollection(objects);
                  }
              }),
        plain(QStringLiteral("inputNames"), [](const AudioOutputCue& c) { return QVariant(c.inputNames()); },
              [](AudioOutputCue& c, const QVariant& v) { c.setInputNames(mapOf(v).value_or(QVariantMap())); }),
    };
}

std::vector<CueProperty> AudioOutputCue::membershipStateProperties()
{
    // An absent set is written as an invalid value and an empty set as an empty list, and reading
    // keeps the difference: a value that is not a list gives no set. Single bad items are skipped,
    // so the channel list 1, 4, -2 is read as 1 and 4.
    return {
        plain(QStringLiteral("muteChannels"),
              [](const AudioOutputCue& c) { return c.muteChannels() ? QVariant(listOfChannels(c.muteChannels())) : QVariant(); },
              [](AudioOutputCue& c, const QVariant& v) { c.setMuteChannels(channelsOfValue(v)); }),
        plain(QStringLiteral("soloChannels"),
              [](const AudioOutputCue& c) { return c.soloChannels() ? QVariant(listOfChannels(c.soloChannels())) : QVariant(); },
              [](AudioOutputCue& c, const QVariant& v) { c.setSoloChannels(channelsOfValue(v)); }),
        plain(QStringLiteral("muteObjects"),
              [](const AudioOutputCue& c) { return c.muteObjects() ? QVariant(listOfStrings(c.muteObjects())) : QVariant(); },
              [](AudioOutputCue& c, const QVariant& v) { c.setMuteObjects(stringsOfValue(v)); }),
        plain(QStringLiteral("soloObjects"),
              [](const AudioOutputCue& c) { return c.soloObjects() ? QVariant(listOfStrings(c.soloObjects())) : QVariant(); },
              [](AudioOutputCue& c, const QVariant& v) { c.setSoloObjects(stringsOfValue(v)); }),
    };
}

CueProperty AudioOutputCue::objectsSplitPositionStateProperty()
{
    // The final argument marks this property as transient. A value that yields no number clears
    // the position.
    return plain(QStringLiteral("objectsSplitPosition"), [](const AudioOutputCue& c) { return CueValue::fromOptional(c.objectsSplitPosition()); },
                 [](AudioOutputCue& c, const QVariant& v) { c.setObjectsSplitPosition(CueValue::toDouble(v)); }, true);
}

CueProperty AudioOutputCue::audioMapIDStateProperty()
{
    // The key is the one canonicalStateKeyForKey() gives for "audioMapID". A value that is not
    // text turns into an empty ID.
    return plain(QStringLiteral("audioMapIDForState"), [](const AudioOutputCue& c) { return QVariant(c.audioMapID()); },
                 [](AudioOutputCue& c, const QVariant& v) { c.setAudioMapIDForState(CueValue::toString(v).value_or(QString())); });
}

std::vector<CueProperty> AudioOutputCue::unrecordedLevelProperties()
{
    // "effects" only forwards to "effectsForState" by key. The three matrix entries all return the
    // whole live matrix, uncopied; which part of it is taken over is decided when it is set, by
    // the setter of that key.
    return {
        unrecorded(QStringLiteral("effects"), [](const AudioOutputCue& c) { return c.valueForKey(QStringLiteral("effectsForState")); },
                   [](AudioOutputCue& c, const QVariant& v) { c.setValueForKey(v, QStringLiteral("effectsForState")); }),
        unrecorded(QStringLiteral("justLevels"), [](const AudioOutputCue& c) { return matrixValue(c.levels()); },
                   [](AudioOutputCue& c, const QVariant& v) { c.setJustLevels(matrixOf(v)); }),
        unrecorded(QStringLiteral("justTrim"), [](const AudioOutputCue& c) { return matrixValue(c.levels()); },
                   [](AudioOutputCue& c, const QVariant& v) { c.setJustTrim(matrixOf(v)); }),
        unrecorded(QStringLiteral("justGangs"), [](const AudioOutputCue& c) { return matrixValue(c.levels()); },
                   [](AudioOutputCue& c, const QVariant& v) { c.setJustGangs(matrixOf(v)); }),
    };
}

// Joins the lists in the order given and does not look for duplicate keys, so each key should come
// from one part only.
std::vector<CueProperty> AudioOutputCue::joinedProperties(std::initializer_list<std::vector<CueProperty>> parts)
{
    std::vector<CueProperty> joined;
    for (const std::vector<CueProperty>& part : parts) {
        // The parts are copied, not moved, because the elements of an initializer_list are const.
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}
