#pragma once

#include <QHash>
#include <QString>

#include <memory>

// One remote OSC client known to the remote-control server. Holds what access
// decisions read of it: the passcode it last connected with in each workspace.
class TovraClientRecord {
public:
    // The empty text when the client never connected to that workspace with a passcode.
    QString passcodeForWorkspaceID(const QString& workspaceID) const { return m_passcodes.value(workspaceID, QString(QLatin1String(""))); }
    void setPasscodeForWorkspaceID(const QString& passcode, const QString& workspaceID) { m_passcodes.insert(workspaceID, passcode); }

private:
    QHash<QString, QString> m_passcodes;
};

using TovraClientRecordPtr = std::shared_ptr<TovraClientRecord>;
