// The output patch's remote-control methods, and the channel patterns it lends to cues.
#include "audio/patch/AudioOutputPatch.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"

#include <algorithm>
#include <cmath>

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// Mute and solo share one address shape, a channel number or "clear" after the key, so the methods
// below branch on the pair once and pick the mute or solo field afterwards.
bool isMuteOrSolo(const QString& key) { return key == text("mute") || key == text("solo"); }

// The message is dropped while the log level is below 1. The refusal of an unreadable level
// argument in setOscValueForActor goes to TLog directly and does not depend on this threshold.
void logAddressError(const QString& message)
{
    if (OrvEnvironment::logLevel() >= 1) {
        TLog::error(message);
    }
}

}  // namespace

// The table is built on the first call, inside the thread-safe initialisation of the static, and
// later calls return the same object. Its keys and the string comparisons in the value, setter and
// action methods must agree: a key added here without a matching branch there ends in an error
// reply or a false result.
const TovraOSCMethodTable& AudioOutputPatch::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    static const TovraOSCMethodTable table = [] {
        const auto channelSwitch = [](const char* key) {
            // The empty key stands for the address that ends at the channel itself, so mute/3
            // reads or writes one switch, while mute/clear is an action that sits beside the
            // selector.
            const TovraOSCMethodTable value(nullptr, {M::methodWithKey(QStringLiteral(""), Type::ReadWrite, Access::Edit,
                                                                       {.supportsInternalQuery = true})});
            return M::namespaceWithKey(QString::fromLatin1(key),
                                       TovraOSCMethodTable(nullptr, {M::selectorWithKey(text("{outChannelPattern}"), value),
                                                                     M::methodWithKey(text("clear"), Type::Action, Access::Edit)}));
        };
        // A write to the stored levels is declared with Edit, a live one with Control.
        const TovraOSCMethodTable levelValue(
            nullptr, {M::methodWithKey(QStringLiteral(""), Type::ReadWrite, Access::Edit,
                                       {.liveAccessRequired = Access::Control,
                                        .supportsInternalQuery = true,
                                        .relativeSetter = TovraOSCRelativeSetter::Numeric,
                                        .transitionalStateKeys = {text("levelsForState")}})});
        // The nesting gives level/{in}/{out}. The value and setter methods rely on this order when
        // they read the input at offset 1 and the output at offset 2.
        const TovraOSCMethodTable levelOut(nullptr, {M::selectorWithKey(text("{outChannelPattern}"), levelValue)});
        const TovraOSCMethodTable levelIn(nullptr, {M::selectorWithKey(text("{inChannelPattern}"), levelOut)});
        return TovraOSCMethodTable(
            nullptr,
            {
                M::methodWithKey(QStringLiteral(""), Type::ReadOnly, Access::View),
                M::methodWithKey(text("uniqueID"), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                M::methodWithKey(text("name"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
                M::methodWithKey(text("cueOutputChannels"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
                M::methodWithKey(text("muteChannels"), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                channelSwitch("mute"),
                M::methodWithKey(text("soloChannels"), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                channelSwitch("solo"),
                M::namespaceWithKey(text("level"), levelIn),
                M::methodWithKey(text("reset"), Type::Action, Access::Control),
                M::methodWithKey(text("routing"), Type::ReadOnly, Access::View,
                                 {.childMethods = TovraOSCMethodTable(
                                      nullptr, {M::methodWithKey(text("reset"), Type::Action, Access::Control)})}),
            });
    }();
    return table;
}

// Moves leading arguments into the address, so that short forms reach the selectors: mute with
// arguments 3, 1 becomes mute/3 with argument 1, and level with 1, 2, -6 becomes level/1/2 with
// argument -6. Address parts that are already there stay in place.
TovraOSCMethodParams AudioOutputPatch::conformedOscParameters(TovraOSCMethodParams params)
{
    const qsizetype k = params.keyIndex();
    const std::optional<QString> key = params.addressPartAtIndex(k);
    if (!key) {
        return params;
    }
    if (isMuteOrSolo(*key)) {
        // "toggle" is taken out first because it occupies the place of the channel. For
        // mute/toggle with argument 3, the part is removed, 3 moves into the address and "toggle"
        // goes back on the end, giving mute/3/toggle. An address already in that form has 3 at k +
        // 1 and passes unchanged.
        const bool toggle = params.addressPartAtIndex(k + 1) == text("toggle");
        if (toggle) {
            params.removeAddressPartAtIndex(k + 1);
        }
        // An argument is used as the channel just when the address names none, so mute/clear and
        // mute/3 keep their arguments.
        if (!params.addressPartAtIndex(k + 1) && !params.args().isEmpty()) {
            QVariantList args = params.args();
            params.addAddressPart(TovraOSCMethodParams::stringForArg(args.takeFirst(), false));
            params.setArgs(args);
        }
        if (toggle) {
            params.addAddressPart(text("toggle"));
        }
    } else if (*key == text("level") && !params.addressPartAtIndex(k + 1) && !params.args().isEmpty()) {
        QVariantList args = params.args();
        params.addAddressPart(TovraOSCMethodParams::stringForArg(args.takeFirst(), false));
        // With a single argument just the input is filled in: level with 2 becomes level/2, for
        // which oscActorsForMethod returns no actors because the output part is absent.
        if (!args.isEmpty()) {
            params.addAddressPart(TovraOSCMethodParams::stringForArg(args.takeFirst(), false));
        }
        params.setArgs(args);
    }
    return params;
}

// Expands the channel patterns of an address into one actor per concrete channel, so that the
// value and setter methods can read plain numbers. The two clear actions and the remaining keys
// are left to the base handler.
QList<TovraOSCActorPtr> AudioOutputPatch::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                             const std::shared_ptr<TovraOSCHandler>& self)
{
    const QString key = method != nullptr ? method->key() : QString();
    const qsizetype k = params.keyIndex();
    // The start of 1 leaves out channel 0, which the mute and solo branches of the value and
    // setter methods refuse.
    if (isMuteOrSolo(key) && params.addressPartAtIndex(k + 1) != text("clear")) {
        return deviceOutputChannelActorsForMethod(method, params, self, 1);
    }
    if (key == text("level")) {
        const std::optional<QString> inPattern = params.addressPartAtIndex(k + 1);
        const std::optional<QString> outPattern = params.addressPartAtIndex(k + 2);
        if (!inPattern || !outPattern) {
            return {};
        }
        QList<TovraOSCActorPtr> actors;
        // The outputs are matched once because they are the same for each input. The loops then
        // form every pair, ordered by input: 2 matching inputs and 3 matching outputs give 6
        // actors. Both sides start at 0, since row 0 and column 0 hold levels too.
        const QStringList outs = deviceOutputChannelsMatchingOSCPattern(*outPattern, 0);
        for (const QString& in : cueOutputChannelsMatchingOSCPattern(*inPattern, 0)) {
            for (const QString& out : outs) {
                // params refers to the caller's object, so the numbers replace the patterns in a
                // copy and the caller's address stays as it was.
                TovraOSCMethodParams copy = params;
                copy.replaceAddressPartAtIndex(k + 1, in);
                copy.replaceAddressPartAtIndex(k + 2, out);
                actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
            }
        }
        return actors;
    }
    return TovraOSCHandler::oscActorsForMethod(method, params, self);
}

// Gives nullopt, after logging, when the part is absent or is not a number. The range check is
// left to the callers because the lower bound differs: 1 for mute and solo, 0 for levels. The last
// argument just words the message.
std::optional<std::int64_t> AudioOutputPatch::channelAtPart(const TovraOSCActor& actor, qsizetype offset, const char* which)
{
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(offset);
    if (!part) {
        logAddressError(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
        return std::nullopt;
    }
    const std::optional<std::int64_t> number = TovraOSCMethodParams::oscLocalizedIntegerNumber(*part);
    if (!number) {
        logAddressError(QStringLiteral("Error: Invalid address for OSC command: %1 (%2 channel '%3' not found)")
                            .arg(actor.path(), QString::fromLatin1(which), *part));
    }
    return number;
}

QVariant AudioOutputPatch::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method()->key();
    if (key.isEmpty()) {
        return dictionaryForOSC();
    }
    if (key == text("uniqueID")) {
        return uniqueID();
    }
    if (key == text("name")) {
        return name();
    }
    if (key == text("cueOutputChannels")) {
        // An unset count is reported as 0, although maxIn() treats it as the full maxCueOutputs.
        return m_cueOutputChannels ? QVariant(qulonglong(*m_cueOutputChannels)) : QVariant(qulonglong(0));
    }
    if (key == text("muteChannels")) {
        return muteChannelsForOSC();
    }
    if (key == text("soloChannels")) {
        return soloChannelsForOSC();
    }
    if (key == text("routing")) {
        return actor.nextAddressPartOffsetBy(1) ? kTovraOSCReplyStatusError : QVariant(routingForOSC());
    }
    if (isMuteOrSolo(key)) {
        const std::optional<std::int64_t> output = channelAtPart(actor, 1, "output");
        // The upper bound is maxCueOutputs and not the device's output count, because the patch
        // can hold mutes and solos for outputs the current device lacks. Without a stored set the
        // answer is false.
        if (!output || *output < 1 || *output > maxCueOutputs) {
            return kTovraOSCReplyStatusError;
        }
        const std::optional<Channels>& set = key == text("mute") ? m_muteChannels : m_soloChannels;
        return set && set->contains(std::uint64_t(*output));
    }
    if (key == text("level")) {
        // Both parts are checked before either is parsed, so level/1 is reported as an invalid
        // address and not as a channel that was not found.
        if (!actor.nextAddressPartOffsetBy(1) || !actor.nextAddressPartOffsetBy(2)) {
            logAddressError(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
            return kTovraOSCReplyStatusError;
        }
        const std::optional<std::int64_t> in = channelAtPart(actor, 1, "input");
        if (!in) {
            return kTovraOSCReplyStatusError;
        }
        const std::optional<std::int64_t> out = channelAtPart(actor, 2, "output");
        if (!out || *in < 0 || *out < 0 || *in > maxCueOutputs || *out > maxCueOutputs) {
            return kTovraOSCReplyStatusError;
        }
        // The live flag picks the matrix, and the setter makes the same choice, so a live write is
        // read back with a live query. Entries are linear and the reply is in decibels.
        const AudioLevelMatrixPtr& matrix = actor.params().live() ? m_liveLevels : m_levels;
        const OrvAudioUtilitiesPtr utilities = m_audioSettings != nullptr ? m_audioSettings->audioUtilities() : nullptr;
        if (matrix == nullptr || utilities == nullptr) {
            return kTovraOSCReplyStatusError;
        }
        return utilities->linearToDb(matrix->initialLevelEntryAtRow(std::uint64_t(*in), std::uint64_t(*out)).level());
    }
    return kTovraOSCReplyStatusError;
}

// False means the request was refused. A request for a state that already holds is a success: it
// returns true without writing a switch or level again.
bool AudioOutputPatch::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method()->key();
    const TovraOSCMethodParams& params = actor.params();
    if (key == text("name")) {
        // The type must match exactly: the number 5 is refused as a name, not turned into "5".
        if (params.args().isEmpty() || params.args().first().typeId() != QMetaType::QString) {
            return false;
        }
        setName(params.args().first().toString());
        refreshEditor();
        return true;
    }
    if (key == text("cueOutputChannels")) {
        const std::optional<double> count = params.numericArgAtIndex(0);
        if (!count || *count < 0) {
            return false;
        }
        // The upper limit is applied before the cast, because converting a double beyond the
        // 64-bit range is undefined behaviour. A count of 1e20 becomes 4294967295, and a fraction
        // is cut off, so 2.9 becomes 2.
        setCueOutputChannels(static_cast<std::uint64_t>(std::min(*count, 4294967295.0)));
        refreshEditor();
        return true;
    }
    if (isMuteOrSolo(key)) {
        const std::optional<std::int64_t> output = channelAtPart(actor, 1, "output");
        if (!output || *output < 1 || *output > maxCueOutputs) {
            return false;
        }
        const bool mute = key == text("mute");
        const std::optional<Channels>& set = mute ? m_muteChannels : m_soloChannels;
        const bool current = set && set->contains(std::uint64_t(*output));
        // The callback holds a weak pointer, so it does not keep the patch alive, and it refuses
        // the change if the patch is gone when it runs.
        const std::weak_ptr<OrvPasteboardObject> weak = weak_from_this();
        const auto channel = std::uint64_t(*output);
        return TovraOSCActor::setBooleanWithArgument(params.args().isEmpty() ? QVariant() : params.args().first(), current,
                                                     [weak, mute, channel, current](bool wanted) {
                                                         const auto self = std::dynamic_pointer_cast<AudioOutputPatch>(weak.lock());
                                                         if (self == nullptr) {
                                                             return false;
                                                         }
                                                         if (wanted == current) {
                                                             return true;
                                                         }
                                                         // The setters take a whole set, so the current one
                                                         // is copied, changed and handed back: with 2 and 5
                                                         // muted, switching 5 off passes {2}. Erasing the
                                                         // last channel leaves an empty set, which
                                                         // applyChannels stores as nullopt.
                                                         Channels changed = (mute ? self->m_muteChannels : self->m_soloChannels).value_or(Channels());
                                                         if (wanted) {
                                                             changed.insert(channel);
                                                         } else {
                                                             changed.erase(channel);
                                                         }
                                                         mute ? self->setMuteChannels(changed) : self->setSoloChannels(changed);
                                                         return true;
                                                     });
    }
    if (key == text("level")) {
        const std::optional<std::int64_t> in = channelAtPart(actor, 1, "input");
        // The output is parsed just when the input was readable, so one bad address logs one
        // message.
        const std::optional<std::int64_t> out = in ? channelAtPart(actor, 2, "output") : std::nullopt;
        if (!in || !out || *in < 0 || *out < 0 || *in > maxCueOutputs || *out > maxCueOutputs) {
            return false;
        }
        // An absolute level must end at the output: level/1/2/x is refused unless the actor
        // carries a change type.
        const bool relative = !actor.changeType().isNull();
        if (!relative && actor.nextAddressPartOffsetBy(3)) {
            return false;
        }
        const std::optional<double> value = params.numericArgAtIndex(0);
        if (!value) {
            // A request without a level is refused, whichever form it has: silence is
            // never read into a missing or unreadable argument.
            QStringList given;
            for (const QVariant& arg : params.args()) {
                given.append(TovraOSCMethodParams::stringForArg(arg, false));
            }
            TLog::error(QStringLiteral("Error: Invalid arguments for OSC command: %1 - (%2)").arg(actor.path(), given.join(QStringLiteral(", "))));
            return false;
        }
        const OrvAudioUtilitiesPtr utilities = m_audioSettings != nullptr ? m_audioSettings->audioUtilities() : nullptr;
        const bool live = params.live();
        const AudioLevelMatrixPtr& matrix = live ? m_liveLevels : m_levels;
        if (utilities == nullptr || matrix == nullptr) {
            return false;
        }
        const auto row = std::uint64_t(*in);
        const auto column = std::uint64_t(*out);
        const double current = matrix->initialLevelEntryAtRow(row, column).level();
        double target = *value;
        if (relative) {
            // Relative changes work on decibels while the matrix holds linear values, so the
            // current level is converted first. If the change cannot be applied, the matrix is
            // left untouched.
            target = utilities->linearToDb(current);
            if (!TovraOSCActor::applyRelativeChange(actor.changeType(), *value, &target)) {
                return false;
            }
        }
        // m_audioSettings needs no check here, because utilities would be null without it and the
        // method would have returned. With a maximum of 12, a target of 20 becomes 12 in row 0; in
        // row 3 it becomes 12 here and then 0 below.
        target = std::max(std::min(target, m_audioSettings->maxVolume()), m_audioSettings->minVolume());
        if (row != 0 && target > 0) {
            target = 0;  // only the main and device-output levels rise above unity
        }
        const double level = OrvRoundLevel(utilities->dbToLinear(target));
        // Both sides are rounded because the entry was stored as a float and the decibel
        // conversion is inexact. Without that, setting the same level again could count as a
        // change and send another update.
        if (level != OrvRoundLevel(current)) {
            // A live write changes m_liveLevels alone. The other path writes both matrices and,
            // with false as its last argument, sends an update for this one crosspoint without
            // opening an undo transaction.
            if (live) {
                setInitialLiveLevel(level, row, column);
            } else {
                setLevel(level, row, column, false);
            }
        }
        return true;
    }
    return false;
}

// The action name is the part after the key for mute, solo and routing, so it is compared here:
// mute/clear runs, while mute/3 sent as an action gets an error. The plain reset has the action as
// its key and needs no further part.
QVariant AudioOutputPatch::performOscActionForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method()->key();
    const std::optional<QString> next = actor.nextAddressPartOffsetBy(1);
    if (isMuteOrSolo(key)) {
        if (next != text("clear")) {
            return kTovraOSCReplyStatusError;
        }
        key == text("mute") ? setMuteChannels(std::nullopt) : setSoloChannels(std::nullopt);
        return kTovraOSCReplyStatusOK;
    }
    if (key == text("reset")) {
        reset();
        return kTovraOSCReplyStatusOK;
    }
    if (key == text("routing")) {
        if (next != text("reset")) {
            return kTovraOSCReplyStatusError;
        }
        resetZone(text("routing"));
        return kTovraOSCReplyStatusOK;
    }
    return kTovraOSCReplyStatusError;
}

// ---------------------------------------------------------------- OSC forms

QVariantList AudioOutputPatch::channelsForOSC(const std::optional<Channels>& channels)
{
    // An unset set and an empty one both give an empty list. The cast picks one QVariant
    // constructor; a std::uint64_t would be ambiguous on platforms where it is unsigned long.
    QVariantList list;
    if (channels) {
        for (const std::uint64_t channel : *channels) {
            list.append(qulonglong(channel));
        }
    }
    return list;
}

QVariantMap AudioOutputPatch::dictionaryForOSC() const
{
    // The base entries come first, so an entry inserted below replaces a base entry with the same
    // key.
    QVariantMap dictionary = AudioPatch::dictionaryForOSC();
    dictionary.insert(text("routing"), routingForOSC());
    dictionary.insert(text("cueOutputChannels"), m_cueOutputChannels ? qulonglong(*m_cueOutputChannels) : qulonglong(0));
    dictionary.insert(text("muteChannels"), muteChannelsForOSC());
    dictionary.insert(text("soloChannels"), soloChannelsForOSC());
    return dictionary;
}

// Lists the cue output rows that reach at least one device output. The crosspoint and the output's
// own level in row 0 must both be non-zero: row 2 with 0.5 in column 3 does not count through that
// column while row 0 has 0 there.
QVariantList AudioOutputPatch::routingForOSC() const
{
    QVariantList routed;
    // prepareMatrices comes last, so the matrices are left alone without a device, and still runs
    // before the first volume is read.
    if (device() == nullptr || m_liveLevels == nullptr || !prepareMatrices()) {
        return routed;
    }
    const std::uint64_t columns = maxOut();
    for (std::uint64_t r = 1; r <= maxIn(); ++r) {
        for (std::uint64_t c = 1; c <= columns; ++c) {
            if (m_liveLevels->volumeAtRow(0, c) != 0 && m_liveLevels->volumeAtRow(r, c) != 0) {
                routed.append(qulonglong(r));
                // One audible output is enough, and stopping here keeps a row from being listed
                // twice.
                break;
            }
        }
    }
    return routed;
}

// The mute and solo lists are read-only as OSC methods but can be set through a dictionary.
// Routing is not listed because it is computed from the levels.
QStringList AudioOutputPatch::oscSettableKeys() const
{
    return {text("uniqueID"), text("name"), text("cueOutputChannels"), text("muteChannels"), text("soloChannels")};
}

bool AudioOutputPatch::updatePropertiesWithOSCDictionary(const QVariantMap& dictionary, double minVolumeDb)
{
    QVariantMap rest = dictionary;
    // Routing is dropped without an error, so a dictionary made by dictionaryForOSC() can be sent
    // back as it is.
    rest.remove(text("routing"));
    // The unique ID is identity: a dictionary may name it, never change it.
    if (rest.contains(text("uniqueID")) && rest.value(text("uniqueID")).toString() != uniqueID()) {
        TLog::error(QStringLiteral("ERROR: undefined key in %1")
                        .arg(QStringLiteral("%1: %2 '%3'").arg(recordClassName(), text("setValue:forUndefinedKey"), text("uniqueID"))));
        // Just this entry is dropped and the rest is still applied, so a wrong ID does not by
        // itself make the result false.
        rest.remove(text("uniqueID"));
    }
    // "name" in this form is the menu name, which is not the patch's own name unless it
    // names no device: it is applied only as a string.
    if (rest.contains(text("name")) && rest.value(text("name")).typeId() != QMetaType::QString) {
        rest.remove(text("name"));
    }
    return AudioPatch::updatePropertiesWithOSCDictionary(rest, minVolumeDb);
}

// ---------------------------------------------------------------- channel patterns

QStringList AudioOutputPatch::cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    const std::uint64_t last = maxIn();
    QVariantMap names;
    for (auto it = m_cueOutputNames.cbegin(); it != m_cueOutputNames.cend(); ++it) {
        const std::uint64_t number = it.key().toULongLong();
        // Names can be stored for channels beyond the current count. With 8 cue outputs, a name
        // kept for channel 12 is left out, so a pattern cannot match a channel that is not there.
        if (number >= channelStart && number <= last) {
            names.insert(it.key(), it.value());
        }
    }
    return channelNumbersMatchingOSCPattern(pattern, channelNumberStringsFrom(channelStart, last), names);
}

QStringList AudioOutputPatch::deviceOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    // The cap agrees with the setter, which refuses channels above maxCueOutputs.
    const std::uint64_t last = std::min<std::uint64_t>(deviceOutputChannels(), maxCueOutputs);
    // "main" names channel 0 and is offered just when the range starts there, so it can serve as a
    // level output but not as a mute or solo channel.
    const QVariantMap names = channelStart == 0 ? QVariantMap{{text("0"), text("main")}} : QVariantMap();
    return channelNumbersMatchingOSCPattern(pattern, channelNumberStringsFrom(channelStart, last), names);
}

// Builds actors for a handler passed in by the caller, with this patch supplying just the channel
// numbers and names. An address without a channel part gives an empty list.
QList<TovraOSCActorPtr> AudioOutputPatch::cueOutputChannelActorsForMethod(const TovraOSCMethodPtr& method,
                                                                          const TovraOSCMethodParams& params,
                                                                          const TovraOSCHandlerPtr& target,
                                                                          std::uint64_t channelStart) const
{
    qsizetype index = params.keyIndex() + 1;
    // The word "channel" may stand between key and pattern. Stepping over it makes key/channel/3
    // and key/3 select the same channel, and the word stays in the copied address.
    if (params.addressPartAtIndex(index) == text("channel")) {
        ++index;
    }
    const std::optional<QString> part = params.addressPartAtIndex(index);
    QList<TovraOSCActorPtr> actors;
    if (!part) {
        return actors;
    }
    for (const QString& match : cueOutputChannelsMatchingOSCPattern(*part, channelStart)) {
        TovraOSCMethodParams copy = params;
        copy.replaceAddressPartAtIndex(index, match);
        actors.append(TovraOSCActor::actorWithMethod(method, copy, target));
    }
    return actors;
}

// Works like the cue output form but matches the device's outputs and expects the pattern directly
// after the key. The caller chooses whether channel 0 takes part through channelStart.
QList<TovraOSCActorPtr> AudioOutputPatch::deviceOutputChannelActorsForMethod(const TovraOSCMethodPtr& method,
                                                                             const TovraOSCMethodParams& params,
                                                                             const TovraOSCHandlerPtr& target,
                                                                             std::uint64_t channelStart) const
{
    const qsizetype index = params.keyIndex() + 1;
    const std::optional<QString> part = params.addressPartAtIndex(index);
    QList<TovraOSCActorPtr> actors;
    if (!part) {
        return actors;
    }
    for (const QString& match : deviceOutputChannelsMatchingOSCPattern(*part, channelStart)) {
        TovraOSCMethodParams copy = params;
        copy.replaceAddressPartAtIndex(index, match);
        actors.append(TovraOSCActor::actorWithMethod(method, copy, target));
    }
    return actors;
}
