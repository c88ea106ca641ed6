#!/usr/bin/env bash
# Installs what the build needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build/test"
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTOVRA_SANITIZE=ON -DTOVRA_WERROR=ON -DTOVRA_BUILD_TESTS=ON -DTOVRA_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

# A short fuzzing round of every decoder of outside input, so a crash on malformed input
# fails the run; longer rounds: FUZZ_SECONDS=600 scripts/fuzz.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-15} "$top/scripts/fuzz.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
