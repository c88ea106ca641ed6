#pragma once

#include <QString>

// The owner of a workspace's state controller (the workspace window controller): it
// names the workspace whose collections the controller keeps, and says whether this
// machine serves the workspace to collaborators or mirrors it from one.
class StateContainer {
public:
    virtual ~StateContainer() = default;
    // No collection is created or handed out while this is empty.
    virtual QString uniqueID() const = 0;
    virtual QString name() const = 0;
    virtual bool isStateServer() const = 0;
};
