/*
 * Reduces an audio track to one largest and one smallest value per run of frames, for drawing. A
 * lookup by path, track and channel goes to a per-machine cache; on a miss for this machine, a
 * reader from the installed factory is wrapped in a new waveform whose worker thread starts at
 * once. The worker writes each pair of values, then raises the valid count, and range queries read
 * below that count without a lock. The caches have no lock of their own and rely on being used
 * from one thread. Waveforms restored from an archive have neither reader nor worker.
 */
#include "audio/engine/OrvAudioWaveform.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "core/OrvEnvironment.h"
#include "core/OrvHostClock.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Also held while the factory runs, so a factory must not call setReaderFactory itself.
std::mutex factoryMutex;
OrvAudioWaveform::ReaderFactory readerFactory;

// One machine's cache: waveforms by key, the most recently asked for last.
struct MachineCache {
    // Each key here stands exactly once in the order list too; code that changes one must change
    // the other.
    QHash<QString, std::shared_ptr<OrvAudioWaveform>> waveforms;
    std::list<QString> order;
};

// In bytes, and applied to each machine's cache separately. At 8 bytes a sample it holds
// 67,108,864 samples, about 11.6 hours of 48 kHz audio at 30 frames per sample.
std::uint64_t costLimit = 512ULL * 1024 * 1024;
QHash<QString, MachineCache>& caches()
{
    static QHash<QString, MachineCache> all;
    return all;
}

// Counts the full arrays, which are allocated before the first sample is computed, so the cost
// does not change while the worker fills them. A minute at 48 kHz and 30 frames per sample is
// 96,000 samples, or 768,000 bytes.
std::uint64_t costOf(const OrvAudioWaveform& waveform)
{
    return static_cast<std::uint64_t>(waveform.totalSamples()) * 2 * sizeof(float);
}

MachineCache& cacheFor(const QString& machineID)
{
    // An empty ID and this machine's own ID reach the same entry. The subscript adds an empty
    // cache for an unknown machine, and adding one can move the others, so don't keep the
    // reference across a lookup for a different machine.
    return caches()[machineID.isEmpty() ? OrvEnvironment::machineID() : machineID];
}

void touch(MachineCache& cache, const QString& key)
{
    cache.order.remove(key);
    cache.order.push_back(key);
}

// Drops waveforms from the front of the order until the rest fit. With a limit of 512 MiB and
// costs of 300, 200 and 100 MiB, oldest first, the total of 600 loses the first and stops at 300.
// Callers touch a new key beforehand, so that it is last and survives.
void evict(MachineCache& cache)
{
    std::uint64_t total = 0;
    for (const auto& waveform : cache.waveforms) {
        total += costOf(*waveform);
    }
    // The newest entry stays even when it alone is over the limit.
    while (total > costLimit && cache.order.size() > 1) {
        const QString oldest = cache.order.front();
        cache.order.pop_front();
        if (const auto waveform = cache.waveforms.take(oldest)) {
            total -= costOf(*waveform);
            // Others may still hold the waveform, so its worker is told to stop computing. If the
            // cache held the last reference, the destructor joins the worker right here.
            waveform->setLive(false);
        }
    }
}

}  // namespace

void OrvAudioWaveform::setReaderFactory(ReaderFactory factory)
{
    const std::lock_guard lock(factoryMutex);
    readerFactory = std::move(factory);
}

// std::make_shared needs a public constructor; the tag, whose type is private, steers callers to
// the static functions that fill in the fields.
OrvAudioWaveform::OrvAudioWaveform(PrivateTag) {}

// The order matters: the worker uses the reader and the buffer list, so it is joined before either
// is torn down. The stop flag is set under the mutex so that the worker cannot miss it between
// testing its condition and going to sleep. A pass already running is waited for, as the flag is
// read only between passes.
OrvAudioWaveform::~OrvAudioWaveform()
{
    {
        const std::lock_guard lock(m_workerMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (m_reader) {
        m_reader->killWorker();
    }
    const std::lock_guard lock(m_lock);
    OrvAudioBufferListDispose(m_audioBufferList);
}

std::shared_ptr<OrvAudioWaveform> OrvAudioWaveform::waveformWithPath(const QString& path, std::int32_t track,
                                                                     std::int64_t channel, float framesPerSample)
{
    std::unique_ptr<OrvAudioWaveformReader> reader;
    {
        const std::lock_guard lock(factoryMutex);
        if (readerFactory) {
            reader = readerFactory(path, track);
        }
    }
    // The rate must be positive because the length test below divides by it.
    if (!reader || reader->channels() == 0 || reader->sampleRate() <= 0) {
        TLog::error(QStringLiteral("Error: OrvAudioWaveform unable to create buffer with file: %1").arg(path));
        return nullptr;
    }
    auto waveform = std::make_shared<OrvAudioWaveform>(PrivateTag{});
    waveform->m_path = path;
    waveform->m_track = track;
    waveform->m_channel = channel;
    const double length = reader->fileLengthInSeconds();
    // A run is a whole number of frames and at least one: 30.7 becomes 30 and 0.5 becomes 1. A 9
    // second file gets 1 whatever was asked for.
    waveform->m_framesPerSample = length < shortFileSeconds ? 1.0F : std::max(1.0F, std::floor(framesPerSample));
    waveform->m_framesPerSecond = static_cast<float>(reader->sampleRate());
    // sampleAtTime reads the two rates set just above, so they must come first. 180 seconds at 48
    // kHz with 30 frames per sample give 288,000; a file shorter than one frame gives 0.
    const std::int64_t total = length < 1.0 / reader->sampleRate() ? 0 : waveform->sampleAtTime(static_cast<float>(length));
    waveform->m_totalSamples = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
    waveform->m_audioBufferList = OrvAudioBufferListNew(
        reader->channels(), static_cast<std::uint32_t>(waveform->m_framesPerSample), false);
    // Sized in full before the worker starts and not resized afterwards, which lets queries index
    // the arrays while the worker writes further along.
    waveform->m_waveformMax.assign(waveform->m_totalSamples, 0.0F);
    waveform->m_waveformMin.assign(waveform->m_totalSamples, 0.0F);
    waveform->m_reader = std::move(reader);
    // Last, because the worker reads the fields set above without a lock.
    waveform->startWorker();
    return waveform;
}

// Every negative channel means all channels together and shares one key: track 0 of a.wav is
// "a.wav:0", its channel 2 alone "a.wav:0:2".
QString OrvAudioWaveform::keyForPath(const QString& path, std::int32_t track, std::int64_t channel)
{
    if (channel < 0) {
        return QStringLiteral("%1:%2").arg(path).arg(track);
    }
    return QStringLiteral("%1:%2:%3").arg(path).arg(track).arg(channel);
}

std::shared_ptr<OrvAudioWaveform> OrvAudioWaveform::audioWaveformForPath(const QString& path, std::int32_t track,
                                                                         std::int64_t channel, const QString& machineID)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    const QString key = keyForPath(path, track, channel);
    MachineCache& cache = cacheFor(machineID);
    if (const auto found = cache.waveforms.value(key)) {
        touch(cache, key);
        return found;
    }
    if (!machineID.isEmpty() && machineID != OrvEnvironment::machineID()) {
        return nullptr;  // another machine's waveforms only arrive as archives
    }
    auto waveform = waveformWithPath(path, track, channel, defaultFramesPerSample);
    // A failure is not cached, so the next request tries to open the file again.
    if (waveform) {
        cache.waveforms.insert(key, waveform);
        touch(cache, key);
        evict(cache);
    }
    return waveform;
}

void OrvAudioWaveform::cacheAudioWaveform(const std::shared_ptr<OrvAudioWaveform>& waveform, const QString& machineID)
{
    if (!waveform) {
        return;
    }
    const QString key = keyForPath(waveform->path(), waveform->track(), waveform->channel());
    MachineCache& cache = cacheFor(machineID);
    cache.waveforms.insert(key, waveform);
    touch(cache, key);
    evict(cache);
}

// The entry is removed before the notification goes out, so an observer that asks again does not
// get the old waveform. Nothing is posted when none was cached.
void OrvAudioWaveform::invalidateWaveformForPath(const QString& path, std::int32_t track, std::int64_t channel,
                                                 const QString& machineID)
{
    const QString key = keyForPath(path, track, channel);
    MachineCache& cache = cacheFor(machineID);
    const auto waveform = cache.waveforms.take(key);
    if (!waveform) {
        return;
    }
    cache.order.remove(key);
    waveform->setLive(false);
    OrvNotificationCenter::defaultCenter().post(QString::fromLatin1(progressNotification), nullptr,
                                                waveform->keyDictionary());
}

// Takes effect at once on every cache. Even a limit of 0 leaves each machine its newest waveform.
void OrvAudioWaveform::setCacheCostLimit(std::uint64_t bytes)
{
    costLimit = bytes;
    for (MachineCache& cache : caches()) {
        evict(cache);
    }
}

std::uint64_t OrvAudioWaveform::cacheCostLimit()
{
    return costLimit;
}

void OrvAudioWaveform::clearCachesForTesting()
{
    caches().clear();
}

// Pausing needs no wake-up, since the running pass checks the flag before each sample. Resuming
// requests a new pass, which continues from the valid count. Without a reader only the flag
// changes.
void OrvAudioWaveform::setLive(bool live)
{
    if (m_live.exchange(live) == live) {
        return;
    }
    if (live && m_reader) {
        {
            const std::lock_guard lock(m_workerMutex);
            m_pending = true;
        }
        m_wake.notify_all();
    }
}

QVariantMap OrvAudioWaveform::keyDictionary() const
{
    return {{QStringLiteral("path"), m_path},
            {QStringLiteral("track"), m_track},
            {QStringLiteral("channel"), static_cast<qlonglong>(m_channel)}};
}

void OrvAudioWaveform::postProgress() const
{
    OrvNotification notification;
    notification.name = QString::fromLatin1(progressNotification);
    notification.userInfo = keyDictionary();
    OrvNotificationCenter::defaultCenter().postOnMainThread(notification);
}

void OrvAudioWaveform::startWorker()
{
    // Set without the mutex because the thread does not exist yet. With idle already false, a
    // waitForWorker right after creation waits for the first pass.
    m_pending = true;
    m_idle = false;
    m_worker = std::thread([this] { workerLoop(); });
}

void OrvAudioWaveform::workerLoop()
{
    std::unique_lock lock(m_workerMutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (m_stop) {
            break;
        }
        // Cleared before the pass, so a resume that arrives during it is kept and leads to another
        // one.
        m_pending = false;
        m_idle = false;
        // The pass runs unlocked; otherwise setLive and the destructor would block until it ended.
        lock.unlock();
        const bool again = initWaveform();
        lock.lock();
        if (again && !m_stop) {
            // The reader is still filling: pass again in 50 ms.
            if (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; })) {
                // The sleep timed out without a stop. Idle stays false through these repeats, so
                // waitForWorker lasts until the reader is used up, not just one pass.
                m_pending = true;
                continue;
            }
            break;
        }
        if (!m_pending) {
            m_idle = true;
            m_idleChanged.notify_all();
        }
    }
    m_idle = true;
    m_idleChanged.notify_all();
}

void OrvAudioWaveform::waitForWorker()
{
    std::unique_lock lock(m_workerMutex);
    // A paused waveform counts as idle as well, so returning does not mean that all samples are
    // valid.
    m_idleChanged.wait(lock, [this] { return (m_idle && !m_pending) || m_stop; });
}

bool OrvAudioWaveform::initWaveform()
{
    const std::uint64_t start = OrvHostClock::now();
    // Called at the start of each pass, including the 50 ms repeats, so a reader must accept
    // repeated calls.
    m_reader->getReadyToPlay();
    std::uint64_t reportedSeconds = 0;
    const auto frames = static_cast<std::uint32_t>(m_framesPerSample);
    const std::uint32_t channels = m_reader->channels();
    std::uint32_t valid = m_validSamples.load();
    while (m_live.load() && valid < m_totalSamples) {
        const std::uint64_t ready = m_reader->count();
        // Whole runs only, but the end of a finished file counts over what is left.
        if (ready <= frames && !(m_reader->isFinished() && ready > 0)) {
            // With runs of 30, a reader still filling needs 31 frames buffered, while a finished
            // one with 12 left yields a last, shorter run.
            break;
        }
        const std::uint32_t n = m_reader->readFrames(frames, m_audioBufferList);
        // The limits start crossed, so the first sample in range sets both. If no sample is seen,
        // because nothing was read or the channel does not exist, they stay crossed and 0 is
        // stored below.
        float largest = -1.0F;
        float smallest = 1.0F;
        for (std::uint32_t c = 0; c < channels && n > 0; ++c) {
            // With a negative channel all channels fold into the same pair of values.
            if (m_channel >= 0 && static_cast<std::int64_t>(c) != m_channel) {
                continue;
            }
            const float* samples = m_audioBufferList->buffers[c].data;
            for (std::uint32_t i = 0; i < std::min(n, m_audioBufferList->buffers[c].frameCapacity); ++i) {
                largest = std::max(largest, samples[i]);
                smallest = std::min(smallest, samples[i]);
            }
        }
        m_waveformMax[valid] = largest < smallest ? 0.0F : largest;
        m_waveformMin[valid] = smallest > largest ? 0.0F : smallest;
        // Stored after both values with release order; it pairs with the acquire load in
        // validSamples, so whoever sees the new count also sees the values below it.
        m_validSamples.store(++valid, std::memory_order_release);

        // Whole seconds since the pass began, which limits progress inside the loop to one
        // notification a second.
        const std::uint64_t elapsed = (OrvHostClock::now() - start) / OrvHostClock::nanosecondsPerSecond;
        if (elapsed > reportedSeconds) {
            if (!m_live.load()) {
                break;
            }
            postProgress();
            reportedSeconds = elapsed;
        }
    }
    const bool finished = m_reader->isFinished() && m_reader->count() == 0;
    if (finished && m_live.load()) {
        // The total comes from the reported file length, so the frames may run out a little early.
        // The samples left over keep their initial 0 and count as valid, which completes the
        // waveform.
        m_validSamples.store(m_totalSamples, std::memory_order_release);
        m_completionTime.store(OrvHostClock::now());
    }
    // No repeat for a paused waveform: the worker goes idle until setLive(true) asks for a pass.
    if (!m_live.load()) {
        return false;
    }
    postProgress();
    // A reader that finished while this pass ended still holds frames: pass again.
    return m_validSamples.load() < m_totalSamples && (!m_reader->isFinished() || m_reader->count() > 0);
}

// At 48 kHz and 30 frames per sample, 2.5 seconds is sample 4000. Truncation goes toward zero, so
// a time less than one sample before 0 still gives 0, not -1. A run length of 0, as in a waveform
// not yet filled in, would otherwise divide by zero.
std::int64_t OrvAudioWaveform::sampleAtTime(float seconds) const
{
    if (m_framesPerSample == 0) {
        return 0;
    }
    const float sample = std::trunc(seconds * m_framesPerSecond / m_framesPerSample);
    if (sample < 0) {
        return -1;
    }
    return static_cast<std::int64_t>(sample);
}

namespace {

// The extreme of the computed samples in a time range, starting from 0.
template <typename Pick>
float extremeBetween(const OrvAudioWaveform& waveform, const std::vector<float>& values, float start, float end,
                     Pick pick)
{
    // The end sample is excluded: 1.0 to 1.5 seconds at 1600 samples a second covers 1600 to 2399,
    // and two times within one sample give 0.
    const std::int64_t first = waveform.sampleAtTime(start);
    const std::int64_t last = waveform.sampleAtTime(end);
    const std::int64_t valid = waveform.validSamples();
    if (valid == 0 || first < 0 || last < 0) {
        return 0;
    }
    float value = 0;
    for (std::int64_t i = first; i < std::min(last, valid); ++i) {
        value = pick(value, values[static_cast<std::size_t>(i)]);
    }
    return value;
}

}  // namespace

float OrvAudioWaveform::maxValueBetweenStartTime(float start, float end) const
{
    return std::min(extremeBetween(*this, m_waveformMax, start, end, [](float a, float b) { return std::max(a, b); }),
                    1.0F);
}

float OrvAudioWaveform::minValueBetweenStartTime(float start, float end) const
{
    // Not capped like the peak: a trough below -1 is returned as it is.
    return extremeBetween(*this, m_waveformMin, start, end, [](float a, float b) { return std::min(a, b); });
}

namespace {

// Copies the floats as raw bytes, four each in the machine's own byte order, which initWithCoder
// copies straight back.
QByteArray floatData(const std::vector<float>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), static_cast<qsizetype>(values.size() * sizeof(float)));
}

}  // namespace

void OrvAudioWaveform::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    const std::lock_guard lock(m_lock);
    coder.encodeBool(m_live.load(), QStringLiteral("live"));
    coder.encodeObject(m_path, QStringLiteral("path"));
    coder.encodeInt32(m_track, QStringLiteral("track"));
    coder.encodeDouble(m_framesPerSample, QStringLiteral("framesPerSample"));
    coder.encodeDouble(m_framesPerSecond, QStringLiteral("framesPerSecond"));
    coder.encodeInt64(m_totalSamples, QStringLiteral("totalSamples"));
    // The arrays are written at full length, so this count is what separates computed samples from
    // those still at 0.
    coder.encodeInt64(validSamples(), QStringLiteral("validSamples"));
    coder.encodeInt64(static_cast<std::int64_t>(m_completionTime.load()), QStringLiteral("completionTime"));
    coder.encodeObject(floatData(m_waveformMax), QStringLiteral("maxData"));
    coder.encodeObject(floatData(m_waveformMin), QStringLiteral("minData"));
    coder.encodeInt64(m_channel, QStringLiteral("channel"));
}

std::shared_ptr<OrvAudioWaveform> OrvAudioWaveform::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto waveform = std::make_shared<OrvAudioWaveform>(PrivateTag{});
    // Declared after the waveform and therefore released first. On the early returns the
    // waveform's destructor runs, and it takes this same mutex.
    const std::lock_guard lock(waveform->m_lock);
    waveform->m_live.store(coder.decodeBool(QStringLiteral("live")));
    waveform->m_path = coder.decodeString(QStringLiteral("path"));
    waveform->m_track = coder.decodeInt32(QStringLiteral("track"));
    waveform->m_framesPerSample = static_cast<float>(coder.decodeDouble(QStringLiteral("framesPerSample")));
    waveform->m_framesPerSecond = static_cast<float>(coder.decodeDouble(QStringLiteral("framesPerSecond")));
    const std::int64_t total = coder.decodeInt64(QStringLiteral("totalSamples"));
    const std::int64_t valid = coder.decodeInt64(QStringLiteral("validSamples"));
    waveform->m_completionTime.store(static_cast<std::uint64_t>(coder.decodeInt64(QStringLiteral("completionTime"))));
    const QByteArray maxData =
        coder.decodeObjectOfClasses({QStringLiteral("NSData"), QStringLiteral("NSMutableData")}, QStringLiteral("maxData"))
            .toByteArray();
    const QByteArray minData =
        coder.decodeObjectOfClasses({QStringLiteral("NSData"), QStringLiteral("NSMutableData")}, QStringLiteral("minData"))
            .toByteArray();
    // An archive without the key is read as covering all channels.
    waveform->m_channel =
        coder.containsValueForKey(QStringLiteral("channel")) ? coder.decodeInt64(QStringLiteral("channel")) : -1;
    if (coder.hasError()) {
        return nullptr;
    }
    const auto expected = static_cast<qsizetype>(std::max<std::int64_t>(total, 0)) * static_cast<qsizetype>(sizeof(float));
    // The arrays are sized only after these checks. A valid count above the total would let range
    // queries read past the end, and a rate that is not finite would give sampleAtTime a value it
    // cannot convert to an integer. For 1000 samples each array must hold exactly 4000 bytes.
    if (total < 0 || total > UINT32_MAX || valid < 0 || valid > total || maxData.size() != expected
        || minData.size() != expected || !std::isfinite(waveform->m_framesPerSample)
        || !std::isfinite(waveform->m_framesPerSecond)) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("a waveform of %1 samples holds %2 and %3 bytes of data")
                                .arg(total)
                                .arg(maxData.size())
                                .arg(minData.size()));
        return nullptr;
    }
    waveform->m_totalSamples = static_cast<std::uint32_t>(total);
    waveform->m_validSamples.store(static_cast<std::uint32_t>(valid));
    waveform->m_waveformMax.resize(static_cast<std::size_t>(total));
    waveform->m_waveformMin.resize(static_cast<std::size_t>(total));
    // Empty vectors may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (total > 0) {
        std::memcpy(waveform->m_waveformMax.data(), maxData.constData(), static_cast<std::size_t>(expected));
        std::memcpy(waveform->m_waveformMin.data(), minData.constData(), static_cast<std::size_t>(expected));
    }
    return waveform;
}
