/*
 * Turns the address parts of OSC commands into level-matrix cells, and expands one command into
 * separate actors for the outputs, cells or names it matches. Reading goes through rowAndTargetOf
 * and then cellOf, which report failure as an empty optional, mostly after logging the bad
 * address. Expansion works on positions relative to the key index of the params: a caller-supplied
 * matcher turns a pattern part into concrete names, and an actor is built from a private copy of
 * the params for each name. Other helpers first rewrite params in place so that arguments and
 * address parts end up where that expansion looks for them.
 */
#include "audio/cue/AudioCueOSCSupport.h"

#include "audio/cue/AudioCueOutputs.h"
#include "core/OrvEnvironment.h"
#include "cues/Cue.h"
#include "log/TLog.h"
#include "remote/TovraOSCMethodParams.h"

namespace AudioCueOSC {

// Messages go out through the error channel, but only when the environment's log level is above 0;
// at 0 they are dropped.
void logAtLevelOne(const QString& message)
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::error(message);
    }
}

void logInvalidAddress(const TovraOSCActor& actor, const QString& reason)
{
    logAtLevelOne(reason.isEmpty() ? QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path())
                                   : QStringLiteral("Error: Invalid address for OSC command: %1 (%2)").arg(actor.path(), reason));
}

std::optional<std::int64_t> integerPart(const std::optional<QString>& part)
{
    return part ? TovraOSCMethodParams::oscLocalizedIntegerNumber(*part) : std::nullopt;
}

// An absent part compares unequal to all three words, so a missing part gives false without a
// separate check.
bool isKindPart(const std::optional<QString>& part)
{
    return part == QStringLiteral("channel") || part == QStringLiteral("object") || part == QStringLiteral("objectID");
}

// With mainRow the address carries no row, so row "0" is supplied and the target is read one place
// earlier. Parts "3", "5" give {3, "5"} without mainRow; a lone "5" gives {0, "5"} with it. The
// target stays text here, leaving its interpretation to the caller.
std::optional<std::pair<std::int64_t, QString>> rowAndTargetOf(const TovraOSCActor& actor, bool mainRow)
{
    const std::optional<QString> rowPart = mainRow ? std::optional<QString>(QStringLiteral("0")) : actor.nextAddressPartOffsetBy(1);
    const std::optional<QString> targetPart = actor.nextAddressPartOffsetBy(mainRow ? 1 : 2);
    if (!rowPart || !targetPart) {
        logInvalidAddress(actor);
        return std::nullopt;
    }
    const std::optional<std::int64_t> row = integerPart(rowPart);
    if (!row) {
        logInvalidAddress(actor, QStringLiteral("input channel '%1' not found").arg(*rowPart));
        return std::nullopt;
    }
    return std::pair{*row, *targetPart};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> cellOf(const TovraOSCActor& actor, bool sliderLevel)
{
    const auto parts = rowAndTargetOf(actor, sliderLevel);
    if (!parts) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> column = integerPart(parts->second);
    if (!column) {
        logInvalidAddress(actor, QStringLiteral("output channel '%1' not found").arg(parts->second));
        return std::nullopt;
    }
    // The unsigned casts let one comparison per axis cover both ends: -1 becomes a huge value and
    // fails the same test as a number that is too large. Unlike the parse failures above, this
    // rejection is not logged.
    if (std::uint64_t(parts->first) >= oscRows || std::uint64_t(*column) >= oscColumns) {
        return std::nullopt;
    }
    return std::pair{std::uint64_t(parts->first), std::uint64_t(*column)};
}

// Options are taken by value, so the caller's object keeps its own notes while the returned copy
// has them replaced.
TovraOSCMethodOptions withNotes(TovraOSCMethodOptions options, const char* notes)
{
    options.notes = text(notes);
    return options;
}

TovraOSCMethodOptions deprecated(TovraOSCMethodOptions options, const char* notes)
{
    options.notes = text(notes);
    options.deprecatedBuildNumber = 5000;
    return options;
}

// Passes the address of the Cue class table along with a copied list of the given table's method
// pointers; the method objects themselves stay shared.
TovraOSCMethodTable onCueTable(const TovraOSCMethodTable& own)
{
    std::vector<TovraOSCMethodPtr> methods;
    for (const TovraOSCMethodPtr& method : own.methods()) {
        methods.push_back(method);
    }
    return TovraOSCMethodTable(&Cue::classOscMethods(), methods);
}

// Arguments leave from the front, so their order is kept in the address. Running out early is
// fine: a count of 2 with one argument moves just that one.
void moveArgumentsToAddress(TovraOSCMethodParams& params, qsizetype count)
{
    QVariantList args = params.args();
    for (qsizetype i = 0; i < count && !args.isEmpty(); ++i) {
        params.addAddressPart(TovraOSCMethodParams::stringForArg(args.takeFirst(), false));
    }
    // The list was edited as a local copy, so without this write-back the moved values would
    // remain as arguments too.
    params.setArgs(args);
}

// Brings the different spellings of a membership command to one shape: optional kind word, target,
// then an optional trailing "toggle". For example, parts "channel", "toggle" with argument 3
// become "channel", "3", "toggle" with no arguments left.
void conformMembership(TovraOSCMethodParams& params)
{
    const qsizetype k = params.keyIndex();
    const qsizetype at = isKindPart(params.addressPartAtIndex(k + 1)) ? k + 2 : k + 1;
    const bool toggle = params.addressPartAtIndex(at) == QStringLiteral("toggle");
    // The word has to come out before the target is looked for, since it occupies the target's
    // position; it is added back once the target is in place.
    if (toggle) {
        params.removeAddressPartAtIndex(at);
    }
    if (!params.addressPartAtIndex(at) && !params.args().isEmpty()) {
        moveArgumentsToAddress(params, 1);
    }
    if (toggle) {
        params.addAddressPart(QStringLiteral("toggle"));
    }
}

// Moves the key index of the caller's params forward by one, even when the result is empty. A null
// patch, one of another type, or an adapter holding no patch yields an empty list.
QList<TovraOSCActorPtr> outputPatchActors(const AudioCueOutputPatchPtr& patch, TovraOSCMethodParams& params)
{
    params.setKeyIndex(params.keyIndex() + 1);
    const auto adapter = std::dynamic_pointer_cast<AudioCueOutputPatchAdapter>(patch);
    return adapter && adapter->patch() ? TovraOSCActor::oscActorsFromTarget(adapter->patch(), params) : QList<TovraOSCActorPtr>{};
}

// Accepts the output pattern either directly after the key or behind the word "channel". Both
// forms yield actors whose output name sits right after the key, so the method needs to read only
// one layout.
QList<TovraOSCActorPtr> actorsPerOutput(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                        const std::shared_ptr<TovraOSCHandler>& self, const Matcher& outputs)
{
    const qsizetype k = params.keyIndex();
    const std::optional<QString> first = params.addressPartAtIndex(k + 1);
    if (!first) {
        return {};
    }
    const std::optional<QString> second = params.addressPartAtIndex(k + 2);
    const bool named = *first == QStringLiteral("channel");
    if (named && !second) {
        return {};
    }
    QList<TovraOSCActorPtr> actors;
    for (const QString& channel : outputs(named ? *second : *first)) {
        TovraOSCMethodParams copy = params;
        // Dropping "channel" first shifts the pattern to k + 1, where the replacement then lands.
        // In the opposite order the new name would overwrite "channel" and be removed again,
        // leaving the raw pattern.
        if (named) {
            copy.removeAddressPartAtIndex(k + 1);
        }
        copy.replaceAddressPartAtIndex(k + 1, channel);
        actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
    }
    return actors;
}

// Builds the cross product of matched rows and columns, row by row: 2 rows and 3 columns give 6
// actors. If either part is absent or either matcher finds nothing, the list is empty.
QList<TovraOSCActorPtr> actorsPerCell(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                      const std::shared_ptr<TovraOSCHandler>& self, const Matcher& rows, const Matcher& columns)
{
    const qsizetype k = params.keyIndex();
    const std::optional<QString> first = params.addressPartAtIndex(k + 1);
    const std::optional<QString> second = params.addressPartAtIndex(k + 2);
    if (!first || !second) {
        return {};
    }
    QList<TovraOSCActorPtr> actors;
    // Columns do not depend on the row, so they are matched once, ahead of the loop.
    const QStringList matchedColumns = columns(*second);
    for (const QString& row : rows(*first)) {
        for (const QString& column : matchedColumns) {
            TovraOSCMethodParams copy = params;
            copy.replaceAddressPartAtIndex(k + 1, row);
            copy.replaceAddressPartAtIndex(k + 2, column);
            actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
        }
    }
    return actors;
}

// Single-part counterpart of actorsPerCell: only the part after the key is treated as a pattern,
// and later parts reach each actor unchanged.
QList<TovraOSCActorPtr> actorsPerMatch(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                       const std::shared_ptr<TovraOSCHandler>& self, const Matcher& matches)
{
    const qsizetype k = params.keyIndex();
    const std::optional<QString> first = params.addressPartAtIndex(k + 1);
    if (!first) {
        return {};
    }
    QList<TovraOSCActorPtr> actors;
    for (const QString& match : matches(*first)) {
        TovraOSCMethodParams copy = params;
        copy.replaceAddressPartAtIndex(k + 1, match);
        actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
    }
    return actors;
}

}  // namespace AudioCueOSC
