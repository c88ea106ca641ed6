#pragma once

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

class Cue;

// One property of a cue type reached by name: from batch edits, pasted properties,
// remote control and the state collections. The setter receives the value as it came
// (possibly invalid, or of a wrong type) and converts it; values it cannot use are
// ignored, as the typed setters ignore absent values.
struct CueProperty {
    QString key;
    // The type of the value the getter answers (for an absent value, what it would be).
    QMetaType type;
    std::function<QVariant(const Cue&)> get;
    // Null for a read-only property.
    std::function<void(Cue&, const QVariant&)> set;
    bool stateKey = false;
    // Recorded without undo; only for state keys.
    bool transient = false;
    // The words of undo titles; a null singular means the empty descriptor.
    QString undoSingular;
    QString undoPlural;
};

// The properties of one cue class, built once per class: the base class's table
// extended by the subclass's own entries (an own entry replaces the base's of the same
// key). State keys keep their order: the base's first, then the subclass's.
class CuePropertyTable {
public:
    CuePropertyTable(const CuePropertyTable* base, std::initializer_list<CueProperty> own);
    CuePropertyTable(const CuePropertyTable* base, std::vector<CueProperty> own);

    const CueProperty* find(const QString& key) const;
    const QStringList& stateKeys() const { return m_stateKeys; }
    const QSet<QString>& transientStateKeys() const { return m_transientStateKeys; }
    QStringList keys() const { return m_properties.keys(); }

private:
    QHash<QString, CueProperty> m_properties;
    QStringList m_stateKeys;
    QSet<QString> m_transientStateKeys;
};

// Conversions of values from archives, peers and scripts. Numbers are taken from any
// numeric type; a number that is not finite, or an integer outside the 32-bit range,
// is no value, so nothing undefined can follow from outside input.
namespace CueValue {
std::optional<double> toDouble(const QVariant& value);
std::optional<int> toInt(const QVariant& value);
std::optional<bool> toBool(const QVariant& value);
// Only texts; the null marker and other types are no text.
std::optional<QString> toString(const QVariant& value);
bool isNumber(const QVariant& value);
// Invalid for none.
template <typename T>
QVariant fromOptional(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}
}  // namespace CueValue
