/*
 * Runs a fade cue: loads, starts, pauses, stops, panics and reverts the set of Fade objects that
 * the cue owns. The methods that act on the whole set go through allFades(), while startAction()
 * captures start values and starts the fades kind by kind against one host time. m_actionWasPaused
 * links pauseAction() to the next start, which then resumes without capturing again. The flag in
 * m_panic links stopAction() to a panic thread that may still be waiting. Observers for the live
 * preview setting and for changes in the target's audio objects and effects are set up here too.
 */
#include "fade/cue/FadeCue.h"

#include "core/OrvEnvironment.h"

#include "core/OrvHostClock.h"
#include "core/OrvMainThread.h"
#include "timeline/TimelineTime.h"

#include <QUuid>

#include <chrono>
#include <thread>

namespace {

QString newOwnerID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

// The order matters to percentActionComplete(), which takes the first match: levels, audio
// effects, geometry, video effects, then the per-object fades. The four single fades may be null
// and are skipped, so callers can dereference what they get.
std::vector<std::shared_ptr<Fade>> FadeCue::allFades() const
{
    std::vector<std::shared_ptr<Fade>> fades;
    for (const std::shared_ptr<Fade>& fade : {m_fade, m_audioEffectsFade, m_geoFade, m_videoEffectsFade}) {
        if (fade) {
            fades.push_back(fade);
        }
    }
    for (const FadesByID* objects : {&m_objectLevelsFades, &m_objectPropertiesFades, &m_objectPathFades}) {
        for (const std::shared_ptr<Fade>& fade : *objects) {
            fades.push_back(fade);
        }
    }
    return fades;
}

// The cue counts as running while the base class says so or at least one fade still moves, so a
// short fade ending early does not end the action.
bool FadeCue::isActionRunning() const
{
    if (Cue::isActionRunning()) {
        return true;
    }
    const std::vector<std::shared_ptr<Fade>> fades = allFades();
    return std::any_of(fades.cbegin(), fades.cend(), [](const std::shared_ptr<Fade>& fade) { return fade->isRunning(); });
}

bool FadeCue::isActionLoaded() const { return isActionRunning() || isPaused(); }

float FadeCue::percentActionComplete() const
{
    const std::vector<std::shared_ptr<Fade>> fades = allFades();
    // A running fade is preferred. When none runs, as in a paused or loaded cue, the first fade
    // that has moved off zero stands in for the whole cue.
    auto chosen = std::find_if(fades.cbegin(), fades.cend(), [](const std::shared_ptr<Fade>& fade) { return fade->isRunning(); });
    if (chosen == fades.cend()) {
        chosen = std::find_if(fades.cbegin(), fades.cend(), [](const std::shared_ptr<Fade>& fade) { return fade->elapsedTime() > 0.0; });
    }
    // The zero duration test also guards the division below.
    if (chosen == fades.cend() || (*chosen)->duration() == 0.0 || !isActionLoaded()) {
        return 0.0F;
    }
    // Elapsed time may pass the duration, so the ratio is capped: 3 s of 4 s gives 0.75, 5 s of 4
    // s gives 1.0.
    return float(std::min(1.0, (*chosen)->elapsedTime() / (*chosen)->duration()));
}

void FadeCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    (void)userData;
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->goToTime(actionTime);
    }
    // After a load the next start counts as a fresh one and captures its start values again.
    m_actionWasPaused = false;
}

void FadeCue::startAction(const TimelineTime& time)
{
    if (inCueTargetMode()) {
        const CuePtr target = currentCueTarget();
        const bool auditioning = time.userData().value(QStringLiteral("auditioning")).toBool();
        // An auditioned start must not disturb a target that is already running for real, so
        // nothing is started and the pause flag stays as it was.
        if (target && target->isRunning() && auditioning && !target->isAuditioning()) {
            return;
        }
    }
    // The flag is up only while the parameters are refreshed; updateLivePreview() then puts the
    // workspace's setting on the fades before they start.
    m_noLivePreview = true;
    refreshFadeParameters();
    m_noLivePreview = false;
    updateLivePreview();
    startLevelsFade(time);
    startObjectFades(time);
    if (inCueTargetMode()) {
        startAudioEffectsFade(time);
        startCueVideoGeometryFade(time);
        startVideoEffectsFade(time);
    }
    // Cleared last, because the start methods above read it to tell a resume from a fresh start.
    m_actionWasPaused = false;
}

void FadeCue::startLevelsFade(const TimelineTime& time)
{
    // In settings mode the levels fade runs only when the targeted zone is the one this cue routes
    // to.
    if (inSettingsTargetMode() && settingsTargetZone() != routingZone()) {
        return;
    }
    const std::shared_ptr<FadeTarget> target = m_fade->target();
    if (!target) {
        return;
    }
    // A resumed fade keeps its owner and start values; capturing them here would make it start
    // over from the levels it had reached.
    if (!m_actionWasPaused) {
        if (m_levelsMode == 0 && target->canDoAbsoluteFade()) {
            m_fade->updateOwner();
            m_fade->setStartValuesFromTarget();
            const double minimum = m_utilities ? m_utilities->audioUtilities()->minVolumeLinear() : 0.0;
            // Applied after the capture, with the lowest linear volume of the audio utilities, or
            // 0.0 when there are no utilities.
            m_fade->setStartValuesToMinimum(float(minimum));
        } else {
            // A fresh identity per start keeps the contributions of separate runs apart in
            // the target's per-owner relative values.
            m_fade->setOwnerID(newOwnerID());
            m_fade->setStartValuesTo(1.0F);
        }
    }
    m_fade->startAtHostTime(time.hostTime());
}

void FadeCue::startAudioEffectsFade(const TimelineTime& time)
{
    if (!m_audioEffectsFade->target()) {
        return;
    }
    // As with the levels, start values are read from the target only on a fresh start.
    if (!m_actionWasPaused) {
        m_audioEffectsFade->updateOwner();
        m_audioEffectsFade->setStartValuesFromTarget();
    }
    m_audioEffectsFade->startAtHostTime(time.hostTime());
}

void FadeCue::pauseAction(const TimelineTime& time)
{
    // Asked before the fades are stopped, since afterwards the answer could be no. Pausing an idle
    // cue leaves the flag alone, so its next start still captures start values.
    if (isActionRunning()) {
        m_actionWasPaused = true;
    }
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->stopAtHostTime(time.hostTime());
    }
}

void FadeCue::stopAction()
{
    // Lowering the flag first ends the wait of a panic thread within about 50 ms, and that thread
    // then skips its own stop.
    m_panic->doPanic.store(false);
    m_actionWasPaused = false;
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->stop();
    }
}

void FadeCue::panicActionInTime(double seconds)
{
    if (!isActionRunning()) {
        stop();
        return;
    }
    // The audio values freeze where they are; the geometry keeps moving. Done here rather
    // than on the panic thread, so that thread never needs the cue itself.
    m_fade->stop();
    m_audioEffectsFade->stop();
    for (const FadesByID* objects : {&m_objectLevelsFades, &m_objectPropertiesFades, &m_objectPathFades}) {
        for (const std::shared_ptr<Fade>& fade : *objects) {
            fade->stop();
        }
    }
    // The thread shares ownership of the panic state, so the lock and flag outlive a cue that is
    // destroyed during the wait.
    std::thread(&FadeCue::panic, std::weak_ptr<Cue>(shared_from_this()), m_panic, seconds).detach();
}

void FadeCue::panic(const std::weak_ptr<Cue>& weak, const std::shared_ptr<PanicState>& state, double seconds)
{
    // The thread holds the cue only weakly and reaches it on the main thread: a cue that
    // goes during the panic is simply not stopped.
    const auto onMain = [&weak](void (Cue::*halt)()) {
        // Capturing the weak pointer by reference works because the call waits until the main
        // thread has run the block.
        OrvMainThread::postAndWait([&weak, halt] {
            if (const CuePtr cue = weak.lock()) {
                ((*cue).*halt)();
            }
        });
    };
    // The lock is held for the whole wait, so a second panic during the first fails try_lock() and
    // goes straight to hardStop(), as does a time of zero or less.
    if (seconds > 0.0 && state->lock.try_lock()) {
        std::lock_guard lock(state->lock, std::adopt_lock);
        state->doPanic.store(true);
        const std::uint64_t started = OrvHostClock::now();
        // The clock counts nanoseconds, hence the division. With 1 second to wait the loop checks
        // the flag about 20 times and then leaves.
        while (state->doPanic.load() && double(OrvHostClock::now() - started) / 1e9 < seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The exchange reads and clears the flag in one step. If stopAction() cleared it during
        // the wait, the cue is already being stopped and no second stop is posted.
        if (state->doPanic.exchange(false)) {
            onMain(&Cue::stop);
        }
        return;
    }
    onMain(&Cue::hardStop);
}

void FadeCue::revertFade()
{
    // Stopping comes first so that a running fade does not write over the restored values.
    stop();
    m_fade->resetToStartValues();
    m_audioEffectsFade->resetToStartValues();
}

namespace {
FadeCueLivePreviewLookup::Lookup& installedLookup()
{
    // Built on first use, so it can be reached during static initialisation without depending on
    // the order of other files.
    static FadeCueLivePreviewLookup::Lookup lookup;
    return lookup;
}
}  // namespace

void FadeCueLivePreviewLookup::set(Lookup lookup) { installedLookup() = std::move(lookup); }

bool FadeCueLivePreviewLookup::enabledForWorkspace(const CueWorkspace* workspace)
{
    // Without a workspace or an installed lookup the answer is no, and the lookup is never called
    // with a null workspace.
    return workspace != nullptr && installedLookup() && installedLookup()(*workspace);
}

bool FadeCue::livePreviewEnabled() const { return FadeCueLivePreviewLookup::enabledForWorkspace(workspace()); }

void FadeCue::initDefaultsObservers()
{
    // The observers hold the cue weakly so that they do not keep it alive. The cue must already be
    // owned by a shared pointer, so this cannot run from its constructor.
    const std::weak_ptr<Cue> self = weak_from_this();
    m_livePreviewObserver = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TovraFadeCueUpdateLivePreview"), nullptr, [self](const OrvNotification& notification) {
            const auto cue = std::static_pointer_cast<FadeCue>(self.lock());
            // Only this cue's own workspace's setting.
            if (cue && cue->workspace() != nullptr && notification.object == static_cast<const void*>(cue->workspace())) {
                cue->updateLivePreview();
            }
        });
    // What the target reports of its objects and effects; each only for the current cue
    // target, which posts with itself as the object.
    m_targetObservers.clear();
    using Reaction = void (FadeCue::*)();
    const std::pair<const char*, Reaction> reactions[] = {
        {"CueDidUpdateAudioObjects", &FadeCue::targetDidUpdateAudioObjects},
        {"CueDidRemapAudioObjects", &FadeCue::targetDidRemapAudioObjects},
        {"CueDidRefreshAudioObjects", &FadeCue::refreshObjectAudioIndices},
        {"CueWillUpdateAudioEffects", &FadeCue::targetWillUpdateAudioEffects},
        {"CueDidUpdateAudioEffects", &FadeCue::refreshCueAudioEffects},
        {"CueDidUpdateVideoEffects", &FadeCue::targetDidUpdateVideoEffects},
    };
    for (const auto& [name, reaction] : reactions) {
        m_targetObservers.push_back(OrvNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr, [self, reaction = reaction](const OrvNotification& notification) {
                const auto cue = std::static_pointer_cast<FadeCue>(self.lock());
                if (cue && cue->inCueTargetMode() && notification.object != nullptr &&
                    notification.object == static_cast<const void*>(cue->currentCueTarget().get())) {
                    ((*cue).*reaction)();
                }
            }));
    }
}

void FadeCue::targetDidUpdateAudioObjects()
{
    // Pasted cues follow their new objects when they join the workspace.
    if (OrvEnvironment::objectForKey(QStringLiteral("TovraPastingCues")).isValid()) {
        return;
    }
    refreshObjectAudioProperties();
    refreshObjectAudioPathFades();
}

void FadeCue::targetDidRemapAudioObjects()
{
    // Remapping goes first so that both refreshes work with the new indices.
    remapObjectsToAudioIndices();
    refreshObjectAudioProperties();
    refreshObjectAudioPathFades();
}

void FadeCue::targetWillUpdateAudioEffects()
{
    // A chain about to change under a running effect fade would have its cells land on
    // other parameters.
    if (m_audioEffectsFade->target() && m_audioEffectsFade->isRunning() && m_audioEffectsFade->containsLiveEntry()) {
        hardStop();
    }
}

void FadeCue::gotNewWorkspace()
{
    // Pasted cues are remapped to their new objects here, the step targetDidUpdateAudioObjects()
    // leaves to this moment; other cues only refresh their indices.
    if (OrvEnvironment::objectForKey(QStringLiteral("TovraPastingCues")).isValid()) {
        remapObjectsToAudioIndices();
    } else {
        refreshObjectAudioIndices();
    }
    refreshFadeParameters();
    updateAllGeometry();
}

void FadeCue::updateLivePreview()
{
    const bool enabled = livePreviewEnabled();
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->setLivePreview(enabled);
    }
}

void FadeCue::setFadeTimeSource(const std::shared_ptr<FadeTimeSource>& source)
{
    // Reaches the fades that exist at the time of the call, per-object ones included.
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->setTimeSource(source);
    }
}
