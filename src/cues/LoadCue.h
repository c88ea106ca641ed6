#pragma once

#include "cues/ControlCues.h"

// Loads its target to a time: from the start of the target's pre-wait, or, for a
// negative time, counted back from the end of the target's cue sequence.
class LoadCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("LoadCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("LoadCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<LoadCue>(); }
    static std::shared_ptr<LoadCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<LoadCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    const CuePropertyTable& propertyTable() const override;

    void initDefaults() override;
    QString type() const override { return QStringLiteral("Load"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("load"); }
    bool canHandleFile(const QString& path) const override { (void)path; return false; }
    bool hasFileTargets() const override { return false; }
    QSet<QString> keysForCoreProperties() const override;
    // "load <target> to <time>", the time with three decimal places.
    QString defaultName() const override;
    // Aimed at a cue loaded part-way, a load cue still at 0 takes that position.
    void autoTargetCue(const CuePtr& target) override;

    double time() const { return m_time; }
    // A value that is not a finite number stores 0.
    void setTime(double seconds);

    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    void startAction(const TimelineTime& time) override;

private:
    double m_time = 0.0;
};
