#pragma once

#include "core/OrvError.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

// The one way stored or received keyed archives are decoded: workspace files, pasteboard
// data, settings and collaboration messages all come through here, so the decoding
// policy (secure coding against an explicit allow-list, class substitutions, the
// delegate for classes this build lacks, and the logging of failures) is the same
// everywhere.
class OrvNSKeyedUnarchiver {
public:
    // Decodes the root object. On failure logs the reason, sets the error (when given)
    // and answers what was decoded, which is none or partial: callers that must not go on
    // test the error. `classSubstitutions` maps an archived class name to the class that
    // decodes it, for this call only. The delegate is not owned.
    static QVariant unarchiveObjectFromData(const QByteArray& data, bool securely, const QSet<QString>& classes,
                                            const QHash<QString, QString>& classSubstitutions,
                                            OrvKeyedUnarchiverDelegate* delegate, OrvError* error);
    static QVariant unarchiveObjectFromData(const QByteArray& data, bool securely, const QSet<QString>& classes,
                                            OrvKeyedUnarchiverDelegate* delegate, OrvError* error)
    {
        return unarchiveObjectFromData(data, securely, classes, {}, delegate, error);
    }
    static QVariant unarchiveObjectFromData(const QByteArray& data, const QSet<QString>& classes,
                                            OrvKeyedUnarchiverDelegate* delegate, OrvError* error)
    {
        return unarchiveObjectFromData(data, true, classes, {}, delegate, error);
    }
    static QVariant unarchiveObjectFromData(const QByteArray& data, const QSet<QString>& classes, OrvError* error)
    {
        return unarchiveObjectFromData(data, true, classes, {}, nullptr, error);
    }
};
