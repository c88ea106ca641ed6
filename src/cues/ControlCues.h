#pragma once

#include "cues/Cue.h"

#include <functional>

// The common ground of the cues whose whole action is one operation on another cue:
// one cue target, no duration, the action done when startAction returns. Only a C++
// helper: every such cue archives and states itself as a direct subclass of Cue.
//
// They always act on the current cue target (the temporary one while it is set).
class TargetActionCue : public Cue {
public:
    bool hasCueTargets() const override { return true; }
    bool canHandleCue(const Cue& cue) const override { (void)cue; return true; }
    bool allowsEditingDuration() const override { return false; }
    bool instantaneousCue() const override { return true; }
    double duration() const override { return 0.0; }

protected:
    // Empty without a current target, the bare verb when the targets run in a circle
    // (a display name would recurse), else the format filled with the target's name.
    QString nameWithTarget(const QString& verb, const QString& format) const;
    // Runs the work between "TovraStartSyncedActions" and "TovraStopSyncedActions" of
    // the cue's workspace, so that every sound and picture change it causes lands in the
    // same device cycle.
    void performSyncedActions(const std::function<void()>& work) const;
    // The value of one of the type's own archive keys, if it is of the class; invalid
    // when the key is absent or the archive has failed (the coder then holds the error).
    static QVariant decodedValue(OrvKeyedUnarchiver& coder, const QString& key, const QString& className);
};

// Starts its target (trigger source 4) and makes it load again whenever it loads.
class StartCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("StartCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("StartCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<StartCue>(); }
    static std::shared_ptr<StartCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<StartCue>(coder); }

    QString type() const override { return QStringLiteral("Start"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("start"); }
    bool shouldReloadOnStart() const override { return false; }
    QString defaultName() const override;
    // The longest sequence through a start cue continues through its target.
    double maxTimeInBranchSequence() const override;
    // The target's loaded state; false while already asking, so that start cues aimed
    // at each other do not recurse.
    bool isActionLoaded() const override;
    // Loads the target (unless it is paused) with a forced token.
    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;

    bool isCheckingIfTargetIsLoaded() const { return m_isCheckingIfTargetIsLoaded; }
    void setIsCheckingIfTargetIsLoaded(bool checking) { m_isCheckingIfTargetIsLoaded = checking; }

private:
    // Set only for the length of one query of the target; mutable because the query is.
    mutable bool m_isCheckingIfTargetIsLoaded = false;
};

// Stops its target (the soft stop: a fading cue fades out).
class StopCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("StopCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("StopCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<StopCue>(); }
    static std::shared_ptr<StopCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<StopCue>(coder); }

    QString type() const override { return QStringLiteral("Stop"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("stop"); }
    QString defaultName() const override;
    void startAction(const TimelineTime& time) override;
};

class PauseCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("PauseCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("PauseCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<PauseCue>(); }
    static std::shared_ptr<PauseCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<PauseCue>(coder); }

    QString type() const override { return QStringLiteral("Pause"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("pause"); }
    QString defaultName() const override;
    void startAction(const TimelineTime& time) override;
};

// Arms its target (a group's children with it).
class ArmCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("ArmCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("ArmCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ArmCue>(); }
    static std::shared_ptr<ArmCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ArmCue>(coder); }

    QString type() const override { return QStringLiteral("Arm"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("arm"); }
    QString defaultName() const override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    void startAction(const TimelineTime& time) override;
};

class DisarmCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("DisarmCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("DisarmCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<DisarmCue>(); }
    static std::shared_ptr<DisarmCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<DisarmCue>(coder); }

    QString type() const override { return QStringLiteral("Disarm"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("disarm"); }
    QString defaultName() const override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    void startAction(const TimelineTime& time) override;
};

// Makes its target the playback position of the cue list that holds it; starts nothing.
class GotoCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("GotoCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("GotoCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<GotoCue>(); }
    static std::shared_ptr<GotoCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<GotoCue>(coder); }

    QString type() const override { return QStringLiteral("GoTo"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("goto"); }
    bool canHandleFile(const QString& path) const override { (void)path; return false; }
    bool hasFileTargets() const override { return false; }
    QString defaultName() const override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    void startAction(const TimelineTime& time) override;
};
