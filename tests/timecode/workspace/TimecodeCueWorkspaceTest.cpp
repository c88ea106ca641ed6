/*
 * Checks how a timecode cue finds its LTC output through the audio patches of the workspace that
 * holds it. The fixture installs an offline audio backend and a patches lookup, makes a workspace
 * and gives it one patch; ltcCue then adds cues to a workspace. One test renders the device and
 * decodes the samples back into timecode labels, another takes the patch away, and the last saves
 * the workspace and opens it again. The backend and the lookup are set through static calls, so
 * TearDown clears them after the cues and workspaces are gone.
 */
#include "app/Workspace.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "cues/GroupCue.h"
#include "log/warnings/TovraWarning.h"
#include "support/QtPrinters.h"
#include "timecode/OrvLTCDecoder.h"
#include "timecode/TimecodeCue.h"
#include "timecode/TimecodeCueAudioPatches.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using worktest::Fixture;

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// A workspace whose output patch "Mains" is on an offline device, and the lookup the
// program installs: each timecode cue sees the patches of its own workspace.
class TimecodeCueWorkspace : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTimecodeCueClasses();
        // The frame test depends on both numbers: it reads 256 samples after each render and
        // decodes them at 48000 Hz.
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(text("Offline LTC"), 4, 2);
        OrvAudioDevice::setBackend(backend);
        TimecodeCue::setPatchesLookup([](CueWorkspace& cueWorkspace) -> std::shared_ptr<TimecodeCuePatches> {
            // The pointer form of dynamic_cast gives null for a CueWorkspace that is not a
            // Workspace, and the lookup then answers no patches instead of throwing.
            auto* document = dynamic_cast<Workspace*>(&cueWorkspace);
            return document ? std::make_shared<TimecodeCueAudioPatches>(document->audioCueSettings()) : nullptr;
        });
        workspace = fixture.makeWorkspace();
        const auto device = OrvAudioDevice::deviceWithID(deviceID);
        patch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(
            *AudioPatch::deviceDescriptionFromDevice(device.get()));
        patch->setName(text("Mains"));
    }
    void TearDown() override
    {
        // The order matters: cues are stopped and released while their workspaces still exist,
        // then the workspaces go, and only then the lookup and backend they were using.
        for (const auto& each : cues) {
            each->stopAction();
        }
        cues.clear();
        reopened.reset();
        patch.reset();
        workspace.reset();
        TimecodeCue::setPatchesLookup(nullptr);
        OrvAudioDevice::setBackend(nullptr);
    }

    // Claims the cue for the workspace before adding it to the current cue list, and keeps it in
    // cues so that TearDown stops it even when a test ends early on a failed assertion.
    std::shared_ptr<TimecodeCue> ltcCue(Workspace& in)
    {
        auto cue = Cue::create<TimecodeCue>();
        in.claimCue(cue);
        in.currentCueList()->addCue(cue);
        cue->setOutputType(TimecodeCue::outputTypeLTC);
        cue->setLtcChannel(1);
        cues.push_back(cue);
        return cue;
    }
    static std::vector<std::uint32_t> warningCodes(TimecodeCue& cue)
    {
        std::vector<std::uint32_t> codes;
        for (const TovraWarningPtr& warning : cue.allWarnings()) {
            codes.push_back(warning->code());
        }
        return codes;
    }

    // Members are destroyed in reverse order of declaration, so the fixture that made the
    // workspaces outlives them.
    Fixture fixture;
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Workspace> reopened;
    AudioOutputPatchPtr patch;
    std::vector<std::shared_ptr<TimecodeCue>> cues;
};

// The context must be the address of a vector of decoded frames, as handed to decode together with
// this function; the cast does not check it.
void collectFrame(void* context, const OrvLTCDecodedFrame& frame)
{
    static_cast<std::vector<OrvLTCDecodedFrame>*>(context)->push_back(frame);
}

TEST_F(TimecodeCueWorkspace, LTCOnTheWorkspacesPatchReadsBackFrameByFrame)
{
    const auto tc = ltcCue(*workspace);
    EXPECT_EQ(tc->audioOutputPatchID(), patch->uniqueID()) << "a new cue takes the first patch";
    ASSERT_NE(patch->device(), nullptr);
    EXPECT_EQ(tc->ltcSource().device(), patch->device());
    const std::vector<std::uint32_t> codes = warningCodes(*tc);
    // 86 is the warning code that the missing-patch test expects to find, so here it must be
    // absent.
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 86U), codes.end()) << "the patch is found";
    patch->device()->engage();

    tc->actionLoadAt(5.0, {});
    tc->startAction(TimelineTime({}, 0.0, backend->hostTimeNow(), {}));
    ASSERT_TRUE(tc->isActionRunning());

    // About 30 frames of 29.97 fps LTC from channel 1 of the device.
    std::vector<float> played;
    // 200 cycles of 256 samples are 51200 samples, or about 1.07 seconds at 48000 Hz. That is just
    // under 32 frames at 29.97 fps, so asking for 25 leaves room for partial frames at both ends.
    for (int cycle = 0; cycle < 200; ++cycle) {
        backend->render();
        for (std::uint32_t frame = 0; frame < 256; ++frame) {
            played.push_back(backend->sample(deviceID, 1, frame));
            // The cue was given channel 1, so a signal on channel 0 would mean that the LTC leaked
            // or was routed wrongly.
            EXPECT_EQ(backend->sample(deviceID, 0, frame), 0.0F);
        }
    }
    OrvLTCDecoder decoder(48000);
    std::vector<OrvLTCDecodedFrame> decoded;
    decoder.decode(played.data(), played.size(), 1, 0, collectFrame, &decoded);
    ASSERT_GE(decoded.size(), 25U);

    OrvTimecode expected = tc->startTimecode();
    expected.setSecondsFromZero(expected.secondsFromZero() + 5.0);
    // Five seconds are 149.85 frames: the cue starts inside frame 149, so the first whole
    // frame on the wire is 150.
    const std::int64_t first = expected.framesFromZero() + 1;
    // Each label is computed from the frame count, 150 for the first and 174 for the 25th, so a
    // dropped or repeated frame shows up as a mismatch from that point on.
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        OrvTimecode label = expected;
        label.setFramesFromZero(first + static_cast<std::int64_t>(i));
        SCOPED_TRACE(label.stringRepresentation().toStdString());
        EXPECT_FALSE(decoded[i].reverse);
        EXPECT_EQ(decoded[i].hours, label.hours());
        EXPECT_EQ(decoded[i].minutes, label.minutes());
        EXPECT_EQ(decoded[i].seconds, label.seconds());
        EXPECT_EQ(decoded[i].frames, label.frames());
    }
    tc->stopAction();
}

TEST_F(TimecodeCueWorkspace, ACueWhosePatchIsGoneWarnsAndPlaysNowhere)
{
    const auto tc = ltcCue(*workspace);
    tc->setAudioOutputPatchID(text("no-such-patch"));
    const std::vector<std::uint32_t> codes = warningCodes(*tc);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 86U), codes.end());
    EXPECT_EQ(tc->ltcSource().device(), nullptr);

    // Removing the cue's own patch is heard through the patch's notification.
    tc->setAudioOutputPatchID(patch->uniqueID());
    ASSERT_NE(tc->ltcSource().device(), nullptr);
    // The fixture still holds the patch, so the object outlives its removal. The cue must lose the
    // device because the patch left the workspace, not because the patch was destroyed.
    workspace->audioCueSettings().removeOutputPatch(patch);
    EXPECT_EQ(tc->ltcSource().device(), nullptr);
    const std::vector<std::uint32_t> after = warningCodes(*tc);
    EXPECT_NE(std::find(after.begin(), after.end(), 86U), after.end());
}

TEST_F(TimecodeCueWorkspace, ThePatchChoiceSurvivesSaveAndReopen)
{
    // A second patch, chosen over the first, on the same device.
    const auto device = OrvAudioDevice::deviceWithID(deviceID);
    // Both patches share one device, so comparing devices could not tell which patch was restored;
    // the unique ID checked after reopening does.
    const AudioOutputPatchPtr second = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(
        *AudioPatch::deviceDescriptionFromDevice(device.get()));
    second->setName(text("Timecode"));
    const auto tc = ltcCue(*workspace);
    tc->setAudioOutputPatchID(second->uniqueID());

    const QString file = fixture.path(text("Timecode.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, file, false);
    reopened = fixture.open(file);
    ASSERT_NE(reopened, nullptr);
    reopened->controllerIsAwakeFromNib();

    std::shared_ptr<TimecodeCue> read;
    for (const CuePtr& each : reopened->flattenedCues()) {
        if (auto timecode = std::dynamic_pointer_cast<TimecodeCue>(each)) {
            read = timecode;
        }
    }
    ASSERT_NE(read, nullptr);
    // Handing the cue to the fixture lets TearDown stop and release it before the reopened
    // workspace is reset.
    cues.push_back(read);
    EXPECT_EQ(read->outputType(), TimecodeCue::outputTypeLTC);
    EXPECT_EQ(read->audioOutputPatchID(), second->uniqueID());
    EXPECT_EQ(read->ltcChannel(), 1);
    const AudioOutputPatchPtr readPatch = reopened->audioCueSettings().outputPatchWithUniqueID(second->uniqueID());
    ASSERT_NE(readPatch, nullptr);
    ASSERT_NE(readPatch->device(), nullptr);
    EXPECT_EQ(read->ltcSource().device(), readPatch->device()) << "the reopened cue plays through its own workspace's patch";
    const std::vector<std::uint32_t> codes = warningCodes(*read);
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 86U), codes.end());
}

}  // namespace
