#include "remote/TovraOSCActor.h"

#include "remote/RemoteAccess.h"
#include "state/StateController.h"

#include "core/OrvInt128.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isPlusOrMinus(const QString& part) { return part == QStringLiteral("+") || part == QStringLiteral("-"); }

bool isMissing(const QVariant& value) { return !value.isValid(); }

}  // namespace

// ---- Handler defaults -----------------------------------------------------------------

QList<TovraOSCActorPtr> TovraOSCHandler::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                            const std::shared_ptr<TovraOSCHandler>& self)
{
    return {TovraOSCActor::actorWithMethod(method, params, self)};
}

QVariant TovraOSCHandler::oscValueForActor(const TovraOSCActor& actor)
{
    (void)actor;
    return {};
}

bool TovraOSCHandler::setOscValueForActor(const TovraOSCActor& actor)
{
    (void)actor;
    return false;
}

QVariant TovraOSCHandler::performOscActionForActor(const TovraOSCActor& actor)
{
    (void)actor;
    return {};
}

// ---- Lookup and binding ---------------------------------------------------------------

QList<TovraOSCActorPtr> TovraOSCActor::oscActorsFromTarget(const TovraOSCHandlerPtr& target, TovraOSCMethodParams params)
{
    if (target == nullptr) {
        return {};
    }
    TovraOSCMethodParams conformed = target->conformedOscParameters(std::move(params));
    const QString key = conformed.addressPartAtIndex(conformed.keyIndex()).value_or(QString(QLatin1String("")));
    const TovraOSCMethodPtr method = target->oscMethods().find(key);
    // Selectors only ever match as children.
    if (method == nullptr || method->type() == TovraOSCMethodType::Selector) {
        return {};
    }
    QList<TovraOSCActorPtr> actors = target->oscActorsForMethod(method, conformed, target);
    actors.removeAll(nullptr);
    return actors;
}

TovraOSCActor::TovraOSCActor(Passkey, TovraOSCMethodPtr method, TovraOSCMethodParams params, TovraOSCHandlerPtr target)
    : m_method(std::move(method)), m_params(std::move(params)), m_target(std::move(target))
{
}

TovraOSCActorPtr TovraOSCActor::actorWithMethod(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                                const TovraOSCHandlerPtr& target)
{
    auto actor = std::make_shared<TovraOSCActor>(Passkey{}, method, params, target);
    TovraOSCMethodParams& own = actor->m_params;
    // The reply names the address as sent, "toggle", "+", "-" and value parts included.
    actor->m_pathComponents = own.addressParts();

    if (own.args().isEmpty() && !own.addressParts().isEmpty() && own.addressParts().last() == QStringLiteral("toggle")) {
        own.removeLastAddressPart();
        own.setArgs({QStringLiteral("toggle")});
    }
    if (method != nullptr) {
        actor->m_childMethods = method->childMethodsWithParameters(own);
    }
    const TovraOSCMethodPtr effective = actor->effectiveMethod();
    if (effective != nullptr && effective->supportsRelativeSetter() && !own.addressParts().isEmpty()) {
        const QStringList& parts = own.addressParts();
        const qsizetype count = parts.size();
        if (isPlusOrMinus(parts.last())) {
            actor->m_changeType = parts.last();
            own.removeLastAddressPart();
        } else if (count >= 3 && own.args().isEmpty() && isPlusOrMinus(parts.at(count - 2))) {
            actor->m_changeType = parts.at(count - 2);
            own.setArgs({parts.last()});
            own.removeLastAddressPart();
            own.removeLastAddressPart();
        }
    }
    return actor;
}

TovraOSCMethodPtr TovraOSCActor::lastValidChildMethod() const
{
    for (auto it = m_childMethods.crbegin(); it != m_childMethods.crend(); ++it) {
        const TovraOSCMethodType type = (*it)->type();
        if (type != TovraOSCMethodType::Namespace && type != TovraOSCMethodType::Selector) {
            return *it;
        }
    }
    return nullptr;
}

TovraOSCMethodPtr TovraOSCActor::effectiveMethod() const
{
    TovraOSCMethodPtr child = lastValidChildMethod();
    return child != nullptr ? child : m_method;
}

// ---- Results --------------------------------------------------------------------------

std::optional<TovraOSCResult> TovraOSCActor::result()
{
    if (!m_result && m_target != nullptr) {
        // The target is held for the call: a handler may drop its last other owner.
        const TovraOSCHandlerPtr target = m_target;
        m_result = resultFromTarget(*target);
    }
    return m_result;
}

namespace {

// A refused request: "denied", except for a live request to a method whose live form is
// prohibited or open to anyone, which is an unsuitable request rather than a refusal.
TovraOSCResult refusal(bool live, RemoteAccessLevel liveLevel)
{
    if (live && (liveLevel == RemoteAccessLevel::Prohibited || liveLevel == RemoteAccessLevel::None)) {
        return TovraOSCResult::error();
    }
    return TovraOSCResult::denied();
}

bool allowed(const TovraOSCMethodParams& params, RemoteAccessLevel level)
{
    const RemoteAccessMask mask = RemoteAccessController::accessMaskForClientRecord(params.clientRecord().get(), params.workspace());
    return RemoteAccessController::shouldAllowAccess(level, mask);
}

}  // namespace

std::optional<TovraOSCResult> TovraOSCActor::resultFromTarget(TovraOSCHandler& target)
{
    const TovraOSCMethodPtr method = effectiveMethod();
    if (method == nullptr) {
        return std::nullopt;
    }
    const TovraOSCMethodType type = method->type();
    if (type == TovraOSCMethodType::Namespace || type == TovraOSCMethodType::Selector) {
        return TovraOSCResult::error();
    }
    if (type != TovraOSCMethodType::ReadWrite && type != TovraOSCMethodType::ReadOnly && type != TovraOSCMethodType::Action) {
        return std::nullopt;
    }
    const bool internal = m_params.internalQuery();
    if (internal && !method->supportsInternalQuery()) {
        return TovraOSCResult::error();
    }
    const bool live = m_params.live();
    const RemoteAccessLevel liveLevel = method->liveAccessRequired();
    const RemoteAccessLevel level = live ? liveLevel : method->accessRequired();

    if (type == TovraOSCMethodType::Action) {
        if (internal) {
            return TovraOSCResult::error();
        }
        if (!allowed(m_params, level)) {
            return refusal(live, liveLevel);
        }
        return performWithUndoGrouping(target, *method, [&]() -> std::optional<TovraOSCResult> {
            const QVariant value = target.performOscActionForActor(*this);
            return isMissing(value) ? TovraOSCResult::error() : TovraOSCResult::withValue(value);
        });
    }

    if (!m_params.args().isEmpty()) {
        // A set.
        if (type == TovraOSCMethodType::ReadOnly || internal) {
            return TovraOSCResult::error();
        }
        if (!allowed(m_params, level)) {
            return refusal(live, liveLevel);
        }
        return performWithUndoGrouping(target, *method, [&]() -> std::optional<TovraOSCResult> {
            return target.setOscValueForActor(*this) ? TovraOSCResult::ok() : TovraOSCResult::error();
        });
    }

    // A get: reading never needs more than view.
    if (internal) {
        if (live && (liveLevel == RemoteAccessLevel::Prohibited || liveLevel == RemoteAccessLevel::None)) {
            return TovraOSCResult::error();
        }
    } else {
        const RemoteAccessLevel readLevel = static_cast<unsigned>(level) < static_cast<unsigned>(RemoteAccessLevel::View) ? level : RemoteAccessLevel::View;
        if (!allowed(m_params, readLevel)) {
            return refusal(live, liveLevel);
        }
    }
    if (!m_changeType.isNull()) {
        return TovraOSCResult::error();
    }
    const QVariant value = target.oscValueForActor(*this);
    return isMissing(value) ? TovraOSCResult::error() : TovraOSCResult::withValue(value);
}

std::optional<TovraOSCResult> TovraOSCActor::performWithUndoGrouping(TovraOSCHandler& target, const TovraOSCMethod& method,
                                                                     const std::function<std::optional<TovraOSCResult>()>& call)
{
    const QString collection = target.oscUndoCollectionName();
    if (!method.supportsUndo() || m_params.live() || collection.isNull()) {
        return call();
    }
    const std::shared_ptr<StateController> controller = stateController();
    StateSource* source = target.oscTransitionalStateSource();
    const QStringList& keys = method.transitionalStateKeys();
    if (!keys.isEmpty() && source != nullptr) {
        // A burst of remote changes (a fader) becomes one undo step, committed after a pause.
        if (controller != nullptr) {
            controller->deferCommitChangesForKeys(keys, source, target.defaultUndoGroupsByEvent());
        }
        return call();
    }
    if (controller == nullptr) {
        return call();
    }
    controller->setUndoGroupsByEvent(false, collection);
    controller->beginUndoGroupingForStateCollectionNamed(collection);
    const std::optional<TovraOSCResult> result = call();
    controller->endUndoGroupingForStateCollectionNamed(collection);
    if (target.defaultUndoGroupsByEvent()) {
        controller->setUndoGroupsByEvent(true, collection);
    }
    return result;
}

// ---- Addressing -----------------------------------------------------------------------

QString TovraOSCActor::path() const { return pathBelow({}); }

QString TovraOSCActor::pathBelow(std::initializer_list<QStringView> front) const
{
    // Sized first and written once: every reply names its path.
    static constexpr QStringView liveSuffix = u"/live";
    const qsizetype count = qsizetype(front.size()) + m_pathComponents.size();
    qsizetype size = count == 0 ? 1 : 0;
    for (const QStringView component : front) {
        size += 1 + component.size();
    }
    for (const QString& component : m_pathComponents) {
        size += 1 + component.size();
    }
    if (m_params.live()) {
        size += liveSuffix.size();
    }
    QString path(size, Qt::Uninitialized);
    QChar* out = path.data();
    const auto put = [&out](QStringView text) {
        std::copy(text.begin(), text.end(), out);
        out += text.size();
    };
    if (count == 0) {
        *out++ = u'/';
    }
    for (const QStringView component : front) {
        *out++ = u'/';
        put(component);
    }
    for (const QString& component : m_pathComponents) {
        *out++ = u'/';
        put(component);
    }
    if (m_params.live()) {
        put(liveSuffix);
    }
    return path;
}

void TovraOSCActor::insertPathComponent(const QString& component, qsizetype index)
{
    if (index >= 0 && index <= m_pathComponents.size()) {
        m_pathComponents.insert(index, component);
    }
}

void TovraOSCActor::replacePathComponentAtIndex(qsizetype index, const QString& component)
{
    // The list is shared with the request's address; an equal part (a cue named by its
    // own number) leaves it shared instead of copying it.
    if (index >= 0 && index < m_pathComponents.size() && m_pathComponents.at(index) != component) {
        m_pathComponents[index] = component;
    }
}

std::optional<QString> TovraOSCActor::nextAddressPartOffsetBy(qsizetype offset) const
{
    const qsizetype key = m_params.keyIndex();
    if (key < 0 || key == TovraOSCMethodParams::notFound || offset > std::numeric_limits<qsizetype>::max() - key || key + offset < 0) {
        return std::nullopt;
    }
    return m_params.addressPartAtIndex(key + offset);
}

// ---- Helpers for handlers -------------------------------------------------------------

bool TovraOSCActor::setBooleanWithArgument(const QVariant& argument, bool current, const std::function<bool(bool)>& apply)
{
    if (!argument.isValid() || !apply) {
        return false;
    }
    bool value = false;
    if (argument.metaType().id() == QMetaType::QString && argument.toString() == QStringLiteral("toggle")) {
        value = !current;
    } else if (TovraOSCMethodParams::isKindOfOSCArg(argument, TovraOSCArgType::Boolean)) {
        value = TovraOSCMethodParams::booleanValueOfOSCArg(argument);
    } else {
        return false;
    }
    return apply(value);
}

bool TovraOSCActor::isValidRelativeChangeType(const QString& changeType) { return isPlusOrMinus(changeType); }

bool TovraOSCActor::applyRelativeChange(const QString& changeType, std::int64_t delta, std::int64_t* value)
{
    if (value == nullptr || !isPlusOrMinus(changeType)) {
        return false;
    }
    const OrvInt128 result = changeType == QStringLiteral("+") ? OrvInt128(*value) + delta : OrvInt128(*value) - delta;
    if (!orvFitsInt64(result)) {
        return false;
    }
    *value = static_cast<std::int64_t>(result);
    return true;
}

namespace {

template <typename Real>
bool applyRealChange(const QString& changeType, Real delta, Real* value)
{
    if (value == nullptr || !isPlusOrMinus(changeType)) {
        return false;
    }
    const Real result = changeType == QStringLiteral("+") ? *value + delta : *value - delta;
    if (!std::isfinite(result)) {
        return false;
    }
    *value = result;
    return true;
}

}  // namespace

bool TovraOSCActor::applyRelativeChange(const QString& changeType, double delta, double* value)
{
    return applyRealChange(changeType, delta, value);
}

bool TovraOSCActor::applyRelativeChange(const QString& changeType, float delta, float* value)
{
    return applyRealChange(changeType, delta, value);
}

bool TovraOSCActor::applyRelativeChangeWithRollover(const QString& changeType, std::int64_t delta, std::int64_t minValue,
                                                    std::int64_t maxValue, std::int64_t* value)
{
    // In 128 bits: the range of the full 64-bit span does not fit in 64.
    const OrvInt128 range = OrvInt128(maxValue) - minValue;
    if (range < 0) {
        return false;
    }
    const OrvInt128 size = range + 1;
    OrvInt128 step = delta;
    if ((step < 0 ? -step : step) > range) {
        step %= size;
    }
    if (step == 0) {
        return true;
    }
    if (value == nullptr || *value < minValue || *value > maxValue) {
        return false;
    }
    OrvInt128 result = 0;
    if (changeType == QStringLiteral("+")) {
        result = OrvInt128(*value) + step;
    } else if (changeType == QStringLiteral("-")) {
        result = OrvInt128(*value) - step;
    } else {
        return false;
    }
    if (result > maxValue) {
        result -= size;
    } else if (result < minValue) {
        result += size;
    }
    *value = static_cast<std::int64_t>(result);
    return true;
}

// ---- The program asking its own objects -----------------------------------------------

QVariant TovraOSCMethodParams::valueForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const
{
    const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(target, *this);
    if (actors.isEmpty() || actors.first()->target() == nullptr) {
        return {};
    }
    const TovraOSCActorPtr& actor = actors.first();
    return actor->target()->oscValueForActor(*actor);
}

bool TovraOSCMethodParams::setValueForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const
{
    const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(target, *this);
    if (actors.isEmpty() || actors.first()->target() == nullptr) {
        return false;
    }
    const TovraOSCActorPtr& actor = actors.first();
    return actor->target()->setOscValueForActor(*actor);
}

QVariant TovraOSCMethodParams::actionResultForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const
{
    const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(target, *this);
    if (actors.isEmpty() || actors.first()->target() == nullptr) {
        return kTovraOSCReplyStatusError;
    }
    const TovraOSCActorPtr& actor = actors.first();
    return actor->target()->performOscActionForActor(*actor);
}
