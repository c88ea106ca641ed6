/*
 * Sets cue properties from OSC requests. Cue::setOscValueForActor finds which family the method
 * key belongs to (seconds, stepped integers, flags, texts, cue targets, file target or duck level)
 * and passes the actor to that family's setter. The setter works out the wanted value, applies it
 * and reads the property back to decide whether the request succeeded. The CueOSC functions at the
 * end do the argument handling that the setters here share with the cue types.
 */
#include "cues/Cue.h"
#include "cues/CueOSCSupport.h"
#include "cues/CueProperty.h"
#include "cues/CueWorkspace.h"

#include "core/OrvAlias.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

namespace {

// A set names its key last: a further part that is not a change type ("+"/"-" were
// already taken out of the address) addresses something the key does not have.
bool addressesDeeperParts(const TovraOSCActor& actor)
{
    return actor.changeType().isNull() && actor.nextAddressPartOffsetBy(1).has_value();
}

// A null change type means that the sent value replaces the current one.
bool isRelative(const TovraOSCActor& actor) { return !actor.changeType().isNull(); }

// --- Numbers ----------------------------------------------------------------------------

struct SecondsKey {
    // When true, requests for the key are refused as long as the cue does not allow its duration
    // to be edited.
    bool needsEditableDuration = false;
    std::function<void(Cue&, double)> set;
};

const QHash<QString, SecondsKey>& secondsKeys()
{
    static const QHash<QString, SecondsKey> keys = [] {
        QHash<QString, SecondsKey> k;
        for (const char* key : {"preWait", "duration", "postWait", "fadeAndStopOthersTime", "duckTime"}) {
            const QString name = QString::fromLatin1(key);
            // Of the keys in this loop only "duration" needs an editable duration. The lambda
            // copies name because the table outlives the loop.
            k.insert(name, {name == QStringLiteral("duration"), [name](Cue& cue, double value) { cue.setValueForKey(value, name); }});
        }
        // Written through its own setter, yet read back by key like the others.
        k.insert(QStringLiteral("tempDuration"), {true, [](Cue& cue, double value) { cue.setTempDuration(value); }});
        return k;
    }();
    return keys;
}

// The current value is the base for a relative change; an absolute request does not use it.
std::optional<double> requestedSeconds(Cue& cue, const TovraOSCActor& actor, const QString& key)
{
    return CueOSC::requestedNumber(actor, CueValue::toDouble(CueOSC::currentValue(cue, key)));
}

bool setSeconds(Cue& cue, const TovraOSCActor& actor, const QString& key, const SecondsKey& entry)
{
    if (entry.needsEditableDuration && !cue.allowsEditingDuration()) {
        return false;
    }
    if (addressesDeeperParts(actor)) {
        return false;
    }
    const std::optional<double> value = requestedSeconds(cue, actor, key);
    if (!value) {
        return false;
    }
    entry.set(cue, *value);
    // The comparison is exact and made with the requested value. If a cue limits a sent -1 to 0,
    // for example, the answer is false although the property may have changed.
    return CueValue::toDouble(CueOSC::currentValue(cue, key)) == *value;
}

// --- Stepped integers -------------------------------------------------------------------

std::int64_t maximumStep(const Cue& cue, const QString& key)
{
    // Highest step for a key, counted from 0. The last line serves secondTriggerAction without
    // naming it, so a key added to steppedKeys needs a case of its own here or it takes the limit
    // of 5 or 7.
    if (key == QStringLiteral("continueMode")) {
        return 2;
    }
    if (key == QStringLiteral("fadeAndStopOthers")) {
        return 3;
    }
    return cue.isPlaylist() ? 7 : 5;
}

bool setStepped(Cue& cue, const TovraOSCActor& actor, const QString& key)
{
    if (key == QStringLiteral("continueMode") && !cue.allowsEditingContinue()) {
        return false;
    }
    // The range from 0 to the maximum is used for relative changes only. An absolute number goes
    // on to the cue's setter, and the read-back below shows whether the cue kept it.
    const std::optional<int> value = CueOSC::requestedStep(cue, actor, key, 0, maximumStep(cue, key));
    if (!value) {
        return false;
    }
    cue.setValueForKey(*value, key);
    return CueValue::toInt(CueOSC::currentValue(cue, key)) == *value;
}

// --- Texts ------------------------------------------------------------------------------

struct TextKey {
    // The live flag selects the live variant of a property; of the text keys only colorName has
    // one, and the others ignore the flag. Both functions must be called with the same flag, or
    // the read-back would look at a different value from the one written.
    std::function<void(Cue&, const QString&, bool live)> set;
    std::function<QString(const Cue&, bool live)> get;
};

const QHash<QString, TextKey>& textKeys()
{
    static const QHash<QString, TextKey> keys{
        {QStringLiteral("number"),
         {[](Cue& cue, const QString& text, bool) { cue.setNumber(text); }, [](const Cue& cue, bool) { return cue.number(); }}},
        {QStringLiteral("name"),
         {[](Cue& cue, const QString& text, bool) { cue.setName(text); }, [](const Cue& cue, bool) { return cue.name(); }}},
        {QStringLiteral("notes"),
         {[](Cue& cue, const QString& text, bool) { cue.setScriptNotes(text); }, [](const Cue& cue, bool) { return cue.scriptNotes(); }}},
        {QStringLiteral("colorName"),
         {[](Cue& cue, const QString& text, bool live) { live ? cue.setLiveColorName(text) : cue.setColorName(text); },
          [](const Cue& cue, bool live) { return live ? cue.liveColorName() : cue.colorName(); }}},
        {QStringLiteral("secondColorName"),
         {[](Cue& cue, const QString& text, bool) { cue.setSecondColorName(text); },
          [](const Cue& cue, bool) { return cue.secondColorName(); }}},
    };
    return keys;
}

bool setText(Cue& cue, const TovraOSCActor& actor, const TextKey& entry)
{
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    if (!text) {
        return false;
    }
    const bool live = actor.params().live();
    entry.set(cue, *text, live);
    // A text that the cue refuses or alters reads back differently and is answered as a failure.
    return entry.get(cue, live) == *text;
}

// --- File target ------------------------------------------------------------------------

// The sent path as one regular file of this machine: "~" expanded, absolute, every
// symbolic link and "." or ".." resolved. None for anything else (a folder, a device, a
// socket, a missing file, a relative path, "~user").
std::optional<QString> resolvedFilePath(const QString& sent)
{
    QString path = sent;
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) {
        // Only the "~" is dropped, so "~/a.wav" becomes the home path followed by "/a.wav".
        path = QDir::homePath() + path.mid(1);
    }
    // A relative path would otherwise be resolved against the working directory of the process,
    // which the sender cannot know.
    if (!QDir::isAbsolutePath(path)) {
        return std::nullopt;
    }
    std::error_code error;
    // canonical needs an existing path, and this overload reports a missing one through error
    // instead of throwing.
    const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path.toStdString()), error);
    if (error || !std::filesystem::is_regular_file(canonical, error) || error) {
        return std::nullopt;
    }
    return QString::fromStdString(canonical.string());
}

bool setFileTargetFromRemote(Cue& cue, const TovraOSCActor& actor)
{
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    if (!text) {
        return false;
    }
    // Clearing comes before the hasFileTargets test and the path lookup, so it needs neither a
    // file nor a cue that takes files.
    if (text->isEmpty() || *text == QStringLiteral("none")) {
        cue.setFileTarget(nullptr);
        return cue.fileTarget() == nullptr;
    }
    const std::optional<QString> path = resolvedFilePath(*text);
    // The cue is asked about the resolved path, so a symbolic link is judged by the file it leads
    // to and not by its own name.
    if (!path || !cue.hasFileTargets() || !cue.canHandleFile(*path)) {
        return false;
    }
    const OrvAliasPtr alias = OrvAlias::aliasWithURL(QUrl::fromLocalFile(*path));
    if (!alias) {
        return false;
    }
    cue.setFileTarget(alias);
    // Compared with the resolved path, not the sent text: a request naming a link succeeds when
    // the target reads back as the real file.
    return cue.fileTargetPath() == *path;
}

// --- Cue targets ------------------------------------------------------------------------

struct CueTargetKey {
    // The two flags are independent, and the four keys below are their four combinations: look up
    // by cue number or by unique ID, and set the temporary or the lasting target.
    bool byNumber = false;
    bool temporary = false;
};

const QHash<QString, CueTargetKey>& cueTargetKeys()
{
    static const QHash<QString, CueTargetKey> keys{
        {QStringLiteral("cueTargetNumber"), {true, false}},
        {QStringLiteral("cueTargetID"), {false, false}},
        {QStringLiteral("tempCueTargetNumber"), {true, true}},
        {QStringLiteral("tempCueTargetID"), {false, true}},
    };
    return keys;
}

bool setCueTargetFromRemote(Cue& cue, const TovraOSCActor& actor, const CueTargetKey& entry)
{
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    if (!text) {
        return false;
    }
    // Writes and reads back the same one of the two targets. A null target clears it and is
    // checked in the same way.
    const auto apply = [&cue, &entry](const CuePtr& target) {
        entry.temporary ? cue.setTempCueTarget(target) : cue.setCueTarget(target);
        return (entry.temporary ? cue.tempCueTarget() : cue.cueTarget()) == target;
    };
    // Only the ID keys can clear a target. Cue numbers are texts, so for the number keys "none" is
    // looked up like any other number. Clearing needs no workspace and is therefore done before
    // the workspace is fetched.
    if (!entry.byNumber && (text->isEmpty() || *text == QStringLiteral("none"))) {
        return apply(nullptr);
    }
    CueWorkspace* workspace = cue.workspace();
    if (workspace == nullptr) {
        return false;
    }
    const CuePtr target = entry.byNumber ? workspace->cueWithNumber(*text) : workspace->cueWithUniqueID(*text);
    // Both tests come before apply, so a failed lookup or an unsuitable cue leaves the present
    // target in place.
    if (!target || !cue.canHandleCue(*target)) {
        return false;
    }
    return apply(target);
}

// --- Duck level -------------------------------------------------------------------------

bool setDuckLevelFromRemote(Cue& cue, const TovraOSCActor& actor)
{
    if (addressesDeeperParts(actor)) {
        return false;
    }
    const std::optional<double> sent = actor.params().numericArgAtIndex(0);
    if (!sent) {
        CueOSC::logInvalidArguments(actor);
        return false;
    }
    const CueWorkspace* workspace = cue.workspace();
    double level = *sent;
    if (isRelative(actor)) {
        // The sender speaks in decibels while the cue holds a linear gain, so a relative change is
        // worked out in decibels: raising a level of -12 by 3 gives -9, which is converted to a
        // gain afterwards.
        double current = CueOSC::linearToDb(workspace, cue.duckLevel());
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), level, &current)) {
            return false;
        }
        level = current;
    }
    // Limiting comes after the relative change so that both kinds of request stay within the
    // workspace's range. With limits of -60 and 12, a sent 20 becomes 12. That still counts as
    // success, because the read-back is compared with the limited gain and not with the sent
    // level.
    level = std::max(std::min(level, CueOSC::maxVolumeDb(workspace)), CueOSC::minVolumeDb(workspace));
    const double gain = CueOSC::dbToLinear(workspace, level);
    cue.setDuckLevel(gain);
    return cue.duckLevel() == gain;
}

// A key listed here must have a value that reads as a boolean, since setFlag refuses it otherwise.
const QSet<QString>& flagKeys()
{
    static const QSet<QString> keys{QStringLiteral("flagged"),        QStringLiteral("autoLoad"),       QStringLiteral("duckOthers"),
                                    QStringLiteral("armed"),          QStringLiteral("skipIfDisarmed"), QStringLiteral("useSecondColor"),
                                    QStringLiteral("secondTriggerOnRelease")};
    return keys;
}

const QSet<QString>& steppedKeys()
{
    static const QSet<QString> keys{QStringLiteral("continueMode"), QStringLiteral("fadeAndStopOthers"),
                                    QStringLiteral("secondTriggerAction")};
    return keys;
}

}  // namespace

// Looks for the key in one family after another. No key is in two of them, so their order does not
// affect the result. False stands for an unknown key as well as for a refused value.
bool Cue::setOscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method() == nullptr) {
        return false;
    }
    const QString& key = actor.method()->key();
    if (const auto seconds = secondsKeys().constFind(key); seconds != secondsKeys().constEnd()) {
        return setSeconds(*this, actor, key, *seconds);
    }
    if (steppedKeys().contains(key)) {
        return setStepped(*this, actor, key);
    }
    if (flagKeys().contains(key)) {
        return CueOSC::setFlag(*this, actor, key);
    }
    if (const auto text = textKeys().constFind(key); text != textKeys().constEnd()) {
        return setText(*this, actor, *text);
    }
    if (const auto target = cueTargetKeys().constFind(key); target != cueTargetKeys().constEnd()) {
        return setCueTargetFromRemote(*this, actor, *target);
    }
    if (key == QStringLiteral("fileTarget")) {
        return setFileTargetFromRemote(*this, actor);
    }
    if (key == QStringLiteral("duckLevel")) {
        return setDuckLevelFromRemote(*this, actor);
    }
    return false;
}

// --- Shared with the cue types ------------------------------------------------------------

namespace CueOSC {

// Returns the sent number for an absolute request, or the current value changed by it for a
// relative one. It does not look for further address parts, so callers such as setSeconds check
// for those themselves.
std::optional<double> requestedNumber(const TovraOSCActor& actor, const std::optional<double>& current)
{
    const std::optional<double> sent = actor.params().numericArgAtIndex(0);
    if (!sent) {
        logInvalidArguments(actor);
        return std::nullopt;
    }
    if (!isRelative(actor)) {
        return sent;
    }
    // The 0.0 is only a filler: when there is no current value, the next test returns before it is
    // used.
    double value = current.value_or(0.0);
    if (!current || !TovraOSCActor::applyRelativeChange(actor.changeType(), *sent, &value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> requestedStep(Cue& cue, const TovraOSCActor& actor, const QString& key, std::int64_t minValue,
                                 std::int64_t maxValue)
{
    // Tested here, so setStepped does not repeat it.
    if (addressesDeeperParts(actor)) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> sent = actor.params().integerArgAtIndex(0);
    if (!sent) {
        logInvalidArguments(actor);
        return std::nullopt;
    }
    std::int64_t value = *sent;
    if (isRelative(actor)) {
        const std::optional<int> current = CueValue::toInt(currentValue(cue, key));
        if (!current) {
            return std::nullopt;
        }
        value = *current;
        if (!TovraOSCActor::applyRelativeChangeWithRollover(actor.changeType(), *sent, minValue, maxValue, &value)) {
            return std::nullopt;
        }
    }
    // The setters take an int: a number beyond it is refused rather than narrowed into range.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool setFlag(Cue& cue, const TovraOSCActor& actor, const QString& key)
{
    const std::optional<bool> current = CueValue::toBool(cue.valueForKey(key));
    // A key whose value does not read as a boolean is refused, as is a request with no argument.
    if (!current || actor.params().args().isEmpty()) {
        return false;
    }
    // The callback gets the value settled from the argument and the current state. It writes only
    // on a change, so setting a flag to what it already is makes no call to the setter and still
    // succeeds.
    return TovraOSCActor::setBooleanWithArgument(actor.params().args().first(), *current, [&cue, &key, current](bool value) {
        if (value != *current) {
            cue.setValueForKey(value, key);
        }
        return CueValue::toBool(cue.valueForKey(key)) == value;
    });
}

}  // namespace CueOSC
