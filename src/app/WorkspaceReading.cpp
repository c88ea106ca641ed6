/*
 * Opens a workspace from a file, a backup, an import or a template. The read has two stages:
 * readFromData decodes the outer archive, and setWorkspaceState checks its version stamps and
 * stores its parts in the m_saved members, with the cue lists still as undecoded bytes.
 * restoreWorkspaceState then applies those parts and decodes the cues, but not before a controller
 * is present and awake, so it may return without doing anything and be called again. Version and
 * outer decoding failures travel as WorkspaceException to readFromData; cue list failures are
 * handled inside restoreWorkspaceState, which closes the workspace.
 */
#include "app/Workspace.h"

#include "app/OrvScopedEnvironmentValue.h"
#include "app/UnrecognizedObject.h"
#include "app/WorkspaceDecodingDelegate.h"
#include "core/OrderedDictionary.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "core/TovraVersion.h"
#include "cues/CueTemplates.h"
#include "log/TLog.h"
#include "state/StateController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace WorkspaceFileFormat;

namespace {

const QString readingFromDiskKey = QStringLiteral("reading_from_disk");
const QString avoidStateUpdateKey = QStringLiteral("TovraAvoidStateUpdate");
const QString openingFromVersionStringKey = QStringLiteral("TovraOpeningFromVersionString");
const QString openingFromBuildNumberKey = QStringLiteral("TovraOpeningFromBuildNumber");

OrvError openingError(const QString& reason)
{
    return OrvError(QStringLiteral("NSOSStatusErrorDomain"), -4, reason);
}

// Success is judged by the domain alone, so an error counts as set as soon as it names one.
bool failed(const OrvError& error)
{
    return !error.domain().isEmpty();
}

// A number from the file, or none when the key is absent or holds something else.
std::optional<std::int64_t> integerValue(const QVariant& value)
{
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // QVariant would turn text such as "4000" into a number, so strings are refused by type even
    // when the conversion worked.
    if (!ok || value.metaType() == QMetaType::fromType<QString>()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

// Both allow-lists are the same for the life of the process; each open and each new cue
// used to build them afresh.
QSet<QString> Workspace::outerArchiveClasses()
{
    static const QSet<QString> classes = [] {
        QSet<QString> allowed{QStringLiteral("NSDictionary"),
                QStringLiteral("NSMutableDictionary"),
                QStringLiteral("NSArray"),
                QStringLiteral("NSMutableArray"),
                QStringLiteral("NSString"),
                QStringLiteral("NSNumber"),
                QStringLiteral("NSData"),
                QStringLiteral("NSDate"),
                QStringLiteral("NSNull"),
                orvArchiveClassName<TovraVersion>(),
                orvArchiveClassName<UnrecognizedObject>(),
                orvArchiveClassName<OrvOrderedVariantDictionary>()};
        // Settings are decoded together with the outer archive, so the classes their panes store
        // have to be allowed here as well.
        allowed.unite(WorkspaceSettings::decodingClasses());
        return allowed;
    }();
    return classes;
}

// Allowed classes for cue data. The list serves both the cue lists of an opened file and the
// archive round trip in duplicateCue, so a class that a cue starts to archive must be reachable
// from here or both will refuse it.
QSet<QString> Workspace::cueArchiveClasses()
{
    static const QSet<QString> classes = [] {
        QSet<QString> allowed = CueTemplateCollection::decodingClasses();
        allowed.unite(GroupCue::decodingClasses());
        allowed.unite({QStringLiteral("NSNumber"), QStringLiteral("NSData"), QStringLiteral("NSDate"), QStringLiteral("NSNull"),
                       orvArchiveClassName<UnrecognizedObject>()});
        return allowed;
    }();
    return classes;
}

QString Workspace::cannotDecodeObjectOfClassName(OrvKeyedUnarchiver&, const QString& className, const QStringList& archivedClasses)
{
    return WorkspaceDecodingDelegate::classForUnknownClassName(className, archivedClasses);
}

// Moves the opening progress on for a cue as it is decoded. m_decodingCues is set just around the
// cue list decoding in restoreWorkspaceState, so the outer archive and copies made by duplicateCue
// do not count. The object is passed on unchanged.
QVariant Workspace::didDecodeObject(OrvKeyedUnarchiver&, const QVariant& object)
{
    if (m_decodingCues && m_controller && orvObjectCast<Cue>(object)) {
        m_controller->incrementOpeningProgress();
    }
    return object;
}

bool Workspace::readFromURL(const QString& path, OrvError* error)
{
    const QString type = typeForPath(path);
    QFile file(path);
    // An unknown type is tested first, so such a file is not opened at all and the message below
    // can tell the two failures apart.
    if (type.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = openingError(type.isEmpty() ? QStringLiteral("This file is not a Tovra workspace.") : file.errorString());
        }
        return false;
    }
    QByteArray data = file.readAll();
    // A real workspace gets its file URL before reading, because the display name and the error
    // alert used during the load depend on it. For other types readFromData clears the URL and
    // keeps the path as the import source.
    if (type == workspaceType()) {
        setFileURL(QFileInfo(path).absoluteFilePath());
    }
    setFileType(type);
    const bool read = readFromData(data, type, error, QFileInfo(path).absoluteFilePath());
    // When loading ended during this call, restoreWorkspaceState has already released memory once,
    // but the file's bytes were still held here. If the controller was not ready, the release is
    // left to the later restore.
    if (m_didFinishLoading) {
        // The file's bytes go first, so that their pages are handed back with the rest.
        data = QByteArray();
        releaseMemoryFreedByTheOpen();
    }
    return read;
}

bool Workspace::readFromData(const QByteArray& data, const QString& type, OrvError* error, const QString& path)
{
    bool read = true;
    {
        // The flag lasts for this block only, so it is back to its former value before the
        // controller reloads its list below.
        OrvScopedEnvironmentValue reading(readingFromDiskKey, true);
        if (OrvEnvironment::logLevel() > 0) {
            TLog::log(QStringLiteral("Reading workspace data from disk..."));
        }
        if (type != workspaceType()) {
            if (OrvEnvironment::logLevel() > 1) {
                TLog::log(QStringLiteral("Loading Workspace of type: %1").arg(type));
            }
            // Anything but a plain workspace counts as an import: with no file URL it has no file
            // of its own, and the source path is kept for basePathForWorkspaceOrImport and for the
            // error alert.
            m_importedWorkspaceURL = path;
            setFileURL(QString());
        }
        // A backup opened from a workspace's backups folder stands beside the workspace,
        // so relative media paths resolve as they do for the workspace.
        if (type == backupTypeName && !path.isEmpty()) {
            const QFileInfo info(path);
            QDir folder = info.absoluteDir();
            if (folder.dirName().endsWith(QLatin1String("backups")) && folder.cdUp()) {
                // For example "/shows/Gala backups/Gala 1" is given the URL "/shows/Gala 1", so
                // basePath() answers "/shows". This must follow the import branch above, which
                // empties the URL.
                setFileURL(folder.filePath(info.fileName()));
            }
        }
        m_settingsArePristine = false;
        try {
            setWorkspaceStateWithData(data);
        } catch (const WorkspaceException& exception) {
            read = false;
            TLog::exception(exception, QStringLiteral("Encountered exception when loading workspace"));
            QString reason;
            // These two names are thrown by setWorkspaceState with a reason already worded for the
            // user. Other names mean the data itself could not be decoded, and a reason has to be
            // worked out.
            if (exception.name() == buildNumberKey || exception.name() == requireMinimumVersionKey) {
                reason = exception.reason().isEmpty() ? QStringLiteral("This workspace requires a newer Tovra version.") : exception.reason();
            } else {
                OrvError stampError;
                // Decodes the outer archive a second time just to get at its version stamps, so
                // that the message can name the version that saved the file. If even that fails,
                // the general decoding alert is shown and the workspace is closed.
                const QVariant stamps = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, false, outerArchiveClasses(), {}, this, &stampError);
                if (failed(stampError) || stamps.metaType() != QMetaType::fromType<QVariantMap>()) {
                    handleWorkspaceDecodingException(exception);
                    reason = QStringLiteral("Unable to decode workspace data.");
                } else {
                    const QVariantMap map = stamps.toMap();
                    const std::optional<std::int64_t> build = integerValue(map.value(buildNumberKey));
                    if (build && *build > TovraVersion::currentVersion().buildNumber()) {
                        reason = QStringLiteral("It was saved in Tovra %1, and contains data that cannot be read by this version of Tovra.")
                                     .arg(map.value(shortVersionStringKey).toString());
                    } else {
                        reason = QStringLiteral("It doesn't specify its version, and contains data that cannot be read by this version of Tovra.");
                    }
                }
            }
            if (error) {
                *error = openingError(reason);
            }
        }
    }
    // The controller may be gone by now: a failure handled above can close the workspace, and
    // tearDown clears m_controller.
    if (m_controller) {
        m_controller->reloadCueList();
    }
    return read;
}

// Decodes the outer archive into a map and hands it to setWorkspaceState. Throws a
// WorkspaceException when decoding fails or when the top object is not a map, which readFromData
// turns into the error its caller gets.
void Workspace::setWorkspaceStateWithData(const QByteArray& data)
{
    OrvError error;
    // Class names as archived on the left, and the classes to decode them as on the right.
    const QHash<QString, QString> substitutions = {{QStringLiteral("OrvVideoSurface"), QStringLiteral("VideoV4SurfaceInfo")},
                                                   {QStringLiteral("OrvVideoFacet"), QStringLiteral("VideoV4FacetInfo")},
                                                   {QStringLiteral("OrvDisplayAlias"), QStringLiteral("VideoV4DisplayAliasInfo")}};
    QHash<QString, QString> known;
    for (auto it = substitutions.cbegin(); it != substitutions.cend(); ++it) {
        // Only the classes this build has; the others become placeholders.
        if (OrvArchiveRegistry::classNamed(it.value())) {
            known.insert(it.key(), it.value());
        }
    }
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, true, outerArchiveClasses(), known, this, &error);
    if (failed(error) || decoded.metaType() != QMetaType::fromType<QVariantMap>()) {
        throw WorkspaceException(QStringLiteral("TovraErrorDecoding"), QStringLiteral("Unable to decode workspace data."),
                                 {{QStringLiteral("NSUnderlyingError"), error.description()}});
    }
    setWorkspaceState(decoded.toMap());
}

// Takes the outer map apart into members for restoreWorkspaceState to apply. The version checks
// come first and throw, so a refused file leaves the workspace's ID, name and saved parts as they
// were.
void Workspace::setWorkspaceState(const QVariantMap& state)
{
    setDraft(false);
    const QString versionText = state.value(shortVersionStringKey).toString();
    const std::optional<std::int64_t> build = integerValue(state.value(buildNumberKey));
    // Kept on the workspace and given to the environment only while its cues decode.
    m_openingFromVersionString = versionText;
    m_openingFromBuildNumber = build ? QVariant::fromValue<qint64>(*build) : QVariant();
    TLog::log(QStringLiteral("Loading workspace saved from version %1 (build %2).")
                  .arg(versionText.isEmpty() ? QStringLiteral("(null)") : versionText,
                       build ? QString::number(*build) : QStringLiteral("(null)")));

    // A file without a build number skips this check. Build 2999 is refused with advice to go
    // through Tovra 3 and 4, build 3500 with advice to go through Tovra 4, and build 4000 passes.
    if (build && *build <= 3999) {
        const QString savedBy = TovraVersion::withBuildNumber(*build).versionString();
        if (OrvEnvironment::logLevel() > 0) {
            TLog::log(QStringLiteral("Opening a pre-v4 document: last saved by %1.").arg(savedBy));
        }
        QString reason = QStringLiteral("This workspace was last saved by Tovra %1. It cannot be opened in Tovra 5.").arg(savedBy);
        if (*build < 3000) {
            reason += QStringLiteral("\n\nPlease try opening this workspace in Tovra 3 and re-saving it as a Tovra 3 workspace. Then, "
                                     "open that Tovra 3 workspace in Tovra 4 and re-save it as a Tovra 4 workspace. Then, open that "
                                     "Tovra 4 workspace in Tovra 5.\n\nPlease contact us if you would like assistance.");
        } else {
            reason += QStringLiteral("\n\nPlease try opening this workspace in Tovra 4 and re-saving it as a Tovra 4 workspace. Then, "
                                     "open that Tovra 4 workspace in Tovra 5.\n\nPlease contact us if you would like assistance.");
        }
        throw WorkspaceException(buildNumberKey, reason);
    }
    // Zero stands for a file that names no build; it replaces the current build number set by the
    // constructor.
    m_originBuildNumber = build.value_or(0);

    const QVariant required = state.value(requireMinimumVersionKey);
    // A missing or differently typed value means no minimum is asked for. The cue type in the
    // version's user info, when there is one, merely makes the message more precise.
    if (required.metaType() == QMetaType::fromType<TovraVersion>()) {
        const TovraVersion minimum = required.value<TovraVersion>();
        if (minimum.buildNumber() > TovraVersion::currentVersion().buildNumber()) {
            const QString cueType = minimum.userInfo().value_or(QVariantMap{}).value(QStringLiteral("cueType")).toString();
            throw WorkspaceException(
                requireMinimumVersionKey,
                cueType.isEmpty() ? QStringLiteral("This workspace requires Tovra version %1 or newer.").arg(minimum.versionString())
                                  : QStringLiteral("This workspace contains 1 or more %1 cues that require Tovra version %2 or newer.")
                                        .arg(cueType, minimum.versionString()));
        }
    }

    const QString fileID = state.value(uniqueIDKey).toString();
    // The load ID keeps what the file says, while the workspace's own ID is replaced when the file
    // has none or another open workspace already uses it. Opening the same file twice thus gives
    // two identities with one load ID.
    m_loadUniqueID = fileID;
    m_uniqueID = fileID;
    if (m_uniqueID.isEmpty() || anotherWorkspaceHasUniqueID(this, m_uniqueID)) {
        m_uniqueID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    m_highlightRelatedCues = state.value(highlightRelatedCuesKey).toBool();
    m_workspaceName = state.contains(workspaceNameKey) ? state.value(workspaceNameKey).toString() : QString(QLatin1String(""));

    // The count serves only the progress target, so a missing or negative value is ignored rather
    // than treated as an error.
    if (const std::optional<std::int64_t> total = integerValue(state.value(totalCuesKey)); total && *total >= 0) {
        m_savedTotalCues = static_cast<std::uint64_t>(*total);
    }
    m_savedSelectedCueListID = state.value(selectedCueListIDKey).toString();
    const QVariant cueLists = state.value(cueListsKey);
    // Set even when the file holds no cue list data, so that restoreWorkspaceState reports the
    // missing data instead of finishing with the empty starting list as if it were the show.
    m_expectsCueListData = true;
    // The cue lists are an archive inside the archive. They stay as bytes here because the cues
    // need their own class list and loading values in the environment when they are decoded.
    m_savedCueListData = cueLists.metaType() == QMetaType::fromType<QByteArray>() ? cueLists.toByteArray() : QByteArray();
    if (state.value(controllerKey).metaType() == QMetaType::fromType<QVariantMap>()) {
        m_savedControllerState = state.value(controllerKey).toMap();
    }
    QVariantMap settings = state.value(settingsKey).toMap();
    // Templates stored at the top level of the file are moved to where the settings expect them,
    // replacing a "Templates" entry already there.
    if (state.contains(legacyCueTemplatesKey)) {
        settings.insert(QStringLiteral("Templates"), QVariantMap{{QStringLiteral("cueTemplatesData"), state.value(legacyCueTemplatesKey)}});
    }
    m_savedSettingsState = settings;
    // The access panes serve remote control with or without a window, so they take their
    // settings now; the file's passcodes are then what a save writes back.
    m_settings.applyToBoundPanes(settings);

    // With an awake controller the whole load finishes inside this call; without one it returns at
    // once and the saved members wait.
    restoreWorkspaceState();
    m_lastSavedTime = m_host->now();
}

// Second half of an open. It does nothing until the controller is awake or once loading has
// finished, so it can be called whenever the controller's state changes. Saved parts are dropped
// as they are used, which keeps a repeated call from applying them again.
void Workspace::restoreWorkspaceState()
{
    if (m_didFinishLoading || !m_controller || !m_controller->isAwake()) {
        return;
    }
    m_controller->setWorkspaceUniqueID(m_uniqueID);
    m_controller->setWorkspaceDisplayName(displayName());
    if (m_savedControllerState) {
        m_controller->setState(*m_savedControllerState);
        m_savedControllerState.reset();
    }
    if (m_savedSettingsState) {
        m_settings.setWorkspace(this);
        // An older build's settings are brought into this build's form first; a file that
        // names no build is taken as it stands.
        const std::int64_t fileBuild = m_openingFromBuildNumber.toLongLong();
        if (fileBuild > 0) {
            m_savedSettingsState = migratedSettingsState(*m_savedSettingsState, fileBuild);
        }
        m_settings.setState(*m_savedSettingsState);
        m_savedSettingsState.reset();
    }
    if (m_expectsCueListData) {
        // Cleared before the work starts, so a further call during the alerts or progress updates
        // below does not decode the cues a second time.
        m_expectsCueListData = false;
        try {
            const QByteArray data = m_savedCueListData;
            m_savedCueListData = QByteArray();
            // Three steps for a cue plus two: 100 saved cues give a target of 302. Decoding a cue
            // and claiming it each advance the progress once.
            const double target = static_cast<double>(m_savedTotalCues.value_or(0)) * 3 + 2;
            const QString name = displayName();
            m_controller->startOpeningProgress(target, name.isEmpty() ? QStringLiteral("Opening workspace…") : QStringLiteral("Opening %1…").arg(name));
            // Detaches the cues of the tree being replaced, including the starting list made by
            // the constructor, so that their IDs and numbers cannot clash with those from the
            // file.
            unregisterAllCues();

            // This workspace's own loading values, for its cues only.
            OrvScopedEnvironmentValue avoid(avoidStateUpdateKey, QStringLiteral("yes"));
            OrvScopedEnvironmentValue version(openingFromVersionStringKey,
                                              m_openingFromVersionString.isEmpty() ? QVariant() : QVariant(m_openingFromVersionString));
            // These values end with the try block, whichever way it is left, so another workspace
            // opened afterwards does not see this file's version.
            OrvScopedEnvironmentValue buildValue(openingFromBuildNumberKey, m_openingFromBuildNumber);

            OrvError error;
            m_decodingCues = true;
            // Empty data is not given to the unarchiver; it leaves the variant invalid, so root is
            // null and the error below says the data was missing.
            const QVariant decoded = data.isEmpty() ? QVariant()
                                                    : OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, cueArchiveClasses(), this, &error);
            m_decodingCues = false;
            const auto root = failed(error) ? nullptr : orvObjectCast<GroupCue>(decoded);
            if (!root) {
                TLog::error(QStringLiteral("Error: failed to unarchive cue lists. %1").arg(error.description()));
                throw WorkspaceException(QStringLiteral("TovraErrorDecoding"),
                                         QStringLiteral("Unable to decode cue list data when opening workspace saved by %1")
                                             .arg(TovraVersion::withBuildNumber(m_originBuildNumber).description()),
                                         failed(error) ? QVariantMap{{QStringLiteral("NSUnderlyingError"), error.description()}}
                                                       : QVariantMap{{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Cue list data was missing.")}});
            }

            // A cue needs rewriting when it was written by a build below the one it asks for.
            std::int64_t needed = -1;
            // The root is tested by itself because flattenedCues() leaves it out. With -1 meaning
            // no rewrite, cues asking for builds 5100 and 5200 that were both written by 5000 give
            // 5200, the highest build asked for.
            if (root->encodedByBuildNumber() < root->minimumBuildNumber()) {
                needed = root->minimumBuildNumber();
            }
            for (const CuePtr& cue : root->flattenedCues()) {
                if (cue->encodedByBuildNumber() < cue->minimumBuildNumber()) {
                    needed = std::max(needed, cue->minimumBuildNumber());
                }
            }
            // A template is not asked about, since saving the new workspace does not rewrite the
            // template's file.
            if (needed != -1 && !m_savedDataIsFromTemplate) {
                const std::int64_t fileBuild = m_openingFromBuildNumber.toLongLong();
                const int choice = m_host->runAlert(
                    {OrvAlertRequest::Critical,
                     fileBuild > 0 ? QStringLiteral("Open Tovra %1 workspace?").arg(TovraVersion::withBuildNumber(fileBuild).versionString())
                                   : QStringLiteral("Open workspace?"),
                     QStringLiteral("After saving, this workspace will only be compatible with Tovra %1 and later. You are running "
                                    "Tovra %2.\n\nIf you need this workspace to work with an older version, please close and "
                                    "reopen with that version.")
                         .arg(TovraVersion::withBuildNumber(needed).versionString(), TovraVersion::currentVersion().versionString()),
                     {QStringLiteral("Open"), QStringLiteral("Close")}});
                // Choice 0 is the first button, Open. Any other answer closes the workspace before
                // the decoded tree is installed, and returning here leaves m_didFinishLoading
                // unset.
                if (choice != 0) {
                    close();
                    return;
                }
                // The next save will make the file unreadable for older builds, so the old copy is
                // marked to be kept.
                m_keepOldVersionBackupOnNextSave = true;
            }
            // The new tree replaces the old one only now, after decoding has succeeded and the
            // operator has agreed. It must be in place before claiming, because tree lookups
            // compare parents with this pointer.
            m_cueListsCue = root;
            {
                // Claiming runs without the state-update guard, as the cues join.
                OrvScopedEnvironmentValue claiming(avoidStateUpdateKey, QVariant());
                claimUnarchivedCue(root);
                resolveStoredCueTargets(*root);
            }
            std::shared_ptr<GroupCue> selected;
            // When the saved ID is empty or matches no list, selected stays null and
            // currentCueList() later falls back to the first list.
            for (const auto& list : cueLists()) {
                if (!m_savedSelectedCueListID.isEmpty() && list->uniqueID() == m_savedSelectedCueListID) {
                    selected = list;
                }
            }
            m_currentCueList = selected;
            m_savedSelectedCueListID.clear();
        } catch (const WorkspaceException& exception) {
            // The exception may have come out of the decoding itself, before the flag was cleared
            // there. Left set, it would make later decodings count as opening progress.
            m_decodingCues = false;
            handleWorkspaceDecodingException(exception);
            return;
        }
    }
    // Undo for cues is switched off and emptied before registerTree stores their state, and
    // enabled again only after loading has finished, so that loading is not something the operator
    // can undo.
    m_stateController->disableAndClearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));
    m_stateController->clearTransactionLogForStateCollectionNamed(QStringLiteral("cues"));
    registerTree(m_cueListsCue);
    // Must follow registerTree, which stores the state of the whole tree in one go; from here on
    // claimCue stores a new cue's state itself. It must precede the notifications below, so that
    // whoever is told finds a finished workspace.
    m_didFinishLoading = true;
    settingsPanesDidFinishLoading();
    m_controller->workspaceDidFinishLoading();
    enableCueUndoWithoutWindow();
    if (m_doneOpening) {
        m_doneOpening();
    }
    // Comes after the panes, the controller and the finishing callback have run, so that whatever
    // they touch while settling in does not leave a freshly opened workspace marked as edited.
    updateChangeCount(ChangeCleared);
    releaseMemoryFreedByTheOpen();
}

void Workspace::releaseMemoryFreedByTheOpen()
{
#if defined(__GLIBC__)
    // Decoding a show builds the whole archive's tree beside the cues it makes; once
    // that is gone, its pages lie free between the cues' own and the allocator would keep
    // them for the rest of the evening. A large show's runner then holds about as much
    // again as the show needs (10,000 cues: some 70 MB). Handing whole free pages back
    // costs a few milliseconds once per open.
    malloc_trim(0);
#endif
}

// Attaches a decoded cue and its children to the workspace, parents first. Unlike claimCue it
// leaves IDs and numbers just as the file has them and registers nothing, which registerTree does
// later for the whole tree.
void Workspace::claimUnarchivedCue(const CuePtr& cue)
{
    if (!cue) {
        return;
    }
    cue->setWorkspace(this);
    if (m_controller) {
        m_controller->incrementOpeningProgress();
    }
    for (const QList<CuePtr> listed = cue->cues(); const CuePtr& child : listed) {
        claimUnarchivedCue(child);
    }
}

// Points cue targets at the cues of this tree, matched by unique ID. It needs the complete tree,
// since a target may come later in the list than the cue that names it.
void Workspace::resolveStoredCueTargets(const GroupCue& root)
{
    const QList<CuePtr> cues = root.flattenedCues();
    QHash<QString, CuePtr> byID;
    for (const CuePtr& cue : cues) {
        byID.insert(cue->uniqueID(), cue);
    }
    for (const CuePtr& cue : cues) {
        const QString targetID = cue->theCueTargetUniqueID();
        if (!cue->hasCueTargets() || targetID.isEmpty()) {
            continue;
        }
        // A target read as an object of its own that is not the tree's cue (a hand-made
        // archive can hold one) gives way to the tree's cue.
        const CuePtr inTree = byID.value(targetID);
        // A target ID that no cue of the tree has leaves the target as it was decoded.
        if (inTree && cue->cueTarget() != inTree) {
            cue->setCueTarget(inTree);
        }
    }
}

// Last stop for a file that cannot be loaded: it reports, asks, and then closes the workspace.
// After it returns the tree and the controller may be gone, so callers must not go on with the
// load.
void Workspace::handleWorkspaceDecodingException(const WorkspaceException& exception)
{
    m_host->reportException(exception);
    // An import has no file URL, so its name is taken from the kept source path.
    const QString name = QFileInfo(!fileURL().isEmpty() ? fileURL() : m_importedWorkspaceURL).fileName();
    const int choice = m_host->runAlert(
        {OrvAlertRequest::Warning, QStringLiteral("Could not open Tovra workspace"),
         QStringLiteral("Tovra encountered an error while loading the workspace '%1'.\n\nIf you have backups or autosaved copies of "
                        "this workspace, try opening them. If this workspace used the default settings, you’ll find them in the "
                        "backups folder inside your workspace project folder.\n\nClick the Send Report button below to send "
                        "information about this problem to the Tovra Support team and get help. You can also write to "
                        "support@orvane.example.")
             .arg(name),
         {QStringLiteral("Send Report"), QStringLiteral("Don't Send Report")}});
    if (choice == 0) {
        m_host->reportUncaughtExceptionsSoon();
    }
    close();
}

bool Workspace::readTemplateFromPath(const QString& path)
{
    // Set before reading, because restoreWorkspaceState can run inside readFromData and looks at
    // it to leave out the compatibility question.
    m_savedDataIsFromTemplate = true;
    QString message;
    QString text;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = QStringLiteral("Unable to open template");
        text = QStringLiteral("Failed to open template file: %1\n\n%2").arg(path, file.errorString());
    } else {
        OrvError error;
        // The template's path is not handed over, so the new workspace does not take the
        // template's folder as the place it was imported from.
        if (!readFromData(file.readAll(), templateTypeName, &error)) {
            message = QStringLiteral("Unable to read template");
            text = QStringLiteral("Failed to read template file: %1\n\n%2").arg(path, error.message());
        }
    }
    if (message.isEmpty()) {
        return true;
    }
    TLog::error(QStringLiteral("Error: %1").arg(text));
    m_host->runAlert({OrvAlertRequest::Warning, message, text, {QStringLiteral("OK")}});
    return false;
}
