#pragma once

#include "cues/Cue.h"
#include "script/ScriptObject.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPointer>

class GroupCue;
class QJSEngine;
class ScriptApplication;
class Workspace;

// The objects one script run sees: the application, its workspaces, their cue lists and
// cues, each a JavaScript object with the scripting model's property and command names.
// Everything goes through the workspace's and the cues' public operations, on the main
// thread. Destroying the model retires every object it handed out.
class ScriptModel {
public:
    // Script error numbers: a refused change or command, a cue that cannot be made, an
    // object that is gone.
    static constexpr int errorRefused = -10006;
    static constexpr int errorCannotMake = -2710;
    static constexpr int errorGone = -1728;

    ScriptModel(QJSEngine& engine, const QJSValue& wrapperFactory, ScriptApplication* application);
    ~ScriptModel();
    ScriptModel(const ScriptModel&) = delete;
    ScriptModel& operator=(const ScriptModel&) = delete;

    QJSEngine& engine() const { return m_engine; }
    ScriptApplication* applicationObject() const { return m_application; }

    // The same script object for the same workspace or cue within a run; null for none.
    QJSValue application();
    QJSValue wrap(Workspace* workspace);
    QJSValue wrap(const CuePtr& cue);
    QJSValue wrap(const QList<CuePtr>& cues);
    QJSValue toScript(const QVariant& value);
    // The cue a script object stands for; null for anything else.
    CuePtr cueOf(const QJSValue& value) const;
    static Workspace* workspaceOf(const Cue& cue);

    // The script function that dresses a native object as the object scripts see.
    static QString wrapperFactorySource();

    static const ScriptClass& applicationClass();
    static const ScriptClass& workspaceClass();
    static const ScriptClass& cueClass();
    static const ScriptClass& groupClass();
    static const ScriptClass& scriptCueClass();
    static const ScriptClass& audioCueClass();
    static const ScriptClass& micCueClass();
    static const ScriptClass& fadeCueClass();

private:
    QJSValue make(const ScriptClass& scriptClass, Workspace* workspace, const CuePtr& cue);

    QJSEngine& m_engine;
    QJSValue m_wrapperFactory;
    ScriptApplication* m_application;
    QJSValue m_applicationObject;
    QHash<const void*, QJSValue> m_wrapped;
    QList<QPointer<ScriptObject>> m_objects;
};
