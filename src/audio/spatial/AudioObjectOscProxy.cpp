/*
 * Answers remote gets and sets for one audio object. audioObjectProxyActors builds a proxy for
 * each object an address names, and the dispatch then asks that proxy for a value or a change.
 * Gets read the stored object, or the owner's live state for a live position or spread. Stored
 * sets edit a copy, check that it took the value and hand it to the owner, while live sets go
 * straight to the owner and are read back. A missing owner or object leads to an error reply for
 * gets and false for sets.
 */
#include "audio/spatial/AudioObjectOscProxy.h"

#include "core/OrvGeometry.h"
#include "cues/CueOSCSupport.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCResult.h"

#include <cmath>
#include <limits>

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;

// A change type that is not null makes a set relative to the current value; with a null one the
// argument is the new value itself.
bool isRelative(const TovraOSCActor& actor) { return !actor.changeType().isNull(); }

// Equality within a tolerance, since coordinates may differ in their last bits after arithmetic.
// setPosition uses it both to skip a set that changes nothing and to confirm that one took effect.
bool sameAsPoints(QPointF a, QPointF b) { return fuzzy_nspoint_is_equal(a, b, Orv_CGFLOAT_EPS); }

// Halves away from zero; none for what no integer holds.
std::optional<std::int64_t> rounded(double value)
{
    // NaN and infinities have no integer to convert to. The bound of 1e15 lies inside the int64
    // range and below 2^53, up to which a double holds every integer exactly, so the cast below
    // cannot overflow.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
        return std::nullopt;
    }
    // 2.5 becomes 3 and -0.5 becomes -1, so a spread of -0.5 counts as negative for the callers
    // while -0.4 becomes 0.
    return std::int64_t(std::round(value));
}

// The first numeric argument of a set; a relative set without one is logged and refused.
// Absolute: none reads as 0. A further part after an absolute set refuses it too.
std::optional<double> numberToSet(const TovraOSCActor& actor, qsizetype furtherPart)
{
    // furtherPart is the offset just past the parts the method itself uses: 1 for a spread, 2 for
    // a coordinate, whose axis sits at offset 1.
    if (!isRelative(actor) && actor.nextAddressPartOffsetBy(furtherPart)) {
        return std::nullopt;
    }
    const QList<double> numbers = actor.params().numericArgs();
    if (numbers.isEmpty()) {
        if (isRelative(actor)) {
            CueOSC::logInvalidArguments(actor);
            return std::nullopt;
        }
        return 0.0;
    }
    return numbers.first();
}

}  // namespace

const TovraOSCMethodTable& AudioObjectOscProxy::classOscMethods()
{
    // Built on first use and shared by every proxy; the language lets one thread initialise a
    // local static while others wait.
    static const TovraOSCMethodTable table = [] {
        const QStringList objects{QStringLiteral("audioObjects")};
        // Shared by x, y and spread, the methods that take a numeric relative set. "position" as a
        // whole has its own options without a relative setter.
        const TovraOSCMethodOptions coordinate{.liveAccessRequired = Access::Control,
                                               .supportsInternalQuery = true,
                                               .relativeSetter = TovraOSCRelativeSetter::Numeric,
                                               .transitionalStateKeys = objects};
        return TovraOSCMethodTable(nullptr, {
                                                M::methodWithKey(QString(QLatin1String("")), Type::ReadOnly, Access::View),
                                                M::methodWithKey(QStringLiteral("uniqueID"), Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
                                                M::methodWithKey(QStringLiteral("name"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
                                                M::methodWithKey(QStringLiteral("position"), Type::ReadWrite, Access::Edit,
                                                                 {.liveAccessRequired = Access::Control,
                                                                  .transitionalStateKeys = objects,
                                                                  .childMethods = TovraOSCMethodTable(nullptr, {
                                                                                                                   M::methodWithKey(QStringLiteral("x"), Type::ReadWrite, Access::Edit, coordinate),
                                                                                                                   M::methodWithKey(QStringLiteral("y"), Type::ReadWrite, Access::Edit, coordinate),
                                                                                                               })}),
                                                M::methodWithKey(QStringLiteral("spread"), Type::ReadWrite, Access::Edit, coordinate),
                                                M::methodWithKey(QStringLiteral("colorName"), Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
                                            });
    }();
    return table;
}

TovraOSCMethodParams AudioObjectOscProxy::conformedOscParameters(TovraOSCMethodParams params)
{
    const qsizetype k = params.keyIndex();
    // Only a capital X or Y directly after "position" is rewritten, to match the child methods "x"
    // and "y" of the table. Every other address passes through unchanged.
    if (params.addressPartAtIndex(k) == QStringLiteral("position")) {
        const std::optional<QString> axis = params.addressPartAtIndex(k + 1);
        if (axis == QStringLiteral("X") || axis == QStringLiteral("Y")) {
            params.replaceAddressPartAtIndex(k + 1, axis->toLower());
        }
    }
    return params;
}

QString AudioObjectOscProxy::objectID() const
{
    // The ID is returned by value, so the lock is already released when the caller uses it.
    const std::lock_guard lock(m_objectIDLock);
    return m_objectID;
}

void AudioObjectOscProxy::setObjectID(const QString& uniqueID)
{
    const std::lock_guard lock(m_objectIDLock);
    m_objectID = uniqueID;
}

OrvAudioObjectPtr AudioObjectOscProxy::audioObject() const
{
    // Both are taken into locals first: the ID's lock is not held while the owner searches, and
    // the shared pointer keeps the owner alive during that call.
    const QString id = objectID();
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    return id.isEmpty() || !owner ? nullptr : owner->audioObjectForOscProxy(*this, id);
}

bool AudioObjectOscProxy::defaultUndoGroupsByEvent() const
{
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    return owner ? owner->defaultUndoGroupsByEventForOscProxy() : true;
}

QString AudioObjectOscProxy::oscUndoCollectionName() const
{
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    return owner ? owner->undoCollectionNameForOscProxy() : QString();
}

StateSource* AudioObjectOscProxy::oscTransitionalStateSource()
{
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    // The result is a plain pointer and the local hold on the owner ends here, so this call does
    // not keep the source alive for the caller.
    return owner ? owner->transitionalStateSourceForOscProxy() : nullptr;
}

// --- Gets ------------------------------------------------------------------------------------

QVariant AudioObjectOscProxy::oscValueForActor(const TovraOSCActor& actor)
{
    const OrvAudioObjectPtr object = audioObject();
    // The overload below dereferences the method without a check, so a null one has to stop here.
    if (!object || actor.method() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    return oscValueForActor(actor, *object);
}

QVariant AudioObjectOscProxy::oscValueForActor(const TovraOSCActor& actor, const OrvAudioObject& object) const
{
    const QString& key = actor.method()->key();
    const bool live = actor.params().live();
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    // An empty key asks for the whole object. The dictionary carries the stored position and
    // spread even when the request is live.
    if (key.isEmpty()) {
        return object.dictionaryForOSC();
    }
    if (key == QStringLiteral("uniqueID")) {
        return object.uniqueID();
    }
    if (key == QStringLiteral("name")) {
        return object.name();
    }
    if (key == QStringLiteral("position")) {
        // Without an owner a live request gets the invalid point, so the one check below covers a
        // missing owner, missing live state and a stored object that has no position yet.
        const QPointF p = live ? (owner ? owner->oscProxyLivePosition(*this, object.uniqueID()) : OrvInvalidPoint) : object.position();
        if (OrvIsInvalidPoint(p)) {
            return kTovraOSCReplyStatusError;
        }
        const std::optional<QString> axis = actor.nextAddressPartOffsetBy(1);
        if (!axis) {
            return QVariantMap{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}};
        }
        const QString lower = axis->toLower();
        if (lower == QStringLiteral("x") || lower == QStringLiteral("y")) {
            return lower == QStringLiteral("x") ? p.x() : p.y();
        }
        return kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("spread")) {
        // The -1.0 for a missing owner fails the sign check below. The reply is a whole number: a
        // stored 2.6 answers 3 here, while the dictionary gives 2.6.
        const double spread = live ? (owner ? owner->oscProxyLiveSpread(*this, object.uniqueID()) : -1.0) : object.spread();
        const std::optional<std::int64_t> value = rounded(spread);
        if (!value || *value < 0) {
            return kTovraOSCReplyStatusError;
        }
        return QVariant::fromValue<qlonglong>(*value);
    }
    if (key == QStringLiteral("colorName")) {
        return object.color().isEmpty() ? QStringLiteral("none") : object.color();
    }
    return kTovraOSCReplyStatusError;
}

// --- Sets ------------------------------------------------------------------------------------

bool AudioObjectOscProxy::setOscValueForActor(const TovraOSCActor& actor)
{
    const OrvAudioObjectPtr object = audioObject();
    if (!object || actor.method() == nullptr) {
        return false;
    }
    // Working on a copy means that a set refused halfway leaves the owner's object as it was.
    return setOscValueForActor(actor, object->copy());
}

bool AudioObjectOscProxy::setOscValueForActor(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy)
{
    const QString& key = actor.method()->key();
    const QVariantList& args = actor.params().args();
    if (key == QStringLiteral("name")) {
        if (args.isEmpty() || !TovraOSCMethodParams::isKindOfOSCArg(args.first(), TovraOSCArgType::String)) {
            return false;
        }
        const QString name = args.first().toString();
        // An unchanged name succeeds at once, without asking the owner or storing anything.
        if (name == copy->name()) {
            return true;
        }
        const AudioObjectOscProxyDelegatePtr owner = delegate();
        // The owner can refuse the name before the copy is touched.
        if (!owner || !owner->oscProxyShouldSetName(*this, name, copy->uniqueID())) {
            return false;
        }
        copy->setName(name);
        return copy->name() == name && commitChangeWithAudioObject(copy, QStringLiteral("name"));
    }
    if (key == QStringLiteral("position")) {
        return setPosition(actor, copy);
    }
    if (key == QStringLiteral("spread")) {
        return setSpread(actor, copy);
    }
    if (key == QStringLiteral("colorName")) {
        // When no string comes back the name is empty, which clears the colour.
        const QString name = actor.params().stringForArgAtIndex(0, false).value_or(QString());
        if (name == copy->color()) {
            return true;
        }
        copy->setColor(name);
        // "none" reads back as no colour.
        const bool stored = copy->color() == name || (copy->color().isEmpty() && OrvAudioObject::isNoColorName(name));
        return stored && commitChangeWithAudioObject(copy, QStringLiteral("color"));
    }
    return false;
}

bool AudioObjectOscProxy::setPosition(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy)
{
    const bool live = actor.params().live();
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    if (!owner) {
        return false;
    }
    // Even an absolute set needs the current position: it supplies the coordinate that stays as it
    // is, and the set is refused when there is none.
    const QPointF current = live ? owner->oscProxyLivePosition(*this, copy->uniqueID()) : copy->position();
    if (OrvIsInvalidPoint(current)) {
        return false;
    }
    QPointF wanted = current;
    const std::optional<QString> axis = actor.nextAddressPartOffsetBy(1);
    if (!axis) {
        const std::optional<QPointF> point = actor.params().pointArgs();
        if (!point) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        wanted = *point;
    } else if (axis->toLower() == QStringLiteral("x") || axis->toLower() == QStringLiteral("y")) {
        const bool x = axis->toLower() == QStringLiteral("x");
        const std::optional<double> v = numberToSet(actor, 2);
        if (!v) {
            return false;
        }
        // Only the addressed coordinate moves: from (3, 5), setting x to 7 gives (7, 5).
        double coordinate = x ? current.x() : current.y();
        if (!isRelative(actor)) {
            coordinate = *v;
        } else if (!TovraOSCActor::applyRelativeChange(actor.changeType(), *v, &coordinate)) {
            return false;
        }
        // Catches both a non-finite argument and a relative change that ran out of range.
        if (!std::isfinite(coordinate)) {
            return false;
        }
        x ? wanted.setX(coordinate) : wanted.setY(coordinate);
    } else {
        return false;
    }
    if (sameAsPoints(wanted, current)) {
        return true;
    }
    if (live) {
        // The setter returns nothing, so reading the live position back is the only sign that the
        // owner accepted it.
        owner->oscProxySetLivePosition(*this, wanted, copy->uniqueID());
        return sameAsPoints(owner->oscProxyLivePosition(*this, copy->uniqueID()), wanted);
    }
    copy->setPosition(wanted);
    return sameAsPoints(copy->position(), wanted) && commitChangeWithAudioObject(copy);
}

bool AudioObjectOscProxy::setSpread(const TovraOSCActor& actor, const OrvAudioObjectPtr& copy)
{
    const bool live = actor.params().live();
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    if (!owner) {
        return false;
    }
    // The work is done in whole numbers: a stored 2.6 counts as 3, so setting 3 succeeds below
    // without storing anything.
    const std::optional<std::int64_t> current = rounded(live ? owner->oscProxyLiveSpread(*this, copy->uniqueID()) : copy->spread());
    if (!current || *current < 0) {
        return false;
    }
    const std::optional<double> v = numberToSet(actor, 1);
    // Narrowing to float first drops digits beyond single precision: 2.4999999999 becomes 2.5 and
    // rounds to 3, where the double alone would give 2.
    std::optional<std::int64_t> wanted = v ? rounded(double(float(*v))) : std::nullopt;
    if (!wanted) {
        return false;
    }
    if (isRelative(actor)) {
        // The change is applied to this variable in place. The step has been rounded too, so a
        // step of 0.4 arrives as 0.
        std::int64_t moved = *current;
        if (!TovraOSCActor::applyRelativeChange(actor.changeType(), *wanted, &moved)) {
            return false;
        }
        wanted = moved;
    }
    // Checked after the relative change, so a result below zero is refused rather than clamped to
    // 0.
    if (*wanted < 0) {
        return false;
    }
    if (*wanted == *current) {
        return true;
    }
    if (live) {
        owner->oscProxySetLiveSpread(*this, double(*wanted), copy->uniqueID());
        // If the live spread cannot be rounded, the left side is empty and never equals wanted,
        // which holds a value here.
        return rounded(owner->oscProxyLiveSpread(*this, copy->uniqueID())) == wanted;
    }
    copy->setSpread(double(*wanted));
    return rounded(copy->spread()) == wanted && commitChangeWithAudioObject(copy);
}

bool AudioObjectOscProxy::commitChangeWithAudioObject(const OrvAudioObjectPtr& copy, const QString& key)
{
    const AudioObjectOscProxyDelegatePtr owner = delegate();
    // Position and spread come without a key, name and colour with one. The owner's answer decides
    // whether the set succeeded.
    return copy && owner && owner->oscProxyReplaceAudioObject(*this, copy, key);
}

// No method in the table is an action, so any such request gets an error.
QVariant AudioObjectOscProxy::performOscActionForActor(const TovraOSCActor&) { return kTovraOSCReplyStatusError; }

// --- Owners' namespaces ------------------------------------------------------------------------

std::optional<QList<TovraOSCActorPtr>> audioObjectProxyActors(const QString& key, TovraOSCMethodParams& params,
                                                              const AudioObjectOscProxyDelegatePtr& delegate,
                                                              const AudioObjectProxyLookups& lookups)
{
    // The key index stands on the namespace. With it at 1, the pattern or ID is at 2 and the
    // actors are resolved from 3.
    const qsizetype at = params.keyIndex() + 1;
    const std::optional<QString> part = params.addressPartAtIndex(at);
    // Moved even when the part is missing, so a caller that gets no list back finds params already
    // changed.
    params.setKeyIndex(at);
    if (!part) {
        return std::nullopt;
    }
    params.setKeyIndex(at + 1);
    const auto proxyFor = [&delegate](const OrvAudioObject& object) {
        auto proxy = std::make_shared<AudioObjectOscProxy>();
        proxy->setDelegate(delegate);
        proxy->setObjectID(object.uniqueID());
        return proxy;
    };
    QList<TovraOSCActorPtr> actors;
    if (key == QStringLiteral("objectID")) {
        // An unknown ID gives an empty list, which differs from the empty optional returned for a
        // missing part.
        if (const OrvAudioObjectPtr object = lookups.withID(*part)) {
            actors = TovraOSCActor::oscActorsFromTarget(proxyFor(*object), params);
        }
        return actors;
    }
    for (const OrvAudioObjectPtr& object : lookups.matching(*part)) {
        // Each object gets its own params, so putting in one object's name does not overwrite the
        // pattern for the next.
        TovraOSCMethodParams copy = params;
        copy.replaceAddressPartAtIndex(at, object->name());
        actors.append(TovraOSCActor::oscActorsFromTarget(proxyFor(*object), copy));
    }
    return actors;
}
