/*
 * Turns the workspace into the bytes of its file and guards the act of writing them. A save first
 * takes the workspace's name from the path, because the state built for the file stores that name.
 * The state is a dictionary with the cue tree as an archive of its own inside it, and it is
 * archived with its outer keys in a fixed order. An empty byte array means failure throughout, and
 * dataOfType() turns it into a log line, a report and an alert.
 */
#include "app/Workspace.h"

#include "app/OrvScopedEnvironmentValue.h"
#include "core/OrvErrorDomain.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNotificationCenter.h"
#include "core/TovraVersion.h"
#include "log/TLog.h"

#include <QFileInfo>
#include <QTimer>

using namespace WorkspaceFileFormat;

TovraVersion Workspace::requiredMinimumVersion() const
{
    // Starts from the base build and rises only on a strictly higher one, so the first cue with
    // the highest build gives the type. With a base of 100 and two cues that need 120, the earlier
    // one is named. If no cue exceeds the base, no type is attached.
    std::int64_t build = baseMinimumBuildNumber;
    QString type;
    if (m_cueListsCue) {
        for (const CuePtr& cue : m_cueListsCue->flattenedCues()) {
            if (cue->minimumBuildNumber() > build) {
                build = cue->minimumBuildNumber();
                type = cue->type();
            }
        }
    }
    TovraVersion version = TovraVersion::withBuildNumber(build);
    if (!type.isEmpty()) {
        version.setUserInfo(QVariantMap{{QStringLiteral("cueType"), type}});
    }
    return version;
}

QVariantMap Workspace::workspaceState()
{
    const TovraVersion& running = TovraVersion::currentVersion();
    // Building the state also changes the workspace: its origin becomes the running build.
    m_originBuildNumber = running.buildNumber();
    QVariantMap state;
    state.insert(buildNumberKey, QVariant::fromValue<qint64>(running.buildNumber()));
    const QString version = running.versionString();
    // Only a null string is left out. An empty one that is not null would still be written.
    if (!version.isNull()) {
        state.insert(shortVersionStringKey, version);
    }
    if (!m_uniqueID.isNull()) {
        state.insert(uniqueIDKey, m_uniqueID);
    }
    state.insert(highlightRelatedCuesKey, m_highlightRelatedCues);
    state.insert(workspaceNameKey, m_workspaceName.isEmpty() ? displayName() : m_workspaceName);
    state.insert(totalCuesKey, QVariant::fromValue<quint64>(m_cueListsCue ? m_cueListsCue->deepCountOfCues() : 0));
    // The current list is held weakly, so a list that has gone simply leaves the key out of the
    // file.
    if (const auto current = m_currentCueList.lock()) {
        state.insert(selectedCueListIDKey, current->uniqueID());
    }
    orvArchiveClassName<TovraVersion>();
    state.insert(requireMinimumVersionKey, QVariant::fromValue(requiredMinimumVersion()));

    // The nested archive of the cue tree. Classes that kept the names of earlier versions
    // register those names for every archive themselves.
    OrvKeyedArchiver cueArchiver;
    // The key is written even when there is no root cue, with an archive of a null object.
    state.insert(cueListsKey, cueArchiver.finishEncoding(QVariant::fromValue(OrvCodingPtr(m_cueListsCue))));

    // The live window state wins. Without a window, the state kept from earlier is passed on, so
    // that saving a headless show does not lose it.
    if (m_controller) {
        state.insert(controllerKey, m_controller->state());
    } else if (m_savedControllerState) {
        state.insert(controllerKey, *m_savedControllerState);
    }
    // Without a window the settings read from the file are written back as they were.
    if (!m_controller && m_savedSettingsState) {
        // Bound panes are the exception: their live state replaces the saved entry, or their edits
        // would be missing from the file.
        state.insert(settingsKey, m_settings.withBoundPaneStates(*m_savedSettingsState));
    } else if (m_controller || !m_settings.state().isEmpty()) {
        // With a window the settings are written even when empty. Without one, and with no saved
        // settings, they are written only if they hold something.
        state.insert(settingsKey, m_settings.state());
    }
    return state;
}

QByteArray Workspace::dataWithWorkspaceState(OrvError* error)
{
    const QVariantMap state = workspaceState();
    const QByteArray data = archivedDictionaryInKeyOrder(state, outerKeyOrder());
    if (data.isEmpty() && error) {
        *error = OrvErrorDomain::errorWithErrorCode(
            OrvKeyedUnarchiver::CorruptArchive,
            {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("The workspace could not be archived.")}});
    }
    return data;
}

QByteArray Workspace::dataOfType(const QString& type, OrvError* error)
{
    // Posted before the state is built, so that paths updated by observers are the ones archived.
    // A workspace without a folder has no base to be relative to and skips this.
    const QString folder = basePath();
    if (!folder.isEmpty()) {
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateRelativePaths"), this,
                                                    {{QStringLiteral("basePath"), folder}});
    }
    if (m_controller) {
        const QString name = !m_workspaceName.isEmpty() ? m_workspaceName : displayName();
        m_controller->startSavingProgress(static_cast<double>(m_cueListsCue ? m_cueListsCue->deepCountOfCues() : 0),
                                          name.isEmpty() ? QStringLiteral("Saving…") : QStringLiteral("Saving %1…").arg(name));
    }
    OrvError failure;
    QByteArray data;
    {
        // The scope ends with the encoding, so the value no longer applies when the alert below is
        // shown.
        OrvScopedEnvironmentValue saving(QStringLiteral("saving_to_disk"), true);
        data = dataWithWorkspaceState(&failure);
    }
    if (m_controller) {
        WorkspaceController* controller = m_controller;
        // The workspace, or its window, may be gone by the time this runs.
        QTimer::singleShot(0, [this, controller, alive = std::weak_ptr<int>(m_lifetimeToken)] {
            // The token is checked first because reading m_controller needs a living workspace.
            // Comparing the pointers then shows that the window is still the same one before it is
            // used.
            if (alive.lock() && m_controller == controller) {
                controller->finishSavingProgress();
            }
        });
    }
    // The end of the progress display is already queued here, so it is reached on failure as well.
    if (!data.isEmpty()) {
        return data;
    }
    const bool autosave = isBackupType(type);
    const QString word = autosave ? QStringLiteral("autosave") : QStringLiteral("save");
    TLog::error(QStringLiteral("%1 error: %2").arg(word, failure.description()));
    const QString reason = failure.description().isEmpty()
                               ? QStringLiteral("Tovra unable to encode workspace data.\n\nUnknown failure reason.")
                               : failure.description();
    m_host->reportException(WorkspaceException(QStringLiteral("TovraWorkspaceEncodingError"), reason));
    const int choice = m_host->runAlert(
        {OrvAlertRequest::Warning, QStringLiteral("Could not %1 workspace").arg(word),
         QStringLiteral("Tovra encountered an error while %1.\n\nClick the Send Report button below to send information about "
                        "this problem to Tovra Support at Orvane and get help.\n\nIf you leave your workspace open, we may be "
                        "able to help you prevent the loss of work you've done since your last save. You can also write to "
                        "support@orvane.example.")
             .arg(autosave ? QStringLiteral("performing an automatic save") : QStringLiteral("saving")),
         {QStringLiteral("Send Report"), QStringLiteral("Don't Send Report")}});
    // The choice is the index of the button, so 0 is Send Report.
    if (choice == 0) {
        m_host->reportUncaughtExceptionsSoon();
    }
    if (error) {
        *error = failure;
    }
    return {};
}

bool Workspace::writeToURL(const QString& path, const QString& type, OrvError* error)
{
    // A refused call returns before it touches the name or the flag, which belong to the write in
    // progress.
    if (m_currentlySaving) {
        if (error) {
            *error = OrvErrorDomain::errorWithErrorCode(
                100, {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Tovra tried to perform a save and an autosave at the same time")}});
        }
        return false;
    }
    // An autosave goes elsewhere under a name of its own; only a save names the workspace.
    if (!isBackupType(type)) {
        // Only the last extension is dropped, so "Act 1.v2.ext" gives "Act 1.v2". It is set before
        // the write because workspaceState() stores the name.
        m_workspaceName = QFileInfo(path).completeBaseName();
    }
    m_currentlySaving = true;
    const bool written = OrvDocument::writeToURL(path, type, error);
    m_currentlySaving = false;
    return written;
}
