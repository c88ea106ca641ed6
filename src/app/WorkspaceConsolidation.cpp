/*
 * Copies the media files that cues point at into the project folder and then points the cues at
 * the copies. consolidateWorkspaceMediaForCues drives it: the collecting steps report through a
 * completion that merges found paths and errors, and cues are repointed only when no error came
 * back. One hash from source path to copy is shared across the run, so several cues with the same
 * source share one copy. The path helpers choose the subfolder of a copy and tell which files
 * already lie in the project folder, comparing paths with links resolved.
 */
#include "app/OrvScopedEnvironmentValue.h"
#include "app/Workspace.h"

#include "core/OrvAlias.h"
#include "log/TLog.h"

#include <QDir>
#include <QFileInfo>

namespace {

// consolidateMediaForCues writes under this key and finishConsolidateWorkspaceMedia reads it: a
// map from a cue's unique ID to the path of its copy.
const QString cueFileTargetPathsKey = QStringLiteral("cueFileTargetPaths");

QString consolidateTitle()
{
    return QStringLiteral("Could not consolidate Workspace media");
}

OrvError noDestinationError()
{
    return OrvError(QStringLiteral("NSURLErrorDomain"), 404, QStringLiteral("Destination folder not provided."));
}

// The canonical form of a path that may not exist yet: its deepest existing ancestor
// canonicalised (links resolved), the rest appended.
QString canonicalPathAllowingMissing(const QString& path)
{
    // Cleaning also drops a trailing slash, so fileName() below yields a name at each step up.
    // With /proj/audio a link to /data/audio, /proj/audio/new/a.wav stops at /proj/audio with new
    // and a.wav missing, and the result is /data/audio/new/a.wav.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // The root is its own parent; without this stop a root that does not exist would loop
        // forever.
        if (parent == existing) {
            break;
        }
        missing.prepend(info.fileName());
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = existing;
    }
    for (const QString& part : missing) {
        canonical = QDir(canonical).filePath(part);
    }
    return QDir::cleanPath(canonical);
}

// Strict: equal paths do not count as inside. Whole components are compared, so /proj2/a is not
// taken for a child of /proj, as a plain text prefix test would have it.
bool pathComponentsStartWith(const QStringList& inner, const QStringList& outer)
{
    if (outer.size() >= inner.size()) {
        return false;
    }
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) {
            return false;
        }
    }
    return true;
}

QStringList components(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The subfolder of the project folder a cue's file goes to: the folder of its stored
// relative path while that stays inside the project folder, else the type's folder.
// The relative path comes from the file, so it is never trusted to point anywhere else
// ("..", an absolute path, or a link inside the folder that leads out of it).
QString subfolderForCueFile(const Cue& cue, const QString& relativePath, const QString& projectFolder)
{
    const QString typeFolder = cue.type().toLower();
    // Only a leading .. is caught here. One further in, as in audio/../../x.wav, gives the folder
    // audio/../.., which the canonical comparison below rejects because it resolves to the parent
    // of the project folder.
    if (relativePath.isEmpty() || relativePath.startsWith(QStringLiteral(".."))) {
        return typeFolder;
    }
    const QString folderPart = QFileInfo(relativePath).path() == QStringLiteral(".") ? QString() : QFileInfo(relativePath).path();
    if (QDir::isAbsolutePath(relativePath)) {
        TLog::error(QStringLiteral("Consolidate media: ignoring the absolute relative path %1 of %2").arg(relativePath, cue.description()));
        return typeFolder;
    }
    if (folderPart.isEmpty()) {
        return QString();
    }
    const QString root = canonicalPathAllowingMissing(projectFolder);
    const QString destination = canonicalPathAllowingMissing(QDir(projectFolder).filePath(folderPart));
    // Equality is tested separately because the prefix check is strict: audio/../a.wav resolves to
    // the project folder itself and is allowed.
    if (destination != root && !pathComponentsStartWith(components(destination), components(root))) {
        TLog::error(QStringLiteral("Consolidate media: the relative path %1 of %2 leads outside the project folder; using %3")
                        .arg(relativePath, cue.description(), typeFolder));
        return typeFolder;
    }
    return folderPart;
}

}  // namespace

bool Workspace::urlHasAncestor(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty()) {
        return false;
    }
    return pathComponentsStartWith(components(canonicalPathAllowingMissing(path)), components(canonicalPathAllowingMissing(folder)));
}

// Returns -1 when refused or failed, otherwise the number of distinct source files copied, which
// is 0 when nothing had to be copied. Without a cue list the whole workspace is taken; an empty
// list takes no cues.
int Workspace::consolidateWorkspaceMediaForCues(const std::optional<QList<CuePtr>>& cues)
{
    if (m_isRemote) {
        return -1;
    }
    const QString folder = projectFolderURL();
    if (folder.isEmpty()) {
        m_host->runAlert({OrvAlertRequest::Warning, consolidateTitle(),
                          QStringLiteral("This workspace must first be saved in order to have somewhere to put media."), {QStringLiteral("OK")}});
        return -1;
    }
    QVariantMap newPaths;
    QHash<QString, QString> copiedFiles;
    QList<OrvError> errors;
    const auto merge = [&newPaths, &errors](const QVariantMap& found, const QList<OrvError>& failed) {
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            newPaths.insert(it.key(), it.value());
        }
        errors.append(failed);
    };
    consolidateMediaForSettingsToFolder(folder, copiedFiles, merge);
    consolidateMediaForCues(cues ? *cues : flattenedCues(), folder, copiedFiles, merge);
    // One failure keeps all cues on their old files, even those whose copy succeeded, and only the
    // first message is shown.
    if (!errors.isEmpty()) {
        const QString description = errors.first().message().isEmpty() ? QStringLiteral("Unknown error") : errors.first().message();
        m_host->runAlert({OrvAlertRequest::Warning, consolidateTitle(), description, {QStringLiteral("OK")}});
        return -1;
    }
    finishConsolidateWorkspaceMedia(copiedFiles, newPaths);
    return static_cast<int>(copiedFiles.size());
}

void Workspace::consolidateWorkspaceMediaIfNecessary()
{
    if (!fileURL().isEmpty() && m_settings.doAutoCopy()) {
        consolidateWorkspaceMedia();
    }
}

void Workspace::consolidateWorkspaceMediaIfNecessaryForCues(const QList<CuePtr>& cues)
{
    if (!fileURL().isEmpty() && m_settings.doAutoCopy()) {
        consolidateWorkspaceMediaForCues(cues);
    }
}

void Workspace::consolidateMediaForSettingsToFolder(const QString& folder, QHash<QString, QString>& copiedFiles,
                                                    const ConsolidationCompletion& completion)
{
    (void)copiedFiles;
    if (folder.isEmpty()) {
        completion({}, {noDestinationError()});
        return;
    }
    completion({}, {});
}

void Workspace::consolidateMediaForCues(const QList<CuePtr>& cues, const QString& folder, QHash<QString, QString>& copiedFiles,
                                        const ConsolidationCompletion& completion)
{
    if (folder.isEmpty()) {
        completion({}, {noDestinationError()});
        return;
    }
    QVariantMap fileTargetPaths;
    QList<OrvError> errors;
    for (const CuePtr& cue : cues) {
        if (!cue || !cue->hasFileTargets()) {
            continue;
        }
        const OrvAliasPtr target = cue->fileTarget();
        if (!target) {
            continue;
        }
        const QString subfolder = subfolderForCueFile(*cue, target->relativePath(), folder);
        OrvError error;
        const QString newPath = copyFileAtAlias(target, folder, subfolder, copiedFiles, &error);
        // An empty path alone is no failure: copyFileAtAlias also returns it when there is nothing
        // to copy. Only a filled error is collected, and the loop goes on to the other cues.
        if (!newPath.isEmpty()) {
            fileTargetPaths.insert(cue->uniqueID(), newPath);
        } else if (!error.message().isEmpty() || !error.domain().isEmpty()) {
            errors.append(error);
        }
    }
    QVariantMap found;
    if (!fileTargetPaths.isEmpty()) {
        found.insert(cueFileTargetPathsKey, fileTargetPaths);
    }
    completion(found, errors);
}

QString Workspace::copyFileAtAlias(const OrvAliasPtr& alias, const QString& parentFolder, const QString& pathComponent,
                                   QHash<QString, QString>& copiedFiles, OrvError* error)
{
    if (!alias) {
        return QString();
    }
    const QString path = alias->url().toLocalFile();
    // A non-local URL, a file already below the folder and a missing file are all skipped without
    // setting the error.
    if (path.isEmpty() || urlHasAncestor(path, parentFolder) || !QFileInfo::exists(path)) {
        return QString();
    }
    // The first cue to bring a source decides its subfolder; later ones get the same copy. Failed
    // copies are not recorded, so the next cue with that source tries again.
    if (const auto known = copiedFiles.constFind(path); known != copiedFiles.cend()) {
        return known.value();
    }
    const QString destination = pathComponent.isEmpty() ? parentFolder : QDir(parentFolder).filePath(pathComponent);
    const QString copied = safeCopyFileFromOldPath(path, destination, error);
    if (copied.isEmpty()) {
        return QString();
    }
    copiedFiles.insert(path, copied);
    return copied;
}

void Workspace::finishConsolidateWorkspaceMedia(const QHash<QString, QString>& copiedFiles, const QVariantMap& newPaths)
{
    (void)copiedFiles;
    const QVariantMap fileTargets = newPaths.value(cueFileTargetPathsKey).toMap();
    // The cues take the new references as given: no re-deriving them from their relative
    // paths and no reloading of their media while they are pointed at the copies.
    const OrvScopedEnvironmentValue avoidAliasUpdate(QStringLiteral("AvoidAliasUpdate"), true);
    // Both guards are named objects so that they last until the loop has finished.
    const OrvScopedEnvironmentValue avoidStateUpdate(QStringLiteral("TovraAvoidStateUpdate"), true);
    for (auto it = fileTargets.cbegin(); it != fileTargets.cend(); ++it) {
        if (const CuePtr cue = cueWithUniqueID(it.key())) {
            cue->setFileTarget(OrvAlias::aliasWithPath(it.value().toString()));
        }
    }
}
