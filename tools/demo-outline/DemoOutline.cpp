/*
 * Builds a fixed tree of demo cues, serves it to an outline view and paints the view's rows. All
 * cues sit in one vector and an item is simply a cue's index there, so the view asks for children
 * by number and a row turns its item back into a cue when it paints. The setup function ties the
 * two together: it publishes the source through a static pointer that the rows read, then gives
 * the same source to the view. The rows hold only that plain pointer, so the source must outlive
 * their painting.
 */
#include "DemoOutline.h"

#include "ui/kit/TovraColor.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

const std::array<const char*, 12> names = {
    "Preshow music",  "House to half",      "House out",        "Stage wash up",     "SFX: distant thunder",
    "Rain loop",      "Fade out rain",      "Blackout",         "Scene change music", "Door slam",
    "Video: titles",  "Wait for applause",
};
const std::array<const char*, 5> groupNames = {"Storm sequence", "Scene change", "Act break", "Curtain call",
                                               "Finale"};

}  // namespace

DemoCueListSource::DemoCueListSource()
{
    // The root has to go in first, as that is what gives it index 0.
    m_cues.push_back({});
    for (int top = 0; top < 1000; ++top) {
        // The size before the push is the index the new cue will get. Both branches below must
        // therefore push this cue before anything else.
        const auto item = static_cast<OrvAltOutlineItem>(m_cues.size());
        m_cues[0].children.push_back(item);
        Cue cue;
        cue.number = QString::number(top + 1);
        // The fifth cue of each five becomes a group. For top = 4 the number is 5 and the name
        // index 4 / 5 = 0; top = 29 gives 5, which wraps to 0 again.
        if (top % 5 == 4) {
            cue.group = true;
            cue.name = QString::fromLatin1(groupNames[static_cast<std::size_t>(top / 5) % groupNames.size()]);
            m_cues.push_back(cue);
            for (int child = 0; child < 5; ++child) {
                Cue inner;
                inner.number = QStringLiteral("%1.%2").arg(top + 1).arg(child + 1);
                inner.name = QString::fromLatin1(names[static_cast<std::size_t>(top + child) % names.size()]);
                inner.depth = 1;
                // The parent is looked up by index each time because push_back can move the
                // vector's contents, which would leave a kept reference dangling. The first group
                // is item 5 and its children become items 6 to 10.
                m_cues[item].children.push_back(static_cast<OrvAltOutlineItem>(m_cues.size()));
                m_cues.push_back(inner);
            }
        } else {
            cue.name = QString::fromLatin1(names[static_cast<std::size_t>(top) % names.size()]);
            m_cues.push_back(cue);
        }
    }
}

std::int64_t DemoCueListSource::outlineViewNumberOfChildrenOfItem(OrvAltOutlineView*, OrvAltOutlineItem item)
{
    return static_cast<std::int64_t>(cue(item).children.size());
}

OrvAltOutlineItem DemoCueListSource::outlineViewChild(OrvAltOutlineView*, std::int64_t index, OrvAltOutlineItem item)
{
    // A negative index turns into a huge unsigned one, so at() throws for it just as it does past
    // the end.
    return cue(item).children.at(static_cast<std::size_t>(index));
}

void DemoCueRow::paintEvent(QPaintEvent*)
{
    const auto entry = this->entry();
    // A row can be painted while it stands for no item. It then draws nothing.
    if (source == nullptr || !entry || entry->item() == OrvAltOutlineNoItem) {
        return;
    }
    const DemoCueListSource::Cue& cue = source->cue(entry->item());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(TovraColor::lightTextColor());
    QFont numbers = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    painter.setFont(numbers);
    painter.drawText(QRectF(10, 0, 70, height()), Qt::AlignVCenter | Qt::AlignRight, cue.number);
    // Only the triangle and the name move with the depth; the number stays in its own column,
    // which ends at 80.
    const double left = leftOfMainColumn() + indentationPerLevel() * static_cast<double>(entry->depth());
    if (cue.group) {
        QPainterPath triangle;
        const double y = height() / 2.0;
        if (entry->expanded()) {
            // y grows downwards, so this triangle has its flat side on top and points down; the
            // other one points right.
            triangle.addPolygon(QPolygonF({QPointF(left + 2, y - 3), QPointF(left + 10, y - 3), QPointF(left + 6, y + 3)}));
        } else {
            triangle.addPolygon(QPolygonF({QPointF(left + 3, y - 4), QPointF(left + 9, y), QPointF(left + 3, y + 4)}));
        }
        painter.fillPath(triangle, TovraColor::mediumLightTextColor());
    }
    painter.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    QFont name = painter.font();
    name.setBold(cue.group);
    painter.setFont(name);
    // The 16 pixels for the triangle are kept for plain cues too, so names at the same level line
    // up.
    painter.drawText(QRectF(left + 16, 0, width() - left - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, cue.name);
}

void setUpDemoOutline(OrvAltOutlineView& view, DemoCueListSource& source)
{
    // One pointer serves all rows of this class, so a second call with another source would also
    // redirect the rows of the first view.
    DemoCueRow::source = &source;
    view.setName(QStringLiteral("Cue list"));
    view.setRowViewClass(std::make_shared<OrvAltOutlineRowViewClassOf<DemoCueRow>>());
    view.setBackgroundColor(TovraColor::darkRowColor());
    view.setAlternatingRowColor(TovraColor::lightRowColor());
    view.setDividingLineColor(TovraColor::veryVeryDarkLineColor());
    view.setSelectedColor(TovraColor::blueDark());
    view.setSelectedButNotMainColor(TovraColor::listSelectedButNotMainColor());
    view.setHighlightColor(TovraColor::runningGreenWithAlpha(0.35f));
    view.setAllowsMultipleSelection(true);
    view.setRowsOfSpaceAtBottom(2);
    view.setDataSource(&source);
}
