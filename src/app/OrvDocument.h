#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The document machinery a workspace plugs into: its file and type, the draft flag, the
// display name, the bookkeeping of changes, when an autosave is due, and the sequence
// of a save (write safely, keep the previous file when asked, remember where autosaves
// went). Main thread only.
class OrvDocument {
public:
    enum SaveOperation : int {
        SaveOperationSave = 0,
        SaveOperationSaveAs = 1,
        SaveOperationSaveTo = 2,
        SaveOperationAutosaveElsewhere = 3,
        SaveOperationAutosaveInPlace = 4,
        SaveOperationAutosaveAs = 5,
    };
    static bool isAutosave(int operation) { return operation >= SaveOperationAutosaveElsewhere; }
    enum ChangeKind : int { ChangeDone = 0, ChangeUndone = 1, ChangeCleared = 2 };
    using SaveCompletion = std::function<void(const std::optional<OrvError>& error)>;

    OrvDocument();
    virtual ~OrvDocument() = default;
    OrvDocument(const OrvDocument&) = delete;
    OrvDocument& operator=(const OrvDocument&) = delete;

    // --- File --------------------------------------------------------------------------
    QString fileURL() const { return m_fileURL; }
    virtual void setFileURL(const QString& path) { m_fileURL = path; }
    QString fileType() const { return m_fileType; }
    void setFileType(const QString& type) { m_fileType = type; }
    bool isDraft() const { return m_draft; }
    void setDraft(bool draft) { m_draft = draft; }
    // The file's name, else the name given, else the draft name.
    QString displayName() const;
    virtual void setDisplayName(const QString& name) { m_displayName = name; }
    virtual QString defaultDraftName() const { return QStringLiteral("Untitled Document"); }
    QString autosavedContentsFileURL() const { return m_autosavedContentsFileURL; }
    // The previous file kept by the last save, when keepBackupFile asked for one.
    QString backupFileURL() const { return m_backupFileURL; }

    // --- Saving ------------------------------------------------------------------------
    virtual QByteArray dataOfType(const QString& type, OrvError* error) = 0;
    // Writes dataOfType safely (temporary file, flush, rename).
    virtual bool writeToURL(const QString& path, const QString& type, OrvError* error);
    virtual bool keepBackupFile() const { return false; }
    virtual QString autosavingFileType() const = 0;
    virtual QString autosaveDirectory() const = 0;
    // The machinery's save: autosaves go to the autosave folder; a save that keeps the
    // previous file moves it aside first and puts it back when the write fails.
    virtual void saveToURL(const QString& path, const QString& type, int operation, const SaveCompletion& completion);

    // --- Changes -----------------------------------------------------------------------
    virtual void updateChangeCount(int kind);
    bool hasUnautosavedChanges() const { return m_unautosavedChanges; }

    // --- Kind ------------------------------------------------------------------------
    // A show imported from the sibling product: never listed among the open or recent
    // documents.
    virtual bool isImportedSiblingShow() const { return false; }

    // --- Autosave timing ---------------------------------------------------------------
    // Seconds on a monotonic clock; tests give a manual one.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }
    double now() const { return m_clock(); }
    void setAutosaveDelay(double seconds) { m_autosaveDelay = seconds; }
    double autosaveDelay() const { return m_autosaveDelay; }
    // Asks for an autosave autosaveDelay seconds from now (an earlier request stands).
    virtual void scheduleAutosaving();
    bool autosavePending() const { return m_autosaveDue.has_value(); }
    // Runs the autosave that is due, if any; the application calls it from a timer.
    void autosaveIfDue();
    virtual void autosaveWithImplicitCancellability(bool cancellable, const SaveCompletion& completion);
    // The path an autosave is written to.
    QString autosavePath() const;

private:
    QString m_fileURL;
    QString m_fileType;
    QString m_displayName;
    QString m_autosavedContentsFileURL;
    QString m_backupFileURL;
    // Where the write in progress keeps the file's previous version; empty for none.
    QString m_keepPreviousAs;
    QString m_autosaveToken;
    bool m_draft = false;
    bool m_unautosavedChanges = false;
    std::function<double()> m_clock;
    double m_autosaveDelay = 30.0;
    std::optional<double> m_autosaveDue;
};
