#pragma once

#include <QString>

// Writes the example workspace kept with the sources: one cue list of memo and wait cues
// that runs from one GO to its end in a few seconds. False with the reason on failure.
bool writeExampleWorkspace(const QString& path, QString* error);
