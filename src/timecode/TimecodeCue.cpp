/*
 * Runs a cue that sends timecode either as MIDI quarter frames from the generator's thread or as
 * LTC through an audio source. Changes of output type, patch, channel or override end in
 * setDevice(), which connects the chosen output and detaches the other. Loading stores an offset,
 * startAction() adds it to the start timecode to get the first frame, and stopWhenComplete()
 * re-arms a timer until the duration is used up. A pause stores the offset reached, so that the
 * next start goes on from there; a stop clears it.
 */
#include "timecode/TimecodeCue.h"

#include "audio/engine/AudioOutputDevice.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CuePropertyBuilders.h"
#include "log/TLog.h"
#include "log/warnings/TovraWarning.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

const QString outputTypeKey = QStringLiteral("outputType");
const QString audioOutputPatchIDKey = QStringLiteral("audioOutputPatchID");
const QString lastSeenAudioKey = QStringLiteral("lastSeenAudioOutputPatchInfo");
const QString midiPatchIDKey = QStringLiteral("midiPatchID");
const QString lastSeenMIDIKey = QStringLiteral("lastSeenMIDIPatchInfo");
const QString ltcChannelKey = QStringLiteral("ltcChannel");
const QString smpteFormatKey = QStringLiteral("smpteFormat");
const QString startTimecodeKey = QStringLiteral("startTimecode");
const QString defaultPatchID = QStringLiteral("default");
const QString settingsUserInfo = QStringLiteral("timecodecue.settings");

constexpr unsigned warningMissingAudioOutputPatch = 86;
constexpr unsigned warningMissingMIDIPatch = 94;
constexpr unsigned warningInvalidChannel = 170;

// Remote-control codes 0-7 in order, as frame-rate indices.
constexpr int codeToIndex[8] = {0, 1, 3, 2, 11, 12, 4, 5};

// Guards both the installed patches and the installed lookup. It is not recursive, so
// workspacePatches() has to release it before it calls patches().
std::mutex patchesLock;
std::shared_ptr<TimecodeCuePatches>& installedPatches()
{
    static std::shared_ptr<TimecodeCuePatches> patches;
    return patches;
}
TimecodeCue::PatchesLookup& installedLookup()
{
    static TimecodeCue::PatchesLookup lookup;
    return lookup;
}
// The switch for the whole process. A cue keeps its own copy in m_timecodeOverridden (inverted)
// and compares the two when the change is announced.
std::atomic<bool> outputEnabled{true};

// Returns a copy of the first match, so the result stays valid after the list is gone. An ID that
// is not in the list gives nothing.
std::optional<TimecodeCuePatch> patchWithID(const QList<TimecodeCuePatch>& patches, const QString& uniqueID)
{
    for (const TimecodeCuePatch& patch : patches) {
        if (patch.uniqueID == uniqueID) {
            return patch;
        }
    }
    return std::nullopt;
}

// Text with no digit names no timecode: it would otherwise read as 00:00:00:00.
std::optional<OrvTimecode> parsedTimecode(const OrvFramerate& framerate, const QString& text)
{
    if (!std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); })) {
        return std::nullopt;
    }
    return OrvTimecode::timecodeWithFramerate(framerate, text);
}

// Accepts the indices that have a remote-control code: 0 to 5, 11 and 12. Indices 6 to 10 are
// refused.
bool isValidSmpteFormat(int index)
{
    return std::find(std::begin(codeToIndex), std::end(codeToIndex), index) != std::end(codeToIndex);
}

// A value of another type becomes an empty map; nothing is converted.
QVariantMap mapOf(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QVariantMap>() ? value.toMap() : QVariantMap();
}

}  // namespace

void registerTimecodeCueClasses()
{
    Cue::cueClassName<TimecodeCue>();
}

std::shared_ptr<TimecodeCuePatches> TimecodeCue::patches()
{
    std::lock_guard lock(patchesLock);
    return installedPatches();
}

void TimecodeCue::setPatches(std::shared_ptr<TimecodeCuePatches> patches)
{
    std::lock_guard lock(patchesLock);
    installedPatches() = std::move(patches);
}

void TimecodeCue::setPatchesLookup(PatchesLookup lookup)
{
    std::lock_guard lock(patchesLock);
    installedLookup() = std::move(lookup);
}

std::shared_ptr<TimecodeCuePatches> TimecodeCue::workspacePatches() const
{
    // The lookup is copied under the lock and called outside it, so a lookup that itself asks for
    // the installed patches does not deadlock. With no lookup, no workspace or a null answer, the
    // shared patches are used.
    PatchesLookup lookup;
    {
        std::lock_guard lock(patchesLock);
        lookup = installedLookup();
    }
    if (lookup && workspace() != nullptr) {
        if (std::shared_ptr<TimecodeCuePatches> own = lookup(*workspace())) {
            return own;
        }
    }
    return patches();
}

bool TimecodeCue::timecodeOutputEnabled()
{
    return outputEnabled.load();
}

void TimecodeCue::setTimecodeOutputEnabled(bool enabled)
{
    // exchange() returns the old value in the same step, so setting the same state twice posts
    // nothing. The new value is stored before the post, because the observers read it back.
    if (outputEnabled.exchange(enabled) != enabled) {
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("OverrideControllerSettingsDidChangeNotification"));
    }
}

// Code 2 gives index 3 and code 4 gives index 11; a code outside 0 to 7 gives -1.
int TimecodeCue::orvFramerateIndexFromFramerate(std::int64_t code)
{
    return code >= 0 && code < 8 ? codeToIndex[code] : -1;
}

int TimecodeCue::framerateFromOrvFramerateIndex(std::int64_t index)
{
    // Searches the same table backwards, so the two directions cannot drift apart: index 11 is
    // found at code 4. An index without a code, such as 6, gives -1.
    for (int code = 0; code < 8; ++code) {
        if (codeToIndex[code] == index) {
            return code;
        }
    }
    return -1;
}

TimecodeCue::TimecodeCue() = default;

TimecodeCue::~TimecodeCue()
{
    // The generator's thread reads the stream and nothing else of the cue; it is joined
    // here before the members it uses go.
    m_generator.stop();
}

// --- Model ---------------------------------------------------------------------------------

const CuePropertyTable& TimecodeCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    // Wraps a getter and setter pair for a map property. The member pointers are captured by value
    // because the lambdas outlive this call. A value that is not a map reaches the setter as an
    // empty one and so clears the property.
    auto mapProperty = [](const QString& key, QVariantMap (TimecodeCue::*get)() const,
                          void (TimecodeCue::*set)(const QVariantMap&)) {
        return stateProperty<TimecodeCue>(
            key, QMetaType::fromType<QVariantMap>(), [get](const TimecodeCue& cue) { return QVariant((cue.*get)()); },
            [set](TimecodeCue& cue, const QVariant& value) { (cue.*set)(mapOf(value)); });
    };
    // Built on the first call and shared by the cues of this class, which is why the accessors are
    // handed the cue and must not capture one.
    static const CuePropertyTable table(
        &Cue::basePropertyTable(),
        {
            intProperty<TimecodeCue>(outputTypeKey, &TimecodeCue::outputType, &TimecodeCue::setOutputType,
                                     "timecode output type", "timecode output types"),
            stringProperty<TimecodeCue>(audioOutputPatchIDKey, &TimecodeCue::audioOutputPatchID,
                                        &TimecodeCue::setAudioOutputPatchID, "audio output patch assignment",
                                        "audio output patch assignments"),
            mapProperty(lastSeenAudioKey, &TimecodeCue::lastSeenAudioOutputPatchInfo,
                        &TimecodeCue::setLastSeenAudioOutputPatchInfo),
            stringProperty<TimecodeCue>(midiPatchIDKey, &TimecodeCue::midiPatchID, &TimecodeCue::setMidiPatchID, nullptr,
                                        nullptr),
            mapProperty(lastSeenMIDIKey, &TimecodeCue::lastSeenMIDIPatchInfo, &TimecodeCue::setLastSeenMIDIPatchInfo),
            intProperty<TimecodeCue>(ltcChannelKey, &TimecodeCue::ltcChannel, &TimecodeCue::setLtcChannel,
                                     "audio output channel", "audio output channels"),
            intProperty<TimecodeCue>(smpteFormatKey, &TimecodeCue::smpteFormat, &TimecodeCue::setSmpteFormat,
                                     "SMPTE format", "SMPTE formats"),
            stateProperty<TimecodeCue>(
                startTimecodeKey, QMetaType::fromType<OrvTimecode>(),
                [](const TimecodeCue& cue) { return QVariant::fromValue(cue.startTimecode()); },
                [](TimecodeCue& cue, const QVariant& value) {
                    // A value of another type is ignored and the start timecode stays, unlike the
                    // map properties, which are cleared.
                    if (value.metaType() == QMetaType::fromType<OrvTimecode>()) {
                        cue.setStartTimecode(value.value<OrvTimecode>());
                    }
                },
                "start time", "start times"),
        });
    return table;
}

QSet<QString> TimecodeCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    keys.unite({outputTypeKey, audioOutputPatchIDKey, midiPatchIDKey, ltcChannelKey, smpteFormatKey, startTimecodeKey});
    return keys;
}

void TimecodeCue::initDefaults()
{
    Cue::initDefaults();
    m_outStream.reset();
    m_ltcSource = std::make_shared<OrvAudioLTCSource>();
    m_actionLoadTime.reset();
    m_actionStartTime = 0.0;
    m_logicallyLoaded = false;
    m_running = false;
    // Taken from the switch now, because a notification comes only when it changes later; a cue
    // made while output is off would otherwise believe it is on.
    m_timecodeOverridden = !timecodeOutputEnabled();
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    // The three callbacks hold a plain this, so their registrations must not outlive the cue.
    m_overrideObserver = center.addObserver(QStringLiteral("OverrideControllerSettingsDidChangeNotification"), nullptr,
                                            [this](const OrvNotification&) { overrideSettingsDidChange(); });
    m_midiPatchObserver = center.addObserver(QStringLiteral("TovraUpdateMIDIPatch"), nullptr, [this](const OrvNotification& n) {
        updateMIDIPatch(n.userInfo.value(QStringLiteral("uniqueID")).toString());
    });
    m_audioPatchObserver =
        center.addObserver(QStringLiteral("TovraUpdateAudioOutputPatch"), nullptr, [this](const OrvNotification& n) {
            updateAudioOutputPatch(n.userInfo.value(QStringLiteral("uniqueID")).toString());
        });
    // Written straight to the fields: the setters would report changes and call setDevice() for
    // values that are just the starting point.
    m_outputType = outputTypeMTC;
    m_midiPatchID = defaultPatchID;
    m_audioOutputPatchID = defaultPatchID;
    m_lastSeenMIDIPatchInfo.clear();
    m_lastSeenAudioOutputPatchInfo.clear();
    // -1 means that no channel is chosen; an LTC cue shows a warning until one is.
    m_ltcChannel = -1;
    m_startTimecode = OrvTimecode(OrvFramerate::framerateWith2997nondrop(), false, 1, 0, 0, 0, 0);
    // One hour of labels at 29.97 non-drop: 108,000 frames times 1001/30000 s is 3603.6 s, so the
    // default cue runs from 01:00:00:00 to 02:00:00:00.
    setDuration(3603.6);
}

void TimecodeCue::setOutputType(int type)
{
    if (type == outputTypeMTC || type == outputTypeLTC) {
        setDeviceSetting(m_outputType, outputTypeKey, type);
    }
}

// Reports a change only when the value differs, but calls setDevice() either way, so setting the
// same value again reconnects the output.
void TimecodeCue::setDeviceSetting(int& field, const QString& key, int value)
{
    const bool changed = value != field;
    field = value;
    if (changed) {
        stateKeyDidChange(key);
    }
    setDevice();
    warningsNeedRefresh();
}

void TimecodeCue::setMidiPatchID(const QString& uniqueID)
{
    // A running cue moves to the new destination from the timecode it reached.
    setPatchID(m_midiPatchID, midiPatchIDKey, uniqueID, &Cue::hardPause);
}

void TimecodeCue::setAudioOutputPatchID(const QString& uniqueID)
{
    // Another device starts over from the start timecode.
    setPatchID(m_audioOutputPatchID, audioOutputPatchIDKey, uniqueID, &Cue::stop);
}

void TimecodeCue::setPatchID(QString& field, const QString& key, const QString& uniqueID, void (Cue::*halt)())
{
    // gotNewWorkspace() passes a null string when there is no patch. It is stored as an empty one,
    // which stands for no patch assigned.
    const QString id = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    if (id == field) {
        return;
    }
    field = id;
    stateKeyDidChange(key);
    // Read before the halt, which ends the run and would hide that a restart is due. The halt
    // comes before setDevice() so that the old output is stopped while it is still connected.
    const bool wasRunning = isActionRunning();
    if (wasRunning && isPrimary()) {
        (this->*halt)();
    }
    setDevice();
    if (wasRunning && isPrimary()) {
        start();
    }
    updateLastSeenPatchInfo();
    warningsNeedRefresh();
}

void TimecodeCue::setLastSeenMIDIPatchInfo(const QVariantMap& info)
{
    if (info != m_lastSeenMIDIPatchInfo) {
        m_lastSeenMIDIPatchInfo = info;
        stateKeyDidChange(lastSeenMIDIKey);
    }
}

void TimecodeCue::setLastSeenAudioOutputPatchInfo(const QVariantMap& info)
{
    if (info != m_lastSeenAudioOutputPatchInfo) {
        m_lastSeenAudioOutputPatchInfo = info;
        stateKeyDidChange(lastSeenAudioKey);
    }
}

void TimecodeCue::setLtcChannel(int channel)
{
    // -1 is let through as no channel; real channels count from 0 to 127. Anything else leaves the
    // old channel in place.
    if (channel >= -1 && channel <= 127) {
        setDeviceSetting(m_ltcChannel, ltcChannelKey, channel);
    }
}

void TimecodeCue::setStartTimecode(const OrvTimecode& timecode)
{
    if (timecode.negative() || timecode.secondsFromZero() < 0.0) {
        return;
    }
    // The rate is compared as well as the ticks, since 00:00:00:00 has zero ticks at any rate and
    // a change from 24 to 25 would go unnoticed. Both comparisons need the old timecode, so they
    // come before the assignment.
    const bool formatChanged = !(timecode.framerate() == m_startTimecode.framerate());
    const bool changed = formatChanged || timecode.commonTicksFromZero() != m_startTimecode.commonTicksFromZero();
    m_startTimecode = timecode;
    if (changed) {
        stateKeyDidChange(startTimecodeKey);
    }
    // The format is no field of its own but the rate of the start timecode, so a new rate changes
    // this property too.
    if (formatChanged) {
        stateKeyDidChange(smpteFormatKey);
    }
}

void TimecodeCue::setSmpteFormat(int index)
{
    if (!isValidSmpteFormat(index)) {
        return;
    }
    OrvTimecode converted = m_startTimecode;
    // The label is kept and the time moves: 01:00:00:00 is 3600 s at 25 frames per second and
    // still reads 01:00:00:00 at 29.97 non-drop, where it is 3603.6 s.
    converted.convertToFramerate(OrvFramerate::framerateForIndex(index), OrvTimecode::KeepLabel);
    setStartTimecode(converted);
}

void TimecodeCue::setStartTimeOffset(double seconds)
{
    OrvTimecode moved = m_startTimecode;
    // Counts from timecode zero, not from the present start, and keeps the rate. A negative result
    // is turned down by setStartTimecode().
    moved.setSecondsFromZero(seconds);
    setStartTimecode(moved);
}

void TimecodeCue::setTimecodeStartTime(const QString& text)
{
    // The text is read at the rate the cue has now; text that gives no timecode changes nothing.
    if (const std::optional<OrvTimecode> parsed = parsedTimecode(m_startTimecode.framerate(), text)) {
        setStartTimecode(*parsed);
    }
}

QString TimecodeCue::timecodeEndTime() const
{
    OrvTimecode end = m_startTimecode;
    // Adds in seconds and lets the rate make the label: 3603.6 s plus 3603.6 s is 7207.2 s, which
    // reads 02:00:00:00 at 29.97 non-drop.
    end.setSecondsFromZero(m_startTimecode.secondsFromZero() + duration());
    return end.stringRepresentation();
}

bool TimecodeCue::setTimecodeEndTime(const QString& text)
{
    const std::optional<OrvTimecode> parsed = parsedTimecode(m_startTimecode.framerate(), text);
    if (!parsed || parsed->negative()) {
        return false;
    }
    // The duration is the distance from the start timecode. An end before the start is refused,
    // while an end equal to it sets a duration of 0, which means a run without an end.
    const double seconds = parsed->secondsFromTimecode(m_startTimecode);
    if (seconds < 0.0) {
        return false;
    }
    setDuration(seconds);
    return true;
}

void TimecodeCue::setDuration(double seconds)
{
    // NaN, infinity and negative values become 0, the value for an endless cue.
    const double value = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    // The first call counts as a change even when it sets 0, because no duration was stored
    // before.
    const bool changed = value != duration() || !m_theDuration;
    m_theDuration = value;
    // A duration cut to less than the load offset must end the run, not make it endless: 4 s with
    // an offset of 6 s gives -2, which is raised to 1e-9 because the generator takes 0 as no
    // limit.
    if (m_running) {
        // The run measures from the timecode it started at, past any load offset.
        m_generator.setDuration(value > 0.0 ? std::max(value - m_actionLoadTime.value_or(0.0), 1e-9) : 0.0);
    }
    Cue::setDuration(value);
    if (changed) {
        stateKeyDidChange(QStringLiteral("duration"));
    }
}

// --- Archive -------------------------------------------------------------------------------

void TimecodeCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_outputType, outputTypeKey);
    coder.encodeObject(m_audioOutputPatchID, audioOutputPatchIDKey);
    coder.encodeObject(m_lastSeenAudioOutputPatchInfo, lastSeenAudioKey);
    coder.encodeObject(m_midiPatchID, midiPatchIDKey);
    coder.encodeObject(m_lastSeenMIDIPatchInfo, lastSeenMIDIKey);
    // The archive spells this key with capitals, unlike the property key; readFromCoder() looks
    // for the same spelling.
    coder.encodeObject(m_ltcChannel, QStringLiteral("LTCChannel"));
    // No format number is written beside the timecode. readFromCoder() turns to a separate one
    // only when the archive has no start timecode.
    coder.encodeValue(m_startTimecode, startTimecodeKey);
    coder.encodeObject(duration(), QStringLiteral("duration"));
}

void TimecodeCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    if (coder.hasError()) {
        return;
    }
    const QSet<QString> number = {QStringLiteral("NSNumber")};
    const QSet<QString> text = {QStringLiteral("NSString")};
    // Gives nothing for a missing key, a decoding error or a value that is no number, so the
    // callers choose their own fallback.
    auto decodeNumber = [&](const QString& key) -> std::optional<double> {
        if (!coder.containsValueForKey(key)) {
            return std::nullopt;
        }
        const QVariant value = coder.decodeObjectOfClasses(number, key);
        return coder.hasError() ? std::nullopt : CueValue::toDouble(value);
    };
    auto toInt = [](std::optional<double> value) -> std::optional<int> {
        // The bound keeps the cast defined, as converting a double outside the range of int is
        // not. Fractions are cut off: 2.9 becomes 2.
        if (!value || !std::isfinite(*value) || std::abs(*value) > 1e9) {
            return std::nullopt;
        }
        return static_cast<int>(*value);
    };

    std::int64_t build = encodedByBuildNumber();
    // An archive with no build number, but with a patch number and no MIDI patch ID, is in the old
    // layout. 4999 is the highest build that still takes the branch for it.
    if (build == 0 && decodeNumber(QStringLiteral("patch")) && !coder.containsValueForKey(midiPatchIDKey)) {
        build = 4999;
    }
    if (build > 0 && build < 5000) {
        // Kept as a number for now: gotNewWorkspace() turns it into patch IDs, for which it needs
        // the patches of the workspace.
        m_v4LegacyPatchNumber = toInt(decodeNumber(QStringLiteral("patch")));
        if (!m_v4LegacyPatchNumber) {
            TLog::error(QStringLiteral("ERROR: Missing patch number in pre-v5 %1 cue: %2, build number %3")
                            .arg(type(), displayNumberAndName())
                            .arg(build));
        }
        // Old archives counted LTC as type 2.
        m_outputType = toInt(decodeNumber(outputTypeKey)) == 2 ? outputTypeLTC : outputTypeMTC;
    } else {
        // Goes through the setter, so a type it does not know leaves the present one unchanged.
        if (const std::optional<int> outputType = toInt(decodeNumber(outputTypeKey))) {
            setOutputType(*outputType);
        }
        for (const auto& [key, setter] : {std::pair{audioOutputPatchIDKey, &TimecodeCue::setAudioOutputPatchID},
                                          std::pair{midiPatchIDKey, &TimecodeCue::setMidiPatchID}}) {
            if (coder.containsValueForKey(key)) {
                const QVariant value = coder.decodeObjectOfClasses(text, key);
                if (!coder.hasError() && value.metaType() == QMetaType::fromType<QString>()) {
                    (this->*setter)(value.toString());
                }
            }
        }
        // Read after the patch IDs, because setPatchID() refreshes these maps; in the other order
        // it could overwrite what the archive holds.
        const QSet<QString> infoClasses = {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")};
        for (const auto& [key, setter] : {std::pair{lastSeenAudioKey, &TimecodeCue::setLastSeenAudioOutputPatchInfo},
                                          std::pair{lastSeenMIDIKey, &TimecodeCue::setLastSeenMIDIPatchInfo}}) {
            if (coder.containsValueForKey(key)) {
                const QVariant value = coder.decodeObjectOfClasses(infoClasses, key);
                if (!coder.hasError()) {
                    (this->*setter)(mapOf(value));
                }
            }
        }
    }
    if (const std::optional<int> channel = toInt(decodeNumber(QStringLiteral("LTCChannel")))) {
        setLtcChannel(*channel);
    }
    if (coder.containsValueForKey(startTimecodeKey)) {
        if (const std::optional<OrvTimecode> start = coder.decodeValueOfClass<OrvTimecode>(startTimecodeKey)) {
            setStartTimecode(*start);
        }
    } else {
        // The older layout has a format index and an offset in seconds. The rate is set first,
        // since the seconds become a label at that rate: 3600 s at 25 frames per second gives
        // 01:00:00:00.
        const int format = toInt(decodeNumber(QStringLiteral("SMPTEFormat"))).value_or(-1);
        OrvTimecode start(OrvFramerate::framerateForIndex(format), false, 0, 0, 0, 0, 0);
        start.setSecondsFromZero(decodeNumber(QStringLiteral("startTimeOffset")).value_or(0.0));
        setStartTimecode(start);
    }
    // A missing duration is read as 0, so the cue is endless.
    setDuration(decodeNumber(QStringLiteral("duration")).value_or(0.0));
}

// --- Patches -------------------------------------------------------------------------------

std::optional<TimecodeCuePatch> TimecodeCue::midiPatch() const
{
    const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
    return all ? patchWithID(all->midiPatches(), m_midiPatchID) : std::nullopt;
}

std::optional<TimecodeCuePatch> TimecodeCue::audioOutputPatch() const
{
    const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
    return all ? patchWithID(all->audioOutputPatches(), m_audioOutputPatchID) : std::nullopt;
}

void TimecodeCue::updateLastSeenPatchInfo()
{
    // When an ID is set but its patch is not found, the old info is kept: gotNewWorkspace() needs
    // it to find a matching patch. It is cleared only when no patch is assigned.
    if (const std::optional<TimecodeCuePatch> patch = midiPatch()) {
        setLastSeenMIDIPatchInfo(patch->lastSeenInfo);
    } else if (m_midiPatchID.isEmpty()) {
        setLastSeenMIDIPatchInfo({});
    }
    if (const std::optional<TimecodeCuePatch> patch = audioOutputPatch()) {
        setLastSeenAudioOutputPatchInfo(patch->lastSeenInfo);
    } else if (m_audioOutputPatchID.isEmpty()) {
        setLastSeenAudioOutputPatchInfo({});
    }
}

// Settles both patch IDs in three steps whose order counts: a legacy number becomes an ID, the
// placeholder default becomes the first patch of the list, and an ID that is not found is matched
// by its last-seen info. A step that ends with an empty ID leaves nothing for the later ones to
// do.
void TimecodeCue::gotNewWorkspace()
{
    const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
    if (m_v4LegacyPatchNumber) {
        if (!m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != defaultPatchID) {
            TLog::error(QStringLiteral("ERROR: Unexpected audio output patch already assigned to cue during v5 migration. %1, patch %2")
                            .arg(displayNumberAndName(), m_audioOutputPatchID));
        }
        setAudioOutputPatchID(all ? all->audioOutputPatchForLegacyNumber(*m_v4LegacyPatchNumber) : QString());
        if (!m_midiPatchID.isEmpty() && m_midiPatchID != defaultPatchID) {
            TLog::error(QStringLiteral("ERROR: Unexpected midi patch already assigned to cue during v5 migration. %1, patch %2")
                            .arg(displayNumberAndName(), m_midiPatchID));
        }
        setMidiPatchID(all ? all->midiPatchForLegacyNumber(*m_v4LegacyPatchNumber) : QString());
        // Used up here, so that another call does not map the old number over a patch chosen
        // since.
        m_v4LegacyPatchNumber.reset();
    }
    // With no patches at hand the placeholder becomes an empty ID, and the later matching skips
    // it.
    if (m_audioOutputPatchID == defaultPatchID) {
        const QList<TimecodeCuePatch> list = all ? all->audioOutputPatches() : QList<TimecodeCuePatch>();
        setAudioOutputPatchID(list.isEmpty() ? QString() : list.first().uniqueID);
    }
    if (m_midiPatchID == defaultPatchID) {
        const QList<TimecodeCuePatch> list = all ? all->midiPatches() : QList<TimecodeCuePatch>();
        setMidiPatchID(list.isEmpty() ? QString() : list.first().uniqueID);
    }
    if (all && !audioOutputPatch() && !m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != QStringLiteral("ndi-output")) {
        // A single match is taken over. With none or several the cue keeps its old ID, as picking
        // one could send timecode to the wrong device.
        const QStringList matches = all->audioOutputPatchesMatching(m_lastSeenAudioOutputPatchInfo);
        if (matches.size() == 1) {
            setAudioOutputPatchID(matches.first());
        }
    }
    if (all && !midiPatch() && !m_midiPatchID.isEmpty()) {
        const QStringList matches = all->midiPatchesMatching(m_lastSeenMIDIPatchInfo);
        if (matches.size() == 1) {
            setMidiPatchID(matches.first());
        }
    }
    // Needed even when no ID changed, since setPatchID() returns early for an equal one and then
    // connects nothing.
    setDevice();
}

void TimecodeCue::forceRefreshState()
{
    setDevice();
    warningsNeedRefresh();
}

void TimecodeCue::setDevice()
{
    // Without a workspace, or in a template, nothing is connected; the setters still store their
    // values.
    if (workspace() == nullptr || isCueTemplate()) {
        return;
    }
    const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
    // A new stream takes the place of the old one as a whole, so a running generator picks it up
    // in its next round and never sees one half set up.
    auto stream = std::make_shared<OrvMIDIOutputStream>();
    if (m_outputType == outputTypeMTC) {
        // With the override on, or with no destination for the patch, the stream stays without
        // one: the generator keeps its timing but reaches nobody.
        std::shared_ptr<OrvMIDIDestination> destination =
            all && !m_timecodeOverridden ? all->midiDestination(m_midiPatchID) : nullptr;
        {
            std::lock_guard lock(stream->mutex());
            if (destination) {
                stream->setDestinations({std::move(destination)});
            }
        }
        m_outStream = stream;
        m_generator.setOutputStream(stream);
        m_ltcSource->setDevice(nullptr);
        return;
    }
    if (m_outputType != outputTypeLTC) {
        return;
    }
    // The generator may be sending through this stream at this moment, so its destinations are
    // taken away under the stream's lock.
    if (m_outStream) {
        std::lock_guard lock(m_outStream->mutex());
        m_outStream->setDestinations({});
    }
    // The source is unloaded while its device, channel and sample rate change, then gets back the
    // state the cue had. Without a device, channel and rate keep their former values.
    const bool loaded = m_logicallyLoaded;
    m_ltcSource->setIsLoaded(false);
    std::shared_ptr<AudioOutputDevice> device = all ? all->audioOutputDevice(m_audioOutputPatchID) : nullptr;
    m_ltcSource->setDevice(device);
    if (device) {
        m_ltcSource->setLtcChannel(m_ltcChannel);
        m_ltcSource->setSampleRate(device->feedFormat().sampleRate());
    }
    // For LTC the override is handed to the source and the device stays connected, whereas MTC
    // goes without a destination.
    m_ltcSource->setTimecodeOverridden(m_timecodeOverridden);
    m_ltcSource->setIsLoaded(loaded);
}

void TimecodeCue::updateMIDIPatch(const QString& changedPatchID)
{
    // An empty ID in the notification concerns any patch, so it is handled like a match.
    if (!changedPatchID.isEmpty() && changedPatchID != m_midiPatchID) {
        return;
    }
    setDevice();
    warningsNeedRefresh();
    updateLastSeenPatchInfo();
}

void TimecodeCue::updateAudioOutputPatch(const QString& changedPatchID)
{
    if (!changedPatchID.isEmpty() && changedPatchID != m_audioOutputPatchID) {
        return;
    }
    const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
    std::shared_ptr<AudioOutputDevice> device = all ? all->audioOutputDevice(m_audioOutputPatchID) : nullptr;
    // setDevice() detaches the former device here; the run is neither paused nor resumed, as there
    // is nothing to move it to.
    if (!device) {
        setDevice();
        warningsNeedRefresh();
        return;
    }
    // Same device: nothing to move, and a running cue must not stutter.
    if (device == m_ltcSource->device()) {
        warningsNeedRefresh();
        updateLastSeenPatchInfo();
        return;
    }
    // Read before the pause, which would make it false. Pausing, switching and resuming in this
    // order carries the timecode reached over to the new device.
    const bool wasRunning = isActionRunning();
    if (wasRunning && isPrimary()) {
        hardPause();
    }
    setDevice();
    if (wasRunning && isPrimary()) {
        resume();
    }
    warningsNeedRefresh();
    updateLastSeenPatchInfo();
}

void TimecodeCue::overrideSettingsDidChange()
{
    const bool overridden = !timecodeOutputEnabled();
    // Nothing is interrupted when the switch stands as this cue already knows it.
    if (overridden == m_timecodeOverridden) {
        return;
    }
    // Stored before setDevice(), which reads it to decide whether the output is connected.
    m_timecodeOverridden = overridden;
    const bool wasRunning = isActionRunning();
    if (wasRunning && isPrimary()) {
        hardPause();
    }
    setDevice();
    if (wasRunning && isPrimary()) {
        resume();
    }
}

// --- Warnings ------------------------------------------------------------------------------

QList<TovraWarningPtr> TimecodeCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    // The source is set to this cue because fillInDetailsForWarning() recognizes its own warnings
    // by source and code.
    auto warning = [this](unsigned code) {
        TovraWarningPtr made = TovraWarning::create();
        made->setSource(std::static_pointer_cast<TovraWarningSource>(shared_from_this()));
        made->setCategory(1);
        made->setCode(code);
        made->setUserInfo(settingsUserInfo);
        return made;
    };
    // Just the output in use is checked: an MTC cue without an audio patch gives no warning about
    // it.
    if (m_outputType == outputTypeMTC) {
        if (!midiPatch()) {
            found.append(warning(warningMissingMIDIPatch));
        }
    } else if (m_outputType == outputTypeLTC) {
        if (!audioOutputPatch()) {
            found.append(warning(warningMissingAudioOutputPatch));
        }
        if (m_ltcChannel < 0) {
            found.append(warning(warningInvalidChannel));
        }
    }
    return found;
}

void TimecodeCue::fillInDetailsForWarning(TovraWarning& warning)
{
    // The channel warning is worded here; the two codes for missing patches go on to the base
    // class.
    if (warning.source().get() == static_cast<TovraWarningSource*>(this) && warning.code() == warningInvalidChannel) {
        warning.setSimpleDescription(QStringLiteral("Invalid output channel."));
        warning.setDetailDescription(QStringLiteral("Select a valid audio output channel in the Settings tab of the inspector."));
        return;
    }
    Cue::fillInDetailsForWarning(warning);
}

// --- Running -------------------------------------------------------------------------------

std::optional<OrvTimecode> TimecodeCue::currentTimecode() const
{
    // The MTC answer outlives its run: after a stop it is still the last frame reached, so test
    // isRunningAction() first where that matters.
    if (m_outputType == outputTypeLTC) {
        return m_ltcSource->timecode();
    }
    return m_generator.lastOutputMTCTimecode();
}

bool TimecodeCue::isRunningAction() const
{
    // An MTC run also ends by itself one frame past the duration.
    return m_running && (m_outputType != outputTypeMTC || m_generator.isRunning());
}

bool TimecodeCue::isActionLoaded() const
{
    // For LTC the cue's own flag counts, not the state of the source, which may stay loaded for
    // 100 ms after a stop.
    return m_outputType == outputTypeMTC ? Cue::isActionLoaded() : m_logicallyLoaded;
}

bool TimecodeCue::isActionRunning() const
{
    return Cue::isActionRunning() || isRunningAction();
}

float TimecodeCue::percentActionComplete() const
{
    const double total = duration();
    // An endless cue has no share to report, and this keeps the divisions below from dividing by
    // zero.
    if (total == 0.0) {
        return 0.0F;
    }
    double done = 0.0;
    if (isRunningAction()) {
        if (const std::optional<OrvTimecode> current = currentTimecode()) {
            // Measured from the start timecode and not from the first frame sent, so a load offset
            // is included: 10 s long, loaded at 2.5 s, it starts at 0.25. The clamp below catches
            // the frame by which an MTC run passes the end.
            done = current->secondsFromTimecode(m_startTimecode) / total;
        }
    } else if (isActionLoaded()) {
        done = m_actionLoadTime.value_or(0.0) / total;
    }
    return static_cast<float>(std::clamp(done, 0.0, 1.0));
}

void TimecodeCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    (void)userData;
    // Comes first because stopAction() clears the loaded flag and the load offset that are set
    // below. Its delayed unload then finds the flag set and leaves the source loaded.
    if (isRunningAction()) {
        stopAction();
    }
    setDevice();
    m_logicallyLoaded = true;
    m_ltcSource->setIsLoaded(true);
    m_actionLoadTime = actionTime;
}

void TimecodeCue::startAction(const TimelineTime& time)
{
    // This only logs: the run goes ahead, so that turning output back on can pick it up at the
    // right timecode.
    if (!timecodeOutputEnabled()) {
        TLog::error(QStringLiteral("Warning: Timecode output override is set to OFF. Timecode not sent."));
    }
    // Stopping also drops the load offset, so a start on top of a run begins again at the start
    // timecode.
    if (isRunningAction()) {
        stopAction();
    }
    const double offset = m_actionLoadTime.value_or(0.0);
    const double fromZero = m_startTimecode.secondsFromZero() + offset;
    // The time at which timecode zero would have been. Starting at 100 s with a start timecode of
    // 3600 s and an offset of 5 s gives 100 - 3605 = -3505; pauseAction() works back from it.
    m_actionStartTime = time.seconds() - fromZero;
    OrvTimecode first = m_startTimecode;
    first.setSecondsFromZero(fromZero);
    if (m_outputType == outputTypeLTC) {
        m_ltcSource->setTimecode(first);
        m_ltcSource->playFromHostTime(time.hostTime());
        // The source decides whether it plays; if it does not, the cue does not count as running
        // and no stop timer is set.
        m_running = m_ltcSource->isPlayingNowOrSoon();
    } else if (m_outputType == outputTypeMTC) {
        m_running = true;
        const double total = duration();
        // Set before the start, since the thread reads it in its first round. The run begins at
        // the offset, so it gets what is left: 10 s loaded at 4 s leaves 6. The floor keeps an
        // offset past the end from turning into 0, which is endless.
        m_generator.setDuration(total > 0.0 ? std::max(total - offset, 1e-9) : 0.0);
        m_generator.start(time.hostTime(), first);
    }
    stopWhenComplete();
}

void TimecodeCue::stopGenerator()
{
    // Makes a waiting stop timer out of date, so it does nothing when it fires.
    ++m_stopTimerGeneration;
    m_running = false;
    // Returns once the generator's thread has left its loop: nothing is sent after it.
    m_generator.stop();
}

void TimecodeCue::pauseAction(const TimelineTime& time)
{
    // The offset into the cue by the clock: started as in the example in startAction() and paused
    // at 107 s, it is 107 + 3505 - 3600 = 12, the 5 s loaded plus 7 s played. The loaded flag is
    // left as it is.
    m_actionLoadTime = time.seconds() - m_actionStartTime - m_startTimecode.secondsFromZero();
    m_ltcSource->stop();
    stopGenerator();
}

void TimecodeCue::stopAction()
{
    // This sets a stop apart from a pause: with no offset the next start begins at the start
    // timecode.
    m_actionLoadTime.reset();
    m_ltcSource->stop();
    m_logicallyLoaded = false;
    // The source unloads a moment later, once the stop has reached the render thread,
    // unless the cue was loaded again meanwhile.
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr) {
        // The timer holds the cue weakly, so it neither keeps it alive nor touches it if it is
        // gone within the 100 ms. It reads the flag when it fires, not now.
        const std::weak_ptr<Cue> weak = weak_from_this();
        QTimer::singleShot(std::chrono::milliseconds(100), application, [weak] {
            if (const std::shared_ptr<TimecodeCue> cue = std::static_pointer_cast<TimecodeCue>(weak.lock())) {
                cue->m_ltcSource->setIsLoaded(cue->m_logicallyLoaded);
            }
        });
    } else {
        // Without an application object there is no event loop to run a timer, so the source is
        // unloaded at once.
        m_ltcSource->setIsLoaded(false);
    }
    stopGenerator();
}

void TimecodeCue::stopWhenComplete()
{
    // An endless cue gets no timer, and a stopped one ends the chain of timers here.
    if (!isRunningAction() || !(duration() > 0.0)) {
        return;
    }
    const std::optional<OrvTimecode> current = currentTimecode();
    // Before there is a timecode to measure by, it looks again after 0.1 s.
    const double remaining = current ? duration() - current->secondsFromTimecode(m_startTimecode) : 0.1;
    // Long waits are cut to 60 s and measured anew, so drift between timer and timecode is
    // corrected on the way: 90 s left waits 60, then about 30. The bound of 61 avoids a last wait
    // of under a second: 60.5 s is waited in one go.
    const double interval = remaining > 61.0 ? 60.0 : remaining;
    if (interval <= 0.0) {
        stopAction();
        return;
    }
    // Outdates a timer set earlier, so that one chain of timers is in force at a time.
    const std::uint64_t generation = ++m_stopTimerGeneration;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    const std::weak_ptr<Cue> weak = weak_from_this();
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and fire again and
    // again before the end is reached.
    const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(interval * 1000.0)));
    QTimer::singleShot(wait, application, [weak, generation] {
        const std::shared_ptr<TimecodeCue> cue = std::static_pointer_cast<TimecodeCue>(weak.lock());
        // A stop, a pause or a newer timer has changed the number meanwhile; this one then must
        // not stop a run it was not set for.
        if (cue && cue->m_stopTimerGeneration == generation) {
            cue->stopWhenComplete();
        }
    });
}
