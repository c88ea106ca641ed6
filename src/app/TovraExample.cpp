#include "app/TovraExample.h"

#include "app/Workspace.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "remote/OSCAccessSettings.h"

#include <optional>

namespace {
struct ExampleCue {
    const char* number;
    const char* name;
    // Wait cues only; 0 makes a memo cue.
    double duration;
    // 0 none, 1 auto-continue, 2 auto-follow.
    int continueMode;
};

// A short preshow: the memo cues stand for calls, the waits for the time between them.
constexpr ExampleCue exampleCues[] = {
    {"1", "House lights to half", 0.0, 1},
    {"2", "Hold for the house", 1.5, 2},
    {"3", "House out", 0.0, 1},
    {"4", "Blackout", 1.0, 2},
    {"5", "Curtain up", 0.0, 0},
};
}  // namespace

bool writeExampleWorkspace(const QString& path, QString* error)
{
    Workspace workspace;
    workspace.setWorkspaceName(QStringLiteral("Example"));
    const auto list = workspace.cueLists().first();
    CuePtr first;
    for (const ExampleCue& entry : exampleCues) {
        CuePtr cue;
        if (entry.duration > 0.0) {
            auto wait = Cue::create<WaitCue>();
            wait->setDuration(entry.duration);
            cue = wait;
        } else {
            cue = Cue::create<MemoCue>();
        }
        cue->setNumber(QString::fromLatin1(entry.number));
        cue->setName(QString::fromLatin1(entry.name));
        list->addCue(cue);
        // Set once the cue is in the list: the list's mode decides what it may hold.
        cue->setContinueMode(entry.continueMode);
        workspace.claimCue(cue);
        if (!first) {
            first = cue;
        }
    }
    list->setPlaybackPosition(first);
    // Clients without a passcode (`oscsend` on the machine, a lighting desk) may view and
    // run the example; editing it still needs the workspace's own passcode.
    OSCAccessSettings& access = workspace.oscAccess();
    if (const std::optional<qsizetype> noPasscode = access.indexOfPasscode(QString(QLatin1String("")))) {
        access.setCanViewForEntryAt(*noPasscode, true);
        access.setCanControlForEntryAt(*noPasscode, true);
    }
    QVariantMap settings = workspace.settings().state();
    settings.insert(OSCAccessSettings::keyForState(), access.state());
    workspace.settings().setState(settings);
    OrvError failure;
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), &failure)) {
        if (error) {
            *error = failure.description();
        }
        return false;
    }
    return true;
}
