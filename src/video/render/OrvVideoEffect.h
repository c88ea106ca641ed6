#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// One video effect on a cue, as far as the cues that fade its inputs need it: which
// instance it is, which of its inputs take numbers, and which input a name given by a
// user or an older file stands for. The renderer that runs the effect is another matter.
class OrvVideoEffect {
public:
    virtual ~OrvVideoEffect() = default;
    // Unique within its cue.
    virtual std::uint64_t instanceID() const = 0;
    // The keys of its numeric inputs, in order.
    virtual QStringList scalarParameterKeys() const = 0;
    // The key of the input whose key, display name or legacy key is the text, or the
    // effect's enabled key when the text is that key; none when it has no such input.
    virtual std::optional<QString> validateKey(const QString& key) const = 0;
    // For messages.
    virtual QString description() const = 0;
};
