#pragma once

#include "core/OrvArchiveRegistry.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <mutex>

// One slice marker of an audio cue: the file time where a segment begins, how often
// that segment plays, or that it loops until devamped. No range is enforced here: the
// cue keeps times inside its file and counts meaningful. Each field may be read and
// written from any thread.
class AudioSlice : public OrvCoding {
public:
    AudioSlice() = default;
    AudioSlice(double time, std::int64_t playCount, bool infiniteLoop);
    static std::shared_ptr<AudioSlice> create(double time = 0.0, std::int64_t playCount = 1, bool infiniteLoop = false)
    {
        return std::make_shared<AudioSlice>(time, playCount, infiniteLoop);
    }

    double time() const;
    void setTime(double time);
    std::int64_t playCount() const;
    void setPlayCount(std::int64_t count);
    bool infiniteLoop() const;
    void setInfiniteLoop(bool loop);

    std::shared_ptr<AudioSlice> copy() const;
    // Same time, play count and loop flag.
    bool isEqual(const AudioSlice& other) const;
    // Ascending by time: negative, 0 or positive.
    int compare(const AudioSlice& other) const;
    // "∞" for an endless loop, else the play count.
    QString displayString() const;
    QString description() const;

    static QString archiveClassName() { return QStringLiteral("AudioSlice"); }
    QString classNameForCoder() const override { return orvArchiveClassName<AudioSlice>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    // A missing key leaves its field at 0 (and not looping).
    static std::shared_ptr<AudioSlice> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_lock;
    double m_time = 0.0;
    std::int64_t m_playCount = 1;
    bool m_infiniteLoop = false;
};
using AudioSlicePtr = std::shared_ptr<AudioSlice>;
using AudioSliceList = QList<AudioSlicePtr>;

// Copies of the slices; the list form archives and state values travel in.
AudioSliceList copyOfSlices(const AudioSliceList& slices);
QVariantList variantListOfSlices(const AudioSliceList& slices);
// The slices among the values (anything else is dropped).
AudioSliceList slicesOfVariantList(const QVariantList& values);
bool slicesAreEqual(const AudioSliceList& a, const AudioSliceList& b);
