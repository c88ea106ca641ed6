// tovra-golist: presses GO on a cue list of four wait cues on the host-time clock, with
// the event loop running as in the application, and prints when each phase of each cue
// began next to the time the cues' settings give for it. A quick check, without a
// user interface, that the timeline keeps a show's timing.

#include "core/OrvEnvironment.h"
#include "cues/CueTriggerSource.h"
#include "cues/GroupCue.h"
#include "cues/WaitCue.h"
#include "log/TLog.h"
#include "timeline/OrvHostTimeClock.h"
#include "timeline/Timeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

struct Setting {
    const char* name;
    double preWait;
    double duration;
    int continueMode;
};

// W1 continues into W2, W2 follows into W3; W4 waits for a second GO.
constexpr Setting settings[] = {
    {"W1", 0.20, 0.30, 1},
    {"W2", 0.10, 0.20, 2},
    {"W3", 0.00, 0.25, 0},
    {"W4", 0.15, 0.20, 0},
};
constexpr std::chrono::milliseconds secondGo{1100};
constexpr std::chrono::milliseconds giveUp{3000};

// One phase of one cue: its begin as set, in milliseconds after the first GO, and as
// measured once it ran.
struct Phase {
    CuePtr cue;
    const char* label;
    const char* logName;
    double setMs;
    std::optional<qint64> measuredMs;
};

qint64 roundedMs(double seconds)
{
    return static_cast<qint64>(seconds * 1000.0 + (seconds < 0 ? -0.5 : 0.5));
}

// The phases as the settings alone give them: a sequence starts at its GO, the action
// after the pre-wait, the continue after the logical post-wait.
QList<Phase> plannedPhases(const QList<CuePtr>& cues, const QList<double>& goSeconds)
{
    QList<Phase> phases;
    qsizetype go = 0;
    std::optional<double> next;
    for (const CuePtr& cue : cues) {
        const double start = next ? *next : (go < goSeconds.size() ? goSeconds.at(go++) : 0.0);
        const double act = start + cue->preWait();
        const double end = act + cue->logicalPostWait();
        phases.append({cue, "pre-wait", "start", start * 1000.0, std::nullopt});
        phases.append({cue, "action", "callBackToAct", act * 1000.0, std::nullopt});
        phases.append({cue, "continue", "callBackToContinue", end * 1000.0, std::nullopt});
        next = cue->continueMode() != 0 ? std::optional<double>(end) : std::nullopt;
    }
    return phases;
}

// The first logged begin of each phase, measured from the first GO.
void measure(QList<Phase>& phases, std::uint64_t fromSequence, const QDateTime& firstGo)
{
    static const QRegularExpression line(QStringLiteral("^   (start|callBackToAct|callBackToContinue) (.*) at time "));
    const QList<TLogRecord> records = TLog::recordsAfter(fromSequence);
    for (Phase& phase : phases) {
        const QString description = phase.cue->description();
        for (const TLogRecord& record : records) {
            const QRegularExpressionMatch match = line.match(record.message);
            if (match.hasMatch() && match.captured(1) == QLatin1String(phase.logName) && match.captured(2) == description) {
                phase.measuredMs = firstGo.msecsTo(record.time);
                break;
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TLog::setStderrEnabled(false);
    OrvEnvironment::setLogLevel(3);

    const std::shared_ptr<Timeline> timeline = Timeline::create(std::make_shared<OrvHostTimeClock>());
    if (!timeline) {
        std::fprintf(stderr, "tovra-golist: the timeline could not take its clock\n");
        return 1;
    }
    timeline->start();
    timeline->startWorker();
    Cue::setApplicationTimeline(timeline);

    auto cueList = Cue::create<GroupCue>();
    cueList->setGroupMode(GroupCue::ModeCueList);
    cueList->setName(QStringLiteral("Main Cue List"));
    QList<CuePtr> cues;
    for (const Setting& setting : settings) {
        auto cue = Cue::create<WaitCue>();
        cue->setName(QString::fromLatin1(setting.name));
        cue->setPreWait(setting.preWait);
        cue->setDuration(setting.duration);
        cueList->addCue(cue);
        // Set once the cue is in the list: the list's mode decides what it may hold.
        cue->setContinueMode(setting.continueMode);
        cues.append(cue);
    }
    cueList->setPlaybackPosition(cues.first());

    const std::uint64_t logStart = TLog::lastSequence();
    const QDateTime firstGo = QDateTime::currentDateTime();
    std::optional<QDateTime> secondGoTime;
    cueList->trigger(CueTriggerSourceGo);

    QTimer::singleShot(secondGo, Qt::PreciseTimer, &app, [&] {
        secondGoTime = QDateTime::currentDateTime();
        cueList->trigger(CueTriggerSourceGo);
    });
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (secondGoTime && !cueList->isRunning()) {
            app.exit(0);
        }
    });
    poll.start(10);
    QTimer::singleShot(giveUp, &app, [&] { app.exit(2); });
    const int loop = app.exec();

    timeline->stopWorker();
    Cue::setApplicationTimeline(nullptr);

    const double secondGoSeconds = secondGoTime ? static_cast<double>(firstGo.msecsTo(*secondGoTime)) / 1000.0 : 0.0;
    QList<Phase> phases = plannedPhases(cues, {0.0, secondGoSeconds});
    measure(phases, logStart, firstGo);

    std::printf("GO at 0 ms; second GO set at %lld ms, pressed at %lld ms\n\n", static_cast<long long>(secondGo.count()),
                static_cast<long long>(roundedMs(secondGoSeconds)));
    std::printf("%-4s %-9s %8s %9s %7s\n", "cue", "phase", "set ms", "measured", "late");
    bool complete = loop == 0;
    for (const Phase& phase : phases) {
        const qint64 set = roundedMs(phase.setMs / 1000.0);
        if (phase.measuredMs) {
            std::printf("%-4s %-9s %8lld %9lld %+7lld\n", phase.cue->name().toUtf8().constData(), phase.label,
                        static_cast<long long>(set), static_cast<long long>(*phase.measuredMs),
                        static_cast<long long>(*phase.measuredMs - set));
        } else {
            std::printf("%-4s %-9s %8lld %9s\n", phase.cue->name().toUtf8().constData(), phase.label,
                        static_cast<long long>(set), "missing");
            complete = false;
        }
    }
    if (!complete) {
        std::fprintf(stderr, "tovra-golist: not every phase ran\n");
        return 1;
    }
    return 0;
}
