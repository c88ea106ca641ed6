// The fade of a video cue's effect inputs and video rate: end values and flags per input
// of each effect instance, put as cells of the target's effect state; pulled by the
// target's renderer once handed over.
#include "fade/cue/FadeCue.h"

#include "log/TLog.h"
#include "timeline/TimelineTime.h"
#include "video/render/OrvVideoEffect.h"

namespace {

// Both the end values and the flags are keyed by this decimal text, so instance 3 is found under
// "3" in either dictionary.
QString instanceKey(std::uint64_t instanceID) { return QString::number(instanceID); }

// An input's entry of one instance in a dictionary keyed by instance; a fresh copy.
QVariantMap withInput(const QVariantMap& byInstance, std::uint64_t instanceID, const QString& key, const QVariant& value)
{
    QVariantMap copy = byInstance;
    // An instance not yet in the dictionary yields an empty map here, so its first input creates
    // it. Other instances and inputs are carried over unchanged.
    QVariantMap inputs = copy.value(instanceKey(instanceID)).toMap();
    inputs.insert(key, value);
    copy.insert(instanceKey(instanceID), inputs);
    return copy;
}

}  // namespace

VideoEffectFadingProtocol* FadeCue::videoEffectsTarget() const
{
    // Null in settings-target mode, without a target, or for a cue without video effects. The
    // pointer is borrowed and keeps no cue alive.
    return inCueTargetMode() ? dynamic_cast<VideoEffectFadingProtocol*>(currentCueTarget().get()) : nullptr;
}

void FadeCue::setVideoEffectsFade(const std::shared_ptr<Fade>& fade)
{
    // A null fade is ignored because the other methods use m_videoEffectsFade without a null test.
    if (!fade) {
        return;
    }
    // The old fade is stopped before it is replaced, as this cue could no longer reach it
    // afterwards. The cue keeps its own copy, so later changes to the caller's fade do not touch
    // it.
    m_videoEffectsFade->stop();
    m_videoEffectsFade = std::shared_ptr<Fade>(fade->copy());
    refreshFadeParameters();
}

bool FadeCue::convertLegacyVideoEffectInputsForTarget()
{
    if (videoEffectsTarget() == nullptr) {
        return false;
    }
    // The converter rewrites its argument in place but sets the flags straight in
    // m_doVideoEffectInputs. Working on a copy leaves the old values to compare with, which is how
    // the caller learns that a conversion took place.
    QVariant inputs = m_videoEffectInputs;
    convertLegacyVideoEffectInputs(inputs);
    const bool converted = inputs.toMap() != m_videoEffectInputs;
    m_videoEffectInputs = inputs.toMap();
    return converted;
}

void FadeCue::refreshCueVideoEffects()
{
    // Conversion comes before any cell is built, since the cells are read from the dictionaries
    // keyed by instance.
    convertLegacyVideoEffectInputsForTarget();
    VideoEffectFadingProtocol* target = videoEffectsTarget();
    const std::shared_ptr<CueActiveState> state = target != nullptr ? target->videoEffectState() : nullptr;
    if (!aimAtLiveState(*m_videoEffectsFade, state, m_videoEffectsTarget)) {
        return;
    }
    applyCueTiming(*m_videoEffectsFade);
    // Effect inputs always fade absolutely, in their own values.
    m_videoEffectsFade->setFadeMode(Fade::Absolute);
    m_videoEffectsFade->setOwnerID(absoluteOwnerID());
    // Shapes and ease-in are taken from the level fade, so a change there reaches this fade at the
    // next refresh.
    m_videoEffectsFade->shapes()->setUpShape(m_fade->shapes()->upShape());
    m_videoEffectsFade->shapes()->setDownShape(m_fade->shapes()->downShape());
    m_videoEffectsFade->setUtilities(m_utilities);
    m_videoEffectsFade->shapes()->setDomain(FadeDomain::newLinearDomain());
    m_videoEffectsFade->setPullOnly(true);
    m_videoEffectsFade->path()->setEaseInFraction(m_fade->path()->easeInFraction());
    // Clears cells of inputs that the present target may not have. It must come before the rate
    // and input cells are put, or it would wipe them too.
    m_videoEffectsFade->resetEntries();
    refreshCueVideoEffectsFadeRate();
    if (const CuePtr cue = currentCueTarget()) {
        updateVideoEffectsFadeForCue(*cue, true);
    }
}

void FadeCue::refreshCueVideoEffectsFadeRate()
{
    VideoEffectFadingProtocol* target = videoEffectsTarget();
    const std::shared_ptr<CueActiveState> state = target != nullptr ? target->videoEffectState() : nullptr;
    // The cell is fetched from the target's state so that it carries that state's own position and
    // key. A state without a "rate" entry gets no rate cell.
    std::optional<FadeValueEntry> rate = state ? state->fadeValueEntryForKey(QStringLiteral("rate")) : std::nullopt;
    if (!rate) {
        return;
    }
    rate->setLive(m_fadeType == 1 && m_doRate);
    // With another fade type the cell is still put, but not live and with the end value it came
    // with.
    if (m_fadeType == 1) {
        rate->setEndValue(float(m_rate));
    }
    m_videoEffectsFade->setFadeValueEntry(*rate);
}

void FadeCue::updateVideoEffectsFadeForCue(const Cue& cue, bool disablingLivePreview)
{
    const auto* target = dynamic_cast<const VideoEffectFadingProtocol*>(&cue);
    // A cue that is not the present target is ignored, so a late notice from a former target
    // cannot put its inputs into this fade.
    if (target == nullptr || &cue != currentCueTarget().get() || !inCueTargetMode()) {
        return;
    }
    const std::shared_ptr<CueActiveState> state = target->videoEffectState();
    // The preview setting is saved here and put back at the end. Nothing between the two may
    // return early; the loops leave a bad input with continue for that reason.
    const bool preview = m_videoEffectsFade->livePreview();
    if (disablingLivePreview) {
        m_videoEffectsFade->setLivePreview(false);
    }
    const QMap<std::uint64_t, std::shared_ptr<OrvVideoEffect>> effects = target->videoEffects();
    for (const std::uint64_t instance : target->videoEffectInstanceIDs()) {
        const std::shared_ptr<OrvVideoEffect> effect = effects.value(instance);
        if (!effect) {
            continue;
        }
        const QString id = instanceKey(instance);
        for (const QString& key : effect->scalarParameterKeys()) {
            const QString stateKey = VideoEffectFadingProtocol::stateKeyForInput(instance, key);
            // Without a state no input finds a cell, so each is logged and skipped. One bad input
            // does not keep the others from being put.
            std::optional<FadeValueEntry> cell = state ? state->fadeValueEntryForKey(stateKey) : std::nullopt;
            if (!cell) {
                TLog::error(QStringLiteral("Error: %1: updateVideoEffectsFadeForCue: got no entry for key %2").arg(description(), stateKey));
                continue;
            }
            const QVariant stored = m_videoEffectInputs.value(id);
            if (!stored.isValid()) {
                TLog::error(QStringLiteral("Error: %1: updateVideoEffectsFadeForCue: had no inputs for instance %2").arg(description(), id));
                continue;
            }
            if (stored.metaType().id() != QMetaType::QVariantMap) {
                TLog::error(QStringLiteral("Error: %1: updateVideoEffectsFadeForCue: effect instance %2 unexpectedly had inputs %3")
                                .arg(description(), id, stored.toString()));
                continue;
            }
            const QVariant end = stored.toMap().value(key);
            bool isNumber = false;
            const double value = end.toDouble(&isNumber);
            // Text that reads as a number passes: "0.5" gives 0.5, while "abc" is logged and
            // skipped.
            if (!end.isValid() || !isNumber) {
                TLog::error(QStringLiteral("Error: %1: updateVideoEffectsFadeForCue: had no end value for instance %2 key: %3")
                                .arg(description(), id, key));
                continue;
            }
            cell->setEndValue(value);
            // A missing flag reads as false. The cell is put all the same, with its end value but
            // not live.
            cell->setLive(m_fadeType == 1 && m_doVideoEffectInputs.value(id).toMap().value(key).toBool());
            m_videoEffectsFade->setFadeValueEntry(*cell);
        }
    }
    m_videoEffectsFade->setLivePreview(preview);
}

void FadeCue::updateVideoEffectsForCue(const Cue& cue, bool preservingCurrentEffects)
{
    const auto* target = dynamic_cast<const VideoEffectFadingProtocol*>(&cue);
    if (target == nullptr || &cue != currentCueTarget().get() || !inCueTargetMode()) {
        return;
    }
    // Inputs just taken from the old form stand as the file has them.
    if (convertLegacyVideoEffectInputsForTarget()) {
        updateVideoEffectsFadeForCue(cue, true);
        return;
    }
    const QMap<std::uint64_t, std::shared_ptr<OrvVideoEffect>> effects = target->videoEffects();
    // Built from the target's present instances, so stored inputs of an instance that is gone are
    // dropped. The flags are not touched here.
    QVariantMap rebuilt;
    for (const std::uint64_t instance : target->videoEffectInstanceIDs()) {
        const std::shared_ptr<OrvVideoEffect> effect = effects.value(instance);
        if (!effect) {
            continue;
        }
        const QString id = instanceKey(instance);
        const QStringList keys = effect->scalarParameterKeys();
        const QVariantMap current = m_videoEffectInputs.value(id).toMap();
        // Stored inputs are kept whole or not at all. With keys a and b and only a stored, the
        // test fails and both are read anew from the target, a included.
        const bool complete = std::all_of(keys.cbegin(), keys.cend(), [&current](const QString& key) { return current.contains(key); });
        if (preservingCurrentEffects && m_videoEffectInputs.contains(id) && complete) {
            rebuilt.insert(id, current);
            continue;
        }
        QVariantMap fresh;
        for (const QString& key : keys) {
            // An input without a value is left out of the dictionary; the update at the end then
            // logs it and puts no cell for it.
            if (const std::optional<double> value = target->valueForParameterWithKey(key, *effect)) {
                fresh.insert(key, *value);
            }
        }
        rebuilt.insert(id, fresh);
    }
    m_videoEffectInputs = rebuilt;
    updateVideoEffectsFadeForCue(cue, true);
}

void FadeCue::setVideoEffectsFromTarget()
{
    if (const CuePtr target = currentCueTarget()) {
        // False discards the stored end values even where they are complete, so the target's
        // current values take their place.
        updateVideoEffectsForCue(*target, false);
        stateChanged(QStringLiteral("videoEffectInputsForState"));
    }
}

void FadeCue::setVideoEffectInput(bool flag, const QVariant& value, const QString& key, const OrvVideoEffect& effect)
{
    const std::optional<QString> valid = effect.validateKey(key);
    if (!valid) {
        TLog::log(QStringLiteral("Warning: unable to set %1 %2 for key '%3' on effect %4. Key did not validate.")
                      .arg(flag ? QStringLiteral("enabled to") : QStringLiteral("value"), value.toString(), key, effect.description()));
        return;
    }
    if (flag) {
        // The entry is stored under the key that validation returned, not the one passed in,
        // because cells are later looked up by the effect's own keys.
        m_doVideoEffectInputs = withInput(m_doVideoEffectInputs, effect.instanceID(), *valid, value.toBool());
    } else {
        m_videoEffectInputs = withInput(m_videoEffectInputs, effect.instanceID(), *valid, value.toDouble());
    }
    // Rebuilds the cells with live preview switched off meanwhile. The update after it puts them
    // once more with the preview setting left as it is.
    refreshCueVideoEffects();
    if (const CuePtr target = currentCueTarget(); target && videoEffectsTarget() != nullptr) {
        updateVideoEffectsFadeForCue(*target, false);
    }
    stateChanged(flag ? QStringLiteral("doVideoEffectInputsForState") : QStringLiteral("videoEffectInputsForState"));
}

void FadeCue::setEnabledForParameter(bool enabled, const QString& key, const OrvVideoEffect& effect)
{
    setVideoEffectInput(true, enabled, key, effect);
}

void FadeCue::setValueForParameter(double value, const QString& key, const OrvVideoEffect& effect)
{
    setVideoEffectInput(false, value, key, effect);
}

void FadeCue::setDoVideoEffectInputsForState(const QVariantMap& inputs)
{
    // The map is taken whole and unchecked; wrong shapes and missing entries are dealt with when
    // the cells are built.
    m_doVideoEffectInputs = inputs;
    refreshCueVideoEffects();
    warningsNeedRefresh();
}

void FadeCue::setVideoEffectInputsForState(const QVariantMap& inputs)
{
    m_videoEffectInputs = inputs;
    refreshCueVideoEffects();
}

bool FadeCue::videoEffectsAreSetToFade() const
{
    if (videoEffectsTarget() == nullptr || m_fadeType != 1) {
        return false;
    }
    // The rate cell lives in the same fade, so a cue that fades just the rate counts as well.
    return m_videoEffectsFade->containsLiveEntry();
}

void FadeCue::startVideoEffectsFade(const TimelineTime& time)
{
    if (!m_videoEffectsFade->target()) {
        return;
    }
    // After a pause the fade keeps the owner and start values of its first start. Reading them
    // again would begin the curve at the value reached so far.
    if (!m_actionWasPaused) {
        m_videoEffectsFade->updateOwner();
        m_videoEffectsFade->setStartValuesFromTarget();
    }
    m_videoEffectsFade->startAtHostTime(time.hostTime());
    if (GeometryFadingProtocol* renderer = geometryTarget()) {
        // Handed over last, so the renderer receives a fade that already has its start values and
        // host time.
        renderer->attachFade(m_videoEffectsFade);
    }
}

void FadeCue::targetDidUpdateVideoEffects()
{
    if (const CuePtr target = currentCueTarget()) {
        // The change came from the target, so the cells are put with live preview off.
        updateVideoEffectsFadeForCue(*target, true);
    }
}

// --- Archive -------------------------------------------------------------------------------------

void FadeCue::convertLegacyVideoEffectInputs(QVariant& inputs)
{
    // Just the first value in key order decides the form. In the present form it is a dictionary,
    // not a list, so converted inputs pass through unchanged and a second call does no harm.
    const QVariantMap byKey = inputs.toMap();
    // The old form keeps, under any key, a list of {key, value, enabled} of the one effect.
    if (byKey.isEmpty() || byKey.cbegin().value().metaType().id() != QMetaType::QVariantList) {
        return;
    }
    // A target not resolved yet cannot tell which inputs are valid: the inputs stay as
    // read, so a file opened before its target is known loses none of them.
    if (!currentCueTarget()) {
        return;
    }
    VideoEffectFadingProtocol* target = videoEffectsTarget();
    // The old form names no instance, so its inputs go to instance 1. A resolved target without
    // that effect leaves both dictionaries empty.
    const std::shared_ptr<OrvVideoEffect> effect = target != nullptr ? target->videoEffects().value(1) : nullptr;
    QVariantMap values;
    QVariantMap flags;
    if (effect) {
        for (const QVariant& list : byKey) {
            for (const QVariant& item : list.toList()) {
                // Anything but a dictionary is skipped.
                if (item.metaType().id() != QMetaType::QVariantMap) {
                    continue;
                }
                const QVariantMap element = item.toMap();
                const std::optional<QString> key = effect->validateKey(element.value(QStringLiteral("key")).toString());
                if (!key) {
                    continue;
                }
                // If a key occurs twice, the later value replaces the earlier one.
                values.insert(*key, element.value(QStringLiteral("value")));
                if (element.value(QStringLiteral("enabled")).toBool()) {
                    flags.insert(*key, true);
                }
            }
        }
    }
    const QString first = instanceKey(1);
    // For example, a list with key "radius", value 5 and enabled true becomes values {"1":
    // {"radius": 5}} and flags {"1": {"radius": true}}, provided the effect validates "radius" as
    // it stands. Inputs that were not enabled get no flag, which reads as false later.
    m_doVideoEffectInputs = values.isEmpty() ? QVariantMap() : QVariantMap{{first, flags}};
    inputs = values.isEmpty() ? QVariantMap() : QVariantMap{{first, values}};
}
