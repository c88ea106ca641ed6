/*
 * Publishes an audio cue's fields by key, so that saving state, undo, pasting and batch edits can
 * read and write them without knowing the class. A table pairs each key with a getter and a
 * setter, and the setters called from it apply their own checks and side effects. The file also
 * applies transitional states and keeps the values ending in OnPrimary. On the primary, nearly all
 * of those come from the live audio objects; elsewhere they come from mirror fields that the
 * table's setters fill and m_mirrorLock guards.
 */
#include "audio/cue/AudioCue.h"

#include "audio/cue/AudioCueValues.h"
#include "audio/effects/OrvEffect.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CuePropertyBuilders.h"
#include "fade/Fade.h"
#include "state/StateUndoDescriptor.h"

#include <QHash>

namespace {

using namespace CuePropertyBuilders;
using namespace AudioCueValues;

// A null pointer becomes an invalid QVariant, so that "no object" does not look like a value
// holding an empty pointer.
QVariant objectValue(const OrvCodingPtr& object) { return object ? QVariant::fromValue(object) : QVariant(); }

// Tests the exact type because toMap() would turn a value of another type into an empty map. The
// mirror setters then get no value at all, which clears the mirror.
std::optional<QVariantMap> mapOf(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QVariantMap>() ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
}

// Declares the value type as QVariant itself, which leaves conversion and type checks to the two
// functions passed in. Each new setter therefore has to cope with a value of the wrong type.
CueProperty plain(const QString& key, std::function<QVariant(const AudioCue&)> get, std::function<void(AudioCue&, const QVariant&)> set,
                  bool transient = false)
{
    return stateProperty<AudioCue>(key, QMetaType::fromType<QVariant>(), std::move(get), std::move(set), nullptr, nullptr, transient);
}

// A property reached by name that the state collection does not record (pasting and
// batch edits).
CueProperty unrecorded(const QString& key, std::function<QVariant(const AudioCue&)> get, std::function<void(AudioCue&, const QVariant&)> set)
{
    CueProperty property = plain(key, std::move(get), std::move(set));
    property.stateKey = false;
    return property;
}

}  // namespace

// The table is built on the first call and shared by all audio cues. For that reason the getters
// and setters take the cue as an argument and capture nothing. Entries with a closing true are
// marked transient; they hold canvas settings, the file load time and the values mirrored from the
// primary. Pasting and batch edits use the keys added through unrecorded(), two of which reach the
// same data as a recorded key.
const CuePropertyTable& AudioCue::propertyTable() const
{
    static const CuePropertyTable table(&Cue::basePropertyTable(), joinedProperties({outputPatchStateProperties(), {
        plain(QStringLiteral("track"), [](const AudioCue& c) { return QVariant(qint64(c.track())); },
              [](AudioCue& c, const QVariant& v) { c.setTrack(countOfValue(v)); }),
        plain(QStringLiteral("endTime"), [](const AudioCue& c) { return CueValue::fromOptional(c.endTime()); },
              [](AudioCue& c, const QVariant& v) { c.setEndTime(CueValue::toDouble(v)); }),
        plain(QStringLiteral("startTime"), [](const AudioCue& c) { return CueValue::fromOptional(c.startTime()); },
              [](AudioCue& c, const QVariant& v) { c.setStartTime(CueValue::toDouble(v)); }),
        plain(QStringLiteral("playCount"), [](const AudioCue& c) { return QVariant(qint64(c.playCount())); },
              [](AudioCue& c, const QVariant& v) { c.setPlayCount(countOfValue(v)); }),
        plain(QStringLiteral("infiniteLoop"), [](const AudioCue& c) { return QVariant(c.infiniteLoop()); },
              [](AudioCue& c, const QVariant& v) { c.setInfiniteLoop(CueValue::toBool(v)); }),
        plain(QStringLiteral("rate"), [](const AudioCue& c) { return QVariant(c.rate()); },
              [](AudioCue& c, const QVariant& v) { c.setRate(CueValue::toDouble(v)); }),
        plain(QStringLiteral("doPitchShift"), [](const AudioCue& c) { return QVariant(c.doPitchShift()); },
              [](AudioCue& c, const QVariant& v) { c.setDoPitchShift(CueValue::toBool(v)); }),
        plain(QStringLiteral("slicesForState"), [](const AudioCue& c) { return QVariant(variantListOfSlices(c.m_slices)); },
              [](AudioCue& c, const QVariant& v) {
                  // Without this check a value of another type, such as a number, would convert to
                  // an empty list and wipe out all markers.
                  if (v.metaType() == QMetaType::fromType<QVariantList>()) {
                      c.setSlices(slicesOfVariantList(v.toList()));
                  }
              }),
        plain(QStringLiteral("lastSlicePlayCount"), [](const AudioCue& c) { return QVariant(qint64(c.lastSlicePlayCount())); },
              [](AudioCue& c, const QVariant& v) { c.setLastSlicePlayCount(countOfValue(v)); }),
        plain(QStringLiteral("lastSliceInfiniteLoop"), [](const AudioCue& c) { return QVariant(c.lastSliceInfiniteLoop()); },
              [](AudioCue& c, const QVariant& v) { c.setLastSliceInfiniteLoop(CueValue::toBool(v)); }),
    }, levelStateProperties(), {
        plain(QStringLiteral("effectsForState"),
              [](const AudioCue& c) { return QVariant(CueEffectChain::variantList(c.effects())); },
              [](AudioCue& c, const QVariant& v) { c.setEffects(CueEffectChain::fromVariant(v)); }),
        plain(QStringLiteral("doFade"), [](const AudioCue& c) { return QVariant(c.doFade()); },
              [](AudioCue& c, const QVariant& v) {
                  // setDoFade() takes a plain bool, so a value that does not convert is dropped
                  // here and the old setting stays. Setters that take an optional make this check
                  // themselves.
                  if (const auto b = CueValue::toBool(v)) {
                      c.setDoFade(*b);
                  }
              }),
        plain(QStringLiteral("lockFadeToCue"), [](const AudioCue& c) { return QVariant(c.lockFadeToCue()); },
              [](AudioCue& c, const QVariant& v) {
                  if (const auto b = CueValue::toBool(v)) {
                      c.setLockFadeToCue(*b);
                  }
              }),
        plain(QStringLiteral("fade"), [](const AudioCue& c) { return objectValue(c.fade()); },
              [](AudioCue& c, const QVariant& v) { c.setFade(orvObjectCast<Fade>(v)); }),
        plain(QStringLiteral("waveformVisibleChannel"), [](const AudioCue& c) { return QVariant(qint64(c.waveformVisibleChannel())); },
              [](AudioCue& c, const QVariant& v) { c.setWaveformVisibleChannel(countOfValue(v)); }),
    }, membershipStateProperties(), {
        audioMapIDStateProperty(),
        objectsSplitPositionStateProperty(),
        plain(QStringLiteral("canvasZoomScale"), [](const AudioCue& c) { return CueValue::fromOptional(c.canvasZoomScale()); },
              [](AudioCue& c, const QVariant& v) { c.setCanvasZoomScale(CueValue::toDouble(v)); }, true),
        plain(QStringLiteral("canvasContentOffset"),
              [](const AudioCue& c) { return c.canvasContentOffset().isNull() ? QVariant() : QVariant(c.canvasContentOffset()); },
              [](AudioCue& c, const QVariant& v) { c.setCanvasContentOffset(CueValue::toString(v).value_or(QString())); }, true),
        plain(QStringLiteral("audioFileFormatOnPrimary"), [](const AudioCue& c) { return QVariant(c.audioFileFormatOnPrimary()); },
              [](AudioCue& c, const QVariant& v) { c.setAudioFileFormatOnPrimary(mapOf(v)); }, true),
        plain(QStringLiteral("trackFormatsOnPrimary"), [](const AudioCue& c) { return QVariant(c.trackFormatsOnPrimary()); },
              [](AudioCue& c, const QVariant& v) { c.setTrackFormatsOnPrimary(mapOf(v)); }, true),
        plain(QStringLiteral("humanAudioFormatsOnPrimary"), [](const AudioCue& c) { return QVariant(c.humanAudioFormatsOnPrimary()); },
              [](AudioCue& c, const QVariant& v) { c.setHumanAudioFormatsOnPrimary(mapOf(v)); }, true),
        plain(QStringLiteral("fileLoadTime"), [](const AudioCue& c) { return CueValue::fromOptional(c.fileLoadTime()); },
              [](AudioCue& c, const QVariant& v) { c.setFileLoadTime(CueValue::toDouble(v)); }, true),
        plain(QStringLiteral("currentFilePlayCountOnPrimary"), [](const AudioCue& c) { return c.currentFilePlayCountOnPrimary(); },
              [](AudioCue& c, const QVariant& v) { c.setCurrentFilePlayCountOnPrimary(v); }, true),
        plain(QStringLiteral("currentSlicesOnPrimary"), [](const AudioCue& c) { return c.currentSlicesOnPrimary(); },
              [](AudioCue& c, const QVariant& v) { c.setCurrentSlicesOnPrimary(v); }, true),
        plain(QStringLiteral("currentFileTimeInSecondsOnPrimary"), [](const AudioCue& c) { return c.currentFileTimeInSecondsOnPrimary(); },
              [](AudioCue& c, const QVariant& v) { c.setCurrentFileTimeInSecondsOnPrimary(v); }, true),
        plain(QStringLiteral("currentLogicalTimeOnPrimary"), [](const AudioCue& c) { return c.currentLogicalTimeOnPrimary(); },
              [](AudioCue& c, const QVariant& v) { c.setCurrentLogicalTimeOnPrimary(v); }, true),
        plain(QStringLiteral("devampedSlicesOnPrimary"), [](const AudioCue& c) { return c.devampedSlicesOnPrimary(); },
              [](AudioCue& c, const QVariant& v) { c.setDevampedSlicesOnPrimary(v); }, true),
        unrecorded(QStringLiteral("slices"), [](const AudioCue& c) { return QVariant(variantListOfSlices(c.m_slices)); },
                   [](AudioCue& c, const QVariant& v) { c.setSlices(slicesOfVariantList(v.toList())); }),
        unrecorded(QStringLiteral("audioMapID"), [](const AudioCue& c) { return QVariant(c.audioMapID()); },
                   [](AudioCue& c, const QVariant& v) { c.setAudioMapID(CueValue::toString(v).value_or(QString())); }),
    }, unrecordedLevelProperties()}));
    return table;
}

// The keys "slices" and "slicesForState" both read and write m_slices. Mapping the first to the
// second gives a change one recorded key, whichever name the caller used.
QString AudioCue::canonicalStateKeyForKey(const QString& key) const
{
    if (key == QStringLiteral("slices")) {
        return QStringLiteral("slicesForState");
    }
    return AudioOutputCue::canonicalStateKeyForKey(key);
}

// Looks up the singular and plural names for a key here and falls back to the base class for a key
// that is not listed. Both settings of the last slice share one wording, so they read alike to the
// user.
std::shared_ptr<StateUndoDescriptor> AudioCue::undoDescriptorForStateKey(const QString& key) const
{
    static const UndoNames names = {
        {QStringLiteral("audioOutputPatchID"), {"audio output patch assignment", "audio output patch assignments"}},
        {QStringLiteral("track"), {"audio track", "audio tracks"}},
        {QStringLiteral("startTime"), {"start time", "start times"}},
        {QStringLiteral("endTime"), {"end time", "end times"}},
        {QStringLiteral("playCount"), {"play count", "play counts"}},
        {QStringLiteral("infiniteLoop"), {"infinite loop", "infinite loops"}},
        {QStringLiteral("rate"), {"playback rate", "playback rates"}},
        {QStringLiteral("doPitchShift"), {"preserve pitch", "preserve pitches"}},
        {QStringLiteral("slices"), {"slice", "slices"}},
        {QStringLiteral("lastSlicePlayCount"), {"slice setting", "slice settings"}},
        {QStringLiteral("lastSliceInfiniteLoop"), {"slice setting", "slice settings"}},
        {QStringLiteral("doFade"), {"integrated fade", "integrated fades"}},
        {QStringLiteral("lockFadeToCue"), {"lock fade to start/end", "lock fades to start/end"}},
        {QStringLiteral("fade"), {"integrated fade envelope", "integrated fade envelopes"}},
        {QStringLiteral("waveformVisibleChannel"), {"waveform channel", "waveform channels"}},
    };
    if (auto named = namedUndoDescriptor(names, key)) {
        return named;
    }
    return AudioOutputCue::undoDescriptorForStateKey(key);
}

// Handles a state in a fixed order: levels and trims first, then object data, then the rate. The
// first kind that matches ends the method, so a state with both "objectLevel" and "rate" leaves
// the rate alone.
void AudioCue::updateWithTransitionalState(const QVariantMap& state)
{
    if (updateLevelsWithTransitionalState(state, QStringLiteral("TovraUpdateAudioCueLevelWidgets"), QStringLiteral("TovraUpdateAudioCueTrimWidgets"))) {
        return;
    }
    // Object levels, positions and effect parameters belong to the objects and effects
    // of the cue, which apply them.
    for (const char* key : {"trimObject", "objectLevel", "audioObjectCollection"}) {
        if (state.contains(QString::fromLatin1(key))) {
            return;
        }
    }
    if (state.contains(QStringLiteral("rate"))) {
        // The rate is stored before the notification goes out, so an observer that reads the cue
        // finds the new value. A state whose rate is not a usable number sets it to 1.0, following
        // the rule in setRate().
        setRate(CueValue::toDouble(state.value(QStringLiteral("rate"))));
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateAudioCueRateWidgets"), static_cast<const Cue*>(this), state);
    }
}

// --- Mirrors -------------------------------------------------------------------------------

namespace {

// Returns by value on purpose: the copy is finished before the guard lets go of the lock. A
// reference would let the caller read the field while a setter on another thread replaces it.
template <typename T>
T readLocked(std::mutex& lock, const T& field)
{
    std::lock_guard guard(lock);
    return field;
}

}  // namespace

// The primary asks its open file directly, without the mirror or its lock. Any other instance gets
// the value last set, and both give an empty map when there is nothing to report. The cast is
// needed because fileFormatDict() is not a const method.
QVariantMap AudioCue::audioFileFormatOnPrimary() const
{
    if (isPrimary()) {
        const OrvAudioFile* file = m_audio ? m_audio->file() : nullptr;
        return file ? const_cast<OrvAudioFile*>(file)->fileFormatDict() : QVariantMap();
    }
    return readLocked(m_mirrorLock, m_theAudioFileFormatOnPrimary).value_or(QVariantMap());
}

// Storing no value clears the mirror, after which a cue that is not the primary reports an empty
// map.
void AudioCue::setAudioFileFormatOnPrimary(const std::optional<QVariantMap>& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theAudioFileFormatOnPrimary = value;
}

// Follows the same split as audioFileFormatOnPrimary(): the live file on the primary, the mirror
// elsewhere, and an empty map without a file or a mirrored value.
QVariantMap AudioCue::trackFormatsOnPrimary() const
{
    if (isPrimary()) {
        const OrvAudioFile* file = m_audio ? m_audio->file() : nullptr;
        return file ? const_cast<OrvAudioFile*>(file)->trackFormats() : QVariantMap();
    }
    return readLocked(m_mirrorLock, m_theTrackFormatsOnPrimary).value_or(QVariantMap());
}

void AudioCue::setTrackFormatsOnPrimary(const std::optional<QVariantMap>& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theTrackFormatsOnPrimary = value;
}

// The primary builds the texts from its track formats on each call. Other instances show the texts
// they were given and do not build them from their own mirrored track formats.
QVariantMap AudioCue::humanAudioFormatsOnPrimary() const
{
    if (isPrimary()) {
        return humanAudioFormatsForTrackFormats(trackFormats());
    }
    return readLocked(m_mirrorLock, m_theHumanAudioFormatsOnPrimary).value_or(QVariantMap());
}

void AudioCue::setHumanAudioFormatsOnPrimary(const std::optional<QVariantMap>& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theHumanAudioFormatsOnPrimary = value;
}

// Without m_audio the primary reports 0. Elsewhere the mirror is returned as it was set, so an
// invalid value there means that nothing has arrived or that it was cleared.
QVariant AudioCue::currentFilePlayCountOnPrimary() const
{
    if (isPrimary()) {
        return QVariant(qint64(m_audio ? m_audio->currentFilePlayCount() : 0));
    }
    return readLocked(m_mirrorLock, m_theCurrentFilePlayCountOnPrimary);
}

void AudioCue::setCurrentFilePlayCountOnPrimary(const QVariant& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theCurrentFilePlayCountOnPrimary = value;
}

// The primary asks m_audio for its slices and does not use m_segments, so the answer is what the
// audio object holds at that moment. Without one it is an empty list.
QVariant AudioCue::currentSlicesOnPrimary() const
{
    if (isPrimary()) {
        return QVariant(m_audio ? m_audio->slices() : QVariantList());
    }
    return readLocked(m_mirrorLock, m_theCurrentSlicesOnPrimary);
}

void AudioCue::setCurrentSlicesOnPrimary(const QVariant& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theCurrentSlicesOnPrimary = value;
}

QVariant AudioCue::currentFileTimeInSecondsOnPrimary() const
{
    if (isPrimary()) {
        return QVariant(m_audio ? m_audio->currentFileTime() : 0.0);
    }
    return readLocked(m_mirrorLock, m_theCurrentFileTimeInSecondsOnPrimary);
}

// On the primary a value stored here has no effect on the getter, which reads m_audio there. The
// same holds for the neighbouring setters, except the one for devamped slices.
void AudioCue::setCurrentFileTimeInSecondsOnPrimary(const QVariant& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theCurrentFileTimeInSecondsOnPrimary = value;
}

// Reports the elapsed logical time of m_audio, a separate reading from the file position given by
// currentFileTimeInSecondsOnPrimary().
QVariant AudioCue::currentLogicalTimeOnPrimary() const
{
    if (isPrimary()) {
        return QVariant(m_audio ? m_audio->elapsedLogicalTime() : 0.0);
    }
    return readLocked(m_mirrorLock, m_theCurrentLogicalTimeOnPrimary);
}

void AudioCue::setCurrentLogicalTimeOnPrimary(const QVariant& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theCurrentLogicalTimeOnPrimary = value;
}

QVariant AudioCue::devampedSlicesOnPrimary() const
{
    // The primary keeps its own devamp snapshots here too.
    return readLocked(m_mirrorLock, m_theDevampedSlicesOnPrimary);
}

// Also used by the primary, since the getter reads this field on every instance. setSlices()
// stores an invalid value here after each rebuild, so entries made for the old segments do not
// outlive them.
void AudioCue::setDevampedSlicesOnPrimary(const QVariant& value)
{
    std::lock_guard lock(m_mirrorLock);
    m_theDevampedSlicesOnPrimary = value;
}

// Builds one line of text per track under the track's own key. Format "AAC", language "en", 2
// channels, layout "Stereo" and rate 44100 give "AAC — en, 2 channels (Stereo) @ 44100 Hz".
// Language and layout are left out when empty.
QVariantMap AudioCue::humanAudioFormatsForTrackFormats(const QVariantMap& trackFormats)
{
    // An empty map still yields one entry, under the key "0", so a caller has a text to show even
    // when no file is open.
    if (trackFormats.isEmpty()) {
        return {{QStringLiteral("0"), QStringLiteral("Unknown audio format")}};
    }
    QVariantMap formats;
    for (auto it = trackFormats.cbegin(); it != trackFormats.cend(); ++it) {
        const QVariantMap track = it.value().toMap();
        const QString language = track.value(QStringLiteral("language")).toString();
        // The comma and space belong to the language part, so a track without a language leaves no
        // stray comma before the channels.
        const QString languagePart = language.isEmpty() ? QString(QLatin1String("")) : QStringLiteral("%1, ").arg(language);
        const QVariant channelsValue = track.value(QStringLiteral("channels"));
        const qint64 channels = channelsValue.toLongLong();
        // The number is used only to choose the plural, while the text comes from the value
        // itself: 1 gives "1 channel", 6 gives "6 channels".
        QString channelPart = QStringLiteral("%1 channel%2").arg(channelsValue.toString(), channels == 1 ? QString() : QStringLiteral("s"));
        const QString layout = track.value(QStringLiteral("channelLayout")).toString();
        if (!layout.isEmpty()) {
            channelPart += QStringLiteral(" (%1)").arg(layout);
        }
        const QVariant rate = track.value(QStringLiteral("sampleRate"));
        const double rateValue = rate.toDouble();
        // A whole rate reads as one: "48000", not "48000.0".
        const QString rateText = rateValue == std::floor(rateValue) ? QString::number(qint64(rateValue)) : QString::number(rateValue);
        // All four texts go in with a single arg() call. Chained calls would search the text
        // already inserted, so a format name containing something like "%2" would be filled in by
        // mistake.
        formats.insert(it.key(), QStringLiteral("%1 \u2014 %2%3 @ %4 Hz")
                                     .arg(track.value(QStringLiteral("humanFormat")).toString(), languagePart, channelPart, rateText));
    }
    return formats;
}
