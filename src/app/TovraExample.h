#pragma once

#include <QString>

// Writes the example workspace kept with the sources: one cue list of memo, wait and
// audio cues that runs from one GO to its end in a few seconds, and beside it, in
// "media", the sounds its audio cues play (a bell and a loop, made here, so the example
// needs no recorded media). False with the reason on failure.
bool writeExampleWorkspace(const QString& path, QString* error);

class Workspace;
// Clients without a passcode (`oscsend` on the machine, a lighting desk) may view and run
// the workspace; editing it still needs the workspace's own passcode.
void letClientsWithoutPasscodeRun(Workspace& workspace);
