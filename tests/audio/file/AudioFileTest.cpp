/*
 * Writes small media files into a temporary folder and checks what OrvAudioFile and the container
 * marker reader make of them. Sample values are computed from the frame number or come from a
 * reference decode by the ffmpeg tool, so a shifted, swapped or lost frame shows as a wrong value.
 * The file tests follow one path: create a file, wrap its path in an alias, open the reader, then
 * pull blocks through readFrames into an AudioBufferListStorage. A direct file delivers from its
 * first read, while a file that is not direct has to start decoding first. The marker tests skip
 * the reader and parse bytes built in memory.
 */
#include "TestMedia.h"

#include "audio/engine/OrvAudioError.h"
#include "audio/file/OrvAudioFile.h"
#include "audio/file/OrvAudioFileMarkers.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cmath>

using namespace tovratest;

namespace {

// GoogleTest builds a new fixture for every test, so each test gets a folder of its own and fixed
// file names such as "ramp.wav" cannot collide between tests.
class AudioFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to paths in a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    static std::shared_ptr<OrvAlias> alias(const QString& file) { return OrvAlias::aliasWithPath(file); }

    // Every frame the reader delivers, interleaved, in blocks of `block`.
    static std::vector<float> readAll(OrvAudioFile& file, std::uint32_t block = 4096)
    {
        // The storage must have as many channels as the reader delivers: those of the read format
        // once one is set, otherwise those of the file itself.
        const std::uint32_t channels = file.readFormat() ? file.readFormat()->channels() : file.fileChannels();
        AudioBufferListStorage storage(channels, block);
        std::vector<float> all;
        // An empty read is not taken as the end, because a file that is not direct returns 0
        // frames from the read that starts its decoding. Three empty reads in a row end the loop,
        // so a reader that never reports being finished cannot hang the test.
        for (int idle = 0; idle < 3 && !file.isFinished();) {
            const std::uint32_t got = file.readFrames(block, storage.list());
            idle = got == 0 ? idle + 1 : 0;
            // Frames run in the outer loop and channels in the inner one, so sample c of frame f
            // lands at index f * channels + c.
            for (std::uint32_t f = 0; f < got; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    all.push_back(storage.sample(c, f));
                }
            }
        }
        return all;
    }

    QTemporaryDir dir;
};

TEST_F(AudioFileTest, AWavFileReadsDirectlyWithItsLengthAndMarkers)
{
    const QString wav = path(QStringLiteral("cues.wav"));
    // At 48000 frames a second the markers at 12000 and 36000 fall at 0.25 s and 0.75 s. The
    // second has a null name, which is expected back as an empty string.
    ASSERT_TRUE(writeRampWav(wav, 48000, 1.0, {{12000, QStringLiteral("Verse")}, {36000, QString()}}));
    OrvAudioFile file(alias(wav));
    ASSERT_TRUE(file.validFile());
    EXPECT_TRUE(file.isDirect());
    EXPECT_TRUE(file.isReady());
    EXPECT_EQ(file.fileLengthInFrames(), 48000);
    EXPECT_DOUBLE_EQ(file.fileLengthInSeconds(), 1.0);
    EXPECT_EQ(file.fileChannels(), 2u);
    const QVariantList markers = file.markers();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_DOUBLE_EQ(markers[0].toMap().value(QStringLiteral("time")).toDouble(), 0.25);
    EXPECT_EQ(markers[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Verse"));
    EXPECT_DOUBLE_EQ(markers[1].toMap().value(QStringLiteral("time")).toDouble(), 0.75);
    EXPECT_EQ(markers[1].toMap().value(QStringLiteral("name")).toString(), QStringLiteral(""));
    const QVariantMap format = file.fileFormatDict();
    EXPECT_EQ(format.value(QStringLiteral("fileLengthInFrames")).toLongLong(), 48000);
    EXPECT_EQ(format.value(QStringLiteral("channels")).toUInt(), 2u);
    EXPECT_TRUE(format.value(QStringLiteral("isLinearPCMFormat")).toBool());
}

TEST_F(AudioFileTest, GoingToAFrameResumesOnThatExactFrame)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 2.0));
    OrvAudioFile file(alias(wav));
    file.setReadFormat(OrvAudioStreamDescription(48000, 2));
    AudioBufferListStorage storage(2, 1000);
    ASSERT_EQ(file.readFrames(1000, storage.list()), 1000u);
    EXPECT_EQ(storage.sample(0, 999), rampValue(999));
    // The jumps go forward, back to the very start, and close to the end, each from wherever the
    // previous read stopped.
    for (const std::int64_t frame : {12345, 0, 94000}) {
        file.goToFrame(frame);
        ASSERT_EQ(file.readFrames(1000, storage.list()), 1000u) << frame;
        EXPECT_EQ(storage.sample(0, 0), rampValue(frame)) << frame;
        // The second channel carries the ramp negated, so swapped channels fail here, and checking
        // the block's last frame shows that the block is continuous.
        EXPECT_EQ(storage.sample(1, 999), -rampValue(frame + 999)) << frame;
    }
    // 94000 + 1000 leaves 1000 frames of the 96000.
    EXPECT_EQ(file.readFrames(1000, storage.list()), 1000u);
    // The end is checked after a read that delivers nothing, not straight after the one that takes
    // the last frames.
    EXPECT_EQ(file.readFrames(1000, storage.list()), 0u);
    EXPECT_TRUE(file.isFinished());
}

// Each format a show uses, made by the ffmpeg tool from one tone, decodes to the samples
// the tool decodes it to, within the format's loss.
struct FormatCase {
    // Used in failure messages and, with its punctuation replaced, as the test's name, so it must
    // stay unique after that replacement.
    const char* name;
    const char* extension;
    QStringList encoder;
    double tolerance;        // largest sample difference allowed
    std::int64_t lengthSlack;  // frames the two decodings may differ in length
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatDecodeTest : public AudioFileTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatDecodeTest, DecodesToTheSamplesTheFfmpegToolDecodes)
{
    const FormatCase& c = GetParam();
    const QString source = path(QStringLiteral("source.wav"));
    // The channels carry different tones, 440 Hz and 660 Hz, so swapped or merged channels cannot
    // pass.
    ASSERT_TRUE(writeFloatWav(source, 48000, 2, 48000, [](std::int64_t f, int ch) {
        return float(0.4 * std::sin(2 * M_PI * (440.0 + 220 * ch) * double(f) / 48000));
    }));
    const QString encoded = path(QStringLiteral("tone.") + QString::fromLatin1(c.extension));
    ASSERT_TRUE(runFfmpeg(QStringList{QStringLiteral("-i"), source} + c.encoder + QStringList{encoded})) << c.name;
    // The reference is decoded from the encoded file, not taken from the source tone, so what the
    // encoder lost is missing from both sides and the tolerance can stay small.
    const std::vector<float> expected = decodeWithFfmpeg(encoded, path(QStringLiteral("expected.raw")));
    ASSERT_FALSE(expected.empty());

    OrvAudioFile file(alias(encoded));
    ASSERT_TRUE(file.validFile()) << c.name;
    EXPECT_TRUE(file.isDirect()) << c.name;
    ASSERT_EQ(file.fileChannels(), 2u);
    const std::vector<float> decoded = readAll(file);
    // Only the frames both decodings have are compared; the difference in length is judged on its
    // own against lengthSlack.
    const auto frames = std::int64_t(std::min(decoded.size(), expected.size()) / 2);
    EXPECT_LE(std::abs(std::int64_t(decoded.size() / 2) - std::int64_t(expected.size() / 2)), c.lengthSlack) << c.name;
    // Without this floor, two decodings that both came out nearly empty would pass the sample
    // comparison.
    EXPECT_GT(frames, 40000) << c.name;
    double worst = 0;
    for (std::int64_t i = 0; i < frames * 2; ++i) {
        worst = std::max(worst, double(std::abs(decoded[std::size_t(i)] - expected[std::size_t(i)])));
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatDecodeTest,
    ::testing::Values(
        FormatCase{"WAV 24-bit", "wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")}, 1e-6, 0},
        FormatCase{"AIFF", "aiff", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}, 1e-6, 0},
        FormatCase{"FLAC", "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}, 1e-6, 0},
        FormatCase{"CAF", "caf", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 1e-6, 0},
        FormatCase{"MP3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}, 1e-4, 2048},
        FormatCase{"AAC in M4A", "m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")}, 1e-4, 2048},
        FormatCase{"Ogg Vorbis", "ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}, 1e-4, 2048},
        FormatCase{"Opus", "opus", {QStringLiteral("-c:a"), QStringLiteral("libopus")}, 1e-4, 2048}),
    [](const ::testing::TestParamInfo<FormatCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "WAV
        // 24-bit" becomes "WAV_24_bit".
        std::string name = param.param.name;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

TEST_F(AudioFileTest, AFileWithTwoAudioTracksPlaysOneTrackAfterStarting)
{
    const QString a = path(QStringLiteral("a.wav"));
    const QString b = path(QStringLiteral("b.wav"));
    // Each track holds one constant value, so a single sample tells which track is playing. Both
    // values are exact in binary and the movie stores 32-bit float, so they can be compared for
    // equality.
    ASSERT_TRUE(writeFloatWav(a, 48000, 1, 48000, [](std::int64_t, int) { return 0.25f; }));
    ASSERT_TRUE(writeFloatWav(b, 48000, 1, 48000, [](std::int64_t, int) { return -0.5f; }));
    const QString movie = path(QStringLiteral("two.mkv"));
    // Without the two -map options ffmpeg would pick a single audio stream and the movie would
    // have one track.
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-i"), a, QStringLiteral("-i"), b, QStringLiteral("-map"), QStringLiteral("0"),
                           QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"),
                           movie}));
    // A wanted track the file lacks falls back to the lowest track.
    OrvAudioFile file(alias(movie), 77);
    ASSERT_TRUE(file.validFile());
    EXPECT_FALSE(file.isDirect());
    EXPECT_EQ(file.trackFormats().size(), 2);
    EXPECT_EQ(file.fileLengthInFrames(), 0);
    EXPECT_NEAR(file.fileLengthInSeconds(), 1.0, 0.01);
    EXPECT_TRUE(file.markers().isEmpty());
    EXPECT_EQ(file.trackID(), file.trackFormats().firstKey().toInt());
    EXPECT_FALSE(file.isReady());
    AudioBufferListStorage storage(1, 512);
    EXPECT_EQ(file.readFrames(512, storage.list()), 0u);  // starts decoding
    EXPECT_TRUE(file.isReady());
    EXPECT_EQ(file.readFrames(512, storage.list()), 512u);
    EXPECT_EQ(storage.sample(0, 100), 0.25f);

    // The map's keys are sorted, so the last key is the highest track ID, the opposite end from
    // the fallback tested above.
    OrvAudioFile second(alias(movie), file.trackFormats().lastKey().toInt());
    // Starting ahead of the first read lets that read deliver a full block, where the reader above
    // returned 0 frames first.
    second.startReading();
    ASSERT_EQ(second.readFrames(512, storage.list()), 512u);
    EXPECT_EQ(storage.sample(0, 100), -0.5f);

    // A start at or past the end fails and leaves the file invalid.
    const LogCapture log;
    // The track's frames run from 0 to 47999, so 48000 is the first position past the end. The
    // failure is looked for after the next read.
    second.goToFrame(48000);
    EXPECT_EQ(second.readFrames(512, storage.list()), 0u);
    EXPECT_FALSE(second.validFile());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: load time was greater than or equal to file duration for %1")
                                 .arg(second.description())));
}

TEST_F(AudioFileTest, UnreadableFilesGiveTheirErrorAndNoFrames)
{
    const LogCapture log;
    OrvError error;
    OrvAudioFile missing(alias(path(QStringLiteral("gone.wav"))));
    EXPECT_FALSE(missing.validFile(&error));
    EXPECT_EQ(error.domain(), OrvAudioError::domain());

    OrvAudioFile none(nullptr);
    EXPECT_FALSE(none.validFile(&error));
    EXPECT_EQ(error.code(), OrvAudioError::InvalidMediaURL);

    QFile junk(path(QStringLiteral("junk.wav")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes to disk before the reader opens the path.
    junk.close();
    OrvAudioFile garbage(alias(junk.fileName()));
    EXPECT_FALSE(garbage.validFile(&error));
    AudioBufferListStorage storage(2, 256);
    EXPECT_EQ(garbage.readFrames(256, storage.list()), 0u);
    EXPECT_EQ(garbage.fileChannels(), 0u);
}

TEST_F(AudioFileTest, ATruncatedFileReadsWhatItHoldsAndEnds)
{
    const QString wav = path(QStringLiteral("cut.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 1.0));
    QFile file(wav);
    // At 8 bytes a frame this keeps 10000 whole frames after the 44-byte header, plus 3 bytes that
    // cannot form another frame.
    ASSERT_TRUE(file.resize(44 + 8 * 10000 + 3));  // a header claiming 48000 frames over 10000 and a bit
    OrvAudioFile reader(alias(wav));
    ASSERT_TRUE(reader.validFile());
    const std::vector<float> all = readAll(reader);
    EXPECT_TRUE(reader.isFinished());
    EXPECT_GE(all.size() / 2, 9990u);
    EXPECT_LE(all.size() / 2, 10001u);
    // The samples are interleaved in two channels, so this is the first channel of frame 5000,
    // well before the cut.
    EXPECT_EQ(all[2 * 5000], rampValue(5000));
}

}  // namespace

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(v));
    }
    return out;
}

// AIFF stores its numbers with the high byte first: 4800, or 0x12C0, becomes 00 00 12 C0.
QByteArray be32(std::uint32_t v)
{
    return bytes({int(v >> 24) & 0xff, int(v >> 16) & 0xff, int(v >> 8) & 0xff, int(v) & 0xff});
}

// An AIFF file's MARK chunk: names are Pascal strings padded to an even length, and a
// damaged marker list ends with the markers read before the damage.
TEST(ContainerMarkers, AiffMarkersAreReadAndDamageStopsTheWalk)
{
    QByteArray mark;
    // The chunk opens with its marker count, here 3. Each marker is then a two-byte ID, a
    // four-byte frame position and the name with its length byte.
    mark += bytes({0, 3});
    mark += bytes({0, 1}) + be32(4800) + QByteArray(1, char(5)) + QByteArray("Intro");  // 1 + 5 even: no pad
    mark += bytes({0, 2}) + be32(9600) + QByteArray(1, char(0)) + QByteArray(1, '\0');  // unnamed, padded
    mark += bytes({0, 3}) + be32(12000) + QByteArray(1, char(200)) + QByteArray("cut");  // name runs past the chunk
    QByteArray body = "AIFF";
    body += "COMM" + be32(4) + QByteArray(4, '\0');
    body += "MARK" + be32(std::uint32_t(mark.size())) + mark;
    // Chunks start at even offsets, and the pad byte is not counted in the size written above. The
    // markers here add up to 32 bytes, so the pad is only needed if their names change.
    if (mark.size() % 2 != 0) {
        body += '\0';
    }
    QByteArray file = "FORM" + be32(std::uint32_t(body.size())) + body;
    // QBuffer works on the caller's array through a pointer, so the array has to outlive it.
    QBuffer buffer(&file);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const std::vector<OrvAudioFileMarker> markers = OrvReadContainerMarkers(buffer);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].frame, 4800u);
    EXPECT_EQ(markers[0].name, QStringLiteral("Intro"));
    EXPECT_EQ(markers[1].frame, 9600u);
    EXPECT_TRUE(markers[1].name.isEmpty());

    // A WAV cue chunk that claims more than the file holds is not read at all.
    QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVE" + "cue " + bytes({0xff, 0xff, 0xff, 0x7f}) + QByteArray(16, '\1');
    // WAV sizes are little-endian, so the cue chunk claims 0x7fffffff bytes while only 16 follow.
    QBuffer damaged(&wav);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(OrvReadContainerMarkers(damaged).empty());
}

}  // namespace
