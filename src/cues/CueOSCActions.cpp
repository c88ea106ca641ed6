/*
 * Carries out the actions a cue can be asked for over OSC, such as loading, starting, pausing,
 * panicking, soloing and answering several gets at once. Cue::performOscActionForActor looks up
 * the method key in a static table of functions; the function found checks its arguments, drives
 * the cue and returns the reply. The JSON queries leave the cue alone and go back through the
 * actor's target, one key path at a time. The go actions end in CueWorkspace::go, which triggers a
 * cue list either plainly or, for an audition, between a pair of notifications.
 */
#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "cues/CueOSCSupport.h"
#include "cues/CueWorkspace.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "timeline/Timeline.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <functional>
#include <optional>

namespace {

// The delay between a remote start and the load of the next cue's sequence.
constexpr double autoLoadNextDelay = 0.15;

// At log level 0 nothing is written, and a malformed JSON request then shows only as the error
// status in its reply.
void logError(const QString& message)
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::error(message);
    }
}

// --- Several gets in one request ----------------------------------------------------------

// The get of one key path ("cartPosition/row") on the target, with arguments; none when
// the target has no such key or answers an error.
QVariant valueForKeyPath(const TovraOSCHandlerPtr& target, const QString& path, const QVariantList& args)
{
    // Each path gets a request of its own instead of the actor's, so it is resolved from the
    // target with its own arguments: "cartPosition/row" becomes the parts "cartPosition" and
    // "row".
    TovraOSCMethodParams params;
    params.setAddressParts(path.split(u'/'));
    params.setArgs(args);
    const QVariant value = params.valueForFirstActorInTarget(target);
    // An error reply can itself be a valid QVariant, so testing validity alone could put the error
    // status into the result map as if it were the key's value.
    if (!value.isValid() || tovraOSCReplyStatusOfValue(value) == TovraOSCReplyStatus::Error) {
        return {};
    }
    return value;
}

// Answers many gets with one map from key path to value. The first argument is JSON text: an array
// of paths or, with withArguments, an object that gives each path its arguments. A path that
// yields nothing is left out of the map and does not fail the request, so an empty array is
// answered with an empty map.
QVariant valuesForKeys(const TovraOSCActor& actor, bool withArguments)
{
    const QString& key = actor.method()->key();
    const QVariantList& args = actor.params().args();
    if (args.isEmpty() || !TovraOSCMethodParams::isKindOfOSCArg(args.first(), TovraOSCArgType::String)) {
        CueOSC::logInvalidArguments(actor);
        return kTovraOSCReplyStatusError;
    }
    const QString text = args.first().toString();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A parsed document may hold an array or an object, and asking it for the wrong one gives an
    // empty container. Without the shape test a wrong request would look like a successful one
    // with no results.
    const bool shaped = parseError.error == QJsonParseError::NoError && (withArguments ? document.isObject() : document.isArray());
    if (!shaped) {
        logError(QStringLiteral("Error: invalid JSON string provided to %1 method: %2 - %3")
                     .arg(key, text, withArguments ? QStringLiteral("must be a dictionary") : QStringLiteral("must be an array")));
        return kTovraOSCReplyStatusError;
    }
    QVariantMap result;
    const auto add = [&](const QString& path, const QVariantList& pathArgs) {
        if (path.isEmpty()) {
            return;
        }
        const QVariant value = valueForKeyPath(actor.target(), path, pathArgs);
        if (value.isValid()) {
            result.insert(path, value);
        }
    };
    if (withArguments) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A single value stands for a list of one argument; null for none.
            const QJsonValue value = it.value();
            // For {"a": [0, 1], "b": 5, "c": null} the gets receive two arguments, one argument
            // and none.
            const QVariantList pathArgs = value.isArray() ? value.toArray().toVariantList()
                : value.isNull()                          ? QVariantList()
                                                          : QVariantList{value.toVariant()};
            add(it.key(), pathArgs);
        }
    } else {
        // Elements that are not texts name no key and are passed over.
        for (const QJsonValue& element : document.array()) {
            if (element.isString()) {
                add(element.toString(), {});
            }
        }
    }
    return result;
}

// --- Loading to a time ---------------------------------------------------------------------

enum class LoadKind { Sequence, Action, File };

// The time a load request asks for; none for a malformed request (logged).
std::optional<double> requestedLoadTime(Cue& cue, const TovraOSCActor& actor, LoadKind kind)
{
    // The number of raw arguments selects the form: none means time 0, one is a time in seconds
    // that may be relative or count back from the end, and three are hours, minutes and seconds.
    // Other counts, such as two, are refused.
    const TovraOSCMethodParams& params = actor.params();
    const QList<double> numbers = params.numericArgs();
    const bool relative = !actor.changeType().isNull();
    switch (params.args().size()) {
    case 0:
        // A change type with no number has no amount to apply, so it is an error and not a load to
        // 0.
        if (relative) {
            CueOSC::logInvalidArguments(actor);
            return std::nullopt;
        }
        return 0.0;
    case 1: {
        if (numbers.isEmpty()) {
            CueOSC::logInvalidArguments(actor);
            return std::nullopt;
        }
        const double sent = numbers.first();
        if (relative) {
            // A relative request starts from the present load time, or from 0 when there is none.
            // Action and file loads take off the pre-wait first: a load time of 7 with a pre-wait
            // of 2 gives a base of 5.
            double base = cue.loadTime().value_or(0.0);
            if (kind != LoadKind::Sequence) {
                // The base cue cannot tell a file time of its own apart from its action time.
                base -= cue.preWait();
            }
            if (!TovraOSCActor::applyRelativeChange(actor.changeType(), sent, &base)) {
                return std::nullopt;
            }
            return base;
        }
        if (sent >= 0.0) {
            return sent;
        }
        // A negative time counts back from an end that depends on the kind: the longest time in
        // the sequence, the action's current duration, or the file's end time where the cue has an
        // editable one. With an end of 30, -5 loads at 25 and -40 is held at 0.
        double end = cue.maxTimeInCueSequence();
        if (kind == LoadKind::Action) {
            end = cue.currentDuration();
        } else if (kind == LoadKind::File) {
            const std::optional<double> endTime = cue.allowsEditingEndTime() ? cue.endTime() : std::nullopt;
            end = endTime.value_or(cue.currentDuration());
        }
        const double time = end + sent;
        // With an endless cue the sum stays infinite and there is no point to count back from, so
        // the load goes to 0.
        return std::isfinite(time) ? std::max(0.0, time) : 0.0;
    }
    case 3: {
        // The case above counted raw arguments, but the reads below index the numeric ones, so
        // those are counted separately before at(2).
        if (numbers.size() < 3) {
            CueOSC::logInvalidArguments(actor);
            return std::nullopt;
        }
        // 1, 2 and 3.5 give 3600 + 120 + 3.5 = 3723.5 seconds.
        const double time = numbers.at(0) * 3600.0 + numbers.at(1) * 60.0 + numbers.at(2);
        if (!std::isfinite(time)) {
            return std::nullopt;
        }
        return time;
    }
    default:
        CueOSC::logInvalidArguments(actor);
        return std::nullopt;
    }
}

QVariant loadAtTime(Cue& cue, const TovraOSCActor& actor, LoadKind kind)
{
    if (actor.changeType().isNull() && actor.nextAddressPartOffsetBy(1).has_value()) {
        return kTovraOSCReplyStatusError;
    }
    // A bare loadAt acts as a plain load. This has to be decided from the arguments, because
    // requestedLoadTime returns 0 both for no argument and for a sent 0, and the sent 0 goes to
    // loadAtAuditioning.
    const bool plainLoad = kind == LoadKind::Sequence && actor.params().args().isEmpty() && actor.changeType().isNull();
    const std::optional<double> time = requestedLoadTime(cue, actor, kind);
    if (!time) {
        return kTovraOSCReplyStatusError;
    }
    if (plainLoad) {
        cue.load();
    } else if (kind == LoadKind::Action) {
        cue.loadActionAt(*time);
    } else if (kind == LoadKind::File) {
        cue.loadFileAt(*time);
    } else {
        cue.loadAtAuditioning(*time, false);
    }
    return kTovraOSCReplyStatusOK;
}

// --- Starting ----------------------------------------------------------------------------------

QVariant goCue(Cue& cue, bool auditioning)
{
    // A go belongs to a cue list. A list is triggered itself, a cue inside a list is started by
    // way of that list, and the root and carts are refused.
    if (cue.isRoot() || cue.isCueCart()) {
        return kTovraOSCReplyStatusError;
    }
    CueWorkspace* workspace = cue.workspace();
    if (cue.isCueList()) {
        if (workspace != nullptr) {
            workspace->go(cue.shared_from_this(), auditioning, Cue::oscTriggerSource);
        }
        return kTovraOSCReplyStatusOK;
    }
    const CuePtr list = cue.parentList();
    if (const auto container = std::dynamic_pointer_cast<CueContainer>(list)) {
        // The position must be set before the go: the list is what gets triggered, and the call to
        // go does not say which cue was asked for.
        container->setPlaybackPosition(cue.shared_from_this());
        if (workspace != nullptr) {
            workspace->go(list, auditioning, Cue::oscTriggerSource);
        }
    }
    return kTovraOSCReplyStatusOK;
}

QVariant startCue(Cue& cue)
{
    if (OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("trigger via osc start: %1").arg(cue.description()));
    }
    // Set ahead of the trigger so that the flag is already in place while the trigger runs.
    cue.setRecordWhenTriggered(true);
    cue.trigger(Cue::oscTriggerSource);
    return kTovraOSCReplyStatusOK;
}

QVariant startAndAutoloadNext(Cue& cue)
{
    // Taken before the trigger, so nothing the trigger changes can affect which cue gets loaded.
    // It is null when no cue follows, and then only the trigger happens.
    const CuePtr next = Cue::nextPlaybackPositionAfter(cue.shared_from_this());
    cue.trigger(Cue::oscTriggerSource);
    if (!cue.isCueList() && next) {
        next->autoLoadSequenceAfterDelay(autoLoadNextDelay, false);
    }
    return kTovraOSCReplyStatusOK;
}

// --- Panic and solo ------------------------------------------------------------------------------

QVariant panicInTime(Cue& cue, const TovraOSCActor& actor)
{
    // Without an argument the cue's plain panic is used. An argument that is not a number is an
    // error and does not fall back to that plain panic.
    if (actor.params().args().isEmpty()) {
        cue.panic();
        return kTovraOSCReplyStatusOK;
    }
    const std::optional<double> seconds = actor.params().numericArgAtIndex(0);
    if (!seconds) {
        CueOSC::logInvalidArguments(actor);
        return kTovraOSCReplyStatusError;
    }
    cue.panicInTime(*seconds);
    return kTovraOSCReplyStatusOK;
}

QVariant soloCueInTime(Cue& cue, const TovraOSCActor& actor)
{
    // The parent list does the soloing and is told which cue to solo, so a cue without a
    // containing list answers an error. Unlike panicInTime, there is no default duration.
    const auto list = std::dynamic_pointer_cast<CueContainer>(cue.parentList());
    if (!list) {
        return kTovraOSCReplyStatusError;
    }
    const std::optional<double> seconds = actor.params().numericArgAtIndex(0);
    if (!seconds) {
        CueOSC::logInvalidArguments(actor, QStringLiteral("(A numeric duration argument is required.)"));
        return kTovraOSCReplyStatusError;
    }
    list->soloCue(cue.shared_from_this(), *seconds);
    return kTovraOSCReplyStatusOK;
}

using OscAction = std::function<QVariant(Cue&, const TovraOSCActor&)>;

// The table is built on the first call and the same object is returned from then on. The lookup in
// performOscActionForActor depends on this, since it compares iterators obtained from separate
// calls.
const QHash<QString, OscAction>& oscActions()
{
    static const QHash<QString, OscAction> actions = [] {
        QHash<QString, OscAction> a;
        // Wraps an action that takes no arguments: anything sent along is ignored and the reply is
        // OK. The stored function copies the pointer act, because it outlives this builder, and a
        // lambda passed in must capture nothing to convert to that pointer.
        const auto plain = [&a](const char* key, void (*act)(Cue&)) {
            a.insert(QString::fromLatin1(key), [act](Cue& cue, const TovraOSCActor&) {
                act(cue);
                return kTovraOSCReplyStatusOK;
            });
        };
        plain("load", [](Cue& cue) { cue.load(); });
        plain("loadAndSetPlayhead", [](Cue& cue) { cue.loadAndSetPlayhead(); });
        plain("preview", [](Cue& cue) { cue.preview(); });
        plain("auditionPreview", [](Cue& cue) { cue.auditionPreview(); });
        plain("pause", [](Cue& cue) { cue.pause(); });
        plain("hardPause", [](Cue& cue) { cue.hardPause(); });
        plain("resume", [](Cue& cue) { cue.resume(); });
        // Running is asked first: a cue resumed during its pre-wait still reads paused
        // until its action starts, and must pause again. A paused cue whose type reports
        // its held action as running has no running token, and resumes.
        plain("togglePause", [](Cue& cue) {
            const bool paused = cue.isPaused();
            // A cue that is neither running nor paused is left alone, and the reply is still OK.
            if (cue.isRunning() && !(paused && cue.runningToken().isEmpty())) {
                cue.pause();
            } else if (paused) {
                cue.resume();
            }
        });
        plain("stop", [](Cue& cue) { cue.stop(); });
        plain("hardStop", [](Cue& cue) { cue.hardStop(); });
        plain("reset", [](Cue& cue) { cue.reset(); });
        plain("panic", [](Cue& cue) { cue.panic(); });
        plain("captureTimecode", [](Cue& cue) { cue.captureTimecode(); });

        a.insert(QStringLiteral("valuesForKeys"), [](Cue&, const TovraOSCActor& actor) { return valuesForKeys(actor, false); });
        a.insert(QStringLiteral("valuesForKeysWithArguments"),
                 [](Cue&, const TovraOSCActor& actor) { return valuesForKeys(actor, true); });
        a.insert(QStringLiteral("start"), [](Cue& cue, const TovraOSCActor&) { return startCue(cue); });
        a.insert(QStringLiteral("startAndAutoloadNext"), [](Cue& cue, const TovraOSCActor&) { return startAndAutoloadNext(cue); });
        a.insert(QStringLiteral("go"), [](Cue& cue, const TovraOSCActor&) { return goCue(cue, false); });
        a.insert(QStringLiteral("auditionGo"), [](Cue& cue, const TovraOSCActor&) { return goCue(cue, true); });
        a.insert(QStringLiteral("panicInTime"), panicInTime);
        a.insert(QStringLiteral("soloCueInTime"), soloCueInTime);
        a.insert(QStringLiteral("loadAt"), [](Cue& cue, const TovraOSCActor& actor) { return loadAtTime(cue, actor, LoadKind::Sequence); });
        a.insert(QStringLiteral("loadActionAt"),
                 [](Cue& cue, const TovraOSCActor& actor) { return loadAtTime(cue, actor, LoadKind::Action); });
        a.insert(QStringLiteral("loadFileAt"), [](Cue& cue, const TovraOSCActor& actor) { return loadAtTime(cue, actor, LoadKind::File); });
        return a;
    }();
    return actions;
}

}  // namespace

// Entry point for remote actions. The reply is a status or, for the JSON queries, the map of
// values; a missing method or an unknown key gives an error and runs nothing.
QVariant Cue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const auto action = oscActions().constFind(actor.method()->key());
    if (action == oscActions().constEnd()) {
        return kTovraOSCReplyStatusError;
    }
    return (*action)(*this, actor);
}

void CueWorkspace::go(const std::shared_ptr<Cue>& cueList, bool auditioning, unsigned source)
{
    if (!cueList) {
        return;
    }
    if (!auditioning) {
        cueList->trigger(source);
        return;
    }
    // The audition time is read once, with the auditioning option, and handed to the trigger. The
    // two posts must enclose the trigger, so an early return added between them would leave the
    // start without its stop.
    const TimelineTime time = Timeline::currentTimeOfTimeline(Cue::applicationTimeline(), {{QStringLiteral("auditioning"), true}});
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    center.post(QStringLiteral("TovraStartSyncedActions"), notificationObject());
    cueList->trigger(time, source);
    center.post(QStringLiteral("TovraStopSyncedActions"), notificationObject());
}
