/*
 * Checks how a template path is labelled, validated and sorted, how the default template produces
 * new workspaces, and how file opens are held back until launch has finished. The first test works
 * on bare entries. The other two drive a document controller over a temporary folder, an ini file
 * for settings and a host that records alerts. Template and document files are written first from
 * a source workspace, then opened through the controller, and the results are read from the
 * workspaces, the alerts and a completion callback.
 */
#include "app/TovraDocumentController.h"
#include "app/TovraTemplatePath.h"
#include "cues/MemoCue.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace worktest;

TEST(WorkspaceTemplates, TemplateEntriesNameValidateAndSort)
{
    struct Row {
        const char* path;
        bool isDefault;
        bool valid;
        const char* name;
        const char* tip;
        const char* image;
    };
    // The empty path is the valid blank entry, so its tooltip is an empty file name plus the
    // suffix, which leaves the leading space. The extension match is case-sensitive:
    // Old.TOVRA5TEMPLATE is refused, yet its display name still loses the extension. For
    // unsupported files the reason is appended to the tooltip, not to the name.
    const Row rows[] = {
        {"", true, true, "Blank (default)", " (default)", "AppIcon"},
        {"/t/Gala.tovra5template", false, true, "Gala", "Gala.tovra5template", "workspace_template"},
        {"/t/Gala.tovra5template", true, true, "Gala (default)", "Gala.tovra5template (default)", "workspace_template"},
        {"/t/Old.tovra4template", false, true, "Old", "Old.tovra4template", "v4_workspace"},
        {"/t/notes.txt", false, false, "notes", "notes.txt: Unsupported filetype", "unsupported"},
        {"/t/Old.TOVRA5TEMPLATE", false, false, "Old", "Old.TOVRA5TEMPLATE: Unsupported filetype", "unsupported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TovraTemplatePath entry;
        entry.setPath(QString::fromUtf8(row.path));
        entry.setIsDefaultPath(row.isDefault);
        EXPECT_EQ(entry.isValid(), row.valid);
        EXPECT_EQ(entry.displayName(), QString::fromUtf8(row.name));
        EXPECT_EQ(entry.toolTipString(), QString::fromUtf8(row.tip));
        EXPECT_EQ(entry.docImage(), QString::fromUtf8(row.image));
    }
    TovraTemplatePath blank;
    blank.setPath(QString());  // ignored
    TovraTemplatePath aardvark;
    aardvark.setPath(QStringLiteral("/t/Aardvark.tovra5template"));
    // By plain alphabet Aardvark would come before Blank, so this pair shows that the blank entry
    // is put first. Both directions are checked because a sort needs the two answers to agree.
    EXPECT_LT(blank.compare(aardvark), 0);
    EXPECT_GT(aardvark.compare(blank), 0);
}

TEST(WorkspaceTemplates, TheDefaultTemplateMakesNewWorkspacesAndAMissingOneFallsBackToBlankOnce)
{
    Fixture fixture;
    QSettings settings(fixture.path(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    std::deque<TestController> windows;  // outlives the workspaces
    TovraDocumentController documents(&settings, &fixture.host);
    // The factory hands out raw pointers, and a deque keeps its elements in place when it grows at
    // the end, so earlier windows stay valid as more are added.
    documents.setControllerFactory([&windows](Workspace&) { return &windows.emplace_back(); });
    EXPECT_EQ(documents.defaultTemplatePath(), QString(QLatin1String("")));
    EXPECT_TRUE(settings.contains(QStringLiteral("DefaultWorkspaceTemplatePath")));

    // A template made from a show with a memo.
    auto source = fixture.makeWorkspace();
    auto memo = Cue::create<MemoCue>();
    memo->setName(QStringLiteral("Preshow"));
    source->cueLists().first()->addCue(memo);
    source->claimCue(memo);
    OrvError error;
    const QString templatePath = fixture.path(QStringLiteral("Gala.tovra5template"));
    {
        // The inner block closes the file, so that the buffered bytes are on disk before the
        // controller reads the template.
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source->dataOfType(WorkspaceFileFormat::workspaceType(), &error));
    }
    documents.setDefaultTemplatePath(templatePath);
    Workspace* made = documents.newFromDefaultTemplate();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->didFinishLoading());
    // Content comes from the template, but the workspace has no file URL of its own.
    EXPECT_TRUE(made->fileURL().isEmpty());
    EXPECT_TRUE(made->savedDataIsFromTemplate());
    EXPECT_EQ(made->cueLists().first()->cues().first()->name(), QStringLiteral("Preshow"));
    EXPECT_TRUE(fixture.host.alerts.empty());

    // The stored default now points at a missing file. The first call falls back to a blank
    // workspace, shows one alert and clears the stored path, so the second call finds no template
    // to miss and the alert count stays at 1.
    QFile::remove(templatePath);
    Workspace* blank = documents.newFromDefaultTemplate();
    EXPECT_EQ(blank->cueLists().first()->countOfCues(), 0U);
    ASSERT_EQ(fixture.host.alerts.size(), 1U);
    EXPECT_EQ(fixture.host.alerts[0].message, QStringLiteral("Couldn't create new workspace with your default template"));
    EXPECT_EQ(documents.defaultTemplatePath(), QString(QLatin1String("")));
    documents.newFromDefaultTemplate();
    EXPECT_EQ(fixture.host.alerts.size(), 1U);
}

TEST(WorkspaceTemplates, HeldBackOpensWaitForLaunchAndAFailedOpenLowersTheCount)
{
    Fixture fixture;
    QSettings settings(fixture.path(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    std::deque<TestController> windows;  // outlives the workspaces
    TovraDocumentController documents(&settings, &fixture.host);
    documents.setControllerFactory([&windows](Workspace&) { return &windows.emplace_back(); });
    auto source = fixture.makeWorkspace();
    const QString good = fixture.path(QStringLiteral("Good.tovra5"));
    source->performSaveOperation(OrvDocument::SaveOperationSaveAs, good, false);
    const QString bad = fixture.path(QStringLiteral("Bad.tovra5"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a workspace");
    }
    int opened = 0;
    int failed = 0;
    // Success needs both a workspace and no error; every other outcome counts as failed.
    auto completion = [&](Workspace* workspace, bool, const std::optional<OrvError>& error) {
        (workspace && !error) ? ++opened : ++failed;
    };
    documents.openDocumentWithContentsOfURL(good, true, completion);
    documents.openDocumentWithContentsOfURL(bad, true, completion);
    // Neither callback has run yet, as both requests are only queued.
    EXPECT_TRUE(documents.hasDocumentsToOpenAfterLaunchFinishes());
    EXPECT_EQ(opened + failed, 0);
    documents.permitOpeningDocumentsAndOpenDelayedDocuments(true);
    // The queue is worked off before the call returns, so the counts can be read at once. The
    // failed open must also lower documentsOpening, or it would stay at 1.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(documents.documentsOpening(), 0);
    EXPECT_FALSE(documents.hasDocumentsToOpenAfterLaunchFinishes());

    TovraDocumentController dropping(&settings, &fixture.host);
    dropping.openDocumentWithContentsOfURL(good, true, completion);
    // Passing false discards the queued request: opened keeps the 1 from the first controller and
    // no document appears.
    dropping.permitOpeningDocumentsAndOpenDelayedDocuments(false);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(dropping.documents().empty());
}
