#include "cues/UnrecognizedCue.h"

#include "core/OrvKeyedArchiver.h"

namespace {

const QString uniqueIDKey = QStringLiteral("uniqueID");
const QString numberKey = QStringLiteral("number");
const QString nameKey = QStringLiteral("name");

QString textOf(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

}  // namespace

void UnrecognizedCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    m_archived = OrvArchivedObject::captureCurrentObject(coder);
    if (!m_archived) {
        return;
    }
    // Only what shows the cue in its list; its triggers, waits and action stay in the
    // archive, where nothing of this build acts on them.
    auto text = [this](const QString& key) { return textOf(m_archived->objectForKey(key)); };
    const QString uniqueID = text(uniqueIDKey);
    if (!uniqueID.isEmpty()) {
        setUniqueID(uniqueID);
    }
    setNumber(text(numberKey));
    setName(text(nameKey));
    const QVariant build = m_archived->objectForKey(QStringLiteral("buildNumber"));
    setEncodedByBuildNumber(build.metaType() == QMetaType::fromType<qlonglong>() ? build.toLongLong() : 0);
}

void UnrecognizedCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    if (!m_archived) {
        Cue::encodeWithCoder(coder);
        return;
    }
    // The identity may have changed here (a pasted copy gets a unique ID of its own); the
    // rest is written as it was read.
    OrvArchivedObject written = *m_archived;
    const std::pair<QString, QString> identity[] = {{uniqueIDKey, uniqueID()}, {numberKey, number()}, {nameKey, name()}};
    for (const auto& [key, value] : identity) {
        if (textOf(written.objectForKey(key)) != value) {
            written.setObject(value, key);
        }
    }
    written.encodeWithCoder(coder);
}

QStringList UnrecognizedCue::archivedClassChain() const
{
    return m_archived ? m_archived->classChain() : QStringList();
}

QString UnrecognizedCue::archivedClassName() const
{
    return m_archived ? m_archived->className() : QString();
}

QString UnrecognizedCue::type() const
{
    QString typeName = archivedClassName();
    if (typeName.endsWith(QLatin1String("Cue")) && typeName.size() > 3) {
        typeName.chop(3);
    }
    return typeName.isEmpty() ? Cue::type() : typeName;
}
