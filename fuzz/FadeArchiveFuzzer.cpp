// Fades come from workspace files inside fade cues and other cues. Whatever the bytes,
// decoding a fade (or a fade path) must end with one or an error, and a decoded fade
// must survive being used: evaluated at any time on a target, copied, compared and
// archived again.
#include "FuzzLog.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "fade/Fade.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class SinkTarget : public FadeTarget {
public:
    bool canDoAbsoluteFade() const override { return true; }
    void stop() override {}
    void getLevelEntry(FadeLevelEntry& entry) override { entry.setLevel(0.5F); }
    bool setLevelEntry(const FadeLevelEntry& entry) override { return entry.level() == entry.level(); }
};

void useFade(const std::shared_ptr<Fade>& fade, const std::shared_ptr<SinkTarget>& target)
{
    if (!fade) {
        return;
    }
    fade->setTarget(target);
    fade->setOwnerID(QStringLiteral("owner"));
    fade->setHonorGangs(false);
    fade->updateTargetWithFinalValues();
    for (double t : {-1.0, 0.0, 0.3, 1.0, 1e9}) {
        fade->forceUpdateValues();
        fade->updateValuesForElapsedTime(t, true);
    }
    fade->resetToStartValues();
    (void)fade->gangNames();
    const std::unique_ptr<Fade> copied = fade->copy();
    (void)(*copied == *fade);
    bool ok = false;
    (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(fade)), &ok);
}

void usePath(const std::shared_ptr<FadePath>& path)
{
    if (!path) {
        return;
    }
    path->setEaseInStartingPoint({1.0, -1.0});
    for (double f : {0.0, 0.01, 0.5, 1.0}) {
        (void)path->easeInPointAtFraction(f);
        (void)path->pointAtFraction(f);
    }
    std::int64_t index = 0;
    (void)path->pointOnPathNearestPoint({0.5, 0.5}, 10.0, &index);
    (void)path->fractionForPointAtIndex(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const bool ready = [] {
        quietFuzzLog();
        return true;
    }();
    (void)ready;
    static const auto target = std::make_shared<SinkTarget>();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    OrvError error;
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        useFade(orvObjectCast<Fade>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<Fade>()})), target);
    }
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        usePath(orvObjectCast<FadePath>(unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<FadePath>()})));
    }
    return 0;
}
