#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class OrvAltOutlineView;

// The data source's handle of one item: a key the data source keeps stable for as long as
// the item exists and never reuses for another item, so an item freed and another made in
// its place never inherits the first one's selection, expanded or highlighted flags. 0
// stands for no item (the root of the tree).
using OrvAltOutlineItem = std::uint64_t;
inline constexpr OrvAltOutlineItem OrvAltOutlineNoItem = 0;

// One item of an outline view's tree: where it is in the tree and in the rows, and the
// view's own flags for it. Entries are owned by their parent's children list (top-level
// ones by the view); the selection, the row model and row views hold them too, so an entry
// stays valid after a rebuild has replaced it. The entry never owns its item.
class OrvAltOutlineViewEntry {
public:
    using Pointer = std::shared_ptr<OrvAltOutlineViewEntry>;

    OrvAltOutlineViewEntry() = default;
    // The entry owns its row's accessibility element; it is never copied.
    OrvAltOutlineViewEntry(const OrvAltOutlineViewEntry&) = delete;
    OrvAltOutlineViewEntry& operator=(const OrvAltOutlineViewEntry&) = delete;
    ~OrvAltOutlineViewEntry();

    bool selected() const { return m_selected; }
    bool highlighted() const { return m_highlighted; }
    bool expanded() const { return m_expanded; }
    bool lastChildOfParent() const { return m_lastChildOfParent; }
    // The entry's row, -1 while it is not a row (a collapsed ancestor) or not yet placed.
    std::int64_t index() const { return m_index; }
    OrvAltOutlineItem item() const { return m_item; }
    // The ancestors from the top level down to the parent; none for a top-level entry.
    const std::optional<std::vector<OrvAltOutlineViewEntry*>>& parents() const { return m_parents; }
    OrvAltOutlineViewEntry* parent() const { return m_parents ? m_parents->back() : nullptr; }
    // The number of ancestors: 0 at the top level.
    std::int64_t depth() const { return m_parents ? static_cast<std::int64_t>(m_parents->size()) : 0; }
    std::int64_t indexInParent() const { return m_indexInParent; }
    // None when the item is not expandable; empty when it is and has no children.
    const std::optional<std::vector<Pointer>>& children() const { return m_children; }
    std::int64_t toolTipTag() const { return m_toolTipTag; }
    void setToolTipTag(std::int64_t tag) { m_toolTipTag = tag; }
    OrvAltOutlineView* outlineView() const { return m_outlineView; }
    // The handle of the row's accessibility element, made on first demand; 0 for none.
    unsigned accessibilityElement() const { return m_accessibilityElement; }

    // Same row, same item.
    bool operator==(const OrvAltOutlineViewEntry& other) const
    {
        return m_index == other.m_index && m_item == other.m_item;
    }
    std::size_t hash() const { return std::hash<OrvAltOutlineItem>()(m_item) ^ static_cast<std::size_t>(m_index); }
    // "index : item", for the log.
    QString description() const;

private:
    friend class OrvAltOutlineView;

    bool m_selected = false;
    bool m_highlighted = false;
    bool m_expanded = false;
    bool m_lastChildOfParent = false;
    std::int64_t m_index = -1;
    OrvAltOutlineItem m_item = OrvAltOutlineNoItem;
    std::optional<std::vector<OrvAltOutlineViewEntry*>> m_parents;
    std::int64_t m_indexInParent = 0;
    std::optional<std::vector<Pointer>> m_children;
    std::int64_t m_toolTipTag = 0;
    OrvAltOutlineView* m_outlineView = nullptr;
    unsigned m_accessibilityElement = 0;
};

// The order of rows: a before b when a's index is smaller. Never equal; entries that are
// not rows (-1) come first.
bool SortEntries(const OrvAltOutlineViewEntry* a, const OrvAltOutlineViewEntry* b);
