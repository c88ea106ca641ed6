// Remote control of groups: the playback position, the playlist, the cart grid, the
// timecode settings and the group mode, on top of the cue's own table.

#include "cues/GroupCue.h"

#include "cues/CueOSCSupport.h"
#include "cues/CueWorkspace.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCAddressPattern.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
using Relative = TovraOSCRelativeSetter;

const QString playlistKey = QStringLiteral("playlist");

// One list feeds the method tables, the reserved words and the check in performPlayheadAction(). A
// word added here also needs a branch there, because the last branch of that method takes whatever
// is left as previousSequence.
const QStringList& playheadActionKeys()
{
    static const QStringList keys{QStringLiteral("none"), QStringLiteral("next"), QStringLiteral("previous"),
                                  QStringLiteral("nextSequence"), QStringLiteral("previousSequence")};
    return keys;
}

// The notes of a deprecated copy, "%1" filled with the action's key; empty: current.
TovraOSCMethodTable playheadActions(const QString& deprecatedNotes = QString())
{
    // Each call builds a new set of methods, so the deprecated copies can carry notes of their own
    // while the current ones carry none.
    std::vector<TovraOSCMethodPtr> actions;
    for (const QString& key : playheadActionKeys()) {
        if (deprecatedNotes.isEmpty()) {
            actions.push_back(M::methodWithKey(key, Type::Action, Access::Control));
        } else {
            // With the key "next", the note for playheadID reads "Use
            // /cue/{number}/playheadID/next instead (uppercase 'D')."; {number} stays as it
            // stands, since arg() fills only the %1.
            actions.push_back(M::methodWithKey(key, Type::Action, Access::Control,
                                               {.notes = deprecatedNotes.arg(key), .deprecatedBuildNumber = 5000}));
        }
    }
    return TovraOSCMethodTable(nullptr, actions);
}

// Builds the list that classOscMethods() puts on top of the cue's table. The keys are matched
// again as plain strings in the get, set and action methods at the end, so renaming one here means
// renaming it there as well.
std::vector<TovraOSCMethodPtr> groupOscMethods()
{
    std::vector<TovraOSCMethodPtr> m;
    // Three sets of options recur below: plain values, numbers that take relative changes, and
    // enumerated settings that step. The enumerated keys need a matching entry with steps in
    // numericKeys().
    const TovraOSCMethodOptions query{.supportsInternalQuery = true};
    const TovraOSCMethodOptions seconds{.supportsInternalQuery = true, .relativeSetter = Relative::Numeric};
    const TovraOSCMethodOptions stepped{.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated};
    // Captures the vector by reference, so it can only be used while this function runs.
    const auto add = [&m](const char* key, Type type, Access access, const TovraOSCMethodOptions& options = {}) {
        m.push_back(M::methodWithKey(QString::fromLatin1(key), type, access, options));
    };

    add("isChildFlagged", Type::ReadOnly, Access::View, query);
    add("isChildAuditioning", Type::ReadOnly, Access::View, query);
    add("mode", Type::ReadWrite, Access::Edit, query);
    add("timecodeSyncMode", Type::ReadWrite, Access::Edit, stepped);
    add("timecodeSMPTEFormat", Type::ReadWrite, Access::Edit, stepped);
    add("timecodeStartBehavior", Type::ReadWrite, Access::Edit, stepped);
    add("timecodeLookbackTime", Type::ReadWrite, Access::Edit, seconds);
    add("timecodeStopBehavior", Type::ReadWrite, Access::Edit, stepped);
    add("timecodeFreewheelTime", Type::ReadWrite, Access::Edit, seconds);
    add("cartRows", Type::ReadWrite, Access::Edit, seconds);
    add("cartColumns", Type::ReadWrite, Access::Edit, seconds);
    add("moveCartCue", Type::Action, Access::Edit, {.supportsUndo = true});
    add("collapse", Type::Action, Access::Edit, {.supportsUndo = false});
    add("expand", Type::Action, Access::Edit, {.supportsUndo = false});
    add("shuffle", Type::Action, Access::Edit, {.supportsUndo = true});

    const TovraOSCMethodTable actions = playheadActions();
    // All four spellings get the same child actions. They are readable and writable themselves,
    // while a word such as "next" below them is an action.
    for (const char* key : {"playhead", "playbackPosition", "playheadID", "playbackPositionID"}) {
        add(key, Type::ReadWrite, Access::Control, {.supportsInternalQuery = true, .supportsUndo = false, .childMethods = actions});
    }
    // The incoming timecode's own remote interface comes with timecode following; until
    // then nothing answers below the namespace.
    m.push_back(M::namespaceWithKey(QStringLiteral("currentTimecode")));

    // The duration sits in a namespace of its own, which gives the address
    // playlist/crossfade/duration; setPlaylistValue() and oscValueForActor() look for the two
    // parts one after the other.
    const TovraOSCMethodTable crossfadeChildren(
        nullptr, {M::methodWithKey(QStringLiteral("duration"), Type::ReadWrite, Access::Edit, seconds)});
    const TovraOSCMethodTable playlistChildren(
        nullptr, {
                     M::methodWithKey(QStringLiteral("currentCue"), Type::ReadWrite, Access::Control,
                                      {.supportsInternalQuery = true, .supportsUndo = false}),
                     M::methodWithKey(QStringLiteral("currentCueID"), Type::ReadWrite, Access::Control,
                                      {.supportsInternalQuery = true, .supportsUndo = false}),
                     M::methodWithKey(QStringLiteral("next"), Type::Action, Access::Control),
                     M::methodWithKey(QStringLiteral("previous"), Type::Action, Access::Control),
                     M::methodWithKey(QStringLiteral("doShuffle"), Type::ReadWrite, Access::Edit, query),
                     M::methodWithKey(QStringLiteral("doLoop"), Type::ReadWrite, Access::Edit, query),
                     M::methodWithKey(QStringLiteral("doCrossfade"), Type::ReadWrite, Access::Edit, query),
                     M::namespaceWithKey(QStringLiteral("crossfade"), crossfadeChildren),
                 });
    // Only the namespace is added to the group's list. The handlers below therefore test for the
    // key "playlist" and read the leaf from the address.
    m.push_back(M::namespaceWithKey(playlistKey, playlistChildren));

    // The spellings ending in "Id" stay in the table so that conformedOscParameters() can find
    // their notes before it rewrites the address to the "ID" form.
    m.push_back(M::methodWithKey(QStringLiteral("playheadId"), Type::ReadWrite, Access::Control,
                                 {.supportsInternalQuery = true,
                                  .supportsUndo = false,
                                  .notes = QStringLiteral("Use /cue/{number}/playheadID instead (uppercase 'D')."),
                                  .childMethods = playheadActions(QStringLiteral("Use /cue/{number}/playheadID/%1 instead (uppercase 'D').")),
                                  .deprecatedBuildNumber = 5000}));
    m.push_back(M::methodWithKey(
        QStringLiteral("playbackPositionId"), Type::ReadWrite, Access::Control,
        {.supportsInternalQuery = true,
         .supportsUndo = false,
         .notes = QStringLiteral("Use /cue/{number}/playbackPositionID instead (uppercase 'D')."),
         .childMethods = playheadActions(QStringLiteral("Use /cue/{number}/playbackPositionID/%1 instead (uppercase 'D').")),
         .deprecatedBuildNumber = 5000}));
    // These entries supply the deprecation data for the old flat keys; the values are read and set
    // under the new address. The replacement text is the path below "playlist", so it may hold a
    // slash.
    const auto oldPlaylistKey = [&m](const char* key, const char* replacement, Relative relative) {
        m.push_back(M::methodWithKey(QString::fromLatin1(key), Type::ReadWrite, Access::Edit,
                                     {.supportsInternalQuery = true,
                                      .relativeSetter = relative,
                                      .notes = QStringLiteral("Use /cue/{number}/playlist/%1 instead.").arg(QString::fromLatin1(replacement)),
                                      .deprecatedBuildNumber = 5004}));
    };
    // The replacements must agree with oldPlaylistKeys(), which does the actual rewriting. Only
    // the duration is a number, so only it takes relative changes.
    oldPlaylistKey("playlistShuffle", "doShuffle", Relative::None);
    oldPlaylistKey("playlistLoop", "doLoop", Relative::None);
    oldPlaylistKey("playlistCrossfade", "doCrossfade", Relative::None);
    oldPlaylistKey("playlistCrossfadeDuration", "crossfade/duration", Relative::Numeric);
    return m;
}

bool isPlayheadKey(const QString& key)
{
    // The old "Id" spellings are left out because conformedOscParameters() has turned them into
    // these by the time it asks.
    return key == QStringLiteral("playhead") || key == QStringLiteral("playbackPosition") || key == QStringLiteral("playheadID") ||
           key == QStringLiteral("playbackPositionID");
}

// The comparison minds case: "playheadID" and "currentCueID" pass, "playhead" and "playheadId" do
// not.
bool isIDKey(const QString& key) { return key.endsWith(QStringLiteral("ID")); }

// The old playlist keys and what they became under "playlist".
const QHash<QString, QStringList>& oldPlaylistKeys()
{
    // Each value lists address parts in the order they are inserted after "playlist", so
    // playlistCrossfadeDuration becomes playlist, crossfade, duration.
    static const QHash<QString, QStringList> keys{
        {QStringLiteral("playlistShuffle"), {QStringLiteral("doShuffle")}},
        {QStringLiteral("playlistLoop"), {QStringLiteral("doLoop")}},
        {QStringLiteral("playlistCrossfade"), {QStringLiteral("doCrossfade")}},
        {QStringLiteral("playlistCrossfadeDuration"), {QStringLiteral("crossfade"), QStringLiteral("duration")}},
    };
    return keys;
}

QString textOrEmpty(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

QString numberOrIDOf(const CuePtr& cue, bool byID)
{
    // "none" is also a playhead action word, so a client that sends this reply back as the
    // argument of a playhead key clears the position.
    if (!cue) {
        return QStringLiteral("none");
    }
    return textOrEmpty(byID ? cue->uniqueID() : cue->number());
}

// A number sent as a numeric argument fails this test and is never taken for an action word.
bool isStringArg(const QVariant& arg) { return arg.metaType().id() == QMetaType::QString; }

bool isRelative(const TovraOSCActor& actor) { return !actor.changeType().isNull(); }

// An absolute set names its key (or, under a namespace, its leaf) last.
bool addressesDeeperParts(const TovraOSCActor& actor, qsizetype leafOffset)
{
    // With leafOffset 0 a part right after the key makes this true; for crossfade/duration the
    // leaf is at offset 2, so the part at offset 3 is looked at. Relative sets pass whatever
    // follows the key.
    return !isRelative(actor) && actor.nextAddressPartOffsetBy(leafOffset + 1).has_value();
}

void logAtLevelOne(const QString& message)
{
    // At log level 0 the message is dropped; the caller's refusal is the same either way.
    if (OrvEnvironment::logLevel() > 0) {
        TLog::error(message);
    }
}

// --- Numbers ---------------------------------------------------------------------------

// How a numeric key reads, stores and bounds its value.
struct NumericKey {
    // Either a lambda or a pointer to a member function of the group can be stored here;
    // std::function calls both in the same way.
    std::function<double(const GroupCue&)> get;
    // The setter may refuse or alter a value, so setNumeric() reads the key back afterwards to
    // learn whether the request was kept.
    std::function<void(GroupCue&, double)> set;
    // Enumerated keys: whole numbers from 0 to this, stepping round; otherwise none.
    std::optional<std::int64_t> steps;
    // Real keys: requests beyond are stored at the bound, and succeed.
    double minimum = -std::numeric_limits<double>::infinity();
    // With both bounds infinite, the clamp in setNumeric() leaves any finite request as it is.
    double maximum = std::numeric_limits<double>::infinity();
};

const QHash<QString, NumericKey>& numericKeys()
{
    // Built once, on first use, and shared by every group: the entries take the group as an
    // argument and hold no pointer to one.
    static const QHash<QString, NumericKey> keys = [] {
        QHash<QString, NumericKey> k;
        // The outer lambda refers to the hash only while it is being filled. The inner ones
        // outlive this call, so they must copy the member pointers instead of capturing by
        // reference.
        const auto stepped = [&k](const char* key, int (GroupCue::*get)() const, void (GroupCue::*set)(int), std::int64_t last) {
            k.insert(QString::fromLatin1(key),
                     {[get](const GroupCue& g) { return static_cast<double>((g.*get)()); },
                      [set](GroupCue& g, double v) { (g.*set)(static_cast<int>(v)); }, last});
        };
        // The last number is the highest value allowed, not a count: sync mode takes 0 and 1, the
        // SMPTE format 0 to 3.
        stepped("timecodeSyncMode", &GroupCue::syncMode, &GroupCue::setSyncMode, 1);
        stepped("timecodeSMPTEFormat", &GroupCue::smpteFormat, &GroupCue::setSmpteFormat, 3);
        stepped("timecodeStartBehavior", &GroupCue::timecodeStartBehavior, &GroupCue::setTimecodeStartBehavior, 4);
        stepped("timecodeStopBehavior", &GroupCue::timecodeStopBehavior, &GroupCue::setTimecodeStopBehavior, 2);
        // Only the lower bound is given, so a negative lookback is stored as 0.0 and a long one is
        // kept.
        k.insert(QStringLiteral("timecodeLookbackTime"),
                 {&GroupCue::timecodeLookbackTime, &GroupCue::setTimecodeLookbackTime, std::nullopt, 0.0});
        // Freewheel time is held between 0.0 and 2.0: a request for 3.5 is clamped to 2.0, stored,
        // and reported as a success.
        k.insert(QStringLiteral("timecodeFreewheelTime"),
                 {&GroupCue::timecodeFreewheelTime, &GroupCue::setTimecodeFreewheelTime, std::nullopt, 0.0, 2.0});
        return k;
    }();
    return keys;
}

// Real and enumerated keys part ways here. Real keys clamp what is asked for, while enumerated
// keys refuse an absolute value out of range and step round on a relative one. Both report success
// only if the value read back is the one stored.
bool setNumeric(GroupCue& group, const TovraOSCActor& actor, const QString& key, const NumericKey& entry)
{
    if (addressesDeeperParts(actor, 0)) {
        return false;
    }
    if (!entry.steps) {
        // The present value goes along so that a relative request has something to start from.
        const std::optional<double> requested = CueOSC::requestedNumber(actor, entry.get(group));
        if (!requested) {
            return false;
        }
        const double value = std::clamp(*requested, entry.minimum, entry.maximum);
        entry.set(group, value);
        // Compares with the clamped value, not the requested one; otherwise a request brought back
        // to a bound would count as a failure.
        return entry.get(group) == value;
    }
    // Enumerated keys need a whole number as first argument. For an absolute set it is the new
    // value, for a relative one the size of the step.
    const std::optional<std::int64_t> sent = actor.params().integerArgAtIndex(0);
    if (!sent) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    std::int64_t value = *sent;
    if (isRelative(actor)) {
        // For a relative change, value goes in as the current setting and comes out as the new
        // one; the argument itself is passed separately as the amount.
        value = static_cast<std::int64_t>(entry.get(group));
        if (!TovraOSCActor::applyRelativeChangeWithRollover(actor.changeType(), *sent, 0, *entry.steps, &value)) {
            return false;
        }
    } else if (value < 0 || value > *entry.steps) {
        // A format outside the known ones is the operator's mistake worth a line; the
        // other keys simply refuse.
        if (key == QStringLiteral("timecodeSMPTEFormat") && value <= std::numeric_limits<std::uint32_t>::max() && value > 0) {
            // For the SMPTE format, 4 gets this line, while -1 and 5000000000 are refused without
            // one.
            logAtLevelOne(QStringLiteral("Error: Invalid format for OSC command: %1 - %2").arg(actor.path()).arg(value));
        }
        return false;
    }
    entry.set(group, static_cast<double>(value));
    // The getter returns a double, so it is brought back to a whole number before comparing.
    return static_cast<std::int64_t>(entry.get(group)) == value;
}

bool setCartSize(GroupCue& group, const TovraOSCActor& actor, bool rows)
{
    if (addressesDeeperParts(actor, 0)) {
        return false;
    }
    // Serves both cart keys; rows chooses which getter and setter are used throughout.
    const int current = rows ? group.cartRows() : group.cartColumns();
    const std::optional<double> requested = CueOSC::requestedNumber(actor, current);
    // The setter takes 1 to 15 and ignores the rest; anything else is refused here so that
    // no huge number is narrowed into range.
    if (!requested || *requested != std::floor(*requested) || *requested < 1.0 || *requested > GroupCue::maxCartUserDimension) {
        // Unlike the clamped real keys, a size out of range fails: 0, 2.5 and 16 are all refused.
        // NaN is refused as well, since it never equals its own floor.
        return false;
    }
    // The cast loses nothing, because the value is known to be whole and within the grid's limits.
    const int value = static_cast<int>(*requested);
    rows ? group.setCartRows(value) : group.setCartColumns(value);
    return (rows ? group.cartRows() : group.cartColumns()) == value;
}

bool setMode(GroupCue& group, const TovraOSCActor& actor)
{
    // A cue list or a cart keeps its mode; neither can be turned into another kind of group from
    // here. The test comes before the arguments are read, so such a request is refused without a
    // log line about them.
    if (addressesDeeperParts(actor, 0) || group.isCueList() || group.isCueCart()) {
        return false;
    }
    const std::optional<std::int64_t> mode = actor.params().integerArgAtIndex(0);
    if (!mode) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    // Both ends of the range are allowed. The cart mode lies between them and is singled out, so a
    // plain group cannot become a cart this way either.
    if (*mode < GroupCue::ModeStartFirstAndEnter || *mode > GroupCue::ModePlaylist || *mode == GroupCue::ModeCart) {
        return false;
    }
    group.setGroupMode(*mode);
    return group.groupMode() == *mode;
}

// --- Positions -------------------------------------------------------------------------

bool setPlayhead(GroupCue& group, const TovraOSCActor& actor, const QString& key)
{
    // Only a cue list has a playhead to set; other groups refuse before looking at the argument.
    if (!group.isCueList()) {
        return false;
    }
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    if (!text) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    // "playhead" and "playbackPosition" look the text up as a cue number, the two keys ending in
    // "ID" as a unique ID.
    const bool byNumber = !isIDKey(key);
    CueWorkspace* workspace = group.workspace();
    // The search covers the whole workspace, not just this list. A group without a workspace gets
    // an empty result and ends in the message below.
    const QList<CuePtr> found = workspace != nullptr ? workspace->cuesMatchingOSCPattern(*text, byNumber) : QList<CuePtr>();
    if (found.isEmpty()) {
        // Both texts go into one arg() call, which fills the places in a single pass. With two
        // chained calls, a "%2" typed by the operator would be replaced too.
        TLog::log((byNumber ? QStringLiteral("Group could not find a cue to match '%1'; not setting %2.")
                            : QStringLiteral("Group could not find a cue to match ID '%1'; not setting %2."))
                      .arg(*text, key));
        return false;
    }
    // If several cues match, the first one wins and the rest are ignored.
    const CuePtr& cue = found.first();
    group.setPlaybackPosition(cue);
    // setPlaybackPosition() returns nothing to go by, so reading the position back is how a
    // refused cue is noticed.
    if (group.playbackPosition() != cue) {
        TLog::error(QStringLiteral("Error setting cue '%1' as playhead.").arg(*text));
        return false;
    }
    return true;
}

bool setPlaylistCurrentCue(GroupCue& group, const TovraOSCActor& actor, const QString& leaf)
{
    if (!group.isPlaylist()) {
        return false;
    }
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    if (!text) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    const bool byNumber = leaf == QStringLiteral("currentCue");
    // Looks only among this group's own descendants, where setPlayhead() asks the workspace.
    const QList<CuePtr> found = group.cuesMatchingOSCPattern(*text, byNumber);
    if (found.isEmpty()) {
        TLog::log((byNumber ? QStringLiteral("Playlist Group could not find a cue to match '%1'; not setting %2.")
                            : QStringLiteral("Playlist Group could not find a cue to match ID '%1'; not setting %2."))
                      .arg(*text, leaf));
        return false;
    }
    const CuePtr& cue = found.first();
    // Setting the current cue starts it instead of merely moving a marker. The check that follows
    // relies on the playlist position having changed by the time start() returns; if it has not,
    // the set is reported as failed.
    cue->start();
    if (group.playlistPosition() != cue) {
        TLog::error(QStringLiteral("Error setting cue '%1' as playlist current cue.").arg(*text));
        return false;
    }
    return true;
}

bool setPlaylistValue(GroupCue& group, const TovraOSCActor& actor)
{
    // A missing leaf becomes an empty text, matches none of the names below and ends in a refusal.
    const QString leaf = actor.nextAddressPartOffsetBy(1).value_or(QString());
    if (leaf == QStringLiteral("currentCue") || leaf == QStringLiteral("currentCueID")) {
        return setPlaylistCurrentCue(group, actor, leaf);
    }
    if (leaf == QStringLiteral("crossfade")) {
        // A missing part also differs from "duration", so "playlist/crossfade" alone is refused,
        // as is an absolute set with anything after the duration.
        if (actor.nextAddressPartOffsetBy(2) != QStringLiteral("duration") || addressesDeeperParts(actor, 2)) {
            return false;
        }
        const std::optional<double> requested = CueOSC::requestedNumber(actor, group.playlistCrossfadeDuration());
        if (!requested) {
            return false;
        }
        // The value is not compared afterwards, because the method may raise it to the shortest
        // duration allowed; that still counts as a success.
        group.setScaledPlaylistCrossfadeDuration(*requested);
        return true;
    }
    using Flag = std::pair<bool (GroupCue::*)() const, void (GroupCue::*)(bool)>;
    // Pairs each getter with its setter, so the three switches share the code below.
    static const QHash<QString, Flag> flags{
        {QStringLiteral("doShuffle"), {&GroupCue::playlistShuffle, &GroupCue::setPlaylistShuffle}},
        {QStringLiteral("doLoop"), {&GroupCue::playlistLoop, &GroupCue::setPlaylistLoop}},
        {QStringLiteral("doCrossfade"), {&GroupCue::playlistCrossfade, &GroupCue::setPlaylistCrossfade}},
    };
    const auto flag = flags.constFind(leaf);
    // The end test must come first, since flag is dereferenced further down; the argument test
    // protects first() on an empty list.
    if (flag == flags.constEnd() || actor.params().args().isEmpty()) {
        return false;
    }
    // Plain copies: clang 14, which builds the fuzzers, cannot capture structured bindings.
    const auto get = flag->first;
    const auto set = flag->second;
    const bool current = (group.*get)();
    // The callback receives the value that the argument works out to. It leaves the setter alone
    // when nothing changes, so setting doLoop to true twice calls the setter once and succeeds
    // both times.
    return TovraOSCActor::setBooleanWithArgument(actor.params().args().first(), current, [&group, get, set, current](bool value) {
        if (value != current) {
            (group.*set)(value);
        }
        return (group.*get)() == value;
    });
}

// --- Actions ---------------------------------------------------------------------------

QVariant status(bool ok) { return ok ? kTovraOSCReplyStatusOK : kTovraOSCReplyStatusError; }

// Handles the words below a playhead key. conformedOscParameters() has already moved a word sent
// as an argument into the address, so only the address is looked at.
QVariant performPlayheadAction(GroupCue& group, const TovraOSCActor& actor)
{
    const std::optional<QString> word = actor.nextAddressPartOffsetBy(1);
    if (!group.isCueList() || !word || !playheadActionKeys().contains(*word)) {
        return kTovraOSCReplyStatusError;
    }
    // Success here means the position is empty, the reverse of the test used for the other words.
    if (*word == QStringLiteral("none")) {
        group.setPlaybackPosition(nullptr);
        return status(group.playbackPosition() == nullptr);
    }
    if (*word == QStringLiteral("next") || *word == QStringLiteral("previous")) {
        group.movePlaybackPositionToNeighbour(*word == QStringLiteral("next"));
    } else if (CueWorkspace* workspace = group.workspace()) {
        // The check at the top leaves only nextSequence and previousSequence at this point. They
        // go through the workspace, so without one the position stays where it was.
        if (*word == QStringLiteral("nextSequence")) {
            workspace->movePlaybackPositionToNextSequenceInCueList(group);
        } else {
            workspace->movePlaybackPositionToPreviousSequenceInCueList(group);
        }
    }
    // Asks whether there is a position, not whether it moved. At the end of a list, nextSequence
    // stays put and still answers OK; "next" on an empty list answers with an error.
    return status(group.playbackPosition() != nullptr);
}

QVariant performMoveCartCue(GroupCue& group, const TovraOSCActor& actor)
{
    // The cue is named in the address, after the key, while its row and column come as the two
    // arguments.
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
    if (!part) {
        logAtLevelOne(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
        return kTovraOSCReplyStatusError;
    }
    const std::optional<std::int64_t> row = actor.params().integerArgAtIndex(0);
    const std::optional<std::int64_t> column = actor.params().integerArgAtIndex(1);
    CueWorkspace* workspace = group.workspace();
    // Both arguments must be whole numbers, and the group must be a cart within a workspace, as
    // the cue is looked up there.
    if (!row || !column || !group.isCueCart() || workspace == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    // A cell beyond the grid the operator could choose would grow the grid without end.
    const std::int64_t lastRow = std::max<std::int64_t>(group.cartRows(), GroupCue::maxCartUserDimension);
    // The larger of the present size and the operator's limit counts. With a limit of 15, a cart
    // of 4 columns takes up to column 15, while one that already has 20 takes up to 20.
    const std::int64_t lastColumn = std::max<std::int64_t>(group.cartColumns(), GroupCue::maxCartUserDimension);
    if (*row < 1 || *row > lastRow || *column < 1 || *column > lastColumn) {
        return kTovraOSCReplyStatusError;
    }
    // The unique ID is tried first, so a text that is one cue's ID and another's number means the
    // former.
    CuePtr cue = workspace->cueWithUniqueID(*part);
    if (!cue) {
        cue = workspace->cueWithNumber(*part);
    }
    // The lookup spans the workspace, so a cue outside this cart, or the cart itself, has to be
    // turned away here.
    if (!cue || cue.get() == &group || !group.containsCue(cue.get())) {
        return kTovraOSCReplyStatusError;
    }
    // Rows and columns count from 1 and have passed the range check, so the casts to unsigned
    // cannot wrap.
    group.moveCue(cue, static_cast<std::uint64_t>(*row), static_cast<std::uint64_t>(*column));
    return status(group.rowForCue(*cue) == static_cast<unsigned>(*row) && group.columnForCue(*cue) == static_cast<unsigned>(*column));
}

// The next or previous cue of the list outside a timeline group, from the position on.
CuePtr sequenceNeighbour(const Cue& cueList, const CuePtr& position, bool next)
{
    const QList<CuePtr> children = cueList.cues();
    // Without a position both directions start at the first child, unlike
    // movePlaybackPositionToNeighbour(), which goes to the last one when moving back.
    if (!position) {
        return children.isEmpty() ? nullptr : children.first();
    }
    const QList<CuePtr> all = cueList.flattenedCues();
    // A position not in the list gives -1. Going forward then starts at index 0, while going back
    // finds nothing to visit and returns the position unchanged.
    const qsizetype at = all.indexOf(position);
    // Only the direct parent counts. The timeline group itself can be landed on, but the cues
    // directly inside it cannot.
    const auto outsideTimeline = [](const CuePtr& cue) {
        const CuePtr parent = cue->parentCue();
        return !parent || !parent->isTimeline();
    };
    if (next) {
        // If the list reads A, T, T1, T2, B and T is a timeline holding T1 and T2, the steps from
        // A lead to T and then to B.
        for (qsizetype i = at + 1; i < all.size(); ++i) {
            if (outsideTimeline(all.at(i))) {
                return all.at(i);
            }
        }
    } else {
        for (qsizetype i = at - 1; i >= 0; --i) {
            if (outsideTimeline(all.at(i))) {
                return all.at(i);
            }
        }
    }
    // There is no wrapping round at either end: the position stays as it is.
    return position;
}

void moveToSequence(Cue& cueList, bool next)
{
    // The position is set through the container interface, which a plain Cue reference does not
    // offer. The shared pointer also keeps the list alive during the change; shared_from_this()
    // requires that the cue is already owned by one.
    const auto list = std::dynamic_pointer_cast<CueContainer>(cueList.shared_from_this());
    // A cue that is no container or no cue list is left alone without any report.
    if (!list || !cueList.isCueList()) {
        return;
    }
    list->setPlaybackPosition(sequenceNeighbour(cueList, list->playbackPosition(), next));
}

}  // namespace

// Moves one cue forward or back and wraps round at the ends, whereas the sequence moves stop
// there. In a list of A and B, "next" from B leads to A and "previous" from A leads to B.
void GroupCue::movePlaybackPositionToNeighbour(bool next)
{
    if (!isCueList()) {
        return;
    }
    const CuePtr position = playbackPosition();
    // With no position the target is null, which the code below treats like having run past an
    // end.
    CuePtr target = position ? (next ? position->nextCue() : position->priorCue()) : nullptr;
    // The neighbours step out of groups, up to the list itself: past either end the
    // position starts again from the other.
    if (target.get() == this || (target && !containsCue(target.get()))) {
        // A neighbour that is the list itself or lies outside it counts as no neighbour at all.
        target = nullptr;
    }
    if (!target) {
        const QList<CuePtr> children = cues();
        if (!children.isEmpty()) {
            // Going forward starts again at the first child, going back at the last. These are
            // direct children, so a closing group is chosen itself and not its last cue.
            target = next ? children.first() : children.last();
        }
    }
    // In an empty list the target is still null here, so the position is cleared.
    setPlaybackPosition(target);
}

// --- The workspace's defaults ------------------------------------------------------------

QList<std::shared_ptr<Cue>> CueWorkspace::cuesMatchingOSCPattern(const QString& pattern, bool byNumber)
{
    // This default passes the pattern to the plain lookup as one number or ID and returns one cue
    // at most. GroupCue::cuesMatchingOSCPattern() is the one that matches patterns against many
    // cues.
    const CuePtr cue = byNumber ? cueWithNumber(pattern) : cueWithUniqueID(pattern);
    return cue ? QList<CuePtr>{cue} : QList<CuePtr>();
}

// Both defaults share moveToSequence(), which reads and stores the position on the list itself.
void CueWorkspace::movePlaybackPositionToNextSequenceInCueList(Cue& cueList) { moveToSequence(cueList, true); }

void CueWorkspace::movePlaybackPositionToPreviousSequenceInCueList(Cue& cueList) { moveToSequence(cueList, false); }

// --- Table and lookup --------------------------------------------------------------------

const TovraOSCMethodTable& GroupCue::classOscMethods()
{
    // Built on the first call and then shared by all groups. The cue's own table comes first, as
    // the one this extends.
    static const TovraOSCMethodTable table(&Cue::classOscMethods(), groupOscMethods());
    return table;
}

const QSet<QString>& GroupCue::playheadReservedWords()
{
    // Both iterators come from the same static list, so they form a valid range.
    static const QSet<QString> words(playheadActionKeys().cbegin(), playheadActionKeys().cend());
    return words;
}

// Brings the various ways of writing a request into the one form that the get, set and action
// methods understand: old keys become current ones, values in the address become arguments, and
// action words in the arguments become address parts.
TovraOSCMethodParams GroupCue::conformedOscParameters(TovraOSCMethodParams params)
{
    // The cue's own conforming runs first, so the key index is read only after it.
    params = Cue::conformedOscParameters(std::move(params));
    const qsizetype index = params.keyIndex();
    const std::optional<QString> found = params.addressPartAtIndex(index);
    if (!found) {
        return params;
    }
    QString key = *found;
    if (key == QStringLiteral("playheadId") || key == QStringLiteral("playbackPositionId")) {
        // Must happen before the key is replaced, because the notes hang on the old method and are
        // found by its old name.
        params.populateDeprecated(oscMethods().find(key).get());
        // Dropping two letters turns "playheadId" into "playhead", and the new ending makes
        // "playheadID". The changed key then goes on into the playhead branch below.
        key = key.chopped(2) + QStringLiteral("ID");
        params.replaceAddressPartAtIndex(index, key);
    }
    if (isPlayheadKey(key)) {
        const std::optional<QString> next = params.addressPartAtIndex(index + 1);
        // A request for playhead/12 without arguments becomes playhead with the argument "12".
        // playhead/next is left alone, as "next" is an action word.
        if (next && params.args().isEmpty() && !playheadReservedWords().contains(*next)) {
            params.removeAddressPartAtIndex(index + 1);
            params.setArgs({*next});
        } else if (!next && params.args().size() == 1 && isStringArg(params.args().first()) &&
                   playheadReservedWords().contains(params.args().first().toString())) {
            // The other way round: playhead with the single text argument "next" becomes
            // playhead/next without arguments, so it is handled as an action instead of a search
            // for a cue of that number.
            params.addAddressPart(params.args().first().toString());
            params.setArgs({});
        }
        return params;
    }
    if (key == playlistKey) {
        const std::optional<QString> next = params.addressPartAtIndex(index + 1);
        const std::optional<QString> value = params.addressPartAtIndex(index + 2);
        // playlist/currentCue/5 becomes playlist/currentCue with the argument "5". There are no
        // action words at this level, so any part counts as a value, but only when no arguments
        // were sent.
        if ((next == QStringLiteral("currentCue") || next == QStringLiteral("currentCueID")) && value && params.args().isEmpty()) {
            params.removeAddressPartAtIndex(index + 2);
            params.setArgs({*value});
        }
        return params;
    }
    // The iterator points into a static table, so it stays valid while params is rewritten below.
    if (const auto old = oldPlaylistKeys().constFind(key); old != oldPlaylistKeys().constEnd()) {
        params.populateDeprecated(oscMethods().find(key).get());
        // The size test makes sure that "toggle" stands after the key and is not the key itself.
        // It is taken off and put back at the end, so playlistShuffle/toggle becomes
        // playlist/doShuffle/toggle.
        const bool toggle = params.addressParts().size() > index + 1 && params.addressParts().last() == QStringLiteral("toggle");
        if (toggle) {
            params.removeLastAddressPart();
        }
        params.replaceAddressPartAtIndex(index, playlistKey);
        for (qsizetype i = 0; i < old->size(); ++i) {
            // Adding i keeps the parts in order: "crossfade" goes in at index + 1 and "duration"
            // at index + 2.
            params.insertAddressPart(old->at(i), index + 1 + i);
        }
        if (toggle) {
            params.addAddressPart(QStringLiteral("toggle"));
        }
        // Runs the whole method again on the new address. This ends after one more round, because
        // "playlist" is not itself an old key and returns from its own branch.
        return conformedOscParameters(std::move(params));
    }
    return params;
}

QList<TovraOSCActorPtr> GroupCue::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                     const std::shared_ptr<TovraOSCHandler>& self)
{
    // Stepping the key index past the namespace changes the caller's params, which come in by
    // reference; the empty list means no actor takes the request.
    if (method != nullptr && method->key() == QStringLiteral("currentTimecode")) {
        // The timecode cannot be set; it is read through the incoming timecode, which has
        // no remote interface of its own yet.
        params.setKeyIndex(params.keyIndex() + 1);
        return {};
    }
    return Cue::oscActorsForMethod(method, params, self);
}

QList<CuePtr> GroupCue::cuesMatchingOSCPattern(const QString& pattern, bool byNumber) const
{
    const QList<CuePtr> descendants = flattenedCues();
    // An exact ID saves the walk over all descendants. A cue found elsewhere in the workspace does
    // not count, and the search goes on with the pattern.
    if (!byNumber && workspace() != nullptr) {
        if (const CuePtr cue = workspace()->cueWithUniqueID(pattern); cue && descendants.contains(cue)) {
            return {cue};
        }
    }
    const OrvOSCPatternPredicate predicate =
        TovraOSCAddressPattern::predicateForKey(byNumber ? QStringLiteral("number") : QStringLiteral("uniqueID"), pattern);
    QList<CuePtr> matches;
    // Matches keep the order of the flattened list. That matters to setPlaylistCurrentCue(), which
    // starts the first one.
    for (const CuePtr& cue : descendants) {
        if (cue && predicate.matches(byNumber ? cue->number() : cue->uniqueID())) {
            matches.append(cue);
        }
    }
    return matches;
}

void GroupCue::setScaledPlaylistCrossfadeDuration(double seconds)
{
    // Infinite and NaN requests are turned into the shortest duration, as are those below it, so
    // the ratio is always worked out from a finite number.
    const double duration = std::isfinite(seconds) ? std::max(seconds, minimumRemoteCrossfadeDuration) : minimumRemoteCrossfadeDuration;
    const double current = m_playlistCrossfadeDuration;
    // Going from 4 seconds to 2 gives a ratio of 0.5, so an out fade of 3 becomes 1.5 and an
    // offset of 1 becomes 0.5. A present duration of 0 has no ratio; 1.0 then leaves the fades and
    // the offset as they are and avoids dividing by zero.
    const double ratio = current == 0.0 ? 1.0 : duration / current;
    // The fades and the offset stretch with it, so the crossfade keeps its shape.
    setPlaylistOutFadeDuration(playlistOutFadeDuration() * ratio);
    setPlaylistInFadeDuration(playlistInFadeDuration() * ratio);
    setPlaylistOffsetTime(m_playlistOffsetTime * ratio);
    // The ratio was fixed before any setter ran, so storing the new duration last does not affect
    // the scaling.
    setPlaylistCrossfadeDuration(duration);
}

// --- Gets, sets, actions -------------------------------------------------------------------

QVariant GroupCue::oscValueForActor(const TovraOSCActor& actor)
{
    // An actor without a method has no key to choose by, so it gets an error reply and does not
    // reach the cue's own code.
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    // The key picks the source of the answer: playhead, playlist, the small table of getters, the
    // numeric keys, and finally the cue itself for what the group does not know.
    const QString& key = actor.method()->key();
    if (isPlayheadKey(key)) {
        return isCueList() ? QVariant(numberOrIDOf(playbackPosition(), isIDKey(key))) : QVariant(QString(QLatin1String("")));
    }
    if (key == playlistKey) {
        const QString leaf = actor.nextAddressPartOffsetBy(1).value_or(QString());
        if (leaf == QStringLiteral("currentCue") || leaf == QStringLiteral("currentCueID")) {
            // A playlist without a current cue answers "none", through the same helper as the
            // playhead.
            return numberOrIDOf(playlistPosition(), leaf.endsWith(QStringLiteral("ID")));
        }
        if (leaf == QStringLiteral("doShuffle")) {
            return m_playlistShuffle;
        }
        if (leaf == QStringLiteral("doLoop")) {
            return m_playlistLoop;
        }
        if (leaf == QStringLiteral("doCrossfade")) {
            return m_playlistCrossfade;
        }
        if (leaf == QStringLiteral("crossfade") && actor.nextAddressPartOffsetBy(2) == QStringLiteral("duration")) {
            return m_playlistCrossfadeDuration;
        }
        return QString(QLatin1String(""));
    }
    using Getter = std::function<QVariant(const GroupCue&)>;
    // The getters capture nothing and take the group as an argument, so one table serves all
    // groups. isOverridden is not among the keys that groupOscMethods() adds, but it is answered
    // here from the group.
    static const QHash<QString, Getter> getters{
        {QStringLiteral("isChildFlagged"), [](const GroupCue& g) { return QVariant(g.isChildFlagged()); }},
        {QStringLiteral("isChildAuditioning"), [](const GroupCue& g) { return QVariant(g.isChildAuditioning()); }},
        {QStringLiteral("isOverridden"), [](const GroupCue& g) { return QVariant(g.isOverridden()); }},
        {QStringLiteral("mode"), [](const GroupCue& g) { return QVariant(g.groupMode()); }},
        {QStringLiteral("cartRows"), [](const GroupCue& g) { return QVariant(g.cartRows()); }},
        {QStringLiteral("cartColumns"), [](const GroupCue& g) { return QVariant(g.cartColumns()); }},
    };
    if (const auto getter = getters.constFind(key); getter != getters.constEnd()) {
        return (*getter)(*this);
    }
    if (const auto numeric = numericKeys().constFind(key); numeric != numericKeys().constEnd()) {
        const double value = numeric->get(*this);
        // Enumerated settings are replied as whole numbers and times as doubles, although both
        // pass through the table as doubles.
        return numeric->steps ? QVariant(static_cast<int>(value)) : QVariant(value);
    }
    return Cue::oscValueForActor(actor);
}

bool GroupCue::setOscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return false;
    }
    // Follows the same order as oscValueForActor(). Each branch returns its helper's verdict, so a
    // key the group knows but refuses is not offered to the cue.
    const QString& key = actor.method()->key();
    if (isPlayheadKey(key)) {
        return setPlayhead(*this, actor, key);
    }
    if (key == playlistKey) {
        return setPlaylistValue(*this, actor);
    }
    if (key == QStringLiteral("mode")) {
        return setMode(*this, actor);
    }
    if (key == QStringLiteral("cartRows") || key == QStringLiteral("cartColumns")) {
        // The cart sizes are kept out of numericKeys() because they refuse a value out of range
        // instead of clamping it.
        return setCartSize(*this, actor, key == QStringLiteral("cartRows"));
    }
    if (const auto numeric = numericKeys().constFind(key); numeric != numericKeys().constEnd()) {
        return setNumeric(*this, actor, key, *numeric);
    }
    return Cue::setOscValueForActor(actor);
}

QVariant GroupCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const QString& key = actor.method()->key();
    // The playhead keys are values as well as parents of actions; here the word after the key
    // decides what to do.
    if (isPlayheadKey(key)) {
        return performPlayheadAction(*this, actor);
    }
    if (key == playlistKey) {
        const QString word = actor.nextAddressPartOffsetBy(1).value_or(QString());
        if (word == QStringLiteral("next")) {
            // Next and previous answer OK once the call is made, whether or not the playlist had
            // anywhere to go.
            playlistAdvanceNext(TimelineTime());
        } else if (word == QStringLiteral("previous")) {
            playlistAdvancePrevious(TimelineTime());
        } else {
            return kTovraOSCReplyStatusError;
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("moveCartCue")) {
        return performMoveCartCue(*this, actor);
    }
    if (key == QStringLiteral("collapse") || key == QStringLiteral("expand")) {
        const bool expand = key == QStringLiteral("expand");
        // The group's own state is set before the workspace is told. Without a workspace that
        // state is all that changes, and the reply is still OK.
        setExpanded(expand);
        if (CueWorkspace* ws = workspace()) {
            expand ? ws->expandCue(*this) : ws->collapseCue(*this);
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("shuffle")) {
        // A cart refuses to be shuffled; any other group, a cue list included, goes ahead.
        if (isCueCart()) {
            return kTovraOSCReplyStatusError;
        }
        shuffleCues();
        return kTovraOSCReplyStatusOK;
    }
    // Actions that the group does not know, such as those from the cue's own table, are handed
    // down.
    return Cue::performOscActionForActor(actor);
}
