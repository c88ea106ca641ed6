#include "audio/engine/OrvAudioDevice.h"

#include "audio/engine/OrvAudioStatus.h"

#include "log/TLog.h"

#include <QSettings>

#include <cmath>

void OrvAudioDevice::freeChain(OrvActionInfo* head)
{
    while (head != nullptr) {
        OrvActionInfo* next = head->next;
        delete head;
        head = next;
    }
}

void OrvAudioDevice::startSyncedActions()
{
    ++m_syncRequest;
    if (QSettings().value(QStringLiteral("OrvAudioDisableSync"), false).toBool()) {
        if (!m_loggedDisabledSync) {
            TLog::log(QStringLiteral("OrvAudio sync disabled for device %1").arg(description()));
            m_loggedDisabledSync = true;
        }
        return;
    }
    if (m_loggedDisabledSync) {
        TLog::log(QStringLiteral("OrvAudio sync enabled for device %1").arg(description()));
        m_loggedDisabledSync = false;
    }
    if (m_syncRequest > 0 && !m_collecting) {
        m_collecting = true;
        ++m_batchIndex;
    }
}

void OrvAudioDevice::endSyncedActions()
{
    if (m_syncRequest-- > 1) {
        return;  // an outer bracket is still open
    }
    m_syncRequest = 0;
    OrvActionInfo* collected = m_actionsToSync;
    m_actionsToSync = nullptr;
    m_actionsToSyncTail = nullptr;
    m_collecting = false;
    const std::lock_guard lock(m_renderMutex);
    reapActions();
    if (collected == nullptr) {
        return;
    }
    if (!m_open) {
        // Nothing renders to run them: a closed device forgets its actions.
        freeChain(collected);
        return;
    }
    if (m_actions == nullptr) {
        m_actions = collected;
        return;
    }
    OrvActionInfo* last = m_actions;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = collected;
}

std::uint64_t OrvAudioDevice::performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy)
{
    if (action == nullptr) {
        return 0;
    }
    if (!m_collecting) {
        action(object);
        return 0;
    }
    auto* node = new OrvActionInfo;
    node->identifier = m_syncIndex.fetch_add(1);
    node->object = object;
    node->action = action;
    node->allowedBy = allowedBy;
    node->batch = m_batchIndex;
    if (m_actionsToSync == nullptr) {
        m_actionsToSync = node;
    } else {
        m_actionsToSyncTail->next = node;
    }
    m_actionsToSyncTail = node;
    return node->identifier;
}

void OrvAudioDevice::cancelAction(std::uint64_t identifier)
{
    if (identifier == 0) {
        return;
    }
    const auto cancelFirst = [identifier](OrvActionInfo* node) {
        for (; node != nullptr; node = node->next) {
            if (node->identifier == identifier) {
                node->cancelled = true;
                return;
            }
        }
    };
    cancelFirst(m_actionsToSync);
    const std::lock_guard lock(m_renderMutex);
    cancelFirst(m_actions);
    reapActions();
}

int OrvAudioDevice::pendingActionCount() const
{
    int count = 0;
    for (const OrvActionInfo* node = m_actionsToSync; node != nullptr; node = node->next) {
        count += node->cancelled ? 0 : 1;
    }
    const std::lock_guard lock(m_renderMutex);
    for (const OrvActionInfo* node = m_actions; node != nullptr; node = node->next) {
        count += (node->cancelled || node->ran) ? 0 : 1;
    }
    return count;
}

// The render thread runs actions but frees nothing: what has run or was cancelled is
// unlinked and freed here, on the main thread, under the render lock.
void OrvAudioDevice::reapActions()
{
    OrvActionInfo** link = &m_actions;
    int missed = 0;
    while (*link != nullptr) {
        OrvActionInfo* node = *link;
        if (node->missedDeadline && !node->missReported && !node->cancelled) {
            node->missReported = true;
            ++missed;
        }
        if (node->ran || node->cancelled) {
            *link = node->next;
            delete node;
            continue;
        }
        link = &node->next;
    }
    if (missed > 0) {
        m_counters.deadlineMisses.fetch_add(static_cast<std::uint64_t>(missed), std::memory_order_relaxed);
        TLog::error(QStringLiteral("Error: %1 of the starts synced on %2 were not ready to play within %3 s; the "
                                   "ready ones started without them, the rest start once they are ready.")
                        .arg(missed)
                        .arg(description())
                        .arg(readinessDeadlineSeconds));
    }
}

void OrvAudioDevice::runWaitingActions(const OrvAudioTimeStamp& timeStamp)
{
    if (m_actions == nullptr) {
        return;
    }
    const auto frame = static_cast<std::int64_t>(timeStamp.sampleTime);
    const auto deadline = static_cast<std::int64_t>(std::llround(readinessDeadlineSeconds * m_sampleRate));

    // Stops, hard stops and devamps never wait for readiness, and a start that its
    // bracket already left behind runs as soon as it is ready.
    for (OrvActionInfo* node = m_actions; node != nullptr; node = node->next) {
        if (node->ran || node->cancelled) {
            continue;
        }
        if (node->seenAtFrame < 0) {
            node->seenAtFrame = frame;
        }
        if (node->allowedBy == nullptr) {
            node->action(node->object);
            node->ran = true;
        } else if (node->missedDeadline && node->allowedBy(node->object)) {
            node->action(node->object);
            node->ran = true;
            m_counters.lateStarts.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The starts of one bracket run together once all are ready, or when the deadline
    // passes, those that are ready.
    OrvActionInfo* node = m_actions;
    while (node != nullptr) {
        const std::uint64_t batch = node->batch;
        OrvActionInfo* end = node;
        bool pending = false;
        bool allReady = true;
        std::int64_t seen = node->seenAtFrame;
        for (; end != nullptr && end->batch == batch; end = end->next) {
            if (end->ran || end->cancelled || end->missedDeadline) {
                continue;
            }
            pending = true;
            seen = std::min(seen, end->seenAtFrame);
            if (!end->allowedBy(end->object)) {
                allReady = false;
            }
        }
        const bool overdue = frame - seen >= deadline;
        if (pending && (allReady || overdue)) {
            for (OrvActionInfo* run = node; run != end; run = run->next) {
                if (run->ran || run->cancelled || run->missedDeadline) {
                    continue;
                }
                if (allReady || run->allowedBy(run->object)) {
                    run->action(run->object);
                    run->ran = true;
                } else {
                    run->missedDeadline = true;
                }
            }
        }
        node = end;
    }
}

// ---------------------------------------------------------------- volumes

namespace {

void logMixerStatus(int status, const char* operation)
{
    if (status != 0) {
        OrvAudioLogStatus(status, QString::fromUtf8(operation), __LINE__);
    }
}

}  // namespace

void OrvAudioDevice::setMainVolume(float gain)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetMainGain(m_routingMixer->matrix(), gain), "setMainVolume");
    }
}

void OrvAudioDevice::setInputVolume(float gain, std::uint32_t channel)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetInputGain(m_routingMixer->matrix(), channel, gain), "setInputVolume");
    }
}

void OrvAudioDevice::setOutputVolume(float gain, std::uint32_t channel)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetOutputGain(m_routingMixer->matrix(), channel, gain), "setOutputVolume");
    }
}

void OrvAudioDevice::setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output)
{
    if (m_routingMixer != nullptr) {
        SNQMatrix* matrix = m_routingMixer->matrix();
        const std::uint16_t delay = SNQMatrixGetCrosspointDelay(matrix, input, output);
        logMixerStatus(SNQMatrixSetCrosspoint(matrix, input, output, delay, gain), "setCrosspointVolume");
    }
}

void OrvAudioDevice::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    if (row == 0 && column == 0) {
        setMainVolume(gain);
    } else if (row == 0) {
        setOutputVolume(gain, column - 1);
    } else if (column == 0) {
        setInputVolume(gain, row - 1);
    } else {
        setCrosspointVolume(gain, row - 1, column - 1);
    }
}

void OrvAudioDevice::setSilentCrosspoints()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
            setCrosspointVolume(0, i, o);
        }
    }
}

void OrvAudioDevice::setSilentVolumes()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    setMainVolume(0);
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        setInputVolume(0, i);
    }
    for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
        setOutputVolume(0, o);
    }
    setSilentCrosspoints();
}

void OrvAudioDevice::setDefaultVolumes()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    setMainVolume(1);
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        setInputVolume(1, i);
    }
    for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
        setOutputVolume(1, o);
    }
    setSilentCrosspoints();
    for (std::uint32_t k = 0; k < m_feedChannels && k < routedOutputs(); ++k) {
        setCrosspointVolume(1, k, k);
    }
}

float OrvAudioDevice::outPostAveragePowerAtChannel(std::uint32_t channel) const
{
    return m_routingMixer != nullptr ? SNQMatrixGetPostAveragePowerLevel(m_routingMixer->matrix(), channel) : 0.0f;
}

float OrvAudioDevice::outPostPeakHoldLevelAtChannel(std::uint32_t channel) const
{
    return m_routingMixer != nullptr ? SNQMatrixGetPeakLevelForMetering(m_routingMixer->matrix(), channel) : 0.0f;
}
