/*
 * Answers a script's property reads, writes and command calls on one native object. Names are
 * looked up along a chain of class tables, from the object's own class to its bases, and property
 * names then fall back to the property table of the cue, if there is one. Reads, writes and calls
 * first pass through usable(), which raises a script error and stops them when the object has been
 * retired or its cue is gone. The name queries skip that check and raise nothing.
 */
#include "script/ScriptObject.h"

#include "script/ScriptModel.h"

#include <QJSEngine>

// The search starts at the most derived class, so an entry there hides one with the same key in a
// base. The result points into the class's own table and is valid only while that entry stays in
// place.
const ScriptClass::Property* ScriptClass::findProperty(const QString& key) const
{
    for (const ScriptClass* c = this; c != nullptr; c = c->base) {
        const auto found = c->properties.constFind(key);
        if (found != c->properties.constEnd()) {
            return &*found;
        }
    }
    return nullptr;
}

const ScriptClass::Command* ScriptClass::findCommand(const QString& key) const
{
    for (const ScriptClass* c = this; c != nullptr; c = c->base) {
        const auto found = c->commands.constFind(key);
        if (found != c->commands.constEnd()) {
            return &*found;
        }
    }
    return nullptr;
}

// A key defined at two levels of the chain appears twice here, since duplicates are not removed.
QStringList ScriptClass::allKeys() const
{
    QStringList keys;
    for (const ScriptClass* c = this; c != nullptr; c = c->base) {
        keys += c->properties.keys();
        keys += c->commands.keys();
    }
    return keys;
}

ScriptObject::ScriptObject(ScriptModel& model, const ScriptClass& scriptClass, Workspace* workspace, CuePtr cue)
    : m_engine(model.engine()), m_model(&model), m_class(scriptClass), m_workspace(workspace), m_cue(cue)
{
}

// A false result means a script error is already pending, so callers return at once without
// raising another.
bool ScriptObject::usable() const
{
    if (m_model == nullptr) {
        fail(ScriptModel::errorGone, QStringLiteral("This object belongs to an earlier run of a script and can no longer be used."));
        return false;
    }
    // The application object has neither cue nor workspace, so it is recognised by the address of
    // its class; an equal copy of that class would not pass.
    if (!m_cue.expired() || m_workspace != nullptr || &m_class == &ScriptModel::applicationClass()) {
        return true;
    }
    fail(ScriptModel::errorGone, QStringLiteral("The cue no longer exists."));
    return false;
}

// Uses m_engine rather than the model, because usable() also calls this when m_model is null.
// throwError() only marks the error as pending and C++ execution carries on, so every caller must
// return afterwards.
void ScriptObject::fail(int number, const QString& message) const
{
    QJSEngine& engine = m_engine;
    QJSValue error = engine.newErrorObject(QJSValue::GenericError, message);
    error.setProperty(QStringLiteral("number"), number);
    engine.throwError(error);
}

QJSValue ScriptObject::get(const QString& key)
{
    if (!usable()) {
        return {};
    }
    if (const ScriptClass::Property* property = m_class.findProperty(key)) {
        return property->get(*this);
    }
    if (const CuePtr target = cue()) {
        if (target->propertyTable().find(key) != nullptr) {
            return m_model->toScript(target->valueForKey(key));
        }
    }
    // An unknown name, or a command's name, reads as undefined without an error, whereas set()
    // refuses it.
    return QJSValue(QJSValue::UndefinedValue);
}

void ScriptObject::set(const QString& key, const QJSValue& value)
{
    if (!usable()) {
        return;
    }
    if (const ScriptClass::Property* property = m_class.findProperty(key)) {
        // A class property without a setter ends the search here, even if the cue's table has a
        // writable property of the same name.
        if (!property->set) {
            fail(ScriptModel::errorRefused, QStringLiteral("The property \"%1\" cannot be set.").arg(key));
            return;
        }
        property->set(*this, value);
        return;
    }
    if (const CuePtr target = cue()) {
        if (const CueProperty* property = target->propertyTable().find(key); property != nullptr && property->set) {
            target->setValueForKey(value.toVariant(), key);
            return;
        }
    }
    fail(ScriptModel::errorRefused, QStringLiteral("The property \"%1\" cannot be set.").arg(key));
}

bool ScriptObject::has(const QString& key) const
{
    if (m_class.findProperty(key) != nullptr || m_class.findCommand(key) != nullptr) {
        return true;
    }
    const CuePtr target = cue();
    return target && target->propertyTable().find(key) != nullptr;
}

bool ScriptObject::isCommand(const QString& key) const
{
    return m_class.findCommand(key) != nullptr;
}

QJSValue ScriptObject::call(const QString& command, const QJSValue& arguments)
{
    if (!usable()) {
        return {};
    }
    const ScriptClass::Command* entry = m_class.findCommand(command);
    if (entry == nullptr) {
        fail(ScriptModel::errorRefused, QStringLiteral("\"%1\" is not a command.").arg(command));
        return {};
    }
    QJSValueList list;
    // A missing length converts to 0, giving the command an empty list; a length of 2 passes
    // elements 0 and 1 in order.
    const int count = arguments.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < count; ++i) {
        list.append(arguments.property(static_cast<quint32>(i)));
    }
    return (*entry)(*this, list);
}

QString ScriptObject::describe() const
{
    if (const CuePtr target = cue()) {
        return target->description();
    }
    if (m_workspace != nullptr) {
        return QStringLiteral("[workspace]");
    }
    return QStringLiteral("[application]");
}

QStringList ScriptObject::propertyKeys() const
{
    QStringList keys;
    for (const ScriptClass* c = &m_class; c != nullptr; c = c->base) {
        keys += c->properties.keys();
    }
    if (const CuePtr target = cue()) {
        keys += target->propertyTable().keys();
    }
    // A key may come from several classes and the cue's table; the first occurrence is kept, so
    // the order stays derived class first.
    keys.removeDuplicates();
    return keys;
}

QStringList ScriptObject::commandKeys() const
{
    QStringList keys;
    for (const ScriptClass* c = &m_class; c != nullptr; c = c->base) {
        keys += c->commands.keys();
    }
    keys.removeDuplicates();
    return keys;
}
