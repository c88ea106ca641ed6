/*
 * Decides whether a menu command may run and passes it, by its action name, to whoever carries it
 * out. perform() asks validateMenuItem() first, then tries the commands forwarded to the
 * workspace's controller, the next and previous selection, the workspace itself and last the
 * application. The current workspace and its controller are looked up afresh on each call, so
 * nothing here goes stale when another workspace comes to the front. The remaining methods build
 * menu contents and titles as plain values, and keep the Tools menu replacement and the help
 * documents already asked for.
 */
#include "app/TovraMenuActions.h"

#include "app/Tovra.h"
#include "app/Workspace.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

// The commands the application hands on to the current workspace's controller: the
// controller's action name and whether the sender goes with it.
struct Forward {
    QString action;
    bool withSender;
};

// The key is the menu's action name and the entry is what the controller receives, so
// "toggleWarningsView:" arrives there as "toggleWarnings:". The table is built on first use and is
// constant from then on.
const QHash<QString, Forward>& forwardedCommands()
{
    static const QHash<QString, Forward> commands = [] {
        QHash<QString, Forward> table;
        for (const char* same : {"find:", "findNext:", "findPrevious:", "doLoadToTime:", "toggleHighlightRelatedCues:", "toggleLiveFadePreview:",
                                 "movePlaybackPositionToNextCue:", "movePlaybackPositionToPreviousCue:", "setEditMode:", "setShowMode:",
                                 "showStatusWindow:", "toggleAudition:", "openAllAuditionWindows:", "showLightDashboard:",
                                 "toggleLightDashboard:", "showLightPatch:"}) {
            // QHash::insert replaces an entry with the same key, so a name put in twice keeps only
            // its last form.
            table.insert(QString::fromLatin1(same), {QString::fromLatin1(same), true});
        }
        for (const char* bare : {"toggleInspector:", "toggleToolboxPanel:", "toggleRightPanel:", "toggleBetweenCueListAndActiveCues:"}) {
            table.insert(QString::fromLatin1(bare), {QString::fromLatin1(bare), false});
        }
        table.insert(QStringLiteral("recordCueSequence:"), {QStringLiteral("showRecordCueSequence:"), false});
        table.insert(QStringLiteral("toggleWarningsView:"), {QStringLiteral("toggleWarnings:"), true});
        // The settings window of the controller toggles, without a sender.
        table.insert(QStringLiteral("toggleSettings:"), {QStringLiteral("toggleSettings:"), false});
        return table;
    }();
    return commands;
}

// The commands that only open windows of the application; the user interface does them.
const QSet<QString>& windowCommands()
{
    // performForApplication() looks here before its own branches, so a name added to this set no
    // longer reaches a branch below.
    static const QSet<QString> commands{
        QStringLiteral("openDocument:"),           QStringLiteral("openRemoteDocument:"),  QStringLiteral("showChangeLog:"),
        QStringLiteral("showPreferences:"),        QStringLiteral("showEULA:"),            QStringLiteral("openEula:"),
        QStringLiteral("blackDesktopBackgrounds:"), QStringLiteral("restoreDesktopBackgrounds:"), QStringLiteral("showLauncher:"),
        QStringLiteral("showLightLibrary:"),       QStringLiteral("toggleTimecodeWindow:"), QStringLiteral("toggleOverrideWindow:"),
        QStringLiteral("showDMXStatusWindow:"),    QStringLiteral("contactSupport:"),
    };
    return commands;
}

// The desktop keeps no per-application camera or microphone permission to reset.
bool isPermissionReset(const QString& action)
{
    // validateMenuItem() refuses these two, so perform() returns false for them before any
    // forwarding.
    return action == QStringLiteral("resetCameraPermissions:") || action == QStringLiteral("resetMicrophonePermissions:");
}

// The title says what choosing the item will do, hence the reversal: a state of true gives "Turn
// off always audition". Without a state there is nothing to reverse, and the title is "Toggle
// always audition".
QString toggleTitle(std::optional<bool> state, const QString& what)
{
    if (!state) {
        return QStringLiteral("Toggle ") + what;
    }
    return (*state ? QStringLiteral("Turn off ") : QStringLiteral("Turn on ")) + what;
}

}  // namespace

TovraMenuActions::TovraMenuActions(Tovra& application) : m_application(application) {}

// Consulted only when there is no controller; with one, the controller's own validation decides
// alone. A name missing from the set counts as enabled, so a new command that needs a workspace
// has to be added here.
const QSet<QString>& TovraMenuActions::actionsDisabledWithoutWorkspace()
{
    static const QSet<QString> actions{
        QStringLiteral("showWorkspaceInFinder:"), QStringLiteral("saveDocument:"), QStringLiteral("toggleSettings:"),
        QStringLiteral("consolidateWorkspaceMedia:"), QStringLiteral("doLoadToTime:"), QStringLiteral("recordCueSequence:"),
        QStringLiteral("toggleAudition:"), QStringLiteral("jumpToSelectedCueTarget:"), QStringLiteral("toggleHighlightRelatedCues:"),
        QStringLiteral("toggleLiveFadePreview:"), QStringLiteral("toggleToolboxPanel:"), QStringLiteral("toggleInspector:"),
        QStringLiteral("selectPreviousTab:"), QStringLiteral("movePlaybackPositionToNextCue:"),
        QStringLiteral("toggleBetweenCueListAndActiveCues:"), QStringLiteral("movePlaybackPositionToPreviousCue:"),
        QStringLiteral("toggleRightPanel:"), QStringLiteral("setEditMode:"), QStringLiteral("setShowMode:"), QStringLiteral("selectNextTab:"),
        QStringLiteral("showStatusWindow:"), QStringLiteral("toggleWarningsView:"), QStringLiteral("toggleLightDashboard:"),
        QStringLiteral("showLightPatch:"), QStringLiteral("openAllAuditionWindows:"),
    };
    return actions;
}

// Null both when no workspace is current and when the current one has no controller, so callers
// treat the two cases alike.
WorkspaceController* TovraMenuActions::currentController() const
{
    Workspace* workspace = m_application.currentWorkspace();
    return workspace ? workspace->controller() : nullptr;
}

bool TovraMenuActions::validateMenuItem(const QString& action) const
{
    // These refusals come before the controller is asked, so no workspace can turn a command on
    // while the licence is not accepted.
    if (!m_application.eulaAccepted() || isPermissionReset(action)) {
        return false;
    }
    if (const WorkspaceController* controller = currentController()) {
        return controller->validateUserInterfaceItem(action);
    }
    // Reached only without a controller. The parent item stays enabled there although
    // "toggleSettings:" itself is among the disabled actions.
    if (action == QStringLiteral("toggleSettingsFromParentMenuItem:")) {
        return true;
    }
    return !actionsDisabledWithoutWorkspace().contains(action);
}

bool TovraMenuActions::perform(const QString& action)
{
    // Checked here as well as by the menu, so a caller that goes straight to perform() meets the
    // same rules.
    if (!validateMenuItem(action)) {
        return false;
    }
    if (action == QStringLiteral("toggleSettingsFromParentMenuItem:")) {
        // The inner call validates "toggleSettings:" in its own right, so without a controller the
        // result is false even though the parent item passed.
        return perform(QStringLiteral("toggleSettings:"));
    }
    Workspace* workspace = m_application.currentWorkspace();
    WorkspaceController* controller = workspace ? workspace->controller() : nullptr;
    // A name found in the table ends here with the controller's answer; a refusal is not offered
    // to the workspace or the application.
    if (const auto forward = forwardedCommands().constFind(action); forward != forwardedCommands().constEnd()) {
        // Without a controller there is nobody to do it; validation keeps such items off.
        return controller && controller->performMenuAction(forward->action, forward->withSender);
    }
    if (action == QStringLiteral("selectNext:") || action == QStringLiteral("selectPrevious:")) {
        if (!controller) {
            return false;
        }
        const bool next = action == QStringLiteral("selectNext:");
        // While the settings window has the focus, the same command steps through its panes
        // instead of the cues. The pane actions have no trailing colon and go without the sender,
        // unlike the cue actions.
        if (controller->settingsWindowIsKey()) {
            return controller->performMenuAction(next ? QStringLiteral("selectNextPane") : QStringLiteral("selectPreviousPane"), false);
        }
        return controller->performMenuAction(next ? QStringLiteral("selectNextCue:") : QStringLiteral("selectPreviousCue:"), true);
    }
    // False means only that the workspace does not know the name, and the application then gets
    // its turn.
    if (workspace && performOnWorkspace(*workspace, action)) {
        return true;
    }
    return performForApplication(action);
}

// True means the action was recognised, not that it succeeded: a consolidation that fails still
// returns true, so the command is not passed on to the application.
bool TovraMenuActions::performOnWorkspace(Workspace& workspace, const QString& action)
{
    if (action == QStringLiteral("saveDocument:")) {
        workspace.saveDocumentCommand();
        return true;
    }
    if (action == QStringLiteral("showWorkspaceInFinder:")) {
        workspace.showInFinder();
        return true;
    }
    if (action == QStringLiteral("consolidateWorkspaceMedia:")) {
        consolidateCurrentWorkspaceMedia(workspace);
        return true;
    }
    return false;
}

void TovraMenuActions::consolidateCurrentWorkspaceMedia(Workspace& workspace)
{
    // Negative means failure, zero that nothing needed copying, and a positive number is the count
    // shown: 3 gives "Successfully copied 3 media files into the project folder."
    const int copied = workspace.consolidateWorkspaceMedia();
    // A failed run has shown its own alert.
    if (copied < 0) {
        return;
    }
    m_application.runAlert({OrvAlertRequest::Informational, QStringLiteral("Successfully Consolidated Files"),
                            copied > 0 ? QStringLiteral("Successfully copied %1 media files into the project folder.").arg(copied)
                                       : QStringLiteral("All the media files were already in the project folder, so no files were copied."),
                            {QStringLiteral("OK")}});
}

// The last stop for a command, so an unknown name returns false. Where the work belongs to a
// handler, an unset handler also gives false, and otherwise the handler's own answer is returned.
bool TovraMenuActions::performForApplication(const QString& action)
{
    if (windowCommands().contains(action)) {
        return m_windowCommands && m_windowCommands(action);
    }
    if (action == QStringLiteral("checkForUpdates:")) {
        m_application.checkForUpdates();
        return true;
    }
    if (action == QStringLiteral("quit:")) {
        m_application.quit();
        return true;
    }
    if (action == QStringLiteral("goToDocumentation:")) {
        QUrl page = documentationSiteURL();
        // setPath replaces only the path, leaving the scheme and host of the site address as they
        // are.
        page.setPath(QStringLiteral("/docs/v5"));
        return m_openURL && m_openURL(page);
    }
    if (action == QStringLiteral("goToVideoTutorials:")) {
        return m_openURL && m_openURL(videoTutorialsSiteURL());
    }
    if (action == QStringLiteral("showWorkspaceTemplatesInFinder:")) {
        // An unset lookup, a lookup without a result and an empty path all lead to the same alert.
        // The command then counts as handled, because the user has been told.
        const std::optional<QString> folder = m_userTemplateFolder ? m_userTemplateFolder() : std::nullopt;
        if (!folder || folder->isEmpty()) {
            m_application.runAlert({OrvAlertRequest::Warning, QStringLiteral("Workspace template folder could not be found"),
                                    QStringLiteral("Workspace template folder could not be found."), {QStringLiteral("OK")}});
            return true;
        }
        return m_openURL && m_openURL(QUrl::fromLocalFile(*folder));
    }
    return false;
}

// --- Toggle titles ---------------------------------------------------------------------------

QString TovraMenuActions::highlightRelatedCuesTitle(bool on) const
{
    // Without a controller the caller's state is dropped and the neutral "Toggle" title is used.
    return toggleTitle(currentController() ? std::optional<bool>(on) : std::nullopt, QStringLiteral("highlight for related cues"));
}

QString TovraMenuActions::auditionTitle() const
{
    const WorkspaceController* controller = currentController();
    return toggleTitle(controller ? std::optional<bool>(controller->doAudition()) : std::nullopt, QStringLiteral("always audition"));
}

QString TovraMenuActions::liveFadePreviewTitle() const
{
    const WorkspaceController* controller = currentController();
    return toggleTitle(controller ? std::optional<bool>(controller->doLiveFadePreview()) : std::nullopt, QStringLiteral("live fade preview"));
}

// --- Menus -----------------------------------------------------------------------------------

QList<TovraMenuActions::MenuItem> TovraMenuActions::workspaceSettingsMenu() const
{
    if (!m_application.eulaAccepted()) {
        return {};
    }
    return {MenuItem{QStringLiteral("Settings Window"), QStringLiteral("toggleSettings:"), QStringLiteral(","), QString(), false}};
}

QList<TovraMenuActions::MenuItem> TovraMenuActions::workspaceTemplatesMenu(const QList<TovraTemplatePath>& validTemplates) const
{
    if (!m_application.eulaAccepted()) {
        return {};
    }
    QList<MenuItem> items;
    for (const TovraTemplatePath& entry : validTemplates) {
        // completeBaseName() cuts off only the last suffix, so a template file "Tour.v2.ext" is
        // listed as "Tour.v2".
        QString title = entry.isBlankWorkspace() ? QStringLiteral("Built-in blank workspace") : QFileInfo(entry.path()).completeBaseName();
        if (entry.isDefaultPath()) {
            title += QStringLiteral(" (default)");
        }
        // The path travels with the item, so the shared action can tell which template was chosen;
        // the title alone could be the same for two folders.
        items.append({title, QStringLiteral("newWorkspaceFromTemplateMenuItem:"), QString(), entry.path(), false});
        if (entry.isBlankWorkspace()) {
            // An empty entry with its flag set follows the blank workspace and divides it from the
            // templates after it.
            items.append({QString(), QString(), QString(), QString(), true});
        }
    }
    return items;
}

std::pair<QString, QString> TovraMenuActions::newDocumentHotkeys(bool enabled)
{
    return enabled ? std::pair{QStringLiteral("n"), QStringLiteral("N")} : std::pair{QString(), QString()};
}

// --- Tools menu ------------------------------------------------------------------------------

void TovraMenuActions::replaceToolsMenuItemWith(const QString& item)
{
    // With no Tools item present there is nothing to replace, and an earlier replacement is left
    // as it was.
    if (!m_toolsItemPresent) {
        return;
    }
    // Dropping the earlier replacement first means that the new one stands in for the original
    // item, and at most one is held.
    restoreToolsMenuItem();
    m_toolsReplacement = item;
}

void TovraMenuActions::restoreToolsMenuItem()
{
    m_toolsReplacement.reset();
}

// --- External editor -------------------------------------------------------------------------

TovraMenuActions::ExternalEditorMenu TovraMenuActions::externalEditorMenuForURLs(const QList<QUrl>& urls, const QString& title,
                                                                                 const QString& action, const ApplicationLookup& lookup)
{
    // The candidates are the applications that can open all of the URLs: the first URL's list, cut
    // down by each later one. With A, B, C for the first and C, A for the second, A and C remain,
    // in the first list's order.
    QList<Application> candidates;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const QList<Application> forURL = lookup.applicationsForURL ? lookup.applicationsForURL(urls.at(i)) : QList<Application>{};
        // One URL that nothing can open leaves no shared application, so the later URLs need not
        // be asked.
        if (forURL.isEmpty()) {
            candidates.clear();
            break;
        }
        // Tested by index and not by an empty list: once the shared set has run empty, a later URL
        // must not fill it again.
        if (i == 0) {
            candidates = forURL;
        } else {
            candidates.removeIf([&forURL](const Application& candidate) { return !forURL.contains(candidate); });
        }
    }

    std::optional<Application> defaultApplication;
    // Starts false for an empty URL list, since the loop below would otherwise leave it true with
    // no default found.
    bool sharedDefault = !urls.isEmpty();
    for (const QUrl& url : urls) {
        const std::optional<Application> own = lookup.defaultApplicationForURL ? lookup.defaultApplicationForURL(url) : std::nullopt;
        // The default is shared only when each URL has one, it is among the candidates and it
        // equals those before it. Defaults A, A keep A; A, B give up at the second URL.
        if (!own || !candidates.contains(*own) || (defaultApplication && !(*defaultApplication == *own))) {
            sharedDefault = false;
            break;
        }
        defaultApplication = own;
    }
    // This also overwrites a default left from the URLs before the loop gave up. It must run
    // before the sort, because the fallback is the first candidate in lookup order, not in
    // alphabetical order.
    if (!sharedDefault) {
        defaultApplication = candidates.isEmpty() ? std::nullopt : std::optional<Application>(candidates.first());
    }

    // Nameless applications come first, the others by name without regard to case. The stable sort
    // keeps lookup order between equal names.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Application& a, const Application& b) {
        if (a.name.isEmpty() != b.name.isEmpty()) {
            return a.name.isEmpty();
        }
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    ExternalEditorMenu menu;
    menu.title = title.isEmpty() ? QStringLiteral("Open with external editor") : title;
    menu.action = action;
    menu.defaultApplication = defaultApplication;
    QString defaultTitle = QStringLiteral("<None>");
    if (defaultApplication) {
        defaultTitle = defaultApplication->name.isEmpty() ? QStringLiteral("System Default") : defaultApplication->name;
    }
    // The default takes the top entry. Without one, the "<None>" entry carries an empty
    // identifier.
    menu.items.append({defaultTitle, action, QString(), defaultApplication ? defaultApplication->identifier : QString(), false});
    menu.items.append({QString(), QString(), QString(), QString(), true});
    for (const Application& candidate : candidates) {
        // The default already stands on top, and a nameless application has no title to show. With
        // beta, Alpha and gamma, gamma being the default, the menu reads gamma, the divider,
        // Alpha, beta.
        if (candidate.name.isEmpty() || (defaultApplication && candidate == *defaultApplication)) {
            continue;
        }
        menu.items.append({candidate.name, action, QString(), candidate.identifier, false});
    }
    return menu;
}

// --- Help ------------------------------------------------------------------------------------

bool TovraMenuActions::popUpContextualHelpWithDocID(const QString& docID)
{
    // Each ID gets true once; asking again with the same ID gives false, so the caller can tell a
    // new request from a repeated one.
    if (m_helpDocIDs.contains(docID)) {
        return false;
    }
    m_helpDocIDs.insert(docID);
    return true;
}

std::optional<QUrl> TovraMenuActions::docsRedirectURLWithComponent(const QString& component)
{
    if (component.isEmpty()) {
        return std::nullopt;
    }
    // Percent-encoding turns "a/b c" into "a%2Fb%20c", so a slash cannot start a further path
    // component. TolerantMode makes setPath read those escapes as escapes; its default mode would
    // take each percent sign literally and encode it again as "%25".
    QUrl url = documentationSiteURL();
    // One path component, whatever it holds.
    url.setPath(QStringLiteral("/docs/v5/q/") + QString::fromLatin1(QUrl::toPercentEncoding(component)), QUrl::TolerantMode);
    return url;
}
