#pragma once

#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class StateController;

// One request resolved on one target object: the descriptor found for its key, the
// children its address selects, its own copy of the parameters (after "toggle" and
// "+"/"-" were taken out of the address), and the result, computed once on first use.
// Made during the lookup of one request; main thread only.
class TovraOSCActor {
    struct Passkey {};

public:
    // The actors of a target for a request: the target conforms the parameters, the key
    // at keyIndex (the empty key past the end) is looked up in its table, and the target
    // makes the actors. Unknown keys and selectors give none.
    static QList<TovraOSCActorPtr> oscActorsFromTarget(const TovraOSCHandlerPtr& target, TovraOSCMethodParams params);
    // Binds a descriptor to a copy of the parameters and a target: a last part "toggle"
    // without arguments becomes the argument "toggle"; the children are walked; on a
    // method with a relative setter a last part "+" / "-" (or "+" / "-" and one value
    // part, with no arguments) becomes the change type (and the argument).
    static TovraOSCActorPtr actorWithMethod(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                            const TovraOSCHandlerPtr& target);

    TovraOSCActor(Passkey, TovraOSCMethodPtr method, TovraOSCMethodParams params, TovraOSCHandlerPtr target);

    const TovraOSCMethodPtr& method() const { return m_method; }
    const TovraOSCMethodParams& params() const { return m_params; }
    // The server attaches the workspace and user data before computing the result.
    TovraOSCMethodParams& params() { return m_params; }
    const TovraOSCHandlerPtr& target() const { return m_target; }
    // The descendants selected by the address parts after the key.
    const QList<TovraOSCMethodPtr>& childMethods() const { return m_childMethods; }
    // The last selected child that is neither a namespace nor a selector; null if none.
    TovraOSCMethodPtr lastValidChildMethod() const;
    // The descriptor the request is performed as: lastValidChildMethod(), else method().
    TovraOSCMethodPtr effectiveMethod() const;
    // "+" or "-"; a null text for an absolute request.
    const QString& changeType() const { return m_changeType; }

    // The addressed workspace's state controller, for undo grouping; held weakly. Without
    // one the handler is still called, only without grouping.
    std::shared_ptr<StateController> stateController() const { return m_stateController.lock(); }
    void setStateController(const std::shared_ptr<StateController>& controller) { m_stateController = controller; }

    // Computed with resultFromTarget() on first use and then kept; none without a target
    // or when the method's type answers nothing.
    std::optional<TovraOSCResult> result();
    void clearResult() { m_result.reset(); }
    void setResult(const std::optional<TovraOSCResult>& result) { m_result = result; }
    // The type check, the internal-query rule, the access check of the sender in the
    // parameters' workspace, undo grouping, and the target's get, set or action.
    std::optional<TovraOSCResult> resultFromTarget(TovraOSCHandler& target);

    // --- The address the result is answered under --------------------------------------
    const QStringList& pathComponents() const { return m_pathComponents; }
    // "/" and the components joined by "/", with "/live" for a live request.
    QString path() const;
    // The path with these components in front, as if they had been inserted first (the
    // workspace and its ID, written into the reply without rebuilding the list).
    QString pathBelow(std::initializer_list<QStringView> front) const;
    // Only at an index up to the count.
    void insertPathComponent(const QString& component, qsizetype index);
    // Only at an index below the count.
    void replacePathComponentAtIndex(qsizetype index, const QString& component);
    // The address part offset parts after the key (a row, a column); none past the end.
    std::optional<QString> nextAddressPartOffsetBy(qsizetype offset) const;

    // --- Helpers for handlers --------------------------------------------------------------
    // The argument "toggle" negates current; another argument must have a boolean reading
    // (a string, a number, an OSC value). No argument (invalid) or another kind: false,
    // and apply is not called; else what apply answers for the new value.
    static bool setBooleanWithArgument(const QVariant& argument, bool current, const std::function<bool(bool)>& apply);
    static bool isValidRelativeChangeType(const QString& changeType);
    // "+" adds, "-" subtracts. False, with the value unchanged, for no place, another
    // change type, or a result that would not fit (overflow, infinite or not a number).
    static bool applyRelativeChange(const QString& changeType, std::int64_t delta, std::int64_t* value);
    static bool applyRelativeChange(const QString& changeType, double delta, double* value);
    static bool applyRelativeChange(const QString& changeType, float delta, float* value);
    // For enumerated settings: steps through minValue..maxValue and wraps around. A delta
    // larger than the range is reduced modulo the range size; a delta of 0 changes nothing
    // and answers true. False, unchanged, for no place, a value outside the range, another
    // change type, or an empty range (maxValue below minValue).
    static bool applyRelativeChangeWithRollover(const QString& changeType, std::int64_t delta, std::int64_t minValue,
                                                std::int64_t maxValue, std::int64_t* value);

private:
    std::optional<TovraOSCResult> performWithUndoGrouping(TovraOSCHandler& target, const TovraOSCMethod& method,
                                                          const std::function<std::optional<TovraOSCResult>()>& call);

    TovraOSCMethodPtr m_method;
    TovraOSCMethodParams m_params;
    TovraOSCHandlerPtr m_target;
    QList<TovraOSCMethodPtr> m_childMethods;
    QString m_changeType;
    std::weak_ptr<StateController> m_stateController;
    std::optional<TovraOSCResult> m_result;
    QStringList m_pathComponents;
};
