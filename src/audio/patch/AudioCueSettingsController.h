#pragma once

#include "audio/engine/OrvAudioDevice.h"

#include "core/OrvNotificationCenter.h"

#include <QList>

#include <memory>
#include <vector>

// The audio output settings of one workspace, as far as playback needs them: the devices
// of its output patches, and the synced-action brackets of the workspace
// ("TovraStartSyncedActions" / "TovraStopSyncedActions", object: the workspace) passed on
// to each of those devices, so that every start made inside one bracket begins on one
// sample. Brackets of other workspaces are ignored. Main thread only.
class AudioCueSettingsController {
public:
    // `workspace` is the notification object of the workspace these settings belong to.
    explicit AudioCueSettingsController(const void* workspace);
    AudioCueSettingsController(const AudioCueSettingsController&) = delete;
    AudioCueSettingsController& operator=(const AudioCueSettingsController&) = delete;

    // The device of every output patch, in patch order (one device may serve several).
    QList<std::shared_ptr<OrvAudioDevice>> outputPatchDevices() const { return m_devices; }
    void setOutputPatchDevices(const QList<std::shared_ptr<OrvAudioDevice>>& devices);

    void startSyncAudioActions(const OrvNotification& notification);
    void stopSyncAudioActions(const OrvNotification& notification);

private:
    const void* m_workspace;
    QList<std::shared_ptr<OrvAudioDevice>> m_devices;
    // The devices each open bracket was opened on, innermost last: a bracket closes on
    // exactly the devices it opened, even when the patches change in between.
    std::vector<std::vector<std::weak_ptr<OrvAudioDevice>>> m_open;
    OrvNotificationObserver m_startObserver;
    OrvNotificationObserver m_stopObserver;
};
