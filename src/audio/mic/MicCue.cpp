/*
 * Implements a cue that plays a live microphone input through the stream source it owns. The cue
 * holds the settings (patches, channels, levels, audio objects, effects, duration) and passes on
 * to the source what playback needs. initDefaults must run before the cue is used, as it creates
 * the source and the level matrix and subscribes to patch changes. The same settings then travel
 * two ways: through the archive coder for storage, and through the property table for state and
 * undo. The warnings are worked out afresh from the current settings and patches at each request.
 */
#include "audio/mic/MicCue.h"

#include "audio/cue/AudioCueValues.h"
#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioSend.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CuePropertyBuilders.h"
#include "cues/CueWorkspace.h"
#include "cues/CueWorkspaceLookup.h"
#include "log/TLog.h"
#include "log/warnings/TovraWarningTexts.h"
#include "state/StateUndoDescriptor.h"

#include <QHash>

#include <cmath>

using namespace AudioCueValues;

namespace MicCueInputSettingsLookup {
namespace {
// The one lookup that set and forWorkspace share. As a function-local static it is built on first
// use, so it does not depend on the start-up order of other statics.
CueWorkspaceLookup<MicCueSettingsController>& installed()
{
    static CueWorkspaceLookup<MicCueSettingsController> lookup;
    return lookup;
}
}  // namespace

void set(Lookup lookup) { installed().set(std::move(lookup)); }

std::shared_ptr<MicCueSettingsController> forWorkspace(const CueWorkspace* workspace) { return installed().forWorkspace(workspace); }
}  // namespace MicCueInputSettingsLookup

MicCue::MicCue() = default;

MicCue::~MicCue()
{
    // Comes first, before the source and the matrix are taken apart.
    endPlaybackThreads();
    m_effectChain.setObserver(nullptr);
    if (m_audio) {
        // Unloaded before the input is removed: setInputSource on a loaded source would try to
        // load again without an input and log an error.
        m_audio->setIsLoaded(false);
        m_audio->setDevice(nullptr);
        m_audio->setInputSource(nullptr);
    }
    // The matrix is held by shared pointer and can outlive this cue, so its link to the utilities
    // is cut here.
    if (const auto matrix = levels()) {
        matrix->setUtilities(nullptr);
    }
}

void MicCue::initDefaults()
{
    Cue::initDefaults();
    // A second call keeps the existing source and resets only the settings around it.
    if (!m_audio) {
        m_audio = std::make_unique<OrvAudioStreamSource>();
        m_audio->setName(QStringLiteral("Mic"));
    }
    m_audioOutputPatchID = QStringLiteral("default");
    m_lastSeenAudioOutputPatchInfo.clear();
    m_audioInputPatchID = QStringLiteral("default");
    m_lastSeenAudioInputPatchInfo.clear();
    auto matrix = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
    matrix->setInitialLevelsToDefaultUpToRow(maxInputChannels, maxCueOutputs);
    // A new mic cue starts with its main level down: a live microphone is never opened by
    // surprise.
    matrix->setInitialLevelsToSilentUpToRow(0, 0);
    storeLevels(matrix);
    m_objects.clear();
    m_inputNames.clear();
    m_channelOffset = 0;
    m_channels = 1;
    m_doPanic.store(false);
    m_duration = 0.0;
    {
        // The duck level and its token are guarded by this lock, so both are reset within one hold
        // of it.
        std::lock_guard lock(m_duckLock);
        m_duckLevelEntry = AudioLevelEntry(1.0F, 0, 0, QStringLiteral("ducking_level"), AudioLevelEntry::stickyRelativeLevelKey());
        m_duckToken.clear();
    }
    m_duckEndLevel = 1.0F;
    setChannels();
    // The source exists by now and may still carry the duration of an earlier setup; this brings
    // it to the 0 set above, which means no limit.
    durationWasSetOnSource();

    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    m_observers.clear();
    // The observers hold the cue weakly, so a subscription does not keep it alive. This needs the
    // cue to be owned by a shared pointer already, which is why the subscription cannot happen in
    // the constructor.
    const std::weak_ptr<Cue> weak = weak_from_this();
    for (const QString& name : {QStringLiteral("AuditionSettingsOutputBehaviorDidChangeNotification"), QStringLiteral("TovraUpdateAudioOutputPatch"),
                                QStringLiteral("TovraUpdateAudioInputPatch")}) {
        m_observers.push_back(center.addObserver(name, nullptr, [this, weak](const OrvNotification& notification) {
            // The strong pointer keeps the cue alive through updatePatch; when the lock fails,
            // `this` is no longer valid and must not be touched.
            if (const CuePtr self = weak.lock()) {
                updatePatch(notification);
            }
        }));
    }
}

void MicCue::durationWasSetOnSource()
{
    // The source exists only after initDefaults; until then the duration stays in the cue alone.
    if (m_audio) {
        m_audio->setDuration(m_duration > 0 ? m_duration : 0.0);
    }
}

void MicCue::setDuration(double seconds)
{
    // NaN, infinity, zero and negative values all become 0, the value for playing without a limit.
    // The result goes to three places that must agree: this cue's field, the base cue and the
    // source.
    const double value = (!std::isfinite(seconds) || seconds <= 0) ? 0.0 : seconds;
    m_duration = value;
    Cue::setDuration(value);
    durationWasSetOnSource();
}

void MicCue::setCueTarget(const CuePtr& target)
{
    if (target && target.get() != this) {
        target->setCueTarget(shared_from_this());
    }
}

void MicCue::setDead(bool dead)
{
    Cue::setDead(dead);
    if (!dead) {
        return;
    }
    // Dropping the input disengages it if the source was loaded. Bringing the cue back with
    // setDead(false) does not restore the input here.
    if (m_audio) {
        m_audio->setInputSource(nullptr);
    }
    m_effectChain.closeEditors();
}

QSet<QString> MicCue::keysForCoreProperties() const
{
    // Starts from the base cue's keys; a key present in both is held once.
    QSet<QString> keys = Cue::keysForCoreProperties();
    for (const char* key : {"audioOutputPatchID", "audioInputPatchID", "channels", "channelOffset", "levels", "audioObjectLevels",
                            "audioObjects", "justLevels", "justTrim", "justGangs", "inputNames", "justObjectMap", "justObjectCount",
                            "justObjectNames", "justObjectColors", "justObjectLevels", "justObjectPositions", "justObjectSpreads",
                            "effects", "muteChannels", "soloChannels", "muteObjects", "soloObjects", "objectsSplitPosition",
                            "canvasZoomScale", "canvasContentOffset", "audioMapID"}) {
        keys.insert(QString::fromLatin1(key));
    }
    return keys;
}

// --- Archive -------------------------------------------------------------------------------

void MicCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_audioOutputPatchID, QStringLiteral("audioOutputPatchID"));
    coder.encodeObject(m_lastSeenAudioOutputPatchInfo, QStringLiteral("lastSeenAudioOutputPatchInfo"));
    coder.encodeObject(m_audioInputPatchID, QStringLiteral("audioInputPatchID"));
    coder.encodeObject(m_lastSeenAudioInputPatchInfo, QStringLiteral("lastSeenAudioInputPatchInfo"));
    // Without a matrix the key is left out, and reading then keeps the matrix the cue already has.
    if (const auto matrix = levels()) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(matrix)), QStringLiteral("levels"));
    }
    // A save to disk writes the pruned object levels; other archiving, while that environment flag
    // is unset, writes the levels as stored.
    const bool saving = OrvEnvironment::objectForKey(QStringLiteral("saving_to_disk")).toBool();
    coder.encodeObject(saving ? m_objects.prunedLevels() : m_objects.storedLevels(), QStringLiteral("audioObjectLevels"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_objects.collection())), QStringLiteral("audioObjects"));
    if (!m_inputNames.isEmpty()) {
        coder.encodeObject(m_inputNames, QStringLiteral("inputNames"));
    }
    // Each effect is asked to save its state before the list is encoded, so the archive holds its
    // current settings. The list can contain null entries, which are passed over.
    for (const auto& effect : m_effectChain.stored()) {
        if (effect) {
            effect->saveState();
        }
    }
    coder.encodeObject(CueEffectChain::variantList(m_effectChain.stored()), QStringLiteral("effects"));
    coder.encodeObject(qint64(m_channelOffset), QStringLiteral("channelOffset"));
    coder.encodeObject(qint64(m_channels), QStringLiteral("channels"));
    coder.encodeObject(m_duration, QStringLiteral("duration"));
    // Written whenever the set exists, even if it is empty; a set that does not exist leaves no
    // key.
    if (m_muteChannels) {
        coder.encodeObject(listOfChannels(m_muteChannels), QStringLiteral("muteChannels"));
    }
    if (m_soloChannels) {
        coder.encodeObject(listOfChannels(m_soloChannels), QStringLiteral("soloChannels"));
    }
    m_objects.encodeMembershipSets(coder);
    if (m_objectsSplitPosition) {
        coder.encodeObject(*m_objectsSplitPosition, QStringLiteral("objectsSplitPosition"));
    }
    coder.encodeObject(audioMapID(), QStringLiteral("audioMapID"));
}

void MicCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    // After a failed base read nothing of this cue is applied, and its settings stay as they were.
    if (coder.hasError()) {
        return;
    }
    // A missing key yields an invalid value instead of a decoding attempt, so each setting below
    // can be optional. The class set limits what the coder may create for that key.
    const auto read = [&coder](const QSet<QString>& classes, const QString& key) -> QVariant {
        if (!coder.containsValueForKey(key)) {
            return {};
        }
        return coder.decodeObjectOfClasses(classes, key);
    };
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    const QSet<QString> strings{QStringLiteral("NSString")};
    const QSet<QString> dictionary{QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")};
    const QVariant patchNumber = read(numbers, QStringLiteral("patch"));
    std::int64_t build = encodedByBuildNumber();
    // An archive without a build number but with a "patch" entry and no output patch ID has the
    // old layout. Taking 4999, just under the limit of 5000, sends it down the old path below; a
    // build of 0 without that entry is read as the current layout.
    if (build == 0 && patchNumber.isValid() && !coder.containsValueForKey(QStringLiteral("audioOutputPatchID"))) {
        build = 4999;
    }
    if (build != 0 && build < 5000) {
        // Old archives name the output patch by number. The number is only kept here, and the
        // patch IDs are not touched on this path.
        if (const auto number = countOfValue(patchNumber)) {
            m_v4LegacyPatchNumber = *number;
        } else {
            TLog::error(QStringLiteral("Error: Missing patch number in pre-v5 %1 cue: %2, build number %3").arg(type(), description()).arg(build));
        }
    } else {
        // Going through the setters applies the IDs as an edit would; a missing entry becomes an
        // empty ID.
        setAudioOutputPatchID(CueValue::toString(read(strings, QStringLiteral("audioOutputPatchID"))).value_or(QString(QLatin1String(""))));
        setAudioInputPatchID(CueValue::toString(read(strings, QStringLiteral("audioInputPatchID"))).value_or(QString(QLatin1String(""))));
        for (const auto& [key, field] : {std::pair{QStringLiteral("lastSeenAudioOutputPatchInfo"), &m_lastSeenAudioOutputPatchInfo},
                                         std::pair{QStringLiteral("lastSeenAudioInputPatchInfo"), &m_lastSeenAudioInputPatchInfo}}) {
            const QVariant info = read(dictionary, key);
            // Anything but a map leaves the field as it was.
            if (info.metaType() == QMetaType::fromType<QVariantMap>()) {
                *field = info.toMap();
            }
        }
    }
    // Decoding the patch entries can itself fail; levels, objects and effects are then not read.
    if (coder.hasError()) {
        return;
    }
    // The cast gives null for a missing or foreign object, and the current matrix is kept.
    if (const auto matrix = orvObjectCast<AudioLevelMatrix>(read({orvArchiveClassName<AudioLevelMatrix>()}, QStringLiteral("levels")))) {
        setLevels(matrix);
    }
    const QVariant objectLevels = read({QStringLiteral("NSDictionary"), QStringLiteral("NSString"), orvArchiveClassName<AudioLevelMatrix>()},
                                       QStringLiteral("audioObjectLevels"));
    if (objectLevels.metaType() == QMetaType::fromType<QVariantMap>()) {
        setAudioObjectLevels(objectLevels.toMap());
    }
    if (const auto objects = orvObjectCast<AudioObjectCollection>(read({orvArchiveClassName<AudioObjectCollection>()}, QStringLiteral("audioObjects")))) {
        setAudioObjects(objects);
    }
    const QVariant names = read(dictionary, QStringLiteral("inputNames"));
    if (names.metaType() == QMetaType::fromType<QVariantMap>()) {
        setInputNames(names.toMap());
    }
    const QVariant effects = read({QStringLiteral("NSArray"), orvArchiveClassName<OrvEffect>()}, QStringLiteral("effects"));
    if (effects.metaType() == QMetaType::fromType<QVariantList>()) {
        setEffects(CueEffectChain::fromVariant(effects));
    }
    // Offset, channel count and duration change only when the archive holds a usable number.
    if (const auto offset = countOfValue(read(numbers, QStringLiteral("channelOffset")))) {
        setChannelOffset(*offset);
    }
    if (const auto count = countOfValue(read(numbers, QStringLiteral("channels")))) {
        setChannels(*count);
    }
    if (const auto seconds = CueValue::toDouble(read(numbers, QStringLiteral("duration")))) {
        setDuration(*seconds);
    }
    const QSet<QString> sets{QStringLiteral("NSSet"), QStringLiteral("NSArray"), QStringLiteral("NSNumber")};
    // Unlike the numbers above, the mute and solo sets are assigned in every case, so an archive
    // without them replaces whatever the cue had before. The same goes for the split position.
    setMuteChannels(channelsOfValue(read(sets, QStringLiteral("muteChannels"))));
    setSoloChannels(channelsOfValue(read(sets, QStringLiteral("soloChannels"))));
    const QSet<QString> stringSets{QStringLiteral("NSSet"), QStringLiteral("NSArray"), QStringLiteral("NSString")};
    setMuteObjects(stringsOfValue(read(stringSets, QStringLiteral("muteObjects"))));
    setSoloObjects(stringsOfValue(read(stringSets, QStringLiteral("soloObjects"))));
    setObjectsSplitPosition(CueValue::toDouble(read(numbers, QStringLiteral("objectsSplitPosition"))));
    if (const auto map = CueValue::toString(read(strings, QStringLiteral("audioMapID")))) {
        setAudioMapID(*map);
    }
    // Runs last, when all settings are in place, so that the parameters are refreshed from the
    // complete set and not from a half-read cue.
    refreshAudioParameters();
}

// --- State ---------------------------------------------------------------------------------

namespace {

using namespace CuePropertyBuilders;

// Makes a state entry that carries its value as a plain QVariant. The setters passed in are the
// cue's ordinary ones, so restoring a state has the same effects as setting the value directly.
CueProperty plain(const QString& key, std::function<QVariant(const MicCue&)> get, std::function<void(MicCue&, const QVariant&)> set,
                  bool transient = false)
{
    return stateProperty<MicCue>(key, QMetaType::fromType<QVariant>(), std::move(get), std::move(set), nullptr, nullptr, transient);
}

// Tells a value that is not a map from an empty map, and leaves the choice to the caller; the
// table below takes both as empty.
std::optional<QVariantMap> mapOf(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QVariantMap>() ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
}

}  // namespace

const CuePropertyTable& MicCue::propertyTable() const
{
    // Built once and shared by all mic cues, which works because the accessors capture nothing and
    // get the cue as an argument. It is linked to the base cue's table, so only the additional
    // entries are listed.
    static const CuePropertyTable table(&Cue::basePropertyTable(), joinedProperties({outputPatchStateProperties(), {
        plain(QStringLiteral("audioInputPatchID"), [](const MicCue& c) { return QVariant(c.audioInputPatchID()); },
              [](MicCue& c, const QVariant& v) { c.setAudioInputPatchID(CueValue::toString(v).value_or(QString())); }),
        plain(QStringLiteral("lastSeenAudioInputPatchInfo"), [](const MicCue& c) { return QVariant(c.lastSeenAudioInputPatchInfo()); },
              [](MicCue& c, const QVariant& v) { c.setLastSeenAudioInputPatchInfo(mapOf(v).value_or(QVariantMap())); }),
    }, levelStateProperties(), {
        plain(QStringLiteral("channelOffset"), [](const MicCue& c) { return QVariant(qint64(c.channelOffset())); },
              [](MicCue& c, const QVariant& v) {
                  // A value that is not a count is ignored and the current offset stays; the
                  // channel count below is treated alike.
                  if (const auto n = countOfValue(v)) {
                      c.setChannelOffset(*n);
                  }
              }),
        plain(QStringLiteral("channels"), [](const MicCue& c) { return QVariant(qint64(c.channels())); },
              [](MicCue& c, const QVariant& v) {
                  if (const auto n = countOfValue(v)) {
                      c.setChannels(*n);
                  }
              }),
    }, membershipStateProperties(), {
        objectsSplitPositionStateProperty(),
        audioMapIDStateProperty(),
        plain(QStringLiteral("effectsForState"), [](const MicCue& c) { return QVariant(CueEffectChain::variantList(c.effects())); },
              [](MicCue& c, const QVariant& v) { c.setEffects(CueEffectChain::fromVariant(v)); }),
    }, unrecordedLevelProperties()}));
    return table;
}

std::shared_ptr<StateUndoDescriptor> MicCue::undoDescriptorForStateKey(const QString& key) const
{
    // Each entry gives the singular and the plural wording. Keys not listed here get their
    // descriptor from AudioOutputCue, so a new mic-only key needs an entry here to have its own
    // wording.
    static const UndoNames names = {
        {QStringLiteral("audioOutputPatchID"), {"audio output patch", "audio output patches"}},
        {QStringLiteral("audioInputPatchID"), {"audio input patch", "audio input patches"}},
        {QStringLiteral("channels"), {"input channels", "input channels"}},
        {QStringLiteral("channelOffset"), {"input channel offset", "input channel offsets"}},
    };
    if (auto named = namedUndoDescriptor(names, key)) {
        return named;
    }
    return AudioOutputCue::undoDescriptorForStateKey(key);
}

void MicCue::updateWithTransitionalState(const QVariantMap& state)
{
    // The shared level code does the update; the two notification names direct the refresh to the
    // mic cue's own level and trim widgets.
    updateLevelsWithTransitionalState(state, QStringLiteral("TovraUpdateMicCueLevelWidgets"), QStringLiteral("TovraUpdateMicCueTrimWidgets"));
}

// --- Warnings ------------------------------------------------------------------------------

namespace {

// Works on a copy, so the prototype's source and category carry over while later changes stay with
// this one warning. A null pane leaves the user info alone, for callers that choose the
// destination afterwards.
TovraWarningPtr warningFrom(const TovraWarningPtr& prototype, unsigned code, const QString& pane)
{
    TovraWarningPtr warning = prototype->copy();
    warning->setCode(code);
    if (!pane.isNull()) {
        warning->setUserInfo(pane);
    }
    return warning;
}

}  // namespace

QList<TovraWarningPtr> MicCue::allWarnings()
{
    // The base cue's warnings come first and the ones found here are appended.
    QList<TovraWarningPtr> found = Cue::allWarnings();
    TovraWarningPtr prototype = TovraWarning::create();
    prototype->setSource(std::static_pointer_cast<TovraWarningSource>(cueForNotifications()));
    prototype->setCategory(1);
    const QString io = QStringLiteral("miccue.io");

    const AudioCueOutputSettingsPtr settings = audioSettings();
    // Without settings the behaviour is 0, which matches neither audition case below.
    const int behaviour = settings ? settings->auditionBehaviorForAudio() : 0;
    // A loaded cue answers for itself, since it was loaded either for audition or not. An unloaded
    // one takes the workspace's current mode, which is what a start would use now.
    const bool audition = isLoaded() ? isAuditioning() : (workspace() != nullptr && workspace()->doAudition());
    const bool onAuditionPatch = audition && behaviour == 2;
    // Problems of the audition patch send the operator to the audition settings.
    const auto outputForm = [&](TovraWarningPtr& warning) {
        if (onAuditionPatch) {
            warning->setCategory(2);
            warning->setUserInfo(QStringLiteral("Audio"));
        } else {
            warning->setUserInfo(io);
        }
    };

    if (needsMicrophonePermission() && !hasMicrophonePermission()) {
        found.append(warningFrom(prototype, 109, QString()));
    }

    // Input.
    if (const AudioInputPatchPtr input = audioInputPatch()) {
        // Each problem of the patch is wrapped in a warning of this cue, with the original as
        // parent, so that it shows at the cue and still leads to its cause.
        for (const TovraWarningPtr& own : input->warnings()) {
            TovraWarningPtr warning = warningFrom(prototype, 89, io);
            warning->setParentWarning(own);
            found.append(warning);
        }
        // The last channel used must exist on the device. With 8 inputs, offset 6 and 2 channels
        // reach 8 and pass, while offset 6 and 4 channels reach 10 and warn. A negative sum is
        // raised to 0 first, as the unsigned comparison would otherwise see a huge number.
        if (std::uint64_t(input->deviceInputChannels()) < std::uint64_t(std::max<std::int64_t>(0, m_channelOffset + m_channels))) {
            found.append(warningFrom(prototype, 110, io));
        }
    } else {
        found.append(warningFrom(prototype, 88, io));
    }

    // Output.
    if (isUsingNDIAudioOutput()) {
        // NDI output uses no output patch, so the channel count is the one thing checked here.
        if (cueOutputChannels() == 0) {
            found.append(warningFrom(prototype, 108, io));
        }
    } else if (const AudioCueOutputPatchPtr output = onAuditionPatch && settings ? settings->auditionOutputPatch() : audioOutputPatch()) {
        for (const TovraWarningPtr& own : output->warnings()) {
            TovraWarningPtr warning = warningFrom(prototype, 87, QString());
            warning->setParentWarning(own);
            // These two patch problems get a category of their own, without a pane, but only on
            // the normal output. On the audition patch every problem leads to the audition
            // settings.
            if (!onAuditionPatch && (own->code() == 30 || own->code() == 31)) {
                warning->setCategory(4);
            } else {
                outputForm(warning);
            }
            found.append(warning);
        }
        // Auditioning to no output: effects that are not heard do not matter.
        if (!(audition && behaviour == 1) && m_audio) {
            const auto missingIn = [&](bool missing, unsigned code) {
                if (missing) {
                    TovraWarningPtr warning = warningFrom(prototype, code, QString());
                    outputForm(warning);
                    found.append(warning);
                }
            };
            // The device and the send may each be unset; a missing one simply gives no warning.
            missingIn(m_audio->device() && m_audio->device()->hasMissingEffects(), 113);
            missingIn(m_audio->send() && m_audio->send()->hasMissingEffects(), 112);
        }
    } else {
        TovraWarningPtr warning = warningFrom(prototype, 86, QString());
        outputForm(warning);
        // The explanation concerns the cue's normal output patch, so it is not attached when the
        // audition patch is the missing one.
        if (!onAuditionPatch && settings) {
            warning->setParentWarning(settings->warningForMissingOutputPatchForCue(*this));
        }
        found.append(warning);
    }

    if (m_effectChain.broken()) {
        found.append(warningFrom(prototype, 111, QStringLiteral("miccue.effects")));
    }
    // Both trim warnings lead to the trim pane and replace the category copied from the prototype.
    const auto trim = [&](unsigned code) {
        TovraWarningPtr warning = warningFrom(prototype, code, QStringLiteral("miccue.trim"));
        warning->setCategory(4);
        found.append(warning);
    };
    // A set that exists but is empty mutes nothing and gives no warning.
    if (m_muteChannels && !m_muteChannels->empty()) {
        trim(114);
    }
    if (m_soloChannels && !m_soloChannels->empty()) {
        trim(115);
    }
    return found;
}

void MicCue::fillInDetailsForWarning(TovraWarning& warning)
{
    // Codes 108 to 115 are this cue's own and get mic cue texts. Others raised above, such as 86
    // to 89 for the patches, are filled in by the base cue. A new mic cue code outside this range
    // would need the test widened.
    if (warning.code() >= 108 && warning.code() <= 115) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::MicCue, TovraWarningCase::Plain);
        return;
    }
    Cue::fillInDetailsForWarning(warning);
}

void registerMicCueClasses()
{
    // The static initialiser runs once, even when several threads call this together, so repeated
    // registration costs nothing. The shared audio cue classes are registered before MicCue, and
    // cueClassName is called for its effect, its result being unused.
    static const bool registered = [] {
        registerAudioCueClasses();
        Cue::cueClassName<MicCue>();
        return true;
    }();
    (void)registered;
}
