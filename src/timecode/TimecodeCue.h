#pragma once

#include "core/OrvNotificationCenter.h"
#include "cues/Cue.h"
#include "timecode/OrvAudioLTCSource.h"
#include "timecode/OrvMTCGenerator.h"
#include "timecode/TimecodeCuePatches.h"
#include "timeline/OrvTimecode.h"

#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Sends SMPTE timecode for the length of its action, from a start timecode for a
// duration (0: without end): MIDI timecode to the destination of a MIDI patch, or LTC on
// one channel of the device of an audio output patch.
//
// Main thread, except the MTC generator's own thread, which the generator owns.
class TimecodeCue : public Cue {
public:
    static constexpr int outputTypeMTC = 0;
    static constexpr int outputTypeLTC = 1;

    static QString archiveClassName() { return QStringLiteral("TimecodeCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("TimecodeCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<TimecodeCue>(); }
    static std::shared_ptr<TimecodeCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TimecodeCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    const CuePropertyTable& propertyTable() const override;

    TimecodeCue();
    ~TimecodeCue() override;

    // The patches every timecode cue looks its patches up in; none leaves every cue
    // unpatched. Main thread.
    static std::shared_ptr<TimecodeCuePatches> patches();
    static void setPatches(std::shared_ptr<TimecodeCuePatches> patches);
    // Where a cue finds the patches of its own workspace; when there is no lookup or it
    // answers none, the patches above. Main thread.
    using PatchesLookup = std::function<std::shared_ptr<TimecodeCuePatches>(CueWorkspace&)>;
    static void setPatchesLookup(PatchesLookup lookup);
    // The patches this cue's settings name: its workspace's, else the ones every cue uses.
    std::shared_ptr<TimecodeCuePatches> workspacePatches() const;
    // The global timecode output switch; changing it tells every timecode cue.
    static bool timecodeOutputEnabled();
    static void setTimecodeOutputEnabled(bool enabled);

    // Frame-rate codes 0-7 of remote control against frame-rate indices; -1 outside.
    static int orvFramerateIndexFromFramerate(std::int64_t code);
    static int framerateFromOrvFramerateIndex(std::int64_t index);

    void initDefaults() override;
    void gotNewWorkspace() override;
    void forceRefreshState() override;
    QString type() const override { return QStringLiteral("Timecode"); }
    QString icon() const { return QStringLiteral("timecode"); }
    QSet<QString> keysForCoreProperties() const override;
    QString defaultName() const override { return m_startTimecode.stringRepresentation(); }
    bool hasFileTargets() const override { return false; }
    bool hasCueTargets() const override { return false; }
    bool allowsEditingDuration() const override { return true; }
    bool instantaneousCue() const override { return false; }
    bool infiniteCue() const override { return duration() == 0.0; }
    bool isOverridden() const override { return !timecodeOutputEnabled(); }
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;

    // --- Settings -----------------------------------------------------------------------
    int outputType() const { return m_outputType; }
    // Only 0 and 1.
    void setOutputType(int type);
    QString midiPatchID() const { return m_midiPatchID; }
    void setMidiPatchID(const QString& uniqueID);
    QString audioOutputPatchID() const { return m_audioOutputPatchID; }
    void setAudioOutputPatchID(const QString& uniqueID);
    QVariantMap lastSeenMIDIPatchInfo() const { return m_lastSeenMIDIPatchInfo; }
    void setLastSeenMIDIPatchInfo(const QVariantMap& info);
    QVariantMap lastSeenAudioOutputPatchInfo() const { return m_lastSeenAudioOutputPatchInfo; }
    void setLastSeenAudioOutputPatchInfo(const QVariantMap& info);
    // Counted from 0; -1 is no channel. Only -1 to 127.
    int ltcChannel() const { return m_ltcChannel; }
    void setLtcChannel(int channel);
    OrvTimecode startTimecode() const { return m_startTimecode; }
    // A negative timecode is ignored.
    void setStartTimecode(const OrvTimecode& timecode);
    // The start timecode's frame-rate index; the setter keeps the label.
    int smpteFormat() const { return m_startTimecode.framerate().index(); }
    void setSmpteFormat(int index);
    double startTimeOffset() const { return m_startTimecode.secondsFromZero(); }
    void setStartTimeOffset(double seconds);
    QString timecodeStartTime() const { return m_startTimecode.stringRepresentation(); }
    // Text that gives no timecode changes nothing.
    void setTimecodeStartTime(const QString& text);
    QString timecodeEndTime() const;
    // The duration becomes the parsed end minus the start. An end before the start, or
    // text that gives no timecode, is refused (false, nothing changed): a mistyped end
    // must not turn the cue into one that never ends.
    bool setTimecodeEndTime(const QString& text);
    double duration() const override { return m_theDuration.value_or(0.0); }
    // A value not above 0 or not finite becomes 0 (without end).
    void setDuration(double seconds) override;

    // The patch each ID stands for (none when unpatched or unknown).
    std::optional<TimecodeCuePatch> midiPatch() const;
    std::optional<TimecodeCuePatch> audioOutputPatch() const;
    void updateLastSeenPatchInfo();
    // The patches changed: the cue follows when the change concerns it (an empty ID
    // means every patch).
    void updateMIDIPatch(const QString& changedPatchID);
    void updateAudioOutputPatch(const QString& changedPatchID);
    void overrideSettingsDidChange();

    // --- Running ------------------------------------------------------------------------
    // For LTC the source's timecode, for MTC the frame the sent quarter frames have
    // completed; none before the first MTC frame.
    std::optional<OrvTimecode> currentTimecode() const;
    bool isLogicallyLoaded() const { return m_logicallyLoaded; }
    bool isActionLoaded() const override;
    bool isActionRunning() const override;
    float percentActionComplete() const override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void resetAction() override { stopAction(); }
    std::optional<double> actionLoadTime() const { return m_actionLoadTime; }
    double actionStartTime() const { return m_actionStartTime; }
    // The end-of-duration check: stops a cue at its end, looking again at most 60 s on.
    void stopWhenComplete();

    OrvAudioLTCSource& ltcSource() { return *m_ltcSource; }
    OrvMTCGenerator& mtcGenerator() { return m_generator; }
    const std::shared_ptr<OrvMIDIOutputStream>& outStream() const { return m_outStream; }

    // --- Remote control and scripting ---------------------------------------------------
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const TovraOSCHandlerPtr& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;

    QString scriptMidiPatchName();
    void setScriptMidiPatchName(const QString& name);
    std::int64_t scriptMidiPatchNumber();
    void setScriptMidiPatchNumber(std::optional<std::int64_t> number);
    QString scriptMidiPatchID();
    void setScriptMidiPatchID(const QString& uniqueID);
    QString scriptAudioOutputPatchName();
    void setScriptAudioOutputPatchName(const QString& name);
    std::int64_t scriptAudioOutputPatchNumber();
    void setScriptAudioOutputPatchNumber(std::optional<std::int64_t> number);
    QString scriptAudioOutputPatchID();
    void setScriptAudioOutputPatchID(const QString& uniqueID);
    int scriptLtcChannel() const { return m_ltcChannel + 1; }
    void setScriptLtcChannel(int channel) { setLtcChannel(channel - 1); }

private:
    void setDevice();
    // Stores a setting the device set-up depends on and sets the device up again.
    void setDeviceSetting(int& field, const QString& key, int value);
    // Stores a patch ID; a running cue is halted around the device change and started
    // again.
    void setPatchID(QString& field, const QString& key, const QString& uniqueID, void (Cue::*halt)());
    bool isRunningAction() const;
    void stopGenerator();
    QVariant scriptGet(const QString& key);
    void scriptSet(const QString& key, const QVariant& value);

    bool m_logicallyLoaded = false;
    bool m_running = false;
    bool m_timecodeOverridden = false;
    QVariantMap m_lastSeenAudioOutputPatchInfo;
    QString m_midiPatchID;
    QVariantMap m_lastSeenMIDIPatchInfo;
    QString m_audioOutputPatchID;
    int m_ltcChannel = -1;
    OrvTimecode m_startTimecode;
    int m_outputType = outputTypeMTC;
    std::shared_ptr<OrvMIDIOutputStream> m_outStream;
    std::shared_ptr<OrvAudioLTCSource> m_ltcSource;
    std::optional<double> m_actionLoadTime;
    double m_actionStartTime = 0.0;
    std::optional<double> m_theDuration;
    // Names the armed end check; a newer one (or a stop) makes older ones do nothing.
    std::uint64_t m_stopTimerGeneration = 0;
    std::optional<int> m_v4LegacyPatchNumber;
    OrvMTCGenerator m_generator;
    OrvNotificationObserver m_overrideObserver;
    OrvNotificationObserver m_midiPatchObserver;
    OrvNotificationObserver m_audioPatchObserver;
};

// Makes the timecode cue known to archives, templates and collaboration, as the cue
// layer does for its own types.
void registerTimecodeCueClasses();
