/*
 * Exercises the menu commands and the handling of files that are not workspaces, inside the test
 * process. Alerts are recorded instead of shown, and deferred work runs when a test calls
 * runPending. One fixture launches the application and makes workspaces; a second builds on it
 * with files on disk and controllers that record what they are given. A file goes from openURLs
 * through a queue to openNonDocumentURL, and a settings file goes on through a selection window to
 * the controller of the chosen workspace. Launching with the licence accepted comes first in most
 * fixture tests, and two of them check what is held back before that.
 */
#include "TovraApplicationFixture.h"

#include "app/ImportToWorkspaceSelectionWindow.h"
#include "app/TovraMenuActions.h"
#include "app/TovraNonDocumentFiles.h"
#include "core/OrvSettingsRecord.h"
#include "cues/WaitCue.h"

#include <QDir>
#include <QFile>

namespace {

// The file is closed when the function returns, so the contents are on disk before the caller
// passes the path on. The function returns void because ASSERT_TRUE requires it; a failure leaves
// this helper but not the test.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A launched application (licence accepted, no launch action) with menus to ask.
class MenuActions : public TovraApplication {
protected:
    // The settings are stored before the application runs, since without the first one the
    // commands stay off. The accessors of both fixtures go through app, so they can be used only
    // after this or make().
    Tovra& launched()
    {
        settings.setValue(QStringLiteral("EULA-accepted"), true);
        settings.setValue(QStringLiteral("LaunchAction"), 4);
        Tovra& tovra = make();
        tovra.run();
        return tovra;
    }
    Workspace& newWorkspace(Tovra& tovra, const QString& name)
    {
        Workspace* workspace = tovra.documentController().newBlankDocument();
        workspace->setDisplayName(name);
        return *workspace;
    }
    TovraMenuActions& menus() { return app->menuActions(); }
};

TEST_F(MenuActions, WithoutAWorkspaceOnlyTheApplicationsCommandsAreEnabled)
{
    launched();
    // The count is pinned because the loop below checks only what the list contains: an action
    // dropped from it by mistake would otherwise go unnoticed.
    EXPECT_EQ(TovraMenuActions::actionsDisabledWithoutWorkspace().size(), 25);
    for (const QString& action : TovraMenuActions::actionsDisabledWithoutWorkspace()) {
        SCOPED_TRACE(action.toStdString());
        EXPECT_FALSE(menus().validateMenuItem(action));
        // A disabled command must also refuse when performed directly, not just look disabled in
        // the menu.
        EXPECT_FALSE(menus().perform(action));
    }
    EXPECT_TRUE(menus().validateMenuItem(QStringLiteral("toggleSettingsFromParentMenuItem:")));
    EXPECT_TRUE(menus().validateMenuItem(QStringLiteral("showPreferences:")));
    // Without a workspace the menu shrinks to this single entry instead of becoming empty, as it
    // does before the licence is accepted.
    ASSERT_EQ(menus().workspaceSettingsMenu().size(), 1);
    EXPECT_EQ(menus().workspaceSettingsMenu().first().title, QStringLiteral("Settings Window"));
    EXPECT_EQ(menus().workspaceSettingsMenu().first().keyEquivalent, QStringLiteral(","));
    EXPECT_EQ(menus().auditionTitle(), QStringLiteral("Toggle always audition"));
    EXPECT_EQ(menus().liveFadePreviewTitle(), QStringLiteral("Toggle live fade preview"));
    EXPECT_EQ(menus().highlightRelatedCuesTitle(true), QStringLiteral("Toggle highlight for related cues"));
}

TEST_F(MenuActions, BeforeTheLicenceIsAcceptedEverythingIsOffAndTheMenusAreEmpty)
{
    Tovra& tovra = make();
    tovra.run();
    // The first three commands work or are enabled without a workspace once the licence is
    // accepted, so here it is the licence that holds them back.
    for (const char* action : {"showPreferences:", "toggleSettingsFromParentMenuItem:", "quit:", "saveDocument:"}) {
        EXPECT_FALSE(menus().validateMenuItem(QString::fromLatin1(action))) << action;
    }
    EXPECT_TRUE(menus().workspaceSettingsMenu().isEmpty());
    // A blank template path would give the built-in entry in a licensed application, so the empty
    // result is not due to the input.
    EXPECT_TRUE(menus().workspaceTemplatesMenu({TovraTemplatePath()}).isEmpty());
    EXPECT_FALSE(menus().perform(QStringLiteral("quit:")));
    // The return value alone would not show that quitting was held back; the count of terminations
    // does.
    EXPECT_EQ(terminations, 0);
}

TEST_F(MenuActions, TheCurrentWorkspaceFallsBackToTheLastOpenAndNeverStaysTornDown)
{
    Tovra& tovra = launched();
    EXPECT_EQ(tovra.currentWorkspace(), nullptr);
    Workspace& first = newWorkspace(tovra, QStringLiteral("First"));
    Workspace& second = newWorkspace(tovra, QStringLiteral("Second"));
    // The newest workspace becomes the current one without being chosen.
    EXPECT_EQ(tovra.currentWorkspace(), &second);
    tovra.setCurrentWorkspace(&first);
    EXPECT_EQ(tovra.currentWorkspace(), &first);
    EXPECT_EQ(tovra.openWorkspaceControllers().size(), 2);
    EXPECT_EQ(tovra.currentWorkspaceController(), first.controller());

    // The workspace being closed is the current one, which forces the fall back to the one still
    // open.
    tovra.documentController().closeDocument(&first);
    EXPECT_EQ(tovra.currentWorkspace(), &second);
    // Torn down but not closed, the workspace can still be handed in as current. The answer must
    // then be null, so that no command reaches it.
    second.tearDown();
    tovra.setCurrentWorkspace(&second);
    EXPECT_EQ(tovra.currentWorkspace(), nullptr);
}

TEST_F(MenuActions, CommandsReachTheCurrentWorkspace)
{
    Tovra& tovra = launched();
    Workspace& workspace = newWorkspace(tovra, QStringLiteral("Show"));
    const std::shared_ptr<GroupCue> list = workspace.cueLists().first();
    for (int i = 0; i < 2; ++i) {
        auto cue = Cue::create<WaitCue>();
        list->addCue(cue);
        workspace.claimCue(cue);
    }
    // Starting from no position, the first move lands on the first cue and the second on the last,
    // as the list holds two.
    list->setPlaybackPosition(nullptr);
    // The moves a windowless controller can make are enabled and made.
    EXPECT_TRUE(menus().perform(QStringLiteral("movePlaybackPositionToNextCue:")));
    EXPECT_EQ(list->playbackPosition(), list->cues().first());
    EXPECT_TRUE(menus().perform(QStringLiteral("movePlaybackPositionToNextCue:")));
    EXPECT_EQ(list->playbackPosition(), list->cues().last());
    EXPECT_TRUE(menus().perform(QStringLiteral("selectNext:")));
    // The selection is now on the first cue while the playback position is on the last: the two
    // are kept apart.
    EXPECT_EQ(workspace.selectedCues(), QList<CuePtr>{list->cues().first()});
    // What needs the window stays off.
    EXPECT_FALSE(menus().validateMenuItem(QStringLiteral("toggleInspector:")));
    EXPECT_FALSE(menus().perform(QStringLiteral("toggleInspector:")));
    // With a workspace the titles name the change that a click would make. Without one, the same
    // calls answered with a neutral "Toggle".
    EXPECT_EQ(menus().auditionTitle(), QStringLiteral("Turn on always audition"));
    EXPECT_EQ(menus().highlightRelatedCuesTitle(true), QStringLiteral("Turn off highlight for related cues"));

    // Consolidating a saved workspace with nothing outside its folder says so.
    workspace.performSaveOperation(OrvDocument::SaveOperationSaveAs, dir.filePath(QStringLiteral("Show.tovra5")), false);
    // Cleared after the save, so that the count below covers only alerts raised by the command.
    services->alerts.clear();
    EXPECT_TRUE(menus().perform(QStringLiteral("consolidateWorkspaceMedia:")));
    ASSERT_EQ(services->alerts.size(), 1u);
    EXPECT_EQ(services->alerts.back().message, QStringLiteral("Successfully Consolidated Files"));
    EXPECT_EQ(services->alerts.back().informativeText,
              QStringLiteral("All the media files were already in the project folder, so no files were copied."));

    // The application's own: a missing template folder is said so.
    services->alerts.clear();
    // True means that the command was carried out, not that it found the folder; the failure is
    // told through the alert alone.
    EXPECT_TRUE(menus().perform(QStringLiteral("showWorkspaceTemplatesInFinder:")));
    ASSERT_EQ(services->alerts.size(), 1u);
    EXPECT_EQ(services->alerts.back().message, QStringLiteral("Workspace template folder could not be found"));
    QUrl opened;
    // The comma expression stores the address and then yields true as the opener's result. The
    // opener refers to a local variable, so it must not be called once this test body has ended.
    menus().setURLOpener([&opened](const QUrl& url) { return opened = url, true; });
    EXPECT_TRUE(menus().perform(QStringLiteral("goToDocumentation:")));
    EXPECT_EQ(opened.path(), QStringLiteral("/docs/v5"));
}

TEST_F(MenuActions, MenusToolsHelpAndDocumentationLinks)
{
    launched();
    TovraTemplatePath blank;
    TovraTemplatePath mine;
    mine.setPath(QStringLiteral("/templates/My.Show.tovra5template"));
    mine.setIsDefaultPath(true);
    const QList<TovraMenuActions::MenuItem> templates = menus().workspaceTemplatesMenu({blank, mine});
    // Two templates make three items, because a separator follows the built-in one.
    ASSERT_EQ(templates.size(), 3);
    EXPECT_EQ(templates.at(0).title, QStringLiteral("Built-in blank workspace"));
    EXPECT_TRUE(templates.at(1).separator);
    // Only the last extension is cut off: "My.Show.tovra5template" becomes "My.Show", and the mark
    // for the default is added after it.
    EXPECT_EQ(templates.at(2).title, QStringLiteral("My.Show (default)"));
    // The path travels with the item, since the shortened title could not lead the action back to
    // the file.
    EXPECT_EQ(templates.at(2).representedObject, mine.path());
    EXPECT_EQ(templates.at(2).action, QStringLiteral("newWorkspaceFromTemplateMenuItem:"));

    EXPECT_EQ(TovraMenuActions::newDocumentHotkeys(true), std::pair(QStringLiteral("n"), QStringLiteral("N")));
    EXPECT_EQ(TovraMenuActions::newDocumentHotkeys(false), std::pair(QString(), QString()));

    menus().replaceToolsMenuItemWith(QStringLiteral("Dashboard"));
    // A second replacement takes the place of the first; they do not stack, so a single restore
    // brings the item back.
    menus().replaceToolsMenuItemWith(QStringLiteral("Light settings"));
    EXPECT_EQ(menus().activeToolsReplacement(), QStringLiteral("Light settings"));
    menus().restoreToolsMenuItem();
    EXPECT_FALSE(menus().toolsMenuItemHidden());
    // With no menu item to replace, a request must leave no replacement recorded.
    menus().setToolsMenuItemPresent(false);
    menus().replaceToolsMenuItemWith(QStringLiteral("Dashboard"));
    EXPECT_FALSE(menus().activeToolsReplacement().has_value());

    EXPECT_TRUE(menus().popUpContextualHelpWithDocID(QStringLiteral("fades")));
    // Asking again for help that is already open is refused. It neither closes the first one nor
    // adds a second, so the count stays at one.
    EXPECT_FALSE(menus().popUpContextualHelpWithDocID(QStringLiteral("fades")));
    EXPECT_EQ(menus().openContextualHelpDocIDs().size(), 1);

    EXPECT_FALSE(TovraMenuActions::docsRedirectURLWithComponent(QString()).has_value());
    const std::optional<QUrl> help = TovraMenuActions::docsRedirectURLWithComponent(QStringLiteral("audio cue"));
    ASSERT_TRUE(help.has_value());
    // QUrl gives the path decoded, so the space shows as a space here whatever its form in the
    // full address.
    EXPECT_EQ(help->path(), QStringLiteral("/docs/v5/q/audio cue"));
    EXPECT_EQ(help->host(), TovraMenuActions::documentationSiteURL().host());
}

TEST(ExternalEditorMenu, OffersTheApplicationsEveryFileHasInCommon)
{
    using App = TovraMenuActions::Application;
    const App audacity{QStringLiteral("audacity"), QStringLiteral("Audacity")};
    // The lower-case name makes the sorting visible: ignoring case, "ardour" comes before
    // "Audacity", while a plain comparison of characters would put the capital first.
    const App ardour{QStringLiteral("ardour"), QStringLiteral("ardour")};
    const App player{QStringLiteral("player"), QStringLiteral("Player")};
    const App nameless{QStringLiteral("nameless"), QString()};
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/a.wav"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/b.wav"));
    const QUrl c = QUrl::fromLocalFile(QStringLiteral("/c.txt"));
    QHash<QUrl, QList<App>> apps{{a, {player, audacity, ardour, nameless}}, {b, {ardour, audacity, nameless}}, {c, {}}};
    QHash<QUrl, App> defaults{{a, player}, {b, audacity}};
    // The two functions give the candidates and the default for a file, from tables, so the result
    // does not depend on what is installed. They hold references to the tables, which lets a later
    // change to the defaults take effect through the same lookup.
    const TovraMenuActions::ApplicationLookup lookup{
        [&apps](const QUrl& url) { return apps.value(url); },
        [&defaults](const QUrl& url) { return defaults.contains(url) ? std::optional<App>(defaults.value(url)) : std::nullopt; }};
    const auto titles = [](const TovraMenuActions::ExternalEditorMenu& menu) {
        QStringList all;
        for (const TovraMenuActions::MenuItem& item : menu.items) {
            all.append(item.separator ? QStringLiteral("-") : item.title);
        }
        return all.join(u'|');
    };

    // Defaults that differ: the first shared candidate becomes the default.
    TovraMenuActions::ExternalEditorMenu menu = TovraMenuActions::externalEditorMenuForURLs({a, b}, QString(), QStringLiteral("open:"), lookup);
    EXPECT_EQ(menu.title, QStringLiteral("Open with external editor"));
    ASSERT_TRUE(menu.defaultApplication.has_value());
    // Both files share audacity, ardour and nameless. The first of these in the list of /a.wav is
    // audacity, whereas sorting by name, or the list of /b.wav, would put ardour first. Player is
    // left out because /b.wav does not have it.
    EXPECT_EQ(menu.defaultApplication->identifier, QStringLiteral("audacity"));
    EXPECT_EQ(titles(menu), QStringLiteral("Audacity|-|ardour"));
    EXPECT_EQ(menu.items.first().representedObject, QStringLiteral("audacity"));

    // One file: its own default heads the list; the nameless application is not offered.
    menu = TovraMenuActions::externalEditorMenuForURLs({a}, QStringLiteral("Edit"), QStringLiteral("open:"), lookup);
    // A title passed in is used as it is; the empty one above was replaced by the standard
    // wording.
    EXPECT_EQ(menu.title, QStringLiteral("Edit"));
    // Player comes first as the default although it sorts last by name. Only the entries after the
    // separator are sorted.
    EXPECT_EQ(titles(menu), QStringLiteral("Player|-|ardour|Audacity"));

    // Nothing in common: "<None>" and a separator only.
    menu = TovraMenuActions::externalEditorMenuForURLs({a, c}, QString(), QStringLiteral("open:"), lookup);
    // The text file has no applications at all, so nothing is left in common, whatever the other
    // file offers.
    EXPECT_FALSE(menu.defaultApplication.has_value());
    EXPECT_EQ(titles(menu), QStringLiteral("<None>|-"));

    // A default without a name shows as the system default.
    defaults.insert(b, nameless);
    menu = TovraMenuActions::externalEditorMenuForURLs({b}, QString(), QStringLiteral("open:"), lookup);
    // A nameless application is left out of the ordinary entries, but as the default it keeps its
    // place at the head under a substitute title.
    EXPECT_EQ(titles(menu), QStringLiteral("System Default|-|ardour|Audacity"));
}

// --- Files handed to the application -----------------------------------------------------------

class ImportPaneController : public ShowModeController {
public:
    // Keeps the panes for the test to inspect and reports them as taken. Each call replaces the
    // earlier panes rather than adding to them.
    bool openSettingsPaneImport(const QList<SettingsPaneExport>& panes) override
    {
        imported = panes;
        return true;
    }
    QList<SettingsPaneExport> imported;
};


class HandedFiles : public MenuActions {
protected:
    // The default contents serve the tests in which the extension alone decides what happens.
    QString file(const QString& name, const QByteArray& contents = QByteArray("{}"))
    {
        const QString path = dir.filePath(name);
        writeFile(path, contents);
        return path;
    }
    TovraNonDocumentFiles& files() { return app->nonDocumentFiles(); }
    // Outlive the application's workspaces, which tear down into them.
    std::deque<ImportPaneController> importers;
    // Joins both texts of an alert with " / ", so that one string comparison can cover the message
    // and the start of its explanation.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const OrvAlertRequest& alert : services->alerts) {
            messages.append(alert.message + QStringLiteral(" / ") + alert.informativeText);
        }
        return messages;
    }
};

TEST_F(HandedFiles, ABurstIsOpenedOnceInOneDeferredPass)
{
    Tovra& tovra = launched();
    // Drops what the launch left waiting, so that the delays checked below come from the two
    // openURLs calls alone.
    scheduler->pending.clear();
    services->alerts.clear();
    // The capital letters in the extension check that an older workspace is recognised whatever
    // the case.
    const QUrl old = QUrl::fromLocalFile(file(QStringLiteral("Old Show.CUES")));
    tovra.openURLs({old});
    tovra.openURLs({old, QUrl::fromLocalFile(file(QStringLiteral("notes.txt")))});
    // Three addresses were handed over, but one of them twice, so two are queued. Nothing is
    // opened or reported until the deferred pass.
    EXPECT_EQ(files().queuedURLs().size(), 2);
    EXPECT_TRUE(services->alerts.empty());
    // Only the last scheduling opens; each file once.
    const std::vector<double> delays = scheduler->runPending();
    // Both calls scheduled a pass, hence two delays, yet the two alerts below show that the files
    // were opened in only one of them.
    EXPECT_EQ(delays, (std::vector<double>{0.25, 0.25}));
    EXPECT_TRUE(files().queuedURLs().isEmpty());
    QStringList messages = alertMessages();
    // Sorting fixes the positions for the checks that follow, "Could" before "Workspace",
    // whichever file was opened first.
    messages.sort();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.at(0).startsWith(QStringLiteral("Could not open ") + dir.filePath(QStringLiteral("notes.txt"))));
    EXPECT_TRUE(messages.at(0).endsWith(QStringLiteral("Please contact support if you need assistance.")));
    EXPECT_TRUE(messages.at(1).startsWith(QStringLiteral("Workspace cannot be opened / This is an older workspace")));
    // A web address is taken and left alone.
    EXPECT_TRUE(files().openNonDocumentURL(QUrl(QStringLiteral("https://example.org/show")), nullptr));
}

TEST_F(HandedFiles, FilesWaitForTheLaunchAndTheLicence)
{
    Tovra& tovra = make();
    tovra.openURLs({QUrl::fromLocalFile(file(QStringLiteral("a.cues")))});
    scheduler->runPending();
    // The scheduled pass has run, but before the launch it must leave the file in the queue rather
    // than drop it.
    EXPECT_EQ(files().queuedURLs().size(), 1);
    // Asked directly, the application refuses instead of queueing, so this file never joins the
    // one that waits.
    EXPECT_FALSE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("b.cues"))), nullptr));
    tovra.run();
    tovra.acceptEULA();
    services->alerts.clear();
    // The follow-up tasks after the launch open what waited.
    for (int pass = 0; pass < 4 && !files().queuedURLs().isEmpty(); ++pass) {
        scheduler->runPending();
    }
    EXPECT_TRUE(files().queuedURLs().isEmpty());
    // The filter ignores unrelated alerts. Exactly one remains, for a.cues: the file refused
    // earlier was not kept, and the queued one was not opened twice.
    EXPECT_EQ(alertMessages().filter(QStringLiteral("Workspace cannot be opened")).size(), 1);
}

TEST_F(HandedFiles, LightDefinitionsAndSiblingShowsAnswerWhatTheyCannotDo)
{
    launched();
    OrvError error;
    // This is valid JSON but a list instead of an object, so it tests the check of the content,
    // while the broken file after it tests the parsing.
    EXPECT_FALSE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("fixture.tovralight"), "[1, 2]")), &error));
    EXPECT_EQ(error.domain(), QStringLiteral("TovraErrorDomain"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_FALSE(error.message().isEmpty());

    // The error is emptied between the cases, or a message left from the previous one would
    // satisfy the next check.
    error = {};
    EXPECT_FALSE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("broken.tovralight"), "{ not json")), &error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_FALSE(error.message().isEmpty());

    error = {};
    EXPECT_FALSE(files().openNonDocumentURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.tovralight"))), &error));
    EXPECT_FALSE(error.message().isEmpty());

    // A valid definition has nowhere to go yet: refused with the reason, never dropped.
    error = {};
    EXPECT_FALSE(files().openNonDocumentURL(
        QUrl::fromLocalFile(file(QStringLiteral("par.tovralight"), R"({"name": "PAR 64", "manufacturer": "Generic"})")), &error));
    EXPECT_TRUE(error.message().contains(QStringLiteral("light library")));

    error = {};
    EXPECT_FALSE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("Tour.zimbo"))), &error));
    // With no importer set, the refusal names the other program, so the user learns why the file
    // did not open.
    EXPECT_TRUE(error.message().contains(QStringLiteral("Zimbo")));
    QString imported;
    // Once an importer is set, it gets the path and its result becomes the answer. The second file
    // also has a different, mixed-case extension, which must lead to the same importer.
    files().setSiblingShowImporter([&imported](const QString& path, OrvError*) { return imported = path, true; });
    EXPECT_TRUE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("Tour.ZimboArchive"))), &error));
    EXPECT_EQ(imported, dir.filePath(QStringLiteral("Tour.ZimboArchive")));
}

// --- Importing settings into an open workspace ----------------------------------------------------

QByteArray settingsFile(const QStringList& identifiers)
{
    // Builds the text by hand: a comma is added only once something follows the opening bracket,
    // so no identifiers give "[]" and two give one comma. Identifiers go in without escaping, so
    // they must not contain quotes or backslashes.
    QByteArray json = "[";
    for (const QString& identifier : identifiers) {
        if (json.size() > 1) {
            json += ",";
        }
        json += R"({"buildNumber": 5500, "identifier": ")" + identifier.toUtf8() + R"(", "uniqueID": "", "name": "", "state": ")" +
                QByteArray("archived state").toBase64() + "\"}";
    }
    return json + "]";
}

TEST(SettingsPaneExport, ReadsPanesRecordsAndContainersAndSkipsTheRest)
{
    // The identifiers are built from the application's own, because panes belonging to another
    // application are skipped.
    const QString prefix = OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".settings.");
    const QByteArray state = QByteArray("state").toBase64();
    const QVariantList json{
        QVariantMap{{QStringLiteral("identifier"), prefix + QStringLiteral("general")}, {QStringLiteral("state"), QString::fromLatin1(state)}},
        QVariantMap{{QStringLiteral("identifier"), prefix + QStringLiteral("midi.patch")}, {QStringLiteral("name"), QStringLiteral("Desk")},
                    {QStringLiteral("data"), QString::fromLatin1(state)}},
        QVariantMap{{QStringLiteral("identifier"), prefix + QStringLiteral("audio")},
                    {QStringLiteral("state"), QVariantMap{{prefix + QStringLiteral("audio.output"), QString::fromLatin1(state)},
                                                          {prefix + QStringLiteral("audio.input"), QString::fromLatin1(state)}}}},
        // Not ours, not Base64, not a dictionary.
        QVariantMap{{QStringLiteral("identifier"), QStringLiteral("com.other.settings.general")}, {QStringLiteral("state"), QString::fromLatin1(state)}},
        QVariantMap{{QStringLiteral("identifier"), prefix + QStringLiteral("video")}, {QStringLiteral("state"), QStringLiteral("*not base64*")}},
        QVariant(12),
    };
    // Six entries go in and four panes come out: one from the plain pane, one from the record with
    // its "data" key, two from the container and none from the last three. A bad entry is skipped
    // without spoiling the rest.
    const QList<SettingsPaneExport> panes = SettingsPaneExport::settingsPanesFromJSONObject(json);
    QStringList identifiers;
    for (const SettingsPaneExport& pane : panes) {
        identifiers.append(pane.identifier.mid(prefix.size()));
        EXPECT_EQ(pane.archive, QByteArray("state"));
    }
    // The container itself does not appear, only its contents. Input comes before output although
    // it was written second, because a QVariantMap is walked in the order of its keys.
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("general"), QStringLiteral("midi.patch"), QStringLiteral("audio.input"),
                                        QStringLiteral("audio.output")}));
    EXPECT_TRUE(panes.at(1).isRecord);
    EXPECT_EQ(panes.at(1).name, QStringLiteral("Desk"));
    // The panes are expected in a list, so a single object at the top level yields none.
    EXPECT_TRUE(SettingsPaneExport::settingsPanesFromJSONObject(QVariantMap{}).isEmpty());
}

TEST_F(HandedFiles, SettingsFilesAreOfferedToTheOpenWorkspaces)
{
    Tovra& tovra = launched();
    // Set before the workspaces are made, so that each gets a recording controller, and position 1
    // below belongs to the second workspace. A deque does not move its elements when one is added
    // at the end, so the pointers handed out earlier stay valid.
    tovra.documentController().setControllerFactory([this](Workspace&) { return &importers.emplace_back(); });
    Workspace& first = newWorkspace(tovra, QStringLiteral("First"));
    Workspace& second = newWorkspace(tovra, QStringLiteral("Second"));
    ImportToWorkspaceSelectionWindow& window = files().settingsImporter();
    const QString general = OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".settings.general");

    // The extension is compared in lower case; the window shows the file's name.
    ASSERT_TRUE(files().openNonDocumentURL(QUrl::fromLocalFile(file(QStringLiteral("Venue.TOVRASETTINGS"), settingsFile({general}))), nullptr));
    EXPECT_TRUE(window.isShown());
    EXPECT_TRUE(window.isRefreshing());
    EXPECT_EQ(window.labelText(), QStringLiteral("Venue.TOVRASETTINGS"));
    ASSERT_EQ(window.items().size(), 2);
    EXPECT_EQ(window.items().at(1).title, QStringLiteral("Second"));
    // The first workspace is preselected, not the most recently made one, which would be the
    // current one.
    EXPECT_EQ(window.selectedWorkspaceID(), first.uniqueID());

    // A third workspace joins the pop-up and the choice stays.
    window.selectWorkspaceWithID(second.uniqueID());
    Workspace& third = newWorkspace(tovra, QStringLiteral("Third"));
    // Called directly, so that the test does not depend on when the window refreshes itself.
    window.refreshActiveWorkspaceIDs();
    EXPECT_EQ(window.items().size(), 3);
    EXPECT_EQ(window.selectedWorkspaceID(), second.uniqueID());

    window.openWorkspaceImportDialog();
    ASSERT_EQ(importers.at(1).imported.size(), 1);
    EXPECT_EQ(importers.at(1).imported.first().identifier, general);
    // Once the panes are handed over, the window closes, stops refreshing and lets go of them, so
    // nothing from this file can be applied a second time.
    EXPECT_FALSE(window.isShown());
    EXPECT_FALSE(window.isRefreshing());
    EXPECT_TRUE(window.importingSettingsPanes().isEmpty());

    // The chosen workspace closes while the window is up: nothing is chosen, applying only logs.
    ASSERT_TRUE(window.openForImportWithFileAtPath(file(QStringLiteral("Again.tovrasettings"), settingsFile({general})), nullptr));
    window.selectWorkspaceWithID(third.uniqueID());
    tovra.documentController().closeDocument(&third);
    // Opening the pop-up brings the list up to date, which is when the closed workspace is
    // noticed.
    window.menuWillOpen();
    // The choice becomes empty rather than moving to a neighbour, which would send the settings
    // into a show that nobody picked.
    EXPECT_FALSE(window.selectedWorkspaceID().has_value());
    const tovratest::LogCapture log;
    window.openWorkspaceImportDialog();
    // The window stays up after a failed attempt, so another workspace can still be chosen.
    EXPECT_TRUE(window.isShown());
    EXPECT_FALSE(log.empty());
    // Cancelling drops the panes.
    window.dismissController();
    EXPECT_FALSE(window.isShown());
    EXPECT_TRUE(window.importingSettingsPanes().isEmpty());
}

TEST_F(HandedFiles, SettingsFilesWithoutSettingsOrOfAnotherKindAreRefused)
{
    launched();
    ImportToWorkspaceSelectionWindow& window = files().settingsImporter();
    services->alerts.clear();
    // A readable file with nothing in it is reported by an alert, and no error object is needed
    // for that. The two files below report through the error instead.
    EXPECT_FALSE(window.openForImportWithFileAtPath(file(QStringLiteral("Empty.tovrasettings"), "[]"), nullptr));
    ASSERT_EQ(services->alerts.size(), 1u);
    EXPECT_EQ(services->alerts.back().message, QStringLiteral("No Settings"));
    EXPECT_EQ(services->alerts.back().informativeText, QStringLiteral("No settings were found in this file."));
    EXPECT_FALSE(window.isShown());

    // The first file has the wrong extension, the second the right one with contents that do not
    // parse. Both give code -1, whereas the refused light definitions above give 0.
    for (const QString& path : {file(QStringLiteral("Venue.json")), file(QStringLiteral("Broken.tovrasettings"), "{ nope")}) {
        SCOPED_TRACE(path.toStdString());
        OrvError error;
        EXPECT_FALSE(window.openForImportWithFileAtPath(path, &error));
        EXPECT_EQ(error.domain(), QStringLiteral("TovraErrorDomain"));
        EXPECT_EQ(error.code(), -1);
        EXPECT_FALSE(window.isShown());
    }
}

}  // namespace
