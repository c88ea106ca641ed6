#pragma once

#include "app/TovraTemplatePath.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class Tovra;
class Workspace;
class WorkspaceController;

// The application's menu commands without the menus: which commands are enabled, the
// titles of the toggle items, the menus rebuilt on demand, and what each command does.
// The main menu of a window build and remote control drive it the same way, by the
// command's action name ("saveDocument:", "toggleInspector:", ...). Main thread only.
class TovraMenuActions {
public:
    struct MenuItem {
        QString title;
        QString action;
        QString keyEquivalent;
        // The template file or application the item stands for.
        QString representedObject;
        bool separator = false;
    };
    // An application that can open files: its identifier (a desktop entry, for example)
    // and its name as the user sees it (empty when it has none).
    struct Application {
        QString identifier;
        QString name;
        bool operator==(const Application& other) const { return identifier == other.identifier; }
    };
    struct ExternalEditorMenu {
        QString title;
        QString action;
        // The default application; none when no application opens every file.
        std::optional<Application> defaultApplication;
        QList<MenuItem> items;
    };
    // What the desktop knows of the applications for a file.
    struct ApplicationLookup {
        std::function<QList<Application>(const QUrl&)> applicationsForURL;
        std::function<std::optional<Application>(const QUrl&)> defaultApplicationForURL;
    };

    explicit TovraMenuActions(Tovra& application);

    // The 25 commands that stay disabled while no workspace is current.
    static const QSet<QString>& actionsDisabledWithoutWorkspace();
    // Whether the command is enabled now; standard validation (enabled) for the rest.
    bool validateMenuItem(const QString& action) const;
    // Performs an enabled command; false when it is disabled or nothing could do it.
    bool perform(const QString& action);

    // --- Toggle item titles ----------------------------------------------------------------
    QString highlightRelatedCuesTitle(bool on) const;
    QString auditionTitle() const;
    QString liveFadePreviewTitle() const;

    // --- Menus rebuilt on demand ----------------------------------------------------------
    // Empty before the licence agreement is accepted.
    QList<MenuItem> workspaceSettingsMenu() const;
    // The valid template entries in the chooser's order.
    QList<MenuItem> workspaceTemplatesMenu(const QList<TovraTemplatePath>& validTemplates) const;
    // The key equivalents of New and New from Template.
    static std::pair<QString, QString> newDocumentHotkeys(bool enabled);

    // --- Tools menu replacement (windows that bring a menu of their own) --------------------
    void setToolsMenuItemPresent(bool present) { m_toolsItemPresent = present; }
    void replaceToolsMenuItemWith(const QString& item);
    void restoreToolsMenuItem();
    // The item shown in place of Tools; none while Tools is shown.
    std::optional<QString> activeToolsReplacement() const { return m_toolsReplacement; }
    bool toolsMenuItemHidden() const { return m_toolsReplacement.has_value(); }

    // --- Open with an external editor ------------------------------------------------------
    static ExternalEditorMenu externalEditorMenuForURLs(const QList<QUrl>& urls, const QString& title, const QString& action,
                                                        const ApplicationLookup& lookup);

    // --- Contextual help and documentation -------------------------------------------------
    // True when a help window for the documentation ID was made; false when the one
    // already open was brought forward.
    bool popUpContextualHelpWithDocID(const QString& docID);
    void removeContextualHelpWithDocID(const QString& docID) { m_helpDocIDs.remove(docID); }
    const QSet<QString>& openContextualHelpDocIDs() const { return m_helpDocIDs; }
    static QUrl documentationSiteURL() { return QUrl(QStringLiteral("https://tovra.app")); }
    static QUrl videoTutorialsSiteURL() { return QUrl(QStringLiteral("https://tovra.app/tutorials")); }
    static std::optional<QUrl> docsRedirectURLWithComponent(const QString& component);

    // --- What the user interface supplies -------------------------------------------------
    // Performs the commands that only open windows (preferences, launcher, libraries);
    // false for one it does not know.
    void setWindowCommandHandler(std::function<bool(const QString& action)> handler) { m_windowCommands = std::move(handler); }
    // Opens a page in the browser or a folder in the file browser.
    void setURLOpener(std::function<bool(const QUrl&)> opener) { m_openURL = std::move(opener); }
    // The user's template folder; none when it cannot be found or made.
    void setUserTemplateFolder(std::function<std::optional<QString>()> folder) { m_userTemplateFolder = std::move(folder); }

private:
    WorkspaceController* currentController() const;
    bool performOnWorkspace(Workspace& workspace, const QString& action);
    bool performForApplication(const QString& action);
    void consolidateCurrentWorkspaceMedia(Workspace& workspace);

    Tovra& m_application;
    bool m_toolsItemPresent = true;
    std::optional<QString> m_toolsReplacement;
    QSet<QString> m_helpDocIDs;
    std::function<bool(const QString&)> m_windowCommands;
    std::function<bool(const QUrl&)> m_openURL;
    std::function<std::optional<QString>()> m_userTemplateFolder;
};
