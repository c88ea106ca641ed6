#pragma once

#include "cues/Cue.h"

// A cue that only takes time: its duration is its post-wait, so that in a sequence it
// holds the next cue back by that long.
class WaitCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("WaitCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("WaitCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<WaitCue>(); }
    static std::shared_ptr<WaitCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<WaitCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;

    // "postWait" reads and writes the duration: the table of the base would read a stored
    // post-wait that a wait cue never uses.
    const CuePropertyTable& propertyTable() const override;

    void initDefaults() override;
    QString type() const override { return QStringLiteral("Wait"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("wait"); }
    // "wait 1 second", "wait 2.50 seconds", "wait 01:30".
    QString defaultName() const override;
    bool allowsEditingDuration() const override { return true; }

    double duration() const override { return m_theDuration; }
    // A value not above 0 or not finite becomes 0.
    void setDuration(double seconds) override;
    // The post-wait and the duration are one value, except where the parent decides the
    // post-wait of every child (a playlist by its offset, a cart).
    double postWait() const override;
    void setPostWait(double seconds) override { setDuration(seconds); }

    // Running for the whole wait.
    bool isActionRunning() const override;
    float percentActionComplete() const override { return percentPostWaitElapsed(); }

private:
    double m_theDuration = 1.0;
};
