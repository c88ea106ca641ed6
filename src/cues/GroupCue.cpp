/*
 * Implements a cue that holds other cues and plays them by its mode: cue list, cart, timeline,
 * random, playlist or one of two start-first modes. The children live in m_cues, with a second,
 * shuffled list for playlists; a lock guards both, along with the ID list and the set of children
 * that may be running. Loading, starting, pausing and stopping take a copy of the child list and
 * reach the children through GroupCueLifeCycle. The archive stores children as objects, while the
 * recorded state names them by unique ID, which relinkWithObjects turns back into children.
 * Insertion, removal and setCues report their change after releasing the lock.
 */
#include "cues/GroupCue.h"

#include "cues/CuePropertyBuilders.h"

#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvMainThread.h"
#include "core/OrvNSArray.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvNull.h"
#include "cues/CueWorkspace.h"
#include "cues/GroupCueLifeCycle.h"
#include "fade/Fade.h"
#include "log/TLog.h"
#include "state/StateCollection.h"
#include "state/StateValue.h"
#include "TovraBuildInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace {

const QString cuesKey = QStringLiteral("cues");
const QString cuesUniqueIDsKey = QStringLiteral("cuesUniqueIDs");
const QString playlistOutFadeKey = QStringLiteral("playlistOutFade");
const QString playlistInFadeKey = QStringLiteral("playlistInFade");

using CuePropertyBuilders::isNone;

// An unchecked cast, to be used only where the cue is known to be a group, as in the accessors of
// this class's own property table.
GroupCue& group(Cue& cue) { return static_cast<GroupCue&>(cue); }
const GroupCue& group(const Cue& cue) { return static_cast<const GroupCue&>(cue); }

// Null for a cue that is not a group as well as for a null pointer, so the result serves as the
// test that tells groups from plain cues.
std::shared_ptr<GroupCue> asGroup(const CuePtr& cue) { return std::dynamic_pointer_cast<GroupCue>(cue); }

// A whole number of the value, or none when it is not one or does not fit.
std::optional<std::int64_t> wholeNumber(const QVariant& value)
{
    if (!CueValue::isNumber(value)) {
        return std::nullopt;
    }
    const std::optional<double> number = CueValue::toDouble(value);
    // 2^63 is the first double above the range.
    if (!number || *number < -9223372036854775808.0 || *number >= 9223372036854775808.0 || std::trunc(*number) != *number) {
        return std::nullopt;
    }
    // The value is whole and in range here, so the cast is exact: 3.0 gives 3, while 3.5 was
    // turned away. NaN was turned away too, because it never equals its own truncation.
    return static_cast<std::int64_t>(*number);
}

// Wording for log messages: none reads "(null)", a value that converts to text is shown as that
// text, and anything else is shown by its type name.
QString describe(const QVariant& value)
{
    if (isNone(value)) {
        return QStringLiteral("(null)");
    }
    return value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
}

// Marks a cue dead or alive; a group passes it on to its children.
void setCueDead(const CuePtr& cue, bool dead)
{
    if (const std::shared_ptr<GroupCue> child = asGroup(cue)) {
        child->setDead(dead);
    } else {
        cue->setDead(dead);
    }
}

// --- Property table ---------------------------------------------------------------------

CueProperty groupProperty(const QString& key, QMetaType type, std::function<QVariant(const GroupCue&)> get,
                          std::function<void(GroupCue&, const QVariant&)> set, const char* singular = nullptr,
                          const char* plural = nullptr, bool transient = false)
{
    return CuePropertyBuilders::stateProperty<GroupCue>(key, type, std::move(get), std::move(set), singular, plural, transient);
}


CueProperty intGroupProperty(const QString& key, int (GroupCue::*get)() const, void (GroupCue::*set)(int),
                             const char* singular, const char* plural)
{
    return CuePropertyBuilders::intProperty<GroupCue>(key, get, set, singular, plural);
}

CueProperty boolGroupProperty(const QString& key, bool (GroupCue::*get)() const, void (GroupCue::*set)(bool),
                              const char* singular, const char* plural)
{
    return CuePropertyBuilders::boolProperty<GroupCue>(key, get, set, singular, plural);
}

CueProperty doubleGroupProperty(const QString& key, double (GroupCue::*get)() const, void (GroupCue::*set)(double),
                                const char* singular, const char* plural)
{
    return CuePropertyBuilders::doubleProperty<GroupCue>(key, get, set, singular, plural);
}

CueProperty stringGroupProperty(const QString& key, QString (GroupCue::*get)() const,
                                void (GroupCue::*set)(const QString&), const char* singular, const char* plural,
                                bool transient = false)
{
    return CuePropertyBuilders::stringProperty<GroupCue>(key, get, set, singular, plural, transient);
}

// A fade template: the state holds a copy, so that later edits of the template do not
// change what was recorded; none is ignored by the setter.
CueProperty fadeGroupProperty(const QString& key, std::shared_ptr<const Fade> (GroupCue::*get)() const,
                              void (GroupCue::*set)(const std::shared_ptr<Fade>&), const char* singular)
{
    return groupProperty(
        key, QMetaType::fromType<OrvCodingPtr>(),
        // Nobody changes a recorded fade; the group changes its template in a copy once
        // the template is recorded.
        [get](const GroupCue& cue) {
            const std::shared_ptr<const Fade> fade = (cue.*get)();
            // The const is cast away only to fit the pointer type the state holds. Whoever
            // receives the fade must still treat it as read-only, since it is the group's own
            // template and not a fresh copy.
            return fade ? QVariant::fromValue(OrvCodingPtr(std::const_pointer_cast<Fade>(fade))) : QVariant();
        },
        [set](GroupCue& cue, const QVariant& value) { (cue.*set)(orvObjectCast<Fade>(value)); }, singular,
        "playlist crossfade settings");
}

// A property reached by name that the state collection does not record.
CueProperty unrecorded(CueProperty property)
{
    property.stateKey = false;
    return property;
}

// Lists of unique IDs; entries that are not texts are dropped.
QStringList stringList(const QVariant& value)
{
    QStringList list;
    // A QStringList is taken whole; only a QVariantList is sifted entry by entry. Any other type
    // ends as an empty list, so a caller that must not clear anything has to check the type first.
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        return value.toStringList();
    }
    if (value.metaType() != QMetaType::fromType<QVariantList>()) {
        return list;
    }
    for (const QVariant& item : value.toList()) {
        if (const std::optional<QString> text = CueValue::toString(item)) {
            list.append(*text);
        }
    }
    return list;
}

CueProperty listGroupProperty(const QString& key, QStringList (GroupCue::*get)() const,
                              void (GroupCue::*set)(const QStringList&), const char* singular, const char* plural,
                              bool transient = false)
{
    // The setter checks the type before converting, because stringList() turns an unknown type
    // into an empty list and a stray number would then wipe the group's list. None is let through
    // and does empty it.
    return groupProperty(
        key, QMetaType::fromType<QStringList>(), [get](const GroupCue& cue) { return QVariant((cue.*get)()); },
        [set](GroupCue& cue, const QVariant& value) {
            if (isNone(value) || value.metaType() == QMetaType::fromType<QStringList>() ||
                value.metaType() == QMetaType::fromType<QVariantList>()) {
                (cue.*set)(stringList(value));
            }
        },
        singular, plural, transient);
}

// Builds the entries that propertyTable() lays over the base cue's table. The number setters
// convert first and call the group only when that succeeds, so a value of the wrong type leaves
// the group as it was.
std::vector<CueProperty> groupProperties()
{
    std::vector<CueProperty> p;
    // The mode's rules on the inherited timing replace the base's readers.
    p.push_back(groupProperty(
        QStringLiteral("preWait"), QMetaType::fromType<double>(), [](const GroupCue& cue) { return QVariant(cue.preWait()); },
        [](GroupCue& cue, const QVariant& value) {
            if (const std::optional<double> number = CueValue::toDouble(value)) {
                cue.setPreWait(*number);
            }
        },
        "pre-wait", "pre-waits"));
    p.push_back(groupProperty(
        QStringLiteral("postWait"), QMetaType::fromType<double>(), [](const GroupCue& cue) { return QVariant(cue.postWait()); },
        [](GroupCue& cue, const QVariant& value) {
            if (const std::optional<double> number = CueValue::toDouble(value)) {
                cue.setPostWait(*number);
            }
        },
        "post-wait", "post-waits"));
    p.push_back(groupProperty(
        QStringLiteral("continueMode"), QMetaType::fromType<int>(),
        [](const GroupCue& cue) { return QVariant(cue.continueMode()); },
        [](GroupCue& cue, const QVariant& value) {
            if (const std::optional<int> number = CueValue::toInt(value)) {
                cue.setContinueMode(*number);
            }
        },
        "continue mode", "continue modes"));

    p.push_back(listGroupProperty(cuesUniqueIDsKey, &GroupCue::cuesUniqueIDs, &GroupCue::setCuesUniqueIDs, "", ""));
    // The raw value goes to setGroupModeValue instead of through an int conversion, so that none
    // is handled as a case of its own and a value that is not a whole number is logged.
    p.push_back(groupProperty(
        QStringLiteral("groupMode"), QMetaType::fromType<int>(), [](const GroupCue& cue) { return QVariant(cue.groupMode()); },
        [](GroupCue& cue, const QVariant& value) { cue.setGroupModeValue(value); }, "group cue mode", "group cue modes"));
    p.push_back(groupProperty(
        QStringLiteral("cartUniqueIDs"), QMetaType::fromType<QVariantMap>(),
        [](const GroupCue& cue) { return QVariant(cue.cartUniqueIDs()); },
        [](GroupCue& cue, const QVariant& value) {
            // None empties the cart, while a value that is neither none nor a map is ignored.
            if (isNone(value)) {
                cue.setCartUniqueIDs({});
            } else if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
                cue.setCartUniqueIDs(value.toMap());
            }
        },
        "cue cart change", "cue cart changes"));
    p.push_back(intGroupProperty(QStringLiteral("cartRows"), &GroupCue::cartRows, &GroupCue::setCartRows, "cue cart change",
                                 "cue cart changes"));
    p.push_back(intGroupProperty(QStringLiteral("cartColumns"), &GroupCue::cartColumns, &GroupCue::setCartColumns,
                                 "cue cart change", "cue cart changes"));
    p.push_back(boolGroupProperty(QStringLiteral("syncToTimecode"), &GroupCue::syncToTimecode, &GroupCue::setSyncToTimecode,
                                  "timecode sync setting", "timecode sync settings"));
    p.push_back(intGroupProperty(QStringLiteral("timecodeStartBehavior"), &GroupCue::timecodeStartBehavior,
                                 &GroupCue::setTimecodeStartBehavior, "timecode start behavior", "timecode start behaviors"));
    p.push_back(doubleGroupProperty(QStringLiteral("timecodeLookbackTime"), &GroupCue::timecodeLookbackTime,
                                    &GroupCue::setTimecodeLookbackTime, "timecode lookback time", "timecode lookback times"));
    p.push_back(intGroupProperty(QStringLiteral("timecodeStopBehavior"), &GroupCue::timecodeStopBehavior,
                                 &GroupCue::setTimecodeStopBehavior, "timecode stop behavior", "timecode stop behaviors"));
    p.push_back(doubleGroupProperty(QStringLiteral("timecodeFreewheelTime"), &GroupCue::timecodeFreewheelTime,
                                    &GroupCue::setTimecodeFreewheelTime, "timecode freewheel time", "timecode freewheel times"));
    p.push_back(intGroupProperty(QStringLiteral("syncMode"), &GroupCue::syncMode, &GroupCue::setSyncMode, "timecode sync mode",
                                 "timecode sync modes"));
    p.push_back(intGroupProperty(QStringLiteral("smpteFormat"), &GroupCue::smpteFormat, &GroupCue::setSmpteFormat,
                                 "SMPTE format", "SMPTE formats"));
    p.push_back(stringGroupProperty(QStringLiteral("mtcSyncSourceName"), &GroupCue::mtcSyncSourceName,
                                    &GroupCue::setMtcSyncSourceName, "MTC sync source", "MTC sync sources"));
    p.push_back(stringGroupProperty(QStringLiteral("ltcSyncSourceUID"), &GroupCue::ltcSyncSourceUID,
                                    &GroupCue::setLtcSyncSourceUID, "LTC sync source", "LTC sync sources"));
    p.push_back(intGroupProperty(QStringLiteral("ltcSyncChannel"), &GroupCue::ltcSyncChannel, &GroupCue::setLtcSyncChannel,
                                 "LTC sync channel", "LTC sync channels"));
    p.push_back(fadeGroupProperty(playlistOutFadeKey, &GroupCue::playlistOutFadeAsItStands, &GroupCue::setPlaylistOutFade,
                                  "playlist crossfade fade out"));
    p.push_back(fadeGroupProperty(playlistInFadeKey, &GroupCue::playlistInFadeAsItStands, &GroupCue::setPlaylistInFade,
                                  "playlist crossfade fade in"));
    p.push_back(boolGroupProperty(QStringLiteral("playlistShuffle"), &GroupCue::playlistShuffle, &GroupCue::setPlaylistShuffle,
                                  "playlist shuffle", "playlist shuffle settings"));
    p.push_back(boolGroupProperty(QStringLiteral("playlistLoop"), &GroupCue::playlistLoop, &GroupCue::setPlaylistLoop,
                                  "playlist loop", "playlist loop settings"));
    p.push_back(boolGroupProperty(QStringLiteral("playlistCrossfade"), &GroupCue::playlistCrossfade,
                                  &GroupCue::setPlaylistCrossfade, "playlist crossfade", "playlist crossfade settings"));
    p.push_back(doubleGroupProperty(QStringLiteral("playlistOffsetTime"), &GroupCue::playlistOffsetTime,
                                    &GroupCue::setPlaylistOffsetTime, "playlist crossfade time", "playlist crossfade times"));
    // None counts as no time at all, which the setter raises to the minimum.
    p.push_back(groupProperty(
        QStringLiteral("playlistCrossfadeDuration"), QMetaType::fromType<double>(),
        [](const GroupCue& cue) { return QVariant(cue.playlistCrossfadeDuration()); },
        [](GroupCue& cue, const QVariant& value) {
            if (isNone(value)) {
                cue.setPlaylistCrossfadeDuration(0.0);
            } else if (const std::optional<double> seconds = CueValue::toDouble(value)) {
                cue.setPlaylistCrossfadeDuration(*seconds);
            }
        },
        "playlist crossfade duration", "playlist crossfade durations"));
    // This entry and the shuffled order below are marked transient and have no wording for a
    // change, unlike the settings above.
    p.push_back(stringGroupProperty(QStringLiteral("primaryPlaybackPositionID"), &GroupCue::primaryPlaybackPositionID,
                                    &GroupCue::setPrimaryPlaybackPositionID, nullptr, nullptr, true));
    p.push_back(listGroupProperty(QStringLiteral("autoShuffledCuesUniqueIDs"), &GroupCue::autoShuffledCuesUniqueIDs,
                                  &GroupCue::setAutoShuffledCuesUniqueIDs, nullptr, nullptr, true));

    // Not state: the objects whose unique IDs are the state, and the list display.
    CueProperty position;
    // Built by hand, without the state helpers, because its value is the cue object itself.
    // Setting none clears the position, and setting something that is not a cue does nothing.
    // canonicalStateKeyForKey leads this name to the unique ID that is recorded in its place.
    position.key = QStringLiteral("playbackPosition");
    position.type = QMetaType::fromType<OrvCodingPtr>();
    position.get = [](const Cue& cue) {
        const CuePtr current = group(cue).playbackPosition();
        return current ? QVariant::fromValue(OrvCodingPtr(current)) : QVariant();
    };
    position.set = [](Cue& cue, const QVariant& value) {
        if (isNone(value)) {
            group(cue).setPlaybackPosition(nullptr);
        } else if (const CuePtr chosen = orvObjectCast<Cue>(value)) {
            group(cue).setPlaybackPosition(chosen);
        }
    };
    p.push_back(std::move(position));
    CueProperty expanded;
    expanded.key = QStringLiteral("expanded");
    expanded.type = QMetaType::fromType<bool>();
    expanded.get = [](const Cue& cue) { return QVariant(group(cue).isExpanded()); };
    expanded.set = [](Cue& cue, const QVariant& value) {
        if (const std::optional<bool> flag = CueValue::toBool(value)) {
            group(cue).setExpanded(*flag);
        }
    };
    p.push_back(std::move(expanded));
    // Read and set by name (batch edits, pasting); the fades carry them as state.
    using Fades = std::pair<double (GroupCue::*)() const, void (GroupCue::*)(double)>;
    // Pairing each key with its member pointers lets one loop body serve both fades. The entries
    // stay unrecorded because the recorded fade already contains the duration; recording both
    // would hold the same value twice.
    for (const auto& [key, accessors] : {std::pair{"playlistOutFadeDuration", Fades{&GroupCue::playlistOutFadeDuration, &GroupCue::setPlaylistOutFadeDuration}},
                                         std::pair{"playlistInFadeDuration", Fades{&GroupCue::playlistInFadeDuration, &GroupCue::setPlaylistInFadeDuration}}}) {
        p.push_back(unrecorded(doubleGroupProperty(QString::fromLatin1(key), accessors.first, accessors.second, nullptr, nullptr)));
    }
    using CurveTypes = std::pair<std::int64_t (GroupCue::*)() const, void (GroupCue::*)(std::int64_t)>;
    // The clamp comes before the cast, so the result lies between -1 and 4: 2.7 becomes 2 and 9
    // becomes 4.
    for (const auto& [key, accessors] :
         {std::pair{"playlistOutFadeCurveType", CurveTypes{&GroupCue::playlistOutFadeCurveType, &GroupCue::setPlaylistOutFadeCurveType}},
          std::pair{"playlistInFadeCurveType", CurveTypes{&GroupCue::playlistInFadeCurveType, &GroupCue::setPlaylistInFadeCurveType}}}) {
        p.push_back(unrecorded(groupProperty(
            QString::fromLatin1(key), QMetaType::fromType<qint64>(),
            [get = accessors.first](const GroupCue& cue) { return QVariant::fromValue(static_cast<qint64>((cue.*get)())); },
            [set = accessors.second](GroupCue& cue, const QVariant& value) {
                // Any number, clamped by the setter; a fraction is cut to its whole part.
                if (const std::optional<double> number = CueValue::toDouble(value)) {
                    (cue.*set)(static_cast<std::int64_t>(std::clamp(*number, -1.0, 4.0)));
                }
            })));
    }
    using CurveParameters = std::pair<float (GroupCue::*)() const, void (GroupCue::*)(float)>;
    for (const auto& [key, accessors] :
         {std::pair{"playlistOutFadeCurveParameter", CurveParameters{&GroupCue::playlistOutFadeCurveParameter, &GroupCue::setPlaylistOutFadeCurveParameter}},
          std::pair{"playlistInFadeCurveParameter", CurveParameters{&GroupCue::playlistInFadeCurveParameter, &GroupCue::setPlaylistInFadeCurveParameter}}}) {
        p.push_back(unrecorded(groupProperty(
            QString::fromLatin1(key), QMetaType::fromType<float>(),
            [get = accessors.first](const GroupCue& cue) { return QVariant((cue.*get)()); },
            [set = accessors.second](GroupCue& cue, const QVariant& value) {
                // Kept within what a float holds; the curve keeps its own range.
                if (const std::optional<double> number = CueValue::toDouble(value)) {
                    // Casting a double beyond the range of float is undefined in C++, so the value
                    // is limited first: 1e300 becomes the largest float.
                    constexpr double largest = std::numeric_limits<float>::max();
                    (cue.*set)(static_cast<float>(std::clamp(*number, -largest, largest)));
                }
            })));
    }
    return p;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------

GroupCue::GroupCue()
{
    // The crossfade templates are state values of their own.
    static const bool registered = [] {
        // The local static runs this once per process, when the first group is constructed,
        // however many groups follow.
        StateValue::registerValueClass(orvArchiveClassName<Fade>());
        return true;
    }();
    (void)registered;
}

GroupCue::~GroupCue()
{
    detachTimecodeTimeline();
    // Children outlive their group only when someone else holds them; they must not
    // point at it any more.
    for (const CuePtr& child : m_cues) {
        // A parent that still answers is another living group that has taken the child over, and
        // that link must stay. Only a link that no longer leads anywhere is cleared.
        if (!child->parent()) {
            child->setParent({});
        }
    }
}

// Writes the members directly and not through the setters, so the defaults are not reported as
// changes. The child lists, their IDs and the running set are emptied under one lock, so another
// thread does not find them half cleared.
void GroupCue::initDefaults()
{
    Cue::initDefaults();
    m_playlistPosition.reset();
    m_playlistOutFade = newPlaylistFade();
    m_playlistInFade = newPlaylistFade();
    m_playlistOffsetTime = -3.0;
    m_playlistCrossfadeDuration = 3.0;
    m_expanded = true;
    m_playlistShuffle = false;
    m_playlistLoop = false;
    m_playlistCrossfade = false;
    m_primaryPlaybackPositionID = QString();
    m_playbackPosition.reset();
    {
        std::lock_guard lock(m_lock);
        m_cuesUniqueIDs.clear();
        m_cues.clear();
        m_maybeRunningChildren.clear();
        m_autoShuffledCues.reset();
        m_autoShuffledCuesUniqueIDs.clear();
    }
    m_groupMode = ModeTimeline;
    m_cartUniqueIDs.clear();
    m_cartRows = 4;
    m_cartColumns = 4;
    m_syncToTimecode = false;
    m_timecodeStartBehavior = 4;
    m_timecodeLookbackTime = 0.0;
    m_timecodeStopBehavior = 1;
    m_timecodeFreewheelTime = 0.25;
    m_syncMode = 0;
    m_smpteFormat = 3;
    m_mtcSyncSourceName = QString();
    m_ltcSyncSourceUID = QString();
    m_ltcSyncChannel = 1;
    m_panic->doPanic = false;
    m_leadDuckCue.reset();
    m_lastDuckTime = 0.0F;
    m_randomIndex = -1;
    m_lastRandomIndex = -1;
    m_validRandomIndexCount = 0;
    m_usedIndices.reset();
}

// Null before a shared_ptr owns the group and while the group is being destroyed, so code that
// needs it as a parent has to test it first.
std::shared_ptr<GroupCue> GroupCue::self() const
{
    return std::static_pointer_cast<GroupCue>(std::const_pointer_cast<Cue>(weak_from_this().lock()));
}

GroupCueLifeCycle& GroupCue::lifeCycle() const { return GroupCueLifeCycle::current(); }

// --- Archive ---------------------------------------------------------------------------

std::shared_ptr<GroupCue> GroupCue::initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<GroupCue>(coder); }

// The containers are needed for the child list and the cart map, and the group class itself
// because groups can be nested.
QSet<QString> GroupCue::decodingClasses()
{
    QSet<QString> classes = Cue::decodingClasses();
    classes.unite({QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"), QStringLiteral("NSArray"),
                   QStringLiteral("NSMutableArray"), orvArchiveClassName<GroupCue>()});
    return classes;
}

// Archives m_cues and not the play order, so a playlist's current shuffle is not what gets saved.
// The children are copied under the lock and encoded after it is released, because encoding a
// child runs that child's own encoder and may descend through a whole subtree.
void GroupCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    QList<CuePtr> children;
    {
        std::lock_guard lock(m_lock);
        children = m_cues;
    }
    QVariantList archived;
    archived.reserve(children.size());
    for (const CuePtr& child : children) {
        archived.append(QVariant::fromValue(OrvCodingPtr(child)));
    }
    coder.encodeObject(archived, cuesKey);
    coder.encodeObject(m_expanded, QStringLiteral("expanded"));
    coder.encodeObject(m_groupMode, QStringLiteral("groupMode"));
    // The cells hold children; a cell whose cue is not one is left out.
    QVariantMap cart;
    for (auto it = m_cart.cbegin(); it != m_cart.cend(); ++it) {
        if (children.contains(it.value())) {
            cart.insert(it.key(), QVariant::fromValue(OrvCodingPtr(it.value())));
        }
    }
    coder.encodeObject(cart, QStringLiteral("cart"));
    coder.encodeObject(m_cartRows, QStringLiteral("cartRows"));
    coder.encodeObject(m_cartColumns, QStringLiteral("cartColumns"));
    coder.encodeObject(m_syncToTimecode, QStringLiteral("syncToTimecode"));
    coder.encodeObject(m_timecodeStartBehavior, QStringLiteral("timecodeStartBehavior"));
    coder.encodeObject(m_timecodeLookbackTime, QStringLiteral("timecodeLookbackTime"));
    coder.encodeObject(m_timecodeStopBehavior, QStringLiteral("timecodeStopBehavior"));
    coder.encodeObject(m_timecodeFreewheelTime, QStringLiteral("timecodeFreewheelTime"));
    coder.encodeObject(m_syncMode, QStringLiteral("syncMode"));
    coder.encodeObject(m_smpteFormat, QStringLiteral("smpteFormat"));
    // A null name is written as none, while an empty one is written as text, which keeps "not set"
    // apart from "set to nothing".
    coder.encodeObject(m_mtcSyncSourceName.isNull() ? QVariant() : QVariant(m_mtcSyncSourceName),
                       QStringLiteral("mtcSyncSourceName"));
    coder.encodeObject(m_ltcSyncSourceUID.isNull() ? QVariant() : QVariant(m_ltcSyncSourceUID),
                       QStringLiteral("ltcSyncSourceUID"));
    coder.encodeObject(m_ltcSyncChannel, QStringLiteral("ltcSyncChannel"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_playlistOutFade)), playlistOutFadeKey);
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_playlistInFade)), playlistInFadeKey);
    coder.encodeObject(m_playlistShuffle, QStringLiteral("playlistShuffle"));
    coder.encodeObject(m_playlistLoop, QStringLiteral("playlistLoop"));
    coder.encodeObject(m_playlistCrossfade, QStringLiteral("playlistCrossfade"));
    coder.encodeObject(m_playlistOffsetTime, QStringLiteral("playlistOffsetTime"));
    coder.encodeObject(m_playlistCrossfadeDuration, QStringLiteral("playlistCrossfadeDuration"));
}

// The order of the steps matters: children first, then the mode, then whatever depends on the
// mode, such as the cart's cells, the playlist's second-trigger action and the playback position.
// A decoding error ends the reading at the next check, and what was read until then stays in the
// group.
void GroupCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    if (coder.hasError()) {
        return;
    }
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    const QSet<QString> strings{QStringLiteral("NSString")};
    // The value under the key through its property's setter; absent keys keep the default.
    auto apply = [&](const QString& key, const QSet<QString>& allowed) {
        if (!coder.containsValueForKey(key)) {
            return;
        }
        const QVariant value = coder.decodeObjectOfClasses(allowed, key);
        if (coder.hasError()) {
            return;
        }
        // Going through the property table gives an archived value the same conversion and checks
        // as a value set by name.
        if (const CueProperty* property = propertyTable().find(key); property != nullptr && property->set) {
            property->set(*this, value);
        }
    };

    QList<CuePtr> children;
    if (coder.containsValueForKey(cuesKey)) {
        const QVariant list = coder.decodeObjectOfClasses(decodingClasses(), cuesKey);
        if (coder.hasError()) {
            return;
        }
        QSet<const Cue*> seen;
        for (const QVariant& item : list.toList()) {
            // An archive may name one object twice; a child is listed once.
            const CuePtr child = orvObjectCast<Cue>(item);
            if (child && !seen.contains(child.get())) {
                seen.insert(child.get());
                children.append(child);
            }
        }
    }
    {
        std::lock_guard lock(m_lock);
        // The children have to be in place before the mode is applied below, because setGroupMode
        // builds a playlist's shuffled order from m_cues.
        m_cues = children;
        rebuildUniqueIDs();
        rebuildMaybeRunningChildren();
    }
    for (const CuePtr& child : children) {
        adoptChild(child);
    }

    apply(QStringLiteral("expanded"), numbers);
    apply(QStringLiteral("groupMode"), numbers);

    if (isCueCart()) {
        // The archived size is taken as written (a fill may have grown it past the user's
        // limits), but only within the bounds every grid walk relies on.
        for (const QString& key : {QStringLiteral("cartRows"), QStringLiteral("cartColumns")}) {
            if (!coder.containsValueForKey(key)) {
                continue;
            }
            const std::optional<double> number = CueValue::toDouble(coder.decodeObjectOfClasses(numbers, key));
            if (number && std::isfinite(*number)) {
                // The clamp precedes the cast to int, so a huge number cannot overflow: 0 becomes
                // 1, and anything above maxCartDimension becomes maxCartDimension. Infinite values
                // and NaN were passed over and leave the member as it was.
                const int size = static_cast<int>(std::clamp(*number, 1.0, static_cast<double>(maxCartDimension)));
                (key == QStringLiteral("cartRows") ? m_cartRows : m_cartColumns) = size;
            }
        }
        CartCells cells;
        if (coder.containsValueForKey(QStringLiteral("cart"))) {
            const QVariantMap cart = coder.decodeObjectOfClasses(decodingClasses(), QStringLiteral("cart")).toMap();
            for (auto it = cart.cbegin(); it != cart.cend(); ++it) {
                if (const CuePtr cue = orvObjectCast<Cue>(it.value())) {
                    cells.insert(it.key(), cue);
                }
            }
        }
        m_cart = cells;
        // Children the file left without a cell get free ones rather than being dropped.
        repairCart();
    }
    if (coder.hasError()) {
        return;
    }

    apply(QStringLiteral("syncToTimecode"), numbers);
    apply(QStringLiteral("syncMode"), numbers);
    apply(QStringLiteral("mtcSyncSourceName"), strings);
    apply(QStringLiteral("ltcSyncSourceUID"), strings);
    apply(QStringLiteral("ltcSyncChannel"), numbers);
    apply(QStringLiteral("smpteFormat"), numbers);
    apply(QStringLiteral("timecodeStartBehavior"), numbers);
    apply(QStringLiteral("timecodeLookbackTime"), numbers);
    apply(QStringLiteral("timecodeStopBehavior"), numbers);
    apply(QStringLiteral("timecodeFreewheelTime"), numbers);
    // Workspaces written before the fades were stored had fades as long as the crossfade.
    const std::optional<double> legacyFadeDuration =
        coder.containsValueForKey(QStringLiteral("playlistCrossfadeDuration"))
            ? CueValue::toDouble(coder.decodeObjectOfClasses(numbers, QStringLiteral("playlistCrossfadeDuration")))
            : std::nullopt;
    using FadeSetter = void (GroupCue::*)(const std::shared_ptr<Fade>&);
    using DurationSetter = void (GroupCue::*)(double);
    for (const auto& [key, setFade, setDuration] :
         {std::tuple{playlistOutFadeKey, FadeSetter{&GroupCue::setPlaylistOutFade}, DurationSetter{&GroupCue::setPlaylistOutFadeDuration}},
          std::tuple{playlistInFadeKey, FadeSetter{&GroupCue::setPlaylistInFade}, DurationSetter{&GroupCue::setPlaylistInFadeDuration}}}) {
        // Decided for each fade on its own: a stored fade wins, and the crossfade's duration is
        // used only where that fade's key is absent.
        if (coder.containsValueForKey(key)) {
            (this->*setFade)(coder.decodeObjectOfClass<Fade>(key));
        } else if (legacyFadeDuration) {
            (this->*setDuration)(*legacyFadeDuration);
        }
    }
    if (coder.hasError()) {
        return;
    }
    apply(QStringLiteral("playlistShuffle"), numbers);
    apply(QStringLiteral("playlistLoop"), numbers);
    apply(QStringLiteral("playlistCrossfade"), numbers);
    apply(QStringLiteral("playlistOffsetTime"), numbers);
    apply(QStringLiteral("playlistCrossfadeDuration"), numbers);
    // The playlist-only second-trigger actions are accepted once the mode is known.
    if (isPlaylist()) {
        apply(QStringLiteral("secondTriggerAction"), numbers);
    }
    if (coder.hasError()) {
        return;
    }

    const std::int64_t build = encodedByBuildNumber();
    // In carts written by builds up to 4999 the children lose their pre-wait. A build number of 0
    // is left out of this and keeps the values as read.
    if (isCueCart() && build != 0 && build <= 4999) {
        for (const CuePtr& child : children) {
            child->setPreWait(0.0);
        }
    }
    // The pointer is set directly and not through setPlaybackPosition, so observers are not told
    // while the group is still being read. A cue list starts at its first child, and an empty one
    // has no position.
    m_playbackPosition.reset();
    if (isCueList()) {
        m_playbackPosition = children.isEmpty() ? nullptr : children.first();
    }
}

// --- State protocol --------------------------------------------------------------------

const CuePropertyTable& GroupCue::propertyTable() const
{
    // Built on first use and shared by all groups, so the entries must not capture anything that
    // belongs to a single group.
    static const CuePropertyTable table(&Cue::basePropertyTable(), groupProperties());
    return table;
}

QString GroupCue::canonicalStateKeyForKey(const QString& key) const
{
    if (key == QStringLiteral("playbackPosition")) {
        return QStringLiteral("primaryPlaybackPositionID");
    }
    if (key == cuesKey) {
        return cuesUniqueIDsKey;
    }
    if (key == QStringLiteral("cart")) {
        return QStringLiteral("cartUniqueIDs");
    }
    // The durations and curves of the crossfade live in its two fades.
    static const QHash<QString, QString> inFades{
        {QStringLiteral("playlistOutFadeDuration"), playlistOutFadeKey},
        {QStringLiteral("playlistOutFadeCurveType"), playlistOutFadeKey},
        {QStringLiteral("playlistOutFadeCurveParameter"), playlistOutFadeKey},
        {QStringLiteral("playlistInFadeDuration"), playlistInFadeKey},
        {QStringLiteral("playlistInFadeCurveType"), playlistInFadeKey},
        {QStringLiteral("playlistInFadeCurveParameter"), playlistInFadeKey},
    };
    if (const auto fade = inFades.constFind(key); fade != inFades.constEnd()) {
        return fade.value();
    }
    return Cue::canonicalStateKeyForKey(key);
}

QSet<QString> GroupCue::transientStateKeys() const { return Cue::transientStateKeys(); }

QSet<QString> GroupCue::unsafeStateKeys() const
{
    QSet<QString> keys = Cue::unsafeStateKeys();
    // Both keys hold unique IDs that stand for other cues, which only relinkWithObjects can turn
    // back into objects.
    keys.unite({cuesUniqueIDsKey, QStringLiteral("cartUniqueIDs")});
    return keys;
}

void GroupCue::rebuildUniqueIDs()
{
    // Callers such as setCues and relinkWithObjects already hold the lock at this point, so m_lock
    // has to be one that the same thread may take again.
    std::lock_guard lock(m_lock);
    QStringList ids;
    ids.reserve(m_cues.size());
    for (const CuePtr& child : m_cues) {
        ids.append(child->uniqueID());
    }
    m_cuesUniqueIDs = std::move(ids);
    m_cuesUniqueIDsMatchCues = true;
}

void GroupCue::childUniqueIDDidChange(const Cue& child)
{
    std::lock_guard lock(m_lock);
    // A stale list, or one of a different length, cannot be patched by position. Marking it stale
    // makes the next cuesUniqueIDs() rebuild it from the children.
    if (!m_cuesUniqueIDsMatchCues || m_cuesUniqueIDs.size() != m_cues.size()) {
        m_cuesUniqueIDsMatchCues = false;
        return;
    }
    // A cue is claimed, and given its ID, just after it joined: mostly the last child.
    for (qsizetype i = m_cues.size() - 1; i >= 0; --i) {
        if (m_cues.at(i).get() == &child) {
            m_cuesUniqueIDs[i] = child.uniqueID();
            return;
        }
    }
}

// The ID list is a cache of m_cues that is refreshed on demand, which is why a const getter casts
// its constness away to rebuild it.
QStringList GroupCue::cuesUniqueIDs() const
{
    std::lock_guard lock(m_lock);
    if (!m_cuesUniqueIDsMatchCues) {
        const_cast<GroupCue*>(this)->rebuildUniqueIDs();
    }
    return m_cuesUniqueIDs;
}

// The given IDs survive only until something rebuilds the list: cuesUniqueIDs() would replace them
// with those of the present children. relinkWithObjects therefore reads the member directly, and
// storedCuesUniqueIDs() returns it without a rebuild.
void GroupCue::setCuesUniqueIDs(const QStringList& uniqueIDs)
{
    std::lock_guard lock(m_lock);
    m_cuesUniqueIDs = uniqueIDs;
    // The IDs stand for children still to be relinked; what the group holds is read afresh.
    m_cuesUniqueIDsMatchCues = false;
}

void GroupCue::resetTheCuesUniqueIDs() { rebuildUniqueIDs(); }

QStringList GroupCue::storedCuesUniqueIDs() const
{
    std::lock_guard lock(m_lock);
    return m_cuesUniqueIDs;
}

QStringList GroupCue::autoShuffledCuesUniqueIDs() const
{
    std::lock_guard lock(m_lock);
    // Once a shuffled list of cues exists, its live order is the answer; the stored IDs count only
    // while there is none.
    if (!m_autoShuffledCues) {
        return m_autoShuffledCuesUniqueIDs;
    }
    QStringList ids;
    for (const CuePtr& child : *m_autoShuffledCues) {
        ids.append(child->uniqueID());
    }
    return ids;
}

void GroupCue::setAutoShuffledCuesUniqueIDs(const QStringList& uniqueIDs)
{
    std::lock_guard lock(m_lock);
    m_autoShuffledCuesUniqueIDs = uniqueIDs;
}

// Makes children again from the IDs in m_cuesUniqueIDs. IDs without a cue, repeats, the group
// itself, cues that have another parent and groups that hold this one are skipped, so the list may
// come out shorter than the IDs. A cue that moves between groups must have left its old parent
// before it can be linked here.
void GroupCue::relinkWithObjects(const StateSourcesByID& objects)
{
    Cue::relinkWithObjects(objects);
    {
        std::lock_guard lock(m_lock);
        // Starts as all former children. Each one that comes back is taken out, and those left
        // over at the end lose their link to this group.
        QList<CuePtr> remembered = m_cues;
        m_cues.clear();
        const std::shared_ptr<GroupCue> me = self();
        // Read before the list is rebuilt. The strong pointer also keeps the cue alive for the
        // comparison with each child that returns; if none matches, the position is cleared at the
        // end.
        const CuePtr position = playbackPosition();
        bool positionCameBack = false;
        for (const QString& uniqueID : std::as_const(m_cuesUniqueIDs)) {
            const CuePtr cue = std::dynamic_pointer_cast<Cue>(objects.value(uniqueID));
            if (!cue || cue.get() == this || m_cues.contains(cue)) {
                continue;
            }
            const std::shared_ptr<CueContainer> parent = cue->parent();
            if (parent && parent.get() != static_cast<const CueContainer*>(this)) {
                continue;
            }
            // A group that holds this one cannot become its child.
            if (const std::shared_ptr<GroupCue> childGroup = asGroup(cue); childGroup && childGroup->containsCue(this)) {
                continue;
            }
            m_cues.append(cue);
            cue->setWorkspace(workspace());
            if (me) {
                cue->setParent(std::static_pointer_cast<CueContainer>(me));
            }
            setCueDead(cue, false);
            positionCameBack = positionCameBack || cue == position;
            remembered.removeAll(cue);
        }
        // The cells keep only cues of this group.
        CartCells cells;
        for (auto it = m_cartUniqueIDs.cbegin(); it != m_cartUniqueIDs.cend(); ++it) {
            const CuePtr cue = std::dynamic_pointer_cast<Cue>(objects.value(it.value().toString()));
            if (cue && m_cues.contains(cue)) {
                cells.insert(it.key(), cue);
            }
        }
        m_cart = cells;
        for (const CuePtr& gone : std::as_const(remembered)) {
            if (gone->parent().get() == static_cast<CueContainer*>(this)) {
                gone->setParent({});
            }
        }
        // A playlist's play order starts again as the order of the relinked children.
        if (isPlaylist()) {
            m_autoShuffledCues = m_cues;
        }
        rebuildUniqueIDs();
        rebuildMaybeRunningChildren();
        if (!positionCameBack) {
            setPlaybackPosition(nullptr);
        }
    }
    if (isCueCart()) {
        repairCart();
    }
}

void GroupCue::forceRefreshState()
{
    // The copy made in the loop header lives as long as the loop, so a call that adds or removes
    // children does not disturb the walk. The other walks over the children rely on the same form.
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        child->forceRefreshState();
    }
}

// --- Mode ------------------------------------------------------------------------------

void GroupCue::setGroupModeValue(const QVariant& mode)
{
    // None is passed on and counts as 0 in setGroupMode. Otherwise only whole numbers get through:
    // 2.0 is taken as 2, while 2.5 is logged and leaves the mode unchanged.
    if (isNone(mode)) {
        setGroupMode(std::nullopt);
        return;
    }
    if (const std::optional<std::int64_t> number = wholeNumber(mode)) {
        setGroupMode(*number);
        return;
    }
    TLog::error(QStringLiteral("Error: Unknown group mode: %1").arg(describe(mode)));
}

void GroupCue::setGroupMode(std::optional<std::int64_t> mode)
{
    const int oldMode = m_groupMode;
    const std::int64_t value = mode.value_or(0);
    // The single range test relies on the mode constants being contiguous from ModeCueList to
    // ModePlaylist. An unknown mode is logged and the old one stays.
    if (value < ModeCueList || value > ModePlaylist) {
        TLog::error(QStringLiteral("Error: Unknown group mode: %1").arg(value));
        return;
    }
    m_groupMode = static_cast<int>(value);
    // Leaving here for an unchanged mode keeps the shuffled order and the record of used children;
    // going on would shuffle a playlist anew.
    if (m_groupMode == oldMode) {
        return;
    }
    m_usedIndices.reset();
    {
        std::lock_guard lock(m_lock);
        // A shuffled order does not outlive the mode it was made for: leaving the playlist mode
        // drops it, and entering the mode makes a new one from m_cues.
        m_autoShuffledCues.reset();
        if (m_groupMode == ModePlaylist) {
            QList<CuePtr> shuffled = m_cues;
            OrvNSArray::shuffle(shuffled);
            m_autoShuffledCues = shuffled;
        }
    }
    if (m_groupMode == ModeRandom) {
        m_usedIndices = QVariantMap();
    }
    if (!isCueList()) {
        // playbackPosition() already answers null in the other modes. Dropping the pointer as well
        // keeps an old position from coming back when the group turns into a cue list again.
        m_playbackPosition.reset();
    }
    stateKeyDidChange(QStringLiteral("groupMode"));
    // Leaving the playlist mode counts as much as entering it, since the play order can change
    // either way.
    if ((oldMode == ModePlaylist || m_groupMode == ModePlaylist) && !isCueCart()) {
        announceShuffle(true);
        syncAutoShuffledCuesToPrimary();
    }
}

QString GroupCue::type() const
{
    switch (m_groupMode) {
    case ModeCueList:
        return QStringLiteral("Cue List");
    case ModeCart:
        return QStringLiteral("Cart");
    default:
        return QStringLiteral("Group");
    }
}

QString GroupCue::iconName() const
{
    switch (m_groupMode) {
    case ModeStartFirstAndEnter:
        return QStringLiteral("group-start-first-enter-in");
    case ModeStartFirstAndGo:
        return QStringLiteral("group-start-first-go-next");
    case ModeTimeline:
        return QStringLiteral("group-timeline");
    case ModeRandom:
        return QStringLiteral("group-start-random");
    case ModeCart:
        return QStringLiteral("group-grid");
    case ModePlaylist:
        return QStringLiteral("group-playlist");
    default:
        return QStringLiteral("group");
    }
}

QString GroupCue::defaultName() const
{
    if (!isPlaylist()) {
        return Cue::defaultName();
    }
    // Options are joined in a fixed order: shuffle and crossfade without loop gives "Playlist -
    // Shuffle, Crossfade", and no option at all gives just "Playlist".
    QString options = m_playlistShuffle ? QStringLiteral("Shuffle") : QString(QLatin1String(""));
    if (m_playlistLoop) {
        options = options.isEmpty() ? QStringLiteral("Loop") : options + QStringLiteral(", Loop");
    }
    if (m_playlistCrossfade) {
        options = options.isEmpty() ? QStringLiteral("Crossfade") : options + QStringLiteral(", Crossfade");
    }
    return options.isEmpty() ? QStringLiteral("Playlist") : QStringLiteral("%1 - %2").arg(QStringLiteral("Playlist"), options);
}

QString GroupCue::listName() const
{
    if (!isPlaylist()) {
        return Cue::listName();
    }
    QString text = name().isEmpty() ? defaultName() : name();
    // A closed playlist also shows where it stands: "Evening" at the cue "Track 2" reads "Evening
    // [Track 2]". When it is open the children are listed themselves, and the addition is left
    // out.
    if (const CuePtr position = playlistPosition(); position && !m_expanded) {
        text += QStringLiteral(" [%1]").arg(position->listName());
    }
    return text;
}

QSet<QString> GroupCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    for (const char* key :
         {"playbackPosition", "cues", "groupMode", "cart", "cartRows", "cartColumns", "syncToTimecode", "timecodeStartBehavior",
          "timecodeLookbackTime", "timecodeStopBehavior", "timecodeFreewheelTime", "syncMode", "smpteFormat",
          "mtcSyncSourceName", "ltcSyncSourceUID", "ltcSyncChannel", "playlistOutFade", "playlistInFade", "playlistShuffle",
          "playlistLoop", "playlistCrossfade", "playlistOffsetTime", "playlistCrossfadeDuration", "playlistPosition",
          "playlistOutFadeDuration", "playlistInFadeDuration", "playlistOutFadeCurveType", "playlistInFadeCurveType",
          "playlistOutFadeCurveParameter", "playlistInFadeCurveParameter"}) {
        keys.insert(QString::fromLatin1(key));
    }
    return keys;
}

// A group takes no cue target of its own. It follows that setCueTarget passes over nested groups
// when it hands out a target, because it asks this method first.
bool GroupCue::canHandleCue(const Cue& cue) const
{
    (void)cue;
    return false;
}

// The path is not looked at, so true does not promise that a child accepts the file; setFileTarget
// asks each child about that.
bool GroupCue::canHandleFile(const QString& path) const
{
    (void)path;
    return !isCueList() && !isCueCart() && countOfCues() > 0;
}

void GroupCue::setFileTarget(const OrvAliasPtr& target)
{
    const QString path = target ? target->path() : QString();
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        // With a target, the children that can handle its path receive it. With null, the children
        // that have file targets are cleared, whatever they pointed at. A nested group with
        // children answers canHandleFile with true and hands the target on in the same way.
        if (target ? child->canHandleFile(path) : child->hasFileTargets()) {
            child->setFileTarget(target);
        }
    }
}

void GroupCue::setCueTarget(const CuePtr& target)
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        // Null clears the children that have cue targets; a real target goes only to those that
        // accept this particular cue.
        if (target ? child->canHandleCue(*target) : child->hasCueTargets()) {
            child->setCueTarget(target);
        }
    }
}

// Three modes fix the answer: cue lists and carts do not continue, and a start-first-and-enter
// group always does. The value kept by the base cue is hidden meanwhile, not changed.
int GroupCue::continueMode() const
{
    switch (m_groupMode) {
    case ModeCueList:
    case ModeCart:
        return 0;
    case ModeStartFirstAndEnter:
        return 1;
    default:
        return Cue::continueMode();
    }
}

void GroupCue::setContinueMode(int mode)
{
    // Ignoring the call in the modes with a fixed answer leaves the base cue's value alone, so it
    // shows again once the group changes to another mode.
    if (m_groupMode == ModeCueList || m_groupMode == ModeStartFirstAndEnter || m_groupMode == ModeCart) {
        return;
    }
    Cue::setContinueMode(mode);
}

// A cue list reports no wait whatever the base cue holds, and its setter ignores writes. The base
// value is kept and counts again if the group stops being a cue list. The post-wait works the same
// way.
double GroupCue::preWait() const { return isCueList() ? 0.0 : Cue::preWait(); }

void GroupCue::setPreWait(double seconds)
{
    if (!isCueList()) {
        Cue::setPreWait(seconds);
    }
}

double GroupCue::postWait() const { return isCueList() ? 0.0 : Cue::postWait(); }

void GroupCue::setPostWait(double seconds)
{
    if (!isCueList()) {
        Cue::setPostWait(seconds);
    }
}

bool GroupCue::allowsEditingContinue() const
{
    // These are the same three modes that setContinueMode ignores and reasonCannotEditContinue
    // explains, so the three places have to change together.
    return m_groupMode != ModeStartFirstAndEnter && !isCueList() && !isCueCart();
}

QString GroupCue::reasonCannotEditContinue() const
{
    if (m_groupMode == ModeStartFirstAndEnter) {
        return QStringLiteral("\"Start first and enter\" groups must be set to \"Auto-continue\".");
    }
    if (isCueList()) {
        return QStringLiteral("Cue Lists must be set to \"Do not continue\".");
    }
    if (isCueCart()) {
        return QStringLiteral("Cue Carts must be set to \"Do not continue\".");
    }
    return QString();
}

void GroupCue::setExpanded(bool expanded) { m_expanded = expanded; }

// --- Containment -----------------------------------------------------------------------

QString GroupCue::reasonCannotContainCue(const Cue& cue) const
{
    // An empty answer means the cue may go in. The order of the cases matters: a cart comes first
    // and takes only cues that are not groups, then the root, which takes only cue lists and
    // carts, and last the other groups, which refuse exactly those two.
    if (isCueCart()) {
        if (cue.isCueCart()) {
            return QStringLiteral("Carts cannot contain other carts.");
        }
        if (cue.isGroup()) {
            return QStringLiteral("Carts cannot contain group cues.");
        }
        return QString();
    }
    if (isRoot()) {
        return cue.isCueList() || cue.isCueCart() ? QString() : QStringLiteral("Only cue lists and carts can go here.");
    }
    if (cue.isCueList()) {
        return QStringLiteral("Cue lists cannot go into cue lists or group cues.");
    }
    if (cue.isCueCart()) {
        return QStringLiteral("Carts cannot go into cue lists or group cues.");
    }
    return QString();
}

bool GroupCue::canContainFile(const QString& path) const
{
    return QFileInfo(path).suffix() != QStringLiteral("tovrasettings");
}

bool GroupCue::containsCue(const Cue* cue) const
{
    if (cue == nullptr) {
        return false;
    }
    // The group counts as containing itself, so callers that mean strictly inside have to rule
    // that case out, as setPlaybackPosition does.
    if (cue == this) {
        return true;
    }
    // A descendant leads here through its parents (a child points at its group only
    // while the group lists it): no walk over every child on the way to GO.
    for (std::shared_ptr<CueContainer> up = cue->parent(); up;) {
        if (up.get() == static_cast<const CueContainer*>(this)) {
            return true;
        }
        const auto upCue = std::dynamic_pointer_cast<Cue>(up);
        up = upCue ? upCue->parent() : nullptr;
    }
    // Reached only when the parent links do not lead here, for instance for a listed child whose
    // parent is not set. A cue that is outside the group costs both walks.
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (child.get() == cue) {
            return true;
        }
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child); childGroup && childGroup->containsCue(cue)) {
            return true;
        }
    }
    return false;
}

// --- Children --------------------------------------------------------------------------

QList<CuePtr>& GroupCue::playOrderList()
{
    // Hands out a reference into guarded data, so callers hold m_lock for as long as they use it.
    // Without auto shuffle, or before a shuffled list exists, the play order is m_cues itself.
    return isAutoShuffleEnabled() && m_autoShuffledCues ? *m_autoShuffledCues : m_cues;
}

const QList<CuePtr>& GroupCue::playOrderList() const
{
    return isAutoShuffleEnabled() && m_autoShuffledCues ? *m_autoShuffledCues : m_cues;
}

// The list that playOrderList() did not choose, so that an insertion or removal can be repeated in
// it. Null means there is only m_cues and nothing to keep in step.
QList<CuePtr>* GroupCue::otherList()
{
    if (isAutoShuffleEnabled() && m_autoShuffledCues) {
        return &m_cues;
    }
    return m_autoShuffledCues ? &*m_autoShuffledCues : nullptr;
}

// Returns a copy in play order, which the caller may walk without holding the lock.
QList<CuePtr> GroupCue::cues() const
{
    std::lock_guard lock(m_lock);
    return playOrderList();
}

std::uint64_t GroupCue::countOfCues() const
{
    std::lock_guard lock(m_lock);
    return static_cast<std::uint64_t>(playOrderList().size());
}

// An index past the end gives null, and so does a negative one, which turns into a huge number
// when it is made unsigned.
CuePtr GroupCue::objectInCuesAtIndex(std::uint64_t index) const
{
    std::lock_guard lock(m_lock);
    const QList<CuePtr>& list = playOrderList();
    return index < static_cast<std::uint64_t>(list.size()) ? list.at(static_cast<qsizetype>(index)) : nullptr;
}

qsizetype GroupCue::indexOfCue(const Cue* cue) const
{
    std::lock_guard lock(m_lock);
    const QList<CuePtr>& list = playOrderList();
    if (cue == nullptr) {
        return notFound;
    }
    // The hint sits on the cue and may be out of date, so it counts only if the list still has
    // this very cue at that place; otherwise the search below finds the index and renews the hint.
    // Relaxed ordering is enough because no other data depends on it.
    const qsizetype hint = cue->m_indexInGroupHint.load(std::memory_order_relaxed);
    if (hint >= 0 && hint < list.size() && list.at(hint).get() == cue) {
        return hint;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).get() == cue) {
            cue->m_indexInGroupHint.store(i, std::memory_order_relaxed);
            return i;
        }
    }
    return notFound;
}

void GroupCue::adoptChild(const CuePtr& cue)
{
    // Without an owning shared_ptr there is nothing a child could point at, and the child is left
    // without this parent.
    if (const std::shared_ptr<GroupCue> me = self()) {
        cue->setParent(std::static_pointer_cast<CueContainer>(me));
    }
}

// Only a refusal returns an error. A null cue, the notFound index and a cue that is already listed
// change nothing and return the same empty result as a successful insertion.
std::optional<GroupCue::ScriptError> GroupCue::insertCueAtIndex(const CuePtr& cue, std::uint64_t index)
{
    if (!cue || index == static_cast<std::uint64_t>(notFound)) {
        return std::nullopt;
    }
    const std::shared_ptr<GroupCue> cueGroup = asGroup(cue);
    // The second test catches a group that already holds this one. Such a ring would send the
    // recursive walks, such as flattenedCues() and setDead(), round without end.
    if (cue.get() == this || (cueGroup && cueGroup->containsCue(this))) {
        TLog::error(QStringLiteral("Error: tried to insert a cue into itself. ( %1 )").arg(description()));
        return ScriptError{-10006, QStringLiteral("Can't insert a cue into itself.")};
    }
    if (cue->type() == QStringLiteral("Cue")) {
        TLog::error(QStringLiteral("Error: tried to insert a generic cue."));
        return ScriptError{-10006, QStringLiteral("Can't add a generic cue.")};
    }
    {
        std::lock_guard lock(m_lock);
        // A child is listed once: a second insertion would leave two entries for one cue.
        if (m_cues.contains(cue)) {
            return std::nullopt;
        }
        QList<CuePtr>& list = playOrderList();
        // The index counts in the play order, and one past the end appends: with three children,
        // index 9 becomes 3. While a shuffle is active the place is thus one in the shuffled list,
        // and m_cues receives the cue at its end.
        const qsizetype at = index < static_cast<std::uint64_t>(list.size()) ? static_cast<qsizetype>(index) : list.size();
        list.insert(at, cue);
        if (QList<CuePtr>* other = otherList()) {
            other->append(cue);
        }
        if (m_cuesUniqueIDsMatchCues) {
            // The IDs follow m_cues, so the new ID goes in at the same index when that list was
            // the one indexed, and at the end when the index was meant for the shuffled list.
            m_cuesUniqueIDs.insert(&list == &m_cues ? at : m_cuesUniqueIDs.size(), cue->uniqueID());
        } else {
            rebuildUniqueIDs();
        }
    }
    syncAutoShuffledCuesToPrimary();
    markAllCuesUnusedForRandomPlayback();
    adoptChild(cue);
    // Numbered cues are found by number as soon as they are in the tree, claimed or not.
    if (CueWorkspace* space = workspace()) {
        space->cueNumberDidChange(*cue, QString());
        // Inserting a group brings its whole subtree into the tree at once, so the descendants'
        // numbers are announced as well.
        if (cueGroup) {
            for (const CuePtr& descendant : cueGroup->flattenedCues()) {
                space->cueNumberDidChange(*descendant, QString());
            }
        }
    }
    if (isTimeline()) {
        // A timeline triggers all its children itself in startAction, so they are not to continue
        // into one another.
        cue->setContinueMode(0);
    } else if (isCueCart() && !OrvEnvironment::objectForKey(QStringLiteral("TovraDraggingFilesIn")).isValid()) {
        fillInCart();
    }
    // An inserted group takes the mode its new place asks for: under the root it becomes a cue
    // list unless it is a cart, and a cue list put into another group becomes a
    // start-first-and-enter group. This keeps the tree within the rules of reasonCannotContainCue.
    if (cueGroup) {
        if (isRoot()) {
            if (!cueGroup->isCueCart()) {
                cueGroup->setGroupMode(ModeCueList);
            }
            OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateInspector"));
        } else if (cueGroup->isCueList()) {
            cueGroup->setGroupMode(ModeStartFirstAndEnter);
        }
    }
    stateKeyDidChange(cuesUniqueIDsKey);
    return std::nullopt;
}

void GroupCue::removeObjectFromCuesAtIndex(std::uint64_t index)
{
    {
        std::lock_guard lock(m_lock);
        QList<CuePtr>& list = playOrderList();
        if (index >= static_cast<std::uint64_t>(list.size())) {
            return;
        }
        // A counted copy and not a reference, because the list entry goes away below while the
        // child is still needed for the remaining steps.
        const CuePtr child = list.at(static_cast<qsizetype>(index));
        // The link is cleared only if it still points here; the child may already have been
        // adopted by another group.
        if (child->parent().get() == static_cast<CueContainer*>(this)) {
            child->setParent({});
        }
        if (playbackPosition() == child) {
            setPlaybackPosition(nullptr);
        }
        if (playlistPosition() == child) {
            m_playlistPosition.reset();
        }
        // Noted because the index fits m_cuesUniqueIDs only when it was counted in m_cues. After a
        // removal by shuffled index the IDs are rebuilt instead.
        const bool listIsCues = &list == &m_cues;
        list.removeAt(static_cast<qsizetype>(index));
        if (QList<CuePtr>* other = otherList()) {
            other->removeAll(child);
        }
        // The set is keyed by the child's address, which a later cue may be given, so the entry
        // leaves together with the child.
        m_maybeRunningChildren.remove(child.get());
        markAllCuesUnusedForRandomPlayback();
        removeCueFromCart(child.get());
        if (listIsCues && m_cuesUniqueIDsMatchCues && static_cast<qsizetype>(index) < m_cuesUniqueIDs.size()) {
            m_cuesUniqueIDs.removeAt(static_cast<qsizetype>(index));
        } else {
            rebuildUniqueIDs();
        }
        syncAutoShuffledCuesToPrimary();
    }
    // Reported after the lock is released, so whatever reacts to the change does not run while
    // this call holds it.
    stateKeyDidChange(cuesUniqueIDsKey);
}

void GroupCue::removeCue(const Cue* cue)
{
    const qsizetype index = indexOfCue(cue);
    if (index != notFound) {
        removeObjectFromCuesAtIndex(static_cast<std::uint64_t>(index));
    }
}

void GroupCue::setCues(const QList<CuePtr>& cues)
{
    {
        std::lock_guard lock(m_lock);
        // The same cues in the same order return here, before any link is touched or a change
        // reported.
        if (cues == m_cues) {
            return;
        }
        // A child left out no longer belongs to the group.
        QSet<const Cue*> kept;
        for (const CuePtr& cue : cues) {
            kept.insert(cue.get());
        }
        for (const CuePtr& gone : std::as_const(m_cues)) {
            if (!kept.contains(gone.get()) && gone->parent().get() == static_cast<CueContainer*>(this)) {
                gone->setParent({});
            }
        }
        m_cues = cues;
        if (isPlaylist()) {
            // The play order starts again from the given order; the shuffle is announced only
            // after the lock is released.
            m_autoShuffledCues = cues;
        }
        rebuildUniqueIDs();
        rebuildMaybeRunningChildren();
    }
    stateKeyDidChange(cuesUniqueIDsKey);
    if (!isCueCart()) {
        announceShuffle(true);
        syncAutoShuffledCuesToPrimary();
    }
}

// Counts nested groups as well as what they hold: A and G with B and C inside give 2 + 2 = 4.
std::uint64_t GroupCue::deepCountOfCues() const
{
    const QList<CuePtr> children = cues();
    std::uint64_t count = static_cast<std::uint64_t>(children.size());
    for (const CuePtr& child : children) {
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child)) {
            count += childGroup->deepCountOfCues();
        }
    }
    return count;
}

QList<CuePtr> GroupCue::flattenedCues() const
{
    QList<CuePtr> list;
    accumulateFlattenedCues(list);
    return list;
}

// Depth first, with each group ahead of its own children: A, G holding B and C, then D gives A, G,
// B, C, D.
void GroupCue::accumulateFlattenedCues(QList<CuePtr>& list) const
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        list.append(child);
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child); childGroup && childGroup->countOfCues() > 0) {
            childGroup->accumulateFlattenedCues(list);
        }
    }
}

// Tests the group itself and then asks each child's own anyCue, so the search covers the whole
// subtree and ends at the first match. anyChild, by contrast, looks at the direct children only
// and leaves the group out.
bool GroupCue::anyCue(const std::function<bool(const Cue&)>& predicate) const
{
    if (predicate(*this)) {
        return true;
    }
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (child->anyCue(predicate)) {
            return true;
        }
    }
    return false;
}

bool GroupCue::anyChild(const std::function<bool(const Cue&)>& predicate) const
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (predicate(*child)) {
            return true;
        }
    }
    return false;
}

// The first child that would really play: those that are disarmed and skipped are passed over, and
// null means that no child is left. Loading, starting and isActionLoaded all use this choice, so
// they agree on the same child.
CuePtr GroupCue::firstLogicalChildCue() const
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (!lifeCycle().isDisarmedAndSkipped(*child)) {
            return child;
        }
    }
    return nullptr;
}

CuePtr GroupCue::cueBefore(const Cue* cue) const
{
    const qsizetype index = cue != nullptr ? indexOfCue(cue) : notFound;
    if (index == notFound) {
        return nullptr;
    }
    if (index > 0) {
        return objectInCuesAtIndex(index - 1);
    }
    // The group itself comes before its first child: in G with A and B, A comes before B and G
    // before A. In a playlist nothing comes before the first child.
    return isPlaylist() ? nullptr : std::const_pointer_cast<Cue>(weak_from_this().lock());
}

CuePtr GroupCue::cueAfter(const Cue* cue) const
{
    const qsizetype index = cue != nullptr ? indexOfCue(cue) : notFound;
    if (index == notFound) {
        return nullptr;
    }
    if (static_cast<std::uint64_t>(index + 1) < countOfCues()) {
        return objectInCuesAtIndex(index + 1);
    }
    if (isPlaylist() || isCueList() || isCueCart()) {
        return nullptr;
    }
    // Past the last child the search goes on in the parent: when a list holds G with A and B,
    // followed by C, the cue after B is C. This repeats upwards as long as the group is the last
    // child itself, while playlists, cue lists and carts end the search above.
    const std::shared_ptr<GroupCue> parentGroup = std::dynamic_pointer_cast<GroupCue>(parent());
    return parentGroup ? parentGroup->cueAfter(this) : nullptr;
}

// The timecode timeline is detached when the group dies and armed when it comes alive again. The
// mark then goes down through the children, nested groups included, so a whole subtree changes
// together.
void GroupCue::setDead(bool dead)
{
    Cue::setDead(dead);
    if (dead) {
        detachTimecodeTimeline();
    } else {
        armTimecodeTimeline();
    }
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        setCueDead(child, dead);
    }
}

// --- Playback position -----------------------------------------------------------------

CuePtr GroupCue::playbackPosition() const { return isCueList() ? m_playbackPosition.lock() : nullptr; }

// Works only in a cue list. The group itself as position counts as none, and a cue outside the
// group is ignored without clearing the present position; a cue inside a nested group is accepted.
void GroupCue::setPlaybackPosition(const CuePtr& cue)
{
    if (!isCueList()) {
        return;
    }
    CuePtr position = cue.get() == this ? nullptr : cue;
    if (position && !containsCue(position.get())) {
        return;
    }
    if (position == m_playbackPosition.lock()) {
        // Stored although the two compare equal: when both are null, this also lets go of a
        // pointer to a cue that no longer exists. Observers are not told, since nothing changed
        // for them.
        m_playbackPosition = position;
        return;
    }
    m_playbackPosition = position;
    announcePlaybackPosition(position);
}

void GroupCue::announcePlaybackPosition(const CuePtr& position)
{
    // A copy: an observer may remove itself.
    const auto observers = m_playbackPositionObservers;
    for (const auto& observer : observers) {
        observer.second(position);
    }
}

int GroupCue::addPlaybackPositionObserver(PlaybackPositionObserver observer)
{
    // Tokens only count up, so removing with an old token does not hit an observer added later.
    const int token = ++m_nextObserverToken;
    m_playbackPositionObservers.emplace_back(token, std::move(observer));
    return token;
}

void GroupCue::removePlaybackPositionObserver(int token)
{
    std::erase_if(m_playbackPositionObservers, [token](const auto& entry) { return entry.first == token; });
}

QString GroupCue::primaryPlaybackPositionID() const
{
    // The primary answers from its live position, so its ID cannot lag behind. Otherwise the
    // answer is the ID that was last stored, which need not match this group's own position.
    if (isPrimary()) {
        const CuePtr position = playbackPosition();
        return position ? position->uniqueID() : QString();
    }
    return m_primaryPlaybackPositionID;
}

void GroupCue::setPrimaryPlaybackPositionID(const QString& uniqueID) { m_primaryPlaybackPositionID = uniqueID; }

void GroupCue::syncPlayheadToPrimary()
{
    if (!isRemote() || workspace() == nullptr) {
        return;
    }
    const StateCollectionPtr collection = workspace()->getOrCreateStateCollectionNamed(stateCollectionName());
    const bool began = collection && collection->beginTransaction(QStringLiteral("sync playhead to primary"), 4);
    const CuePtr position = playbackPosition();
    setPrimaryPlaybackPositionID(position ? position->uniqueID() : QString());
    updateStateValueForKey(QStringLiteral("primaryPlaybackPositionID"));
    // Only a transaction opened by this call is closed here, so one that was already under way is
    // left to whoever began it.
    if (began) {
        collection->endTransaction();
    }
}

// --- Playlist and timecode settings ----------------------------------------------------

#define TOVRA_GROUP_SETTER(Type, setter, member, key)    \
    void GroupCue::setter(Type value)                    \
    {                                                    \
        if (value == member) {                           \
            return;                                      \
        }                                                \
        member = value;                                  \
        stateKeyDidChange(QStringLiteral(key));          \
    }

// The generated setters return early for an equal value, so setting the same value again reports
// nothing. The key text must match the name in groupProperties(), because the change is reported
// under it.
TOVRA_GROUP_SETTER(bool, setPlaylistShuffle, m_playlistShuffle, "playlistShuffle")
TOVRA_GROUP_SETTER(bool, setPlaylistLoop, m_playlistLoop, "playlistLoop")
TOVRA_GROUP_SETTER(bool, setPlaylistCrossfade, m_playlistCrossfade, "playlistCrossfade")
TOVRA_GROUP_SETTER(int, setTimecodeStartBehavior, m_timecodeStartBehavior, "timecodeStartBehavior")
TOVRA_GROUP_SETTER(int, setTimecodeStopBehavior, m_timecodeStopBehavior, "timecodeStopBehavior")

#undef TOVRA_GROUP_SETTER

// --- Status ----------------------------------------------------------------------------

bool GroupCue::isActionRunning() const
{
    // The group counts as running while a child runs, even after its own action is over.
    return Cue::isActionRunning() || anyChildRunning();
}

// Asks only the children noted as possibly running. One that has stopped or is gone is dropped and
// is not asked again until childMayBeRunning notes it anew. The first running child ends the walk,
// so entries behind it may be out of date.
bool GroupCue::anyChildRunning() const
{
    std::lock_guard lock(m_lock);
    for (auto it = m_maybeRunningChildren.begin(); it != m_maybeRunningChildren.end();) {
        const std::shared_ptr<const Cue> child = it.value().lock();
        if (child && child->isRunning()) {
            return true;
        }
        it = m_maybeRunningChildren.erase(it);
    }
    // An emptied hash keeps its buckets, and walking them would cost as much as the
    // largest the set ever was (every child of a list just loaded).
    m_maybeRunningChildren = {};
    return false;
}

// Reads m_cues without locking; the callers already hold m_lock.
void GroupCue::rebuildMaybeRunningChildren()
{
    m_maybeRunningChildren.clear();
    for (const CuePtr& child : std::as_const(m_cues)) {
        if (child->isRunning()) {
            m_maybeRunningChildren.insert(child.get(), child);
        }
    }
}

void GroupCue::childMayBeRunning(const Cue& child)
{
    {
        std::lock_guard lock(m_lock);
        // Held weakly, so being noted here does not keep a child alive once it is removed and
        // released.
        m_maybeRunningChildren.insert(&child, child.weak_from_this());
    }
    // The group runs while a child does, so its own group must ask it too.
    runningMayHaveStarted();
}

bool GroupCue::isActionLoaded() const
{
    const QList<CuePtr> children = cues();
    if (children.isEmpty()) {
        // With no children there is nothing that could be loaded, so an empty group counts as
        // loaded only when it was paused.
        return wasPaused();
    }
    switch (m_groupMode) {
    case ModeCueList: {
        const CuePtr position = playbackPosition();
        return position && position->isLoaded();
    }
    case ModeStartFirstAndEnter:
        return wasPaused();
    case ModeStartFirstAndGo: {
        const CuePtr first = firstLogicalChildCue();
        // A first child that is already running is under way and no longer waiting for a start, so
        // it does not count as loaded.
        return first && first->isLoaded() && !first->isRunning();
    }
    case ModeTimeline:
    case ModeCart:
        // The list is not empty at this point, so this cannot be true merely for lack of children.
        return std::all_of(children.cbegin(), children.cend(), [](const CuePtr& c) { return c->isLoaded(); });
    case ModeRandom:
        // The chosen child is already marked used for this round, so the eligibility
        // test would never call a loaded random group loaded (and every start would choose
        // again): the range is what counts here.
        return m_randomIndex >= 0 && m_randomIndex < children.size() &&
               children.at(static_cast<qsizetype>(m_randomIndex))->isLoaded();
    case ModePlaylist: {
        const CuePtr position = playlistPosition();
        return position && position->isLoaded();
    }
    default:
        return false;
    }
}

bool GroupCue::isActionTailingOut() const
{
    return anyChild([](const Cue& c) { return c.isTailingOut(); });
}

bool GroupCue::isActionPanicking() const
{
    return anyChild([](const Cue& c) { return c.isPanicking(); });
}

bool GroupCue::isActionCrossfadingOut() const
{
    return !isPlaylist() && anyChild([](const Cue& c) { return c.isCrossfadingOut(); });
}

// --- Actions ---------------------------------------------------------------------------

void GroupCue::actionLoadAt(double time, const QVariantMap& userData)
{
    const QList<CuePtr> children = cues();
    if (children.isEmpty()) {
        return;
    }
    GroupCueLifeCycle& calls = lifeCycle();
    // Loads the children that a start in the same mode would trigger: the position, the first
    // child, all of them or the chosen one. A cart loads all its cells' cues although its own
    // start triggers none, and a start-first-and-enter group loads nothing here.
    switch (m_groupMode) {
    case ModeCueList:
        if (const CuePtr position = playbackPosition()) {
            calls.loadAt(*position, time, userData);
        }
        break;
    case ModeStartFirstAndGo:
        if (const CuePtr first = firstLogicalChildCue()) {
            calls.loadAt(*first, time, userData);
        }
        break;
    case ModeTimeline:
    case ModeCart:
        for (const CuePtr& child : children) {
            calls.loadAt(*child, time, userData);
        }
        break;
    case ModeRandom:
        loadRandomChild(time, userData);
        break;
    case ModePlaylist:
        loadPlaylist(time, userData);
        break;
    default:
        break;
    }
}

// Either resumes the children or starts what the mode calls for. A load time within the pre-wait
// means that the group was paused before its children began, so they are triggered afresh: with a
// pre-wait of 2, a load time of 1.5 starts them and one of 3.5 resumes them.
void GroupCue::startAction(const TimelineTime& time)
{
    const QList<CuePtr> children = cues();
    GroupCueLifeCycle& calls = lifeCycle();
    if (!children.isEmpty()) {
        // A cue list is left out: its start is a GO, which fires its playback position
        // whether or not the list was paused (its paused cues are resumed one by one, as
        // the workspace's resume does).
        if (wasPaused() && !isCueList() && loadTime().value_or(0.0) > preWait()) {
            // Paused after the pre-wait: the children carry on from where they were.
            for (const CuePtr& child : children) {
                calls.resume(*child, time);
            }
        } else {
            switch (m_groupMode) {
            case ModeCueList: {
                const CuePtr position = playbackPosition();
                if (!position) {
                    break;
                }
                // Worked out before the trigger, because the triggered cue may move the position.
                const CuePtr next = calls.nextPlaybackPositionAfter(position);
                position->setRecordWhenTriggered(true);
                calls.trigger(*position, time, TriggerSourceCueList);
                // A cue that moved the position itself (a go-to) keeps its choice.
                if (playbackPosition() == position) {
                    setPlaybackPosition(next);
                }
                const bool auditioning = time.userData().value(QStringLiteral("auditioning")).toBool();
                // Read again because the position has moved by now: the sequence loaded ahead is
                // the one the next GO will fire.
                if (const CuePtr now = playbackPosition()) {
                    calls.autoLoadSequenceAfterDelay(*now, autoLoadDelay, auditioning);
                }
                break;
            }
            case ModeStartFirstAndGo:
                if (const CuePtr first = firstLogicalChildCue()) {
                    calls.trigger(*first, time, TriggerSourceGroup);
                }
                break;
            case ModeTimeline:
                for (const CuePtr& child : children) {
                    calls.trigger(*child, time, TriggerSourceGroup);
                }
                break;
            case ModeRandom:
                // The index was chosen at loading and the list may have become shorter since, so
                // the range is checked again. With no valid choice nothing is triggered.
                if (m_randomIndex >= 0 && m_randomIndex < children.size()) {
                    calls.trigger(*children.at(static_cast<qsizetype>(m_randomIndex)), time, TriggerSourceGroup);
                    m_lastRandomIndex = m_randomIndex;
                }
                break;
            case ModePlaylist:
                if (const CuePtr position = playlistPosition()) {
                    calls.trigger(*position, time, TriggerSourceGroup);
                }
                break;
            default:
                break;
            }
        }
    }
    // A random choice serves for a single start. At -1 a random group no longer counts as loaded,
    // so the same child is not started again by accident of a leftover index.
    m_randomIndex = -1;
}

void GroupCue::pauseAction(const TimelineTime& time)
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        lifeCycle().pause(*child, time);
    }
}

void GroupCue::hardPauseAction(const TimelineTime& time)
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        lifeCycle().hardPause(*child, time);
    }
}

// Clearing the flag also tells the timer of panicWait that the group was stopped in the meantime,
// so it does not stop it a second time.
void GroupCue::clearRunState()
{
    m_panic->doPanic = false;
    m_randomIndex = -1;
    m_playlistPosition.reset();
}

void GroupCue::stopAction()
{
    // While a panic or solo of the group runs, the children finish their own fades.
    if (!m_panic->doPanic.load()) {
        for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
            lifeCycle().stop(*child);
        }
    }
    clearRunState();
}

// Unlike stopAction this does not look at the panic flag, so children are stopped even in the
// middle of their fades.
void GroupCue::hardStopAction()
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        lifeCycle().hardStop(*child);
    }
    clearRunState();
}

void GroupCue::resetAction()
{
    const QList<CuePtr> children = cues();
    for (const CuePtr& child : children) {
        lifeCycle().reset(*child);
    }
    // Goes through setPlaybackPosition, so observers learn that the list is back at its first
    // child.
    if (isCueList()) {
        setPlaybackPosition(children.isEmpty() ? nullptr : children.first());
    }
    markAllCuesUnusedForRandomPlayback();
    m_randomIndex = -1;
    m_playlistPosition.reset();
}

void GroupCue::panicActionInTime(double seconds)
{
    GroupCueLifeCycle& calls = lifeCycle();
    // When no child is playing, tailing out or crossfading out and the group is not running
    // itself, there is nothing to fade and a plain stop is enough.
    if (!isActionRunning() && !isActionTailingOut() && !isActionCrossfadingOut()) {
        calls.stop(*this);
        return;
    }
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (isPlaylist()) {
            // Callbacks scheduled earlier for a playlist's children go before the panic, so that
            // none of them fires in the middle of the fade.
            calls.removeAllScheduledCallbacks(*child);
        }
        calls.panicInTime(*child, seconds);
    }
    // The children fade by themselves. This wait stops the group once the time is up, and until
    // then its flag keeps stopAction away from the children.
    panicWait(self(), m_panic, seconds);
}

// The wait is a main-thread timer, not a thread of its own: a detached waiting thread
// could outlive the application and write to a log that no longer exists, and it
// needed the main thread for both of its outcomes anyway.
void GroupCue::panicWait(std::weak_ptr<GroupCue> group, std::shared_ptr<PanicState> state, double seconds)
{
    // Only a weak pointer goes into the timer, so waiting does not keep the group alive, and
    // nothing happens if it is gone by then. The panic state is shared and not a plain member for
    // the same reason: the timer can still read it after the group is destroyed.
    auto act = [](const std::weak_ptr<GroupCue>& weak, void (GroupCueLifeCycle::*action)(Cue&)) {
        if (const std::shared_ptr<GroupCue> cue = weak.lock()) {
            (GroupCueLifeCycle::current().*action)(*cue);
        }
    };
    // Not a number counts as no time, so the wait always ends; a second panic while
    // the first still waits ends it at once.
    QCoreApplication* application = QCoreApplication::instance();
    if (!(seconds > 0.0) || (state->waiting && state->doPanic.load()) || application == nullptr) {
        act(group, &GroupCueLifeCycle::hardStop);
        return;
    }
    state->waiting = true;
    state->doPanic = true;
    // The number tells one panic from the next. If a stop clears the flag and a second panic
    // begins while the first timer still waits, the first timer finds a newer number and leaves
    // the second panic's flags alone.
    const std::uint64_t generation = ++state->generation;
    // Rounded up, so the wait is not shorter than asked: 2.5 s gives 2500 ms and 0.0004 s gives 1
    // ms. The limit is applied before the multiplication, which keeps the value within what the
    // integer can hold.
    const auto interval = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 86400.0) * 1000.0)));
    QTimer::singleShot(interval, application, [group, state, generation, act] {
        // A later panic took over this one's wait.
        if (state->generation != generation) {
            return;
        }
        state->waiting = false;
        // A stop or hard stop of the group meanwhile cleared the flag and took over.
        if (state->doPanic.load()) {
            act(group, &GroupCueLifeCycle::stop);
        }
    });
}

void GroupCue::soloCue(const CuePtr& lead, std::optional<double> seconds)
{
    // Without a time of its own, the solo takes as long as a panic of this group would.
    const double time = seconds.value_or(lifeCycle().panicDuration(*this));
    if (OrvEnvironment::logLevel() > 2) {
        TLog::log(QStringLiteral("   solo over %1 seconds - %2").arg(time).arg(description()));
    }
    soloActionCue(lead, time);
}

void GroupCue::soloActionCue(const CuePtr& lead, double seconds)
{
    // The lead goes on playing. The recursion below calls this method on nested groups too, so a
    // lead group at any depth is left alone here.
    if (lead.get() == this) {
        return;
    }
    GroupCueLifeCycle& calls = lifeCycle();
    // A group still in its pre-wait is just stopped. Otherwise it is first kept from continuing,
    // and its children are given the solo with their own fade.
    if (!calls.isInPreWait(*this)) {
        setShouldContinue(false);
        for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
            if (const std::shared_ptr<GroupCue> childGroup = asGroup(child)) {
                childGroup->soloActionCue(lead, seconds);
            } else {
                calls.soloActionCue(*child, lead, seconds);
            }
        }
        // Set just before the stop below, so that stopAction leaves the fading children alone; it
        // then clears the flag again.
        m_panic->doPanic = true;
    }
    calls.stop(*this);
}

// Only sets the level each child is to reach; duckActionInTime does the moving. The lead is
// compared at each depth, so one inside a nested group is found as well and gets 1.0, while the
// group around it gets the lower level.
void GroupCue::prepDuckForLeadCue(const CuePtr& lead, float level)
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        lifeCycle().setDuckEndLevel(*child, child == lead ? 1.0F : level);
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child)) {
            childGroup->prepDuckForLeadCue(lead, level);
        }
    }
}

void GroupCue::duckForLeadCue(const CuePtr& lead, float level, float seconds)
{
    m_leadDuckCue = lead;
    // The levels have to be set throughout the subtree before the fade starts, because the fade
    // call passes only the time.
    prepDuckForLeadCue(lead, level);
    duckActionInTime(seconds);
}

// Nested groups are called directly and not through the life cycle, so each of them remembers the
// time as well.
void GroupCue::duckActionInTime(double seconds)
{
    m_lastDuckTime = static_cast<float>(seconds);
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child)) {
            childGroup->duckActionInTime(seconds);
        } else {
            lifeCycle().duckActionInTime(*child, seconds);
        }
    }
}

// No child equals a null lead, so each one is given the level passed here, which is 1.0 too. The
// stored lead is cleared along the way.
void GroupCue::unduckAllInTime(float seconds) { duckForLeadCue(nullptr, 1.0F, seconds); }

void GroupCue::devamp() { devampChildren(false); }

void GroupCue::devampCue() { devampChildren(true); }

void GroupCue::devampChildren(bool wholeCue)
{
    if (isPlaylist()) {
        if (const CuePtr position = playlistPosition(); position && position->isRunning()) {
            // A playlist has no slice to end: its current cue plays to its end and is kept from
            // continuing, so the playlist does not go on to the next one. With nothing running the
            // call does nothing, and a whole-cue devamp makes no difference.
            position->setShouldContinue(false);
        }
        return;
    }
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        // Nested groups are entered without asking canDevamp, so a playlist among them follows its
        // own rule above. Plain cues that cannot devamp are passed over.
        if (const std::shared_ptr<GroupCue> childGroup = asGroup(child)) {
            childGroup->devampChildren(wholeCue);
        } else if (child->canDevamp()) {
            if (wholeCue) {
                lifeCycle().devampCue(*child);
            } else {
                lifeCycle().devamp(*child);
            }
        }
    }
}
