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
    // A bucket's name is hashed once, when it is made; a post hashes its name once and
    // looks the buckets up through views, copying no text.
    struct Key {
        QString name;
        const void* object;
        std::size_t nameHash;
    };
    struct KeyView {
        QStringView name;
        const void* object;
        std::size_t nameHash;
    };
    struct KeyHash {
        using is_transparent = void;
        static std::size_t combine(std::size_t nameHash, const void* object) { return nameHash ^ std::hash<const void*>{}(object); }
        std::size_t operator()(const Key& key) const { return combine(key.nameHash, key.object); }
        std::size_t operator()(const KeyView& key) const { return combine(key.nameHash, key.object); }
    };
    struct KeyEqual {
        using is_transparent = void;
        static bool same(QStringView a, const void* objectA, QStringView b, const void* objectB) { return objectA == objectB && a == b; }
        bool operator()(const Key& a, const Key& b) const { return same(a.name, a.object, b.name, b.object); }
        bool operator()(const KeyView& a, const Key& b) const { return same(a.name, a.object, b.name, b.object); }
        bool operator()(const Key& a, const KeyView& b) const { return same(a.name, a.object, b.name, b.object); }
    };
    using Bucket = std::map<std::uint64_t, std::shared_ptr<Handler>>;
    using Matching = std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>>;

    // The observers a post of the name about the object reaches, in the order they were
    // added. Called with the mutex held.
    Matching matching(QStringView name, const void* object) const
    {
        Matching found;
        if (buckets.empty()) {
            return found;
        }
        const std::size_t nameHash = qHash(name);
        const std::size_t anyHash = qHash(QStringView());
        const KeyView candidates[] = {{name, object, nameHash}, {name, nullptr, nameHash}, {QStringView(), object, anyHash}, {QStringView(), nullptr, anyHash}};
        int bucketsFound = 0;
        // With no object or no name two of these are the same bucket: each observer is
        // kept once.
        for (const KeyView& key : candidates) {
            if (const auto bucket = buckets.find(key); bucket != buckets.end()) {
                found.insert(found.end(), bucket->second.begin(), bucket->second.end());
                ++bucketsFound;
            }
        }
        if (bucketsFound > 1) {
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), found.end());
        }
        return found;
    }

    QMutex mutex;
    std::unordered_map<Key, Bucket, KeyHash, KeyEqual> buckets;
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
    Table::Key key{name, object, qHash(QStringView(name))};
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
    Table::Matching matching;
    {
        QMutexLocker lock(&m_table->mutex);
        matching = m_table->matching(name, object);
    }
    // Most posts reach nobody: the notification is made only for those that reach someone.
    if (!matching.empty()) {
        deliver(matching, OrvNotification{name, object, userInfo});
    }
}

void OrvNotificationCenter::post(const OrvNotification& notification)
{
    Table::Matching matching;
    {
        QMutexLocker lock(&m_table->mutex);
        matching = m_table->matching(notification.name, notification.object);
    }
    deliver(matching, notification);
}

void OrvNotificationCenter::deliver(const Table::Matching& matching, const OrvNotification& notification)
{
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
