#pragma once

#include "fade/FadeFunction.h"
#include "fade/TimelineInterpolation.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// A two-dimensional fade: a position travels along a path through an ordered list of
// points, straight or smooth (Catmull-Rom), at constant speed. When the target's
// position at the start is known, the position eases in from there and merges smoothly
// into the path within the first part of the fade (at most the ease-in fraction).
//
// Edited on the main thread; the point list, the interpolation and the merge tangent
// are swapped whole under a lock, so a reader on another thread always sees a whole
// value. A running fade evaluates its own copy on its clock thread.
class FadePath : public FadeFunction {
public:
    FadePath();
    FadePath(const FadePath& other);
    FadePath& operator=(const FadePath&) = delete;

    // The fade function.
    std::shared_ptr<FadeFunction> copyFunction() const override { return std::make_shared<FadePath>(*this); }
    std::int32_t fadeType() const override { return Path; }
    void setFadeMode(std::int32_t) override {}
    void setResolution(double) override {}
    // The eased point at the fraction by the cell's value mapping: the point itself, or
    // its x or y as the level. Nothing on an empty path.
    void updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed) override;

    // Points.
    std::size_t numberOfPoints() const;
    std::vector<QPointF> points() const;
    void setPoints(std::vector<QPointF> points);
    // OrvInvalidPoint out of range.
    QPointF pointAtIndex(std::size_t index) const;
    // The first point within Orv_CGFLOAT_EPS on both axes; TimelineNotFound for none.
    std::int64_t indexOfPoint(QPointF point) const;
    // Same count, every point exactly equal.
    bool pointsAreEqualToPoints(const std::vector<QPointF>& points) const;
    void addPoint(QPointF point);
    // One run at min(index, count).
    void insertPathPoints(const std::vector<QPointF>& points, std::size_t index);
    // Indexes beyond the list are ignored.
    void removePointsAtIndexes(const std::set<std::size_t>& indexes);
    void clearPoints();
    void translatePointsAtIndexes(const std::set<std::size_t>& indexes, double dx, double dy);
    void scalePointsAtIndexes(const std::set<std::size_t>& indexes, double sx, double sy, QPointF origin);
    void prepareToEditPoints() {}
    void finishEditingPoints() { pointsChanged(); }
    void pointsChanged();
    void buildInterpolation();
    void recalculateMergeTangent();

    // Settings.
    bool smoothPath() const { return m_smoothPath; }
    void setSmoothPath(bool smooth);
    bool bypassBuildInterpolation() const { return m_bypassBuildInterpolation; }
    void setBypassBuildInterpolation(bool bypass) { m_bypassBuildInterpolation = bypass; }
    double easeInFraction() const { return m_easeInFraction; }
    // Clamped to 0...1; also becomes the fraction in effect until the tangent is
    // recomputed.
    void setEaseInFraction(double fraction);
    double easeInDynamicFraction() const;
    void setEaseInDynamicFraction(double fraction);
    QPointF easeInStartingPoint() const;
    void setEaseInStartingPoint(QPointF point);
    QPointF easeInTangentOrigin() const;
    void setEaseInTangentOrigin(QPointF origin);
    QSizeF easeInTangentVector() const;
    void setEaseInTangentVector(QSizeF vector);
    std::shared_ptr<const TimelineInterpolation2D> interpolation() const;
    void setInterpolation(const std::shared_ptr<const TimelineInterpolation2D>& interpolation);

    // Evaluation; OrvInvalidPoint on an empty path.
    QPointF pointAtFraction(double fraction);
    QPointF pointAtConstantRateFraction(double fraction);
    QPointF easeInPointAtFraction(double fraction) const;
    QPointF pointOnPathNearestPoint(QPointF point, double tolerance, std::int64_t* outIndex) const;
    double fractionForPointAtIndex(std::uint64_t index) const;
    double lengthInPathCoordinates() const;
    // OrvInvalidRect without an interpolation.
    QRectF boundingRect() const;
    bool isEquivalentToPath(const FadePath& other) const;

    // Keyed archive form, under the class name "NetworkPath": the points as "{x, y}"
    // texts, smoothness and ease-in fraction. The starting point is not written.
    static QString archiveClassName();
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<FadePath> initWithCoder(OrvKeyedUnarchiver& coder);
    // "{x, y}" and back; a text that is not a point reads as (0, 0).
    static QString stringFromPoint(QPointF point);
    static QPointF pointFromString(const QString& text);

private:
    struct Tangent {
        QPointF origin{0.0, 0.0};
        QSizeF vector{0.0, 0.0};
    };

    std::shared_ptr<const TimelineInterpolation2D> ensureInterpolation();

    bool m_smoothPath = false;
    bool m_bypassBuildInterpolation = false;
    double m_easeInFraction = 0.0;

    // What evaluation reads, guarded by the lock.
    mutable std::mutex m_lock;
    std::vector<QPointF> m_points;
    std::shared_ptr<const TimelineInterpolation2D> m_interpolation;
    double m_easeInDynamicFraction = 0.0;
    QPointF m_easeInStartingPoint;
    Tangent m_tangent;
};
