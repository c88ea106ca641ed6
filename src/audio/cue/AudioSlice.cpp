/*
 * Holds one slice marker behind its own mutex and carries it between live lists, archives and
 * variant lists. Getters and setters lock for a single field, and comparing, printing and encoding
 * go through the getters, so those may see a mix of old and new fields while another thread
 * writes. The list functions at the end hand out copies, so editing a returned slice leaves the
 * source list untouched.
 */
#include "audio/cue/AudioSlice.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CueProperty.h"

AudioSlice::AudioSlice(double time, std::int64_t playCount, bool infiniteLoop)
    : m_time(time), m_playCount(playCount), m_infiniteLoop(infiniteLoop)
{
}

double AudioSlice::time() const
{
    std::lock_guard lock(m_lock);
    return m_time;
}

void AudioSlice::setTime(double time)
{
    std::lock_guard lock(m_lock);
    m_time = time;
}

std::int64_t AudioSlice::playCount() const
{
    std::lock_guard lock(m_lock);
    return m_playCount;
}

void AudioSlice::setPlayCount(std::int64_t count)
{
    std::lock_guard lock(m_lock);
    m_playCount = count;
}

bool AudioSlice::infiniteLoop() const
{
    std::lock_guard lock(m_lock);
    return m_infiniteLoop;
}

void AudioSlice::setInfiniteLoop(bool loop)
{
    std::lock_guard lock(m_lock);
    m_infiniteLoop = loop;
}

std::shared_ptr<AudioSlice> AudioSlice::copy() const
{
    // Reads the fields directly, because the getters would lock the same non-recursive mutex again
    // and deadlock. Holding it throughout makes the copy a consistent snapshot.
    std::lock_guard lock(m_lock);
    return create(m_time, m_playCount, m_infiniteLoop);
}

bool AudioSlice::isEqual(const AudioSlice& other) const
{
    if (&other == this) {
        return true;
    }
    // Each getter releases its lock before the next one runs, so two slices are never locked
    // together and a.isEqual(b) cannot deadlock against b.isEqual(a).
    return time() == other.time() && playCount() == other.playCount() && infiniteLoop() == other.infiniteLoop();
}

int AudioSlice::compare(const AudioSlice& other) const
{
    const double a = time();
    const double b = other.time();
    return a < b ? -1 : (a > b ? 1 : 0);
}

QString AudioSlice::displayString() const
{
    return infiniteLoop() ? QStringLiteral("\u221E") : QString::number(playCount());
}

QString AudioSlice::description() const
{
    return QStringLiteral("[AudioSlice @ %1 | %2]").arg(time()).arg(displayString());
}

void AudioSlice::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(time(), QStringLiteral("time"));
    coder.encodeObject(qint64(playCount()), QStringLiteral("playCount"));
    coder.encodeObject(infiniteLoop(), QStringLiteral("infiniteLoop"));
}

std::shared_ptr<AudioSlice> AudioSlice::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    auto slice = create(0.0, 0, false);
    const QVariant time = coder.decodeObjectOfClasses(numbers, QStringLiteral("time"));
    const QVariant count = coder.decodeObjectOfClasses(numbers, QStringLiteral("playCount"));
    const QVariant loop = coder.decodeObjectOfClasses(numbers, QStringLiteral("infiniteLoop"));
    // Checked once after all three reads, so an error in one of them rejects the whole slice.
    if (coder.hasError()) {
        return nullptr;
    }
    if (const auto t = CueValue::toDouble(time)) {
        slice->setTime(*t);
    }
    // The fraction is cut off and the result clamped before the cast: 2.7 gives 2, and 3e9 gives
    // 1000000000.
    if (const auto n = CueValue::toDouble(count)) {
        // Counts far outside any show's range are no count anyone meant.
        slice->setPlayCount(*n > 1e9 ? std::int64_t(1e9) : (*n < -1e9 ? std::int64_t(-1e9) : std::int64_t(*n)));
    }
    if (const auto l = CueValue::toBool(loop)) {
        slice->setInfiniteLoop(*l);
    }
    return slice;
}

AudioSliceList copyOfSlices(const AudioSliceList& slices)
{
    AudioSliceList copies;
    copies.reserve(slices.size());
    for (const AudioSlicePtr& slice : slices) {
        // Null entries are skipped, so the result can be shorter than the input and positions may
        // shift.
        if (slice) {
            copies.append(slice->copy());
        }
    }
    return copies;
}

QVariantList variantListOfSlices(const AudioSliceList& slices)
{
    QVariantList list;
    list.reserve(slices.size());
    for (const AudioSlicePtr& slice : slices) {
        if (slice) {
            list.append(QVariant::fromValue(OrvCodingPtr(slice->copy())));
        }
    }
    return list;
}

AudioSliceList slicesOfVariantList(const QVariantList& values)
{
    AudioSliceList slices;
    for (const QVariant& value : values) {
        if (AudioSlicePtr slice = orvObjectCast<AudioSlice>(value)) {
            slices.append(slice->copy());
        }
    }
    return slices;
}

bool slicesAreEqual(const AudioSliceList& a, const AudioSliceList& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A null on either side makes the lists unequal, even when both have a null at the same
        // position.
        if (!a[i] || !b[i] || !a[i]->isEqual(*b[i])) {
            return false;
        }
    }
    return true;
}
