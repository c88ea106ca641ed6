#pragma once

#include "ui/outline/OrvAltOutlineView.h"

#include <QString>

#include <vector>

// A cue list of 2,000 rows for the outline view's demo and benchmark: 1,000 cues at the
// top level, every fifth of them a group of five.
class DemoCueListSource : public OrvAltOutlineViewProtocol {
public:
    struct Cue {
        QString number;
        QString name;
        bool group = false;
        std::vector<OrvAltOutlineItem> children;
        bool expanded = true;
        int depth = 0;
    };

    DemoCueListSource();
    const Cue& cue(OrvAltOutlineItem item) const { return m_cues.at(static_cast<std::size_t>(item)); }

    std::int64_t outlineViewNumberOfChildrenOfItem(OrvAltOutlineView*, OrvAltOutlineItem item) override;
    OrvAltOutlineItem outlineViewChild(OrvAltOutlineView*, std::int64_t index, OrvAltOutlineItem item) override;
    bool outlineViewIsItemExpandable(OrvAltOutlineView*, OrvAltOutlineItem item) override { return cue(item).group; }
    bool outlineViewIsItemExpanded(OrvAltOutlineView*, OrvAltOutlineItem item) override { return cue(item).expanded; }
    void outlineViewItemDidExpand(OrvAltOutlineView*, OrvAltOutlineItem item) override { at(item).expanded = true; }
    void outlineViewItemDidCollapse(OrvAltOutlineView*, OrvAltOutlineItem item) override { at(item).expanded = false; }
    unsigned outlineViewValidateDrop(OrvAltOutlineView*, const OrvAltOutlineDragInfo&, OrvAltOutlineItem,
                                     std::int64_t) override
    {
        return OrvAltOutlineDragOperationGeneric;
    }

private:
    Cue& at(OrvAltOutlineItem item) { return m_cues.at(static_cast<std::size_t>(item)); }
    // Index 0 is the root.
    std::vector<Cue> m_cues;
};

// A cue row: disclosure triangle, number and name, indented by level.
class DemoCueRow : public OrvAltOutlineRowView {
    Q_OBJECT
public:
    static inline const DemoCueListSource* source = nullptr;
    double viewHeight() const override { return 24.0; }
    double leftOfMainColumn() const override { return 90.0; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The view set up in the program's dark look, showing `source`.
void setUpDemoOutline(OrvAltOutlineView& view, DemoCueListSource& source);
