#pragma once

#include "app/TovraServices.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QHash>

#include <functional>
#include <optional>

// Show mode on a Linux desktop: the activity is an inhibitor lock on sleep and idle from
// logind (org.freedesktop.login1, system bus), held for as long as its descriptor is
// open; keeping the display awake is an inhibition of the desktop's screen saver
// (org.freedesktop.ScreenSaver, session bus). Where a bus or a service is not there, the
// hold is refused with a log line saying why, and the show goes on. The presentation
// options stay those of the base class: the desktop has no such switches to set.
// Main thread only; each call waits at most callTimeoutMs for its answer.
class TovraDesktopSystemSettings : public TovraSystemSettings {
public:
    static constexpr int callTimeoutMs = 1000;
    using BusFactory = std::function<QDBusConnection()>;

    // The buses are connected on first use, so a launch that never enters show mode
    // never touches D-Bus. None: the process's session and system bus.
    explicit TovraDesktopSystemSettings(BusFactory sessionBus = {}, BusFactory systemBus = {});
    ~TovraDesktopSystemSettings() override;
    TovraDesktopSystemSettings(const TovraDesktopSystemSettings&) = delete;
    TovraDesktopSystemSettings& operator=(const TovraDesktopSystemSettings&) = delete;

    bool beginActivity(const QString& reason) override;
    void endActivity() override;
    std::uint32_t preventDisplaySleep(const QString& name) override;
    bool allowDisplaySleep(std::uint32_t identifier) override;

    bool holdsInhibitorLock() const { return m_inhibitorLock.has_value(); }

private:
    QDBusConnection& sessionBus();
    QDBusConnection& systemBus();

    BusFactory m_sessionFactory;
    BusFactory m_systemFactory;
    std::optional<QDBusConnection> m_sessionBus;
    std::optional<QDBusConnection> m_systemBus;
    std::optional<QDBusUnixFileDescriptor> m_inhibitorLock;
    // Our identifiers (never 0) for the screen saver's cookies, which may be 0.
    QHash<std::uint32_t, std::uint32_t> m_screenSaverCookies;
    std::uint32_t m_nextIdentifier = 1;
};
