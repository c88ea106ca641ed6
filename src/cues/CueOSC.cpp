/*
 * Declares which OSC keys a cue offers and answers reads of them. One table describes each key's
 * type, access level and options, while a second maps readable keys to functions that fetch the
 * value; both are built on first use and joined only by the key text, so a readable key needs an
 * entry in each. Outdated keys are rewritten to current ones in conformedOscParameters, and
 * oscValueForActor looks up the getter by the method's key, turning a missing getter or an invalid
 * value into the error status. The CueOSC helpers at the end serve setters, logging, script cell
 * checks and the conversion between gain and decibels.
 */
#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "cues/CueOSCSupport.h"
#include "cues/CueWorkspace.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <QHash>
#include <QStringList>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;

const QString loadAtNotes = QStringLiteral("Setting a negative value loads the cue to that many seconds back from the end of the cue.");
const QString loadActionAtNotes =
    QStringLiteral("Setting a negative value loads the cue action to that many seconds back from the end of the cue.");
const QString loadFileAtNotes = QStringLiteral(
    "Setting a negative value loads the cue to that many seconds back from the end of the file. Equivalent in behavior to "
    "\"/loadActionAt\" but ignores looping slices in cues with file targets.");

// Appends one method for each key, all with the same type, access and options. Keys that need a
// note or child methods of their own are pushed singly instead.
void addAll(std::vector<TovraOSCMethodPtr>& methods, std::initializer_list<const char*> keys, Type type, Access access,
            const TovraOSCMethodOptions& options = {})
{
    for (const char* key : keys) {
        methods.push_back(M::methodWithKey(QString::fromLatin1(key), type, access, options));
    }
}

std::vector<TovraOSCMethodPtr> baseOscMethods()
{
    std::vector<TovraOSCMethodPtr> m;
    // Three presets: plain query, query with relative numeric changes for times, and query with
    // relative steps for values chosen from a list.
    const TovraOSCMethodOptions query{.supportsInternalQuery = true};
    const TovraOSCMethodOptions seconds{.supportsInternalQuery = true, .relativeSetter = Relative::Numeric};
    const TovraOSCMethodOptions stepped{.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated};

    addAll(m, {"valuesForKeys", "valuesForKeysWithArguments"}, Type::Action, Access::View);
    addAll(m,
           {"load", "loadAndSetPlayhead", "go", "auditionGo", "start", "startAndAutoloadNext", "preview", "auditionPreview", "pause",
            "hardPause", "resume", "togglePause", "stop", "hardStop", "reset", "panic", "panicInTime", "soloCueInTime"},
           Type::Action, Access::Control);
    m.push_back(M::methodWithKey(QStringLiteral("loadAt"), Type::Action, Access::Control,
                                 {.relativeSetter = Relative::Numeric, .notes = loadAtNotes}));
    m.push_back(M::methodWithKey(QStringLiteral("loadActionAt"), Type::Action, Access::Control,
                                 {.relativeSetter = Relative::Numeric, .notes = loadActionAtNotes}));
    m.push_back(M::methodWithKey(QStringLiteral("loadFileAt"), Type::Action, Access::Control,
                                 {.relativeSetter = Relative::Numeric, .notes = loadFileAtNotes}));
    // Unlike the actions above, this one asks for edit access and supports undo.
    m.push_back(M::methodWithKey(QStringLiteral("captureTimecode"), Type::Action, Access::Edit, {.supportsUndo = true}));

    addAll(m,
           {"hasFileTargets", "hasCueTargets", "canHavePatchTargets", "canHaveAudioMapTargets", "allowsEditingDuration", "isLoaded",
            "isRunning", "isActionRunning", "isPanicking", "isCrossfadingOut", "isTailingOut", "isPaused", "isOverridden", "isBroken",
            "isWarning", "isAuditioning", "isNextInPlaylist", "preWaitElapsed", "actionElapsed", "postWaitElapsed",
            "maxTimeInCueSequence", "percentPreWaitElapsed", "percentActionElapsed", "percentPostWaitElapsed", "parent", "uniqueID",
            "type", "defaultName", "displayName", "listName", "currentCueTargetNumber", "currentCueTargetID", "currentDuration"},
           Type::ReadOnly, Access::View, query);

    // The words allowed after "children": "shallow", "uniqueIDs" and "uniqueIDs/shallow".
    // childrenValue tests for the same words, so both places must change together.
    const TovraOSCMethodTable uniqueIDsChildren(nullptr, {M::selectorWithKey(QStringLiteral("shallow"))});
    const TovraOSCMethodTable childrenChildren(
        nullptr, {M::selectorWithKey(QStringLiteral("uniqueIDs"), uniqueIDsChildren), M::selectorWithKey(QStringLiteral("shallow"))});
    m.push_back(M::methodWithKey(QStringLiteral("children"), Type::ReadOnly, Access::View,
                                 {.supportsInternalQuery = true, .childMethods = childrenChildren}));
    const TovraOSCMethodTable cartChildren(nullptr, {M::methodWithKey(QStringLiteral("row"), Type::ReadOnly, Access::View, query),
                                                     M::methodWithKey(QStringLiteral("column"), Type::ReadOnly, Access::View, query)});
    m.push_back(M::methodWithKey(QStringLiteral("cartPosition"), Type::ReadOnly, Access::View, {.childMethods = cartChildren}));

    addAll(m, {"number", "name", "fileTarget", "cueTargetNumber", "cueTargetID", "tempCueTargetNumber", "tempCueTargetID"},
           Type::ReadWrite, Access::Edit, query);
    // Writable keys that are declared with view access, where the other writable ones ask for edit
    // access.
    addAll(m, {"notes", "flagged"}, Type::ReadWrite, Access::View, query);
    addAll(m, {"preWait", "duration", "tempDuration", "postWait", "fadeAndStopOthersTime", "duckTime"}, Type::ReadWrite, Access::Edit,
           seconds);
    m.push_back(M::methodWithKey(
        QStringLiteral("duckLevel"), Type::ReadWrite, Access::Edit,
        {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric, .transitionalStateKeys = {QStringLiteral("duckLevel")}}));
    addAll(m, {"continueMode", "fadeAndStopOthers", "secondTriggerAction"}, Type::ReadWrite, Access::Edit, stepped);
    addAll(m, {"autoLoad", "duckOthers", "armed", "skipIfDisarmed", "useSecondColor", "secondTriggerOnRelease"}, Type::ReadWrite,
           Access::Edit, query);
    // Both keys name control as the access level for live use, beside the edit level for the
    // stored colour.
    addAll(m, {"colorName", "secondColorName"}, Type::ReadWrite, Access::Edit,
           {.liveAccessRequired = Access::Control, .supportsInternalQuery = true});
    // Only reserves the name. oscActorsForMethod catches this key and returns no actors for it.
    m.push_back(M::namespaceWithKey(QStringLiteral("timecodeTrigger")));

    // The older spellings stay in the table because conformedOscParameters looks up their entries
    // by the old key. They have no getter, so a read depends on that rewriting.
    m.push_back(M::methodWithKey(
        QStringLiteral("cueTargetId"), Type::ReadWrite, Access::Edit,
        {.supportsInternalQuery = true, .notes = QStringLiteral("Use /cueTargetID instead (uppercase 'D')."), .deprecatedBuildNumber = 5000}));
    m.push_back(M::methodWithKey(QStringLiteral("tempCueTargetId"), Type::ReadWrite, Access::Edit,
                                 {.supportsInternalQuery = true,
                                  .notes = QStringLiteral("Use /tempCueTargetID instead (uppercase 'D')."),
                                  .deprecatedBuildNumber = 5000}));
    m.push_back(M::methodWithKey(QStringLiteral("currentCueTarget"), Type::ReadOnly, Access::View,
                                 {.supportsInternalQuery = true,
                                  .notes = QStringLiteral("Use /cue/{number}/currentCueTargetID instead."),
                                  .deprecatedBuildNumber = 5500}));
    return m;
}

// Keeps null strings out of the replies; any other string passes unchanged.
QString textOrEmpty(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

// A missing cue still gives a text, so a cue without a target answers normally. An invalid value
// would become the error status in oscValueForActor.
QString numberOf(const CuePtr& cue) { return cue ? textOrEmpty(cue->number()) : QString(QLatin1String("")); }
QString uniqueIDOf(const CuePtr& cue) { return cue ? textOrEmpty(cue->uniqueID()) : QString(QLatin1String("")); }
// The root cue goes by a fixed identifier in OSC replies, not by its own one.
QString oscUniqueIDOf(const Cue& cue) { return cue.isRoot() ? CueOSC::rootUniqueID : textOrEmpty(cue.uniqueID()); }

// Picks one of four answers from the address after the key: nothing gives full data for all
// levels, "shallow" full data for the direct children, "uniqueIDs" just identifiers for all
// levels, and "uniqueIDs/shallow" identifiers for the direct children.
QVariant childrenValue(const Cue& cue, const TovraOSCActor& actor)
{
    const std::optional<QString> first = actor.nextAddressPartOffsetBy(1);
    const std::optional<QString> second = actor.nextAddressPartOffsetBy(2);
    const QString shallow = QStringLiteral("shallow");
    if (first == QStringLiteral("uniqueIDs")) {
        return Cue::oscUniqueIDsForCues(cue.cues(), second != shallow);
    }
    // A missing address part compares unequal to "shallow", so leaving it out means the whole
    // tree.
    return Cue::oscDataForCues(cue.cues(), first != shallow);
}

// For row 2 and column 3 the bare key answers the list 2, 3, while "row" answers 2 and "column"
// answers 3. Any other word after the key is an error.
QVariant cartPositionValue(const Cue& cue, const TovraOSCActor& actor)
{
    const QVariantList position = cue.cartPosition();
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
    if (!part) {
        return position;
    }
    if (*part == QStringLiteral("row")) {
        return position.value(0);
    }
    if (*part == QStringLiteral("column")) {
        return position.value(1);
    }
    return kTovraOSCReplyStatusError;
}

QVariant parentValue(const Cue& cue)
{
    const CuePtr parent = cue.parentCue();
    if (!parent) {
        // The invalid variant reaches the asker as the error status, through the final check in
        // oscValueForActor.
        return {};
    }
    return oscUniqueIDOf(*parent);
}

using OscGetter = std::function<QVariant(const Cue&, const TovraOSCActor&)>;

// Every readable key of the base cue, by key.
const QHash<QString, OscGetter>& oscGetters()
{
    // The lambda runs once, on the first call, and the finished table is const from then on, so
    // later readers share it without a lock.
    static const QHash<QString, OscGetter> getters = [] {
        QHash<QString, OscGetter> g;
        // The answer of one of the cue's own queries, of the query's type (bool, double, float).
        const auto query = [&g](const char* key, auto member) {
            // The member pointer is captured by value because the getter outlives this builder.
            // The call goes through the cue, so a virtual query reaches the override.
            g.insert(QString::fromLatin1(key), [member](const Cue& cue, const TovraOSCActor&) { return QVariant((cue.*member)()); });
        };
        // The same helper under another name, as with "seconds" and "fraction" below; the names
        // just group the entries by what they return.
        const auto flag = query;
        flag("hasFileTargets", &Cue::hasFileTargets);
        flag("hasCueTargets", &Cue::hasCueTargets);
        flag("allowsEditingDuration", &Cue::allowsEditingDuration);
        flag("isLoaded", &Cue::isLoaded);
        flag("isRunning", &Cue::isRunning);
        flag("isActionRunning", &Cue::isActionRunning);
        flag("isPanicking", &Cue::isPanicking);
        flag("isCrossfadingOut", &Cue::isCrossfadingOut);
        flag("isTailingOut", &Cue::isTailingOut);
        flag("isPaused", &Cue::isPaused);
        flag("isBroken", &Cue::isBroken);
        flag("isWarning", &Cue::isWarning);
        flag("isAuditioning", &Cue::isAuditioning);
        // One query answers both keys: a cue that can have settings targets reports true for
        // patches and for audio maps.
        flag("canHavePatchTargets", &Cue::canHaveSettingsTargets);
        flag("canHaveAudioMapTargets", &Cue::canHaveSettingsTargets);
        flag("isOverridden", &Cue::isOverridden);
        flag("isNextInPlaylist", &Cue::isNextPlaylistPosition);

        const auto seconds = query;
        seconds("preWaitElapsed", &Cue::preWaitElapsed);
        seconds("actionElapsed", &Cue::actionElapsed);
        seconds("postWaitElapsed", &Cue::postWaitElapsed);
        // Not a stored number: each read walks the cue's sequence anew, so it costs more the
        // longer the sequence is.
        seconds("maxTimeInCueSequence", &Cue::maxTimeInCueSequence);
        seconds("currentDuration", &Cue::currentDuration);
        const auto fraction = query;
        fraction("percentPreWaitElapsed", &Cue::percentPreWaitElapsed);
        fraction("percentActionElapsed", &Cue::percentActionElapsed);
        fraction("percentPostWaitElapsed", &Cue::percentPostWaitElapsed);

        // Taking a std::function lets member functions and lambdas be registered alike, and each
        // text passes through textOrEmpty.
        const auto text = [&g](const char* key, std::function<QString(const Cue&)> read) {
            g.insert(QString::fromLatin1(key), [read = std::move(read)](const Cue& cue, const TovraOSCActor&) {
                return QVariant(textOrEmpty(read(cue)));
            });
        };
        text("uniqueID", &Cue::uniqueID);
        text("type", &Cue::type);
        text("defaultName", &Cue::defaultName);
        text("displayName", &Cue::displayName);
        text("listName", &Cue::listName);
        text("number", &Cue::number);
        text("name", &Cue::name);
        text("notes", &Cue::scriptNotes);
        text("secondColorName", &Cue::secondColorName);
        text("fileTarget", &Cue::fileTargetPath);
        // Each of the three targets, stored, temporary and current, can be read as a number or as
        // a unique identifier.
        text("cueTargetNumber", [](const Cue& cue) { return numberOf(cue.cueTarget()); });
        text("cueTargetID", [](const Cue& cue) { return uniqueIDOf(cue.cueTarget()); });
        text("tempCueTargetNumber", [](const Cue& cue) { return numberOf(cue.tempCueTarget()); });
        text("tempCueTargetID", [](const Cue& cue) { return uniqueIDOf(cue.tempCueTarget()); });
        text("currentCueTargetNumber", [](const Cue& cue) { return numberOf(cue.currentCueTarget()); });
        text("currentCueTargetID", [](const Cue& cue) { return uniqueIDOf(cue.currentCueTarget()); });
        // This text depends on the request as well as the cue: a live request gets the live
        // colour, any other the stored one. That is why it does not use the text helper.
        g.insert(QStringLiteral("colorName"), [](const Cue& cue, const TovraOSCActor& actor) {
            return QVariant(textOrEmpty(actor.params().live() ? cue.liveColorName() : cue.colorName()));
        });

        // The stored values, as the property table holds them.
        for (const char* key : {"preWait", "duration", "postWait", "continueMode", "flagged", "autoLoad", "fadeAndStopOthers",
                                "fadeAndStopOthersTime", "duckOthers", "duckTime", "armed", "skipIfDisarmed", "useSecondColor",
                                "secondTriggerAction", "secondTriggerOnRelease"}) {
            // The OSC key doubles as the property key, so a name added to this list must exist
            // under the same spelling in the property table.
            const QString name = QString::fromLatin1(key);
            g.insert(name, [name](const Cue& cue, const TovraOSCActor&) { return cue.valueForKey(name); });
        }
        // An unset temporary duration reads as 0, so the reply cannot tell it from one set to 0.
        g.insert(QStringLiteral("tempDuration"),
                 [](const Cue& cue, const TovraOSCActor&) { return QVariant(cue.tempDuration().value_or(0.0)); });
        // The cue keeps a linear gain, but the reply is in decibels: 1.0 reads as 0 and 0.1 as
        // -20, as long as the workspace minimum is lower.
        g.insert(QStringLiteral("duckLevel"), [](const Cue& cue, const TovraOSCActor&) {
            return QVariant(CueOSC::linearToDb(cue.workspace(), cue.duckLevel()));
        });
        g.insert(QStringLiteral("parent"), [](const Cue& cue, const TovraOSCActor&) { return parentValue(cue); });
        g.insert(QStringLiteral("children"), childrenValue);
        g.insert(QStringLiteral("cartPosition"), cartPositionValue);
        return g;
    }();
    return getters;
}

}  // namespace

// --- Table and lookup --------------------------------------------------------------------

const TovraOSCMethodTable& Cue::classOscMethods()
{
    // A function-local static: built once, safely, whichever thread asks first.
    static const TovraOSCMethodTable table(nullptr, baseOscMethods());
    return table;
}

// Rewrites an outdated key inside the address to its current name and records the deprecation in
// the parameters. An address without a key, or with a current one, comes back unchanged.
TovraOSCMethodParams Cue::conformedOscParameters(TovraOSCMethodParams params)
{
    const qsizetype index = params.keyIndex();
    const std::optional<QString> key = params.addressPartAtIndex(index);
    if (!key) {
        return params;
    }
    if (*key == QStringLiteral("cueTargetId") || *key == QStringLiteral("tempCueTargetId")) {
        params.populateDeprecated(oscMethods().find(*key).get());
        // Cuts the final "Id" and adds "ID", so "cueTargetId" becomes "cueTargetID" and the
        // temporary form follows the same way.
        params.replaceAddressPartAtIndex(index, key->chopped(2) + QStringLiteral("ID"));
    } else if (*key == QStringLiteral("currentCueTarget")) {
        params.populateDeprecated(oscMethods().find(*key).get());
        params.replaceAddressPartAtIndex(index, QStringLiteral("currentCueTargetID"));
        // The new key matches neither branch of this method, so a second pass through it returns
        // at once.
        return conformedOscParameters(std::move(params));
    }
    return params;
}

// The parameters are passed by reference, so the caller sees the key index that is moved past the
// namespace. A null method goes on to the base handler.
QList<TovraOSCActorPtr> Cue::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                const std::shared_ptr<TovraOSCHandler>& self)
{
    if (method != nullptr && method->key() == QStringLiteral("timecodeTrigger")) {
        // The rest of the address belongs to the trigger timecode, which has no remote
        // interface of its own yet: nothing answers below the namespace.
        params.setKeyIndex(params.keyIndex() + 1);
        return {};
    }
    return TovraOSCHandler::oscActorsForMethod(method, params, self);
}

// --- Gets --------------------------------------------------------------------------------

QVariant Cue::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const auto getter = oscGetters().constFind(actor.method()->key());
    // Methods without a getter end here, for example actions such as "go", which are in the method
    // table but have nothing to read.
    if (getter == oscGetters().constEnd()) {
        return kTovraOSCReplyStatusError;
    }
    const QVariant value = (*getter)(*this, actor);
    return value.isValid() ? value : kTovraOSCReplyStatusError;
}

// Lists the cues in their given order and calls itself for their children. Null entries are
// dropped, so the result can be shorter than the input.
QVariantList Cue::oscDataForCues(const QList<CuePtr>& cues, bool includeChildren)
{
    QVariantList result;
    for (const CuePtr& cue : cues) {
        if (!cue) {
            continue;
        }
        QVariantMap data{
            {QStringLiteral("uniqueID"), oscUniqueIDOf(*cue)},
            {QStringLiteral("number"), textOrEmpty(cue->number())},
            {QStringLiteral("name"), textOrEmpty(cue->name())},
            {QStringLiteral("listName"), textOrEmpty(cue->listName())},
            {QStringLiteral("type"), textOrEmpty(cue->type())},
            {QStringLiteral("colorName"), textOrEmpty(cue->colorName())},
            {QStringLiteral("colorName/live"), textOrEmpty(cue->liveColorName())},
            {QStringLiteral("flagged"), cue->flagged()},
            {QStringLiteral("armed"), cue->armed()},
        };
        // In a shallow listing the "cues" entry is absent altogether, whereas in a full one a cue
        // without children has an empty list.
        if (includeChildren) {
            data.insert(QStringLiteral("cues"), oscDataForCues(cue->cues(), true));
        }
        result.append(data);
    }
    return result;
}

// Builds the same nested shape as oscDataForCues, with the identifier as the only detail for each
// cue.
QVariantList Cue::oscUniqueIDsForCues(const QList<CuePtr>& cues, bool includeChildren)
{
    QVariantList result;
    for (const CuePtr& cue : cues) {
        if (!cue) {
            continue;
        }
        QVariantMap data{{QStringLiteral("uniqueID"), oscUniqueIDOf(*cue)}};
        if (includeChildren) {
            data.insert(QStringLiteral("cues"), oscUniqueIDsForCues(cue->cues(), true));
        }
        result.append(data);
    }
    return result;
}

// --- Shared helpers ----------------------------------------------------------------------

namespace CueOSC {

// Reads a value by the same route as an OSC request, so setters see what a remote reader would. A
// status reply becomes an invalid variant. The cue must be owned by a shared_ptr, or
// shared_from_this throws.
QVariant currentValue(Cue& cue, const QString& key)
{
    const QVariant value = TovraOSCMethodParams::paramsWithKey(key).valueForFirstActorInTarget(cue.shared_from_this());
    return tovraOSCReplyStatusOfValue(value) ? QVariant() : value;
}

// Gives "(1, 2)" for two arguments and "()" for none.
QString describeArguments(const QVariantList& args)
{
    QStringList texts;
    for (const QVariant& arg : args) {
        texts.append(TovraOSCMethodParams::stringForArg(arg, false));
    }
    return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

void logInvalidArguments(const TovraOSCActor& actor, const QString& suffix)
{
    // Leaves before any text is put together when logging is turned off.
    if (OrvEnvironment::logLevel() <= 0) {
        return;
    }
    // Passing both texts in one arg call replaces the markers in a single pass, so a "%2" that
    // occurs in the path itself is left alone.
    QString message = QStringLiteral("Error: Invalid arguments for OSC command: %1 - %2").arg(actor.path(), describeArguments(actor.params().args()));
    if (!suffix.isEmpty()) {
        message += QStringLiteral(" ") + suffix;
    }
    TLog::error(message);
}

namespace {
// The volume range in decibels that applies when a cue has no workspace.
constexpr double defaultMinVolumeDb = -60.0;
constexpr double defaultMaxVolumeDb = 12.0;
}  // namespace

double minVolumeDb(const CueWorkspace* workspace) { return workspace != nullptr ? workspace->minVolumeDb() : defaultMinVolumeDb; }

double maxVolumeDb(const CueWorkspace* workspace) { return workspace != nullptr ? workspace->maxVolumeDb() : defaultMaxVolumeDb; }

// The three keys here are also spelled out in settingsTargetValue and setSettingsTargetValue, so a
// new key has to be added to all three functions.
std::vector<TovraOSCMethodPtr> settingsTargetMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    return {
        M::methodWithKey(QStringLiteral("targetMode"), Type::ReadWrite, Access::Edit,
                         {.supportsInternalQuery = true, .relativeSetter = TovraOSCRelativeSetter::Enumerated}),
        M::methodWithKey(QStringLiteral("patchTargetID"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
        M::methodWithKey(QStringLiteral("audioMapTargetID"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
    };
}

// An empty optional means that the key is not one of these three, which leaves the caller free to
// look elsewhere. An unset target mode reads as 0.
std::optional<QVariant> settingsTargetValue(const Cue& cue, const QString& key)
{
    if (key == QStringLiteral("targetMode")) {
        return QVariant(cue.targetMode().value_or(0));
    }
    if (key == QStringLiteral("patchTargetID")) {
        return QVariant(cue.patchTargetID());
    }
    if (key == QStringLiteral("audioMapTargetID")) {
        return QVariant(cue.audioMapTargetID());
    }
    return std::nullopt;
}

// Has three outcomes: no value for a key that is not handled here, false for a request that could
// not be applied, and true once the value is set.
std::optional<bool> setSettingsTargetValue(Cue& cue, const TovraOSCActor& actor, const QString& key)
{
    if (key == QStringLiteral("targetMode")) {
        const std::optional<int> mode = requestedStep(cue, actor, key, 0, 2);
        if (!mode) {
            return false;
        }
        cue.setTargetMode(*mode);
        // Reads the mode back, so a cue that did not take the new mode is reported as a failure.
        return cue.targetMode().value_or(0) == *mode;
    }
    const bool patch = key == QStringLiteral("patchTargetID");
    if (!patch && key != QStringLiteral("audioMapTargetID")) {
        return std::nullopt;
    }
    const std::optional<QString> uniqueID = actor.params().stringForArgAtIndex(0, false);
    if (!uniqueID) {
        return false;
    }
    return patch ? cue.setPatchTargetID(*uniqueID) : cue.setAudioMapTargetID(*uniqueID);
}

// Accepts rows 0 to 24 and columns 0 to 128. A failure is logged and, if the caller gave a place
// for it, described in the error text; on success that text is left untouched.
bool checkScriptCell(std::int64_t row, std::int64_t column, const char* what, QString* error)
{
    constexpr std::uint64_t scriptRows = 25;
    constexpr std::uint64_t scriptColumns = 129;
    // The unsigned cast turns -1 into a huge number, so one comparison rejects both negative and
    // too large indexes.
    const bool rowOK = std::uint64_t(row) < scriptRows;
    if (rowOK && std::uint64_t(column) < scriptColumns) {
        return true;
    }
    TLog::error(QStringLiteral("Error: script tried to %1 at (%2, %3), which is out of range.").arg(QString::fromLatin1(what)).arg(row).arg(column));
    // When both indexes are out of range, the message names the row.
    if (error != nullptr) {
        *error = rowOK ? QStringLiteral("Column out of range.") : QStringLiteral("Row out of range.");
    }
    return false;
}

double linearToDb(const CueWorkspace* workspace, double gain)
{
    const double floor = minVolumeDb(workspace);
    // Written as a negation so that NaN is caught too, along with zero and negative gains, none of
    // which has a usable logarithm.
    if (!(gain > 0.0)) {
        return floor;
    }
    // With the default minimum of -60, a gain of 0.0001 would be -80 and is raised to -60.
    return std::max(floor, 20.0 * std::log10(gain));
}

// Turns decibels into gain, with silence at the bottom of the range instead of a tiny remainder.
// NaN gives 0 and there is no upper limit here. Close to the minimum it is not the exact inverse
// of linearToDb, because of the ramp below.
double dbToLinear(const CueWorkspace* workspace, double db)
{
    if (std::isnan(db)) {
        return 0.0;
    }
    const double floorGain = std::pow(10.0, minVolumeDb(workspace) / 20.0);
    const double gain = std::pow(10.0, db / 20.0);
    if (gain < floorGain) {
        return 0.0;
    }
    if (gain < 1.1 * floorGain) {
        // Ramps from silence up to the normal curve, which avoids a jump at the minimum. With a
        // minimum of -60 the floor gain is 0.001: a gain of 0.00105 becomes 0.00055, and at 0.0011
        // the ramp gives 0.0011 and meets the curve.
        return (gain - floorGain) * 11.0;
    }
    return gain;
}

}  // namespace CueOSC
