#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A block of 32-bit float samples as the render callbacks hand it around: a list of
// buffers, each holding one channel (contiguous samples) or several interleaved with
// the buffer's channel count as stride. Channels are numbered across the list's
// buffers in order.
//
// The list does not own the samples. Both structs are plain so that the render thread
// can build them on the stack around memory that a device or a source owns.
struct AudioBuffer {
    std::uint32_t channelCount = 1;
    // Frames the buffer can hold; the channel functions never touch samples past it.
    std::uint32_t frameCapacity = 0;
    float* data = nullptr;
};

struct AudioBufferList {
    AudioBuffer* buffers = nullptr;
    std::size_t bufferCount = 0;
};

// Copies `count` samples of `channel` from `firstFrame` on into `destination`. Samples
// the buffer does not hold (past its capacity) are written as 0, so the destination is
// always fully defined. A channel no buffer holds, or a null data pointer, leaves the
// destination untouched.
void SNQAudioBufferListReadRawSamples(const AudioBufferList* list, float* destination, std::size_t channel,
                                      std::size_t firstFrame, std::size_t count);
// Writes `count` samples into `channel` from frame 0, up to the buffer's capacity.
void SNQAudioBufferListWriteRawSamples(const float* source, AudioBufferList* list, std::size_t channel,
                                       std::size_t count);
// Sets `count` samples of `channel` to 0, up to the buffer's capacity.
void SNQAudioBufferListClearChannel(AudioBufferList* list, std::size_t channel, std::size_t count);

// Memory for a buffer list: one buffer per channel (non-interleaved) or one buffer of
// all channels (interleaved), zeroed. For devices, sources, tests and benchmarks that
// need a list of their own; made off the render thread.
class AudioBufferListStorage {
public:
    AudioBufferListStorage(std::size_t channels, std::size_t frames, bool interleaved = false);
    AudioBufferListStorage(const AudioBufferListStorage&) = delete;
    AudioBufferListStorage& operator=(const AudioBufferListStorage&) = delete;

    AudioBufferList* list() { return &m_list; }
    const AudioBufferList* list() const { return &m_list; }
    std::size_t channels() const { return m_channels; }
    std::size_t frames() const { return m_frames; }
    bool interleaved() const { return m_interleaved; }
    // Sample `frame` of `channel`, whatever the layout.
    float& sample(std::size_t channel, std::size_t frame);
    float sample(std::size_t channel, std::size_t frame) const;

private:
    std::size_t m_channels;
    std::size_t m_frames;
    bool m_interleaved;
    std::vector<float> m_samples;
    std::vector<AudioBuffer> m_buffers;
    AudioBufferList m_list;
};
