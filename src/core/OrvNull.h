#pragma once

#include <QMetaType>
#include <QVariant>

// The null object: a value that is present and says "nothing" (archived as NSNull).
// Never the same as an invalid QVariant, which means the value is absent.
struct OrvNull {
    bool operator==(const OrvNull&) const { return true; }

    static QVariant value();
    static bool isNull(const QVariant& v);
};
Q_DECLARE_METATYPE(OrvNull)

inline QVariant OrvNull::value() { return QVariant::fromValue(OrvNull{}); }
inline bool OrvNull::isNull(const QVariant& v) { return v.metaType() == QMetaType::fromType<OrvNull>(); }
