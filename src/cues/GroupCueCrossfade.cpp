// Playlist crossfades: the fade templates of a playlist, the rules that keep the
// crossfade duration at its minimum, and the crossfade a child's start asks for.

#include "cues/GroupCue.h"

#include "core/OrvEnvironment.h"
#include "fade/Fade.h"
#include "fade/FadeShape.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double leastCrossfadeDuration = 0.05;

// Every setter writes the rising and the falling curve alike.
template <typename Change>
void changeBothCurves(Fade& fade, Change change)
{
    const std::shared_ptr<FadeShapesFunction> shapes = fade.shapes();
    FadeShape up = shapes->upShape();
    change(up);
    shapes->setUpShape(up);
    FadeShape down = shapes->downShape();
    change(down);
    shapes->setDownShape(down);
}

std::shared_ptr<Fade> copyOf(const Fade& fade) { return std::shared_ptr<Fade>(fade.copy()); }

// A child's own copy of a template, as long as the child can run it.
std::shared_ptr<Fade> fadeForChild(const Fade& templateFade, double seconds, bool stopTargetWhenDone)
{
    std::shared_ptr<Fade> fade = copyOf(templateFade);
    fade->setStopTargetWhenDone(stopTargetWhenDone);
    fade->setDuration(seconds);
    return fade;
}

// The application timeline's seconds `delay` after the time. A time of another timeline
// (a cue list that follows timecode) counts from the application timeline's now.
double applicationSecondsAfter(const Timeline& application, const TimelineTime& time, double delay)
{
    const bool sameTimeline = time.timeline().get() == &application;
    return (sameTimeline ? time.seconds() : application.currentTimeInSeconds()) + delay;
}

QString seconds3(double seconds) { return QString::number(seconds, 'f', 3); }

}  // namespace

// --- Templates ----------------------------------------------------------------------------

std::shared_ptr<Fade> GroupCue::newPlaylistFade()
{
    auto fade = std::make_shared<Fade>(1, 1);
    fade->setLivePreview(false);
    fade->setFadeMode(Fade::Relative);
    fade->setDuration(3.0);
    fade->setStopTargetWhenDone(false);
    changeBothCurves(*fade, [](FadeShape& shape) { shape.setType(FadeShape::SCurve); });
    return fade;
}

void GroupCue::setPlaylistOutFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        return;
    }
    m_playlistOutFade = copyOf(*fade);
    stateKeyDidChange(QStringLiteral("playlistOutFade"));
}

void GroupCue::setPlaylistInFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        return;
    }
    m_playlistInFade = copyOf(*fade);
    stateKeyDidChange(QStringLiteral("playlistInFade"));
}

std::shared_ptr<Fade>& GroupCue::ownPlaylistFade(std::shared_ptr<Fade>& fade)
{
    // The state records a template as it stands, without a copy of its own (a show has
    // thousands of groups, each with two templates).
    if (fade.use_count() > 1) {
        fade = copyOf(*fade);
    }
    return fade;
}

double GroupCue::playlistOutFadeDuration() const { return m_playlistOutFade->duration(); }

double GroupCue::playlistInFadeDuration() const { return m_playlistInFade->duration(); }

void GroupCue::setPlaylistFadeDuration(std::shared_ptr<Fade> GroupCue::*slot, double seconds, const QString& key)
{
    const double duration = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    if (duration != (this->*slot)->duration()) {
        ownPlaylistFade(this->*slot)->setDuration(duration);
        stateKeyDidChange(key);
    }
    raiseCrossfadeDurationToMinimum();
}

void GroupCue::setPlaylistOutFadeDuration(double seconds)
{
    setPlaylistFadeDuration(&GroupCue::m_playlistOutFade, seconds, QStringLiteral("playlistOutFade"));
}

void GroupCue::setPlaylistInFadeDuration(double seconds)
{
    setPlaylistFadeDuration(&GroupCue::m_playlistInFade, seconds, QStringLiteral("playlistInFade"));
}

FadeShape GroupCue::playlistOutFadeShape() const { return m_playlistOutFade->shapes()->downShape(); }

FadeShape GroupCue::playlistInFadeShape() const { return m_playlistInFade->shapes()->upShape(); }

void GroupCue::setPlaylistFadeShape(std::shared_ptr<Fade> GroupCue::*slot, const FadeShape& shape)
{
    const std::shared_ptr<Fade> fade = copyOf(*(this->*slot));
    const FadeShapeEntryList entries = shape.shapeEntries();
    changeBothCurves(*fade, [&entries](FadeShape& curve) { curve.setShapeEntries(entries); });
    if (slot == &GroupCue::m_playlistOutFade) {
        setPlaylistOutFade(fade);
    } else {
        setPlaylistInFade(fade);
    }
}

void GroupCue::setPlaylistOutFadeShape(const FadeShape& shape) { setPlaylistFadeShape(&GroupCue::m_playlistOutFade, shape); }

void GroupCue::setPlaylistInFadeShape(const FadeShape& shape) { setPlaylistFadeShape(&GroupCue::m_playlistInFade, shape); }

std::int64_t GroupCue::playlistOutFadeCurveType() const { return playlistOutFadeShape().type(); }

std::int64_t GroupCue::playlistInFadeCurveType() const { return playlistInFadeShape().type(); }

void GroupCue::setPlaylistFadeCurveType(std::shared_ptr<Fade> GroupCue::*slot, std::int64_t type, const QString& key)
{
    const std::int64_t clamped = std::clamp<std::int64_t>(type, FadeShape::Custom, FadeShape::Linear);
    const std::int64_t current = slot == &GroupCue::m_playlistOutFade ? playlistOutFadeCurveType() : playlistInFadeCurveType();
    if (clamped == current) {
        return;
    }
    changeBothCurves(*ownPlaylistFade(this->*slot), [clamped](FadeShape& curve) { curve.setType(clamped); });
    stateKeyDidChange(key);
}

void GroupCue::setPlaylistOutFadeCurveType(std::int64_t type)
{
    setPlaylistFadeCurveType(&GroupCue::m_playlistOutFade, type, QStringLiteral("playlistOutFadeCurveType"));
}

void GroupCue::setPlaylistInFadeCurveType(std::int64_t type)
{
    setPlaylistFadeCurveType(&GroupCue::m_playlistInFade, type, QStringLiteral("playlistInFadeCurveType"));
}

float GroupCue::playlistOutFadeCurveParameter() const { return playlistOutFadeShape().curveParameter(); }

float GroupCue::playlistInFadeCurveParameter() const { return playlistInFadeShape().curveParameter(); }

void GroupCue::setPlaylistFadeCurveParameter(std::shared_ptr<Fade> GroupCue::*slot, float parameter, const QString& key)
{
    changeBothCurves(*ownPlaylistFade(this->*slot), [parameter](FadeShape& curve) { curve.setCurveParameter(parameter); });
    stateKeyDidChange(key);
}

void GroupCue::setPlaylistOutFadeCurveParameter(float parameter)
{
    setPlaylistFadeCurveParameter(&GroupCue::m_playlistOutFade, parameter, QStringLiteral("playlistOutFadeCurveParameter"));
}

void GroupCue::setPlaylistInFadeCurveParameter(float parameter)
{
    setPlaylistFadeCurveParameter(&GroupCue::m_playlistInFade, parameter, QStringLiteral("playlistInFadeCurveParameter"));
}

// --- Offset and crossfade duration ----------------------------------------------------------

double GroupCue::minimumCrossfadeDuration() const
{
    const double out = playlistOutFadeDuration();
    const double in = playlistInFadeDuration();
    const double offset = m_playlistOffsetTime;
    const double overlap = std::abs(offset);
    // The out fade, or the overlap when the incoming cue starts before the out fade does;
    // then the part of the in fade that outlasts the outgoing cue.
    const double a = offset >= 0.0 ? out : std::max(out, overlap);
    const double b = offset > 0.0 || overlap < in ? in + offset : 0.0;
    return std::max(leastCrossfadeDuration, a + b);
}

void GroupCue::raiseCrossfadeDurationToMinimum()
{
    const double minimum = minimumCrossfadeDuration();
    if (m_playlistCrossfadeDuration < minimum) {
        m_playlistCrossfadeDuration = minimum;
        stateKeyDidChange(QStringLiteral("playlistCrossfadeDuration"));
    }
}

void GroupCue::setPlaylistOffsetTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds == m_playlistOffsetTime) {
        return;
    }
    m_playlistOffsetTime = seconds;
    stateKeyDidChange(QStringLiteral("playlistOffsetTime"));
    raiseCrossfadeDurationToMinimum();
}

void GroupCue::setPlaylistCrossfadeDuration(double seconds)
{
    const double duration = std::max(std::isfinite(seconds) ? seconds : 0.0, minimumCrossfadeDuration());
    if (duration == m_playlistCrossfadeDuration) {
        return;
    }
    m_playlistCrossfadeDuration = duration;
    stateKeyDidChange(QStringLiteral("playlistCrossfadeDuration"));
}

// --- The crossfade ----------------------------------------------------------------------------

void GroupCue::playlistCrossfadeToCue(const CuePtr& incoming, const CuePtr& givenOutgoing, const TimelineTime& time)
{
    if (!m_playlistCrossfade || doPanic()) {
        return;
    }
    const std::shared_ptr<Timeline> application = applicationTimeline();
    const bool logging = OrvEnvironment::logLevel() >= 3;
    const CuePtr outgoing = givenOutgoing == incoming ? nullptr : givenOutgoing;

    // A paused cue holds no running token: paused counts as running here.
    if (outgoing && (outgoing->isRunning() || outgoing->isPaused())) {
        if (outgoing->isPaused()) {
            outgoing->startCrossfadeOut(time);
            if (logging) {
                TLog::log(QStringLiteral("   resume crossfade %1 out - %2").arg(outgoing->description(), description()));
            }
        } else if (!outgoing->isCrossfadingOut()) {
            const std::shared_ptr<Fade> fade = fadeForChild(*m_playlistOutFade, outgoing->currentCrossfadeOutDuration(), true);
            outgoing->prepareToCrossfadeOut(fade);
            // With the incoming cue in before the out fade must begin, the fade waits.
            const double wait = std::abs(m_playlistOffsetTime) - fade->duration();
            const double delay = m_playlistOffsetTime < 0.0 && wait > 0.0 ? wait : 0.0;
            if (delay > 0.0 && application) {
                application->scheduleCallbackForTarget(outgoing, CueTimelineActionStartCrossfadeOut, {},
                                                       applicationSecondsAfter(*application, time, delay));
            } else {
                outgoing->startCrossfadeOut(time);
            }
            if (logging) {
                TLog::log(QStringLiteral("   crossfade %1 out over %2 seconds in %3 seconds - %4")
                              .arg(outgoing->description(), seconds3(fade->duration()), seconds3(delay), description()));
            }
        }
    }
    if (!incoming) {
        return;
    }
    const bool resuming = incoming->isPaused();
    if (!incoming->isRunning() && !resuming) {
        const std::shared_ptr<Fade> fade = fadeForChild(*m_playlistInFade, incoming->currentCrossfadeInDuration(), false);
        incoming->prepareToCrossfadeIn(fade);
        if (logging) {
            TLog::log(QStringLiteral("   crossfade %1 in over %2 seconds - %3").arg(incoming->description(), seconds3(fade->duration()), description()));
        }
    }
    // A running incoming cue (an outgoing one resumed beside it) was given its way out
    // when it started.
    if (incoming->infiniteCueInPlaylist() || (incoming->isRunning() && !resuming)) {
        return;
    }
    // Its own way out, so that it ends faded even when nothing follows it. Counted from
    // where it stands: a cue resumed or loaded part way through has less left to play.
    const double outDuration = incoming->currentCrossfadeOutDuration();
    const double untilOut =
        incoming->preWait() + incoming->currentDuration() - incoming->loadTime().value_or(0.0) - outDuration;
    if (resuming && untilOut <= 0.0) {
        // Paused during that fade-out: it goes on from where it stood.
        incoming->startCrossfadeOut(time);
        return;
    }
    incoming->prepareToCrossfadeOut(fadeForChild(*m_playlistOutFade, outDuration, false));
    if (application) {
        application->scheduleCallbackForTarget(incoming, CueTimelineActionStartCrossfadeOut, {},
                                               applicationSecondsAfter(*application, time, untilOut));
    }
}
