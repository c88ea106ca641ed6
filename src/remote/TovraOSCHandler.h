#pragma once

#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class StateSource;
class TovraOSCActor;
using TovraOSCActorPtr = std::shared_ptr<TovraOSCActor>;

// An object that answers OSC requests: cues, cue lists, workspaces, settings panes,
// patches, the remote-control server itself. The dispatch (TovraOSCActor) looks the
// request's key up in oscMethods(), checks type, access and internal-query rules, groups
// undo, and only then calls the get, set or action here: handlers never check access.
//
// Every answering object is owned by a shared pointer, since its actors hold it while
// the server answers. Main thread only.
class TovraOSCHandler {
public:
    virtual ~TovraOSCHandler() = default;

    // The class's table: each class keeps a static one made from its base's (see
    // TovraOSCMethod) and returns it here.
    virtual const TovraOSCMethodTable& oscMethods() const = 0;

    // Rewrites alternative forms of a request into the canonical one before the lookup
    // (a deprecated key to its current spelling after populateDeprecated(), a value
    // moved between address and arguments). The default changes nothing.
    virtual TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) { return params; }

    // The actors for a descriptor of this handler's table. The default makes one actor
    // with this handler (self) as target. A namespace standing for sub-objects advances
    // params' keyIndex past what it consumed and returns the concatenated
    // TovraOSCActor::oscActorsFromTarget() of each sub-object. Empty: nothing matched.
    virtual QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                       const std::shared_ptr<TovraOSCHandler>& self);

    // A get: a value the reply can carry (string, number, bool, list, map) or a status
    // marker; invalid for failure ("error").
    virtual QVariant oscValueForActor(const TovraOSCActor& actor);
    // A set, reading the effective method, the change type and the arguments (refuse
    // with false when numericArgAtIndex() and friends give none); true on success.
    virtual bool setOscValueForActor(const TovraOSCActor& actor);
    // An action: usually a status marker; invalid for failure.
    virtual QVariant performOscActionForActor(const TovraOSCActor& actor);

    // Whether this handler's undo collection groups undo steps by event when nobody has
    // switched that off.
    virtual bool defaultUndoGroupsByEvent() const { return true; }
    // The state collection remote sets and actions are grouped in for undo; a null text
    // disables undo grouping.
    virtual QString oscUndoCollectionName() const { return QString(); }
    // The object whose state holds the methods' transitional keys (a cue answers itself);
    // null when there is none. Not owned.
    virtual StateSource* oscTransitionalStateSource() { return nullptr; }
};

using TovraOSCHandlerPtr = std::shared_ptr<TovraOSCHandler>;
