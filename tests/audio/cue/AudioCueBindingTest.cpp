/*
 * Checks how an audio cue attaches to an output patch: which patch it picks when it joins a
 * workspace, how stored references are resolved, and how the patch's outputs and the file's
 * channels limit levels, mutes, solos and names. Patches live in the fixture's settings object,
 * where the cue looks them up by ID, so the tests add patches before they create a cue. Each test
 * runs with an offline backend installed through a static setter, which is taken out again
 * afterwards. Only the levels test puts a real OrvAudioDevice behind its patch.
 */
#include "AudioCueTestSupport.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "core/OrvEnvironment.h"

namespace {

using namespace audiocuetest;

// A patch whose device is an offline device of eight outputs.
class DevicePatch : public FakePatch {
public:
    DevicePatch(QString id, std::uint32_t outputCount, std::shared_ptr<OrvAudioDevice> device)
        : FakePatch(std::move(id), outputCount), m_device(std::move(device))
    {
    }
    std::shared_ptr<AudioOutputDevice> device() const override { return m_device; }
    // Public so that a test can compare this pointer with the device the cue's audio ended up on.
    std::shared_ptr<OrvAudioDevice> m_device;
};

class AudioCueBinding : public AudioCueFixture {
protected:
    void SetUp() override
    {
        AudioCueFixture::SetUp();
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(QStringLiteral("Offline A"), 8, 2);
        // Set through a static call, so it reaches beyond this fixture object until TearDown
        // clears it. It has to be in place before addDevicePatch creates a device from deviceID.
        OrvAudioDevice::setBackend(backend);
    }
    void TearDown() override
    {
        // The patches share ownership of their devices, so the list is emptied while the backend
        // is still installed.
        settings->patches.clear();
        OrvAudioDevice::setBackend(nullptr);
        AudioCueFixture::TearDown();
    }
    // The output count given here belongs to the patch and is independent of the device's eight
    // outputs. Calls share the one deviceID registered in SetUp.
    std::shared_ptr<DevicePatch> addDevicePatch(const QString& id, std::uint32_t outputs)
    {
        auto patch = std::make_shared<DevicePatch>(id, outputs, OrvAudioDevice::create(deviceID));
        settings->patches.append(patch);
        return patch;
    }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
};

TEST_F(AudioCueBinding, DefaultTakesTheFirstPatchAndNoPatchLeavesTheCueUnpatched)
{
    addPatch(QStringLiteral("FIRST"), 8);
    addPatch(QStringLiteral("SECOND"), 2);
    auto cue = cueInWorkspace();
    // Nothing chose a patch, so joining the workspace took the head of the list. The order of the
    // two addPatch calls decides the result.
    EXPECT_EQ(cue->audioOutputPatchID(), QStringLiteral("FIRST"));
    EXPECT_EQ(cue->cueOutputChannels(), 8U);
    EXPECT_EQ(cue->lastSeenAudioOutputPatchInfo().value(QStringLiteral("uniqueID")), QStringLiteral("FIRST"));

    cue->setAudioOutputPatchID(QStringLiteral("SECOND"));
    EXPECT_EQ(cue->cueOutputChannels(), 2U);
    // A patch that goes missing keeps its description for the warning.
    settings->patches.removeLast();
    EXPECT_FALSE(cue->audioOutputPatch());
    // The ID still says SECOND but finds no patch. Updating at this point must not overwrite the
    // description with nothing, or the warning could no longer tell which patch is gone.
    cue->updateLastSeenPatchInfo();
    EXPECT_EQ(cue->lastSeenAudioOutputPatchInfo().value(QStringLiteral("uniqueID")), QStringLiteral("SECOND"));
    // Choosing no patch is different from losing one: the remembered description is dropped as
    // well.
    cue->setAudioOutputPatchID(QString());
    EXPECT_TRUE(cue->lastSeenAudioOutputPatchInfo().isEmpty());

    settings->patches.clear();
    auto lonely = cueInWorkspace();
    EXPECT_EQ(lonely->audioOutputPatchID(), QString(QLatin1String("")));
}

TEST_F(AudioCueBinding, ArchivedReferencesAreResolvedWhenTheCueJoins)
{
    addPatch(QStringLiteral("A"), 2);
    addPatch(QStringLiteral("B"), 2);
    // A cue of the previous major version names its patch by number.
    auto legacy = readRaw(4500, {{QStringLiteral("patch"), 2}});
    ASSERT_TRUE(legacy);
    legacy->setWorkspace(&workspace);
    // Legacy numbers count from one, so 2 means the second patch in the list. The number is
    // cleared once it has been turned into an ID.
    EXPECT_EQ(legacy->audioOutputPatchID(), QStringLiteral("B"));
    EXPECT_FALSE(legacy->v4LegacyPatchNumber());

    // A patch ID unknown here is found again by the last seen description, when exactly
    // one patch matches it.
    auto lost = Cue::create<AudioCue>();
    lost->setAudioOutputPatchID(QStringLiteral("GONE"));
    lost->setLastSeenAudioOutputPatchInfo({{QStringLiteral("uniqueID"), QStringLiteral("GONE")}, {QStringLiteral("useSystemDevice"), true}});
    lost->setWorkspace(&workspace);
    EXPECT_EQ(lost->audioOutputPatchID(), QStringLiteral("GONE"));  // two patches match
    // With B gone the same description matches A alone. A second cue is needed because the search
    // runs on joining, and the first cue has already joined.
    settings->patches.removeLast();
    auto found = Cue::create<AudioCue>();
    found->setAudioOutputPatchID(QStringLiteral("GONE"));
    found->setLastSeenAudioOutputPatchInfo({{QStringLiteral("uniqueID"), QStringLiteral("GONE")}, {QStringLiteral("useSystemDevice"), true}});
    found->setWorkspace(&workspace);
    EXPECT_EQ(found->audioOutputPatchID(), QStringLiteral("A"));

    // Templates of early builds stored no patch.
    for (const auto& [version, patched] : std::vector<std::pair<const char*, bool>>{{"5.0 b3", true}, {"5.0 b6", false}, {"5.0 b12", false}}) {
        OrvEnvironment::setObject(QString::fromLatin1(version), QStringLiteral("TovraOpeningFromVersionString"));
        auto templ = Cue::create<AudioCue>();
        templ->setIsCueTemplate(true);
        templ->setAudioOutputPatchID(QString());
        templ->setWorkspace(&workspace);
        EXPECT_EQ(templ->audioOutputPatchID(), patched ? QStringLiteral("A") : QString(QLatin1String(""))) << version;
    }
    // The environment is shared by the whole process, so the version is cleared for the tests that
    // follow.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraOpeningFromVersionString"));
}

TEST_F(AudioCueBinding, LevelsReachTheSourceForTheFilesChannels)
{
    auto patch = addDevicePatch(QStringLiteral("P"), 8);
    ASSERT_TRUE(wav(QStringLiteral("stereo.wav"), 2.0, 2));
    auto cue = cueInWorkspace(QStringLiteral("stereo.wav"));
    ASSERT_EQ(cue->audio()->device(), patch->m_device);
    EXPECT_EQ(cue->maxIn(), 2U);
    // The loaded flag is set by hand instead of waiting for a real load, and is taken back at the
    // end of the test.
    cue->audio()->setIsLoaded(true);
    ASSERT_TRUE(cue->audio()->isValid());

    auto levels = cue->levels()->copy();
    // Rows 0, 2 and 3 get the same trim of 0.5. The stereo file has input rows 1 and 2, so row 2
    // is put back to 1.0 while row 3 lies outside the file and keeps what was written.
    levels->setTrimLevelEntry(AudioLevelEntry(0.5F, 0, 1, std::nullopt, AudioLevelEntry::trimLevelKey()));
    levels->setTrimLevelEntry(AudioLevelEntry(0.5F, 2, 1, std::nullopt, AudioLevelEntry::trimLevelKey()));
    levels->setTrimLevelEntry(AudioLevelEntry(0.5F, 3, 1, std::nullopt, AudioLevelEntry::trimLevelKey()));
    cue->setLevels(levels);
    // Only the main row carries trims, and only the file's rows were pushed.
    EXPECT_EQ(cue->levels()->trimLevelEntryAtRow(0, 1).level(), 0.5F);
    EXPECT_EQ(cue->levels()->trimLevelEntryAtRow(2, 1).level(), 1.0F);
    EXPECT_EQ(cue->levels()->trimLevelEntryAtRow(3, 1).level(), 0.5F);

    // Entries beyond the file's channels are refused.
    EXPECT_FALSE(cue->setLevelEntry(AudioLevelEntry(0.5F, 3, 1, QStringLiteral("FADE"), AudioLevelEntry::relativeLevelKey())));
    // Same level, column, owner and key as the refused entry: only the row differs, and 2 is the
    // last one that maxIn allows.
    EXPECT_TRUE(cue->setLevelEntry(AudioLevelEntry(0.5F, 2, 1, QStringLiteral("FADE"), AudioLevelEntry::relativeLevelKey())));
    cue->audio()->setIsLoaded(false);
}

TEST_F(AudioCueBinding, MutesAndSolosFollowThePatchsOutputs)
{
    addPatch(QStringLiteral("WIDE"), 16);
    auto narrow = addPatch(QStringLiteral("NARROW"), 8);
    auto cue = cueInWorkspace();
    cue->setAudioOutputPatchID(QStringLiteral("WIDE"));
    cue->setMute(true, 10);
    cue->setMute(true, 2);
    EXPECT_TRUE(cue->isMuteForChannel(10));
    // Channel 10 does not exist on eight outputs, so its mute is dropped by the switch, while
    // channel 2 is kept.
    cue->setAudioOutputPatchID(QStringLiteral("NARROW"));
    EXPECT_FALSE(cue->isMuteForChannel(10));
    EXPECT_TRUE(cue->isMuteForChannel(2));
    EXPECT_EQ(cue->levels()->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{2}));

    cue->setMute(false, 2);
    // Lifting the last mute leaves no value at all, not an empty set, so callers can test for
    // mutes with has_value.
    EXPECT_FALSE(cue->muteChannels().has_value());
    // An object solo silences every cue output of the channel matrix, not the master.
    // Object mutes and solos hold only for objects the cue has.
    cue->setAudioObjectCollection(std::make_shared<AudioObjectCollection>(
        QList<OrvAudioObjectPtr>{std::make_shared<OrvAudioObject>(QStringLiteral("OBJ"), QStringLiteral("A"))}));
    cue->setSoloObjects(QSet<QString>{QStringLiteral("OBJ")});
    // Volumes are worked out from the levels, mutes and solos here, so the call has to come before
    // they are read.
    cue->setCurrentLevels();
    EXPECT_EQ(cue->levels()->volumeAtRow(0, 1), 0.0F);
    EXPECT_EQ(cue->levels()->volumeAtRow(0, 0), 1.0F);
}

TEST_F(AudioCueBinding, ChannelNames)
{
    addPatch(QStringLiteral("P"), 8);
    ASSERT_TRUE(wav(QStringLiteral("stereo.wav"), 1.0, 2));
    auto cue = cueInWorkspace(QStringLiteral("stereo.wav"));
    EXPECT_EQ(cue->nameForOutputChannel(0), QStringLiteral("main"));
    // A plain WAV file tells no layout: its channels go by number.
    EXPECT_EQ(cue->nameForInputChannel(2), QStringLiteral("2"));
    // Channel 5 is beyond the stereo file, yet the lookup still answers with the number.
    EXPECT_EQ(cue->nameForInputChannel(5), QStringLiteral("5"));
    cue->setName(QStringLiteral("Vocal"), 2);
    EXPECT_EQ(cue->nameForInputChannel(2), QStringLiteral("Vocal"));
    // A name for a channel out of range is ignored without an error, and the lookup falls back to
    // the number.
    cue->setName(QStringLiteral("Never"), 25);
    EXPECT_EQ(cue->nameForInputChannel(25), QStringLiteral("25"));
    // A null name removes the custom one.
    cue->setName(QString(), 2);
    EXPECT_EQ(cue->nameForInputChannel(2), QStringLiteral("2"));
}

}  // namespace
