// Remote control of audio cues: patch, times, loops and slices, rate and pitch, mute and
// solo, the level matrix and its gangs, input names and audio object levels, on top of
// the cue's own table. Patterns in an address are expanded here into one actor per
// matching channel or object, so the gets, sets and actions see concrete parts only.

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/cue/AudioCueOSCSupport.h"
#include "audio/cue/AudioCueValues.h"

#include "audio/patch/AudioPatch.h"
#include "core/OrvEnvironment.h"
#include "core/OrvGeometry.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueOSCSupport.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace AudioCueOSC;

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;

void logNoSlices(const QString& key)
{
    logAtLevelOne(QStringLiteral("Error: Cannot complete %1 command: (cue does not contain any slices)").arg(key));
}

// The marker index the part after the key names; none (logged) when it names none.
std::optional<std::int64_t> sliceIndexOf(const TovraOSCActor& actor, qsizetype count)
{
    const std::optional<std::int64_t> index = integerPart(actor.nextAddressPartOffsetBy(1));
    if (!index) {
        logInvalidAddress(actor, QStringLiteral("index must be a number"));
        return std::nullopt;
    }
    // Valid indexes run from 0 to count - 1, so callers may use the result on a list of that size
    // without another check.
    if (*index < 0 || *index >= count) {
        logInvalidAddress(actor, QStringLiteral("index %1 out of range").arg(*index));
        return std::nullopt;
    }
    return index;
}

// Looks at the type the argument arrived with, not at whether it could be converted, so a number
// sent where a name is expected does not pass as a string.
bool isStringArg(const QVariant& arg) { return arg.metaType().id() == QMetaType::QString; }

// --- The table ---------------------------------------------------------------------------

TovraOSCMethodPtr leaf(Type type, Access access, const TovraOSCMethodOptions& options = {})
{
    return M::methodWithKey(QString(QLatin1String("")), type, access, options);
}

TovraOSCMethodPtr selector(const char* key, std::initializer_list<TovraOSCMethodPtr> children)
{
    return M::selectorWithKey(text(key), TovraOSCMethodTable(nullptr, children));
}

// "mute" and "solo": a pattern over channels and objects, or one of the three kinds, each
// with its "clear".
TovraOSCMethodPtr membershipNamespace(const char* key)
{
    const TovraOSCMethodOptions query{.supportsInternalQuery = true};
    const auto flag = [&] { return leaf(Type::ReadWrite, Access::Edit, query); };
    const auto clear = [] { return M::methodWithKey(QStringLiteral("clear"), Type::Action, Access::Edit); };
    // Each kind carries its own "clear" beside the pattern, so one kind can be emptied alone,
    // while the "clear" directly under "mute" or "solo" empties channels and objects together.
    // performOscActionForActor tells them apart by where the word stands in the address.
    const auto kind = [&](const char* name, const char* pattern, const QString& notes = QString()) {
        return M::namespaceWithKey(text(name), TovraOSCMethodTable(nullptr, {clear(), selector(pattern, {leaf(Type::ReadWrite, Access::Edit,
                                                                                                              {.supportsInternalQuery = true,
                                                                                                               .notes = notes})})}));
    };
    // The bare pattern depends on being expanded into a kind and a concrete name first: the get
    // and the set below refuse an address whose first part after the key is not a kind.
    return M::namespaceWithKey(text(key), TovraOSCMethodTable(nullptr, {
                                                                           selector("{outputPattern}", {flag()}),
                                                                           clear(),
                                                                           kind("channel", "{outChannelPattern}"),
                                                                           kind("object", "{namePattern}"),
                                                                           kind("objectID", "{id}", QStringLiteral("Wildcards are not supported.")),
                                                                       }));
}

std::vector<TovraOSCMethodPtr> audioMethods()
{
    std::vector<TovraOSCMethodPtr> m;
    const TovraOSCMethodOptions query{.supportsInternalQuery = true};
    // Differs from query only in accepting numeric relative changes, so a key added with it needs
    // a set that handles both the absolute and the relative form, as requestedValue does.
    const TovraOSCMethodOptions relative{.supportsInternalQuery = true, .relativeSetter = Relative::Numeric};
    const auto add = [&m](const char* key, Type type, Access access, const TovraOSCMethodOptions& options) {
        m.push_back(M::methodWithKey(text(key), type, access, options));
    };

    m.push_back(M::namespaceWithKey(QStringLiteral("audioOutputPatch")));
    add("audioOutputPatchName", Type::ReadWrite, Access::Edit,
        withNotes(query, "gets/sets the audio output patch by name. \"none\" means \"unpatched\"."));
    add("audioOutputPatchNumber", Type::ReadWrite, Access::Edit,
        withNotes(relative, "gets/sets the audio output patch by number (1-indexed). 0 means \"unpatched\"."));
    add("audioOutputPatchID", Type::ReadWrite, Access::Edit, withNotes(query, "Empty string or \"none\" means \"unpatched\"."));
    m.push_back(M::namespaceWithKey(QStringLiteral("audioMap")));
    add("audioMapName", Type::ReadWrite, Access::Edit, withNotes(query, "gets/sets the audio map by name. \"none\" means \"(no map)\"."));
    add("audioMapNumber", Type::ReadWrite, Access::Edit,
        withNotes(relative, "gets/sets the audio map by number (1-indexed). 0 means \"(no map)\"."));
    add("audioMapID", Type::ReadWrite, Access::Edit, withNotes(query, "Empty string or \"none\" means \"(no map)\"."));

    for (const char* key : {"startTime", "endTime", "playCount"}) {
        add(key, Type::ReadWrite, Access::Edit, relative);
    }
    for (const char* key : {"audioTrackID", "infiniteLoop", "preservePitch", "doFade", "lockFadeToCue"}) {
        add(key, Type::ReadWrite, Access::Edit, query);
    }
    // The live form asks for Control access while the stored rate asks for Edit, so someone
    // running a show can bend the playing rate without the right to change the cue.
    add("rate", Type::ReadWrite, Access::Edit,
        {.liveAccessRequired = Access::Control, .supportsInternalQuery = true, .relativeSetter = Relative::Numeric, .transitionalStateKeys = {QStringLiteral("rate")}});
    add("numChannelsIn", Type::ReadOnly, Access::View, query);
    add("currentFileTime", Type::ReadOnly, Access::View, query);
    add("audioTrackFormats", Type::ReadOnly, Access::View, {});
    add("inputChannelNames", Type::ReadOnly, Access::View, {});

    for (const char* key : {"muteChannels", "muteObjects", "soloChannels", "soloObjects"}) {
        add(key, Type::ReadOnly, Access::View, query);
    }
    m.push_back(membershipNamespace("mute"));
    m.push_back(membershipNamespace("solo"));

    // Channel and object levels have the same access and relative rules and differ in the
    // transitional state key, because the two kinds of level are kept in separate state.
    const TovraOSCMethodOptions level{.liveAccessRequired = Access::Control,
                                      .supportsInternalQuery = true,
                                      .relativeSetter = Relative::Numeric,
                                      .transitionalStateKeys = {QStringLiteral("levels")}};
    const TovraOSCMethodOptions objectLevel{.liveAccessRequired = Access::Control,
                                            .supportsInternalQuery = true,
                                            .relativeSetter = Relative::Numeric,
                                            .transitionalStateKeys = {QStringLiteral("audioObjectLevels")}};
    const TovraOSCMethodOptions liveView{.liveAccessRequired = Access::View, .supportsInternalQuery = true};
    add("sliderLevels", Type::ReadOnly, Access::View, liveView);
    add("levels", Type::ReadOnly, Access::View, liveView);
    add("objectLevels", Type::ReadOnly, Access::View, liveView);
    m.push_back(M::namespaceWithKey(QStringLiteral("sliderLevel"),
                                    TovraOSCMethodTable(nullptr, {selector("{outChannelPattern}", {leaf(Type::ReadWrite, Access::Edit, level)})})));
    // Nests two selectors, so the address reads key, input, then output or object. cellOf,
    // oscObjectCellOf and the part counts given to setOscLevel depend on this order and depth.
    const auto crosspoint = [&](const char* key, const char* first, const char* second, const TovraOSCMethodPtr& entry) {
        m.push_back(M::namespaceWithKey(text(key), TovraOSCMethodTable(nullptr, {selector(first, {selector(second, {entry})})})));
    };
    crosspoint("level", "{inChannelPattern}", "{outChannelPattern}", leaf(Type::ReadWrite, Access::Edit, level));
    crosspoint("gang", "{inChannelPattern}", "{outChannelPattern}", leaf(Type::ReadWrite, Access::Edit, query));
    crosspoint("objectLevel", "{inChannelPattern}", "{namePattern}", leaf(Type::ReadWrite, Access::Edit, objectLevel));
    crosspoint("objectIDLevel", "{inChannelPattern}", "{id}", leaf(Type::ReadWrite, Access::Edit, objectLevel));
    add("setDefaultLevels", Type::Action, Access::Edit, {.supportsUndo = true});
    add("setSilentLevels", Type::Action, Access::Edit, {.supportsUndo = true});
    // The average, or the average mapped into {low}/{high}.
    const auto average = [&](const char* key, const char* pattern) {
        // One method sits at two depths, directly under the pattern and under {low}/{high}. The
        // get decides which form was asked for by looking for those two parts.
        const TovraOSCMethodPtr value = leaf(Type::ReadOnly, Access::View, query);
        m.push_back(M::namespaceWithKey(
            text(key), TovraOSCMethodTable(nullptr, {selector(pattern, {value, selector("{low}", {selector("{high}", {value})})})})));
    };
    average("liveAverageLevel", "{outChannelPattern}");
    average("liveAverageObjectLevel", "{namePattern}");
    average("liveAverageObjectIDLevel", "{id}");
    m.push_back(M::namespaceWithKey(QStringLiteral("inputChannelName"),
                                    TovraOSCMethodTable(nullptr, {selector("{inChannelPattern}", {leaf(Type::ReadWrite, Access::Edit, query)})})));

    add("addSliceMarker", Type::Action, Access::Edit, {.supportsUndo = true});
    add("deleteSliceMarker", Type::Action, Access::Edit, {.supportsUndo = true});
    add("deleteSliceMarkers", Type::Action, Access::Edit, {.supportsUndo = true});
    // Declared writable, but setOscSliceValue accepts just one form of set here: a relative change
    // of the "time" part, which shifts the markers together.
    add("sliceMarkers", Type::ReadWrite, Access::Edit, withNotes(relative, "/time supports +/- relative setters."));
    // A marker can be read or written whole, or by member. The member names must match the keys
    // written by oscDictionaryWithSliceTime, since the get looks the part up in that dictionary.
    const TovraOSCMethodTable markerChildren(nullptr, {
                                                          leaf(Type::ReadWrite, Access::Edit, query),
                                                          M::methodWithKey(QStringLiteral("time"), Type::ReadWrite, Access::Edit, relative),
                                                          M::methodWithKey(QStringLiteral("playCount"), Type::ReadWrite, Access::Edit, relative),
                                                      });
    m.push_back(M::namespaceWithKey(QStringLiteral("sliceMarker"), TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{index}"), markerChildren)})));
    add("lastSlicePlayCount", Type::ReadWrite, Access::Edit, relative);
    add("lastSliceInfiniteLoop", Type::ReadWrite, Access::Edit, query);

    add("objects", Type::ReadOnly, Access::View, {});
    m.push_back(M::namespaceWithTargetSelector(QStringLiteral("object"), QStringLiteral("{namePattern}")));
    m.push_back(M::namespaceWithTargetSelector(QStringLiteral("objectID"), QStringLiteral("{id}")));

    add("patch", Type::ReadWrite, Access::Edit, deprecated(query, "Use /cue/{number}/audioOutputPatchNumber instead."));
    add("patchList", Type::ReadOnly, Access::View, deprecated(query, "Use /settings/audio/patchList instead."));
    add("doPitchShift", Type::ReadWrite, Access::Edit, deprecated(query, "Use /cue/{number}/preservePitch instead."));
    add("liveRate", Type::ReadWrite, Access::Control, deprecated(query, "Use /cue/{number}/rate/live instead."));
    return m;
}

}  // namespace

// --- Table and lookups ---------------------------------------------------------------------

const TovraOSCMethodTable& AudioCue::audioOscMethods()
{
    // Holds the audio additions alone. Gets, sets and actions test the key against this table and
    // hand a key that is not in it to Cue. It is built on the first call and then shared by the
    // cues, so it must not depend on one cue's state.
    static const TovraOSCMethodTable table(nullptr, audioMethods());
    return table;
}

const TovraOSCMethodTable& AudioCue::classOscMethods()
{
    // The table with the cue's own methods underneath, also built once. A method added to
    // audioMethods() shows up here without further work, but still needs its branch in the get,
    // set or action.
    static const TovraOSCMethodTable table = onCueTable(audioOscMethods());
    return table;
}

// Endlessness has one spelling for clients: a set flag with a count of 3 and a bare count of -5
// both come out as -1.
QVariantMap AudioCue::oscDictionaryWithSliceTime(double time, std::int64_t playCount, bool infiniteLoop)
{
    return {{QStringLiteral("time"), time},
            {QStringLiteral("playCount"), QVariant::fromValue<qlonglong>(infiniteLoop || playCount < 0 ? -1 : playCount)}};
}

QVariantMap AudioCue::oscDictionaryWithSlice(const AudioSlice& slice)
{
    return oscDictionaryWithSliceTime(slice.time(), slice.playCount(), slice.infiniteLoop());
}

QVariantMap AudioCue::audioTrackFormatsForOSC() const
{
    // Acts as an allow list: other entries of a track's record stay out of the reply, and a listed
    // key that the record lacks is left out rather than sent empty.
    static const QStringList keys{QStringLiteral("fileLengthInSeconds"), QStringLiteral("sampleRate"), QStringLiteral("channels"),
                                  QStringLiteral("humanFormat"),         QStringLiteral("language"),   QStringLiteral("channelLayout"),
                                  QStringLiteral("channelOrder")};
    QVariantMap formats;
    const QVariantMap tracks = trackFormats();
    for (auto it = tracks.cbegin(); it != tracks.cend(); ++it) {
        const QVariantMap record = it.value().toMap();
        QVariantMap copy;
        for (const QString& key : keys) {
            if (record.contains(key)) {
                copy.insert(key, record.value(key));
            }
        }
        // Passing the key through a number gives it a plain decimal form, the form the
        // audioTrackID set looks tracks up by.
        formats.insert(QString::number(it.key().toLongLong()), copy);
    }
    return formats;
}

// Gives the 1-based place in the settings' list, so a patch at index 2 is number 3. 0 covers an
// unpatched cue, missing settings and a patch that is not in the list.
std::int64_t AudioCue::audioOutputPatchNumber() const
{
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    const AudioCueOutputSettingsPtr settings = audioSettings();
    if (!patch || !settings) {
        return 0;
    }
    // The list has no count here: the loop ends at the first index that yields no patch. Patches
    // are compared as pointers, so an equal copy would not match.
    for (std::size_t index = 0; const AudioCueOutputPatchPtr listed = settings->outputPatchAtIndex(index); ++index) {
        if (listed == patch) {
            return std::int64_t(index) + 1;
        }
    }
    return 0;
}

std::int64_t AudioCue::audioMapNumber() const
{
    const AudioMapPtr map = audioMap();
    const AudioMapSettingsPtr maps = mapSettings();
    const QList<AudioMapPtr> listed = maps ? maps->audioMaps() : QList<AudioMapPtr>();
    for (qsizetype index = 0; map && index < listed.size(); ++index) {
        // Maps are matched by unique ID, not by pointer. A null entry is passed over but still
        // uses up its number, which keeps the numbering in step with the audioMapNumber set.
        if (listed.at(index) && listed.at(index)->uniqueID() == map->uniqueID()) {
            return std::int64_t(index) + 1;
        }
    }
    return 0;
}

QString AudioCue::audioOutputPatchName() const
{
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    return patch ? patch->infoForPlaceholderMenuItem().value(QStringLiteral("name")).toString() : QStringLiteral("none");
}

// --- Conforming and expansion ----------------------------------------------------------------

std::optional<TovraOSCMethodParams> AudioCue::conformedOwnOscParameters(TovraOSCMethodParams& params, const QString& key)
{
    const qsizetype k = params.keyIndex();
    if (key == QStringLiteral("sliceMarker")) {
        // The slice code reads the marker index from the address, so an index sent as an argument
        // has to move there first. An address that already has a part after the key is left as it
        // is.
        if (!params.addressPartAtIndex(k + 1)) {
            moveArgumentsToAddress(params, 1);
        }
        return params;
    }
    if (key == QStringLiteral("deleteSliceMarker")) {
        // Turns an index sent as an argument into an address part, because
        // performOscActionForActor reads it from the address alone. The arguments are then
        // dropped. With neither part nor argument the params go on unchanged, and sliceIndexOf
        // refuses them later.
        if (!params.addressPartAtIndex(k + 1) && !params.args().isEmpty()) {
            params.addAddressPart(TovraOSCMethodParams::stringForArg(params.args().first(), false));
            params.setArgs({});
        }
        return params;
    }
    if (key == QStringLiteral("doPitchShift")) {
        params.populateDeprecated(oscMethods().find(key).get());
        params.replaceAddressPartAtIndex(k, QStringLiteral("preservePitch"));
        // The rewritten address is conformed again from the start, so rules for the new key apply
        // too. This cannot go round in circles, because neither "preservePitch" nor "rate" is
        // rewritten in this method.
        return conformedOscParameters(std::move(params));
    }
    if (key == QStringLiteral("liveRate")) {
        params.populateDeprecated(oscMethods().find(key).get());
        params.replaceAddressPartAtIndex(k, QStringLiteral("rate"));
        // "liveRate" becomes "rate" with a trailing "live" part, so the ordinary rate get and set
        // serve the old address and no separate branch is needed for it.
        params.addAddressPart(QStringLiteral("live"));
        return conformedOscParameters(std::move(params));
    }
    // None says that this method has no rule for the key, as opposed to returning the params
    // unchanged.
    return std::nullopt;
}

// --- Gets ------------------------------------------------------------------------------------

QVariant AudioCue::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const QString& key = actor.method()->key();
    if (!audioOscMethods().contains(key)) {
        return Cue::oscValueForActor(actor);
    }
    const bool live = actor.params().live();
    CueWorkspace* ws = workspace();
    // Levels are held as linear gain but answered in decibels, converted with the workspace's own
    // settings and narrowed to float.
    const auto db = [ws](float gain) { return QVariant(float(CueOSC::linearToDb(ws, gain))); };

    using Getter = std::function<QVariant(const AudioCue&)>;
    // Keys that need neither address parts nor a live form. The table is static and shared between
    // cues, so each entry takes the cue as an argument; capturing this would tie every later call
    // to the first cue that asked.
    static const QHash<QString, Getter> plain{
        {QStringLiteral("audioOutputPatchName"), [](const AudioCue& c) { return QVariant(c.audioOutputPatchName()); }},
        {QStringLiteral("audioOutputPatchNumber"), [](const AudioCue& c) { return QVariant::fromValue<qlonglong>(c.audioOutputPatchNumber()); }},
        {QStringLiteral("audioOutputPatchID"), [](const AudioCue& c) { return QVariant(c.audioOutputPatchID()); }},
        {QStringLiteral("audioMapName"), [](const AudioCue& c) { return QVariant(c.audioMap() ? c.audioMap()->name() : QStringLiteral("none")); }},
        {QStringLiteral("audioMapNumber"), [](const AudioCue& c) { return QVariant::fromValue<qlonglong>(c.audioMapNumber()); }},
        {QStringLiteral("audioMapID"), [](const AudioCue& c) { return QVariant(c.audioMapID()); }},
        {QStringLiteral("startTime"), [](const AudioCue& c) { return QVariant(c.m_startTime); }},
        {QStringLiteral("endTime"), [](const AudioCue& c) { return QVariant(c.m_endTime); }},
        {QStringLiteral("audioTrackID"), [](const AudioCue& c) { return QVariant(QString::asprintf("%d", int(c.m_track))); }},
        {QStringLiteral("playCount"), [](const AudioCue& c) { return QVariant::fromValue<qlonglong>(c.m_playCount); }},
        {QStringLiteral("infiniteLoop"), [](const AudioCue& c) { return QVariant(c.m_infiniteLoop); }},
        {QStringLiteral("preservePitch"), [](const AudioCue& c) { return QVariant(c.m_doPitchShift ? 0 : 1); }},
        {QStringLiteral("doFade"), [](const AudioCue& c) { return QVariant(c.m_doFade); }},
        {QStringLiteral("lockFadeToCue"), [](const AudioCue& c) { return QVariant(c.m_lockFadeToCue); }},
        {QStringLiteral("numChannelsIn"), [](const AudioCue& c) { return QVariant(c.numChannelsIn()); }},
        {QStringLiteral("currentFileTime"), [](const AudioCue& c) { return QVariant(c.currentFileTimeInSeconds()); }},
        {QStringLiteral("audioTrackFormats"), [](const AudioCue& c) { return QVariant(c.audioTrackFormatsForOSC()); }},
        {QStringLiteral("inputChannelNames"), [](const AudioCue& c) { return QVariant(c.inputChannelNamesForOSC()); }},
        {QStringLiteral("muteChannels"), [](const AudioCue& c) { return QVariant(AudioCueValues::listOfChannels(c.m_muteChannels)); }},
        {QStringLiteral("soloChannels"), [](const AudioCue& c) { return QVariant(AudioCueValues::listOfChannels(c.m_soloChannels)); }},
        {QStringLiteral("lastSlicePlayCount"), [](const AudioCue& c) { return QVariant::fromValue<qlonglong>(c.lastSlicePlayCount()); }},
        {QStringLiteral("lastSliceInfiniteLoop"), [](const AudioCue& c) { return QVariant(c.lastSliceInfiniteLoop()); }},
        {QStringLiteral("objects"), [](const AudioCue& c) { return QVariant(c.m_objects.collection()->audioObjectsForOSC()); }},
    };
    if (const auto getter = plain.constFind(key); getter != plain.constEnd()) {
        return (*getter)(*this);
    }
    if (key == QStringLiteral("rate")) {
        return live ? liveRate() : m_rate;
    }
    if (key == QStringLiteral("muteObjects") || key == QStringLiteral("soloObjects")) {
        // The objects are held as sets, which have no order of their own, so the IDs are put in
        // order before they are sent.
        return m_objects.orderedObjectIDs(key == QStringLiteral("muteObjects") ? m_objects.muteObjects() : m_objects.soloObjects());
    }
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        // Expected shape is the kind, then the channel number or object, as in "mute/channel/3". A
        // missing kind is refused here, and a missing name by the branch for its kind.
        const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
        const std::optional<QString> which = actor.nextAddressPartOffsetBy(2);
        if (!kind) {
            logInvalidAddress(actor);
            return kTovraOSCReplyStatusError;
        }
        const QString notFound = QStringLiteral("output '%1' not found");
        if (*kind == QStringLiteral("channel")) {
            const std::optional<std::int64_t> channel = integerPart(which);
            if (!channel) {
                logInvalidAddress(actor, notFound.arg(which.value_or(QString())));
                return kTovraOSCReplyStatusError;
            }
            return mute ? isMuteForChannel(std::uint64_t(*channel)) : isSoloForChannel(std::uint64_t(*channel));
        }
        // Channels have been answered above, so a kind accepted here names an object, by name or
        // by ID.
        if (isKindPart(kind)) {
            const OrvAudioObjectPtr object = oscMembershipObject(actor);
            if (!object) {
                return kTovraOSCReplyStatusError;
            }
            const std::optional<QSet<QString>>& set = mute ? m_objects.muteObjects() : m_objects.soloObjects();
            // An absent set means that no object was ever put in it, so the answer is simply false
            // and not an error.
            return set && set->contains(object->uniqueID());
        }
        logInvalidAddress(actor, notFound.arg(*kind));
        return kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("sliderLevels")) {
        return m_levels ? m_levels->sliderLevelsForOscWithColumns(oscColumns, live) : QVariantList();
    }
    if (key == QStringLiteral("levels")) {
        // One row more than maxIn(), since row 0 is the main row and the inputs follow it: a
        // maxIn() of 2 gives three rows. Without a matrix the reply keeps its nested shape as a
        // list holding one empty list.
        return m_levels ? m_levels->levelsForOscWithRows(std::uint64_t(maxIn()) + 1, oscColumns, live) : QVariantList{QVariantList()};
    }
    if (key == QStringLiteral("objectLevels")) {
        return oscObjectLevels(live);
    }
    if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("level") || key == QStringLiteral("gang")) {
        // A slider address carries only the output, a crosspoint or gang address both input and
        // output. The flag tells cellOf which of the two to read.
        const auto cell = cellOf(actor, key == QStringLiteral("sliderLevel"));
        if (!cell || !m_levels) {
            return kTovraOSCReplyStatusError;
        }
        if (key == QStringLiteral("gang")) {
            return m_levels->gangEntryAtRow(cell->first, cell->second).gang().value_or(QString(QLatin1String("")));
        }
        // Live reads the compound level, otherwise the cue's initial level is answered.
        // setOscLevel makes the same choice, so a relative change starts from the number a client
        // would read here.
        return db(live ? m_levels->compoundLevelEntryAtRow(cell->first, cell->second).level()
                       : m_levels->initialLevelEntryAtRow(cell->first, cell->second).level());
    }
    if (key == QStringLiteral("inputChannelName")) {
        const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
        const std::optional<std::int64_t> row = integerPart(part);
        if (!part || !row) {
            logInvalidAddress(actor, part ? QStringLiteral("input channel '%1' not found").arg(*part) : QString());
            return kTovraOSCReplyStatusError;
        }
        // The unsigned cast does two checks in one: -1 turns into the largest 64-bit number and
        // fails the upper bound along with rows that are too high.
        return std::uint64_t(*row) < oscRows ? QVariant(nameForInputChannel(std::uint32_t(*row))) : kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("objectLevel") || key == QStringLiteral("objectIDLevel")) {
        const std::optional<OscObjectCell> cell = oscObjectCellOf(actor);
        if (!cell) {
            return kTovraOSCReplyStatusError;
        }
        // An object has its own matrix cell per input, always in column 0, so only the row varies.
        return db(live ? cell->matrix->compoundLevelEntryAtRow(cell->row, 0).level() : cell->matrix->initialLevelEntryAtRow(cell->row, 0).level());
    }
    if (key.startsWith(QStringLiteral("liveAverage"))) {
        // Meters are read only while the action runs or tails out. At other times the reply is an
        // empty value and not an error, so polling a stopped cue gives no failures.
        if (!isActionRunning() && !isActionTailingOut()) {
            return QVariant();
        }
        const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
        if (!part) {
            logInvalidAddress(actor);
            return kTovraOSCReplyStatusError;
        }
        double power = 0.0;
        if (key == QStringLiteral("liveAverageLevel")) {
            const std::optional<std::int64_t> channel = integerPart(part);
            if (!channel) {
                logInvalidAddress(actor, QStringLiteral("output channel '%1' not found").arg(*part));
                return kTovraOSCReplyStatusError;
            }
            // Cast to unsigned so that a negative channel fails the same bound as one beyond the
            // last output.
            if (std::uint64_t(*channel) > maxCueOutputs || !m_audio) {
                return kTovraOSCReplyStatusError;
            }
            // Channel 0 asks for the whole output. Numbered channels start at 1 while the meter
            // counts from 0, so channel 3 reads meter 2; taking 1 off is only valid because 0 was
            // split off first.
            power = *channel == 0 ? m_audio->outPostAverageLinearPower() : m_audio->outPostAverageLinearPowerAtChannel(std::uint32_t(*channel - 1));
        } else {
            const std::optional<double> objectPower = oscObjectMeterPower(actor, *part);
            if (!objectPower) {
                return kTovraOSCReplyStatusError;
            }
            power = *objectPower;
        }
        const std::optional<QString> low = actor.nextAddressPartOffsetBy(2);
        const std::optional<QString> high = actor.nextAddressPartOffsetBy(3);
        if (!low && !high) {
            return db(float(power));
        }
        // A range needs both ends; one alone is an error rather than a fallback to decibels.
        if (!low || !high) {
            logInvalidAddress(actor, QStringLiteral("low/high range required"));
            return kTovraOSCReplyStatusError;
        }
        const double lo = low->toDouble();
        const double hi = high->toDouble();
        // Maps the linear power, not decibels, onto the range: a power of 0.25 with a range of 0
        // to 100 gives 25. Power above 1 is capped so the result stays at the high end, and a high
        // below the low simply reverses the direction.
        return float(lo + (hi - lo) * std::min(1.0, power));
    }
    if (key == QStringLiteral("sliceMarkers") || key == QStringLiteral("sliceMarker")) {
        // Both marker keys answer an error for a cue without slices, so a client does not get an
        // empty list from "sliceMarkers".
        if (m_slices.isEmpty()) {
            logNoSlices(key);
            return kTovraOSCReplyStatusError;
        }
        if (key == QStringLiteral("sliceMarkers")) {
            QVariantList list;
            for (const AudioSlicePtr& slice : m_slices) {
                list.append(oscDictionaryWithSlice(*slice));
            }
            return list;
        }
        const std::optional<std::int64_t> index = sliceIndexOf(actor, m_slices.size());
        if (!index) {
            return kTovraOSCReplyStatusError;
        }
        const QVariantMap slice = oscDictionaryWithSlice(*m_slices.at(qsizetype(*index)));
        const std::optional<QString> member = actor.nextAddressPartOffsetBy(2);
        if (!member) {
            return slice;
        }
        // The only members are the keys of the dictionary, "time" and "playCount"; another part is
        // an invalid address.
        if (!slice.contains(*member)) {
            logInvalidAddress(actor);
            return kTovraOSCReplyStatusError;
        }
        return slice.value(*member);
    }
    if (key == QStringLiteral("patchList")) {
        // The old address answers what the workspace's own "settings/audio/patchList" does.
        const auto adapter = std::dynamic_pointer_cast<AudioCueOutputSettingsAdapter>(audioSettings());
        const std::shared_ptr<AudioCueSettingsController> settings = adapter ? adapter->settings() : nullptr;
        if (!settings) {
            return kTovraOSCReplyStatusError;
        }
        const QVariant list = TovraOSCMethodParams::paramsWithKey(QStringLiteral("patchList")).valueForFirstActorInTarget(settings);
        // An invalid variant from the settings is turned into the error status, so a failed lookup
        // differs from a list that is merely empty.
        return list.isValid() ? list : kTovraOSCReplyStatusError;
    }
    // Reached by keys of the audio table that have no branch above, and left to Cue to answer.
    return Cue::oscValueForActor(actor);
}

// --- Sets --------------------------------------------------------------------------------------

namespace {

// The number an absolute or relative numeric set asks for. Absolute: the first numeric
// argument, 0 without one; a further address part refuses. Relative: current moved by
// the first numeric argument; none without one (logged) or without a current value.
std::optional<double> requestedValue(const TovraOSCActor& actor, qsizetype ownParts, const std::optional<double>& current)
{
    // ownParts is the number of address parts after the key that belong to the method, so a part
    // beyond them is one the method does not know. A relative set skips this check, as its sign
    // also travels with the request.
    if (!isRelative(actor) && actor.nextAddressPartOffsetBy(ownParts + 1)) {
        return std::nullopt;
    }
    const QList<double> numbers = actor.params().numericArgs();
    if (!isRelative(actor)) {
        return numbers.isEmpty() ? 0.0 : numbers.first();
    }
    if (numbers.isEmpty()) {
        CueOSC::logInvalidArguments(actor);
        return std::nullopt;
    }
    double value = current.value_or(0.0);
    // The change is made in place on value, and a change type that cannot be applied refuses the
    // set. The 0 put in for a missing current value is never returned, because a missing current
    // is refused first.
    if (!current || !TovraOSCActor::applyRelativeChange(actor.changeType(), numbers.first(), &value)) {
        return std::nullopt;
    }
    return value;
}

// Fractions are cut towards zero: 2.7 becomes 2 and -0.5 becomes 0. The limit of 1e15 lies below 2
// to the 53rd, where a double still holds whole numbers exactly, and it keeps the cast within the
// 64-bit range.
std::optional<std::int64_t> requestedInteger(const TovraOSCActor& actor, const std::optional<double>& current)
{
    const std::optional<double> value = requestedValue(actor, 0, current);
    // Counts beyond what a cue could ever play are refused rather than narrowed.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > 1e15) {
        return std::nullopt;
    }
    return std::int64_t(*value);
}

std::optional<QString> stringArgument(const TovraOSCActor& actor)
{
    const QVariantList& args = actor.params().args();
    if (args.isEmpty() || !isStringArg(args.first())) {
        return std::nullopt;
    }
    return args.first().toString();
}

// The setter is called only for a real change, and success is judged by reading the value back. A
// setter that ignores the request is therefore reported as a failure, while asking for the value
// already held succeeds.
bool setBoolean(const TovraOSCActor& actor, bool current, const std::function<void(bool)>& store, const std::function<bool()>& read)
{
    if (actor.params().args().isEmpty()) {
        return false;
    }
    return TovraOSCActor::setBooleanWithArgument(actor.params().args().first(), current, [&](bool value) {
        if (value != current) {
            store(value);
        }
        return read() == value;
    });
}

}  // namespace

// Routes one concrete set to its setter and returns whether it took effect. Values are checked
// before a setter is called, so most refusals leave the cue untouched; the keys that read the
// value back can fail after the setter has run.
bool AudioCue::setOscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return false;
    }
    const QString& key = actor.method()->key();
    if (!audioOscMethods().contains(key)) {
        return Cue::setOscValueForActor(actor);
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    if (key == QStringLiteral("audioOutputPatchName") || key == QStringLiteral("audioOutputPatchID") || key == QStringLiteral("audioMapID")) {
        const std::optional<QString> value = stringArgument(actor);
        if (!value) {
            return false;
        }
        const bool map = key == QStringLiteral("audioMapID");
        if (value->isEmpty() || *value == QStringLiteral("none")) {
            map ? setAudioMapID(QString(QLatin1String(""))) : setAudioOutputPatchID(QString(QLatin1String("")));
            return true;
        }
        if (map) {
            // An ID is stored only if the workspace has a map with it, so the cue cannot be left
            // pointing at an unknown map through this address.
            const AudioMapSettingsPtr maps = mapSettings();
            if (!maps || !maps->audioMapWithUniqueID(*value)) {
                return false;
            }
            setAudioMapID(*value);
            return true;
        }
        AudioCueOutputPatchPtr patch;
        if (settings && key == QStringLiteral("audioOutputPatchID")) {
            patch = settings->outputPatchWithUniqueID(*value);
        } else if (settings) {
            // Names need not be unique: the first patch in list order with the name is taken. As
            // in audioOutputPatchNumber, the list ends at the first index without a patch.
            for (std::size_t index = 0; const AudioCueOutputPatchPtr listed = settings->outputPatchAtIndex(index); ++index) {
                if (listed->infoForPlaceholderMenuItem().value(QStringLiteral("name")).toString() == *value) {
                    patch = listed;
                    break;
                }
            }
        }
        if (!patch) {
            return false;
        }
        setAudioOutputPatchID(patch->uniqueID());
        return true;
    }
    if (key == QStringLiteral("audioOutputPatchNumber")) {
        // An unpatched cue reads as 0, so a relative +1 picks the first patch, and -1 from there
        // ends below zero and is refused instead of wrapping round.
        const std::optional<std::int64_t> number = requestedInteger(actor, double(audioOutputPatchNumber()));
        if (!number || *number < 0 || !settings) {
            return false;
        }
        if (*number == 0) {
            setAudioOutputPatchID(QString(QLatin1String("")));
            return true;
        }
        // Numbers are 1-based: 3 takes index 2. Zero has been handled above, so taking 1 off
        // cannot wrap, and a number past the end yields no patch and is refused.
        const AudioCueOutputPatchPtr patch = settings->outputPatchAtIndex(std::size_t(*number - 1));
        if (!patch) {
            return false;
        }
        setAudioOutputPatchID(patch->uniqueID());
        return true;
    }
    if (key == QStringLiteral("audioMapName")) {
        const std::optional<QString> name = stringArgument(actor);
        if (!name) {
            return false;
        }
        if (name->isEmpty() || *name == QStringLiteral("none")) {
            setAudioMapID(QString(QLatin1String("")));
            return true;
        }
        const AudioMapSettingsPtr maps = mapSettings();
        for (const AudioMapPtr& listed : maps ? maps->audioMaps() : QList<AudioMapPtr>()) {
            // The first map with the name wins, and null entries are passed over. An unknown name
            // leaves the current map in place.
            if (listed && listed->name() == *name) {
                setAudioMapID(listed->uniqueID());
                return true;
            }
        }
        return false;
    }
    if (key == QStringLiteral("audioMapNumber")) {
        const std::optional<std::int64_t> number = requestedInteger(actor, double(audioMapNumber()));
        if (!number || *number < 0) {
            return false;
        }
        if (*number == 0) {
            setAudioMapID(QString(QLatin1String("")));
            return true;
        }
        const AudioMapSettingsPtr maps = mapSettings();
        const QList<AudioMapPtr> listed = maps ? maps->audioMaps() : QList<AudioMapPtr>();
        // The size is compared before the entry is fetched, since QList::at must not be given an
        // index outside the list. A null entry is refused as well.
        if (*number > listed.size() || !listed.at(qsizetype(*number - 1))) {
            return false;
        }
        setAudioMapID(listed.at(qsizetype(*number - 1))->uniqueID());
        return true;
    }
    if (key == QStringLiteral("startTime") || key == QStringLiteral("endTime")) {
        const bool start = key == QStringLiteral("startTime");
        const std::optional<double> value = requestedValue(actor, 0, start ? m_startTime : m_endTime);
        if (!value || !std::isfinite(*value)) {
            return false;
        }
        start ? setStartTime(*value) : setEndTime(*value);
        // Exact comparison with the stored value: if the setter limits or adjusts the time, the
        // set reports failure although the cue may have taken the adjusted time.
        return (start ? m_startTime : m_endTime) == *value;
    }
    if (key == QStringLiteral("audioTrackID")) {
        const std::optional<QString> textArg = actor.params().stringForArgAtIndex(0, false);
        const std::optional<std::int64_t> track = textArg ? TovraOSCMethodParams::oscLocalizedIntegerNumber(*textArg) : std::nullopt;
        // -1 is accepted without a matching track. Any other number must be among the track
        // formats, looked up by its decimal form.
        if (!track || (*track != -1 && !trackFormats().contains(QString::number(*track)))) {
            return false;
        }
        setTrack(*track);
        return true;
    }
    if (key == QStringLiteral("playCount")) {
        const std::optional<std::int64_t> count = requestedInteger(actor, double(m_playCount));
        if (!count) {
            return false;
        }
        setPlayCount(*count);
        // Read back like the times above, so a count that setPlayCount changes or ignores is
        // reported as failed.
        return m_playCount == *count;
    }
    if (key == QStringLiteral("infiniteLoop")) {
        return setBoolean(actor, m_infiniteLoop, [this](bool v) { setInfiniteLoop(v); }, [this] { return m_infiniteLoop; });
    }
    if (key == QStringLiteral("preservePitch")) {
        // The address is the inverse of the stored flag, so the current value, the store and the
        // read-back are all negated. Dropping one of the three would make the set report the wrong
        // result or be skipped as unchanged.
        return setBoolean(actor, !m_doPitchShift, [this](bool v) { setDoPitchShift(!v); }, [this] { return !m_doPitchShift; });
    }
    if (key == QStringLiteral("doFade")) {
        return setBoolean(actor, m_doFade, [this](bool v) { setDoFade(v); }, [this] { return m_doFade; });
    }
    if (key == QStringLiteral("lockFadeToCue")) {
        return setBoolean(actor, m_lockFadeToCue, [this](bool v) { setLockFadeToCue(v); }, [this] { return m_lockFadeToCue; });
    }
    if (key == QStringLiteral("rate")) {
        const bool live = actor.params().live();
        const std::optional<double> value = requestedValue(actor, 0, live ? liveRate() : m_rate);
        if (!value || !std::isfinite(*value)) {
            return false;
        }
        // The live rate is limited here, while the stored rate is passed on as requested. Both
        // report success without reading the value back, so a live request above the maximum
        // succeeds with the maximum.
        live ? setLiveRate(std::clamp(*value, minimumRate, maximumRate)) : setRate(*value);
        return true;
    }
    if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("level") || key == QStringLiteral("gang")) {
        const auto cell = cellOf(actor, key == QStringLiteral("sliderLevel"));
        if (!cell || !m_levels) {
            return false;
        }
        const auto [row, column] = *cell;
        if (key == QStringLiteral("gang")) {
            const std::optional<QString> gang = stringArgument(actor);
            if (!gang) {
                return false;
            }
            AudioLevelEntry entry = m_levels->gangEntryAtRow(row, column);
            entry.setGang(gang->isEmpty() ? std::nullopt : std::optional<QString>(*gang));
            // The gang is changed in a copy of the matrix, and the copy is stored only if it
            // differs. Setting the same gang again therefore succeeds without touching the cue. An
            // empty argument removes the cell from its gang.
            auto copy = m_levels->copy();
            copy->setGangEntry(entry);
            if (!copy->isEqual(*m_levels)) {
                setLevels(copy);
            }
            return true;
        }
        // The count is the number of address parts the key itself uses, 1 for an output and 2 for
        // input and output. setOscLevel refuses an absolute set with more.
        return setOscLevel(actor, m_levels, row, column, key == QStringLiteral("sliderLevel") ? 1 : 2, QString());
    }
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
        const std::optional<QString> which = actor.nextAddressPartOffsetBy(2);
        const QString notFound = QStringLiteral("output '%1' not found");
        if (!kind) {
            logInvalidAddress(actor);
            return false;
        }
        if (!isKindPart(kind)) {
            logInvalidAddress(actor, notFound.arg(*kind));
            return false;
        }
        bool current = false;
        // Channels and objects differ in how the flag is read and set. Each branch fills in
        // current and apply, and the argument is then handled in one place for both.
        std::function<void(AudioCue&, bool)> apply;
        if (*kind == QStringLiteral("channel")) {
            const std::optional<std::int64_t> channel = integerPart(which);
            if (!channel) {
                logInvalidAddress(actor, notFound.arg(which.value_or(QString())));
                return false;
            }
            const std::uint64_t number = std::uint64_t(*channel);
            current = mute ? isMuteForChannel(number) : isSoloForChannel(number);
            apply = [mute, number](AudioCue& cue, bool value) { mute ? cue.setMute(value, number) : cue.setSolo(value, number); };
        } else {
            const OrvAudioObjectPtr object = oscMembershipObject(actor);
            if (!object) {
                return false;
            }
            const QString id = object->uniqueID();
            const std::optional<QSet<QString>>& objects = mute ? m_objects.muteObjects() : m_objects.soloObjects();
            // An absent set counts as not containing the object, so the first mute or solo of an
            // object is seen as a change.
            current = objects && objects->contains(id);
            apply = [mute, id](AudioCue& cue, bool value) { mute ? cue.setMute(value, id) : cue.setSolo(value, id); };
        }
        if (actor.params().args().isEmpty()) {
            return false;
        }
        // The callback holds the cue weakly, so it cannot keep it alive and reports failure if the
        // cue is gone by the time it is called. It captures the ID or number rather than the
        // object for the same reason.
        const std::weak_ptr<Cue> weak = weak_from_this();
        return TovraOSCActor::setBooleanWithArgument(actor.params().args().first(), current, [weak, current, apply](bool value) {
            const auto cue = std::static_pointer_cast<AudioCue>(weak.lock());
            if (!cue) {
                return false;
            }
            if (value != current) {
                apply(*cue, value);
            }
            return true;
        });
    }
    if (key == QStringLiteral("inputChannelName")) {
        const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
        const std::optional<std::int64_t> row = integerPart(part);
        if (!part || !row) {
            logInvalidAddress(actor, part ? QStringLiteral("input channel '%1' not found").arg(*part) : QString());
            return false;
        }
        // Same unsigned comparison as in the get: a negative row turns into a huge number and is
        // refused.
        if (std::uint64_t(*row) >= oscRows) {
            return false;
        }
        if (actor.params().args().isEmpty()) {
            logAtLevelOne(QStringLiteral("Error: Invalid arguments for OSC %1 command").arg(key));
            return false;
        }
        setName(actor.params().stringForArgAtIndex(0, false).value_or(QString()), std::uint32_t(*row));
        return true;
    }
    if (key == QStringLiteral("objectLevel") || key == QStringLiteral("objectIDLevel")) {
        const std::optional<OscObjectCell> cell = oscObjectCellOf(actor);
        // Both object forms use two address parts, the input and the object, whatever the column,
        // which is fixed at 0. The object's ID tells setOscLevel to store through the object
        // setter and not the channel one.
        return cell && setOscLevel(actor, cell->matrix, cell->row, 0, 2, cell->objectID);
    }
    if (key == QStringLiteral("sliceMarkers") || key == QStringLiteral("sliceMarker") || key == QStringLiteral("lastSlicePlayCount") ||
        key == QStringLiteral("lastSliceInfiniteLoop")) {
        return setOscSliceValue(actor);
    }
    return Cue::setOscValueForActor(actor);
}

// Sets one level from decibels, in the channel matrix or, when objectID is given, in an object's.
// The request is limited in decibels, turned into rounded linear gain, compared with the present
// level and then stored as a live or an initial level.
bool AudioCue::setOscLevel(const TovraOSCActor& actor, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint64_t row,
                           std::uint64_t column, qsizetype ownParts, const QString& objectID)
{
    const bool live = actor.params().live();
    if (!isRelative(actor) && actor.nextAddressPartOffsetBy(ownParts + 1)) {
        return false;
    }
    const QList<double> numbers = actor.params().numericArgs();
    if (isRelative(actor) && numbers.isEmpty()) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    CueWorkspace* ws = workspace();
    // The starting point for a relative change and for the unchanged test: the compound level when
    // live, otherwise the initial one.
    AudioLevelEntry entry = live ? matrix->compoundLevelEntryAtRow(row, column) : matrix->initialLevelEntryAtRow(row, column);
    // An absolute set with no number, or with a value that is not a number, means the lowest
    // volume. This is how a level is turned fully off without knowing the workspace's floor.
    double db = numbers.isEmpty() || std::isnan(numbers.first()) ? CueOSC::minVolumeDb(ws) : numbers.first();
    if (isRelative(actor)) {
        // The step is made in decibels, not in linear gain: lowering -10 by 3 gives -13. The
        // result still passes through the limits below.
        double current = CueOSC::linearToDb(ws, entry.level());
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), numbers.first(), &current)) {
            return false;
        }
        db = current;
    }
    // The limits come from the workspace, so the same request can end at different levels in
    // different workspaces. A level beyond them is pulled to the nearest limit and the set still
    // succeeds.
    db = std::max(std::min(db, CueOSC::maxVolumeDb(ws)), CueOSC::minVolumeDb(ws));
    // Crosspoints never boost; only the main row does.
    if (row != 0 && db > 0.0) {
        db = 0.0;
    }
    const double gain = OrvRoundLevel(CueOSC::dbToLinear(ws, db));
    // Both sides are rounded the same way, so tiny differences from the decibel conversion do not
    // count as a change. An unchanged level returns success without storing or posting anything.
    if (OrvRoundLevel(entry.level()) == gain) {
        return true;
    }
    entry.setLevel(float(gain));
    entry.setRow(row);
    entry.setColumn(column);
    if (live) {
        entry.setOwner(uniqueID());
        // The owner is recorded in the matrix before the entry gets its new key and goes to the
        // setter. The live path then returns early, because the notifications below announce
        // initial levels.
        matrix->setAbsoluteLevelOwner(entry);
        entry.setKey(AudioLevelEntry::absoluteLevelWithResetKey());
        if (objectID.isEmpty()) {
            setLevelEntry(entry);
        } else {
            setObjectLevelEntry(entry, objectID);
        }
        return true;
    }
    entry.setKey(AudioLevelEntry::initialLevelKey());
    const CuePtr forNotifications = cueForNotifications();
    if (objectID.isEmpty()) {
        setInitialLevelEntry(entry);
        // Posted after the level is stored. The level sent along is the rounded linear gain, not
        // decibels, so an observer has to convert it for display.
        OrvNotificationCenter::defaultCenter().post(
            QStringLiteral("TovraUpdateAudioCueLevelWidgets"), forNotifications.get(),
            {{QStringLiteral("initialLevel"),
              QVariantMap{{QStringLiteral("row"), QVariant::fromValue<qulonglong>(row)}, {QStringLiteral("column"), QVariant::fromValue<qulonglong>(column)}, {QStringLiteral("level"), gain}}}});
    } else {
        setObjectLevelEntry(entry, objectID);
        OrvNotificationCenter::defaultCenter().post(
            QStringLiteral("TovraUpdateCueObjectWidgets"), forNotifications.get(),
            {{QStringLiteral("objectLevel"),
              QVariantMap{{QStringLiteral("row"), QVariant::fromValue<qulonglong>(row)}, {QStringLiteral("objectID"), objectID}, {QStringLiteral("level"), gain}}}});
    }
    return true;
}

// Handles the marker keys and the two keys for the slice after the last marker. Changes are
// prepared on a copy and committed through setSlices.
bool AudioCue::setOscSliceValue(const TovraOSCActor& actor)
{
    const QString& key = actor.method()->key();
    const QList<double> numbers = actor.params().numericArgs();
    const bool relative = isRelative(actor);
    // The last-slice keys come before the test for markers, so they work on a cue that has none.
    if (key == QStringLiteral("lastSliceInfiniteLoop")) {
        return setBoolean(actor, lastSliceInfiniteLoop(), [this](bool v) { setLastSliceInfiniteLoop(v); }, [this] { return lastSliceInfiniteLoop(); });
    }
    if (key == QStringLiteral("lastSlicePlayCount")) {
        std::optional<std::int64_t> count = requestedInteger(actor, double(lastSlicePlayCount()));
        if (!count) {
            return false;
        }
        // Lowering a count step by step stops at 0, since going below would switch to endless: 1
        // lowered by 3 gives 0. An absolute negative number does mean endless.
        if (relative) {
            count = std::max<std::int64_t>(0, *count);
        }
        if (*count < 0) {
            setLastSliceInfiniteLoop(true);
        } else {
            // The count is stored and the flag cleared together, because a flag left set would
            // still make the slice endless. The negative case above sets just the flag and leaves
            // the count alone.
            setLastSlicePlayCount(*count);
            setLastSliceInfiniteLoop(false);
        }
        return true;
    }
    if (m_slices.isEmpty()) {
        logNoSlices(key);
        return false;
    }
    if (key == QStringLiteral("sliceMarkers")) {
        const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
        if (part != QStringLiteral("time")) {
            logInvalidAddress(actor);
            return false;
        }
        // Markers can only be shifted together; one absolute time for them all would put them in
        // the same place.
        if (!relative) {
            if (!actor.nextAddressPartOffsetBy(2)) {
                logInvalidAddress(actor);
            }
            return false;
        }
        if (numbers.isEmpty()) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        // The amount arrives without its direction, which is in the change type: "-" with 0.5
        // shifts the markers by -0.5.
        oscShiftSlicesByTime(actor.changeType() == QStringLiteral("-") ? -numbers.first() : numbers.first());
        return true;
    }
    // One marker, whole or one of its members.
    const std::optional<std::int64_t> index = sliceIndexOf(actor, m_slices.size());
    if (!index) {
        return false;
    }
    // The slice is changed below before its time is checked, so the copy must hold slice objects
    // of its own. That way a refused time leaves m_slices as it was, and the cue changes only when
    // setSlices is called.
    AudioSliceList copy = copyOfSlices(m_slices);
    const AudioSlicePtr slice = copy.at(qsizetype(*index));
    const auto storeWithTime = [&](double time) {
        // The marker is taken out before its new time is tested, otherwise its own old time would
        // be among those it is checked against. The shared pointer keeps it alive until it is
        // appended again, at the end of the list, so setSlices gets a list that may be out of time
        // order.
        copy.removeAt(qsizetype(*index));
        if (!isValidNewSliceTime(time, copy)) {
            TLog::error(QStringLiteral("Error: Invalid time value when modifying slice: %1").arg(time, 0, 'f', 3));
            return false;
        }
        slice->setTime(time);
        copy.append(slice);
        setSlices(copy);
        return true;
    };
    const std::optional<QString> member = actor.nextAddressPartOffsetBy(2);
    if (!member) {
        const QVariantList& args = actor.params().args();
        // Writing a whole marker takes exactly two arguments, the time and then the play count.
        if (args.size() != 2) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        const std::optional<double> time = TovraOSCMethodParams::numberForArg(args.at(0));
        const std::optional<std::int64_t> count = TovraOSCMethodParams::integerForArg(args.at(1));
        // Written as "not greater than zero" so that a time that is not a number is refused too,
        // which a plain "less than or equal" would let through.
        if (!time || !(*time > 0.0) || !count) {
            TLog::error(QStringLiteral("Error: Invalid time value when modifying slice: %1").arg(TovraOSCMethodParams::stringForArg(args.at(0), false)));
            return false;
        }
        // Count and flag are kept in step: any negative count is stored as -1 with the flag set,
        // and zero or more clears the flag. storeWithTime comes last because it commits the copy.
        slice->setPlayCount(*count < 0 ? -1 : *count);
        slice->setInfiniteLoop(*count < 0);
        return storeWithTime(*time);
    }
    if (*member == QStringLiteral("time")) {
        if (numbers.isEmpty()) {
            if (relative) {
                CueOSC::logInvalidArguments(actor);
            }
            return false;
        }
        double time = numbers.first();
        if (relative) {
            time = slice->time();
            // Works on a local time starting at the marker's present one, so the slice is not
            // altered until storeWithTime has accepted the result.
            if (!TovraOSCActor::applyRelativeChange(actor.changeType(), numbers.first(), &time)) {
                return false;
            }
        }
        return storeWithTime(time);
    }
    if (*member == QStringLiteral("playCount")) {
        // The range is tested before the cast, because converting a double outside the 64-bit
        // range to an integer is undefined in C++.
        if (numbers.isEmpty() || !std::isfinite(numbers.first()) || std::fabs(numbers.first()) > 1e15) {
            if (relative) {
                CueOSC::logInvalidArguments(actor);
            }
            return false;
        }
        std::int64_t count = std::int64_t(numbers.first());
        if (relative) {
            // An endless slice has no number to step from, so a relative change is refused. An
            // absolute count can still turn it back into a finite one.
            if (slice->infiniteLoop()) {
                TLog::error(QStringLiteral("Error: Cannot make a relative change to an infinite loop count slice: %1").arg(count));
                return false;
            }
            std::int64_t current = slice->playCount();
            if (!TovraOSCActor::applyRelativeChange(actor.changeType(), count, &current)) {
                return false;
            }
            // As with the last slice, stepping down stops at 0 and cannot make the slice endless:
            // 2 lowered by 5 gives 0.
            count = std::max<std::int64_t>(0, current);
        }
        slice->setPlayCount(count < 0 ? -1 : count);
        slice->setInfiniteLoop(count < 0);
        // Stored without storeWithTime, since the marker keeps its time and needs no new check.
        setSlices(copy);
        return true;
    }
    logInvalidAddress(actor);
    return false;
}

// --- Actions -----------------------------------------------------------------------------------

QVariant AudioCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const QString& key = actor.method()->key();
    if (!audioOscMethods().contains(key)) {
        return Cue::performOscActionForActor(actor);
    }
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
        // A missing address part is an empty optional, which compares unequal to the word, so
        // short addresses fall through to the error below. A plain "clear" sets both flags, a
        // "clear" under a kind only that kind's flag.
        const bool clearChannels = kind == QStringLiteral("clear") ||
                                   (kind == QStringLiteral("channel") && actor.nextAddressPartOffsetBy(2) == QStringLiteral("clear"));
        const bool clearObjects = kind == QStringLiteral("clear") || ((kind == QStringLiteral("object") || kind == QStringLiteral("objectID")) &&
                                                                     actor.nextAddressPartOffsetBy(2) == QStringLiteral("clear"));
        if (!clearChannels && !clearObjects) {
            return kTovraOSCReplyStatusError;
        }
        if (clearChannels) {
            // Clearing stores an absent value rather than an empty set; the gets above read an
            // absent object set as nothing muted or soloed.
            mute ? setMuteChannels(std::nullopt) : setSoloChannels(std::nullopt);
        }
        if (clearObjects) {
            mute ? setMuteObjects(std::nullopt) : setSoloObjects(std::nullopt);
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("setDefaultLevels")) {
        setDefaultLevels();
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("setSilentLevels")) {
        setSilentLevels();
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("addSliceMarker")) {
        const QList<double> numbers = actor.params().numericArgs();
        // With no arguments the marker goes where the file is playing now, with a count of 1. The
        // first number replaces the time and the second the count.
        const double time = numbers.isEmpty() ? currentFileTimeInSeconds() : numbers.at(0);
        const double count = numbers.size() > 1 ? numbers.at(1) : 1.0;
        // Checked before the count is cut to an integer below, for the same reason as in
        // requestedInteger.
        if (!std::isfinite(time) || !std::isfinite(count) || std::fabs(count) > 1e15) {
            return kTovraOSCReplyStatusError;
        }
        return oscAddSliceAtTime(time, std::int64_t(count)) ? kTovraOSCReplyStatusOK : kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("deleteSliceMarker")) {
        if (m_slices.isEmpty()) {
            logNoSlices(key);
            return kTovraOSCReplyStatusError;
        }
        const std::optional<std::int64_t> index = sliceIndexOf(actor, m_slices.size());
        if (!index) {
            return kTovraOSCReplyStatusError;
        }
        // The marker is removed from a copy and the whole list is stored again, so the change goes
        // through setSlices like the other marker edits. Markers after it move down by one index,
        // which matters to a client deleting several by number.
        AudioSliceList copy = copyOfSlices(m_slices);
        copy.removeAt(qsizetype(*index));
        setSlices(copy);
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("deleteSliceMarkers")) {
        // There is no test for existing slices, so this succeeds on a cue without markers, unlike
        // deleting a single one.
        setSlices(AudioSliceList());
        return kTovraOSCReplyStatusOK;
    }
    return Cue::performOscActionForActor(actor);
}
