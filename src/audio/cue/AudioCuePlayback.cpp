// The audio cue's playback: load, start, pause, stop, panic, duck, crossfades and the
// rows of the media playback log.

#include "audio/cue/AudioCue.h"

#include "audio/cue/CuePlaybackRun.h"

#include "core/OrvMainThread.h"
#include "core/OrvNSString.h"
#include "core/OrvSettingsRecord.h"
#include "cues/CueWorkspace.h"
#include "fade/Fade.h"
#include "log/TLog.h"
#include "log/media/MediaLogger.h"

#include <QSettings>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

static_assert(double(CuePlayback::stepNanos) * 1e-9 == AudioCue::playbackStepSeconds);

void nameThisThread(const QString& what)
{
    // The kernel keeps 15 bytes of a thread name: the end, which says what it is.
    const QByteArray name = (OrvSettingsRecord::applicationIdentifier() + what).toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
}


}  // namespace

// --- Queries -------------------------------------------------------------------------------

bool AudioCue::isActionLoaded() const
{
    return m_audio && m_audio->isLoaded() && m_audio->isValid();
}

bool AudioCue::isActionRunning() const
{
    return Cue::isActionRunning() || (m_audio && m_audio->isPlayingNowOrSoon());
}

bool AudioCue::isActionTailingOut() const
{
    return m_audio && m_audio->isTailingOut();
}

bool AudioCue::isActionCrossfadingOut() const
{
    return m_crossfades.isCrossfadingOut();
}

float AudioCue::percentActionComplete() const
{
    if (!m_audio) {
        return 0.0F;
    }
    const double length = m_audio->audioLengthInSeconds();
    if (!(length > 0)) {
        return 0.0F;
    }
    return float(std::clamp(m_audio->elapsedLogicalTime() / length, 0.0, 1.0));
}

void AudioCue::setPlaybackTimeSource(std::shared_ptr<FadeTimeSource> source)
{
    m_playbackTimeSource = source ? std::move(source) : FadeTimeSource::hostClock();
}

// --- Load and start -------------------------------------------------------------------------

void AudioCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    if (!m_audio) {
        return;
    }
    const bool wasLoaded = isActionLoaded();
    const double rate = m_rate;
    const bool loadAction = userData.value(QStringLiteral("loadAction")).toBool();
    const bool loadFile = userData.value(QStringLiteral("loadFile")).toBool();
    if (!wasLoaded || (!loadAction && !loadFile)) {
        setAlias();
        setDevice();
        setClock();
        m_audio->setIsLoaded(true);
        resetEffects();
        resetAllLevels();
        resetAllObjects();
        refreshFadeParameters();
        m_crossfades.forgetReachedLevel();
    }
    m_loadedSinceStart = true;
    if (loadFile) {
        m_audio->goToTimeIgnoringInfiniteLoops(actionTime * rate);
        updateStateValueForKey(QStringLiteral("fileLoadTime"));
    } else {
        m_audio->goToTime(actionTime * rate);
    }
    for (const char* key : {"currentFilePlayCountOnPrimary", "currentSlicesOnPrimary", "currentFileTimeInSecondsOnPrimary",
                            "currentLogicalTimeOnPrimary"}) {
        updateStateValueForKey(QString::fromLatin1(key));
    }
}

void AudioCue::startAction(const TimelineTime& time)
{
    if (!m_audio) {
        return;
    }
    // A new run (not a resume) that nothing loaded since the last one would go on from
    // where that run stopped, with the levels its fades, ducks and panics left: it loads
    // afresh first, so every run starts from the cue's own levels.
    if (!isPaused() && !m_loadedSinceStart) {
        actionLoadAt(0.0, {});
    }
    m_loadedSinceStart = false;
    if (m_doFade && m_fade) {
        m_fade->startAtHostTime(time.hostTime());
    }
    const bool resuming = isPaused();
    // A fade-in left from an earlier run (one that ended by itself) is not this run's:
    // only one prepared since, or one a pause interrupted, brings the cue in.
    if (resuming || m_crossfades.takeInPrepared()) {
        startCrossfadeIn(time);
    }
    m_audio->flashAllVolumes();
    const QVariant chase = time.userData().value(QStringLiteral("chase"));
    if (chase.metaType() == QMetaType::fromType<bool>() && chase.toBool()) {
        m_audio->playFromHostTime(time.hostTime());
    } else {
        m_audio->play();
    }
    // One row per playback: a resume goes on with the playback the pause ended.
    if (!resuming) {
        startMediaLogRow();
    }
}

// --- Pause, stop, hard stop ---------------------------------------------------------------

void AudioCue::pauseAction(const TimelineTime& time) { pauseSource(time, false); }

void AudioCue::hardPauseAction(const TimelineTime& time) { pauseSource(time, true); }

// The two pauses differ only in what the source is told; both keep its position.
void AudioCue::pauseSource(const TimelineTime& time, bool hard)
{
    if (m_audio) {
        hard ? m_audio->hardStop() : m_audio->stop();
    }
    if (m_fade) {
        m_fade->stopAtHostTime(time.hostTime());
    }
    // A crossfade-in that was running is kept, so that resuming continues it.
    m_crossfades.pauseAt(time.hostTime());
    closeMediaLogRow();
}

void AudioCue::stopAction()
{
    if (!m_audio) {
        return;
    }
    const bool running = isActionRunning();
    const bool tailingOut = isActionTailingOut();
    const bool loaded = m_audio->isLoaded();
    {
        std::lock_guard lock(m_duckLock);
        m_duckToken.clear();
        m_duckLevelEntry.setLevel(m_duckEndLevel);
    }
    for (const auto& run : m_duckRuns) {
        run->cancel();
    }
    m_crossfades.drop();
    m_audio->stop();
    if (m_fade) {
        m_fade->stop();
    }
    closeMediaLogRow();
    // A panic that a stop cuts short still ends the way every panic ends, in a hard stop:
    // a soft stop would leave the cue loaded at whatever level the panic had reached.
    const bool panicking = m_doPanic.exchange(false);
    if (m_panicRun) {
        m_panicRun->wake();
    }
    if (panicking) {
        hardStopAction();
    }
    if (running) {
        notifyCueAudioObjectsDidChange();
    } else if (tailingOut) {
        notifyCueAudioObjectsDidChange();
    } else {
        m_audio->setIsLoaded(false);
        if (loaded) {
            notifyCueAudioObjectsDidChange();
        }
    }
}

void AudioCue::hardStopAction()
{
    m_crossfades.drop();
    if (m_audio) {
        m_audio->hardStop();
        m_audio->setIsLoaded(false);
    }
    closeMediaLogRow();
}

// --- Panic -----------------------------------------------------------------------------------

float AudioCue::computeFade(float startVolume, float endVolume, double duration, double elapsed)
{
    if (!(duration > 0)) {
        return endVolume;
    }
    const auto x = static_cast<float>(elapsed / duration);
    constexpr auto pi = static_cast<float>(M_PI);
    return endVolume + (startVolume - endVolume) * (0.5F + 0.5F * std::cos(pi * x));
}

void AudioCue::panicActionInTime(double seconds)
{
    if (!isActionRunning() && !isActionTailingOut()) {
        stop();
        return;
    }
    // No fade, or a panic of this cue already fading: the cue stops at once.
    if (!(seconds > 0) || m_panicLock.exchange(true)) {
        hardStop();
        return;
    }
    // The lock was free, so the thread of the previous panic has finished.
    if (m_panicRun) {
        m_panicRun->join();
    }
    m_doPanic.store(true);
    auto run = std::make_shared<PlaybackRun>();
    m_panicRun = run;
    // The fade counts from the moment it was asked for, not from when its thread runs.
    const std::uint64_t start = m_playbackTimeSource->now();
    m_playbackTimeSource->clockThreadStarting();
    try {
        run->thread = std::thread([this, seconds, start, run] { runPanic(seconds, start, run); });
    } catch (const std::system_error& error) {
        m_playbackTimeSource->clockThreadEnded();
        m_panicLock.store(false);
        TLog::exception(error, QStringLiteral("Error: the panic thread of %1 could not be started.").arg(description()));
        hardStop();
    }
}

void AudioCue::runPanic(double seconds, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run)
{
    nameThisThread(QStringLiteral(".AudioCue.panic"));
    const std::shared_ptr<FadeTimeSource> clock = m_playbackTimeSource;
    AudioLevelEntry entry(1.0F, 0, 0, OrvNSString::stringUUID(), AudioLevelEntry::stickyRelativeLevelKey());
    const auto stopped = [this, &run] { return !m_doPanic.load() || run->cancelled.load(); };
    CuePlayback::stepUntil(*clock, *run, start, CuePlayback::nanosOfSeconds(seconds), stopped, [&](std::uint64_t elapsed) {
        entry.setLevel(computeFade(1.0F, 0.0F, seconds, double(elapsed) * 1e-9));
        if (const auto matrix = levels()) {
            matrix->setLevelEntry(entry);
            pushMasterGain(matrix);
        }
        return true;
    });
    const bool ranToEnd = !stopped();
    // The hard stop waits for the main thread, which may be the one moving a test's clock.
    clock->clockThreadEnded();
    if (ranToEnd) {
        const std::weak_ptr<Cue> weak = weak_from_this();
        OrvMainThread::post([weak, run] {
            if (const auto cue = std::static_pointer_cast<AudioCue>(weak.lock()); cue && !run->cancelled.load()) {
                // A stop in between has already ended the panic.
                if (cue->m_doPanic.load()) {
                    cue->hardStop();
                }
            }
            run->markDone();
        });
        run->waitUntilDone();
    }
    m_panicLock.store(false);
}

// --- Duck --------------------------------------------------------------------------------------

void AudioCue::pushMasterGain(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    if (!m_audio || !levels) {
        return;
    }
    const float gain = levels->volumeAtRow(0, 0);
    m_audio->setMainVolume(gain);
    m_audio->setObjectMainVolume(gain);
}

void AudioCue::applyDuckLevel(float level)
{
    m_duckLevelEntry.setLevel(level);
    if (const auto matrix = levels()) {
        matrix->setLevelEntry(m_duckLevelEntry);
        pushMasterGain(matrix);
    }
}

void AudioCue::duckActionInTime(double seconds)
{
    if (!isActionRunning() && !isActionTailingOut()) {
        std::lock_guard lock(m_duckLock);
        m_duckToken.clear();
        applyDuckLevel(m_duckEndLevel);
        for (const QVariant& value : std::as_const(m_objects.storedLevels())) {
            if (const auto objectLevels = orvObjectCast<AudioLevelMatrix>(value)) {
                objectLevels->setLevelEntry(m_duckLevelEntry);
            }
        }
        return;
    }
    const QString token = OrvNSString::stringUUID();
    float startLevel = 1.0F;
    {
        std::lock_guard lock(m_duckLock);
        m_duckToken = token;
        startLevel = m_duckLevelEntry.level();
    }
    // The older ducks see the new token at once and end without another step.
    for (const auto& run : m_duckRuns) {
        run->cancel();
    }
    for (const auto& run : m_duckRuns) {
        run->join();
    }
    m_duckRuns.clear();
    const QVariantMap parameters{{QStringLiteral("token"), token},
                                 {QStringLiteral("duration"), seconds},
                                 {QStringLiteral("startLevel"), startLevel},
                                 {QStringLiteral("endLevel"), m_duckEndLevel}};
    auto run = std::make_shared<PlaybackRun>();
    const std::uint64_t start = m_playbackTimeSource->now();
    m_playbackTimeSource->clockThreadStarting();
    try {
        run->thread = std::thread([this, parameters, start, run] { runDuck(parameters, start, run); });
        m_duckRuns.push_back(run);
    } catch (const std::system_error& error) {
        m_playbackTimeSource->clockThreadEnded();
        TLog::exception(error, QStringLiteral("Error: the duck thread of %1 could not be started.").arg(description()));
        std::lock_guard lock(m_duckLock);
        applyDuckLevel(m_duckEndLevel);
    }
}

void AudioCue::runDuck(const QVariantMap& parameters, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run)
{
    nameThisThread(QStringLiteral(".AudioCue.duck"));
    const std::shared_ptr<FadeTimeSource> clock = m_playbackTimeSource;
    const QString token = parameters.value(QStringLiteral("token")).toString();
    const double duration = parameters.value(QStringLiteral("duration")).toDouble();
    const float startLevel = parameters.value(QStringLiteral("startLevel")).toFloat();
    const float endLevel = parameters.value(QStringLiteral("endLevel")).toFloat();
    const auto cancelled = [&run] { return run->cancelled.load(); };
    {
        std::unique_lock waiting(run->waiter->mutex);
        while (!cancelled()) {
            const std::uint64_t now = clock->now();
            const double elapsed = now > start ? double(now - start) * 1e-9 : 0.0;
            {
                std::lock_guard lock(m_duckLock);
                if (m_duckToken != token || (duration > 0 && elapsed >= duration)) {
                    break;
                }
                applyDuckLevel(computeFade(startLevel, endLevel, duration, elapsed));
            }
            // Over no time, the one step has applied the end level.
            if (!(duration > 0)) {
                break;
            }
            clock->sleepUntil(run->waiter, waiting, now + CuePlayback::stepNanos, cancelled);
        }
    }
    clock->clockThreadEnded();
}

void AudioCue::endPlaybackThreads()
{
    m_doPanic.store(false);
    {
        std::lock_guard lock(m_duckLock);
        m_duckToken.clear();
    }
    if (m_panicRun) {
        m_panicRun->cancel();
        m_panicRun->join();
        m_panicRun.reset();
    }
    for (const auto& run : m_duckRuns) {
        run->cancel();
    }
    for (const auto& run : m_duckRuns) {
        run->join();
    }
    m_duckRuns.clear();
    m_crossfades.stopAll();
    if (m_fade) {
        m_fade->stop();
    }
    m_fadeLink->cut();
}

// --- Crossfades ----------------------------------------------------------------------------

void AudioCue::prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) { m_crossfades.prepareIn(fade, m_fadeLink, fadeUtilities()); }

void AudioCue::prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) { m_crossfades.prepareOut(fade, m_fadeLink, fadeUtilities()); }

void AudioCue::startCrossfadeIfIdle(const std::shared_ptr<Fade>& fade, const TimelineTime& time)
{
    if (fade && !fade->isRunning() && !isPanicking() && !isTailingOut()) {
        startCrossfade(fade, time);
    }
}

void AudioCue::startCrossfadeIn(const TimelineTime& time) { startCrossfadeIfIdle(crossfadeInFade(), time); }

void AudioCue::startCrossfadeOut(const TimelineTime& time)
{
    // A fade-out due after the cue ended by itself has nothing to take out; its stop
    // must not reach a later run.
    if (isRunning() || isPaused()) {
        startCrossfadeIfIdle(crossfadeOutFade(), time);
    }
}

void AudioCue::startCrossfade(const std::shared_ptr<Fade>& fade, const TimelineTime& time)
{
    m_crossfades.start(fade, time.hostTime());
    enqueueCueNotification(QStringLiteral("TovraCueStatusIsCrossfadingOutDidChange"));
}

void AudioCue::noteCrossfadeLevel(const AudioLevelEntry& entry) { m_crossfades.noteLevel(entry); }

// --- Media playback log ------------------------------------------------------------------------

void AudioCue::startMediaLogRow()
{
    if (!QSettings().value(QStringLiteral("LogMediaPlayback"), false).toBool() || workspace() == nullptr || !m_audio) {
        return;
    }
    const std::shared_ptr<MediaLogger> logger = workspace()->mediaLogger();
    if (!logger) {
        return;
    }
    m_isLoggingMetadata = true;
    m_rateAdjustedThisPlayback = m_rate != 1.0;
    QList<MediaMetadataItem> metadata;
    if (const OrvAudioFile* file = m_audio->file()) {
        const QVariantMap& items = file->metadata();
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            metadata.append(MediaMetadataItem{it.key(), it.value()});
        }
    }
    logger->startPlayback(displayName(), uniqueID(), number(), fileTargetPath(), m_audio->startTime(), metadata);
}

void AudioCue::closeMediaLogRow()
{
    if (!m_isLoggingMetadata) {
        return;
    }
    m_isLoggingMetadata = false;
    if (workspace() == nullptr) {
        return;
    }
    if (const std::shared_ptr<MediaLogger> logger = workspace()->mediaLogger()) {
        logger->stopPlayback(uniqueID(), m_rateAdjustedThisPlayback);
    }
}
