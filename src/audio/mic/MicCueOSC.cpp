// Remote control of mic cues: the input and output patches, the input channels, mute and
// solo of the cue outputs, the level matrix and its gangs, and the input names. The
// table is the audio cue's, less what belongs to files, plus the input side.

#include "audio/mic/MicCue.h"

#include "audio/cue/AudioCueOutputs.h"
#include "audio/cue/AudioCueOSCSupport.h"
#include "audio/cue/AudioCueValues.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/AudioPatch.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <cmath>
#include <functional>

using namespace AudioCueOSC;

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;

// Used where a relative change arrives without a number, which leaves nothing to apply.
void logInvalidArguments(const TovraOSCActor& actor)
{
    QStringList args;
    for (const QVariant& arg : actor.params().args()) {
        args << TovraOSCMethodParams::stringForArg(arg, false);
    }
    logAtLevelOne(QStringLiteral("Error: Invalid arguments for OSC command: %1 - %2").arg(actor.path(), args.join(QStringLiteral(", "))));
}

// The keys of the audio cue's table a mic cue answers too.
const QSet<QString>& sharedAudioKeys()
{
    // A key counts only if the audio cue's table has it too. One added here also needs its own
    // branch further down, or the getter answers with an error and the setter returns false.
    static const QSet<QString> keys = [] {
        QSet<QString> set;
        for (const char* key : {"audioOutputPatch", "audioOutputPatchName", "audioOutputPatchNumber", "audioOutputPatchID", "audioMap",
                                "audioMapName", "audioMapNumber", "audioMapID", "numChannelsIn", "muteChannels", "muteObjects", "mute",
                                "soloChannels", "soloObjects", "solo", "sliderLevels", "sliderLevel", "levels", "level", "setDefaultLevels",
                                "setSilentLevels", "gang", "liveAverageLevel", "inputChannelName", "inputChannelNames", "objects", "object", "objectID",
                                "objectLevels", "objectLevel", "objectIDLevel", "liveAverageObjectLevel", "liveAverageObjectIDLevel"}) {
            set.insert(text(key));
        }
        return set;
    }();
    return keys;
}

std::vector<TovraOSCMethodPtr> micMethods()
{
    std::vector<TovraOSCMethodPtr> m;
    // The audio cue's method objects are reused as they are, so their type, access level and notes
    // stay the same for both kinds of cue.
    for (const TovraOSCMethodPtr& method : AudioCue::audioOscMethods().methods()) {
        if (sharedAudioKeys().contains(method->key())) {
            m.push_back(method);
        }
    }
    const TovraOSCMethodOptions query{.supportsInternalQuery = true};
    // For numeric keys. Their relative changes are worked out in oscNumberFor(), which needs the
    // current value from its caller.
    const TovraOSCMethodOptions relative{.supportsInternalQuery = true, .relativeSetter = Relative::Numeric};
    const auto add = [&m](const char* key, Type type, Access access, const TovraOSCMethodOptions& options) {
        m.push_back(M::methodWithKey(text(key), type, access, options));
    };
    add("audioInputPatchName", Type::ReadWrite, Access::Edit, withNotes(query, "gets/sets the audio input patch by name. \"none\" means \"unpatched\"."));
    add("audioInputPatchNumber", Type::ReadWrite, Access::Edit,
        withNotes(relative, "gets/sets the audio input patch by number (1-indexed). 0 means \"unpatched\"."));
    add("audioInputPatchID", Type::ReadWrite, Access::Edit, withNotes(query, "Empty string or \"none\" means \"unpatched\"."));
    add("channelOffset", Type::ReadWrite, Access::Edit, relative);
    add("channels", Type::ReadWrite, Access::Edit, relative);
    add("patch", Type::ReadWrite, Access::Edit,
        deprecated(query, "Use /cue/{number}/audioInputPatchNumber or /cue/{number}/audioOutputPatchNumber instead."));
    add("patchList", Type::ReadOnly, Access::View, deprecated(query, "Use /settings/audio/patchList instead"));
    return m;
}

}  // namespace

// Holds the keys this class answers itself. The getter and the setter test a key against this
// table and hand others to Cue, so the base cue's keys must not be mixed in here;
// classOscMethods() does the joining.
const TovraOSCMethodTable& MicCue::audioOscMethods()
{
    static const TovraOSCMethodTable table(nullptr, micMethods());
    return table;
}

const TovraOSCMethodTable& MicCue::classOscMethods()
{
    static const TovraOSCMethodTable table = onCueTable(audioOscMethods());
    return table;
}

// --- Patches by name and number ----------------------------------------------------------

namespace {

// Both the getter and the list in oscChoices() take output names from here, so a name that was
// read can be sent back to choose the same patch. "none" is also the word setOscChoice() takes for
// no patch.
QString outputPatchName(const AudioCueOutputPatchPtr& patch)
{
    return patch ? patch->infoForPlaceholderMenuItem().value(QStringLiteral("name")).toString() : QStringLiteral("none");
}

}  // namespace

// Gives the place in the list counted from 1, so the third entry is 3. An empty ID, or one that
// isn't listed, gives 0, the number that stands for no choice.
std::int64_t MicCue::oscChoiceNumber(OscChoice kind, const QString& uniqueID) const
{
    const QList<std::pair<QString, QString>> listed = oscChoices(kind);
    for (qsizetype index = 0; !uniqueID.isEmpty() && index < listed.size(); ++index) {
        if (listed.at(index).first == uniqueID) {
            return std::int64_t(index) + 1;
        }
    }
    return 0;
}

std::int64_t MicCue::audioOutputPatchNumber() const
{
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    return patch ? oscChoiceNumber(OscChoice::Output, patch->uniqueID()) : 0;
}

// Starts from the resolved patch, so a stored ID that finds no patch reads as 0, the same as an
// unpatched cue.
std::int64_t MicCue::audioInputPatchNumber() const
{
    const AudioInputPatchPtr patch = audioInputPatch();
    return patch ? oscChoiceNumber(OscChoice::Input, patch->uniqueID()) : 0;
}

std::int64_t MicCue::audioMapNumber() const
{
    const AudioMapPtr map = audioMap();
    return map ? oscChoiceNumber(OscChoice::Map, map->uniqueID()) : 0;
}

// Works out the number a request asks for, without checking its range; the callers do that. An
// empty result means the request can't be carried out, and it must be kept apart from 0, which is
// a valid choice.
std::optional<std::int64_t> MicCue::oscNumberFor(const TovraOSCActor& actor, std::int64_t current)
{
    const bool relative = isRelative(actor);
    // Address parts after the key are accepted only for a relative change.
    if (!relative && actor.nextAddressPartOffsetBy(1)) {
        return std::nullopt;
    }
    const QList<double> numbers = actor.params().numericArgs();
    if (relative) {
        if (numbers.isEmpty()) {
            logInvalidArguments(actor);
            return std::nullopt;
        }
        std::int64_t value = current;
        // The change is applied in place to a copy of the current value, so a current 3 raised by
        // 2 gives 5. The amount is cut to a whole number first, and 1.7 counts as 1.
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), std::int64_t(numbers.first()), &value)) {
            return std::nullopt;
        }
        return value;
    }
    // An absolute request without a number means 0, which unpatches a patch or map key. Fractions
    // are cut off, so 2.9 asks for 2.
    return numbers.isEmpty() ? 0 : std::int64_t(numbers.first());
}

// The order of this list defines the patch and map numbers used in remote control. Reading a
// number and setting one both go through it, so they agree as long as the settings keep their
// order.
QList<std::pair<QString, QString>> MicCue::oscChoices(OscChoice kind) const
{
    QList<std::pair<QString, QString>> listed;
    if (kind == OscChoice::Input) {
        if (const auto inputs = micSettings()) {
            for (const AudioInputPatchPtr& patch : inputs->audioInputPatches()) {
                listed.append({patch->uniqueID(), patch->name()});
            }
        }
    } else if (kind == OscChoice::Output) {
        if (const AudioCueOutputSettingsPtr outputs = audioSettings()) {
            // The loop ends at the first index that yields no patch, so entries after such a gap
            // would get no number.
            for (std::size_t index = 0; const AudioCueOutputPatchPtr patch = outputs->outputPatchAtIndex(index); ++index) {
                listed.append({patch->uniqueID(), outputPatchName(patch)});
            }
        }
    } else if (const AudioMapSettingsPtr maps = mapSettings()) {
        for (const AudioMapPtr& map : maps->audioMaps()) {
            // Null maps are left out and take up no number.
            if (map) {
                listed.append({map->uniqueID(), map->name()});
            }
        }
    }
    return listed;
}

bool MicCue::setOscChoice(const TovraOSCActor& actor, OscChoice kind)
{
    // Like the audio cue's, a workspace without maps still lets a cue be set to "no map".
    const bool present = kind == OscChoice::Input ? micSettings() != nullptr : kind == OscChoice::Output ? audioSettings() != nullptr : true;
    if (!present) {
        return false;
    }
    // Reports success even if the ID is already the current one; the setters themselves decide
    // whether anything has to change.
    const auto apply = [&](const QString& uniqueID) {
        kind == OscChoice::Input ? setAudioInputPatchID(uniqueID) : kind == OscChoice::Output ? setAudioOutputPatchID(uniqueID) : setAudioMapID(uniqueID);
        return true;
    };
    const QList<std::pair<QString, QString>> listed = oscChoices(kind);
    const QString& key = actor.method()->key();
    if (key.endsWith(QStringLiteral("Number"))) {
        const std::int64_t current = kind == OscChoice::Input ? audioInputPatchNumber() : kind == OscChoice::Output ? audioOutputPatchNumber() : audioMapNumber();
        const std::optional<std::int64_t> n = oscNumberFor(actor, current);
        // With three entries, 0 clears the choice, 3 takes index 2 and 4 is refused. A relative
        // step beyond either end is refused as well, not held at the end.
        if (!n || *n < 0 || *n > listed.size()) {
            return false;
        }
        return apply(*n == 0 ? QString(QLatin1String("")) : listed.at(qsizetype(*n - 1)).first);
    }
    const QVariant arg = actor.params().args().value(0);
    // A missing argument gives an invalid QVariant and fails here too, so only an explicit empty
    // string or "none" clears the choice.
    if (arg.metaType().id() != QMetaType::QString) {
        return false;
    }
    const QString value = arg.toString();
    if (value.isEmpty() || value == QStringLiteral("none")) {
        return apply(QString(QLatin1String("")));
    }
    // Any other ending compares unique IDs, which covers the ID keys and the bare
    // "audioOutputPatch" and "audioMap". Where two entries share a name, the first in the list is
    // taken.
    const bool byName = key.endsWith(QStringLiteral("Name"));
    for (const auto& [uniqueID, name] : listed) {
        if (byName ? name == value : uniqueID == value) {
            return apply(uniqueID);
        }
    }
    return false;
}

// --- Cells --------------------------------------------------------------------------------

bool MicCue::setOscLevel(const TovraOSCActor& actor, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint64_t row,
                         std::uint64_t column, qsizetype ownParts, const QString& objectID)
{
    // Without the audio settings there is neither a decibel conversion nor a maximum volume, so no
    // level can be set.
    const AudioCueOutputSettingsPtr settings = audioSettings();
    const OrvAudioUtilitiesPtr utilities = settings ? settings->audioUtilities() : nullptr;
    if (!utilities || !matrix) {
        return false;
    }
    const bool relative = isRelative(actor);
    // ownParts is the number of address parts that name the cell: 1 for "sliderLevel", 2 for
    // "level" and the object keys. An absolute request with a further part is refused.
    if (!relative && actor.nextAddressPartOffsetBy(ownParts + 1)) {
        return false;
    }
    const QList<double> numbers = actor.params().numericArgs();
    if (relative && numbers.isEmpty()) {
        logInvalidArguments(actor);
        return false;
    }
    // An absolute request without a number, or with NaN, means the lowest volume. A relative one
    // without a number has already been turned away.
    float db = numbers.isEmpty() || std::isnan(numbers.first()) ? float(utilities->minVolumeDb()) : float(numbers.first());
    const bool live = actor.params().live();
    // A live request starts from the compound level now in effect, any other from the stored
    // initial level. This matters for relative changes and for the test for no change below.
    AudioLevelEntry entry = live ? matrix->compoundLevelEntryAtRow(row, column) : matrix->initialLevelEntryAtRow(row, column);
    if (relative) {
        float current = float(utilities->linearToDb(entry.level()));
        // The step is made in decibels, not in linear gain: -12 raised by 3 becomes -9.
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), db, &current)) {
            return false;
        }
        db = current;
    }
    // The lower limit is applied last and so wins over the maximum. With a maximum of 12, a
    // request for 20 ends as 12 in row 0 and as 0 in other rows.
    db = std::max(std::min(db, float(settings->maxVolume())), float(utilities->minVolumeDb()));
    if (row != 0) {
        // Only the main row may raise a level above unity.
        db = std::min(db, 0.0F);
    }
    const float gain = float(utilities->dbToLinear(db));
    // The present level is rounded to five decimals before the comparison, so a stored 0.500003
    // counts as equal to a requested 0.5. Nothing is written or posted then, yet the request
    // succeeds.
    if (gain == float(std::round(double(entry.level()) * 1e5) / 1e5)) {
        return true;
    }
    entry.setLevel(gain);
    if (live) {
        // The cue is registered as owner of the absolute level before the key changes and the
        // level is written. This branch sets no initial level and posts no widget notification.
        entry.setOwner(uniqueID());
        matrix->setAbsoluteLevelOwner(entry);
        entry.setKey(AudioLevelEntry::absoluteLevelWithResetKey());
        if (objectID.isEmpty()) {
            setLevelEntry(entry);
        } else {
            setObjectLevelEntry(entry, objectID);
        }
    } else if (objectID.isEmpty()) {
        // This setter also pushes the cells ganged with this one. The notification after it
        // carries the level as linear gain, not in decibels.
        setInitialLevelEntry(entry);
        OrvNotificationCenter::defaultCenter().post(
            QStringLiteral("TovraUpdateMicCueLevelWidgets"), static_cast<const Cue*>(cueForNotifications().get()),
            {{QStringLiteral("initialLevel"), QVariantMap{{QStringLiteral("row"), qulonglong(row)},
                                                          {QStringLiteral("column"), qulonglong(column)},
                                                          {QStringLiteral("level"), gain}}}});
    } else {
        // Live and initial object levels go through the same setter, so the key on the entry has
        // to tell them apart.
        entry.setKey(AudioLevelEntry::initialLevelKey());
        setObjectLevelEntry(entry, objectID);
        OrvNotificationCenter::defaultCenter().post(
            QStringLiteral("TovraUpdateCueObjectWidgets"), static_cast<const Cue*>(cueForNotifications().get()),
            {{QStringLiteral("objectLevel"), QVariantMap{{QStringLiteral("row"), qulonglong(row)},
                                                         {QStringLiteral("objectID"), objectID},
                                                         {QStringLiteral("level"), gain}}}});
    }
    return true;
}

// --- Gets ---------------------------------------------------------------------------------

QVariant MicCue::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const QString& key = actor.method()->key();
    // Keys outside this class's table belong to the base cue.
    if (!audioOscMethods().contains(key)) {
        return Cue::oscValueForActor(actor);
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    // Null without audio settings. The branches that convert to decibels test it and answer with
    // an error.
    const OrvAudioUtilitiesPtr utilities = settings ? settings->audioUtilities() : nullptr;
    const auto matrix = levels();
    if (key == QStringLiteral("audioInputPatchName")) {
        const AudioInputPatchPtr patch = audioInputPatch();
        return patch ? patch->name() : QStringLiteral("none");
    }
    if (key == QStringLiteral("audioOutputPatchName")) {
        return outputPatchName(audioOutputPatch());
    }
    if (key == QStringLiteral("audioInputPatchNumber")) {
        return qint64(audioInputPatchNumber());
    }
    if (key == QStringLiteral("audioOutputPatchNumber")) {
        return qint64(audioOutputPatchNumber());
    }
    if (key == QStringLiteral("audioInputPatchID")) {
        // The ID is answered as stored, even if it finds no patch. The name then reads "none" and
        // the number 0, so a lost patch can be told from an unpatched cue only by the ID.
        return m_audioInputPatchID;
    }
    if (key == QStringLiteral("audioOutputPatchID")) {
        return m_audioOutputPatchID;
    }
    if (key == QStringLiteral("audioMapName")) {
        const AudioMapPtr map = audioMap();
        return map ? map->name() : QStringLiteral("none");
    }
    if (key == QStringLiteral("audioMapNumber")) {
        return qint64(audioMapNumber());
    }
    if (key == QStringLiteral("audioMapID")) {
        return audioMapID();
    }
    if (key == QStringLiteral("numChannelsIn")) {
        return qint64(numChannelsIn());
    }
    if (key == QStringLiteral("channels")) {
        return qint64(m_channels);
    }
    if (key == QStringLiteral("channelOffset")) {
        return qint64(m_channelOffset);
    }
    if (key == QStringLiteral("muteChannels")) {
        return AudioCueValues::listOfChannels(m_muteChannels);
    }
    if (key == QStringLiteral("soloChannels")) {
        return AudioCueValues::listOfChannels(m_soloChannels);
    }
    if (key == QStringLiteral("objects")) {
        return m_objects.collection()->audioObjectsForOSC();
    }
    if (key == QStringLiteral("muteObjects") || key == QStringLiteral("soloObjects")) {
        return m_objects.orderedObjectIDs(key == QStringLiteral("muteObjects") ? m_objects.muteObjects() : m_objects.soloObjects());
    }
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        // The part after "mute" or "solo" says whether a channel or an object is meant, and the
        // part after that says which one.
        const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
        if (kind == QStringLiteral("object") || kind == QStringLiteral("objectID")) {
            const OrvAudioObjectPtr object = oscMembershipObject(actor);
            if (!object) {
                return kTovraOSCReplyStatusError;
            }
            const std::optional<QSet<QString>>& set = mute ? m_objects.muteObjects() : m_objects.soloObjects();
            // An absent set means nothing is muted or soloed, so the answer is false.
            return set && set->contains(object->uniqueID());
        }
        const std::optional<std::int64_t> channel = integerPart(actor.nextAddressPartOffsetBy(2));
        if (kind != QStringLiteral("channel") || !channel) {
            logInvalidAddress(actor, QStringLiteral("output '%1' not found").arg(actor.nextAddressPartOffsetBy(2).value_or(kind.value_or(QString()))));
            return kTovraOSCReplyStatusError;
        }
        return mute ? isMuteForChannel(std::uint64_t(*channel)) : isSoloForChannel(std::uint64_t(*channel));
    }
    if (key == QStringLiteral("objectLevels")) {
        return oscObjectLevels(actor.params().live());
    }
    if (key == QStringLiteral("objectLevel") || key == QStringLiteral("objectIDLevel")) {
        const std::optional<OscObjectCell> cell = oscObjectCellOf(actor);
        if (!cell || !utilities) {
            return kTovraOSCReplyStatusError;
        }
        // An object's level sits in column 0 of its row, in the matrix the cell brings along, not
        // in the cue's channel matrix.
        const AudioLevelEntry entry = actor.params().live() ? cell->matrix->compoundLevelEntryAtRow(cell->row, 0)
                                                            : cell->matrix->initialLevelEntryAtRow(cell->row, 0);
        return float(utilities->linearToDb(entry.level()));
    }
    if (key == QStringLiteral("sliderLevels")) {
        return matrix ? matrix->sliderLevelsForOscWithColumns(oscColumns, actor.params().live()) : QVariantList();
    }
    if (key == QStringLiteral("levels")) {
        // One more row and column than there are channels, for the masters: two inputs give three
        // rows.
        return matrix ? matrix->levelsForOscWithRows(maxIn() + 1, maxOut() + 1, actor.params().live()) : QVariantList{QVariantList()};
    }
    if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("level") || key == QStringLiteral("gang")) {
        const auto cell = cellOf(actor, key == QStringLiteral("sliderLevel"));
        if (!cell || !matrix) {
            return kTovraOSCReplyStatusError;
        }
        // Answered before the test for utilities, because a gang name needs no decibel conversion.
        if (key == QStringLiteral("gang")) {
            return matrix->gangEntryAtRow(cell->first, cell->second).gang().value_or(QString(QLatin1String("")));
        }
        if (!utilities) {
            return kTovraOSCReplyStatusError;
        }
        const AudioLevelEntry entry = actor.params().live() ? matrix->compoundLevelEntryAtRow(cell->first, cell->second)
                                                            : matrix->initialLevelEntryAtRow(cell->first, cell->second);
        return float(utilities->linearToDb(entry.level()));
    }
    if (key.startsWith(QStringLiteral("liveAverage"))) {
        // A cue that is neither running nor tailing out has no live level; the reply is an invalid
        // value, not an error.
        if (!isActionRunning() && !isActionTailingOut()) {
            return {};
        }
        const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
        float power = 0.0F;
        if (key == QStringLiteral("liveAverageLevel")) {
            const std::optional<std::int64_t> channel = integerPart(part);
            if (!channel || *channel < 0 || *channel > std::int64_t(maxCueOutputs) || !utilities) {
                return kTovraOSCReplyStatusError;
            }
            // Channel 0 is the overall level. The others count from 1 in the address and from 0 in
            // the meter, so channel 3 reads index 2.
            power = *channel == 0 ? m_audio->outPostAverageLinearPower() : m_audio->outPostAverageLinearPowerAtChannel(std::uint32_t(*channel - 1));
        } else {
            if (!part) {
                logInvalidAddress(actor);
                return kTovraOSCReplyStatusError;
            }
            const std::optional<double> objectPower = oscObjectMeterPower(actor, *part);
            if (!objectPower || !utilities) {
                return kTovraOSCReplyStatusError;
            }
            power = float(*objectPower);
        }
        const std::optional<QString> low = actor.nextAddressPartOffsetBy(2);
        const std::optional<QString> high = actor.nextAddressPartOffsetBy(3);
        // The two parts after the channel or object give a range to scale the level into, and one
        // without the other is refused.
        if (low.has_value() != high.has_value()) {
            logInvalidAddress(actor, QStringLiteral("low/high range required"));
            return kTovraOSCReplyStatusError;
        }
        if (!low) {
            return float(utilities->linearToDb(power));
        }
        // The cap at 1 keeps the result within the range. Scaling uses the linear power, not
        // decibels: with low 0, high 10 and a power of 0.25 the answer is 2.5.
        power = std::min(power, 1.0F);
        return float(low->toFloat() + (high->toFloat() - low->toFloat()) * power);
    }
    if (key == QStringLiteral("inputChannelName")) {
        const std::optional<std::int64_t> row = integerPart(actor.nextAddressPartOffsetBy(1));
        // Row 0 is allowed, and the limit is oscRows, not the cue's present number of inputs, so
        // channels not in use can be asked for too.
        if (!row || *row < 0 || std::uint64_t(*row) >= oscRows) {
            return kTovraOSCReplyStatusError;
        }
        return nameForInputChannel(std::uint32_t(*row));
    }
    if (key == QStringLiteral("inputChannelNames")) {
        return inputChannelNamesForOSC();
    }
    if (key == QStringLiteral("patchList")) {
        // The old address answers what the workspace's own "settings/audio/patchList" does.
        const auto adapter = std::dynamic_pointer_cast<AudioCueOutputSettingsAdapter>(settings);
        const std::shared_ptr<AudioCueSettingsController> controller = adapter ? adapter->settings() : nullptr;
        if (!controller) {
            return kTovraOSCReplyStatusError;
        }
        const QVariant list = TovraOSCMethodParams::paramsWithKey(QStringLiteral("patchList")).valueForFirstActorInTarget(controller);
        // An invalid value becomes an error reply, so the caller can tell a failed lookup from an
        // empty list.
        return list.isValid() ? list : kTovraOSCReplyStatusError;
    }
    // Reached by keys without a value here, such as "setDefaultLevels", which is handled as an
    // action.
    return kTovraOSCReplyStatusError;
}

// --- Sets ---------------------------------------------------------------------------------

bool MicCue::setOscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return false;
    }
    const QString& key = actor.method()->key();
    if (!audioOscMethods().contains(key)) {
        return Cue::setOscValueForActor(actor);
    }
    // Matching the beginning of the key sends its name, number and ID forms to one method, which
    // looks at the ending itself.
    if (key.startsWith(QStringLiteral("audioInputPatch"))) {
        return setOscChoice(actor, OscChoice::Input);
    }
    if (key.startsWith(QStringLiteral("audioOutputPatch"))) {
        return setOscChoice(actor, OscChoice::Output);
    }
    if (key.startsWith(QStringLiteral("audioMap"))) {
        return setOscChoice(actor, OscChoice::Map);
    }
    if (key == QStringLiteral("channels") || key == QStringLiteral("channelOffset")) {
        const bool count = key == QStringLiteral("channels");
        const std::optional<std::int64_t> n = oscNumberFor(actor, count ? m_channels : m_channelOffset);
        if (!n) {
            return false;
        }
        count ? setChannels(*n) : setChannelOffset(*n);
        // The setters pin a value to its range, so comparing afterwards shows whether it was taken
        // as sent. An offset of 2000 is stored as 1024 and the request reports failure, although
        // the offset has changed.
        return (count ? m_channels : m_channelOffset) == *n;
    }
    if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("level")) {
        const bool slider = key == QStringLiteral("sliderLevel");
        const auto cell = cellOf(actor, slider);
        return cell && setOscLevel(actor, levels(), cell->first, cell->second, slider ? 1 : 2, QString());
    }
    if (key == QStringLiteral("objectLevel") || key == QStringLiteral("objectIDLevel")) {
        const std::optional<OscObjectCell> cell = oscObjectCellOf(actor);
        // The object ID makes setOscLevel() write through the object setter; the column is 0
        // because an object has a single level.
        return cell && setOscLevel(actor, cell->matrix, cell->row, 0, 2, cell->objectID);
    }
    if (key == QStringLiteral("gang")) {
        const auto cell = cellOf(actor, false);
        const auto matrix = levels();
        const QVariant arg = actor.params().args().value(0);
        // Only a string will do, so a request without an argument can't wipe the gang. An empty
        // string is accepted and leaves the cell without one, as the level setters treat an empty
        // gang as none.
        if (!cell || !matrix || arg.metaType().id() != QMetaType::QString) {
            return false;
        }
        auto copy = matrix->copy();
        AudioLevelEntry entry = copy->gangEntryAtRow(cell->first, cell->second);
        entry.setGang(arg.toString());
        copy->setGangEntry(entry);
        // The edit is made on a copy, and setLevels() is called only if the copy differs. Sending
        // the same gang again therefore succeeds without replacing the matrix.
        if (!copy->isEqual(*matrix)) {
            setLevels(copy);
        }
        return true;
    }
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
        bool current = false;
        std::function<void(MicCue&, bool)> apply;
        if (kind == QStringLiteral("object") || kind == QStringLiteral("objectID")) {
            const OrvAudioObjectPtr object = oscMembershipObject(actor);
            if (!object) {
                return false;
            }
            // The callback gets the ID, not the object pointer, so it doesn't keep the object
            // alive.
            const QString id = object->uniqueID();
            const std::optional<QSet<QString>>& set = mute ? m_objects.muteObjects() : m_objects.soloObjects();
            current = set && set->contains(id);
            apply = [mute, id](MicCue& cue, bool wanted) { mute ? cue.setMute(wanted, id) : cue.setSolo(wanted, id); };
        } else {
            const std::optional<std::int64_t> channel = integerPart(actor.nextAddressPartOffsetBy(2));
            // Negative numbers are refused before the cast below, which would turn -1 into a huge
            // channel index.
            if (kind != QStringLiteral("channel") || !channel || *channel < 0) {
                logInvalidAddress(actor, QStringLiteral("output '%1' not found").arg(actor.nextAddressPartOffsetBy(2).value_or(QString())));
                return false;
            }
            const std::uint64_t c = std::uint64_t(*channel);
            current = mute ? isMuteForChannel(c) : isSoloForChannel(c);
            apply = [mute, c](MicCue& cue, bool wanted) { mute ? cue.setMute(wanted, c) : cue.setSolo(wanted, c); };
        }
        // "toggle" may come as the third part after the key, as in mute/channel/2/toggle, and then
        // takes precedence over an argument.
        const std::optional<QString> last = actor.params().addressPartAtIndex(actor.params().keyIndex() + 3);
        const QVariant argument = last == QStringLiteral("toggle") ? QVariant(QStringLiteral("toggle")) : actor.params().args().value(0);
        // The callback holds the cue weakly. If it is run after the cue is gone it returns false,
        // and holding on to it doesn't prolong the cue's life.
        const std::weak_ptr<Cue> weak = weak_from_this();
        return TovraOSCActor::setBooleanWithArgument(argument, current, [weak, current, apply](bool wanted) {
            const auto self = std::static_pointer_cast<MicCue>(weak.lock());
            if (!self) {
                return false;
            }
            // A request for the state that was found on arrival succeeds without calling the
            // setter, so it causes no needless update.
            if (wanted != current) {
                apply(*self, wanted);
            }
            return true;
        });
    }
    if (key == QStringLiteral("inputChannelName")) {
        const std::optional<std::int64_t> row = integerPart(actor.nextAddressPartOffsetBy(1));
        // The same limits as in the getter, so a name that can be set can also be read back.
        if (!row || *row < 0 || std::uint64_t(*row) >= oscRows) {
            return false;
        }
        if (actor.params().args().isEmpty()) {
            logAtLevelOne(QStringLiteral("Error: Invalid arguments for OSC command: %1").arg(actor.path()));
            return false;
        }
        // The argument is turned into text first, so a number sent as a name is accepted.
        setName(TovraOSCMethodParams::stringForArg(actor.params().args().first(), false), std::uint32_t(*row));
        return true;
    }
    return false;
}

// --- Actions ------------------------------------------------------------------------------

QVariant MicCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const QString& key = actor.method()->key();
    if (isMembershipKey(key)) {
        const bool mute = key == QStringLiteral("mute");
        const std::optional<QString> first = actor.nextAddressPartOffsetBy(1);
        const std::optional<QString> second = actor.nextAddressPartOffsetBy(2);
        // A bare "clear" drops the objects here and then goes on into the next condition, which
        // drops the channels too. With "channel" or "object" in front, only that kind is cleared.
        if (first == QStringLiteral("clear")) {
            mute ? setMuteObjects(std::nullopt) : setSoloObjects(std::nullopt);
        }
        if (first == QStringLiteral("clear") || (first == QStringLiteral("channel") && second == QStringLiteral("clear"))) {
            // Passes std::nullopt, not an empty set, because setCurrentLevels() asks whether a
            // solo set is present, and a channel solo that is present overrides an object solo.
            mute ? setMuteChannels(std::nullopt) : setSoloChannels(std::nullopt);
            return kTovraOSCReplyStatusOK;
        }
        if ((first == QStringLiteral("object") || first == QStringLiteral("objectID")) && second == QStringLiteral("clear")) {
            mute ? setMuteObjects(std::nullopt) : setSoloObjects(std::nullopt);
            return kTovraOSCReplyStatusOK;
        }
        // "mute" and "solo" are actions only in their clear forms; anything else is an error here
        // and isn't passed on to the base cue.
        return kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("setDefaultLevels")) {
        setDefaultLevels();
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("setSilentLevels")) {
        setSilentLevels();
        return kTovraOSCReplyStatusOK;
    }
    return Cue::performOscActionForActor(actor);
}
