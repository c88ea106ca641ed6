#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What a cue list that follows timecode asks of the MIDI input and audio device
// subsystems: does the source it names exist. Those subsystems install their own answer;
// until they do, no source exists, so a cue list set to follow timecode shows that its
// source is missing rather than pretending to be in sync. Main thread only.
class GroupCueTimecodeSources {
public:
    virtual ~GroupCueTimecodeSources() = default;

    // The one in use; the default finds nothing.
    static std::shared_ptr<GroupCueTimecodeSources> current();
    // Null puts the default back.
    static void setCurrent(std::shared_ptr<GroupCueTimecodeSources> sources);

    // A MIDI source endpoint with this name.
    virtual bool hasMidiSourceNamed(const QString& name) const { (void)name; return false; }
    // An audio device with this unique ID.
    virtual bool hasAudioDeviceWithUID(const QString& uniqueID) const { (void)uniqueID; return false; }
    // What a cue list's timecode timeline is synced to: the endpoint of the MIDI source
    // of that name, and the ID of the audio device of that unique ID; none when missing.
    virtual std::optional<std::uint32_t> midiSourceEndpoint(const QString& name) const
    {
        (void)name;
        return std::nullopt;
    }
    virtual std::optional<std::uint32_t> audioDeviceID(const QString& uniqueID) const
    {
        (void)uniqueID;
        return std::nullopt;
    }
};
