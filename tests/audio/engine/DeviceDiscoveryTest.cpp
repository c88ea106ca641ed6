/*
 * Checks how devices are listed, looked up and described, and what happens when one disappears.
 * Devices are added to the offline backend, whose data the OrvAudioDevice calls then return.
 * Removing a device or posting an event there reaches the delegates, and a removal also sends a
 * notification. The delegates here just count their calls, so a test can tell one delivery from
 * two.
 */
#include "OfflineDeviceFixture.h"

#include "core/OrvNotificationCenter.h"

#include <gtest/gtest.h>

using tovratest::OfflineDeviceTest;

namespace {

struct RecordingDelegate : AudioOutputDeviceDelegate {
    void audioDeviceDidOpen(AudioOutputDevice*) override { ++opened; }
    void audioDeviceDidClose(AudioOutputDevice*) override { ++closed; }
    void audioDeviceDidDie(AudioOutputDevice*) override { ++died; }
    void audioDeviceDidOverload(AudioOutputDevice*) override { ++overloads; }
    void audioDeviceNominalSampleRateDidChange(AudioOutputDevice*) override { ++rates; }
    void audioDeviceStreamsDidChange(AudioOutputDevice*) override { ++streams; }
    int opened = 0;
    int closed = 0;
    int died = 0;
    int overloads = 0;
    int rates = 0;
    int streams = 0;
};

struct ListDelegate : OrvAudioHardwareDelegate {
    void audioHardwareDeviceListDidChange() override { ++changes; }
    int changes = 0;
};

TEST_F(OfflineDeviceTest, FindingDevicesByIDUIDAndName)
{
    // The arguments are the name, output channels and input channels, with an optional safety
    // offset that the next test sets to 512. IDs are handed out in sequence, so the device added
    // after twin is twin + 1.
    const std::uint32_t twin = backend->addDevice(QStringLiteral("Twin"), 2, 2);
    backend->addDevice(QStringLiteral("twin"), 2);
    EXPECT_EQ(OrvAudioDevice::allDeviceIDs(), (QList<std::uint32_t>{deviceID, twin, twin + 1}));
    EXPECT_EQ(OrvAudioDevice::allDevices().size(), 3);
    const auto both = OrvAudioDevice::devicesWithInputsAndOutputs();
    // The fixture's own device has inputs too and was added first, so twin comes second.
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[1]->deviceID(), twin);

    const auto byUID = OrvAudioDevice::deviceWithUID(QStringLiteral("offline:Twin"));
    ASSERT_NE(byUID, nullptr);
    EXPECT_EQ(byUID->deviceID(), twin);
    EXPECT_EQ(OrvAudioDevice::deviceWithUID(QStringLiteral("offline:nobody")), nullptr);
    EXPECT_EQ(OrvAudioDevice::deviceWithName(QStringLiteral("Twin"))->deviceID(), twin);
    EXPECT_EQ(OrvAudioDevice::deviceWithName(QStringLiteral("twin"))->deviceID(), twin + 1) << "names are case-sensitive";
    EXPECT_EQ(OrvAudioDevice::deviceWithName(QStringLiteral("TWIN")), nullptr);
    EXPECT_EQ(OrvAudioDevice::deviceWithID(0), nullptr);

    EXPECT_FALSE(device->isAggregate());
    EXPECT_TRUE(device->fullSubDeviceList().isEmpty());
    device->destroyAggregate();  // not an aggregate: nothing happens
    EXPECT_EQ(OrvAudioDevice::createAggregateNamed(QString(), {}), nullptr);
}

TEST_F(OfflineDeviceTest, PropertiesComeFromTheServer)
{
    const std::uint32_t id = backend->addDevice(QStringLiteral("Latent"), 6, 4, 512);
    const auto latent = OrvAudioDevice::create(id);
    EXPECT_EQ(latent->deviceUID(), QStringLiteral("offline:Latent"));
    EXPECT_EQ(latent->outputChannels(), 6u);
    EXPECT_EQ(latent->inputChannels(), 4u);
    EXPECT_EQ(latent->nominalSampleRate(), 48000.0);
    EXPECT_EQ(latent->bufferSizeInFrames(), 256u);
    EXPECT_EQ(latent->outputSafetyOffset(), 512u);
    EXPECT_EQ(latent->outputStreamDescription(), OrvAudioStreamDescription(48000, 6));
    // Asking for the size already in use succeeds; a different one is refused.
    EXPECT_TRUE(latent->setBufferSizeInFrames(256));
    EXPECT_FALSE(latent->setBufferSizeInFrames(512)) << "the server keeps its buffer size";
}

TEST_F(OfflineDeviceTest, ADeviceThatDiesClosesOnceAndKeepsItsLastName)
{
    RecordingDelegate delegate;
    ListDelegate hardware;
    OrvAudioDevice::setHardwareDelegate(&hardware);
    device->setDelegate(&delegate);
    device->engage();
    EXPECT_EQ(delegate.opened, 1);
    backend->setDeviceName(deviceID, QStringLiteral("Renamed"));
    // This read also matters for the later check: once the device is removed, the last name read
    // is what remains.
    EXPECT_EQ(device->name(), QStringLiteral("Renamed"));

    int notices = 0;
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvAudioDevicePropertyDidChangeNotification"), device.get(), [&](const OrvNotification& n) {
            ++notices;
            EXPECT_EQ(n.userInfo.value(QStringLiteral("AudioObjectID")).toUInt(), deviceID);
        });
    // One removal has to give one death, one close and one property notification, even though the
    // device was open.
    backend->removeDevice(deviceID);
    EXPECT_TRUE(device->hasDied());
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(delegate.died, 1);
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_EQ(notices, 1);
    EXPECT_GE(hardware.changes, 1);
    EXPECT_EQ(device->name(), QStringLiteral("Renamed")) << "the last name read survives the device";
    EXPECT_EQ(device->outputChannels(), 0u);
    EXPECT_FALSE(device->open());

    backend->postEvent(OrvAudioHardwareEvent::DeviceOverloaded, deviceID);
    backend->postEvent(OrvAudioHardwareEvent::NominalSampleRateChanged, deviceID);
    backend->postEvent(OrvAudioHardwareEvent::StreamsChanged, deviceID);
    // Events still reach the delegate after the death, matched by device ID. This last one carries
    // another ID, so the stream count stays at 1.
    backend->postEvent(OrvAudioHardwareEvent::StreamsChanged, deviceID + 40);  // another device
    EXPECT_EQ(delegate.overloads, 1);
    EXPECT_EQ(delegate.rates, 1);
    EXPECT_EQ(delegate.streams, 1);
    // Both delegates are locals, while the fixture's device and the class-wide hardware delegate
    // setting live on, so they are cleared before the test returns.
    device->setDelegate(nullptr);
    OrvAudioDevice::setHardwareDelegate(nullptr);
}

}  // namespace
