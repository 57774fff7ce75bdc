#!/usr/bin/env bash
# The one command: install what is missing, configure, build, and run every test.
# BUILD_DIR (default build) and JOBS (default: all cores) may be set from outside.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" --parallel "$jobs"
# Chromium refuses to start as root without this; the browser tests read it.
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
