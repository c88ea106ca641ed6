/*
 * Answers OSC messages to a fade cue: a static table describes the addresses, an incoming address
 * is brought into one form, its patterns are expanded, and the resulting actors read, set or run.
 * Conforming has to come first because it moves channel arguments into the address, where
 * oscActorsForMethod swaps patterns for concrete channels or names. The get, set and action
 * methods then parse one concrete address per actor. Level cells hold linear gain and are
 * exchanged in decibels, converted on the way in and out. A key not handled here goes on to Cue.
 */
#include "fade/cue/FadeCue.h"

#include "fade/cue/FadeAudioObjectOscProxy.h"

#include "audio/cue/AudioCue.h"
#include "audio/patch/AudioPatch.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvEnvironment.h"
#include "cues/CueOSCSupport.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <cmath>

namespace {

// The same constants name the nodes of the method table and select the branches in the get, set
// and action code, so both sides have to change together.
const QString fadeTypeKey = QStringLiteral("fadeType");
const QString stopTargetKey = QStringLiteral("stopTargetWhenDone");
const QString levelsModeKey = QStringLiteral("levelsMode");
const QString modeKey = QStringLiteral("mode");
const QString doRateKey = QStringLiteral("doRate");
const QString rateKey = QStringLiteral("rate");
const QString geoModeKey = QStringLiteral("geoMode");
const QString sliderLevelsKey = QStringLiteral("sliderLevels");
const QString setSilentLevelsKey = QStringLiteral("setSilentLevels");
const QString sliderLevelKey = QStringLiteral("sliderLevel");
const QString levelKey = QStringLiteral("level");
const QString doLevelKey = QStringLiteral("doLevel");
const QString gangKey = QStringLiteral("gang");
const QString levelsKey = QStringLiteral("levels");
const QString setLevelsFromTargetKey = QStringLiteral("setLevelsFromTarget");
const QString willFadeKey = QStringLiteral("willFade");
const QString objectsKey = QStringLiteral("objects");
const QString objectLevelsKey = QStringLiteral("objectLevels");
const QString objectKey = QStringLiteral("object");
const QString objectIDKey = QStringLiteral("objectID");
const QString objectLevelKey = QStringLiteral("objectLevel");
const QString doObjectLevelKey = QStringLiteral("doObjectLevel");
const QString objectIDLevelKey = QStringLiteral("objectIDLevel");
const QString doObjectIDLevelKey = QStringLiteral("doObjectIDLevel");

const QString setGeometryFromTargetKey = QStringLiteral("setGeometryFromTarget");
const QString translationKey = QStringLiteral("translation");
const QString scaleKey = QStringLiteral("scale");
const QString rotationTypeKey = QStringLiteral("rotationType");
const QString rotationKey = QStringLiteral("rotation");
const QString quaternionKey = QStringLiteral("quaternion");
const QString rotateKey = QStringLiteral("rotate");
const QString resetRotationKey = QStringLiteral("resetRotation");
const QString opacityKey = QStringLiteral("opacity");
const QString pathWidthKey = QStringLiteral("pathWidth");
const QString pathHeightKey = QStringLiteral("pathHeight");
// Boolean keys answered by the property table.
const QStringList flagKeys{QStringLiteral("doOpacity"), QStringLiteral("doTranslation"), QStringLiteral("preserveAspectRatio"),
                           QStringLiteral("doScale"),   QStringLiteral("doRotation"),    QStringLiteral("pathSmooth"),
                           QStringLiteral("pathLoop")};

// Two numbers set together and one at a time below "x" and "y".
bool isPairKey(const QString& key) { return key == translationKey || key == scaleKey; }

bool isObjectCellKey(const QString& key)
{
    return key == objectLevelKey || key == doObjectLevelKey || key == objectIDLevelKey || key == doObjectIDLevelKey;
}
// With these keys the part after the row is a unique ID, taken literally; with the other two
// object keys it is a name, which may be a pattern.
bool isObjectIDKey(const QString& key) { return key == objectIDLevelKey || key == doObjectIDLevelKey; }

// The main row spans the main level and 128 outputs.
constexpr std::uint64_t mainRowColumns = 129;
// The last row, not a count: rows run from 0 to 24, which makes 25. The column constant above is a
// count, so the address bounds below subtract 1 from it.
constexpr std::uint64_t maximumRow = 24;

// A channel number of the address, within 0...limit. `kind` names the channel in the log
// line of a part that is no number.
std::optional<std::uint64_t> channelPart(const TovraOSCActor& actor, qsizetype offset, std::uint64_t limit, const char* kind)
{
    // A missing part and a part that is no number are logged at log level 1 and up. A number out
    // of range gives none without a log line.
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(offset);
    if (!part) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
        }
        return std::nullopt;
    }
    bool ok = false;
    // Parsed signed, so "-1" counts as a number: it fails at the bound in silence, not with the
    // "not found" line.
    const qlonglong channel = part->toLongLong(&ok);
    if (!ok) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("Error: Invalid address for OSC command: %1 (%2 channel '%3' not found)")
                            .arg(actor.path(), QString::fromLatin1(kind), *part));
        }
        return std::nullopt;
    }
    // Read unsigned: a negative channel is beyond every bound.
    const auto unsignedChannel = std::uint64_t(channel);
    return unsignedChannel <= limit ? std::optional<std::uint64_t>(unsignedChannel) : std::nullopt;
}

// The cell a level address names: "sliderLevel/{out}" on the main row, "level/{in}/{out}"
// (and "doLevel", "gang") anywhere.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cellOf(const TovraOSCActor& actor, const QString& key)
{
    // "sliderLevel/3" gives (0, 3) and "level/2/5" gives (2, 5).
    if (key == sliderLevelKey) {
        const auto column = channelPart(actor, 1, mainRowColumns - 1, "output");
        return column ? std::optional(std::pair<std::uint64_t, std::uint64_t>(0, *column)) : std::nullopt;
    }
    const auto row = channelPart(actor, 1, maximumRow, "input");
    // The output is read only after a valid input, so a bad address is logged at most once.
    const auto column = row ? channelPart(actor, 2, mainRowColumns - 1, "output") : std::nullopt;
    return column ? std::optional(std::pair(*row, *column)) : std::nullopt;
}

// A "doLevel" leaf: the whole matrix (read-only) or one cell.
TovraOSCMethodPtr cellsMethod(const QString& notes, std::optional<std::int64_t> deprecatedBuild, bool matrix = true)
{
    // The empty key marks a leaf: the address may end here. One cell can be written, the whole
    // matrix can only be read. Without a build number the method counts as never deprecated.
    return TovraOSCMethod::methodWithKey(QString(QLatin1String("")), matrix ? TovraOSCMethodType::ReadOnly : TovraOSCMethodType::ReadWrite,
                                         RemoteAccessLevel::Edit,
                                         {.supportsInternalQuery = true, .notes = notes,
                                          .deprecatedBuildNumber = deprecatedBuild.value_or(TovraOSCMethod::neverDeprecated)});
}

const TovraOSCMethodPtr& willFadeMatrix()
{
    // A function-local static, so the table and the deprecation notice in conformedOscParameters
    // share one object that stays alive for the rest of the run.
    static const TovraOSCMethodPtr method = cellsMethod(QStringLiteral("Use /cue/{number}/doLevel instead."), 5500);
    return method;
}

const TovraOSCMethodPtr& willFadeCell()
{
    static const TovraOSCMethodPtr method =
        cellsMethod(QStringLiteral("Use /cue/{number}/doLevel/{inChannelPattern}/{outChannelPattern} instead."), 5500, false);
    return method;
}

// Without a method the key is a null string, which equals none of the constants, so the
// dispatching methods fall through to Cue.
QString keyOf(const TovraOSCActor& actor) { return actor.method() != nullptr ? actor.method()->key() : QString(); }

}  // namespace

// Describes the addresses as nested tables: namespaces for fixed words, selectors for channels,
// names and IDs, and leaves with an empty key where an address may end. The tables kept between
// calls are static and built on the first one; the outermost has Cue's table as its parent.
const TovraOSCMethodTable& FadeCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    using Relative = TovraOSCRelativeSetter;
    // What an address that ends at a cell reads and writes.
    static const TovraOSCMethodTable level(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                      {.supportsInternalQuery = true,
                                                                       .relativeSetter = Relative::Numeric,
                                                                       .transitionalStateKeys = {QStringLiteral("levels")}})});
    // Differs from the fade's own level leaf only in the transitional key: object levels are kept
    // apart from "levels".
    static const TovraOSCMethodTable objectLevel(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                            {.supportsInternalQuery = true,
                                                                             .relativeSetter = Relative::Numeric,
                                                                             .transitionalStateKeys = {QStringLiteral("audioObjectLevels")}})});
    // Nests two selectors, input first: under "level" this forms
    // level/{inChannelPattern}/{outChannelPattern}. The second selector's name is a parameter
    // because the object forms put a name or an ID there.
    const auto cellsOf = [](const QString& column, const TovraOSCMethodTable& leaf) {
        return TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{inChannelPattern}"),
                                                                TovraOSCMethodTable(nullptr, {M::selectorWithKey(column, leaf)}))});
    };
    const auto cells = [&cellsOf](const TovraOSCMethodTable& leaf) { return cellsOf(QStringLiteral("{outChannelPattern}"), leaf); };
    static const TovraOSCMethodTable plainCell(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                          {.supportsInternalQuery = true})});
    // "doLevel", "willFade" and the object forms also end at the cue, where they read the
    // whole matrix.
    const auto matrixAndCells = [&cellsOf](const TovraOSCMethodPtr& matrix, const TovraOSCMethodPtr& cell,
                                           const QString& column = QStringLiteral("{outChannelPattern}")) {
        // The matrix leaf has the empty key and sits beside the selectors, so "doLevel" ends at
        // the matrix and "doLevel/1/2" at the cell. The selector is unpacked from its table since
        // the new table takes a flat list of methods.
        std::vector<TovraOSCMethodPtr> children{matrix};
        const TovraOSCMethodTable selectors = cellsOf(column, TovraOSCMethodTable(nullptr, {cell}));
        for (const TovraOSCMethodPtr& method : selectors.methods()) {
            children.push_back(method);
        }
        return TovraOSCMethodTable(nullptr, children);
    };
    // "translation" and "scale": the pair at the key, one number below "x" and "y".
    const auto pair = [](const QString& key) {
        // The transitional key is the name plus the upper-case axis: "translation" and "x" give
        // "translationX", the spelling that updateWithTransitionalState looks for.
        const auto coordinate = [&key](const char* axis) {
            return M::methodWithKey(QString::fromLatin1(axis), Type::ReadWrite, Access::Edit,
                                    {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric,
                                     .transitionalStateKeys = {key + QString::fromLatin1(axis).toUpper()}});
        };
        return M::namespaceWithKey(key, TovraOSCMethodTable(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                                       {.transitionalStateKeys = {key + QStringLiteral("X"),
                                                                                                                  key + QStringLiteral("Y")}}),
                                                                      coordinate("x"), coordinate("y")}));
    };
    // An action, not a value: the amount sent is a turn about one axis, and its effect shows up in
    // the quaternion.
    const auto rotateAxis = [](const char* axis) {
        return M::methodWithKey(QString::fromLatin1(axis), Type::Action, Access::Edit,
                                {.supportsUndo = true, .transitionalStateKeys = {QStringLiteral("quaternion")}});
    };
    // The lambda runs once, while the static is initialised, which is why it may capture the local
    // helpers by reference.
    static const TovraOSCMethodTable table = [&] {
        std::vector<TovraOSCMethodPtr> own{
            M::methodWithKey(fadeTypeKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(stopTargetKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(levelsModeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(modeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated,
                              .notes = QStringLiteral("Use /cue/{number}/levelsMode instead."), .deprecatedBuildNumber = 5000}),
            M::namespaceWithKey(willFadeKey, matrixAndCells(willFadeMatrix(), willFadeCell())),
            M::methodWithKey(doRateKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(rateKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric}),
            M::methodWithKey(geoModeKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(sliderLevelsKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
            M::namespaceWithKey(sliderLevelKey, TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{outChannelPattern}"), level)})),
            M::methodWithKey(levelsKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
            M::namespaceWithKey(levelKey, cells(level)),
            M::namespaceWithKey(doLevelKey, matrixAndCells(cellsMethod({}, {}), cellsMethod({}, {}, false))),
            M::methodWithKey(setLevelsFromTargetKey, Type::Action, Access::Edit, {.supportsUndo = true}),
            M::methodWithKey(setSilentLevelsKey, Type::Action, Access::Edit, {.supportsUndo = true}),
            M::namespaceWithKey(gangKey, cells(plainCell)),
            M::methodWithKey(setGeometryFromTargetKey, Type::Action, Access::Edit, {.supportsUndo = true}),
            M::methodWithKey(objectsKey, Type::ReadOnly, Access::View, {}),
            M::namespaceWithKey(objectKey, TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{namePattern}"))})),
            M::namespaceWithKey(objectIDKey, TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{id}"))})),
            M::methodWithKey(objectLevelsKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
            M::namespaceWithKey(objectLevelKey, cellsOf(QStringLiteral("{namePattern}"), objectLevel)),
            M::namespaceWithKey(doObjectLevelKey, matrixAndCells(cellsMethod({}, {}), cellsMethod({}, {}, false), QStringLiteral("{namePattern}"))),
            M::namespaceWithKey(objectIDLevelKey, cellsOf(QStringLiteral("{id}"), objectLevel)),
            M::namespaceWithKey(doObjectIDLevelKey, matrixAndCells(cellsMethod({}, {}), cellsMethod({}, {}, false), QStringLiteral("{id}"))),
            M::methodWithKey(QStringLiteral("doOpacity"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(opacityKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric, .transitionalStateKeys = {opacityKey}}),
            M::methodWithKey(QStringLiteral("doTranslation"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            pair(translationKey),
            M::methodWithKey(QStringLiteral("preserveAspectRatio"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(QStringLiteral("doScale"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            pair(scaleKey),
            M::methodWithKey(rotationTypeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(QStringLiteral("doRotation"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(rotationKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric,
                              .notes = QStringLiteral("Valid for single-axis rotation types only.")}),
            M::methodWithKey(quaternionKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::namespaceWithKey(rotateKey, TovraOSCMethodTable(nullptr, {rotateAxis("x"), rotateAxis("y"), rotateAxis("z")})),
            M::methodWithKey(resetRotationKey, Type::Action, Access::Edit, {.supportsUndo = true}),
            M::methodWithKey(pathWidthKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric}),
            M::methodWithKey(pathHeightKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric}),
            M::methodWithKey(QStringLiteral("pathSmooth"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(QStringLiteral("pathLoop"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
        };
        // The settings-target keys follow the fade type.
        const std::vector<TovraOSCMethodPtr> targeting = CueOSC::settingsTargetMethods();
        // The position is counted, not searched for: index 1 is right only while the fade type
        // stays first in the list.
        own.insert(own.begin() + 1, targeting.begin(), targeting.end());
        return TovraOSCMethodTable(&Cue::classOscMethods(), own);
    }();
    return table;
}

// Brings different spellings of the same request into one: channels sent as arguments, "toggle"
// ahead of the channels, upper-case axes and deprecated keys. The later steps look for channels
// only in the address.
TovraOSCMethodParams FadeCue::conformedOscParameters(TovraOSCMethodParams params)
{
    params = Cue::conformedOscParameters(std::move(params));
    const qsizetype k = params.keyIndex();
    const std::optional<QString> key = params.addressPartAtIndex(k);
    if (!key) {
        return params;
    }
    // Channel parts may come as the leading arguments.
    const auto moveArgumentsToParts = [&params](qsizetype count) {
        // Arguments are taken from the front and appended to the end of the address, so what
        // remains is the value. "level" with arguments 1, 2 and -6 becomes "level/1/2" with -6.
        // Fewer arguments than asked for are no error.
        QVariantList args = params.args();
        for (qsizetype i = 0; i < count && !args.isEmpty(); ++i) {
            params.addAddressPart(TovraOSCMethodParams::stringForArg(args.takeFirst(), false));
        }
        params.setArgs(args);
    };
    if (*key == sliderLevelKey) {
        // "sliderLevel" with 3 and -10 becomes "sliderLevel/3" with -10. If the channel is already
        // in the address, the first argument is the level and must stay.
        if (!params.addressPartAtIndex(k + 1)) {
            moveArgumentsToParts(1);
        }
    } else if (*key == levelKey || *key == gangKey || *key == doLevelKey || isObjectCellKey(*key)) {
        // "toggle" may precede the channels. It is taken out first, so that parts or arguments can
        // fill the channel positions, and added back at the end: "doLevel/toggle" with 1 and 2
        // becomes "doLevel/1/2/toggle".
        const bool toggle = params.addressPartAtIndex(k + 1) == QStringLiteral("toggle");
        if (toggle) {
            params.removeAddressPartAtIndex(k + 1);
        }
        // After a toggle the test looks at the second channel, so "doLevel/toggle/1" with argument
        // 2 still gets its output from the arguments. Without one, a first channel in the address
        // means that the arguments hold values.
        const qsizetype examined = toggle ? k + 2 : k + 1;
        if (!params.addressPartAtIndex(examined)) {
            moveArgumentsToParts(2);
        }
        if (toggle) {
            params.addAddressPart(QStringLiteral("toggle"));
        }
    } else if (isPairKey(*key) || *key == rotateKey) {
        // The table spells its axes in lower case, so "rotate/X" is rewritten to "rotate/x". "Z"
        // is accepted for "rotate" alone.
        const std::optional<QString> axis = params.addressPartAtIndex(k + 1);
        const QStringList upper = *key == rotateKey ? QStringList{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}
                                                    : QStringList{QStringLiteral("X"), QStringLiteral("Y")};
        if (axis && upper.contains(*axis)) {
            params.replaceAddressPartAtIndex(k + 1, axis->toLower());
        }
    } else if (*key == modeKey || *key == willFadeKey) {
        // "mode" becomes "levelsMode" and "willFade" becomes "doLevel". The deprecated method is
        // noted before the key is replaced; which of the two "willFade" methods applies depends on
        // whether the address goes on past the key.
        const bool mode = *key == modeKey;
        const TovraOSCMethod* deprecated = mode ? classOscMethods().find(modeKey).get()
                                                : (params.addressPartAtIndex(k + 1) ? willFadeCell() : willFadeMatrix()).get();
        params.populateDeprecated(deprecated);
        params.replaceAddressPartAtIndex(k, mode ? levelsModeKey : doLevelKey);
        // Runs the whole conforming again under the new key, which "doLevel" needs to get its
        // arguments moved. The new keys are not deprecated ones, so this repeats once.
        return conformedOscParameters(std::move(params));
    }
    return params;
}

// Matches a pattern against the numbers from channelStart to maxRows(), both included, and against
// the input names of an audio target. Without such a target the numbers alone are matched.
QStringList FadeCue::cueInputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    const std::uint64_t last = maxRows();
    if (last < channelStart) {
        return {};
    }
    QVariantMap names;
    if (const auto* audio = dynamic_cast<const AudioCue*>(currentCueTarget().get())) {
        for (std::uint64_t channel = channelStart; channel <= last; ++channel) {
            const QString name = audio->nameForInputChannel(std::uint32_t(channel));
            if (!name.isEmpty()) {
                names.insert(QString::number(channel), name);
            }
        }
    }
    return AudioPatch::channelNumbersMatchingOSCPattern(pattern, AudioPatch::channelNumberStringsFrom(channelStart, last), names);
}

QStringList FadeCue::cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    // The outputs come from the target alone. Without an audio target the list is empty, and
    // oscActorsForMethod then makes no actor for a level, gang or "doLevel" cell.
    const auto* audio = dynamic_cast<const AudioCue*>(currentCueTarget().get());
    return audio != nullptr ? audio->cueOutputChannelsMatchingOSCPattern(pattern, channelStart) : QStringList();
}

// Expands one address into an actor per channel, cell or object it matches; an empty list means
// that nothing matched. Patterns are replaced in a copy of the parameters for each actor, so the
// get and set code can read plain numbers and names.
QList<TovraOSCActorPtr> FadeCue::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                    const std::shared_ptr<TovraOSCHandler>& self)
{
    if (method == nullptr || method->type() != TovraOSCMethodType::Namespace) {
        return Cue::oscActorsForMethod(method, params, self);
    }
    const QString& key = method->key();
    const qsizetype k = params.keyIndex();
    const std::optional<QString> first = params.addressPartAtIndex(k + 1);
    const std::optional<QString> second = params.addressPartAtIndex(k + 2);
    QList<TovraOSCActorPtr> actors;
    if (key == sliderLevelKey) {
        for (const QString& column : first ? cueOutputChannelsMatchingOSCPattern(*first, 0) : QStringList()) {
            TovraOSCMethodParams copy = params;
            copy.replaceAddressPartAtIndex(k + 1, column);
            actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
        }
        return actors;
    }
    if (key == levelKey || key == gangKey || key == doLevelKey) {
        // "doLevel" alone asks for the whole matrix and is passed to Cue unexpanded. With just one
        // of the two parts, one list below stays empty and no actor results.
        if (!first && !second && key == doLevelKey) {
            return Cue::oscActorsForMethod(method, params, self);
        }
        const QStringList rows = first ? cueInputChannelsMatchingOSCPattern(*first, 0) : QStringList();
        const QStringList columns = second ? cueOutputChannelsMatchingOSCPattern(*second, 0) : QStringList();
        // Each matching row is paired with each matching column: two rows and three columns give
        // six actors.
        for (const QString& row : rows) {
            for (const QString& column : columns) {
                TovraOSCMethodParams copy = params;
                copy.replaceAddressPartAtIndex(k + 1, row);
                copy.replaceAddressPartAtIndex(k + 2, column);
                actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
            }
        }
        return actors;
    }
    if (key == objectKey || key == objectIDKey) {
        // What follows the name or ID is the object's own key.
        params.setKeyIndex(k + 1);
        if (!first) {
            return Cue::oscActorsForMethod(method, params, self);
        }
        params.setKeyIndex(k + 2);
        const auto cue = std::static_pointer_cast<FadeCue>(shared_from_this());
        if (key == objectIDKey) {
            const OrvAudioObjectPtr object = cueOrMapObjectWithUniqueID(*first);
            return object ? TovraOSCActor::oscActorsFromTarget(std::make_shared<FadeAudioObjectOscProxy>(cue, object->uniqueID()), params)
                          : actors;
        }
        const QStringList names = cueAndMapObjectNamesMatchingOSCPattern(*first);
        const AudioObjectCollectionPtr own = audioObjects();
        const AudioObjectCollectionPtr map = mapObjects();
        // The cue's own objects come before those of the map, and either collection may be
        // missing. The pattern was resolved to names above; each object bearing one of them gets a
        // proxy under its unique ID, so objects that share a name are all addressed.
        for (const AudioObjectCollectionPtr& objects : {own, map}) {
            for (const OrvAudioObjectPtr& object : objects ? objects->objects() : QList<OrvAudioObjectPtr>()) {
                if (!names.contains(object->name())) {
                    continue;
                }
                TovraOSCMethodParams copy = params;
                copy.replaceAddressPartAtIndex(k + 1, object->name());
                actors.append(TovraOSCActor::oscActorsFromTarget(std::make_shared<FadeAudioObjectOscProxy>(cue, object->uniqueID()), copy));
            }
        }
        return actors;
    }
    if (isObjectCellKey(key)) {
        const bool matrixKey = key == doObjectLevelKey || key == doObjectIDLevelKey;
        // Without row and object only the two "do" keys have an answer, the whole matrix; the
        // level keys yield no actor.
        if (!first && !second) {
            return matrixKey ? Cue::oscActorsForMethod(method, params, self) : actors;
        }
        const QStringList rows = first ? cueInputChannelsMatchingOSCPattern(*first, 0) : QStringList();
        // An ID is looked up by the get or set itself; a name pattern gives one actor per
        // matching name.
        const QStringList objects = isObjectIDKey(key) ? QStringList{second.value_or(QString())}
                                                       : (second ? cueAndMapObjectNamesMatchingOSCPattern(*second) : QStringList());
        for (const QString& row : rows) {
            for (const QString& object : objects) {
                TovraOSCMethodParams copy = params;
                copy.replaceAddressPartAtIndex(k + 1, row);
                // For an ID the part is already literal. If it is missing, the actor is still
                // made, and oscObjectLevelsFade logs the address and refuses it.
                if (!isObjectIDKey(key)) {
                    copy.replaceAddressPartAtIndex(k + 2, object);
                }
                actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
            }
        }
        return actors;
    }
    return Cue::oscActorsForMethod(method, params, self);
}

// Turns the row and object of an address into the fade that holds the object's levels. A refused
// address gives a null result, and `row` is written only once both parts are resolved, so a caller
// must test the pointer first.
std::shared_ptr<Fade> FadeCue::oscObjectLevelsFade(const TovraOSCActor& actor, std::uint64_t& row)
{
    const QString key = keyOf(actor);
    const auto channel = channelPart(actor, 1, maximumRow, "input");
    if (!channel) {
        return nullptr;
    }
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(2);
    if (!part) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
        }
        return nullptr;
    }
    const bool byID = isObjectIDKey(key);
    const OrvAudioObjectPtr object = byID ? cueOrMapObjectWithUniqueID(*part) : cueOrMapObjectWithName(*part);
    if (!object) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("Error: Invalid address for OSC command: %1 (object %2 '%3' not found)")
                            .arg(actor.path(), byID ? QStringLiteral("ID") : QStringLiteral("name"), *part));
        }
        return nullptr;
    }
    row = *channel;
    return levelsFadeForAudioObjectID(object->uniqueID());
}

// Answers a read. Whole-matrix forms are tested before the cell forms of the same key, since those
// would look for channels and answer error. A refused address gives the error status instead of a
// value.
QVariant FadeCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = keyOf(actor);
    if (key == fadeTypeKey) {
        return m_fadeType;
    }
    if (std::optional<QVariant> value = CueOSC::settingsTargetValue(*this, key)) {
        // No target is the empty ID, not no answer.
        return value->metaType().id() == QMetaType::QString && value->toString().isNull() ? QVariant(QString(QLatin1String(""))) : *value;
    }
    if (key == levelsKey) {
        QVariantList rows;
        // Both bounds are inclusive, so the answer has maxRows() + 1 rows of maxColumns() + 1
        // levels.
        for (std::uint64_t row = 0; row <= maxRows(); ++row) {
            QVariantList columns;
            for (std::uint64_t column = 0; column <= maxColumns(); ++column) {
                columns.append(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(row, column).endValue()));
            }
            // Wrapped in a variant so that the row is appended as one element; a bare list would
            // be spliced into the outer one.
            rows.append(QVariant(columns));
        }
        return rows;
    }
    if (key == doLevelKey && !actor.nextAddressPartOffsetBy(1)) {
        QVariantList rows;
        for (std::uint64_t row = 0; row <= maxRows(); ++row) {
            QVariantList columns;
            for (std::uint64_t column = 0; column <= maxColumns(); ++column) {
                columns.append(m_fade->fadeValueEntryAtRow(row, column).live());
            }
            rows.append(QVariant(columns));
        }
        return rows;
    }
    if (key == stopTargetKey) {
        return m_stopTargetWhenDone;
    }
    if (flagKeys.contains(key)) {
        return valueForKey(key);
    }
    if (key == opacityKey) {
        return double(m_opacity);
    }
    if (key == rotationTypeKey) {
        return m_rotationType;
    }
    if (key == rotationKey) {
        return m_rotation;
    }
    if (key == pathWidthKey) {
        return pathWidth();
    }
    if (key == pathHeightKey) {
        return pathHeight();
    }
    if (isPairKey(key)) {
        const bool translation = key == translationKey;
        const double x = translation ? m_translationX : m_scaleX;
        const double y = translation ? m_translationY : m_scaleY;
        const std::optional<QString> axis = actor.nextAddressPartOffsetBy(1);
        // The bare key answers both coordinates as a map; an axis other than x or y is an error.
        if (!axis) {
            return QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
        }
        if (axis->toLower() == QStringLiteral("x")) {
            return x;
        }
        if (axis->toLower() == QStringLiteral("y")) {
            return y;
        }
        return kTovraOSCReplyStatusError;
    }
    if (key == quaternionKey) {
        // Only rotation type 0 has a quaternion to report; the others answer an empty list. If
        // none is set, the answer is 0, 0, 0, 1, the quaternion of no turn.
        if (m_rotationType != 0) {
            return QVariantList();
        }
        return m_quaternion ? *m_quaternion : QVariantList{0.0F, 0.0F, 0.0F, 1.0F};
    }
    if (key == objectsKey) {
        QVariantList objects;
        // Lists the cue's own objects only, though the map's can be addressed by name or ID as
        // well.
        if (const AudioObjectCollectionPtr own = audioObjects()) {
            for (const OrvAudioObjectPtr& object : own->objects()) {
                objects.append(QVariantMap{{QStringLiteral("uniqueID"), object->uniqueID()}, {QStringLiteral("name"), object->name()}});
            }
        }
        return objects;
    }
    if (key == objectLevelsKey) {
        QVariantMap levels;
        for (auto it = m_objectLevels.cbegin(); it != m_objectLevels.cend(); ++it) {
            levels.insert(it.key(), it.value()->objectLevelsForOscWithRows(maximumRow + 1, false));
        }
        return levels;
    }
    if ((key == doObjectLevelKey || key == doObjectIDLevelKey) && !actor.nextAddressPartOffsetBy(1)) {
        QVariantMap live;
        // Covers each valid object, keyed by unique ID, while "objectLevels" above lists the
        // entries of m_objectLevels. Each object has one flag per row, taken from column 0.
        for (const QString& id : currentlyValidObjectIDs()) {
            const std::shared_ptr<Fade> fade = levelsFadeForAudioObjectID(id);
            QVariantList rows;
            for (std::uint64_t row = 0; row <= maxRows(); ++row) {
                rows.append(fade->fadeValueEntryAtRow(row, 0).live());
            }
            live.insert(id, rows);
        }
        return live;
    }
    if (isObjectCellKey(key)) {
        std::uint64_t row = 0;
        const std::shared_ptr<Fade> fade = oscObjectLevelsFade(actor, row);
        if (!fade) {
            return kTovraOSCReplyStatusError;
        }
        const FadeValueEntry cell = fade->fadeValueEntryAtRow(row, 0);
        if (key == doObjectLevelKey || key == doObjectIDLevelKey) {
            return cell.live();
        }
        return float(CueOSC::linearToDb(workspace(), cell.endValue()));
    }
    if (key == levelsModeKey) {
        return m_levelsMode;
    }
    if (key == doRateKey) {
        return m_doRate;
    }
    if (key == rateKey) {
        return m_rate;
    }
    if (key == geoModeKey) {
        return m_geoMode;
    }
    if (key == sliderLevelsKey) {
        QVariantList levels;
        // The answer has 129 entries whatever maxColumns() is, in contrast to "levels".
        for (std::uint64_t column = 0; column < mainRowColumns; ++column) {
            levels.append(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(0, column).endValue()));
        }
        return levels;
    }
    if (key == sliderLevelKey || key == levelKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return kTovraOSCReplyStatusError;
        }
        return float(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(cell->first, cell->second).endValue()));
    }
    if (key == doLevelKey || key == gangKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return kTovraOSCReplyStatusError;
        }
        const FadeValueEntry entry = m_fade->fadeValueEntryAtRow(cell->first, cell->second);
        // A cell without a gang answers an empty string, which is also what the setter takes to
        // clear it.
        return key == doLevelKey ? QVariant(entry.live()) : QVariant(entry.gang().value_or(QString(QLatin1String(""))));
    }
    return Cue::oscValueForActor(actor);
}

// Works out the decibels a message asks for and fits them into the permitted range. None means the
// request was refused: a relative change without a number, or one that applyRelativeChange does
// not accept.
std::optional<double> FadeCue::requestedOscLevel(const TovraOSCActor& actor, const FadeValueEntry& cell)
{
    const bool relative = !actor.changeType().isEmpty();
    const QList<double> numbers = actor.params().numericArgs();
    if (relative && numbers.isEmpty()) {
        CueOSC::logInvalidArguments(actor);
        return std::nullopt;
    }
    CueWorkspace* ws = workspace();
    // No number, or one that is none, asks for silence.
    double db = numbers.isEmpty() || std::isnan(numbers.first()) ? CueOSC::minVolumeDb(ws) : double(float(numbers.first()));
    if (relative) {
        // The change is applied to the level in decibels, not to the stored gain. `current` holds
        // the starting level and is overwritten with the result.
        float current = float(CueOSC::linearToDb(ws, cell.endValue()));
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), float(numbers.first()), &current)) {
            return std::nullopt;
        }
        db = current;
    }
    // A relative fade may move a level down to the floor and up by as much.
    const double ceiling = m_levelsMode == 1 ? -CueOSC::minVolumeDb(ws) : CueOSC::maxVolumeDb(ws);
    // With a floor of -60 and a ceiling of 12, for instance, 20 becomes 12 and -80 becomes -60; in
    // levels mode 1 the ceiling would be 60.
    db = std::max(std::min(db, ceiling), CueOSC::minVolumeDb(ws));
    // Crosspoints never boost; only the main row does.
    if (cell.row() != 0 && db > 0.0) {
        // This comes after the general clamp, so it also caps a relative fade: 6 dB asked for on
        // row 2 becomes 0, while on row 0 it stays if the ceiling allows.
        db = 0.0;
    }
    return db;
}

// Shared by the fade's own cells and the object cells, which differ in how they are written back;
// `store` does that. The cell is a copy, so nothing changes until it is called.
bool FadeCue::setOscCellLevel(const TovraOSCActor& actor, FadeValueEntry cell, const std::function<void(const FadeValueEntry&)>& store)
{
    const std::optional<double> db = requestedOscLevel(actor, cell);
    if (!db) {
        return false;
    }
    // Both gains are rounded before they are compared, so the tiny error of converting to decibels
    // and back is not taken for a change. An equal level succeeds without a store.
    const double gain = OrvRoundLevel(CueOSC::dbToLinear(workspace(), *db));
    if (OrvRoundLevel(cell.endValue()) != gain) {
        // A level sent for a cell is a level to fade to.
        cell.setEndValue(gain);
        cell.setLive(true);
        store(cell);
    }
    return true;
}

// Answers whether the request was accepted. A setter may clamp or refuse, so several branches read
// the field back and compare it with the value sent. False therefore does not mean that the cue is
// unchanged.
bool FadeCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = keyOf(actor);
    // `field` is a reference to the member, so the comparison after the call sees what the setter
    // stored. A copy would still hold the old value and report failure on each change.
    const auto step = [&](int low, int high, auto set, const int& field) {
        const std::optional<int> value = CueOSC::requestedStep(*this, actor, key, low, high);
        if (!value) {
            return false;
        }
        (this->*set)(*value);
        return field == *value;
    };
    if (key == fadeTypeKey) {
        // The fade type counts from 1, unlike the other stepped keys here, which start at 0.
        return step(1, 2, &FadeCue::setFadeType, m_fadeType);
    }
    if (const std::optional<bool> done = CueOSC::setSettingsTargetValue(*this, actor, key)) {
        return *done;
    }
    if (key == levelsModeKey) {
        return step(0, 1, &FadeCue::setLevelsMode, m_levelsMode);
    }
    if (key == geoModeKey) {
        return step(0, 1, &FadeCue::setGeoMode, m_geoMode);
    }
    if (key == stopTargetKey || key == doRateKey) {
        return CueOSC::setFlag(*this, actor, key);
    }
    if (key == rateKey) {
        const std::optional<double> rate = CueOSC::requestedNumber(actor, m_rate);
        if (!rate) {
            return false;
        }
        setRate(*rate);
        // A rate beyond the range is stored clamped and answered as not taken.
        return std::abs(m_rate - *rate) < 1e-5;
    }
    if (key == sliderLevelKey || key == levelKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return false;
        }
        const bool relative = !actor.changeType().isEmpty();
        // In an absolute set, nothing may follow the channels: "level/1/2/extra" is refused. The
        // first surplus part is at 2 for "sliderLevel", which has one channel, and at 3 for
        // "level", which has two. A relative change is exempt.
        if (!relative && actor.nextAddressPartOffsetBy(key == sliderLevelKey ? 2 : 3)) {
            return false;
        }
        return setOscCellLevel(actor, m_fade->fadeValueEntryAtRow(cell->first, cell->second),
                               [this](const FadeValueEntry& entry) { setFadeValueEntry(entry); });
    }
    if (key == rotationTypeKey) {
        return step(0, 3, &FadeCue::setRotationType, m_rotationType);
    }
    if (flagKeys.contains(key)) {
        return CueOSC::setFlag(*this, actor, key);
    }
    // A number set: the value read back must be the one sent, so a clamp answers error.
    const auto number = [&](std::optional<double> current, qsizetype extraPart, auto set, auto readBack) {
        // `extraPart` is the first position that has to be empty in an absolute set: 1 for a plain
        // key, 2 below an axis.
        if (actor.changeType().isEmpty() && actor.nextAddressPartOffsetBy(extraPart)) {
            return false;
        }
        std::optional<double> value = CueOSC::requestedNumber(actor, current);
        if (!value) {
            return false;
        }
        set(*value);
        return std::abs(readBack() - *value) < 1e-5;
    };
    // Kept apart from `number` because the value is adjusted before it is set and compared: in
    // geometry mode 1, a request for -0.2 is turned into 0, and the read-back is measured against
    // that 0.
    if (key == opacityKey) {
        if (actor.changeType().isEmpty() && actor.nextAddressPartOffsetBy(1)) {
            return false;
        }
        std::optional<double> value = CueOSC::requestedNumber(actor, double(m_opacity));
        if (!value) {
            return false;
        }
        // Relative geometry may scale opacity up, never below nothing.
        if (m_geoMode == 1 && *value < 0.0) {
            value = 0.0;
        }
        setOpacity(*value);
        return std::abs(double(m_opacity) - *value) < 1e-5;
    }
    if (key == rotationKey) {
        return number(m_rotation, 1, [this](double v) { setRotation(v); }, [this] { return m_rotation; });
    }
    if (key == pathWidthKey || key == pathHeightKey) {
        const bool width = key == pathWidthKey;
        return number(width ? pathWidth() : pathHeight(), 1, [this, width](double v) { width ? setPathWidth(v) : setPathHeight(v); },
                      [this, width] { return width ? pathWidth() : pathHeight(); });
    }
    if (isPairKey(key)) {
        const bool translation = key == translationKey;
        // Setters and readers choose between translation and scale, so the three address forms
        // below share one path. The readers look at the members each time they are called, giving
        // the old value before the set and the new one after.
        const auto setX = [this, translation](double v) { translation ? setTranslationX(v) : setScaleX(v); };
        const auto setY = [this, translation](double v) { translation ? setTranslationY(v) : setScaleY(v); };
        const auto x = [this, translation] { return translation ? m_translationX : m_scaleX; };
        const auto y = [this, translation] { return translation ? m_translationY : m_scaleY; };
        const std::optional<QString> axis = actor.nextAddressPartOffsetBy(1);
        if (!axis) {
            const std::optional<QPointF> point = actor.params().pointArgs();
            if (!point) {
                CueOSC::logInvalidArguments(actor);
                return false;
            }
            // Both coordinates are set before either is checked, so a false here can mean that one
            // was taken and the other clamped.
            setX(point->x());
            setY(point->y());
            return std::abs(x() - point->x()) < 1e-5 && std::abs(y() - point->y()) < 1e-5;
        }
        if (axis->toLower() == QStringLiteral("x")) {
            return number(x(), 2, setX, x);
        }
        if (axis->toLower() == QStringLiteral("y")) {
            return number(y(), 2, setY, y);
        }
        return false;
    }
    // A quaternion is accepted for rotation type 0 only, and it takes exactly four numbers. They
    // are passed on as sent, and the answer does not depend on a read-back.
    if (key == quaternionKey) {
        if (m_rotationType != 0) {
            return false;
        }
        const QList<double> numbers = actor.params().numericArgs();
        if (numbers.size() != 4) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        setQuaternion(QVariantList{numbers.at(0), numbers.at(1), numbers.at(2), numbers.at(3)});
        return true;
    }
    if (isObjectCellKey(key)) {
        std::uint64_t row = 0;
        const std::shared_ptr<Fade> fade = oscObjectLevelsFade(actor, row);
        if (!fade) {
            return false;
        }
        FadeValueEntry entry = fade->fadeValueEntryAtRow(row, 0);
        // The edit goes into copies of every object's fade, installed at once, so a fade
        // running from the old dictionary never sees a half-made change.
        const auto store = [this, &fade](const FadeValueEntry& cell) {
            // The fade is found again in the copies by its ID; writing to `fade` itself would
            // bypass the exchange.
            FadesByID fades = audioObjectLevelsFades();
            const std::shared_ptr<Fade> copy = fades.value(fade->fadeID());
            if (copy) {
                copy->setFadeValueEntry(cell);
                setTheAudioObjectLevelsFades(fades);
            }
        };
        // The closure gets the wanted state, and nothing is stored when it equals the present
        // flag, which spares the cue an exchange of all the object fades.
        if (key == doObjectLevelKey || key == doObjectIDLevelKey) {
            return TovraOSCActor::setBooleanWithArgument(actor.params().args().value(0), entry.live(), [&](bool live) {
                if (live != entry.live()) {
                    entry.setLive(live);
                    store(entry);
                }
                return true;
            });
        }
        if (actor.changeType().isEmpty() && actor.nextAddressPartOffsetBy(3)) {
            return false;
        }
        return setOscCellLevel(actor, entry, store);
    }
    if (key == doLevelKey || key == gangKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return false;
        }
        FadeValueEntry entry = m_fade->fadeValueEntryAtRow(cell->first, cell->second);
        const QVariant argument = actor.params().args().value(0);
        if (key == doLevelKey) {
            return TovraOSCActor::setBooleanWithArgument(argument, entry.live(), [&](bool live) {
                entry.setLive(live);
                setFadeValueEntry(entry);
                return true;
            });
        }
        // The argument has to be text already; a number such as 1 is refused and logged, not
        // turned into the gang "1".
        if (argument.metaType() != QMetaType::fromType<QString>()) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        const QString gang = argument.toString();
        // Empty text takes the cell out of its gang: none is stored, not an empty name.
        entry.setGang(gang.isEmpty() ? std::nullopt : std::optional<QString>(gang));
        setFadeValueEntry(entry);
        return true;
    }
    return Cue::setOscValueForActor(actor);
}

// Runs the keys that act and answer with a status instead of a value. For the actions without
// arguments, OK says that the call was made, not that it changed something.
QVariant FadeCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() != nullptr && actor.method()->key() == setSilentLevelsKey) {
        setSilentLevels();
        return kTovraOSCReplyStatusOK;
    }
    if (actor.method() != nullptr && actor.method()->key() == setLevelsFromTargetKey) {
        setLevelsFromTarget();
        return kTovraOSCReplyStatusOK;
    }
    const QString key = keyOf(actor);
    if (key == setGeometryFromTargetKey) {
        setGeometryFromTarget();
        return kTovraOSCReplyStatusOK;
    }
    if (key == resetRotationKey) {
        // Type 0 is reset through the quaternion's own method, while the other types have a single
        // angle that is set to 0.
        if (m_rotationType == 0) {
            resetRotation();
        } else {
            setRotation(0.0);
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == rotateKey) {
        const QString axis = actor.nextAddressPartOffsetBy(1).value_or(QString()).toLower();
        // The axis name becomes an index: x is 0, y is 1, z is 2, and a missing or unknown axis is
        // -1. "rotate/y" with 15 gives the deltas 0, 15, 0. Rotation types other than 0 are
        // refused.
        const qsizetype index = QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}.indexOf(axis);
        if (m_rotationType != 0 || index < 0) {
            return kTovraOSCReplyStatusError;
        }
        const QList<double> numbers = actor.params().numericArgs();
        if (numbers.isEmpty()) {
            CueOSC::logInvalidArguments(actor);
            return kTovraOSCReplyStatusError;
        }
        std::array<float, 3> deltas{0.0F, 0.0F, 0.0F};
        deltas.at(std::size_t(index)) = float(numbers.first());
        changeRotationWithDelta(deltas[0], deltas[1], deltas[2]);
        return kTovraOSCReplyStatusOK;
    }
    return Cue::performOscActionForActor(actor);
}
