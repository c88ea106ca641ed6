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

# The JACK dummy server for the tests labelled "jack", under a name of this run's own, with
# real-time priority as a show's server runs (its cycles and its clients' then keep time on
# a machine busy with the other tests); stopped by its process ID when the script ends,
# also when a test fails.
jack_name="tovra-tests-$$"
# A server that died without cleaning up (a run that was killed) leaves its entry in the
# shared server registry and its semaphores; the registry has only a few server entries,
# and once they are gone no server starts. With no JACK server running at all, nothing
# uses that state: clear it.
if ! pgrep -x jackd >/dev/null 2>&1; then
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*
fi
JACK_NO_AUDIO_RESERVATION=1 jackd -R -n "$jack_name" -d dummy -r 48000 -p 256 -C 2 -P 8 >"$build/jackd.log" 2>&1 &
jack_pid=$!
stop_jack() {
  if kill -0 "$jack_pid" 2>/dev/null; then
    kill "$jack_pid"
    wait "$jack_pid" 2>/dev/null || true
  fi
}
trap stop_jack EXIT
for _ in $(seq 1 100); do
  if jack_lsp -s "$jack_name" >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
export JACK_DEFAULT_SERVER="$jack_name" TOVRA_TEST_JACK_SERVER="$jack_name" JACK_NO_AUDIO_RESERVATION=1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 -LE '^(ui|jack)$' || status=$?
# The tests on the JACK server, one at a time and on a machine the other tests no longer
# load: they check sound against the server's clock, cycle by cycle.
if [[ $status -eq 0 ]]; then
  ctest --output-on-failure --timeout 300 -L '^jack$' || status=$?
fi
if [[ $status -ne 0 ]]; then
  # What the JACK server said, in case it went down under the tests labelled "jack".
  if ! kill -0 "$jack_pid" 2>/dev/null; then echo "The JACK dummy server is gone; its log ends:"; fi
  # Whether it got real-time priority: without it a busy machine makes its cycles late.
  grep -m 3 -i -E 'real-?time' "$build/jackd.log" || true
  tail -n 40 "$build/jackd.log" || true
  exit "$status"
fi

# Tests of real windows (label "ui"): each test process starts a virtual X server of its
# own, so tests that run side by side cannot take the active window from each other.
TOVRA_TEST_OWN_DISPLAY=1 QT_QPA_PLATFORM=xcb \
  ctest --output-on-failure -j "$jobs" --timeout 300 -L '^ui$'
