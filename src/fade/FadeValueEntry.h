#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// One cell of a fade: the value it starts from and ends at, whether it takes part
// (live) and is being written in the current run (active), the gang it moves with and,
// for path fades, which coordinate of the path it receives. Cell values are linear.
// A live-state table makes cells placed at its own rows and columns.
class FadeValueEntry {
public:
    // How a path fade hands its point to the cell.
    enum ValueMapping : std::int32_t { MapPoint = 0, MapX = 1, MapY = 2 };

    FadeValueEntry() = default;
    FadeValueEntry(std::uint64_t row, std::uint64_t column) : m_row(row), m_column(column) {}

    bool live() const { return m_live; }
    void setLive(bool live) { m_live = live; }
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    std::int32_t valueMapping() const { return m_valueMapping; }
    void setValueMapping(std::int32_t mapping) { m_valueMapping = mapping; }
    std::uint64_t row() const { return m_row; }
    void setRow(std::uint64_t row) { m_row = row; }
    std::uint64_t column() const { return m_column; }
    void setColumn(std::uint64_t column) { m_column = column; }
    // None or "" for no gang.
    const std::optional<QString>& gang() const { return m_gang; }
    void setGang(std::optional<QString> gang) { m_gang = std::move(gang); }
    bool hasGang() const { return m_gang.has_value() && !m_gang->isEmpty(); }
    double startValue() const { return m_startValue; }
    void setStartValue(double value) { m_startValue = value; }
    double endValue() const { return m_endValue; }
    void setEndValue(double value) { m_endValue = value; }
    std::int64_t userOrder() const { return m_userOrder; }
    void setUserOrder(std::int64_t order) { m_userOrder = order; }

    // Same end value, live flag, place, value mapping and gang (a missing gang equals only
    // a missing one); the start value, the active flag and the order are not compared.
    bool operator==(const FadeValueEntry& other) const;
    std::uint64_t hash() const { return m_row ^ m_column; }
    // No gang at all (an empty gang counts as one here), end value exactly 0, not live:
    // a fade keeps no such cell.
    bool isDefault() const;

    QString description() const;

    // Keyed archive form; the active flag is not written and reads as off.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<FadeValueEntry> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    bool m_live = false;
    bool m_active = false;
    std::int32_t m_valueMapping = MapPoint;
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
    std::optional<QString> m_gang;
    double m_startValue = 0.0;
    double m_endValue = 0.0;
    std::int64_t m_userOrder = 0;
};

Q_DECLARE_METATYPE(FadeValueEntry)
