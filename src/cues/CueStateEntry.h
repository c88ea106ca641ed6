#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

class AudioLevelEntry;

// One live value that several running cues act on at once: a default, one absolute value
// held by at most one owner, and relative contributions keyed by owner ID. Ordinary
// relative contributions can be barred by an absolute write with reset; sticky ones
// survive it. The current value combines the absolute value with every contribution,
// added or multiplied as the table that made the cell chooses.
//
// Not archived: it lives only while the show runs. No lock of its own: a cell is touched
// only under the lock of the live-state table that owns it. Copies are deep.
class CueStateEntry {
public:
    using OwnerValues = QMap<QString, float>;

    CueStateEntry() = default;

    bool relativeIsAdditive() const { return m_relativeIsAdditive; }
    void setRelativeIsAdditive(bool additive) { m_relativeIsAdditive = additive; }
    float defaultValue() const { return m_defaultValue; }
    void setDefaultValue(float value) { m_defaultValue = value; }
    float absoluteValue() const { return m_absoluteValue; }
    void setAbsoluteValue(float value) { m_absoluteValue = value; }
    std::uint64_t row() const { return m_row; }
    void setRow(std::uint64_t row) { m_row = row; }
    std::uint64_t column() const { return m_column; }
    void setColumn(std::uint64_t column) { m_column = column; }
    // None while unowned.
    const std::optional<QString>& absoluteValueOwner() const { return m_absoluteValueOwner; }
    void setAbsoluteValueOwner(std::optional<QString> owner) { m_absoluteValueOwner = std::move(owner); }
    const OwnerValues& relativeValues() const { return m_relativeValues; }
    void setRelativeValues(OwnerValues values) { m_relativeValues = std::move(values); }
    const OwnerValues& stickyRelativeValues() const { return m_stickyRelativeValues; }
    void setStickyRelativeValues(OwnerValues values) { m_stickyRelativeValues = std::move(values); }
    // Barred owners, with the relative value each had when it was barred.
    const OwnerValues& disallowedRelativeValues() const { return m_disallowedRelativeValues; }
    void setDisallowedRelativeValues(OwnerValues values) { m_disallowedRelativeValues = std::move(values); }

    // Refused (false, nothing changed) when another owner holds the cell; an entry
    // without owner never matches a held cell. The first writer of an unowned cell
    // becomes its owner; an existing owner is never replaced here.
    bool setAbsoluteValueEntry(const AudioLevelEntry& entry);
    // Whether an absolute write from the owner (none allowed) would be taken.
    bool acceptsAbsoluteValueFrom(const std::optional<QString>& owner) const;
    // Refused when the owner is barred, or when the entry has no owner (logged: the
    // caller broke the contract).
    bool setRelativeValueEntry(const AudioLevelEntry& entry);
    // Barred owners are not consulted. Refused only for an entry without owner (logged).
    bool setStickyRelativeValueEntry(const AudioLevelEntry& entry);

    // The owner's ordinary relative value, else its sticky one, else 0.
    float relativeValueForOwner(const QString& owner) const;
    // The absolute value combined with the ordinary, then the sticky contributions.
    float value() const;
    // The same with the ordinary contributions only.
    float compoundValue() const;

    // Back to the default, unowned, every contribution and bar gone.
    void reset();
    // Bars every owner that has an ordinary contribution and drops those contributions;
    // sticky ones stay. Bars last until reset.
    void resetRelativeValues();

    // "<CueStateEntry at (row, column) current value v>".
    QString description() const;

private:
    float combined(float start, const OwnerValues& values) const;

    bool m_relativeIsAdditive = false;
    float m_defaultValue = 0.0F;
    float m_absoluteValue = 0.0F;
    std::uint64_t m_row = 0;
    std::uint64_t m_column = 0;
    std::optional<QString> m_absoluteValueOwner;
    OwnerValues m_relativeValues;
    OwnerValues m_stickyRelativeValues;
    OwnerValues m_disallowedRelativeValues;
};
