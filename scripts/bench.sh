#!/usr/bin/env bash
# Builds the benchmarks in a Release build of their own (no sanitizers), runs each
# program several times and prints one table of medians. Benchmarks report figures;
# nothing here fails on a slow machine.
#
#   scripts/bench.sh                      every benchmark, 5 repetitions
#   BENCH_REPETITIONS=9 scripts/bench.sh  more repetitions on a noisy machine
#   BENCH_FILTER=Osc scripts/bench.sh     only the benchmarks whose name matches
#   JOBS=2 scripts/bench.sh               fewer build jobs on a shared machine
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build/bench"
jobs=${JOBS:-$(nproc)}
repetitions=${BENCH_REPETITIONS:-5}
filter=${BENCH_FILTER:-.}
programs=(tovra_log_bench tovra_osc_bench tovra_timeline_bench tovra_workspace_bench tovra_core_bench tovra_remote_bench tovra_audio_bench tovra_audio_device_bench tovra_fade_bench tovra_ui_outline_bench)
# Decoding and read-ahead of audio files.
programs+=(tovra_audio_file_bench)
# Audio cues: GO to first sample, and file cues playing at once in real-time pacing.
programs+=(tovra_audio_cue_bench)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOVRA_SANITIZE=OFF -DTOVRA_WERROR=OFF -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

results="$build/results"
rm -rf "$results"
mkdir -p "$results"
export QT_QPA_PLATFORM=offscreen
for program in "${programs[@]}"; do
  echo "Running $program ($repetitions repetitions)..." >&2
  "$build/bench/$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$results/$program.json" --benchmark_out_format=json >"$results/$program.txt"
done

# tovra_remote_bench starts the built headless runner as a child and offers it paced UDP
# requests from 127.0.0.1 at 25,000 and 100,000 a second: the rates offered and answered,
# the median and 99th-percentile reply time and the delivered fraction join the table.

python3 - "$results" <<'PY'
import glob, json, os, sys

results = sys.argv[1]
rows, context = [], None
for path in sorted(glob.glob(os.path.join(results, "*.json"))):
    # A program none of whose benchmarks match the filter leaves an empty file.
    if os.path.getsize(path) == 0:
        continue
    with open(path) as f:
        report = json.load(f)
    context = context or report.get("context", {})
    rows.extend(report.get("benchmarks", []))

def si(value):
    for limit, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if abs(value) >= limit:
            return f"{value / limit:.3g}{suffix}"
    return f"{value:.3g}"

def seconds_text(value, unit):
    ns = value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    for limit, suffix in ((1e9, "s"), (1e6, "ms"), (1e3, "us")):
        if ns >= limit:
            return f"{ns / limit:.3g} {suffix}"
    return f"{ns:.3g} ns"

plain = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
         "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
         "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "label"}

def figures(entry, runs):
    parts = []
    for key, value in entry.items():
        if key in plain or not isinstance(value, (int, float)):
            continue
        if key == "bytes_per_second":
            parts.append(f"{value / 1e6:.3g} MB/s")
        elif key == "items_per_second":
            parts.append(f"{si(value)} items/s")
        elif key == "max_us":
            # The worst of all repetitions, not a median of worsts.
            worst = max((r.get(key, 0.0) for r in runs), default=value)
            parts.append(f"max {si(worst)} us")
        elif key.endswith("_us"):
            parts.append(f"{key[:-3]} {si(value)} us")
        elif key == "delivered":
            parts.append(f"delivered {value * 100:.3g}%")
        elif key.endswith("_per_s"):
            parts.append(f"{key[:-6]} {si(value)}/s")
        elif key.startswith("heapBytes"):
            parts.append(f"{key} {si(value)}B")
        else:
            parts.append(f"{key} {si(value)}")
    return ", ".join(parts)

medians = {r["run_name"]: r for r in rows if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "median"}
cvs = {r["run_name"]: r for r in rows if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "cv"}
singles = {}
for r in rows:
    if r.get("run_type") == "iteration":
        singles.setdefault(r["run_name"], []).append(r)
errors = {r["run_name"]: r.get("error_message", "") for r in rows if r.get("error_occurred")}

names = list(dict.fromkeys(r["run_name"] for r in rows))
print(f"Tovra benchmarks: {context.get('num_cpus', '?')} cores at {context.get('mhz_per_cpu', '?')} MHz, "
      f"load average {' '.join(f'{x:.2f}' for x in context.get('load_avg', [])) or '?'}, "
      f"build {context.get('library_build_type', '?')} Google Benchmark; median of each benchmark's repetitions")
width = max([len(n) for n in names] + [9])
print(f"{'benchmark':<{width}}  {'time':>10}  {'cv':>6}  figures")
for name in names:
    if name in errors:
        print(f"{name:<{width}}  {'skipped':>10}  {'':>6}  {errors[name]}")
        continue
    entry = medians.get(name) or (singles.get(name) or [None])[-1]
    if entry is None:
        continue
    cv = cvs.get(name, {}).get("real_time")
    cv_text = f"{cv * 100:.0f}%" if isinstance(cv, (int, float)) else ""
    print(f"{name:<{width}}  {seconds_text(entry['real_time'], entry['time_unit']):>10}  {cv_text:>6}  "
          f"{figures(entry, singles.get(name, []))}")

pairs = []
for name in names:
    if "_Ours" in name:
        reference = name.replace("_Ours", "_Liblo")
        if name in medians and reference in medians:
            ours, theirs = medians[name], medians[reference]
            pairs.append((name.replace("BM_", "").replace("_Ours", ""), ours["real_time"] / theirs["real_time"]))
if pairs:
    print()
    print("OSC ours/liblo (time ratio; 1 or below meets the goal of at least liblo's speed)")
    for name, ratio in pairs:
        print(f"  {name:<{width - 2}}  {ratio:>8.2f}")
PY
