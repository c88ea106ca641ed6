#pragma once

#include "core/OrvKeyedUnarchiver.h"

// The decoder delegate of workspace archives: an object of a class this build does not
// have opens as an UnrecognizedObject instead of failing the whole workspace, and the
// audio patches of earlier versions ("AudioPatch") open as audio output patches.
class WorkspaceDecodingDelegate : public OrvKeyedUnarchiverDelegate {
public:
    QString cannotDecodeObjectOfClassName(OrvKeyedUnarchiver& unarchiver, const QString& className,
                                          const QStringList& archivedClasses) override;
};
