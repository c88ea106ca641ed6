#pragma once

#include "app/WorkspaceFileFormat.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

// A modal alert as the document asks for one; the user interface shows it.
struct OrvAlertRequest {
    enum Style { Warning, Critical, Informational };
    Style style = Warning;
    QString message;
    QString informativeText;
    QStringList buttons;
};

// What the workspace document needs of the application around it: alerts, the exception
// reporter, the time, and where autosaves are written before they become backups. The
// application object implements it; tests give a double that answers alerts as told.
class WorkspaceHost {
public:
    virtual ~WorkspaceHost() = default;
    // The index of the button chosen. Without a user interface the last button, which is
    // the one that changes nothing ("Cancel", "Close", "Don't Send Report", "OK").
    virtual int runAlert(const OrvAlertRequest& request) { return static_cast<int>(request.buttons.size()) - 1; }
    virtual void reportException(const WorkspaceException& exception) { (void)exception; }
    virtual void reportUncaughtExceptions() {}
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    // The folder autosaves are written into; the application's data folder by default.
    virtual QString autosaveDirectory() const;
    // The user defaults the save panel remembers its first-save choices in; null for the
    // application's own.
    virtual QSettings* userDefaults() { return nullptr; }

    // The process-wide host used by workspaces that were given none.
    static WorkspaceHost& defaultHost();

    // The report a second from now, when the alert that asked for it has gone; nothing
    // if the host is gone by then.
    void reportUncaughtExceptionsSoon();

private:
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
