// Effect chains arrive in workspace files and pasted cues, and their plug-in state text
// and preset files come from disk. Whatever the bytes, decoding ends with a bus, an
// effect or none, a decoded effect survives being hosted and archived again, and state
// text that does not parse is refused without a change.
#include "FuzzLog.h"
#include "audio/effects/OrvEffect.h"
#include "audio/effects/OrvLv2World.h"
#include "audio/engine/OrvEffectBus.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <cstddef>
#include <cstdint>

namespace {

void useEffect(OrvEffect& effect)
{
    effect.restoreState();
    (void)effect.properties();
    (void)effect.description();
    effect.setStreamFormat(OrvAudioStreamDescription(48000, 1));
    if (effect.initialize(nullptr)) {
        effect.setParameters(nullptr);
    }
    effect.saveState();
    (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(effect.copy())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const std::shared_ptr<OrvEffect> amp = [] {
        quietFuzzLog();
        OrvLv2World::setSharedSearchPath(QStringLiteral("/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2"));
        auto effect = OrvEffect::effectWithDescription(OrvAudioComponentDescription(QStringLiteral("http://lv2plug.in/plugins/eg-amp")));
        effect->setStreamFormat(OrvAudioStreamDescription(48000, 1));
        effect->initialize(nullptr);
        return effect;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // As state text or a preset file's contents.
    const float before = amp->valueForParameter(OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    if (!amp->setSettings(QString::fromUtf8(bytes), nullptr)) {
        if (amp->valueForParameter(OrvEffect::parameterIDForSymbol(QStringLiteral("gain"))) != before) {
            __builtin_trap();  // a refused state changed the effect
        }
    }

    // As an archive of a bus or an effect.
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(bytes, &error);
    if (!reader) {
        return 0;
    }
    const QVariant root = reader->decodeRootObjectOfClasses(orvArchiveClasses<OrvEffectBus, OrvEffect>());
    if (const auto bus = orvObjectCast<OrvEffectBus>(root)) {
        for (const auto& member : bus->effects()) {
            if (auto effect = std::dynamic_pointer_cast<OrvEffect>(member)) {
                useEffect(*effect);
            }
        }
        (void)bus->copy();
        (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(bus)));
    } else if (const auto effect = orvObjectCast<OrvEffect>(root)) {
        useEffect(*effect);
    }
    return 0;
}
