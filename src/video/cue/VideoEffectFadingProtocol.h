#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class CueActiveState;
class OrvVideoEffect;

// What a cue offers to have the numeric inputs of its video effects faded: a video,
// camera or text cue. Its live effect state holds one cell per numeric input under the
// key "<instance ID>.<input key>" and one under "rate". The fade that drives the state is
// pulled by the cue's renderer once handed over (GeometryFadingProtocol::attachFade).
class VideoEffectFadingProtocol {
public:
    virtual ~VideoEffectFadingProtocol() = default;
    // The instance IDs of the cue's effects, in order.
    virtual QList<std::uint64_t> videoEffectInstanceIDs() const = 0;
    virtual QMap<std::uint64_t, std::shared_ptr<OrvVideoEffect>> videoEffects() const = 0;
    // The cue's stored value of that input of that effect; none when it has none.
    virtual std::optional<double> valueForParameterWithKey(const QString& key, const OrvVideoEffect& effect) const = 0;
    virtual std::shared_ptr<CueActiveState> videoEffectState() const = 0;

    static QString stateKeyForInput(std::uint64_t instanceID, const QString& key)
    {
        return QStringLiteral("%1.%2").arg(instanceID).arg(key);
    }
};
