#pragma once

#include "core/ArchiveForgery.h"

#include <QByteArray>

// Archives that a well-behaved peer would never send, for the decoders of state
// archives. A forged object is archived under a name of the same length as the class it
// impersonates ("X" in place of the first letter) and the name is then patched in the
// archive bytes, since the state decoders make their own unarchivers.
namespace tovratest {

template <int N>
struct ForgedState {
    QList<ForgedField> fields;
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const { ForgedObject<0>{fields}.encodeWithCoder(coder); }
    static std::optional<ForgedState> initWithCoder(OrvKeyedUnarchiver&) { return std::nullopt; }
};

template <>
inline QString ForgedState<0>::archiveClassName() { return QStringLiteral("XtateTransaction"); }
template <>
inline QString ForgedState<1>::archiveClassName() { return QStringLiteral("XtateChange"); }
template <>
inline QString ForgedState<2>::archiveClassName() { return QStringLiteral("XtateCollection"); }
template <>
inline QString ForgedState<3>::archiveClassName() { return QStringLiteral("XbjectProxy"); }

template <int N>
QVariant forgedState(const QList<ForgedField>& fields)
{
    orvArchiveClassName<ForgedState<N>>();
    return QVariant::fromValue(ForgedState<N>{fields});
}

inline QByteArray forgedStateArchive(const QVariant& root)
{
    QByteArray data = OrvKeyedArchiver::archivedData(root);
    data.replace("XtateTransaction", "StateTransaction");
    data.replace("XtateChange", "StateChange");
    data.replace("XtateCollection", "StateCollection");
    data.replace("XbjectProxy", "ObjectProxy");
    return data;
}

}  // namespace tovratest

Q_DECLARE_METATYPE(tovratest::ForgedState<0>)
Q_DECLARE_METATYPE(tovratest::ForgedState<1>)
Q_DECLARE_METATYPE(tovratest::ForgedState<2>)
Q_DECLARE_METATYPE(tovratest::ForgedState<3>)
