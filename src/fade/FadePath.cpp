/*
 * Turns a list of points into an interpolation and samples it to give the position at each elapsed
 * fraction of a fade. Edits change the list under the lock and then call pointsChanged, which
 * builds the interpolation first and measures the merge tangent on it second. Evaluation reads the
 * interpolation, the tangent and the fraction at which the ease-in ends, and blends from the
 * starting point into the path before that fraction. The mutex is not recursive, so methods here
 * leave their locked scope before calling another one that locks.
 */
#include "fade/FadePath.h"

#include "core/OrvGeometry.h"
#include "fade/TimelineInterpolation2DCatmullRom.h"
#include "fade/TimelineInterpolationLinear.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One ten-thousandth of the path. In recalculateMergeTangent the factor 10000.0 is one over this
// step and the bound 0.9999 is one minus it, so the three must change together.
constexpr double sampleStep = 0.0001;

double distanceBetween(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

}  // namespace

// Without a valid starting point the easing branch of easeInPointAtFraction is skipped, so a new
// path is followed from its first point until setEaseInStartingPoint supplies one.
FadePath::FadePath() : m_easeInStartingPoint(OrvInvalidPoint) {}

// Takes the other path's points, interpolation and starting point under the other's lock in one
// go, so they belong together. The new object needs no lock of its own yet, as no other thread can
// know it.
FadePath::FadePath(const FadePath& other)
{
    {
        std::lock_guard guard(other.m_lock);
        m_points = other.m_points;
        // Interpolations are never changed once built: sharing one is copying it.
        m_interpolation = other.m_interpolation;
        m_easeInStartingPoint = other.m_easeInStartingPoint;
    }
    // With building bypassed, pointsChanged only recomputes the merge tangent, and the shared
    // interpolation set above stays in place instead of being built again.
    m_bypassBuildInterpolation = true;
    m_smoothPath = other.m_smoothPath;
    m_easeInFraction = other.m_easeInFraction;
    // A first value only: if there is an interpolation, recalculateMergeTangent replaces it with
    // the measured merge fraction. Without one it stays at the configured fraction.
    m_easeInDynamicFraction = other.m_easeInFraction;
    pointsChanged();
    m_bypassBuildInterpolation = false;
}

void FadePath::updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed)
{
    const QPointF p = easeInPointAtFraction(percentElapsed);
    // An empty path leaves the entry as it was, so the level or point already in it survives.
    if (OrvIsInvalidPoint(p)) {
        return;
    }
    switch (cell.valueMapping()) {
    case FadeValueEntry::MapPoint:
        entry.setPoint(p);
        break;
    case FadeValueEntry::MapX:
        entry.setLevel(static_cast<float>(p.x()));
        break;
    case FadeValueEntry::MapY:
        entry.setLevel(static_cast<float>(p.y()));
        break;
    default:
        break;
    }
}

// --- Points ------------------------------------------------------------------------------

std::size_t FadePath::numberOfPoints() const
{
    std::lock_guard guard(m_lock);
    return m_points.size();
}

std::vector<QPointF> FadePath::points() const
{
    std::lock_guard guard(m_lock);
    // Returns a copy made under the lock, so the caller can walk it while the path is being
    // edited.
    return m_points;
}

void FadePath::setPoints(std::vector<QPointF> points)
{
    {
        std::lock_guard guard(m_lock);
        m_points = std::move(points);
    }
    // Called after the locked scope has closed, because the rebuild takes the same lock again.
    pointsChanged();
}

QPointF FadePath::pointAtIndex(std::size_t index) const
{
    std::lock_guard guard(m_lock);
    return index < m_points.size() ? m_points[index] : OrvInvalidPoint;
}

std::int64_t FadePath::indexOfPoint(QPointF point) const
{
    std::lock_guard guard(m_lock);
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        if (fuzzy_nspoint_is_equal(m_points[i], point, Orv_CGFLOAT_EPS)) {
            return static_cast<std::int64_t>(i);
        }
    }
    return TimelineNotFound;
}

bool FadePath::pointsAreEqualToPoints(const std::vector<QPointF>& points) const
{
    std::lock_guard guard(m_lock);
    // The form of std::equal with both end iterators returns false for lists of different length
    // instead of reading past the shorter one.
    return std::equal(m_points.begin(), m_points.end(), points.begin(), points.end(), OrvPointsAreIdentical);
}

void FadePath::addPoint(QPointF point)
{
    prepareToEditPoints();
    // insertPathPoints ends in pointsChanged, and so does finishEditingPoints. Bypassing the first
    // one gives a single build for the added point. The earlier flag is put back rather than
    // cleared, so a caller that has switched building off for a batch of edits keeps it off.
    const bool bypass = m_bypassBuildInterpolation;
    m_bypassBuildInterpolation = true;
    insertPathPoints({point}, std::numeric_limits<std::size_t>::max());
    m_bypassBuildInterpolation = bypass;
    finishEditingPoints();
}

void FadePath::insertPathPoints(const std::vector<QPointF>& points, std::size_t index)
{
    {
        std::lock_guard guard(m_lock);
        // An index past the end becomes an append; addPoint relies on this by passing the largest
        // size_t.
        const std::size_t at = std::min(index, m_points.size());
        m_points.insert(m_points.begin() + static_cast<std::ptrdiff_t>(at), points.begin(), points.end());
    }
    pointsChanged();
}

void FadePath::removePointsAtIndexes(const std::set<std::size_t>& indexes)
{
    if (indexes.empty()) {
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // Goes from the highest index down, so an erase does not shift the indexes still to come:
        // for {1, 3} in a list of five, 3 goes first and 1 still names the same point.
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            if (*it < m_points.size()) {
                m_points.erase(m_points.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }
    pointsChanged();
}

void FadePath::clearPoints()
{
    if (numberOfPoints() == 0) {
        return;
    }
    prepareToEditPoints();
    {
        std::lock_guard guard(m_lock);
        m_points.clear();
    }
    // With no points left, buildInterpolation drops the interpolation and recalculateMergeTangent
    // returns early. The old tangent stays stored, but easeInPointAtFraction returns before using
    // it while the list is empty.
    finishEditingPoints();
}

void FadePath::translatePointsAtIndexes(const std::set<std::size_t>& indexes, double dx, double dy)
{
    if (indexes.empty()) {
        return;
    }
    {
        std::lock_guard guard(m_lock);
        std::vector<QPointF> moved = m_points;
        for (std::size_t index : indexes) {
            if (index < moved.size()) {
                moved[index] += QPointF(dx, dy);
            }
        }
        m_points = std::move(moved);
    }
    pointsChanged();
}

void FadePath::scalePointsAtIndexes(const std::set<std::size_t>& indexes, double sx, double sy, QPointF origin)
{
    if (indexes.empty()) {
        return;
    }
    {
        std::lock_guard guard(m_lock);
        std::vector<QPointF> scaled = m_points;
        for (std::size_t index : indexes) {
            if (index < scaled.size()) {
                const QPointF p = scaled[index];
                // Scales the distance from the origin on each axis: x 10 about origin 4 with sx 2
                // becomes 4 + 6 * 2 = 16. A negative factor mirrors the point.
                scaled[index] = QPointF(origin.x() + (p.x() - origin.x()) * sx, origin.y() + (p.y() - origin.y()) * sy);
            }
        }
        m_points = std::move(scaled);
    }
    pointsChanged();
}

void FadePath::pointsChanged()
{
    buildInterpolation();
    recalculateMergeTangent();
}

// Copies the inputs under the lock, builds from the copies without it, and stores the result
// through setInterpolation, so a reader waits only for a copy or a pointer swap and not for the
// build.
void FadePath::buildInterpolation()
{
    if (m_bypassBuildInterpolation) {
        return;
    }
    std::vector<QPointF> points;
    QPointF start;
    {
        std::lock_guard guard(m_lock);
        points = m_points;
        start = m_easeInStartingPoint;
    }
    if (points.empty()) {
        setInterpolation(nullptr);
        return;
    }
    // A one-point path runs from where the target starts to its point.
    if (points.size() == 1 && !OrvIsInvalidPoint(start)) {
        points.insert(points.begin(), start);
    }
    const std::size_t n = points.size();
    std::vector<double> times;
    times.reserve(n);
    double time = 0.0;
    // Spaces the points evenly in time whatever their distance: four points get about 0, 1/3, 2/3
    // and 1. A lone point gets time 0, and the division is not reached for it.
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            time += 1.0 / static_cast<double>(n - 1);
        }
        times.push_back(time);
    }
    std::shared_ptr<const TimelineInterpolation2D> built;
    // Two points or fewer always give a straight path, even with smoothing on.
    if (m_smoothPath && n > 2) {
        built = std::make_shared<TimelineInterpolation2DCatmullRom>(std::move(points), std::move(times));
    } else {
        built = TimelineInterpolationLinear::make2D(std::move(points), std::move(times));
    }
    setInterpolation(built);
}

// Finds where the ease-in joins the path and the straight line that touches the path there. It
// samples the path near the starting point, moves on from the closest sample by an amount that
// grows with the start's distance, and caps the result at the ease-in fraction.
void FadePath::recalculateMergeTangent()
{
    std::shared_ptr<const TimelineInterpolation2D> path;
    QPointF start;
    {
        std::lock_guard guard(m_lock);
        path = m_interpolation;
        start = m_easeInStartingPoint;
    }
    if (!path) {
        return;
    }
    const auto at = [&path](double t) { return path->pointAtElapsedFraction(t); };

    double nearest = 0.0;
    double best = std::numeric_limits<double>::max();
    double t = 0.0;
    // The body runs before the test, so fraction 0 is sampled even when the ease-in fraction is 0.
    do {
        const double distance = distanceBetween(at(t), start);
        if (distance < best) {
            best = distance;
            nearest = t;
        }
        t += sampleStep;
    } while (t <= m_easeInFraction);
    // The further the start is from the path, the later the merge. On a straight path 100 long
    // with the start 1 beside its beginning, the limit is 1000 and the distances grow by 0.01 a
    // step: 0.01 + 0.02 + ... passes 1000 at step 447, so the merge moves to about 0.0447. If the
    // end of the path comes first, the closest sample is kept.
    const double limit = 1000.0 * best;
    const QPointF anchor = at(nearest);

    t = std::min(nearest + sampleStep, 1.0);
    double accumulated = 0.0;
    for (;;) {
        accumulated += distanceBetween(at(t), anchor);
        if (accumulated >= limit) {
            nearest = t;
            break;
        }
        t += sampleStep;
        if (t > 1.0) {
            break;
        }
    }

    const double d = std::min(nearest, m_easeInFraction);
    const QPointF merge = at(d);
    QPointF vector;
    // The slope per whole fraction, from two neighbouring samples. Close to the end there is no
    // full step left ahead, so the step behind is used.
    if (d < 0.9999) {
        vector = (at(d + sampleStep) - merge) * 10000.0;
    } else {
        vector = (merge - at(d - sampleStep)) * 10000.0;
    }
    std::lock_guard guard(m_lock);
    m_easeInDynamicFraction = d;
    m_tangent.vector = QSizeF(vector.x(), vector.y());
    // Places the origin so that origin + w * vector is the merge point exactly when w equals d;
    // easeInPointAtFraction counts on this to meet the path.
    m_tangent.origin = merge - d * vector;
}

// --- Settings ----------------------------------------------------------------------------

void FadePath::setSmoothPath(bool smooth)
{
    if (smooth == m_smoothPath) {
        return;
    }
    m_smoothPath = smooth;
    buildInterpolation();
}

void FadePath::setEaseInFraction(double fraction)
{
    // std::clamp would let NaN through, since its comparisons with NaN are false, so NaN is turned
    // into 0 first.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    m_easeInFraction = clamped;
    setEaseInDynamicFraction(clamped);
    recalculateMergeTangent();
}

double FadePath::easeInDynamicFraction() const
{
    std::lock_guard guard(m_lock);
    return m_easeInDynamicFraction;
}

void FadePath::setEaseInDynamicFraction(double fraction)
{
    std::lock_guard guard(m_lock);
    m_easeInDynamicFraction = fraction;
}

QPointF FadePath::easeInStartingPoint() const
{
    std::lock_guard guard(m_lock);
    return m_easeInStartingPoint;
}

void FadePath::setEaseInStartingPoint(QPointF point)
{
    {
        std::lock_guard guard(m_lock);
        if (OrvPointsAreIdentical(point, m_easeInStartingPoint)) {
            return;
        }
        m_easeInStartingPoint = point;
    }
    // The build comes first because a one-point path begins at this starting point, and the
    // tangent has to be measured on the new interpolation.
    buildInterpolation();
    recalculateMergeTangent();
}

QPointF FadePath::easeInTangentOrigin() const
{
    std::lock_guard guard(m_lock);
    return m_tangent.origin;
}

void FadePath::setEaseInTangentOrigin(QPointF origin)
{
    std::lock_guard guard(m_lock);
    m_tangent.origin = origin;
}

QSizeF FadePath::easeInTangentVector() const
{
    std::lock_guard guard(m_lock);
    return m_tangent.vector;
}

void FadePath::setEaseInTangentVector(QSizeF vector)
{
    std::lock_guard guard(m_lock);
    m_tangent.vector = vector;
}

std::shared_ptr<const TimelineInterpolation2D> FadePath::interpolation() const
{
    std::lock_guard guard(m_lock);
    return m_interpolation;
}

void FadePath::setInterpolation(const std::shared_ptr<const TimelineInterpolation2D>& interpolation)
{
    std::lock_guard guard(m_lock);
    m_interpolation = interpolation;
}

// --- Evaluation ----------------------------------------------------------------------------

std::shared_ptr<const TimelineInterpolation2D> FadePath::ensureInterpolation()
{
    std::shared_ptr<const TimelineInterpolation2D> path = interpolation();
    // Covers points that were set while building was bypassed. If the bypass is still on,
    // buildInterpolation does nothing and the result stays null, which callers answer with
    // OrvInvalidPoint.
    if (!path && numberOfPoints() > 0) {
        buildInterpolation();
        path = interpolation();
    }
    return path;
}

// Looks up by the evenly spaced times of the points, so the speed varies with their distances;
// pointAtConstantRateFraction goes by the elapsed fraction of the path instead.
QPointF FadePath::pointAtFraction(double fraction)
{
    const std::shared_ptr<const TimelineInterpolation2D> path = ensureInterpolation();
    return path ? path->pointAtTime(fraction) : OrvInvalidPoint;
}

QPointF FadePath::pointAtConstantRateFraction(double fraction)
{
    const std::shared_ptr<const TimelineInterpolation2D> path = ensureInterpolation();
    return path ? path->pointAtElapsedFraction(fraction) : OrvInvalidPoint;
}

// Never builds an interpolation, unlike pointAtFraction. The merge fraction and tangent are read
// under one lock, as recalculateMergeTangent writes them, so the pair always matches.
QPointF FadePath::easeInPointAtFraction(double fraction) const
{
    std::shared_ptr<const TimelineInterpolation2D> path;
    double d = 0.0;
    QPointF start;
    Tangent tangent;
    {
        std::lock_guard guard(m_lock);
        if (m_points.empty()) {
            return OrvInvalidPoint;
        }
        path = m_interpolation;
        d = m_easeInDynamicFraction;
        start = m_easeInStartingPoint;
        tangent = m_tangent;
    }
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (d != 0.0 && d > f && !OrvIsInvalidPoint(start)) {
        const double u = f / d;
        const double s = ease_in_value_sinusoidal(u);
        // The position along the tangent line. It starts at 0.75 * d with speed 0 and reaches d at
        // the path's own speed, so there is no jump in speed at the merge. With d 0.4 and f 0.2, u
        // is 0.5 and w is about 0.319.
        const double w = d * (0.75 * std::pow(1.0 - u, 4.0 / 3.0) + u);
        const QPointF onTangent(tangent.origin.x() + w * tangent.vector.width(),
                                tangent.origin.y() + w * tangent.vector.height());
        // The weight s moves the result from the fixed starting point over to the point travelling
        // on the tangent.
        return (1.0 - s) * start + s * onTangent;
    }
    return path ? path->pointAtElapsedFraction(f) : OrvInvalidPoint;
}

QPointF FadePath::pointOnPathNearestPoint(QPointF point, double tolerance, std::int64_t* outIndex) const
{
    const std::shared_ptr<const TimelineInterpolation2D> path = interpolation();
    return path ? path->pointOnPathNearestPoint(point, tolerance, outIndex) : OrvInvalidPoint;
}

double FadePath::fractionForPointAtIndex(std::uint64_t index) const
{
    const std::shared_ptr<const TimelineInterpolation2D> path = interpolation();
    // A path whose points all coincide has length 0, and dividing by it would give NaN.
    if (!path || path->totalLength() == 0.0) {
        return 0.0;
    }
    return path->lengthToPointAtIndex(index) / path->totalLength();
}

double FadePath::lengthInPathCoordinates() const
{
    const std::shared_ptr<const TimelineInterpolation2D> path = interpolation();
    return path ? path->totalLength() : 0.0;
}

QRectF FadePath::boundingRect() const
{
    const std::shared_ptr<const TimelineInterpolation2D> path = interpolation();
    return path ? path->boundingRect() : OrvInvalidRect;
}

bool FadePath::isEquivalentToPath(const FadePath& other) const
{
    // points() has released this path's lock before the other's is taken, so two locks are never
    // held together and a path can be compared with itself. The merge fraction and tangent are
    // left out, being derived values.
    return other.pointsAreEqualToPoints(points()) && m_smoothPath == other.m_smoothPath
        && m_easeInFraction == other.m_easeInFraction
        && OrvPointsAreIdentical(easeInStartingPoint(), other.easeInStartingPoint());
}
