/*
 * Checks how a waveform is built from an audio file, cached, archived and read back, with no real
 * file involved. The fixture's reader factory turns a path into a generated signal described by
 * the fixture's fields, so a test sets those fields first and asks for the waveform afterwards. A
 * worker fills the waveform, which is why tests wait for it or run the event loop before judging
 * the samples. The cache, its limit and the factory are static state shared between tests, hence
 * the resetting around each one.
 */
#include "audio/engine/OrvAudioWaveform.h"

#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace {

// A file made of a formula: `available` frames are ready at first, the rest once
// `release()` is called.
class GeneratedReader : public OrvAudioWaveformReader {
public:
    using Formula = std::function<float(std::uint64_t frame, std::uint32_t channel)>;
    // m_available is clamped to m_frames, so the default UINT64_MAX means that the whole file is
    // there from the start, and isFinished() can compare for equality. Its initialiser reads
    // m_frames, which must therefore stay declared ahead of it.
    GeneratedReader(double seconds, std::uint32_t channels, Formula formula, std::uint64_t available = UINT64_MAX)
        : m_frames(static_cast<std::uint64_t>(seconds * 48000)), m_channels(channels), m_formula(std::move(formula)),
          m_available(std::min(available, m_frames))
    {
    }
    double sampleRate() const override { return 48000; }
    std::uint32_t channels() const override { return m_channels; }
    double fileLengthInSeconds() const override { return static_cast<double>(m_frames) / 48000; }
    std::uint64_t count() const override { return m_available.load() - m_position.load(); }
    // Says that no more frames will arrive, not that all have been read: count() may still be
    // above zero.
    bool isFinished() const override { return m_available.load() == m_frames; }
    std::uint32_t readFrames(std::uint32_t frames, AudioBufferList* list) override
    {
        const std::uint64_t position = m_position.load();
        // A short read, down to 0 frames, shows that the reader has caught up with what is
        // available. The position moves only by what was delivered, so the next call continues
        // there.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, m_available.load() - position));
        for (std::uint32_t c = 0; c < m_channels; ++c) {
            for (std::uint32_t f = 0; f < n; ++f) {
                list->buffers[c].data[f] = m_formula(position + f, c);
            }
        }
        m_position.store(position + n);
        return n;
    }
    void release() { m_available.store(m_frames); }

private:
    std::uint64_t m_frames;
    std::uint32_t m_channels;
    Formula m_formula;
    std::atomic<std::uint64_t> m_available;
    std::atomic<std::uint64_t> m_position{0};
};

class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvAudioWaveform::clearCachesForTesting();
        // The lambda reads the fixture's fields at each call and copies them into the reader, so
        // changing a field affects later readers only. Since it captures this, TearDown has to
        // replace it before the fixture goes away.
        OrvAudioWaveform::setReaderFactory([this](const QString& path, std::int32_t) -> std::unique_ptr<OrvAudioWaveformReader> {
            if (path == QStringLiteral("/unreadable.wav")) {
                return nullptr;
            }
            auto reader = std::make_unique<GeneratedReader>(seconds, channels, formula, available);
            // Only borrowed: the reader is handed over to the caller, so this pointer is good just
            // as long as that owner keeps it.
            lastReader = reader.get();
            return reader;
        });
    }
    void TearDown() override
    {
        OrvAudioWaveform::clearCachesForTesting();
        OrvAudioWaveform::setReaderFactory(nullptr);
        OrvAudioWaveform::setCacheCostLimit(512ULL * 1024 * 1024);
    }

    std::shared_ptr<OrvAudioWaveform> complete(const QString& path, std::int64_t channel = -1)
    {
        auto waveform = OrvAudioWaveform::audioWaveformForPath(path, 0, channel);
        if (waveform) {
            waveform->waitForWorker();
        }
        return waveform;
    }

    double seconds = 5;
    std::uint32_t channels = 2;
    std::uint64_t available = UINT64_MAX;
    // The channels are told apart by their extremes: channel 0 swings between −0.5 and 0.5 while
    // channel 1 stays at −0.9, so a minimum shows which channels went into it.
    GeneratedReader::Formula formula = [](std::uint64_t frame, std::uint32_t channel) {
        return channel == 0 ? 0.5F * std::sin(0.001F * static_cast<float>(frame)) : -0.9F;
    };
    GeneratedReader* lastReader = nullptr;
};

TEST_F(WaveformTest, SampleCountsFollowTheFileLength)
{
    struct Case {
        double seconds;
        std::uint32_t total;
        float framesPerSample;
    };
    // Five seconds are 240,000 frames kept one per sample; sixty seconds are 2,880,000 frames,
    // which at 30 per sample leave 96,000.
    for (const Case c : {Case{5, 240000, 1}, Case{60, 96000, 30}}) {
        seconds = c.seconds;
        auto waveform = complete(QStringLiteral("/show/%1.wav").arg(c.seconds));
        ASSERT_NE(waveform, nullptr);
        EXPECT_EQ(waveform->totalSamples(), c.total);
        EXPECT_EQ(waveform->framesPerSample(), c.framesPerSample);
        EXPECT_EQ(waveform->validSamples(), c.total);
        EXPECT_GT(waveform->completionTime(), 0u);
    }
}

TEST_F(WaveformTest, PeaksAndTroughsPerChannel)
{
    auto both = complete(QStringLiteral("/show/a.wav"), -1);
    auto left = complete(QStringLiteral("/show/a.wav"), 0);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_NE(both, left);
    EXPECT_NEAR(both->maxValueBetweenStartTime(0, 5), 0.5F, 1e-3);
    EXPECT_FLOAT_EQ(both->minValueBetweenStartTime(0, 5), -0.9F);  // the right channel's
    EXPECT_NEAR(left->minValueBetweenStartTime(0, 5), -0.5F, 1e-3);
    // A time before the start has no sample, shown as −1, and a range that begins there gives 0 as
    // a whole, although the part from 0 to 2 s has peaks near 0.5.
    EXPECT_EQ(both->sampleAtTime(-0.5F), -1);
    EXPECT_EQ(both->maxValueBetweenStartTime(-1, 2), 0.0F);

    // The new signal needs a path not asked for yet, as a cached one would still carry the old
    // samples. The step at frame 48,000 is second 1, so 0 to 0.9 s is all silence and 1.5 to 2.5 s
    // all 0.25.
    formula = [](std::uint64_t frame, std::uint32_t) { return frame < 48000 ? 0.0F : 0.25F; };
    channels = 1;
    auto stepped = complete(QStringLiteral("/show/b.wav"));
    EXPECT_EQ(stepped->maxValueBetweenStartTime(0, 0.9F), 0.0F);  // silence
    EXPECT_EQ(stepped->minValueBetweenStartTime(0, 0.9F), 0.0F);
    EXPECT_EQ(stepped->maxValueBetweenStartTime(1.5F, 2.5F), 0.25F);
    EXPECT_EQ(stepped->minValueBetweenStartTime(1.5F, 2.5F), 0.0F);  // starts from 0
}

TEST_F(WaveformTest, GrowsWhileTheReaderFillsAndReportsProgress)
{
    seconds = 20;
    channels = 1;
    // Four of the twenty seconds are ready: 192,000 frames, or 6,400 samples at 30 frames each.
    // The wait below settles for one less.
    available = 48000 * 4;
    int progress = 0;
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(OrvAudioWaveform::progressNotification), nullptr, [&](const OrvNotification& n) {
            if (n.userInfo.value(QStringLiteral("path")).toString() == QStringLiteral("/show/long.wav")) {
                ++progress;  // earlier waveforms' last reports may still arrive
            }
        });
    auto waveform = OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/show/long.wav"), 0, -1);
    ASSERT_NE(waveform, nullptr);
    // Generous limits: the machine may be busy; the waits end as soon as the state is reached.
    constexpr auto patience = std::chrono::seconds(30);
    // The first pass has ended on what the reader had (its report is in) before more
    // arrives; otherwise one pass could run from start to end and report only once.
    ASSERT_TRUE(tovratest::runEventLoopUntil(
        [&] { return waveform->validSamples() >= 48000 * 4 / 30 - 1 && progress >= 1; }, patience));
    EXPECT_LT(waveform->validSamples(), waveform->totalSamples());
    EXPECT_EQ(waveform->completionTime(), 0u);
    lastReader->release();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return waveform->completionTime() != 0; }, patience))
        << waveform->validSamples() << " of " << waveform->totalSamples();
    EXPECT_EQ(waveform->validSamples(), waveform->totalSamples());
    // The last report may reach the event loop after the completion time is set, so it gets a wait
    // of its own.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return progress >= 2; }, patience));
}

TEST_F(WaveformTest, CachesKeysAndOtherMachines)
{
    // A channel of −1 adds nothing to the key, while 0 is a real channel and is appended.
    EXPECT_EQ(OrvAudioWaveform::keyForPath(QStringLiteral("/a.wav"), 1, -1), QStringLiteral("/a.wav:1"));
    EXPECT_EQ(OrvAudioWaveform::keyForPath(QStringLiteral("/a.wav"), 1, 0), QStringLiteral("/a.wav:1:0"));
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QString(), 0, -1), nullptr);

    auto mine = complete(QStringLiteral("/show/a.wav"));
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/show/a.wav"), 0, -1), mine);
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/show/a.wav"), 0, -1, OrvEnvironment::machineID()),
              mine);
    // A waveform of another machine is not computed on request: a miss gives null until one is put
    // into the cache under that machine's ID.
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/show/a.wav"), 0, -1, QStringLiteral("OTHER")),
              nullptr);
    OrvAudioWaveform::cacheAudioWaveform(mine, QStringLiteral("OTHER"));
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/show/a.wav"), 0, -1, QStringLiteral("OTHER")),
              mine);

    int posted = 0;
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(OrvAudioWaveform::progressNotification), nullptr, [&](const OrvNotification&) { ++posted; });
    // Reports from the work above may still be queued; they are run off and the count reset, so
    // the 1 below is the invalidation's alone. No event loop runs before that check, so the post
    // must be synchronous.
    tovratest::drainEventLoop();
    posted = 0;
    OrvAudioWaveform::invalidateWaveformForPath(QStringLiteral("/show/a.wav"), 0, -1);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(mine->live());
    EXPECT_NE(complete(QStringLiteral("/show/a.wav")), mine);

    tovratest::LogCapture log;
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/unreadable.wav"), 0, -1), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvAudioWaveform unable to create buffer with file: /unreadable.wav")));
}

// The limit is 3,840,000 bytes, exactly two waveforms, so making c has to push one out. Asking for
// a again beforehand leaves b as the least recently used.
TEST_F(WaveformTest, CacheDropsTheLeastRecentlyUsedPastItsLimit)
{
    channels = 1;
    // Each 5-second waveform holds 240,000 pairs of floats.
    OrvAudioWaveform::setCacheCostLimit(2 * 240000 * 8);
    auto a = complete(QStringLiteral("/a.wav"));
    auto b = complete(QStringLiteral("/b.wav"));
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/a.wav"), 0, -1), a);  // a is now the newest
    auto c = complete(QStringLiteral("/c.wav"));
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/a.wav"), 0, -1), a);
    EXPECT_EQ(OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/c.wav"), 0, -1), c);
    auto bAgain = OrvAudioWaveform::audioWaveformForPath(QStringLiteral("/b.wav"), 0, -1);
    EXPECT_NE(bAgain, b);  // dropped, made anew
    bAgain->waitForWorker();
}

// Writes the keys of a waveform with whatever data the test gives, as an archive from
// elsewhere would.
class StoredWaveform : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("TestStoredWaveform"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StoredWaveform>(); }
    // Naming OrvAudioWaveform as the parent class is what lets decode() read this archive as a
    // waveform, though its own class name is a different one.
    QStringList archivedClassChain() const override
    {
        return {QStringLiteral("OrvAudioWaveform"), QStringLiteral("NSObject")};
    }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeBool(false, QStringLiteral("live"));
        coder.encodeObject(QStringLiteral("/x.wav"), QStringLiteral("path"));
        coder.encodeInt32(0, QStringLiteral("track"));
        coder.encodeDouble(30, QStringLiteral("framesPerSample"));
        coder.encodeDouble(48000, QStringLiteral("framesPerSecond"));
        coder.encodeInt64(total, QStringLiteral("totalSamples"));
        coder.encodeInt64(valid, QStringLiteral("validSamples"));
        coder.encodeInt64(5, QStringLiteral("completionTime"));
        coder.encodeObject(QByteArray(maxBytes, '\0'), QStringLiteral("maxData"));
        coder.encodeObject(QByteArray(minBytes, '\0'), QStringLiteral("minData"));
    }
    static std::shared_ptr<StoredWaveform> initWithCoder(OrvKeyedUnarchiver&) { return nullptr; }
    std::int64_t total = 4;
    std::int64_t valid = 4;
    // Four samples of four-byte floats make 16 bytes in each of the two blocks, so the defaults
    // agree with total.
    int maxBytes = 16;
    int minBytes = 16;
};

// Null comes back both when the data cannot be opened as an archive and when the root object is
// refused. failure is written only in the second case, from the error the coder holds.
std::shared_ptr<OrvAudioWaveform> decode(const QByteArray& data, OrvError* failure = nullptr)
{
    OrvError error;
    auto coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!coder) {
        return nullptr;
    }
    auto waveform = orvObjectCast<OrvAudioWaveform>(coder->decodeRootObjectOfClasses(orvArchiveClasses<OrvAudioWaveform>()));
    if (failure != nullptr && coder->error()) {
        *failure = *coder->error();
    }
    return waveform;
}

TEST_F(WaveformTest, ArchiveRoundTripAndRefusalOfATruncatedForm)
{
    auto waveform = complete(QStringLiteral("/show/a.wav"), 1);
    auto back = decode(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(waveform))));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->totalSamples(), waveform->totalSamples());
    EXPECT_EQ(back->validSamples(), waveform->validSamples());
    EXPECT_EQ(back->channel(), 1);
    EXPECT_EQ(back->completionTime(), waveform->completionTime());
    EXPECT_FLOAT_EQ(back->minValueBetweenStartTime(0, 5), -0.9F);

    struct Case {
        std::int64_t total, valid;
        int maxBytes, minBytes;
        bool accepted;
    };
    // With a total of 4 each block must be exactly 16 bytes, so 12, 15 and 20 are refused. Two
    // valid samples out of four make a partly filled waveform, which is accepted; five out of
    // four, or a negative total, is not.
    const Case cases[] = {
        {4, 4, 16, 16, true},  {4, 2, 16, 16, true},  {4, 4, 12, 16, false}, {4, 4, 16, 15, false},
        {4, 4, 20, 16, false}, {4, 5, 16, 16, false}, {-1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto stored = std::make_shared<StoredWaveform>();
        stored->total = c.total;
        stored->valid = c.valid;
        stored->maxBytes = c.maxBytes;
        stored->minBytes = c.minBytes;
        OrvError error;
        auto decoded = decode(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(stored))), &error);
        EXPECT_EQ(decoded != nullptr, c.accepted) << c.total << " " << c.maxBytes << " " << c.minBytes;
        // A refusal has to carry an error as well as a null result, so a caller can tell why.
        if (!c.accepted) {
            EXPECT_NE(error.code(), 0);
        }
    }
    auto stored = std::make_shared<StoredWaveform>();
    auto partial = decode(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(stored))));
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->channel(), -1);  // absent: all channels
    partial->setLive(true);            // an archived waveform is never computed here
    EXPECT_EQ(partial->validSamples(), 4u);
}

}  // namespace
