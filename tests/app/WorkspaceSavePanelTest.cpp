/*
 * Checks how a save destination is chosen, from typed name to written file. The first tests drive
 * the save options object alone, feeding it a name, a folder and a mode and reading back the
 * resulting path, labels and copy-media choice. The later ones run whole workspaces through the
 * same options, with a runner callback standing in for the panel and a host that records alerts
 * and supplies queued answers. Settings live in an ini file in a temporary folder, so a run starts
 * without stored choices and leaves the user's own untouched.
 */
#include "app/TovraDocumentController.h"
#include "cues/MemoCue.h"
#include "state/StateCollection.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace worktest;
using Options = SavePanelAccessoryViewController;

namespace {

// A workspace fixture whose save panel remembers its choices in a file of its own.
struct PanelFixture : Fixture {
    // The base fixture is built first, so its folder and host exist by the time the settings file
    // is named and handed over. The host holds just a pointer, so a test declares the fixture
    // before its workspaces and the settings outlive them.
    PanelFixture() : defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat) { host.defaults = &defaults; }
    QSettings defaults;
};

}  // namespace

// Paths under /shows are only computed, so that folder need not exist.
TEST(SavePanelOptions, FileNamesAndLocations)
{
    QTemporaryDir dir;
    QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
    // The suffix is added unless the name already ends in it, compared case-sensitively:
    // "Show.TOVRA5" gains a second one. Another extension counts as part of the name, and a bare
    // ".tovra5" counts as no name at all.
    const struct {
        const char* typed;
        const char* fileName;
    } names[] = {
        {"Show", "Show.tovra5"},
        {"Show.tovra5", "Show.tovra5"},
        {"Show.txt", "Show.txt.tovra5"},
        {"Show.TOVRA5", "Show.TOVRA5.tovra5"},
        {"", ""},
        {".tovra5", ""},
    };
    Options options(&defaults);
    options.setPanelDirectory(QStringLiteral("/shows"));
    for (const auto& n : names) {
        SCOPED_TRACE(n.typed);
        options.setPanelName(QString::fromLatin1(n.typed));
        EXPECT_EQ(options.fileName(), QString::fromLatin1(n.fileName));
        // Without a file name there is no path either, and the location label asks for a name
        // instead.
        if (options.fileName().isEmpty()) {
            EXPECT_TRUE(options.absoluteFileURL().isEmpty());
            EXPECT_EQ(options.projectFolderLocationLabelText(), QStringLiteral("[Enter filename for workspace]"));
        }
    }
    options.setPanelName(QStringLiteral("Show"));
    // The name is used twice, for the new project folder and for the file in it: /shows, then
    // Show, then Show.tovra5.
    EXPECT_EQ(options.absoluteFileURL(), QStringLiteral("/shows/Show/Show.tovra5"));
    EXPECT_EQ(options.projectFolderLabelText(), QStringLiteral("Saving into new project folder:"));
    EXPECT_TRUE(options.shouldCopyMedia());
    EXPECT_FALSE(options.checkBoxesShown());

    // The file alone: straight into the folder, no media, whatever the check boxes say.
    options.toggleCopyMedia(true);
    options.useFileManagementMode(Options::ModeFileOnly);
    EXPECT_EQ(options.absoluteFileURL(), QStringLiteral("/shows/Show.tovra5"));
    EXPECT_EQ(options.projectFolderLabelText(), QStringLiteral("Saving into existing folder:"));
    EXPECT_FALSE(options.shouldCopyMedia());

    // Custom mode is the one that obeys the check boxes. With both off it gives the same path as
    // the file-only mode, but the boxes are shown and take up height.
    options.useFileManagementMode(Options::ModeCustom);
    options.toggleSaveIntoNewProjectFolder(false);
    options.toggleCopyMedia(false);
    EXPECT_EQ(options.absoluteFileURL(), QStringLiteral("/shows/Show.tovra5"));
    EXPECT_FALSE(options.shouldCopyMedia());
    EXPECT_TRUE(options.checkBoxesShown());
    EXPECT_EQ(options.checkBoxContainerHeight(), Options::customContainerHeight);

    // 7 is not a known mode, so the options fall back to mode 0.
    options.useFileManagementMode(7);
    EXPECT_EQ(options.fileManagementMode(), 0u);
    // Not a first save: nothing was stored.
    EXPECT_TRUE(defaults.allKeys().isEmpty());
}

TEST(SavePanelOptions, FirstSaveChoicesAreRememberedAndLoadingLeavesThemAsTheyWere)
{
    QTemporaryDir dir;
    QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
    defaults.setValue(Options::modeDefaultsKey(), 2);
    defaults.setValue(Options::copyMediaDefaultsKey(), false);
    defaults.setValue(Options::createProjectFolderDefaultsKey(), false);

    Options options(&defaults);
    options.setIsInitialSave(true);
    EXPECT_EQ(options.fileManagementMode(), 2u);
    EXPECT_FALSE(options.customSettingCopyMedia());
    EXPECT_FALSE(options.customSettingCreateProjectFolder());
    // Reading the stored choices back guards the loading order: if applying one choice also stored
    // the others, values not yet loaded would overwrite those saved here.
    EXPECT_EQ(defaults.value(Options::modeDefaultsKey()).toULongLong(), 2u);
    EXPECT_FALSE(defaults.value(Options::copyMediaDefaultsKey()).toBool());
    EXPECT_FALSE(defaults.value(Options::createProjectFolderDefaultsKey()).toBool());

    // During a first save a toggle is stored at once, so a second options object on the same
    // settings sees it.
    options.toggleCopyMedia(true);
    EXPECT_TRUE(defaults.value(Options::copyMediaDefaultsKey()).toBool());
    Options next(&defaults);
    next.setIsInitialSave(true);
    EXPECT_TRUE(next.customSettingCopyMedia());
}

TEST(WorkspaceSavePanel, StartsWhereTheWorkspaceIsAndNamesBackupsByTheirWorkspace)
{
    PanelFixture f;
    auto workspace = f.makeWorkspace();
    // A never-saved workspace always asks through the panel, with the remembered choices.
    EXPECT_TRUE(workspace->requiresSavePanelForSaveOperation());
    Workspace::SavePanelStart start = workspace->beginSavePanel(OrvDocument::SaveOperationSave);
    EXPECT_EQ(start.name, QStringLiteral("Untitled Workspace"));
    EXPECT_TRUE(workspace->savePanelAccessoryViewController().isInitialSave());

    const QString folder = f.path(QStringLiteral("Gala"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, QDir(folder).filePath(QStringLiteral("Gala.tovra5")), false);
    // Save To starts in the parent of the workspace's folder with mode 0, while Save As starts in
    // that folder itself with mode 1.
    start = workspace->beginSavePanel(OrvDocument::SaveOperationSaveTo);
    EXPECT_EQ(start.name, QStringLiteral("Gala"));
    EXPECT_EQ(start.directory, f.dir.path());
    EXPECT_EQ(workspace->savePanelAccessoryViewController().fileManagementMode(), 0u);
    start = workspace->beginSavePanel(OrvDocument::SaveOperationSaveAs);
    EXPECT_EQ(start.directory, folder);
    EXPECT_EQ(workspace->savePanelAccessoryViewController().fileManagementMode(), 1u);

    // The bracketed Autosave or Snapshot stamp is cut off together with the suffix, leaving the
    // workspace's name. A backup without a stamp keeps its whole file name.
    const struct {
        const char* file;
        const char* name;
    } backups[] = {
        {"Show (Autosave 2024-05-01_1200).tovra5backup", "Show"},
        {"Show (Snapshot 2024-05-01_1200).tovra5backup", "Show"},
        {"Plain.tovra5backup", "Plain.tovra5backup"},
    };
    for (const auto& b : backups) {
        SCOPED_TRACE(b.file);
        Workspace backup(&f.host);
        backup.setFileType(WorkspaceFileFormat::backupType());
        // The backup files are not created: type and path alone decide the result. The panel
        // starts one level above "Gala backups", beside the workspace.
        backup.setFileURL(QDir(folder).filePath(QStringLiteral("Gala backups/") + QString::fromLatin1(b.file)));
        const Workspace::SavePanelStart backupStart = backup.prepareSavePanel();
        EXPECT_EQ(backupStart.name, QString::fromLatin1(b.name));
        EXPECT_EQ(backupStart.directory, folder);
    }
}

TEST(WorkspaceSavePanel, AsksBeforeReplacingAndRefusesTheOpenWorkspacesOwnFile)
{
    PanelFixture f;
    auto workspace = f.makeWorkspace();
    const QString existing = f.path(QStringLiteral("Show.tovra5"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // These bytes are no workspace, so any overwrite would show in the comparison below.
        file.write("keep me");
    }
    // Plays a user who picks file-only, this folder and the name Show, then confirms. Returning
    // true means the panel was accepted, so only the replace alert can still stop the save.
    workspace->setSavePanelRunner([&f](Workspace& panelWorkspace, int) {
        Options& options = panelWorkspace.savePanelAccessoryViewController();
        options.useFileManagementMode(Options::ModeFileOnly);
        options.setPanelDirectory(f.dir.path());
        options.setPanelName(QStringLiteral("Show"));
        return true;
    });
    // Cancel: nothing written, the copy-media choice untouched.
    workspace->settings().setGeneralValue(QStringLiteral("doAutoCopy"), true);
    workspace->saveDocumentCommand();
    ASSERT_EQ(f.host.alerts.size(), 1u);
    EXPECT_EQ(f.host.alerts.back().message, QStringLiteral("Show.tovra5 already exists. Do you want to replace it?"));
    EXPECT_EQ(f.host.alerts.back().buttons.first(), QStringLiteral("Replace"));
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_TRUE(workspace->settings().doAutoCopy());

    // Answer 0 picks the first button, Replace. The save then goes through, and the file-only mode
    // turns the copy-media setting off.
    f.host.answers.push_back(0);
    workspace->saveDocumentCommand();
    EXPECT_EQ(workspace->fileURL(), existing);
    EXPECT_FALSE(workspace->settings().doAutoCopy());
    EXPECT_FALSE(workspace->isDocumentEdited());

    // Save As onto its own file is refused; a plain save in place is not.
    f.host.alerts.clear();
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, existing, false);
    ASSERT_EQ(f.host.alerts.size(), 1u);
    EXPECT_TRUE(f.host.alerts.back().informativeText.contains(QStringLiteral("contains the workspace you are bundling")));
    OrvError error;
    // The folder that holds the open workspace is refused as a destination, but a new path inside
    // it is accepted.
    EXPECT_FALSE(workspace->validateSaveURL(f.dir.path(), &error));
    EXPECT_EQ(error.domain(), QStringLiteral("TovraErrorDomain"));
    EXPECT_TRUE(workspace->validateSaveURL(f.path(QStringLiteral("Other")), &error));
}

TEST(WorkspaceSavePanel, ClientsAskThePrimaryToSave)
{
    PanelFixture f;
    auto workspace = f.makeWorkspace();
    workspace->setRemote(true);
    int asked = 0;
    workspace->setRemoteSaveRequester([&asked] { ++asked; });
    bool panel = false;
    // The assignment is also the return value, so a panel that did run would be noted and
    // accepted.
    workspace->setSavePanelRunner([&panel](Workspace&, int) { return panel = true; });
    workspace->saveDocumentCommand();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(panel);
}

TEST(WorkspaceTemplates, SaveAsTemplateWritesAnOpenableTemplateUnderASafeName)
{
    PanelFixture f;
    auto workspace = f.makeWorkspace();
    const QString folder = f.path(QStringLiteral("Templates"));
    OrvError error;
    ASSERT_TRUE(workspace->writeTemplateNamed(QStringLiteral("Gala"), folder, &error)) << error.message().toStdString();
    // A second workspace reads the template, so the check goes through the written file.
    auto made = f.makeWorkspace();
    EXPECT_TRUE(made->readTemplateFromPath(QDir(folder).filePath(QStringLiteral("Gala.tovra5template"))));
    for (const char* bad : {"", "../Gala", "a/b", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(workspace->writeTemplateNamed(QString::fromLatin1(bad), folder, &error));
    }
    // The refused names must leave no file here beside the good one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Gala.tovra5template")});
}

namespace {

// Keeps the last path and text it was given, and lets a test switch auditioning on and off between
// announcements.
struct ShowController : TestController {
    void showFileInFileBrowser(const QString& path) override { shown = path; }
    void postAccessibilityAnnouncement(const QString& text) override { announced = text; }
    bool doAudition() const override { return audition; }
    QString shown;
    QString announced;
    bool audition = false;
};

}  // namespace

TEST(WorkspaceSavePanel, ShowInFileBrowserAndTheGoAnnouncement)
{
    PanelFixture f;
    // Declared before the workspace, which is given its address, so that it outlives it.
    ShowController controller;
    Workspace workspace(&f.host);
    workspace.setController(&controller);
    workspace.controllerIsAwakeFromNib();
    // An unsaved workspace has no file to show, so the host gets an alert. After the save below,
    // the path goes to the controller.
    workspace.showInFinder();
    ASSERT_EQ(f.host.alerts.size(), 1u);
    EXPECT_EQ(f.host.alerts.back().message, QStringLiteral("Workspace file could not be found"));
    workspace.performSaveOperation(OrvDocument::SaveOperationSaveAs, f.path(QStringLiteral("A.tovra5")), false);
    workspace.showInFinder();
    EXPECT_EQ(controller.shown, f.path(QStringLiteral("A.tovra5")));

    auto fired = Cue::create<MemoCue>();
    fired->setNumber(QStringLiteral("1"));
    fired->setName(QStringLiteral("Preshow"));
    auto next = Cue::create<MemoCue>();
    // This cue has no name, so only the text up to "On deck: " is compared.
    next->setNumber(QStringLiteral("2"));
    workspace.postAccessibilityAnnouncementForGo(fired, next);
    EXPECT_TRUE(controller.announced.startsWith(QStringLiteral("Go Cue 1, Preshow. On deck: ")));
    controller.audition = true;
    workspace.postAccessibilityAnnouncementForGo(fired, nullptr);
    EXPECT_TRUE(controller.announced.startsWith(QStringLiteral("Audition ")));
    controller.audition = false;
    // Auditioning is switched off first, so the "Preview" wording can come only from the cart
    // being the current list.
    workspace.setCurrentCueList(workspace.createNewCueCartAfterCue(nullptr));
    workspace.postAccessibilityAnnouncementForGo(fired, nullptr);
    EXPECT_TRUE(controller.announced.startsWith(QStringLiteral("Preview ")));
    EXPECT_TRUE(controller.announced.endsWith(QStringLiteral("No cue on deck.")));
}
