#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// One level written to or read from a live-state table: a level at a row and column of
// a level matrix, the unique ID of the contributing object, and a key. What the key
// names depends on the call: the key of a cell for the keyed setters of a table, the
// operation ("absoluteLevel", "relativeLevel", ...) for a table's level-entry reads and
// writes.
//
// A plain value: no lock. The fade engine fills entries on its clock thread and hands
// them to a table, which reads them under its own lock.
class AudioLevelEntry {
public:
    // The operation names of level-entry reads and writes.
    static QString absoluteLevelKey() { return QStringLiteral("absoluteLevel"); }
    static QString absoluteLevelWithResetKey() { return QStringLiteral("absoluteLevelWithReset"); }
    static QString relativeLevelKey() { return QStringLiteral("relativeLevel"); }
    static QString stickyRelativeLevelKey() { return QStringLiteral("stickyRelativeLevel"); }
    static QString absoluteLevelOwnerKey() { return QStringLiteral("absoluteLevelOwner"); }
    static QString defaultLevelKey() { return QStringLiteral("defaultLevel"); }
    static QString compoundLevelKey() { return QStringLiteral("compoundLevel"); }

    AudioLevelEntry() = default;
    AudioLevelEntry(float level, std::uint64_t row, std::uint64_t column, std::optional<QString> owner, QString key)
        : m_level(level), m_row(row), m_column(column), m_owner(std::move(owner)), m_key(std::move(key))
    {
    }

    float level() const { return m_level; }
    void setLevel(float level) { m_level = level; }
    std::uint64_t row() const { return m_row; }
    void setRow(std::uint64_t row) { m_row = row; }
    std::uint64_t column() const { return m_column; }
    void setColumn(std::uint64_t column) { m_column = column; }
    // None when no object contributes the level.
    const std::optional<QString>& owner() const { return m_owner; }
    void setOwner(std::optional<QString> owner) { m_owner = std::move(owner); }
    // Null for none.
    const QString& key() const { return m_key; }
    void setKey(QString key) { m_key = std::move(key); }

    // "<AudioLevelEntry (row, column) level L owner O key K>".
    QString description() const;

private:
    float m_level = 0.0F;
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
    std::optional<QString> m_owner;
    QString m_key;
};
