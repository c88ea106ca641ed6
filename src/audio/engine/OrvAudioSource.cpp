/*
 * Plays one source's material through its effects and routing into the block of a device or send.
 * In a cycle, render pulls the effect chain into the processed list, and mix routes that list
 * through the matrices into the caller's. The chain ends in finalRender, which decides which part
 * of the block carries material, from the start time or a followed clock, and has renderTo fill
 * it. On the main thread, transport calls become device actions that flip atomics, while changes
 * of format, effects or binding go through runStreamUpdate, which rebuilds under the render,
 * effect and volume locks. A timer watches for the end of a playback, effect tail included, and
 * tells the delegate.
 */
#include "audio/engine/OrvAudioSource.h"

#include "audio/engine/OrvAudioSend.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvRenderThread.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                         std::uint32_t frames)
{
    return static_cast<OrvAudioSource*>(target)->render(flags, timeStamp, frames);
}

std::int32_t mixEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                      AudioBufferList* to)
{
    return static_cast<OrvAudioSource*>(target)->mix(flags, timeStamp, frames, to);
}

// A plain function, so that it can serve both as the input callback of the effect chain and as the
// whole chain when there are no effects.
std::int32_t finalRenderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                              std::uint32_t bus, std::uint32_t frames, AudioBufferList* data)
{
    return static_cast<OrvAudioSource*>(target)->finalRender(flags, timeStamp, bus, frames, data);
}

// Seconds from one host time to another, negative when `to` is earlier.
double secondsBetween(std::uint64_t from, std::uint64_t to)
{
    // Host times are unsigned nanoseconds, so the smaller is always taken from the larger: from
    // 5e9 to 3e9 gives -2 seconds instead of a wrapped huge number.
    return to >= from ? double(to - from) / 1e9 : -double(from - to) / 1e9;
}

// theirs − mine in seconds, exact for the common case of equal timescales.
double mediaDifference(const OrvAudioMediaTime& theirs, const OrvAudioMediaTime& mine)
{
    // Subtracting the integers first avoids rounding two large quotients: 96480 and 96000 at
    // timescale 48000 give exactly 480 / 48000, or 0.01 s. Unequal or non-positive timescales take
    // the other path.
    if (theirs.timescale == mine.timescale && mine.timescale > 0) {
        return double(theirs.value - mine.value) / double(mine.timescale);
    }
    return theirs.seconds() - mine.seconds();
}

}  // namespace

OrvAudioSource::OrvAudioSource()
{
    // Set once and kept for life; connectEffects and render fall back on this record when no
    // effect leads the chain.
    m_finalRenderInfo.target = this;
    m_finalRenderInfo.renderMethod = &finalRenderEntry;
}

OrvAudioSource::~OrvAudioSource()
{
    if (m_device != nullptr) {
        // A pending action carries a raw pointer to this source, so it is cancelled before
        // anything is torn down.
        m_device->cancelAction(m_lastSyncedActionIdentifier);
        m_lastSyncedActionIdentifier = 0;
    }
    // Unloads and detaches while the object is still whole. It comes before the lock below because
    // the rebuild it triggers takes those mutexes itself.
    setDevice(nullptr);
    m_send.reset();
    {
        const std::scoped_lock lock(m_renderMutex, m_effectMutex);
        m_validStream = false;
        clearAudioDataSource();
        uninitializeEffects();
        clearStreamFormats();
        destroyInternalBuffers();
    }
    dropFinishPoll();
}

// ---------------------------------------------------------------- binding

void OrvAudioSource::setDevice(std::shared_ptr<AudioOutputDevice> device)
{
    if (device == m_device) {
        return;
    }
    // Unloading detaches from the device that m_device still names, so it has to precede the swap.
    // The loaded state is then restored on the new device; with a null device that load fails and
    // the source stays unloaded.
    const bool wasLoaded = m_isLoaded;
    setIsLoaded(false);
    if (m_device != nullptr) {
        // Unloading requested a hard stop from this same device. The identifier means nothing to
        // another device, so it is cancelled and zeroed before the pointer changes.
        m_device->cancelAction(m_lastSyncedActionIdentifier);
        m_lastSyncedActionIdentifier = 0;
        m_device->disengage();
    }
    m_device = std::move(device);
    if (m_device != nullptr) {
        m_device->engage();
    }
    if (wasLoaded) {
        setIsLoaded(true);
    }
}

void OrvAudioSource::setSend(std::shared_ptr<OrvAudioSend> send)
{
    if (send == m_send) {
        return;
    }
    // The output format comes from the send when there is one, so a loaded source is unloaded and
    // loaded again to rebuild for the new width and rate.
    const bool wasLoaded = m_isLoaded;
    setIsLoaded(false);
    m_send = std::move(send);
    if (wasLoaded) {
        setIsLoaded(true);
    }
}

void OrvAudioSource::setClock(OrvAudioClock* clock)
{
    {
        // The chase reads the clock on the render thread.
        const std::lock_guard lock(m_renderMutex);
        // The pointer is not owned: the clock has to outlive its use here or be replaced with null
        // first.
        m_clock = clock;
    }
    // The varispeed follows a clock only while one is set.
    if (m_validStream) {
        const std::lock_guard lock(m_effectMutex);
        setParametersForEffects();
    }
}

void OrvAudioSource::setNumObjects(std::uint32_t objects)
{
    // Clamped before the comparison, so asking repeatedly for more than the maximum does not
    // rebuild the stream each time.
    objects = std::min(objects, maxObjects);
    if (objects == m_numObjects) {
        return;
    }
    m_numObjects = objects;
    updateFullStream();
}

// ---------------------------------------------------------------- effects

QList<OrvChainedEffectPtr> OrvAudioSource::effects() const { return m_effectBus->effects(); }

void OrvAudioSource::setEffects(const QList<OrvChainedEffectPtr>& effects)
{
    m_effectBus->setEffects(effects);
    updateStreamForNewEffects();
}

void OrvAudioSource::addEffect(const OrvChainedEffectPtr& effect)
{
    // Null and duplicate effects are dropped here, which also spares the rebuild.
    if (effect == nullptr || m_effectBus->containsEffect(effect)) {
        return;
    }
    m_effectBus->addEffect(effect);
    updateStreamForNewEffects();
}

void OrvAudioSource::removeEffect(const OrvChainedEffectPtr& effect)
{
    if (effect == nullptr || !m_effectBus->containsEffect(effect)) {
        return;
    }
    m_effectBus->removeEffect(effect);
    updateStreamForNewEffects();
}

double OrvAudioSource::tailTime() const { return m_effectBus->tailTime(); }

void OrvAudioSource::setEffectBus(std::shared_ptr<OrvEffectBus> bus)
{
    // A null bus is refused because m_effectBus is used throughout without a check.
    if (bus == nullptr || bus == m_effectBus) {
        return;
    }
    {
        const std::scoped_lock lock(m_renderMutex, m_effectMutex);
        m_validStream = false;
        uninitializeEffects();
        // This record may point into the old bus's chain, so it is cleared before that bus can go
        // away.
        m_firstEffectRenderInfo = OrvRenderInfo{};
        m_effectBus = std::move(bus);
    }
    // Outside the scope above, since the rebuild locks the same mutexes.
    updateStreamForNewEffects();
}

// ---------------------------------------------------------------- loading

bool OrvAudioSource::ableToLoad(QString* error) const
{
    if (m_device != nullptr) {
        return true;
    }
    if (error != nullptr) {
        *error = QStringLiteral("Output device is missing");
    }
    return false;
}

// Reports failure only through m_isLoaded, which stays false; a caller that needs the source
// loaded has to look at it afterwards, as playFromHostTime does.
void OrvAudioSource::setIsLoaded(bool loaded)
{
    if (loaded == m_isLoaded) {
        return;
    }
    if (loaded) {
        QString error;
        if (!ableToLoad(&error)) {
            if (OrvEnvironment::logLevel() > 0) {
                TLog::error(QStringLiteral("Error: unable to load: %1.").arg(error));
            }
            return;
        }
        // The device may call the source as soon as this returns. Until the rebuild below raises
        // m_validStream, both passes leave early.
        if (!m_device->attachAudio(this)) {
            TLog::error(
                QStringLiteral("Error: %1 unable to load because it could not attach to the device.").arg(description()));
            return;
        }
    } else {
        // Playback is stopped and the effect settings saved before the device lets go. The rebuild
        // at the end, run with m_isLoaded false, then only tears down.
        hardStop();
        m_effectBus->saveState();
        m_effectBus->closeEditors();
        if (m_device != nullptr) {
            m_device->detachAudio(this);
        }
    }
    // Set before the rebuild, which reads it to choose between building and just clearing.
    m_isLoaded = loaded;
    updateFullStream();
}

// ---------------------------------------------------------------- the stream

void OrvAudioSource::updateStream() { runStreamUpdate(); }

void OrvAudioSource::updateFullStream()
{
    m_updateBuffer = true;
    runStreamUpdate();
}

// Leaves the flag down so that the rebuild skips its separate clearing of the data source. An
// unloaded source raises it again, so the first rebuild after loading is a full one.
void OrvAudioSource::updateStreamForNewEffects()
{
    m_updateBuffer = false;
    runStreamUpdate();
}

void OrvAudioSource::runStreamUpdate()
{
    // Lowered before the locks are awaited, so new cycles skip the source meanwhile. A source that
    // needs no stream stops here with the flag down, and playFromHostTime waives its check for the
    // same case.
    m_validStream = false;
    if (!needsValidStreamToPlay()) {
        return;
    }
    // Always render lock before effect lock: a rebuild never overlaps a render cycle
    // or a parameter change.
    const std::scoped_lock lock(m_renderMutex, m_effectMutex, m_volumeMutex);
    // Saved while the effects are still initialised; configureEffects restores it on the rebuilt
    // chain.
    saveEffectsState();
    m_streamFormat = {};
    m_nominalSampleRate = 0;
    m_mixerInChannels = 0;
    m_mixerOutChannels = 0;
    m_manualRoutingMixer.reset();
    m_objectRoutingMixer.reset();
    m_objectMixer.reset();
    if (!m_isLoaded) {
        m_updateBuffer = true;
        clearAudioDataSource();
    } else if (m_updateBuffer) {
        clearAudioDataSource();
    }
    uninitializeEffects();
    clearStreamFormats();
    destroyInternalBuffers();
    // The order counts: the formats confirm that there is a device, and the buffers are sized from
    // both. If any of it fails, the old stream is already gone and the valid flag stays down.
    if (!m_isLoaded || !refreshStreamFormats() || !createInternalBuffers()) {
        return;
    }
    const std::uint32_t frames = m_device->bufferSizeInFrames();
    m_mixerInChannels = m_streamFormat.channels();
    m_mixerOutChannels = m_outputFormat.channels();
    // Inputs are the source's own channels and outputs those of the feed or send: stereo material
    // on an 8-channel feed makes a 2 by 8 matrix.
    m_manualRoutingMixer = std::make_unique<Sondrel>(m_mixerInChannels, m_mixerOutChannels, frames);
    if (m_manualRoutingMixer->matrix() == nullptr) {
        TLog::error(QStringLiteral("Error: %1 cannot mix blocks of %2 frames").arg(description()).arg(frames));
        m_manualRoutingMixer.reset();
        return;
    }
    if (m_numObjects > 0) {
        // Objects take a second path in two steps, channels to objects and then objects to
        // outputs. The main, input and output gains of the second step are opened here; its
        // crosspoints are not set.
        m_objectRoutingMixer = std::make_unique<Sondrel>(m_mixerInChannels, m_numObjects, frames);
        m_objectMixer = std::make_unique<Sondrel>(m_numObjects, m_mixerOutChannels, frames);
        SNQMatrix* algorithmic = m_objectMixer->matrix();
        SNQMatrixSetMainGain(algorithmic, 1);
        for (std::uint32_t k = 0; k < m_numObjects; ++k) {
            SNQMatrixSetInputGain(algorithmic, k, 1);
        }
        for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
            SNQMatrixSetOutputGain(algorithmic, o, 1);
        }
        SNQMatrixAdvanceSettings(algorithmic);
    }
    // Formats are set before the effects initialise with them, and the chain is connected once
    // they have. Parameters follow, so a reset cannot undo them.
    configureEffects();
    initializeEffects();
    resetEffects();
    connectEffects();
    setParametersForEffects();
    configureAudioDataSource();
    // Raised before the volumes are set, because setDefaultVolumes does nothing on an invalid
    // stream. The render lock is still held, so no block can play in between.
    m_validStream = true;
    // A source plays channel k to feed channel k until its cue sets its levels; nothing
    // has played through the new routing yet, so no ramp from silence.
    setDefaultVolumes();
    flashAllVolumes();
}

void OrvAudioSource::saveEffectsState() { m_effectBus->saveState(); }

void OrvAudioSource::clearAudioDataSource() { m_firstEffectRenderInfo = OrvRenderInfo{}; }

void OrvAudioSource::uninitializeEffects()
{
    m_effectBus->clearRenderCallbacks();
    m_effectBus->uninitializeEffects();
    // setParametersForEffects turns this on again when there is a clock.
    m_clockingVarispeedEnabled.store(false);
}

void OrvAudioSource::clearStreamFormats()
{
    m_streamFormat = {};
    m_outputFormat = {};
}

// Callers hold the render lock. createInternalBuffers also uses this to undo a partly finished
// allocation.
void OrvAudioSource::destroyInternalBuffers()
{
    for (AudioBufferList** list : {&m_processedBufferList, &m_routedObjectsBufferList, &m_algoMixedBufferList}) {
        OrvAudioBufferListDispose(*list);
        *list = nullptr;
    }
    // Makes mix answer silence until a render pass has filled the new list.
    m_processedBufferIsValid = false;
}

bool OrvAudioSource::refreshStreamFormats()
{
    if (m_device == nullptr) {
        return false;
    }
    // With a send, its input format decides; that is empty while the send is invalid, so the
    // source then has no stream either.
    const OrvAudioStreamDescription output = m_send != nullptr ? m_send->inputFormat() : m_device->feedFormat();
    if (output.channels() == 0 || output.sampleRate() <= 0 || streamChannels() == 0) {
        return false;
    }
    m_outputFormat = output;
    // The source renders at the output's rate but with its own width: an output of 8 channels at
    // 48000 Hz and a stereo source give 2 channels at 48000 Hz.
    m_streamFormat = OrvAudioStreamDescription(output.sampleRate(), streamChannels());
    m_nominalSampleRate = output.sampleRate();
    return true;
}

bool OrvAudioSource::createInternalBuffers()
{
    const std::uint32_t frames = m_device->bufferSizeInFrames();
    m_processedBufferList = OrvAudioBufferListNew(m_streamFormat.channels(), frames, false);
    if (m_processedBufferList == nullptr) {
        return false;
    }
    if (m_numObjects > 0) {
        // The first list is as wide as the number of objects, the second as wide as the output,
        // matching the two matrix steps in mix.
        m_routedObjectsBufferList = OrvAudioBufferListNew(m_numObjects, frames, false);
        m_algoMixedBufferList = OrvAudioBufferListNew(m_outputFormat.channels(), frames, false);
        if (m_routedObjectsBufferList == nullptr || m_algoMixedBufferList == nullptr) {
            destroyInternalBuffers();
            return false;
        }
    }
    return true;
}

void OrvAudioSource::configureEffects()
{
    m_effectBus->restoreState();
    m_effectBus->setChannels(m_streamFormat.channels());
    m_effectBus->setFormat(m_streamFormat);
    m_effectBus->setFormats();
}

void OrvAudioSource::initializeEffects() { m_effectBus->initializeEffects(); }

void OrvAudioSource::resetEffects() { m_effectBus->resetEffects(); }

void OrvAudioSource::connectEffects()
{
    // Gives the record of the first effect to call. That effect pulls its input from the one
    // before it in the signal path, and the last pull reaches finalRender.
    m_effectBus->registerInitialRenderInfo(&m_firstEffectRenderInfo);
    if (m_firstEffectRenderInfo.renderMethod == nullptr) {
        // No effect in use: the chain is the final render alone.
        m_firstEffectRenderInfo = m_finalRenderInfo;
    } else if (!m_effectBus->connectToRenderCallback(&finalRenderEntry, this)) {
        TLog::error(QStringLiteral("Error: %1 could not connect its effects; it plays them dry").arg(description()));
        m_firstEffectRenderInfo = m_finalRenderInfo;
    }
}

// Runs with the effect lock held. The rate returns to 1 and finalRender adjusts it again from the
// next block.
void OrvAudioSource::setParametersForEffects()
{
    m_effectBus->setParameters();
    m_clockingRate.store(1);
    m_clockingVarispeedEnabled.store(m_clock != nullptr);
}

// Moves the position. The pending frames are dropped, or the next render would add them to the new
// value, and the zero host time keeps elapsedTime from interpolating until a block has been
// rendered.
void OrvAudioSource::setElapsedRenderFrames(std::uint64_t frames)
{
    m_elapsedRenderFrames.store(frames);
    m_lastRenderFrames = 0;
    m_lastRenderHostTime.store(0);
}

// ---------------------------------------------------------------- volumes

void OrvAudioSource::setMixerVolume(Sondrel* mixer, std::uint32_t inputs, std::uint32_t outputs, float gain,
                                    std::uint32_t row, std::uint32_t column)
{
    // The callers already hold this mutex and lock it again here, so it has to be a recursive one.
    const std::lock_guard volumes(m_volumeMutex);
    if (!m_validStream || mixer == nullptr) {
        return;
    }
    SNQMatrix* matrix = mixer->matrix();
    int status = 0;
    // Row and column 0 stand for gains that are not crosspoints, and channels count from 1: (0, 0)
    // is the main gain, (0, 3) output 2, (2, 0) input 1 and (2, 3) the crosspoint from input 1 to
    // output 2. Indexes beyond the matrix are ignored without an error.
    if (row == 0 && column == 0) {
        status = SNQMatrixSetMainGain(matrix, gain);
    } else if (row == 0) {
        status = column - 1 < outputs ? SNQMatrixSetOutputGain(matrix, column - 1, gain) : 0;
    } else if (column == 0) {
        status = row - 1 < inputs ? SNQMatrixSetInputGain(matrix, row - 1, gain) : 0;
    } else if (row - 1 < inputs && column - 1 < outputs) {
        // The crosspoint call sets delay and gain together, so the present delay is read and
        // written back.
        status = SNQMatrixSetCrosspoint(matrix, row - 1, column - 1,
                                        SNQMatrixGetCrosspointDelay(matrix, row - 1, column - 1), gain);
    }
    if (status != 0) {
        OrvAudioLogStatus(status, QStringLiteral("setVolume"), __LINE__);
    }
}

void OrvAudioSource::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    // Locked before the mixer pointer is read, since a rebuild could otherwise replace the mixer
    // between the read and its use.
    const std::lock_guard volumes(m_volumeMutex);
    setMixerVolume(m_manualRoutingMixer.get(), m_mixerInChannels, m_mixerOutChannels, gain, row, column);
}

void OrvAudioSource::setMainVolume(float gain) { setVolume(gain, 0, 0); }

void OrvAudioSource::setInputVolume(float gain, std::uint32_t channel)
{
    // Checked before one is added: the largest 32-bit value would wrap to 0 and change the main
    // gain instead.
    if (channel < m_mixerInChannels) {
        setVolume(gain, channel + 1, 0);
    }
}

void OrvAudioSource::setOutputVolume(float gain, std::uint32_t channel)
{
    if (channel < m_mixerOutChannels) {
        setVolume(gain, 0, channel + 1);
    }
}

void OrvAudioSource::setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output)
{
    if (input < m_mixerInChannels && output < m_mixerOutChannels) {
        setVolume(gain, input + 1, output + 1);
    }
}

// Uses the same numbering as setVolume, but the columns are objects and not output channels.
void OrvAudioSource::setObjectVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    const std::lock_guard volumes(m_volumeMutex);
    setMixerVolume(m_objectRoutingMixer.get(), m_mixerInChannels, m_numObjects, gain, row, column);
}

void OrvAudioSource::setObjectMainVolume(float gain) { setObjectVolume(gain, 0, 0); }

void OrvAudioSource::setObjectInputVolume(float gain, std::uint32_t channel)
{
    if (channel < m_mixerInChannels) {
        setObjectVolume(gain, channel + 1, 0);
    }
}

void OrvAudioSource::setObjectOutputVolume(float gain, std::uint32_t object)
{
    if (object < m_numObjects) {
        setObjectVolume(gain, 0, object + 1);
    }
}

void OrvAudioSource::setObjectCrosspointVolume(float gain, std::uint32_t input, std::uint32_t object)
{
    if (input < m_mixerInChannels && object < m_numObjects) {
        setObjectVolume(gain, input + 1, object + 1);
    }
}

void OrvAudioSource::setDefaultVolumes()
{
    const std::lock_guard volumes(m_volumeMutex);
    if (!m_validStream || m_manualRoutingMixer == nullptr) {
        TLog::log(QStringLiteral(
            "Warning: OrvAudioSource could not set default volumes because there was no valid stream."));
        return;
    }
    SNQMatrix* matrix = m_manualRoutingMixer->matrix();
    SNQMatrixSetMainGain(matrix, 1);
    for (std::uint32_t i = 0; i < m_mixerInChannels; ++i) {
        SNQMatrixSetInputGain(matrix, i, 1);
    }
    for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
        SNQMatrixSetOutputGain(matrix, o, 1);
    }
    // Only the diagonal is opened: 2 inputs on 8 outputs give 0 to 0 and 1 to 1. Other crosspoints
    // keep the gains they had.
    for (std::uint32_t k = 0; k < m_mixerInChannels && k < m_mixerOutChannels; ++k) {
        SNQMatrixSetCrosspoint(matrix, k, k, SNQMatrixGetCrosspointDelay(matrix, k, k), 1);
    }
}

void OrvAudioSource::setSilentVolumes()
{
    const std::lock_guard volumes(m_volumeMutex);
    if (!m_validStream || m_manualRoutingMixer == nullptr) {
        return;
    }
    SNQMatrix* matrix = m_manualRoutingMixer->matrix();
    SNQMatrixSetMainGain(matrix, 0);
    for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
        SNQMatrixSetOutputGain(matrix, o, 0);
    }
    for (std::uint32_t i = 0; i < m_mixerInChannels; ++i) {
        SNQMatrixSetInputGain(matrix, i, 0);
        for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
            // Crosspoints are zeroed too, so raising the main gain alone does not bring the sound
            // back. Their delays are kept.
            SNQMatrixSetCrosspoint(matrix, i, o, SNQMatrixGetCrosspointDelay(matrix, i, o), 0);
        }
    }
}

void OrvAudioSource::flashAllVolumes()
{
    const std::lock_guard volumes(m_volumeMutex);
    for (const auto* mixer : {&m_manualRoutingMixer, &m_objectMixer}) {
        if (*mixer != nullptr) {
            SNQMatrixAdvanceSettings((*mixer)->matrix());
        }
    }
}

bool OrvAudioSource::validOutputChannel(std::uint32_t channel, const Sondrel* mixer) const
{
    if (mixer == nullptr) {
        return false;
    }
    if (mixer == m_manualRoutingMixer.get()) {
        return channel < m_mixerOutChannels;
    }
    // The outputs of this matrix are the objects, so their number is the limit.
    if (mixer == m_objectRoutingMixer.get()) {
        return channel < m_numObjects;
    }
    return false;
}

float OrvAudioSource::outPostAveragePowerForMixer(const Sondrel* mixer) const
{
    return mixer != nullptr && m_validStream ? SNQMatrixGetMainRMSLevel(mixer->matrix()) : 0.0f;
}

float OrvAudioSource::outPostAveragePowerForMixer(const Sondrel* mixer, std::uint32_t channel) const
{
    if (mixer == nullptr || !m_validStream) {
        return 0;
    }
    return SNQMatrixGetPostAveragePowerLevel(mixer->matrix(), channel);
}

float OrvAudioSource::outPostPeakHoldLevelForMixer(const Sondrel* mixer, std::uint32_t channel) const
{
    if (mixer == nullptr || !m_validStream) {
        return 0;
    }
    return SNQMatrixGetPeakLevelForMetering(mixer->matrix(), channel);
}

// ---------------------------------------------------------------- transport

std::uint64_t OrvAudioSource::hostTimeNow() const
{
    return m_device != nullptr ? m_device->hostTimeNow() : OrvHostClock::now();
}

// A clock that gives no elapsed time is not followed for position, yet finalRender still uses its
// rate.
bool OrvAudioSource::followingClock() const
{
    return m_clock != nullptr && m_followTheClock.load() && m_clock->providesElapsedTime();
}

void OrvAudioSource::request(OrvActionMethod action, OrvAllowedByMethod allowedBy)
{
    // At most one action is outstanding: a stop requested while a play is still waiting replaces
    // that play. Callers have checked that there is a device.
    m_device->cancelAction(m_lastSyncedActionIdentifier);
    m_lastSyncedActionIdentifier = 0;
    m_lastSyncedActionIdentifier = m_device->performAction(action, this, allowedBy);
}

void OrvAudioSource::resetPlaybackTimes()
{
    m_anchorToStartHostTime.store(false);
    m_startHostTime.store(0);
    m_lastRenderHostTime.store(0);
    // -1 means that no block has been seen yet, so render does not measure a distance from the
    // previous playback.
    m_lastRenderSampleTime = -1;
    // The frames of the last block are added to the position before they are cleared, so a stop
    // does not rewind and the next play goes on from there.
    m_elapsedRenderFrames.store(m_elapsedRenderFrames.load() + m_lastRenderFrames);
    m_lastRenderFrames = 0;
    m_elapsedRenderSampleTime = 0;
}

void OrvAudioSource::playFromHostTime(std::uint64_t hostTime)
{
    if (m_device == nullptr) {
        TLog::error(QStringLiteral("Error: Could not play %1; no audio device.").arg(description()));
        return;
    }
    if (isPlayingNowOrSoon()) {
        return;
    }
    // Loaded first: only a loaded source has a stream to check.
    setIsLoaded(true);
    if (!m_isLoaded) {
        TLog::error(QStringLiteral("Error: Could not play %1; unable to load.").arg(description()));
        return;
    }
    if (needsValidStreamToPlay() && !m_validStream) {
        TLog::error(QStringLiteral("Error: Could not play %1; no valid stream.").arg(description()));
        return;
    }
    {
        // A cycle must not see half of these values, so they change together under the render
        // lock.
        const std::lock_guard lock(m_renderMutex);
        // Playing soon but not yet: finalRender gives silence until performPlay raises
        // m_isPlaying.
        m_isPlayingNowOrSoon.store(true);
        m_isPlaying.store(false);
        m_finishedPlayingFile.store(false);
        m_hardStopped.store(false);
        resetPlaybackTimes();
        // A followed clock decides the position by itself, so a start time is ignored then.
        // Without an anchor the start stays 0, and render fills in the host time of the first
        // block.
        const bool anchored = hostTime != 0 && !followingClock();
        m_anchorToStartHostTime.store(anchored);
        m_startHostTime.store(anchored ? hostTime : 0);
        m_timeWeStoppedPlaying.store(0);
        m_rateScalar.store(1);
        m_clockingRate.store(1);
        m_startedAtFrame.store(-1);
    }
    replaceFinishPoll();
    // Play passes readyToPlay along as its condition; the two stop requests pass none.
    request(&OrvAudioSource::performPlay, &OrvAudioSource::readyToPlay);
}

void OrvAudioSource::stop()
{
    if (m_device != nullptr) {
        request(&OrvAudioSource::performStop, nullptr);
    }
}

void OrvAudioSource::hardStop()
{
    if (m_device != nullptr) {
        request(&OrvAudioSource::performHardStop, nullptr);
    }
}

bool OrvAudioSource::readyToPlay(void* source) { return static_cast<OrvAudioSource*>(source)->isReadyToPlay(); }

void OrvAudioSource::performPlay(void* source)
{
    auto* self = static_cast<OrvAudioSource*>(source);
    // Cleared before m_isPlaying is raised, so the first block to carry material is sure to be
    // treated as the first.
    self->m_hasRenderedSourceFrames.store(false);
    self->m_isPlayingNowOrSoon.store(true);
    self->m_isPlaying.store(true);
}

void OrvAudioSource::stopped()
{
    m_isPlayingNowOrSoon.store(false);
    m_isPlaying.store(false);
    resetPlaybackTimes();
    // hasFinishedRendering counts the effect tail from this moment.
    m_timeWeStoppedPlaying.store(hostTimeNow());
}

void OrvAudioSource::finishedPlayingMaterial() { stopped(); }

void OrvAudioSource::performStop(void* source) { static_cast<OrvAudioSource*>(source)->stopped(); }

void OrvAudioSource::performHardStop(void* source)
{
    auto* self = static_cast<OrvAudioSource*>(source);
    // Makes both passes return before the effects run, which cuts the tail; an ordinary stop lets
    // it sound.
    self->m_hardStopped.store(true);
    self->stopped();
}

// A stop time of 0 means that nothing was stopped, so a source that has never played does not
// count as stopped. Material that ran out is told apart by m_finishedPlayingFile.
bool OrvAudioSource::wasStopped() const
{
    return m_hardStopped.load()
           || (!m_isPlayingNowOrSoon.load() && !m_isPlaying.load() && m_timeWeStoppedPlaying.load() != 0
               && !m_finishedPlayingFile.load());
}

bool OrvAudioSource::hasFinishedRendering() const
{
    if (m_hardStopped.load()) {
        return true;
    }
    if (!wasStopped() && !m_finishedPlayingFile.load()) {
        return false;
    }
    // A tail of 2.5 s becomes 2500000000 ns. A negative tail is raised to 0 first, because it
    // could not be converted to an unsigned number.
    const auto tail = static_cast<std::uint64_t>(std::max(0.0, tailTime()) * 1e9);
    return hostTimeNow() > m_timeWeStoppedPlaying.load() + tail;
}

void OrvAudioSource::cleanUpIfFinishedRendering()
{
    // Only a playback the poll watches can finish; nothing to tell otherwise.
    if (m_pollWhileRenderingTimer == nullptr || !hasFinishedRendering()) {
        return;
    }
    {
        const std::lock_guard lock(m_renderMutex);
        m_isPlayingNowOrSoon.store(false);
        m_isPlaying.store(false);
        m_finishedPlayingFile.store(false);
        // Keeps later cycles from running the chain of a playback that is over.
        m_hardStopped.store(true);
        resetPlaybackTimes();
        m_timeWeStoppedPlaying.store(0);
        m_rateScalar.store(1);
    }
    // Dropped before the delegate is told, since the delegate may start the source again and with
    // it a new timer.
    dropFinishPoll();
    if (m_delegate != nullptr) {
        m_delegate->audioSourceDidFinish(this);
    }
}

void OrvAudioSource::replaceFinishPoll()
{
    dropFinishPoll();
    m_pollWhileRenderingTimer = std::make_unique<QTimer>();
    QTimer* timer = m_pollWhileRenderingTimer.get();
    timer->setInterval(finishPollFirstMs);
    // The first wait differs from the later ones, so the timer sets its regular interval when it
    // first fires. It uses the raw pointer because the member may be emptied during this call.
    timer->callOnTimeout([this, timer] {
        timer->setInterval(finishPollIntervalMs);
        m_inFinishPoll = true;
        cleanUpIfFinishedRendering();  // may drop the timer: nothing after this but the flag
        m_inFinishPoll = false;
    });
    timer->start();
}

void OrvAudioSource::dropFinishPoll()
{
    if (m_pollWhileRenderingTimer != nullptr) {
        m_pollWhileRenderingTimer->stop();
        // Deleting the timer now would destroy the function object that is still running;
        // deleteLater leaves that to the event loop.
        if (m_inFinishPoll) {
            // The poll is dropping itself from its own timeout.
            m_pollWhileRenderingTimer.release()->deleteLater();
        } else {
            m_pollWhileRenderingTimer.reset();
        }
    }
}

// Not a plain query: it may finish the playback and call the delegate.
bool OrvAudioSource::isRendering()
{
    cleanUpIfFinishedRendering();
    return !m_hardStopped.load() && m_pollWhileRenderingTimer != nullptr;
}

bool OrvAudioSource::isTailingOut()
{
    // Asked first, because the clean-up inside it can change the flags read below.
    const bool rendering = isRendering();
    return rendering && !m_hardStopped.load() && !m_isPlayingNowOrSoon.load();
}

// ---------------------------------------------------------------- position

OrvAudioMediaTime OrvAudioSource::elapsedTime() const
{
    const double rate = m_nominalSampleRate;
    if (rate <= 0) {
        return {0, 1};
    }
    // Holds the position at the start of the latest block, since the frames of that block are
    // added only by the next render.
    OrvAudioMediaTime time{static_cast<std::int64_t>(m_elapsedRenderFrames.load()), static_cast<std::int32_t>(rate)};
    const std::uint64_t last = m_lastRenderHostTime.load();
    if (!m_isPlaying.load() || last == 0) {
        return time;
    }
    const double dt = secondsBetween(last, hostTimeNow());
    // A large gap means that blocks have stopped arriving, so the plain position is more reliable
    // than a guess. finalRender also comes through here, hence no logging on the render thread.
    if (std::abs(dt) >= interpolationLimitSeconds) {
        if (OrvEnvironment::logLevel() > 1 && !OrvRenderThread::isCurrent()) {
            TLog::log(QStringLiteral("Warning: %1 dropping interpolated offset %2%3 because it seems too large.")
                          .arg(description(), dt < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                          .arg(std::abs(dt), 0, 'f', 3));
        }
        return time;
    }
    // 48000 frames at 48000 Hz and 5 ms since the block give 48240. A block time in the future
    // makes the offset negative, and the floor keeps the position from falling below 0.
    time.value = std::max<std::int64_t>(0, time.value + std::llround(dt * double(time.timescale)));
    return time;
}

// ---------------------------------------------------------------- render passes

void OrvAudioSource::registerObjectRenderInfo(OrvRenderInfo* info)
{
    *info = OrvRenderInfo{};
    info->target = this;
    info->objectRenderMethod = &renderEntry;
    info->objectMixMethod = &mixEntry;
}

std::int32_t OrvAudioSource::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames)
{
    if (!m_validStream || m_hardStopped.load()) {
        return 0;
    }
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_processedBufferList == nullptr) {
        // The stream is being rebuilt: this block is silence.
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    if (m_isPlaying.load()) {
        if (m_startHostTime.load() == 0) {
            // An unanchored start begins with the first block rendered.
            m_startHostTime.store(timeStamp->hostTime);
            m_elapsedRenderSampleTime = 0;
        } else if (m_lastRenderSampleTime >= 0 && timeStamp->sampleTime > m_lastRenderSampleTime) {
            // Measured from the device's sample times, so a missed cycle still counts: blocks at
            // 1000 and 2024 add 1024 even if the one at 1512 was never rendered.
            m_elapsedRenderSampleTime += static_cast<std::uint64_t>(timeStamp->sampleTime - m_lastRenderSampleTime);
        }
    }
    // The previous block joins the position only now, so throughout this cycle the count stands at
    // the start of the current block.
    m_elapsedRenderFrames.store(m_elapsedRenderFrames.load() + m_lastRenderFrames);
    m_lastRenderFrames = 0;
    m_lastRenderSampleTime = timeStamp->sampleTime;
    m_lastRenderHostTime.store(timeStamp->hostTime);
    m_lastRenderNanosPerFrame = timeStamp->hostNanosPerFrame;

    OrvAudioBufferListClearWholeBuffer(m_processedBufferList);
    m_processedBufferIsValid = true;
    // The list was sized at the last rebuild. A longer request is refused whole, and mix then
    // finds no valid block.
    if (OrvAudioBufferListFrameCount(m_processedBufferList) < frames) {
        *flags |= OrvRenderFlagRenderError;
        m_renderFailures.fetch_add(1, std::memory_order_relaxed);
        m_processedBufferIsValid = false;
        return static_cast<std::int32_t>(OrvRenderFlagRenderError);
    }
    const OrvRenderInfo& entry = m_firstEffectRenderInfo.renderMethod != nullptr ? m_firstEffectRenderInfo
                                                                                 : m_finalRenderInfo;
    // Runs the whole chain while the render lock is held, so finalRender and renderTo must not
    // take it again.
    const std::int32_t status = OrvAudioCallback(&entry, flags, timeStamp, 0, frames, m_processedBufferList);
    if (status != 0) {
        m_renderFailures.fetch_add(1, std::memory_order_relaxed);
    }
    if (OrvRenderFlagsSkipBlock(*flags)) {
        // A flagged block is not mixed at all.
        m_processedBufferIsValid = false;
    }
    return status;
}

std::int32_t OrvAudioSource::mix(std::uint32_t* flags, const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t frames,
                                 AudioBufferList* to)
{
    if (!m_validStream || m_hardStopped.load()) {
        return 0;
    }
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    // Depends on the render pass of the same cycle having filled the processed list.
    if (!lock.owns_lock() || !m_processedBufferIsValid || m_manualRoutingMixer == nullptr) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    std::int32_t status = SNQMatrixProcess(m_manualRoutingMixer->matrix(), m_processedBufferList, to);
    if (m_numObjects > 0 && m_objectRoutingMixer != nullptr && m_objectMixer != nullptr) {
        OrvAudioBufferListClearWholeBuffer(m_routedObjectsBufferList);
        OrvAudioBufferListClearWholeBuffer(m_algoMixedBufferList);
        const std::int32_t routed =
            SNQMatrixProcess(m_objectRoutingMixer->matrix(), m_processedBufferList, m_routedObjectsBufferList);
        const std::int32_t mixed =
            SNQMatrixProcess(m_objectMixer->matrix(), m_routedObjectsBufferList, m_algoMixedBufferList);
        // Added on top of the direct routing, which went into `to` first.
        OrvAudioBufferListMix(m_algoMixedBufferList, 0, to, 0, 0, 0, 0, frames);
        // One failing step is enough to report the block as failed; when several fail, the latest
        // status is returned.
        for (const std::int32_t each : {routed, mixed}) {
            if (each != 0) {
                status = each;
            }
        }
    }
    if (status != 0) {
        m_renderFailures.fetch_add(1, std::memory_order_relaxed);
    }
    return status;
}

std::int32_t OrvAudioSource::finalRender(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                         std::uint32_t frames, AudioBufferList* data)
{
    // The chain above still runs on these zeros, which is how an effect tail sounds on after a
    // stop.
    if (!m_isPlaying.load() || m_hardStopped.load()) {
        OrvAudioBufferListClear(data, 0, frames);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    const double rate = m_nominalSampleRate;
    const std::uint64_t blockHost = m_lastRenderHostTime.load();
    const double delta = secondsBetween(m_startHostTime.load(), blockHost);
    const bool follows = followingClock();
    // `offset` silent frames followed by `n` frames of material make up the block, so the two add
    // up to `frames`. `skip` counts material passed over without being heard.
    std::uint64_t skip = 0;
    std::uint32_t offset = 0;
    std::uint32_t n = frames;

    if (m_anchorToStartHostTime.load() && !follows) {
        const std::uint64_t start = m_startHostTime.load();
        if (start <= blockHost) {
            // Late: begin with what would already have played dropped.
            skip = static_cast<std::uint64_t>(rate * delta);
            if (skip > 0) {
                m_lastDropSeconds.store(delta, std::memory_order_relaxed);
                m_lastDropFrames.store(skip, std::memory_order_relaxed);
                m_droppedFrames.fetch_add(skip, std::memory_order_relaxed);
                // Released after the two values above are stored; the acquire in
                // reportRenderFailures then sees values at least that recent.
                m_lateStarts.fetch_add(1, std::memory_order_release);
            }
            // The elapsed sample time covers the dropped part too. Otherwise the rate computed
            // below would compare 10 ms of host time with no samples at all.
            m_elapsedRenderSampleTime += skip;
        } else {
            // Early: silence up to the sample the start time falls on. The host
            // nanoseconds per frame come from the server's clock for this cycle.
            const double nanosPerFrame = m_lastRenderNanosPerFrame > 0 ? m_lastRenderNanosPerFrame : 1e9 / rate;
            // At 48000 Hz a start 2 ms after the block lies 96 frames in: in a block of 512, 96
            // are silent and 416 carry material.
            const double ahead = std::llround(double(start - blockHost) / nanosPerFrame);
            if (ahead >= double(frames)) {
                OrvAudioBufferListClear(data, 0, frames);
                *flags |= OrvRenderFlagOutputIsSilence;
                return 0;  // still anchored: the start falls in a later block
            }
            offset = static_cast<std::uint32_t>(ahead);
            OrvAudioBufferListClear(data, 0, offset);
            n -= offset;
        }
        m_anchorToStartHostTime.store(false);
    }

    const double elapsedSampleSeconds = rate > 0 ? double(m_elapsedRenderSampleTime) / rate : 0;
    if (delta > 0 && elapsedSampleSeconds > 0) {
        // Host seconds per second of samples: 10.001 s on the host clock against 10 s of samples
        // gives 1.0001.
        m_rateScalar.store(delta / elapsedSampleSeconds);
    }

    // A flag and not an early return, so that the clocking rate is still updated for a silent
    // block.
    bool silencedWhole = false;
    if (m_clock != nullptr) {
        const double clockRate = m_clock->rateScalar();
        // The source's rate relative to the clock's; a clock without a usable rate leaves it at 1.
        const double base = clockRate > 0 ? m_rateScalar.load() / clockRate : 1;
        double varispeed = base;
        if (follows) {
            const OrvAudioMediaTime mine = elapsedTime();
            const OrvAudioMediaTime theirs = m_clock->elapsedTime();
            // The first block of material lands exactly on the clock.
            const double tolerance = m_hasRenderedSourceFrames.load() ? chaseTolerance : 0;
            const double behind = mediaDifference(theirs, mine);
            bool corrected = false;
            if (behind > tolerance) {
                // The clock is ahead, so material is passed over: 0.02 s at 48000 Hz skips 960
                // frames.
                skip += static_cast<std::uint64_t>(behind * rate);
                corrected = true;
            } else if (-behind > tolerance) {
                // The source is ahead, so it waits: 0.005 s is 240 frames, leaving 272 of a
                // 512-frame block. A wait as long as the remaining block silences all of it.
                const auto silence = static_cast<std::uint64_t>(-behind * rate);
                corrected = true;
                if (silence < n) {
                    OrvAudioBufferListClear(data, offset, static_cast<std::uint32_t>(silence));
                    offset += static_cast<std::uint32_t>(silence);
                    n -= static_cast<std::uint32_t>(silence);
                } else {
                    OrvAudioBufferListClear(data, 0, frames);
                    silencedWhole = true;
                }
            }
            if (corrected) {
                m_chaseCorrections.fetch_add(1, std::memory_order_relaxed);
            }
            // Shortly after the start the measured rate rests on too few samples to steer by.
            if (delta < chaseSettlingSeconds) {
                varispeed = 1;
            } else {
                // Beyond the gate the rate may not add to the error: a source that is ahead gets
                // at most 1, one that is behind at least 1.
                if (-behind > chaseRateGate) {
                    varispeed = std::min(base, 1.0);
                } else if (behind > chaseRateGate) {
                    varispeed = std::max(base, 1.0);
                }
                // Small errors are closed gradually through the rate. A block that has just
                // skipped or waited is left alone, since its position is already corrected.
                if (!corrected && behind > chaseNudgeThreshold) {
                    varispeed *= chaseNudgeFactor;
                } else if (!corrected && -behind > chaseNudgeThreshold) {
                    varispeed /= chaseNudgeFactor;
                }
            }
        }
        if (m_clockingVarispeedEnabled.load()) {
            m_clockingRate.store(std::clamp(varispeed, minimumClockRate, maximumClockRate));
        }
    }

    // Returns before any frames are counted, so the position stands still while the clock catches
    // up.
    if (silencedWhole) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    if (!m_hasRenderedSourceFrames.load()) {
        // The device sample where material begins: a block at 48000 with 96 silent frames gives
        // 48096.
        m_startedAtFrame.store(static_cast<std::int64_t>(timeStamp->sampleTime) + offset);
    }
    // Skipped frames move the position as well, silent ones do not: 512 played after 480 dropped
    // advance it by 992.
    m_lastRenderFrames += n + skip;
    renderTo(data, timeStamp, bus, n, skip, offset, flags);
    m_hasRenderedSourceFrames.store(true);
    return 0;
}

void OrvAudioSource::renderTo(AudioBufferList* list, const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*bus*/,
                              std::uint32_t frameCount, std::uint64_t /*skipping*/, std::uint32_t offset,
                              std::uint32_t* /*flags*/)
{
    // Writes silence over just the range it was given; the frames before `offset` have been
    // cleared already.
    OrvAudioBufferListClear(list, offset, frameCount);
}

void OrvAudioSource::reportRenderFailures()
{
    const std::uint64_t late = m_lateStarts.load(std::memory_order_acquire);
    if (late > m_reportedLateStarts && OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("%1 dropping %2 seconds of audio (about %3 frames) in order to chase timecode")
                      .arg(description())
                      .arg(m_lastDropSeconds.load(), 0, 'f', 4)
                      .arg(m_lastDropFrames.load()));
    }
    // Marked as reported even when the log level hides the message, so raising the level later
    // does not bring up old events.
    m_reportedLateStarts = late;
    const std::uint64_t corrections = m_chaseCorrections.load();
    if (corrections > m_reportedCorrections && OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("%1 skipped or inserted audio %2 times in order to chase its clock")
                      .arg(description())
                      .arg(corrections - m_reportedCorrections));
    }
    m_reportedCorrections = corrections;
    const std::uint64_t failures = m_renderFailures.load();
    if (failures > m_reportedFailures) {
        TLog::error(QStringLiteral("Error: %1 failed to render %2 blocks").arg(description()).arg(failures - m_reportedFailures));
        m_reportedFailures = failures;
    }
}
