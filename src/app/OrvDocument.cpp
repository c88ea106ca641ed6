/*
 * Carries a document's changes through to disk, by request or on a delay. A change reported to
 * updateChangeCount sets a due time, autosaveIfDue compares it with the clock, and autosaves and
 * explicit saves alike go through saveToURL. That picks the target, gets the bytes through
 * writeToURL and dataOfType, and updates the recorded paths only after the write succeeds. The
 * completion is called once on either outcome, before saveToURL returns.
 */
#include "app/OrvDocument.h"

#include "app/OrvSafeFileWriter.h"
#include "app/WorkspaceFileFormat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

OrvDocument::OrvDocument()
    : m_autosaveToken(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)),
      m_clock([] {
          // One timer serves every document, so times from different documents can be compared; it
          // starts at the first reading, which is therefore close to zero.
          static QElapsedTimer timer = [] {
              QElapsedTimer started;
              started.start();
              return started;
          }();
          return static_cast<double>(timer.nsecsElapsed()) / 1e9;
      })
{
}

QString OrvDocument::displayName() const
{
    if (!m_fileURL.isEmpty()) {
        return QFileInfo(m_fileURL).fileName();
    }
    if (!m_displayName.isEmpty()) {
        return m_displayName;
    }
    return defaultDraftName();
}

bool OrvDocument::writeToURL(const QString& path, const QString& type, OrvError* error)
{
    OrvError failure;
    const QByteArray data = dataOfType(type, &failure);
    if (data.isEmpty()) {
        if (error) {
            *error = failure;
        }
        return false;
    }
    return OrvSafeFileWriter::writeFile(path, data, error, m_keepPreviousAs);
}

QString OrvDocument::autosavePath() const
{
    // Only the last extension goes: "Tour.v2.show" gives the stem "Tour.v2", while a name such as
    // ".show" leaves nothing and falls back to the draft name.
    QString stem = QFileInfo(displayName()).completeBaseName();
    if (stem.isEmpty()) {
        stem = defaultDraftName();
    }
    return QDir(autosaveDirectory()).filePath(QStringLiteral("%1 (Autosaved %2).%3").arg(stem, m_autosaveToken, WorkspaceFileFormat::backupExtension));
}

void OrvDocument::saveToURL(const QString& path, const QString& type, int operation, const SaveCompletion& completion)
{
    QString target = path;
    if (isAutosave(operation)) {
        target = autosavePath();
        QDir().mkpath(QFileInfo(target).absolutePath());
    }
    // The previous file is kept aside, as it was, once the new one is written (the writer
    // keeps nothing when the write fails).
    QString kept;
    m_backupFileURL.clear();
    if (operation == SaveOperationSave && keepBackupFile() && QFileInfo(target).isFile()) {
        const QFileInfo info(target);
        kept = info.absoluteDir().filePath(QStringLiteral(".%1 (previous).%2").arg(info.completeBaseName(), WorkspaceFileFormat::backupExtension));
    }
    OrvError error;
    // writeToURL has no parameter for the kept path, so it travels in this member; clearing it
    // straight after stops a later direct write from keeping a file.
    m_keepPreviousAs = kept;
    const bool written = writeToURL(target, type, &error);
    m_keepPreviousAs.clear();
    if (!written) {
        completion(error);
        return;
    }
    if (!QFileInfo(kept).isFile()) {
        kept.clear();
    }
    m_backupFileURL = kept;
    if (isAutosave(operation)) {
        m_autosavedContentsFileURL = target;
    } else if (operation != SaveOperationSaveTo) {
        setFileURL(target);
        setFileType(type);
    }
    m_unautosavedChanges = false;
    completion(std::nullopt);
}

void OrvDocument::updateChangeCount(int kind)
{
    if (kind == ChangeCleared) {
        m_unautosavedChanges = false;
        m_autosaveDue.reset();
        return;
    }
    m_unautosavedChanges = true;
    scheduleAutosaving();
}

void OrvDocument::scheduleAutosaving()
{
    // With the default delay of 30 seconds, changes at 0 and 20 seconds give one autosave due at
    // 30, so steady editing cannot postpone it.
    if (!m_autosaveDue) {
        m_autosaveDue = now() + m_autosaveDelay;
    }
}

void OrvDocument::autosaveIfDue()
{
    if (!m_autosaveDue || now() < *m_autosaveDue) {
        return;
    }
    // Cleared before the save starts, so a failed autosave is not retried until something
    // schedules another.
    m_autosaveDue.reset();
    autosaveWithImplicitCancellability(true, [](const std::optional<OrvError>&) {});
}

void OrvDocument::autosaveWithImplicitCancellability(bool, const SaveCompletion& completion)
{
    saveToURL(autosavePath(), autosavingFileType(), SaveOperationAutosaveElsewhere, completion);
}
