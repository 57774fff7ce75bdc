#!/usr/bin/env bash
# The one command: install what is missing, configure, build, check the changed files with
# clang-tidy, and run every test. CI runs exactly this. The build type is Release, the build that
# users and the benchmarks get; BUILD_TYPE=RelWithDebInfo gives a build to debug.
# BUILD_DIR (default build), BUILD_TYPE and JOBS (default: all cores) may be set from outside.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"
# What this build cost is printed however the rest ends, so a slow build shows even on a red run.
log_size="$(stat -c %s "$build/.ninja_log" 2>/dev/null || echo 0)"
trap '"$top/scripts/build-cost.sh" "$build" 5 "$log_size" || true' EXIT
cmake --build "$build" --parallel "$jobs"
"$top/scripts/tidy.sh" "$build"
# Chromium refuses to start as root without this; the browser tests read it.
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
"$top/scripts/test-windows.sh"
