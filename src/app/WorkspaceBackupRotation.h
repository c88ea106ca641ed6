#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Which backups of a workspace to delete: each day keeps its newest backup, each hour of
// the last day its newest, and the last hour up to 20 more. Files whose names are not
// backups of this workspace are never deleted; two backups of the same minute stop the
// rotation. Pure: the caller lists the folder and deletes.
struct WorkspaceBackupRotation {
    static constexpr int recentBackupsKept = 20;

    struct Plan {
        QStringList deleteNames;
        QStringList errors;
        bool abandoned = false;
    };
    static Plan plan(const QStringList& fileNames, const QString& stem, const QDateTime& now);
    // Lists the folder, plans and deletes; answers the plan (errors of deletion added).
    static Plan rotate(const QString& folder, const QString& stem, const QDateTime& now);
};
