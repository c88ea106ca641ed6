/*
 * Asks two D-Bus services to hold off sleep and display blanking, and gives those holds back. The
 * sleep hold is a file descriptor kept in m_inhibitorLock; the display hold is a cookie, which
 * preventDisplaySleep files under an identifier of its own and allowDisplaySleep looks up again.
 * Both requests connect their bus if needed, make a blocking call and check the reply; on failure
 * they log the text from why() and return false or 0.
 */
#include "app/TovraDesktopSystemSettings.h"

#include "log/TLog.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString applicationName = QStringLiteral("Tovra");

// Builds the reason for a log line. Without a connection there is no reply to read, so the bus's
// own error is used; otherwise the result has the form "name: message".
QString why(const QDBusConnection& bus, const QDBusMessage& reply)
{
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        return error.isEmpty() ? QStringLiteral("no bus") : error;
    }
    return reply.errorName().isEmpty() ? reply.errorMessage() : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

}  // namespace

// Empty factories are replaced here, so sessionBus() and systemBus() can call theirs unchecked.
TovraDesktopSystemSettings::TovraDesktopSystemSettings(BusFactory sessionBus, BusFactory systemBus)
    : m_sessionFactory(sessionBus ? std::move(sessionBus) : BusFactory([] { return QDBusConnection::sessionBus(); })),
      m_systemFactory(systemBus ? std::move(systemBus) : BusFactory([] { return QDBusConnection::systemBus(); }))
{
}

TovraDesktopSystemSettings::~TovraDesktopSystemSettings()
{
    // The inhibitor lock ends with its descriptor; the screen saver forgets a client's
    // inhibitions when it leaves the bus.
    endActivity();
}

// The connection object is kept even if it failed to connect, so the factory runs once and callers
// must test isConnected().
QDBusConnection& TovraDesktopSystemSettings::sessionBus()
{
    if (!m_sessionBus) {
        m_sessionBus = m_sessionFactory();
    }
    return *m_sessionBus;
}

QDBusConnection& TovraDesktopSystemSettings::systemBus()
{
    if (!m_systemBus) {
        m_systemBus = m_systemFactory();
    }
    return *m_systemBus;
}

bool TovraDesktopSystemSettings::beginActivity(const QString& reason)
{
    // Holds are not counted: a second begin keeps the same lock, and one endActivity() ends it.
    if (m_inhibitorLock) {
        return true;
    }
    QDBusConnection& bus = systemBus();
    QDBusMessage reply;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Interface, QStringLiteral("Inhibit"));
        // Inhibit takes what, who, why and mode in this order. "block" forbids sleep while the
        // lock is held, where logind's "delay" would only postpone it.
        call << QStringLiteral("sleep:idle") << applicationName << reason << QStringLiteral("block");
        reply = bus.call(call, QDBus::Block, callTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusUnixFileDescriptor lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
            if (lock.isValid()) {
                // The member's copy keeps the descriptor open after the reply is gone.
                m_inhibitorLock = lock;
                return true;
            }
        }
    }
    TLog::log(QStringLiteral("The system's sleep inhibitor (%1) is not available: %2").arg(login1Service, why(bus, reply)));
    return false;
}

void TovraDesktopSystemSettings::endActivity()
{
    // Closing our copy of the descriptor releases the lock.
    m_inhibitorLock.reset();
}

std::uint32_t TovraDesktopSystemSettings::preventDisplaySleep(const QString& name)
{
    QDBusConnection& bus = sessionBus();
    QDBusMessage reply;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("Inhibit"));
        call << applicationName << name;
        reply = bus.call(call, QDBus::Block, callTimeoutMs);
        const QDBusReply<uint> cookie(reply);
        if (cookie.isValid()) {
            std::uint32_t identifier = m_nextIdentifier++;
            // 0 is the failure result, so it is skipped when the counter wraps: after 4294967295
            // comes 0, and 1 is handed out instead.
            if (identifier == 0) {
                identifier = m_nextIdentifier++;
            }
            m_screenSaverCookies.insert(identifier, cookie.value());
            return identifier;
        }
    }
    TLog::log(QStringLiteral("The desktop's screen saver inhibitor (%1) is not available: %2").arg(screenSaverService, why(bus, reply)));
    return 0;
}

bool TovraDesktopSystemSettings::allowDisplaySleep(std::uint32_t identifier)
{
    const auto found = m_screenSaverCookies.constFind(identifier);
    if (found == m_screenSaverCookies.cend()) {
        return false;
    }
    const std::uint32_t cookie = found.value();
    // Forgotten before the call, so an identifier works once, even if the service then refuses.
    // The cookie is copied first because erasing invalidates the iterator.
    m_screenSaverCookies.erase(found);
    QDBusConnection& bus = sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        TLog::log(QStringLiteral("The desktop's screen saver did not lift its inhibition: %1").arg(why(bus, reply)));
        return false;
    }
    return true;
}
