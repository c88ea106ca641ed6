#include "audio/patch/AudioCueSettingsController.h"

#include <algorithm>

AudioCueSettingsController::AudioCueSettingsController(const void* workspace) : m_workspace(workspace)
{
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    m_startObserver = center.addObserver(QStringLiteral("TovraStartSyncedActions"), m_workspace,
                                         [this](const OrvNotification& n) { startSyncAudioActions(n); });
    m_stopObserver = center.addObserver(QStringLiteral("TovraStopSyncedActions"), m_workspace,
                                        [this](const OrvNotification& n) { stopSyncAudioActions(n); });
}

void AudioCueSettingsController::setOutputPatchDevices(const QList<std::shared_ptr<OrvAudioDevice>>& devices)
{
    m_devices = devices;
}

void AudioCueSettingsController::startSyncAudioActions(const OrvNotification& notification)
{
    if (notification.object != m_workspace) {
        return;
    }
    std::vector<std::weak_ptr<OrvAudioDevice>> bracketed;
    for (const auto& device : std::as_const(m_devices)) {
        if (device == nullptr) {
            continue;
        }
        // A device shared by several patches is bracketed once.
        const bool seen = std::any_of(bracketed.begin(), bracketed.end(),
                                      [&](const auto& other) { return other.lock() == device; });
        if (!seen) {
            device->startSyncedActions();
            bracketed.push_back(device);
        }
    }
    m_open.push_back(std::move(bracketed));
}

void AudioCueSettingsController::stopSyncAudioActions(const OrvNotification& notification)
{
    if (notification.object != m_workspace || m_open.empty()) {
        return;  // a close without an open would release another bracket's actions early
    }
    const std::vector<std::weak_ptr<OrvAudioDevice>> bracketed = std::move(m_open.back());
    m_open.pop_back();
    for (const auto& weak : bracketed) {
        if (const auto device = weak.lock()) {
            device->endSyncedActions();
        }
    }
}
