#!/usr/bin/env bash
# Prints what the last build in a build folder cost: the sum of its compile and link steps in
# CPU-minutes (each step's duration from .ninja_log, so parallel steps add up), the cost per line of
# src/ and tests/, and the most expensive units. Usage: build-cost.sh [build-dir] [top-count]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
count="${2:-5}"
log="$build/.ninja_log"
if [[ ! -r "$log" ]]; then
  echo "build-cost: no $log; build first (scripts/test.sh or cmake --build)" >&2
  exit 1
fi
lines="$(find "$top/src" "$top/tests" -type f \( -name '*.cpp' -o -name '*.h' \) -exec cat {} + | wc -l)"

# Ninja appends one line per finished step (start and end in ms since that build began), so a new
# build starts where an end time falls below the previous one.
awk -v lines="$lines" -v count="$count" '
  /^#/ { next }
  NF >= 4 {
    if (n > 0 && $2 + 0 < last_end) { n = 0; total = 0 }
    last_end = $2 + 0
    dur[n] = ($2 - $1) / 1000.0; out[n] = $4; total += dur[n]; n++
  }
  END {
    if (n == 0) { print "build-cost: the last build ran no step"; exit }
    printf "build cost: %d steps, %.1f CPU-minutes, %.1f CPU-ms per line (%d lines of src+tests)\n",
           n, total / 60, total * 1000 / lines, lines
    for (i = 0; i < n; i++) printf "%10.1f s  %s\n", dur[i], out[i] | ("sort -rn | head -" count)
  }' "$log"
