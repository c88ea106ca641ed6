/*
 * Checks how audio cues find the output patch they name, take its device, and react when the patch
 * changes, disappears or comes back. A real workspace holds the patches and an offline back end
 * supplies the devices, so levels can be measured by running the mixer matrix directly. Cues reach
 * the workspace's settings through a static lookup, which must be installed before they are made
 * and removed after they are gone. The later tests follow the warnings for a missing patch and a
 * save and reopen of the workspace.
 */
#include "TestMedia.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/AudioBufferList.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/engine/SNQMatrix.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Picks the warnings with one code and keeps their order. The result is empty when there is none,
// which the tests use to show that a cue has found its patch.
QList<TovraWarningPtr> withCode(const QList<TovraWarningPtr>& warnings, unsigned code)
{
    QList<TovraWarningPtr> found;
    for (const auto& warning : warnings) {
        if (warning->code() == code) {
            found.append(warning);
        }
    }
    return found;
}

// A workspace whose audio output settings hold two patches on the offline back end:
// "Main" on an eight-output device, then "Booth" on a four-output one. Audio cues find
// the settings through the lookup the program installs.
class AudioCueOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Order matters here: the back end needs its devices before the patches are made, because
        // a patch is created from the description of a device that already exists.
        registerAudioCueClasses();
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        mainDeviceID = backend->addDevice(QStringLiteral("Studio Interface"), 8, 2);
        boothDeviceID = backend->addDevice(QStringLiteral("Booth"), 4, 0);
        OrvAudioDevice::setBackend(backend);
        // The lookup is given the general workspace type. The cast yields null for another kind of
        // workspace, which then has no settings.
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        workspace = fixture.makeWorkspace();
        // Main is created first and so stands first in the list, which makes it the patch that the
        // word default leads to.
        mainPatch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(descriptionOf(mainDeviceID));
        mainPatch->setName(QStringLiteral("Main"));
        boothPatch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(descriptionOf(boothDeviceID));
        boothPatch->setName(QStringLiteral("Booth"));
        // Two patches without a device, or on the same one, would let the device comparisons below
        // pass without proving anything.
        ASSERT_NE(mainPatch->device(), nullptr);
        ASSERT_NE(boothPatch->device(), nullptr);
        ASSERT_NE(mainPatch->device(), boothPatch->device());
    }
    void TearDown() override
    {
        // The patches and the workspace are released while the lookup and the back end are still
        // installed, so whatever they do on the way out still finds both.
        mainPatch.reset();
        boothPatch.reset();
        workspace.reset();
        AudioCueOutputSettingsLookup::set(nullptr);
        OrvAudioDevice::setBackend(nullptr);
    }

    static QVariantMap descriptionOf(std::uint32_t deviceID)
    {
        // A device without a description gives an empty map instead of a failure here; the device
        // checks in SetUp would then catch it.
        return AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(deviceID).get()).value_or(QVariantMap());
    }
    bool stereoFile(const QString& name)
    {
        // One second of sound, 48000 frames at 48000 Hz, so a file time of 0.5 lies in the middle.
        return tovratest::writeFloatWav(fixture.path(name), 48000, 2, 48000, [](std::int64_t, int) { return 0.5F; });
    }
    // A cue of the main list naming `patchID`, playing the file when one is named.
    std::shared_ptr<AudioCue> cueOnPatch(const QString& patchID, const QString& file = QString())
    {
        // The patch ID and the file are set before the cue joins the list. Once the cue is added
        // and claimed, callers can read its device straight away.
        auto cue = Cue::create<AudioCue>();
        cue->setAudioOutputPatchID(patchID);
        if (!file.isEmpty()) {
            cue->setFileTarget(OrvAlias::aliasWithPath(fixture.path(file)));
        }
        workspace->cueLists().first()->addCue(cue);
        workspace->claimCue(cue);
        return cue;
    }

    worktest::Fixture fixture;
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t mainDeviceID = 0;
    std::uint32_t boothDeviceID = 0;
    std::unique_ptr<Workspace> workspace;
    AudioOutputPatchPtr mainPatch;
    AudioOutputPatchPtr boothPatch;
};

// Covers the three ways to name a patch, then a move to another patch, then a change made to the
// patch itself.
TEST_F(AudioCueOutputs, ACueTakesTheDeviceOfThePatchItNames)
{
    ASSERT_TRUE(stereoFile(QStringLiteral("stereo.wav")));
    boothPatch->setCueOutputChannels(4);
    struct Case {
        const char* named;
        AudioOutputPatchPtr patch;
    };
    for (const auto& [named, patch] : std::vector<Case>{{"default", mainPatch}, {"main", mainPatch}, {"booth", boothPatch}}) {
        // The labels main and booth stand for the unique IDs of those patches, while default is
        // passed on as it is. In that case the cue must report the ID of Main afterwards and not
        // the word.
        const QString id = QString::fromLatin1(named) == QStringLiteral("main")    ? mainPatch->uniqueID()
                           : QString::fromLatin1(named) == QStringLiteral("booth") ? boothPatch->uniqueID()
                                                                                   : QString::fromLatin1(named);
        auto cue = cueOnPatch(id, QStringLiteral("stereo.wav"));
        EXPECT_EQ(cue->audioOutputPatchID(), patch->uniqueID()) << named;
        EXPECT_EQ(cue->audio()->device(), patch->device()) << named;
        EXPECT_EQ(cue->cueOutputChannels(), patch->maxIn()) << named;
        EXPECT_TRUE(withCode(cue->allWarnings(), 86).isEmpty()) << named;
        // One patch is one object to the cue: it compares them and hears their updates.
        ASSERT_TRUE(cue->audioOutputPatch());
        EXPECT_EQ(cue->audioOutputPatch(), cue->audioOutputPatch());
        // The notification object is the address of the AudioPatch part. A base class may lie at
        // another address than the whole object, so the pointer is cast to the base before it
        // becomes void.
        EXPECT_EQ(cue->audioOutputPatch()->notificationObject(), static_cast<const void*>(static_cast<AudioPatch*>(patch.get())));
    }

    // Moved to the other patch, the cue plays through the other device.
    auto cue = cueOnPatch(QStringLiteral("default"), QStringLiteral("stereo.wav"));
    cue->setAudioOutputPatchID(boothPatch->uniqueID());
    EXPECT_EQ(cue->audio()->device(), boothPatch->device());
    // The cue also remembers a description of its patch, and this must follow the move, because
    // the warning for a missing patch is built from it.
    EXPECT_EQ(cue->lastSeenAudioOutputPatchInfo().value(QStringLiteral("name")), QStringLiteral("Booth"));
    EXPECT_EQ(cue->cueOutputChannels(), 4U);
    // A new count on the patch reaches the cue through the patch's own notification.
    boothPatch->setCueOutputChannels(2);
    boothPatch->notifyUpdatePatch();
    // The update arrives by way of the event loop and not within the call, so the test runs the
    // loop until the remembered count is 2, or gives up after ten seconds.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return cue->lastSeenAudioOutputPatchInfo().value(QStringLiteral("cueOutputChannels")).toInt() == 2; },
                                     10s));
    EXPECT_EQ(cue->cueOutputChannels(), 2U);
}

// A change of device must not send a loaded cue back to the start: the file time of 0.5 has to
// survive within a millisecond.
TEST_F(AudioCueOutputs, ALoadedCueMovedToAnotherPatchKeepsItsPlaceInTheFile)
{
    ASSERT_TRUE(stereoFile(QStringLiteral("stereo.wav")));
    auto cue = cueOnPatch(QStringLiteral("default"), QStringLiteral("stereo.wav"));
    cue->audio()->setIsLoaded(true);
    ASSERT_TRUE(cue->audio()->isValid());
    cue->audio()->goToFileTime(0.5);
    ASSERT_NEAR(cue->audio()->currentFileTime(), 0.5, 1e-3);
    cue->setAudioOutputPatchID(boothPatch->uniqueID());
    EXPECT_EQ(cue->audio()->device(), boothPatch->device());
    EXPECT_NEAR(cue->audio()->currentFileTime(), 0.5, 1e-3);
    // The cue is unloaded by hand, before TearDown releases the workspace and takes the back end
    // away.
    cue->audio()->setIsLoaded(false);
}

TEST_F(AudioCueOutputs, ATwoChannelFilePushesItsRowsToTheSource)
{
    ASSERT_TRUE(stereoFile(QStringLiteral("stereo.wav")));
    auto cue = cueOnPatch(QStringLiteral("default"), QStringLiteral("stereo.wav"));
    ASSERT_EQ(cue->audio()->device(), mainPatch->device());
    cue->audio()->setIsLoaded(true);
    ASSERT_TRUE(cue->audio()->isValid());

    auto levels = cue->levels()->copy();
    // The values are level, row and column. Rows 1 and 2 are the file's channels, row 0 holds the
    // output levels, and cells that are not listed keep what the cue had.
    for (const auto& [level, row, column] : std::vector<std::tuple<float, std::uint64_t, std::uint64_t>>{
             {0.5F, 1, 1}, {0.25F, 2, 1}, {0.0F, 2, 2}, {0.75F, 2, 3}, {0.5F, 0, 3}}) {
        levels->setInitialLevelEntry(AudioLevelEntry(level, row, column, std::nullopt, AudioLevelEntry::initialLevelKey()));
    }
    cue->setLevels(levels);

    // Unity on both file channels through the source's routing: each cue output sums the
    // crosspoints of the file's two rows, scaled by its output level.
    const Sondrel* mixer = cue->audio()->manualRoutingMixer();
    ASSERT_NE(mixer, nullptr);
    const std::size_t frames = mainPatch->device()->bufferSizeInFrames();
    const std::size_t outputs = SNQMatrixGetOutputChannelCount(mixer->matrix());
    // The loop at the end reads four outputs, so a smaller matrix would make it read past the
    // buffers.
    ASSERT_GE(outputs, 4U);
    AudioBufferListStorage input(2, frames);
    AudioBufferListStorage output(outputs, frames);
    // With 1.0 on both inputs, a sample at an output is simply the sum of the gains that lead to
    // it.
    for (std::size_t f = 0; f < frames; ++f) {
        input.sample(0, f) = 1.0F;
        input.sample(1, f) = 1.0F;
    }
    // The new levels are brought into force before the matrix runs; otherwise the block could
    // still be mixed with the earlier ones.
    SNQMatrixAdvanceSettings(mixer->matrix());
    ASSERT_EQ(SNQMatrixProcess(mixer->matrix(), input.list(), output.list()), 0);
    const auto expected = [&](std::uint32_t column) {
        const auto& l = *cue->levels();
        return l.volumeAtRow(0, 0) * l.volumeAtRow(0, column)
               * (l.volumeAtRow(1, 0) * l.volumeAtRow(1, column) + l.volumeAtRow(2, 0) * l.volumeAtRow(2, column));
    };
    // Fixed numbers keep the formula from merely agreeing with itself. With the masters at unity,
    // output 1 gives 0.5 + 0.25 = 0.75, and output 3 gives 0.5 * (0 + 0.75) = 0.375. Output 2 is 0
    // because its one open crosspoint was closed.
    EXPECT_FLOAT_EQ(expected(1), 0.75F);
    EXPECT_FLOAT_EQ(expected(2), 0.0F);
    EXPECT_FLOAT_EQ(expected(3), 0.375F);
    // The last frame of the block is compared, where a ramp from earlier levels within the block
    // would be over.
    for (std::uint32_t column = 1; column <= 4; ++column) {
        EXPECT_FLOAT_EQ(output.sample(column - 1, frames - 1), expected(column)) << "cue output " << column;
    }
    cue->audio()->setIsLoaded(false);
}

// Two cues lose their patch and a third on Main does not. The test then follows the shared
// warning, its wording for one cue or several, and what happens when the patch returns.
TEST_F(AudioCueOutputs, ACueWhosePatchGoesMissingWarnsUnderTheSharedWarning)
{
    ASSERT_TRUE(stereoFile(QStringLiteral("stereo.wav")));
    auto first = cueOnPatch(boothPatch->uniqueID(), QStringLiteral("stereo.wav"));
    auto second = cueOnPatch(boothPatch->uniqueID(), QStringLiteral("stereo.wav"));
    auto elsewhere = cueOnPatch(mainPatch->uniqueID(), QStringLiteral("stereo.wav"));
    const QVariantMap lastSeen = first->lastSeenAudioOutputPatchInfo();

    // The fixture's own pointer keeps the patch alive after its removal, so its ID can still be
    // compared and the same object can be put back later.
    workspace->audioCueSettings().removeOutputPatch(boothPatch);
    EXPECT_FALSE(first->audioOutputPatch());
    EXPECT_EQ(first->audio()->device(), nullptr);
    // The cue keeps the ID and the remembered description although the patch is gone. The ID is
    // what lets it bind again when the patch returns.
    EXPECT_EQ(first->audioOutputPatchID(), boothPatch->uniqueID());
    EXPECT_EQ(first->lastSeenAudioOutputPatchInfo(), lastSeen);
    EXPECT_TRUE(withCode(elsewhere->allWarnings(), 86).isEmpty());

    // The warning has two levels: the cue's own, with code 86, and a parent that carries the text
    // shown to the user and the description of the lost patch.
    const auto own = withCode(first->allWarnings(), 86);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.first()->userInfo().toString(), QStringLiteral("audiocue.io"));
    const TovraWarningPtr parent = own.first()->parentWarning();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->category(), 12U);
    EXPECT_EQ(parent->code(), 24U);
    EXPECT_EQ(parent->userInfo().toMap(), lastSeen);
    EXPECT_EQ(parent->simpleDescription(), QStringLiteral("Audio output patch missing."));
    EXPECT_EQ(parent->detailDescription(), QStringLiteral("Select a valid audio output patch in the I/O tab of the inspector."));
    EXPECT_EQ(parent->iconName(), QStringLiteral("workspace-warning"));
    ASSERT_TRUE(parent->source());

    // Cues that last saw the same patch share the parent.
    const auto secondOwn = withCode(second->allWarnings(), 86);
    ASSERT_EQ(secondOwn.size(), 1);
    EXPECT_EQ(secondOwn.first()->parentWarning(), parent);
    // Two cues stand under this parent, so the action is worded in the plural; the parent with at
    // most one child below gets the singular.
    EXPECT_EQ(parent->source()->nameForWarningAction(parent), QStringLiteral("Inspect Cues ⌘I"));
    // A cue that last saw another patch gets a parent of its own, with one child at most.
    auto lonely = Cue::create<AudioCue>();
    // This cue is never added to the workspace. It is given a remembered patch that does not
    // exist, and the settings are asked for its warning directly.
    lonely->setLastSeenAudioOutputPatchInfo({{QStringLiteral("uniqueID"), QStringLiteral("GONE")}});
    const TovraWarningPtr other = first->audioSettings()->warningForMissingOutputPatchForCue(*lonely);
    ASSERT_TRUE(other);
    EXPECT_NE(other, parent);
    EXPECT_EQ(other->userInfo().toMap(), lonely->lastSeenAudioOutputPatchInfo());
    EXPECT_EQ(parent->source()->nameForWarningAction(other), QStringLiteral("Inspect Cue ⌘I"));

    // The patch back in the list: the cues bind again and their warning goes.
    workspace->audioCueSettings().addOutputPatch(boothPatch);
    EXPECT_EQ(first->audio()->device(), boothPatch->device());
    EXPECT_TRUE(withCode(first->allWarnings(), 86).isEmpty());
    // The shared warnings are handed out afresh after the list changed.
    const auto settings = first->audioSettings();
    const TovraWarningPtr before = settings->warningForMissingOutputPatchForCue(*lonely);
    // Between changes of the list, the same description yields the same warning object, which is
    // what lets cues share a parent.
    EXPECT_EQ(settings->warningForMissingOutputPatchForCue(*lonely), before);
    workspace->audioCueSettings().removeOutputPatch(boothPatch);
    const TovraWarningPtr after = settings->warningForMissingOutputPatchForCue(*lonely);
    // Removing the patch discards the shared warnings. The new one is another object with equal
    // content, so compare with isEqual and not by pointer across a change of the list.
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->isEqual(*before));
}

// Writes the workspace and opens it a second time while the first is still open, so the cues read
// back can be compared with the ones they came from.
TEST_F(AudioCueOutputs, TheWorkspaceReopensWithItsCuesOnTheirPatches)
{
    ASSERT_TRUE(stereoFile(QStringLiteral("stereo.wav")));
    auto onMain = cueOnPatch(QStringLiteral("default"), QStringLiteral("stereo.wav"));
    auto onBooth = cueOnPatch(boothPatch->uniqueID(), QStringLiteral("stereo.wav"));
    OrvError error;
    ASSERT_TRUE(workspace->writeToURL(fixture.path(QStringLiteral("Outputs.tovra5")), WorkspaceFileFormat::workspaceType(), &error))
        << error.message().toStdString();

    auto opened = fixture.open(fixture.path(QStringLiteral("Outputs.tovra5")), &error);
    ASSERT_TRUE(opened) << error.message().toStdString();
    const auto& patches = opened->audioCueSettings().audioOutputPatches();
    ASSERT_EQ(patches.size(), 2);
    // The index is the place of the patch in the reopened list, so the loop also checks that Main
    // and Booth kept their order.
    for (const auto& [original, patchIndex] : std::vector<std::pair<std::shared_ptr<AudioCue>, qsizetype>>{{onMain, 0}, {onBooth, 1}}) {
        // The cast gives null when the cue is absent or was read back as another class, and the
        // next line stops the test in both cases.
        const auto reread = std::dynamic_pointer_cast<AudioCue>(opened->cueWithUniqueID(original->uniqueID()));
        ASSERT_TRUE(reread);
        const AudioOutputPatchPtr& patch = patches.at(patchIndex);
        EXPECT_EQ(reread->audioOutputPatchID(), patch->uniqueID());
        // The cue made with the word default was saved with the ID of Main, so after reopening it
        // names that patch outright.
        EXPECT_EQ(reread->audioOutputPatchID(), original->audioOutputPatchID());
        ASSERT_TRUE(reread->audioOutputPatch());
        // The device is compared with that of the patch in the reopened workspace, which shows
        // that the cue is bound there and not merely carrying the right ID.
        EXPECT_EQ(reread->audio()->device(), patch->device());
        EXPECT_TRUE(withCode(reread->allWarnings(), 86).isEmpty());
    }
}

}  // namespace
