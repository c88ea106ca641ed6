#pragma once

#include "app/WorkspaceFileFormat.h"
#include "app/WorkspaceHost.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

using TovraExceptionPtr = std::shared_ptr<const WorkspaceException>;

// What the application object asks of the services around it that live in other
// subsystems: the remote-control server, collaboration, the launcher window, the crash
// reporter, the updater and the video outputs. Every call has a body that does what a
// machine without those services needs (nothing, or "no such thing"), so the headless
// runner works before they exist and tests override only what they watch.
class TovraLaunchServices {
public:
    virtual ~TovraLaunchServices() = default;

    // The local-network permission probe and the server's listeners, in this order.
    virtual void preflightNetwork() {}
    virtual void initializeOSC() {}
    virtual void initializeMIDI() {}
    virtual void initializeSerial() {}
    // The collaboration server announces this user name and listens.
    virtual void startCollaboration(const QString& userName) { (void)userName; }

    // A modal alert; the index of the button chosen. Without windows, the last button.
    virtual int runAlert(const OrvAlertRequest& request) { return static_cast<int>(request.buttons.size()) - 1; }
    virtual void showLauncher() {}
    virtual void refreshLauncher() {}
    virtual void preloadHeavyResources() {}
    // The first-run window with the licence agreement.
    virtual void presentWelcomeWindow() {}

    // Crash reports newer than the last check, without moving the check date.
    virtual bool checkForCrashWithoutUpdatingCheckDate() { return false; }
    virtual void reportIfCrash() {}
    virtual void reportExceptions(const QList<TovraExceptionPtr>& exceptions) { (void)exceptions; }

    virtual void startUpdater() {}
    virtual void probeForAvailableSoftwareUpdate() {}

    // Stops every video output, including those that keep rendering.
    virtual void forceStopAllVideoOutputs() {}
    // Seconds since any video output last rendered; without video, forever.
    virtual double secondsSinceLastVideoRender() const { return std::numeric_limits<double>::infinity(); }
};

// Runs work later on the main thread. Tests give one they advance by hand.
class TovraScheduler {
public:
    virtual ~TovraScheduler() = default;
    virtual void after(double seconds, std::function<void()> work);
};

// The desktop's power and session services that show mode holds on to. The defaults
// stand for a machine without them: every hold is refused (and so logged), nothing is
// pretended.
class TovraSystemSettings {
public:
    virtual ~TovraSystemSettings() = default;
    // A user-initiated, latency-critical activity; false when it cannot be held.
    virtual bool beginActivity(const QString& reason) { (void)reason; return false; }
    virtual void endActivity() {}
    // Keeps the display awake; the identifier of the hold, 0 when refused.
    virtual std::uint32_t preventDisplaySleep(const QString& name) { (void)name; return 0; }
    virtual bool allowDisplaySleep(std::uint32_t identifier) { (void)identifier; return true; }
    // The presentation option bits (hide-disabling 0x100, process-switching-disabling
    // 0x20, Dock auto-hide 0x1, full screen 0x400); false when refused.
    virtual unsigned presentationOptions() const { return m_options; }
    virtual bool setPresentationOptions(unsigned options) { m_options = options; return true; }

private:
    unsigned m_options = 0;
};
