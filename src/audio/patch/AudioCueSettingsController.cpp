/*
 * Keeps a workspace's ordered list of audio output patches and ties each patch to this controller,
 * its list index, the state controller and its device. Changes to the list go through bindPatch()
 * and releasePatch(), and notifyUpdatePatches() then tells observers. The list and the volume
 * limits are saved by state() and restored by setState(), while handleCollection() applies later
 * state changes to single patches. The controller also brackets synced actions on the patches'
 * devices and resolves patches by index, ID, name or description, for OSC among others.
 */
#include "audio/patch/AudioCueSettingsController.h"

#include "audio/effects/OrvEffect.h"
#include "core/OrvMainThread.h"
#include "remote/TovraOSCActor.h"
#include "state/StateChange.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateTransaction.h"
#include "state/StateDelayedCalls.h"

#include <algorithm>
#include <cmath>

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

}  // namespace

// Without a delayed-call object from the caller, a main-loop one is created, so m_delayedCalls is
// not null after construction.
AudioCueSettingsController::AudioCueSettingsController(const void* workspace, std::shared_ptr<StateDelayedCalls> delayedCalls)
    : AudioOutputPatchSettings(AudioOutputPatch::collectionName()),
      m_workspace(workspace),
      m_delayedCalls(delayedCalls != nullptr ? std::move(delayedCalls) : std::make_shared<StateMainLoopDelayedCalls>())
{
    // The callbacks capture this, so no observer may outlive the controller. The two sync
    // observers are tied to the workspace, the device observer to no particular sender.
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    m_startObserver = center.addObserver(QStringLiteral("TovraStartSyncedActions"), m_workspace,
                                         [this](const OrvNotification& n) { startSyncAudioActions(n); });
    m_stopObserver = center.addObserver(QStringLiteral("TovraStopSyncedActions"), m_workspace,
                                        [this](const OrvNotification& n) { stopSyncAudioActions(n); });
    // Devices come and go with the audio server (and a JACK server lists its devices only
    // after the workspace has opened): every patch binds again, and the cues follow.
    m_deviceListObserver = center.addObserver(QStringLiteral("OrvAudioHardwareDeviceListDidChangeNotification"), nullptr,
                                              [this](const OrvNotification&) {
                                                  refresh();
                                                  notifyUpdatePatches();
                                              });
}

AudioCueSettingsController::~AudioCueSettingsController()
{
    // Patches are shared and can outlive the controller, so their pointer back to it is cleared
    // here.
    for (const auto& patch : std::as_const(m_patches)) {
        releasePatch(patch);
    }
}

// ---------------------------------------------------------------- state

QSet<QString> AudioCueSettingsController::stateDecodingClasses()
{
    // Covers what state() puts out: a dictionary with string keys that holds an array of patches
    // and two numbers.
    return {orvArchiveClassName<AudioOutputPatch>(), text("NSArray"), text("NSMutableArray"), text("NSNumber"),
            text("NSDictionary"), text("NSMutableDictionary"), text("NSString")};
}

QVariantMap AudioCueSettingsController::state() const
{
    QVariantList patches;
    for (const auto& patch : m_patches) {
        patches.append(QVariant::fromValue(OrvCodingPtr(patch)));
    }
    return {{text("outputPatches"), patches}, {text("minVolume"), minVolume()}, {text("maxVolume"), maxVolume()}};
}

void AudioCueSettingsController::setState(const QVariantMap& state)
{
    // The three parts are restored independently, and a missing or unusable one leaves the current
    // value alone. The limits go straight to m_utilities because both ways out of this method call
    // refresh(), which updates the levels of every patch.
    bool ok = false;
    if (const double min = state.value(text("minVolume")).toDouble(&ok); ok) {
        m_utilities->setMinVolumeDb(min);
    }
    // An infinite, NaN or negative maximum is skipped: a stored -3 leaves the present limit in
    // force.
    if (const double max = state.value(text("maxVolume")).toDouble(&ok); ok && std::isfinite(max) && max >= 0) {
        m_utilities->setMaxAbsoluteDb(max);
    }
    // A missing list keeps the current patches and only binds them again. An empty list is still a
    // list, so it goes on and removes them all.
    if (state.value(text("outputPatches")).typeId() != QMetaType::QVariantList) {
        refresh();
        return;
    }
    QList<AudioOutputPatchPtr> patches;
    for (const QVariant& element : state.value(text("outputPatches")).toList()) {
        // Elements that are not patches are dropped and the rest move up: patch, string, patch
        // gives two patches with indexes 0 and 1.
        if (auto patch = orvObjectCast<AudioOutputPatch>(element)) {
            patches.append(std::move(patch));
        }
    }
    setAudioOutputPatches(patches);
}

// ---------------------------------------------------------------- patches

void AudioCueSettingsController::bindPatch(const AudioOutputPatchPtr& patch, qsizetype index)
{
    // Owner, index and state registration come first, so that the device and level updates at the
    // end work on a patch that already knows its place. This is run again on bound patches by
    // refresh(), so each step has to bear repeating.
    patch->setAudioSettings(this);
    patch->setPatchListIndex(std::uint64_t(index));
    // A patch bound while there is no state controller is not registered here. A later refresh()
    // makes up for it.
    if (const auto controller = stateController()) {
        controller->registerObject(patch);
        controller->addStateForObject(patch.get());
    }
    patch->updateDevice();
    patch->updateLevelsAndEffects();
}

void AudioCueSettingsController::releasePatch(const AudioOutputPatchPtr& patch)
{
    // The pointer is cleared only while it still names this controller, so a patch that has since
    // been given to another one keeps its new owner.
    if (patch->audioSettings() == this) {
        patch->setAudioSettings(nullptr);
    }
    patch->setPatchListIndex(AudioPatch::notFound);
}

void AudioCueSettingsController::reindex()
{
    // Removing B from A, B, C moves C from index 2 to 1. Only the numbers are renewed, and the
    // devices are not bound again.
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        m_patches[i]->setPatchListIndex(std::uint64_t(i));
    }
}

void AudioCueSettingsController::setAudioOutputPatches(const QList<AudioOutputPatchPtr>& patches)
{
    // Patches that leave are released while the old list still exists. Those found in both lists
    // keep their owner and are just bound again by refresh() under their new index.
    for (const auto& patch : std::as_const(m_patches)) {
        if (!patches.contains(patch)) {
            releasePatch(patch);
        }
    }
    m_patches = patches;
    refresh();
    notifyUpdatePatches();
}

void AudioCueSettingsController::addOutputPatch(const AudioOutputPatchPtr& patch)
{
    // Null and a patch already in the list are ignored without a notification.
    if (patch == nullptr || m_patches.contains(patch)) {
        return;
    }
    m_patches.append(patch);
    // The patch was just appended, so its index is the new size less one. The others keep theirs.
    bindPatch(patch, m_patches.size() - 1);
    notifyUpdatePatches();
}

void AudioCueSettingsController::removeOutputPatch(const AudioOutputPatchPtr& patch)
{
    // For a patch that is not in the list nothing is released, renumbered or announced.
    if (!m_patches.removeOne(patch)) {
        return;
    }
    releasePatch(patch);
    reindex();
    notifyUpdatePatches();
}

AudioOutputPatchPtr AudioCueSettingsController::createAudioOutputPatchWithSystemDevice()
{
    auto patch = std::make_shared<AudioOutputPatch>();
    // The choice of device is made before addOutputPatch(), because binding calls updateDevice()
    // at once and observers are notified straight after.
    patch->setUseSystemDevice(true);
    addOutputPatch(patch);
    return patch;
}

AudioOutputPatchPtr AudioCueSettingsController::createAudioOutputPatchFromDeviceDescription(const QVariantMap& description)
{
    auto patch = std::make_shared<AudioOutputPatch>();
    // Set before the patch is added, so that the first updateDevice() already has a description to
    // look for.
    patch->setDeviceDescription(description);
    addOutputPatch(patch);
    return patch;
}

AudioOutputPatchPtr AudioCueSettingsController::outputPatchAtIndex(std::uint64_t index) const
{
    // The comparison is unsigned and comes before the narrowing cast: with three patches, index 3
    // or anything larger gives null.
    return index < std::uint64_t(m_patches.size()) ? m_patches.at(qsizetype(index)) : nullptr;
}

std::uint64_t AudioCueSettingsController::indexOfOutputPatch(const AudioOutputPatch& patch) const
{
    // Compared by ID and not by address, so another object with the same ID also finds its place
    // in the list.
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        if (m_patches[i]->uniqueID() == patch.uniqueID()) {
            return std::uint64_t(i);
        }
    }
    return AudioPatch::notFound;
}

AudioOutputPatchPtr AudioCueSettingsController::outputPatchWithUniqueID(const QString& uniqueID) const
{
    // An empty ID means no patch, and must not match one whose own ID happens to be empty.
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    const auto it = std::find_if(m_patches.cbegin(), m_patches.cend(), [&](const auto& p) { return p->uniqueID() == uniqueID; });
    return it != m_patches.cend() ? *it : nullptr;
}

AudioOutputPatchPtr AudioCueSettingsController::outputPatchWithName(const QString& name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    // Names need not be unique here; the first match in list order wins.
    const auto it = std::find_if(m_patches.cbegin(), m_patches.cend(), [&](const auto& p) { return p->name() == name; });
    return it != m_patches.cend() ? *it : nullptr;
}

QList<AudioOutputPatchPtr> AudioCueSettingsController::outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const
{
    // Looks for the patch a cue last used, from the strongest sign to the weakest. A known ID
    // gives exactly that patch. Failing that, every patch of the same kind is a candidate, so the
    // result can hold several in list order or none.
    QList<AudioOutputPatchPtr> matching;
    if (info.isEmpty()) {
        return matching;
    }
    if (const auto byID = outputPatchWithUniqueID(info.value(text("uniqueID")).toString())) {
        return {byID};
    }
    const bool system = info.value(text("useSystemDevice")).toBool();
    const QVariantMap description = info.value(text("deviceDescription")).toMap();
    for (const auto& patch : m_patches) {
        if (patch->useSystemDevice() != system) {
            continue;
        }
        // System-device patches match without looking at a description: an unknown ID with
        // useSystemDevice true returns all of them. For the others the descriptions must be equal,
        // and a patch without one counts as having an empty map.
        if (system || patch->deviceDescription().value_or(QVariantMap()) == description) {
            matching.append(patch);
        }
    }
    return matching;
}

void AudioCueSettingsController::refresh()
{
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        bindPatch(m_patches[i], i);
    }
}

void AudioCueSettingsController::notifyUpdatePatches()
{
    OrvNotificationCenter::defaultCenter().post(AudioOutputPatch::updateNotificationName(), this);
}

QList<std::shared_ptr<OrvAudioDevice>> AudioCueSettingsController::outputPatchDevices() const
{
    // The devices set from outside come first, then those of the patches. Patches that share a
    // device add it more than once, so callers that need it once must filter.
    QList<std::shared_ptr<OrvAudioDevice>> devices = m_devices;
    for (const auto& patch : m_patches) {
        if (auto device = patch->device()) {
            devices.append(std::move(device));
        }
    }
    return devices;
}

void AudioCueSettingsController::setOutputPatchDevices(const QList<std::shared_ptr<OrvAudioDevice>>& devices)
{
    // These devices are added to those of the patches and do not replace them.
    m_devices = devices;
}

void AudioCueSettingsController::startSyncAudioActions(const OrvNotification& notification)
{
    if (notification.object != m_workspace) {
        return;
    }
    // Remembers which devices were opened, by weak pointer, so that an open bracket keeps no
    // device alive.
    std::vector<std::weak_ptr<OrvAudioDevice>> bracketed;
    for (const auto& device : outputPatchDevices()) {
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
    // Brackets nest as a stack. If one start opens A and B and a second opens A, the first stop
    // ends A once and the next ends A and B.
    m_open.push_back(std::move(bracketed));
}

void AudioCueSettingsController::stopSyncAudioActions(const OrvNotification& notification)
{
    if (notification.object != m_workspace || m_open.empty()) {
        return;  // a close without an open would release another bracket's actions early
    }
    // The devices recorded at the start are closed, not the present ones, so a patch that changed
    // its device in between leaves no bracket open on the old one. The entry leaves the stack
    // before any device is called.
    const std::vector<std::weak_ptr<OrvAudioDevice>> bracketed = std::move(m_open.back());
    m_open.pop_back();
    for (const auto& weak : bracketed) {
        if (const auto device = weak.lock()) {
            device->endSyncedActions();
        }
    }
}

// ---------------------------------------------------------------- levels

void AudioCueSettingsController::setMaxVolume(double db)
{
    // The limit lives in m_utilities, so the patches have to work out their levels again before it
    // shows in them.
    m_utilities->setMaxAbsoluteDb(db);
    for (const auto& patch : std::as_const(m_patches)) {
        patch->updateLevels();
    }
}

void AudioCueSettingsController::setMinVolume(double db)
{
    m_utilities->setMinVolumeDb(db);
    for (const auto& patch : std::as_const(m_patches)) {
        patch->updateLevels();
    }
}

// ---------------------------------------------------------------- what the patches ask

bool AudioCueSettingsController::deviceIsConnected(const QVariantMap& description) const
{
    return AudioPatch::deviceWithDescriptionIsConnected(description);
}

void AudioCueSettingsController::sendUpdateOfPatch(AudioOutputPatch& patch, const QVariantMap& transitionalState)
{
    // The callback is optional. Without one the update is dropped.
    if (m_sendTransitional) {
        m_sendTransitional(patch, transitionalState);
    }
}

void AudioCueSettingsController::showOutputPatch(AudioOutputPatch& patch, bool showRouting)
{
    if (m_presentPatch) {
        m_presentPatch(patch, showRouting);
    }
}

std::shared_ptr<AudioOutputPatchEditor> AudioCueSettingsController::editorForOutputPatch(const AudioOutputPatch& patch) const
{
    // Editors are held weakly: an ID without an entry and an editor that has since been destroyed
    // both give null.
    return m_editors.value(patch.uniqueID()).lock();
}

void AudioCueSettingsController::setEditorForOutputPatch(const AudioOutputPatch& patch,
                                                         const std::shared_ptr<AudioOutputPatchEditor>& editor)
{
    // Passing null forgets the entry. Otherwise the new editor takes the place of an earlier one
    // for the same ID, and whoever opened it must keep it alive.
    if (editor == nullptr) {
        m_editors.remove(patch.uniqueID());
    } else {
        m_editors.insert(patch.uniqueID(), editor);
    }
}

void AudioCueSettingsController::handleCollection(StateCollection* collection, const StateTransactionPtr& transaction)
{
    // Nothing is applied without a state controller, for a collection of another name, or when the
    // collection itself advises to ignore the transaction.
    const auto controller = stateController();
    if (controller == nullptr || collection == nullptr || !transaction || collection->name() != stateCollectionName()
        || collection->advisesToIgnoreTransaction(transaction)) {
        return;
    }
    for (const StateChangePtr& change : transaction->changes()) {
        // Only changes to existing objects are applied here; other types of change do not alter
        // the patch list.
        if (change == nullptr || change->type() != StateChange::typeChange()) {
            continue;
        }
        const AudioOutputPatchPtr patch = outputPatchWithUniqueID(change->objectID());
        if (patch == nullptr) {
            continue;
        }
        // A change without a state has no values to set, yet the patch still announces an update
        // below.
        const QVariantMap values = change->state().value_or(QVariantMap());
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The value comes from the state: putting it back is no new edit.
            controller->stopStoringChangesForKey(it.key(), patch.get());
            // Storing is paused for this one key only, and resumed right after, so edits to the
            // patch's other keys are still recorded.
            patch->setValueForStateKey(it.value(), it.key());
            controller->resumeStoringChangesForKey(it.key(), patch.get());
        }
        // Queued after the last value of the change, so a change with five keys asks for one
        // update and not five.
        patch->enqueueNotifyUpdatePatch();
    }
}

// ---------------------------------------------------------------- OSC

const TovraOSCMethodTable& AudioCueSettingsController::classOscMethods()
{
    using M = TovraOSCMethod;
    // Built on the first call and then shared by all controllers. The list of patches can be read
    // with view access, while the two namespaces lead on to a single patch by name or by ID.
    static const TovraOSCMethodTable table(
        nullptr, {M::methodWithKey(text("patchList"), TovraOSCMethodType::ReadOnly, RemoteAccessLevel::View,
                                   {.supportsInternalQuery = true}),
                  M::namespaceWithTargetSelector(text("patch"), text("{name}")),
                  M::namespaceWithTargetSelector(text("patchID"), text("{id}"))});
    return table;
}

QList<TovraOSCActorPtr> AudioCueSettingsController::oscActorsForMethod(const TovraOSCMethodPtr& method,
                                                                       TovraOSCMethodParams& params,
                                                                       const std::shared_ptr<TovraOSCHandler>& self)
{
    // A null method gives an empty key and so falls through to the base class, as does every key
    // other than the two namespaces.
    const QString key = method != nullptr ? method->key() : QString();
    if (key != text("patch") && key != text("patchID")) {
        return TovraOSCHandler::oscActorsForMethod(method, params, self);
    }
    // The key index points at the namespace part, so the name or ID is the part after it. An
    // address that ends too early reaches no actor.
    const std::optional<QString> which = params.addressPartAtIndex(params.keyIndex() + 1);
    if (!which) {
        return {};
    }
    const AudioOutputPatchPtr patch = key == text("patch") ? outputPatchWithName(*which) : outputPatchWithUniqueID(*which);
    if (patch == nullptr) {
        return {};
    }
    // Steps over the namespace and the name or ID, so the patch reads the rest as its own address.
    // With patch at part 1 and the name at part 2, the index becomes 3.
    params.setKeyIndex(params.keyIndex() + 2);
    return TovraOSCActor::oscActorsFromTarget(patch, params);
}

QVariant AudioCueSettingsController::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.method()->key() == text("patchList")) {
        return patchListForOSC();
    }
    // The patch list is the only value answered here; any other key gets the error status.
    return kTovraOSCReplyStatusError;
}

QVariantList AudioCueSettingsController::patchListForOSC() const
{
    // Entries follow the list order, so the position in the reply is the patch's index.
    QVariantList list;
    for (const auto& patch : m_patches) {
        list.append(patch->dictionaryForOSC());
    }
    return list;
}
