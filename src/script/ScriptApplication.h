#pragma once

#include <QList>

class Workspace;

// What scripts reach of the application: its open workspaces. The application object
// implements it; the workspaces are its own and outlive every script run.
class ScriptApplication {
public:
    virtual ~ScriptApplication() = default;
    virtual QList<Workspace*> workspaces() const = 0;
    // The workspace in front; the default is the first one.
    virtual Workspace* frontWorkspace() const
    {
        const QList<Workspace*> all = workspaces();
        return all.isEmpty() ? nullptr : all.first();
    }
};
