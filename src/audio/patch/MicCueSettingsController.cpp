/*
 * Keeps the ordered list of input patches and ties each one to this controller by a pointer, a
 * list index and, where there is a state controller, a registration. Patches enter through
 * addInputPatch, the create methods or setState, and bindPatch then makes those ties. Patches are
 * shared and can outlive the list, so removal and destruction clear the pointer again. A change to
 * the list is announced only after the list and its bindings are up to date. The lookups by ID,
 * index, saved info or legacy type just read the list.
 */
#include "audio/patch/MicCueSettingsController.h"

#include "core/OrvKeyedArchiver.h"
#include "state/StateController.h"
#include "state/StateDelayedCalls.h"

#include <algorithm>

// delayedCalls() dereferences the pointer without a check, so a null argument is replaced here.
MicCueSettingsController::MicCueSettingsController(std::shared_ptr<StateDelayedCalls> delayedCalls)
    : AudioInputPatchSettings(AudioInputPatch::collectionName()),
      m_delayedCalls(delayedCalls != nullptr ? std::move(delayedCalls) : std::make_shared<StateMainLoopDelayedCalls>())
{
    // A JACK server lists its devices only after the workspace has opened, and devices
    // come and go with the server: every patch binds again, and the mic cues follow.
    m_deviceListObserver = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvAudioHardwareDeviceListDidChangeNotification"), nullptr, [this](const OrvNotification&) {
            // Binding comes first, so receivers of the notification find patches that have already
            // updated their device.
            refresh();
            notifyUpdatePatches();
        });
}

MicCueSettingsController::~MicCueSettingsController()
{
    // The pointer handed out by bindPatch would dangle in patches that others still hold. A patch
    // that has since moved to other settings keeps them.
    for (const auto& patch : std::as_const(m_patches)) {
        if (patch->micSettings() == this) {
            patch->setMicSettings(nullptr);
        }
    }
}

QSet<QString> MicCueSettingsController::stateDecodingClasses()
{
    return {orvArchiveClassName<AudioInputPatch>(), QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"), QStringLiteral("NSNumber"),
            QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString")};
}

QVariantMap MicCueSettingsController::state() const
{
    QVariantList patches;
    for (const auto& patch : m_patches) {
        patches.append(QVariant::fromValue(OrvCodingPtr(patch)));
    }
    return {{QStringLiteral("inputPatches"), patches}};
}

void MicCueSettingsController::setState(const QVariantMap& state)
{
    // A missing or mistyped value must not pass for an empty list: toList() would yield nothing
    // and the code below would drop every patch. A real empty list does remove them all.
    if (state.value(QStringLiteral("inputPatches")).typeId() != QMetaType::QVariantList) {
        refresh();
        return;
    }
    QList<AudioInputPatchPtr> patches;
    for (const QVariant& element : state.value(QStringLiteral("inputPatches")).toList()) {
        // Elements that are no input patch are skipped, so indexes count decoded patches only: in
        // [A, number, B], B gets index 1.
        if (auto patch = orvObjectCast<AudioInputPatch>(element)) {
            patches.append(std::move(patch));
        }
    }
    // Patches are compared by pointer, so a decoded patch with the same content as an old one
    // still replaces it. Kept patches get their new index from refresh().
    for (const auto& patch : std::as_const(m_patches)) {
        if (!patches.contains(patch) && patch->micSettings() == this) {
            patch->setMicSettings(nullptr);
            patch->setPatchListIndex(AudioPatch::notFound);
        }
    }
    m_patches = patches;
    refresh();
    notifyUpdatePatches();
}

// Runs again for each listed patch on every refresh(), so its steps must bear repetition. The
// device update goes last, once settings and index are set. Without a state controller
// registration is left out, and a later refresh() catches up on it.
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
    notifyUpdatePatches();
}

void MicCueSettingsController::removeInputPatch(const AudioInputPatchPtr& patch)
{
    if (!m_patches.removeOne(patch)) {
        return;
    }
    patch->setMicSettings(nullptr);
    patch->setPatchListIndex(AudioPatch::notFound);
    // Patches behind the gap move down: removing index 1 of four turns the old 2 and 3 into 1 and
    // 2.
    for (qsizetype i = 0; i < m_patches.size(); ++i) {
        m_patches[i]->setPatchListIndex(std::uint64_t(i));
    }
    notifyUpdatePatches();
}

AudioInputPatchPtr MicCueSettingsController::createAudioInputPatchWithSystemDevice()
{
    auto patch = std::make_shared<AudioInputPatch>();
    // The device choice has to precede addInputPatch, which already ends in updateDevice().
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

AudioInputPatchPtr MicCueSettingsController::inputPatchAtIndex(std::uint64_t index) const
{
    // Comparing unsigned before the cast keeps a huge index from becoming a negative position.
    return index < std::uint64_t(m_patches.size()) ? m_patches.at(qsizetype(index)) : nullptr;
}

QList<AudioInputPatchPtr> MicCueSettingsController::inputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const
{
    QList<AudioInputPatchPtr> matching;
    // Empty info would otherwise read as a real device without a description and match patches of
    // that kind.
    if (info.isEmpty()) {
        return matching;
    }
    if (const auto byID = inputPatchWithUniqueID(info.value(QStringLiteral("uniqueID")).toString())) {
        return {byID};
    }
    const bool system = info.value(QStringLiteral("useSystemDevice")).toBool();
    const QVariantMap description = info.value(QStringLiteral("deviceDescription")).toMap();
    for (const auto& patch : m_patches) {
        // System-device patches match whatever their description, so several can be returned. A
        // patch without a description matches info without one.
        if (patch->useSystemDevice() == system && (system || patch->deviceDescription().value_or(QVariantMap()) == description)) {
            matching.append(patch);
        }
    }
    return matching;
}

AudioInputPatchPtr MicCueSettingsController::inputPatchWithLegacyType(const QString& type, std::int64_t number) const
{
    if (type.isEmpty()) {
        return nullptr;
    }
    for (const auto& patch : m_patches) {
        const std::optional<QVariantMap> migration = patch->tovra5MigrationDescription();
        if (!migration || migration->value(QStringLiteral("Type")).toString() != type) {
            continue;
        }
        // Without ok, a missing or unreadable number would count as 0 and match patch number 0.
        bool ok = false;
        const double patchNumber = migration->value(QStringLiteral("PatchNumber")).toDouble(&ok);
        if (ok && patchNumber == double(number)) {
            return patch;
        }
    }
    return nullptr;
}

void MicCueSettingsController::notifyUpdatePatches()
{
    OrvNotificationCenter::defaultCenter().post(AudioInputPatch::updateNotificationName(), this);
}

// Posts no notification itself; callers that need one post it afterwards, when all patches are
// bound.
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
