/*
 * Picks a substitute for an unknown archived class by testing the renamed patch first, then cues,
 * then everything else; the delegate's override only forwards to the static method, which needs no
 * unarchiver.
 */
#include "app/WorkspaceDecodingDelegate.h"

#include "app/UnrecognizedObject.h"
#include "cues/UnrecognizedCue.h"
#include "log/TLog.h"

QString WorkspaceDecodingDelegate::classForUnknownClassName(const QString& className, const QStringList& archivedClasses)
{
    TLog::error(QStringLiteral("Error: Cannot decode object of class name: %1").arg(className));
    // The rename applies only while the newer class is registered; otherwise the patch falls
    // through to the tests below. The error is logged in either case.
    if (className == QLatin1String("AudioPatch") && OrvArchiveRegistry::classNamed(QStringLiteral("AudioOutputPatch"))) {
        return QStringLiteral("AudioOutputPatch");
    }
    // A cue stands in its list; anything else is the dictionary placeholder.
    if (archivedClasses.contains(QLatin1String("Cue"))) {
        return Cue::cueClassName<UnrecognizedCue>();
    }
    return orvArchiveClassName<UnrecognizedObject>();
}

QString WorkspaceDecodingDelegate::cannotDecodeObjectOfClassName(OrvKeyedUnarchiver&, const QString& className,
                                                                 const QStringList& archivedClasses)
{
    return classForUnknownClassName(className, archivedClasses);
}
