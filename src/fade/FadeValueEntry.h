#pragma once

#include <QString>

#include <cstdint>

// A fade's description of one cell of a live-state table. The table that owns the cell
// makes the entry and places it at the cell's row and column; the fade engine fills in
// the rest of the fade.
class FadeValueEntry {
public:
    FadeValueEntry() = default;
    FadeValueEntry(std::uint64_t row, std::uint64_t column) : m_row(row), m_column(column) {}

    std::uint64_t row() const { return m_row; }
    void setRow(std::uint64_t row) { m_row = row; }
    std::uint64_t column() const { return m_column; }
    void setColumn(std::uint64_t column) { m_column = column; }

    // "<FadeValueEntry (row, column)>".
    QString description() const;

private:
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
};
