/*
 * Checks how an input patch gets, keeps and loses the live input of its device, and what it
 * reports through warnings, menu names and its dictionary form. The fixture puts a factory in
 * place of the real one, so each input is a FakeInput that records the device object it was made
 * for, while `made` counts the requests and `failing` turns them down. Patches come mostly from
 * the settings controller; device changes are brought about through the offline back end or by
 * calling the patch directly.
 */
#include "OutputPatchFixture.h"

#include "audio/file/AudioInputSource.h"
#include "audio/patch/MicCueSettingsController.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace patchtest;

namespace {

// Stands for the live input of a device: it only remembers which device it was made for.
class FakeInput : public AudioInputSource {
public:
    explicit FakeInput(std::shared_ptr<OrvAudioDevice> device) : madeFor(std::move(device)) {}
    std::optional<OrvAudioStreamDescription> inputFormat() const override { return std::nullopt; }
    bool isEngaged() const override { return false; }
    void engage() override {}
    void disengage() override {}
    QString name() const override { return text("fake input"); }
    std::uint32_t inputBufferSizeFrames() const override { return 0; }
    void setInputBufferSizeFrames(std::uint32_t) override {}
    double currentSampleTime() override { return 0; }
    void registerRenderInfo(OrvRenderInfo*) override {}

    // Comparing this with patch->device() shows whether the input belongs to the current device
    // object or to one that has since been replaced.
    std::shared_ptr<OrvAudioDevice> madeFor;
};

class AudioInputPatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        // The first device with inputs is the system's input device.
        micID = backend->addDevice(text("Built-in Microphone"), 2, 2);
        outputsOnlyID = backend->addDevice(text("Speakers"), 2, 0);
        OrvAudioDevice::setBackend(backend);
        // The factory is global and captures the fixture, so TearDown clears it before anything
        // else. Requests count in `made` even when they are refused.
        AudioInputPatch::setInputSourceFactory([this](const std::shared_ptr<OrvAudioDevice>& device) -> std::shared_ptr<AudioInputSource> {
            ++made;
            return failing ? nullptr : std::make_shared<FakeInput>(device);
        });
    }
    void TearDown() override
    {
        AudioInputPatch::setInputSourceFactory(nullptr);
        settings.reset();
        OrvAudioDevice::setBackend(nullptr);
    }
    QVariantMap descriptionOf(std::uint32_t id) const
    {
        // An unknown device gives an empty map rather than a failure. The temporary shared pointer
        // lives to the end of the statement, so the raw pointer is valid during the call.
        return AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(id).get()).value_or(QVariantMap());
    }
    QList<unsigned> codes(const AudioPatch& patch) const
    {
        QList<unsigned> list;
        for (const TovraWarningPtr& warning : patch.warnings()) {
            list.append(warning->code());
        }
        return list;
    }
    // The unchecked cast holds because the fixture's factory makes nothing but FakeInput; a patch
    // without an input gives null.
    FakeInput* input(const AudioInputPatch& patch) const { return static_cast<FakeInput*>(patch.inputSource().get()); }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t micID = 0;
    std::uint32_t outputsOnlyID = 0;
    int made = 0;
    bool failing = false;
    std::unique_ptr<MicCueSettingsController> settings =
        std::make_unique<MicCueSettingsController>(std::make_shared<statetest::ManualDelayedCalls>());
};

TEST_F(AudioInputPatchTest, TheInputFollowsTheBoundDeviceObject)
{
    const auto patch = settings->createAudioInputPatchFromDeviceDescription(descriptionOf(micID));
    ASSERT_NE(patch->device(), nullptr);
    ASSERT_NE(input(*patch), nullptr);
    EXPECT_EQ(input(*patch)->madeFor, patch->device());
    FakeInput* first = input(*patch);
    // False reports that nothing changed: the device resolves to the same object, so the factory
    // is not asked again and `made` stays at 1.
    EXPECT_FALSE(patch->updateDevice());
    EXPECT_EQ(input(*patch), first) << "the same device keeps the same input";
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(codes(*patch).isEmpty());

    // A death drops the device at once; the input goes with the next re-resolution, which
    // the server's new device list brings.
    backend->postEvent(OrvAudioHardwareEvent::DeviceDied, micID);
    EXPECT_EQ(patch->device(), nullptr);
    EXPECT_EQ(input(*patch), first);
    backend->removeDevice(micID);
    EXPECT_EQ(patch->inputSource(), nullptr) << "a changed device list binds every input patch again";
    EXPECT_EQ(codes(*patch), QList<unsigned>{27});

    // A new device object (the streams changed) gets a new input.
    const auto again = settings->createAudioInputPatchFromDeviceDescription(descriptionOf(outputsOnlyID));
    EXPECT_EQ(codes(*again), QList<unsigned>{29}) << "a device without inputs, bound and alive";
    FakeInput* before = input(*again);
    ASSERT_NE(before, nullptr);
    // Called directly in place of a hardware event. The device keeps its ID but is bound as a new
    // object, so an input kept from before would still belong to the old one; the madeFor check
    // rules that out.
    again->audioDeviceStreamsDidChange(again->device().get());
    ASSERT_NE(input(*again), nullptr);
    EXPECT_NE(input(*again), before);
    EXPECT_EQ(input(*again)->madeFor, again->device());

    // An input that cannot be set up leaves the patch without one, and says so.
    failing = true;
    tovratest::LogCapture log;
    // Forced, because the device itself has not changed and a plain update would keep the input it
    // has, as seen above.
    again->updateDeviceForced(true);
    EXPECT_EQ(again->inputSource(), nullptr);
    EXPECT_FALSE(log.messages().filter(text("AudioInputPatch: Could not create AudioDeviceInputSource: ")).isEmpty());
}

TEST_F(AudioInputPatchTest, MenuNamesWarningsAndRemoteCopies)
{
    const auto system = settings->createAudioInputPatchWithSystemDevice();
    EXPECT_EQ(system->nameForMenuItem(), text("System Input - Built-in Microphone - (2 In)"));
    const auto none = settings->createAudioInputPatchFromDeviceDescription({});
    // An empty description is still a description; nullopt takes it away altogether, and the
    // forced update makes the patch resolve again without one.
    none->setDeviceDescription(std::nullopt);
    none->updateDeviceForced(true);
    EXPECT_EQ(codes(*none), (QList<unsigned>{26, 29}));
    const TovraWarningPtr warning = none->warnings().first();
    EXPECT_EQ(warning->simpleDescription(), text("No audio input device selected."));
    EXPECT_EQ(warning->detailDescription(),
              QString::fromUtf8("Assign an audio device to this audio input patch in Workspace Settings \u2192 Audio \u2192 Inputs."));
    EXPECT_EQ(warning->iconName(), text("workspace-warning"));
    EXPECT_EQ(warning->sourceName(), text("Audio Input Patch '(no device)'"));
    EXPECT_EQ(none->nameForWarningAction(warning), text("Open Audio Settings"));
    AudioInputPatch* shown = nullptr;
    // The presenter belongs to the settings, yet the action is performed on the patch, so this
    // also shows that the patch finds its way back to its controller.
    settings->setPatchPresenter([&](AudioInputPatch& patch) { shown = &patch; });
    none->performWarningAction(warning);
    EXPECT_EQ(shown, none.get());

    // A collaboration client's copy never makes an input, and names a device it does not
    // see as disconnected.
    settings->setWorkspaceIsRemote(true);
    auto remote = std::make_shared<AudioInputPatch>();
    // Only the UID and the name differ from the microphone's description. The "(2 In)" expected
    // below therefore has to come from the stored description, since no device is bound.
    QVariantMap elsewhere = descriptionOf(micID);
    elsewhere.insert(text("deviceUID"), text("offline:Elsewhere"));
    elsewhere.insert(text("name"), text("Elsewhere"));
    remote->setDeviceDescription(elsewhere);
    settings->addInputPatch(remote);
    EXPECT_EQ(remote->device(), nullptr);
    EXPECT_EQ(remote->inputSource(), nullptr);
    EXPECT_EQ(remote->nameForMenuItem(), text("Elsewhere - (2 In) - (disconnected)"));
}

TEST_F(AudioInputPatchTest, TheDictionaryFormKeepsInputAndOutputPatchesApart)
{
    const auto patch = settings->createAudioInputPatchFromDeviceDescription(descriptionOf(micID));
    patch->setName(text("Lectern"));
    const QVariantMap dictionary = patch->dictionaryRepresentation();
    // initWithDictionary() hands back the object to use, or null when it refuses, so the result is
    // what counts and not the object it was called on.
    const auto copy = std::dynamic_pointer_cast<AudioInputPatch>(patch->initWithDictionary(dictionary));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqual(*patch));
    EXPECT_EQ(copy->deviceDescription(), patch->deviceDescription());
    tovratest::LogCapture log;
    // The dictionary has to carry which kind of patch it describes: the output patch turns it down
    // with null and logs nothing.
    EXPECT_EQ(std::make_shared<AudioOutputPatch>()->initWithDictionary(dictionary), nullptr);
    EXPECT_TRUE(log.empty()) << "another pane's dictionary is no fault";
}

}  // namespace
