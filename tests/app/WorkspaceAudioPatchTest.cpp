/*
 * These tests patch audio against an offline backend, so the outcome does not depend on real
 * hardware. The fixture installs that backend before each test body and hands out one device, from
 * which patches are made through the workspace's audio settings. The first test sends patches
 * through two rounds of save and open, then reads them back both directly and over OSC. The second
 * looks at how a patch in a remote workspace names its device without binding to it.
 */
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "remote/TovraOSCMethodParams.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

using namespace worktest;

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

class WorkspaceAudioPatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(text("Studio Interface"), 8, 2);
        OrvAudioDevice::setBackend(backend);
    }
    // The backend is installed through a static call, so it would outlive the test if it were not
    // taken out here.
    void TearDown() override { OrvAudioDevice::setBackend(nullptr); }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    Fixture fixture;
};

TEST_F(WorkspaceAudioPatches, PatchesAreSavedWithTheWorkspaceAndComeBackBound)
{
    auto workspace = fixture.makeWorkspace();
    AudioCueSettingsController& settings = workspace->audioCueSettings();
    const auto device = OrvAudioDevice::deviceWithID(deviceID);
    const auto patch = settings.createAudioOutputPatchFromDeviceDescription(*AudioPatch::deviceDescriptionFromDevice(device.get()));
    patch->setName(text("Mains"));
    patch->setCueOutputChannels(8);
    patch->setCueOutputNames({{text("2"), text("Sub")}});
    patch->setMuteChannels(AudioOutputPatch::Channels{3});
    patch->setLevel(0.5, 1, 2, true);
    // This patch is created second, which is why it is looked up at index 1 after reopening.
    settings.createAudioOutputPatchWithSystemDevice()->setName(text("Default"));
    settings.setMaxVolume(6);

    const QString once = fixture.path(text("Once.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, once, false);
    // The copy that was read is itself saved and read again, so a value that survives the first
    // read but is dropped by the next write also shows up.
    auto reopened = fixture.open(once);
    ASSERT_NE(reopened, nullptr);
    reopened->controllerIsAwakeFromNib();
    const QString twice = fixture.path(text("Twice.tovra5"));
    reopened->performSaveOperation(OrvDocument::SaveOperationSaveAs, twice, false);
    auto again = fixture.open(twice);
    ASSERT_NE(again, nullptr);
    again->controllerIsAwakeFromNib();

    // The raw pointers only borrow; reopened and again keep the workspaces alive until the test
    // ends.
    for (Workspace* read : {reopened.get(), again.get()}) {
        AudioCueSettingsController& readSettings = read->audioCueSettings();
        ASSERT_EQ(readSettings.audioOutputPatches().size(), 2);
        const AudioOutputPatchPtr mains = readSettings.outputPatchAtIndex(0);
        EXPECT_EQ(mains->uniqueID(), patch->uniqueID());
        EXPECT_TRUE(mains->isEqual(*patch));
        EXPECT_EQ(mains->cueOutputChannels(), 8u);
        EXPECT_EQ(mains->muteChannels(), (AudioOutputPatch::Channels{3}));
        EXPECT_FLOAT_EQ(mains->levels()->initialLevelEntryAtRow(1, 2).level(), 0.5f);
        // Comparing addresses shows that the patch points to the settings of the workspace it was
        // read into, not to those it was saved from.
        EXPECT_EQ(mains->audioSettings(), &readSettings);
        ASSERT_NE(mains->device(), nullptr) << "bound to the device again";
        EXPECT_EQ(mains->device()->deviceUID(), device->deviceUID());
        EXPECT_TRUE(readSettings.outputPatchAtIndex(1)->useSystemDevice());
        EXPECT_EQ(readSettings.maxVolume(), 6.0);

        // The workspace answers the settings' OSC addresses.
        TovraOSCMethodParams params;
        params.setAddressParts({text("settings"), text("audio"), text("patchList")});
        params.setInternalQuery(true);
        const QVariantList list = params.valueForFirstActorInTarget(read->oscHandler()).toList();
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list.first().toMap().value(text("name")), text("Mains - Studio Interface - (8 Out)"));
        // Here the patch is addressed by its name, so this query depends on "Mains" having
        // survived both saves.
        params.setAddressParts({text("settings"), text("audio"), text("patch"), text("Mains"), text("cueOutputChannels")});
        EXPECT_EQ(params.valueForFirstActorInTarget(read->oscHandler()), 8);
    }
}

TEST_F(WorkspaceAudioPatches, ARemoteCopyNeverBindsADevice)
{
    auto workspace = fixture.makeWorkspace();
    // The remote flag is set before the patch exists, so creation from the description already
    // happens in a remote workspace.
    workspace->setRemote(true);
    const auto device = OrvAudioDevice::deviceWithID(deviceID);
    const auto patch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(
        *AudioPatch::deviceDescriptionFromDevice(device.get()));
    EXPECT_FALSE(patch->updateDevice());
    EXPECT_EQ(patch->device(), nullptr);
    // The patch was given no name, so the label starts with the device, unlike "Mains - Studio
    // Interface - (8 Out)" in the other test.
    EXPECT_EQ(patch->nameForMenuItem(), text("Studio Interface - (8 Out)")) << "connected, as the pane sees it";
    // The test makes no call on the patch after this removal, yet the next label has to show the
    // loss.
    backend->removeDevice(deviceID);
    EXPECT_EQ(patch->nameForMenuItem(), text("Studio Interface - (8 Out) - (disconnected)"));
}

}  // namespace
