#!/usr/bin/env bash
# Prints what a build cost: the sum of its compile and link steps in CPU-minutes (each step's
# duration from .ninja_log, so parallel steps add up), the cost per line of src/ and tests/, and the
# most expensive units.
# Usage: build-cost.sh [build dir] [top count] [byte offset]
# With a byte offset (the size of .ninja_log before the build, as scripts/test.sh passes it) only
# the steps that build ran are counted; without one, every output's latest step, which for a fresh
# build folder is its whole build. After scripts/test.sh it also prints the build's user+sys CPU time.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
count="${2:-5}"
offset="${3:-0}"
log="$build/.ninja_log"
if [[ ! -r "$log" ]]; then
  echo "build-cost: no $log; build first (scripts/test.sh or cmake --build)" >&2
  exit 1
fi
# Ninja rewrites a long log in compact form at the start of a build; then the offset means nothing
# and the whole log is read.
if ((offset > $(stat -c %s "$log"))); then offset=0; fi
lines="$(find "$top/src" "$top/tests" -type f \( -name '*.cpp' -o -name '*.h' \) -exec cat {} + | wc -l)"

# The CPU time of the build (user and system seconds), which scripts/test.sh records; a busy machine
# stretches the steps' durations more than it. Only when it belongs to the latest build.
cpu="$build/.build-cpu"
if [[ -r "$cpu" && ! "$log" -nt "$cpu" ]]; then
  read -r user sys <"$cpu"
  awk -v user="$user" -v sys="$sys" 'BEGIN {
    printf "build CPU: %.1f CPU-minutes user+sys (user %.1f, sys %.1f)\n", (user + sys) / 60, user / 60, sys / 60 }'
fi

# A log line: start end mtime output hash, times in ms since that build began.
tail -c +"$((offset + 1))" "$log" | awk -v lines="$lines" -v count="$count" '
  /^#/ || NF < 4 { next }
  { dur[$4] = ($2 - $1) / 1000.0 }
  END {
    n = 0; total = 0
    for (out in dur) { n++; total += dur[out] }
    if (n == 0) { print "build cost: the build ran no step"; exit }
    printf "build cost: %d steps, %.1f CPU-minutes, %.1f CPU-ms per line (%d lines of src+tests)\n",
           n, total / 60, total * 1000 / lines, lines
    for (out in dur) printf "%10.1f s  %s\n", dur[out], out | ("sort -rn | head -" count)
  }'
