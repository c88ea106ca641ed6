/*
 * Drives an audio output patch against a device that the test backend can add, remove and fail at
 * will, and checks what reaches each device output. The fixture tests share one patch, its
 * settings, a clock and a feed attached to the device; a level, mute, solo or effect is set on the
 * patch and then read back as a gain with settled(). Tests that swap the device must detach the
 * feed first and build a new one on the device that returns. The later tests need no device: they
 * check channel patterns, the archive form across build numbers, the dictionary form and the keys
 * OSC may set.
 */
#include "OutputPatchFixture.h"

#include "audio/effects/OrvEffect.h"
#include "audio/effects/OrvLv2World.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace patchtest;

namespace {

// --------------------------------------------------------------------------- levels

TEST_F(OutputPatchTest, LevelsAreMultipliedOnTheDeviceAndLimitedAsThePatchSays)
{
    // Levels form a grid. Row 0 holds the device-output levels, column 0 the cue-output levels,
    // and every other cell is a crosspoint from cue output (row) to device output (column). Rows,
    // columns and mute or solo channels count from 1, but settled() counts device outputs from 0,
    // so column 2 and channel 2 are both read with settled(1).
    makePlayingPatch();
    EXPECT_FLOAT_EQ(settled(0), 1.0f) << "the default routing is one to one at unity";

    // Cue output 1 at -6 dB through its crosspoint to device output 1 at -6 dB: -12 dB.
    patch->setLevel(db(-6), 1, 0, true);
    patch->setLevel(db(-6), 1, 1, true);
    // Three factors meet here: cue level 0.501 × crosspoint 0.501 × device level 1 = 0.251, which
    // is 10^(-12/20).
    EXPECT_NEAR(settled(0), 0.251, 0.0005);
    EXPECT_FLOAT_EQ(settled(1), 1.0f) << "another cue output is untouched";

    // A device-output level of +12 dB with a workspace maximum of +6 dB reaches the
    // device at +6 dB; a crosspoint never boosts.
    settings->setMaxVolume(6);
    patch->setLevel(db(12), 0, 2, true);
    // The maximum holds the +12 dB at +6 dB, a gain of about 1.995 instead of 3.98. It has to be
    // raised before the level is set for this check to mean anything.
    EXPECT_NEAR(settled(1), db(6), 0.001);
    patch->setLevel(db(3), 3, 3, true);
    // Crosspoint (3, 3) was asked for +3 dB, about 1.41, and the workspace would allow that; the
    // gain still stays at unity.
    EXPECT_FLOAT_EQ(settled(2), 1.0f);

    // Muting device output 3 silences only it; a solo silences every other output.
    patch->setMuteChannels(AudioOutputPatch::Channels{3});
    EXPECT_EQ(settled(2), 0.0f);
    // Index 0 is left out because device output 1 still carries the -12 dB set above and would
    // fail the 0.9 bound without being muted.
    for (std::uint32_t output : {1u, 3u, 4u, 7u}) {
        EXPECT_GT(settled(output), 0.9f) << output;
    }
    // The mute is lifted first, so that the silence checked below can come only from the solo.
    patch->setMuteChannels(std::nullopt);
    patch->setSoloChannels(AudioOutputPatch::Channels{2});
    EXPECT_GT(settled(1), 0.9f);
    EXPECT_EQ(settled(0), 0.0f);
    EXPECT_EQ(settled(5), 0.0f);
    // Under the default one-to-one routing, row 1 feeds device output 1 alone, and the solo of
    // output 2 silences that. Row 2 feeds the soloed output, so it still counts as routed. Row 13
    // is past the 12 cue outputs of the patch.
    EXPECT_FALSE(patch->isRoutedAtRow(1)) << "its only crosspoint reaches a silenced output";
    EXPECT_TRUE(patch->isRoutedAtRow(2));
    EXPECT_FALSE(patch->isRoutedAtRow(13)) << "above the cue outputs in use";
}

TEST_F(OutputPatchTest, AnEffectOnADeviceOutputBusIsInstalledOnTheDevice)
{
    OrvLv2World::setSharedSearchPath(text("/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2"));
    auto amp = OrvEffect::effectWithDescription(OrvAudioComponentDescription(text("http://lv2plug.in/plugins/eg-amp")));
    // The test needs a real plug-in to process sound. Where it isn't installed, the test is
    // skipped instead of reported as broken.
    if (amp == nullptr) {
        GTEST_SKIP() << "the example gain plug-in is not installed";
    }
    amp->setValue(-6, OrvEffect::parameterIDForSymbol(text("gain")));
    // Its values reach its saved settings (which the patch's copies carry) once it has run.
    amp->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    amp->initialize(nullptr);
    amp->setParameters(nullptr);

    makePlayingPatch();
    // This copies the list, but its entries are pointers to busses. The list is handed back with
    // setPatchOutputEffects after the change, and updateDeviceOutputEffectsAndLevels then brings
    // the device in line with the patch.
    AudioOutputPatch::Busses busses = *patch->patchOutputEffects();
    // Guards the index below, since busses[1] is the bus of device output 2.
    ASSERT_GT(busses.size(), 2);
    busses[1]->setEffects({amp});
    patch->setPatchOutputEffects(busses);
    patch->updateDeviceOutputEffectsAndLevels();
    ASSERT_TRUE(patch->patchOutputEffectsAtIndex(1)->hasEffects());
    EXPECT_NEAR(settled(1), db(-6), 0.001) << "device output 2 through the plug-in";
    // The neighbours on both sides must stay dry, which shows that the effect landed on one bus
    // and not on the whole device.
    EXPECT_FLOAT_EQ(settled(0), 1.0f);
    EXPECT_FLOAT_EQ(settled(2), 1.0f);

    // The plug-in and the patch's level multiply; without effects the outputs are dry again.
    patch->setLevel(db(-6), 0, 2, true);
    // -6 dB from the plug-in and -6 dB from the device-output level give -12 dB, a gain of 0.251.
    EXPECT_NEAR(settled(1), 0.251, 0.0005);
    patch->setDefaultPatchOutputEffects();
    patch->updateDeviceOutputEffectsAndLevels();
    // Going back to default effects removes the plug-in's -6 dB but leaves the level set through
    // setLevel, so output 2 returns to -6 dB and not to unity.
    EXPECT_NEAR(settled(1), db(-6), 0.001);
}

// Two kinds of level exist side by side: the initial ones that setLevel stores with the patch, and
// the running ones that fades move. hasInitialLevels() tells whether the two still agree, and
// resetting the "routing" zone returns the running levels to the initial ones.
TEST_F(OutputPatchTest, FadesAndLiveLevelsMoveOnlyTheRunningRoutingUntilItIsReset)
{
    makePlayingPatch();
    // Row 12 and column 8 are the last valid cell of this patch, with 12 cue outputs and 8 device
    // outputs, so the entry is accepted. One row further is refused.
    AudioLevelEntry entry(float(db(-20)), 12, 8, std::nullopt, AudioLevelEntry::initialLevelKey());
    EXPECT_TRUE(patch->setLevelEntry(entry));
    EXPECT_FALSE(patch->hasInitialLevels());
    entry.setRow(13);
    EXPECT_FALSE(patch->setLevelEntry(entry)) << "row 13 of a 12-output patch";
    patch->setInitialLiveLevel(db(-6), 1, 1);
    // Crosspoint (1, 1) at -6 dB is a gain of 0.501. It is heard at once although the stored level
    // is still unity, as the reset below shows.
    EXPECT_NEAR(settled(0), 0.501, 0.001);
    patch->resetZone(text("routing"));
    EXPECT_TRUE(patch->hasInitialLevels());
    EXPECT_FLOAT_EQ(settled(0), 1.0f);
}

// The patch keeps mutes, solos and levels of outputs its current device lacks: a show
// opened on a smaller device plays them again when the larger one returns.
TEST_F(OutputPatchTest, ASmallerDeviceKeepsTheMutesSolosAndLevelsOfItsMissingOutputs)
{
    makePlayingPatch();
    // Output 6 gets a level, a mute and a solo, and output 5 only a solo. None of them exists on
    // the four-output device that follows, so all must survive unseen.
    patch->setLevel(db(-10), 0, 6, true);
    patch->setMuteChannels(AudioOutputPatch::Channels{6});
    patch->setSoloChannels(AudioOutputPatch::Channels{5, 6});
    // The feed was built on a raw pointer to this device, so it is detached while the device still
    // exists.
    patch->device()->detachAudio(feed.get());

    // The device comes back with four outputs: the patch follows it by UID.
    const QString uid = patch->deviceUID();
    backend->removeDevice(deviceID);
    backend->postEvent(OrvAudioHardwareEvent::DeviceDied, deviceID);
    // Without its device the patch holds null. Nothing may call through patch->device() until a
    // refresh has found the device again.
    EXPECT_EQ(patch->device(), nullptr);
    deviceID = backend->addDevice(text("Studio Interface"), 4, 2);
    // The returning device has a new ID but must have the same UID, because the UID is what the
    // patch looks for. If it differed, the checks below would fail for the wrong reason.
    ASSERT_EQ(OrvAudioDevice::deviceWithID(deviceID)->deviceUID(), uid);
    settings->refresh();
    ASSERT_NE(patch->device(), nullptr);
    EXPECT_EQ(patch->deviceOutputChannels(), 4u);
    EXPECT_EQ(patch->maxOut(), 4u);
    // The stored channels still name outputs 5 and 6 although the device now ends at output 4: the
    // patch doesn't trim them to the device.
    EXPECT_EQ(patch->muteChannels(), (AudioOutputPatch::Channels{6}));
    EXPECT_EQ(patch->soloChannels(), (AudioOutputPatch::Channels{5, 6}));
    // Solos of outputs the device lacks do not silence the outputs it has.
    patch->device()->engage();
    feed = std::make_unique<UnityFeed>(patch->device().get());
    ASSERT_TRUE(patch->device()->attachAudio(feed.get()));
    // If the solos of 5 and 6 still counted, all four outputs would be silent here.
    EXPECT_FLOAT_EQ(settled(0), 1.0f);
    patch->device()->detachAudio(feed.get());
    patch->device()->disengage();

    // And with eight outputs again, output 6 is muted and at -10 dB, and the solo holds.
    backend->removeDevice(deviceID);
    backend->postEvent(OrvAudioHardwareEvent::DeviceDied, deviceID);
    deviceID = backend->addDevice(text("Studio Interface"), 8, 2);
    settings->refresh();
    ASSERT_NE(patch->device(), nullptr);
    patch->device()->engage();
    feed = std::make_unique<UnityFeed>(patch->device().get());
    ASSERT_TRUE(patch->device()->attachAudio(feed.get()));
    // Output 6 is both soloed and muted, and the mute wins.
    EXPECT_EQ(settled(5), 0.0f) << "muted";
    EXPECT_GT(settled(4), 0.9f) << "soloed";
    EXPECT_EQ(settled(0), 0.0f) << "not soloed";
    patch->setMuteChannels(std::nullopt);
    // With the mute gone, output 6 is heard because it is still in the solo set, at the stored -10
    // dB, a gain of about 0.316.
    EXPECT_NEAR(settled(5), db(-10), 0.001);
}

// --------------------------------------------------------------------------- notification

TEST_F(OutputPatchTest, ABurstOfChangeRequestsGivesOneNotificationHalfASecondAfterTheLast)
{
    // A separate patch with no device is used, so that no device event can add a notification to
    // the count.
    auto lone = std::make_shared<AudioOutputPatch>();
    lone->setAudioSettings(settings.get());
    std::vector<QString> heard;
    // Only notifications for this patch are asked for. The uniqueID of each is recorded, which
    // lets the checks count deliveries and see which patch they name.
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        AudioOutputPatch::updateNotificationName(), lone.get(),
        [&](const OrvNotification& n) { heard.push_back(n.userInfo.value(text("uniqueID")).toString()); });

    // Requests go out at 0, 10, ... 90 ms and the clock stands at 100 ms after the loop. Each
    // request restarts the wait, so the notification is due at 90 + 500 = 590 ms.
    for (int i = 0; i < 10; ++i) {
        lone->enqueueNotifyUpdatePatch();
        clock->advance(std::chrono::milliseconds(10));
    }
    // The last request came at 90 ms: nothing is due before 590 ms.
    clock->advance(std::chrono::milliseconds(489));
    // 100 + 489 = 589 ms, one millisecond early. Draining the event loop gives a notification sent
    // too soon the chance to show up.
    tovratest::drainEventLoop();
    EXPECT_TRUE(heard.empty());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !heard.empty(); }));
    // The wait above ends at the first delivery. This second drain would bring out any further
    // ones before the exact comparison.
    tovratest::drainEventLoop();
    EXPECT_EQ(heard, std::vector<QString>{lone->uniqueID()});
    // No timer may be left over from the nine earlier requests.
    EXPECT_EQ(clock->pending(), 0u);

    // Posting at once from several places still gives one notification per turn.
    lone->notifyUpdatePatch();
    lone->notifyUpdatePatch();
    // Posting at once doesn't wait on the clock but is still delivered through the event loop. The
    // two calls raise the count from 1 to 2, not to 3.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.size() == 2; }));
    tovratest::drainEventLoop();
    EXPECT_EQ(heard.size(), 2u);
    // Undoes the link to the fixture's settings, which the patch was given as a plain pointer.
    lone->setAudioSettings(nullptr);
}

// --------------------------------------------------------------------------- names

TEST_F(OutputPatchTest, DeviceDescriptionAndMenuTexts)
{
    const QVariantMap description = studioDescription();
    // A QVariantMap keeps its keys sorted, so this list has to be in alphabetical order.
    EXPECT_EQ(description.keys(), (QStringList{text("deviceModelUID"), text("deviceUID"), text("inputChannels"),
                                               text("manufacturer"), text("name"), text("outputChannels")}));
    EXPECT_EQ(description.value(text("deviceModelUID")), text("offline"));
    EXPECT_EQ(description.value(text("manufacturer")), text("Tovra"));
    EXPECT_EQ(description.value(text("name")), text("Studio Interface"));
    EXPECT_EQ(description.value(text("outputChannels")).toUInt(), 8u);
    EXPECT_EQ(description.value(text("inputChannels")).toUInt(), 2u);
    // No device gives no description at all, which differs from an empty one.
    EXPECT_EQ(AudioPatch::deviceDescriptionFromDevice(nullptr), std::nullopt);

    auto unbound = std::make_shared<AudioOutputPatch>();
    EXPECT_EQ(unbound->nameForMenuItem(), text("(no device)"));
    EXPECT_EQ(unbound->deviceNameWithChannelsFromDeviceDescription(std::nullopt, true), text("(unknown)"));

    makePlayingPatch();
    // Without a name of its own the patch shows only the device and its output count; a name set
    // later is put in front.
    EXPECT_EQ(patch->nameForMenuItem(), text("Studio Interface - (8 Out)"));
    patch->setName(text("Mains"));
    EXPECT_EQ(patch->nameForMenuItem(), text("Mains - Studio Interface - (8 Out)"));
    patch->device()->detachAudio(feed.get());
    backend->postEvent(OrvAudioHardwareEvent::DeviceDied, deviceID);
    // The text still gives the device's name and its 8 outputs after the device has died, so the
    // patch must remember both.
    EXPECT_EQ(patch->nameForMenuItem(), text("Mains - Studio Interface - (8 Out) - (disconnected)"));
    EXPECT_EQ(patch->fileName(), text("Mains.tovrasettings"));

    auto system = settings->createAudioOutputPatchWithSystemDevice();
    EXPECT_EQ(system->nameForMenuItem(), text("System Output - Studio Interface - (8 Out)"));
    settings->setWorkspaceIsRemote(true);
    // Marking the workspace as remote must leave the text of a system-device patch unchanged.
    EXPECT_EQ(system->nameForMenuItem(), text("System Output - Studio Interface - (8 Out)"));
    system->setName(QString());
    system->setPatchListIndex(2);
    // With the name cleared, the file name comes from the position in the patch list, which counts
    // from 0: index 2 gives "Patch 3".
    EXPECT_EQ(system->fileName(), text("Patch 3.tovrasettings"));
}

TEST_F(OutputPatchTest, WarningsSayWhatIsWrongAndOpenTheRightPane)
{
    // Reduces the warnings to their codes, in the order the patch reports them, so that one
    // comparison checks content, count and order.
    const auto codes = [](const AudioOutputPatch& p) {
        QList<unsigned> list;
        for (const TovraWarningPtr& warning : p.warnings()) {
            list.append(warning->code());
        }
        return list;
    };
    AudioOutputPatch* shown = nullptr;
    bool routingShown = false;
    // Stands in for the user interface: it records which patch was to be opened, and whether at
    // its routing or at the general audio settings.
    settings->setPatchPresenter([&](AudioOutputPatch& p, bool showRouting) {
        shown = &p;
        routingShown = showRouting;
    });

    makePlayingPatch();
    EXPECT_TRUE(codes(*patch).isEmpty());
    patch->setMuteChannels(AudioOutputPatch::Channels{3});
    patch->setSoloChannels(AudioOutputPatch::Channels{1});
    // The mutes come before the solos, which is why first() below is the mute warning.
    ASSERT_EQ(codes(*patch), (QList<unsigned>{30, 31}));
    const TovraWarningPtr mutes = patch->warnings().first();
    EXPECT_EQ(mutes->simpleDescription(), text("Audio output patch has mutes enabled."));
    EXPECT_EQ(mutes->iconName(), text("status-warned"));
    EXPECT_EQ(mutes->sourceName(), text("Audio Output Patch 'Studio Interface - (8 Out)'"));
    EXPECT_EQ(patch->nameForWarningAction(mutes), text("Open Audio Patch Routing"));
    patch->performWarningAction(mutes);
    EXPECT_EQ(shown, patch.get());
    EXPECT_TRUE(routingShown);
    // Both are cleared, so that the list checked after the device goes away can hold code 27
    // alone.
    patch->setMuteChannels(std::nullopt);
    patch->setSoloChannels(std::nullopt);

    // The device goes away: the patch says it is missing, and its action opens the pane.
    patch->device()->detachAudio(feed.get());
    backend->removeDevice(deviceID);
    backend->postEvent(OrvAudioHardwareEvent::DeviceDied, deviceID);
    settings->refresh();
    ASSERT_EQ(codes(*patch), QList<unsigned>{27}) << "it still knows the outputs the device had";
    const TovraWarningPtr missing = patch->warnings().first();
    EXPECT_EQ(missing->simpleDescription(), text("Audio output device missing."));
    EXPECT_EQ(missing->iconName(), text("status-disconnected"));
    EXPECT_EQ(patch->nameForWarningAction(missing), text("Open Audio Settings"));
    patch->performWarningAction(missing);
    // The mute action left this flag true, so finding it false proves that the presenter was
    // called again, this time without the routing.
    EXPECT_FALSE(routingShown);

    // A device with inputs only can be bound to an output patch. It then counts as present, and
    // the warning is 28 (no outputs) instead of 27 (missing).
    const std::uint32_t micOnly = backend->addDevice(text("Mic Only"), 0, 2);
    const auto silent = settings->createAudioOutputPatchFromDeviceDescription(
        AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(micOnly).get()).value_or(QVariantMap()));
    ASSERT_NE(silent->device(), nullptr);
    ASSERT_EQ(codes(*silent), QList<unsigned>{28});
    EXPECT_EQ(silent->warnings().first()->simpleDescription(), text("Audio device has no outputs."));

    const auto none = std::make_shared<AudioOutputPatch>();
    settings->addOutputPatch(none);
    none->updateDeviceForced(true);
    // Fatal on purpose, because the next lines take first() of the list.
    ASSERT_FALSE(codes(*none).isEmpty());
    EXPECT_EQ(codes(*none).first(), 26u);
    EXPECT_EQ(none->warnings().first()->detailDescription(),
              QString::fromUtf8("Assign an audio device to this audio output patch in Workspace Settings \u2192 Audio \u2192 Outputs."));
}

// Patterns are matched against the channel numbers and against the custom names, and the result is
// always given as channel numbers.
TEST(AudioPatchChannels, NumberStringsAndPatterns)
{
    // A range that runs backwards is empty, while one with equal ends holds that single number.
    EXPECT_TRUE(AudioPatch::channelNumberStringsFrom(5, 3).isEmpty());
    EXPECT_EQ(AudioPatch::channelNumberStringsFrom(0, 0), QStringList{text("0")});
    EXPECT_EQ(AudioPatch::channelNumberStringsFrom(1, 128).size(), 128);
    const QStringList twelve = AudioPatch::channelNumberStringsFrom(1, 12);
    const QVariantMap names{{text("3"), text("Sub")}, {text("5"), text("sides")}};
    struct Case {
        const char* pattern;
        QStringList expected;
    };
    // Names match without regard to case: "sub" finds channel 3 through "Sub", and "S*" finds both
    // "Sub" and "sides". Numbers match as text, so "1*" takes 1, 10, 11 and 12, while "[2-4]"
    // stands for one character and leaves 12 out. The unclosed "[1-" matches nothing.
    const Case cases[] = {
        {"*", twelve},
        {"sub", {text("3")}},
        {"S*", {text("3"), text("5")}},
        {"1*", {text("1"), text("10"), text("11"), text("12")}},
        {"{1,3}", {text("1"), text("3")}},
        {"[2-4]", {text("2"), text("3"), text("4")}},
        {"[1-", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioPatch::channelNumbersMatchingOSCPattern(text(c.pattern), twelve, names), c.expected) << c.pattern;
    }
}

// --------------------------------------------------------------------------- archive

// Stands for a patch written by an older build: the patch's own keys, with the build
// number of that build.
class PatchArchivedByBuild : public OrvCoding {
public:
    PatchArchivedByBuild(AudioOutputPatchPtr patch, qlonglong build) : m_patch(std::move(patch)), m_build(build) {}
    // Gives the archive name of the real class, so the reader builds an AudioOutputPatch and never
    // learns of this wrapper.
    QString classNameForCoder() const override { return orvArchiveClassName<AudioOutputPatch>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // The patch goes first and the build number last, so that the number given here is the one
        // the reader finds.
        m_patch->encodeWithCoder(coder);
        coder.encodeInt64(m_build, text("buildNumber"));
    }

private:
    AudioOutputPatchPtr m_patch;
    qlonglong m_build;
};

// Returns null when the data can't be opened or holds no patch. A decoding error is reported as a
// test failure but doesn't stop the test, so callers still check the result.
AudioOutputPatchPtr unarchive(const QByteArray& data)
{
    OrvError error;
    auto unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!unarchiver) {
        return nullptr;
    }
    auto patch = orvObjectCast<AudioOutputPatch>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<AudioOutputPatch>()}));
    if (unarchiver->error()) {
        ADD_FAILURE() << unarchiver->error()->description().toStdString();
    }
    return patch;
}

// Lists a chain in playing order. It requires every effect on the bus to be an OrvEffect, since
// the cast result is used at once.
QStringList effectIdentifiers(const std::shared_ptr<OrvEffectBus>& bus)
{
    QStringList names;
    for (const auto& effect : bus->effects()) {
        names.append(std::dynamic_pointer_cast<OrvEffect>(effect)->identifier());
    }
    return names;
}

// Archives one patch under several build numbers and reads it back. Below build 5300 the reader
// takes the patch to have 64 cue outputs whatever it stored, and turns the device effect chains
// round; cue chains keep their order in every case.
TEST(AudioOutputPatchArchive, OlderBuildsHaveSixtyFourOutputsAndReversedDeviceChains)
{
    QTemporaryDir plugins;
    // An empty directory as search path makes sure that no plug-in is found on any machine. It is
    // set before the shared world is fetched.
    OrvLv2World::setSharedSearchPath(plugins.path());
    const auto world = OrvLv2World::shared();
    auto source = std::make_shared<AudioOutputPatch>();
    source->setName(text("Mains"));
    source->setCueOutputChannels(8);
    source->setCueOutputNames({{text("3"), text("Sub")}});
    source->setMuteChannels(AudioOutputPatch::Channels{2});
    source->setLevel(0.5, 1, 2, true);
    AudioOutputPatch::Busses cueBusses = *source->cueOutputEffects();
    AudioOutputPatch::Busses deviceBusses = *source->patchOutputEffects();
    // Three effects whose plug-ins are not installed: they keep their place and their
    // stored state, which is all the archive needs.
    for (auto* busses : {&cueBusses, &deviceBusses}) {
        // Three effects are used because a reversed chain can then be told from an untouched one,
        // and the same chain on both kinds of bus shows which of them is reversed.
        QList<OrvChainedEffectPtr> chain;
        for (const char* name : {"A", "B", "C"}) {
            auto effect = OrvEffect::effectWithDescription(
                OrvAudioComponentDescription(text("http://example.org/plugins/") + text(name)), nullptr, world);
            ASSERT_NE(effect, nullptr);
            effect->setIdentifier(text(name));
            chain.append(effect);
        }
        busses->first()->setEffects(chain);
    }
    source->setCueOutputEffects(cueBusses);
    source->setPatchOutputEffects(deviceBusses);

    struct Case {
        std::optional<qlonglong> build;
        std::uint32_t outputs;
        QStringList deviceChain;
    };
    // 5300 and 5299 lie on the two sides of the change, and 5200 shows that the older rule also
    // holds further back.
    const Case cases[] = {
        {std::nullopt, 8, {text("A"), text("B"), text("C")}},  // this build's own archive
        {5300, 8, {text("A"), text("B"), text("C")}},
        {5299, 64, {text("C"), text("B"), text("A")}},
        {5200, 64, {text("C"), text("B"), text("A")}},
    };
    for (const Case& c : cases) {
        // Names the build in any failure message; 0 stands for the archive without a wrapper.
        SCOPED_TRACE(c.build.value_or(0));
        const QByteArray data = c.build ? OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(
                                                                             std::make_shared<PatchArchivedByBuild>(source, *c.build))))
                                        : OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(source)));
        const AudioOutputPatchPtr read = unarchive(data);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->uniqueID(), source->uniqueID());
        EXPECT_EQ(read->name(), text("Mains"));
        // The source has 8 cue outputs, so 64 can only come from the rule for older builds.
        EXPECT_EQ(read->cueOutputChannels(), c.outputs);
        EXPECT_EQ(read->cueOutputNames(), source->cueOutputNames());
        EXPECT_EQ(read->muteChannels(), (AudioOutputPatch::Channels{2}));
        EXPECT_FLOAT_EQ(read->levels()->initialLevelEntryAtRow(1, 2).level(), 0.5f);
        // The level of 0.5 was stored as an initial level, so the patch that was read starts with
        // running levels that agree with it.
        EXPECT_TRUE(read->hasInitialLevels());
        EXPECT_EQ(effectIdentifiers(read->cueOutputEffectsAtIndex(0)), (QStringList{text("A"), text("B"), text("C")}));
        EXPECT_EQ(effectIdentifiers(read->patchOutputEffectsAtIndex(0)), c.deviceChain);
        EXPECT_EQ(read->patchOutputEffects()->size(), 128);
        // Full equality is expected only where nothing was converted; the older cases differ in
        // output count and device chains.
        if (c.outputs == 8) {
            EXPECT_TRUE(read->isEqual(*source));
        }
    }
    // The search path is shared by the whole process and must not go on pointing at the temporary
    // directory, which is deleted when this test returns.
    OrvLv2World::setSharedSearchPath(QString());
}

TEST(AudioOutputPatchModel, DefaultsClampsAndDictionaryForms)
{
    auto patch = std::make_shared<AudioOutputPatch>();
    EXPECT_EQ(patch->cueOutputChannels(), 12u);
    EXPECT_EQ(patch->cueOutputEffects()->size(), 128);
    EXPECT_EQ(patch->cueOutputEffectsAtIndex(0)->name(), text("cue bus 1"));
    EXPECT_EQ(patch->patchOutputEffectsAtIndex(127)->name(), text("device bus 128"));
    // Busses are indexed from 0 but named from 1, so index 127 is "device bus 128" and index 128
    // is out of range and gives null.
    EXPECT_EQ(patch->patchOutputEffectsAtIndex(128), nullptr);
    EXPECT_TRUE(patch->hasDefaultCueOutputNames() && patch->hasDefaultCueOutputEffects()
                && patch->hasDefaultPatchOutputEffects() && patch->hasInitialLevels());
    // The count is held to 1 through 128. The valid 7 comes last on purpose: it leaves the patch
    // with a value other than the default, which the dictionary copy below must carry.
    for (const auto& [asked, got] : {std::pair{0u, 1u}, {200u, 128u}, {7u, 7u}}) {
        patch->setCueOutputChannels(asked);
        EXPECT_EQ(patch->cueOutputChannels(), got) << asked;
    }

    // The dictionary form carries the whole patch and names its class.
    const QVariantMap dictionary = patch->dictionaryRepresentation();
    EXPECT_EQ(dictionary.value(text("identifier")).toString(),
              OrvSettingsRecord::applicationIdentifier() + text(".settings.audio.output.patch"));
    QVariantMap otherCase = dictionary;
    // The class identifier is compared without regard to case, so an upper-case one must still be
    // accepted.
    otherCase.insert(text("identifier"), dictionary.value(text("identifier")).toString().toUpper());
    const auto copy = std::dynamic_pointer_cast<AudioOutputPatch>(patch->initWithDictionary(otherCase));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqual(*patch));
    EXPECT_EQ(copy->cueOutputChannels(), 7u);
    QVariantMap inputPatch = dictionary;
    inputPatch.insert(text("identifier"), OrvSettingsRecord::applicationIdentifier() + text(".settings.audio.input.patch"));
    // The same content under the identifier of an input patch is refused with null, not read as
    // far as it fits.
    EXPECT_EQ(patch->initWithDictionary(inputPatch), nullptr);
}

// An OSC dictionary may set only the patch's own OSC keys: a dictionary naming any
// other key (the device binding, the state form of the levels) changes nothing of it.
TEST(AudioOutputPatchModel, AnOSCDictionaryCanSetOnlyThePatchKeys)
{
    auto patch = std::make_shared<AudioOutputPatch>();
    const QString id = patch->uniqueID();
    // Capturing has to start before the update, or the error messages counted below would be
    // missed.
    tovratest::LogCapture log;
    EXPECT_FALSE(patch->updatePropertiesWithOSCDictionary(
        {{text("useSystemDevice"), true},
         {text("deviceDescription"), QVariantMap{{text("deviceUID"), text("jack:other")}}},
         {text("levelsForState"), 0},
         {text("uniqueID"), text("another")},
         {text("routing"), QVariantList{1, 2}}},
        -180));
    EXPECT_FALSE(patch->useSystemDevice());
    EXPECT_EQ(patch->deviceDescription(), std::nullopt);
    EXPECT_EQ(patch->uniqueID(), id);
    // Four of the five keys are logged as undefined, one message for each.
    EXPECT_EQ(log.messages(TLogLevel::Error).filter(text("ERROR: undefined key in AudioOutputPatch")).size(), 4);

    // Keys that belong to the patch are applied together in one call, which then returns true.
    EXPECT_TRUE(patch->updatePropertiesWithOSCDictionary({{text("name"), text("Foyer")}, {text("cueOutputChannels"), 4}}, -180));
    EXPECT_EQ(patch->name(), text("Foyer"));
    EXPECT_EQ(patch->cueOutputChannels(), 4u);
}

}  // namespace
