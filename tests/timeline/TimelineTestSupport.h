#pragma once

#include "core/OrvMainThread.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace timelinetest {

// One callback as a target received it.
struct Fired {
    TimelineAction action;
    double seconds;
    std::uint64_t hostTime;
    QVariantMap userData;
    bool onMainThread;
};

// A target that records its callbacks and can run a step inside one.
class RecordingTarget : public TimelineTarget {
public:
    void performTimelineAction(TimelineAction action, const TimelineTime& time) override
    {
        fired.push_back(Fired{action, time.seconds(), time.hostTime(), time.userData(), OrvMainThread::isMainThread()});
        if (onFire) {
            onFire(action, time);
        }
    }
    QString timelineTargetDescription() const override { return QStringLiteral("<RecordingTarget>"); }

    std::vector<Fired> fired;
    std::function<void(TimelineAction, const TimelineTime&)> onFire;
};

// A delegate that records what it was told, in order, as short words.
class RecordingDelegate : public TimelineDelegate {
public:
    void timelineClockStartedAt(Timeline&, const TimelineTime& time) override
    {
        calls.append(QStringLiteral("started"));
        times.push_back(time);
    }
    void timelineClockStoppedAt(Timeline&, const TimelineTime& time) override
    {
        calls.append(QStringLiteral("stopped"));
        times.push_back(time);
    }
    void timelineWillTriggerEvents(Timeline&) override { calls.append(QStringLiteral("will")); }
    void timelineDidTriggerEvents(Timeline&) override { calls.append(QStringLiteral("did")); }

    QStringList calls;
    std::vector<TimelineTime> times;
};

// Threads of this process with the given kernel name.
inline int threadsNamed(const QString& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name) {
            ++count;
        }
    }
    return count;
}

}  // namespace timelinetest
