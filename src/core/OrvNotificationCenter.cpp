#include "core/OrvNotificationCenter.h"

#include "core/OrvMainThread.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

// Observers are kept in buckets by name and object, so a post looks only at those that
// can match (a show has an observer or more per cue; scanning them all made every
// notification cost as much as the workspace is large).
struct OrvNotificationCenter::Table {
    struct Key {
        QString name;
        const void* object;
        bool operator==(const Key& other) const { return object == other.object && name == other.name; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return qHash(key.name) ^ std::hash<const void*>{}(key.object); }
    };
    using Bucket = std::map<std::uint64_t, std::shared_ptr<Handler>>;
    QMutex mutex;
    std::unordered_map<Key, Bucket, KeyHash> buckets;
    std::unordered_map<std::uint64_t, Key> keys;
    std::uint64_t nextToken = 1;
};

OrvNotificationObserver::OrvNotificationObserver(OrvNotificationObserver&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr)), m_token(std::exchange(other.m_token, 0))
{
}

OrvNotificationObserver& OrvNotificationObserver::operator=(OrvNotificationObserver&& other) noexcept
{
    if (this != &other) {
        reset();
        m_center = std::exchange(other.m_center, nullptr);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

void OrvNotificationObserver::reset()
{
    if (m_center != nullptr) {
        m_center->removeObserver(m_token);
        m_center = nullptr;
    }
}

OrvNotificationCenter::OrvNotificationCenter() : m_table(std::make_unique<Table>()) {}
OrvNotificationCenter::~OrvNotificationCenter() = default;

OrvNotificationCenter& OrvNotificationCenter::defaultCenter()
{
    static OrvNotificationCenter center;
    return center;
}

OrvNotificationObserver OrvNotificationCenter::addObserver(const QString& name, const void* object, Handler handler)
{
    QMutexLocker lock(&m_table->mutex);
    const std::uint64_t token = m_table->nextToken++;
    Table::Key key{name, object};
    m_table->buckets[key].emplace(token, std::make_shared<Handler>(std::move(handler)));
    m_table->keys.emplace(token, std::move(key));
    return OrvNotificationObserver(this, token);
}

void OrvNotificationCenter::removeObserver(std::uint64_t token)
{
    QMutexLocker lock(&m_table->mutex);
    const auto found = m_table->keys.find(token);
    if (found == m_table->keys.end()) {
        return;
    }
    const auto bucket = m_table->buckets.find(found->second);
    if (bucket != m_table->buckets.end()) {
        bucket->second.erase(token);
        if (bucket->second.empty()) {
            m_table->buckets.erase(bucket);
        }
    }
    m_table->keys.erase(found);
}

void OrvNotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(OrvNotification{name, object, userInfo});
}

void OrvNotificationCenter::post(const OrvNotification& notification)
{
    // Called in the order they were added, which is the order of their tokens.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> matching;
    int bucketsFound = 0;
    {
        QMutexLocker lock(&m_table->mutex);
        const QString anyName;
        const Table::Key candidates[] = {{notification.name, notification.object},
                                         {notification.name, nullptr},
                                         {anyName, notification.object},
                                         {anyName, nullptr}};
        // With no object or no name two of these are the same bucket: each observer
        // is kept once.
        for (const Table::Key& key : candidates) {
            if (const auto bucket = m_table->buckets.find(key); bucket != m_table->buckets.end()) {
                matching.insert(matching.end(), bucket->second.begin(), bucket->second.end());
                ++bucketsFound;
            }
        }
    }
    if (bucketsFound > 1) {
        std::sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        matching.erase(std::unique(matching.begin(), matching.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                       matching.end());
    }
    for (const auto& [token, handler] : matching) {
        // An observer removed by an earlier one during this post is not called.
        bool stillObserving = false;
        {
            QMutexLocker lock(&m_table->mutex);
            stillObserving = m_table->keys.contains(token);
        }
        if (stillObserving) {
            (*handler)(notification);
        }
    }
}

void OrvNotificationCenter::postOnMainThread(const OrvNotification& notification)
{
    OrvMainThread::post([this, notification] { post(notification); });
}
