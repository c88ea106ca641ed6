/*
 * Checks that start and stop notices posted for a workspace hold back the starts on its patch
 * devices, so that sources on two devices begin on one frame. Each test gives the controller its
 * devices and then speaks to it only through the notification center, with the address of a plain
 * int as the workspace. A play() caught by an open bracket shows up in pending(), and
 * backend->render() then runs the cycle in which the released starts are heard.
 */
#include "audio/engine/OrvAudioSource.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A source that plays a constant, so its onset is plain to see.
class LevelSource : public OrvAudioSource {
protected:
    // Writes from `offset` on and leaves earlier frames alone, so the constant begins exactly
    // where the device asks for it.
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp*, std::uint32_t, std::uint32_t frameCount,
                  std::uint64_t, std::uint32_t offset, std::uint32_t*) override
    {
        for (std::size_t c = 0; c < list->bufferCount; ++c) {
            std::fill_n(list->buffers[c].data + offset, frameCount, 0.5f);
        }
    }
};

class AudioCueSettingsControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        OrvAudioDevice::setBackend(backend);
        for (const char* name : {"Offline A", "Offline B"}) {
            const std::uint32_t id = backend->addDevice(QString::fromLatin1(name), 2);
            ids.push_back(id);
            devices.append(OrvAudioDevice::create(id));
            devices.back()->engage();
            devices.back()->setEffectBusses({});
        }
        for (std::size_t k = 0; k < 2; ++k) {
            sources[k].setDevice(devices[qsizetype(k)]);
            sources[k].setIsLoaded(true);
        }
    }

    void TearDown() override
    {
        // The sources are members and outlive this method, so they let go of their devices before
        // the list and the back end are dropped.
        for (LevelSource& source : sources) {
            source.setDevice(nullptr);
        }
        devices.clear();
        OrvAudioDevice::setBackend(nullptr);
    }

    int pending() const { return devices[0]->pendingActionCount() + devices[1]->pendingActionCount(); }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::vector<std::uint32_t> ids;
    QList<std::shared_ptr<OrvAudioDevice>> devices;
    LevelSource sources[2];
    int workspace = 0;
    int otherWorkspace = 0;
};

TEST_F(AudioCueSettingsControllerTest, TheWorkspacesBracketsReachEveryPatchDeviceAndStartOnOneFrame)
{
    AudioCueSettingsController settings(&workspace);
    // Two patches share device A.
    settings.setOutputPatchDevices({devices[0], devices[1], devices[0]});
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    center.post(QStringLiteral("TovraStartSyncedActions"), &workspace);
    center.post(QStringLiteral("TovraStartSyncedActions"), &workspace);  // nested
    sources[0].play();
    sources[1].play();
    center.post(QStringLiteral("TovraStopSyncedActions"), &workspace);
    EXPECT_EQ(pending(), 2) << "still collected: the outer bracket is open";
    center.post(QStringLiteral("TovraStopSyncedActions"), &workspace);
    backend->render();
    EXPECT_EQ(sources[0].startedAtFrame(), sources[1].startedAtFrame());
    EXPECT_EQ(backend->sample(ids[0], 0, 0), 0.5f);
    EXPECT_EQ(backend->sample(ids[1], 0, 0), 0.5f);
}

TEST_F(AudioCueSettingsControllerTest, OtherWorkspacesAndUnmatchedClosesAreIgnored)
{
    AudioCueSettingsController settings(&workspace);
    settings.setOutputPatchDevices(devices);
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    // The other int has its own address, and that is all that tells the two workspaces apart.
    center.post(QStringLiteral("TovraStartSyncedActions"), &otherWorkspace);
    sources[0].play();
    EXPECT_EQ(pending(), 0) << "not bracketed: the start ran at once";

    center.post(QStringLiteral("TovraStartSyncedActions"), &workspace);
    center.post(QStringLiteral("TovraStopSyncedActions"), &otherWorkspace);
    sources[1].play();
    EXPECT_EQ(pending(), 1) << "another workspace's close leaves this bracket open";
    // The patches change inside the bracket: it still closes on the devices it opened.
    settings.setOutputPatchDevices({});
    center.post(QStringLiteral("TovraStopSyncedActions"), &workspace);
    // By now the nesting is back at zero; the surplus close must change nothing, and the render
    // still finds no action waiting.
    center.post(QStringLiteral("TovraStopSyncedActions"), &workspace);  // unmatched
    backend->render();
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(sources[1].hasRenderedSourceFrames());
}

}  // namespace
