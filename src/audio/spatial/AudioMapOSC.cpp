// The audio map's remote interface as cues reach it below "audioMap": the map's summary,
// its unique ID, its objects, and each object through a proxy that the map owns.

#include "audio/spatial/AudioMap.h"

#include "core/OrvGeometry.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCResult.h"

namespace {
using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;
}  // namespace

// Built once, on the first call. The entry with the empty key stands for the map itself and
// answers its summary; the two namespaces lead to single objects, by name pattern or by ID, and
// are resolved in oscActorsForMethod.
const TovraOSCMethodTable& AudioMap::classOscMethods()
{
    static const TovraOSCMethodTable table(nullptr, {
                                                        M::methodWithKey(QString(QLatin1String("")), Type::ReadOnly, Access::View),
                                                        M::methodWithKey(QStringLiteral("uniqueID"), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                                                        M::methodWithKey(QStringLiteral("objects"), Type::ReadOnly, Access::View),
                                                        M::namespaceWithTargetSelector(QStringLiteral("object"), QStringLiteral("{namePattern}")),
                                                        M::namespaceWithTargetSelector(QStringLiteral("objectID"), QStringLiteral("{id}")),
                                                    });
    return table;
}

// Reads through the virtual accessors, so a subclass's values are the ones reported. An override
// of audioObjects() may answer null, which becomes an empty list.
QVariantMap AudioMap::dictionaryForOSC() const
{
    const AudioObjectCollectionPtr objects = audioObjects();
    return {{QStringLiteral("uniqueID"), uniqueID()},
            {QStringLiteral("name"), name()},
            {QStringLiteral("objects"), objects ? objects->audioObjectsForOSC() : QVariantList()}};
}

QList<TovraOSCActorPtr> AudioMap::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                     const std::shared_ptr<TovraOSCHandler>& self)
{
    // Only namespaces lead to object proxies. The test of self matters because the owner pointer
    // below shares self's ownership while pointing at this map: with another handler as self, it
    // would keep the wrong object alive.
    if (method == nullptr || method->type() != Type::Namespace || self.get() != static_cast<TovraOSCHandler*>(this)) {
        return TovraOSCHandler::oscActorsForMethod(method, params, self);
    }
    // Aliasing constructor: no second reference count is created, and the map lives as long as a
    // proxy holds its owner.
    const AudioObjectOscProxyDelegatePtr owner(self, static_cast<AudioObjectOscProxyDelegate*>(this));
    const AudioObjectCollectionPtr objects = audioObjects();
    // The lambdas capture the local pointer by reference, so they may be called only during this
    // method.
    const AudioObjectProxyLookups lookups{
        .matching = [&objects](const QString& pattern) { return objects ? objects->objectsWithNamesMatchingOSCPattern(pattern) : QList<OrvAudioObjectPtr>(); },
        .withID = [&objects](const QString& id) { return objects ? objects->audioObjectWithUniqueID(id) : nullptr; },
    };
    // Keeps the parameters as they arrived, so the base class gets them unaltered whatever the
    // proxy lookup does to its own.
    TovraOSCMethodParams original = params;
    // An empty list still counts as an answer and is returned; only a missing one falls through to
    // the base class.
    if (std::optional<QList<TovraOSCActorPtr>> actors = audioObjectProxyActors(method->key(), params, owner, lookups)) {
        return *actors;
    }
    return TovraOSCHandler::oscActorsForMethod(method, original, self);
}

QVariant AudioMap::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() ? actor.method()->key() : QString();
    // A missing method also gives an empty key, so the method is tested again: only a real empty
    // key gets the summary, while no method ends in the error below.
    if (key.isEmpty() && actor.method()) {
        return dictionaryForOSC();
    }
    if (key == QStringLiteral("uniqueID")) {
        return uniqueID();
    }
    if (key == QStringLiteral("objects")) {
        const AudioObjectCollectionPtr objects = audioObjects();
        return objects ? objects->audioObjectsForOSC() : QVariantList();
    }
    return kTovraOSCReplyStatusError;
}

// Nothing can be set on the map itself, as its table holds only read-only methods and namespaces.
bool AudioMap::setOscValueForActor(const TovraOSCActor&) { return false; }

QVariant AudioMap::performOscActionForActor(const TovraOSCActor&) { return kTovraOSCReplyStatusError; }

// --- Owner of the object proxies ----------------------------------------------------------------

std::shared_ptr<AudioMapSettings> AudioMap::mapSettingsForOscProxy(const AudioObjectOscProxy&) const { return mapSettings(); }

std::uint32_t AudioMap::outputChannelCountForOscProxy(const AudioObjectOscProxy&) const { return 128; }

OrvAudioObjectPtr AudioMap::audioObjectForOscProxy(const AudioObjectOscProxy&, const QString& uniqueID) const
{
    const AudioObjectCollectionPtr objects = audioObjects();
    return objects ? objects->audioObjectWithUniqueID(uniqueID) : nullptr;
}

// Compares with the names of all objects, the object's own included. With objects "Left" and
// "Right", "Centre" is accepted for either and "Right" is refused for both. An ID the map does not
// know is not restricted.
bool AudioMap::oscProxyShouldSetName(const AudioObjectOscProxy&, const QString& name, const QString& uniqueID)
{
    const AudioObjectCollectionPtr objects = audioObjects();
    if (!objects || !objects->audioObjectWithUniqueID(uniqueID)) {
        return true;
    }
    return !objects->namesForAllObjects().contains(name);
}

bool AudioMap::oscProxyReplaceAudioObject(const AudioObjectOscProxy&, const OrvAudioObjectPtr& object, const QString& key)
{
    const AudioObjectCollectionPtr objects = audioObjects();
    // Replaces only an object already on the map; an unknown ID never adds one.
    if (!object || !objects || !objects->audioObjectWithUniqueID(object->uniqueID())) {
        return false;
    }
    // The edit goes into a copy because setAudioObjects compares the new collection with the
    // stored one. Changing the stored one in place would make both the same pointer, and it would
    // return early without resetting a state.
    const AudioObjectCollectionPtr copy = objects->copy();
    copy->replaceAudioObjectWithObject(object);
    // A key of "position" gives the description "update map object position"; an empty key gives
    // an empty description.
    return setAudioObjects(copy, key.isEmpty() ? QString() : QStringLiteral("update map object %1").arg(key));
}

QPointF AudioMap::oscProxyLivePosition(const AudioObjectOscProxy&, const QString& uniqueID) const
{
    // Reads the live state, not the stored object, so the answer can differ from the position in
    // the collection. Without a state the invalid point is returned.
    const AudioObjectActiveStatePtr state = uniqueID.isEmpty() ? nullptr : audioObjectStates().value(uniqueID);
    return state ? state->position() : OrvInvalidPoint;
}

void AudioMap::oscProxySetLivePosition(const AudioObjectOscProxy&, QPointF position, const QString& uniqueID)
{
    setLivePosition(position, uniqueID);
}

double AudioMap::oscProxyLiveSpread(const AudioObjectOscProxy&, const QString& uniqueID) const
{
    const AudioObjectActiveStatePtr state = uniqueID.isEmpty() ? nullptr : audioObjectStates().value(uniqueID);
    // A negative spread tells the caller that the object has no live state.
    return state ? state->spread() : -1.0;
}

void AudioMap::oscProxySetLiveSpread(const AudioObjectOscProxy&, double spread, const QString& uniqueID) { setLiveSpread(spread, uniqueID); }

// Writes to the state shared with the map's table, so the change takes effect without storing the
// table again; the object in the collection is left alone. An ID without a state is ignored.
void AudioMap::setLivePosition(QPointF position, const QString& uniqueID)
{
    if (const AudioObjectActiveStatePtr state = audioObjectStates().value(uniqueID)) {
        // The parameter hides the method of the same name, so this-> is needed to pass the map's
        // ID rather than the object's.
        state->setLivePosition(position, this->uniqueID());
    }
}

void AudioMap::setLiveSpread(double spread, const QString& uniqueID)
{
    // The table copy holds the state alive during the call, even if a reset drops it meanwhile.
    if (const AudioObjectActiveStatePtr state = audioObjectStates().value(uniqueID)) {
        state->setLiveSpread(spread, this->uniqueID());
    }
}
