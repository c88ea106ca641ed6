#pragma once

#include "core/TovraVersion.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class TovraOSCHandler;

// What the remote-control server needs of the application object: the global network
// input and output switches, the overrides object's OSC answers, the application's
// version, its two tool windows, fonts and alerts. The application object implements
// it; the defaults stand for an application with every switch on and no windows.
class TovraServerHost {
public:
    virtual ~TovraServerHost() = default;

    virtual bool networkLocalInputEnabled() const { return true; }
    virtual bool networkExternalInputEnabled() const { return true; }
    virtual bool networkLocalOutputEnabled() const { return true; }
    virtual bool networkExternalOutputEnabled() const { return true; }
    // Answers "/overrides/..."; none when there is no overrides object.
    virtual std::shared_ptr<TovraOSCHandler> overrideOSCHandler() { return nullptr; }

    virtual QString shortVersionString() const { return TovraVersion::currentVersion().versionString(); }
    // Whether the key is in the workspace's OSC method table, for requests that reach no
    // workspace.
    virtual bool isWorkspaceOSCMethodKey(const QString& key) const
    {
        (void)key;
        return false;
    }

    virtual bool overrideWindowVisible() const { return false; }
    virtual void setOverrideWindowVisible(bool visible) { (void)visible; }
    virtual bool timecodeWindowVisible() const { return false; }
    virtual void setTimecodeWindowVisible(bool visible) { (void)visible; }

    virtual QStringList fontNames() const { return {}; }
    // Family name to the list of its style names.
    virtual QVariantMap fontFamiliesAndStyles() const { return {}; }

    // A modal warning; headless runs have none to show and log it instead.
    virtual void displayAlert(const QString& message, const QString& informativeText);
};

// Makes the operating system ask for local-network permission before the OSC services
// start. Linux asks nothing, so this answers granted and sends nothing (no broadcast).
class NetworkPreflight {
public:
    static NetworkPreflight& sharedPreflight();
    void preflight() { m_granted = true; }
    bool networkPermissionGranted() const { return m_granted; }

private:
    NetworkPreflight() = default;
    bool m_granted = false;
};
