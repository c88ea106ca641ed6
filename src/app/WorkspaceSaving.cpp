#include "app/Workspace.h"

#include "core/TovraVersion.h"
#include "log/TLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

using namespace WorkspaceFileFormat;

bool Workspace::requiresSavePanelForSaveOperation() const
{
    if (!hasEverBeenSaved()) {
        return true;
    }
    // A file last saved by an earlier major version is never overwritten by a plain save.
    return m_originBuildNumber < TovraVersion::currentVersion().landmarkBuildNumber();
}

namespace {

// True when `inner` is `outer` or lies inside it, compared on canonical paths so that
// links and "." or ".." parts cannot hide the containment.
bool isContainedByPath(const QString& inner, const QString& outer)
{
    const QString innerPath = QFileInfo(inner).canonicalFilePath();
    QString outerPath = QFileInfo(outer).canonicalFilePath();
    if (innerPath.isEmpty() || outerPath.isEmpty()) {
        return false;
    }
    if (innerPath == outerPath) {
        return true;
    }
    if (!outerPath.endsWith(QLatin1Char('/'))) {
        outerPath += QLatin1Char('/');
    }
    return innerPath.startsWith(outerPath);
}

}  // namespace

bool Workspace::validateSaveURL(const QString& path, OrvError* error) const
{
    if (fileURL().isEmpty() || !isContainedByPath(fileURL(), path)) {
        return true;
    }
    if (error) {
        *error = OrvError(QStringLiteral("TovraErrorDomain"), -1,
                          QStringLiteral("The selected path contains the workspace you are bundling. The bundle has been aborted to "
                                         "prevent the workspace from being deleted."));
    }
    return false;
}

void Workspace::performSaveOperation(int operation, const QString& path, bool copyingMedia, const QString& givenType)
{
    const QString type = givenType.isEmpty() ? workspaceType() : givenType;
    // The guard runs for every caller, not only for the panel: only a plain save or an
    // autosave may write the open workspace's own file.
    OrvError guard;
    const bool inPlace = QFileInfo(path).absoluteFilePath() == QFileInfo(fileURL()).absoluteFilePath()
                         && (operation == SaveOperationSave || isAutosave(operation));
    if (!inPlace && !validateSaveURL(path, &guard)) {
        m_host->runAlert({OrvAlertRequest::Warning, QStringLiteral("Unable to create save workspace"), guard.message(), {QStringLiteral("OK")}});
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists() && !folderInfo.isDir()) {
        m_host->runAlert({OrvAlertRequest::Warning, QStringLiteral("Unable to create save workspace"),
                          QStringLiteral("Unable to save workspace: %1 is not a folder.").arg(folder), {QStringLiteral("OK")}});
        return;
    }
    if (!folderInfo.exists() && !QDir().mkpath(folder)) {
        TLog::error(QStringLiteral("Bundle error: Unable to create project directory: %1").arg(path));
        m_host->runAlert({OrvAlertRequest::Warning, QStringLiteral("Unable to create directory"),
                          QStringLiteral("Unable to create project directory for workspace:\n\n%1\n\nWorkspace was not saved.").arg(path),
                          {QStringLiteral("OK")}});
        return;
    }
    saveToURL(path, type, operation, [this, path, copyingMedia](const std::optional<OrvError>& error) {
        if (error) {
            TLog::error(QStringLiteral("Error: Unable to bundle workspace to path: %1").arg(path));
            return;
        }
        TLog::log(QStringLiteral("Saved workspace to: %1").arg(QFileInfo(path).absoluteFilePath()));
        if (!copyingMedia) {
            updateChangeCount(ChangeCleared);
            return;
        }
        if (m_consolidate) {
            m_consolidate(*this);
        } else {
            consolidateWorkspaceMedia();
        }
        // The rewritten file references are stored by a second save; the workspace is
        // clean only once that one has succeeded.
        QTimer::singleShot(0, [this] {
            saveDocument([this](const std::optional<OrvError>& second) {
                if (!second) {
                    updateChangeCount(ChangeCleared);
                }
            });
        });
    });
}

void Workspace::saveDocument(const SaveCompletion& completion)
{
    if (fileURL().isEmpty()) {
        if (completion) {
            completion(OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("The workspace has no file to save to.")));
        }
        return;
    }
    saveToURL(fileURL(), workspaceType(), SaveOperationSave, completion);
}
