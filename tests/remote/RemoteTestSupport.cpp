/*
 * Implements cue-like classes that answer OSC requests, so tests can see which handler ran and
 * with what. A method table describes the keys; the get, set and action handlers receive an actor,
 * note the call in a list and then read or change a state object. Changes made through store also
 * go to the state controller, if there is one, which lets tests observe undo grouping. The group
 * cue chains its table to the cue's and hands what it does not answer itself to the base class.
 */
#include "RemoteTestSupport.h"

namespace remotetest {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Level = RemoteAccessLevel;

const TovraOSCMethodTable& FakeCue::classOscMethods()
{
    // Built on the first call and kept for the rest of the program, so references to it stay
    // valid. The null first argument means there is no parent table. The entries differ in their
    // options so that a test can pick a key by feature: "preWait" takes numeric relative changes,
    // "mode" enumerated ones, "load" supports undo. Designated initializers must follow the
    // declaration order of the options, and omitted ones keep their defaults.
    static const TovraOSCMethodTable table(
        nullptr,
        {
            M::methodWithKey(QStringLiteral("name"), Type::ReadWrite, Level::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(QStringLiteral("number"), Type::ReadWrite, Level::Edit, {.transitionalStateKeys = {QStringLiteral("number")}}),
            M::methodWithKey(QStringLiteral("uniqueID"), Type::ReadOnly, Level::View, {.supportsInternalQuery = true}),
            M::methodWithKey(QStringLiteral("flagged"), Type::ReadWrite, Level::Edit),
            M::methodWithKey(QStringLiteral("preWait"), Type::ReadWrite, Level::Edit, {.relativeSetter = TovraOSCRelativeSetter::Numeric}),
            M::methodWithKey(QStringLiteral("mode"), Type::ReadWrite, Level::Edit, {.relativeSetter = TovraOSCRelativeSetter::Enumerated}),
            M::methodWithKey(QStringLiteral("level"), Type::ReadWrite, Level::Edit,
                             {.liveAccessRequired = Level::Edit, .supportsInternalQuery = true, .relativeSetter = TovraOSCRelativeSetter::Numeric}),
            M::methodWithKey(QStringLiteral("rate"), Type::ReadWrite, Level::Edit, {.liveAccessRequired = Level::None}),
            M::methodWithKey(QStringLiteral("armed"), Type::ReadWrite, Level::Control),
            M::methodWithKey(QStringLiteral("start"), Type::Action, Level::Control),
            M::methodWithKey(QStringLiteral("load"), Type::Action, Level::Control, {.supportsUndo = true}),
            M::methodWithKey(QStringLiteral("broken"), Type::Action, Level::Control),
            M::methodWithKey(QStringLiteral("cueTargetId"), Type::ReadWrite, Level::Edit,
                             {.notes = QStringLiteral("Use /cueTargetID instead."), .deprecatedBuildNumber = 5000}),
            M::methodWithKey(QStringLiteral("cueTargetID"), Type::ReadWrite, Level::Edit),
            M::selectorWithKey(QStringLiteral("any")),
            M::namespaceWithKey(QStringLiteral("playlist"),
                                M::dictionaryFromMethodsArray({
                                    M::methodWithKey(QStringLiteral("next"), Type::Action, Level::Control),
                                    M::namespaceWithKey(QStringLiteral("crossfade"),
                                                        M::dictionaryFromMethodsArray({M::methodWithKey(
                                                            QStringLiteral("duration"), Type::ReadWrite, Level::Edit,
                                                            {.relativeSetter = TovraOSCRelativeSetter::Numeric})})),
                                })),
        });
    return table;
}

TovraOSCMethodParams FakeCue::conformedOscParameters(TovraOSCMethodParams params)
{
    // The deprecated spelling is answered as the current one, with a warning.
    if (params.addressPartAtIndex(params.keyIndex()) == QStringLiteral("cueTargetId")) {
        // The warning is filled from the table entry of the old spelling. The build passed, 5011,
        // is later than that entry's deprecatedBuildNumber of 5000.
        params.populateDeprecated(oscMethods().find(QStringLiteral("cueTargetId")).get(), 5011);
        params.replaceAddressPartAtIndex(params.keyIndex(), QStringLiteral("cueTargetID"));
    }
    return params;
}

// Takes the snapshot before the handler changes anything, so the flags describe the state in which
// the handler was called. The key comes from the effective method, so a nested address such as
// playlist/next is noted as "next".
HandlerCall FakeCue::record(const QString& kind, const TovraOSCActor& actor)
{
    HandlerCall call;
    call.kind = kind;
    call.key = actor.effectiveMethod()->key();
    call.args = actor.params().args();
    call.changeType = actor.changeType();
    call.live = actor.params().live();
    // Without a controller both undo flags keep their default, false. The collection looked up is
    // "cues" by name, whatever undoCollection has been set to.
    if (m_controller != nullptr) {
        const StateCollectionPtr collection = m_controller->getCollectionNamed(QStringLiteral("cues"));
        call.insideUndoGroup = collection != nullptr && !collection->groupUndoByEvent();
        // Deferral is asked for this key on this object, so another cue's deferred changes do not
        // show here.
        call.deferred = collection != nullptr && collection->shouldIgnoreChangesToStateKey(call.key, m_state->uniqueID());
    }
    calls.push_back(call);
    return call;
}

void FakeCue::store(const QString& key, const QVariant& value)
{
    // The source is changed first, because the controller is handed the key and the source and not
    // the new value.
    m_state->set(key, value);
    if (m_controller != nullptr) {
        m_controller->updateValueForKey(key, m_state.get());
    }
}

QVariant FakeCue::oscValueForActor(const TovraOSCActor& actor)
{
    const HandlerCall call = record(QStringLiteral("get"), actor);
    // The ID is a property of the state object and not one of its keyed values, so it is read
    // separately.
    if (call.key == QStringLiteral("uniqueID")) {
        return m_state->uniqueID();
    }
    return m_state->get(call.key);
}

// Picks the conversion by key and then by the method's options. A false result means the argument
// was refused, and nothing has been stored in that case.
bool FakeCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const HandlerCall call = record(QStringLiteral("set"), actor);
    const TovraOSCMethodParams& params = actor.params();
    if (call.key == QStringLiteral("flagged")) {
        // value(0) gives an invalid variant when there are no arguments, where indexing would
        // assert. The current value is passed along, and the lambda stores the flag the helper
        // settles on.
        return TovraOSCActor::setBooleanWithArgument(params.args().value(0), m_state->get(call.key).toBool(), [&](bool flagged) {
            store(call.key, flagged);
            return true;
        });
    }
    if (call.key == QStringLiteral("mode")) {
        const std::optional<std::int64_t> delta = params.integerArgAtIndex(0);
        std::int64_t mode = m_state->get(call.key).toLongLong();
        if (!delta) {
            return false;
        }
        // A null change type means a plain set, so the number is the new mode. Otherwise it is a
        // step applied to the stored mode with limits 0 and 2.
        if (!call.changeType.isNull()) {
            if (!TovraOSCActor::applyRelativeChangeWithRollover(call.changeType, *delta, 0, 2, &mode)) {
                return false;
            }
        } else {
            mode = *delta;
        }
        // std::int64_t is long on some platforms, and QVariant has no constructor for long; the
        // cast picks the qlonglong one.
        store(call.key, static_cast<qlonglong>(mode));
        return true;
    }
    // Covers "preWait", "level" and the nested "duration". "rate" has no relative setter, so it is
    // stored as sent at the end.
    if (actor.effectiveMethod()->relativeSetter() == TovraOSCRelativeSetter::Numeric) {
        // A set without a usable number is refused, whatever else was sent.
        const std::optional<double> number = params.numericArgAtIndex(0);
        if (!number) {
            return false;
        }
        double value = *number;
        if (!call.changeType.isNull()) {
            // For a relative change the sent number is the step, so the value restarts from what
            // is stored before the step is applied.
            value = m_state->get(call.key).toDouble();
            if (!TovraOSCActor::applyRelativeChange(call.changeType, *number, &value)) {
                return false;
            }
        }
        store(call.key, value);
        return true;
    }
    if (actor.nextAddressPartOffsetBy(1)) {
        return false;
    }
    // first() requires a non-empty list, so this path relies on being called with at least one
    // argument.
    store(call.key, params.args().first());
    return true;
}

QVariant FakeCue::performOscActionForActor(const TovraOSCActor& actor)
{
    const HandlerCall call = record(QStringLiteral("action"), actor);
    if (call.key == QStringLiteral("broken")) {
        // An invalid variant stands for an action that produces no result, unlike the status or
        // string returned below.
        return {};
    }
    if (call.key == QStringLiteral("next")) {
        return QStringLiteral("ok");
    }
    if (call.key == QStringLiteral("load")) {
        // Gives the action a real state change, so there is something for the undo collection to
        // record.
        store(QStringLiteral("name"), QStringLiteral("loaded"));
    }
    return kTovraOSCReplyStatusOK;
}

const TovraOSCMethodTable& FakeGroupCue::classOscMethods()
{
    // Calling the parent's function here completes its table first, so it is also destroyed after
    // this one and the pointer stays valid. The local "name" replaces the writable entry of the
    // parent with a read-only one.
    static const TovraOSCMethodTable table(&FakeCue::classOscMethods(),
                                           {
                                               M::methodWithKey(QStringLiteral("name"), Type::ReadOnly, Level::View),
                                               M::methodWithKey(QStringLiteral("children"), Type::ReadOnly, Level::View),
                                           });
    return table;
}

QVariant FakeGroupCue::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.effectiveMethod()->key() == QStringLiteral("children")) {
        // Recorded here because the base handler, which records the other keys, is not reached.
        record(QStringLiteral("get"), actor);
        return QVariantList{QStringLiteral("C2"), QStringLiteral("C3")};
    }
    return FakeCue::oscValueForActor(actor);
}

}  // namespace remotetest
