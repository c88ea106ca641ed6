#pragma once

#include "cues/ScriptCue.h"

#include <QString>

#include <optional>

// What a script cue's separate process and the application that started it agree on.
//
// The process is this same program, started as
//   tovra --script-host --port P --workspace ID [--cue ID] [--time-limit MS]
// with its standard input holding a one-time secret on the first line and the script
// after it: neither ever shows in a process list, and the script has no size limit. It
// reaches the workspace only through the remote-control server on 127.0.0.1, connected
// with the secret. It reports an error as one line of its standard error,
//   <start>:<end>: execution error: <message> (<number>)
// where start and end are character offsets into the script (equal when the error has
// no place in it), and exits with one of the statuses below.
namespace ScriptHostProtocol {

inline constexpr int exitSuccess = 0;
inline constexpr int exitScriptError = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitUnreachable = 3;

// The error number a script gets back when it is cancelled; no error at all.
inline constexpr int userCancelled = -128;

QString errorLine(const ScriptCueError& error);

// One line of the process's error output. None for a line that is not an error report;
// an error with number 0 for a cancelled script (which clears the error).
std::optional<ScriptCueError> parseErrorLine(const QString& line);

}  // namespace ScriptHostProtocol
