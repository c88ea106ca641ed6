/*
 * Configures, starts, reverses and stops a pair of fades that share one level cell. A fade is
 * prepared first, which sets its range and target, and then started; levels the cue applies come
 * back through noteLevel and are stored in the fades' user data, where start picks them up for a
 * reversal. Fades are stopped with the mutex free, because their final step can re-enter
 * noteLevel, which takes the same non-recursive lock.
 */
#include "audio/cue/CueCrossfades.h"

#include "fade/Fade.h"

const QString& CueCrossfades::owner()
{
    static const QString name = QStringLiteral("crossfade_level");
    return name;
}

std::shared_ptr<Fade> CueCrossfades::in() const
{
    std::lock_guard lock(m_lock);
    return m_in;
}

std::shared_ptr<Fade> CueCrossfades::out() const
{
    std::lock_guard lock(m_lock);
    return m_out;
}

std::pair<std::shared_ptr<Fade>, std::shared_ptr<Fade>> CueCrossfades::both() const
{
    std::lock_guard lock(m_lock);
    return {m_in, m_out};
}

bool CueCrossfades::isCrossfadingOut() const
{
    std::lock_guard lock(m_lock);
    // A fade can be running with an elapsed time of zero, so running alone does not count as
    // crossfading out.
    return m_out && m_out->isRunning() && m_out->elapsedTime() > 0;
}

bool CueCrossfades::isCrossfadingIn() const
{
    std::lock_guard lock(m_lock);
    return m_in && m_in->isRunning();
}

void CueCrossfades::prepare(std::shared_ptr<Fade> CueCrossfades::*slot, const std::shared_ptr<Fade>& fade, double startValue,
                            double endValue, const std::weak_ptr<FadeTarget>& target,
                            const std::shared_ptr<const FadeLevelUtilities>& utilities)
{
    std::shared_ptr<Fade> old;
    {
        std::lock_guard lock(m_lock);
        old = this->*slot;
    }
    // Stopping comes before configuring, so a fade handed in again for its own slot is halted
    // before its entries are reset.
    if (old) {
        old->stop();
    }
    if (fade) {
        fade->setFadeType(FadeFunction::Shapes);
        fade->setTarget(target);
        fade->setOwnerID(owner());
        // Configuring writes nothing into the cue: the fade drives it once it starts.
        fade->setLivePreview(false);
        // Its cells need the level scales to be set.
        if (!fade->utilities()) {
            fade->setUtilities(utilities);
        }
        fade->resetEntries();
        FadeValueEntry entry = fade->fadeValueEntryAtRow(0, 0);
        entry.setStartValue(startValue);
        entry.setEndValue(endValue);
        entry.setLive(true);
        // The edited entry is written back to the fade; a new fade enters the slot only after
        // this, so readers of the slot never get it half configured.
        fade->setFadeValueEntry(entry);
    }
    std::lock_guard lock(m_lock);
    this->*slot = fade;
}

void CueCrossfades::prepareIn(const std::shared_ptr<Fade>& fade, const std::weak_ptr<FadeTarget>& target,
                              const std::shared_ptr<const FadeLevelUtilities>& utilities)
{
    prepare(&CueCrossfades::m_in, fade, 0.0, 1.0, target, utilities);
    // Preparing with null also clears the flag, so takeInPrepared answers only for a fade-in that
    // exists.
    m_inPrepared = fade != nullptr;
}

void CueCrossfades::prepareOut(const std::shared_ptr<Fade>& fade, const std::weak_ptr<FadeTarget>& target,
                               const std::shared_ptr<const FadeLevelUtilities>& utilities)
{
    prepare(&CueCrossfades::m_out, fade, 1.0, 0.0, target, utilities);
}

void CueCrossfades::start(const std::shared_ptr<Fade>& fade, std::uint64_t hostTime)
{
    std::shared_ptr<Fade> other;
    {
        std::lock_guard lock(m_lock);
        other = fade == m_in ? m_out : m_in;
    }
    if (other && other->isRunning()) {
        // Stopped before its user data is read, so a level reported by the last step is included.
        // With a fade-in halted at 0.6, the fade-out starts at 0.6 instead of 1 and still ends at
        // 0.
        other->stop();
        // The reversal goes on from the level the other crossfade reached.
        QVariant reached;
        {
            std::lock_guard lock(m_lock);
            reached = other->userData();
        }
        if (reached.isValid()) {
            FadeValueEntry entry = fade->fadeValueEntryAtRow(0, 0);
            entry.setStartValue(reached.toDouble());
            fade->setFadeValueEntry(entry);
        }
    }
    fade->startAtHostTime(hostTime);
}

void CueCrossfades::pauseAt(std::uint64_t hostTime)
{
    // Sampled before the stops below, which would otherwise make a running fade-in look idle and
    // get it dropped.
    const bool crossfadingIn = isCrossfadingIn();
    const auto [in, out] = both();
    // Outside the lock: a stopping fade's last step reaches the cue.
    for (const auto& fade : {in, out}) {
        if (fade) {
            fade->stopAtHostTime(hostTime);
        }
    }
    if (!crossfadingIn) {
        std::lock_guard lock(m_lock);
        m_in.reset();
    }
}

void CueCrossfades::drop()
{
    std::shared_ptr<Fade> in;
    std::shared_ptr<Fade> out;
    {
        std::lock_guard lock(m_lock);
        in = std::exchange(m_in, nullptr);
        out = std::exchange(m_out, nullptr);
    }
    // Without this, takeInPrepared would still announce a fade-in that has just been released.
    m_inPrepared = false;
    // Outside the lock: a stopping fade's last step reaches the cue. The run they were
    // made for is over, so none of them may stop the cue later.
    for (const auto& fade : {in, out}) {
        if (fade) {
            fade->setStopTargetWhenDone(false);
            fade->stop();
        }
    }
}

void CueCrossfades::stopAll()
{
    std::shared_ptr<Fade> in;
    std::shared_ptr<Fade> out;
    {
        std::lock_guard lock(m_lock);
        in = std::exchange(m_in, nullptr);
        out = std::exchange(m_out, nullptr);
    }
    for (const auto& fade : {in, out}) {
        if (fade) {
            fade->stop();
        }
    }
}

void CueCrossfades::noteLevel(const AudioLevelEntry& entry)
{
    // Other owners and other cells also report here; letting them through would overwrite the
    // level a reversal starts from.
    if (entry.owner() != owner() || entry.row() != 0 || entry.column() != 0) {
        return;
    }
    std::lock_guard lock(m_lock);
    for (const auto& fade : {m_in, m_out}) {
        if (fade) {
            fade->setUserData(double(entry.level()));
        }
    }
}

void CueCrossfades::forgetReachedLevel()
{
    std::lock_guard lock(m_lock);
    for (const auto& fade : {m_in, m_out}) {
        if (fade) {
            // An invalid QVariant means no level was reached, so start keeps the prepared start
            // value.
            fade->setUserData(QVariant());
        }
    }
}
