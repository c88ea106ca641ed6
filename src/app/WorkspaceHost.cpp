#include "app/WorkspaceHost.h"

#include <QStandardPaths>

QString WorkspaceHost::autosaveDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Autosave Information");
}

WorkspaceHost& WorkspaceHost::defaultHost()
{
    static WorkspaceHost host;
    return host;
}
