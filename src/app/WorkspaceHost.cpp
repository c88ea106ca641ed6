/*
 * Gives the host its autosave folder, one shared instance, and an exception report that runs a
 * second later.
 */
#include "app/WorkspaceHost.h"

#include <QStandardPaths>
#include <QTimer>

QString WorkspaceHost::autosaveDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Autosave Information");
}

WorkspaceHost& WorkspaceHost::defaultHost()
{
    static WorkspaceHost host;
    return host;
}

void WorkspaceHost::reportUncaughtExceptionsSoon()
{
    // A weak copy lets the timer notice a destroyed host without keeping the token alive.
    const std::weak_ptr<int> alive = m_lifetime;
    QTimer::singleShot(1000, [this, alive] {
        if (!alive.expired()) {
            reportUncaughtExceptions();
        }
    });
}
