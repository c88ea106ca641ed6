#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes them.
#
#   scripts/fuzz.sh                 each target in turn on its seed corpus for FUZZ_SECONDS
#                                   (20 by default); fails when a target crashes, leaks or
#                                   hangs, leaving the input in build/fuzz/artifacts/
#   scripts/fuzz.sh campaign [DIR] [DURATION]
#                                   a long campaign: every target at once, for DURATION
#                                   (seconds, or a number with s, m or h: "90m", "8h"), else
#                                   FUZZ_SECONDS, else 8 hours. A crash does not stop it: each
#                                   crashing, leaking or hanging input is kept and the
#                                   fuzzing goes on. DIR (build/fuzz/campaign when left out or empty)
#                                   keeps, per target, the grown corpus in corpus/<target>/
#                                   and the inputs that failed in crashes/<target>/; a
#                                   second campaign in the same DIR starts from that corpus.
#                                   The seed corpus in fuzz/corpus/ is read, never written.
#                                   FUZZ_WORKERS sets the processes per target (by default
#                                   the cores shared out among the targets, at least one).
#                                   Ends with the inputs run per second and the failures
#                                   kept per target; fails when any target failed.
#
# FUZZ_TARGETS (names without "fuzz_", space-separated) picks targets; FUZZ_JOBS caps the
# parallel compile jobs (all cores by default).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-short}
usage() { echo "usage: $0 [campaign [DIR] [DURATION]]" >&2; exit 2; }
# "8h", "90m", "45s" or plain seconds, as seconds.
duration_seconds() {
  case "$1" in
    *[!0-9smh]* | "" | [smh]*) return 1 ;;
    *h) [[ ${1%h} =~ ^[0-9]+$ ]] && echo $(( ${1%h} * 3600 )) ;;
    *m) [[ ${1%m} =~ ^[0-9]+$ ]] && echo $(( ${1%m} * 60 )) ;;
    *s) [[ ${1%s} =~ ^[0-9]+$ ]] && echo "${1%s}" ;;
    *) [[ $1 =~ ^[0-9]+$ ]] && echo "$1" ;;
  esac
}
case "$mode" in
  short) seconds=${FUZZ_SECONDS:-20} ;;
  campaign)
    seconds=${FUZZ_SECONDS:-28800}
    if [[ $# -ge 3 ]]; then
      seconds=$(duration_seconds "$3") || usage
    fi
    ;;
  *) usage ;;
esac
"$top/scripts/install-deps.sh"
"$top/scripts/install-deps.sh" "$top/scripts/debian-packages-fuzz.txt"
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-19 \
  -DTOVRA_FUZZ=ON -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovra_fuzzers ${FUZZ_JOBS:+-j "$FUZZ_JOBS"}

fuzzers=()
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  if [[ -n "${FUZZ_TARGETS:-}" && " $FUZZ_TARGETS " != *" ${name#fuzz_} "* ]]; then
    continue
  fi
  fuzzers+=("$fuzzer")
done
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "no fuzz target to run" >&2
  exit 1
fi

# The highest "exec/s" libFuzzer reported in a log (fork mode writes it without the
# colon): the rate once the run settled.
rate() {
  grep -oE 'exec/s:? [0-9]+' "$1" | awk '{ if ($2 > best) best = $2 } END { print best + 0 }'
}

if [[ "$mode" == short ]]; then
  mkdir -p "$build/artifacts"
  for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer")
    seeds="$top/fuzz/corpus/${name#fuzz_}"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    [[ -d "$seeds" ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    echo "Fuzzing $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=10 \
      -artifact_prefix="$build/artifacts/$name-" -print_final_stats=0 "$corpus" 2>"$build/$name.log" \
      || { tail -n 60 "$build/$name.log"; echo "$name failed"; exit 1; }
    grep -E '^#[0-9]+.*DONE' "$build/$name.log" | tail -n 1 || true
  done
  exit 0
fi

campaign=$(realpath -m "${2:-$build/campaign}")
case "$campaign/" in
  "$top/fuzz/"*) echo "the campaign folder must lie outside the seed corpus in fuzz/" >&2; exit 2 ;;
esac
workers=${FUZZ_WORKERS:-$(( $(nproc) / ${#fuzzers[@]} ))}
(( workers >= 1 )) || workers=1
mkdir -p "$campaign/logs"
echo "Campaign of ${#fuzzers[@]} targets for ${seconds}s, $workers process(es) each, in $campaign"

pids=()
stopped=0
stop() {
  stopped=1
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop INT TERM

for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  seeds="$top/fuzz/corpus/${name#fuzz_}"
  corpus="$campaign/corpus/$name"
  crashes="$campaign/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  # New inputs go into the first folder only; the seeds are read alongside it.
  inputs=("$corpus")
  [[ -d "$seeds" ]] && inputs+=("$seeds")
  # Fork mode runs the inputs in child processes and, with the ignore switches, carries
  # on past each failure after keeping its input.
  "$fuzzer" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=10 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "${inputs[@]}" \
    >"$campaign/logs/$name.log" 2>&1 &
  pids+=("$!")
done

statuses=()
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  statuses+=("$status")
done
trap - INT TERM

failed=0
kept_any=0
printf '%-22s %10s %8s %8s\n' target exec/s corpus failures
for i in "${!fuzzers[@]}"; do
  name=$(basename "${fuzzers[$i]}")
  kept=$(find "$campaign/crashes/$name" -type f | wc -l)
  grown=$(find "$campaign/corpus/$name" -type f | wc -l)
  printf '%-22s %10s %8s %8s\n' "$name" "$(rate "$campaign/logs/$name.log")" "$grown" "$kept"
  (( kept == 0 )) || { failed=1; kept_any=1; }
  # A target that could not start or run keeps no input, and would pass unseen.
  if (( kept == 0 && statuses[i] != 0 && ! stopped )); then
    echo "$name ended with status ${statuses[$i]} and kept no input; see $campaign/logs/$name.log"
    failed=1
  fi
done
if (( kept_any )); then
  echo "Failing inputs are kept in $campaign/crashes/; reproduce one with: build/fuzz/fuzz/<target> <input>"
fi
exit "$failed"
