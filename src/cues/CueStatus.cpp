// Cue status: warnings and their texts, the warnings cache, tool tips, status and
// position queries, notifications handed to the workspace, and row-redraw pacing.

#include "cues/Cue.h"

#include "core/OrvGeometry.h"
#include "core/OrvMainThread.h"
#include "cues/CueContainer.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "log/warnings/TovraWarningTexts.h"
#include "timeline/Timeline.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

const QString warningsKey = QStringLiteral("warnings");
// The two flag names serve twice: as keys of the local warnings cache and as keys of the status
// mirrored from the primary.
const QString isBrokenKey = QStringLiteral("isBroken");
const QString isWarningKey = QStringLiteral("isWarning");
const QString brokenDidChange = QStringLiteral("TovraCueIsBrokenDidChangeNotification");

// Pane names that travel as the user info of a warning.
const QString basicsPane = QStringLiteral("cue.basics");
const QString triggersPane = QStringLiteral("cue.triggers");
const QString playlistPane = QStringLiteral("groupcue.playlist");

// Warnings cached longer than this are collected again when asked for.
constexpr double warningsCacheLifetime = 5.0;
// No row is redrawn this close before a timeline callback is due.
constexpr double redrawQuietBeforeCallback = 0.05;

// Guards only the stored function; the clock is called outside the lock.
std::mutex wallClockMutex;
std::function<double()> wallClock;

// Categories 1 to 3 make a cue broken and 4 makes it warned. The 5 given to a flagged cue lies
// outside both.
bool isBrokenCategory(unsigned category)
{
    return category >= 1 && category <= 3;
}

// The copy takes over the prototype's source and category, so a caller that wants another category
// must set it on the result. A null userInfo keeps what the prototype has.
TovraWarningPtr warningLike(const TovraWarningPtr& prototype, unsigned code, const QString& userInfo)
{
    TovraWarningPtr warning = prototype->copy();
    warning->setCode(code);
    if (!userInfo.isNull()) {
        warning->setUserInfo(userInfo);
    }
    return warning;
}

// The default of the workspace controller's coalescing: names collected per cue until
// the next main-thread turn. Main thread only.
struct PendingCueChanges {
    std::weak_ptr<Cue> cue;
    QStringList names;
};

// The raw pointer serves only for lookup and is not followed; the weak pointer in the entry tells
// whether the cue still lives.
QHash<const Cue*, PendingCueChanges>& pendingCueChanges()
{
    static QHash<const Cue*, PendingCueChanges> pending;
    return pending;
}

// True while a flush is waiting, so that one posted call serves all the cues that change before it
// runs.
bool cueChangesFlushPosted = false;

void sendCueChanges(const Cue& cue, const QStringList& names)
{
    for (const QString& name : names) {
        OrvNotificationCenter::defaultCenter().post(name, &cue);
    }
}

void flushPendingCueChanges()
{
    // The flag is cleared and the map swapped out before anything is sent. A receiver that reports
    // another change then starts a new batch with its own flush and does not alter the hash being
    // walked.
    cueChangesFlushPosted = false;
    const QHash<const Cue*, PendingCueChanges> pending = std::exchange(pendingCueChanges(), {});
    for (const PendingCueChanges& entry : pending) {
        // Locking skips a cue that has gone and keeps a living one alive until its names are sent.
        if (const CuePtr cue = entry.cue.lock()) {
            sendCueChanges(*cue, entry.names);
        }
    }
}

}  // namespace

// Collects names per cue, each once and in the order of their first report. An immediate change
// takes the waiting names along, so it does not overtake them: with A queued, an immediate B sends
// A and B now, and the later flush finds nothing for this cue.
void CueWorkspace::noteCueStatusChange(const std::shared_ptr<Cue>& cue, const QString& kindOfChange, bool immediate)
{
    if (!cue) {
        return;
    }
    PendingCueChanges& entry = pendingCueChanges()[cue.get()];
    // A released cue's names never reach a new cue that got its address.
    if (entry.cue.lock() != cue) {
        entry.cue = cue;
        entry.names.clear();
    }
    if (!entry.names.contains(kindOfChange)) {
        entry.names.append(kindOfChange);
    }
    if (immediate) {
        // The names are copied because entry refers into the hash and dies with the removal.
        // Removing comes before sending, since a receiver may report changes of this same cue.
        const QStringList names = entry.names;
        pendingCueChanges().remove(cue.get());
        sendCueChanges(*cue, names);
        return;
    }
    if (!cueChangesFlushPosted) {
        cueChangesFlushPosted = true;
        OrvMainThread::post(flushPendingCueChanges);
    }
}

// --- Wall clock ----------------------------------------------------------------------------

double Cue::currentWallTime()
{
    std::function<double()> clock;
    {
        std::lock_guard lock(wallClockMutex);
        // Copied under the lock and called after it is released, so a clock that itself calls
        // setWallClock cannot deadlock.
        clock = wallClock;
    }
    return clock ? clock() : get_current_time();
}

// An empty function brings back get_current_time.
void Cue::setWallClock(std::function<double()> clock)
{
    std::lock_guard lock(wallClockMutex);
    wallClock = std::move(clock);
}

// --- Collecting warnings ---------------------------------------------------------------------

QList<TovraWarningPtr> Cue::allWarnings()
{
    // Cleared first and set again only by appendFileTargetWarnings, so it reflects this collection
    // alone.
    m_hasFileTargetWarnings = false;
    QList<TovraWarningPtr> found;
    // Starts in category 1, so what is found below counts as broken unless its category is
    // changed.
    TovraWarningPtr prototype = TovraWarning::create();
    prototype->setSource(std::static_pointer_cast<TovraWarningSource>(shared_from_this()));
    prototype->setCategory(1);

    if (type() == QStringLiteral("Cue")) {
        found.append(warningLike(prototype, 69, QString()));
    }
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    // A continue mode other than 0 is at odds with a timeline, where cues cannot auto-continue or
    // auto-follow.
    if (group && group->isTimeline() && m_continueMode != 0) {
        found.append(warningLike(prototype, 70, basicsPane));
    }
    if (group && group->isPlaylist()) {
        appendPlaylistWarnings(found, prototype);
    }
    // A missing cue target counts only while the cue is in cue target mode; a cue switched to
    // another mode is not faulted for it. The settings target below follows the same rule.
    if (hasCueTargets() && inCueTargetMode() && !currentCueTarget()) {
        found.append(warningLike(prototype, 75, basicsPane));
    }
    if (canHaveSettingsTargets() && inSettingsTargetMode() && !settingsTarget()) {
        found.append(warningLike(prototype, 76, basicsPane));
    }
    // Either no file is chosen, which is reported here, or one is and its place on disk is
    // examined. A file target is examined even when the type's hasFileTargets answers false.
    const bool hasFile = static_cast<bool>(fileTarget());
    if (hasFileTargets() && !hasFile) {
        found.append(warningLike(prototype, 77, basicsPane));
    }
    if (hasFile) {
        appendFileTargetWarnings(found, prototype);
    }
    if (m_flagged) {
        TovraWarningPtr flag = warningLike(prototype, 68, basicsPane);
        // With this category a flag alone makes the cue neither broken nor warned.
        flag->setCategory(5);
        found.append(flag);
    }
    // The stored key counts whether or not its trigger is on: turning the trigger on
    // later must not be the moment the operator learns the key is taken.
    if (m_workspace != nullptr && m_workspace->usesHotKey(m_hotKey)) {
        TovraWarningPtr hotKeyTaken = warningLike(prototype, 80, triggersPane);
        // A taken hot key makes the cue warned but not broken, as it can still be started in other
        // ways.
        hotKeyTaken->setCategory(4);
        found.append(hotKeyTaken);
    }
    return found;
}

// Relies on the caller having found that the parent is a playlist: the locked parent is used as it
// is. As this runs for one child at a time, a fault of the whole playlist shows up on each child
// that is checked.
void Cue::appendPlaylistWarnings(QList<TovraWarningPtr>& found, const TovraWarningPtr& prototype)
{
    const std::shared_ptr<CueContainer> playlist = m_parent.lock();
    const CuePtr playlistCue = parentCue();
    const bool endless = infiniteCueInPlaylist();
    // A looping playlist without length is acceptable if a child in it is endless. This cue is
    // asked first, and the others are searched only once the cheaper tests have passed.
    if (playlist->playlistLoop() && playlistCue && playlistCue->armed() && playlistCue->duration() == 0.0 && !endless) {
        const QList<CuePtr> children = playlist->cues();
        const bool anyEndless = std::any_of(children.cbegin(), children.cend(),
                                            [](const CuePtr& child) { return child && child->infiniteCueInPlaylist(); });
        if (!anyEndless) {
            found.append(warningLike(prototype, 71, basicsPane));
        }
    }
    // An endless cue has no end that could come too early for the crossfade, so its duration is
    // not compared.
    if (playlist->playlistCrossfade() && !endless) {
        const double minimum = playlist->playlistChildMinimumDuration();
        if (minimum > currentDuration()) {
            const double offset = playlist->playlistOffsetTime();
            const double fadeIn = playlist->playlistInFadeDuration();
            const double fadeOut = playlist->playlistOutFadeDuration();
            // The code names the setting behind the minimum. Offset -3 with fades of 1 in and 2
            // out gives 72, as the overlap exceeds both; offset -1 with 2 in and 1 out gives 74;
            // equal fades with no larger overlap stay at 73.
            unsigned code = 73;
            if (offset < 0.0 && std::abs(offset) > fadeIn && std::abs(offset) > fadeOut) {
                code = 72;
            } else if (fadeIn > fadeOut) {
                code = 74;
            }
            found.append(warningLike(prototype, code, playlistPane));
        }
    }
}

void Cue::appendFileTargetWarnings(QList<TovraWarningPtr>& found, const TovraWarningPtr& prototype)
{
    const QString path = lastKnownFileTargetPath();
    const QFileInfo info(path);
    unsigned code = 0;
    if (!path.isEmpty() && info.exists()) {
        if (info.isDir()) {
            // Not the operator's to fix from the warning: a folder never plays, and the
            // type's own checks report that.
            TLog::error(QStringLiteral("File target %1 on cue %2 is directory").arg(path, displayNumberAndName()));
            return;
        }
        // A file that exists outside the Trash needs no warning.
        if (!urlInTrash(QUrl::fromLocalFile(path))) {
            return;
        }
        code = 79;
    } else {
        code = 78;
    }
    TovraWarningPtr warning = warningLike(prototype, code, basicsPane);
    // Ties the warning to the workspace's common one for file targets; without a workspace it
    // stands alone.
    if (m_workspace != nullptr) {
        warning->setParentWarning(m_workspace->fileTargetWarning());
    }
    // Set for a file that is lost or in the Trash, but not for a folder or for a cue with no file
    // chosen.
    m_hasFileTargetWarnings = true;
    found.append(warning);
}

// --- Describing warnings ---------------------------------------------------------------------

void Cue::fillInDetailsForWarning(TovraWarning& warning)
{
    // A warning from another source is left untouched. The cast is needed because the base part of
    // a cue may sit at another address than the cue itself.
    if (warning.source().get() != static_cast<TovraWarningSource*>(this)) {
        return;
    }
    const auto set = [&warning](const QString& simple, const QString& detail) {
        warning.setSimpleDescription(simple);
        warning.setDetailDescription(detail);
    };
    const QString playlistIssue = QStringLiteral("Playlist issue.");
    // A function, so the playlist is asked only for the codes that quote the figure. It shows
    // three decimals: 2.5 reads "2.500", and without a parent it reads "0.000".
    const auto minimum = [this] {
        const std::shared_ptr<CueContainer> playlist = m_parent.lock();
        return QString::asprintf("%0.3f", playlist ? playlist->playlistChildMinimumDuration() : 0.0);
    };
    const QString compatible = QStringLiteral("Assign a target file which is compatible with %1 cues.").arg(type());
    // The codes are those given out while collecting, so a new code there needs its text here or
    // its descriptions stay unfilled.
    switch (warning.code()) {
    case 69:
        set(QStringLiteral("Tovra error."),
            QStringLiteral("Invalid cue type. Please contact Tovra support at support@tovra.app."));
        return;
    case 70:
        set(QStringLiteral("Timeline issue."), QStringLiteral("Cues inside a Timeline Group cannot auto-continue or auto-follow."));
        return;
    case 71:
        set(playlistIssue, QStringLiteral("A looping Playlist Group cannot have a zero-length duration."));
        return;
    case 72:
        set(playlistIssue,
            QStringLiteral("Playlist crossfade settings require a mininum duration of %1 seconds for this cue.").arg(minimum()));
        return;
    case 73:
        set(playlistIssue,
            QStringLiteral("Playlist crossfade Fade Out setting requires a mininum duration of %1 seconds for this cue.")
                .arg(minimum()));
        return;
    case 74:
        set(playlistIssue,
            QStringLiteral("Playlist crossfade Fade In setting requires a mininum duration of %1 seconds for this cue.")
                .arg(minimum()));
        return;
    case 75:
        set(QStringLiteral("Missing cue target."), QStringLiteral("Assign a target cue to this cue."));
        return;
    case 76:
        set(QStringLiteral("Missing settings target."), QStringLiteral("Assign a settings target to this cue."));
        return;
    case 77:
        set(QStringLiteral("File target not selected."), compatible);
        return;
    case 78:
        set(QStringLiteral("File target cannot be found."), compatible);
        return;
    case 79:
        set(QStringLiteral("File target in Trash."),
            QStringLiteral("Files in the trash cannot be used; move target file out of the trash."));
        return;
    // The cue's own notes serve as the detail text, so the reason for the flag can be read there.
    case 68:
        set(QStringLiteral("Flagged."), scriptNotes());
        warning.setIconName(QStringLiteral("status-flagged"));
        return;
    case 80:
        set(QStringLiteral("Hotkey '%1' used by workspace.").arg(m_hotKey.displayString()),
            QStringLiteral("Workspace hotkeys take precedence; this cue will not be started by this hotkey."));
        warning.setIconName(QStringLiteral("status-warned"));
        return;
    default:
        break;
    }
    // The patch and stage warnings of the cue types that play through them.
    if (warning.code() >= 86 && warning.code() <= 95) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::Cue);
    }
}

QString Cue::warningSourceNameForWarning(const TovraWarning& warning) const
{
    (void)warning;
    return displayNumberAndName();
}

// --- The cache -------------------------------------------------------------------------------

void Cue::warningsNeedRefresh()
{
    // Queues the notification, if one is due, and does not send it at once.
    warningsNeedRefresh(false);
}

void Cue::warningsNeedRefresh(bool immediate)
{
    // Until the workspace has loaded nothing is collected and an empty cache stays empty, so the
    // flags read false.
    if (m_workspace == nullptr || !m_workspace->didFinishLoading()) {
        return;
    }
    // A type's checks that ask for this cue's own broken state would start over here.
    if (m_refreshingWarnings) {
        return;
    }
    // Fetched before the new result overwrites it, for the comparison below.
    const std::optional<QVariantMap> old = warningsCache();
    // While this is set, a nested isBroken answers from the previous cache, or false if there is
    // none.
    m_refreshingWarnings = true;
    const QList<TovraWarningPtr> found = allWarnings();
    m_refreshingWarnings = false;
    const bool broken = isBrokenWithWarnings(found);
    const bool warned = std::any_of(found.cbegin(), found.cend(), [](const TovraWarningPtr& w) { return w->category() == 4; });
    // The list and both flags are stored together, so they stem from the same collection.
    setWarningsCache(QVariantMap{
        {warningsKey, QVariant::fromValue(found)},
        {isBrokenKey, broken},
        {isWarningKey, warned},
    });
    m_lastTimeWeRefreshedWarnings = currentWallTime();
    // Only the two flags decide: a cue that is broken for a new reason sends nothing. Without an
    // old cache there is nothing to compare, so the first refresh, and the first after
    // clearWarningsCache, notifies even if the cue is in order.
    if (old && old->value(isBrokenKey).toBool() == broken && old->value(isWarningKey).toBool() == warned) {
        return;
    }
    if (immediate) {
        sendImmediateCueNotification(brokenDidChange);
    } else {
        enqueueCueNotification(brokenDidChange);
    }
}

void Cue::clearWarningsCache()
{
    setWarningsCache(std::nullopt);
}

void Cue::ensureWarningsCache() const
{
    // Only a missing cache is filled, without the age test that warnings() makes, so isBroken and
    // isWarning keep answering old flags until something refreshes them.
    if (!warningsCache()) {
        // Queries are const; the cache they fill is the cue's own bookkeeping.
        const_cast<Cue*>(this)->warningsNeedRefresh(false);
    }
}

bool Cue::cachedFlag(const QString& key) const
{
    const std::optional<QVariantMap> cache = warningsCache();
    // Without a cache the answer is false, as when the refresh returned early.
    return cache && cache->value(key).toBool();
}

QList<TovraWarningPtr> Cue::warnings() const
{
    // A remote copy collects nothing itself, so its list is empty here; its flags and texts come
    // from the mirrored status.
    if (m_workspace == nullptr || !m_workspace->controllerDidFinishLoading() || m_remoteControlMode) {
        return {};
    }
    // Collected at 100.0, the list still serves at 104.0 and is collected anew at 105.1.
    if (!warningsCache() || currentWallTime() - m_lastTimeWeRefreshedWarnings > warningsCacheLifetime) {
        const_cast<Cue*>(this)->warningsNeedRefresh(false);
    }
    // Read again because the refresh may have replaced it, or returned early and left none.
    const std::optional<QVariantMap> cache = warningsCache();
    return cache ? cache->value(warningsKey).value<QList<TovraWarningPtr>>() : QList<TovraWarningPtr>();
}

bool Cue::isBrokenWithWarnings(const QList<TovraWarningPtr>& warnings)
{
    return std::any_of(warnings.cbegin(), warnings.cend(),
                       [](const TovraWarningPtr& w) { return w && isBrokenCategory(w->category()); });
}

// Picks by position in the list and not by severity, so the order in which allWarnings appends
// decides which text is shown.
TovraWarningPtr Cue::firstWarningInCategories(unsigned lowest, unsigned highest) const
{
    for (const TovraWarningPtr& warning : warnings()) {
        if (warning->category() >= lowest && warning->category() <= highest) {
            return warning;
        }
    }
    return nullptr;
}

bool Cue::isBroken() const
{
    if (m_remoteControlMode) {
        return mirroredFlag(isBrokenKey);
    }
    ensureWarningsCache();
    return cachedFlag(isBrokenKey);
}

bool Cue::isWarning() const
{
    if (m_remoteControlMode) {
        return mirroredFlag(isWarningKey);
    }
    ensureWarningsCache();
    return cachedFlag(isWarningKey);
}

QString Cue::brokenExplanation() const
{
    if (m_remoteControlMode) {
        return CueValue::toString(mirroredStatus(QStringLiteral("brokenExplanation"))).value_or(QString(QLatin1String("")));
    }
    const TovraWarningPtr warning = firstWarningInCategories(1, 3);
    return warning ? warning->simpleDescription() : QString(QLatin1String(""));
}

QString Cue::warningExplanation() const
{
    if (m_remoteControlMode) {
        return CueValue::toString(mirroredStatus(QStringLiteral("warningExplanation"))).value_or(QString(QLatin1String("")));
    }
    const TovraWarningPtr warning = firstWarningInCategories(4, 4);
    // The detail text is given here, while brokenExplanation gives the simple one.
    return warning ? warning->detailDescription() : QString(QLatin1String(""));
}

QString Cue::stringForToolTip() const
{
    // A remote copy's own list would be empty, so the workspace looks its warnings up.
    const QList<TovraWarningPtr> list =
        m_remoteControlMode && m_workspace != nullptr ? m_workspace->warningsForSource(*this) : warnings();
    if (list.isEmpty()) {
        return QString(QLatin1String(""));
    }
    // The first warning of categories 1 to 4 wins, and the head of the list serves only if there
    // is none. A flag followed by a taken hot key thus shows the hot key.
    TovraWarningPtr chosen = list.first();
    for (const TovraWarningPtr& warning : list) {
        if (warning->category() >= 1 && warning->category() <= 4) {
            chosen = warning;
            break;
        }
    }
    const QString detail = chosen->detailDescription();
    if (detail.isEmpty()) {
        return chosen->simpleDescription();
    }
    return QStringLiteral("%1\n\n%2").arg(chosen->simpleDescription(), detail);
}

// --- Warning actions -------------------------------------------------------------------------

void Cue::performWarningAction(const TovraWarningPtr& warning)
{
    if (m_workspace != nullptr) {
        m_workspace->performWarningAction(warning);
    }
}

QString Cue::nameForWarningAction(const TovraWarningPtr& warning) const
{
    // Without a workspace a warning has no action: the name is null and performing it does
    // nothing.
    return m_workspace != nullptr ? m_workspace->nameForWarningAction(warning) : QString();
}

void Cue::performSecondWarningAction(const TovraWarningPtr& warning)
{
    if (m_workspace != nullptr) {
        m_workspace->performSecondWarningAction(warning);
    }
}

QString Cue::nameForSecondWarningAction(const TovraWarningPtr& warning) const
{
    return m_workspace != nullptr ? m_workspace->nameForSecondWarningAction(warning) : QString();
}

// --- Notifications ---------------------------------------------------------------------------

CuePtr Cue::cueForNotifications()
{
    return shared_from_this();
}

void Cue::enqueueCueNotification(const QString& name)
{
    // Changes reported before the controller has finished loading are dropped, not kept for later.
    if (m_workspace != nullptr && m_workspace->controllerDidFinishLoading()) {
        m_workspace->noteCueStatusChange(cueForNotifications(), name, false);
    }
}

void Cue::sendImmediateCueNotification(const QString& name)
{
    if (m_workspace != nullptr && m_workspace->controllerDidFinishLoading()) {
        m_workspace->noteCueStatusChange(cueForNotifications(), name, true);
    }
}

void Cue::postCueNotification(const QString& name)
{
    sendImmediateCueNotification(name);
}

// --- Status ----------------------------------------------------------------------------------

QVariant Cue::mirroredStatus(const QString& key) const
{
    // The lock is held until the value has been copied out, so the map cannot be replaced in the
    // middle of a lookup.
    std::lock_guard lock(m_atomicLock);
    return m_theStatusOnPrimary ? m_theStatusOnPrimary->value(key) : QVariant();
}

bool Cue::mirroredFlag(const QString& key) const
{
    // A key the primary has not sent, or one that holds no number, reads as false.
    return CueValue::toBool(mirroredStatus(key)).value_or(false);
}

bool Cue::isLoaded() const
{
    if (m_remoteControlMode) {
        return mirroredFlag(QStringLiteral("isLoaded"));
    }
    const QString token = loadToken();
    // A token such as "preview-7" stands for a preview load, which isPreviewingLoad reports. It
    // does not count as loaded, though the action may still be.
    if (!token.isEmpty() && !token.startsWith(QStringLiteral("preview-"))) {
        return true;
    }
    return isActionLoaded();
}

bool Cue::isPreviewingLoad() const
{
    if (m_remoteControlMode) {
        return mirroredFlag(QStringLiteral("isPreviewingLoad"));
    }
    return loadToken().startsWith(QStringLiteral("preview-"));
}

bool Cue::isActionRunning() const
{
    // For a local cue this is false, which leaves its running state to the running token.
    return m_remoteControlMode && mirroredFlag(QStringLiteral("isActionRunning"));
}

bool Cue::isRunning() const
{
    if (m_remoteControlMode) {
        // The running state is mirrored in a field of its own and not looked up in the status map,
        // but under the same lock.
        std::lock_guard lock(m_atomicLock);
        return m_theRunningStatusOnPrimary.value_or(false);
    }
    return !runningToken().isEmpty() || isActionRunning();
}

// A remote copy answers from the mirrored status and a local cue from its own state; the queries
// from here to isAuditioning share this pattern.
bool Cue::isTailingOut() const
{
    return m_remoteControlMode ? mirroredFlag(QStringLiteral("isTailingOut")) : isActionTailingOut();
}

bool Cue::isPaused() const
{
    return m_remoteControlMode ? mirroredFlag(QStringLiteral("isPaused")) : m_wasPaused;
}

bool Cue::isPanicking() const
{
    return m_remoteControlMode ? mirroredFlag(QStringLiteral("isPanicking")) : isActionPanicking();
}

bool Cue::isCrossfadingOut() const
{
    return m_remoteControlMode ? mirroredFlag(QStringLiteral("isCrossfadingOut")) : isActionCrossfadingOut();
}

bool Cue::isAuditioning() const
{
    return m_remoteControlMode ? mirroredFlag(QStringLiteral("isAuditioning")) : m_isAuditioning;
}

bool Cue::isChildAuditioning() const
{
    return m_remoteControlMode && mirroredFlag(QStringLiteral("isChildAuditioning"));
}

// The elapsed times answer a remote copy's mirrored values themselves.
bool Cue::isInPreWait() const
{
    // The action must not have begun and part of the pre-wait must have passed, so a cue at rest
    // is not in its pre-wait.
    return actionElapsed() <= 0.0 && percentPreWaitElapsed() > 0.0F;
}

bool Cue::isInPostWait() const
{
    return percentPostWaitElapsed() > 0.0F;
}

bool Cue::isOnlyInPostWait() const
{
    if (!isInPostWait()) {
        return false;
    }
    const float action = percentActionElapsed();
    // The post-wait can overlap the action: at 0.4 the action is still under way and the answer is
    // false, while exactly 0 or 1 means that it is not.
    return action == 0.0F || action == 1.0F;
}

double Cue::timeSinceStart() const
{
    // A host time of 0 marks an action that has not started.
    if (m_hostTimeWhenActionStarted == 0) {
        return 0.0;
    }
    // A start recorded slightly ahead of the present gives 0 and not a negative time.
    return std::max(0.0, secondsSinceActionStarted());
}

double Cue::currentRedrawInterval() const
{
    if (m_remoteControlMode) {
        std::lock_guard lock(m_atomicLock);
        return m_theCurrentRedrawIntervalOnPrimary.value_or(0.0);
    }
    return m_currentRedrawInterval;
}

// --- Positions -------------------------------------------------------------------------------

bool Cue::isLocalCueListPlaybackPosition() const
{
    const auto list = std::dynamic_pointer_cast<CueContainer>(parentList());
    // Compares the object itself; a cue without a list, or whose list is no container, is not at
    // its position.
    return list && list->playbackPosition().get() == this;
}

bool Cue::isPrimaryCueListPlaybackPosition() const
{
    const auto list = std::dynamic_pointer_cast<CueContainer>(parentList());
    // The primary's position is known by ID and not by object. The test for an empty ID keeps two
    // unset IDs from matching.
    return list && !m_uniqueID.isEmpty() && list->primaryPlaybackPositionID() == m_uniqueID;
}

bool Cue::isNextPlaylistPosition() const
{
    const std::shared_ptr<CueContainer> playlist = playlistParent();
    if (!playlist) {
        return false;
    }
    const CuePtr position = playlist->playlistPosition();
    const CuePtr playlistCue = parentCue();
    const bool running = playlistCue && playlistCue->isRunning();
    // Without a position, the first child comes next, but only while the playlist is not running.
    if (!position) {
        const QList<CuePtr> children = playlist->cues();
        return !running && !children.isEmpty() && children.first().get() == this;
    }
    // A running or paused playlist has already used its position, so the cue after it is next; a
    // stopped one begins at the position. With A, B, C and the position at B, that is C while
    // running and B when stopped.
    if (running || (playlistCue && playlistCue->isPaused())) {
        return playlist->cueInPlaylistAfter(*position).get() == this;
    }
    return position.get() == this;
}

bool Cue::isLastPlayableCueInPlaylist() const
{
    const std::shared_ptr<CueContainer> playlist = playlistParent();
    if (!playlist) {
        return false;
    }
    const QList<CuePtr> children = playlist->cues();
    // Walks from the end, and the first playable cue met settles the answer: if C of A, B, C
    // cannot be played, B is the last.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (*it && (*it)->isPlayableInPlaylist()) {
            return it->get() == this;
        }
    }
    return false;
}

// --- Redraw pacing ---------------------------------------------------------------------------

double Cue::remainingSecondsForRedraw() const
{
    // Seconds left of the pre-wait: 4 seconds with a quarter elapsed leave 3.
    const double pre = (1.0 - static_cast<double>(percentPreWaitElapsed())) * preWait();
    const float postFraction = percentPostWaitElapsed();
    const double post = (1.0 - static_cast<double>(postFraction)) * logicalPostWait();
    // Chooses the wait that matters now. With the pre-wait used up it is the post-wait; with 3
    // left before and 5 after, and the post-wait not begun, it is the 3; once the post-wait runs
    // and has less left, it is the post-wait.
    const double rest = pre == 0.0 || (postFraction > 0.0F && pre > post) ? post : pre;
    const double action = currentDuration() * (1.0 - static_cast<double>(percentActionElapsed()));
    // Without a running token the waits are left out and the action alone sets the pace.
    if (runningToken().isEmpty()) {
        return action;
    }
    // While the action runs too, whichever ends first sets the pace.
    return isActionRunning() ? std::min(action, rest) : rest;
}

// More than a query: a paced answer of true records the time and uses up the turn, so ask once for
// each redraw that is really meant to follow.
bool Cue::allowRedrawOfRow()
{
    if (const std::shared_ptr<Timeline> timeline = applicationTimeline()) {
        const double untilNext = timeline->timeUntilNextScheduledCallback();
        // A callback due in 0.02 seconds holds the redraw back. The value -1.0 is exempt and lets
        // it go ahead.
        if (untilNext < redrawQuietBeforeCallback && untilNext != -1.0) {
            return false;
        }
    }
    // Rows of cues at rest are not paced.
    if (!isRunning() && !isTailingOut()) {
        return true;
    }
    const double now = currentWallTime();
    // Paced are cues with a running token, and also cues that are no group, timelines and
    // playlists. What remains is a group kept running without a token of its own, handled at the
    // end.
    if (!runningToken().isEmpty() || !isGroup() || isTimeline() || isPlaylist()) {
        double interval = 0.0;
        // Panicking is tested first, so a cue that also tails out gets the faster pace, about 33
        // redraws a second against 10.
        if (isPanicking()) {
            interval = 0.03;
        } else if (isTailingOut()) {
            interval = 0.1;
        } else {
            interval = updateIntervalForDuration(remainingSecondsForRedraw());
        }
        // Stored even when the redraw is then refused, because currentRedrawInterval and the
        // rounding of drawn times read it.
        m_currentRedrawInterval = interval;
        // With an interval of 0.1 and the last redraw at 10.00, a request at 10.05 is refused and
        // one at 10.12 allowed, which then becomes the new mark.
        if (now - m_lastTimeWeAllowedRedrawOfRow < interval) {
            return false;
        }
        m_lastTimeWeAllowedRedrawOfRow = now;
        return true;
    }
    // A group that runs through its children: one redraw as it leaves paced redrawing.
    if (m_lastTimeWeAllowedRedrawOfRow == 0.0) {
        return false;
    }
    // 0 marks that the parting redraw has been given, so further requests are refused until paced
    // redrawing has set a time again.
    m_lastTimeWeAllowedRedrawOfRow = 0.0;
    return true;
}

bool Cue::roundDrawnTimeToNearestSecond() const
{
    // At 0.25 seconds or more the row is redrawn at most four times a second, too seldom for
    // fractions to run smoothly.
    return isRunning() && currentRedrawInterval() >= 0.25;
}
