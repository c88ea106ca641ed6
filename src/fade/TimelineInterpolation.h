#pragma once

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

// The index a lookup answers when it found nothing.
inline constexpr std::int64_t TimelineNotFound = std::numeric_limits<std::int64_t>::max();

// A broken construction contract or a call on the wrong kind of interpolation: a
// programming error, never the result of outside input (every caller builds its lists
// itself).
class TimelineInterpolationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Values at ascending times.
class TimelineInterpolation1D {
public:
    virtual ~TimelineInterpolation1D() = default;
    virtual double valueAtTime(double time) const = 0;
    virtual std::unique_ptr<TimelineInterpolation1D> copy1D() const = 0;
};

// Points at ascending times, with the length, bounds and nearest point of the path.
// Built on one thread and then only read, so any number of threads may read one.
class TimelineInterpolation2D {
public:
    virtual ~TimelineInterpolation2D() = default;
    virtual QPointF pointAtTime(double time) const = 0;
    // The point at that fraction of the path's length: constant-speed travel.
    virtual QPointF pointAtElapsedFraction(double fraction) const = 0;
    // The path's point nearest to the point when it lies within the tolerance, and the
    // index of the segment holding it (TimelineNotFound when none is near enough);
    // OrvInvalidPoint when none. outIndex may be null.
    virtual QPointF pointOnPathNearestPoint(QPointF point, double tolerance, std::int64_t* outIndex) const = 0;
    virtual QRectF boundingRect() const = 0;
    virtual double totalLength() const = 0;
    virtual double lengthToPointAtIndex(std::uint64_t index) const = 0;
    virtual std::unique_ptr<TimelineInterpolation2D> copy2D() const = 0;
};
