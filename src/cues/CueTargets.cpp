/*
 * Resolves and edits what a cue points at: settings objects, other cues and files, plus a
 * string-based scripting layer over them. Settings IDs, zones and last-seen descriptions sit in
 * maps keyed by the target mode, so switching mode selects another entry without rewriting any.
 * Lookups try a weakly held object first, then the workspace of a running paste, then the cue's
 * own workspace. Setters write the ID map before refreshing the last-seen description, because
 * that refresh reads the ID back. The trash check stands apart, with its own cache guarded by a
 * mutex.
 */
#include "core/OrvEnvironment.h"
#include "cues/Cue.h"
#include "state/CueSettingsTarget.h"
#include "log/TLog.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>


namespace {

// An unset mode shares the key "0" with mode 0; mode 2 gives "2".
QString modeKey(const Cue& cue)
{
    return QString::number(cue.targetMode().value_or(0));
}

// Gives a null string when the map, the key or a string value is missing, while a stored empty
// string comes back empty but not null. The zone setter depends on that difference.
QString entryText(const std::optional<QVariantMap>& map, const QString& key)
{
    if (!map) {
        return QString();
    }
    const QVariant value = map->value(key);
    // The type is tested first because toString() would turn a stored number such as 5 into the
    // text "5".
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

QString describe(const StateSource& object)
{
    return QStringLiteral("<%1 ID:%2>").arg(object.stateClassName(), object.uniqueID());
}

// The workspace a paste goes into, which knows the settings the pasted cues refer to
// before they join it.
CueWorkspace* workspaceDuringPaste()
{
    const QVariant entry = OrvEnvironment::objectForKey(QStringLiteral("workspace_during_paste"));
    // An absent entry or one of another type means that no paste is running.
    if (entry.metaType() != QMetaType::fromType<CueWorkspace*>()) {
        return nullptr;
    }
    return entry.value<CueWorkspace*>();
}

// --- Trash ---------------------------------------------------------------------------

bool isUnder(const QString& path, const QString& folder)
{
    // A trash folder that does not exist arrives here as an empty string. Without this test its
    // prefix would be "/" and match every absolute path.
    if (folder.isEmpty()) {
        return false;
    }
    // The closing slash keeps "/a/Trash2/x" from counting as under "/a/Trash". The folder itself
    // does not count as being under itself either.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

// Resolves links so that the result can be compared with an equally resolved file path; a missing
// folder gives an empty string.
QString canonicalFolder(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The top of the mount holding the path: the last folder upwards on the same device.
QString mountTop(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return QString();
    }
    const dev_t device = info.st_dev;
    QString top = QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath();
    // With a volume mounted at /media/usb, the file /media/usb/a/b.txt starts the walk at
    // /media/usb/a. It moves up to /media/usb, which is on the same device, then stops because
    // /media is on another one.
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).absolutePath();
        struct stat upInfo {};
        if (::stat(QFile::encodeName(up).constData(), &upInfo) != 0 || upInfo.st_dev != device) {
            break;
        }
        top = up;
    }
    return top;
}

// Lists the home trash first, then the trash folders at the top of the file's own mount. Entries
// can be empty where a folder does not exist, which isUnder() tolerates.
QStringList trashFoldersForPath(const QString& path)
{
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, since it would depend on the current
    // directory.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    folders.append(canonicalFolder(dataHome + QStringLiteral("/Trash")));

    const QString top = mountTop(path);
    if (top.isEmpty()) {
        return folders;
    }
    // The root becomes an empty base so that the appended names give "/.Trash-1000" and not
    // "//.Trash-1000".
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    folders.append(canonicalFolder(base + QStringLiteral("/.Trash-") + uid));
    // A shared .Trash counts only in the safe form: a real folder with the sticky bit, so
    // that nobody else can plant a link that makes files elsewhere look trashed.
    const QByteArray shared = QFile::encodeName(base + QStringLiteral("/.Trash"));
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
    // leads to a real folder.
    if (::lstat(shared.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        folders.append(canonicalFolder(base + QStringLiteral("/.Trash/") + uid));
    }
    return folders;
}

bool queryInTrash(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile()) {
        return false;
    }
    // The canonical path is empty for a file that does not exist, so a missing file is reported as
    // not in the trash.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty()) {
        return false;
    }
    const QStringList folders = trashFoldersForPath(path);
    for (const QString& folder : folders) {
        if (isUnder(path, folder)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Settings targets ------------------------------------------------------------------

QString Cue::settingsTargetUniqueID() const
{
    return entryText(m_uniqueIDForSettingsTargetMode, modeKey(*this));
}

// The zone is reported only while the target resolves. Without a target the stored zone stays in
// the map but reads as null here.
QString Cue::settingsTargetZone() const
{
    if (!settingsTarget()) {
        return QString();
    }
    return entryText(m_zoneForSettingsTargetMode, modeKey(*this));
}

// Three outcomes differ: no value means that nothing is recorded or the target could not be found,
// an empty map means that no target was set, and a filled map describes the target.
std::optional<QVariantMap> Cue::lastSeenTargetSettingsInfo() const
{
    const std::optional<QVariantMap> all = lastSeenPatchInfoForSettingsTargetMode();
    if (!all) {
        return std::nullopt;
    }
    const QVariant entry = all->value(modeKey(*this));
    if (entry.metaType() != QMetaType::fromType<QVariantMap>()) {
        return std::nullopt;
    }
    return entry.toMap();
}

void Cue::setSettingsTargetUniqueID(const QString& uniqueID)
{
    QVariantMap map = m_uniqueIDForSettingsTargetMode.value_or(QVariantMap());
    // Null removes the entry for the current mode, while an empty string is stored as an entry.
    // Both read back as having no target.
    if (uniqueID.isNull()) {
        map.remove(modeKey(*this));
    } else {
        map.insert(modeKey(*this), uniqueID);
    }
    setUniqueIDForSettingsTargetMode(map);
    updateLastSeenTargetSettingsInfo();
}

std::shared_ptr<StateSource> Cue::settingsTarget() const
{
    // The pointer is weak, so the cue does not keep its target alive. Once the object is gone, the
    // stored ID is looked up again.
    if (StateSourcePtr cached = m_settingsTarget.lock()) {
        return cached;
    }
    const QString uniqueID = settingsTargetUniqueID();
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    // During a paste that workspace alone answers: if it does not know the ID, the result is null
    // with no fallback to the cue's own workspace.
    if (CueWorkspace* pasting = workspaceDuringPaste()) {
        return pasting->settingsTargetForID(uniqueID);
    }
    if (m_workspace == nullptr) {
        return nullptr;
    }
    return m_workspace->settingsTargetForID(uniqueID);
}

void Cue::setSettingsTarget(const std::shared_ptr<StateSource>& target)
{
    // A refused target is logged and leaves the present one as it was. Null skips the test because
    // it clears the target.
    if (target && !canTargetSettingsObject(*target)) {
        TLog::error(QStringLiteral("Error: %1 received unexpected target %2").arg(description(), describe(*target)));
        return;
    }
    QVariantMap map = m_uniqueIDForSettingsTargetMode.value_or(QVariantMap());
    if (target) {
        map.insert(modeKey(*this), target->uniqueID());
    } else {
        map.remove(modeKey(*this));
    }
    setUniqueIDForSettingsTargetMode(map);
    // Cached before the description is taken, so that a target the workspace cannot look
    // up yet (one being pasted) still names itself.
    m_settingsTarget = target;
    updateLastSeenTargetSettingsInfo();
    warningsNeedRefresh();
}

void Cue::setSettingsTargetZone(const QString& zone)
{
    const QString key = modeKey(*this);
    const QString current = entryText(m_zoneForSettingsTargetMode, key);
    // Qt treats a null and an empty string as equal, so nullness is compared as well. Going from
    // null to "" is therefore a real change that stores an entry, while setting the same zone
    // again writes nothing and refreshes no warnings.
    if (current == zone && current.isNull() == zone.isNull()) {
        return;
    }
    QVariantMap map = m_zoneForSettingsTargetMode.value_or(QVariantMap());
    if (zone.isNull()) {
        map.remove(key);
    } else {
        map.insert(key, zone);
    }
    setZoneForSettingsTargetMode(map);
    warningsNeedRefresh();
}

// Records how the current target describes itself, so that it can still be named later when it
// cannot be found.
void Cue::updateLastSeenTargetSettingsInfo()
{
    QVariantMap all = lastSeenPatchInfoForSettingsTargetMode().value_or(QVariantMap());
    const QString key = modeKey(*this);
    if (settingsTargetUniqueID().isEmpty()) {
        // An empty map records that no target is set, which readers can tell from a removed entry.
        all.insert(key, QVariantMap());
    } else if (const StateSourcePtr target = settingsTarget(); target && m_workspace != nullptr) {
        all.insert(key, m_workspace->infoForPlaceholderMenuItem(*target));
    } else if (CueWorkspace* pasting = workspaceDuringPaste(); target && pasting != nullptr) {
        // Reached by a cue that has no workspace of its own yet. The target found in the previous
        // condition is still in scope here.
        all.insert(key, pasting->infoForPlaceholderMenuItem(*target));
    } else {
        // No description for a target that is not there: a stale one would name another.
        all.remove(key);
    }
    setLastSeenPatchInfoForSettingsTargetMode(all);
}

// --- Cue targets -----------------------------------------------------------------------

void Cue::autoTargetCue(const CuePtr& target)
{
    // Cues that do not take cue targets ignore the call, so callers need not check first.
    if (hasCueTargets()) {
        setCueTarget(target);
    }
}

// Copies the ID of the resolved target into the stored one, then does the same for the children,
// so one call on a group covers everything nested below it. A target that does not resolve leaves
// the stored ID alone.
void Cue::refreshCueTargetUniqueID()
{
    if (const CuePtr target = cueTarget()) {
        setTheCueTargetUniqueID(target->uniqueID());
    }
    const QList<CuePtr> children = cues();
    for (const CuePtr& child : children) {
        if (child) {
            child->refreshCueTargetUniqueID();
        }
    }
}

void Cue::setTempCueTarget(const CuePtr& target)
{
    // A cue may not target itself. Null passes this test and so clears the temporary target.
    if (!hasCueTargets() || target.get() == this) {
        return;
    }
    m_theTempCueTarget = target;
    warningsNeedRefresh();
}

QString Cue::currentCueTargetNumber() const
{
    const CuePtr target = currentCueTarget();
    return target ? target->number() : QString();
}

// --- File target -----------------------------------------------------------------------

QString Cue::fileTargetPath() const
{
    OrvAliasPtr target;
    {
        // The lock covers only the copying of the pointer; path() runs after it is released, so
        // resolving the file does not hold up other threads.
        std::lock_guard lock(m_atomicLock);
        target = m_theFileTarget;
    }
    // Resolved on the stored reference so that a stale bookmark is renewed in place.
    return target ? target->path() : QString();
}

QString Cue::fileTargetName() const
{
    const QString path = fileTargetPath();
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

// Prefers the path that resolves now and falls back to the remembered one, so a file that has gone
// missing can still be named. The result is null when neither exists.
QString Cue::lastKnownFileTargetPath() const
{
    const QString path = fileTargetPath();
    if (!path.isEmpty()) {
        return path;
    }
    const OrvAliasPtr target = fileTarget();
    if (target && !target->lastKnownFullPath().isEmpty()) {
        return target->lastKnownFullPath();
    }
    return QString();
}

QString Cue::lastKnownFileTargetName() const
{
    const QString path = lastKnownFileTargetPath();
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QString Cue::relativePath() const
{
    const OrvAliasPtr target = fileTarget();
    return target ? target->relativePath() : QString();
}

void Cue::setRelativePath(const QString& path)
{
    const OrvAliasPtr target = fileTarget();
    if (!target) {
        return;
    }
    target->setRelativePath(path);
    // Through the setter, so the change is recorded like any other file-target edit.
    setFileTarget(target);
}

// The first answer for a URL is kept and reused for the rest of the process, which spares repeated
// file system calls.
bool Cue::urlInTrash(const QUrl& url)
{
    static std::mutex lock;
    static QHash<QUrl, bool> cache;
    {
        std::lock_guard guard(lock);
        if (const auto found = cache.constFind(url); found != cache.constEnd()) {
            return found.value();
        }
    }
    // The file system is queried without holding the lock, so a slow volume does not block other
    // lookups. Two threads may both query the same new URL; the later insert then simply replaces
    // the earlier one.
    const bool inTrash = queryInTrash(url);
    std::lock_guard guard(lock);
    cache.insert(url, inTrash);
    return inTrash;
}

// --- Scripting targets -----------------------------------------------------------------

QVariant Cue::remoteMethodValue(const QString& method) const
{
    if (method == QStringLiteral("cueTargetID")) {
        const QString uniqueID = theCueTargetUniqueID();
        // No target gives an empty string rather than an invalid value, which is what an unknown
        // method name returns.
        return uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    }
    if (method == QStringLiteral("fileTarget")) {
        const QString path = lastKnownFileTargetPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return QVariant();
}

// Returns whether the change was taken. An invalid value acts like an empty string and clears the
// target, while a value of another type, such as a number, is refused.
bool Cue::setRemoteMethodValue(const QString& method, const QVariant& value)
{
    if (value.isValid() && value.metaType() != QMetaType::fromType<QString>()) {
        return false;
    }
    const QString text = value.toString();
    if (method == QStringLiteral("cueTargetID")) {
        if (!hasCueTargets()) {
            return false;
        }
        if (text.isEmpty()) {
            setCueTarget(nullptr);
            // Reads the target back instead of assuming that the setter took effect; the
            // assignment below does the same.
            return !cueTarget();
        }
        const CuePtr target = m_workspace != nullptr ? m_workspace->cueWithUniqueID(text) : nullptr;
        // An unknown ID is refused before anything changes, so the present target stays.
        if (!target) {
            return false;
        }
        setCueTarget(target);
        return cueTarget() == target;
    }
    if (method == QStringLiteral("fileTarget")) {
        if (!hasFileTargets()) {
            return false;
        }
        // A relative path would be taken against whatever folder the process stands in.
        if (!text.isEmpty() && !QDir::isAbsolutePath(text)) {
            return false;
        }
        setFileTarget(text.isEmpty() ? nullptr : OrvAlias::aliasWithPath(text));
        return true;
    }
    return false;
}

// Goes by way of the ID and looks the cue up in the workspace, so a cue outside a workspace gets
// null.
CuePtr Cue::scriptCueTarget() const
{
    const QString uniqueID = remoteMethodValue(QStringLiteral("cueTargetID")).toString();
    if (uniqueID.isEmpty() || m_workspace == nullptr) {
        return nullptr;
    }
    return m_workspace->cueWithUniqueID(uniqueID);
}

// A null target is sent as an empty ID, which clears the target. The success flag is dropped, so a
// refusal goes unreported here.
void Cue::setScriptCueTarget(const CuePtr& target)
{
    setRemoteMethodValue(QStringLiteral("cueTargetID"), target ? target->uniqueID() : QString(QLatin1String("")));
}

QString Cue::scriptPatchTargetID() const
{
    return remoteMethodValue(QStringLiteral("patchTargetID")).toString();
}

void Cue::setScriptPatchTargetID(const QString& uniqueID)
{
    setRemoteMethodValue(QStringLiteral("patchTargetID"), uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID);
}

QString Cue::scriptAudioMapTargetID() const
{
    return remoteMethodValue(QStringLiteral("audioMapTargetID")).toString();
}

void Cue::setScriptAudioMapTargetID(const QString& uniqueID)
{
    // Null and the word "none" both mean no map and are passed on as an empty ID.
    const bool none = uniqueID.isNull() || uniqueID == QStringLiteral("none");
    setRemoteMethodValue(QStringLiteral("audioMapTargetID"), none ? QString(QLatin1String("")) : uniqueID);
}

QUrl Cue::scriptFileTarget() const
{
    const QString path = remoteMethodValue(QStringLiteral("fileTarget")).toString();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

void Cue::setScriptFileTarget(const QUrl& url)
{
    // Only a file URL names a file here; the path of any other URL would be taken as a
    // local path it never meant.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        return;
    }
    setRemoteMethodValue(QStringLiteral("fileTarget"), url.toLocalFile());
}

namespace {

// Settings objects that are not a CueSettingsTarget match no kind. The two wrappers below have the
// plain signature that setSettingsTargetID() takes as a function pointer.
bool isSettingsOfKind(const StateSource& settings, CueSettingsTarget::Kind kind)
{
    const auto* target = dynamic_cast<const CueSettingsTarget*>(&settings);
    return target != nullptr && target->settingsKind() == kind;
}

bool isOutputPatch(const StateSource& settings) { return isSettingsOfKind(settings, CueSettingsTarget::Kind::AudioOutputPatch); }

bool isAudioMap(const StateSource& settings) { return isSettingsOfKind(settings, CueSettingsTarget::Kind::AudioMap); }

}  // namespace

// --- Settings targets by ID ------------------------------------------------------------

QString Cue::settingsTargetIDFor(int mode, const QString& zone) const
{
    // Mode and zone must both match. A cue in mode 2 gives an empty patchTargetID(), which asks
    // for mode 1, and an unset mode counts as 0 and matches neither. A null zone equals an empty
    // one in this comparison.
    if (targetMode().value_or(0) != mode || settingsTargetZone() != zone) {
        return QString(QLatin1String(""));
    }
    // The ID comes from the resolved object, so a stored ID whose object cannot be found reads as
    // empty.
    const StateSourcePtr settings = settingsTarget();
    return settings ? settings->uniqueID() : QString(QLatin1String(""));
}

QString Cue::patchTargetID() const
{
    return settingsTargetIDFor(1, routingZone());
}

QString Cue::audioMapTargetID() const
{
    return settingsTargetIDFor(2, mapObjectsZone());
}

// Shared by the patch and audio map setters, which differ only in the accepted kind and the zone.
// The mode is not switched here: target and zone are written under the key of the current mode.
bool Cue::setSettingsTargetID(const QString& uniqueID, bool (*acceptsKind)(const StateSource&), const QString& zone)
{
    // Clearing removes only the target entry of the current mode; the stored zone is left in
    // place.
    if (uniqueID.isEmpty() || uniqueID == QStringLiteral("none")) {
        setSettingsTarget(nullptr);
        return !settingsTarget();
    }
    CueWorkspace* space = workspace();
    const StateSourcePtr settings = space != nullptr ? space->settingsTargetForID(uniqueID) : nullptr;
    // Both tests come before any write, so a refused ID leaves target and zone unchanged. The
    // first repeats the test in setSettingsTarget(), which would log an error instead of returning
    // a result.
    if (!settings || !canTargetSettingsObject(*settings) || !acceptsKind(*settings)) {
        return false;
    }
    setSettingsTarget(settings);
    setSettingsTargetZone(zone);
    return settingsTarget() == settings;
}

bool Cue::setPatchTargetID(const QString& uniqueID)
{
    return setSettingsTargetID(uniqueID, &isOutputPatch, routingZone());
}

bool Cue::setAudioMapTargetID(const QString& uniqueID)
{
    return setSettingsTargetID(uniqueID, &isAudioMap, mapObjectsZone());
}
