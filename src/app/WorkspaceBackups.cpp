/*
 * Decides when a workspace counts as edited, when it may autosave, and what becomes of the file
 * left behind by a save. Edited state compares the current state tags with those stored when
 * changes were last cleared. A successful save, manual or automatic, goes on to move its backup or
 * autosave file into the backups folder under a dated name, and then starts rotation. The result
 * of the last save is remembered and holds back autosaving after a failure.
 */
#include "app/Workspace.h"

#include "app/WorkspaceBackupRotation.h"
#include "core/OrvErrorDomain.h"
#include "core/OrvNotificationCenter.h"
#include "core/TovraVersion.h"
#include "log/TLog.h"
#include "state/StateController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThreadPool>

using namespace WorkspaceFileFormat;

const QStringList& Workspace::collectionsIgnoredForEditedState()
{
    // Changes in these collections alone do not make the document edited, because their tags are
    // dropped from both sides of the comparison.
    static const QStringList names = {QStringLiteral("gui"), QStringLiteral("audio/objects/activestate"), QStringLiteral("dashboard/live"),
                                      QStringLiteral("dashboard/audition")};
    return names;
}

void Workspace::setDisplayName(const QString& name)
{
    const QString before = displayName();
    OrvDocument::setDisplayName(name);
    // Compares the name as read back from the base class, so the controller hears only of a real
    // change.
    if (m_controller && displayName() != before) {
        m_controller->setWorkspaceDisplayName(displayName());
    }
}

QString Workspace::displayNameWithoutPathExtension() const
{
    const QString name = displayName();
    const QFileInfo info(name);
    static const QStringList known = {workspaceExtension, templateExtension, backupExtension, previousWorkspaceExtension,
                                      previousTemplateExtension};
    // Only known extensions are cut. "Tour 2.5" keeps its full name because "5" is not one of
    // them, and only the last suffix goes, so dots earlier in the name survive.
    if (known.contains(info.suffix().toLower())) {
        return info.completeBaseName();
    }
    return name;
}

bool Workspace::hasEverBeenSaved() const
{
    return fileType() == workspaceType() && !isDraft() && !fileURL().isEmpty();
}

bool Workspace::printOperation(OrvError* error) const
{
    if (error) {
        *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("Tovra does not support printing workspaces."));
    }
    return false;
}

QMap<QString, QString> Workspace::currentTags() const
{
    QMap<QString, QString> tags = m_stateController->stateTags();
    for (const QString& name : collectionsIgnoredForEditedState()) {
        tags.remove(name);
    }
    return tags;
}

bool Workspace::isDocumentEdited() const
{
    // Until tags have been stored once there is nothing to compare with, so the document counts as
    // edited.
    if (!m_hasSavedTags) {
        return true;
    }
    return currentTags() != m_savedTags;
}

void Workspace::updateChangeCount(int kind)
{
    // Only the primary takes a new baseline. It is stored before the controller is told the edited
    // state below, which is worked out from it.
    if (kind == ChangeCleared && isPrimary()) {
        m_savedTags = currentTags();
        m_hasSavedTags = true;
        if (m_controller) {
            m_controller->refreshLocalGuiProxyBasics();
        }
    }
    OrvDocument::updateChangeCount(kind);
    if (m_controller) {
        m_controller->setDocumentEdited(isDocumentEdited());
    }
}

bool Workspace::keepBackupFile() const
{
    // The second flag forces a backup on the next plain save even when snapshots are turned off.
    return m_settings.doKeepSnapshots() || m_keepOldVersionBackupOnNextSave;
}

void Workspace::scheduleAutosaving()
{
    // The controller is tested before its show mode is read. Drafts and workspaces still loading
    // are left out too, as are copies that are not primary.
    if (!isPrimary() || !m_controller || !m_didFinishLoading || !m_settings.doAutosave() || m_controller->inShowMode() || isDraft()) {
        return;
    }
    OrvDocument::scheduleAutosaving();
}

bool Workspace::checkAutosavingSafety(OrvError* error) const
{
    // Set by the latest save that finished, so a failed save blocks autosaving until another save
    // succeeds.
    if (m_lastSaveError) {
        if (error) {
            *error = *m_lastSaveError;
        }
        return false;
    }
    return true;
}

void Workspace::autosaveWithImplicitCancellability(bool cancellable, const SaveCompletion& completion)
{
    OrvError error;
    if (!isPrimary() || m_currentlySaving || !hasUnautosavedChanges() || !checkAutosavingSafety(&error)) {
        // A skipped autosave reports no error, even when an earlier save failure is the reason.
        // The completion is called without a check, so callers must pass one that can be called.
        completion(std::nullopt);
        return;
    }
    OrvDocument::autosaveWithImplicitCancellability(cancellable, completion);
}

void Workspace::saveToURL(const QString& path, const QString& type, int operation, const SaveCompletion& completion)
{
    // Posted before the base class saves, so observers learn the new base folder before the write
    // begins.
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateRelativePaths"), this,
                                                {{QStringLiteral("basePath"), QFileInfo(path).absolutePath()}});
    // The callback uses the workspace itself, which must still exist when the save finishes.
    OrvDocument::saveToURL(path, type, operation, [this, path, operation, completion](const std::optional<OrvError>& error) {
        m_lastSaveError = error;
        if (error) {
            const QString word = isAutosave(operation) ? QStringLiteral("autosave") : QStringLiteral("save");
            TLog::log(QStringLiteral("Unable to %1 workspace to path: %2").arg(word, path));
            TLog::error(QStringLiteral("%1 error: %2").arg(word, error->message()));
            if (m_controller) {
                m_controller->enqueueReloadWarnings();
            }
        }
        // The caller's completion runs before the follow-up work, so at that point a manual save
        // has not yet cleared the edited state or moved its backup.
        if (completion) {
            completion(error);
        }
        if (!error) {
            documentDidSaveWithSaveOperation(operation);
        }
    });
}

void Workspace::documentDidSaveWithSaveOperation(int operation)
{
    m_lastSavedTime = m_host->now();
    const bool autosave = isAutosave(operation);
    const QString word = autosave ? QStringLiteral("autosave") : QStringLiteral("backup");
    const QString Word = autosave ? QStringLiteral("Autosave") : QStringLiteral("Backup");
    const QString title = autosave ? QStringLiteral("Autosave failed") : QStringLiteral("Backup failed");
    const QString advice = autosave ? QStringLiteral("\n\nMake sure you manually save your workspace. If this message continues appearing, please "
                                                     "turn off Autosave in Settings -> File Management and contact us.")
                                    : QStringLiteral("\n\nMake sure you manually back up your workspace. If this message continues appearing, "
                                                     "please turn off Backups in Settings -> File Management and contact us.");
    // An autosave leaves the draft flag and the edited state alone. For a manual save both are
    // settled before the notification, so observers see a clean document. Only a plain save with
    // backups wanted goes on to the file handling.
    if (!autosave) {
        setDraft(false);
        updateChangeCount(ChangeCleared);
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraWorkspaceDidSave"), this);
        if (operation != SaveOperationSave || !keepBackupFile()) {
            return;
        }
    }
    // From here both kinds of save share one path: the file to move is the autosaved contents or
    // the backup of the previous file.
    const QString source = autosave ? autosavedContentsFileURL() : backupFileURL();
    if (fileURL().isEmpty()) {
        return;
    }
    const QFileInfo sourceInfo(source);
    if (source.isEmpty() || !sourceInfo.exists()) {
        m_host->runAlert({OrvAlertRequest::Warning, title, QStringLiteral("%1 error: %2 file was not created.%3").arg(Word, word, advice), {QStringLiteral("OK")}});
        TLog::error(QStringLiteral("Backup error: %1 file does not exist. %2").arg(word, source));
        return;
    }
    if (sourceInfo.isDir()) {
        m_host->runAlert({OrvAlertRequest::Warning, title,
                          QStringLiteral("%1 error: %2 file is directory instead of a Tovra file.\n\nThis is unusual. Please make sure to back "
                                         "up your workspace manually, and contact us for help.")
                              .arg(Word, word),
                          {QStringLiteral("OK")}});
        TLog::error(QStringLiteral("Saving error: %1 file is directory instead of a Tovra file. %2").arg(word, source));
        return;
    }
    QString folderError;
    if (!WorkspaceSettings::ensureWorkspaceBackupsDirectoryExists(fileURL(), &folderError)) {
        m_host->runAlert({OrvAlertRequest::Warning, title,
                          QStringLiteral("%1 error: Could not find or create workspace backup directory.%2%3")
                              .arg(Word, QStringLiteral("\n\nError: %1").arg(folderError), advice),
                          {QStringLiteral("OK")}});
        TLog::error(QStringLiteral("%1 error: %2").arg(word, folderError));
        return;
    }
    // The name carries the time the file was last modified, not the time of the move. Creation
    // time and then the current time stand in when the file system gives no valid date.
    QDateTime date = sourceInfo.lastModified();
    if (!date.isValid()) {
        date = sourceInfo.birthTime();
    }
    if (!date.isValid()) {
        date = m_host->now();
    }
    const QString stem = QFileInfo(fileURL()).completeBaseName();
    const QString dateText = QLocale::c().toString(date, backupDateFormat());
    QString name = QStringLiteral("%1 (Backup %2)").arg(stem, dateText);
    // The name lacks the " (Backup " marker that rotation looks for, so this copy is never rotated
    // away. The flag is cleared so that later saves get ordinary names.
    if (operation == SaveOperationSave && m_keepOldVersionBackupOnNextSave) {
        name = QStringLiteral("%1 (Before v%2 update - %3)").arg(stem, TovraVersion::currentVersion().versionString(), dateText);
        m_keepOldVersionBackupOnNextSave = false;
    }
    name += QLatin1Char('.') + backupExtension;
    const QString target = QDir(WorkspaceSettings::backupsDirectoryPath(fileURL())).filePath(name);
    if (OrvEnvironment::logLevel() > 2) {
        TLog::log(QStringLiteral("Moving %1 item at %2 to %3").arg(word, source, target));
    }
    // QFile::rename does not overwrite an existing file, so a backup with the same dated name has
    // to go first.
    QFile::remove(target);
    if (!QFile::rename(source, target)) {
        const OrvError error = OrvErrorDomain::errorWithErrorCode(
            502, {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Couldn't move Tovra Workspace file to backup URL")}});
        TLog::error(QStringLiteral("%1 storage error: %2").arg(word, error.description()));
        m_host->runAlert({OrvAlertRequest::Warning, title,
                          QStringLiteral("%1 error: Could not copy workspace.%2%3").arg(Word, QStringLiteral("\n\nError: %1").arg(error.message()), advice),
                          {QStringLiteral("OK")}});
        return;
    }
    if (OrvEnvironment::logLevel() > 1) {
        TLog::log(QStringLiteral("%1 file saved to %2").arg(word, target));
    }
    // Reached only after the move succeeded, so the new backup is already in the folder when
    // rotation lists it.
    rotateBackups();
}

void Workspace::rotateBackups()
{
    if (!m_settings.doRotateBackups() || !isPrimary() || fileURL().isEmpty()) {
        return;
    }
    const QString folder = WorkspaceSettings::backupsDirectoryPath(fileURL());
    // Built the same way as the stem in the backup names; if the two differed, rotation would not
    // recognise the files.
    const QString stem = QFileInfo(fileURL()).completeBaseName();
    const QDateTime now = m_host->now();
    // Everything is captured by value, so the job never touches the workspace from another thread.
    // The time is also fixed here, however late the job runs.
    auto rotation = [folder, stem, now] { WorkspaceBackupRotation::rotate(folder, stem, now); };
    // A queue function, when set, takes the job instead of the thread pool.
    if (m_backupQueue) {
        m_backupQueue(rotation);
    } else {
        m_rotateBackupsQueue->start(rotation);
    }
}

void Workspace::waitForBackupRotation()
{
    // Blocks until the pool is idle. Jobs handed to the queue function are not waited for.
    m_rotateBackupsQueue->waitForDone();
}
