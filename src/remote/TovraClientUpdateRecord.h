#pragma once

#include "osc/OrvOSCMessage.h"

#include <QString>
#include <QVariantList>

#include <cstddef>

// What an update message tells a client has changed.
enum class TovraClientUpdateType : unsigned {
    None = 0,
    Workspace = 1,
    Cue = 2,
    PlaybackPosition = 3,
    AudioMap = 4,
    Settings = 5,
};

// One pending update message: no new values, only what changed. A value; equal updates
// take one place in a client's set of pending updates.
class TovraClientUpdateRecord {
public:
    TovraClientUpdateRecord() = default;
    TovraClientUpdateRecord(TovraClientUpdateType type, QString workspaceID, QString key, QVariantList arguments = {})
        : m_type(type), m_workspaceID(std::move(workspaceID)), m_key(std::move(key)), m_arguments(std::move(arguments))
    {
    }

    TovraClientUpdateType type() const { return m_type; }
    const QString& workspaceID() const { return m_workspaceID; }
    const QString& key() const { return m_key; }
    const QVariantList& arguments() const { return m_arguments; }

    // "/update/workspace/ID/..." by type; none for the type none, or without a workspace
    // ID, or without a key where the address needs one.
    OrvOSCMessagePtr message() const;

    bool operator==(const TovraClientUpdateRecord& other) const;
    static QString nameForType(TovraClientUpdateType type);
    QString description() const;

private:
    TovraClientUpdateType m_type = TovraClientUpdateType::None;
    QString m_workspaceID = QString(QLatin1String(""));
    QString m_key = QString(QLatin1String(""));
    QVariantList m_arguments;
};

std::size_t qHash(const TovraClientUpdateRecord& record, std::size_t seed = 0);
