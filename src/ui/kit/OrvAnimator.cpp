/*
 * Plays a run as numbered marks, 0 to m_marks, each standing for an equal share of the duration.
 * beginAnimation ends a run still going, fixes the number of steps and starts the timer;
 * didReachProgressMark turns a mark into elapsed seconds and passes them to doAnimationTick, where
 * the subclasses set the property before the tick handler runs. The last mark ends the run through
 * cancelAnimation, the same path an early stop takes.
 */
#include "ui/kit/OrvAnimator.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include <cmath>

namespace {
double& granularityOverride()
{
    // Negative means no override; zero counts as one and makes beginAnimation start nothing.
    static double seconds = -1.0;
    return seconds;
}
}  // namespace

OrvAnimator::OrvAnimator(QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { didReachProgressMark(m_nextMark); });
}

OrvAnimator::~OrvAnimator() = default;

double OrvAnimator::displayUpdateGranularity()
{
    if (granularityOverride() >= 0.0) {
        return granularityOverride();
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = app->primaryScreen(); screen != nullptr && screen->refreshRate() > 0.0) {
            return 1.0 / screen->refreshRate();
        }
    }
    return 1.0 / 60.0;
}

void OrvAnimator::setDisplayUpdateGranularityForTesting(double seconds)
{
    granularityOverride() = seconds;
}

void OrvAnimator::beginAnimation()
{
    cancelAnimation();
    const double g = displayUpdateGranularity();
    if (g <= 0.0) {
        return;
    }
    // With steps of 1/60 s, 0.51 s gives 30.6 and so 30 steps, played as 31 marks.
    const auto n = static_cast<int>(m_duration / g);
    if (n <= 0) {
        return;
    }
    m_marks = n;
    m_nextMark = 0;
    m_progress = 0.0f;
    // The first mark (t = 0) comes at once, the others one step apart.
    m_timer.setInterval(static_cast<int>(std::lround(g * 1000.0)));
    m_timer.start();
    QPointer<OrvAnimator> self(this);
    // Does nothing if the timer got to mark 0 first, or if the run was cancelled or restarted with
    // another step count.
    QTimer::singleShot(0, this, [self, n] {
        if (self && self->m_marks == n && self->m_nextMark == 0) {
            self->didReachProgressMark(0);
        }
    });
}

void OrvAnimator::didReachProgressMark(int mark)
{
    if (m_marks <= 0 || mark != m_nextMark || mark > m_marks) {
        return;
    }
    // Advanced before the handlers run, so that none of them can play the same mark twice.
    m_nextMark = mark + 1;
    const float fraction = static_cast<float>(mark) / static_cast<float>(m_marks);
    m_progress = fraction;
    const double elapsed = static_cast<double>(fraction) * m_duration;
    doAnimationTick(elapsed);
    if (elapsed >= m_duration) {
        cancelAnimation();
    }
}

void OrvAnimator::cancelAnimation()
{
    if (m_marks <= 0) {
        return;
    }
    const float progress = m_progress;
    m_timer.stop();
    m_marks = 0;
    m_nextMark = 0;
    // The run is reset and the handler taken out before it is called, so it finds isRunning()
    // false and may set a new completion.
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion(progress >= 1.0f);
    }
}

double OrvAnimator::easedFraction(double elapsed) const
{
    if (m_duration == 0.0) {
        return 0.0;
    }
    const double t = elapsed / m_duration;
    if (t >= 1.0) {
        return 1.0;
    }
    // A quarter of the time gives (3 - 0.5) * 0.0625 = 0.15625 of the way.
    return (3.0 - 2.0 * t) * t * t;
}

void OrvAnimator::doAnimationTick(double elapsed)
{
    if (m_tick) {
        m_tick(elapsed);
    }
}

double OrvScalarAnimator::valueForElapsedTime(double elapsed) const
{
    if (duration() == 0.0) {
        return 0.0;
    }
    // Returns the end value itself, free of any rounding in the formula below.
    if (elapsed / duration() >= 1.0) {
        return m_to;
    }
    return m_from + (m_to - m_from) * easedFraction(elapsed);
}

void OrvScalarAnimator::doAnimationTick(double elapsed)
{
    // The target pointer turns null when the object is destroyed; the run then goes on and only
    // the tick handler hears it.
    if (!keyPath().isEmpty() && target() != nullptr) {
        target()->setProperty(keyPath().toUtf8().constData(), valueForElapsedTime(elapsed));
    }
    OrvAnimator::doAnimationTick(elapsed);
}

QPointF OrvPointAnimator::pointForElapsedTime(double elapsed) const
{
    if (duration() == 0.0) {
        return {0.0, 0.0};
    }
    if (elapsed / duration() >= 1.0) {
        return m_to;
    }
    // One eased fraction serves both axes, so the point travels in a straight line.
    const double f = easedFraction(elapsed);
    return {m_from.x() + (m_to.x() - m_from.x()) * f, m_from.y() + (m_to.y() - m_from.y()) * f};
}

void OrvPointAnimator::doAnimationTick(double elapsed)
{
    if (!keyPath().isEmpty() && target() != nullptr) {
        target()->setProperty(keyPath().toUtf8().constData(), pointForElapsedTime(elapsed));
    }
    OrvAnimator::doAnimationTick(elapsed);
}
