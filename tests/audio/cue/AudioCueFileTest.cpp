/*
 * Checks what an audio cue makes of the file it points at: the format text, the end time, slices
 * from markers, and the warnings for files or settings that cannot play as expected. A cue
 * examines its target when it joins the workspace, so the media must be on disk before
 * cueInWorkspace is called. Warnings come in two steps: allWarnings reports codes and categories,
 * and fillInDetailsForWarning then writes the texts into a given warning. Changes on disk are
 * noticed through the event loop, so those tests poll with a time limit instead of checking at
 * once.
 */
#include "AudioCueTestSupport.h"

#include "support/EventLoop.h"

#include <QFile>

#include <chrono>

namespace {

using namespace audiocuetest;
using namespace std::chrono_literals;

class AudioCueFile : public AudioCueFixture {
protected:
    // An AAC file made by the ffmpeg tool from a sine, with the language given.
    bool aac(const QString& name, int channels, int rate, const QString& language)
    {
        // The lavfi input generates the sine inside ffmpeg, so no source file is needed. The tone
        // lasts one second at the wanted sample rate.
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=%1:duration=1").arg(rate), QStringLiteral("-ac"),
                              QString::number(channels), QStringLiteral("-c:a"), QStringLiteral("aac")};
        // Without a language the tag is left out altogether, which lets a test check the format
        // text for a track that names none.
        if (!language.isEmpty()) {
            arguments << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + language;
        }
        // The output path comes last because ffmpeg applies the options before it to that file.
        arguments << path(name);
        return tovratest::runFfmpeg(arguments);
    }
    // The result shares its warning objects with the list passed in. Tests rely on this: they fill
    // in details through one call and read the texts through another.
    static QList<TovraWarningPtr> withCode(const QList<TovraWarningPtr>& warnings, unsigned code)
    {
        QList<TovraWarningPtr> found;
        for (const auto& warning : warnings) {
            if (warning->code() == code) {
                found.append(warning);
            }
        }
        return found;
    }
};

TEST_F(AudioCueFile, ReadableFormatOfRealFiles)
{
    ASSERT_TRUE(aac(QStringLiteral("english.m4a"), 2, 48000, QStringLiteral("eng")));
    ASSERT_TRUE(aac(QStringLiteral("mono.m4a"), 1, 44100, QString()));
    auto stereo = cueInWorkspace(QStringLiteral("english.m4a"));
    auto mono = cueInWorkspace(QStringLiteral("mono.m4a"));
    ASSERT_TRUE(stereo->isAudioFileValid());
    const QVariantMap stereoText = stereo->humanAudioFormats();
    ASSERT_EQ(stereoText.size(), 1);
    // The language is shown only when the track has one, as the mono file's text below shows, and
    // "channel" follows the count.
    EXPECT_EQ(stereoText.first().toString(), QStringLiteral("MPEG4-AAC \u2014 English, 2 channels (Stereo: L R) @ 48000 Hz"));
    EXPECT_EQ(mono->humanAudioFormats().first().toString(), QStringLiteral("MPEG4-AAC \u2014 1 channel (Mono) @ 44100 Hz"));
    EXPECT_EQ(stereo->fileChannels(), 2U);
    // The AAC file tells its layout, so a single channel is named C instead of by number as in a
    // plain WAV file.
    EXPECT_EQ(mono->nameForInputChannel(1), QStringLiteral("C"));
    // The end time becomes the file's length when the file is first seen.
    EXPECT_NEAR(*stereo->endTime(), 1.0, 0.05);
    EXPECT_EQ(stereo->defaultName(), QStringLiteral("english.m4a"));
}

TEST_F(AudioCueFile, BadFilesGiveTheirWarningAndABrokenCue)
{
    ASSERT_TRUE(wav(QStringLiteral("fine.wav"), 2.0));
    QFile text(path(QStringLiteral("notes.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Plain text under a .wav name: the file exists and can be read, so only decoding it can fail.
    text.write("These are not the samples you are looking for.\n");
    text.close();

    auto none = cueInWorkspace();
    auto warnings = none->allWarnings();
    ASSERT_EQ(withCode(warnings, 77).size(), 1);
    EXPECT_EQ(withCode(warnings, 77).first()->userInfo().toString(), QStringLiteral("audiocue.io"));
    // Code 101 is for a file that is there but cannot be used. With no file chosen it would only
    // repeat the problem, so 77 stands alone.
    EXPECT_TRUE(withCode(warnings, 101).isEmpty());
    none->fillInDetailsForWarning(*withCode(warnings, 77).first());
    EXPECT_EQ(withCode(warnings, 77).first()->simpleDescription(), QStringLiteral("No audio file selected."));

    auto missing = cueInWorkspace(QStringLiteral("nowhere.wav"));
    warnings = missing->allWarnings();
    ASSERT_EQ(withCode(warnings, 78).size(), 1);
    // A path that leads nowhere is reported as missing and likewise not as invalid.
    EXPECT_TRUE(withCode(warnings, 101).isEmpty());
    missing->fillInDetailsForWarning(*withCode(warnings, 78).first());
    EXPECT_EQ(withCode(warnings, 78).first()->simpleDescription(), QStringLiteral("Missing audio file."));
    EXPECT_TRUE(Cue::isBrokenWithWarnings(warnings));

    auto notAudio = cueInWorkspace(QStringLiteral("notes.wav"));
    warnings = notAudio->allWarnings();
    ASSERT_EQ(withCode(warnings, 101).size(), 1);
    TovraWarning& invalid = *withCode(warnings, 101).first();
    EXPECT_EQ(invalid.userInfo().toString(), QStringLiteral("audiocue.io"));
    EXPECT_EQ(invalid.category(), 1U);
    // Filling in the details also attaches the error from opening the file. With an error present
    // the title becomes "Could not open audio file." in place of the general text for 101.
    notAudio->fillInDetailsForWarning(invalid);
    ASSERT_TRUE(invalid.error());
    EXPECT_EQ(invalid.simpleDescription(), QStringLiteral("Could not open audio file."));
    EXPECT_EQ(invalid.detailDescription(), QStringLiteral("Error %1: %2").arg(invalid.error()->code()).arg(invalid.error()->message()));
    // A file that gives no length leaves the end time at zero, not without a value.
    EXPECT_EQ(*notAudio->endTime(), 0.0);

    auto fine = cueInWorkspace(QStringLiteral("fine.wav"));
    EXPECT_TRUE(withCode(fine->allWarnings(), 101).isEmpty());
    // Unreadable: the same file without read permission.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("fine.wav")), QFileDevice::WriteOwner));
    // Some users and systems can read the file whatever its permissions, root for one. The check
    // is skipped there because the condition cannot be produced.
    if (!QFileInfo(path(QStringLiteral("fine.wav"))).isReadable()) {
        auto unreadable = cueInWorkspace(QStringLiteral("fine.wav"));
        warnings = unreadable->allWarnings();
        ASSERT_EQ(withCode(warnings, 101).size(), 1);
        unreadable->fillInDetailsForWarning(*withCode(warnings, 101).first());
        EXPECT_EQ(withCode(warnings, 101).first()->simpleDescription(), QStringLiteral("Could not open audio file."));
    }
    QFile::setPermissions(path(QStringLiteral("fine.wav")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(AudioCueFile, WarningsOfPatchSlicesMutesAndSolos)
{
    ASSERT_TRUE(wav(QStringLiteral("tone.wav"), 4.0));
    auto cue = cueInWorkspace(QStringLiteral("tone.wav"));
    // No patch at all.
    auto warnings = cue->allWarnings();
    // The fixture starts without patches and none has been added yet, so the cue found nothing to
    // take on joining.
    ASSERT_EQ(withCode(warnings, 86).size(), 1);
    EXPECT_EQ(withCode(warnings, 86).first()->category(), 1U);

    auto patch = addPatch(QStringLiteral("P1"), 8);
    auto muted = TovraWarning::create();
    muted->setCode(30);
    // A warning of the patch itself. The cue has to pass it on under its own code 87 with this one
    // as the parent.
    patch->patchWarnings = {muted};
    cue->setAudioOutputPatchID(QStringLiteral("P1"));
    // One slice mark divides the four-second file in two, and the part after the mark takes its
    // count from here. With zero here and zero on the slice, nothing would ever play, which is
    // what 103 reports.
    cue->setLastSlicePlayCount(0);
    cue->setSlices({AudioSlice::create(2.0, 0, false)});
    cue->setMute(true, 3);
    cue->setSolo(true, 2);
    // Object mutes and solos hold only for objects the cue has.
    cue->setAudioObjectCollection(std::make_shared<AudioObjectCollection>(
        QList<OrvAudioObjectPtr>{std::make_shared<OrvAudioObject>(QStringLiteral("OBJ"), QStringLiteral("A"))}));
    cue->setMuteObjects(QSet<QString>{QStringLiteral("OBJ")});
    warnings = cue->allWarnings();
    EXPECT_TRUE(withCode(warnings, 86).isEmpty());
    ASSERT_EQ(withCode(warnings, 87).size(), 1);
    EXPECT_EQ(withCode(warnings, 87).first()->category(), 4U);
    EXPECT_EQ(withCode(warnings, 87).first()->parentWarning(), muted);
    ASSERT_EQ(withCode(warnings, 103).size(), 1);
    EXPECT_EQ(withCode(warnings, 103).first()->userInfo().toString(), QStringLiteral("audiocue.timeandloops"));
    // Muted outputs and muted objects are reported separately, so there are two. The solo covers
    // outputs only and gives one.
    ASSERT_EQ(withCode(warnings, 106).size(), 2);
    ASSERT_EQ(withCode(warnings, 107).size(), 1);
    for (const auto& warning : withCode(warnings, 106) + withCode(warnings, 107)) {
        EXPECT_EQ(warning->category(), 4U);
        EXPECT_EQ(warning->userInfo().toString(), QStringLiteral("audiocue.trim"));
    }
    const std::vector<std::tuple<unsigned, const char*, const char*>> texts = {
        {103, "Invalid slice play counts.", "All slices are set to play zero time. At least one slice must play at least once."},
        {106, "Mutes enabled.", "One or more outputs of this cue are muted."},
        {107, "Solos enabled.", "One or more outputs of this cue are soloed."},
    };
    // Takes the first warning of each code, so for 106 one of the two is checked.
    for (const auto& [code, simple, detail] : texts) {
        TovraWarningPtr warning = withCode(warnings, code).first();
        cue->fillInDetailsForWarning(*warning);
        EXPECT_EQ(warning->simpleDescription(), QString::fromUtf8(simple));
        EXPECT_EQ(warning->detailDescription(), QString::fromUtf8(detail));
    }

    // Auditioned through the audition patch, which is missing.
    settings->behaviour = 2;
    // With this behaviour the cue looks for the audition patch while auditioning. P1 is still
    // there but does not count, so 86 returns, now with category 2 and other user info than for
    // the cue's own patch.
    workspace.audition = true;
    warnings = cue->allWarnings();
    ASSERT_EQ(withCode(warnings, 86).size(), 1);
    EXPECT_EQ(withCode(warnings, 86).first()->category(), 2U);
    EXPECT_EQ(withCode(warnings, 86).first()->userInfo().toString(), QStringLiteral("Audio"));
}

TEST_F(AudioCueFile, TheOwnTextsOfEveryCode)
{
    auto cue = cueInWorkspace();
    const std::vector<std::tuple<unsigned, const char*, const char*>> texts = {
        {77, "No audio file selected.", "Select an audio file as the target of this cue."},
        {78, "Missing audio file.", "Select an audio file as the target of this cue."},
        {101, "Invalid audio file.", "Select a valid audio file as the target of this cue."},
        {102, "Missing cue audio effect.",
         "Either install the missing audio effect and restart Tovra, or remove the missing effect from this cue in the Audio Effects tab of the inspector."},
        {104, "Missing cue output audio effect.",
         "Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio patch in the Cue Outputs tab of the Audio Patch Editor."},
        {105, "Missing device output audio effect.",
         "Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio patch in the Device Outputs tab of the Audio Patch Editor."},
        {108, "NDI output lacks audio channels.",
         "This cue is sending audio to an NDI output that has no audio channels. Either assign this cue to a different audio output patch, or modify this NDI output device to include audio channels."},
    };
    for (const auto& [code, simple, detail] : texts) {
        // Adds the code to a failure message, since the rows share the same checks.
        SCOPED_TRACE(code);
        TovraWarningPtr warning = TovraWarning::create();
        // These warnings are made by hand instead of coming from allWarnings, so their source has
        // to be set here. No error is attached, and 101 therefore keeps its general text.
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(std::static_pointer_cast<Cue>(cue)));
        warning->setCode(code);
        cue->fillInDetailsForWarning(*warning);
        EXPECT_EQ(warning->simpleDescription(), QString::fromUtf8(simple));
        EXPECT_EQ(warning->detailDescription(), QString::fromUtf8(detail));
    }
}

TEST_F(AudioCueFile, AMovedWorkspaceFindsItsFileThroughTheRelativePath)
{
    ASSERT_TRUE(QDir(media.path()).mkpath(QStringLiteral("Show/Audio")));
    ASSERT_TRUE(wav(QStringLiteral("Show/Audio/song.wav"), 3.0));
    // Has to be set before the cue joins, because the relative path is worked out against it:
    // Show/Audio/song.wav below Show gives Audio/song.wav.
    workspace.base = path(QStringLiteral("Show"));
    auto cue = cueInWorkspace(QStringLiteral("Show/Audio/song.wav"));
    EXPECT_EQ(cue->relativePath(), QStringLiteral("Audio/song.wav"));
    // A cue read back from its archive, which has not joined a workspace yet and carries both the
    // absolute and the relative path.
    const auto saved = archivedAndRead(*cue);
    ASSERT_TRUE(saved);

    // The whole show folder moves; the stored absolute path no longer exists.
    ASSERT_TRUE(QDir(media.path()).rename(QStringLiteral("Show"), QStringLiteral("Moved")));
    AudioTestWorkspace moved;
    moved.base = path(QStringLiteral("Moved"));
    // The lookup ignores which workspace asks, so the second workspace gets the same settings as
    // the first.
    AudioCueOutputSettingsLookup::set([this](const CueWorkspace&) { return settings; });
    // Joining is the moment the target is found again: the new base plus Audio/song.wav leads to
    // the file inside Moved.
    saved->setWorkspace(&moved);
    EXPECT_TRUE(saved->isAudioFileValid());
    EXPECT_EQ(saved->fileTargetPath(), path(QStringLiteral("Moved/Audio/song.wav")));
    EXPECT_NEAR(*saved->endTime(), 3.0, 0.001);
}

TEST_F(AudioCueFile, ChangesOnDiskReloadAndRepairTheTimes)
{
    ASSERT_TRUE(wav(QStringLiteral("render.wav"), 20.0));
    // Three cues on one file, each standing for a way the times can relate to its length: an end
    // that still equals it, an end set by the user, and a start that a shorter file can leave
    // behind.
    auto following = cueInWorkspace(QStringLiteral("render.wav"));
    auto trimmed = cueInWorkspace(QStringLiteral("render.wav"));
    auto late = cueInWorkspace(QStringLiteral("render.wav"));
    following->setSlices({AudioSlice::create(5.0, 2, false)});
    trimmed->setEndTime(12.0);
    late->setStartTime(8.0);
    ASSERT_NEAR(*following->endTime(), 20.0, 0.001);

    // Re-rendered 10 s longer, replacing the file as renders do.
    ASSERT_TRUE(wav(QStringLiteral("render.tmp.wav"), 30.0));
    // The finished render takes the place of the old file under the same name. The cue has to
    // notice a new file at its path, not just writes to the one it first opened.
    QFile::remove(path(QStringLiteral("render.wav")));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("render.tmp.wav")), path(QStringLiteral("render.wav"))));
    // The end was at the old length of 20 s, so it follows to 30 s. An end of 12 s was a choice,
    // still fits, and stays.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return std::abs(*following->endTime() - 30.0) < 0.001; }, 20s));
    EXPECT_NEAR(*trimmed->endTime(), 12.0, 0.001);
    EXPECT_EQ(following->slices().size(), 1);
    EXPECT_EQ(*following->startTime(), 0.0);

    // Cut to 5 s: a start beyond the end plays the whole file.
    ASSERT_TRUE(wav(QStringLiteral("render.tmp.wav"), 5.0));
    QFile::remove(path(QStringLiteral("render.wav")));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("render.tmp.wav")), path(QStringLiteral("render.wav"))));
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return std::abs(*late->endTime() - 5.0) < 0.001; }, 20s));
    // A start of 8 s lies past the new end of 5 s and would leave nothing to play, so it returns
    // to zero.
    EXPECT_EQ(*late->startTime(), 0.0);
    // The chosen end of 12 s no longer fits and is pulled back to the file's length.
    EXPECT_NEAR(*trimmed->endTime(), 5.0, 0.001);

    // Deleted: the cue reloads, finds no file and keeps its times.
    QFile::remove(path(QStringLiteral("render.wav")));
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return !following->isAudioFileValid(); }, 20s));
    // These 5 s are left over from the cut file. Losing the file must not wipe the times or the
    // slice, or the user's work would be gone when it comes back.
    EXPECT_NEAR(*following->endTime(), 5.0, 0.001);
    EXPECT_EQ(following->slices().size(), 1);
}

TEST_F(AudioCueFile, MarkersOfTheFileBecomeSlicesUntilTheUserEditsThem)
{
    const int rate = 48000;
    // Markers are given in frames, here at 0.02, 4 and 9.97 s of a ten-second file. The first is
    // 20 ms from the start and the last 30 ms from the end, too close to the edges to become
    // slices, so only the one at 4 s is left.
    ASSERT_TRUE(tovratest::writeFloatWav(path(QStringLiteral("marked.wav")), rate, 1, 10 * rate, [](std::int64_t, int) { return 0.0F; },
                                         {{std::uint32_t(0.02 * rate), {}}, {std::uint32_t(4 * rate), {}}, {std::uint32_t(9.97 * rate), {}}}));
    auto cue = cueInWorkspace(QStringLiteral("marked.wav"));
    ASSERT_EQ(cue->slices().size(), 1);
    EXPECT_NEAR(cue->slices().first()->time(), 4.0, 1e-6);
    auto edited = cueInWorkspace(QStringLiteral("marked.wav"));
    edited->setSlices({AudioSlice::create(6.0)});
    // Asks for the file's markers again after the edit. The slice at 6 s must survive, or a reload
    // would undo the user's changes.
    edited->updateSlicesFromFile();
    ASSERT_EQ(edited->slices().size(), 1);
    EXPECT_EQ(edited->slices().first()->time(), 6.0);
}

}  // namespace
