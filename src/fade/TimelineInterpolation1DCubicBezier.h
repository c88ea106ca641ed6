#pragma once

#include "fade/TimelineInterpolation.h"

#include <memory>
#include <vector>

// One cubic piece of a smooth timing curve: Bezier values over a time span.
class TimelineInterpolation1DCubicBezierSegment {
public:
    // Exactly four values: start, two control values, end.
    TimelineInterpolation1DCubicBezierSegment(const std::vector<double>& values, double startTime, double endTime);

    // Not clamped to the span.
    double valueAtTime(double time) const;

    double v0() const { return m_v0; }
    double v1() const { return m_v1; }
    double v2() const { return m_v2; }
    double v3() const { return m_v3; }
    double startTime() const { return m_startTime; }
    double endTime() const { return m_endTime; }

private:
    double m_v0;
    double m_v1;
    double m_v2;
    double m_v3;
    double m_startTime;
    double m_endTime;
};

// A curve through every value, its slope continuous at the values: level at a local
// maximum or beside a flat step, flatter beside steps smaller than a hundredth of the
// value range.
class TimelineInterpolation1DCubicBezier : public TimelineInterpolation1D {
public:
    // Lists of equal length, at least two values; times ascending.
    TimelineInterpolation1DCubicBezier(const std::vector<double>& values, const std::vector<double>& times);

    // 0 outside the pieces' spans.
    double valueAtTime(double time) const override;

    const std::vector<TimelineInterpolation1DCubicBezierSegment>& segments() const { return m_segments; }
    void setSegments(std::vector<TimelineInterpolation1DCubicBezierSegment> segments) { m_segments = std::move(segments); }

    std::unique_ptr<TimelineInterpolation1D> copy1D() const override;

    // The slopes the pieces are built with, one per value.
    static std::vector<double> slopesForValues(const std::vector<double>& values, const std::vector<double>& times);

private:
    TimelineInterpolation1DCubicBezier() = default;

    std::vector<TimelineInterpolation1DCubicBezierSegment> m_segments;
};
