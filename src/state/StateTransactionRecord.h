#pragma once

#include "core/OrvArchiveRegistry.h"
#include "state/StateChange.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The entry a collection's transaction log keeps for one performed transaction, and its
// lines in the log's CSV export.
class StateTransactionRecord : public OrvCoding {
public:
    StateTransactionRecord() = default;

    std::optional<std::uint64_t> index() const;
    void setIndex(std::optional<std::uint64_t> index);
    // Null strings stand for none.
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString preTag() const;
    void setPreTag(const QString& tag);
    QString postTag() const;
    void setPostTag(const QString& tag);
    QString undoDescription() const;
    void setUndoDescription(const QString& description);
    std::optional<std::uint64_t> changeCount() const;
    void setChangeCount(std::optional<std::uint64_t> count);
    StateChangeList changes() const;
    void setChanges(const StateChangeList& changes);

    static QString asCsvHeader();
    // The record's line: its six fields, then the three change columns left empty.
    QString asCSV() const;
    // One line per change: six empty columns, then type, key and class.
    QStringList changesAsCSV() const;
    // A field as a CSV column: quoted, with its quotes doubled, when it holds a comma, a
    // quote or a line break, so that no value can shift or split the columns.
    static QString csvField(const QString& value);

    std::shared_ptr<StateTransactionRecord> copy() const;
    QString description() const;

    static QString archiveClassName() { return QStringLiteral("StateTransactionRecord"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StateTransactionRecord>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<StateTransactionRecord> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_index;
    QString m_uniqueID;
    QString m_preTag;
    QString m_postTag;
    QString m_undoDescription;
    std::optional<std::uint64_t> m_changeCount;
    StateChangeList m_changes;
};

using StateTransactionRecordPtr = std::shared_ptr<StateTransactionRecord>;
