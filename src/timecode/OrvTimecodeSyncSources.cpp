/*
 * Looks timecode sources up by name or unique ID, and answers the yes-or-no questions through the
 * same lookups, so a source counts as present exactly when it resolves to an ID.
 */
#include "timecode/OrvTimecodeSyncSources.h"

#include "audio/engine/OrvAudioDevice.h"
#include "midi/OrvMIDIEndpoints.h"
#include "midi/OrvMIDIPorts.h"

bool OrvTimecodeSyncSources::hasMidiSourceNamed(const QString& name) const
{
    return midiSourceEndpoint(name).has_value();
}

bool OrvTimecodeSyncSources::hasAudioDeviceWithUID(const QString& uniqueID) const
{
    return audioDeviceID(uniqueID).has_value();
}

std::optional<std::uint32_t> OrvTimecodeSyncSources::midiSourceEndpoint(const QString& name) const
{
    // The name has to be in the list of sources just read before its endpoint is asked for; an
    // empty one is refused without asking.
    if (name.isEmpty() || !OrvMIDIInputPort::sourceNames(m_clientName).contains(name)) {
        return std::nullopt;
    }
    return OrvMIDIEndpoints::endpointForSourceName(name);
}

std::optional<std::uint32_t> OrvTimecodeSyncSources::audioDeviceID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return std::nullopt;
    }
    const std::shared_ptr<OrvAudioDevice> device = OrvAudioDevice::deviceWithUID(uniqueID);
    return device ? std::optional<std::uint32_t>(device->deviceID()) : std::nullopt;
}
