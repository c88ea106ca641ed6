// The audio cue's integrated fade: a fade-out of its master level, timed by the
// playback position of its source, and the link through which its fades reach it.

#include "audio/cue/AudioCue.h"

#include "core/OrvNSString.h"
#include "fade/Fade.h"
#include "fade/FadeAudioLevelUtilities.h"
#include "log/TLog.h"

// --- The cue as its fades see it ---------------------------------------------------------------

std::shared_ptr<AudioCueFadeLink> IntegratedFadeClock::cue() const
{
    // The lock covers only the copying of the pointer. Callers work on their copy, so setCue on
    // another thread cannot destroy the link under them.
    std::lock_guard lock(m_cueLock);
    return m_cue;
}

void IntegratedFadeClock::setCue(std::shared_ptr<AudioCueFadeLink> cue)
{
    std::lock_guard lock(m_cueLock);
    m_cue = std::move(cue);
}

// Locked to the cue, the fade lasts from start to end: 5 s to 20 s gives 15. Unlocked it lasts the
// whole file. Without a link the result is 0.
double IntegratedFadeClock::duration() const
{
    double seconds = 0.0;
    if (const auto link = cue()) {
        const bool locked = lockToCue();
        link->withCue([&seconds, locked](AudioCue& audioCue) {
            seconds = locked ? audioCue.endTime().value_or(0.0) - audioCue.startTime().value_or(0.0) : audioCue.fileLengthInSeconds();
        });
    }
    return seconds;
}

double IntegratedFadeClock::elapsedTime() const
{
    double elapsed = 0.0;
    if (const auto link = cue()) {
        const bool locked = lockToCue();
        link->withCue([&elapsed, locked](AudioCue& audioCue) {
            if (const OrvAudioFileSource* source = audioCue.audio()) {
                // Uses the same origin as duration(): at file position 12 with a start of 5, the
                // locked clock reads 7 and the unlocked one 12.
                elapsed = source->currentFileTime() - (locked ? source->startTime() : 0.0);
            }
        });
    }
    return elapsed;
}

// --- Configuration -------------------------------------------------------------------------

double AudioCue::elapsedTime() const
{
    // Counted from the beginning of the file, not from the cue's start time.
    return m_audio ? m_audio->currentFileTime() : 0.0;
}

std::shared_ptr<const FadeLevelUtilities> AudioCue::fadeUtilities() const
{
    const AudioCueOutputSettingsPtr settings = audioSettings();
    const OrvAudioUtilitiesPtr utilities = settings ? settings->audioUtilities() : nullptr;
    // Null without output settings, in which case refreshFadeParameters stops before it writes the
    // level entry.
    return utilities ? std::make_shared<FadeAudioLevelUtilities>(utilities) : nullptr;
}

void AudioCue::refreshFadeParameters()
{
    if (avoidingStateUpdate() || !m_fade) {
        return;
    }
    m_fade->setFadeType(FadeFunction::Shapes);
    m_fade->setTarget(std::weak_ptr<FadeTarget>(m_fadeLink));
    // A cue without an ID gets a new random owner at each refresh, so the owner is then not
    // stable.
    m_fade->setOwnerID(uniqueID().isEmpty() ? OrvNSString::stringUUID() : uniqueID());
    m_fade->setLivePreview(false);
    // Sticky relative: the fade multiplies with the duck and with any other fade.
    m_fade->setFadeMode(Fade::StickyRelative);
    m_fade->setUtilities(fadeUtilities());
    m_fade->shapes()->setDomain(FadeDomain::newSliderDomain());
    if (m_doFade) {
        if (!m_fadeClock) {
            m_fadeClock = std::make_shared<IntegratedFadeClock>(m_fadeLink);
        }
        // Must come before duration() is read below, because the lock decides which span that
        // returns.
        m_fadeClock->setLockToCue(m_lockFadeToCue);
        m_fade->setClock(m_fadeClock);
        m_fade->setDuration(m_fadeClock->duration());
    } else {
        // The fade is given its other clock before m_fadeClock is released, and its duration
        // becomes that of the whole file.
        m_fade->setClock(std::shared_ptr<FadeClockProtocol>(m_fadeLink));
        m_fade->setDuration(fileLengthInSeconds());
        m_fadeClock.reset();
    }
    if (!m_fade->utilities()) {
        return;
    }
    FadeValueEntry entry = m_fade->fadeValueEntryAtRow(0, 0);
    entry.setStartValue(1.0);
    entry.setEndValue(0.0);
    entry.setLive(true);
    // The entry is a local copy, so without this call the values set above would be lost.
    m_fade->setFadeValueEntry(entry);
}

void AudioCue::setDoFade(std::optional<bool> value)
{
    // An absent value leaves the setting as it is rather than switching it off.
    if (!value) {
        return;
    }
    m_doFade = *value;
    refreshFadeParameters();
}

void AudioCue::setLockFadeToCue(std::optional<bool> value)
{
    if (!value) {
        return;
    }
    m_lockFadeToCue = *value;
    refreshFadeParameters();
}

void AudioCue::setFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        return;
    }
    flashFade(fade);
    // The copied fade arrives with the settings of the given one. This refresh ties it to this
    // cue's target, clock and owner.
    refreshFadeParameters();
}

void AudioCue::flashFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        TLog::error(QStringLiteral("Error: flashFade: fade was nil"));
        return;
    }
    if (m_fade) {
        // The old fade is stopped before its pointer is replaced, as the cue could no longer reach
        // it afterwards.
        m_fade->stop();
    }
    m_fade = fade->copy();
}

void AudioCue::setJustFadeShapes(const std::shared_ptr<Fade>& fade)
{
    if (!fade || !m_fade) {
        return;
    }
    // Starting from the present fade keeps everything but the two shapes. setFade then stops the
    // present fade and installs a copy of this one.
    std::shared_ptr<Fade> copy = m_fade->copy();
    const auto given = fade->shapes();
    copy->shapes()->setUpShape(given->upShape());
    copy->shapes()->setDownShape(given->downShape());
    setFade(copy);
}
