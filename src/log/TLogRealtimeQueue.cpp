/*
 * Numbers the slots at construction and takes messages out in position order, each slot's sequence
 * number telling whether it is filled for the position being read.
 */
#include "log/TLogRealtimeQueue.h"

TLogRealtimeQueue::TLogRealtimeQueue(std::size_t capacity)
    : m_mask(capacity - 1), m_slots(std::make_unique<Slot[]>(capacity))
{
    for (std::size_t i = 0; i < capacity; ++i) {
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool TLogRealtimeQueue::pop(Message& out)
{
    std::size_t position = m_dequeue.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = m_slots[position & m_mask];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position + 1);
        if (difference == 0) {
            if (m_dequeue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                out = slot.message;
                // Frees the slot for the push one lap later: with capacity 8, popping position 1
                // stores 1 + 7 + 1 = 9, the number a push at position 9 looks for. The copy has to
                // come first, or that push could overwrite it.
                slot.sequence.store(position + m_mask + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            return false;
        } else {
            position = m_dequeue.load(std::memory_order_relaxed);
        }
    }
}
