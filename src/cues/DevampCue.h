#pragma once

#include "cues/ControlCues.h"

// The callbacks a devamp cue schedules on the application's timeline besides the life
// cycle's.
enum DevampTimelineAction : TimelineAction {
    // Another look at the target's slice end, to keep the post-wait on it.
    DevampTimelineActionFollowSliceEnd = 101,
    // The stop of the target just after the slice end.
    DevampTimelineActionStopTarget = 102,
};

// Ends the looping of its target (an audio or video cue with slices, or a group): the
// current pass plays to its end and then carries on. Optionally the next cue starts at
// the moment the slice ends (the post-wait follows the time left until then, looked at
// again and again as it draws near), and optionally the target stops there.
//
// Everything runs on the main thread; the application timeline delivers the callbacks.
class DevampCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("DevampCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("DevampCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<DevampCue>(); }
    static std::shared_ptr<DevampCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<DevampCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    const CuePropertyTable& propertyTable() const override;

    // 1 devamps the current slice, 2 the whole cue.
    static constexpr int devampTypeSlice = 1;
    static constexpr int devampTypeCue = 2;

    void initDefaults() override;
    QString type() const override { return QStringLiteral("Devamp"); }
    QString icon() const { return QStringLiteral("devamp"); }
    bool canHandleFile(const QString& path) const override { (void)path; return false; }
    bool hasFileTargets() const override { return false; }
    // Only cues that can devamp: groups, audio and video cues.
    bool canHandleCue(const Cue& cue) const override { return cue.canDevamp(); }
    QSet<QString> keysForCoreProperties() const override;
    QString defaultName() const override;
    float percentActionComplete() const override { return 0.0F; }

    // Following the slice end, the cue continues exactly when its post-wait is not 0.
    int continueMode() const override;
    bool continuesToNextCue() const override;

    int devampType() const { return m_devampType; }
    // Only 1 and 2; other values are ignored.
    void setDevampType(int type);
    bool startNextCueWhenSliceEnds() const { return m_startNextCueWhenSliceEnds; }
    void setStartNextCueWhenSliceEnds(bool start);
    bool stopTargetWhenSliceEnds() const { return m_stopTargetWhenSliceEnds; }
    void setStopTargetWhenSliceEnds(bool stop);
    // Names the stop of the target scheduled by the current run; empty when none is.
    QString autoStopToken() const { return m_autoStopToken; }

    // A post-wait that followed a slice end is dropped before loading.
    void loadAtUserData(std::optional<double> position, const QVariantMap& userData) override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    // The target's devamp (or whole-cue devamp) between the synced-action notifications.
    void fireDevampAction();
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void resetAction() override { stopAction(); }

    // Sets the post-wait to end at the target's slice end and moves the scheduled continue
    // (and the target's stop) there; looks again later while the end is far enough away.
    // The time's user data may carry "timeAtNextSlice" for a target that no longer tells.
    void dynamicallySetPostWait(const TimelineTime& time);
    // Stops the target when the time carries the current run's stop token.
    void stopTarget(const TimelineTime& time);

    void performTimelineAction(TimelineAction action, const TimelineTime& time) override;

    // Remote control: the base keys with "devampType", "startNextCueWhenSliceEnds" and
    // "stopTargetWhenSliceEnds"; the other keys are the base cue's.
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;

private:
    void removeOwnCallbacks();

    int m_devampType = devampTypeSlice;
    bool m_startNextCueWhenSliceEnds = false;
    bool m_stopTargetWhenSliceEnds = false;
    QString m_autoStopToken;
    // The application-timeline second at which the current run's action started.
    double m_actionStartSeconds = 0.0;
};
