#pragma once

#include "cues/Cue.h"

#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QJSEngine;
class ScriptModel;
class ScriptObject;
class Workspace;

// One scripting class: its properties and commands by name, on top of its base's.
struct ScriptClass {
    struct Property {
        std::function<QJSValue(ScriptObject&)> get;
        // Null for a read-only property.
        std::function<void(ScriptObject&, const QJSValue&)> set;
    };
    using Command = std::function<QJSValue(ScriptObject&, const QJSValueList&)>;

    const ScriptClass* base = nullptr;
    QHash<QString, Property> properties;
    QHash<QString, Command> commands;

    const Property* findProperty(const QString& key) const;
    const Command* findCommand(const QString& key) const;
    QStringList allKeys() const;
};

// The native side of one object a script holds: the application, a workspace or a cue.
// Scripts see it through a plain object whose accessors and methods turn property
// reads, writes and calls into get, set and call. It lives only as long as the run that made it: afterwards every use
// fails, so that nothing a script kept can reach a workspace that has gone.
class ScriptObject : public QObject {
    Q_OBJECT
public:
    ScriptObject(ScriptModel& model, const ScriptClass& scriptClass, Workspace* workspace, CuePtr cue);

    Q_INVOKABLE QJSValue get(const QString& key);
    Q_INVOKABLE void set(const QString& key, const QJSValue& value);
    Q_INVOKABLE bool has(const QString& key) const;
    Q_INVOKABLE bool isCommand(const QString& key) const;
    Q_INVOKABLE QJSValue call(const QString& command, const QJSValue& arguments);
    Q_INVOKABLE QString describe() const;
    Q_INVOKABLE QStringList propertyKeys() const;
    Q_INVOKABLE QStringList commandKeys() const;

    // Only while usable (the run that made it is still going).
    ScriptModel& model() const { return *m_model; }
    Workspace* workspace() const { return m_workspace; }
    // Null once the cue has gone.
    CuePtr cue() const { return m_cue.lock(); }
    void invalidate() { m_model = nullptr; }

    // Raises a script error with a number (the script can read error.number).
    void fail(int number, const QString& message) const;

private:
    bool usable() const;

    QJSEngine& m_engine;
    ScriptModel* m_model;
    const ScriptClass& m_class;
    Workspace* m_workspace;
    std::weak_ptr<Cue> m_cue;
};
