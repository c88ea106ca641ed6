#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Moves one property of an object (a Qt property named by keyPath) from a start value to
// an end value over a duration, in steps of the display's refresh, easing in and out
// (smoothstep). A tick handler hears each step, a completion handler the end (finished or
// cancelled), once per run. Main thread.
class OrvAnimator : public QObject {
    Q_OBJECT
public:
    explicit OrvAnimator(QObject* parent = nullptr);
    ~OrvAnimator() override;

    QObject* target() const { return m_target; }
    void setTarget(QObject* target) { m_target = target; }
    QString keyPath() const { return m_keyPath; }
    void setKeyPath(const QString& keyPath) { m_keyPath = keyPath; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    void setTick(std::function<void(double)> tick) { m_tick = std::move(tick); }
    void setCompletion(std::function<void(bool)> completion) { m_completion = std::move(completion); }

    // Starts (or restarts) with the current properties; a duration shorter than one step
    // starts nothing, sets nothing and calls nothing.
    void beginAnimation();
    // Stops a running animation and calls the completion (finished when the last step was
    // reached). Without a running animation nothing happens.
    void cancelAnimation();
    bool isRunning() const { return m_marks > 0; }

    // The step length: the primary screen's refresh period, or 1/60 s.
    static double displayUpdateGranularity();
    static void setDisplayUpdateGranularityForTesting(double seconds);

    // One progress mark of the running animation (0 to the number of steps); the timer
    // calls it, tests may too.
    void didReachProgressMark(int mark);
    // The eased fraction of the way at an elapsed time.
    double easedFraction(double elapsed) const;

protected:
    // Sets the target's property for the elapsed time, then calls the base, which calls tick.
    virtual void doAnimationTick(double elapsed);

private:
    QPointer<QObject> m_target;
    QString m_keyPath;
    double m_duration = 0.0;
    std::function<void(double)> m_tick;
    std::function<void(bool)> m_completion;
    QTimer m_timer;
    int m_marks = 0;       // steps of the running animation; 0 while idle
    int m_nextMark = 0;
    float m_progress = 0.0f;
};

class OrvScalarAnimator : public OrvAnimator {
    Q_OBJECT
public:
    using OrvAnimator::OrvAnimator;
    double from() const { return m_from; }
    void setFrom(double value) { m_from = value; }
    double to() const { return m_to; }
    void setTo(double value) { m_to = value; }
    double valueForElapsedTime(double elapsed) const;

protected:
    void doAnimationTick(double elapsed) override;

private:
    double m_from = 0.0;
    double m_to = 0.0;
};

class OrvPointAnimator : public OrvAnimator {
    Q_OBJECT
public:
    using OrvAnimator::OrvAnimator;
    QPointF from() const { return m_from; }
    void setFrom(const QPointF& value) { m_from = value; }
    QPointF to() const { return m_to; }
    void setTo(const QPointF& value) { m_to = value; }
    QPointF pointForElapsedTime(double elapsed) const;

protected:
    void doAnimationTick(double elapsed) override;

private:
    QPointF m_from;
    QPointF m_to;
};
