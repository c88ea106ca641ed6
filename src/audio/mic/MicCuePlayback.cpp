/*
 * Drives a mic cue's audio source through load, start, pause, stop and hard stop, and runs timed
 * level changes beside it. A panic, or a duck of a sounding cue, gets a thread from startRun()
 * that steps a level against m_playbackTimeSource until its time is up or its stop condition
 * holds. The main thread code steers those threads through m_doPanic and through m_duckToken,
 * which m_duckLock guards. Crossfades are handed to m_crossfades. The threads use a raw pointer to
 * the cue, so endPlaybackThreads() has to finish before the cue is destroyed.
 */
#include "audio/mic/MicCue.h"

#include "audio/cue/CuePlaybackRun.h"
#include "fade/Fade.h"

#include "core/OrvMainThread.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "fade/FadeAudioLevelUtilities.h"

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <functional>

bool MicCue::isActionLoaded() const { return m_audio && m_audio->isLoaded() && m_audio->isValid(); }

// A source that is due to play soon counts as running too, so stop, duck and panic treat a
// scheduled start like a sounding cue.
bool MicCue::isActionRunning() const { return Cue::isActionRunning() || (m_audio && m_audio->isPlayingNowOrSoon()); }

bool MicCue::isActionTailingOut() const { return m_audio && m_audio->isTailingOut(); }

float MicCue::percentActionComplete() const
{
    // 5 s into a 20 s cue gives 0.25. A zero or negative length gives 0 instead of a division by
    // zero, and time past the end stays at 1.
    const double length = duration();
    if (length <= 0) {
        return 0.0F;
    }
    return float(std::clamp(elapsedTime() / length, 0.0, 1.0));
}

void MicCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    (void)userData;
    if (!m_audio) {
        return;
    }
    setDevices();
    setClock();
    m_audio->setIsLoaded(true);
    resetEffects();
    resetAllLevels();
    resetAllObjects();
    // The crossfade level of an earlier run must not start the next reversal.
    m_crossfades.forgetReachedLevel();
    // The position is set last, on a source that already has its devices, clock and reset levels.
    m_audio->goToTime(actionTime);
}

void MicCue::startAction(const TimelineTime& time)
{
    if (!m_audio) {
        return;
    }
    // A fade-in left from an earlier run is not this run's: only one prepared since, or
    // one a pause interrupted, brings the cue in.
    if (isPaused() || m_crossfades.takeInPrepared()) {
        startCrossfadeIn(time);
    }
    m_audio->flashAllVolumes();
    m_audio->play();
}

void MicCue::pauseAction(const TimelineTime& time)
{
    if (m_audio) {
        m_audio->stop();
    }
    // A crossfade-in that was running is kept, so that resuming continues it.
    m_crossfades.pauseAt(time.hostTime());
}

void MicCue::stopAction()
{
    if (!m_audio) {
        return;
    }
    // Both answers are read before m_audio->stop(), which can change them. They decide below
    // whether the source is unloaded.
    const bool running = isActionRunning();
    const bool tailing = isActionTailingOut();
    {
        // Token and level change under one lock. A duck step either finishes before this block or
        // finds a different token after it, so it cannot overwrite the end level.
        std::lock_guard lock(m_duckLock);
        m_duckToken.clear();
        m_duckLevelEntry.setLevel(m_duckEndLevel);
    }
    m_crossfades.drop();
    m_audio->stop();
    m_doPanic.store(false);
    // Ducks and panics see the cleared token and flag at once, not at their next step.
    wakeRuns();
    // Stopping a cue that was neither running nor tailing out unloads it. Otherwise the source
    // stays loaded here, so its tail can still sound.
    if (!running && !tailing) {
        m_audio->setIsLoaded(false);
    }
}

void MicCue::hardStopAction()
{
    if (!m_audio) {
        return;
    }
    m_doPanic.store(false);
    wakeRuns();
    m_crossfades.drop();
    m_audio->hardStop();
    // Unlike stopAction(), this unloads the source whatever it was doing before.
    m_audio->setIsLoaded(false);
}

// --- Panic and duck ------------------------------------------------------------------------

void MicCue::wakeRuns()
{
    // startRun() can change m_runs from its own call, so the list is walked under its lock.
    std::lock_guard lock(m_threadsLock);
    for (const auto& run : m_runs) {
        run->wake();
    }
}

// The comparison is exact, so the step in nanoseconds and the step in seconds must be changed
// together or the build fails.
static_assert(double(CuePlayback::stepNanos) * 1e-9 == MicCue::playbackStepSeconds);

void MicCue::setPlaybackTimeSource(std::shared_ptr<FadeTimeSource> source)
{
    m_playbackTimeSource = source ? std::move(source) : FadeTimeSource::hostClock();
}

void MicCue::startRun(const std::function<void(const std::shared_ptr<PlaybackRun>&)>& body)
{
    auto run = std::make_shared<PlaybackRun>();
    std::lock_guard lock(m_threadsLock);
    // Runs that have ended are joined here, so a long show keeps no pile of threads.
    std::erase_if(m_runs, [](const std::shared_ptr<PlaybackRun>& old) {
        // For a run still in this list, the flag is set as the thread's last act, so join()
        // returns almost at once even though m_threadsLock is held.
        if (old->thread.joinable() && old->cancelled.load()) {
            old->thread.join();
            return true;
        }
        return false;
    });
    // Paired with clockThreadEnded(), which runPanic() and runDuck() call when their stepping is
    // over. A new kind of run body has to make that call as well.
    m_playbackTimeSource->clockThreadStarting();
    run->thread = std::thread([run, body] {
        body(run);
        // Marks the run as joinable without waiting.
        run->cancelled.store(true);
    });
    m_runs.push_back(run);
}

void MicCue::endPlaybackThreads()
{
    m_doPanic.store(false);
    {
        // The lock is released before the joins below: runDuck() takes it at each step, and
        // joining while holding it would deadlock.
        std::lock_guard lock(m_duckLock);
        m_duckToken.clear();
    }
    // The runs are moved to a local list so that the joins happen without m_threadsLock, and
    // wakeRuns() is not held up by a thread that is still ending.
    std::vector<std::shared_ptr<PlaybackRun>> runs;
    {
        std::lock_guard lock(m_threadsLock);
        runs.swap(m_runs);
    }
    for (const auto& run : runs) {
        run->cancel();
        if (run->thread.joinable()) {
            run->thread.join();
        }
    }
    m_crossfades.stopAll();
    m_fadeLink->cut();
}

void MicCue::panicActionInTime(double seconds)
{
    if (!isRunning() && !isTailingOut()) {
        stop();
        return;
    }
    // The time is tested first, so a panic without a fade leaves m_panicLock untouched. exchange()
    // tests and takes the flag in one step, so two panics cannot both start a fade.
    if (seconds <= 0 || m_panicLock.exchange(true)) {
        // No time to fade, or a panic is fading already: a second panic means now.
        hardStop();
        return;
    }
    m_doPanic.store(true);
    // The start is taken here and not in the thread, so the time the thread needs to get going
    // counts as part of the fade.
    const std::uint64_t start = m_playbackTimeSource->now();
    startRun([this, seconds, start](const std::shared_ptr<PlaybackRun>& run) { runPanic(seconds, start, run); });
}

void MicCue::runPanic(double seconds, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run)
{
    const std::shared_ptr<FadeTimeSource> clock = m_playbackTimeSource;
    AudioLevelEntry entry(1.0F, 0, 0, QUuid::createUuid().toString(QUuid::WithoutBraces), AudioLevelEntry::stickyRelativeLevelKey());
    // stopAction() and hardStopAction() end the fade by clearing m_doPanic, endPlaybackThreads()
    // also by cancelling the run.
    const auto stopped = [this, &run] { return !m_doPanic.load() || run->cancelled.load(); };
    CuePlayback::stepUntil(*clock, *run, start, CuePlayback::nanosOfSeconds(seconds), stopped, [&](std::uint64_t elapsed) {
        // The level goes from 1 to 0 over the given seconds. Elapsed time arrives in nanoseconds,
        // so 500000000 is passed on as 0.5.
        entry.setLevel(AudioCue::computeFade(1.0F, 0.0F, seconds, double(elapsed) * 1e-9));
        if (const auto matrix = levels()) {
            matrix->setLevelEntry(entry);
            pushMainGain(matrix);
        }
        return true;
    });
    // Tells a fade that reached its end from one that was interrupted. Only the first may stop the
    // cue.
    const bool ranToEnd = !stopped();
    clock->clockThreadEnded();
    if (ranToEnd) {
        const std::weak_ptr<Cue> weak = weak_from_this();
        // The stop is posted to the main thread, and the cue may be gone or stopped by then. The
        // weak pointer covers the first case and the second look at m_doPanic the other.
        OrvMainThread::post([weak] {
            if (const auto cue = std::static_pointer_cast<MicCue>(weak.lock()); cue && cue->m_doPanic.load()) {
                cue->hardStop();
            }
        });
    }
    m_panicLock.store(false);
}

float MicCue::duckCellLevel() const
{
    std::lock_guard lock(m_duckLock);
    return m_duckLevelEntry.level();
}

void MicCue::applyDuckLevel(float level)
{
    // Callers hold m_duckLock, since the entry is shared with the duck threads.
    m_duckLevelEntry.setLevel(level);
    if (const auto matrix = levels()) {
        matrix->setLevelEntry(m_duckLevelEntry);
    }
}

void MicCue::duckActionInTime(double seconds)
{
    if (isRunning() || isTailingOut()) {
        QString token;
        float startLevel = 1.0F;
        {
            // A new token retires the duck that is still running. The start level is read under
            // the same lock, so a duck interrupted at 0.6 is continued from 0.6 without a jump.
            std::lock_guard lock(m_duckLock);
            m_duckToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
            token = m_duckToken;
            startLevel = m_duckLevelEntry.level();
        }
        const float endLevel = m_duckEndLevel;
        const std::uint64_t start = m_playbackTimeSource->now();
        startRun([this, token, seconds, startLevel, endLevel, start](const std::shared_ptr<PlaybackRun>& run) {
            runDuck(token, seconds, startLevel, endLevel, start, run);
        });
        return;
    }
    {
        // A cue that makes no sound needs no fade: the end level is stored at once and is in place
        // for the next start.
        std::lock_guard lock(m_duckLock);
        applyDuckLevel(m_duckEndLevel);
    }
    if (const auto matrix = levels(); matrix && m_audio) {
        pushMainGain(matrix);
    }
}

void MicCue::runDuck(const QString& token, double seconds, float startLevel, float endLevel, std::uint64_t start,
                     const std::shared_ptr<PlaybackRun>& run)
{
    const std::shared_ptr<FadeTimeSource> clock = m_playbackTimeSource;
    const auto stopped = [this, &run, &token] {
        if (run->cancelled.load()) {
            return true;
        }
        std::lock_guard lock(m_duckLock);
        return m_duckToken != token;
    };
    CuePlayback::stepUntil(*clock, *run, start, CuePlayback::nanosOfSeconds(seconds), stopped, [&](std::uint64_t elapsed) {
        std::lock_guard lock(m_duckLock);
        // The token is checked again under the lock that also covers the write, because a newer
        // duck may have begun since stopped() was asked.
        if (m_duckToken != token) {
            return false;
        }
        applyDuckLevel(AudioCue::computeFade(startLevel, endLevel, seconds, double(elapsed) * 1e-9));
        if (const auto matrix = levels()) {
            pushMainGain(matrix);
        }
        return true;
    });
    clock->clockThreadEnded();
}

// --- Crossfades ----------------------------------------------------------------------------

std::shared_ptr<const FadeLevelUtilities> MicCue::fadeUtilities() const
{
    const AudioCueOutputSettingsPtr settings = audioSettings();
    const OrvAudioUtilitiesPtr utilities = settings ? settings->audioUtilities() : nullptr;
    return utilities ? std::make_shared<FadeAudioLevelUtilities>(utilities) : nullptr;
}

void MicCue::prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) { m_crossfades.prepareIn(fade, m_fadeLink, fadeUtilities()); }

void MicCue::prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) { m_crossfades.prepareOut(fade, m_fadeLink, fadeUtilities()); }

void MicCue::startCrossfadeIfIdle(const std::shared_ptr<Fade>& fade, const TimelineTime& time)
{
    // A missing fade is simply skipped, so callers may pass on whatever m_crossfades holds. A fade
    // already running is not restarted, and a panic or a tail is left to finish.
    if (fade && !fade->isRunning() && !isPanicking() && !isTailingOut()) {
        m_crossfades.start(fade, time.hostTime());
        enqueueCueNotification(QStringLiteral("TovraCueStatusIsCrossfadingOutDidChange"));
    }
}

void MicCue::startCrossfadeIn(const TimelineTime& time) { startCrossfadeIfIdle(m_crossfades.in(), time); }

void MicCue::startCrossfadeOut(const TimelineTime& time)
{
    // A fade-out due after the cue ended has nothing to take out; its stop must not reach
    // a later run.
    if (isRunning() || isPaused()) {
        startCrossfadeIfIdle(m_crossfades.out(), time);
    }
}
