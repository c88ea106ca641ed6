#pragma once

#include <QSettings>
#include <QString>

#include <atomic>

// A switch in the user defaults that is asked on every request or message, where making a
// settings object for each read would cost more than the work itself: read from the user
// defaults on first use and kept, stored with the defaults at once, and read again after
// the owner is told that the defaults changed by other means. Safe from any thread.
class OrvKeptUserDefault {
public:
    explicit OrvKeptUserDefault(QString key) : m_key(std::move(key)) {}

    const QString& key() const { return m_key; }

    bool value()
    {
        int kept = m_kept.load(std::memory_order_acquire);
        if (kept == unknown) {
            kept = QSettings().value(m_key, false).toBool() ? 1 : 0;
            // A set in the meantime wins over what was read before it.
            int expected = unknown;
            if (!m_kept.compare_exchange_strong(expected, kept, std::memory_order_acq_rel)) {
                kept = expected;
            }
        }
        return kept == 1;
    }

    void set(bool on)
    {
        QSettings().setValue(m_key, on);
        m_kept.store(on ? 1 : 0, std::memory_order_release);
    }

    void refresh() { m_kept.store(unknown, std::memory_order_release); }

private:
    static constexpr int unknown = -1;
    const QString m_key;
    std::atomic<int> m_kept{unknown};
};
