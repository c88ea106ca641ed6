/*
 * Opens the NDI library at run time and translates between its audio record and the program's own
 * frame type. load() looks for a usable library, resolves its functions and wraps them in one
 * runtime object that its callers share. A captured frame carries the library's record along until
 * freeAudio hands it back, so each audio capture must be followed by a free with the same
 * receiver. The library stays open as long as somebody holds the runtime.
 */
#include "audio/file/OrvNDIRuntime.h"

#include "log/TLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

// The vendor library's audio frame record (version 3) and entry points, as its
// run-time library exports them.
struct VendorAudioFrame {
    // Field order and types form the binary layout the library reads and writes, including the
    // padding before the 64-bit timecode. Reordering or resizing a field would corrupt every field
    // after it.
    int sample_rate;
    int no_channels;
    int no_samples;
    std::int64_t timecode;
    std::uint32_t fourCC;
    std::uint8_t* p_data;
    int channel_stride_in_bytes;
    const char* p_metadata;
    std::int64_t timestamp;
};

using CaptureFunction = int (*)(void* receiver, void* video, VendorAudioFrame* audio, void* metadata,
                                std::uint32_t timeoutMs);
using FreeAudioFunction = void (*)(void* receiver, const VendorAudioFrame* audio);
using SendAudioFunction = void (*)(void* sender, const VendorAudioFrame* audio);
using InitializeFunction = bool (*)();

// Translates the library's numeric results; an unlisted value, negative ones included, becomes
// Error.
OrvNDIFrameType typeOf(int vendorType)
{
    switch (vendorType) {
    case 0:
        return OrvNDIFrameType::None;
    case 1:
        return OrvNDIFrameType::Video;
    case 2:
        return OrvNDIFrameType::Audio;
    case 3:
        return OrvNDIFrameType::Metadata;
    case 100:
        return OrvNDIFrameType::StatusChange;
    default:
        return OrvNDIFrameType::Error;
    }
}

// Owns the library handle. The function pointers point into that library and are valid only until
// the destructor closes it. The send function may be null, since load() accepts a library without
// it.
class VendorRuntime : public OrvNDIRuntime {
public:
    VendorRuntime(void* library, CaptureFunction capture, FreeAudioFunction release, SendAudioFunction send)
        : m_library(library), m_capture(capture), m_freeAudio(release), m_sendAudio(send)
    {
    }

    ~VendorRuntime() override { dlclose(m_library); }

    OrvNDIFrameType captureAudio(void* receiver, OrvNDIAudioFrame* frame, std::uint32_t timeoutMs) override
    {
        // On the heap because the record must outlive this call: the library needs it again for
        // freeing. The null video and metadata arguments ask for audio only.
        auto vendor = std::make_unique<VendorAudioFrame>();
        const int type = m_capture(receiver, nullptr, vendor.get(), nullptr, timeoutMs);
        // For anything but audio the caller's frame is left untouched and the record is deleted on
        // return.
        if (type != 2) {
            return typeOf(type);
        }
        frame->sampleRate = vendor->sample_rate;
        frame->channels = vendor->no_channels;
        frame->samplesPerChannel = vendor->no_samples;
        frame->timecode = vendor->timecode;
        frame->fourCC = vendor->fourCC;
        frame->data = vendor->p_data;
        frame->channelStrideInBytes = vendor->channel_stride_in_bytes;
        frame->timestamp = vendor->timestamp;
        // Ownership passes to the frame here. A frame still holding a record must go through
        // freeAudio before it is used for another capture, or the old record leaks.
        frame->runtimeFrame = vendor.release();
        return OrvNDIFrameType::Audio;
    }

    void freeAudio(void* receiver, OrvNDIAudioFrame* frame) override
    {
        auto* vendor = static_cast<VendorAudioFrame*>(frame->runtimeFrame);
        if (vendor != nullptr) {
            // The library releases the samples by way of the record, so the record is deleted only
            // afterwards. Resetting the frame clears its pointers, which makes a second call
            // harmless to the library: it finds no record.
            m_freeAudio(receiver, vendor);
            delete vendor;
        }
        *frame = {};
    }

    void sendAudio(void* sender, const OrvNDIAudioFrame& frame) override
    {
        // Without a sender or a send function the frame is dropped silently.
        if (sender == nullptr || m_sendAudio == nullptr) {
            return;
        }
        VendorAudioFrame vendor{};
        vendor.sample_rate = frame.sampleRate;
        vendor.no_channels = frame.channels;
        vendor.no_samples = frame.samplesPerChannel;
        vendor.timecode = frame.timecode;
        vendor.fourCC = frame.fourCC;
        // The record has one pointer type for both directions, hence the cast; the samples still
        // belong to the sender.
        vendor.p_data = const_cast<std::uint8_t*>(frame.data);
        vendor.channel_stride_in_bytes = frame.channelStrideInBytes;
        vendor.p_metadata = nullptr;
        vendor.timestamp = frame.timestamp;
        m_sendAudio(sender, &vendor);
    }

private:
    void* m_library;
    CaptureFunction m_capture;
    FreeAudioFunction m_freeAudio;
    SendAudioFunction m_sendAudio;
};

}  // namespace

std::shared_ptr<OrvNDIRuntime> OrvNDIRuntime::load()
{
    static std::mutex mutex;
    // A weak pointer, so that this cache alone does not keep the library open. The lock is held
    // through the whole search, so two first callers cannot both load it.
    static std::weak_ptr<OrvNDIRuntime> loaded;
    const std::lock_guard lock(mutex);
    if (auto runtime = loaded.lock()) {
        return runtime;
    }
    // Order is preference: the V6 folder, the V5 folder, then bare names, which dlopen resolves by
    // the linker's search path. In each place version 6 is tried before version 5.
    QStringList candidates;
    for (const char* variable : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
        const QByteArray folder = qgetenv(variable);
        if (!folder.isEmpty()) {
            candidates << QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("libndi.so.6"))
                       << QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("libndi.so.5"));
        }
    }
    candidates << QStringLiteral("libndi.so.6") << QStringLiteral("libndi.so.5");
    for (const QString& candidate : candidates) {
        // RTLD_NOW makes unresolved symbols fail here, where the next candidate can be tried, and
        // not in a later call.
        void* library = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            continue;
        }
        auto initialize = reinterpret_cast<InitializeFunction>(dlsym(library, "NDIlib_initialize"));
        auto capture = reinterpret_cast<CaptureFunction>(dlsym(library, "NDIlib_recv_capture_v3"));
        auto release = reinterpret_cast<FreeAudioFunction>(dlsym(library, "NDIlib_recv_free_audio_v3"));
        auto send = reinterpret_cast<SendAudioFunction>(dlsym(library, "NDIlib_send_send_audio_v3"));
        // The library is initialised only once the required functions are found. A missing send
        // function does not reject it.
        if (initialize == nullptr || capture == nullptr || release == nullptr || !initialize()) {
            TLog::error(QStringLiteral("Warning: the NDI runtime %1 could not be used.").arg(candidate));
            dlclose(library);
            continue;
        }
        auto runtime = std::make_shared<VendorRuntime>(library, capture, release, send);
        loaded = runtime;
        return runtime;
    }
    // The failure is not remembered; the next call searches again.
    return nullptr;
}
