/*
 * Lets tests of a group see what it asks of the cue life cycle without running the full one. A
 * test installs a RecordingLifeCycle through LifeCycleScope, builds cues with the helpers, drives
 * the group and reads the calls back. Calls of every kind go into one list in the order they
 * arrive, so order across children can be checked. Delayed loads arrive only when the manual clock
 * is advanced, while stop and hardStop call straight back into a cue that is itself a group.
 */
#pragma once

#include "cues/GroupCue.h"
#include "cues/GroupCueLifeCycle.h"
#include "timeline/OrvManualClock.h"
#include "CueTestSupport.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace grouptest {

// One life-cycle call a group made.
struct Call {
    QString what;
    // Not owned: the test must keep the cue alive while it reads the calls, since named() follows
    // this pointer.
    Cue* cue;
    // Whatever number the call carried: a time, a load position, a duration or, for duckEnd, a
    // level.
    double seconds = 0.0;
    int source = 0;
    QVariantMap userData;
};

// Stands in for the cue life cycle: records the group's calls and answers the playback
// walk from the children's continue modes (a cue that continues is passed over). The
// delayed load waits on the manual clock.
class RecordingLifeCycle : public GroupCueLifeCycle {
public:
    explicit RecordingLifeCycle(std::shared_ptr<OrvManualClock> clock) : m_clock(std::move(clock)) {}

    void trigger(Cue& cue, const TimelineTime& time, int source) override
    {
        calls.push_back({QStringLiteral("trigger"), &cue, time.seconds(), source, time.userData()});
        // The hook runs after the call is recorded, so calls it sets off itself come later in the
        // list.
        if (onTrigger) {
            onTrigger(cue);
        }
    }
    void loadAt(Cue& cue, double position, const QVariantMap& userData) override
    {
        calls.push_back({QStringLiteral("load"), &cue, position, 0, userData});
    }
    void autoLoadSequenceAfterDelay(Cue& cue, double delay, bool auditioning) override
    {
        // A cue destroyed before the delay runs out is not loaded. The callback also holds a plain
        // this, so the recorder must outlive callbacks still waiting on the clock.
        std::weak_ptr<Cue> weak = cue.weak_from_this();
        m_clock->performOnMainThreadAfter(delay, [this, weak, auditioning] {
            if (const CuePtr target = weak.lock()) {
                loadAt(*target, 0.0, {{QStringLiteral("auditioning"), auditioning}});
            }
        });
    }
    CuePtr nextPlaybackPositionAfter(const CuePtr& cue) override
    {
        CuePtr current = cue;
        // A continue mode of 0 ends the walk, and the sibling after that cue is the answer. With A
        // continuing and B not, followed by C, asking after A passes over B and returns C. The end
        // of the group, or a cue with no parent group, gives null.
        while (current) {
            const auto parent = std::dynamic_pointer_cast<GroupCue>(current->parent());
            const int mode = std::dynamic_pointer_cast<GroupCue>(current) ? std::dynamic_pointer_cast<GroupCue>(current)->continueMode()
                                                                          : current->continueMode();
            CuePtr next = parent ? parent->cueAfter(current.get()) : nullptr;
            if (mode == 0) {
                return next;
            }
            current = next;
        }
        return nullptr;
    }
    void pause(Cue& cue, const TimelineTime& time) override { record(QStringLiteral("pause"), cue, time.seconds()); }
    void hardPause(Cue& cue, const TimelineTime& time) override { record(QStringLiteral("hardPause"), cue, time.seconds()); }
    void resume(Cue& cue, const TimelineTime& time) override { record(QStringLiteral("resume"), cue, time.seconds()); }
    void stop(Cue& cue) override
    {
        record(QStringLiteral("stop"), cue);
        // Any calls the group makes in turn are recorded after its own entry.
        if (auto g = dynamic_cast<GroupCue*>(&cue)) {
            g->stopAction();
        }
    }
    void hardStop(Cue& cue) override
    {
        record(QStringLiteral("hardStop"), cue);
        if (auto g = dynamic_cast<GroupCue*>(&cue)) {
            // A group gets the plain stop action before the hard one, under the single hardStop
            // entry made above.
            g->stopAction();
            g->hardStopAction();
        }
    }
    void reset(Cue& cue) override { record(QStringLiteral("reset"), cue); }
    // A panic with no time given is recorded as -1, which keeps it apart from one of 0 seconds.
    void panicInTime(Cue& cue, std::optional<double> seconds) override { record(QStringLiteral("panic"), cue, seconds.value_or(-1)); }
    void soloActionCue(Cue& cue, const CuePtr& lead, double seconds) override
    {
        // The lead is left out, so the record lists only the other cues the solo reached.
        if (lead.get() != &cue) {
            record(QStringLiteral("solo-panic"), cue, seconds);
        }
    }
    void setDuckEndLevel(Cue& cue, float level) override { record(QStringLiteral("duckEnd"), cue, level); }
    void duckActionInTime(Cue& cue, double seconds) override { record(QStringLiteral("duck"), cue, seconds); }

    void record(const QString& what, Cue& cue, double seconds = 0.0) { calls.push_back({what, &cue, seconds, 0, {}}); }

    // The calls of one kind, as the cues' names.
    QStringList named(const QString& what) const
    {
        QStringList names;
        for (const Call& call : calls) {
            if (call.what == what) {
                names.append(call.cue->name());
            }
        }
        return names;
    }

    std::vector<Call> calls;
    std::function<void(Cue&)> onTrigger;

private:
    std::shared_ptr<OrvManualClock> m_clock;
};

// Puts the recording stand-in in place for one test.
class LifeCycleScope {
public:
    explicit LifeCycleScope(std::shared_ptr<GroupCueLifeCycle> lifeCycle) { GroupCueLifeCycle::setCurrent(std::move(lifeCycle)); }
    ~LifeCycleScope() { GroupCueLifeCycle::setCurrent(nullptr); }
    LifeCycleScope(const LifeCycleScope&) = delete;
    LifeCycleScope& operator=(const LifeCycleScope&) = delete;
};

inline std::shared_ptr<cuetest::TestCue> testCue(const QString& name, int continueMode = 0)
{
    auto cue = Cue::create<cuetest::TestCue>();
    cue->setName(name);
    // The name doubles as the unique ID, so cues that must be told apart by ID need different
    // names.
    cue->setUniqueID(name);
    cue->setContinueMode(continueMode);
    return cue;
}

inline std::shared_ptr<GroupCue> group(int mode, const QString& name = QStringLiteral("G"))
{
    auto cue = Cue::create<GroupCue>();
    cue->setGroupMode(mode);
    cue->setName(name);
    cue->setUniqueID(name);
    return cue;
}

inline QStringList names(const QList<CuePtr>& cues)
{
    QStringList list;
    for (const CuePtr& cue : cues) {
        // An empty entry keeps its place in the list, so positions still match.
        list.append(cue ? cue->name() : QStringLiteral("(none)"));
    }
    return list;
}

inline QStringList texts(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

}  // namespace grouptest
