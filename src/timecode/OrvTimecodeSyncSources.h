#pragma once

#include "cues/GroupCueTimecodeSources.h"

#include <QString>

#include <utility>

// The sources a cue list can follow timecode from, as the MIDI server and the audio
// devices have them now: MIDI sources by full port name, audio devices by unique ID.
// Main thread only.
class OrvTimecodeSyncSources : public GroupCueTimecodeSources {
public:
    // `clientName` is what the MIDI server is asked as when listing its sources.
    explicit OrvTimecodeSyncSources(QString clientName = QStringLiteral("Tovra MTC")) : m_clientName(std::move(clientName)) {}

    bool hasMidiSourceNamed(const QString& name) const override;
    bool hasAudioDeviceWithUID(const QString& uniqueID) const override;
    std::optional<std::uint32_t> midiSourceEndpoint(const QString& name) const override;
    std::optional<std::uint32_t> audioDeviceID(const QString& uniqueID) const override;

private:
    QString m_clientName;
};
