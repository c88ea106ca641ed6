/*
 * Supplies the default alert, which goes to the error log, and the one process-wide preflight
 * object.
 */
#include "remote/TovraServerHost.h"

#include "log/TLog.h"

void TovraServerHost::displayAlert(const QString& message, const QString& informativeText)
{
    TLog::error(QStringLiteral("%1: %2").arg(message, informativeText));
}

NetworkPreflight& NetworkPreflight::sharedPreflight()
{
    static NetworkPreflight preflight;
    return preflight;
}
