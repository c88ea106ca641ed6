/*
 * Holds what cues have in common: stored settings, targets, triggers, colours, the state and
 * archive forms, and the status a copy mirrors from its primary. One property table joins these
 * parts, as key-value access, state dictionaries and most archive reading reach a field through
 * its entry and so through its setter. A setter typically checks the value, drops an unchanged
 * one, stores it and calls stateKeyDidChange, which passes the key to the workspace's state
 * collection. Fields under m_atomicLock are changed first and reported after the lock is released.
 * initDefaults must run once a shared pointer owns the cue.
 */
#include "cues/Cue.h"
#include "cues/CuePropertyBuilders.h"

#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSString.h"
#include "core/OrvNull.h"
#include "core/TovraVersion.h"
#include "cues/CueContainer.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "state/StateUndoDescriptor.h"
#include "state/StateValue.h"
#include "timeline/OrvFramerate.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace {

const QString noneName = QStringLiteral("none");

// --- The class registry ---------------------------------------------------------------

struct CueClassTable {
    // Held for each insert into and lookup in the hash below, and let go before the state registry
    // is called or a missing class is logged.
    QMutex mutex;
    QHash<QString, CueClassPtr> classes;
};

CueClassTable& cueClassTable()
{
    // Built at the first call, so a class that registers itself during static initialisation finds
    // a finished table whatever the order of the source files. The language makes this first
    // construction thread-safe.
    static CueClassTable table;
    return table;
}

// --- Property table helpers -----------------------------------------------------------

using Getter = std::function<QVariant(const Cue&)>;
using Setter = std::function<void(Cue&, const QVariant&)>;

CueProperty stateProperty(const QString& key, QMetaType type, Getter get, Setter set, const char* singular = nullptr,
                          const char* plural = nullptr, bool transient = false)
{
    // This wrapper and the ones down to stringProperty bind the shared builders to Cue, so that
    // baseProperties can list plain member functions.
    return CuePropertyBuilders::stateProperty<Cue>(key, type, std::move(get), std::move(set), singular, plural, transient);
}

using CuePropertyBuilders::isNone;

CueProperty boolProperty(const QString& key, bool (Cue::*get)() const, void (Cue::*set)(bool), const char* singular,
                         const char* plural)
{
    return CuePropertyBuilders::boolProperty<Cue>(key, get, set, singular, plural);
}

CueProperty intProperty(const QString& key, int (Cue::*get)() const, void (Cue::*set)(int), const char* singular,
                        const char* plural)
{
    return CuePropertyBuilders::intProperty<Cue>(key, get, set, singular, plural);
}

template <typename G>
CueProperty doubleProperty(const QString& key, G get, void (Cue::*set)(double), const char* singular, const char* plural)
{
    return CuePropertyBuilders::doubleProperty<Cue>(key, get, set, singular, plural);
}

CueProperty stringProperty(const QString& key, QString (Cue::*get)() const, void (Cue::*set)(const QString&),
                           const char* singular, const char* plural, bool transient = false)
{
    return CuePropertyBuilders::stringProperty<Cue>(key, get, set, singular, plural, transient);
}

template <typename T>
CueProperty valueProperty(const QString& key, const T& (Cue::*get)() const, void (Cue::*set)(const T&),
                          const char* singular, const char* plural)
{
    // The setter takes exactly the type T and ignores everything else, none included. A state
    // dictionary without "midiTrigger" therefore leaves the present trigger in place, whereas a
    // missing dictionary property is cleared.
    return stateProperty(
        key, QMetaType::fromType<T>(), [get](const Cue& cue) { return QVariant::fromValue((cue.*get)()); },
        [set](Cue& cue, const QVariant& value) {
            if (value.metaType() == QMetaType::fromType<T>()) {
                (cue.*set)(value.value<T>());
            }
        },
        singular, plural);
}

// Dictionaries (none clears); other values are ignored.
CueProperty mapProperty(const QString& key, std::optional<QVariantMap> (Cue::*get)() const,
                        void (Cue::*set)(const std::optional<QVariantMap>&), const char* singular, const char* plural,
                        bool transient = false)
{
    return stateProperty(
        key, QMetaType::fromType<QVariantMap>(), [get](const Cue& cue) { return CueValue::fromOptional((cue.*get)()); },
        [set](Cue& cue, const QVariant& value) {
            if (isNone(value)) {
                (cue.*set)(std::nullopt);
            } else if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
                (cue.*set)(value.toMap());
            }
        },
        singular, plural, transient);
}

// Mirrored numbers: none clears, other numbers are stored.
template <typename T>
CueProperty mirrorProperty(const QString& key, std::optional<T> (Cue::*get)() const, void (Cue::*set)(std::optional<T>))
{
    return stateProperty(
        key, QMetaType::fromType<T>(), [get](const Cue& cue) { return CueValue::fromOptional((cue.*get)()); },
        [set](Cue& cue, const QVariant& value) {
            // None has to be handled before the number readers, because it is a message of its
            // own: the primary has no value to show. An unreadable value, by contrast, leaves the
            // mirror as it was.
            if (isNone(value)) {
                (cue.*set)(std::nullopt);
                return;
            }
            // A bool goes through CueValue::toBool. The double and float mirrors are read as a
            // double and cast to T, so a float mirror keeps float precision only.
            if constexpr (std::is_same_v<T, bool>) {
                if (const std::optional<bool> flag = CueValue::toBool(value)) {
                    (cue.*set)(*flag);
                }
            } else if (const std::optional<double> number = CueValue::toDouble(value)) {
                (cue.*set)(static_cast<T>(*number));
            }
        },
        nullptr, nullptr, true);
}

CueProperty dayProperty(const QString& key, int day)
{
    // The day index is captured by value, since the loop variable it comes from is gone when the
    // closures run. The seven entries share their undo wording, so undoing a change of Tuesday
    // reads like undoing one of Sunday.
    return stateProperty(
        key, QMetaType::fromType<bool>(), [day](const Cue& cue) { return QVariant(cue.wallDay(day)); },
        [day](Cue& cue, const QVariant& value) {
            if (const std::optional<bool> flag = CueValue::toBool(value)) {
                cue.setWallDay(day, *flag);
            }
        },
        "wall clock day", "wall clock settings");
}

// The position is the index into m_wallDays, from 0 for Monday to 6 for Sunday. The same texts
// serve as property keys, as archive keys and as the names reported by setWallDay, so renaming one
// would cut off the settings already saved under it.
const char* const dayKeys[7] = {"wallMonday", "wallTuesday", "wallWednesday", "wallThursday",
                                "wallFriday", "wallSaturday", "wallSunday"};

std::vector<CueProperty> baseProperties()
{
    // The entries name the getter whose answer goes into the state. Where a cue has both a stored
    // option and an effective answer, the stored one is listed, and a new entry of that kind
    // should follow suit.
    std::vector<CueProperty> p;
    p.push_back(stringProperty(QStringLiteral("uniqueID"), &Cue::uniqueID, &Cue::setUniqueID, nullptr, nullptr));
    p.push_back(stringProperty(QStringLiteral("number"), &Cue::number, &Cue::setNumber, "cue number", "cue numbers"));
    p.push_back(stringProperty(QStringLiteral("name"), &Cue::name, &Cue::setName, "cue name", "cue names"));
    p.push_back(stateProperty(
        QStringLiteral("notes"), QMetaType::fromType<OrvAttributedString>(),
        [](const Cue& cue) { return QVariant::fromValue(cue.notes()); },
        [](Cue& cue, const QVariant& value) {
            // Notes arrive in three forms. Styled text is stored as it is, anything that reads as
            // plain text goes through setScriptNotes and gets no styling, and none empties the
            // notes. Other values are ignored.
            if (value.metaType() == QMetaType::fromType<OrvAttributedString>()) {
                cue.setNotes(value.value<OrvAttributedString>());
            } else if (const std::optional<QString> text = CueValue::toString(value)) {
                cue.setScriptNotes(*text);
            } else if (isNone(value)) {
                cue.setNotes(OrvAttributedString());
            }
        },
        "notes", "notes"));
    // The ID is the saved form of the target. Setting it here does not touch the link to the
    // target object, which relinkWithObjects or setCueTarget makes.
    p.push_back(stringProperty(QStringLiteral("theCueTargetUniqueID"), &Cue::theCueTargetUniqueID,
                               &Cue::setTheCueTargetUniqueID, "cue target", "cue targets"));
    p.push_back(stateProperty(
        QStringLiteral("fileTarget"), QMetaType::fromType<OrvCodingPtr>(),
        [](const Cue& cue) {
            // fileTarget() hands out a copy, so whoever reads this property can change the alias
            // without changing the cue. No target reads as an invalid value rather than a null
            // pointer in a valid one.
            const OrvAliasPtr target = cue.fileTarget();
            return target ? QVariant::fromValue(OrvCodingPtr(target)) : QVariant();
        },
        [](Cue& cue, const QVariant& value) {
            if (isNone(value)) {
                cue.setFileTarget(nullptr);
            } else if (const OrvAliasPtr alias = orvObjectCast<OrvAlias>(value)) {
                cue.setFileTarget(alias);
            }
        },
        "file target", "file targets"));
    p.push_back(stateProperty(
        QStringLiteral("targetMode"), QMetaType::fromType<int>(),
        [](const Cue& cue) { return CueValue::fromOptional(cue.targetMode()); },
        [](Cue& cue, const QVariant& value) {
            // None and an unreadable value differ: none reaches setTargetMode as an empty optional
            // and is stored as mode 0, while an unreadable value changes nothing.
            if (isNone(value)) {
                cue.setTargetMode(std::nullopt);
            } else if (const std::optional<int> mode = CueValue::toInt(value)) {
                cue.setTargetMode(*mode);
            }
        },
        "target mode", "target modes"));
    p.push_back(mapProperty(QStringLiteral("uniqueIDForSettingsTargetMode"), &Cue::uniqueIDForSettingsTargetMode,
                            &Cue::setUniqueIDForSettingsTargetMode, "settings target", "settings targets"));
    p.push_back(mapProperty(QStringLiteral("zoneForSettingsTargetMode"), &Cue::zoneForSettingsTargetMode,
                            &Cue::setZoneForSettingsTargetMode, "target zone", "target zones"));
    p.push_back(mapProperty(QStringLiteral("lastSeenPatchInfoForSettingsTargetMode"),
                            &Cue::lastSeenPatchInfoForSettingsTargetMode, &Cue::setLastSeenPatchInfoForSettingsTargetMode,
                            nullptr, nullptr));
    p.push_back(doubleProperty(QStringLiteral("preWait"), &Cue::preWait, &Cue::setPreWait, "pre-wait", "pre-waits"));
    p.push_back(doubleProperty(QStringLiteral("postWait"), &Cue::storedPostWait, &Cue::setPostWait, "post-wait", "post-waits"));
    p.push_back(doubleProperty(QStringLiteral("duration"), &Cue::duration, &Cue::setDuration, "duration", "durations"));
    p.push_back(intProperty(QStringLiteral("continueMode"), &Cue::storedContinueMode, &Cue::setContinueMode, "continue mode",
                            "continue modes"));
    p.push_back(boolProperty(QStringLiteral("flagged"), &Cue::flagged, &Cue::setFlagged, "flagged", "flagged settings"));
    p.push_back(boolProperty(QStringLiteral("autoLoad"), &Cue::autoLoad, &Cue::setAutoLoad, "auto-load", "auto-load settings"));
    // Reads the stored scope and not fadeAndStopOthers(), which answers 0 inside a playlist. With
    // the effective answer the state would record 0 there, and the chosen scope would be lost once
    // the cue leaves the playlist. The time and the duck setting below follow the same rule.
    p.push_back(intProperty(QStringLiteral("fadeAndStopOthers"), &Cue::storedFadeAndStopOthers, &Cue::setFadeAndStopOthers,
                            "fade and stop", "fade and stop settings"));
    p.push_back(doubleProperty(QStringLiteral("fadeAndStopOthersTime"), &Cue::storedFadeAndStopOthersTime,
                               &Cue::setFadeAndStopOthersTime, "fade and stop time", "fade and stop settings"));
    p.push_back(boolProperty(QStringLiteral("duckOthers"), &Cue::storedDuckOthers, &Cue::setDuckOthers, "duck/boost setting",
                             "cue duck/boost settings"));
    p.push_back(doubleProperty(QStringLiteral("duckLevel"), &Cue::duckLevel, &Cue::setDuckLevel, "duck/boost level",
                               "duck/boost levels"));
    p.push_back(doubleProperty(QStringLiteral("duckTime"), &Cue::duckTime, &Cue::setDuckTime, "duck/boost time",
                               "duck/boost times"));
    p.push_back(boolProperty(QStringLiteral("armed"), &Cue::armed, &Cue::setArmed, "armed", "armed settings"));
    p.push_back(boolProperty(QStringLiteral("skipIfDisarmed"), &Cue::skipIfDisarmed, &Cue::setSkipIfDisarmed,
                             "skip if disarmed", "skip if disarmed settings"));
    p.push_back(stateProperty(
        QStringLiteral("color"), QMetaType::fromType<OrvColor>(),
        [](const Cue& cue) { return CueValue::fromOptional(cue.color()); },
        [](Cue& cue, const QVariant& value) {
            // None removes the colour, and only an OrvColor sets one. A colour set this way keeps
            // the stored colour name, and setColor also brings the live colour back to it.
            if (isNone(value)) {
                cue.setColor(std::nullopt);
            } else if (value.metaType() == QMetaType::fromType<OrvColor>()) {
                cue.setColor(value.value<OrvColor>());
            }
        },
        "cue color", "cue colors"));
    p.push_back(stringProperty(QStringLiteral("colorName"), &Cue::colorName, &Cue::setColorName, "cue color", "cue colors"));
    p.push_back(boolProperty(QStringLiteral("useSecondColor"), &Cue::useSecondColor, &Cue::setUseSecondColor,
                             "change to second color after start", "use second colors after start"));
    p.push_back(stringProperty(QStringLiteral("secondColorName"), &Cue::secondColorName, &Cue::setSecondColorName,
                               "second color", "second colors"));
    p.push_back(intProperty(QStringLiteral("secondTriggerAction"), &Cue::storedSecondTriggerAction, &Cue::setSecondTriggerAction,
                            "second trigger action", "second trigger actions"));
    p.push_back(boolProperty(QStringLiteral("secondTriggerOnRelease"), &Cue::secondTriggerOnRelease,
                             &Cue::setSecondTriggerOnRelease, "second trigger on release", "second trigger settings"));
    p.push_back(boolProperty(QStringLiteral("useMIDITrigger"), &Cue::useMIDITrigger, &Cue::setUseMIDITrigger,
                             "MIDI trigger", "MIDI trigger settings"));
    p.push_back(valueProperty<MidiTrigger>(QStringLiteral("midiTrigger"), &Cue::midiTrigger, &Cue::setMidiTrigger,
                                           "MIDI trigger", "MIDI trigger settings"));
    p.push_back(boolProperty(QStringLiteral("useHotKey"), &Cue::useHotKey, &Cue::setUseHotKey, "hotkey trigger",
                             "hotkey settings"));
    p.push_back(valueProperty<OrvHotKey>(QStringLiteral("hotKey"), &Cue::hotKey, &Cue::setHotKey, "hotkey trigger",
                                         "hotkey settings"));
    p.push_back(boolProperty(QStringLiteral("useWallClock"), &Cue::useWallClock, &Cue::setUseWallClock,
                             "wall clock trigger", "wall clock settings"));
    p.push_back(intProperty(QStringLiteral("wallClockMode"), &Cue::wallClockMode, &Cue::setWallClockMode, "wall clock mode",
                            "wall clock settings"));
    p.push_back(intProperty(QStringLiteral("wallHours"), &Cue::wallHours, &Cue::setWallHours, "wall clock hours",
                            "wall clock settings"));
    p.push_back(intProperty(QStringLiteral("wallMinutes"), &Cue::wallMinutes, &Cue::setWallMinutes, "wall clock minutes",
                            "wall clock settings"));
    p.push_back(intProperty(QStringLiteral("wallSeconds"), &Cue::wallSeconds, &Cue::setWallSeconds, "wall clock seconds",
                            "wall clock settings"));
    for (int day = 0; day < 7; ++day) {
        p.push_back(dayProperty(QString::fromLatin1(dayKeys[day]), day));
    }
    p.push_back(boolProperty(QStringLiteral("useTimecode"), &Cue::useTimecode, &Cue::setUseTimecode, "timecode trigger",
                             "timecode trigger settings"));
    p.push_back(valueProperty<OrvTimecode>(QStringLiteral("timecode"), &Cue::timecode, &Cue::setTimecode,
                                           "timecode trigger", "timecode trigger settings"));
    p.push_back(boolProperty(QStringLiteral("showAsTimecode"), &Cue::showAsTimecode, &Cue::setShowAsTimecode,
                             "timecode trigger", "timecode trigger settings"));
    // From here to liveColorName the entries are transient. They hold what the primary last
    // reported and the colour shown at the moment, not settings of the cue, and encodeWithCoder
    // writes none of them.
    p.push_back(mapProperty(QStringLiteral("statusOnPrimary"), &Cue::statusOnPrimary, &Cue::setStatusOnPrimary, nullptr,
                            nullptr, true));
    p.push_back(mirrorProperty<bool>(QStringLiteral("isRunningOnPrimary"), &Cue::isRunningOnPrimary, &Cue::setIsRunningOnPrimary));
    p.push_back(mirrorProperty<double>(QStringLiteral("currentRedrawIntervalOnPrimary"), &Cue::currentRedrawIntervalOnPrimary,
                                       &Cue::setCurrentRedrawIntervalOnPrimary));
    p.push_back(mirrorProperty<double>(QStringLiteral("currentDurationOnPrimary"), &Cue::currentDurationOnPrimary,
                                       &Cue::setCurrentDurationOnPrimary));
    p.push_back(mirrorProperty<double>(QStringLiteral("preWaitElapsedOnPrimary"), &Cue::preWaitElapsedOnPrimary,
                                       &Cue::setPreWaitElapsedOnPrimary));
    p.push_back(mirrorProperty<double>(QStringLiteral("actionElapsedOnPrimary"), &Cue::actionElapsedOnPrimary,
                                       &Cue::setActionElapsedOnPrimary));
    p.push_back(mirrorProperty<double>(QStringLiteral("postWaitElapsedOnPrimary"), &Cue::postWaitElapsedOnPrimary,
                                       &Cue::setPostWaitElapsedOnPrimary));
    p.push_back(mirrorProperty<float>(QStringLiteral("percentActionElapsedOnPrimary"), &Cue::percentActionElapsedOnPrimary,
                                      &Cue::setPercentActionElapsedOnPrimary));
    p.push_back(stringProperty(QStringLiteral("liveColorName"), &Cue::liveColorName, &Cue::setLiveColorName, nullptr,
                               nullptr, true));

    // Not state: the cue target as an object (its unique ID is the state).
    CueProperty target;
    target.key = QStringLiteral("cueTarget");
    target.type = QMetaType::fromType<OrvCodingPtr>();
    target.get = [](const Cue& cue) {
        const CuePtr t = cue.cueTarget();
        return t ? QVariant::fromValue(OrvCodingPtr(t)) : QVariant();
    };
    // Goes through setCueTarget, so the checks on the target apply and the stored ID follows the
    // object. An object that is not a cue is ignored.
    target.set = [](Cue& cue, const QVariant& value) {
        if (isNone(value)) {
            cue.setCueTarget(nullptr);
        } else if (const CuePtr t = orvObjectCast<Cue>(value)) {
            cue.setCueTarget(t);
        }
    };
    p.push_back(std::move(target));
    return p;
}

QString describeValue(const QVariant& value)
{
    // The order of the tests decides the text. An absent value and an explicit null must be told
    // apart before the text conversion is tried. A number 5 then prints as "5", and a value with
    // no text form, such as a map, prints as its type name.
    if (!value.isValid()) {
        return QStringLiteral("(null)");
    }
    if (OrvNull::isNull(value)) {
        return QStringLiteral("<null>");
    }
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    return QString::fromLatin1(value.typeName());
}

QString oneLineField(QString text)
{
    // Each separator turns into one space, so "a\r\nb" becomes "a", two spaces and "b". The last
    // two are Unicode's line and paragraph separators, which also break a line in many programs.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QChar(0x2028), QLatin1Char(' '));
    text.replace(QChar(0x2029), QLatin1Char(' '));
    return text;
}

void registerStateValueClasses()
{
    // The initialiser runs once, when the first cue is constructed, and later cues find it done.
    // The classes are the ones that values in the property table above are made of, so a property
    // with a new archived value class needs its class registered here too.
    static const bool registered = [] {
        StateValue::registerValueClass(orvArchiveClassName<OrvAlias>());
        StateValue::registerValueClass(orvArchiveClassName<MidiTrigger>());
        StateValue::registerValueClass(orvArchiveClassName<OrvHotKey>());
        StateValue::registerValueClass(orvArchiveClassName<OrvTimecode>());
        StateValue::registerValueClass(orvArchiveClassName<OrvColor>());
        StateValue::registerValueClass(orvArchiveClassName<OrvAttributedString>());
        // The styled text written by other builds is often of the mutable class.
        OrvArchiveRegistry::registerRenaming(QStringLiteral("NSMutableAttributedString"), orvArchiveClassName<OrvAttributedString>());
        return true;
    }();
    (void)registered;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------

Cue::Cue()
    : m_colorName(noneName),
      m_liveColorName(noneName),
      m_timecode(OrvFramerate::framerateWith2997nondrop(), false, 1, 0, 0, 0, 0),
      m_secondColorName(noneName)
{
    registerStateValueClasses();
}

Cue::~Cue()
{
    if (OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).isValid()) {
        TLog::debug(QStringLiteral("dealloc %1%2").arg(description(), m_isCueTemplate ? QStringLiteral(" (template)") : QString()));
    }
    // The observer callbacks hold weak references only, so one that still fires once the last
    // owner is gone finds lock() empty and does nothing.
    m_observers.clear();
}

void Cue::initDefaults()
{
    // Fields are written directly and not through their setters, so no change is reported to the
    // state and no trigger is armed while defaults go in. The unique ID, the workspace and the
    // parent are left as they are. A new stored field needs its default here.
    m_dead = false;
    m_registerWhenRun = true;
    m_currentRedrawInterval = 0;
    m_lastTimeWeAllowedRedrawOfRow = 0;
    m_loadTime.reset();
    m_lastLoadTime = -1.0;
    m_hostTimeWhenActionStarted = 0;
    m_sharedTimelineTimeInSecondsWhenActionStarted.reset();
    m_wasPaused = false;
    m_shouldContinue = true;
    // An empty text and not a null one. setNumber and setName turn null into empty as well, so
    // both fields hold a non-null text from here on.
    m_number = QString(QLatin1String(""));
    m_name = QString(QLatin1String(""));
    m_notes = OrvAttributedString();
    m_preWait = 0.0;
    m_tempDuration.reset();
    m_postWait = 0.0;
    m_continueMode = 0;
    m_flagged = false;
    m_autoLoad = false;
    m_fadeOthers = 0;
    m_fadeOthersTime = 1.0;
    m_duckOthers = false;
    m_duckLevel = 1.0;
    m_duckTime = 1.0;
    m_armed = true;
    m_skipIfDisarmed = false;
    m_color.reset();
    m_colorName = noneName;
    m_liveColor.reset();
    m_liveColorName = noneName;
    m_secondTriggerAction = 0;
    m_secondTriggerOnRelease = false;
    m_useMIDITrigger = false;
    m_midiTrigger = MidiTrigger();
    m_useHotKey = false;
    m_hotKey = OrvHotKey();
    m_useWallClock = false;
    m_wallClockMode = 0;
    m_wallHours = 0;
    m_wallMinutes = 0;
    m_wallSeconds = 0;
    m_wallDays.fill(true);
    m_useTimecode = false;
    m_timecode = OrvTimecode(OrvFramerate::framerateWith2997nondrop(), false, 1, 0, 0, 0, 0);
    m_showAsTimecode = true;
    m_hasFileTargetWarnings = false;
    m_isAuditioning = false;
    m_isCueTemplate = false;
    m_isPrimary = true;
    m_isRemote = false;
    m_remoteControlMode = false;
    m_recordWhenTriggered = false;
    m_targetMode.reset();
    m_useSecondColor = false;
    m_secondColorName = noneName;
    m_encodedByBuildNumber = 0;
    m_fileLoadTime.reset();
    m_theCueTarget.reset();
    m_theTempCueTarget.reset();
    // A type that can target settings starts with empty dictionaries and the others with none, the
    // same rule that settingsMap keeps for later changes. canTargetSettings() gives the subclass's
    // answer only after construction, one reason why this is not done in the constructor.
    const std::optional<QVariantMap> settingsMaps = canTargetSettings() ? std::optional<QVariantMap>(QVariantMap()) : std::nullopt;
    m_uniqueIDForSettingsTargetMode = settingsMaps;
    m_zoneForSettingsTargetMode = settingsMaps;
    m_lastTimeWeRefreshedWarnings = 0;
    {
        // These fields are the ones whose accessors take the same lock, so they are reset together
        // under it.
        std::lock_guard lock(m_atomicLock);
        m_loadToken.clear();
        m_runningToken.clear();
        m_loadLoopToken.clear();
        m_triggerChainToken.clear();
        m_theCueTargetUniqueID = QString();
        m_theFileTarget.reset();
        m_lastSeenPatchInfoForSettingsTargetMode = settingsMaps;
        m_theStatusOnPrimary.reset();
        m_theRunningStatusOnPrimary.reset();
        m_theCurrentRedrawIntervalOnPrimary.reset();
        m_theCurrentDurationOnPrimary.reset();
        m_thePreWaitElapsedOnPrimary.reset();
        m_theActionElapsedOnPrimary.reset();
        m_thePostWaitElapsedOnPrimary.reset();
        m_thePercentActionElapsedOnPrimary.reset();
        m_warningsCache.reset();
    }
    // Comes last, so that a notification finds the defaults in place.
    registerObservers();
}

void Cue::registerObservers()
{
    // Dropping the earlier observers first makes a second call replace them, so the cue does not
    // react twice to one notification.
    m_observers.clear();
    // A strong pointer in the callbacks would keep the cue alive for as long as it is registered,
    // and its destructor, which clears the observers, would not run. weak_from_this() is empty
    // until a shared pointer owns the cue; callbacks made before that would do nothing.
    const std::weak_ptr<Cue> self = weak_from_this();
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    if (caresAboutBasePath()) {
        m_observers.push_back(center.addObserver(QStringLiteral("TovraUpdateRelativePaths"), nullptr,
                                                 [self](const OrvNotification& notification) {
                                                     if (const CuePtr cue = self.lock()) {
                                                         cue->updateRelativePath(notification);
                                                     }
                                                 }));
    }
    m_observers.push_back(center.addObserver(QStringLiteral("TovraWorkspaceDidSaveNotification"), nullptr,
                                             [self](const OrvNotification&) {
                                                 if (const CuePtr cue = self.lock()) {
                                                     cue->workspaceDidSave();
                                                 }
                                             }));
    m_observers.push_back(center.addObserver(
        QStringLiteral("TovraWorkspaceControllerAuditionChanged"), nullptr, [self](const OrvNotification& notification) {
            const CuePtr cue = self.lock();
            if (!cue || cue->m_workspace == nullptr) {
                return;
            }
            // The observer is registered without a sender, so the handler compares the sender
            // itself. Auditioning switched in another workspace, or a workspace without a
            // controller, leaves this cue's warnings alone.
            const void* controller = cue->m_workspace->controllerNotificationObject();
            if (controller != nullptr && notification.object == controller) {
                cue->warningsNeedRefresh();
            }
        }));
}

void Cue::updateRelativePath(const OrvNotification& notification)
{
    // A cue in a workspace listens to that workspace only, while a cue without one accepts the
    // base path from any sender.
    if (m_workspace != nullptr && notification.object != m_workspace->notificationObject()) {
        return;
    }
    const QVariant basePath = notification.userInfo.value(QStringLiteral("basePath"));
    if (!basePath.isValid()) {
        return;
    }
    OrvAliasPtr target;
    {
        std::lock_guard lock(m_atomicLock);
        // Takes the stored alias itself, because fileTarget() returns a copy and an update of that
        // would be lost. The lock covers only the reading of the pointer; the path is updated
        // after it is released.
        target = m_theFileTarget;
    }
    if (target) {
        target->updateRelativeToBasePath(basePath.toString());
    }
}

CuePtr Cue::copy() const
{
    // This answers null after logging, so code that wants a second cue has to build one by another
    // way, such as from a state dictionary.
    TLog::error(QStringLiteral("Error: tried to copy %1. Cue does not conform to NSCopying.").arg(description()));
    return nullptr;
}

// --- Class registry --------------------------------------------------------------------

void Cue::registerCueClass(const QString& name, std::function<CuePtr()> create)
{
    // A class is entered in two places: here for look-up by name, and in the state registry so
    // that a state dictionary can be turned into a cue. Registering the same name again replaces
    // the entry in this table.
    auto entry = std::make_shared<CueClass>();
    entry->name = name;
    entry->create = create;
    {
        CueClassTable& table = cueClassTable();
        QMutexLocker lock(&table.mutex);
        table.classes.insert(name, entry);
    }
    StateSourceRegistry::registerClass(name, [create](const QVariantMap& state) -> StateSourcePtr {
        CuePtr cue = create();
        // The state is applied to the new cue before it is returned, but its target is only an ID
        // at this point. The object link follows in relinkWithObjects, once the other cues exist.
        cue->applyStateDictionary(state);
        return cue;
    });
}

CueClassPtr Cue::cueClassWithName(const QString& name)
{
    // An archive may carry a former class name. The renamed class is tried first and the name as
    // given second, so a renaming whose new class is not registered still finds the old one.
    // Callers must be ready for null when neither is known.
    const QString renamed = OrvArchiveRegistry::renamedClass(name);
    {
        CueClassTable& table = cueClassTable();
        QMutexLocker lock(&table.mutex);
        if (!renamed.isEmpty()) {
            if (const CueClassPtr found = table.classes.value(renamed)) {
                return found;
            }
        }
        if (const CueClassPtr found = table.classes.value(name)) {
            return found;
        }
    }
    TLog::error(QStringLiteral("Warning: Could not find Cue class with name: %1").arg(name));
    return nullptr;
}

QSet<QString> Cue::decodingClasses()
{
    return {QStringLiteral("NSString"), orvArchiveClassName<Cue>(), orvArchiveClassName<OrvAlias>(),
            orvArchiveClassName<MidiTrigger>(), orvArchiveClassName<OrvHotKey>(), orvArchiveClassName<OrvTimecode>()};
}

// --- Identity --------------------------------------------------------------------------

bool Cue::isEqual(const Cue& other) const
{
    if (&other == this) {
        return true;
    }
    // The other cue's class chain must contain this cue's class, so the other one may be of the
    // same class or a subclass. A plain Cue can accept a StartCue with the same ID, but a StartCue
    // does not accept a plain Cue.
    const OrvArchiveClassPtr otherClass = OrvArchiveRegistry::classNamed(other.classNameForCoder());
    if (!otherClass || !otherClass->chain.contains(classNameForCoder())) {
        return false;
    }
    // Two cues without a unique ID are different even though their null IDs compare equal. Only
    // the same object passes without an ID, through the first test.
    return !m_uniqueID.isNull() && m_uniqueID == other.m_uniqueID;
}

// Follows isEqual, which demands equal IDs. Since setUniqueID changes the hash, a cue must not sit
// in a collection keyed by it while its ID changes.
std::size_t Cue::hash() const { return qHash(m_uniqueID); }

QString Cue::description() const
{
    return QStringLiteral("<%1 NUMBER:%2 NAME:%3 ID:%4%5>")
        .arg(type(), m_number, listName(), m_uniqueID, m_isCueTemplate ? QStringLiteral(" - Template") : QString());
}

// --- Key-value access ------------------------------------------------------------------

const CuePropertyTable& Cue::basePropertyTable()
{
    // Made at first use and then shared by the cues, so its closures take the cue as an argument
    // and hold nothing of any single one.
    static const CuePropertyTable table(nullptr, baseProperties());
    return table;
}

const CuePropertyTable& Cue::propertyTable() const { return basePropertyTable(); }

QVariant Cue::valueForKey(const QString& key) const
{
    // An unknown key gives an invalid value without a log entry, the same answer as a known
    // property that is unset, so a caller cannot tell the two apart.
    const CueProperty* property = propertyTable().find(key);
    return property != nullptr ? property->get(*this) : QVariant();
}

void Cue::setValueForKey(const QVariant& value, const QString& key)
{
    const CueProperty* property = propertyTable().find(key);
    // A key that is unknown and one that has no setter are treated alike: the value is logged and
    // dropped. setValueForStateKey drops them silently instead.
    if (property == nullptr || !property->set) {
        TLog::error(QStringLiteral("Warning: %1 setValue: %2 forUndefinedKey: %3").arg(description(), describeValue(value), key));
        return;
    }
    property->set(*this, value);
}

// --- State protocol --------------------------------------------------------------------

QString Cue::canonicalStateKeyForKey(const QString& key) const
{
    // The target object is not state itself, so a change of it is recorded under the ID. Any other
    // key answers for itself when it is state, and a null text means that there is nothing to
    // record, which updateStateValueForKey tests for.
    if (key == QStringLiteral("cueTarget")) {
        return QStringLiteral("theCueTargetUniqueID");
    }
    const CueProperty* property = propertyTable().find(key);
    return property != nullptr && property->stateKey ? key : QString();
}

std::shared_ptr<StateUndoDescriptor> Cue::undoDescriptorForStateKey(const QString& key) const
{
    const CueProperty* property = propertyTable().find(key);
    // Properties listed without undo wording, such as "uniqueID", get the empty descriptor, as do
    // unknown keys.
    if (property == nullptr || property->undoSingular.isNull()) {
        return StateUndoDescriptor::emptyHumanDescriptorForKey(key);
    }
    return StateUndoDescriptor::humanDescriptorForKey(key, property->undoSingular, property->undoPlural);
}

QVariant Cue::copyOfValueForStateKey(const QString& key) const
{
    const CueProperty* property = propertyTable().find(key);
    if (property == nullptr || !property->stateKey) {
        return {};
    }
    // Values are QVariants of value types, so they are copies already; the file reference
    // is a shared object and getters hand out copies of it.
    return property->get(*this);
}

void Cue::setValueForStateKey(const QVariant& value, const QString& key)
{
    const CueProperty* property = propertyTable().find(key);
    if (property == nullptr || !property->stateKey || !property->set) {
        return;
    }
    // While the flag is up, stateKeyDidChange stays quiet, so a value that came from the state is
    // not written back to it. The former value is put back instead of false, because a setter may
    // lead to another call of this method and the outer one must still be covered when it returns.
    const bool wasApplying = std::exchange(m_applyingState, true);
    // An explicit null in the state becomes an invalid value, so that the setters have one form of
    // none to deal with.
    property->set(*this, OrvNull::isNull(value) ? QVariant() : value);
    m_applyingState = wasApplying;
}

void Cue::applyStateDictionary(const QVariantMap& state)
{
    // Walks the cue's own state keys and not the keys of the dictionary. A key that is missing
    // there reaches its setter as none: without "fileTarget" the file target is removed, while a
    // missing "hotKey" leaves the hotkey alone. Keys the cue does not know are passed over.
    for (const QString& key : stateKeys()) {
        setValueForStateKey(state.value(key), key);
    }
}

void Cue::relinkWithObjects(const StateSourcesByID& objects)
{
    const StateSourcePtr object = objects.value(theCueTargetUniqueID());
    if (!object) {
        // An ID that leads to no object clears the link and the ID with it, so no reference to a
        // cue that does not exist remains. An object that is found but is not a cue leaves the
        // target unchanged.
        setCueTarget(nullptr);
        return;
    }
    if (const CuePtr cue = std::dynamic_pointer_cast<Cue>(object)) {
        setCueTarget(cue);
    }
}

void Cue::stateKeyDidChange(const QString& key)
{
    // Two cases stay unrecorded: a value that is just being applied from the state, and a cue that
    // belongs to no workspace and so has no collection.
    if (m_applyingState || m_workspace == nullptr) {
        return;
    }
    updateStateValueForKey(key);
}

void Cue::updateStateValueForKey(const QString& key)
{
    if (m_workspace == nullptr) {
        return;
    }
    const QString stateKey = canonicalStateKeyForKey(key);
    if (stateKey.isNull()) {
        return;
    }
    const QString collectionName = stateCollectionName();
    StateCollectionPtr opened;
    // Flagging and notes are open to collaborators with view access only.
    if (stateKey == QStringLiteral("flagged") || stateKey == QStringLiteral("notes")) {
        StateCollectionPtr collection = m_workspace->getOrCreateStateCollectionNamed(collectionName);
        // The collection is remembered only when the transaction did begin, so the end below is
        // paired with a successful begin. When it did not, the update is still attempted without
        // one.
        if (collection && collection->beginTransaction(QString(), 2)) {
            opened = std::move(collection);
        }
    }
    if (const StateCollectionPtr collection = m_workspace->getCollectionNamed(collectionName)) {
        collection->updateValueForKey(stateKey, this);
    }
    if (opened) {
        // Closed after the update, as the value has to arrive while the transaction is open.
        opened->endTransaction();
    }
}

void Cue::stopStoringChangesForKey(const QString& key)
{
    if (m_workspace == nullptr) {
        return;
    }
    // A template's storing is switched by the workspace for the whole template, so the key plays
    // no part. For an ordinary cue only the one key of this cue, found by its unique ID, is held
    // back. Each stop needs one of the two resume methods below.
    if (m_isCueTemplate) {
        m_workspace->stopStoringChangesForCueTemplate(*this);
    } else if (const StateCollectionPtr collection = m_workspace->getCollectionNamed(stateCollectionName())) {
        collection->stopStoringChangesForKey(key, m_uniqueID);
    }
}

void Cue::resumeStoringChangesForKey(const QString& key)
{
    if (m_workspace == nullptr) {
        return;
    }
    // Only lifts the stop. A value changed in the meantime is not sent by this method;
    // resumeStoringChangesAndUpdateValueForKey does that as well.
    if (m_isCueTemplate) {
        m_workspace->resumeStoringChangesForCueTemplate(*this);
    } else if (const StateCollectionPtr collection = m_workspace->getCollectionNamed(stateCollectionName())) {
        collection->resumeStoringChangesForKey(key, m_uniqueID);
    }
}

void Cue::resumeStoringChangesAndUpdateValueForKey(const QString& key)
{
    if (m_workspace == nullptr) {
        return;
    }
    if (m_isCueTemplate) {
        m_workspace->resumeStoringChangesAndUpdateTemplatesForCue(*this);
    } else if (const StateCollectionPtr collection = m_workspace->getCollectionNamed(stateCollectionName())) {
        // Storing has to be resumed first. In the other order the current value would be handed
        // over while changes to the key are still held back.
        collection->resumeStoringChangesForKey(key, m_uniqueID);
        collection->updateValueForKey(key, this);
    }
}

// --- Archive ---------------------------------------------------------------------------

void Cue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Progress counts only the cues that count toward the workspace's totals, one unit for each.
    if (m_workspace != nullptr && countsTowardCueCounts()) {
        m_workspace->incrementSavingProgress(1.0);
    }
    // readFromCoder uses this number to recognise archives in an earlier form, so it must stay the
    // build of the program that writes.
    coder.encodeInt64(TovraVersion::currentVersion().buildNumber(), QStringLiteral("buildNumber"));
    // A null ID is written as nil and not as an empty text, so that reading can tell a missing ID
    // from an empty one.
    coder.encodeObject(m_uniqueID.isNull() ? QVariant() : QVariant(m_uniqueID), QStringLiteral("uniqueID"));
    coder.encodeObject(m_number, QStringLiteral("number"));
    coder.encodeObject(m_name, QStringLiteral("name"));
    coder.encodeValue(m_notes, QStringLiteral("notes"));
    const QString targetID = theCueTargetUniqueID();
    // The archive key differs from the property key "theCueTargetUniqueID", and readFromCoder maps
    // it back by hand. The ID is written besides the reference below, since the target itself may
    // not be in the archive.
    coder.encodeObject(targetID.isNull() ? QVariant() : QVariant(targetID), QStringLiteral("cueTargetUniqueID"));
    // By reference only: a copy of this cue alone does not drag its target along.
    if (const CuePtr cueTargetObject = cueTarget()) {
        coder.encodeConditionalObject(QVariant::fromValue(OrvCodingPtr(cueTargetObject)), QStringLiteral("cueTarget"));
    }
    const OrvAliasPtr target = fileTarget();
    coder.encodeObject(target ? QVariant::fromValue(OrvCodingPtr(target)) : QVariant(), QStringLiteral("fileTarget"));
    // Types that cannot target settings leave these four keys out altogether, and readFromCoder
    // asks the same question before it looks for them.
    if (canTargetSettings()) {
        coder.encodeObject(CueValue::fromOptional(m_targetMode), QStringLiteral("targetMode"));
        coder.encodeObject(CueValue::fromOptional(m_uniqueIDForSettingsTargetMode), QStringLiteral("uniqueIDForSettingsTargetMode"));
        coder.encodeObject(CueValue::fromOptional(m_zoneForSettingsTargetMode), QStringLiteral("zoneForSettingsTargetMode"));
        coder.encodeObject(CueValue::fromOptional(lastSeenPatchInfoForSettingsTargetMode()),
                           QStringLiteral("lastSeenPatchInfoForSettingsTargetMode"));
    }
    // From here on numbers and flags are written from the fields. No duration is written, although
    // the property table has one, and readFromCoder does not look for it either.
    coder.encodeObject(m_preWait, QStringLiteral("preWait"));
    coder.encodeObject(m_postWait, QStringLiteral("postWait"));
    coder.encodeObject(m_continueMode, QStringLiteral("continueMode"));
    coder.encodeObject(m_flagged, QStringLiteral("flagged"));
    coder.encodeObject(m_autoLoad, QStringLiteral("autoLoad"));
    // The stored options, not the answers a playlist imposes.
    coder.encodeObject(m_fadeOthers, QStringLiteral("fadeAndStopOthers"));
    coder.encodeObject(m_fadeOthersTime, QStringLiteral("fadeAndStopOthersTime"));
    coder.encodeObject(m_duckOthers, QStringLiteral("duckOthers"));
    coder.encodeObject(m_duckLevel, QStringLiteral("duckLevel"));
    coder.encodeObject(m_duckTime, QStringLiteral("duckTime"));
    coder.encodeObject(m_armed, QStringLiteral("armed"));
    coder.encodeObject(m_skipIfDisarmed, QStringLiteral("skipIfDisarmed"));
    // The colour goes in beside its name. On reading, the name decides whenever it is accepted.
    coder.encodeObject(CueValue::fromOptional(m_color), QStringLiteral("color"));
    coder.encodeObject(m_colorName, QStringLiteral("colorName"));
    coder.encodeObject(m_useSecondColor, QStringLiteral("useSecondColor"));
    coder.encodeObject(m_secondColorName, QStringLiteral("secondColorName"));
    coder.encodeObject(m_secondTriggerAction, QStringLiteral("secondTriggerAction"));
    coder.encodeObject(m_secondTriggerOnRelease, QStringLiteral("secondTriggerOnRelease"));
    coder.encodeObject(m_useMIDITrigger, QStringLiteral("useMIDITrigger"));
    coder.encodeValue(m_midiTrigger, QStringLiteral("midiTrigger"));
    coder.encodeObject(m_useHotKey, QStringLiteral("useHotKey"));
    coder.encodeValue(m_hotKey, QStringLiteral("hotKey"));
    coder.encodeObject(m_useWallClock, QStringLiteral("useWallClock"));
    coder.encodeObject(m_wallClockMode, QStringLiteral("wallClockMode"));
    coder.encodeObject(m_wallHours, QStringLiteral("wallHours"));
    coder.encodeObject(m_wallMinutes, QStringLiteral("wallMinutes"));
    coder.encodeObject(m_wallSeconds, QStringLiteral("wallSeconds"));
    for (int day = 0; day < 7; ++day) {
        // The seven days are separate keys, named through dayKeys, so the index here has to match
        // the one that dayProperty gives to setWallDay.
        coder.encodeObject(m_wallDays[static_cast<std::size_t>(day)], QString::fromLatin1(dayKeys[day]));
    }
    coder.encodeObject(m_useTimecode, QStringLiteral("useTimecode"));
    coder.encodeValue(m_timecode, QStringLiteral("timecode"));
    coder.encodeObject(m_showAsTimecode, QStringLiteral("showAsTimecode"));
}

CuePtr Cue::cueIfDecoded(OrvKeyedUnarchiver& coder, CuePtr cue)
{
    // Reading goes on to the end even after a failure, with apply() setting nothing more. The
    // half-read cue is then dropped here, so callers get a complete cue or null.
    return coder.hasError() ? nullptr : cue;
}

void Cue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    const QSet<QString> strings{QStringLiteral("NSString")};
    // Decodes the archive key with the allowed classes (none when absent) and gives the
    // value to the property's setter, so that its checks apply.
    auto apply = [&](const QString& key, const QSet<QString>& allowed, const QString& archiveKey = QString()) {
        const QString stored = archiveKey.isNull() ? key : archiveKey;
        const QVariant value = coder.containsValueForKey(stored) ? coder.decodeObjectOfClasses(allowed, stored) : QVariant();
        // Once the coder has failed, its values mean nothing, so the property keeps what it has.
        // The error stays in the coder, which turns the remaining calls into no-ops.
        if (coder.hasError()) {
            return;
        }
        if (const CueProperty* property = propertyTable().find(key); property != nullptr && property->set) {
            property->set(*this, value);
        }
    };

    if (coder.containsValueForKey(QStringLiteral("buildNumber"))) {
        m_encodedByBuildNumber = coder.decodeInt64(QStringLiteral("buildNumber"));
    } else {
        // An archive without its own number takes the build from the environment, as set for the
        // opening in progress. If that is missing or not a number the result is 0, for unknown,
        // and the conversion for older builds below is skipped.
        const QVariant opening = OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromBuildNumber"));
        bool ok = false;
        const qlonglong build = opening.toLongLong(&ok);
        m_encodedByBuildNumber = ok ? build : 0;
    }

    apply(QStringLiteral("uniqueID"), strings);
    apply(QStringLiteral("number"), strings);
    apply(QStringLiteral("name"), strings);
    // Logged only after the ID, number and name are in, since the description is made of them.
    if (OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("initializing %1").arg(description()));
    }
    apply(QStringLiteral("notes"), {orvArchiveClassName<OrvAttributedString>(), QStringLiteral("NSShadow")});

    // The ID is read before the object. If the object is in the archive, setCueTarget replaces the
    // ID with that of the object; if not, the ID stays and the target can still be found by it
    // later.
    apply(QStringLiteral("theCueTargetUniqueID"), strings, QStringLiteral("cueTargetUniqueID"));
    if (coder.containsValueForKey(QStringLiteral("cueTarget"))) {
        const CuePtr target = orvObjectCast<Cue>(coder.decodeObjectOfClasses({orvArchiveClassName<Cue>()}, QStringLiteral("cueTarget")));
        if (target) {
            setCueTarget(target);
        }
    }
    const QString targetID = theCueTargetUniqueID();
    // Tried only while an ID is known and no object is linked, so a target that came with the
    // archive is not replaced by one from the paste.
    if (!cueTarget() && !targetID.isEmpty()) {
        // While pasting, the pasted cues are findable by unique ID.
        const QVariant pasted = OrvEnvironment::objectForKey(QStringLiteral("dictionary_of_all_cues_during_paste"));
        if (pasted.metaType() == QMetaType::fromType<QVariantMap>()) {
            if (const CuePtr target = orvObjectCast<Cue>(pasted.toMap().value(targetID))) {
                setCueTarget(target);
            }
        }
    }
    // A temporary target belongs to a running show and is not archived, so a cue just read acts on
    // its lasting one.
    m_theTempCueTarget.reset();

    // Must come before the relative path, which is stored in the alias itself. Without an alias
    // there is nothing to hold the path and it is dropped.
    apply(QStringLiteral("fileTarget"), {orvArchiveClassName<OrvAlias>()});
    if (coder.containsValueForKey(QStringLiteral("relativePath"))) {
        const QString relative = coder.decodeObjectOfClasses(strings, QStringLiteral("relativePath")).toString();
        std::lock_guard lock(m_atomicLock);
        if (m_theFileTarget && !coder.hasError()) {
            // Set on the stored alias under the lock. Going through fileTarget() would change a
            // copy.
            m_theFileTarget->setRelativePath(relative);
        }
    }

    if (canTargetSettings()) {
        readSettingsTargets(coder);
    }

    for (const char* key : {"preWait", "postWait", "continueMode", "flagged", "autoLoad"}) {
        apply(QString::fromLatin1(key), numbers);
    }
    apply(QStringLiteral("fadeAndStopOthers"), numbers);
    apply(QStringLiteral("fadeAndStopOthersTime"), numbers);
    for (const char* key : {"duckOthers", "duckLevel", "duckTime", "armed", "skipIfDisarmed"}) {
        apply(QString::fromLatin1(key), numbers);
    }
    // The colour comes before its name because setColorName calls setColor. With a known name the
    // palette's colour replaces the archived one, and with "none" the colour is removed. The
    // archived colour remains only where the name is not accepted.
    apply(QStringLiteral("color"), {orvArchiveClassName<OrvColor>()});
    apply(QStringLiteral("colorName"), strings);
    apply(QStringLiteral("useSecondColor"), numbers);
    apply(QStringLiteral("secondColorName"), strings);

    // Builds 1 to 5199 could describe the second colour by one number. The conversion needs
    // m_colorName, so it has to follow the colour names above. An unknown build, 0, is not
    // converted.
    if (m_encodedByBuildNumber != 0 && m_encodedByBuildNumber <= 5199 && coder.containsValueForKey(QStringLiteral("colorCondition"))) {
        const std::optional<int> condition = CueValue::toInt(coder.decodeObjectOfClasses(numbers, QStringLiteral("colorCondition")));
        if (!coder.hasError() && condition) {
            if (*condition == 0) {
                setUseSecondColor(false);
            } else if (*condition == 1) {
                setUseSecondColor(true);
                // Condition 1 means coloured until started: the second colour becomes "none". A
                // "red" cue stays red and then loses its colour.
                setSecondColorName(noneName);
            } else if (*condition == 2) {
                setUseSecondColor(true);
                // Condition 2 is the reverse. For a "red" cue the second colour becomes "red" and
                // the first one "none". The name must be copied before setColorName clears it, or
                // both would end as "none".
                setSecondColorName(m_colorName);
                setColorName(noneName);
            }
        }
    }

    apply(QStringLiteral("secondTriggerAction"), numbers);
    apply(QStringLiteral("secondTriggerOnRelease"), numbers);
    apply(QStringLiteral("useMIDITrigger"), numbers);
    apply(QStringLiteral("midiTrigger"), {orvArchiveClassName<MidiTrigger>()});
    apply(QStringLiteral("useHotKey"), numbers);
    apply(QStringLiteral("hotKey"), {orvArchiveClassName<OrvHotKey>()});
    // The setters refuse values outside the clock's range, so an archived hour of 24 leaves the
    // default 0.
    for (const char* key : {"wallClockMode", "wallHours", "wallMinutes", "wallSeconds"}) {
        apply(QString::fromLatin1(key), numbers);
    }
    for (const char* key : dayKeys) {
        apply(QString::fromLatin1(key), numbers);
    }
    // After the time and the days, so that arming the wall clock sees their final values.
    apply(QStringLiteral("useWallClock"), numbers);
    apply(QStringLiteral("useTimecode"), numbers);
    apply(QStringLiteral("timecode"), {orvArchiveClassName<OrvTimecode>()});
    apply(QStringLiteral("showAsTimecode"), numbers);
}

void Cue::readSettingsTargets(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> infoClasses{QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")};
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    const QSet<QString> strings{QStringLiteral("NSString")};
    // An absent key gives an invalid value without troubling the coder. Absence is normal here,
    // since two forms of the settings target exist.
    auto decode = [&coder](const QString& key, const QSet<QString>& allowed) {
        return coder.containsValueForKey(key) ? coder.decodeObjectOfClasses(allowed, key) : QVariant();
    };
    // Anything but a dictionary, nil included, becomes an empty optional, and the callers below
    // then leave the field at its default.
    auto asMap = [](const QVariant& value) {
        return value.metaType() == QMetaType::fromType<QVariantMap>() ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
    };

    const QVariant uniqueIDs = decode(QStringLiteral("uniqueIDForSettingsTargetMode"), infoClasses);
    if (coder.hasError()) {
        return;
    }
    // The dictionary by mode is the current form and wins when it is present. Only without it does
    // a "patchTargetUniqueID" mark the single-target form, which is converted and ends the method.
    if (!uniqueIDs.isValid() && coder.containsValueForKey(QStringLiteral("patchTargetUniqueID"))) {
        // The earlier single-target form.
        const std::optional<int> oldMode = CueValue::toInt(decode(QStringLiteral("targetMode"), numbers));
        const QVariant patchID = decode(QStringLiteral("patchTargetUniqueID"), strings);
        const QString zone = decode(QStringLiteral("patchTargetZone"), strings).toString();
        const QVariant info = decode(QStringLiteral("lastSeenTargetPatchInfo"), infoClasses);
        // All four old values are read before any is used, so a failed archive does not leave a
        // mixture of converted and default fields.
        if (coder.hasError()) {
            return;
        }
        const bool mapObjects = zone == QStringLiteral("map objects");
        // The single patch target is filed under the mode it belongs to. The zone "map objects"
        // gives key "2", and any other zone gives key "1".
        const QString modeKey = mapObjects ? QStringLiteral("2") : QStringLiteral("1");
        // In the earlier form mode 1 covered both zones. A cue with mode 1 and the zone "map
        // objects" therefore becomes mode 2, while mode 1 with another zone stays 1. A missing
        // mode leaves the default.
        if (mapObjects && oldMode == 1) {
            setTargetMode(2);
        } else if (oldMode) {
            setTargetMode(*oldMode);
        }
        if (patchID.metaType() == QMetaType::fromType<QString>()) {
            setUniqueIDForSettingsTargetMode(QVariantMap{{modeKey, patchID}});
            // Both zones are filled in, not only that of the present mode, so switching the mode
            // later finds a zone ready.
            setZoneForSettingsTargetMode(QVariantMap{{QStringLiteral("1"), QStringLiteral("routing")},
                                                     {QStringLiteral("2"), QStringLiteral("map objects")}});
        }
        // A nil is not wrapped, as a dictionary with an empty entry would look like a patch that
        // had been seen.
        if (info.isValid() && !OrvNull::isNull(info)) {
            setLastSeenPatchInfoForSettingsTargetMode(QVariantMap{{modeKey, info}});
        }
        return;
    }
    if (coder.containsValueForKey(QStringLiteral("targetMode"))) {
        const QVariant mode = decode(QStringLiteral("targetMode"), numbers);
        if (!coder.hasError()) {
            // A number is passed on and subject to the range check in setTargetMode. A nil is
            // stored as mode 0, and any other value leaves the mode as it is.
            if (const std::optional<int> value = CueValue::toInt(mode)) {
                setTargetMode(*value);
            } else if (isNone(mode)) {
                setTargetMode(std::nullopt);
            }
        }
    }
    if (const std::optional<QVariantMap> map = asMap(uniqueIDs)) {
        setUniqueIDForSettingsTargetMode(map);
    }
    if (const std::optional<QVariantMap> map = asMap(decode(QStringLiteral("zoneForSettingsTargetMode"), infoClasses))) {
        setZoneForSettingsTargetMode(map);
    }
    if (const std::optional<QVariantMap> map = asMap(decode(QStringLiteral("lastSeenPatchInfoForSettingsTargetMode"), infoClasses))) {
        setLastSeenPatchInfoForSettingsTargetMode(map);
    }
}

// --- Type answers ----------------------------------------------------------------------

QSet<QString> Cue::keysForCoreProperties() const
{
    // Built once and then handed out as Qt's cheap shared copy. The list is kept by hand: a new
    // entry in baseProperties does not appear here by itself. It names the target as "cueTarget"
    // and not by its ID, and leaves out uniqueID, color and the values mirrored from the primary.
    static const QSet<QString> keys = [] {
        QSet<QString> set;
        for (const char* key :
             {"number", "name", "notes", "cueTarget", "fileTarget", "targetMode", "uniqueIDForSettingsTargetMode",
              "zoneForSettingsTargetMode", "lastSeenPatchInfoForSettingsTargetMode", "preWait", "duration", "postWait",
              "continueMode", "flagged", "autoLoad", "fadeAndStopOthers", "fadeAndStopOthersTime", "duckOthers",
              "duckLevel", "duckTime", "armed", "skipIfDisarmed", "liveColorName", "colorName", "useSecondColor",
              "secondColorName", "secondTriggerAction", "secondTriggerOnRelease", "useMIDITrigger", "midiTrigger",
              "useHotKey", "hotKey", "useWallClock", "wallClockMode", "wallHours", "wallMinutes", "wallSeconds",
              "wallMonday", "wallTuesday", "wallWednesday", "wallThursday", "wallFriday", "wallSaturday", "wallSunday",
              "useTimecode", "timecode", "showAsTimecode"}) {
            set.insert(QString::fromLatin1(key));
        }
        return set;
    }();
    return keys;
}

// --- Names -----------------------------------------------------------------------------

QString Cue::displayName() const
{
    // The result is never empty: the cue's own name comes first, then the default name of its
    // type, then a placeholder such as "(Untitled Stop Cue)". Lists and carts are asked about
    // before the general form, which would be built from their type.
    if (!m_name.isEmpty()) {
        return m_name;
    }
    const QString fallback = defaultName();
    if (!fallback.isEmpty()) {
        return fallback;
    }
    if (isCueList()) {
        return QStringLiteral("(Untitled Cue List)");
    }
    if (isCueCart()) {
        return QStringLiteral("(Untitled Cue Cart)");
    }
    return QStringLiteral("(Untitled %1 Cue)").arg(type());
}

QString Cue::displayNumberAndName() const
{
    if (!m_number.isEmpty()) {
        // Cue 12 named Rain reads "12 · Rain"; without a number the name stands alone.
        return QStringLiteral("%1 \u00B7 %2").arg(m_number, displayName());
    }
    return displayName();
}

QString Cue::listName() const
{
    if (!m_name.isEmpty()) {
        return m_name;
    }
    const QString fallback = defaultName();
    // Unlike displayName there is no placeholder, so an unnamed cue without a default name gives
    // an empty text. Null is turned into empty so that callers get a real text.
    return fallback.isNull() ? QString(QLatin1String("")) : fallback;
}

QString Cue::tabularStringDescription() const
{
    QString target;
    const OrvAliasPtr file = fileTarget();
    const CuePtr cue = cueTarget();
    // A file target goes before a cue target when a type could have both. A cue target is shown as
    // "7 Rain", or as "Rain" alone when it has no number.
    if (hasFileTargets() && file) {
        target = file->path();
    } else if (hasCueTargets() && cue) {
        target = cue->number().isEmpty() ? cue->displayName() : QStringLiteral("%1 %2").arg(cue->number(), cue->displayName());
    }
    QString continueText;
    // Mode 0 and any other value leave the column blank.
    if (m_continueMode == 1) {
        continueText = QStringLiteral("auto-continue");
    } else if (m_continueMode == 2) {
        continueText = QStringLiteral("auto-follow");
    }
    // The order is that of the columns. Fields without a value stay in the list as empty texts, so
    // the later columns keep their places.
    const QStringList fields{
        m_number,
        target,
        listName(),
        OrvNSString::stringByFormattingSeconds(m_preWait, 3),
        OrvNSString::stringByFormattingSeconds(currentDuration(), 3),
        OrvNSString::stringByFormattingSeconds(logicalPostWait(), 3),
        continueText,
        m_useHotKey ? m_hotKey.displayString() : QString(),
        scriptNotes(),
    };
    QStringList cleaned;
    cleaned.reserve(fields.size());
    for (const QString& field : fields) {
        // A tab in a name would start a new column and a line break in the notes a new row, so
        // every field is cleaned before the tabs are put in.
        cleaned.append(oneLineField(field));
    }
    return cleaned.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

// --- Workspace -------------------------------------------------------------------------

void Cue::setWorkspace(CueWorkspace* workspace)
{
    if (workspace == m_workspace) {
        return;
    }
    // Stored first, because the calls that follow act on the new workspace. The pointer is plain
    // and does not keep the workspace alive, so it has to be set to null before the workspace
    // goes.
    m_workspace = workspace;
    if (workspace != nullptr) {
        // Whether the cue is remote is decided by the workspace alone, and being primary is its
        // opposite. With a null workspace the three flags keep their last values.
        m_isRemote = workspace->isRemote();
        m_remoteControlMode = m_isRemote;
        m_isPrimary = !m_isRemote;
        // A remote copy answers from the primary's status instead of its own.
        runningMayHaveStarted();
        if (!m_number.isEmpty()) {
            // The null old number says that the workspace held no number for this cue before. A
            // cue without a number is not announced.
            workspace->cueNumberDidChange(*this, QString());
        }
        gotNewWorkspace();
    }
    // The MIDI trigger listens through the workspace's distribution.
    armMidiTrigger();
}

CuePtr Cue::parentList() const
{
    return m_workspace != nullptr ? m_workspace->cueListForCue(*this) : nullptr;
}

// --- Record fields ---------------------------------------------------------------------

QString Cue::loadToken() const
{
    // The four tokens are read and written under the lock and returned by value, so a caller never
    // holds a reference to a text that another thread is replacing.
    std::lock_guard lock(m_atomicLock);
    return m_loadToken;
}

void Cue::setLoadToken(const QString& token)
{
    std::lock_guard lock(m_atomicLock);
    m_loadToken = token;
}

QString Cue::runningToken() const
{
    std::lock_guard lock(m_atomicLock);
    return m_runningToken;
}

void Cue::setRunningToken(const QString& token)
{
    {
        std::lock_guard lock(m_atomicLock);
        m_runningToken = token;
    }
    // Only a real token can mean that the cue has started; clearing it does not. The call is made
    // after the lock is released, so that it can use the locked getters.
    if (!token.isEmpty()) {
        runningMayHaveStarted();
    }
}

QString Cue::loadLoopToken() const
{
    std::lock_guard lock(m_atomicLock);
    return m_loadLoopToken;
}

void Cue::setLoadLoopToken(const QString& token)
{
    std::lock_guard lock(m_atomicLock);
    m_loadLoopToken = token;
}

QString Cue::triggerChainToken() const
{
    std::lock_guard lock(m_atomicLock);
    return m_triggerChainToken;
}

void Cue::setTriggerChainToken(const QString& token)
{
    std::lock_guard lock(m_atomicLock);
    m_triggerChainToken = token;
}

void Cue::setUniqueID(const QString& uniqueID)
{
    // Null is ignored, so a state or archive without an ID does not take away the one the cue has.
    if (uniqueID.isNull() || uniqueID == m_uniqueID) {
        return;
    }
    m_uniqueID = uniqueID;
    // The container is told once the new ID is in place, and before the change is recorded, so
    // that it already knows the cue by the new ID by then.
    if (const std::shared_ptr<CueContainer> container = parent()) {
        container->childUniqueIDDidChange(*this);
    }
    stateKeyDidChange(QStringLiteral("uniqueID"));
}

void Cue::setNumber(const QString& number)
{
    // Null and empty mean the same here, no number, and only the empty text is stored.
    const QString value = number.isNull() ? QString(QLatin1String("")) : number;
    if (value == m_number) {
        return;
    }
    // Numbers are unique within a workspace; empty is always allowed.
    if (!value.isEmpty() && m_workspace != nullptr) {
        // A number held by another cue is refused without a log entry. If cue A has "5", setting
        // "5" on cue B leaves B's number as it was. Without a workspace nothing can be checked and
        // the number is taken.
        if (const CuePtr holder = m_workspace->cueWithNumber(value); holder && holder.get() != this) {
            return;
        }
    }
    // Kept because the workspace needs the old number as well as the new one to bring its own
    // record up to date.
    const QString oldNumber = m_number;
    m_number = value;
    if (m_workspace != nullptr) {
        m_workspace->cueNumberDidChange(*this, oldNumber);
    }
    stateKeyDidChange(QStringLiteral("number"));
}

void Cue::setName(const QString& name)
{
    // As with the number, null becomes empty. Names need not be unique, so there is no further
    // check.
    const QString value = name.isNull() ? QString(QLatin1String("")) : name;
    if (value == m_name) {
        return;
    }
    m_name = value;
    stateKeyDidChange(QStringLiteral("name"));
}

void Cue::setNotes(const OrvAttributedString& notes)
{
    if (notes == m_notes) {
        return;
    }
    m_notes = notes;
    stateKeyDidChange(QStringLiteral("notes"));
}

void Cue::setScriptNotes(const QString& text)
{
    // Null is no text at all and changes nothing, while an empty text does clear the notes. Either
    // way of setting plain text discards the former styling.
    if (text.isNull()) {
        return;
    }
    setNotes(OrvAttributedString(text));
}

// --- Action options --------------------------------------------------------------------

namespace {
bool insidePlaylist(const std::weak_ptr<CueContainer>& parent)
{
    // The parent is held weakly, so a cue without a parent, or whose group is already gone, counts
    // as outside a playlist.
    const std::shared_ptr<CueContainer> group = parent.lock();
    return group && group->isPlaylist();
}
}  // namespace

void Cue::setFlagged(bool flagged)
{
    if (flagged == m_flagged) {
        return;
    }
    m_flagged = flagged;
    stateKeyDidChange(QStringLiteral("flagged"));
}

void Cue::setAutoLoad(bool autoLoad)
{
    if (autoLoad == m_autoLoad) {
        return;
    }
    m_autoLoad = autoLoad;
    stateKeyDidChange(QStringLiteral("autoLoad"));
}

// A playlist overrules the option without erasing it. A cue with scope 2 answers 0 inside a
// playlist and 2 again once it is moved out, because m_fadeOthers is not touched.
int Cue::fadeAndStopOthers() const { return insidePlaylist(m_parent) ? 0 : m_fadeOthers; }

void Cue::setFadeAndStopOthers(int scope)
{
    // Scopes run from 0 to 3. Others are ignored and not moved to the nearest end, so setting 4 on
    // a cue with scope 1 leaves 1.
    if (scope < 0 || scope > 3 || scope == m_fadeOthers) {
        return;
    }
    m_fadeOthers = scope;
    stateKeyDidChange(QStringLiteral("fadeAndStopOthers"));
}

double Cue::fadeAndStopOthersTime() const { return insidePlaylist(m_parent) ? 0.0 : m_fadeOthersTime; }

void Cue::setFadeAndStopOthersTime(double seconds)
{
    // A negative time is raised to 0 before the comparison, so setting -2 on a cue whose time is 0
    // counts as no change and records nothing.
    const double value = seconds < 0 ? 0.0 : seconds;
    if (value == m_fadeOthersTime) {
        return;
    }
    m_fadeOthersTime = value;
    stateKeyDidChange(QStringLiteral("fadeAndStopOthersTime"));
}

bool Cue::duckOthers() const { return !insidePlaylist(m_parent) && m_duckOthers; }

void Cue::setDuckOthers(bool duck)
{
    if (duck == m_duckOthers) {
        return;
    }
    m_duckOthers = duck;
    stateKeyDidChange(QStringLiteral("duckOthers"));
}

void Cue::setDuckLevel(double level)
{
    if (level == m_duckLevel) {
        return;
    }
    m_duckLevel = level;
    stateKeyDidChange(QStringLiteral("duckLevel"));
}

void Cue::setDuckTime(double seconds)
{
    const double value = seconds < 0 ? 0.0 : seconds;
    if (value == m_duckTime) {
        return;
    }
    m_duckTime = value;
    stateKeyDidChange(QStringLiteral("duckTime"));
}

// --- Colours ---------------------------------------------------------------------------

std::optional<QString> Cue::acceptedColorName(const QString& name, CueColorPtr* color)
{
    // Three answers are possible. Null and "none" in any case give "none", a palette name gives
    // the name as passed in, and an unknown name gives an empty optional, which tells the setters
    // to change nothing. The colour is filled in only for a palette name, so it stays null for
    // "none".
    if (name.isNull() || name.compare(noneName, Qt::CaseInsensitive) == 0) {
        return noneName;
    }
    CueColorPtr found = CueColor::colorWithName(name);
    if (!found) {
        return std::nullopt;
    }
    if (color != nullptr) {
        *color = std::move(found);
    }
    return name;
}

void Cue::setColor(const std::optional<OrvColor>& color)
{
    // Both comparisons must be made before the fields are overwritten. The live name is compared
    // separately, since the live colour may have moved away from the base colour while the base
    // colour itself stays the same.
    const bool colorChanged = color != m_color;
    const bool liveNameChanged = m_liveColorName != m_colorName;
    m_color = color;
    m_liveColor = color;
    m_liveColorName = m_colorName;
    if (colorChanged) {
        stateKeyDidChange(QStringLiteral("color"));
    }
    if (liveNameChanged) {
        stateKeyDidChange(QStringLiteral("liveColorName"));
    }
}

void Cue::setColorName(const QString& name)
{
    CueColorPtr palette;
    const std::optional<QString> accepted = acceptedColorName(name, &palette);
    if (!accepted) {
        return;
    }
    const bool changed = *accepted != m_colorName;
    // The name has to be stored before setColor, which copies m_colorName into the live name. If
    // the live name is "green" and the cue goes from "red" to "blue", both names end as "blue"; in
    // the other order the live name would end as "red".
    m_colorName = *accepted;
    if (changed) {
        stateKeyDidChange(QStringLiteral("colorName"));
    }
    // Called even when the name is unchanged, so setting the same name again also brings the live
    // colour back. For "none" the palette entry is null and the colour is removed.
    setColor(palette ? std::optional<OrvColor>(palette->color()) : std::nullopt);
}

void Cue::setLiveColorName(const QString& name)
{
    CueColorPtr palette;
    const std::optional<QString> accepted = acceptedColorName(name, &palette);
    if (!accepted) {
        return;
    }
    const bool changed = *accepted != m_liveColorName;
    m_liveColorName = *accepted;
    // Only the live colour changes here. The base colour and its name stay, so that
    // setUseSecondColor can return to them.
    m_liveColor = palette ? std::optional<OrvColor>(palette->color()) : std::nullopt;
    if (changed) {
        stateKeyDidChange(QStringLiteral("liveColorName"));
    }
}

void Cue::setUseSecondColor(bool use)
{
    const bool changed = use != m_useSecondColor;
    m_useSecondColor = use;
    if (changed) {
        stateKeyDidChange(QStringLiteral("useSecondColor"));
    }
    // The live colour goes back to the base colour on each call, changed or not, so a second
    // colour already showing does not outlast a change of this option.
    setLiveColorName(m_colorName);
}

void Cue::setSecondColorName(const QString& name)
{
    // Only the name is checked and kept; the colour itself is not looked up until the name is used
    // for display.
    const std::optional<QString> accepted = acceptedColorName(name, nullptr);
    if (!accepted || *accepted == m_secondColorName) {
        return;
    }
    m_secondColorName = *accepted;
    stateKeyDidChange(QStringLiteral("secondColorName"));
}

// --- Triggers --------------------------------------------------------------------------

void Cue::setSecondTriggerOnRelease(bool onRelease)
{
    if (onRelease == m_secondTriggerOnRelease) {
        return;
    }
    m_secondTriggerOnRelease = onRelease;
    stateKeyDidChange(QStringLiteral("secondTriggerOnRelease"));
}

void Cue::setUseMIDITrigger(bool use)
{
    if (use != m_useMIDITrigger) {
        m_useMIDITrigger = use;
        stateKeyDidChange(QStringLiteral("useMIDITrigger"));
    }
    // Runs even when the setting is unchanged, so setting the same value again renews the trigger.
    // setUseHotKey, setHotKey and setUseWallClock work the same way.
    armMidiTrigger();
}

void Cue::setMidiTrigger(const MidiTrigger& trigger)
{
    if (trigger == m_midiTrigger) {
        return;
    }
    m_midiTrigger = trigger;
    stateKeyDidChange(QStringLiteral("midiTrigger"));
}

void Cue::setUseHotKey(bool use)
{
    if (use != m_useHotKey) {
        m_useHotKey = use;
        stateKeyDidChange(QStringLiteral("useHotKey"));
    }
    // Follows the change of the field, because the listening depends on the new value.
    updateHotKeyListening();
}

void Cue::setHotKey(const OrvHotKey& hotKey)
{
    if (hotKey != m_hotKey) {
        m_hotKey = hotKey;
        stateKeyDidChange(QStringLiteral("hotKey"));
    }
    updateHotKeyListening();
}

void Cue::setUseWallClock(bool use)
{
    if (use != m_useWallClock) {
        m_useWallClock = use;
        stateKeyDidChange(QStringLiteral("useWallClock"));
    }
    armWallClockTrigger();
}

void Cue::setWallClockMode(int mode)
{
    // Only modes 0 and 1 exist here; any other leaves the mode as it is.
    if (mode < 0 || mode > 1 || mode == m_wallClockMode) {
        return;
    }
    m_wallClockMode = mode;
    stateKeyDidChange(QStringLiteral("wallClockMode"));
}

void Cue::setWallHours(int hours)
{
    // Out-of-range values are refused, not wrapped: 24 does not become 0. A refused value does not
    // touch the armed trigger either.
    if (hours < 0 || hours > 23) {
        return;
    }
    if (hours != m_wallHours) {
        m_wallHours = hours;
        stateKeyDidChange(QStringLiteral("wallHours"));
    }
    // The trigger is armed for a time of day, so it is armed anew after the hour is stored.
    // Minutes and seconds do the same, which means that setting all three arms it three times, the
    // last time with the full new time.
    armWallClockTrigger();
}

void Cue::setWallMinutes(int minutes)
{
    if (minutes < 0 || minutes > 59) {
        return;
    }
    if (minutes != m_wallMinutes) {
        m_wallMinutes = minutes;
        stateKeyDidChange(QStringLiteral("wallMinutes"));
    }
    armWallClockTrigger();
}

void Cue::setWallSeconds(int seconds)
{
    if (seconds < 0 || seconds > 59) {
        return;
    }
    if (seconds != m_wallSeconds) {
        m_wallSeconds = seconds;
        stateKeyDidChange(QStringLiteral("wallSeconds"));
    }
    armWallClockTrigger();
}

bool Cue::wallDay(int day) const
{
    // An index outside 0 to 6 answers false and is not used to read the array.
    return day >= 0 && day < 7 && m_wallDays[static_cast<std::size_t>(day)];
}

void Cue::setWallDay(int day, bool fires)
{
    // The range is tested before the array is read, and the order of the conditions must stay so.
    // The same test protects the look-up in dayKeys below.
    if (day < 0 || day >= 7 || m_wallDays[static_cast<std::size_t>(day)] == fires) {
        return;
    }
    m_wallDays[static_cast<std::size_t>(day)] = fires;
    stateKeyDidChange(QString::fromLatin1(dayKeys[day]));
}

void Cue::setUseTimecode(bool use)
{
    if (use == m_useTimecode) {
        return;
    }
    m_useTimecode = use;
    stateKeyDidChange(QStringLiteral("useTimecode"));
}

void Cue::setTimecode(const OrvTimecode& timecode)
{
    if (timecode == m_timecode) {
        return;
    }
    m_timecode = timecode;
    stateKeyDidChange(QStringLiteral("timecode"));
}

void Cue::setShowAsTimecode(bool show)
{
    if (show == m_showAsTimecode) {
        return;
    }
    m_showAsTimecode = show;
    stateKeyDidChange(QStringLiteral("showAsTimecode"));
}

// --- Targets ---------------------------------------------------------------------------

void Cue::setTargetMode(std::optional<int> mode)
{
    if (!canTargetSettings()) {
        return;
    }
    // None is taken as mode 0, so the field is never set back to empty here. On a cue whose mode
    // is still empty, setting 0 counts as a change, because an empty optional differs from one
    // that holds 0.
    const int value = mode.value_or(0);
    if (value < 0 || value > 2) {
        return;
    }
    // The found settings target is forgotten even when the mode stays the same, so it is not kept
    // beyond a renewed setting.
    m_settingsTarget.reset();
    if (m_targetMode == value) {
        return;
    }
    m_targetMode = value;
    stateKeyDidChange(QStringLiteral("targetMode"));
    // What the cue targets decides whether it is broken.
    enqueueCueNotification(QStringLiteral("TovraCueIsBrokenDidChangeNotification"));
}

void Cue::cycleTargetType()
{
    // Goes 0, 1, 2 and back to 0. An empty mode counts as 0 and so moves to 1.
    setTargetMode((m_targetMode.value_or(0) + 1) % 3);
}

QString Cue::theCueTargetUniqueID() const
{
    std::lock_guard lock(m_atomicLock);
    return m_theCueTargetUniqueID;
}

void Cue::setTheCueTargetUniqueID(const QString& uniqueID)
{
    {
        std::lock_guard lock(m_atomicLock);
        // Qt treats a null and an empty QString as equal, so the comparison alone would miss a
        // change between them. Null stands for no target, and the second test makes that change
        // count.
        if (uniqueID == m_theCueTargetUniqueID && uniqueID.isNull() == m_theCueTargetUniqueID.isNull()) {
            return;
        }
        m_theCueTargetUniqueID = uniqueID;
    }
    // Reported after the lock is released, so that code reached from here can read the ID through
    // its getter, which takes the lock again.
    stateKeyDidChange(QStringLiteral("theCueTargetUniqueID"));
}

void Cue::setCueTarget(const CuePtr& target)
{
    // A cue cannot target itself; the request is ignored and the former target stays.
    if (target.get() == this) {
        return;
    }
    // The type decides which cues it can act on. A refused target is logged and changes nothing,
    // and null skips the test because it clears the target.
    if (target && !canHandleCue(*target)) {
        TLog::error(QStringLiteral("Error: %1 received unexpected target %2").arg(description(), target->description()));
        return;
    }
    // Held weakly, so two cues that target each other do not keep each other alive. The object is
    // linked before the ID is stored, so the change is reported with the new target already in
    // place.
    m_theCueTarget = target;
    setTheCueTargetUniqueID(target ? target->uniqueID() : QString());
    // A temporary target would hide the new one, since currentCueTarget prefers it.
    m_theTempCueTarget.reset();
    warningsNeedRefresh();
}

CuePtr Cue::currentCueTarget() const
{
    // The temporary target applies only as long as that cue exists. When it is gone, the lasting
    // target takes over without anyone having to reset it.
    if (CuePtr temp = m_theTempCueTarget.lock()) {
        return temp;
    }
    return m_theCueTarget.lock();
}

bool Cue::cueTargetGraphHasCycles() const
{
    if (!hasCueTargets()) {
        return false;
    }
    // Follows the chain of current targets until it ends or meets a cue for the second time. For A
    // to B to A, asked on A, it visits B, then A, then B again and answers true. A circle further
    // along counts too, as in A to B to C to B, since following names would not end there either.
    CuePtr target = currentCueTarget();
    QSet<const Cue*> visited;
    while (target) {
        if (visited.contains(target.get())) {
            return true;
        }
        visited.insert(target.get());
        target = target->currentCueTarget();
    }
    return false;
}

std::optional<QVariantMap> Cue::lastSeenPatchInfoForSettingsTargetMode() const
{
    std::lock_guard lock(m_atomicLock);
    return m_lastSeenPatchInfoForSettingsTargetMode;
}

namespace {
// Types that target settings always hold a dictionary; none empties it.
std::optional<QVariantMap> settingsMap(const Cue& cue, const std::optional<QVariantMap>& map)
{
    if (!map && cue.canTargetSettings()) {
        return QVariantMap();
    }
    return map;
}
}  // namespace

void Cue::setUniqueIDForSettingsTargetMode(const std::optional<QVariantMap>& map)
{
    const std::optional<QVariantMap> value = settingsMap(*this, map);
    if (value == m_uniqueIDForSettingsTargetMode) {
        return;
    }
    m_uniqueIDForSettingsTargetMode = value;
    // Another unique ID means another target, so the one found before is dropped together with the
    // change.
    m_settingsTarget.reset();
    stateKeyDidChange(QStringLiteral("uniqueIDForSettingsTargetMode"));
}

void Cue::setZoneForSettingsTargetMode(const std::optional<QVariantMap>& map)
{
    const std::optional<QVariantMap> value = settingsMap(*this, map);
    // Dropped before the comparison, so here even the same dictionary set again clears it, unlike
    // in the setter above.
    m_settingsTarget.reset();
    if (value == m_zoneForSettingsTargetMode) {
        return;
    }
    m_zoneForSettingsTargetMode = value;
    stateKeyDidChange(QStringLiteral("zoneForSettingsTargetMode"));
}

void Cue::setLastSeenPatchInfoForSettingsTargetMode(const std::optional<QVariantMap>& map)
{
    const std::optional<QVariantMap> value = settingsMap(*this, map);
    {
        // Comparison and storing happen under one lock, so no other thread can change the value
        // between them. The report follows after the lock is released.
        std::lock_guard lock(m_atomicLock);
        if (value == m_lastSeenPatchInfoForSettingsTargetMode) {
            return;
        }
        m_lastSeenPatchInfoForSettingsTargetMode = value;
    }
    stateKeyDidChange(QStringLiteral("lastSeenPatchInfoForSettingsTargetMode"));
}

OrvAliasPtr Cue::fileTarget() const
{
    std::lock_guard lock(m_atomicLock);
    // A copy is handed out, so the caller can use or change it without the lock. Code that means
    // to change the cue's own alias must take m_theFileTarget under the lock, as
    // updateRelativePath does.
    return m_theFileTarget ? m_theFileTarget->copy() : nullptr;
}

void Cue::setFileTarget(const OrvAliasPtr& target)
{
    {
        std::lock_guard lock(m_atomicLock);
        if (!target && !m_theFileTarget) {
            return;
        }
        // The relative path is compared besides isEqual, so that an alias to the same file with
        // another relative path is still stored and recorded.
        if (target && m_theFileTarget && m_theFileTarget->isEqual(target)
            && target->relativePath() == m_theFileTarget->relativePath()) {
            return;
        }
        // The cue keeps its own copy, so later changes by the caller to its alias do not slip in
        // unrecorded.
        m_theFileTarget = target ? target->copy() : nullptr;
    }
    stateKeyDidChange(QStringLiteral("fileTarget"));
}

// --- Mirrors of the primary ------------------------------------------------------------

std::optional<QVariantMap> Cue::statusOnPrimary() const
{
    // The primary builds the dictionary afresh at each call from its own answers. A copy returns
    // what it last received, or nothing before the first report. The keys are shared with the
    // readers below, such as isBrokenOnPrimary, so they must be renamed together.
    if (m_isPrimary) {
        return QVariantMap{
            {QStringLiteral("isLoaded"), isLoaded()},
            {QStringLiteral("isPreviewingLoad"), isPreviewingLoad()},
            {QStringLiteral("isActionRunning"), isActionRunning()},
            {QStringLiteral("isPaused"), isPaused()},
            {QStringLiteral("isPanicking"), isPanicking()},
            {QStringLiteral("isTailingOut"), isTailingOut()},
            {QStringLiteral("isCrossfadingOut"), isCrossfadingOut()},
            {QStringLiteral("isBroken"), isBroken()},
            {QStringLiteral("isWarning"), isWarning()},
            {QStringLiteral("isAuditioning"), isAuditioning()},
            {QStringLiteral("isChildAuditioning"), isChildAuditioning()},
            {QStringLiteral("brokenExplanation"), brokenExplanation()},
            {QStringLiteral("warningExplanation"), warningExplanation()},
        };
    }
    std::lock_guard lock(m_atomicLock);
    return m_theStatusOnPrimary;
}

void Cue::setStatusOnPrimary(const std::optional<QVariantMap>& status)
{
    {
        std::lock_guard lock(m_atomicLock);
        m_theStatusOnPrimary = status;
    }
    // The new status may say that the cue is running, so this is checked once the lock is
    // released.
    runningMayHaveStarted();
}

std::optional<bool> Cue::isRunningOnPrimary() const
{
    if (m_isPrimary) {
        return isRunning();
    }
    std::lock_guard lock(m_atomicLock);
    // Empty means that no report has arrived, which is different from a report that the cue is not
    // running.
    return m_theRunningStatusOnPrimary;
}

void Cue::setIsRunningOnPrimary(std::optional<bool> running)
{
    {
        std::lock_guard lock(m_atomicLock);
        m_theRunningStatusOnPrimary = running;
    }
    runningMayHaveStarted();
}

bool Cue::isBrokenOnPrimary() const
{
    if (m_isPrimary) {
        return isBroken();
    }
    // Without a status, or with one that lacks the key, the copy counts as not broken. The value
    // is converted rather than taken as a bool, since a received dictionary may carry it as a
    // number.
    return CueValue::toBool(statusOnPrimary().value_or(QVariantMap()).value(QStringLiteral("isBroken"))).value_or(false);
}

QString Cue::brokenExplanationOnPrimary() const
{
    if (m_isPrimary) {
        return brokenExplanation();
    }
    // Gives a null text when no explanation was received, so it fits the false that
    // isBrokenOnPrimary answers then.
    return CueValue::toString(statusOnPrimary().value_or(QVariantMap()).value(QStringLiteral("brokenExplanation"))).value_or(QString());
}

bool Cue::isWarningOnPrimary() const
{
    if (m_isPrimary) {
        return isWarning();
    }
    // As with the broken state, an absent report reads as no warning.
    return CueValue::toBool(statusOnPrimary().value_or(QVariantMap()).value(QStringLiteral("isWarning"))).value_or(false);
}

QString Cue::warningExplanationOnPrimary() const
{
    if (m_isPrimary) {
        return warningExplanation();
    }
    return CueValue::toString(statusOnPrimary().value_or(QVariantMap()).value(QStringLiteral("warningExplanation"))).value_or(QString());
}

std::optional<double> Cue::currentRedrawIntervalOnPrimary() const
{
    // This and the timing getters below share one pattern: the primary gives its own current value
    // and a copy gives the last mirrored one, which is empty until it is received and again after
    // none was set.
    if (m_isPrimary) {
        return m_currentRedrawInterval;
    }
    std::lock_guard lock(m_atomicLock);
    return m_theCurrentRedrawIntervalOnPrimary;
}

void Cue::setCurrentRedrawIntervalOnPrimary(std::optional<double> interval)
{
    // The timing setters store the value and report nothing. On a primary the stored value has no
    // effect, because the getter answers before reading it.
    std::lock_guard lock(m_atomicLock);
    m_theCurrentRedrawIntervalOnPrimary = interval;
}

std::optional<double> Cue::currentDurationOnPrimary() const
{
    if (m_isPrimary) {
        // Calculated before the lock is taken, so the calculation is free to use the locked
        // getters. The same order holds in the getters that follow.
        return currentDuration();
    }
    std::lock_guard lock(m_atomicLock);
    return m_theCurrentDurationOnPrimary;
}

void Cue::setCurrentDurationOnPrimary(std::optional<double> duration)
{
    std::lock_guard lock(m_atomicLock);
    m_theCurrentDurationOnPrimary = duration;
}

std::optional<double> Cue::preWaitElapsedOnPrimary() const
{
    if (m_isPrimary) {
        return preWaitElapsed();
    }
    std::lock_guard lock(m_atomicLock);
    return m_thePreWaitElapsedOnPrimary;
}

void Cue::setPreWaitElapsedOnPrimary(std::optional<double> elapsed)
{
    std::lock_guard lock(m_atomicLock);
    // Setting an empty optional is how a value is withdrawn; the getter then answers empty and not
    // 0, so a viewer can tell unknown from just started.
    m_thePreWaitElapsedOnPrimary = elapsed;
}

std::optional<double> Cue::actionElapsedOnPrimary() const
{
    if (m_isPrimary) {
        return actionElapsed();
    }
    std::lock_guard lock(m_atomicLock);
    return m_theActionElapsedOnPrimary;
}

void Cue::setActionElapsedOnPrimary(std::optional<double> elapsed)
{
    std::lock_guard lock(m_atomicLock);
    m_theActionElapsedOnPrimary = elapsed;
}

std::optional<double> Cue::postWaitElapsedOnPrimary() const
{
    if (m_isPrimary) {
        return postWaitElapsed();
    }
    std::lock_guard lock(m_atomicLock);
    return m_thePostWaitElapsedOnPrimary;
}

void Cue::setPostWaitElapsedOnPrimary(std::optional<double> elapsed)
{
    std::lock_guard lock(m_atomicLock);
    m_thePostWaitElapsedOnPrimary = elapsed;
}

std::optional<float> Cue::percentActionElapsedOnPrimary() const
{
    if (m_isPrimary) {
        // A float, unlike the other timing values, which is why the property table mirrors it as a
        // float.
        return percentActionElapsed();
    }
    std::lock_guard lock(m_atomicLock);
    return m_thePercentActionElapsedOnPrimary;
}

void Cue::setPercentActionElapsedOnPrimary(std::optional<float> percent)
{
    std::lock_guard lock(m_atomicLock);
    // Stored as received, without a range check or a report.
    m_thePercentActionElapsedOnPrimary = percent;
}

// --- Warnings cache --------------------------------------------------------------------

std::optional<QVariantMap> Cue::warningsCache() const
{
    std::lock_guard lock(m_atomicLock);
    // Returned by value, so the caller's dictionary stays as it is when another thread replaces
    // the cache. An empty optional means that nothing is cached, which differs from a cached empty
    // dictionary.
    return m_warningsCache;
}

void Cue::setWarningsCache(const std::optional<QVariantMap>& cache)
{
    std::lock_guard lock(m_atomicLock);
    // Replaces the cache as a whole, and an empty optional discards it. Nothing is recorded in the
    // state, as the cache is not a setting of the cue.
    m_warningsCache = cache;
}
