/*
 * Makes the timecode cue's patches, output type, frame rate, LTC channel and start and end times
 * readable and settable over OSC. A static table declares the keys, oscValueForActor answers
 * reads, and setOscValueForActor checks the argument before it calls the cue's ordinary setters.
 * The script accessors send their values through the same path, so both routes keep the same
 * rules. Patch numbers and channels count from 1 on the outside with 0 for none, while the cue
 * stores patch IDs and a channel counted from 0.
 */
#include "timecode/TimecodeCue.h"

#include "cues/CueOSCSupport.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"

namespace {

const QString audioOutputPatchNamespace = QStringLiteral("audioOutputPatch");
const QString midiPatchNameKey = QStringLiteral("midiPatchName");
const QString midiPatchNumberKey = QStringLiteral("midiPatchNumber");
const QString midiPatchIDKey = QStringLiteral("midiPatchID");
const QString audioPatchNameKey = QStringLiteral("audioOutputPatchName");
const QString audioPatchNumberKey = QStringLiteral("audioOutputPatchNumber");
const QString audioPatchIDKey = QStringLiteral("audioOutputPatchID");
const QString outputTypeKey = QStringLiteral("outputType");
const QString framerateKey = QStringLiteral("framerate");
const QString ltcChannelKey = QStringLiteral("ltcChannel");
const QString startTimeKey = QStringLiteral("startTime");
const QString endTimeKey = QStringLiteral("endTime");
const QString noneName = QStringLiteral("none");

// Without patches for the workspace the list is empty, so no name or ID matches and 0 is the only
// patch number that can be set.
QList<TimecodeCuePatch> patchList(const TimecodeCue& cue, bool midi)
{
    const std::shared_ptr<TimecodeCuePatches> all = cue.workspacePatches();
    if (!all) {
        return {};
    }
    return midi ? all->midiPatches() : all->audioOutputPatches();
}

// The first argument when it is text; names and IDs take nothing else.
std::optional<QString> textArgument(const TovraOSCActor& actor)
{
    const QVariantList& args = actor.params().args();
    // The type is compared exactly because toString would also turn a number into text, and 3
    // would then be looked up as a patch named "3".
    if (args.isEmpty() || args.first().metaType() != QMetaType::fromType<QString>()) {
        return std::nullopt;
    }
    return args.first().toString();
}

// The integer a numeric set asks for: the argument, or the current value moved by it.
// None refuses the set.
std::optional<std::int64_t> requestedInteger(TimecodeCue& cue, const TovraOSCActor& actor, const QString& key,
                                             TovraOSCRelativeSetter kind, std::int64_t minValue, std::int64_t maxValue)
{
    const QString& change = actor.changeType();
    // A plain set with a further address part is refused, so that a part which yields no change
    // type is not dropped and the argument stored as an absolute value.
    if (change.isNull() && actor.nextAddressPartOffsetBy(1).has_value()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> sent = actor.params().integerArgAtIndex(0);
    if (!sent) {
        CueOSC::logInvalidArguments(actor);
        return std::nullopt;
    }
    // An absolute value is returned without a range check, even for enumerated keys, so each
    // caller has to check the result itself.
    if (change.isNull()) {
        return sent;
    }
    // The current value must be in remote units, as the result is. A stored channel 3 reads as 4;
    // a change that adds 2 gives 6, which the caller stores as 5.
    const std::optional<int> current = CueValue::toInt(CueOSC::currentValue(cue, key));
    if (!current) {
        return std::nullopt;
    }
    std::int64_t value = *current;
    // Only the enumerated kind uses minValue and maxValue. Numeric callers pass 0 for both and
    // test the range afterwards, so a relative change that leaves the range is refused there and
    // not clamped.
    const bool applied = kind == TovraOSCRelativeSetter::Enumerated
                             ? TovraOSCActor::applyRelativeChangeWithRollover(change, *sent, minValue, maxValue, &value)
                             : TovraOSCActor::applyRelativeChange(change, *sent, &value);
    if (!applied) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Built once, at the first call, on top of the base cue's table. A key added here also needs a
// branch in oscValueForActor and in setOscValueForActor, or it falls through to Cue. The namespace
// entry is the exception, since oscActorsForMethod passes it on to the patch.
const TovraOSCMethodTable& TimecodeCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    using Relative = TovraOSCRelativeSetter;
    // The relative kind given for a numeric key has to agree with the one setOscValueForActor
    // passes to requestedInteger for that key; text keys use None.
    auto readWrite = [](const QString& key, Relative relative, const char* notes = nullptr) {
        return M::methodWithKey(key, Type::ReadWrite, Access::Edit,
                                {.supportsInternalQuery = true,
                                 .relativeSetter = relative,
                                 .notes = notes != nullptr ? QString::fromUtf8(notes) : QString()});
    };
    static const TovraOSCMethodTable table(
        &Cue::classOscMethods(),
        {
            M::namespaceWithKey(audioOutputPatchNamespace),
            readWrite(midiPatchNameKey, Relative::None, R"(gets/sets the MTC MIDI patch by name. "none" means "unpatched".)"),
            readWrite(midiPatchNumberKey, Relative::Numeric,
                      R"(gets/sets the MTC MIDI patch by number (1-indexed). 0 means "unpatched".)"),
            readWrite(midiPatchIDKey, Relative::None, R"(Empty string or "none" means "unpatched")"),
            readWrite(audioPatchNameKey, Relative::None,
                      R"(gets/sets the LTC audio output patch by name. "none" means "unpatched".)"),
            readWrite(audioPatchNumberKey, Relative::Numeric,
                      R"(gets/sets the LTC audio output patch by number (1-indexed). 0 means "unpatched".)"),
            readWrite(audioPatchIDKey, Relative::None, R"(Empty string or "none" means "unpatched")"),
            readWrite(outputTypeKey, Relative::Enumerated),
            readWrite(framerateKey, Relative::Enumerated),
            readWrite(ltcChannelKey, Relative::Numeric, R"(Cue output number. 0 means "no channel".)"),
            readWrite(startTimeKey, Relative::None),
            readWrite(endTimeKey, Relative::None),
        });
    return table;
}

QList<TovraOSCActorPtr> TimecodeCue::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                        const TovraOSCHandlerPtr& self)
{
    if (method != nullptr && method->key() == audioOutputPatchNamespace) {
        // Steps past the namespace part so that the patch resolves the next address part as its
        // own key. params belongs to the caller, so the step stays in effect even when no patch is
        // found and the list returned is empty.
        params.setKeyIndex(params.keyIndex() + 1);
        const std::shared_ptr<TimecodeCuePatches> all = workspacePatches();
        const std::shared_ptr<TovraOSCHandler> target = all ? all->audioOutputPatchOscTarget(m_audioOutputPatchID) : nullptr;
        if (!target) {
            return {};
        }
        return TovraOSCActor::oscActorsFromTarget(target, params);
    }
    return Cue::oscActorsForMethod(method, params, self);
}

QVariant TimecodeCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    const bool midi = key == midiPatchNameKey || key == midiPatchNumberKey;
    if (key == midiPatchNameKey || key == audioPatchNameKey) {
        const std::optional<TimecodeCuePatch> patch = midi ? midiPatch() : audioOutputPatch();
        // "none" is the answer both for an empty ID and for an ID that no present patch has.
        // Reading the ID key tells the two apart, as it returns the stored text.
        return patch ? patch->name : noneName;
    }
    if (key == midiPatchNumberKey || key == audioPatchNumberKey) {
        const QString id = midi ? m_midiPatchID : m_audioOutputPatchID;
        const QList<TimecodeCuePatch> list = patchList(*this, midi);
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).uniqueID == id) {
                // The number is only a position: the patch at index 2 reads as 3, and its number
                // changes when the list is reordered although the stored ID does not.
                return static_cast<qlonglong>(i + 1);
            }
        }
        return 0;
    }
    if (key == midiPatchIDKey) {
        return m_midiPatchID;
    }
    if (key == audioPatchIDKey) {
        return m_audioOutputPatchID;
    }
    if (key == outputTypeKey) {
        return m_outputType;
    }
    if (key == framerateKey) {
        // The cue keeps a frame-rate index while remote control speaks in codes, so reads convert
        // here and sets convert back through orvFramerateIndexFromFramerate.
        return framerateFromOrvFramerateIndex(smpteFormat());
    }
    if (key == ltcChannelKey) {
        // The stored -1 for no channel reads as 0, and the first channel, stored as 0, reads as 1.
        return m_ltcChannel + 1;
    }
    if (key == startTimeKey) {
        return timecodeStartTime();
    }
    if (key == endTimeKey) {
        return timecodeEndTime();
    }
    return Cue::oscValueForActor(actor);
}

bool TimecodeCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    if (key == midiPatchNameKey || key == audioPatchNameKey || key == midiPatchIDKey || key == audioPatchIDKey) {
        const bool midi = key == midiPatchNameKey || key == midiPatchIDKey;
        const bool byName = key == midiPatchNameKey || key == audioPatchNameKey;
        const std::optional<QString> text = textArgument(actor);
        if (!text) {
            return false;
        }
        auto setID = [this, midi](const QString& id) { midi ? setMidiPatchID(id) : setAudioOutputPatchID(id); };
        // Tested before the lookup, so "none" and empty text unpatch whatever the list holds, for
        // names and IDs alike.
        if (text->isEmpty() || *text == noneName) {
            setID(QString(QLatin1String("")));
            return true;
        }
        for (const TimecodeCuePatch& patch : patchList(*this, midi)) {
            // The ID is stored even when the patch was named, so the link does not depend on the
            // name afterwards. If two patches share a name the first one wins, and text that
            // matches no patch is refused with the present patch kept.
            if ((byName ? patch.name : patch.uniqueID) == *text) {
                setID(patch.uniqueID);
                return true;
            }
        }
        return false;
    }
    if (key == midiPatchNumberKey || key == audioPatchNumberKey) {
        const bool midi = key == midiPatchNumberKey;
        const std::optional<std::int64_t> number = requestedInteger(*this, actor, key, TovraOSCRelativeSetter::Numeric, 0, 0);
        const QList<TimecodeCuePatch> list = patchList(*this, midi);
        // With three patches, 0 unpatches, 3 picks index 2 and 4 is refused. The upper bound also
        // keeps list.at within the list.
        if (!number || *number < 0 || *number > list.size()) {
            return false;
        }
        const QString id = *number == 0 ? QString(QLatin1String("")) : list.at(*number - 1).uniqueID;
        midi ? setMidiPatchID(id) : setAudioOutputPatchID(id);
        return true;
    }
    if (key == ltcChannelKey) {
        const std::optional<std::int64_t> channel = requestedInteger(*this, actor, key, TovraOSCRelativeSetter::Numeric, 0, 0);
        // The range 0 to 128 maps to the stored -1 to 127. It is tested on the 64-bit value,
        // before the cast to int could cut a large number down to one that looks valid.
        if (!channel || *channel < 0 || *channel > 128) {
            return false;
        }
        setLtcChannel(static_cast<int>(*channel - 1));
        // The setter returns nothing, so the field is read back to tell whether the value was
        // taken.
        return m_ltcChannel == *channel - 1;
    }
    if (key == outputTypeKey) {
        const std::optional<std::int64_t> type = requestedInteger(*this, actor, key, TovraOSCRelativeSetter::Enumerated, 0, 1);
        // Needed for absolute sets, which requestedInteger passes on unchecked.
        if (!type || (*type != outputTypeMTC && *type != outputTypeLTC)) {
            return false;
        }
        setOutputType(static_cast<int>(*type));
        return m_outputType == *type;
    }
    if (key == framerateKey) {
        const std::optional<std::int64_t> code = requestedInteger(*this, actor, key, TovraOSCRelativeSetter::Enumerated, 0, 7);
        // A refused argument and a code outside 0 to 7 both end up as -1, so the one test below
        // covers them.
        const int index = code ? orvFramerateIndexFromFramerate(*code) : -1;
        if (index < 0) {
            return false;
        }
        setSmpteFormat(index);
        return smpteFormat() == index;
    }
    // The end is turned into a duration measured from the present start, so a sender that changes
    // both should set the start first. A missing argument is handed on as empty text.
    if (key == startTimeKey || key == endTimeKey) {
        const QString text = actor.params().stringForArgAtIndex(0, false).value_or(QString());
        if (key == startTimeKey) {
            setTimecodeStartTime(text);
            return true;
        }
        // An end before the start is refused rather than making the cue endless.
        return setTimecodeEndTime(text);
    }
    return Cue::setOscValueForActor(actor);
}

// --- Scripting -----------------------------------------------------------------------------

QVariant TimecodeCue::scriptGet(const QString& key)
{
    // shared_from_this needs the cue to be owned by a shared_ptr already, so the script accessors
    // built on this must not be called from the constructor or destructor.
    return TovraOSCMethodParams::paramsWithKey(key).valueForFirstActorInTarget(shared_from_this());
}

void TimecodeCue::scriptSet(const QString& key, const QVariant& value)
{
    TovraOSCMethodParams params = TovraOSCMethodParams::paramsWithKey(key);
    // The value becomes the single argument of an ordinary OSC set and meets the same checks.
    // Nothing is reported back to the caller, so a script sees a refusal only by reading the value
    // again.
    params.setArgs({value});
    params.setValueForFirstActorInTarget(shared_from_this());
}

QString TimecodeCue::scriptMidiPatchName() { return scriptGet(midiPatchNameKey).toString(); }
// A null name would unpatch as empty text too; it is spelled out as the word that reads return for
// no patch.
void TimecodeCue::setScriptMidiPatchName(const QString& name) { scriptSet(midiPatchNameKey, name.isNull() ? noneName : name); }
std::int64_t TimecodeCue::scriptMidiPatchNumber() { return scriptGet(midiPatchNumberKey).toLongLong(); }
void TimecodeCue::setScriptMidiPatchNumber(std::optional<std::int64_t> number)
{
    // A missing number becomes 0, which unpatches. The cast is there because std::int64_t is long
    // on some platforms, and QVariant has no constructor of its own for that type.
    scriptSet(midiPatchNumberKey, static_cast<qlonglong>(number.value_or(0)));
}
QString TimecodeCue::scriptMidiPatchID() { return scriptGet(midiPatchIDKey).toString(); }
void TimecodeCue::setScriptMidiPatchID(const QString& uniqueID)
{
    scriptSet(midiPatchIDKey, uniqueID.isNull() || uniqueID == noneName ? QString(QLatin1String("")) : uniqueID);
}
QString TimecodeCue::scriptAudioOutputPatchName() { return scriptGet(audioPatchNameKey).toString(); }
void TimecodeCue::setScriptAudioOutputPatchName(const QString& name)
{
    scriptSet(audioPatchNameKey, name.isNull() ? noneName : name);
}
std::int64_t TimecodeCue::scriptAudioOutputPatchNumber() { return scriptGet(audioPatchNumberKey).toLongLong(); }
void TimecodeCue::setScriptAudioOutputPatchNumber(std::optional<std::int64_t> number)
{
    scriptSet(audioPatchNumberKey, static_cast<qlonglong>(number.value_or(0)));
}
QString TimecodeCue::scriptAudioOutputPatchID() { return scriptGet(audioPatchIDKey).toString(); }
void TimecodeCue::setScriptAudioOutputPatchID(const QString& uniqueID)
{
    // Null and "none" both become the empty ID. Other text still has to match a present patch in
    // setOscValueForActor, so an unknown ID leaves the cue's patch as it was.
    scriptSet(audioPatchIDKey, uniqueID.isNull() || uniqueID == noneName ? QString(QLatin1String("")) : uniqueID);
}
