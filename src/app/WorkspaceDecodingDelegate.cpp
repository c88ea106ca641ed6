#include "app/WorkspaceDecodingDelegate.h"

#include "app/UnrecognizedObject.h"
#include "log/TLog.h"

QString WorkspaceDecodingDelegate::cannotDecodeObjectOfClassName(OrvKeyedUnarchiver&, const QString& className, const QStringList&)
{
    TLog::error(QStringLiteral("Error: Cannot decode object of class name: %1").arg(className));
    if (className == QLatin1String("AudioPatch")) {
        return QStringLiteral("AudioOutputPatch");
    }
    return orvArchiveClassName<UnrecognizedObject>();
}
