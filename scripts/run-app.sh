#!/usr/bin/env bash
# Installs what the build needs, builds Tovra and runs it. Arguments go to the program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovra
exec "$build/src/app/tovra" "$@"
