#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus for a
# while (FUZZ_SECONDS, 20 by default). Fails when a target crashes, leaks or hangs; the
# input that did it is left in build/fuzz/artifacts/. FUZZ_JOBS caps the parallel
# compile jobs (all cores by default).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-20}
"$top/scripts/install-deps.sh"
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTOVRA_FUZZ=ON -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovra_fuzzers ${FUZZ_JOBS:+-j "$FUZZ_JOBS"}

mkdir -p "$build/artifacts"
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] || continue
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
