#pragma once

#include <QString>

// Writes the example workspace kept with the sources: one cue list of memo, wait and
// audio cues that runs from one GO to its end in a few seconds, and beside it, in
// "media", the sounds its audio cues play (a bell and a loop, made here, so the example
// needs no recorded media). False with the reason on failure.
bool writeExampleWorkspace(const QString& path, QString* error);
