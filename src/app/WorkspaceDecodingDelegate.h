#pragma once

#include "core/OrvKeyedUnarchiver.h"

// The decoder delegate of workspace archives: an object of a class this build does not
// have opens as an UnrecognizedObject instead of failing the whole workspace, and the
// audio patches of earlier versions ("AudioPatch") open as audio output patches.
class WorkspaceDecodingDelegate : public OrvKeyedUnarchiverDelegate {
public:
    // The class an unknown archived class decodes as, logged: a cue (its archived chain
    // holds "Cue") as the cue placeholder, any other object as UnrecognizedObject.
    static QString classForUnknownClassName(const QString& className, const QStringList& archivedClasses);

    QString cannotDecodeObjectOfClassName(OrvKeyedUnarchiver& unarchiver, const QString& className,
                                          const QStringList& archivedClasses) override;
};
