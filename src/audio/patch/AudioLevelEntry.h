#pragma once

#include <QPointF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// One level addressed to one cell of a level matrix or a live-state table: a linear
// level at a row and column, the unique ID of the contributing object, and a key. What
// the key names depends on the call: the part of the cell read or written for a level
// matrix ("initialLevel", "gang", ...), the operation ("absoluteLevel", "relativeLevel",
// ...) for a table's level-entry reads and writes. Gang entries carry a gang name, audio
// object entries a point and the object's ID (`userID`).
//
// A plain value: no lock. The fade engine fills entries on its clock thread and hands
// them to a matrix or table, which reads them under its own lock; an entry is not
// changed after it is handed over.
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
    // The programmed parts of a level matrix cell.
    static QString gangKey() { return QStringLiteral("gang"); }
    static QString trimLevelKey() { return QStringLiteral("trimLevel"); }
    static QString initialLevelKey() { return QStringLiteral("initialLevel"); }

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
    // None when the entry names no gang.
    const std::optional<QString>& gang() const { return m_gang; }
    void setGang(std::optional<QString> gang) { m_gang = std::move(gang); }
    // The caller's data, shared by copies (a gang listing puts the cell's index here).
    const QVariant& userData() const { return m_userData; }
    void setUserData(QVariant data) { m_userData = std::move(data); }
    // A sub-target of the addressed object: an audio object's ID.
    const std::optional<QString>& userID() const { return m_userID; }
    void setUserID(std::optional<QString> userID) { m_userID = std::move(userID); }
    // A 2-D position carried with the level (audio object positions).
    QPointF point() const { return m_point; }
    void setPoint(QPointF point) { m_point = point; }

    // Same row, column, level, point, owner, gang and key; user data and user ID are not
    // compared.
    bool operator==(const AudioLevelEntry& other) const;

    // "<AudioLevelEntry: level=L, point={x, y}, row=R, column=C, owner=O, gang=G, key=K>".
    QString description() const;

private:
    float m_level = 0.0F;
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
    std::optional<QString> m_owner;
    QString m_key;
    std::optional<QString> m_gang;
    QVariant m_userData;
    std::optional<QString> m_userID;
    QPointF m_point;
};
