#pragma once

#include "audio/spatial/OrvAudioObject.h"
#include "remote/TovraOSCHandler.h"

#include <QPointF>

#include <functional>
#include <memory>
#include <mutex>

class AudioMapSettings;
class AudioObjectOscProxy;

// What a proxy asks of the owner of its object (an audio or mic cue, an audio map):
// finding the object, checking a new name, storing an edited copy, and the live position
// and spread. The proxy holds its owner weakly.
class AudioObjectOscProxyDelegate {
public:
    virtual ~AudioObjectOscProxyDelegate() = default;
    // The owner's answers the dispatch reads through the proxy: where undo is grouped and
    // whose state holds the transitional keys ("audioObjects").
    virtual QString undoCollectionNameForOscProxy() const = 0;
    virtual bool defaultUndoGroupsByEventForOscProxy() const = 0;
    virtual StateSource* transitionalStateSourceForOscProxy() = 0;
    virtual std::shared_ptr<AudioMapSettings> mapSettingsForOscProxy(const AudioObjectOscProxy& proxy) const = 0;
    // The highest output channel that patterns below the object are matched against.
    virtual std::uint32_t outputChannelCountForOscProxy(const AudioObjectOscProxy& proxy) const = 0;
    virtual OrvAudioObjectPtr audioObjectForOscProxy(const AudioObjectOscProxy& proxy, const QString& uniqueID) const = 0;
    virtual bool oscProxyShouldSetName(const AudioObjectOscProxy& proxy, const QString& name, const QString& uniqueID) = 0;
    // Stores the edited copy in place of the object with its unique ID; the key ("name",
    // "color") names the change for undo, empty for changes committed as transitional state.
    virtual bool oscProxyReplaceAudioObject(const AudioObjectOscProxy& proxy, const OrvAudioObjectPtr& object, const QString& key) = 0;
    // OrvInvalidPoint and a negative spread when the owner has no live state for the ID.
    virtual QPointF oscProxyLivePosition(const AudioObjectOscProxy& proxy, const QString& uniqueID) const = 0;
    virtual void oscProxySetLivePosition(const AudioObjectOscProxy& proxy, QPointF position, const QString& uniqueID) = 0;
    virtual double oscProxyLiveSpread(const AudioObjectOscProxy& proxy, const QString& uniqueID) const = 0;
    virtual void oscProxySetLiveSpread(const AudioObjectOscProxy& proxy, double spread, const QString& uniqueID) = 0;
};
using AudioObjectOscProxyDelegatePtr = std::shared_ptr<AudioObjectOscProxyDelegate>;

// The remote interface of one audio object for the span of one request: it keeps only the
// object's unique ID and looks the object up again through its owner at every call, so an
// object deleted meanwhile answers an error. Sets work on a copy that the owner stores.
class AudioObjectOscProxy : public TovraOSCHandler {
public:
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    bool defaultUndoGroupsByEvent() const override;
    QString oscUndoCollectionName() const override;
    StateSource* oscTransitionalStateSource() override;

    QString objectID() const;
    void setObjectID(const QString& uniqueID);
    AudioObjectOscProxyDelegatePtr delegate() const { return m_delegate.lock(); }
    void setDelegate(const AudioObjectOscProxyDelegatePtr& delegate) { m_delegate = delegate; }
    // Null without an ID, an owner, or an object of that ID.
    OrvAudioObjectPtr audioObject() const;

protected:
    QVariant oscValueForActor(const TovraOSCActor& actor, const OrvAudioObject& object) const;
    bool setOscValueForActor(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy);
    bool commitChangeWithAudioObject(const OrvAudioObjectPtr& copy, const QString& key = QString());

private:
    bool setPosition(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy);
    bool setSpread(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy);

    mutable std::mutex m_objectIDLock;
    QString m_objectID;
    std::weak_ptr<AudioObjectOscProxyDelegate> m_delegate;
};

// The "object"/{namePattern} and "objectID"/{id} namespaces of an owner of audio objects:
// params' key index moves past the namespace and its pattern or ID, and each matching
// object gets a proxy (with the pattern part replaced by the object's own name) whose
// actors are collected. `matching` gives the objects a name pattern matches, in order;
// `withID` the object with an ID. Without a pattern or ID part, none (the caller answers
// the namespace itself).
struct AudioObjectProxyLookups {
    std::function<QList<OrvAudioObjectPtr>(const QString& pattern)> matching;
    std::function<OrvAudioObjectPtr(const QString& uniqueID)> withID;
};
std::optional<QList<TovraOSCActorPtr>> audioObjectProxyActors(const QString& key, TovraOSCMethodParams& params,
                                                              const AudioObjectOscProxyDelegatePtr& delegate,
                                                              const AudioObjectProxyLookups& lookups);
