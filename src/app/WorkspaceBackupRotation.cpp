/*
 * Thins out a workspace's backups by the dates in their file names. The plan first turns names
 * into a sorted date map, then runs a day, an hour and a recent pass that move dates between a
 * kept and a deleted list. Rotation feeds it a folder listing, logs its errors and removes the
 * names it chose.
 */
#include "app/WorkspaceBackupRotation.h"

#include "app/WorkspaceFileFormat.h"
#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSet>

#include <algorithm>

WorkspaceBackupRotation::Plan WorkspaceBackupRotation::plan(const QStringList& fileNames, const QString& stem, const QDateTime& now)
{
    Plan result;
    QMap<QDateTime, QString> byDate;
    const QString marker = QStringLiteral(" (Backup ");
    for (const QString& name : fileNames) {
        // The prefix alone is not enough. With the stem "Show", the file "Show 2 (Backup ...)"
        // passes here, but the marker test below skips it without an error.
        if (!name.startsWith(stem)) {
            result.errors << QStringLiteral("Error rotating backups: backup %1 does not match this workspace").arg(name);
            continue;
        }
        QStringView rest = QStringView(name).mid(stem.size());
        if (!rest.startsWith(marker)) {
            continue;  // a "Before v" backup, kept for good
        }
        rest = rest.mid(marker.size());
        const qsizetype close = rest.indexOf(QLatin1Char(')'));
        if (close < 0) {
            result.errors << QStringLiteral("Error rotating backups: failed to find ) at the end of date string in %1").arg(name);
            continue;
        }
        const QString dateText = rest.left(close).toString();
        // The bracket stays in the remainder, so the next test can check it together with the dot,
        // and dropping two characters leaves just the extension.
        rest = rest.mid(close);
        if (!rest.startsWith(QLatin1String(")."))) {
            result.errors << QStringLiteral("Error rotating backups: failed to find extension in %1").arg(name);
            continue;
        }
        if (rest.mid(2) != WorkspaceFileFormat::backupExtension) {
            result.errors << QStringLiteral("Error rotating backups: found wrong file extension in %1").arg(name);
            continue;
        }
        // The C locale keeps parsing independent of the user's language. "2024-03-05_1407" becomes
        // 14:07 on 5 March 2024.
        const QDateTime date = QLocale::c().toDateTime(dateText, QStringLiteral("yyyy-MM-dd_HHmm"));
        if (!date.isValid()) {
            result.errors << QStringLiteral("Error rotating backups: failed to parse date in %1").arg(name);
            continue;
        }
        if (byDate.contains(date)) {
            result.errors << QStringLiteral("Error rotating backups: multiple backups found with date %1: %2 and %3")
                                 .arg(dateText, byDate.value(date), name);
            // Returned before any date is sorted out, so an abandoned plan has no names to delete.
            result.abandoned = true;
            return result;
        }
        byDate.insert(date, name);
    }

    const QList<QDateTime> dates = byDate.keys();  // ascending
    QList<QDateTime> kept;
    QList<QDateTime> deleted;
    // This helper and the next remove a date from one list before adding it to the other, so no
    // date is ever in both. A later pass can therefore rescue a date that an earlier one gave up.
    auto moveToDeleted = [&](const QDateTime& date) {
        kept.removeAll(date);
        if (!deleted.contains(date)) {
            deleted.append(date);
        }
    };
    auto keep = [&](const QDateTime& date) {
        deleted.removeAll(date);
        if (!kept.contains(date)) {
            kept.append(date);
        }
    };

    // Dates come oldest first, so each newer backup of a day pushes out the one before it. With
    // backups at 11:10, 11:40 and 11:50 today, only 11:50 is kept after this pass.
    QMap<QString, QDateTime> days;
    for (const QDateTime& date : dates) {
        const QString key = date.toString(QStringLiteral("yyyy-MM-dd"));
        if (days.contains(key)) {
            moveToDeleted(days.value(key));
        }
        days.insert(key, date);
        keep(date);
    }
    const QDateTime dayAgo = now.addSecs(-86400);
    // Works only on backups the day pass gave up, and brings back the newest of each hour. At
    // 12:00 in the same example, 11:40 returns and 11:10 stays deleted.
    QMap<QString, QDateTime> hours;
    for (const QDateTime& date : dates) {
        if (kept.contains(date) || date < dayAgo) {
            continue;
        }
        const QString key = date.toString(QStringLiteral("yyyy-MM-dd_HH"));
        if (hours.contains(key)) {
            moveToDeleted(hours.value(key));
        }
        hours.insert(key, date);
        keep(date);
    }
    const QDateTime hourAgo = now.addSecs(-3600);
    int recent = 0;
    // Goes newest first so the limited places go to the latest backups. In the example 11:10 is
    // later than 11:00, takes the first place and nothing is deleted. The first unkept backup an
    // hour old or more ends the loop, since all that follow are older.
    for (auto it = dates.crbegin(); it != dates.crend(); ++it) {
        if (kept.contains(*it)) {
            continue;
        }
        if (*it <= hourAgo) {
            break;
        }
        if (recent < recentBackupsKept) {
            ++recent;
            keep(*it);
        } else if (!deleted.contains(*it)) {
            deleted.append(*it);
        }
    }
    for (const QDateTime& date : deleted) {
        result.deleteNames << byDate.value(date);
    }
    return result;
}

WorkspaceBackupRotation::Plan WorkspaceBackupRotation::rotate(const QString& folder, const QString& stem, const QDateTime& now)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        TLog::error(QStringLiteral("Error: unable to read directory contents of %1 when rotating backups: %2").arg(folder, QStringLiteral("no such folder")));
        // The caller gets an empty plan; this error is only logged.
        return {};
    }
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    Plan result = plan(names, stem, now);
    for (const QString& error : std::as_const(result.errors)) {
        TLog::error(error);
    }
    for (const QString& name : std::as_const(result.deleteNames)) {
        const QString path = dir.filePath(name);
        if (QFile::remove(path)) {
            if (OrvEnvironment::logLevel() > 1) {
                TLog::log(QStringLiteral("Backup rotation deleting old backup: %1").arg(path));
            }
        } else {
            // A failed removal does not stop the others. It is added after the planning errors
            // were logged, so none is logged twice.
            const QString error = QStringLiteral("Error deleting old backup %1: %2").arg(path, QStringLiteral("could not remove the file"));
            TLog::error(error);
            result.errors << error;
        }
    }
    return result;
}
