/*
 * Turns timed values into a chain of cubic pieces that share a slope where they meet. The
 * constructor asks slopesForValues for one slope per value, taken from parabolas through three
 * neighbours or from a straight line when there are two values, and sets each piece's inner
 * control values along those slopes. A time is answered by the first piece whose span holds it.
 */
#include "fade/TimelineInterpolation1DCubicBezier.h"

#include <algorithm>
#include <cmath>
#include <utility>

TimelineInterpolation1DCubicBezierSegment::TimelineInterpolation1DCubicBezierSegment(const std::vector<double>& values,
                                                                                     double startTime, double endTime)
    : m_startTime(startTime), m_endTime(endTime)
{
    if (values.size() != 4) {
        throw TimelineInterpolationError(
            "TimelineInterpolation1DCubicBezierSegment initialized with the wrong number of values");
    }
    m_v0 = values[0];
    m_v1 = values[1];
    m_v2 = values[2];
    m_v3 = values[3];
}

double TimelineInterpolation1DCubicBezierSegment::valueAtTime(double time) const
{
    const double u = (time - m_startTime) / (m_endTime - m_startTime);
    const double s = 1.0 - u;
    // The weights add up to 1, so u = 0 gives v0 and u = 1 gives v3. Values 0, 0, 1, 1 halfway
    // give 0.375 + 0.125 = 0.5.
    return m_v0 * s * s * s + 3.0 * m_v1 * u * s * s + 3.0 * m_v2 * u * u * s + m_v3 * u * u * u;
}

namespace {

// The curve alpha t² + beta t plus a constant that is not kept, because the slope 2 alpha t + beta
// does not need it.
struct Parabola {
    double alpha = 0.0;
    double beta = 0.0;
};

// Solves a x + b y = e, c x + d y = f by LU factorisation with partial pivoting. A
// singular system (repeated times) answers the flat parabola: slope 0 there.
Parabola solve2x2(double a, double b, double c, double d, double e, double f)
{
    if (std::abs(c) > std::abs(a)) {
        std::swap(a, c);
        std::swap(b, d);
        std::swap(e, f);
    }
    // After the swap a is the larger of the two, so zero here means neither row has an x term.
    if (a == 0.0) {
        return {};
    }
    const double l = c / a;
    const double u22 = d - l * b;
    if (u22 == 0.0) {
        return {};
    }
    const double y = (f - l * e) / u22;
    const double x = (e - b * y) / a;
    return {x, y};
}

}  // namespace

std::vector<double> TimelineInterpolation1DCubicBezier::slopesForValues(const std::vector<double>& values,
                                                                        const std::vector<double>& times)
{
    const std::size_t n = values.size();
    std::vector<double> slopes;
    slopes.reserve(n);
    if (n == 2) {
        // No run of three values: both ends take the slope of the straight line.
        const double span = times[1] - times[0];
        const double slope = span != 0.0 ? (values[1] - values[0]) / span : 0.0;
        slopes.assign(2, slope);
        return slopes;
    }
    double hi = 0.0;
    double lo = 0.0;
    for (double v : values) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    const double epsilon = (hi - lo) == 0.0 ? 0.01 : 0.01 * (hi - lo);
    // Each window of three sets its middle slope; the first also adds the start slope and the last
    // the end slope, which makes n in all. With n = 3 one pass adds all three.
    for (std::size_t k = 0; k + 2 < n; ++k) {
        const double y0 = values[k];
        const double y1 = values[k + 1];
        const double y2 = values[k + 2];
        const double t0 = times[k];
        const double t1 = times[k + 1];
        const double t2 = times[k + 2];
        // Subtracting neighbouring points cancels the constant. Times 0, 1, 2 with values 0, 1, 4
        // give alpha 1 and beta 0, so the slopes are 0, 2 and 4.
        const Parabola p = solve2x2(t1 * t1 - t0 * t0, t1 - t0, t2 * t2 - t1 * t1, t2 - t1, y1 - y0, y2 - y1);
        double m = 2.0 * p.alpha * t1 + p.beta;
        if ((y0 <= y1 && y2 <= y1) || y2 == y1 || y0 == y1) {
            m = 0.0;
        }
        const double step0 = std::abs(y1 - y0);
        const double step1 = std::abs(y2 - y1);
        if (step0 < epsilon || step1 < epsilon) {
            // The factor reaches 1 as the smaller step reaches epsilon, so there is no jump. With
            // epsilon 0.01 a step of 0.004 keeps 0.4 of the slope.
            m = m * std::min(step0, step1) / epsilon;
        }
        if (k == 0) {
            slopes.push_back(2.0 * p.alpha * t0 + p.beta);
        }
        slopes.push_back(m);
        if (k + 3 == n) {
            slopes.push_back(2.0 * p.alpha * t2 + p.beta);
        }
    }
    return slopes;
}

TimelineInterpolation1DCubicBezier::TimelineInterpolation1DCubicBezier(const std::vector<double>& values,
                                                                       const std::vector<double>& times)
{
    if (values.size() != times.size() || values.size() < 2) {
        throw TimelineInterpolationError(
            "TimelineInterpolation1DCubicBezier initialized with mismatched or too few value/time records");
    }
    const std::vector<double> slopes = slopesForValues(values, times);
    for (std::size_t k = 0; k + 1 < values.size(); ++k) {
        const double tk = times[k];
        const double tn = times[k + 1];
        // Control values a third of the way in from each end make time run evenly with u, which
        // lets a piece evaluate u directly.
        const double ta = tk + 0.33333 * (tn - tk);
        const double tb = tk + 0.66667 * (tn - tk);
        const double c1 = values[k] + (ta - tk) * slopes[k];
        // tb - tn is negative: this steps back from the end value along its slope.
        const double c2 = values[k + 1] + (tb - tn) * slopes[k + 1];
        m_segments.emplace_back(std::vector<double>{values[k], c1, c2, values[k + 1]}, tk, tn);
    }
}

double TimelineInterpolation1DCubicBezier::valueAtTime(double time) const
{
    for (const TimelineInterpolation1DCubicBezierSegment& segment : m_segments) {
        if (segment.startTime() <= time && time <= segment.endTime()) {
            return segment.valueAtTime(time);
        }
    }
    return 0.0;
}

std::unique_ptr<TimelineInterpolation1D> TimelineInterpolation1DCubicBezier::copy1D() const
{
    // The default constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<TimelineInterpolation1DCubicBezier> result(new TimelineInterpolation1DCubicBezier);
    result->m_segments = m_segments;
    return result;
}
