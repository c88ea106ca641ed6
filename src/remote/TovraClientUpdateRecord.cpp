#include "remote/TovraClientUpdateRecord.h"

#include <QDebug>
#include <QHash>

OrvOSCMessagePtr TovraClientUpdateRecord::message() const
{
    if (m_workspaceID.isEmpty()) {
        return nullptr;
    }
    QString address;
    switch (m_type) {
    case TovraClientUpdateType::None:
        return nullptr;
    case TovraClientUpdateType::Workspace:
        address = m_key.isEmpty() ? QStringLiteral("/update/workspace/%1").arg(m_workspaceID)
                                  : QStringLiteral("/update/workspace/%1/%2").arg(m_workspaceID, m_key);
        break;
    case TovraClientUpdateType::Cue:
        address = QStringLiteral("/update/workspace/%1/cue_id/%2").arg(m_workspaceID, m_key);
        break;
    case TovraClientUpdateType::PlaybackPosition:
        address = QStringLiteral("/update/workspace/%1/cueList/%2/playbackPosition").arg(m_workspaceID, m_key);
        break;
    case TovraClientUpdateType::AudioMap:
        address = QStringLiteral("/update/workspace/%1/settings/%2/mapID").arg(m_workspaceID, m_key);
        break;
    case TovraClientUpdateType::Settings:
        address = QStringLiteral("/update/workspace/%1/settings/%2").arg(m_workspaceID, m_key);
        break;
    }
    if (m_key.isEmpty() && m_type != TovraClientUpdateType::Workspace) {
        return nullptr;
    }
    return OrvOSCMessage::messageWithAddressPattern(address, m_arguments);
}

bool TovraClientUpdateRecord::operator==(const TovraClientUpdateRecord& other) const
{
    if (m_type != other.m_type || m_workspaceID != other.m_workspaceID || m_key != other.m_key || m_arguments.size() != other.m_arguments.size()) {
        return false;
    }
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        if (!OrvOSCMessage::argumentsEqual(m_arguments[i], other.m_arguments[i])) {
            return false;
        }
    }
    return true;
}

std::size_t qHash(const TovraClientUpdateRecord& record, std::size_t seed)
{
    // Arguments count by number only: equal lists always hash alike, and they are rare.
    return (static_cast<std::size_t>(record.type()) ^ qHash(record.workspaceID()) ^ qHash(record.key()) ^
            static_cast<std::size_t>(record.arguments().size())) ^
           seed;
}

QString TovraClientUpdateRecord::nameForType(TovraClientUpdateType type)
{
    switch (type) {
    case TovraClientUpdateType::None:
        return QStringLiteral("none");
    case TovraClientUpdateType::Workspace:
        return QStringLiteral("workspace");
    case TovraClientUpdateType::Cue:
        return QStringLiteral("cue");
    case TovraClientUpdateType::PlaybackPosition:
        return QStringLiteral("playback position");
    case TovraClientUpdateType::AudioMap:
        return QStringLiteral("audio map");
    case TovraClientUpdateType::Settings:
        return QStringLiteral("settings");
    }
    return QStringLiteral("none");
}

QString TovraClientUpdateRecord::description() const
{
    QString arguments;
    QDebug(&arguments).nospace() << m_arguments;
    return QStringLiteral("<TovraClientUpdateRecord (%1) - workspaceID: %2, key: %3\narguments: %4>")
        .arg(nameForType(m_type), m_workspaceID, m_key, arguments);
}
