#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A bounded queue of fixed-size log messages for real-time threads: every slot is made
// up front, a push is a few atomic operations on a slot of its own and never waits, and
// when the queue is full the push fails instead. Any number of threads may push; one
// thread (the logging thread) pops. The slots are sequenced as in D. Vyukov's bounded
// queue.
class TLogRealtimeQueue {
public:
    static constexpr std::size_t textCapacity = 240;

    struct Message {
        std::int64_t epochNanoseconds = 0;
        int level = 0;
        char text[textCapacity] = {};
    };

    // capacity: a power of two.
    explicit TLogRealtimeQueue(std::size_t capacity);

    // Fills a free slot through fill(Message&) and publishes it; false when full.
    template <typename Fill>
    bool push(Fill&& fill);
    // Copies the oldest message out; false when the queue is empty.
    bool pop(Message& out);

    std::size_t capacity() const { return m_mask + 1; }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        Message message;
    };

    std::size_t m_mask;
    std::unique_ptr<Slot[]> m_slots;
    alignas(64) std::atomic<std::size_t> m_enqueue{0};
    alignas(64) std::atomic<std::size_t> m_dequeue{0};
};

template <typename Fill>
bool TLogRealtimeQueue::push(Fill&& fill)
{
    std::size_t position = m_enqueue.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = m_slots[position & m_mask];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                fill(slot.message);
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            return false;
        } else {
            position = m_enqueue.load(std::memory_order_relaxed);
        }
    }
}
