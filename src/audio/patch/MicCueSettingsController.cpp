#include "audio/patch/MicCueSettingsController.h"

#include "state/StateController.h"
#include "state/StateDelayedCalls.h"

#include <algorithm>

MicCueSettingsController::MicCueSettingsController(std::shared_ptr<StateDelayedCalls> delayedCalls)
    : AudioInputPatchSettings(AudioInputPatch::collectionName()),
      m_delayedCalls(delayedCalls != nullptr ? std::move(delayedCalls) : std::make_shared<StateMainLoopDelayedCalls>())
{
}

MicCueSettingsController::~MicCueSettingsController()
{
    for (const auto& patch : std::as_const(m_patches)) {
        if (patch->micSettings() == this) {
            patch->setMicSettings(nullptr);
        }
    }
}

void MicCueSettingsController::bindPatch(const AudioInputPatchPtr& patch, qsizetype index)
{
    patch->setMicSettings(this);
    patch->setPatchListIndex(std::uint64_t(index));
    if (const auto controller = stateController()) {
        controller->registerObject(patch);
        controller->addStateForObject(patch.get());
    }
    patch->updateDevice();
}

void MicCueSettingsController::addInputPatch(const AudioInputPatchPtr& patch)
{
    if (patch == nullptr || m_patches.contains(patch)) {
        return;
    }
    m_patches.append(patch);
    bindPatch(patch, m_patches.size() - 1);
}

void MicCueSettingsController::removeInputPatch(const AudioInputPatchPtr& patch)
{
    if (!m_patches.removeOne(patch)) {
        return;
    }
    patch->setMicSettings(nullptr);
    patch->setPatchListIndex(AudioPatch::notFound);
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        m_patches[i]->setPatchListIndex(std::uint64_t(i));
    }
}

AudioInputPatchPtr MicCueSettingsController::createAudioInputPatchWithSystemDevice()
{
    auto patch = std::make_shared<AudioInputPatch>();
    patch->setUseSystemDevice(true);
    addInputPatch(patch);
    return patch;
}

AudioInputPatchPtr MicCueSettingsController::createAudioInputPatchFromDeviceDescription(const QVariantMap& description)
{
    auto patch = std::make_shared<AudioInputPatch>();
    patch->setDeviceDescription(description);
    addInputPatch(patch);
    return patch;
}

AudioInputPatchPtr MicCueSettingsController::inputPatchWithUniqueID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    const auto it = std::find_if(m_patches.cbegin(), m_patches.cend(), [&](const auto& p) { return p->uniqueID() == uniqueID; });
    return it != m_patches.cend() ? *it : nullptr;
}

void MicCueSettingsController::refresh()
{
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        bindPatch(m_patches[i], i);
    }
}

bool MicCueSettingsController::deviceIsConnected(const QVariantMap& description) const
{
    return AudioPatch::deviceWithDescriptionIsConnected(description);
}

void MicCueSettingsController::editInputPatch(AudioInputPatch& patch)
{
    if (m_presentPatch) {
        m_presentPatch(patch);
    }
}
