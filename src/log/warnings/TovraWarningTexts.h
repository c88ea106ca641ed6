#pragma once

#include <QString>

#include <optional>

class TovraWarning;

// The kinds of object that raise warnings, as their texts and remedies tell them apart.
// A cue type falls back to the texts of any cue (`Cue`) for codes it does not fill.
enum class TovraWarningSourceKind {
    Cue,
    AudioCue,
    MicCue,
    VideoCue,
    CameraCue,
    MidiCue,
    MidiFileCue,
    TimecodeCue,
    GroupCue,
    Cart,
    CueList,
    TextCue,
    FadeCue,
    LightCue,
    NetworkCue,
    TargetCue,
    ScriptCue,
    WorkspaceWindow,
    GeneralSettings,
    AuditionSettings,
    AudioCueSettings,
    MicCueSettings,
    VideoCueSettings,
    CameraCueSettings,
    NetworkCueSettings,
    MidiCueSettings,
    LightPatchEditor,
    LightLibrary,
    OSCAccessSettings,
    EventsSettings,
    RemoteControlServer,
    AudioOutputPatch,
    AudioInputPatch,
    CameraPatch,
    MidiPatch,
    NetworkPatch,
    VideoStage,
};

// Which of a code's texts: the plain one, the one of the audition settings (category 2),
// the audio patch's mutes or solos behind code 87, or the code's other wording (the
// second reason of a code, several fonts or commands instead of one).
enum class TovraWarningCase { Plain, Audition, Mutes, Solos, Alternate, Plural };

// A title, a detail and an icon name; an empty one is left as the warning has it. Texts
// with "%1", "%2" take the values their occasion names (a cue number, a size, a count).
struct TovraWarningText {
    QString title;
    QString detail;
    QString iconName;
};

// The texts and remedies of every source's warnings, as tables. Texts that name the other
// platform's settings windows say in words what to do on a Linux desktop.
class TovraWarningTexts {
public:
    static std::optional<TovraWarningText> text(TovraWarningSourceKind kind, unsigned code,
                                                TovraWarningCase which = TovraWarningCase::Plain);
    // The case a warning's category and parent call for: Audition in category 2 (and for
    // a video cue's output warnings in category 4), Mutes or Solos for code 87 in
    // category 4 under a parent of code 30 or 31.
    static TovraWarningCase caseFor(TovraWarningSourceKind kind, const TovraWarning& warning);
    // Sets the title, detail and icon the table has for the warning; false when it has
    // none. Texts with values are left to the caller to fill after this.
    static bool fillIn(TovraWarning& warning, TovraWarningSourceKind kind, std::optional<TovraWarningCase> which = std::nullopt);

    // The title of the button that runs the first remedy; empty when there is none.
    // `children` counts the warnings whose parent this one is (the missing-patch parents
    // inspect one cue or several).
    static QString remedyTitle(TovraWarningSourceKind kind, const TovraWarning& warning, int children = 0,
                               const QString& settingsName = QString());
    // The second remedy, only the workspace window's "Open Video Settings" for code 108.
    static QString secondRemedyTitle(TovraWarningSourceKind kind, const TovraWarning& warning);

    // Where the texts of internal errors send the operator: the setting
    // "SupportEmailAddress", "support@tovra.app" unless set.
    static QString supportAddress();
};
