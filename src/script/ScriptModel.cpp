/*
 * Gives scripts their view of the application, its workspaces and their cues, as static tables of
 * named properties and commands. ScriptModel binds a C++ object to one of these tables in a
 * ScriptObject, then puts a JavaScript object around it whose accessors and functions call into
 * the native one. A table entry receives the ScriptObject as self, fetches the cue or workspace
 * from it at the time of the call and converts the result through the model. The tables are shared
 * by all models, so an entry must not hold on to a particular model or engine.
 */
#include "script/ScriptModel.h"

#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/cue/CueScripting.h"
#include "audio/mic/MicCue.h"
#include "fade/cue/FadeCue.h"
#include "cues/GroupCue.h"
#include "cues/ScriptCue.h"
#include "log/TLog.h"
#include "script/ScriptApplication.h"
#include "state/StateUndoManager.h"

#include <QHash>
#include <QJSEngine>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

using Property = ScriptClass::Property;
using Command = ScriptClass::Command;

QJSValue undefinedValue()
{
    return QJSValue(QJSValue::UndefinedValue);
}

// --- Building blocks of the tables -------------------------------------------------------------

template <typename Get>
Property cueReadOnly(Get get)
{
    // The cue is fetched again on each read, since it may be gone while a script still holds its
    // wrapper; the property then reads as undefined. The result of get travels as a QVariant, so
    // its type has to be one that QVariant can hold. The second member, the set function, stays
    // empty.
    return {[get](ScriptObject& self) {
                const CuePtr cue = self.cue();
                return cue ? self.model().toScript(QVariant::fromValue(get(*cue))) : undefinedValue();
            },
            nullptr};
}

// For commands that need neither arguments nor a result. A call on a cue that is gone does nothing
// and raises no error. The template of the same name further down needs its cue type spelled out,
// so a plain cueCommand(...) call lands here.
Command cueCommand(std::function<void(Cue&)> act)
{
    return [act = std::move(act)](ScriptObject& self, const QJSValueList&) {
        if (const CuePtr cue = self.cue()) {
            act(*cue);
        }
        return undefinedValue();
    };
}

// Null both when the cue is gone and when it is not a group, so callers need a single test for the
// two cases.
std::shared_ptr<GroupCue> groupOf(ScriptObject& self)
{
    return std::dynamic_pointer_cast<GroupCue>(self.cue());
}

// A number argument (or the "time" of an arguments object); none when absent.
std::optional<double> numberArgument(const QJSValueList& args, const QString& name)
{
    if (args.isEmpty()) {
        return std::nullopt;
    }
    // Only the first argument is looked at: load(5) and load({time: 5}) both give 5 when name is
    // "time". An object without that property stays an object and counts as absent, and so does
    // the text "5". NaN and infinity are numbers here, so a caller that needs a finite value has
    // to check for it.
    QJSValue value = args.first();
    if (value.isObject() && value.hasProperty(name)) {
        value = value.property(name);
    }
    if (!value.isNumber()) {
        return std::nullopt;
    }
    return value.toNumber();
}

// Reads the first argument, or its property called name, as text. Numbers are accepted too, so
// cue(5) and cue({name: "5"}) look for the same cue number. Anything else gives an empty string,
// which the callers treat as a missing argument.
QString textArgument(const QJSValueList& args, const QString& name)
{
    if (args.isEmpty()) {
        return {};
    }
    QJSValue value = args.first();
    if (value.isObject() && value.hasProperty(name)) {
        value = value.property(name);
    }
    return value.isString() || value.isNumber() ? value.toString() : QString();
}

// One cue or one sequence up or down the list, as the window moves its playback position.
void movePlayhead(GroupCue& list, bool forward, bool bySequence)
{
    if (!bySequence) {
        // A single step is the list's own operation, but a step by sequence belongs to the
        // workspace, so a list without a workspace stays where it is in that case.
        list.movePlaybackPositionToNeighbour(forward);
    } else if (CueWorkspace* workspace = list.workspace()) {
        if (forward) {
            workspace->movePlaybackPositionToNextSequenceInCueList(list);
        } else {
            workspace->movePlaybackPositionToPreviousSequenceInCueList(list);
        }
    }
}

// The cues among the arguments (each a cue or an array of them); anything else is dropped.
QList<CuePtr> cueArguments(ScriptObject& self, const QJSValueList& args)
{
    QList<CuePtr> cues;
    for (const QJSValue& arg : args) {
        // A value that is no array is handled as a list of one, which lets the same loop serve
        // both forms. Only one level of array is opened: delete(a, [b, 5]) gives a and b, while an
        // array inside an array has no native object behind it and is dropped. Order and
        // duplicates are kept.
        const int count = arg.isArray() ? arg.property(QStringLiteral("length")).toInt() : 1;
        for (int i = 0; i < count; ++i) {
            if (const CuePtr cue = self.model().cueOf(arg.isArray() ? arg.property(static_cast<quint32>(i)) : arg)) {
                cues.append(cue);
            }
        }
    }
    return cues;
}

// Tells a missing position from a wrong one: undefined and null give "after", while an unknown
// word or number gives none, which the move command turns into an error.
std::optional<Workspace::MovePosition> movePositionArgument(const QJSValue& value)
{
    using Position = Workspace::MovePosition;
    if (value.isUndefined() || value.isNull()) {
        return Position::after;
    }
    if (value.isNumber()) {
        const double number = value.toNumber();
        // The number is cast straight to the enumeration, so the values of Workspace::MovePosition
        // have to stay within 0 to 4 in step with what scripts pass. The comparison with floor
        // turns away 2.5, and NaN already fails the range test.
        if (number >= 0 && number <= 4 && number == std::floor(number)) {
            return static_cast<Position>(static_cast<int>(number));
        }
        return std::nullopt;
    }
    static const QHash<QString, Position> names{{QStringLiteral("after"), Position::after},
                                                {QStringLiteral("before"), Position::before},
                                                {QStringLiteral("beginning"), Position::beginning},
                                                {QStringLiteral("end"), Position::end},
                                                {QStringLiteral("replacing"), Position::replacing}};
    // Case does not matter: "Before" and "before" are the same. Values of other types are turned
    // into text first and, unless that text is one of the five words, end up as none.
    const auto found = names.constFind(value.toString().toLower());
    return found == names.constEnd() ? std::nullopt : std::optional<Position>(*found);
}

// Wraps an operation so that it receives a workspace reference that is known to exist. If the
// workspace is gone, the operation is not run and the script gets undefined without an error. The
// operation decides the return value and reports refusals itself through self.fail.
Command workspaceCommand(std::function<QJSValue(ScriptObject&, Workspace&, const QJSValueList&)> act)
{
    return [act = std::move(act)](ScriptObject& self, const QJSValueList& args) {
        Workspace* workspace = self.workspace();
        return workspace != nullptr ? act(self, *workspace, args) : undefinedValue();
    };
}

// Takes a member function of Workspace without parameters, so the transport entries of the table
// can name the operation directly. The pointer is copied into the stored command, which works for
// whichever workspace the call is made on.
Command transportCommand(void (Workspace::*act)())
{
    return workspaceCommand([act](ScriptObject&, Workspace& workspace, const QJSValueList&) {
        (workspace.*act)();
        return undefinedValue();
    });
}

// What only a window can do: a workspace without one (or whose window refuses) gets a
// script error, never a silent success.
void requireWindow(ScriptObject& self, bool done, const QString& what)
{
    // The text in what has to complete the sentence: "move the selection in" gives "The workspace
    // has no window to move the selection in." The same message is used when the window exists but
    // its operation returned false.
    if (!done) {
        self.fail(ScriptModel::errorRefused, QStringLiteral("The workspace has no window to %1.").arg(what));
    }
}

Command windowCommand(bool (WorkspaceController::*act)(), const QString& what)
{
    return workspaceCommand([act, what](ScriptObject& self, Workspace& workspace, const QJSValueList&) {
        // The test for a controller comes first, so without a window the member function is not
        // called and done is simply false, which requireWindow turns into the script error.
        requireWindow(self, workspace.controller() != nullptr && (workspace.controller()->*act)(), what);
        return undefinedValue();
    });
}

// A switch of the window: YES calls one operation, NO the other.
Property windowSwitch(bool (WorkspaceController::*get)() const, bool (WorkspaceController::*on)(), bool (WorkspaceController::*off)(),
                      const QString& what)
{
    // Reading differs from writing when there is no window: the getter answers false without an
    // error, while the setter fails. Undefined is returned only when the workspace itself is gone.
    return {[get](ScriptObject& self) {
                Workspace* workspace = self.workspace();
                return workspace != nullptr ? QJSValue(workspace->controller() != nullptr && (workspace->controller()->*get)())
                                            : undefinedValue();
            },
            [on, off, what](ScriptObject& self, const QJSValue& value) {
                // A missing workspace is folded into a missing controller, so both end in the same
                // script error. The value follows JavaScript truth rules through toBool, so 1
                // turns the switch on and 0 turns it off.
                WorkspaceController* controller = self.workspace() != nullptr ? self.workspace()->controller() : nullptr;
                requireWindow(self, controller != nullptr && (controller->*(value.toBool() ? on : off))(), what);
            }};
}

// Like windowSwitch, for settings whose setter takes the new state as a bool instead of having one
// operation for on and another for off. Reading without a window gives false, and writing without
// one is a script error.
Property windowFlag(bool (WorkspaceController::*get)() const, bool (WorkspaceController::*set)(bool), const QString& what)
{
    return {[get](ScriptObject& self) {
                Workspace* workspace = self.workspace();
                return workspace != nullptr ? QJSValue(workspace->controller() != nullptr && (workspace->controller()->*get)())
                                            : undefinedValue();
            },
            [set, what](ScriptObject& self, const QJSValue& value) {
                WorkspaceController* controller = self.workspace() != nullptr ? self.workspace()->controller() : nullptr;
                requireWindow(self, controller != nullptr && (controller->*set)(value.toBool()), what);
            }};
}

// The playback position of the current cue list, moved as the window moves it.
Command currentListCommand(bool forward, bool bySequence)
{
    return workspaceCommand([forward, bySequence](ScriptObject&, Workspace& workspace, const QJSValueList&) {
        // The list is looked up when the command runs, so it follows later changes of the current
        // list. Without a current list the command does nothing and reports nothing.
        if (const std::shared_ptr<GroupCue> list = workspace.currentCueList()) {
            movePlayhead(*list, forward, bySequence);
        }
        return undefinedValue();
    });
}

// One body serves undo and redo. A workspace without an undo manager is a script error, whereas an
// empty undo history is not: the script then learns from the returned value that nothing was done.
Command undoCommand(bool undoing)
{
    return workspaceCommand([undoing](ScriptObject& self, Workspace& workspace, const QJSValueList&) {
        StateUndoManager* manager = workspace.cuesUndoManager();
        if (manager == nullptr) {
            self.fail(ScriptModel::errorRefused, QStringLiteral("The workspace keeps no undo for cue edits."));
            return undefinedValue();
        }
        // Whether a step was really taken back (or done again).
        return QJSValue(undoing ? manager->undo() : manager->redo());
    });
}

// The field numbers are those that cueClass passes, from 0 for hours through minutes, seconds and
// frames to 4 for bits. They go unchanged to the cue's getter and setter, so both have to agree on
// this numbering.
Property timecodeField(int field)
{
    return {[field](ScriptObject& self) {
                const CuePtr cue = self.cue();
                return cue ? QJSValue(cue->scriptTimecodeField(field)) : undefinedValue();
            },
            [field](ScriptObject& self, const QJSValue& value) {
                // Anything but a number is ignored without an error, so a wrong value leaves the
                // timecode as it was. Fractions are cut off by toInt: 12.9 sets 12.
                if (const CuePtr cue = self.cue(); cue && value.isNumber()) {
                    cue->setScriptTimecodeField(field, value.toInt());
                }
            }};
}

// The crossfade stretches or shrinks as a whole: the offset follows the duration.
void setScaledCrossfadeDuration(GroupCue& group, double requested)
{
    // The state collection is optional: a group outside a workspace has none, and its duration is
    // then set without a transaction.
    StateCollectionPtr cues =
        group.workspace() != nullptr ? group.workspace()->getOrCreateStateCollectionNamed(group.stateCollectionName()) : nullptr;
    // The transaction is ended below only if it was opened here. When beginTransaction returns
    // false, ending one anyway would not match a begin of this function.
    const bool opened = cues && cues->beginTransaction(QStringLiteral("crossfade duration"), 3);
    // NaN and infinity count as 0, so the group receives a finite number whatever the script
    // computed.
    group.setScaledPlaylistCrossfadeDuration(std::isfinite(requested) ? requested : 0.0);
    if (opened) {
        cues->endTransaction();
    }
}

}  // namespace

// --- The model ---------------------------------------------------------------------------------

ScriptModel::ScriptModel(QJSEngine& engine, const QJSValue& wrapperFactory, ScriptApplication* application)
    : m_engine(engine), m_wrapperFactory(wrapperFactory), m_application(application)
{
}

// The engine owns the native objects, and each was made with a reference to this model, so one
// that a script still holds could outlive it. Invalidating the remaining ones tells them that the
// model is going. The QPointer entries turn null by themselves for objects the engine has already
// collected.
ScriptModel::~ScriptModel()
{
    for (const QPointer<ScriptObject>& object : m_objects) {
        if (object) {
            object->invalidate();
        }
    }
}

// Source of a function that takes one native object and returns the object scripts work with.
// Properties become enumerable accessors, while commands, "__native" and toString are hidden from
// enumeration and cannot be overwritten. Command arguments are gathered into a real array for
// native.call. Because extensions are prevented, a misspelt property name cannot quietly become a
// new property. The key "__native" is what cueOf looks for, so the two have to keep the same name.
QString ScriptModel::wrapperFactorySource()
{
    // Plain accessors rather than a proxy: the engine's proxies lose some keys ("name")
    // once they have passed through native code.
    return QStringLiteral(R"JS((function (native) {
    var object = {};
    native.propertyKeys().forEach(function (key) {
        Object.defineProperty(object, key, {
            get: function () { return native.get(key); },
            set: function (value) { native.set(key, value); },
            enumerable: true,
        });
    });
    native.commandKeys().forEach(function (key) {
        Object.defineProperty(object, key, {value: function () { return native.call(key, Array.prototype.slice.call(arguments)); }});
    });
    Object.defineProperty(object, "__native", {value: native});
    Object.defineProperty(object, "toString", {value: function () { return native.describe(); }});
    return Object.preventExtensions(object);
}))JS");
}

// Makes a new native object and wrapper on every call; the caching is done by application and
// wrap. An application object has neither workspace nor cue, and a workspace object has no cue.
// Each native object is also recorded in m_objects, so that the destructor can reach it.
QJSValue ScriptModel::make(const ScriptClass& scriptClass, Workspace* workspace, const CuePtr& cue)
{
    auto* native = new ScriptObject(*this, scriptClass, workspace, cue);
    m_objects.append(native);
    // The engine owns the native object; the wrapper keeps it alive as long as scripts do.
    QJSValue nativeValue = m_engine.newQObject(native);
    // Calls the JavaScript factory with the native object as its single argument. The result, not
    // the native object, is what scripts get to see.
    return m_wrapperFactory.call({nativeValue});
}

QJSValue ScriptModel::application()
{
    // The application object is made on first use and then kept, so a script that asks for it
    // twice gets the same object and can compare the two with ===.
    if (m_applicationObject.isUndefined()) {
        m_applicationObject = make(applicationClass(), nullptr, nullptr);
    }
    return m_applicationObject;
}

QJSValue ScriptModel::wrap(Workspace* workspace)
{
    if (workspace == nullptr) {
        return QJSValue(QJSValue::NullValue);
    }
    // Wrappers are kept by the address of the C++ object, so one workspace has one wrapper in this
    // model. Scripts can therefore compare workspaces with ===. A null workspace is not stored and
    // becomes JavaScript null, not undefined.
    const auto found = m_wrapped.constFind(workspace);
    if (found != m_wrapped.constEnd()) {
        return *found;
    }
    QJSValue value = make(workspaceClass(), workspace, nullptr);
    m_wrapped.insert(workspace, value);
    return value;
}

// Gives the one wrapper of a cue, making it on first use with the table that fits the cue's type.
// The table is chosen once, at that moment, and the wrapper keeps it. A null cue becomes
// JavaScript null, which is how scripts see "no such cue".
QJSValue ScriptModel::wrap(const CuePtr& cue)
{
    if (!cue) {
        return QJSValue(QJSValue::NullValue);
    }
    const auto found = m_wrapped.constFind(cue.get());
    if (found != m_wrapped.constEnd()) {
        return *found;
    }
    // The general cue table is the fallback for types without a table of their own. The first cast
    // that succeeds wins, so if a type is added that derives from one tested here, its test has to
    // come before that of its base.
    const ScriptClass* scriptClass = &cueClass();
    if (std::dynamic_pointer_cast<GroupCue>(cue)) {
        scriptClass = &groupClass();
    } else if (std::dynamic_pointer_cast<ScriptCue>(cue)) {
        scriptClass = &scriptCueClass();
    } else if (std::dynamic_pointer_cast<AudioCue>(cue)) {
        scriptClass = &audioCueClass();
    } else if (std::dynamic_pointer_cast<MicCue>(cue)) {
        scriptClass = &micCueClass();
    } else if (std::dynamic_pointer_cast<FadeCue>(cue)) {
        scriptClass = &fadeCueClass();
    }
    QJSValue value = make(*scriptClass, workspaceOf(*cue), cue);
    m_wrapped.insert(cue.get(), value);
    return value;
}

// The array is new on each call, but its elements come from the cache. Changing the array in a
// script does not change the workspace, while the cues in it are the same objects as elsewhere. An
// empty list gives an empty array, and a null cue in the list keeps its place as null.
QJSValue ScriptModel::wrap(const QList<CuePtr>& cues)
{
    QJSValue array = m_engine.newArray(static_cast<uint>(cues.size()));
    for (qsizetype i = 0; i < cues.size(); ++i) {
        array.setProperty(static_cast<quint32>(i), wrap(cues.at(i)));
    }
    return array;
}

QJSValue ScriptModel::toScript(const QVariant& value)
{
    if (!value.isValid()) {
        return QJSValue(QJSValue::UndefinedValue);
    }
    // Cues have to go through wrap, because the engine's own conversion knows nothing of the
    // wrappers. The type must match exactly: a variant that holds a pointer to a derived cue class
    // would not be recognised, so it has to be stored as a CuePtr.
    if (value.metaType() == QMetaType::fromType<CuePtr>()) {
        return wrap(value.value<CuePtr>());
    }
    return m_engine.toScriptValue(value);
}

// The reverse of wrap. Numbers, text, plain objects and arrays give null, because they have no
// "__native" property that leads to a ScriptObject. A wrapper whose cue is gone gives null as
// well, so callers cannot tell that from a value that was no cue.
CuePtr ScriptModel::cueOf(const QJSValue& value) const
{
    if (!value.isObject()) {
        return nullptr;
    }
    auto* native = qobject_cast<ScriptObject*>(value.property(QStringLiteral("__native")).toQObject());
    return native != nullptr ? native->cue() : nullptr;
}

Workspace* ScriptModel::workspaceOf(const Cue& cue)
{
    // A cue knows its workspace through the CueWorkspace interface. The cast gives null for a cue
    // without a workspace and for one whose workspace is not a Workspace, so callers have to test
    // the result.
    return dynamic_cast<Workspace*>(cue.workspace());
}

// --- Application -------------------------------------------------------------------------------

const ScriptClass& ScriptModel::applicationClass()
{
    // Built on the first call and shared from then on, as are the other tables. This works because
    // the functions in it capture nothing and reach model and engine through self.
    static const ScriptClass table{
        nullptr,
        {
            {QStringLiteral("workspaces"),
             {[](ScriptObject& self) {
                  ScriptModel& model = self.model();
                  // Without an application object scripts see an empty list of workspaces and a
                  // null front workspace, so they can loop over the result without a special case.
                  const QList<Workspace*> all =
                      model.applicationObject() != nullptr ? model.applicationObject()->workspaces() : QList<Workspace*>();
                  QJSValue array = model.engine().newArray(static_cast<uint>(all.size()));
                  for (qsizetype i = 0; i < all.size(); ++i) {
                      array.setProperty(static_cast<quint32>(i), model.wrap(all.at(i)));
                  }
                  return array;
              },
              nullptr}},
            {QStringLiteral("frontWorkspace"),
             {[](ScriptObject& self) {
                  ScriptModel& model = self.model();
                  return model.wrap(model.applicationObject() != nullptr ? model.applicationObject()->frontWorkspace() : nullptr);
              },
              nullptr}},
        },
        {},
    };
    return table;
}

// --- Workspace ---------------------------------------------------------------------------------

const ScriptClass& ScriptModel::workspaceClass()
{
    // Helper for properties that are only read: it hands the getter an existing workspace and
    // answers undefined when the workspace is gone. The set function stays empty. It is needed
    // just while the table is built; the stored functions own what they use.
    const auto readOnly = [](std::function<QJSValue(ScriptObject&, Workspace&)> get) {
        return Property{[get = std::move(get)](ScriptObject& self) {
                            return self.workspace() != nullptr ? get(self, *self.workspace()) : undefinedValue();
                        },
                        nullptr};
    };
    // The list pointers are copied into a list of CuePtr because that is what wrap accepts. The
    // same function serves both "cueLists" and "cueList", so the two names give equal results.
    const auto cueLists = [](ScriptObject& self, Workspace& workspace) {
        QList<CuePtr> lists;
        for (const std::shared_ptr<GroupCue>& list : workspace.cueLists()) {
            lists.append(list);
        }
        return self.model().wrap(lists);
    };
    // Stands behind both insertCue and removeCue. Those names exist so that a script which uses
    // them is told where to go instead of failing on an unknown function.
    const auto refuseElementChange = [](ScriptObject& self, const QJSValueList&) {
        self.fail(errorRefused, QStringLiteral("Cues are added and removed through their cue lists."));
        return undefinedValue();
    };
    static const ScriptClass table{
        nullptr,
        {
            {QStringLiteral("uniqueID"), readOnly([](ScriptObject&, Workspace& w) { return QJSValue(w.uniqueID()); })},
            {QStringLiteral("name"), readOnly([](ScriptObject&, Workspace& w) { return QJSValue(w.displayNameWithoutPathExtension()); })},
            {QStringLiteral("cueLists"), readOnly(cueLists)},
            {QStringLiteral("cueList"), readOnly(cueLists)},
            {QStringLiteral("cues"), readOnly([](ScriptObject& self, Workspace& w) { return self.model().wrap(w.flattenedCues()); })},
            {QStringLiteral("countOfCues"),
             readOnly([](ScriptObject&, Workspace& w) { return QJSValue(static_cast<int>(w.flattenedCues().size())); })},
            {QStringLiteral("currentCueListScripting"),
             {[](ScriptObject& self) {
                  return self.workspace() != nullptr ? self.model().wrap(CuePtr(self.workspace()->currentCueList())) : undefinedValue();
              },
              [](ScriptObject& self, const QJSValue& value) {
                  // Only a group that sits directly in the root list is accepted. A group nested
                  // in a cue list, a cue that is no group and a value that is no cue all fail the
                  // test. Such a value is logged and the current list stays, but the script gets
                  // no error and runs on.
                  Workspace* workspace = self.workspace();
                  const auto list = std::dynamic_pointer_cast<GroupCue>(self.model().cueOf(value));
                  const std::shared_ptr<GroupCue> root = workspace != nullptr ? workspace->rootCueList() : nullptr;
                  if (!list || !root || root->indexOfCue(list.get()) == GroupCue::notFound) {
                      TLog::error(QStringLiteral("Error: Script tried to set the current cue list to something that wasn't a cue list: %1")
                                      .arg(value.toString()));
                      return;
                  }
                  // The workspace is changed first and works without a window; the window, if
                  // there is one, is then made to show the same list.
                  workspace->setCurrentCueList(list);
                  if (workspace->controller() != nullptr) {
                      workspace->controller()->selectCueList(list);
                  }
              }}},
            {QStringLiteral("inShowModeScripting"),
             windowSwitch(&WorkspaceController::inShowMode, &WorkspaceController::setShowMode, &WorkspaceController::setEditMode,
                          QStringLiteral("switch between edit and show mode"))},
            {QStringLiteral("inEditModeScripting"),
             {[](ScriptObject& self) {
                  Workspace* workspace = self.workspace();
                  // Without a window a workspace counts as being in edit mode, which agrees with
                  // inShowModeScripting reading false in that case. That is why this property has
                  // a getter of its own and borrows only the set function from windowSwitch, whose
                  // getter would answer false. The on and off operations are swapped compared with
                  // show mode, so true selects edit mode.
                  return workspace != nullptr ? QJSValue(workspace->controller() == nullptr || workspace->controller()->inEditMode())
                                              : undefinedValue();
              },
              windowSwitch(&WorkspaceController::inEditMode, &WorkspaceController::setEditMode, &WorkspaceController::setShowMode,
                           QStringLiteral("switch between edit and show mode"))
                  .set}},
            {QStringLiteral("inspectorVisibleScripting"),
             windowSwitch(&WorkspaceController::inspectorVisible, &WorkspaceController::showInspector, &WorkspaceController::hideInspector,
                          QStringLiteral("show or hide the inspector in"))},
            {QStringLiteral("alwaysAuditionScripting"),
             windowFlag(&WorkspaceController::doAudition, &WorkspaceController::setDoAudition, QStringLiteral("audition in"))},
            {QStringLiteral("liveFadePreviewScripting"),
             windowFlag(&WorkspaceController::doLiveFadePreview, &WorkspaceController::setDoLiveFadePreview,
                        QStringLiteral("preview fades live in"))},
            // The light dashboard is a window of its own: none without one.
            {QStringLiteral("currentLightDashboardScripting"), readOnly([](ScriptObject&, Workspace&) { return QJSValue(QJSValue::NullValue); })},
            {QStringLiteral("highlightRelatedCues"),
             {[](ScriptObject& self) {
                  return self.workspace() != nullptr ? QJSValue(self.workspace()->highlightRelatedCues()) : undefinedValue();
              },
              [](ScriptObject& self, const QJSValue& value) {
                  // Undefined and null leave the setting unchanged; without this test toBool would
                  // read both as false and switch it off.
                  if (self.workspace() != nullptr && !value.isUndefined() && !value.isNull()) {
                      self.workspace()->setHighlightRelatedCues(value.toBool());
                  }
              }}},
        },
        {
            // In scripts a cue's name in the cue element is its number.
            {QStringLiteral("cue"), workspaceCommand([](ScriptObject& self, Workspace& w, const QJSValueList& args) {
                 // An empty or unusable argument gives null at once, without a search for a cue
                 // with an empty number. The number is compared as text, so cue(5) searches for
                 // "5".
                 const QString number = textArgument(args, QStringLiteral("name"));
                 return self.model().wrap(number.isEmpty() ? nullptr : w.cueWithNumber(number));
             })},
            {QStringLiteral("cueWithUniqueID"), workspaceCommand([](ScriptObject& self, Workspace& w, const QJSValueList& args) {
                 // Takes the ID as plain text or as the uniqueID property of an object, so the map
                 // returned by a cue's objectSpecifier can be passed here as it is.
                 const QString uniqueID = textArgument(args, QStringLiteral("uniqueID"));
                 return self.model().wrap(uniqueID.isEmpty() ? nullptr : w.cueWithUniqueID(uniqueID));
             })},
            {QStringLiteral("insertCue"), refuseElementChange},
            {QStringLiteral("removeCue"), refuseElementChange},
            {QStringLiteral("removeCueList"), workspaceCommand([](ScriptObject&, Workspace& w, const QJSValueList& args) {
                 // The lists are the children of the root cue and the index counts from 0: with
                 // three lists, 0 to 2 remove one and 3 is ignored. The range is tested on the
                 // double before the cast, which keeps negative numbers and NaN away from the
                 // unsigned index. A fraction is cut off, so 1.7 means 1. None of the ignored
                 // cases raises an error.
                 const std::shared_ptr<GroupCue> root = w.rootCueList();
                 const std::optional<double> index = numberArgument(args, QStringLiteral("index"));
                 // The workspace always keeps one cue list; removing the last is ignored.
                 if (root && index && root->countOfCues() > 1 && *index >= 0 && *index < static_cast<double>(root->countOfCues())) {
                     (void)w.deleteCues({root->objectInCuesAtIndex(static_cast<std::uint64_t>(*index))});
                 }
                 return undefinedValue();
             })},
            {QStringLiteral("make"), workspaceCommand([](ScriptObject& self, Workspace& w, const QJSValueList& args) {
                 const QString type = textArgument(args, QStringLiteral("type"));
                 // A missing type skips the build and leaves cue null, which ends in the same
                 // error as a type that cannot be built, then with an empty type in the message.
                 const CuePtr cue = type.isEmpty() ? nullptr : w.buildCueOfType(type);
                 const std::shared_ptr<GroupCue> list = w.currentCueList();
                 // Lists and carts place themselves; any other cue joins the current list,
                 // and one that cannot is not made at all.
                 const bool placesItself = cue && (cue->parent() || cue->isCueList() || cue->isCueCart());
                 if (!cue || (!placesItself && (!list || list->addCue(cue)))) {
                     self.fail(errorCannotMake, QStringLiteral("Could not make cue of type '%1'.").arg(type));
                     return undefinedValue();
                 }
                 // Claiming is needed only for a cue that was put into the current list here.
                 // Success returns undefined, so a script that wants the new cue has to look it up
                 // afterwards.
                 if (!placesItself) {
                     w.claimCue(cue);
                 }
                 return undefinedValue();
             })},
            {QStringLiteral("delete"), workspaceCommand([](ScriptObject& self, Workspace&, const QJSValueList& args) {
                 // The workspace the command was called on plays no part in the deletion; each cue
                 // is deleted through the workspace it belongs to. An argument list without a
                 // single cue is an error, but other values beside real cues are dropped without
                 // notice.
                 const QList<CuePtr> doomed = cueArguments(self, args);
                 if (doomed.isEmpty()) {
                     self.fail(errorRefused, QStringLiteral("There is nothing to delete."));
                     return undefinedValue();
                 }
                 // Each through its own workspace, one at a time, as the window deletes them.
                 bool refused = false;
                 for (const CuePtr& cue : doomed) {
                     Workspace* owner = workspaceOf(*cue);
                     // The deletion stands to the left of "|| refused" on purpose of order: it
                     // runs for every cue, even after an earlier refusal. Written the other way
                     // round, the first refusal would skip the rest. A cue without a workspace
                     // counts as refused.
                     refused = (owner == nullptr || !owner->deleteCues({cue})) || refused;
                 }
                 // Reported once, after the loop, however many cues were refused. The cues that
                 // could be deleted before or after a refusal stay deleted.
                 if (refused) {
                     self.fail(errorRefused, QStringLiteral("A cue could not be deleted: the workspace must keep at least one cue list."));
                 }
                 return undefinedValue();
             })},
            // move(cues, target, position): position "after", "before", "beginning",
            // "end" or "replacing" (or 0 to 4); after the target when none is given.
            {QStringLiteral("move"), workspaceCommand([](ScriptObject& self, Workspace&, const QJSValueList& args) {
                 // Only the first argument is handed on, because cueArguments would otherwise
                 // collect the target as one of the cues to move. Several cues therefore have to
                 // come as an array: move([a, b], target, "before").
                 const QList<CuePtr> moving = args.isEmpty() ? QList<CuePtr>{} : cueArguments(self, {args.at(0)});
                 const CuePtr target = args.size() < 2 ? nullptr : self.model().cueOf(args.at(1));
                 // A left-out third argument becomes an undefined value, which
                 // movePositionArgument reads as "after". A wrong one gives none and is caught
                 // below.
                 const std::optional<Workspace::MovePosition> position = movePositionArgument(args.size() < 3 ? QJSValue() : args.at(2));
                 // The move is carried out by the workspace of the target, not by the one the
                 // command was called on. Without a target there is no owner, so one test covers
                 // both.
                 Workspace* owner = target ? workspaceOf(*target) : nullptr;
                 if (moving.isEmpty() || owner == nullptr || !position) {
                     self.fail(errorRefused, QStringLiteral("Give the cues to move, a target cue and a position."));
                     return undefinedValue();
                 }
                 OrvError error;
                 if (!owner->scriptMoveCues(moving, target, *position, &error)) {
                     // When the workspace explains its refusal, its own code and message go to the
                     // script. A code of 0 means that there is no explanation, and the general
                     // refusal is used instead.
                     self.fail(error.code() != 0 ? static_cast<int>(error.code()) : errorRefused,
                               error.code() != 0 ? error.message() : QStringLiteral("The cues could not be moved there."));
                 }
                 return undefinedValue();
             })},
            {QStringLiteral("load"), workspaceCommand([](ScriptObject&, Workspace& w, const QJSValueList& args) {
                 // Loads the cue at the playback position of the current list. Without a list or a
                 // position there is nothing to load, and the command ends without an error.
                 const std::shared_ptr<GroupCue> list = w.currentCueList();
                 const CuePtr cue = list ? list->playbackPosition() : nullptr;
                 if (!cue) {
                     return undefinedValue();
                 }
                 std::optional<double> time = numberArgument(args, QStringLiteral("time"));
                 // An argument that is not a number counts as absent here, so the cue is loaded at
                 // its start. NaN and infinity are numbers but name no time, so they load nothing
                 // at all.
                 if (!time) {
                     cue->load();
                 } else if (std::isfinite(*time)) {
                     // A negative time counts back from the end of the cue sequence: with a
                     // longest time of 60, -5 loads at 55. Times from 0 upwards are passed on
                     // unchanged, together with the workspace's audition setting.
                     cue->loadAtAuditioning(*time < 0.0 ? *time + cue->maxTimeInCueSequence() : *time, w.doAudition());
                 }
                 return undefinedValue();
             })},
            {QStringLiteral("go"), workspaceCommand([](ScriptObject&, Workspace& w, const QJSValueList&) {
                 // The trigger source marks this go as one that came from a script; auditionGo
                 // below passes the same mark.
                 w.go(Cue::scriptTriggerSource);
                 return undefinedValue();
             })},
            {QStringLiteral("auditionGo"), workspaceCommand([](ScriptObject&, Workspace& w, const QJSValueList&) {
                 w.auditionGo(Cue::scriptTriggerSource);
                 return undefinedValue();
             })},
            // Paused cues continue; nothing new starts.
            {QStringLiteral("start"), transportCommand(&Workspace::resume)},
            {QStringLiteral("pause"), transportCommand(&Workspace::pause)},
            {QStringLiteral("stop"), transportCommand(&Workspace::stop)},
            {QStringLiteral("hardStop"), transportCommand(&Workspace::hardStop)},
            {QStringLiteral("reset"), transportCommand(&Workspace::reset)},
            {QStringLiteral("panic"), transportCommand(&Workspace::panic)},
            {QStringLiteral("undo"), undoCommand(true)},
            {QStringLiteral("redo"), undoCommand(false)},
            {QStringLiteral("moveSelectionUp"), windowCommand(&WorkspaceController::selectPreviousCue, QStringLiteral("move the selection in"))},
            {QStringLiteral("moveSelectionDown"), windowCommand(&WorkspaceController::selectNextCue, QStringLiteral("move the selection in"))},
            {QStringLiteral("movePlayheadUp"), currentListCommand(false, false)},
            {QStringLiteral("movePlayheadDown"), currentListCommand(true, false)},
            {QStringLiteral("movePlayheadUpASequence"), currentListCommand(false, true)},
            {QStringLiteral("movePlayheadDownASequence"), currentListCommand(true, true)},
        },
    };
    return table;
}

// --- Cues --------------------------------------------------------------------------------------

const ScriptClass& ScriptModel::cueClass()
{
    // Root of the cue tables: it has no base, and the group, script, audio, mic and fade tables
    // name it as theirs. What is put here is therefore meant for cues of every type. Getters that
    // need a cue answer undefined once it is gone, while those that return a cue answer null.
    static const ScriptClass table{
        nullptr,
        {
            {QStringLiteral("uniqueID"), cueReadOnly([](const Cue& c) { return c.uniqueID(); })},
            {QStringLiteral("type"), cueReadOnly([](const Cue& c) { return c.type(); })},
            {QStringLiteral("displayName"), cueReadOnly([](const Cue& c) { return c.displayName(); })},
            {QStringLiteral("isRunning"), cueReadOnly([](const Cue& c) { return c.isRunning(); })},
            {QStringLiteral("isPaused"), cueReadOnly([](const Cue& c) { return c.isPaused(); })},
            {QStringLiteral("isLoaded"), cueReadOnly([](const Cue& c) { return c.isLoaded(); })},
            {QStringLiteral("isBroken"), cueReadOnly([](const Cue& c) { return c.isBroken(); })},
            {QStringLiteral("parent"), {[](ScriptObject& self) {
                                            // Null for a cue without a parent as well as for a cue
                                            // that is gone, so a script that climbs from parent to
                                            // parent can stop at null.
                                            const CuePtr cue = self.cue();
                                            return self.model().wrap(cue ? cue->parentCue() : nullptr);
                                        },
                                        nullptr}},
            {QStringLiteral("name"), {[](ScriptObject& self) {
                                          const CuePtr cue = self.cue();
                                          return cue ? QJSValue(cue->name()) : undefinedValue();
                                      },
                                      [](ScriptObject& self, const QJSValue& value) {
                                          if (const CuePtr cue = self.cue()) {
                                              // Any value is turned into text, so assigning the
                                              // number 5 names the cue "5". Notes are treated in
                                              // the same way, unlike timecode and file target,
                                              // which take only text.
                                              cue->setName(value.toString());
                                          }
                                      }}},
            {QStringLiteral("notes"), {[](ScriptObject& self) {
                                           const CuePtr cue = self.cue();
                                           return cue ? QJSValue(cue->scriptNotes()) : undefinedValue();
                                       },
                                       [](ScriptObject& self, const QJSValue& value) {
                                           if (const CuePtr cue = self.cue()) {
                                               cue->setScriptNotes(value.toString());
                                           }
                                       }}},
            {QStringLiteral("scriptCartPosition"), cueReadOnly([](const Cue& c) { return c.scriptCartPosition(); })},
            {QStringLiteral("duckLevelScripting"), {[](ScriptObject& self) {
                                                        const CuePtr cue = self.cue();
                                                        return cue ? QJSValue(cue->duckLevelScripting()) : undefinedValue();
                                                    },
                                                    [](ScriptObject& self, const QJSValue& value) {
                                                        if (const CuePtr cue = self.cue()) {
                                                            // The value is passed on as a variant without being
                                                            // converted to a number first, which leaves it to
                                                            // the cue to tell a level from other values.
                                                            cue->setDuckLevelScripting(value.toVariant());
                                                        }
                                                    }}},
            {QStringLiteral("scriptPreWaitElapsed"), cueReadOnly([](const Cue& c) { return c.preWaitElapsed(); })},
            {QStringLiteral("scriptActionElapsed"), cueReadOnly([](const Cue& c) { return c.actionElapsed(); })},
            {QStringLiteral("scriptPostWaitElapsed"), cueReadOnly([](const Cue& c) { return c.postWaitElapsed(); })},
            {QStringLiteral("scriptPercentPreWaitElapsed"), cueReadOnly([](const Cue& c) { return c.percentPreWaitElapsed(); })},
            {QStringLiteral("scriptPercentActionElapsed"), cueReadOnly([](const Cue& c) { return c.percentActionElapsed(); })},
            {QStringLiteral("scriptPercentPostWaitElapsed"), cueReadOnly([](const Cue& c) { return c.percentPostWaitElapsed(); })},
            {QStringLiteral("scriptTimecodeHours"), timecodeField(0)},
            {QStringLiteral("scriptTimecodeMinutes"), timecodeField(1)},
            {QStringLiteral("scriptTimecodeSeconds"), timecodeField(2)},
            {QStringLiteral("scriptTimecodeFrames"), timecodeField(3)},
            {QStringLiteral("scriptTimecodeBits"), timecodeField(4)},
            {QStringLiteral("scriptTimecodeString"), {[](ScriptObject& self) {
                                                          const CuePtr cue = self.cue();
                                                          return cue ? QJSValue(cue->scriptTimecodeString()) : undefinedValue();
                                                      },
                                                      [](ScriptObject& self, const QJSValue& value) {
                                                          // Only text is taken; a number or an object leaves
                                                          // the timecode alone and raises no error.
                                                          if (const CuePtr cue = self.cue(); cue && value.isString()) {
                                                              cue->setScriptTimecodeString(value.toString());
                                                          }
                                                      }}},
            {QStringLiteral("accessibilityDescription"), cueReadOnly([](const Cue& c) { return c.accessibilityDescription(); })},
            {QStringLiteral("objectSpecifier"), {[](ScriptObject& self) {
                                                     const CuePtr cue = self.cue();
                                                     Workspace* workspace = cue ? workspaceOf(*cue) : nullptr;
                                                     // Covers two cases at once, because workspace is
                                                     // also null when the cue is gone. Here the script
                                                     // gets an error where other getters answer
                                                     // undefined, since a specifier without a workspace
                                                     // could not lead back to the cue.
                                                     if (workspace == nullptr) {
                                                         self.fail(errorGone, QStringLiteral("Tried to get an object specifier for a cue that has no parent workspace."));
                                                         return undefinedValue();
                                                     }
                                                     // A plain object made of text only, so a script can
                                                     // keep it or pass it on without holding the cue. The
                                                     // two IDs are enough to find the workspace and, with
                                                     // cueWithUniqueID, the cue again.
                                                     return self.model().toScript(QVariantMap{{QStringLiteral("workspace"), workspace->uniqueID()},
                                                                                              {QStringLiteral("key"), QStringLiteral("cue")},
                                                                                              {QStringLiteral("uniqueID"), cue->uniqueID()}});
                                                 },
                                                 nullptr}},
            {QStringLiteral("cueTarget"), {[](ScriptObject& self) {
                                               const CuePtr cue = self.cue();
                                               return self.model().wrap(cue ? cue->scriptCueTarget() : nullptr);
                                           },
                                           [](ScriptObject& self, const QJSValue& value) {
                                               if (const CuePtr cue = self.cue()) {
                                                   // A value that is no cue arrives as a null pointer,
                                                   // so assigning null, undefined or plain text all ask
                                                   // the cue for the same thing: to have no target.
                                                   cue->setScriptCueTarget(self.model().cueOf(value));
                                               }
                                           }}},
            {QStringLiteral("fileTarget"), {[](ScriptObject& self) {
                                                const CuePtr cue = self.cue();
                                                // Scripts see a local path while the cue works with
                                                // a QUrl, so the getter and the setter convert in
                                                // opposite directions. A URL that is not a local
                                                // file reads as empty text.
                                                return cue ? QJSValue(cue->scriptFileTarget().toLocalFile()) : undefinedValue();
                                            },
                                            [](ScriptObject& self, const QJSValue& value) {
                                                // The test for text keeps undefined, null and
                                                // numbers from being turned into a path of that
                                                // name. Such values are ignored and the old target
                                                // stays.
                                                if (const CuePtr cue = self.cue(); cue && value.isString()) {
                                                    cue->setScriptFileTarget(QUrl::fromLocalFile(value.toString()));
                                                }
                                            }}},
        },
        {
            {QStringLiteral("load"), [](ScriptObject& self, const QJSValueList& args) {
                 if (const CuePtr cue = self.cue()) {
                     // The optional is handed over as it is, so the cue itself can tell load()
                     // from load(0). Negative and non-finite numbers are not filtered here, unlike
                     // in the load command of a workspace.
                     cue->handleLoadScriptCommand(numberArgument(args, QStringLiteral("time")));
                 }
                 return undefinedValue();
             }},
            {QStringLiteral("preview"), cueCommand([](Cue& c) { c.preview(); })},
            {QStringLiteral("auditionPreview"), cueCommand([](Cue& c) { c.auditionPreview(); })},
            {QStringLiteral("start"), cueCommand([](Cue& c) { c.handleStartScriptCommand(); })},
            {QStringLiteral("pause"), cueCommand([](Cue& c) { c.pause(); })},
            {QStringLiteral("stop"), cueCommand([](Cue& c) { c.stop(); })},
            {QStringLiteral("hardStop"), cueCommand([](Cue& c) { c.hardStop(); })},
            {QStringLiteral("reset"), cueCommand([](Cue& c) { c.reset(); })},
            {QStringLiteral("panic"), cueCommand([](Cue& c) { c.panic(); })},
            {QStringLiteral("expand"), cueCommand([](Cue& c) {
                 // Expand and collapse are in the table for all cues, so a script may call them on
                 // a mixed selection. On a cue that is no group they do nothing.
                 if (auto* group = dynamic_cast<GroupCue*>(&c)) { group->setExpanded(true); }
             })},
            {QStringLiteral("collapse"), cueCommand([](Cue& c) {
                 if (auto* group = dynamic_cast<GroupCue*>(&c)) { group->setExpanded(false); }
             })},
            {QStringLiteral("setLevel"), [](ScriptObject& self, const QJSValueList& args) {
                 if (const CuePtr cue = self.cue()) {
                     // The named arguments arrive as one object, which becomes a map. Without an
                     // argument, or with one that is no object, the cue gets an empty map and has
                     // to deal with the absence itself.
                     cue->handleSetLevelScriptCommand(args.isEmpty() ? QVariantMap() : args.first().toVariant().toMap());
                 }
                 return undefinedValue();
             }},
            {QStringLiteral("getLevel"), [](ScriptObject& self, const QJSValueList& args) {
                 const CuePtr cue = self.cue();
                 // The answer goes through toScript, so an invalid variant from the cue becomes
                 // undefined in the script.
                 return cue ? self.model().toScript(cue->handleGetLevelScriptCommand(
                                  args.isEmpty() ? QVariantMap() : args.first().toVariant().toMap()))
                            : undefinedValue();
             }},
            {QStringLiteral("captureTimecode"), cueCommand([](Cue& c) { c.captureTimecode(); })},
        },
    };
    return table;
}

const ScriptClass& ScriptModel::groupClass()
{
    // Makes the playhead commands of a cue list. Both flags are captured by value, because the
    // commands stay in the static table after this helper is gone. A group that is not a cue list
    // ignores the call without an error, unlike the playbackPosition setter.
    const auto listCommand = [](bool forward, bool bySequence) {
        return [forward, bySequence](ScriptObject& self, const QJSValueList&) {
            if (const auto group = groupOf(self); group && group->isCueList()) {
                movePlayhead(*group, forward, bySequence);
            }
            return undefinedValue();
        };
    };
    // Names the cue table as its base and adds what only groups have. Its functions still test the
    // type through groupOf, because self.cue() gives a plain cue pointer.
    static const ScriptClass table{
        &cueClass(),
        {
            {QStringLiteral("cues"), {[](ScriptObject& self) {
                                          const auto group = groupOf(self);
                                          // Only the direct children, in contrast to the cues
                                          // property of a workspace, which gives the flattened
                                          // list.
                                          return group ? self.model().wrap(group->cues()) : undefinedValue();
                                      },
                                      nullptr}},
            {QStringLiteral("playbackPosition"), {[](ScriptObject& self) {
                                                      const auto group = groupOf(self);
                                                      return self.model().wrap(group ? group->playbackPosition() : nullptr);
                                                  },
                                                  [](ScriptObject& self, const QJSValue& value) {
                                                      const auto group = groupOf(self);
                                                      // A cue that is gone takes this path too and gives
                                                      // the same message. The check is on the kind of
                                                      // group, so reading the property of an ordinary
                                                      // group raises no error while writing it does.
                                                      if (!group || !group->isCueList()) {
                                                          self.fail(errorRefused, QStringLiteral("Only cue lists have a playback position."));
                                                          return;
                                                      }
                                                      // A value that is no cue arrives as null, so
                                                      // assigning null hands the list an empty playback
                                                      // position.
                                                      group->setPlaybackPosition(self.model().cueOf(value));
                                                  }}},
            {QStringLiteral("scriptPlaylistCrossfadeDuration"), {[](ScriptObject& self) {
                                                                     const auto group = groupOf(self);
                                                                     // The getter gives the plain duration, but the
                                                                     // setter goes through setScaledCrossfadeDuration, so
                                                                     // writing can also move the offset. A script that
                                                                     // writes back the value it read takes the same
                                                                     // scaled path.
                                                                     return group ? QJSValue(group->playlistCrossfadeDuration()) : undefinedValue();
                                                                 },
                                                                 [](ScriptObject& self, const QJSValue& value) {
                                                                     if (const auto group = groupOf(self)) {
                                                                         // A missing value counts as 0.
                                                                         setScaledCrossfadeDuration(*group, value.isNumber() ? value.toNumber() : 0.0);
                                                                     }
                                                                 }}},
        },
        {
            {QStringLiteral("shuffle"), [](ScriptObject& self, const QJSValueList&) {
                 if (const auto group = groupOf(self)) {
                     group->shuffleCues();
                 }
                 return undefinedValue();
             }},
            {QStringLiteral("movePlayheadUp"), listCommand(false, false)},
            {QStringLiteral("movePlayheadDown"), listCommand(true, false)},
            {QStringLiteral("movePlayheadUpASequence"), listCommand(false, true)},
            {QStringLiteral("movePlayheadDownASequence"), listCommand(true, true)},
        },
    };
    return table;
}

const ScriptClass& ScriptModel::scriptCueClass()
{
    // Adds the outcome of the last run and the compile command to the general cue properties. Both
    // error properties are read only; a script cannot clear or forge them.
    static const ScriptClass table{
        &cueClass(),
        {
            {QStringLiteral("errorNumber"), {[](ScriptObject& self) {
                                                 const auto cue = std::dynamic_pointer_cast<ScriptCue>(self.cue());
                                                 return cue ? QJSValue(cue->errorNumber()) : undefinedValue();
                                             },
                                             nullptr}},
            {QStringLiteral("errorString"), {[](ScriptObject& self) {
                                                 const auto cue = std::dynamic_pointer_cast<ScriptCue>(self.cue());
                                                 // Null stands for "no error text" and also for a cue
                                                 // that is gone, whereas errorNumber answers
                                                 // undefined in the second case. A script that has to
                                                 // tell the two apart should read the number.
                                                 return cue && !cue->errorString().isNull() ? QJSValue(cue->errorString())
                                                                                            : QJSValue(QJSValue::NullValue);
                                             },
                                             nullptr}},
        },
        {
            {QStringLiteral("compileSource"), [](ScriptObject& self, const QJSValueList&) {
                 if (const auto cue = std::dynamic_pointer_cast<ScriptCue>(self.cue())) {
                     cue->handleCompileSourceScriptCommand();
                 }
                 return undefinedValue();
             }},
        },
    };
    return table;
}

namespace {

// Null when the cue is gone or is no audio cue, which lets the property functions below use one
// test.
std::shared_ptr<AudioCue> audioCueOf(ScriptObject& self)
{
    return std::dynamic_pointer_cast<AudioCue>(self.cue());
}

// Turns the single arguments object of a command into a map: setLevel({row: 0, column: 1, db: -6})
// gives three entries. Missing or unsuitable arguments give an empty map, so the lookups that
// follow find nothing and fall back to their defaults.
QVariantMap commandArguments(const QJSValueList& args)
{
    return args.isEmpty() ? QVariantMap() : args.first().toVariant().toMap();
}

// A missing key, or a value that cannot be read as a number, gives 0. A script that leaves out row
// or column therefore addresses row 0 or column 0 instead of getting an error here.
std::int64_t integerArgument(const QVariantMap& arguments, const char* key)
{
    return std::int64_t(arguments.value(QString::fromLatin1(key)).toInt());
}

// Runs a command of a cue of type C that may refuse; a refusal is the script's range error.
template <typename C, typename Act>
Command cueCommand(Act act)
{
    // Unlike the simpler cueCommand above, this one checks the cue's type, unpacks the named
    // arguments and gives the operation a place for an error text. Callers have to spell out C,
    // since it cannot be deduced from the arguments.
    return [act](ScriptObject& self, const QJSValueList& args) {
        const auto cue = std::dynamic_pointer_cast<C>(self.cue());
        // A cue that is gone or of another type gives undefined and no error; the operation is not
        // run.
        if (!cue) {
            return undefinedValue();
        }
        QString error;
        const QJSValue result = act(self, *cue, commandArguments(args), &error);
        // The text alone decides: an operation that refuses has to set a non-empty text, and one
        // that leaves it empty counts as done. The check comes after the call, so the operation
        // has to refuse before it changes anything.
        if (!error.isEmpty()) {
            self.fail(CueScripting::rangeError, error);
        }
        return result;
    };
}

// Keeps "there is none" apart from a text: an empty optional becomes undefined, and any stored
// text is passed on as text.
QJSValue optionalText(const std::optional<QString>& text)
{
    return text ? QJSValue(*text) : undefinedValue();
}

// A patch property read and written through the cue's remote get and set.
Property patchProperty(const QString& key, std::function<QVariant(const QJSValue&)> conform)
{
    // Key is the name the remote side uses, such as audioOutputPatchName, so scripts and remote
    // control share one way of reading and writing a patch. The function conform brings the
    // script's value into the form that key expects before it is set.
    return {[key](ScriptObject& self) {
                const CuePtr cue = self.cue();
                return cue ? self.model().toScript(CueScripting::oscValue(cue, key)) : undefinedValue();
            },
            [key, conform = std::move(conform)](ScriptObject& self, const QJSValue& value) {
                if (const CuePtr cue = self.cue()) {
                    // An unknown patch leaves the cue as it was, without an error.
                    (void)CueScripting::setOscValue(cue, key, conform(value));
                }
            }};
}

// The patch properties of a cue by name ("none" for none), number (0 for none) and
// unique ID (empty for none), for the output or the input side.
QHash<QString, Property> patchProperties(const QString& side)
{
    // For the side "Output" the prefix is audioOutputPatch. Each entry is then stored under its
    // script name, such as scriptAudioOutputPatchName, and talks to the key audioOutputPatchName;
    // only the word "script" and the capital A differ.
    const QString prefix = QStringLiteral("audio%1Patch").arg(side);
    return {
        {QStringLiteral("script") + prefix.at(0).toUpper() + prefix.mid(1) + QStringLiteral("Name"),
         patchProperty(prefix + QStringLiteral("Name"),
                       [](const QJSValue& v) { return QVariant(v.isUndefined() || v.isNull() ? QStringLiteral("none") : v.toString()); })},
        {QStringLiteral("script") + prefix.at(0).toUpper() + prefix.mid(1) + QStringLiteral("Number"),
         patchProperty(prefix + QStringLiteral("Number"), [](const QJSValue& v) { return QVariant(v.isNumber() ? v.toInt() : 0); })},
        {QStringLiteral("script") + prefix.at(0).toUpper() + prefix.mid(1) + QStringLiteral("ID"),
         patchProperty(prefix + QStringLiteral("ID"), [](const QJSValue& v) {
             // Undefined and null mean no patch, and so does the word "none", which lets a script
             // use the same word for the ID as for the name.
             const QString id = v.isUndefined() || v.isNull() ? QString() : v.toString();
             return QVariant(id == QStringLiteral("none") ? QString(QLatin1String("")) : id);
         })},
    };
}

// The level, gang, input name, mute and solo commands of a cue with a channel matrix.
template <typename C>
QHash<QString, Command> matrixCommands()
{
    // Builds the getter and the setter for mute or for solo as a pair, so that both sides are
    // bound to the same flag. The table below takes first for reading and second for writing.
    const auto muteCommands = [](bool solo) {
        // The name of the argument that carries the new state: setMute({output: 1, mute: true})
        // but setSolo({output: 1, solo: true}). The pointer leads to a string literal, so it
        // remains valid inside the stored command.
        const char* key = solo ? "solo" : "mute";
        return std::pair{cueCommand<C>([solo](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
                             return QJSValue(CueScripting::mute(cue, integerArgument(a, "output"), solo, error));
                         }),
                         cueCommand<C>([solo, key](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
                             // A state that is left out reads as false, so setMute({output: 1})
                             // takes the mute off output 1.
                             CueScripting::setMute(cue, integerArgument(a, "output"), a.value(QString::fromLatin1(key)).toBool(), solo, error);
                             return undefinedValue();
                         })};
    };
    return {
        {QStringLiteral("getLevel"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
             // Row and column pick one cell of the level matrix. A cell that CueScripting does not
             // accept comes back as a text in error, which cueCommand turns into a script error in
             // place of the returned level.
             return QJSValue(CueScripting::level(cue, integerArgument(a, "row"), integerArgument(a, "column"), error));
         })},
        {QStringLiteral("setLevel"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
             // A missing db value reads as 0, so the level is then set to 0 and not left as it
             // was.
             CueScripting::setLevel(cue, integerArgument(a, "row"), integerArgument(a, "column"), a.value(QStringLiteral("db")).toFloat(), error);
             return undefinedValue();
         })},
        {QStringLiteral("getGang"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
             return optionalText(CueScripting::gang(cue, integerArgument(a, "row"), integerArgument(a, "column"), error));
         })},
        {QStringLiteral("setGang"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString* error) {
             CueScripting::setGang(cue, integerArgument(a, "row"), integerArgument(a, "column"), a.value(QStringLiteral("gang")).toString(), error);
             return undefinedValue();
         })},
        {QStringLiteral("getInputChannelName"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString*) {
             // The name functions take no error argument, so these two commands raise no range
             // error of their own. A row without a name reads as undefined.
             return optionalText(CueScripting::inputChannelName(cue, integerArgument(a, "row")));
         })},
        {QStringLiteral("setInputChannelName"), cueCommand<C>([](ScriptObject&, C& cue, const QVariantMap& a, QString*) {
             CueScripting::setInputChannelName(cue, integerArgument(a, "row"), a.value(QStringLiteral("name")).toString());
             return undefinedValue();
         })},
        {QStringLiteral("getMute"), muteCommands(false).first},
        {QStringLiteral("setMute"), muteCommands(false).second},
        {QStringLiteral("getSolo"), muteCommands(true).first},
        {QStringLiteral("setSolo"), muteCommands(true).second},
    };
}

}  // namespace

const ScriptClass& ScriptModel::audioCueClass()
{
    // Built by a function that runs once, because the patch properties have to be merged into the
    // map after the table was made, and the finished table is const.
    static const ScriptClass table = [] {
        ScriptClass made{
            &cueClass(),
            {
                {QStringLiteral("scriptSliceMarkers"), {[](ScriptObject& self) {
                                                            const auto cue = audioCueOf(self);
                                                            return cue ? self.model().toScript(cue->scriptSliceMarkers()) : undefinedValue();
                                                        },
                                                        [](ScriptObject& self, const QJSValue& value) {
                                                            if (const auto cue = audioCueOf(self)) {
                                                                QString error;
                                                                // The whole list of markers is replaced, not added
                                                                // to. A value that is no array becomes an empty
                                                                // list. If the cue refuses, its text becomes a
                                                                // script error with the audio cue's own range error
                                                                // number.
                                                                cue->setScriptSliceMarkers(value.toVariant().toList(), &error);
                                                                if (!error.isEmpty()) {
                                                                    self.fail(AudioCue::scriptRangeError, error);
                                                                }
                                                            }
                                                        }}},
                {QStringLiteral("scriptPreservePitch"), {[](ScriptObject& self) {
                                                             const auto cue = audioCueOf(self);
                                                             // Reads as the number 1 or 0, not as true or false,
                                                             // so a script should not compare it with === true.
                                                             // Writing follows JavaScript truth rules and takes
                                                             // either form.
                                                             return cue ? QJSValue(cue->scriptPreservePitch() ? 1 : 0) : undefinedValue();
                                                         },
                                                         [](ScriptObject& self, const QJSValue& value) {
                                                             if (const auto cue = audioCueOf(self)) {
                                                                 cue->setScriptPreservePitch(value.toBool());
                                                             }
                                                         }}},
            },
            matrixCommands<AudioCue>(),
        };
        // Inserting a map would replace entries with the same name; these all begin with
        // scriptAudioOutputPatch, so they leave the slice marker and pitch entries alone.
        made.properties.insert(patchProperties(QStringLiteral("Output")));
        return made;
    }();
    return table;
}

const ScriptClass& ScriptModel::micCueClass()
{
    static const ScriptClass table = [] {
        // A mic cue has a patch on both sides, so the output set is the starting map and the input
        // set is merged in. The side is part of each name, which keeps the two sets from replacing
        // one another. The matrix commands are the same as those of an audio cue, made for the
        // type MicCue.
        ScriptClass made{&cueClass(), patchProperties(QStringLiteral("Output")), matrixCommands<MicCue>()};
        made.properties.insert(patchProperties(QStringLiteral("Input")));
        return made;
    }();
    return table;
}

const ScriptClass& ScriptModel::fadeCueClass()
{
    // A fade has its own level and gang functions, so matrixCommands is not used and there are no
    // commands for mute, solo or input names. The argument names and the error path match those of
    // audio and mic cues, so a script can treat levels alike on all three.
    static const ScriptClass table{
        &cueClass(),
        {},
        {
            {QStringLiteral("getLevel"), cueCommand<FadeCue>([](ScriptObject&, FadeCue& cue, const QVariantMap& a, QString* error) {
                 return QJSValue(cue.scriptLevel(integerArgument(a, "row"), integerArgument(a, "column"), error));
             })},
            {QStringLiteral("setLevel"), cueCommand<FadeCue>([](ScriptObject&, FadeCue& cue, const QVariantMap& a, QString* error) {
                 // As with the matrix commands, a missing row or column reads as 0 and a missing
                 // db as 0, and a refusal reaches the script through the error text.
                 cue.setScriptLevel(integerArgument(a, "row"), integerArgument(a, "column"), a.value(QStringLiteral("db")).toFloat(), error);
                 return undefinedValue();
             })},
            {QStringLiteral("getGang"), cueCommand<FadeCue>([](ScriptObject&, FadeCue& cue, const QVariantMap& a, QString* error) {
                 return optionalText(cue.scriptGang(integerArgument(a, "row"), integerArgument(a, "column"), error));
             })},
            {QStringLiteral("setGang"), cueCommand<FadeCue>([](ScriptObject&, FadeCue& cue, const QVariantMap& a, QString* error) {
                 cue.setScriptGang(integerArgument(a, "row"), integerArgument(a, "column"), a.value(QStringLiteral("gang")).toString(), error);
                 return undefinedValue();
             })},
        },
    };
    return table;
}
