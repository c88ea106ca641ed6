#pragma once

// Helpers shared by the remote control of the cues with a channel matrix (audio and mic
// cues).

#include "audio/cue/AudioCueOutputPatch.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace AudioCueOSC {

// The rows and columns of a level matrix that an address may name.
constexpr std::uint64_t oscRows = 25;
constexpr std::uint64_t oscColumns = 129;

inline QString text(const char* latin) { return QString::fromLatin1(latin); }

// At error level, when the process log level is above 0.
void logAtLevelOne(const QString& message);
void logInvalidAddress(const TovraOSCActor& actor, const QString& reason = QString());

std::optional<std::int64_t> integerPart(const std::optional<QString>& part);
inline bool isRelative(const TovraOSCActor& actor) { return !actor.changeType().isNull(); }
inline bool isMembershipKey(const QString& key) { return key == QStringLiteral("mute") || key == QStringLiteral("solo"); }
// "channel", "object" or "objectID".
bool isKindPart(const std::optional<QString>& part);
// The row of a cell address (part 1, or the main row) and the raw part after it that
// names its column or object; none (logged as the address says) when a part is missing
// or the row is no number. The row's range is the caller's.
std::optional<std::pair<std::int64_t, QString>> rowAndTargetOf(const TovraOSCActor& actor, bool mainRow);
// Row and column of a level or gang cell within oscRows by oscColumns; none when the
// address names none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cellOf(const TovraOSCActor& actor, bool sliderLevel);

// Table options with notes; deprecated ones also carry the build that deprecated them.
TovraOSCMethodOptions withNotes(TovraOSCMethodOptions options, const char* notes);
TovraOSCMethodOptions deprecated(TovraOSCMethodOptions options, const char* notes);

// The methods of `own` on top of the cue's table.
TovraOSCMethodTable onCueTable(const TovraOSCMethodTable& own);

// --- Conforming ---------------------------------------------------------------------------

// Up to `count` leading arguments become address parts, in order.
void moveArgumentsToAddress(TovraOSCMethodParams& params, qsizetype count);
// mute/solo [channel|object|objectID] {pattern} [toggle]: the pattern may come as the
// first argument, and "toggle" stays the last part.
void conformMembership(TovraOSCMethodParams& params);

// --- Expanding patterns into one actor per match ------------------------------------------

// The names or numbers a pattern in an address matches.
using Matcher = std::function<QStringList(const QString& pattern)>;

// The workspace patch's own table below "audioOutputPatch"; none for a patch that is not
// the workspace's (an NDI output has no table of its own).
QList<TovraOSCActorPtr> outputPatchActors(const AudioCueOutputPatchPtr& patch, TovraOSCMethodParams& params);
// KEY/{pattern} and KEY/channel/{pattern}: one actor per match, as KEY/{match}.
QList<TovraOSCActorPtr> actorsPerOutput(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                        const std::shared_ptr<TovraOSCHandler>& self, const Matcher& outputs);
// KEY/{rowPattern}/{columnPattern}: one actor per cell.
QList<TovraOSCActorPtr> actorsPerCell(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                      const std::shared_ptr<TovraOSCHandler>& self, const Matcher& rows, const Matcher& columns);
// KEY/{pattern}: one actor per match.
QList<TovraOSCActorPtr> actorsPerMatch(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                       const std::shared_ptr<TovraOSCHandler>& self, const Matcher& matches);

}  // namespace AudioCueOSC
