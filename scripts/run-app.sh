#!/usr/bin/env bash
# Installs what the build needs, builds Tovra and runs it. Without arguments it runs the
# example workspace through the headless show runner until its cue list has finished;
# arguments go to the program instead (see `run-app.sh --help`).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovra
if [ "$#" -eq 0 ]; then
    set -- --headless --go --exit-when-finished "$top/examples/Example.tovra5"
fi
exec "$build/src/app/tovra" "$@"
