#include "core/OrvNotificationCenter.h"

#include "core/OrvMainThread.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

struct OrvNotificationCenter::Table {
    struct Entry {
        std::uint64_t token;
        QString name;
        const void* object;
        std::shared_ptr<Handler> handler;
    };
    QMutex mutex;
    std::vector<Entry> entries;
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
    m_table->entries.push_back({token, name, object, std::make_shared<Handler>(std::move(handler))});
    return OrvNotificationObserver(this, token);
}

void OrvNotificationCenter::removeObserver(std::uint64_t token)
{
    QMutexLocker lock(&m_table->mutex);
    std::erase_if(m_table->entries, [token](const Table::Entry& entry) { return entry.token == token; });
}

void OrvNotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(OrvNotification{name, object, userInfo});
}

void OrvNotificationCenter::post(const OrvNotification& notification)
{
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> matching;
    {
        QMutexLocker lock(&m_table->mutex);
        for (const Table::Entry& entry : m_table->entries) {
            if ((entry.name.isEmpty() || entry.name == notification.name) && (entry.object == nullptr || entry.object == notification.object)) {
                matching.emplace_back(entry.token, entry.handler);
            }
        }
    }
    for (const auto& [token, handler] : matching) {
        // An observer removed by an earlier one during this post is not called.
        bool stillObserving = false;
        {
            QMutexLocker lock(&m_table->mutex);
            for (const Table::Entry& entry : m_table->entries) {
                if (entry.token == token) {
                    stillObserving = true;
                    break;
                }
            }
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
