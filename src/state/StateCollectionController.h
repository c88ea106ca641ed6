#pragma once

#include "state/StateSource.h"

#include <QString>

// What a collection asks of the state controller that owns it: the live object with a
// unique ID (to leave an object's transient keys out of an archive made without
// transient state). The collection calls it while holding its proxy lock, so an
// implementation must not wait for a lock that is held while that collection's proxy
// lock is taken.
class StateCollectionController {
public:
    virtual ~StateCollectionController() = default;
    // The registered object with that ID, or null.
    virtual StateSourcePtr objectForUniqueID(const QString& uniqueID) = 0;
};
