#pragma once

#include <QString>

#include <cstdint>

// The numbers by which the timeline and the cue lists name MIDI sources: each source
// name gets one for the life of the process, so a number stays valid while its port
// comes and goes. 0 is never used. Thread-safe.
namespace OrvMIDIEndpoints {

std::uint32_t endpointForSourceName(const QString& name);
// The empty text for a number never given out.
QString sourceNameForEndpoint(std::uint32_t endpoint);

}  // namespace OrvMIDIEndpoints
