/*
 * Keeps the wording of warnings in one table and picks the row for a kind of source, a code and a
 * case. The search starts with the kind's own rows, goes on to the more general kinds it falls
 * back on, and turns to the plain case last. fillIn applies this to a warning: caseFor derives the
 * case unless the caller names one, and the parts that the row has are written to the warning. The
 * remedy titles do not use the table; they follow from kind, code and category and only name a
 * button. Nothing is kept between calls, and the one value from outside is the support address in
 * the settings.
 */
#include "log/warnings/TovraWarningTexts.h"

#include "log/warnings/TovraWarning.h"

#include <QSettings>

namespace {

using Kind = TovraWarningSourceKind;
using Case = TovraWarningCase;

// One row of the table: kind, code and case together are the key, the rest is what the warning
// will say and show. The texts are pointers to literals, so the table can be constexpr and needs
// no building at start-up; textOf makes strings of them when a row is used. Markers such as %1 are
// passed on as they stand, so their values have to be put in after the text was fetched.
struct Entry {
    // The kind that owns the wording, which may be more general than the kind that reports. An
    // audio cue with code 87 finds its text under Kind::Cue.
    Kind kind;
    // Not unique by itself: code 99 has one row each for groups, carts and lists, and code 26 has
    // one for output patches and one for input patches.
    unsigned code;
    // Tells several wordings for one kind and code apart. Each code with a special case also has a
    // Plain row under the same kind, and lookUp ends there when it is asked for a case that has no
    // row.
    Case which;
    // Every row has a title, though for code 156 of a network cue it is nothing but the marker %1.
    const char16_t* title;
    // Null where the title says it all, as for a flagged cue. fillIn then leaves the warning's
    // detail untouched.
    const char16_t* detail;
    // Null in rows that are content with the icon of the category, which fillInDetails has set
    // before it calls the source. A missing cue target (75) in category 1 thus stays at
    // status-broken, while a hotkey clash (80) becomes status-warned whatever its category.
    const char* icon;
};

// A row names an icon where it must not depend on the category. This one is spelled out only for
// codes 65 to 67; other warnings get it from iconNameForCategory, for categories 1 and 2.
constexpr const char* broken = "status-broken";
constexpr const char* warned = "status-warned";
constexpr const char* flagged = "status-flagged";
// iconNameForCategory does not return this name or the next for any category, so a warning gets
// them from a row of the table or from a direct call of setIconName.
constexpr const char* workspace = "workspace-warning";
constexpr const char* disconnected = "status-disconnected";

// "{support}" stands for the support address, which is a setting.
constexpr Entry table[] = {
    // Any cue.
    {Kind::Cue, 68, Case::Plain, u"Flagged.", nullptr, flagged},
    {Kind::Cue, 69, Case::Plain, u"Tovra error.", u"Invalid cue type. Please contact {support}", nullptr},
    {Kind::Cue, 70, Case::Plain, u"Timeline issue.", u"Cues inside a Timeline Group cannot auto-continue or auto-follow.", nullptr},
    {Kind::Cue, 71, Case::Plain, u"Playlist issue.", u"A looping Playlist Group cannot have a zero-length duration.", nullptr},
    {Kind::Cue, 72, Case::Plain, u"Playlist issue.",
     u"Playlist crossfade settings require a mininum duration of %1 seconds for this cue.", nullptr},
    {Kind::Cue, 73, Case::Plain, u"Playlist issue.",
     u"Playlist crossfade Fade Out setting requires a mininum duration of %1 seconds for this cue.", nullptr},
    {Kind::Cue, 74, Case::Plain, u"Playlist issue.",
     u"Playlist crossfade Fade In setting requires a mininum duration of %1 seconds for this cue.", nullptr},
    {Kind::Cue, 75, Case::Plain, u"Missing cue target.", u"Assign a target cue to this cue.", nullptr},
    {Kind::Cue, 76, Case::Plain, u"Missing settings target.", u"Assign a settings target to this cue.", nullptr},
    {Kind::Cue, 77, Case::Plain, u"File target not selected.", u"Assign a target file which is compatible with %1 cues.", nullptr},
    {Kind::Cue, 78, Case::Plain, u"File target cannot be found.", u"Assign a target file which is compatible with %1 cues.", nullptr},
    {Kind::Cue, 79, Case::Plain, u"File target in Trash.", u"Files in the trash cannot be used; move target file out of the trash.",
     nullptr},
    {Kind::Cue, 80, Case::Plain, u"Hotkey '%1' used by workspace.",
     u"Workspace hotkeys take precedence; this cue will not be started by this hotkey.", warned},
    {Kind::Cue, 86, Case::Plain, u"No audio output patch.", u"Select a valid audio output patch in the I/O tab of the inspector.", nullptr},
    {Kind::Cue, 86, Case::Audition, u"No audition audio output patch.",
     u"Select a valid audio output patch in Workspace Settings → Audition.", nullptr},
    {Kind::Cue, 87, Case::Plain, u"Issue with audio output patch.",
     u"Select a valid audio output patch in the I/O tab of the inspector, fix the selected patch in Workspace Settings → Audio → "
     u"Outputs, or use Audition to play this cue.",
     nullptr},
    {Kind::Cue, 87, Case::Audition, u"Issue with audition audio output patch.",
     u"Select a valid audio output patch in Workspace Settings → Audition.", nullptr},
    {Kind::Cue, 87, Case::Mutes, u"Audio patch mutes enabled.", u"One or more outputs of the audio output patch of this cue are muted.",
     nullptr},
    {Kind::Cue, 87, Case::Solos, u"Audio patch solos enabled.", u"One or more outputs of the audio output patch of this cue are soloed.",
     nullptr},
    {Kind::Cue, 88, Case::Plain, u"No audio input patch.", u"Select a valid audio input patch in the I/O tab of the inspector.", nullptr},
    {Kind::Cue, 89, Case::Plain, u"Issue with audio input patch.",
     u"Select a valid audio input patch in the I/O tab of the inspector or fix the selected patch in Workspace Settings → Audio → "
     u"Inputs.",
     nullptr},
    {Kind::Cue, 90, Case::Plain, u"No video output stage.", u"Select a valid video output stage in the I/O tab of the inspector.", nullptr},
    {Kind::Cue, 90, Case::Audition, u"No audition video output stage.",
     u"Select a valid video output stage in Workspace Settings → Audition.", nullptr},
    {Kind::Cue, 91, Case::Plain, u"Incomplete video output.",
     u"Select a valid video output stage in the I/O tab of the inspector or fix the selected stage in Workspace Settings → Video → "
     u"Outputs.",
     nullptr},
    {Kind::Cue, 91, Case::Audition, u"Incomplete audition video output.",
     u"Select a valid video output stage in Workspace Settings → Audition.", nullptr},
    {Kind::Cue, 92, Case::Plain, u"No video input patch.", u"Select a valid video input patch in the I/O tab of the inspector.", nullptr},
    {Kind::Cue, 93, Case::Plain, u"Incomplete video input patch.",
     u"Select a valid video input patch in the I/O tab of the inspector or fix the selected patch in Workspace Settings → Video → "
     u"Inputs.",
     nullptr},
    {Kind::Cue, 94, Case::Plain, u"No MIDI patch.", u"Select a valid MIDI patch in the Settings tab of the inspector.", nullptr},
    {Kind::Cue, 94, Case::Audition, u"No audition MIDI patch.", u"Select a valid MIDI patch in Workspace Settings → Audition.", nullptr},
    {Kind::Cue, 95, Case::Plain, u"Incomplete MIDI patch.",
     u"Select a valid MIDI patch in the Settings tab of the inspector, fix the selected patch in Workspace Settings → MIDI, or use "
     u"Audition to play this cue.",
     nullptr},
    {Kind::Cue, 95, Case::Audition, u"Incomplete audition MIDI patch.", u"Select a valid MIDI patch in Workspace Settings → Audition.",
     nullptr},

    // Audio cue. Alternate of 101: the file cannot be read; Plural: the decoder's error,
    // "Error <code>: <description>".
    {Kind::AudioCue, 77, Case::Plain, u"No audio file selected.", u"Select an audio file as the target of this cue.", nullptr},
    {Kind::AudioCue, 78, Case::Plain, u"Missing audio file.", u"Select an audio file as the target of this cue.", nullptr},
    {Kind::AudioCue, 101, Case::Plain, u"Invalid audio file.", u"Select a valid audio file as the target of this cue.", nullptr},
    {Kind::AudioCue, 101, Case::Alternate, u"Could not open audio file.", u"The file has unusual permissions (no read permission.)",
     nullptr},
    {Kind::AudioCue, 101, Case::Plural, u"Could not open audio file.", u"Error %1: %2", nullptr},
    {Kind::AudioCue, 102, Case::Plain, u"Missing cue audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this cue in the Audio Effects "
     u"tab of the inspector.",
     nullptr},
    {Kind::AudioCue, 103, Case::Plain, u"Invalid slice play counts.",
     u"All slices are set to play zero time. At least one slice must play at least once.", nullptr},
    {Kind::AudioCue, 104, Case::Plain, u"Missing cue output audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio patch in the Cue "
     u"Outputs tab of the Audio Patch Editor.",
     nullptr},
    {Kind::AudioCue, 105, Case::Plain, u"Missing device output audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio patch in the Device "
     u"Outputs tab of the Audio Patch Editor.",
     nullptr},
    {Kind::AudioCue, 106, Case::Plain, u"Mutes enabled.", u"One or more outputs of this cue are muted.", nullptr},
    {Kind::AudioCue, 107, Case::Plain, u"Solos enabled.", u"One or more outputs of this cue are soloed.", nullptr},
    {Kind::AudioCue, 108, Case::Plain, u"NDI output lacks audio channels.",
     u"This cue is sending audio to an NDI output that has no audio channels. Either assign this cue to a different audio output "
     u"patch, or modify this NDI output device to include audio channels.",
     nullptr},

    // Mic cue.
    {Kind::MicCue, 108, Case::Plain, u"NDI output lacks audio channels.",
     u"This cue is sending audio to an NDI output that has no audio channels. Either assign this cue to a different audio output "
     u"patch, or modify this NDI output to include audio channels.",
     nullptr},
    // The desktop has no privacy pane of its own to open: the text says where access is
    // given.
    {Kind::MicCue, 109, Case::Plain, u"No microphone access.",
     u"Give Tovra access to microphones: make sure your user may use the audio input devices (on most systems, by being a member of "
     u"the audio group) and that no privacy setting of the desktop blocks the microphone, then restart Tovra.",
     nullptr},
    {Kind::MicCue, 110, Case::Plain, u"Audio input patch does not have enough input channels.",
     u"Either adjust this cue to use fewer inputs, or select an audio input patch with enough input channels in Workspace Settings → "
     u"Audio → Inputs.",
     nullptr},
    {Kind::MicCue, 111, Case::Plain, u"Missing cue audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this cue in the Audio Effects "
     u"tab of the inspector.",
     nullptr},
    {Kind::MicCue, 112, Case::Plain, u"Missing cue output audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio output patch in the "
     u"Cue Outputs tab of the Audio Patch Editor.",
     nullptr},
    {Kind::MicCue, 113, Case::Plain, u"Missing device output audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from this audio output patch in the "
     u"Device Outputs tab of the Audio Patch Editor.",
     nullptr},
    {Kind::MicCue, 114, Case::Plain, u"Mutes enabled.", u"One or more outputs of this cue have been muted.", nullptr},
    {Kind::MicCue, 115, Case::Plain, u"Solos enabled.", u"One or more outputs of this cue have been set to solo.", nullptr},

    // Video cue.
    {Kind::VideoCue, 77, Case::Plain, u"No video file selected.", u"Select a video file as the target of this cue.", nullptr},
    {Kind::VideoCue, 78, Case::Plain, u"Missing video file.", u"Select a video file as the target of this cue.", nullptr},
    {Kind::VideoCue, 103, Case::Plain, u"Invalid slice play counts.",
     u"All slices are set to play zero time. At least one slice must play at least once.", nullptr},
    {Kind::VideoCue, 116, Case::Plain, u"Unsupported video codec.", u"%1", nullptr},
    {Kind::VideoCue, 118, Case::Plain, u"Invalid video file.", u"Select a valid video file as the target of this cue.", nullptr},
    {Kind::VideoCue, 119, Case::Plain, u"Invalid video size.",
     u"Set a valid video with width and height of 16384 or smaller as the target of this cue.", nullptr},
    {Kind::VideoCue, 120, Case::Plain, u"No valid video stage assigned.",
     u"Select a valid video stage in the I/O tab of the inspector or use Audition to play this cue.", nullptr},

    // Camera cue.
    {Kind::CameraCue, 130, Case::Plain, u"No camera access.",
     u"Give Tovra access to cameras: make sure your user may use the video devices (on most systems, by being a member of the video "
     u"group) and that no privacy setting of the desktop blocks the camera, then restart Tovra.",
     nullptr},

    // MIDI, MIDI file and timecode cues.
    {Kind::MidiFileCue, 77, Case::Plain, u"No MIDI file selected.", u"Select a MIDI file as the target of this cue.", nullptr},
    {Kind::MidiFileCue, 169, Case::Plain, u"Invalid MIDI file.", u"Select a valid MIDI file as the target of this cue.", nullptr},
    {Kind::MidiCue, 167, Case::Plain, u"Invalid characters in SysEx message.", u"Edit the SysEx message in the Settings tab of the inspector.",
     nullptr},
    {Kind::MidiCue, 168, Case::Plain, u"Invalid SysEx message length.", u"Edit the SysEx message in the Settings tab of the inspector.",
     nullptr},
    {Kind::TimecodeCue, 170, Case::Plain, u"Invalid output channel.",
     u"Select a valid audio output channel in the Settings tab of the inspector.", nullptr},

    // Groups, carts and lists.
    {Kind::GroupCue, 96, Case::Plain, u"Missing MTC source.", u"Select a valid sync source for MTC sync in the Timecode tab of the inspector.",
     warned},
    {Kind::GroupCue, 97, Case::Plain, u"Missing LTC source.", u"Select a valid sync source for LTC sync in the Timecode tab of the inspector.",
     warned},
    {Kind::GroupCue, 99, Case::Plain, u"A cue in this Group is broken.", u"Address problems for all cues in this Group.", warned},
    {Kind::Cart, 98, Case::Plain, u"Cart grid is too small.",
     u"A %1 ✕ %2 grid hides at least one cue in this cart. Choose a larger grid size in the Grid Size tab of the inspector.", warned},
    {Kind::Cart, 99, Case::Plain, u"A cue in this cart is broken.", u"Address problems for all cues in this cart.", warned},
    {Kind::CueList, 99, Case::Plain, u"A cue in this list is broken.", u"Address problems for all cues in this list.", warned},

    // Text cue. Plural of 136: several fonts missing.
    {Kind::TextCue, 131, Case::Plain, u"Invalid fixed width.", u"Enter a width of 16384 or smaller in the Text tab of the inspector.", nullptr},
    {Kind::TextCue, 132, Case::Plain, u"Invalid output width.",
     u"Set a fixed width of 16384 or smaller in the Text tab of the inspector or edit the text layout.", nullptr},
    {Kind::TextCue, 133, Case::Plain, u"Invalid output height.", u"Edit the text layout so that the height is less than 16384 pixels.",
     nullptr},
    {Kind::TextCue, 134, Case::Plain, u"Invalid live output width.", u"Live output width must be less than 16384 pixels.", nullptr},
    {Kind::TextCue, 135, Case::Plain, u"Invalid live output height.", u"Live output height must be less than 16384 pixels.", nullptr},
    {Kind::TextCue, 136, Case::Plain, u"Missing Font '%1'",
     u"To preserve formatting, DO NOT SAVE WORKSPACE even if prompted before closing.\n\nInstall missing font and re-open workspace "
     u"without saving, or your font choices will be lost. Missing font: %1",
     nullptr},
    {Kind::TextCue, 136, Case::Plural, u"Missing %1 Fonts",
     u"To preserve formatting, DO NOT SAVE WORKSPACE even if prompted before closing.\n\nInstall missing fonts and re-open workspace "
     u"without saving, or your font choices will be lost. Missing fonts:\n\n%1",
     nullptr},

    // Fade cue. Alternate of 137: a 2D fade without its path.
    {Kind::FadeCue, 137, Case::Plain, u"No parameters set to fade.", u"Set this cue to adjust at least one parameter.", nullptr},
    {Kind::FadeCue, 137, Case::Alternate, u"No parameters set to fade.", u"Set a 2D path for this cue.", nullptr},
    {Kind::FadeCue, 138, Case::Plain, u"Missing cue audio effect.",
     u"Either install the missing audio effect and restart Tovra, or remove the missing effect from the Audio Effects tab of the "
     u"inspector of the target cue.",
     nullptr},

    // Light cue. 147: Plain a broken definition, Alternate one command error, Plural more.
    {Kind::LightCue, 146, Case::Plain, u"Not ready to compile.", u"This is an internal error in Tovra. Please contact {support}", workspace},
    {Kind::LightCue, 147, Case::Plain, u"Broken light definition.", u"This cue uses a light instrument whose definition is broken.",
     workspace},
    {Kind::LightCue, 147, Case::Alternate, u"Invalid light command.", u"%1", nullptr},
    {Kind::LightCue, 147, Case::Plural, u"Invalid light commands.", u"%1", nullptr},
    {Kind::LightCue, 148, Case::Plain, u"No light commands.", u"Add at least one command to this cue.", warned},
    {Kind::LightCue, 149, Case::Plain, u"Unknown error in light commands.", u"Please contact {support}", nullptr},
    {Kind::LightCue, 150, Case::Plain, u"No instrument in this cue is patched.",
     u"Add at least one command for an instrument that is patched, or fix the light patch in Workspace Settings → Light.", nullptr},
    {Kind::LightCue, 151, Case::Plain, u"Network issue.", u"Address the issue with the selected network interface: %1.", nullptr},
    {Kind::LightCue, 152, Case::Plain, u"Missing USB DMX device.", u"Reconnect the following USB DMX Device: %1.", nullptr},

    // Network cue.
    {Kind::NetworkCue, 154, Case::Plain, u"No network patch.", u"Select a valid network patch in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 155, Case::Plain, u"Incomplete network patch.",
     u"Select a valid patch in the Settings tab of the inspector, fix the selected patch in Workspace Settings → Network, or use "
     u"Audition to play this cue.",
     nullptr},
    {Kind::NetworkCue, 156, Case::Plain, u"%1", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 157, Case::Plain, u"No message type specified for Network patch.",
     u"Fix the selected patch in Workspace Settings → Network.", nullptr},
    {Kind::NetworkCue, 158, Case::Plain, u"No OSC message.", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 159, Case::Plain, u"Invalid OSC message.", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 160, Case::Plain, u"No string specified.", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 161, Case::Plain, u"No string specified.", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 162, Case::Plain, u"Invalid hex codes.", u"Edit the message in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 163, Case::Plain, u"Missing image file.",
     u"Drop a valid image on the 2D fade view in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 164, Case::Plain, u"Incomplete 2D fade path.",
     u"Add a path with 2 or more points to the 2D fade view in the Settings tab of the inspector.", nullptr},
    {Kind::NetworkCue, 165, Case::Plain, u"External network output disabled.",
     u"Messages to external network destinations will not be sent while Override Controls 'External output' is OFF.", nullptr},
    {Kind::NetworkCue, 166, Case::Plain, u"Local network output disabled.",
     u"Messages to local network destinations will not be sent while Override Controls 'Local output' is OFF.", nullptr},

    // Target-changing and script cues. Scripts here are JavaScript.
    {Kind::TargetCue, 171, Case::Plain, u"Missing new target.",
     u"Enter the cue number of the new target in the Cue Number tab of the inspector.", nullptr},
    {Kind::TargetCue, 172, Case::Plain, u"Invalid new target.",
     u"Enter the cue number of the new target in the Cue Number tab of the inspector.", nullptr},
    {Kind::ScriptCue, 173, Case::Plain, u"Missing script.", u"This cue will run, but will not do anything.", warned},
    {Kind::ScriptCue, 174, Case::Plain, u"JavaScript error.", u"%1", nullptr},
    {Kind::ScriptCue, 175, Case::Plain, u"JavaScript not compiled.",
     u"The JavaScript needs to be successfully compiled before it can run.", nullptr},

    // The workspace window's shared parents.
    {Kind::WorkspaceWindow, 9, Case::Plain, u"File target(s) missing or broken.",
     u"Either assign new file targets manually, or use the file target search tool to quickly repair multiple cues.", nullptr},
    {Kind::WorkspaceWindow, 10, Case::Plain, u"Fonts used in Text cues missing.",
     u"To preserve formatting, DO NOT SAVE WORKSPACE even if prompted before closing.\n\nInstall missing fonts and re-open workspace "
     u"without saving, or your font choices will be lost. Missing fonts:\n\n%1",
     nullptr},

    // Settings panes and the server. Alternate of 12 and 13: the cue field is empty.
    {Kind::GeneralSettings, 11, Case::Plain, u"Autosave folder is too full.",
     u"The autosave folder for this workspace contains %1 of autosaves and snapshots, which is above the threshold of %2 set in "
     u"Workspace Settings.",
     warned},
    {Kind::GeneralSettings, 12, Case::Plain, u"Workspace Open Cue Missing",
     u"You have chosen a cue (%1) to run each time you open this workspace but this cue does not exist.", warned},
    {Kind::GeneralSettings, 12, Case::Alternate, u"Workspace Open Cue Missing",
     u"You have chosen to run a cue each time you open this workspace but the cue field is empty.", warned},
    {Kind::GeneralSettings, 13, Case::Plain, u"Workspace Close Cue Missing",
     u"You have chosen a cue (%1) to run each time you close this workspace but this cue does not exist.", warned},
    {Kind::GeneralSettings, 13, Case::Alternate, u"Workspace Close Cue Missing",
     u"You have chosen to run a cue each time you close this workspace but the cue field is empty.", warned},
    {Kind::AuditionSettings, 14, Case::Plain, u"No audition audio output patch.",
     u"Select a valid audition audio output patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 15, Case::Plain, u"Issue with audition audio output patch.",
     u"Select a valid audition audio output patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 16, Case::Plain, u"No audition video output stage.",
     u"Select a valid audition video output stage in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 17, Case::Plain, u"Incomplete audition video output stage.",
     u"Select a valid audition video output stage in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 18, Case::Plain, u"No audition MIDI patch.", u"Select a valid audition MIDI patch in Workspace Settings → Audition.",
     warned},
    {Kind::AuditionSettings, 19, Case::Plain, u"Issue with audition MIDI patch.",
     u"Select a valid audition MIDI patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 20, Case::Plain, u"No audition timecode (MTC) MIDI patch.",
     u"Select a valid audition timecode (MTC) MIDI patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 21, Case::Plain, u"Issue with audition timecode (MTC) MIDI patch.",
     u"Select a valid audition timecode (MTC) MIDI patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 22, Case::Plain, u"No audition timecode (LTC) audio output patch.",
     u"Select a valid audition timecode (LTC) audio output patch in Workspace Settings → Audition.", warned},
    {Kind::AuditionSettings, 23, Case::Plain, u"Issue with audition timecode (LTC) audio output patch.",
     u"Select a valid audition timecode (LTC) audio output patch in Workspace Settings → Audition.", warned},
    {Kind::AudioCueSettings, 24, Case::Plain, u"Audio output patch missing.",
     u"Select a valid audio output patch in the I/O tab of the inspector.", workspace},
    // Without texts of its own this one would read "Unhandled warning.": it says what
    // its sibling of the outputs says.
    {Kind::MicCueSettings, 25, Case::Plain, u"Audio input patch missing.", u"Select a valid audio input patch in the I/O tab of the inspector.",
     workspace},
    {Kind::VideoCueSettings, 33, Case::Plain, u"Video output stage missing.",
     u"Select a valid video output stage in the I/O tab of the inspector.", workspace},
    {Kind::CameraCueSettings, 42, Case::Plain, u"Video input patch missing.", u"Select a valid input patch in the I/O tab of the inspector.",
     workspace},
    {Kind::NetworkCueSettings, 55, Case::Plain, u"Network patch missing.", u"Select a valid network patch in the I/O tab of the inspector.",
     workspace},
    {Kind::MidiCueSettings, 61, Case::Plain, u"MIDI patch missing.", u"Select a valid MIDI patch in the I/O tab of the inspector.", workspace},
    {Kind::LightPatchEditor, 46, Case::Plain, u"Issue with Light settings", u"", workspace},
    {Kind::LightPatchEditor, 47, Case::Plain, u"Light Instrument %1 Patch Conflict", u"%1", nullptr},
    {Kind::LightPatchEditor, 48, Case::Plain, u"Light Instrument %1 Unpatched", u"%1", nullptr},
    {Kind::LightLibrary, 49, Case::Plain, u"Light Definition Broken", u"This light definition is broken.", nullptr},
    {Kind::OSCAccessSettings, 51, Case::Plain, u"Network Port Conflict",
     u"OSC Listening Port %1 is used by NDI video output. Enter a different port number to avoid a conflict.", workspace},
    {Kind::OSCAccessSettings, 52, Case::Plain, u"Network Port Conflict",
     u"Plain Text Listening Port %1 is used by NDI video output. Enter a different port number to avoid a conflict.", workspace},
    {Kind::OSCAccessSettings, 53, Case::Plain, u"Network Port In Use",
     u"Unable to connect to OSC Listening Port %1. Enter a different port number to avoid a conflict.", workspace},
    {Kind::OSCAccessSettings, 54, Case::Plain, u"Network Port In Use",
     u"Unable to connect to Plain Text Listening Port %1. Enter a different port number to avoid a conflict.", workspace},
    {Kind::EventsSettings, 65, Case::Plain, u"No MSC broadcast MIDI output patch.",
     u"Select a valid MIDI patch in Workspace Settings → MIDI → MSC Broadcast.", broken},
    {Kind::EventsSettings, 66, Case::Plain, u"MSC broadcast destination Device ID conflict.",
     u"Messages cannot be sent on an internal MIDI bus to the same Device ID that Tovra uses to receive MSC control messages. Enter "
     u"a different Device ID in Workspace Settings → MIDI → MSC Broadcast.",
     broken},
    {Kind::EventsSettings, 67, Case::Plain, u"No output patch.", u"Select a valid MIDI patch in Workspace Settings → MIDI → MSC Broadcast.",
     broken},
    {Kind::RemoteControlServer, 45, Case::Plain, u"NDI Library failed to load.", u"Please contact support for help.", workspace},

    // Patches and stages.
    {Kind::AudioOutputPatch, 26, Case::Plain, u"No audio output device selected.",
     u"Assign an audio device to this audio output patch in Workspace Settings → Audio → Outputs.", workspace},
    {Kind::AudioOutputPatch, 27, Case::Plain, u"Audio output device missing.",
     u"Reconnect, turn on, or otherwise troubleshoot the audio device assigned to this audio output patch.", disconnected},
    {Kind::AudioOutputPatch, 28, Case::Plain, u"Audio device has no outputs.",
     u"Assign an audio device with at least one output channel to this audio output patch.", workspace},
    {Kind::AudioOutputPatch, 30, Case::Plain, u"Audio output patch has mutes enabled.", u"One or more outputs of this patch are muted.",
     warned},
    {Kind::AudioOutputPatch, 31, Case::Plain, u"Audio output patch has solos enabled.", u"One or more outputs of this patch are soloed.",
     warned},
    {Kind::AudioInputPatch, 26, Case::Plain, u"No audio input device selected.",
     u"Assign an audio device to this audio input patch in Workspace Settings → Audio → Inputs.", workspace},
    {Kind::AudioInputPatch, 27, Case::Plain, u"Audio input device missing.",
     u"Reconnect, turn on, or otherwise troubleshoot the audio device assigned to this audio input patch.", disconnected},
    {Kind::AudioInputPatch, 29, Case::Plain, u"Audio device has no inputs.",
     u"Assign an audio device with at least one input channel to this audio input patch.", workspace},
    {Kind::CameraPatch, 43, Case::Plain, u"No input device selected.",
     u"Assign an input device to this video input patch in Workspace Settings → Video → Inputs.", workspace},
    {Kind::CameraPatch, 44, Case::Plain, u"Input device missing.",
     u"Reconnect, turn on, or otherwise troubleshoot the input device assigned to this video input patch.", disconnected},
    {Kind::MidiPatch, 62, Case::Plain, u"No MIDI device selected.", u"Assign a MIDI device to this patch in Workspace Settings → MIDI.",
     workspace},
    {Kind::MidiPatch, 63, Case::Plain, u"MIDI device missing.", u"The assigned MIDI device is disconnected or turned off.", disconnected},
    {Kind::MidiPatch, 64, Case::Plain, u"No MIDI device connected.",
     u"Select a valid patch in the Settings tab of the inspector, assign a MIDI device to the selected patch in Workspace Settings → "
     u"MIDI, or use Audition to play this cue.",
     disconnected},
    {Kind::NetworkPatch, 56, Case::Plain, u"Missing device description.",
     u"Either install the missing device description or select a different device type in Workspace Settings → Network.", disconnected},
    {Kind::NetworkPatch, 57, Case::Plain, u"Missing valid network destination.", u"Fix the selected patch in Workspace Settings → Network.",
     workspace},
    {Kind::NetworkPatch, 58, Case::Plain, u"Invalid network destination.", u"Fix the selected patch in Workspace Settings → Network.", warned},
    {Kind::NetworkPatch, 59, Case::Plain, u"Missing network in device description.",
     u"Either fix the device description, use a different device description, or select either TCP or UDP in Workspace Settings → "
     u"Network.",
     warned},
    {Kind::NetworkPatch, 60, Case::Plain, u"Issue with network interface",
     u"Either address the issue with the selected network interface (%1) or select a different network interface in Workspace "
     u"Settings → Network.",
     warned},
    {Kind::VideoStage, 34, Case::Plain, u"No output regions.", u"Add a region to this video stage in Workspace Settings → Video → Video Outputs.",
     workspace},
    {Kind::VideoStage, 35, Case::Plain, u"Video stage has no output.", u"Assign an output route to this video stage.", workspace},
    {Kind::VideoStage, 36, Case::Plain, u"Video route is missing destination.",
     u"Reconnect, turn on, or otherwise troubleshoot the video device assigned to this output route.", disconnected},
    {Kind::VideoStage, 37, Case::Plain, u"NDI route has no clients.", u"The NDI server for this output route currently has no clients.",
     warned},
    {Kind::VideoStage, 38, Case::Plain, u"Syphon route has no clients.", u"The Syphon server for this output route currently has no clients.",
     warned},
    {Kind::VideoStage, 39, Case::Plain, u"Blackmagic output device has an invalid configuration.",
     u"The Blackmagic output device's configuration is not supported by this particular device. This may be due to choosing a high "
     u"frame rate together with BGRA output pixel format, or by choosing keying together with Y'CbCr output pixel format. Change "
     u"either the mode, keying, or pixel format used by this device.",
     workspace},
    {Kind::VideoStage, 40, Case::Plain, u"Mask image not found.", u"Could not locate the specified mask image.", warned},
    {Kind::VideoStage, 41, Case::Plain, u"Mask image is too large.", u"Mask images can be a maximum of 16384 pixels tall or wide.", warned},
};

// Matches all three parts of the key exactly and leaves falling back to lookUp. The scan runs from
// the top, so rows may stand in any order, but of two rows with the same key the lower one would
// never be used. The pointer leads into the static table and stays valid as long as the program
// runs.
const Entry* find(Kind kind, unsigned code, Case which)
{
    for (const Entry& entry : table) {
        if (entry.kind == kind && entry.code == code && entry.which == which) {
            return &entry;
        }
    }
    // Null is no error here: it sends lookUp on to the next kind or to the plain case.
    return nullptr;
}

// The kind whose texts a kind falls back on: a cart and a list are groups, every cue type
// is a cue; the other sources have only their own.
std::optional<Kind> fallbackKind(Kind kind)
{
    // The steps form a chain with an end: Cart gives GroupCue, GroupCue gives Cue, and Cue gives
    // nothing. lookUp walks it until nothing is left, so a kind that led back to itself would keep
    // it looping on a code without a text.
    switch (kind) {
    case Kind::Cart:
    case Kind::CueList:
        // A cart or list uses group wording where it has none of its own. Code 96 on a cue list
        // reads "Missing MTC source." from the group's row, while code 99 is found in the list's
        // own row before the group is asked.
        return Kind::GroupCue;
    case Kind::AudioCue:
    case Kind::MicCue:
    case Kind::VideoCue:
    case Kind::CameraCue:
    case Kind::MidiCue:
    case Kind::MidiFileCue:
    case Kind::TimecodeCue:
    case Kind::GroupCue:
    case Kind::TextCue:
    case Kind::FadeCue:
    case Kind::LightCue:
    case Kind::NetworkCue:
    case Kind::TargetCue:
    case Kind::ScriptCue:
        // A new cue type needs a case here too. Left to the default, it would lose the shared
        // texts, such as the one for a missing target, and isCueKind would no longer count it as a
        // cue, which changes its remedy title.
        return Kind::Cue;
    default:
        // Cue ends here as the most general of its kinds, together with the settings panes, the
        // patches and the workspace window.
        return std::nullopt;
    }
}

// The three tests cover the three depths of the chain: Cue itself, the types that fall back on it
// directly, and Cart and CueList, whose first step is GroupCue. A kind placed one step further
// down would be missed. An empty optional compares unequal to a kind, so patches and settings give
// false.
bool isCueKind(Kind kind) { return kind == Kind::Cue || fallbackKind(kind) == Kind::Cue || fallbackKind(kind) == Kind::GroupCue; }

const Entry* lookUp(Kind kind, unsigned code, Case which)
{
    // The kind's own text for the case, then its fallbacks'; the plain text of the code
    // only when no kind has one for the case.
    for (const Case attempt : {which, Case::Plain}) {
        // Walks from the special kind to the general one, so a kind's own wording wins: for code
        // 78 an audio cue reads "Missing audio file." and not the "File target cannot be found."
        // of other cues. The whole chain is tried for the case asked for before the plain case
        // begins, so an audition row under Cue comes before a plain row of the cue type itself.
        for (std::optional<Kind> k = kind; k; k = fallbackKind(*k)) {
            // A network cue with code 154 in the Audition case needs both rounds. The first finds
            // nothing under NetworkCue or Cue; the second asks for Plain and finds "No network
            // patch." under NetworkCue.
            if (const Entry* entry = find(*k, code, attempt)) {
                return entry;
            }
        }
        // When Plain was asked for in the first place, a second round would only repeat the first.
        if (which == Case::Plain) {
            break;
        }
    }
    // Reached when neither the kind nor its fallbacks know the code, for example code 120 on an
    // audio cue: AudioCue has no row for it and neither has Cue.
    return nullptr;
}

QString textOf(const char16_t* text)
{
    // A row without a detail gives an empty string, which fillIn takes as a sign to leave the
    // field alone.
    if (text == nullptr) {
        return QString();
    }
    // The literals are UTF-16 and end in a zero, so no length has to be passed, and signs outside
    // ASCII, such as the arrows in the settings paths, come through unchanged.
    QString result = QString::fromUtf16(text);
    const QString support = QStringLiteral("{support}");
    // Looking for the marker first means that the settings are opened only for texts that name the
    // address, such as the detail of code 69.
    if (result.contains(support)) {
        // The address is read at each use, so a changed setting shows in the next text that is
        // fetched. A text already written to a warning keeps the address it was made with.
        result.replace(support, TovraWarningTexts::supportAddress());
    }
    return result;
}

}  // namespace

QString TovraWarningTexts::supportAddress()
{
    // A QSettings made without arguments goes by the organisation and application names set on
    // QCoreApplication, so these have to be in place before a text with the marker is fetched. The
    // built-in address is used only when the key is missing; a stored value is taken as it is.
    return QSettings().value(QStringLiteral("SupportEmailAddress"), QStringLiteral("support@tovra.app")).toString();
}

std::optional<TovraWarningText> TovraWarningTexts::text(TovraWarningSourceKind kind, unsigned code, TovraWarningCase which)
{
    // The row may belong to a more general kind or to the plain case. The result does not tell the
    // caller which one it was.
    const Entry* entry = lookUp(kind, code, which);
    if (entry == nullptr) {
        // No value means that no row fits at all, which differs from a row whose detail or icon is
        // empty. fillIn passes the difference on as false and true.
        return std::nullopt;
    }
    // The icon name is empty when the row has none, which means that the warning should keep the
    // icon it has. Markers are still in the texts at this point: the detail for code 151 ends in
    // "the selected network interface: %1."
    return TovraWarningText{textOf(entry->title), textOf(entry->detail), entry->icon ? QString::fromLatin1(entry->icon) : QString()};
}

TovraWarningCase TovraWarningTexts::caseFor(TovraWarningSourceKind kind, const TovraWarning& warning)
{
    const unsigned code = warning.code();
    // Tested first and for every code, because the category alone says that the audition settings
    // are at fault. The code need not have an audition wording; for one without, the lookup ends
    // at the plain text.
    if (warning.category() == 2) {
        return Case::Audition;
    }
    // A video cue reports its output warnings in category 4 for the audition behaviour
    // that only warns.
    if (kind == Kind::VideoCue && warning.category() == 4 && (code == 90 || code == 91)) {
        return Case::Audition;
    }
    // A warned 87 gets its meaning from its parent, so the parent has to be set before the texts
    // are filled in. Setting it afterwards does not change a title that has already been written.
    if (code == 87 && warning.category() == 4) {
        const TovraWarningPtr parent = warning.parentWarning();
        // Codes 30 and 31 are the output patch's own warnings about mutes and solos. With no
        // parent, or one with another code, the result is Plain, which fillIn turns down for this
        // code and category.
        if (parent && parent->code() == 30) {
            return Case::Mutes;
        }
        if (parent && parent->code() == 31) {
            return Case::Solos;
        }
    }
    // Alternate and Plural are never chosen here, because what sets them apart, such as an
    // unreadable file or several missing fonts, does not show in the kind, code, category or
    // parent. A caller that knows of it has to pass the case to fillIn.
    return Case::Plain;
}

bool TovraWarningTexts::fillIn(TovraWarning& warning, TovraWarningSourceKind kind, std::optional<TovraWarningCase> which)
{
    // A case named by the caller wins over the derived one. caseFor runs either way, since the
    // argument of value_or is worked out first, but it only reads the warning.
    const TovraWarningCase chosen = which.value_or(caseFor(kind, warning));
    // A warned 87 is a patch's mutes or solos; under any other parent it has neither
    // texts nor a help page.
    if (warning.code() == 87 && warning.category() == 4 && chosen == Case::Plain) {
        return false;
    }
    const std::optional<TovraWarningText> found = text(kind, warning.code(), chosen);
    // Nothing has been written to the warning up to here. If the source that called this adds no
    // texts of its own, fillInDetails goes on to put in "Unhandled warning." and the code.
    if (!found) {
        return false;
    }
    // An empty part of the row leaves the field alone, so a row adds to the warning and does not
    // clear anything. A flagged cue gets a title and an icon and keeps the detail it had. Only
    // setters are used on the texts, because reading an empty one through its accessor would start
    // the filling in again while it is still running.
    if (!found->title.isEmpty()) {
        warning.setSimpleDescription(found->title);
    }
    if (!found->detail.isEmpty()) {
        warning.setDetailDescription(found->detail);
    }
    // Replaces the icon of the category, which fillInDetails sets before it calls the source. A
    // missing output device (27) therefore ends up as status-disconnected whatever its category.
    if (!found->iconName.isEmpty()) {
        warning.setIconName(found->iconName);
    }
    // True means that a row was found, even one that has only a title. It does not mean that all
    // three fields were set.
    return true;
}

QString TovraWarningTexts::remedyTitle(TovraWarningSourceKind kind, const TovraWarning& warning, int children, const QString& settingsName)
{
    const unsigned code = warning.code();
    // One warning of a settings pane can stand for several cues, its children. Three children give
    // the plural, one or none the singular. Only the codes for missing patches and stages further
    // down use this; a cue's own warning concerns one cue and has the singular written out.
    const QString inspect = children > 1 ? QStringLiteral("Inspect Cues Ctrl+I") : QStringLiteral("Inspect Cue Ctrl+I");
    // The workspace window is named separately because isCueKind does not count it, although its
    // warnings are about cues. Each path through this block returns, so the switch below is left
    // with settings, patches and other sources that are not cues.
    if (isCueKind(kind) || kind == Kind::WorkspaceWindow) {
        // The privacy settings these would open have no counterpart here: the detail says
        // what to do instead, and there is no button.
        if ((kind == Kind::MicCue && code == 109) || (kind == Kind::CameraCue && code == 130)) {
            return QString();
        }
        // Comes before the tests of single codes, because an audition problem is put right in the
        // settings whatever its code is. The caller may name the pane; without a name it is
        // Audition.
        if (warning.category() == 2) {
            return QStringLiteral("Open %1 Settings").arg(settingsName.isEmpty() ? QStringLiteral("Audition") : settingsName);
        }
        // Code 9 is the workspace window's warning about file targets as a whole, 78 and 79 are
        // those of single cues. Code 77 is not among them: no file was chosen there, so there is
        // nothing to search for and the button leads to the inspector.
        if (code == 9 || code == 78 || code == 79) {
            return QStringLiteral("Open File Target Search Tool");
        }
        // In the table only the workspace window has a row for this code. A single text cue
        // reports its missing fonts with code 136, which leads to the inspector instead.
        if (code == 10) {
            return QStringLiteral("Copy List of Missing Fonts");
        }
        // What remains is put right in the cue itself, for example a missing target (75) or a
        // script error (174).
        return QStringLiteral("Inspect Cue Ctrl+I");
    }
    switch (kind) {
    case Kind::AudioCueSettings:
    case Kind::MicCueSettings:
    case Kind::VideoCueSettings:
    case Kind::CameraCueSettings:
    case Kind::NetworkCueSettings:
    case Kind::MidiCueSettings:
        // With these codes a cue points to a patch or stage that is missing, so the button leads
        // to the cues and not to the pane. The codes are not checked against the kind: each of the
        // six kinds accepts all six, though the table pairs them, such as 24 with
        // AudioCueSettings.
        if (code == 24 || code == 25 || code == 33 || code == 42 || code == 55 || code == 61) {
            return inspect;
        }
        // There is no fallback name here, so the caller has to pass settingsName for these kinds:
        // "Audio" gives "Open Audio Settings".
        return QStringLiteral("Open %1 Settings").arg(settingsName);
    // The title is fixed and settingsName is ignored, as it is for the patches, the stage, the
    // light kinds and the server below.
    case Kind::EventsSettings: return QStringLiteral("Open MSC Broadcast Settings");
    case Kind::AudioOutputPatch:
        // Mutes and solos lead to the routing of the patch. The other codes, such as no device
        // selected (26) or a missing device (27), lead to the audio settings, where a device is
        // assigned.
        return code == 30 || code == 31 ? QStringLiteral("Open Audio Patch Routing") : QStringLiteral("Open Audio Settings");
    case Kind::AudioInputPatch: return QStringLiteral("Open Audio Settings");
    case Kind::CameraPatch: return QStringLiteral("Open Video Settings → Inputs");
    case Kind::MidiPatch: return QStringLiteral("Open MIDI Settings");
    case Kind::NetworkPatch: return QStringLiteral("Open Network Settings");
    case Kind::VideoStage: return QStringLiteral("Open Video Settings");
    case Kind::LightPatchEditor: return QStringLiteral("Open Light Patch");
    case Kind::LightLibrary: return QStringLiteral("Open Light Definitions");
    // The table has one code for this kind, 45, a library that failed to load. No setting would
    // help with that, so the button points to support, as the detail text does.
    case Kind::RemoteControlServer: return QStringLiteral("Contact Support");
    case Kind::AuditionSettings:
        // Uses the same fallback name as a cue's warning in category 2, so both buttons read alike
        // when the caller passes no name.
        return QStringLiteral("Open %1 Settings").arg(settingsName.isEmpty() ? QStringLiteral("Audition") : settingsName);
    // Covers the kinds without a case above, GeneralSettings and OSCAccessSettings among them.
    // They too depend on the caller passing settingsName.
    default: return QStringLiteral("Open %1 Settings").arg(settingsName);
    }
}

QString TovraWarningTexts::secondRemedyTitle(TovraWarningSourceKind kind, const TovraWarning& warning)
{
    // An NDI output without audio channels can be dealt with in two places, and the detail text
    // names both: choose another patch for the cue, or change the NDI output. remedyTitle offers
    // the way to the cue, so this adds the other one.
    if ((isCueKind(kind) || kind == Kind::WorkspaceWindow) && warning.code() == 108) {
        return QStringLiteral("Open Video Settings");
    }
    // Every other code ends here, including those for microphone and camera access, which have no
    // first button either.
    return QString();
}
