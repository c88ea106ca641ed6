#pragma once

#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCWorkspace.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateTestSupport.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace remotetest {

// A workspace with a passcode table; the empty passcode is the "No Passcode" entry.
class FakeWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return allowsConnections; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString& passcode) const override
    {
        const auto it = passcodes.constFind(passcode);
        return it == passcodes.cend() ? std::nullopt : std::optional<RemoteAccessMask>(*it);
    }

    bool allowsConnections = true;
    QHash<QString, RemoteAccessMask> passcodes;
};

// What a handler was asked to do, and how the undo collection stood at that moment.
struct HandlerCall {
    QString kind;  // "get", "set", "action"
    QString key;   // of the effective method
    QVariantList args;
    QString changeType;
    bool live = false;
    // Grouping by event was off: the call ran inside an explicit undo group.
    bool insideUndoGroup = false;
    // The key's changes were being deferred.
    bool deferred = false;
};

// A cue-like answering class: values live in a state source that a state controller
// mirrors, so undo grouping can be observed.
class FakeCue : public TovraOSCHandler {
public:
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }

    explicit FakeCue(std::shared_ptr<statetest::TestCue> state = nullptr, StateControllerPtr controller = nullptr)
        : m_state(state ? std::move(state) : std::make_shared<statetest::TestCue>(QStringLiteral("C1"))), m_controller(std::move(controller))
    {
    }

    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    QString oscUndoCollectionName() const override { return undoCollection; }
    StateSource* oscTransitionalStateSource() override { return offersTransitionalSource ? m_state.get() : nullptr; }

    QVariant value(const QString& key) const { return m_state->get(key); }
    void setValue(const QString& key, const QVariant& value) { m_state->set(key, value); }

    std::vector<HandlerCall> calls;
    QString undoCollection = QStringLiteral("cues");
    bool offersTransitionalSource = true;

protected:
    HandlerCall record(const QString& kind, const TovraOSCActor& actor);
    // Stores the value and records it in the state collection (one transaction).
    void store(const QString& key, const QVariant& value);

    std::shared_ptr<statetest::TestCue> m_state;
    StateControllerPtr m_controller;
};

// A subclass: its own "name" is read-only, and it adds "children".
class FakeGroupCue : public FakeCue {
public:
    using FakeCue::FakeCue;
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
};

// The default locale for the length of a scope.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale m_previous;
};

// Parameters of one remote request from a client whose passcode grants the mask.
struct Request {
    QStringList parts;
    QVariantList args = {};
    RemoteAccessMask mask = RemoteAccess::fullMask;
    bool internal = false;
};

class RequestContext {
public:
    RequestContext() { client->setPasscodeForWorkspaceID(QStringLiteral("1234"), workspace.uniqueID()); }

    TovraOSCMethodParams params(const Request& request)
    {
        workspace.passcodes.insert(QStringLiteral("1234"), request.mask);
        TovraOSCMethodParams params;
        params.setAddressParts(request.parts);
        params.setArgs(request.args);
        params.setInternalQuery(request.internal);
        if (!request.internal) {
            params.setClientRecord(client);
        }
        params.setWorkspace(&workspace);
        return params;
    }

    FakeWorkspace workspace;
    TovraClientRecordPtr client = std::make_shared<TovraClientRecord>();
};

}  // namespace remotetest
