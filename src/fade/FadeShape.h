#pragma once

#include "core/OrvArchiveRegistry.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

// One control point of a fade curve, in unit-square coordinates: t the fraction of the
// fade's time, v the fraction of the way from the lower to the upper edge. Its links
// to its neighbours are set by the shape that sorts it and never own them.
class FadeShapeEntry : public OrvCoding {
public:
    FadeShapeEntry() = default;
    FadeShapeEntry(float t, float v) : m_t(t), m_v(v) {}

    // The entry at a point of the rectangle, clamped to the unit square (an empty axis
    // gives 0).
    static std::shared_ptr<FadeShapeEntry> entryWithPoint(QPointF point, const QRectF& rect);

    QPointF pointInRect(const QRectF& rect) const;
    // Moves by rectangle units, never past a neighbour's t; an end point moves only
    // vertically.
    void translateInRect(const QRectF& rect, double dx, double dy);
    void scaleInRect(const QRectF& rect, double sx, double sy, QPointF origin);
    void moveToLocation(QPointF point, const QRectF& rect);
    void setClampedTV(float t, float v);
    void invertT() { m_t = 1.0F - m_t; }
    void invertV() { m_v = 1.0F - m_v; }

    // Same t and v, no links.
    std::shared_ptr<FadeShapeEntry> copy() const { return std::make_shared<FadeShapeEntry>(m_t, m_v); }
    // Exact comparison of t and v.
    bool operator==(const FadeShapeEntry& other) const { return m_t == other.m_t && m_v == other.m_v; }
    // "(t, v)" with two decimals.
    QString description() const;

    float t() const { return m_t; }
    void setT(float t) { m_t = t; }
    float v() const { return m_v; }
    void setV(float v) { m_v = v; }
    std::shared_ptr<FadeShapeEntry> previous() const { return m_previous.lock(); }
    void setPrevious(const std::shared_ptr<FadeShapeEntry>& entry) { m_previous = entry; }
    std::shared_ptr<FadeShapeEntry> next() const { return m_next.lock(); }
    void setNext(const std::shared_ptr<FadeShapeEntry>& entry) { m_next = entry; }

    // Keyed archive form: t, v and the neighbours (written as references to them).
    static QString archiveClassName();
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<FadeShapeEntry> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    float m_t = 0.0F;
    float m_v = 0.0F;
    std::weak_ptr<FadeShapeEntry> m_previous;
    std::weak_ptr<FadeShapeEntry> m_next;
};

using FadeShapeEntryList = std::vector<std::shared_ptr<FadeShapeEntry>>;

// The curve one faded value travels along: y(x) over the unit square, evaluated inside
// a caller's rectangle. A custom curve runs smoothly through its control points, a
// linear one straight between them; the S-curve and the parametric curve (steepness
// set by the curve parameter) ignore the points.
//
// Used by one thread at a time: a running fade evaluates copies of its shapes on its
// clock thread, and the fade's own shapes belong to the main thread.
class FadeShape {
public:
    enum Type : std::int64_t { Custom = 0, SCurve = 1, Parametric = 2, Linear = 3 };

    static constexpr float minimumCurveParameter = 0.025F;
    static constexpr float maximumCurveParameter = 200.0F;

    // The standard rising curve: custom, (0, 0) to (1, 1).
    FadeShape();
    FadeShape(const FadeShape& other);
    FadeShape& operator=(const FadeShape& other);

    static FadeShape newUpShape() { return FadeShape(); }
    static FadeShape newDownShape();
    static FadeShape newShapeFromOldUpShapeEntries(const FadeShapeEntryList& entries);
    // Inverts v of the caller's own entries first.
    static FadeShape newShapeFromOldDownShapeEntries(const FadeShapeEntryList& entries);

    // The same entry objects as the shape holds.
    FadeShapeEntryList shapeEntries() const { return m_entries; }
    // Copies of the entries, sorted and linked; fewer than two or a missing entry is
    // refused with an error.
    void setShapeEntries(const FadeShapeEntryList& entries);
    std::shared_ptr<FadeShapeEntry> entryAtIndex(std::size_t index) const;
    std::size_t entryCount() const { return m_entries.size(); }
    // The entry itself, then sorted and linked.
    void insertShapeEntry(const std::shared_ptr<FadeShapeEntry>& entry);
    // Never the first or last entry, never below two entries.
    void removeShapeEntry(const std::shared_ptr<FadeShapeEntry>& entry);
    void removeEntriesAtIndexes(const std::set<std::size_t>& indexes);
    void removeAllIntermediateEntries();
    void sortEntriesAscending() { sortEntriesAscending(m_entries); }
    static void sortEntriesAscending(FadeShapeEntryList& entries);
    // Mirrors the curve in time, keeping the entry objects.
    void reverseEntries();

    float yForX(float x, const QRectF& rect, float resolution) const;
    float firstValueInRect(const QRectF& rect) const;
    float lastValueInRect(const QRectF& rect) const;
    QPointF firstPointInRect(const QRectF& rect) const;
    QPointF lastPointInRect(const QRectF& rect) const;
    bool pointIsWithinDistanceOfCurve(QPointF point, const QRectF& rect, double distance) const;
    bool pointIsWithinDistanceOfControlPoint(QPointF point, const QRectF& rect, double distance) const;

    // "type", "shapeEntries" (the same entries, as a list of shared entries), "curveParameter".
    QVariantMap state() const;
    void setState(const QVariantMap& state);

    std::int64_t type() const { return m_type; }
    void setType(std::int64_t type) { m_type = type; }
    float curveParameter() const { return m_curveParameter; }
    void setCurveParameter(float parameter);

    bool operator==(const FadeShape& other) const;
    std::uint64_t hash() const;

    // Evaluation helpers, also used by the curve editors.
    static QPointF pointBetween(QPointF p1, QPointF p2) { return (p1 + p2) * 0.5; }
    static QPointF interpolatedPoint(QPointF p0, QPointF p1, QPointF p2, float t);
    static QPointF interpolatedPointWithX(float x, float within, QPointF p0, QPointF p1, QPointF p2, float fromT,
                                          float toT, int depth);

    // Keyed archive form. A decoded shape keeps the archived order of its entries and is
    // linked in that order; a missing curve parameter reads as 1.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<FadeShape> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    bool usesEntries() const { return m_type != SCurve && m_type != Parametric; }

    std::int64_t m_type = Custom;
    float m_curveParameter = 1.0F;
    FadeShapeEntryList m_entries;
};

Q_DECLARE_METATYPE(std::shared_ptr<FadeShapeEntry>)
Q_DECLARE_METATYPE(FadeShape)
