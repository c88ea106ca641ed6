/*
 * Exercises TimecodeCue through its setters, archive, actions, OSC messages and script properties,
 * with both MTC and LTC output. The fixture supplies a fixed set of patches: MIDI patches lead to
 * recorders, and audio patches to a device of an offline backend that advances when the test
 * renders. MTC is sent in the background, so those tests poll; LTC is checked by rendering cycles
 * and looking at the samples. Patches, backend and the output switch are static, so SetUp installs
 * them before a cue exists and TearDown puts them back after the cues have stopped.
 */
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "core/OrvHostClock.h"
#include "core/OrvKeyedArchiver.h"
#include "log/warnings/TovraWarning.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"
#include "timecode/TimecodeCue.h"
#include "CueOSCTestSupport.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using namespace cuetest;
using tovratest::LogCapture;
using tovratest::waitFor;

namespace {

// Keeps what a patch's destination was handed.
class RecordingDestination : public OrvMIDIDestination {
public:
    // Called while the test thread reads the count, hence the lock.
    void send(const OrvMIDIMessage& message) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::mutex mutex;
    std::vector<OrvMIDIMessage> messages;
};

// Two MIDI patches and two audio output patches; audio patch A2 leads to the same
// device as A1, A3 to no device.
class TestPatches : public TimecodeCuePatches {
public:
    QList<TimecodeCuePatch> midiPatches() const override { return midi; }
    QList<TimecodeCuePatch> audioOutputPatches() const override { return audio; }
    // An id without an entry gives a null pointer.
    std::shared_ptr<OrvMIDIDestination> midiDestination(const QString& uniqueID) const override
    {
        return destinations.value(uniqueID);
    }
    std::shared_ptr<AudioOutputDevice> audioOutputDevice(const QString& uniqueID) const override
    {
        return uniqueID == QStringLiteral("A1") || uniqueID == QStringLiteral("A2") ? device : nullptr;
    }
    // The number stored by old archives is not a position in the list: 3 means A2 here, although
    // A3 is the third patch. A mix-up of the two numberings would show.
    QString audioOutputPatchForLegacyNumber(int number) const override
    {
        return number == 3 ? QStringLiteral("A2") : QString();
    }
    // Stands in for finding a lost patch by its remembered details; the name MIDI 2 is the one
    // thing it recognises.
    QStringList midiPatchesMatching(const QVariantMap& info) const override
    {
        return info.value(QStringLiteral("name")) == QStringLiteral("MIDI 2") ? QStringList{QStringLiteral("M2")} : QStringList{};
    }

    // The order matters: a new cue takes the first patch of each list, and patch numbers count
    // from one along it.
    QList<TimecodeCuePatch> midi{{QStringLiteral("M1"), QStringLiteral("MIDI 1"), {{QStringLiteral("name"), QStringLiteral("MIDI 1")}}},
                                 {QStringLiteral("M2"), QStringLiteral("MIDI 2"), {{QStringLiteral("name"), QStringLiteral("MIDI 2")}}}};
    QList<TimecodeCuePatch> audio{{QStringLiteral("A1"), QStringLiteral("Main"), {{QStringLiteral("name"), QStringLiteral("Main")}}},
                                  {QStringLiteral("A2"), QStringLiteral("Same device"), {}},
                                  {QStringLiteral("A3"), QStringLiteral("Nowhere"), {}}};
    // The fixture casts these back to RecordingDestination without a check, so an entry has to be
    // one.
    QMap<QString, std::shared_ptr<OrvMIDIDestination>> destinations{
        {QStringLiteral("M1"), std::make_shared<RecordingDestination>()},
        {QStringLiteral("M2"), std::make_shared<RecordingDestination>()}};
    std::shared_ptr<AudioOutputDevice> device;
};

// Archives what an old version wrote: its build number and the keys it used.
class LegacyTimecodeCue : public TimecodeCue {
public:
    // The archive names the real class, so decoding yields a plain TimecodeCue.
    QString classNameForCoder() const override { return cueClassName<TimecodeCue>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // Calls Cue directly and skips TimecodeCue's own encoding, so the current keys do not end
        // up in the archive beside the old ones.
        Cue::encodeWithCoder(coder);
        coder.encodeInt64(build, QStringLiteral("buildNumber"));
        for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
            coder.encodeObject(it.value(), it.key());
        }
    }
    std::int64_t build = 0;
    QVariantMap legacy;
};

class TimecodeCues : public CueOSCFixture {
protected:
    void SetUp() override
    {
        CueOSCFixture::SetUp();
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(QStringLiteral("Offline LTC"), 4, 2);
        // The backend has to be in place before the device is created from its id.
        OrvAudioDevice::setBackend(backend);
        device = OrvAudioDevice::create(deviceID);
        ASSERT_NE(device, nullptr);
        device->engage();
        device->setEffectBusses({});
        patches->device = device;
        // Set before any cue is created, because a cue picks its default patches on joining the
        // workspace.
        TimecodeCue::setPatches(patches);
    }
    void TearDown() override
    {
        // A test can end early with a cue still running, so all are stopped before patches and
        // device go away.
        for (const auto& each : cues) {
            each->stopAction();
        }
        // The switch is static and would otherwise stay off for the tests that follow.
        TimecodeCue::setTimecodeOutputEnabled(true);
        cues.clear();
        TimecodeCue::setPatches(nullptr);
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
        CueOSCFixture::TearDown();
    }

    std::shared_ptr<TimecodeCue> timecodeCue()
    {
        auto created = cue<TimecodeCue>(QStringLiteral("TC"));
        // Kept so that TearDown can stop it.
        cues.push_back(created);
        return created;
    }
    std::shared_ptr<RecordingDestination> destination(const QString& id)
    {
        return std::static_pointer_cast<RecordingDestination>(patches->destinations.value(id));
    }
    // The seconds are a position on the timeline, the host time is when that position occurs. The
    // two are independent, so tests choose the first freely.
    TimelineTime timeAt(double seconds, std::uint64_t hostTime) const { return TimelineTime({}, seconds, hostTime, {}); }

    std::shared_ptr<TestPatches> patches = std::make_shared<TestPatches>();
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvAudioDevice> device;
    std::vector<std::shared_ptr<TimecodeCue>> cues;
    // One hour by label, but 3603.6 s in real time: 108,000 frames at 30000/1001 per second.
    const OrvTimecode oneHour{OrvFramerate::framerateWith2997nondrop(), false, 1, 0, 0, 0, 0};
};

TEST_F(TimecodeCues, NewCueSendsMTCFromOneHourToTheFirstMIDIPatch)
{
    const auto tc = timecodeCue();
    EXPECT_EQ(tc->type(), QStringLiteral("Timecode"));
    EXPECT_EQ(tc->outputType(), TimecodeCue::outputTypeMTC);
    EXPECT_EQ(tc->startTimecode(), oneHour);
    // Format 4 is 29.97 non-drop, the rate of oneHour.
    EXPECT_EQ(tc->smpteFormat(), 4);
    // One hour of labels, like the start, so it takes 3603.6 s as well.
    EXPECT_DOUBLE_EQ(tc->duration(), 3603.6);
    EXPECT_FALSE(tc->infiniteCue());
    EXPECT_EQ(tc->midiPatchID(), QStringLiteral("M1")) << "\"default\" becomes the first patch on joining";
    EXPECT_EQ(tc->audioOutputPatchID(), QStringLiteral("A1"));
    EXPECT_EQ(tc->lastSeenMIDIPatchInfo().value(QStringLiteral("name")), QStringLiteral("MIDI 1"));
    // -1 means that no channel has been chosen.
    EXPECT_EQ(tc->ltcChannel(), -1);
    EXPECT_EQ(tc->defaultName(), QStringLiteral("1:00:00:00"));
    ASSERT_NE(tc->outStream(), nullptr);
    EXPECT_EQ(tc->outStream()->destinations().size(), 1U);

    // Without a workspace's patches, "default" finds nothing and the cue is unpatched.
    TimecodeCue::setPatches(nullptr);
    const auto unpatched = timecodeCue();
    EXPECT_EQ(unpatched->midiPatchID(), QString(QLatin1String("")));
    const QList<TovraWarningPtr> warnings = unpatched->allWarnings();
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_EQ(warnings.last()->code(), 94U);
}

TEST_F(TimecodeCues, SettersRefuseValuesOutOfRange)
{
    const auto tc = timecodeCue();
    for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.0}) {
        // Put back to a valid duration first, so that the zero checked below comes from the bad
        // value and not from the round before.
        tc->setDuration(25.0);
        tc->setDuration(bad);
        // Invalid durations are not ignored: they become 0, which means endless, and an endless
        // cue has no percentage to report.
        EXPECT_EQ(tc->duration(), 0.0) << bad;
        EXPECT_TRUE(tc->infiniteCue());
        EXPECT_EQ(tc->percentActionComplete(), 0.0F);
    }
    // Unlike the duration, a bad channel leaves the old one in place. Channels count from zero
    // here, so 127 is the highest.
    tc->setLtcChannel(5);
    for (int bad : {128, -2}) {
        tc->setLtcChannel(bad);
        EXPECT_EQ(tc->ltcChannel(), 5) << bad;
    }
    tc->setOutputType(2);
    EXPECT_EQ(tc->outputType(), TimecodeCue::outputTypeMTC);

    tc->setSmpteFormat(6);
    EXPECT_EQ(tc->startTimecode(), oneHour) << "index 6 is no frame rate of this cue";
    tc->setTimecodeStartTime(QStringLiteral("1:02:03:04"));
    // A new format keeps the label and changes the rate, so the real start time shifts. The
    // semicolon before the frames marks drop-frame.
    tc->setSmpteFormat(2);
    EXPECT_EQ(tc->startTimecode().framerate(), OrvFramerate::framerateWith30drop());
    EXPECT_EQ(tc->timecodeStartTime(), QStringLiteral("1:02:03;04")) << "the label is kept";

    const OrvTimecode before = tc->startTimecode();
    OrvTimecode negative = before;
    negative.setCommonTicksFromZero(-48'000'000);
    tc->setStartTimecode(negative);
    tc->setTimecodeStartTime(QStringLiteral("no time"));
    tc->setTimecodeStartTime(QString());
    EXPECT_EQ(tc->startTimecode(), before) << "negative or unreadable starts change nothing";

    // The offset is in seconds and replaces the start time while the frame rate stays.
    tc->setStartTimeOffset(7200.0);
    EXPECT_DOUBLE_EQ(tc->startTimeOffset(), 7200.0);
    EXPECT_EQ(tc->startTimecode().framerate(), OrvFramerate::framerateWith30drop());
    EXPECT_EQ(TimecodeCue::orvFramerateIndexFromFramerate(-1), -1);
    EXPECT_EQ(TimecodeCue::orvFramerateIndexFromFramerate(8), -1);
    EXPECT_EQ(TimecodeCue::framerateFromOrvFramerateIndex(7), -1);
    // Going there and back returns the same code, so no two codes share an index.
    for (int code = 0; code < 8; ++code) {
        EXPECT_EQ(TimecodeCue::framerateFromOrvFramerateIndex(TimecodeCue::orvFramerateIndexFromFramerate(code)), code);
    }
}

TEST_F(TimecodeCues, AnEndTimeBeforeTheStartIsRefusedNotMadeEndless)
{
    const auto tc = timecodeCue();
    // Moves the start later, so that 1:00:00:00 below is a readable time that lies before it.
    tc->setTimecodeStartTime(QStringLiteral("1:00:10:00"));
    EXPECT_TRUE(tc->setTimecodeEndTime(QStringLiteral("1:00:40:00")));
    // 900 frames at 29.97.
    const double thirtyLabelSeconds = 900.0 * 1001.0 / 30000.0;
    EXPECT_NEAR(tc->duration(), thirtyLabelSeconds, 1e-6);
    EXPECT_EQ(tc->timecodeEndTime(), QStringLiteral("1:00:40:00"));

    // A time before the start, an unreadable one and none at all: each leaves the duration as it
    // was. Falling back to 0 would make the cue endless.
    for (const QString& bad : {QStringLiteral("1:00:00:00"), QStringLiteral("nonsense"), QString()}) {
        EXPECT_FALSE(tc->setTimecodeEndTime(bad)) << bad.toStdString();
        EXPECT_NEAR(tc->duration(), thirtyLabelSeconds, 1e-6) << bad.toStdString();
        EXPECT_FALSE(tc->infiniteCue()) << bad.toStdString();
    }
    // Over OSC the refusal shows in the reply as well.
    EXPECT_EQ(send(tc, QStringLiteral("endTime"), {QStringLiteral("0:59:00:00")}).status, TovraOSCReplyStatus::Error);
    EXPECT_NEAR(tc->duration(), thirtyLabelSeconds, 1e-6);

    // The end an endless cue shows is its start, and giving that back keeps it endless.
    tc->setDuration(0.0);
    EXPECT_TRUE(tc->setTimecodeEndTime(tc->timecodeEndTime()));
    EXPECT_TRUE(tc->infiniteCue());
}

TEST_F(TimecodeCues, ArchiveKeepsTheSettingsAndReadsOldVersions)
{
    const auto tc = timecodeCue();
    // The values differ from those of a new cue, so a setting missing from the archive would come
    // back visibly wrong.
    tc->setOutputType(TimecodeCue::outputTypeLTC);
    tc->setLtcChannel(2);
    tc->setMidiPatchID(QStringLiteral("M2"));
    tc->setTimecodeStartTime(QStringLiteral("10:00:00:00"));
    // Set after the start time, whose label stays 10:00:00:00 at the new rate.
    tc->setSmpteFormat(1);
    tc->setDuration(90.0);
    const auto copy = cueFromArchive<TimecodeCue>(archiveOf(tc));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->outputType(), TimecodeCue::outputTypeLTC);
    EXPECT_EQ(copy->ltcChannel(), 2);
    EXPECT_EQ(copy->midiPatchID(), QStringLiteral("M2"));
    EXPECT_EQ(copy->audioOutputPatchID(), QStringLiteral("A1"));
    EXPECT_EQ(copy->lastSeenMIDIPatchInfo(), tc->lastSeenMIDIPatchInfo());
    EXPECT_EQ(copy->startTimecode(), tc->startTimecode());
    EXPECT_DOUBLE_EQ(copy->duration(), 90.0);

    // A build before 5000: its patch number names the patch, its type 2 is LTC.
    // Made by hand: creating it as a cue class would register it under the cue's name.
    auto old = std::make_shared<LegacyTimecodeCue>();
    old->initDefaults();
    old->build = 4800;
    // 3600 s at format 1 gives 1:00:00:00 at 25 fps, where label and real time agree.
    old->legacy = {{QStringLiteral("patch"), 3}, {QStringLiteral("outputType"), 2},
                   {QStringLiteral("SMPTEFormat"), 1}, {QStringLiteral("startTimeOffset"), 3600}};
    const auto migrated = cueFromArchive<TimecodeCue>(archiveOf(old));
    ASSERT_NE(migrated, nullptr);
    EXPECT_EQ(migrated->outputType(), TimecodeCue::outputTypeLTC);
    EXPECT_EQ(migrated->startTimecode(), OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0));
    EXPECT_EQ(migrated->duration(), 0.0) << "no stored duration: without end";
    // The old patch number is turned into an id on joining the workspace, so the patch is checked
    // after this.
    migrated->setWorkspace(&osc);
    cues.push_back(migrated);
    EXPECT_EQ(migrated->audioOutputPatchID(), QStringLiteral("A2"));

    // A patch that is gone is found again by what was last seen of it.
    const auto relinked = cueFromArchive<TimecodeCue>(archiveOf(tc));
    // An id that no patch has, so joining the workspace has to fall back on the remembered name.
    relinked->setMidiPatchID(QStringLiteral("gone"));
    relinked->setLastSeenMIDIPatchInfo({{QStringLiteral("name"), QStringLiteral("MIDI 2")}});
    relinked->setWorkspace(&osc);
    cues.push_back(relinked);
    EXPECT_EQ(relinked->midiPatchID(), QStringLiteral("M2"));
}

TEST_F(TimecodeCues, MTCRunsFromTheOffsetReachedAndStopsSending)
{
    const auto tc = timecodeCue();
    const auto sink = destination(QStringLiteral("M1"));
    // Loaded 5 s in: the first frame sent is the start plus 5 s.
    tc->actionLoadAt(5.0, {});
    tc->startAction(timeAt(100.0, OrvHostClock::now()));
    EXPECT_TRUE(tc->isActionRunning());
    // The action start is where the timeline would stand at timecode zero: 100 - 3603.6 - 5 =
    // -3508.6.
    EXPECT_DOUBLE_EQ(tc->actionStartTime(), 100.0 - oneHour.secondsFromZero() - 5.0);
    // Eight messages are one full MTC cycle, which spans two frames.
    ASSERT_TRUE(waitFor([&] { return tc->currentTimecode().has_value() && sink->count() >= 8; }));
    const double reached = tc->currentTimecode()->secondsFromTimecode(oneHour);
    EXPECT_GE(reached, 5.0);
    // A wide limit, as a busy machine may take long to get here; it still rules out a start from
    // the wrong hour.
    EXPECT_LT(reached, 5.0 + 60.0);
    EXPECT_GT(tc->percentActionComplete(), 0.0F);

    // Paused 10 s into the action: the next start sends from there.
    tc->pauseAction(timeAt(tc->actionStartTime() + oneHour.secondsFromZero() + 10.0, 0));
    EXPECT_FALSE(tc->isActionRunning());
    EXPECT_NEAR(*tc->actionLoadTime(), 10.0, 1e-6);
    // Taken after the pause has returned, so a later message would be one that slipped through.
    const std::size_t afterPause = sink->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink->count(), afterPause) << "nothing is sent once the pause returned";
    // Neither time continues from the pause. The position comes from the load time that the pause
    // left behind.
    tc->startAction(timeAt(200.0, OrvHostClock::now()));
    ASSERT_TRUE(waitFor([&] {
        const auto current = tc->currentTimecode();
        return current && current->secondsFromTimecode(oneHour) >= 10.0;
    }));

    tc->stopAction();
    EXPECT_FALSE(tc->isActionRunning());
    // A pause keeps the position for the next start, a stop discards it.
    EXPECT_FALSE(tc->actionLoadTime().has_value());
    const std::size_t afterStop = sink->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink->count(), afterStop);
}

TEST_F(TimecodeCues, MTCEndsOnItsOwnAfterTheDuration)
{
    const auto tc = timecodeCue();
    tc->setDuration(0.2);
    tc->startAction(timeAt(0.0, OrvHostClock::now()));
    ASSERT_TRUE(waitFor([&] { return !tc->isActionRunning(); }));
    ASSERT_TRUE(tc->currentTimecode().has_value());
    // The last timecode can still be read after the end. It has reached the duration and
    // overshoots by less than 0.1 s, about three frames.
    EXPECT_GE(tc->currentTimecode()->secondsFromTimecode(oneHour), 0.2);
    EXPECT_LT(tc->currentTimecode()->secondsFromTimecode(oneHour), 0.3);
}

TEST_F(TimecodeCues, OverrideSwitchSendsNothingButTheCueRuns)
{
    const auto tc = timecodeCue();
    TimecodeCue::setTimecodeOutputEnabled(false);
    EXPECT_TRUE(tc->isOverridden());
    // In place before the start, which is when the warning is logged.
    LogCapture log;
    tc->startAction(timeAt(0.0, OrvHostClock::now()));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Warning: Timecode output override is set to OFF. Timecode not sent.")));
    EXPECT_TRUE(tc->isActionRunning());
    // The timecode still advances to a value, so the cue is really running and not just marked as
    // such.
    ASSERT_TRUE(waitFor([&] { return tc->currentTimecode().has_value(); }));
    EXPECT_EQ(destination(QStringLiteral("M1"))->count(), 0U);
    // The output is cut off by leaving the stream without destinations.
    EXPECT_TRUE(tc->outStream()->destinations().empty());
}

TEST_F(TimecodeCues, LTCPlaysOnItsChannelFromTheStartPlusTheOffset)
{
    const auto tc = timecodeCue();
    tc->setOutputType(TimecodeCue::outputTypeLTC);
    std::vector<std::uint32_t> codes;
    // The warnings may include others, so the code is looked for among all of them.
    for (const TovraWarningPtr& warning : tc->allWarnings()) {
        codes.push_back(warning->code());
    }
    EXPECT_NE(std::find(codes.begin(), codes.end(), 170U), codes.end()) << "no channel yet";
    tc->setLtcChannel(1);
    EXPECT_EQ(tc->ltcSource().device(), device);
    EXPECT_EQ(tc->ltcSource().ltcChannel(), 1);

    tc->actionLoadAt(5.0, {});
    EXPECT_TRUE(tc->isActionLoaded());
    // The device belongs to the offline backend, so the start is given on that backend's clock and
    // not on OrvHostClock.
    tc->startAction(timeAt(0.0, backend->hostTimeNow()));
    EXPECT_TRUE(tc->isActionRunning());
    OrvTimecode expected = oneHour;
    expected.setSecondsFromZero(oneHour.secondsFromZero() + 5.0);
    // Nothing has been rendered yet, so the timecode stands exactly at the start plus the offset.
    EXPECT_EQ(tc->currentTimecode()->framesFromZero(), expected.framesFromZero());
    std::size_t sounding[4] = {};
    // 40 cycles of 256 samples are about 213 ms at 48 kHz, a little over six frames at 29.97.
    for (int cycle = 0; cycle < 40; ++cycle) {
        backend->render();
        for (std::uint32_t channel = 0; channel < 4; ++channel) {
            for (std::uint32_t frame = 0; frame < 256; ++frame) {
                sounding[channel] += backend->sample(deviceID, channel, frame) != 0.0F ? 1 : 0;
            }
        }
    }
    EXPECT_GT(sounding[1], 0U);
    // Channel 1 counts from zero, so the signal belongs on the second output and the others must
    // stay silent.
    EXPECT_EQ(sounding[0] + sounding[2] + sounding[3], 0U);
    EXPECT_GT(tc->currentTimecode()->framesFromZero(), expected.framesFromZero());

    // The same device through another patch: the running cue is left alone.
    tc->updateAudioOutputPatch(QStringLiteral("A1"));
    EXPECT_TRUE(tc->isActionRunning());
    tc->stopAction();
    EXPECT_FALSE(tc->isActionRunning());
    EXPECT_FALSE(tc->isLogicallyLoaded());
}

TEST_F(TimecodeCues, RemoteControlAndScripting)
{
    const auto tc = timecodeCue();
    EXPECT_EQ(get(tc, QStringLiteral("midiPatchName")), QVariant(QStringLiteral("MIDI 1")));
    // Patch numbers start at one; 0 removes the patch, which then reads as an empty id and the
    // name "none".
    EXPECT_TRUE(ok(tc, QStringLiteral("midiPatchNumber"), {0}));
    EXPECT_EQ(tc->midiPatchID(), QString(QLatin1String("")));
    EXPECT_EQ(get(tc, QStringLiteral("midiPatchName")), QVariant(QStringLiteral("none")));
    EXPECT_TRUE(ok(tc, QStringLiteral("midiPatchName"), {QStringLiteral("MIDI 2")}));
    EXPECT_EQ(tc->midiPatchID(), QStringLiteral("M2"));
    // An unknown name, a number in place of an id and an unknown id are all refused, and M2 stays.
    EXPECT_FALSE(ok(tc, QStringLiteral("midiPatchName"), {QStringLiteral("MIDI 9")}));
    EXPECT_FALSE(ok(tc, QStringLiteral("midiPatchID"), {7}));
    EXPECT_FALSE(ok(tc, QStringLiteral("midiPatchID"), {QStringLiteral("unknown")}));
    EXPECT_EQ(tc->midiPatchID(), QStringLiteral("M2"));

    // Here 3 is the position in the patch list and gives A3, unlike the number in an old archive.
    // With three patches, 4 is refused.
    EXPECT_TRUE(ok(tc, QStringLiteral("audioOutputPatchNumber"), {3}));
    EXPECT_EQ(tc->audioOutputPatchID(), QStringLiteral("A3"));
    EXPECT_FALSE(ok(tc, QStringLiteral("audioOutputPatchNumber"), {4}));
    EXPECT_EQ(get(tc, QStringLiteral("audioOutputPatchNumber")).toInt(), 3);

    tc->setSmpteFormat(5);
    // The OSC frame rate uses another numbering than the format: format 5 is code 7, the highest.
    // One step up wraps to code 0, which is format 0.
    EXPECT_EQ(get(tc, QStringLiteral("framerate")).toInt(), 7);
    EXPECT_TRUE(ok(tc, QStringLiteral("framerate/+"), {1}));
    EXPECT_EQ(tc->smpteFormat(), 0) << "29.97 drop steps round to 24";
    EXPECT_EQ(tc->timecodeStartTime(), QStringLiteral("1:00:00:00"));
    EXPECT_FALSE(ok(tc, QStringLiteral("framerate"), {8}));
    // Stepping down by one from MTC gives LTC.
    EXPECT_TRUE(ok(tc, QStringLiteral("outputType/-"), {1}));
    EXPECT_EQ(tc->outputType(), TimecodeCue::outputTypeLTC);
    EXPECT_FALSE(ok(tc, QStringLiteral("outputType"), {2}));

    // OSC counts channels from one: 4 is stored as 3, and 0 as -1 for no channel. 129 would be
    // stored as 128, which is out of range.
    EXPECT_TRUE(ok(tc, QStringLiteral("ltcChannel"), {4}));
    EXPECT_EQ(tc->ltcChannel(), 3);
    EXPECT_TRUE(ok(tc, QStringLiteral("ltcChannel"), {0}));
    EXPECT_EQ(tc->ltcChannel(), -1);
    EXPECT_FALSE(ok(tc, QStringLiteral("ltcChannel"), {129}));
    {
        LogCapture log;
        // A step that is not a number is refused and leaves a message in the log.
        EXPECT_FALSE(ok(tc, QStringLiteral("ltcChannel/+"), {QStringLiteral("x")}));
        EXPECT_FALSE(log.messages().isEmpty());
    }

    // An unreadable start time is answered with ok although nothing changes, while an unreadable
    // or early end time is an error.
    EXPECT_TRUE(ok(tc, QStringLiteral("startTime"), {QStringLiteral("nonsense")}));
    EXPECT_EQ(tc->timecodeStartTime(), QStringLiteral("1:00:00:00"));
    EXPECT_TRUE(ok(tc, QStringLiteral("endTime"), {QStringLiteral("1:00:30:00")}));
    EXPECT_EQ(get(tc, QStringLiteral("endTime")), QVariant(QStringLiteral("1:00:30:00")));

    // Scripts see the same conventions as OSC: a missing patch is called "none", and patch numbers
    // and channels count from one.
    tc->setScriptMidiPatchName(QString());
    EXPECT_EQ(tc->scriptMidiPatchName(), QStringLiteral("none"));
    tc->setScriptAudioOutputPatchID(QStringLiteral("A1"));
    EXPECT_EQ(tc->scriptAudioOutputPatchNumber(), 1);
    tc->setScriptLtcChannel(2);
    EXPECT_EQ(tc->ltcChannel(), 1);
    EXPECT_EQ(tc->scriptLtcChannel(), 2);
}

}  // namespace
