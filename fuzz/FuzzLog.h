#pragma once
// Logging as a fuzz target wants it: nothing on stderr, and an in-memory record store that
// every input leaves as it found it. libFuzzer counts an input's allocations and frees;
// when an input ends with more allocated than freed it runs the input again and scans the
// whole heap for a leak. A record an input logs keeps its text until a later record takes
// its place, and that frees a text only if the old record had one of its own (a literal
// message has none), so a target that logs on most inputs would spend most of its time
// scanning. The store grows to its full room once here; each input empties it when it ends
// (FuzzLogInput), freeing the texts it logged.
#include "log/TLog.h"

#include <cstdint>

inline void quietFuzzLog()
{
    static const bool done = [] {
        TLog::setStderrEnabled(false);
        for (int i = 0; i < TLog::recordCapacity; ++i) {
            TLog::debug(QStringLiteral("fuzzing %1").arg(i));
        }
        TLog::discardRecordsForTesting();
        return true;
    }();
    (void)done;
}

// Held for the run of one input, from before anything that input makes.
class FuzzLogInput {
public:
    FuzzLogInput() = default;
    ~FuzzLogInput() { TLog::discardRecordsForTesting(); }
    FuzzLogInput(const FuzzLogInput&) = delete;
    FuzzLogInput& operator=(const FuzzLogInput&) = delete;
};
