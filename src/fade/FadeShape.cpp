/*
 * Describes a fade curve and gives its y for an x inside a rectangle, from a formula or from a
 * list of control entries. Entries hold unit coordinates, so one shape fits a rectangle of any
 * size, and a negative height turns a rising curve into a falling one. The list is kept sorted by
 * t with neighbours linked: evaluation walks the order, and moving an entry uses the links to stay
 * between its neighbours. Sorting restores both after an insertion or replacement, while removal
 * joins the neighbours itself. Replacement and removal refuse to leave fewer than two entries.
 */
#include "fade/FadeShape.h"

#include "log/TLog.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

// The inverse of pointInRect on one axis. A negative extent works too: value 2 with origin 10 and
// extent -10 gives 0.8. An extent of 0 gives 0 instead of a division by zero.
float unitCoordinate(double value, double origin, double extent)
{
    return extent == 0.0 ? 0.0F : static_cast<float>((value - origin) / extent);
}

}  // namespace

// --- FadeShapeEntry ---------------------------------------------------------------------

std::shared_ptr<FadeShapeEntry> FadeShapeEntry::entryWithPoint(QPointF point, const QRectF& rect)
{
    auto entry = std::make_shared<FadeShapeEntry>();
    entry->moveToLocation(point, rect);
    return entry;
}

// Maps unit coordinates to the rectangle: t 0.25 with x 10 and width 40 gives 10 + 0.25 * 40 = 20.
QPointF FadeShapeEntry::pointInRect(const QRectF& rect) const
{
    return {rect.x() + static_cast<double>(m_t) * rect.width(), rect.y() + static_cast<double>(m_v) * rect.height()};
}

void FadeShapeEntry::translateInRect(const QRectF& rect, double dx, double dy)
{
    const std::shared_ptr<FadeShapeEntry> before = previous();
    const std::shared_ptr<FadeShapeEntry> after = next();
    // An entry lacking a neighbour on either side is an end of the curve and moves only
    // vertically, so the curve keeps its horizontal span.
    if (dx != 0.0 && (!before || !after)) {
        dx = 0.0;
    }
    const QPointF p = pointInRect(rect);
    double x = p.x() + dx;
    // Stops the entry at its neighbours' x, so a drag cannot change the order and the list needs
    // no new sort. Meeting a neighbour exactly is allowed and makes a vertical step.
    if (before) {
        x = std::max(x, before->pointInRect(rect).x());
    }
    if (after) {
        x = std::min(x, after->pointInRect(rect).x());
    }
    moveToLocation(QPointF(x, p.y() + dy), rect);
}

void FadeShapeEntry::scaleInRect(const QRectF& rect, double sx, double sy, QPointF origin)
{
    const QPointF p = pointInRect(rect);
    // Works in the rectangle's coordinates, so the origin is given in them too: x 30 about origin
    // 10 with sx 0.5 becomes 20. The result is then clamped to the rectangle by moveToLocation.
    moveToLocation(QPointF(origin.x() + (p.x() - origin.x()) * sx, origin.y() + (p.y() - origin.y()) * sy), rect);
}

void FadeShapeEntry::moveToLocation(QPointF point, const QRectF& rect)
{
    setClampedTV(unitCoordinate(point.x(), rect.x(), rect.width()), unitCoordinate(point.y(), rect.y(), rect.height()));
}

// Limits each coordinate to 0...1, so a point dragged outside the rectangle ends on its edge.
void FadeShapeEntry::setClampedTV(float t, float v)
{
    m_t = std::min(std::max(t, 0.0F), 1.0F);
    m_v = std::min(std::max(v, 0.0F), 1.0F);
}

QString FadeShapeEntry::description() const
{
    return QStringLiteral("(%1, %2)").arg(static_cast<double>(m_t), 0, 'f', 2).arg(static_cast<double>(m_v), 0, 'f', 2);
}

// --- FadeShape ----------------------------------------------------------------------------

FadeShape::FadeShape()
{
    // The default is the rising diagonal from (0, 0) to (1, 1). The sort that follows is needed
    // for the links between the two entries, not for their order.
    m_entries = {std::make_shared<FadeShapeEntry>(0.0F, 0.0F), std::make_shared<FadeShapeEntry>(1.0F, 1.0F)};
    sortEntriesAscending();
}

FadeShape::FadeShape(const FadeShape& other) : m_type(other.m_type), m_curveParameter(other.m_curveParameter)
{
    // One sort for the whole copy: sorting after each entry, as inserting does, costs a
    // sort and its buffer per entry, and every new group cue copies the shapes of its
    // crossfade templates.
    m_entries.reserve(other.m_entries.size());
    // Entries are copied one by one, not shared, so editing one shape leaves the other alone. The
    // sort afterwards links the copies to each other.
    for (const std::shared_ptr<FadeShapeEntry>& entry : other.m_entries) {
        if (std::shared_ptr<FadeShapeEntry> copied = entry->copy()) {
            m_entries.push_back(std::move(copied));
        }
    }
    sortEntriesAscending();
}

FadeShape& FadeShape::operator=(const FadeShape& other)
{
    if (this != &other) {
        // Builds a full copy first and then moves its list over. Moving the list keeps the same
        // entry objects, so their links stay valid without another sort.
        FadeShape copied(other);
        m_type = copied.m_type;
        m_curveParameter = copied.m_curveParameter;
        m_entries = std::move(copied.m_entries);
    }
    return *this;
}

FadeShape FadeShape::newDownShape()
{
    FadeShape shape;
    // Falls from v 1 to v 0; the sort links the new pair, which replaces the default one.
    shape.m_entries = {std::make_shared<FadeShapeEntry>(0.0F, 1.0F), std::make_shared<FadeShapeEntry>(1.0F, 0.0F)};
    shape.sortEntriesAscending();
    return shape;
}

FadeShape FadeShape::newShapeFromOldUpShapeEntries(const FadeShapeEntryList& entries)
{
    FadeShape shape;
    // If setShapeEntries refuses the list, the shape keeps the rising diagonal it was constructed
    // with.
    shape.setShapeEntries(entries);
    return shape;
}

FadeShape FadeShape::newShapeFromOldDownShapeEntries(const FadeShapeEntryList& entries)
{
    for (const std::shared_ptr<FadeShapeEntry>& entry : entries) {
        // A null entry is passed over here, but setShapeEntries then refuses the whole list and
        // the default shape is returned.
        if (entry) {
            entry->invertV();
        }
    }
    return newShapeFromOldUpShapeEntries(entries);
}

// All or nothing: the copies are gathered, sorted and linked in a separate list, and the shape
// changes only at the last step. A short list or a null entry is logged and leaves the current
// entries in place.
void FadeShape::setShapeEntries(const FadeShapeEntryList& entries)
{
    if (entries.size() < 2) {
        TLog::error(QStringLiteral("Error: setShapeEntries: not enough entries."));
        return;
    }
    FadeShapeEntryList copies;
    copies.reserve(entries.size());
    for (const std::shared_ptr<FadeShapeEntry>& entry : entries) {
        if (!entry) {
            TLog::error(QStringLiteral("Error: FadeShape setShapeEntries: contains an invalid entry: %1.")
                            .arg(QStringLiteral("(null)")));
            return;
        }
        copies.push_back(entry->copy());
    }
    sortEntriesAscending(copies);
    m_entries = std::move(copies);
}

std::shared_ptr<FadeShapeEntry> FadeShape::entryAtIndex(std::size_t index) const
{
    // Hands out the shape's own entry, not a copy, so changes made through it change the shape.
    // Null when out of range.
    return index < m_entries.size() ? m_entries[index] : nullptr;
}

void FadeShape::insertShapeEntry(const std::shared_ptr<FadeShapeEntry>& entry)
{
    if (!entry) {
        return;
    }
    // The entry itself is stored, shared with the caller. As the sort is stable, an entry with the
    // same t as others lands behind them.
    m_entries.push_back(entry);
    sortEntriesAscending();
}

// Takes out an inner entry only. The two ends are refused with a log message, as is a list with
// fewer than three entries, while an entry that is not in a longer list is ignored silently.
void FadeShape::removeShapeEntry(const std::shared_ptr<FadeShapeEntry>& entry)
{
    if (!m_entries.empty() && entry == m_entries.front()) {
        TLog::error(QStringLiteral("Error: removeShapeEntry: tried to remove the first entry"));
        return;
    }
    if (!m_entries.empty() && entry == m_entries.back()) {
        TLog::error(QStringLiteral("Error: removeShapeEntry: tried to remove the last entry"));
        return;
    }
    if (m_entries.size() < 3) {
        TLog::error(QStringLiteral("Error: removeShapeEntry: tried to remove an entry when there were %1 entries.")
                        .arg(m_entries.size()));
        return;
    }
    const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
    if (found == m_entries.end()) {
        return;
    }
    // Joins the two neighbours to each other, which replaces the relinking a sort would do; the
    // order of the rest is unchanged.
    const std::shared_ptr<FadeShapeEntry> before = entry->previous();
    const std::shared_ptr<FadeShapeEntry> after = entry->next();
    if (before) {
        before->setNext(after);
    }
    if (after) {
        after->setPrevious(before);
    }
    // Must stay last: the parameter can be a reference to this very element of the list, as when
    // removeEntriesAtIndexes calls, and after the erase it would no longer name the removed entry.
    m_entries.erase(found);
}

void FadeShape::removeEntriesAtIndexes(const std::set<std::size_t>& indexes)
{
    // Runs from the highest index down so that earlier removals do not shift later ones. The ends
    // are skipped without a log message: {0, 1, 3} on four entries removes only entry 1.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        const std::size_t index = *it;
        if (index == 0) {
            continue;
        }
        if (m_entries.empty()) {
            break;
        }
        if (index + 1 < m_entries.size()) {
            removeShapeEntry(m_entries[index]);
        }
    }
}

void FadeShape::removeAllIntermediateEntries()
{
    if (m_entries.size() <= 2) {
        return;
    }
    std::set<std::size_t> indexes;
    // Index 0 is collected as well, but removeEntriesAtIndexes skips it. With five entries the set
    // is 0 to 3, of which 3, 2 and 1 are removed; the last entry is never in the set.
    for (std::size_t i = 0; i + 1 < m_entries.size(); ++i) {
        indexes.insert(i);
    }
    removeEntriesAtIndexes(indexes);
}

// Puts the list in order of t and rebuilds the links between neighbours. The entries must not be
// null, as they are dereferenced without a check.
void FadeShape::sortEntriesAscending(FadeShapeEntryList& entries)
{
    if (entries.size() >= 2) {
        const auto earlier = [](const std::shared_ptr<FadeShapeEntry>& a, const std::shared_ptr<FadeShapeEntry>& b) {
            return a->t() < b->t();
        };
        // Shapes are nearly always in order already (every new fade makes a few), and a
        // stable sort takes a buffer even then; an ordered list is what it would return.
        if (!std::is_sorted(entries.begin(), entries.end(), earlier)) {
            std::stable_sort(entries.begin(), entries.end(), earlier);
        }
        // Runs even when the list was already in order, because new or copied entries still need
        // their links.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            entries[i]->setNext(entries[i + 1]);
            entries[i + 1]->setPrevious(entries[i]);
        }
    }
    if (!entries.empty()) {
        // The ends get null links, which translateInRect uses to recognise them. A single entry is
        // both ends and loses both links.
        entries.front()->setPrevious(nullptr);
        entries.back()->setNext(nullptr);
    }
}

void FadeShape::reverseEntries()
{
    // Keeps the entries alive while the shape's own list is emptied and filled again with the same
    // objects.
    const FadeShapeEntryList old = m_entries;
    m_entries.clear();
    // Walking backwards yields rising values of 1 - t, so each insertion already lands at the end:
    // 0, 0.2 and 1 come back as 0, 0.8 and 1. It also mirrors a vertical step, since entries with
    // equal t swap their order.
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
        const std::shared_ptr<FadeShapeEntry>& entry = *it;
        entry->setT(1.0F - entry->t());
        entry->setPrevious(nullptr);
        entry->setNext(nullptr);
        insertShapeEntry(entry);
    }
}

// A point on a quadratic Bezier curve. The weights sum to 1; at t 0.5 they are 0.25, 0.5 and 0.25,
// so the curve passes near p1 but generally not through it.
QPointF FadeShape::interpolatedPoint(QPointF p0, QPointF p1, QPointF p2, float t)
{
    const float s = 1.0F - t;
    const float w0 = s * s;
    const float w1 = 2.0F * t * s;
    const float w2 = t * t;
    return {static_cast<double>(w0) * p0.x() + static_cast<double>(w1) * p1.x() + static_cast<double>(w2) * p2.x(),
            static_cast<double>(w0) * p0.y() + static_cast<double>(w1) * p1.y() + static_cast<double>(w2) * p2.y()};
}

// Halves the parameter range until the curve's x is within the tolerance, which is measured in x
// and not in y. This needs x to rise along the curve, as it does for ordered control points in a
// rectangle of positive width.
QPointF FadeShape::interpolatedPointWithX(float x, float within, QPointF p0, QPointF p1, QPointF p2, float fromT,
                                          float toT, int depth)
{
    // The recursion of the bisection, unrolled: at most 51 curve evaluations.
    for (;;) {
        // With control points at x 0, 5 and 10 and a target of 2.5, the first try at 0.5 gives x
        // 5, so the upper bound drops to 0.5 and the next try at 0.25 hits 2.5.
        const float m = fromT + (toT - fromT) * 0.5F;
        const QPointF p = interpolatedPoint(p0, p1, p2, m);
        if (depth > 50 || static_cast<double>(within) >= std::abs(p.x() - static_cast<double>(x))) {
            return p;
        }
        if (static_cast<double>(x) > p.x()) {
            fromT = m;
        } else {
            toT = m;
        }
        ++depth;
    }
}

float FadeShape::yForX(float x, const QRectF& rect, float resolution) const
{
    const double x0 = rect.x();
    const double y0 = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    // The formula shapes divide by the width, so a zero width returns the starting value before
    // that happens.
    if (!usesEntries() && w == 0.0) {
        return static_cast<float>(y0);
    }
    const auto X = static_cast<double>(x);
    const auto n = static_cast<float>((X - x0) / w);

    switch (m_type) {
    case Linear: {
        if (m_entries.size() < 2) {
            TLog::error(QStringLiteral("Error: FadeShape: yForX: linear shape did not have 2 or more shape entries."));
            return static_cast<float>(y0);
        }
        for (std::size_t i = 1; i < m_entries.size(); ++i) {
            const QPointF p = m_entries[i - 1]->pointInRect(rect);
            const QPointF q = m_entries[i]->pointInRect(rect);
            // Both bounds are inclusive, so an x exactly on an entry is answered by the segment
            // that ends there. At a vertical step this gives the value before the step.
            if (p.x() <= X && X <= q.x()) {
                if (q.x() - p.x() == 0.0) {
                    return static_cast<float>(p.y());
                }
                return static_cast<float>(p.y() + (X - p.x()) * (q.y() - p.y()) / (q.x() - p.x()));
            }
        }
        // Reached when no segment contains x, such as beyond the last entry. The answer then
        // follows the rectangle's diagonal without being clamped to it.
        return static_cast<float>(y0 + static_cast<double>(n) * h);
    }
    case SCurve: {
        // Shifting by one half-turn flips the cosine, so s is 0.5 - 0.5 * cos(n * pi): 0 at n 0,
        // about 0.146 at 0.25, 0.5 at 0.5 and 1 at 1.
        const float a = n + 1.0F;
        const float c = std::cos(static_cast<float>(static_cast<double>(a) * std::numbers::pi));
        const auto s = static_cast<float>(0.5 + 0.5 * static_cast<double>(c));
        return static_cast<float>(y0 + static_cast<double>(s) * h);
    }
    case Parametric: {
        const float p = m_curveParameter;
        float s = 0.0F;
        // Rising and falling use mirrored formulas, so a fade down is the fade up played
        // backwards. With p 1 they are a sine and a cosine: halfway, each stands at about 0.707 of
        // the full height, and their squares sum to 1.
        if (h > 0.0) {
            const float power = std::pow(1.0F - n, p);
            s = std::cos(static_cast<float>(static_cast<double>(power) * (std::numbers::pi / 2.0)));
        } else {
            const float power = std::pow(n, p);
            s = 1.0F - std::cos(static_cast<float>(static_cast<double>(power) * (std::numbers::pi / 2.0)));
        }
        return static_cast<float>(y0 + static_cast<double>(s) * h);
    }
    default:
        break;
    }

    // Custom (and any unknown type): quadratic Bezier pieces through the midpoints of the
    // inner edges, each shaped by its inner control point.
    const std::size_t count = m_entries.size();
    if (count < 2) {
        TLog::error(QStringLiteral("Error: FadeShape: yForX: custom shape did not have 2 or more shape entries."));
        return static_cast<float>(y0);
    }
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const QPointF a = m_entries[i - 1]->pointInRect(rect);
        const QPointF b = m_entries[i]->pointInRect(rect);
        const QPointF c = m_entries[i + 1]->pointInRect(rect);
        // Neighbouring pieces meet at the midpoint of the edge they share and both run along that
        // edge there, so the curve has no corner. The first piece starts at the first entry and
        // the last ends at the last entry; with three entries a single piece does both.
        const QPointF start = i == 1 ? a : pointBetween(a, b);
        const QPointF end = i == count - 2 ? c : pointBetween(b, c);
        if (start.x() <= X && X <= end.x()) {
            return static_cast<float>(interpolatedPointWithX(x, resolution, start, b, end, 0.0F, 1.0F, 0).y());
        }
    }
    // With two entries there is no inner control point and the loop does not run, so the straight
    // slope from the first to the second is used. An x outside all pieces ends up here too.
    const QPointF p = m_entries[0]->pointInRect(rect);
    const QPointF q = m_entries[1]->pointInRect(rect);
    if (q.x() - p.x() == 0.0) {
        return static_cast<float>(p.y());
    }
    return static_cast<float>(p.y() + (X - x0) * (q.y() - p.y()) / (q.x() - p.x()));
}

float FadeShape::firstValueInRect(const QRectF& rect) const
{
    return static_cast<float>(firstPointInRect(rect).y());
}

float FadeShape::lastValueInRect(const QRectF& rect) const
{
    return static_cast<float>(lastPointInRect(rect).y());
}

QPointF FadeShape::firstPointInRect(const QRectF& rect) const
{
    // Shapes that do not use entries start at one corner of the rectangle and end at the opposite
    // one, so their end points need no evaluation.
    if (!usesEntries() || m_entries.empty()) {
        return {rect.x(), rect.y()};
    }
    return m_entries.front()->pointInRect(rect);
}

QPointF FadeShape::lastPointInRect(const QRectF& rect) const
{
    if (!usesEntries() || m_entries.empty()) {
        return {rect.x() + rect.width(), rect.y() + rect.height()};
    }
    return m_entries.back()->pointInRect(rect);
}

bool FadeShape::pointIsWithinDistanceOfCurve(QPointF point, const QRectF& rect, double distance) const
{
    // Measures the vertical gap at the point's own x, not the shortest distance to the curve. On a
    // steep part a point slightly to the side can therefore count as far away.
    const float y = yForX(static_cast<float>(point.x()), rect, 0.1F);
    return std::abs(static_cast<double>(y) - point.y()) <= distance;
}

bool FadeShape::pointIsWithinDistanceOfControlPoint(QPointF point, const QRectF& rect, double distance) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const std::shared_ptr<FadeShapeEntry>& entry) {
        const QPointF p = entry->pointInRect(rect);
        return std::hypot(p.x() - point.x(), p.y() - point.y()) <= distance;
    });
}

QVariantMap FadeShape::state() const
{
    QVariantList entries;
    for (const std::shared_ptr<FadeShapeEntry>& entry : m_entries) {
        // Puts the shape's own entries in the map, without copying them; setState makes copies
        // when it reads them back.
        entries.append(QVariant::fromValue(entry));
    }
    return {{QStringLiteral("type"), QVariant::fromValue<qint64>(m_type)},
            {QStringLiteral("shapeEntries"), entries},
            {QStringLiteral("curveParameter"), static_cast<double>(m_curveParameter)}};
}

void FadeShape::setState(const QVariantMap& state)
{
    m_type = state.value(QStringLiteral("type")).toLongLong();
    const QVariantList list = state.value(QStringLiteral("shapeEntries")).toList();
    FadeShapeEntryList entries;
    bool valid = true;
    for (const QVariant& value : list) {
        // One unusable entry rejects the whole list and keeps the current entries. The type and
        // the curve parameter are still taken from the state.
        if (!value.canConvert<std::shared_ptr<FadeShapeEntry>>() || !value.value<std::shared_ptr<FadeShapeEntry>>()) {
            TLog::error(QStringLiteral("Error: FadeShape setShapeEntries: contains an invalid entry: %1.")
                            .arg(value.toString()));
            valid = false;
            break;
        }
        entries.push_back(value.value<std::shared_ptr<FadeShapeEntry>>());
    }
    if (valid) {
        setShapeEntries(entries);
    }
    // Goes through the setter, so a value out of range is brought back into it; a missing one
    // reads as 0 and is treated the same way.
    setCurveParameter(state.value(QStringLiteral("curveParameter")).toFloat());
}

void FadeShape::setCurveParameter(float parameter)
{
    if (parameter > maximumCurveParameter) {
        m_curveParameter = maximumCurveParameter;
    } else if (parameter < minimumCurveParameter || std::isnan(parameter)) {
        m_curveParameter = minimumCurveParameter;
    } else {
        m_curveParameter = parameter;
    }
}

bool FadeShape::operator==(const FadeShape& other) const
{
    if (this == &other) {
        return true;
    }
    if (m_type != other.m_type || m_curveParameter != other.m_curveParameter
        || m_entries.size() != other.m_entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Compares the entries themselves and not their pointers, so a copied shape can equal its
        // source.
        if (!(*m_entries[i] == *other.m_entries[i])) {
            return false;
        }
    }
    return true;
}

std::uint64_t FadeShape::hash() const
{
    std::uint64_t entriesHash = m_entries.size();
    for (const std::shared_ptr<FadeShapeEntry>& entry : m_entries) {
        // Multiplying by 31 makes the order of entries count. The description has two decimals, so
        // t 0.501 and 0.502 hash alike, and equal hashes still need operator== to confirm a match.
        entriesHash = entriesHash * 31 + std::hash<QString>()(entry->description());
    }
    // Keeps five decimals of the parameter in the integer hash: 1.5 counts as 150000.
    const float scaled = m_curveParameter * 100000.0F;
    return static_cast<std::uint64_t>(m_type) ^ entriesHash ^ static_cast<std::uint64_t>(scaled);
}
