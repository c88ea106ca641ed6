#pragma once
// Logging as a fuzz target wants it: nothing on stderr, and the in-memory record store
// already full. Until it is full each logged refusal keeps its record, libFuzzer sees more
// allocations than frees and scans the whole heap for a leak after the input, which slows
// a target that logs on most inputs to a few dozen inputs a second.
#include "log/TLog.h"

inline void quietFuzzLog()
{
    static const bool done = [] {
        TLog::setStderrEnabled(false);
        for (int i = 0; i < TLog::recordCapacity; ++i) {
            // A text of its own, so that the record pushed out later frees as much as it took.
            TLog::debug(QStringLiteral("fuzzing %1").arg(i));
        }
        return true;
    }();
    (void)done;
}
