/*
 * Answers and carries out OSC requests about one audio object on behalf of a fade cue. The method
 * table lists the keys, and each request locks the weak cue pointer, looks the object up again by
 * its ID and then branches on the key. Identity comes from the object, spread and its switch from
 * the cue. Undo naming and transitional state are passed on to the cue.
 */
#include "fade/cue/FadeAudioObjectOscProxy.h"

#include "fade/cue/FadeCue.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCResult.h"

#include <cmath>

namespace {

const QString uniqueIDKey = QStringLiteral("uniqueID");
const QString nameKey = QStringLiteral("name");
const QString spreadKey = QStringLiteral("spread");
const QString doSpreadKey = QStringLiteral("doSpread");
const QString colorNameKey = QStringLiteral("colorName");

// An object without a colour reads as "none" rather than as empty text.
QString colorNameOf(const OrvAudioObject& object) { return object.color().isEmpty() ? QStringLiteral("none") : object.color(); }

// An actor without a method gives an empty key, which reads as a request for the whole object.
QString keyOf(const TovraOSCActor& actor) { return actor.method() != nullptr ? actor.method()->key() : QString(); }

}  // namespace

FadeAudioObjectOscProxy::FadeAudioObjectOscProxy(const std::shared_ptr<FadeCue>& cue, QString objectID)
    : m_cue(cue), m_objectID(std::move(objectID))
{
}

// Built on the first call and shared by all proxies, so it can hold nothing that belongs to one
// cue or object. A key added here also needs a branch in oscValueForActor, and in
// setOscValueForActor if it can be written.
const TovraOSCMethodTable& FadeAudioObjectOscProxy::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    // The object's own keys are the target's: read-only here, and never live.
    static const TovraOSCMethodTable table(
        nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                  M::methodWithKey(uniqueIDKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                  M::methodWithKey(nameKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                  M::methodWithKey(colorNameKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                  M::methodWithKey(spreadKey, Type::ReadWrite, Access::Edit,
                                   {.supportsInternalQuery = true,
                                    .relativeSetter = TovraOSCRelativeSetter::Numeric,
                                    .transitionalStateKeys = {QStringLiteral("audioObjectPropertiesFades")}}),
                  M::methodWithKey(doSpreadKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true})});
    return table;
}

QVariant FadeAudioObjectOscProxy::oscValueForActor(const TovraOSCActor& actor)
{
    // The locked pointer keeps the cue alive until the answer is made.
    const std::shared_ptr<FadeCue> cue = m_cue.lock();
    // The object is looked up for each request, so one that has been removed since answers an
    // error instead of old data.
    const OrvAudioObjectPtr object = cue ? cue->cueOrMapObjectWithUniqueID(m_objectID) : nullptr;
    if (!object) {
        return kTovraOSCReplyStatusError;
    }
    const QString key = keyOf(actor);
    // The empty key answers all five values in one map.
    if (key.isEmpty()) {
        return QVariantMap{{uniqueIDKey, object->uniqueID()},
                           {nameKey, object->name()},
                           {colorNameKey, colorNameOf(*object)},
                           {spreadKey, qlonglong(std::lround(cue->spreadForObjectID(m_objectID)))},
                           {doSpreadKey, cue->doSpreadForObjectID(m_objectID)}};
    }
    if (key == uniqueIDKey) {
        return object->uniqueID();
    }
    if (key == nameKey) {
        return object->name();
    }
    if (key == colorNameKey) {
        return colorNameOf(*object);
    }
    if (key == spreadKey) {
        // Reads are rounded to the nearest whole number, 44.6 to 45, while writes pass the number
        // on unrounded.
        return qlonglong(std::lround(cue->spreadForObjectID(m_objectID)));
    }
    if (key == doSpreadKey) {
        return cue->doSpreadForObjectID(m_objectID);
    }
    return kTovraOSCReplyStatusError;
}

bool FadeAudioObjectOscProxy::setOscValueForActor(const TovraOSCActor& actor)
{
    const std::shared_ptr<FadeCue> cue = m_cue.lock();
    // A write for an object that can no longer be found is refused before anything reaches the
    // cue.
    if (!cue || !cue->cueOrMapObjectWithUniqueID(m_objectID)) {
        return false;
    }
    const QString key = keyOf(actor);
    if (key == spreadKey) {
        const QList<double> numbers = actor.params().numericArgs();
        // NaN and infinity are refused here, before they can enter a relative change or the cue.
        if (numbers.isEmpty() || !std::isfinite(numbers.first())) {
            return false;
        }
        double spread = numbers.first();
        if (!actor.changeType().isEmpty()) {
            // A relative change starts from the cue's exact spread, not the rounded one that reads
            // answer. If it cannot be applied, the cue stays untouched.
            spread = cue->spreadForObjectID(m_objectID);
            if (!TovraOSCActor::applyRelativeChange(actor.changeType(), numbers.first(), &spread)) {
                return false;
            }
        }
        cue->setSpread(spread, m_objectID);
        return true;
    }
    if (key == doSpreadKey) {
        // A missing argument arrives as an invalid value. The callback reads the switch back after
        // setting it, so a change the cue did not take is reported as failed.
        return TovraOSCActor::setBooleanWithArgument(actor.params().args().value(0), cue->doSpreadForObjectID(m_objectID), [&](bool live) {
            cue->setDoSpread(live, m_objectID);
            return cue->doSpreadForObjectID(m_objectID) == live;
        });
    }
    // The identity keys end here as well, since they belong to the target.
    return false;
}

QString FadeAudioObjectOscProxy::oscUndoCollectionName() const
{
    const std::shared_ptr<FadeCue> cue = m_cue.lock();
    return cue ? cue->oscUndoCollectionName() : QString();
}

StateSource* FadeAudioObjectOscProxy::oscTransitionalStateSource()
{
    const std::shared_ptr<FadeCue> cue = m_cue.lock();
    // Null once the cue has gone, so callers must test for it.
    return cue ? cue->oscTransitionalStateSource() : nullptr;
}
