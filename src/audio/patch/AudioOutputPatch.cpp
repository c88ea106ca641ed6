/*
 * Holds an output patch's routing, cue output names and count, muted and soloed channels, and two
 * lists of effect busses, and reads, writes, compares and archives them. Routing exists twice:
 * m_levels is the stored matrix that is archived and compared, m_liveLevels the one that
 * setLevelEntry changes. Whenever the stored matrix is replaced or reset as a whole, the live one
 * is made again as its copy, which drops live changes. State access by key runs through
 * propertyTable, whose setters go through the same clamping and copying methods that other callers
 * use. Decoding starts from a default patch, empties it, then fills in what the archive holds.
 */
#include "audio/patch/AudioOutputPatch.h"

#include "audio/effects/OrvEffect.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioSend.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvMainThread.h"
#include "core/TovraVersion.h"
#include "state/StateUndoDescriptor.h"

#include <algorithm>

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// Makes 128 one-channel busses. Names count from 1 while list positions count from 0, so with "cue
// bus %1" the bus at index 0 is "cue bus 1" and the one at index 127 is "cue bus 128".
AudioOutputPatch::Busses newBusses(const char* format)
{
    AudioOutputPatch::Busses busses;
    for (int n = 1; n <= 128; ++n) {
        auto bus = OrvEffectBus::busWithChannels(1);
        bus->setName(QString::fromLatin1(format).arg(n));
        busses.append(bus);
    }
    return busses;
}

// A missing list and null elements count as having no effects, so the hasDefault... methods answer
// true for a patch without busses.
bool anyBusHasEffects(const std::optional<AudioOutputPatch::Busses>& busses)
{
    return busses && std::any_of(busses->cbegin(), busses->cend(), [](const auto& bus) { return bus != nullptr && bus->hasEffects(); });
}

// Compares position by position, so the same busses in another order are unequal. A missing list
// equals only another missing list, not an empty one.
bool equalBusses(const std::optional<AudioOutputPatch::Busses>& a, const std::optional<AudioOutputPatch::Busses>& b)
{
    if (!a || !b) {
        return !a && !b;
    }
    if (a->size() != b->size()) {
        return false;
    }
    for (qsizetype i = 0; i < a->size(); ++i) {
        const auto& x = a->at(i);
        const auto& y = b->at(i);
        // The first test settles that x and y are both null or both set, which is why checking x
        // alone is enough before y is dereferenced.
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && !x->isEqual(*y))) {
            return false;
        }
    }
    return true;
}

bool equalMatrices(const AudioLevelMatrixPtr& a, const AudioLevelMatrixPtr& b)
{
    // With a null on either side the pointers themselves are compared, so two missing matrices are
    // equal and a missing one never equals a present one.
    return (a == nullptr || b == nullptr) ? a == b : a->isEqual(*b);
}

// A missing list becomes an invalid QVariant and an empty list an empty QVariantList, so
// bussesFromValue can tell the two apart again. Elements are wrapped as OrvCodingPtr, the same
// form the levels are passed in.
QVariant bussesValue(const std::optional<AudioOutputPatch::Busses>& busses)
{
    if (!busses) {
        return {};
    }
    QVariantList list;
    for (const auto& bus : *busses) {
        list.append(QVariant::fromValue(OrvCodingPtr(bus)));
    }
    return list;
}

// Answers none for anything but a list. Elements that are not busses are skipped, so the result
// can be shorter than the list and later busses move to lower indexes.
std::optional<AudioOutputPatch::Busses> bussesFromValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    AudioOutputPatch::Busses busses;
    for (const QVariant& element : value.toList()) {
        if (auto bus = orvObjectCast<OrvEffectBus>(element)) {
            busses.append(std::move(bus));
        }
    }
    return busses;
}

// Keeps "no set" (invalid value) distinct from "empty set" (empty list), as channelsFromValue does
// on the way back.
QVariant channelsValue(const std::optional<AudioOutputPatch::Channels>& channels)
{
    if (!channels) {
        return {};
    }
    QVariantList list;
    for (const std::uint64_t channel : *channels) {
        list.append(qulonglong(channel));
    }
    return list;
}

std::optional<AudioOutputPatch::Channels> channelsFromValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    AudioOutputPatch::Channels channels;
    for (const QVariant& element : value.toList()) {
        bool ok = false;
        const qlonglong number = element.toLongLong(&ok);
        // Channels count from 1, as column 0 of a level matrix is its main column. Zero, negative
        // numbers and values that don't convert are dropped: a list of 0, 3 and -1 gives just
        // channel 3.
        if (ok && number > 0) {
            channels.insert(std::uint64_t(number));
        }
    }
    return channels;
}

}  // namespace

const OrvPasteboardClass& AudioOutputPatch::staticPasteboardClass()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const OrvPasteboardClassOf<AudioOutputPatch, OrvSettingsRecordClass> recordClass(recordClassName());
    return recordClass;
}

QString AudioOutputPatch::classNameForCoder() const { return orvArchiveClassName<AudioOutputPatch>(); }

OrvPasteboardObjectPtr AudioOutputPatch::unarchiveRecord(const QByteArray& data, OrvError& error) const
{
    return unarchivePatch<AudioOutputPatch>(data, error);
}

AudioOutputPatch::AudioOutputPatch()
{
    // Both matrices exist before any default is set. setDefaultLevels below then fills the stored
    // one and replaces the live one with a fresh copy.
    m_levels = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
    m_liveLevels = m_levels->copy();
    setDefaultCueOutputChannels();
    setDefaultCueOutputNames();
    setDefaultCueOutputEffects();
    setDefaultLevels();
    setDefaultPatchOutputEffects();
}

// Takes the busses and then the device away from the send, if there is one, so it does not go on
// using what this patch gave it.
AudioOutputPatch::~AudioOutputPatch()
{
    if (m_send != nullptr) {
        m_send->setEffectBusses({});
        m_send->setDevice(nullptr);
    }
}

std::uint32_t AudioOutputPatch::systemAudioDeviceIDForPatchType() const { return OrvAudioDevice::defaultOutputDeviceID(); }

QString AudioOutputPatch::deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>& description,
                                                                    bool connected) const
{
    return deviceNameWithChannels(description, connected, text("outputChannels"), text("Out"));
}

QString AudioOutputPatch::deviceNameForMenuItem() const
{
    const QString result = AudioPatch::deviceNameForMenuItem();
    return useSystemDevice() ? prependSystemOutputToDeviceName(result) : result;
}

// ---------------------------------------------------------------- fields

void AudioOutputPatch::setCueOutputChannels(std::uint64_t channels)
{
    // Clamped in 64 bits before narrowing, so a huge count ends at maxCueOutputs instead of
    // wrapping round to a small one. A count of 0 becomes 1.
    const auto clamped = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(channels, 1, maxCueOutputs));
    // An unset count equals no number, so the first call after initWithCoder has cleared it always
    // goes through to the device and the levels.
    if (m_cueOutputChannels == clamped) {
        return;
    }
    m_cueOutputChannels = clamped;
    if (const auto bound = device()) {
        bound->setFeedChannels(clamped);
    }
    // Also reached while initWithCoder has both matrices cleared, so updateLevels has to cope with
    // null ones.
    updateLevels();
}

// Makes this patch the owner of the hosted effects in the busses. Chained effects that are not an
// OrvEffect have no owner to set and are passed over.
void AudioOutputPatch::adoptEffects(const Busses& busses)
{
    for (const auto& bus : busses) {
        if (bus == nullptr) {
            continue;
        }
        for (const OrvChainedEffectPtr& effect : bus->effects()) {
            if (auto hosted = std::dynamic_pointer_cast<OrvEffect>(effect)) {
                hosted->setOwner(this);
            }
        }
    }
}

// Stores copies, so the caller's bus objects do not become the patch's own, and adopts their
// effects before the list is put in place. Null busses are dropped and the rest close up: A, null,
// B is stored as A, B, with B at index 1.
void AudioOutputPatch::setCueOutputEffects(const Busses& busses)
{
    Busses copies;
    for (const auto& bus : busses) {
        if (bus != nullptr) {
            copies.append(bus->copy());
        }
    }
    adoptEffects(copies);
    m_cueOutputEffects = copies;
}

// Works as setCueOutputEffects does, for the device side: copy, drop nulls, adopt, then replace
// the whole list.
void AudioOutputPatch::setPatchOutputEffects(const Busses& busses)
{
    Busses copies;
    for (const auto& bus : busses) {
        if (bus != nullptr) {
            copies.append(bus->copy());
        }
    }
    adoptEffects(copies);
    m_patchOutputEffects = copies;
}

// The index counts from 0. A missing list or an index past its end answers null, and the range is
// checked before the index is cast to a signed type.
std::shared_ptr<OrvEffectBus> AudioOutputPatch::cueOutputEffectsAtIndex(std::uint64_t index) const
{
    return m_cueOutputEffects && index < std::uint64_t(m_cueOutputEffects->size()) ? m_cueOutputEffects->at(qsizetype(index))
                                                                                   : nullptr;
}

std::shared_ptr<OrvEffectBus> AudioOutputPatch::patchOutputEffectsAtIndex(std::uint64_t index) const
{
    return m_patchOutputEffects && index < std::uint64_t(m_patchOutputEffects->size())
               ? m_patchOutputEffects->at(qsizetype(index))
               : nullptr;
}

// The audio settings keep track of editors, so a patch that belongs to no settings has none.
std::shared_ptr<AudioOutputPatchEditor> AudioOutputPatch::editor() const
{
    return m_audioSettings != nullptr ? m_audioSettings->editorForOutputPatch(*this) : nullptr;
}

void AudioOutputPatch::refreshEditor() const
{
    if (const auto open = editor()) {
        open->refreshView();
    }
}

// ---------------------------------------------------------------- defaults

void AudioOutputPatch::setDefaultCueOutputEffects() { setCueOutputEffects(newBusses("cue bus %1")); }

void AudioOutputPatch::setDefaultPatchOutputEffects() { setPatchOutputEffects(newBusses("device bus %1")); }

// Changes the stored matrix in place, or makes one if the patch has none, as after decoding an
// archive without levels. The live matrix is replaced afterwards, because a copy taken earlier
// would still hold the old levels.
void AudioOutputPatch::setDefaultLevels()
{
    if (m_levels == nullptr) {
        m_levels = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
    }
    m_levels->setInitialLevelsToDefaultUpToRow(maxCueOutputs, maxCueOutputs);
    m_liveLevels = m_levels->copy();
    updateLevels();
}

bool AudioOutputPatch::hasDefaultCueOutputEffects() const { return !anyBusHasEffects(m_cueOutputEffects); }

bool AudioOutputPatch::hasDefaultPatchOutputEffects() const { return !anyBusHasEffects(m_patchOutputEffects); }

// Compares the resulting volumes, not the cells, to tell whether the live routing still sounds
// like the stored one. False if either matrix is missing.
bool AudioOutputPatch::hasInitialLevels() const
{
    return m_levels != nullptr && m_liveLevels != nullptr && m_levels->hasSameVolumesAs(*m_liveLevels);
}

// Names are keyed by the channel number as text, and the map is walked in text order. If channels
// 2 and 10 share a name the answer is 10, since "10" sorts before "2".
std::optional<std::uint64_t> AudioOutputPatch::channelNumberForName(const QString& name) const
{
    for (auto it = m_cueOutputNames.cbegin(); it != m_cueOutputNames.cend(); ++it) {
        if (it.value().toString() == name) {
            return it.key().toULongLong();
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- fades and reset

void AudioOutputPatch::getLevelEntry(AudioLevelEntry& entry) const
{
    if (m_liveLevels == nullptr) {
        return;
    }
    const std::optional<AudioLevelEntry> found = m_liveLevels->levelEntryAtRow(entry.row(), entry.column(), entry.key());
    if (found) {
        entry.setLevel(found->level());
        entry.setOwner(found->owner());
        entry.setGang(found->gang());
    }
}

bool AudioOutputPatch::setLevelEntry(const AudioLevelEntry& entry)
{
    // The utilities carry the level scale that ganged moves need, so nothing is written before the
    // patch belongs to settings that have them.
    if (m_audioSettings == nullptr || m_audioSettings->audioUtilities() == nullptr || m_liveLevels == nullptr) {
        return false;
    }
    // Row 0 and column 0 are the main levels, so the limits are inclusive: if maxIn() is 2, rows
    // 0, 1 and 2 pass and row 3 is refused.
    if (entry.row() > maxIn() || entry.column() > maxOut()) {
        return false;
    }
    // For gang, trim, initial level and owner keys the matrix answers true whatever the write did,
    // so true is no proof that a cell changed. For live levels it is the cell's own answer.
    const bool written = m_liveLevels->setLevelEntry(entry);
    if (written) {
        updateDeviceAndEditorWithLevelsAtRow(entry.row(), entry.column());
    }
    return written;
}

// Goes through the zones one at a time. Of the three, "routing" is the one that changes state; the
// others just refresh the editor.
void AudioOutputPatch::reset()
{
    for (const char* zone : {"cue effects", "routing", "device effects"}) {
        resetZone(text(zone));
    }
}

void AudioOutputPatch::resetZone(const QString& zone)
{
    if (zone == text("routing") && m_levels != nullptr) {
        // This makes a new matrix object, so a pointer taken to the old live matrix no longer
        // follows the patch. updateLevels must come after the swap to pass on the new levels.
        m_liveLevels = m_levels->copy();
        updateLevels();
    }
    // Effect parameters that fades moved stay where they are.
    refreshEditor();
}

QList<OrvChainedEffectPtr> AudioOutputPatch::audioEffectsForZone(const QString& zone) const
{
    // Points at the member list for the zone, or at nothing for "routing" and unknown names, which
    // give an empty result. Below, the first star reaches the optional and the second its list.
    const std::optional<Busses>* busses = zone == text("cue effects")      ? &m_cueOutputEffects
                                          : zone == text("device effects") ? &m_patchOutputEffects
                                                                           : nullptr;
    QList<OrvChainedEffectPtr> effects;
    if (busses == nullptr || !*busses) {
        return effects;
    }
    // Flattens the busses into one list: the whole chain of the first bus, then that of the
    // second, and so on.
    for (const auto& bus : **busses) {
        if (bus != nullptr) {
            effects.append(bus->effects());
        }
    }
    return effects;
}

// Applies a single cell given as a nested map and ignores the state unless row, column and level
// all convert to numbers. A row of 1, a column of 2 and a level of 0.5 call setInitialLevel(0.5,
// 1, 2), where the level comes first.
void AudioOutputPatch::updateWithTransitionalState(const QVariantMap& state)
{
    const QVariant initial = state.value(text("initialLevel"));
    if (initial.typeId() != QMetaType::QVariantMap) {
        return;
    }
    const QVariantMap cell = initial.toMap();
    bool rowOK = false;
    bool columnOK = false;
    bool levelOK = false;
    const qulonglong row = cell.value(text("row")).toULongLong(&rowOK);
    const qulonglong column = cell.value(text("column")).toULongLong(&columnOK);
    const float level = cell.value(text("level")).toFloat(&levelOK);
    if (rowOK && columnOK && levelOK) {
        setInitialLevel(level, row, column);
    }
}

// ---------------------------------------------------------------- state

const AudioPatch::PropertyTable& AudioOutputPatch::propertyTable() const
{
    // Built once and shared by all output patches. It starts from the base table, so an entry
    // inserted here under a base key would replace that one.
    static const PropertyTable table = [] {
        PropertyTable own = basePropertyTable();
        // These casts are unchecked, so the table must be used only with an AudioOutputPatch. The
        // entries capture the helpers by value because they outlive this function.
        const auto self = [](const AudioPatch& p) -> const AudioOutputPatch& { return static_cast<const AudioOutputPatch&>(p); };
        const auto selfMut = [](AudioPatch& p) -> AudioOutputPatch& { return static_cast<AudioOutputPatch&>(p); };
        own.insert(text("cueOutputChannels"),
                   {[self](const AudioPatch& p) {
                        const auto count = self(p).m_cueOutputChannels;
                        return count ? QVariant(qulonglong(*count)) : QVariant();
                    },
                    [selfMut](AudioPatch& p, const QVariant& v) {
                        bool ok = false;
                        const qulonglong count = v.toULongLong(&ok);
                        // A value that is no number is ignored. An unset count reads as an invalid
                        // value, so writing that back leaves the current count as it is.
                        if (ok) {
                            selfMut(p).setCueOutputChannels(count);
                        }
                    }});
        own.insert(text("cueOutputNamesForState"),
                   {[self](const AudioPatch& p) { return QVariant(self(p).m_cueOutputNames); },
                    [selfMut](AudioPatch& p, const QVariant& v) { selfMut(p).setCueOutputNames(v.toMap()); }});
        // A value that is no list is stored as an empty list, not as a missing one, and
        // equalBusses treats those two as different.
        own.insert(text("cueOutputEffectsForState"),
                   {[self](const AudioPatch& p) { return bussesValue(self(p).m_cueOutputEffects); },
                    [selfMut](AudioPatch& p, const QVariant& v) { selfMut(p).setCueOutputEffects(bussesFromValue(v).value_or(Busses())); }});
        own.insert(text("patchOutputEffectsForState"),
                   {[self](const AudioPatch& p) { return bussesValue(self(p).m_patchOutputEffects); },
                    [selfMut](AudioPatch& p, const QVariant& v) { selfMut(p).setPatchOutputEffects(bussesFromValue(v).value_or(Busses())); }});
        // Reading hands out the stored matrix itself, not a copy; callers that keep the value
        // should use copyOfValueForStateKey. Writing something other than a matrix changes
        // nothing.
        own.insert(text("levelsForState"),
                   {[self](const AudioPatch& p) {
                        const auto& levels = self(p).m_levels;
                        return levels ? QVariant::fromValue(OrvCodingPtr(levels)) : QVariant();
                    },
                    [selfMut](AudioPatch& p, const QVariant& v) {
                        auto& patch = selfMut(p);
                        if (const auto levels = orvObjectCast<AudioLevelMatrix>(v)) {
                            // The stored routing replaces the live one too: live changes go.
                            patch.m_levels = levels->copy();
                            // Copied from the patch's own matrix, so later writes to the live
                            // levels go neither to the stored ones nor to the matrix passed in.
                            patch.m_liveLevels = patch.m_levels->copy();
                            patch.updateLevels();
                        }
                    }});
        // A value that is no list clears the set altogether, while an empty list leaves an empty
        // set; the solo entry below does the same.
        own.insert(text("muteChannels"),
                   {[self](const AudioPatch& p) { return channelsValue(self(p).m_muteChannels); },
                    [selfMut](AudioPatch& p, const QVariant& v) { selfMut(p).setMuteChannels(channelsFromValue(v)); }});
        own.insert(text("soloChannels"),
                   {[self](const AudioPatch& p) { return channelsValue(self(p).m_soloChannels); },
                    [selfMut](AudioPatch& p, const QVariant& v) { selfMut(p).setSoloChannels(channelsFromValue(v)); }});
        return own;
    }();
    return table;
}

// Adds the patch's own keys after the base ones. Each has an entry in propertyTable, and the two
// lists need to be kept in step.
QStringList AudioOutputPatch::stateKeys() const
{
    return AudioPatch::stateKeys()
           + QStringList{text("cueOutputChannels"),         text("cueOutputNamesForState"), text("cueOutputEffectsForState"),
                         text("levelsForState"),            text("patchOutputEffectsForState"), text("muteChannels"),
                         text("soloChannels")};
}

// Maps the names that encodeWithCoder writes to the state keys, so "levels" becomes
// "levelsForState". Other keys get the base class's answer.
QString AudioOutputPatch::canonicalStateKeyForKey(const QString& key) const
{
    static const QHash<QString, QString> renamed{{text("cueOutputNames"), text("cueOutputNamesForState")},
                                                 {text("cueOutputEffects"), text("cueOutputEffectsForState")},
                                                 {text("levels"), text("levelsForState")},
                                                 {text("patchOutputEffects"), text("patchOutputEffectsForState")}};
    return renamed.value(key, AudioPatch::canonicalStateKeyForKey(key));
}

// Looks up state keys, not the short names: "levels" is not found here, "levelsForState" is. Mute
// and solo have no words of their own and go to the base class.
std::shared_ptr<StateUndoDescriptor> AudioOutputPatch::undoDescriptorForStateKey(const QString& key) const
{
    static const QHash<QString, QString> words{{text("cueOutputChannels"), text("audio patch cue output channels")},
                                               {text("cueOutputNamesForState"), text("audio patch cue output names")},
                                               {text("cueOutputEffectsForState"), text("audio patch cue output effects")},
                                               {text("levelsForState"), text("audio patch levels")},
                                               {text("patchOutputEffectsForState"), text("audio patch output effects")}};
    const auto it = words.constFind(key);
    if (it != words.cend()) {
        return StateUndoDescriptor::humanDescriptorForKey(key, *it, *it);
    }
    return AudioPatch::undoDescriptorForStateKey(key);
}

QVariant AudioOutputPatch::copyOfValueForStateKey(const QString& key) const
{
    const QVariant value = valueForKey(key);
    // The matrix and the buses are shared objects: the caller gets copies of its own.
    if (key == text("levelsForState") && m_levels != nullptr) {
        return QVariant::fromValue(OrvCodingPtr(m_levels->copy()));
    }
    if (key == text("cueOutputEffectsForState") || key == text("patchOutputEffectsForState")) {
        QVariantList copies;
        for (const QVariant& element : value.toList()) {
            if (const auto bus = orvObjectCast<OrvEffectBus>(element)) {
                copies.append(QVariant::fromValue(OrvCodingPtr(bus->copy())));
            }
        }
        // Tests the original value, so a missing bus list stays invalid and does not turn into an
        // empty list.
        return value.isValid() ? QVariant(copies) : QVariant();
    }
    return value;
}

QVariantMap AudioOutputPatch::infoForPlaceholderMenuItem() const
{
    QVariantMap info = AudioPatch::infoForPlaceholderMenuItem();
    info.insert(text("cueOutputChannels"), m_cueOutputChannels ? QVariant(qulonglong(*m_cueOutputChannels)) : QVariant());
    return info;
}

// Live levels are left out, so a fade that has moved the routing does not make two patches differ.
// Missing and empty bus lists or channel sets do.
bool AudioOutputPatch::isEqual(const OrvPasteboardObject& other) const
{
    if (&other == this) {
        return true;
    }
    const auto* patch = dynamic_cast<const AudioOutputPatch*>(&other);
    return patch != nullptr && isEqualPatch(*patch) && useSystemDevice() == patch->useSystemDevice()
           && equalMatrices(m_levels, patch->m_levels) && m_muteChannels == patch->m_muteChannels
           && m_soloChannels == patch->m_soloChannels && m_cueOutputChannels == patch->m_cueOutputChannels
           && m_cueOutputNames == patch->m_cueOutputNames && equalBusses(m_cueOutputEffects, patch->m_cueOutputEffects)
           && equalBusses(m_patchOutputEffects, patch->m_patchOutputEffects);
}

// ---------------------------------------------------------------- archive

void AudioOutputPatch::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Each bus saves its state before the lists are encoded further down, so this loop has to stay
    // ahead of them.
    for (const auto* busses : {&m_cueOutputEffects, &m_patchOutputEffects}) {
        if (*busses) {
            for (const auto& bus : **busses) {
                bus->saveState();
            }
        }
    }
    encodePatchWithCoder(coder);
    // initWithCoder reads this number to decide whether the cue output count can be used and
    // whether the device-bus chains need turning round.
    coder.encodeInt64(TovraVersion::currentVersion().buildNumber(), text("buildNumber"));
    coder.encodeObject(m_cueOutputChannels ? QVariant(qulonglong(*m_cueOutputChannels)) : QVariant(), text("cueOutputChannels"));
    coder.encodeObject(m_cueOutputNames, text("cueOutputNames"));
    coder.encodeObject(bussesValue(m_cueOutputEffects), text("cueOutputEffects"));
    // Only the stored routing is archived; live changes are lost, and decoding makes the live
    // matrix anew.
    coder.encodeObject(m_levels ? QVariant::fromValue(OrvCodingPtr(m_levels)) : QVariant(), text("levels"));
    coder.encodeObject(channelsValue(m_muteChannels), text("muteChannels"));
    coder.encodeObject(channelsValue(m_soloChannels), text("soloChannels"));
    coder.encodeObject(bussesValue(m_patchOutputEffects), text("patchOutputEffects"));
}

std::shared_ptr<AudioOutputPatch> AudioOutputPatch::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // Not from init: nothing of an archived patch is a default but what the archive lacks.
    auto patch = std::make_shared<AudioOutputPatch>();
    patch->m_cueOutputChannels.reset();
    patch->m_cueOutputNames.clear();
    patch->m_cueOutputEffects.reset();
    patch->m_patchOutputEffects.reset();
    patch->m_levels.reset();
    patch->m_liveLevels.reset();
    patch->decodePatchWithCoder(coder);

    // An archive without a build number is treated as just older than the first build with a cue
    // output count, so it takes the legacy path in both checks below.
    const std::int64_t build = coder.containsValueForKey(text("buildNumber")) ? coder.decodeInt64(text("buildNumber"))
                                                                              : firstBuildWithCueOutputCount - 1;
    const QVariant count = coder.decodeObjectOfClasses({text("NSNumber")}, text("cueOutputChannels"));
    // A count found in an older archive is ignored, and a newer archive without one also falls
    // back to legacyCueOutputs.
    if (build >= firstBuildWithCueOutputCount && count.isValid()) {
        patch->setCueOutputChannels(count.toULongLong());
    } else {
        patch->setCueOutputChannels(legacyCueOutputs);
    }
    const QVariant names = coder.decodeObjectOfClasses(
        {text("NSDictionary"), text("NSMutableDictionary"), text("NSString"), text("NSNumber")}, text("cueOutputNames"));
    if (names.typeId() == QMetaType::QVariantMap) {
        patch->m_cueOutputNames = names.toMap();
    }
    // The allowed classes name the containers as well as the bus class, because the busses are
    // decoded inside an array.
    const QSet<QString> busClasses{text("NSArray"), text("NSMutableArray"), orvArchiveClassName<OrvEffectBus>()};
    if (const auto busses = bussesFromValue(coder.decodeObjectOfClasses(busClasses, text("cueOutputEffects")))) {
        patch->setCueOutputEffects(*busses);
    }
    // Without levels in the archive both matrices stay null, a state that getLevelEntry,
    // setLevelEntry and hasInitialLevels check for.
    if (const auto levels = coder.decodeObjectOfClass<AudioLevelMatrix>(text("levels"))) {
        patch->m_levels = levels;
        patch->m_liveLevels = levels->copy();
    }
    const QSet<QString> setClasses{text("NSSet"), text("NSMutableSet"), text("NSArray"), text("NSMutableArray"), text("NSNumber")};
    patch->m_muteChannels = channelsFromValue(coder.decodeObjectOfClasses(setClasses, text("muteChannels")));
    patch->m_soloChannels = channelsFromValue(coder.decodeObjectOfClasses(setClasses, text("soloChannels")));
    if (const auto busses = bussesFromValue(coder.decodeObjectOfClasses(busClasses, text("patchOutputEffects")))) {
        patch->setPatchOutputEffects(*busses);
    }
    // Runs after setPatchOutputEffects, so it reorders the patch's own bus copies. A chain A, B, C
    // becomes C, B, A; the cue busses keep their order.
    if (build < firstBuildWithCueOutputCount && patch->m_patchOutputEffects) {
        // Older builds stored device-bus chains the other way round.
        for (const auto& bus : *patch->m_patchOutputEffects) {
            // This is a separate list of the same effect objects, so the reversed order has to be
            // written back with setEffects.
            QList<OrvChainedEffectPtr> chain = bus->effects();
            std::reverse(chain.begin(), chain.end());
            bus->setEffects(chain);
        }
    }
    return patch;
}
