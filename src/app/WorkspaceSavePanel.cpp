/*
 * Runs the user's side of saving: it prepares the save panel, asks before replacing a file, writes
 * templates and shows the workspace file, and it also words the spoken announcement for a Go. A
 * save that needs a panel passes through beginSavePanel, the installed panel runner and
 * savePanelDidEnd, which hands the chosen path to performSaveOperation. The accessory controller
 * carries name, folder and options between those steps, so savePanelDidEnd depends on
 * beginSavePanel having set it up.
 */
#include "app/OrvSafeFileWriter.h"
#include "app/Workspace.h"

#include "log/TLog.h"

#include <QDir>
#include <QFileInfo>

using namespace WorkspaceFileFormat;

// Built on first use and then kept, so savePanelDidEnd reads the same object that beginSavePanel
// filled. The workspace owns it; callers get only a reference.
SavePanelAccessoryViewController& Workspace::savePanelAccessoryViewController()
{
    if (!m_savePanelAccessoryViewController) {
        m_savePanelAccessoryViewController = std::make_unique<SavePanelAccessoryViewController>(m_host->userDefaults());
    }
    return *m_savePanelAccessoryViewController;
}

// A workspace file suggests its own name, a backup suggests the name and folder it was made from,
// and any other type suggests nothing. An empty directory tells beginSavePanel to leave the
// panel's folder alone.
Workspace::SavePanelStart Workspace::prepareSavePanel() const
{
    SavePanelStart start;
    if (fileType() == workspaceType()) {
        start.name = displayNameWithoutPathExtension();
        return start;
    }
    if (fileType() != backupType()) {
        return start;
    }
    // A backup opened without a file of its own is traced through the URL it was imported from.
    const QString source = !fileURL().isEmpty() ? fileURL() : m_importedWorkspaceURL;
    QString name = QFileInfo(source).fileName();
    // "Show (Autosave 3).x" is cut to "Show " and trimmed below to "Show". A name with neither
    // marker keeps its extension.
    for (const char* marker : {"(Autosave", "(Snapshot"}) {
        const qsizetype at = name.indexOf(QLatin1String(marker));
        if (at >= 0) {
            name.truncate(at);
        }
    }
    start.name = name.trimmed();
    // Backups lie in a folder beside the workspace file: start where the workspace is.
    if (!source.isEmpty()) {
        // Each absolutePath drops one level: "/a/Show backups/file" gives "/a/Show backups", then
        // "/a".
        start.directory = QFileInfo(QFileInfo(source).absolutePath()).absolutePath();
    }
    return start;
}

Workspace::SavePanelStart Workspace::beginSavePanel(int operation)
{
    if (m_controller) {
        m_controller->setInFullScreen(false);
        m_controller->makeCueListFirstResponder();
    }
    SavePanelAccessoryViewController& options = savePanelAccessoryViewController();
    options.setIsInitialSave(!hasEverBeenSaved());
    SavePanelStart start = prepareSavePanel();
    // Once the workspace has been saved, its project folder overrides the suggested directory.
    // With the folder "/a/Show", SaveTo starts in "/a", beside the existing project, and other
    // operations start in "/a/Show".
    if (hasEverBeenSaved()) {
        const QString projectFolder = projectFolderURL();
        if (operation == SaveOperationSaveTo) {
            options.useFileManagementMode(SavePanelAccessoryViewController::ModeProjectFolder);
            start.directory = QFileInfo(projectFolder).absolutePath();
        } else {
            options.useFileManagementMode(SavePanelAccessoryViewController::ModeFileOnly);
            start.directory = projectFolder;
        }
    }
    options.setPanelName(start.name);
    if (!start.directory.isEmpty()) {
        options.setPanelDirectory(start.directory);
    }
    return start;
}

void Workspace::runModalSavePanelForSaveOperation(int operation)
{
    beginSavePanel(operation);
    // Without a runner, or when it returns false, the operation ends here and nothing is saved.
    if (m_savePanelRunner && m_savePanelRunner(*this, operation)) {
        savePanelDidEnd(operation);
    }
}

void Workspace::savePanelDidEnd(int operation)
{
    SavePanelAccessoryViewController& options = savePanelAccessoryViewController();
    const QString file = options.absoluteFileURL();
    if (file.isEmpty()) {
        return;
    }
    // exists() follows links and is false for a link whose target is missing, so links are tested
    // separately and also lead to the question.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        // "Replace" comes first and is never the default: without an answer nothing is
        // overwritten.
        const int choice = m_host->runAlert(
            {OrvAlertRequest::Warning, QStringLiteral("%1 already exists. Do you want to replace it?").arg(options.fileName()),
             QStringLiteral("A file or folder with the same name already exists in the folder %1. Replacing it will overwrite its "
                            "current contents.")
                 .arg(QFileInfo(options.projectFolderURL()).fileName()),
             {QStringLiteral("Replace"), QStringLiteral("Cancel")}});
        // The answer is the button's index, so 0 is "Replace". Any other value leaves both the
        // file and the stored media choice unchanged.
        if (choice != 0) {
            return;
        }
    }
    const bool copyMedia = options.shouldCopyMedia();
    // Stored before the save starts, so the choice is remembered even if the save fails.
    m_settings.setGeneralValue(QStringLiteral("doAutoCopy"), copyMedia);
    performSaveOperation(operation, file, copyMedia);
}

void Workspace::saveDocumentCommand()
{
    if (m_isRemote) {
        if (m_remoteSave) {
            m_remoteSave();
        }
        return;
    }
    if (m_controller) {
        m_controller->makeCueListFirstResponder();
    }
    // True for a workspace that was never saved or was last saved by an earlier major version;
    // both go through Save As.
    if (requiresSavePanelForSaveOperation()) {
        runModalSavePanelForSaveOperation(SaveOperationSaveAs);
    } else {
        saveDocument();
    }
    // Reached after a cancelled panel as well as after a save.
    if (m_controller) {
        m_controller->refreshLocalGuiProxyBasics();
    }
}

// Returns false at the first step that fails and describes it in error, which may be null. The
// bytes go straight to the file writer, not through performSaveOperation, so its path checks and
// change count play no part.
bool Workspace::writeTemplateNamed(const QString& name, const QString& folder, OrvError* error)
{
    const QString trimmed = name.trimmed();
    // The name becomes a file name in the template folder and nothing else.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('/')) || trimmed == QStringLiteral(".") || trimmed == QStringLiteral("..")) {
        if (error) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("\"%1\" is not a usable template name.").arg(name));
        }
        return false;
    }
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        if (error) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("Unable to create the template folder %1.").arg(folder));
        }
        return false;
    }
    OrvError failure;
    const QByteArray data = dataOfType(workspaceType(), &failure);
    // Empty data counts as failure, so no empty template is written.
    if (data.isEmpty()) {
        if (error) {
            *error = failure;
        }
        return false;
    }
    return OrvSafeFileWriter::writeFile(QDir(folder).filePath(trimmed + QLatin1Char('.') + templateExtension), data, error);
}

void Workspace::saveAsTemplate()
{
    if (m_controller) {
        m_controller->makeCueListFirstResponder();
    }
    if (m_saveAsTemplateChooser) {
        m_saveAsTemplateChooser(*this);
    }
}

void Workspace::showInFinder()
{
    if (fileURL().isEmpty()) {
        m_host->runAlert({OrvAlertRequest::Warning, QStringLiteral("Workspace file could not be found"),
                          QStringLiteral("Workspace file could not be found.\n\nPossible reasons: the workspace has never been saved, or has "
                                         "been deleted"),
                          {QStringLiteral("OK")}});
        return;
    }
    if (m_controller) {
        m_controller->showFileInFileBrowser(fileURL());
    }
}

namespace {

// Number 12 with the name "Rain" gives "Cue 12, Rain", a number alone gives "Cue 12", and without
// a number the name stands alone. The two-argument arg fills both places in one pass, so a "%1"
// inside a cue's name stays as it is.
QString spokenDescription(const Cue& cue)
{
    const QString number = cue.number();
    const QString name = cue.displayName();
    if (number.isEmpty()) {
        return name;
    }
    return name.isEmpty() ? QStringLiteral("Cue %1").arg(number) : QStringLiteral("Cue %1, %2").arg(number, name);
}

}  // namespace

// Gives, for example, "Go Cue 12, Rain. On deck: Cue 13".
QString Workspace::goAnnouncement(const QString& action, const Cue* fired, const Cue* newPlaybackPosition)
{
    const QString onDeck =
        newPlaybackPosition ? QStringLiteral("On deck: %1").arg(spokenDescription(*newPlaybackPosition)) : QStringLiteral("No cue on deck.");
    return QStringLiteral("%1 %2. %3").arg(action, fired ? spokenDescription(*fired) : QString(), onDeck);
}

void Workspace::postAccessibilityAnnouncementForGo(const CuePtr& fired, const CuePtr& newPlaybackPosition)
{
    QString action = QStringLiteral("Go");
    // Audition is tested first, so a cue cart fired while auditioning is announced as "Audition",
    // not "Preview".
    if (doAudition()) {
        action = QStringLiteral("Audition");
    } else if (const auto list = currentCueList(); list && list->isCueCart()) {
        action = QStringLiteral("Preview");
    }
    if (m_controller) {
        m_controller->postAccessibilityAnnouncement(goAnnouncement(action, fired.get(), newPlaybackPosition.get()));
    }
}
