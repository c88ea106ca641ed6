#pragma once

#include <QPainterPath>
#include <QPointF>

// The two chevrons of steppers and pop-up buttons, one pointing up above the centre and one
// pointing down below it: gap from the centre to each chevron's base, depth the height of
// each, width 6.
inline QPainterPath tovraUpDownArrows(const QPointF& centre, double gap, double depth)
{
    const double cx = centre.x();
    const double cy = centre.y();
    QPainterPath arrows;
    arrows.moveTo(cx - 3, cy - gap);
    arrows.lineTo(cx, cy - gap - depth);
    arrows.lineTo(cx + 3, cy - gap);
    arrows.moveTo(cx - 3, cy + gap);
    arrows.lineTo(cx, cy + gap + depth);
    arrows.lineTo(cx + 3, cy + gap);
    return arrows;
}
