#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A named notification: its name, the object it is about (compared by identity only),
// and extra information.
struct OrvNotification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

class OrvNotificationCenter;

// Keeps one observation alive; destroying it (or calling reset()) removes the observer.
class OrvNotificationObserver {
public:
    OrvNotificationObserver() = default;
    OrvNotificationObserver(OrvNotificationCenter* center, std::uint64_t token) : m_center(center), m_token(token) {}
    OrvNotificationObserver(OrvNotificationObserver&& other) noexcept;
    OrvNotificationObserver& operator=(OrvNotificationObserver&& other) noexcept;
    OrvNotificationObserver(const OrvNotificationObserver&) = delete;
    OrvNotificationObserver& operator=(const OrvNotificationObserver&) = delete;
    ~OrvNotificationObserver() { reset(); }

    void reset();
    bool isActive() const { return m_center != nullptr; }

private:
    OrvNotificationCenter* m_center = nullptr;
    std::uint64_t m_token = 0;
};

// Named notifications between components that do not know each other. Observers are
// called synchronously on the thread that posts, in the order they were added; an
// observer may add or remove observers (itself too) while it is called.
class OrvNotificationCenter {
public:
    static OrvNotificationCenter& defaultCenter();

    using Handler = std::function<void(const OrvNotification&)>;

    // Observes notifications of the name (every name when empty) about the object (any
    // object when null).
    [[nodiscard]] OrvNotificationObserver addObserver(const QString& name, const void* object, Handler handler);

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const OrvNotification& notification);
    // Posts on the main thread's event loop, for workers that report to the model.
    void postOnMainThread(const OrvNotification& notification);

    OrvNotificationCenter();
    ~OrvNotificationCenter();
    OrvNotificationCenter(const OrvNotificationCenter&) = delete;
    OrvNotificationCenter& operator=(const OrvNotificationCenter&) = delete;

private:
    friend class OrvNotificationObserver;
    void removeObserver(std::uint64_t token);

    struct Table;
    void deliver(const std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>>& matching, const OrvNotification& notification);
    std::unique_ptr<Table> m_table;
};
