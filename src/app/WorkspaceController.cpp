/*
 * Gives a controller without a window its answers to menu commands, looked up by action name in
 * two static tables. performMenuAction runs a command through the controller's virtual methods, so
 * an override in a subclass takes effect, while validateUserInterfaceItem only consults the list
 * of window commands. The two tables overlap: setEditMode: and setShowMode: are refused by
 * validation, yet performing them still calls the method.
 */
#include "app/WorkspaceController.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace {

using Command = std::function<bool(WorkspaceController&)>;

// The commands a controller without a window carries out itself.
const QHash<QString, Command>& windowlessCommands()
{
    // The two playback moves return nothing, so the comma operator turns them into true, even when
    // the position did not move. The others pass on the method's own answer, and the toggles read
    // the present state and ask for its opposite.
    static const QHash<QString, Command> commands{
        {QStringLiteral("movePlaybackPositionToNextCue:"), [](WorkspaceController& c) { return c.movePlaybackPositionToNextCue(), true; }},
        {QStringLiteral("movePlaybackPositionToPreviousCue:"), [](WorkspaceController& c) { return c.movePlaybackPositionToPreviousCue(), true; }},
        {QStringLiteral("selectNextCue:"), [](WorkspaceController& c) { return c.selectNextCue(); }},
        {QStringLiteral("selectPreviousCue:"), [](WorkspaceController& c) { return c.selectPreviousCue(); }},
        {QStringLiteral("setEditMode:"), [](WorkspaceController& c) { return c.setEditMode(); }},
        {QStringLiteral("setShowMode:"), [](WorkspaceController& c) { return c.setShowMode(); }},
        {QStringLiteral("toggleAudition:"), [](WorkspaceController& c) { return c.setDoAudition(!c.doAudition()); }},
        {QStringLiteral("toggleLiveFadePreview:"), [](WorkspaceController& c) { return c.setDoLiveFadePreview(!c.doLiveFadePreview()); }},
    };
    return commands;
}

// The commands of the workspace's window: without one there is nothing to show or switch.
const QSet<QString>& windowOnlyCommands()
{
    static const QSet<QString> commands{
        QStringLiteral("find:"), QStringLiteral("findNext:"), QStringLiteral("findPrevious:"), QStringLiteral("showRecordCueSequence:"),
        QStringLiteral("doLoadToTime:"), QStringLiteral("toggleHighlightRelatedCues:"), QStringLiteral("toggleInspector:"),
        QStringLiteral("toggleToolboxPanel:"), QStringLiteral("toggleRightPanel:"), QStringLiteral("toggleBetweenCueListAndActiveCues:"),
        QStringLiteral("toggleWarnings:"), QStringLiteral("showStatusWindow:"), QStringLiteral("openAllAuditionWindows:"),
        QStringLiteral("showLightDashboard:"), QStringLiteral("toggleLightDashboard:"), QStringLiteral("showLightPatch:"),
        QStringLiteral("toggleSettings:"), QStringLiteral("jumpToSelectedCueTarget:"), QStringLiteral("selectNextTab:"),
        QStringLiteral("selectPreviousTab:"), QStringLiteral("setEditMode:"), QStringLiteral("setShowMode:"),
    };
    return commands;
}

}  // namespace

bool WorkspaceController::validateUserInterfaceItem(const QString& action) const
{
    // An action that neither table knows also validates as true.
    return !windowOnlyCommands().contains(action);
}

bool WorkspaceController::performMenuAction(const QString& action, bool withSender)
{
    (void)withSender;
    const auto command = windowlessCommands().constFind(action);
    // False means either an unknown action or a command that ran and refused.
    return command != windowlessCommands().constEnd() && command.value()(*this);
}
