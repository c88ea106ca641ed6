#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <stdexcept>

// The names a workspace file is written and recognised by: extensions, document types
// and the keys of the outer archive, in the order they are written.
namespace WorkspaceFileFormat {

inline const QString workspaceExtension = QStringLiteral("tovra5");
inline const QString backupExtension = QStringLiteral("tovra5backup");
inline const QString templateExtension = QStringLiteral("tovra5template");
inline const QString previousWorkspaceExtension = QStringLiteral("tovra4");
inline const QString previousTemplateExtension = QStringLiteral("tovra4template");

// Document types: the application's reverse-domain identifier and a fixed suffix.
QString workspaceType();
QString backupType();
QString previousWorkspaceType();
// The type names the code recognises besides the identifiers.
inline const QString backupTypeName = QStringLiteral("tovra5backup");
inline const QString templateTypeName = QStringLiteral("workspace template");

// The document type of a file, from its extension (in any case); empty when the
// extension is none of a workspace's.
QString typeForPath(const QString& path);
bool isNativeType(const QString& type);
// True for the backup type identifier and for its type name.
bool isBackupType(const QString& type);

// The outer archive's keys, in the order they are set.
inline const QString buildNumberKey = QStringLiteral("TovraBuildNumber");
inline const QString shortVersionStringKey = QStringLiteral("TovraShortVersionString");
inline const QString uniqueIDKey = QStringLiteral("uniqueID");
inline const QString highlightRelatedCuesKey = QStringLiteral("highlightRelatedCues");
inline const QString workspaceNameKey = QStringLiteral("workspaceName");
inline const QString totalCuesKey = QStringLiteral("totalCues");
inline const QString selectedCueListIDKey = QStringLiteral("selectedCueListID");
inline const QString requireMinimumVersionKey = QStringLiteral("TovraRequireMinimumVersion");
inline const QString cueListsKey = QStringLiteral("cueLists");
inline const QString controllerKey = QStringLiteral("controller");
inline const QString settingsKey = QStringLiteral("settings");
// Read only: the cue templates of files of the previous major version.
inline const QString legacyCueTemplatesKey = QStringLiteral("cueTemplates");

const QStringList& outerKeyOrder();

// The first build of this major version that every cue type of this program reads.
constexpr long long baseMinimumBuildNumber = 5500;

// Archives a dictionary as the root of a keyed archive whose dictionary keys stand in
// the given order (keys not named follow in the map's order). Empty data on failure.
QByteArray archivedDictionaryInKeyOrder(const QVariantMap& dictionary, const QStringList& order);

}  // namespace WorkspaceFileFormat

// A named failure of opening or saving a workspace: the name is the system's
// ("TovraBuildNumber", "TovraRequireMinimumVersion", "TovraErrorDecoding",
// "TovraWorkspaceEncodingError"), the reason is shown to the user.
class WorkspaceException : public std::runtime_error {
public:
    WorkspaceException(QString name, QString reason, QVariantMap userInfo = {})
        : std::runtime_error((name + QStringLiteral(": ") + reason).toStdString()),
          m_name(std::move(name)),
          m_reason(std::move(reason)),
          m_userInfo(std::move(userInfo))
    {
    }
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const QVariantMap& userInfo() const { return m_userInfo; }

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
};
