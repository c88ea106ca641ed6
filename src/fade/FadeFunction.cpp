/*
 * Computes a cell's level at a given fraction of a fade, either held at the start value or moved
 * along a curve. For a curve, both end values go into the domain's scale, a shape is read inside
 * the rectangle they span, and the result returns to linear. Shapes are replaced as whole objects
 * under the lock, so a pointer taken there stays valid and unchanged after the lock is released.
 */
#include "fade/FadeFunction.h"

void FadeRepeatFunction::updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double)
{
    entry.setLevel(static_cast<float>(cell.startValue()));
    entry.setPoint(QPointF(0.0, 0.0));
}

FadeShapesFunction::FadeShapesFunction()
    : m_upShape(std::make_shared<FadeShape>(FadeShape::newUpShape())),
      m_downShape(std::make_shared<FadeShape>(FadeShape::newDownShape()))
{
}

FadeShapesFunction::FadeShapesFunction(const FadeShapesFunction& other)
{
    // Only the source needs locking, as no other thread can see the new object yet. Its own mutex
    // starts fresh.
    std::lock_guard guard(other.m_lock);
    m_mirrorShape = other.m_mirrorShape;
    m_domain = other.m_domain;
    m_upShape = std::make_shared<FadeShape>(*other.m_upShape);
    m_downShape = std::make_shared<FadeShape>(*other.m_downShape);
    m_resolution = other.m_resolution;
}

std::shared_ptr<FadeFunction> FadeShapesFunction::copyFunction() const
{
    auto copied = std::make_shared<FadeShapesFunction>(*this);
    if (copied->m_mirrorShape) {
        // This holds the source's mutex while the mirror methods take the copy's, so the two don't
        // deadlock.
        std::lock_guard guard(m_lock);
        if (!(*copied->m_upShape == *m_upShape)) {
            copied->mirrorDownShapeToUpShape();
        } else if (!(*copied->m_downShape == *m_downShape)) {
            copied->mirrorUpShapeToDownShape();
        }
    }
    return copied;
}

void FadeShapesFunction::setFadeMode(std::int32_t mode)
{
    std::lock_guard guard(m_lock);
    // Overwrites the flag on each call, so an absolute setting that came with setDomain lasts only
    // until the next fade mode.
    m_domain.setAbsolute(mode == 1 || mode == 2);
}

void FadeShapesFunction::setResolution(double resolution)
{
    std::lock_guard guard(m_lock);
    m_resolution = resolution;
}

double FadeShapesFunction::resolution() const
{
    std::lock_guard guard(m_lock);
    return m_resolution;
}

void FadeShapesFunction::updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed)
{
    FadeDomain domain;
    std::shared_ptr<const FadeShape> up;
    std::shared_ptr<const FadeShape> down;
    float resolution = 0.0F;
    {
        // Take everything in one locked step, so that domain, curves and resolution belong
        // together, then calculate without blocking setters.
        std::lock_guard guard(m_lock);
        domain = m_domain;
        up = m_upShape;
        down = m_downShape;
        resolution = static_cast<float>(m_resolution);
    }
    const double s = domain.fadeValueForLinearValue(cell.startValue());
    const double e = domain.fadeValueForLinearValue(cell.endValue());
    const FadeShape* shape = up.get();
    // In the linear domain, 0.2 to 0.8 gives y 0.2 and height 0.6. Falling from 0.8 to 0.2 gives y
    // 0.8 and height -0.6, or y 0.2 and height 0.6 for the custom and linear shapes.
    QRectF rect(0.0, s, 1.0, e - s);
    if (s > e) {
        shape = down.get();
        // The custom and linear falling curves run from the upper left corner down; the
        // S-curve and the parametric curve always rise from the origin, so a falling value
        // gets a rectangle of negative height.
        if (shape->type() == FadeShape::Custom || shape->type() == FadeShape::Linear) {
            rect = QRectF(0.0, e, 1.0, s - e);
        }
    }
    const float v = percentElapsed >= 1.0
        ? shape->lastValueInRect(rect)
        : shape->yForX(static_cast<float>(percentElapsed), rect, resolution);
    entry.setLevel(static_cast<float>(domain.linearValueForFadeValue(static_cast<double>(v))));
}

FadeDomain FadeShapesFunction::domain() const
{
    std::lock_guard guard(m_lock);
    return m_domain;
}

void FadeShapesFunction::setDomain(const FadeDomain& domain)
{
    std::lock_guard guard(m_lock);
    if (&domain == &m_domain) {
        return;
    }
    // Read before the assignment replaces them. If the current domain has none, the incoming
    // domain's utilities stay.
    const std::shared_ptr<const FadeLevelUtilities> utilities = m_domain.utilities();
    m_domain = domain;
    if (utilities) {
        m_domain.setUtilities(utilities);
    }
}

std::shared_ptr<const FadeLevelUtilities> FadeShapesFunction::utilities() const
{
    std::lock_guard guard(m_lock);
    return m_domain.utilities();
}

void FadeShapesFunction::setUtilities(const std::shared_ptr<const FadeLevelUtilities>& utilities)
{
    std::lock_guard guard(m_lock);
    m_domain.setUtilities(utilities);
}

bool FadeShapesFunction::mirrorShape() const
{
    std::lock_guard guard(m_lock);
    return m_mirrorShape;
}

void FadeShapesFunction::setMirrorShape(bool mirror)
{
    {
        // The inner scope releases the mutex before mirroring, which locks it again; std::mutex is
        // not recursive.
        std::lock_guard guard(m_lock);
        m_mirrorShape = mirror;
    }
    if (mirror) {
        mirrorDownShapeToUpShape();
    }
}

void FadeShapesFunction::mirrorDownShapeToUpShape()
{
    std::lock_guard guard(m_lock);
    m_downShape = reversed(*m_upShape);
}

void FadeShapesFunction::mirrorUpShapeToDownShape()
{
    std::lock_guard guard(m_lock);
    m_upShape = reversed(*m_downShape);
}

std::shared_ptr<const FadeShape> FadeShapesFunction::reversed(const FadeShape& shape)
{
    // Reverse a copy, since an update may still be reading the original.
    auto result = std::make_shared<FadeShape>(shape);
    result->reverseEntries();
    return result;
}

FadeShape FadeShapesFunction::shape(const std::shared_ptr<const FadeShape> FadeShapesFunction::*which) const
{
    std::lock_guard guard(m_lock);
    return *(this->*which);
}

void FadeShapesFunction::setShape(std::shared_ptr<const FadeShape> FadeShapesFunction::*which, const FadeShape& shape)
{
    // Copying before locking keeps the locked step to a pointer swap. The mirror flag is not
    // consulted, so the opposite curve stays as it was until a mirror method runs.
    auto copied = std::make_shared<const FadeShape>(shape);
    std::lock_guard guard(m_lock);
    this->*which = std::move(copied);
}
