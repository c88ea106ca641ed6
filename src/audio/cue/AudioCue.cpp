/*
 * Sets up the audio cue's fields, tears them down, and reads and writes them in the keyed archive.
 * initDefaults gives the cue its file source and starting values, and also subscribes it to the
 * patch notifications. encodeWithCoder writes the base cue first and then the audio fields.
 * readFromCoder mirrors that order: it passes the audio values on to the cue's setters and
 * converts the older patch and play count layouts as it goes. The same key names serve both
 * directions, so a key changed on one side must change on the other. The remaining functions
 * answer questions about the cue type and register its classes.
 */
#include "audio/cue/AudioCue.h"

#include "audio/cue/AudioCueValues.h"
#include "audio/effects/OrvEffect.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueProperty.h"
#include "fade/Fade.h"
#include "log/TLog.h"
#include "state/StateValue.h"

#include <QFileInfo>

namespace {

using namespace AudioCueValues;

// These sets name the archive classes a single decode call accepts, so each key admits just the
// kinds of value it expects.
QSet<QString> numbers() { return {QStringLiteral("NSNumber")}; }
QSet<QString> strings() { return {QStringLiteral("NSString")}; }
// Holds no NSArray, so it suits flat maps of strings and numbers. The format mirrors at the end of
// readAudioKeys can contain lists and therefore name a wider set.
QSet<QString> plainDictionary() { return {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")}; }

}  // namespace

// Leaves m_audio null; the source exists only once initDefaults has run, which is why the
// destructor tests for it.
AudioCue::AudioCue() = default;

AudioCue::~AudioCue()
{
    // Before anything of the cue goes: its panic, duck and fade threads reach into it.
    endPlaybackThreads();
    // The effects' notifications must stop before the members they would reach are destroyed.
    m_effectChain.setObserver(nullptr);
    // The source knows the cue as its delegate through a bare pointer, and the clock belongs to
    // someone else. Cutting both first keeps the source from calling into a partly destroyed cue
    // while it is itself torn down.
    if (m_audio) {
        m_audio->setDelegate(nullptr);
        m_audio->setClock(nullptr);
    }
    // The matrix is held through a shared pointer and can outlive the cue, so it has to let go of
    // the utilities here.
    if (m_levels) {
        m_levels->setUtilities(nullptr);
    }
    // The watcher is shared by the whole process and outlives the cue, so a registration left
    // behind would point at a dead object. m_watching records whether there is one to remove.
    if (m_watching) {
        OrvFileWatcher::sharedWatcher().removeObserver(this);
    }
}

void AudioCue::initDefaults()
{
    Cue::initDefaults();
    // A repeated call keeps the existing source and resets only the values around it, so pointers
    // handed out by audio() stay good.
    if (!m_audio) {
        m_audio = std::make_unique<OrvAudioFileSource>();
    }
    m_audio->setDelegate(this);
    m_audioOutputPatchID = QStringLiteral("default");
    m_lastSeenAudioOutputPatchInfo.clear();
    m_clock = nullptr;
    m_track = -1;
    m_startTime = 0.0;
    m_endTime = 0.0;
    m_playCount = 1;
    m_infiniteLoop = false;
    m_rate = 1.0;
    m_liveRate.reset();
    m_doPitchShift = true;
    m_slices.clear();
    m_slicesFromFile.clear();
    // This must never be null: lastSlice(), lastSlicePlayCount() and lastSliceInfiniteLoop()
    // dereference it without a test.
    m_lastSlice = AudioSlice::create();
    auto matrix = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
    // The matrix is matrixSize in both directions, but default levels are asked for only up to
    // maxFileChannels and maxCueOutputs.
    matrix->setInitialLevelsToDefaultUpToRow(maxFileChannels, maxCueOutputs);
    storeLevels(matrix);
    m_objects.clear();
    m_inputNames.clear();
    m_effectChain.clear();
    m_doFade = false;
    m_lockFadeToCue = false;
    // Built with the same dimensions as the level matrix, so that a row and column mean the same
    // cell in both.
    m_fade = std::make_shared<Fade>(matrixSize, matrixSize);
    // Ducking has its own entry at row 0, column 0 under its own owner name, as the crossfades do
    // under theirs. It starts at 1.0, equal to m_duckEndLevel, so a new cue is not ducked.
    m_duckLevelEntry = AudioLevelEntry(1.0F, 0, 0, QStringLiteral("ducking_level"), AudioLevelEntry::stickyRelativeLevelKey());
    m_duckEndLevel = 1.0F;
    m_rateAdjustedThisPlayback = false;
    m_waveformVisibleChannel = -1;

    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    m_audioObservers.clear();
    // The cue must already be owned by a shared pointer here. Otherwise the weak pointer is empty,
    // each lock below fails and patch notifications do nothing.
    const std::weak_ptr<Cue> weak = weak_from_this();
    for (const QString& name : {QStringLiteral("AuditionSettingsOutputBehaviorDidChangeNotification"), QStringLiteral("TovraUpdateAudioOutputPatch")}) {
        m_audioObservers.push_back(center.addObserver(name, nullptr, [this, weak](const OrvNotification& notification) {
            // The callback holds the cue weakly so that the subscription does not keep it alive.
            // The lock then keeps it alive for the length of the call, which makes the captured
            // this valid inside updatePatch.
            if (const CuePtr self = weak.lock()) {
                updatePatch(notification);
            }
        }));
    }
}

void AudioCue::finishInitFromCueTemplate()
{
    Cue::finishInitFromCueTemplate();
    // A cue made from a template shares no object with it: its objects are new ones, and
    // their levels go with them.
    m_objects.takeTemplateObjectsWithNewIDs();
}

void AudioCue::relinkWithObjects(const StateSourcesByID& objects)
{
    Cue::relinkWithObjects(objects);
}

QSet<QString> AudioCue::audioDecodingClasses()
{
    return {orvArchiveClassName<AudioSlice>(), orvArchiveClassName<AudioLevelMatrix>(), orvArchiveClassName<Fade>(),
            orvArchiveClassName<OrvEffect>()};
}

// --- Archive -----------------------------------------------------------------------------

void AudioCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    // Each stored effect brings its saved state up to date before the chain is encoded further
    // down. Without this pass the archive could hold older settings. It changes the effects even
    // though this method is const.
    for (const auto& effect : m_effectChain.stored()) {
        if (effect) {
            effect->saveState();
        }
    }
    // Turns a null pointer into an invalid QVariant instead of a QVariant that wraps a null
    // object.
    const auto object = [](const OrvCodingPtr& value) { return value ? QVariant::fromValue(value) : QVariant(); };
    coder.encodeObject(m_audioOutputPatchID, QStringLiteral("audioOutputPatchID"));
    coder.encodeObject(m_lastSeenAudioOutputPatchInfo, QStringLiteral("lastSeenAudioOutputPatchInfo"));
    // std::int64_t and qint64 can be different C++ types on some platforms. The cast fixes the
    // integer type that the QVariant stores.
    coder.encodeObject(qint64(m_track), QStringLiteral("track"));
    coder.encodeObject(m_startTime, QStringLiteral("startTime"));
    coder.encodeObject(m_endTime, QStringLiteral("endTime"));
    coder.encodeObject(qint64(m_playCount), QStringLiteral("playCount"));
    coder.encodeObject(m_infiniteLoop, QStringLiteral("infiniteLoop"));
    coder.encodeObject(m_rate, QStringLiteral("rate"));
    coder.encodeObject(m_doPitchShift, QStringLiteral("doPitchShift"));
    // Goes through the getter, which takes m_mirrorLock, because other threads may use this value.
    // Optional fields like this one are left out when unset, and the reader treats a missing key
    // as no value.
    if (const auto seen = lastSeenFileDuration()) {
        coder.encodeObject(*seen, QStringLiteral("lastSeenFileDuration"));
    }
    coder.encodeObject(variantListOfSlices(m_slices), QStringLiteral("slices"));
    coder.encodeObject(object(m_lastSlice), QStringLiteral("lastSlice"));
    coder.encodeObject(object(m_levels), QStringLiteral("levels"));
    // Objects that no longer exist are the spatial model's to prune; every matrix is kept.
    coder.encodeObject(m_objects.storedLevels(), QStringLiteral("audioObjectLevels"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_objects.collection())), QStringLiteral("audioObjects"));
    if (!m_inputNames.isEmpty()) {
        coder.encodeObject(m_inputNames, QStringLiteral("inputNames"));
    }
    coder.encodeObject(CueEffectChain::variantList(m_effectChain.stored()), QStringLiteral("effects"));
    coder.encodeObject(m_doFade, QStringLiteral("doFade"));
    coder.encodeObject(m_lockFadeToCue, QStringLiteral("lockFadeToCue"));
    coder.encodeObject(object(m_fade), QStringLiteral("fade"));
    coder.encodeObject(qint64(m_waveformVisibleChannel), QStringLiteral("waveformVisibleChannel"));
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
    if (m_canvasZoomScale) {
        coder.encodeObject(*m_canvasZoomScale, QStringLiteral("canvasZoomScale"));
    }
    if (!m_canvasContentOffset.isNull()) {
        coder.encodeObject(m_canvasContentOffset, QStringLiteral("canvasContentOffset"));
    }
    if (const QString mapID = audioMapID(); !mapID.isNull()) {
        coder.encodeObject(mapID, QStringLiteral("audioMapID"));
    }
    // These descriptions of the file are written only for a remote cue. The reader takes them
    // whenever the keys are present, without asking whether the cue is remote.
    if (isRemote()) {
        coder.encodeObject(audioFileFormatOnPrimary(), QStringLiteral("audioFileFormatOnPrimary"));
        coder.encodeObject(trackFormatsOnPrimary(), QStringLiteral("trackFormatsOnPrimary"));
        coder.encodeObject(humanAudioFormatsOnPrimary(), QStringLiteral("humanAudioFormatsOnPrimary"));
    }
}

void AudioCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    // After a failure in the base cue's part, none of the audio keys are read.
    if (coder.hasError()) {
        return;
    }
    readAudioKeys(coder);
}

void AudioCue::readAudioKeys(OrvKeyedUnarchiver& coder)
{
    // A missing key gives an invalid QVariant without asking the coder to decode anything. The
    // conversions below turn that into an empty optional, so absence needs no separate test at
    // most call sites.
    const auto read = [&coder](const QSet<QString>& classes, const QString& key) -> QVariant {
        if (!coder.containsValueForKey(key)) {
            return {};
        }
        return coder.decodeObjectOfClasses(classes, key);
    };
    const QVariant patchNumber = read(numbers(), QStringLiteral("patch"));
    const bool hasPatchID = coder.containsValueForKey(QStringLiteral("audioOutputPatchID"));
    std::int64_t build = encodedByBuildNumber();
    // Build 0 means the archive did not tell its build. A patch number without a patch ID marks
    // the old layout, so the build is taken as 4999, just under the limit tested next. For
    // example, build 0 with patch 3 and no ID ends with m_v4LegacyPatchNumber at 3.
    if (build == 0 && patchNumber.isValid() && !hasPatchID) {
        build = 4999;
    }
    // Builds 1 to 4999 refer to the patch by number, and only that number is kept here. Build 5000
    // and later use the patch ID, as does a build still 0 after the test above. A missing number
    // is logged and reading goes on.
    if (build != 0 && build < 5000) {
        if (const auto number = countOfValue(patchNumber)) {
            m_v4LegacyPatchNumber = *number;
        } else {
            TLog::error(QStringLiteral("Error: Missing patch number in pre-v5 %1 cue: %2, build number %3").arg(type(), description()).arg(build));
        }
    } else {
        const QVariant patchID = read(strings(), QStringLiteral("audioOutputPatchID"));
        setAudioOutputPatchID(CueValue::toString(patchID).value_or(QString(QLatin1String(""))));
        const QVariant info = read(plainDictionary(), QStringLiteral("lastSeenAudioOutputPatchInfo"));
        // Values of the wrong type are skipped rather than converted, so the field keeps what it
        // had. The other containers read below are tested in the same way.
        if (info.metaType() == QMetaType::fromType<QVariantMap>()) {
            m_lastSeenAudioOutputPatchInfo = info.toMap();
        }
    }
    // Stops before the timing, slice and level setters run on the results of a failed decode.
    if (coder.hasError()) {
        return;
    }

    setTrack(countOfValue(read(numbers(), QStringLiteral("track"))));
    setEndTime(CueValue::toDouble(read(numbers(), QStringLiteral("endTime"))));
    setStartTime(CueValue::toDouble(read(numbers(), QStringLiteral("startTime"))));
    // The play count and loop flag have to be in place before the last slice is handled, because
    // the branch for older archives moves them from the cue to that slice.
    setPlayCount(countOfValue(read(numbers(), QStringLiteral("playCount"))));
    setInfiniteLoop(CueValue::toBool(read(numbers(), QStringLiteral("infiniteLoop"))));
    setRate(CueValue::toDouble(read(numbers(), QStringLiteral("rate"))));
    setDoPitchShift(CueValue::toBool(read(numbers(), QStringLiteral("doPitchShift"))));
    if (const auto seen = CueValue::toDouble(read(numbers(), QStringLiteral("lastSeenFileDuration")))) {
        setLastSeenFileDuration(*seen);
    }

    QSet<QString> sliceClasses{QStringLiteral("NSArray"), orvArchiveClassName<AudioSlice>()};
    const QVariant slices = read(sliceClasses, QStringLiteral("slices"));
    if (slices.metaType() == QMetaType::fromType<QVariantList>()) {
        setSlices(slicesOfVariantList(slices.toList()));
    }
    // This follows the slices because the fallback depends on whether the cue has markers. If the
    // key is present but does not decode to a slice, neither the last slice nor the cue's own
    // count changes.
    if (coder.containsValueForKey(QStringLiteral("lastSlice"))) {
        if (const AudioSlicePtr last = orvObjectCast<AudioSlice>(read({orvArchiveClassName<AudioSlice>()}, QStringLiteral("lastSlice")))) {
            // Only the count and the loop flag are taken over; the decoded slice itself is dropped
            // and m_lastSlice stays the same object.
            setLastSlicePlayCount(last->playCount());
            setLastSliceInfiniteLoop(last->infiniteLoop());
        }
    } else if (!m_slices.isEmpty()) {
        // Older archives: the cue's own count and loop belonged to the part after the
        // last marker.
        setLastSlicePlayCount(m_playCount);
        setLastSliceInfiniteLoop(m_infiniteLoop);
        // Reset only after both values were copied, or the last slice would receive the reset
        // ones. A cue with markers and a count of 3 hands 3 to its last slice and then plays its
        // whole range once.
        setPlayCount(1);
        setInfiniteLoop(false);
    }
    if (const auto levels = orvObjectCast<AudioLevelMatrix>(read({orvArchiveClassName<AudioLevelMatrix>()}, QStringLiteral("levels")))) {
        setLevels(levels);
    }
    const QVariant objectLevels = read({QStringLiteral("NSDictionary"), QStringLiteral("NSString"), orvArchiveClassName<AudioLevelMatrix>()},
                                       QStringLiteral("audioObjectLevels"));
    if (objectLevels.metaType() == QMetaType::fromType<QVariantMap>()) {
        QVariantMap kept;
        const QVariantMap map = objectLevels.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Entries that are not level matrices are dropped one by one, so a single bad entry
            // does not cost the cue the levels of its other objects.
            if (orvObjectCast<AudioLevelMatrix>(it.value())) {
                kept.insert(it.key(), it.value());
            }
        }
        setAudioObjectLevels(kept);
    }
    if (const auto objects = orvObjectCast<AudioObjectCollection>(read({orvArchiveClassName<AudioObjectCollection>()}, QStringLiteral("audioObjects")))) {
        setAudioObjectCollection(objects);
    }
    const QVariant names = read(plainDictionary(), QStringLiteral("inputNames"));
    if (names.metaType() == QMetaType::fromType<QVariantMap>()) {
        setInputNames(names.toMap());
    }
    const QVariant effects = read({QStringLiteral("NSArray"), orvArchiveClassName<OrvEffect>()}, QStringLiteral("effects"));
    if (effects.metaType() == QMetaType::fromType<QVariantList>()) {
        setEffects(CueEffectChain::fromVariant(effects));
    }
    // For this flag and the next, a missing key leaves the field as it was instead of passing an
    // empty value to the setter.
    if (const auto value = CueValue::toBool(read(numbers(), QStringLiteral("doFade")))) {
        setDoFade(*value);
    }
    if (const auto value = CueValue::toBool(read(numbers(), QStringLiteral("lockFadeToCue")))) {
        setLockFadeToCue(*value);
    }
    if (const auto fade = orvObjectCast<Fade>(read({orvArchiveClassName<Fade>()}, QStringLiteral("fade")))) {
        setFade(fade);
    }
    if (coder.containsValueForKey(QStringLiteral("waveformVisibleChannel"))) {
        setWaveformVisibleChannel(countOfValue(read(numbers(), QStringLiteral("waveformVisibleChannel"))));
    }
    // One set serves both channel numbers and object IDs, and accepts them in either a set or an
    // array.
    const QSet<QString> sets{QStringLiteral("NSSet"), QStringLiteral("NSArray"), QStringLiteral("NSNumber"), QStringLiteral("NSString")};
    setMuteChannels(channelsOfValue(read(sets, QStringLiteral("muteChannels"))));
    setSoloChannels(channelsOfValue(read(sets, QStringLiteral("soloChannels"))));
    setMuteObjects(stringsOfValue(read(sets, QStringLiteral("muteObjects"))));
    setSoloObjects(stringsOfValue(read(sets, QStringLiteral("soloObjects"))));
    setObjectsSplitPosition(CueValue::toDouble(read(numbers(), QStringLiteral("objectsSplitPosition"))));
    // Unlike the guarded keys around it, this one is passed on even when missing, so an archive
    // without a zoom scale clears the one the cue had.
    setCanvasZoomScale(CueValue::toDouble(read(numbers(), QStringLiteral("canvasZoomScale"))));
    if (const auto offset = CueValue::toString(read(strings(), QStringLiteral("canvasContentOffset")))) {
        setCanvasContentOffset(*offset);
    }
    if (const auto map = CueValue::toString(read(strings(), QStringLiteral("audioMapID")))) {
        setAudioMapID(*map);
    }
    // Answers a map only if the key holds one. The wider class set allows lists nested inside the
    // format descriptions.
    const auto mirror = [&](const QString& key) -> std::optional<QVariantMap> {
        const QVariant value = read({QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSArray")}, key);
        return value.metaType() == QMetaType::fromType<QVariantMap>() ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
    };
    if (const auto value = mirror(QStringLiteral("audioFileFormatOnPrimary"))) {
        setAudioFileFormatOnPrimary(value);
    }
    if (const auto value = mirror(QStringLiteral("trackFormatsOnPrimary"))) {
        setTrackFormatsOnPrimary(value);
    }
    if (const auto value = mirror(QStringLiteral("humanAudioFormatsOnPrimary"))) {
        setHumanAudioFormatsOnPrimary(value);
    }
}

// --- Type answers -------------------------------------------------------------------------

QString AudioCue::defaultName() const
{
    const OrvAliasPtr target = fileTarget();
    const QString path = target ? target->lastKnownFullPath() : QString();
    if (path.isEmpty()) {
        return Cue::defaultName();
    }
    // Gives the last path component with its extension, so "/show/rain.wav" becomes "rain.wav". It
    // works on the path text alone, so a file that has since gone missing still names the cue.
    return QFileInfo(path).fileName();
}

bool AudioCue::canHandleFile(const QString& path) const
{
    // Uses a temporary file object, so asking about a path leaves the cue's own source and target
    // alone.
    OrvAudioFile file(OrvAlias::aliasWithPath(path));
    return file.validFile();
}

bool AudioCue::infiniteCueInPlaylist() const
{
    if (m_infiniteLoop) {
        return true;
    }
    return std::any_of(m_slices.cbegin(), m_slices.cend(), [](const AudioSlicePtr& slice) { return slice && slice->infiniteLoop(); });
}

void AudioCue::setCueTarget(const CuePtr& target)
{
    if (!target || target.get() == this) {
        return;
    }
    target->setCueTarget(shared_from_this());
}

QSet<QString> AudioCue::keysForCoreProperties() const
{
    // Extends the base cue's keys. The names differ from the archive in places: the last slice is
    // one object there but two keys here, and the "just…" keys have no archive entry of their own.
    // The last seen file duration is archived but is not listed.
    QSet<QString> keys = Cue::keysForCoreProperties();
    for (const char* key :
         {"audioOutputPatchID", "track", "startTime", "endTime", "playCount", "infiniteLoop", "rate", "doPitchShift", "slices",
          "lastSlicePlayCount", "lastSliceInfiniteLoop", "levels", "audioObjectLevels", "audioObjects", "justLevels", "justTrim",
          "justGangs", "justObjectMap", "justObjectCount", "justObjectNames", "justObjectColors", "justObjectLevels",
          "justObjectPositions", "justObjectSpreads", "inputNames", "effects", "doFade", "lockFadeToCue", "fade", "justFadeShapes",
          "waveformVisibleChannel", "muteChannels", "soloChannels", "muteObjects", "soloObjects", "objectsSplitPosition",
          "canvasZoomScale", "canvasContentOffset", "audioMapID"}) {
        keys.insert(QString::fromLatin1(key));
    }
    return keys;
}

void AudioCue::setAudioMapID(const QString& uniqueID)
{
    const QString value = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    // Setting the same ID again announces nothing, because the change is reported only if the
    // store says it took place.
    if (!storeAudioMapID(value)) {
        return;
    }
    // The key announced is the state name, not the "audioMapID" used in the archive.
    stateKeyDidChange(QStringLiteral("audioMapIDForState"));
}

std::optional<double> AudioCue::lastSeenFileDuration() const
{
    // An optional is a flag and a value, so an unlocked read could see one without the other. The
    // mutex is not recursive: code already holding m_mirrorLock must not call this getter or the
    // setter.
    std::lock_guard lock(m_mirrorLock);
    return m_lastSeenFileDuration;
}

void AudioCue::setLastSeenFileDuration(std::optional<double> seconds)
{
    std::lock_guard lock(m_mirrorLock);
    m_lastSeenFileDuration = seconds;
}

void registerAudioCueClasses()
{
    // A function-local static runs its initialiser once, even if several threads arrive together,
    // so repeated calls do nothing more.
    static const bool registered = [] {
        // Called for their effect; the names they return are not used here.
        Cue::cueClassName<AudioCue>();
        orvArchiveClassName<AudioSlice>();
        // The objects travel in state transactions as well as in the workspace file.
        StateValue::registerValueClass(orvArchiveClassName<AudioObjectCollection>());
        StateValue::registerValueClass(orvArchiveClassName<OrvAudioObject>());
        return true;
    }();
    (void)registered;
}
