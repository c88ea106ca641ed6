#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// One audio frame as the NDI runtime hands it over or takes it to send: planar 32-bit
// float samples, one plane per channel, `channelStrideInBytes` apart. A received frame's
// samples belong to the runtime until the frame is freed; a sent frame's to the sender,
// which may reuse them once the send has returned.
struct OrvNDIAudioFrame {
    static constexpr std::uint32_t planarFloat = 0x70544c46;  // "FLTp"
    static constexpr std::int64_t undefinedTimestamp = INT64_MAX;

    int sampleRate = 0;
    int channels = 0;
    int samplesPerChannel = 0;
    std::int64_t timecode = 0;
    std::uint32_t fourCC = 0;
    const std::uint8_t* data = nullptr;
    int channelStrideInBytes = 0;
    std::int64_t timestamp = 0;
    void* runtimeFrame = nullptr;  // the runtime's own record, for freeing
};

enum class OrvNDIFrameType { None, Video, Audio, Metadata, Error, StatusChange };

// Our layer over the NDI runtime, whose library is looked for when first needed (there
// is no SDK to build against). Tests give a fake runtime with the same interface.
// Captures run on the capture thread; the runtime must allow that.
class OrvNDIRuntime {
public:
    virtual ~OrvNDIRuntime() = default;
    // Waits up to the time-out for a frame of the receiver; fills `frame` for audio.
    virtual OrvNDIFrameType captureAudio(void* receiver, OrvNDIAudioFrame* frame, std::uint32_t timeoutMs) = 0;
    virtual void freeAudio(void* receiver, OrvNDIAudioFrame* frame) = 0;
    // Sends one audio frame on a sender; returns once the samples have been taken.
    virtual void sendAudio(void* sender, const OrvNDIAudioFrame& frame) = 0;

    // The vendor runtime when its library can be loaded (the folder in the environment
    // variables NDI_RUNTIME_DIR_V6 or NDI_RUNTIME_DIR_V5, else the linker's search path),
    // or null: NDI is then unavailable and nothing else changes.
    static std::shared_ptr<OrvNDIRuntime> load();
};

// The receiver of one NDI source, shared by its video input and its audio input. Use is
// counted; the receiver handle comes from whoever connects the source.
class OrvNDIReceiverProxy {
public:
    OrvNDIReceiverProxy(std::shared_ptr<OrvNDIRuntime> runtime, void* receiver, QString sourceName)
        : m_runtime(std::move(runtime)), m_receiver(receiver), m_sourceName(std::move(sourceName))
    {
    }

    const std::shared_ptr<OrvNDIRuntime>& runtime() const { return m_runtime; }
    // Null while not connected.
    void* receiverHandle() const { return m_receiver; }
    void setReceiverHandle(void* receiver) { m_receiver = receiver; }
    const QString& sourceName() const { return m_sourceName; }
    void engage() { ++m_engaged; }
    void disengage() { m_engaged = m_engaged > 0 ? m_engaged - 1 : 0; }
    int engaged() const { return m_engaged; }

private:
    std::shared_ptr<OrvNDIRuntime> m_runtime;
    void* m_receiver;
    QString m_sourceName;
    int m_engaged = 0;
};

// The sender of one NDI output, made by the output's destination. The runtime and the
// handle stay valid for as long as the proxy lives.
class OrvNDISenderProxy {
public:
    OrvNDISenderProxy(std::shared_ptr<OrvNDIRuntime> runtime, void* sender, QString name)
        : m_runtime(std::move(runtime)), m_sender(sender), m_name(std::move(name))
    {
    }

    const std::shared_ptr<OrvNDIRuntime>& runtime() const { return m_runtime; }
    void* senderHandle() const { return m_sender; }
    const QString& name() const { return m_name; }

private:
    std::shared_ptr<OrvNDIRuntime> m_runtime;
    void* m_sender;
    QString m_name;
};
