// The exception store, the answers the feedback reporter asks of the application, and
// the updater's questions.

#include "app/Tovra.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace {
// Posted when the store of exceptions grows, is cleared or loses uploaded entries, each time after
// the mutex is released.
const QString warningsDidChange = QStringLiteral("TovraWarningsDidChangeNotification");

// Without an application object there is no thread to compare with, so the caller counts as the
// main thread and reportException() never queues a call to a null receiver.
bool onMainThread()
{
    return QCoreApplication::instance() == nullptr || QThread::currentThread() == QCoreApplication::instance()->thread();
}
}  // namespace

void Tovra::reportException(const WorkspaceException& exception)
{
    reportException(std::make_shared<const WorkspaceException>(exception));
}

// Stores on the main thread whatever thread reports. A null pointer is ignored. Another thread
// waits until the main thread has stored the exception, so it must not hold a lock the main thread
// may need in the meantime.
void Tovra::reportException(const TovraExceptionPtr& exception)
{
    if (!exception) {
        return;
    }
    // A blocking queued call to the thread that makes it would deadlock, so the main thread has to
    // store directly.
    if (!onMainThread()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, exception] { storeException(exception); },
                                  Qt::BlockingQueuedConnection);
        return;
    }
    storeException(exception);
}

// Logs every exception but keeps no more than the maximum. With a limit of 3, the third finds
// before at 2, is stored and adds the note that the limit is reached; the fourth finds 3 and is
// only logged, with no notification.
void Tovra::storeException(const TovraExceptionPtr& exception)
{
    qsizetype before = 0;
    {
        // The lock covers only the count and the append. An observer of the notification may call
        // uncaughtExceptions(), which takes the same mutex.
        std::lock_guard lock(m_exceptionsMutex);
        before = m_uncaughtExceptions.size();
        if (before < maximumStoredExceptions) {
            m_uncaughtExceptions.append(exception);
        }
    }
    TLog::error(QStringLiteral("Exception %1: %2").arg(exception->name(), exception->reason()));
    if (before >= maximumStoredExceptions) {
        return;
    }
    OrvNotificationCenter::defaultCenter().post(warningsDidChange);
    QString text = QStringLiteral("Saved exception for bug reporting on close.");
    if (before + 1 == maximumStoredExceptions) {
        text += QStringLiteral(" Logged only, saved report limit reached (%1).").arg(maximumStoredExceptions);
    }
    TLog::log(text);
}

// The caller gets its own list and can walk it without the lock; the exceptions themselves are
// shared, not copied.
QList<TovraExceptionPtr> Tovra::uncaughtExceptions() const
{
    std::lock_guard lock(m_exceptionsMutex);
    return m_uncaughtExceptions;
}

void Tovra::clearUncaughtExceptions()
{
    {
        std::lock_guard lock(m_exceptionsMutex);
        m_uncaughtExceptions.clear();
    }
    OrvNotificationCenter::defaultCenter().post(warningsDidChange);
}

// Sending does not empty the store. Entries leave it through feedbackReportDidUploadExceptions()
// or clearUncaughtExceptions().
void Tovra::reportUncaughtExceptions()
{
    m_services->reportExceptions(uncaughtExceptions());
}

// Expects the pointers that uncaughtExceptions() gave out, since a fresh copy of an exception
// matches nothing. Exceptions stored while the upload ran are kept.
void Tovra::feedbackReportDidUploadExceptions(const QList<TovraExceptionPtr>& exceptions)
{
    {
        std::lock_guard lock(m_exceptionsMutex);
        // By identity: an equal exception that was not uploaded stays.
        for (const TovraExceptionPtr& uploaded : exceptions) {
            m_uncaughtExceptions.removeIf([&](const TovraExceptionPtr& held) { return held.get() == uploaded.get(); });
        }
    }
    OrvNotificationCenter::defaultCenter().post(warningsDidChange);
}

bool Tovra::crashReporterFoundCrashes()
{
    // Tests whether an answer is held, not what it is, so a false answer is kept too and the
    // service is not asked again.
    if (!m_crashReporterFoundCrashes) {
        m_crashReporterFoundCrashes = m_services->checkForCrashWithoutUpdatingCheckDate();
    }
    return *m_crashReporterFoundCrashes;
}

QVariantMap Tovra::customParametersForFeedbackReport() const
{
    // An empty value is sent as "[none]", which keeps the field present in the report.
    const auto orNone = [](const QString& value) { return value.isEmpty() ? QStringLiteral("[none]") : value; };
    QVariantList workspaces;
    // Of each open workspace only the identifier and the number of cues go into the report, not
    // the cues.
    for (const auto& document : m_documentController.documents()) {
        workspaces.append(QVariantMap{{QStringLiteral("uniqueID"), document->uniqueID()},
                                      {QStringLiteral("cueCount"), static_cast<qlonglong>(document->flattenedCues().size())}});
    }
    return {
        {QStringLiteral("MachineID"), orNone(OrvEnvironment::machineID())},
        {QStringLiteral("ComputerSerial"), orNone(OrvEnvironment::computerSerial())},
        {QStringLiteral("ComputerName"), orNone(OrvEnvironment::computerName())},
        {QStringLiteral("ComputerModel"), orNone(OrvEnvironment::computerModel())},
        {QStringLiteral("ComputerType"), QStringLiteral("Linux")},
        {QStringLiteral("Metadata"), QVariantMap{{QStringLiteral("Workspaces"), workspaces}}},
    };
}

// Works on its own copy, so the caller's map is unchanged. An entry goes when its value is a byte
// array, whatever its key, or when its key matches a whole name, a prefix, or a prefix and suffix
// together.
QVariantMap Tovra::anonymizePreferencesForFeedbackReport(QVariantMap preferences)
{
    static const QStringList prefixes{
        QStringLiteral("NSColorPanel"), QStringLiteral("NSColorPicker"), QStringLiteral("NSFontPanel"),
        QStringLiteral("NSNavPanelExpanded"), QStringLiteral("NSSplitView Subview Frames"), QStringLiteral("NSTableView Columns"),
        QStringLiteral("NSTableView Hidden Columns"), QStringLiteral("NSTableView Sort Ordering"),
        QStringLiteral("NSTableView Supports v2"), QStringLiteral("NSWindow Frame"), QStringLiteral("OSAStandardAdditions"),
    };
    static const QStringList exact{
        QStringLiteral("NSInitialToolTipDelay"), QStringLiteral("NSNavLastUserSetHideExtensionButtonState"),
        QStringLiteral("NSOSPLastRootDirectory"), QStringLiteral("NSNavLastRootDirectory"),
        QStringLiteral("NSToolbar Configuration com.apple.NSColorPanel"), QStringLiteral("OrvOSCEncryptionKeyPair"),
        QStringLiteral("SGTRecentFileSearches"),
    };
    struct Bracket {
        QStringList prefixes;
        QString suffix;
    };
    // For keys with a varying middle part: "CueListWindow-7-Float" matches, while
    // "CueListWindow-7-Width" does not match this rule.
    static const QList<Bracket> brackets{
        {{QStringLiteral("InspectorWindow-"), QStringLiteral("CueInspectorWindow-"), QStringLiteral("CueListWindow-")}, QStringLiteral("-Float")},
        {{QStringLiteral("LogController-")}, QStringLiteral("-SelectedLogs")},
        {{QStringLiteral("StatusController-")}, QStringLiteral("-SelectedIndex")},
    };
    preferences.remove(QStringLiteral("savedDesktopBackgrounds"));
    // The loop header has no increment because erase() already returns the next entry; advancing
    // again would skip one. The key reference is not used after the erase, which would invalidate
    // it.
    for (auto it = preferences.begin(); it != preferences.end();) {
        const QString& key = it.key();
        bool drop = it.value().typeId() == QMetaType::QByteArray || exact.contains(key);
        for (const QString& prefix : prefixes) {
            drop = drop || key.startsWith(prefix);
        }
        for (const Bracket& bracket : brackets) {
            for (const QString& prefix : bracket.prefixes) {
                drop = drop || (key.startsWith(prefix) && key.endsWith(bracket.suffix));
            }
        }
        it = drop ? preferences.erase(it) : std::next(it);
    }
    return preferences;
}

QString Tovra::customizeFeedbackSubheading(const QString& subheading, const QString& type) const
{
    // Exception reports replace the subheading, support reports add to it when a newer version is
    // known, and other types get it back unchanged.
    if (type == QLatin1String("exception")) {
        return QStringLiteral("Tovra has encountered issues while running. Reporting them can help Orvane improve Tovra. Unless you "
                              "choose to below, this data does not include any of your cues or media.");
    }
    if (type == QLatin1String("support") && m_availableUpdateVersion) {
        // The version is filled into the note before the two are joined, so a "%1" in the
        // subheading itself is left alone.
        return subheading + QStringLiteral("\n\nNote: You're running an old version of Tovra. A free update to Tovra %1 is available.")
                                .arg(*m_availableUpdateVersion);
    }
    return subheading;
}

// --- Updates ---------------------------------------------------------------------------------

bool Tovra::updaterMayCheckNow()
{
    // A refusal before the licence is accepted does not set the flag, so the check is still
    // available afterwards.
    if (!m_eulaAccepted || m_hasCheckedForUpdates) {
        return false;
    }
    // Asking uses up the permission: after one true the answer is false until checkForUpdates()
    // clears the flag.
    m_hasCheckedForUpdates = true;
    return true;
}

void Tovra::checkForUpdates()
{
    // Cleared before the probe, so an updater that asks updaterMayCheckNow() during it is not
    // refused for an earlier check.
    m_hasCheckedForUpdates = false;
    m_services->probeForAvailableSoftwareUpdate();
}

void Tovra::updaterDidFindValidUpdate(const QString& displayVersion)
{
    // Stored before the notification, so observers that ask for the support subheading already get
    // the new version.
    m_availableUpdateVersion = displayVersion;
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdaterFoundValidUpdate"), this);
}

void Tovra::updaterDidAbortWithError(const QString& description)
{
    TLog::log(QStringLiteral("Tovra automatic update aborted with error: %1").arg(description));
}

QVariantList Tovra::feedParametersForUpdater(bool sendingSystemProfile) const
{
    if (!sendingSystemProfile) {
        return {};
    }
    return {QVariantMap{{QStringLiteral("key"), QStringLiteral("appVersionString")},
                        {QStringLiteral("value"), m_version},
                        {QStringLiteral("displayKey"), QStringLiteral("App Version Name")},
                        {QStringLiteral("displayValue"), m_version}}};
}

// --- Show mode -------------------------------------------------------------------------------

void Tovra::syncDisableDisruptiveSettings()
{
    // One fully loaded workspace in show mode is enough to restrict the system; those without a
    // controller or still loading do not count.
    bool allowed = true;
    for (const Workspace* workspace : openWorkspacesInOrder()) {
        const WorkspaceController* controller = workspace->controller();
        if (controller && controller->finishedLoading() && controller->inShowMode()) {
            allowed = false;
            break;
        }
    }
    const unsigned current = m_systemSettings->presentationOptions();
    // In full screen (0x400) the Dock bit 0x1 is left as it is; otherwise it is managed with 0x100
    // and 0x20.
    const unsigned managed = (current & 0x400U) != 0 ? 0x120U : 0x121U;
    const bool disableDisruptive = m_settings->value(QStringLiteral("DisableDisruptiveOS"), false).toBool();
    // Only managed bits change. From 0x2, show mode with the setting on gives 0x123, and leaving
    // it gives 0x2 again. With the setting off the managed bits are cleared even in show mode.
    const unsigned wanted = !allowed && disableDisruptive ? (current | managed) : (current & ~managed);
    if (!m_systemSettings->setPresentationOptions(wanted)) {
        TLog::error(QStringLiteral("Invalid NSApplicationPresentationOptions -- if you tried disabling ⌘+Tab and Mission Control, it may "
                                   "still be working"));
    }
    // Acts only on a change, so repeated calls neither begin a second activity nor end one that is
    // not held.
    if (allowed && m_activity) {
        if (OrvEnvironment::logLevel() > 0) {
            TLog::log(QStringLiteral("Deactivating latency critical mode."));
        }
        m_systemSettings->endActivity();
        m_activity = false;
    } else if (!allowed && !m_activity) {
        if (OrvEnvironment::logLevel() > 0) {
            TLog::log(QStringLiteral("Activating latency critical mode."));
        }
        // Keeps whether the request was granted; after a refusal the next call in show mode tries
        // again.
        m_activity = m_systemSettings->beginActivity(QStringLiteral("time-critical audio/video playback and network handling"));
    }
    allowSleep(allowed);
}

// Identifier 0 means no hold, so repeated calls with the same argument do not stack holds.
void Tovra::allowSleep(bool allow)
{
    if (allow && m_displaySleepAssertionID != 0) {
        if (!m_systemSettings->allowDisplaySleep(m_displaySleepAssertionID)) {
            TLog::log(QStringLiteral("Warning: could not re-enable display sleep on idle."));
        } else if (OrvEnvironment::logLevel() > 2) {
            TLog::log(QStringLiteral("Re-enabled display sleep on idle."));
        }
        // Forgotten even if the release was refused, so the next show mode requests a new hold.
        m_displaySleepAssertionID = 0;
    } else if (!allow && m_displaySleepAssertionID == 0) {
        m_displaySleepAssertionID = m_systemSettings->preventDisplaySleep(QStringLiteral("Tovra Sleep Prevention"));
        if (m_displaySleepAssertionID == 0) {
            TLog::log(QStringLiteral("Warning: could not disable display sleep on idle."));
        } else if (OrvEnvironment::logLevel() > 2) {
            TLog::log(QStringLiteral("Requested that the OS prevent display sleep on idle."));
        }
    }
}
