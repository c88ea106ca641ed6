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
# Audio cues: GO to first sample, file cues playing at once in real-time pacing beside
# ffmpeg's amix, and the spread of a synced start on two devices.
programs+=(tovra_audio_cue_bench)
# Our LTC decoder beside libltc's.
programs+=(tovra_timecode_bench)
# The headless runner's resident memory while it plays 64 cues for a minute on a JACK
# dummy server of this run's own.
programs+=(tovra_runner_memory_bench)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOVRA_SANITIZE=OFF -DTOVRA_WERROR=OFF -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

results="$build/results"
rm -rf "$results"
mkdir -p "$results"
export QT_QPA_PLATFORM=offscreen

# Without a JACK server the runner's cues run silent: its memory is measured on a dummy
# server under a name of this run's own, stopped by its process ID when the script ends.
# A server that was killed leaves its entry in the shared registry, which has only a few;
# with no JACK server running at all, nothing uses it.
jack_name="tovra-bench-$$"
jack_pid=
stop_jack() {
  if [ -n "$jack_pid" ] && kill -0 "$jack_pid" 2>/dev/null; then
    kill "$jack_pid"
    wait "$jack_pid" 2>/dev/null || true
  fi
}
trap stop_jack EXIT
start_jack() {
  if ! pgrep -x jackd >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*
  fi
  JACK_NO_AUDIO_RESERVATION=1 jackd -R -n "$jack_name" -d dummy -r 48000 -p 256 >"$results/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 1 100); do
    if jack_lsp -s "$jack_name" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "The JACK dummy server did not start; the runner's memory is left out (see $results/jackd.log)." >&2
}

for program in "${programs[@]}"; do
  echo "Running $program ($repetitions repetitions)..." >&2
  if [ "$program" = tovra_runner_memory_bench ]; then
    start_jack
    JACK_DEFAULT_SERVER="$jack_name" JACK_NO_AUDIO_RESERVATION=1 "$build/bench/$program" --benchmark_filter="$filter" \
      --benchmark_repetitions="$repetitions" --benchmark_out="$results/$program.json" --benchmark_out_format=json \
      >"$results/$program.txt"
    stop_jack
    continue
  fi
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

# The sound figures beside their peers, each line with the goal it answers: a target
# that the figure meets or misses, or a figure asked for without one.
def runs_of(prefix):
    """The runs of one benchmark by their first argument: (median entry, every repetition)."""
    found = {}
    for name in names:
        if name in errors or not (name == prefix or name.startswith(prefix + "/")):
            continue
        parts = name[len(prefix):].split("/")
        arg = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
        entry = medians.get(name) or (singles.get(name) or [None])[-1]
        if entry is not None:
            found[arg] = (entry, singles.get(name, []))
    return found

def one(prefix):
    found = runs_of(prefix)
    return next(iter(found.values()))[0] if found else None

def verdict(met):
    return "meets the goal" if met else "MISSES the goal"

sound = []
ours, naive = one("BM_SondrelMix64x16"), one("BM_NaiveTripleLoopMix64x16")
mixes = runs_of("BM_SondrelMix64x16")
if 0 in mixes and naive:
    steady = mixes[0][0]["items_per_second"]
    ratio = steady / naive["items_per_second"]
    line = (f"mixer 64 x 16 at 256 frames: {si(steady)} frames/s, naive triple loop {si(naive['items_per_second'])} "
            f"frames/s: {ratio:.2f}x")
    if 1 in mixes:
        line += f" ({mixes[1][0]['items_per_second'] / naive['items_per_second']:.2f}x with the main gain ramping)"
    sound.append(f"{line} -- goal faster than the naive loop: {verdict(ratio > 1)}")
voices = runs_of("BM_VoicesThroughTwoBySixteenRouting")
if voices:
    within = [n for n, (entry, _) in voices.items() if entry["cycle_share"] <= 0.5]
    nearest = min(voices, key=lambda n: abs(voices[n][0]["cycle_share"] - 0.5))
    entry = voices[nearest][0]
    sound.append(f"voices per core, in-memory stereo through 2 x 16 at 48 kHz / 256 frames (offline device): "
                 f"{max(within, default=0)} rendered within half a cycle, about {entry['voices_at_half_cycle']:.0f} "
                 f"by the {nearest} voices' {entry['cycle_share'] * 100:.3g}% of a cycle -- the figure asked for")
cues, amix = runs_of("BM_SimultaneousFileCues"), runs_of("BM_FfmpegAmixFileCues")
if cues:
    clean = [n for n, (entry, reps) in sorted(cues.items())
             if all(r.get("missed_cycles", 1) == 0 and r.get("dry_frames", 1) == 0 for r in (reps or [entry]))]
    largest = max([n for n in clean if all(m in clean for m in cues if m <= n)], default=0)
    sound.append(f"stereo file cues through one patch, real-time pacing (offline device): {largest} of up to "
                 f"{max(cues)} play without a missed cycle or a dry read-ahead -- the figure asked for")
    for n, (entry, _) in sorted(cues.items()):
        line = (f"  {n:>3} file cues: ours {entry['cpu_realtime']:.3g}x real time per CPU second "
                f"({entry['voices_per_core']:.0f} voices per core, missed cycles {entry['missed_cycles']:.3g})")
        if n in amix:
            peer = amix[n][0]
            line += (f"; ffmpeg amix {peer['cpu_realtime']:.3g}x (start-up included, {peer['voices_per_core']:.0f} voices per core): "
                     f"ours/ffmpeg {entry['cpu_realtime'] / peer['cpu_realtime']:.2f} (above 1: ours is faster)")
        sound.append(line)
for kind in ("Flac", "Mp3"):
    mine, peer = one(f"BM_DecodeAndBuffer{kind}"), one(f"BM_FfmpegDecodeToNull{kind}")
    if mine and peer:
        sound.append(f"decode {kind.upper()} 48 kHz stereo, 30 s: our reader and read-ahead {si(mine['realtime'])}x real time, "
                     f"ffmpeg -f null {si(peer['realtime'])}x (its start-up included): ours/ffmpeg {mine['realtime'] / peer['realtime']:.2f} "
                     f"-- the decode-and-buffer figure asked for")
mine, peer = one("BM_LtcDecode_Ours"), one("BM_LtcDecode_Libltc")
if mine and peer:
    sound.append(f"LTC decode, 1,500 frames at 25 fps: ours {si(mine['realtime'])}x real time ({mine['frames_right']:.0f} frames right), "
                 f"libltc {si(peer['realtime'])}x ({peer['frames_right']:.0f} right): ours/libltc {mine['realtime'] / peer['realtime']:.2f} "
                 f"-- goal every frame read as libltc reads it: {verdict(mine['frames_right'] >= peer['frames_right'])}")
for cycle, (entry, reps) in sorted(runs_of("BM_GoToFirstSample").items()):
    worst = max([r.get("max_cycles", 0) for r in reps] or [entry["max_cycles"]])
    sound.append(f"GO to first sample at {cycle} frames: median {entry['median_frames']:.0f} frames, max "
                 f"{max([r.get('max_frames', 0) for r in reps] or [entry['max_frames']]):.0f} ({worst:.2f} cycles) "
                 f"-- goal within the first cycle after the GO: {verdict(worst <= 1)}")
spread = runs_of("BM_SyncedStartSpread")
if spread:
    entry, reps = next(iter(spread.values()))
    worst = max([r.get("max_spread_frames", 0) for r in reps] or [entry["max_spread_frames"]])
    sound.append(f"synced start, {entry['cues']:.0f} cues of one GO on {entry['devices']:.0f} devices (offline device): "
                 f"spread {worst:.0f} samples at most -- goal 0: {verdict(worst == 0)}")
memory = one("BM_RunnerResidentMemory")
if memory:
    growth = memory["rss_growth_MB"] / memory["rss_start_MB"] if memory["rss_start_MB"] else 0.0
    sound.append(f"headless runner playing {memory['cues']:.0f} stereo cues for {memory['seconds']:.0f} s on a JACK dummy server: "
                 f"resident {memory['rss_start_MB']:.1f} MB at the start, {memory['rss_end_MB']:.1f} MB at the end "
                 f"(peak {memory['rss_peak_MB']:.1f} MB, {growth * 100:+.1f}%) -- goal flat (within 2%): {verdict(abs(growth) <= 0.02)}")
else:
    left_out = [errors[n] for n in errors if n.startswith("BM_RunnerResidentMemory")]
    if left_out:
        sound.append(f"headless runner memory: left out ({left_out[0]})")
if sound:
    print()
    print("Sound beside its peers (medians; each line says which goal it answers)")
    for line in sound:
        print(f"  {line}")
PY
