#!/bin/sh
# Times `tavolin-agent --version` against an empty C++ program and prints both means and their ratio
# (goals: at most 10 ms, and within 1.5x of an empty main).
# Usage: bench/startup.sh [build folder, default build-rel]; build the two programs there first:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target startup_empty tavolin-agent
set -eu

build=${1:-build-rel}
empty="$build/bench/startup_empty"
linked="$build/bin/tavolin-agent"
runs=${RUNS:-500}

for program in "$empty" "$linked"; do
  if [ ! -x "$program" ]; then
    echo "startup: $program is missing; build the targets startup_empty and tavolin-agent in $build" >&2
    exit 2
  fi
done
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "startup: hyperfine is missing; install it with: apt-get install -y hyperfine" >&2
  exit 2
fi

rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Interleaved rounds (ROUNDS, default 5), each timing both programs, so that a change in the
# machine's load falls on both alike; RUNS is split over the rounds. -N runs the programs without a
# shell, so the shell's own start is not in the figures. Neither program starts a child.
for round in $(seq "$rounds"); do
  hyperfine -N --style none --warmup 20 --runs $((runs / rounds)) --export-json "$work/$round.json" \
    "$empty" "$linked --version" >/dev/null
done
# The CPU time (user and system) is printed beside the wall time: on a busy machine it varies less.
python3 - "$work" "$rounds" <<'PY'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
runs = [json.load(open(os.path.join(work, f"{r}.json")))["results"] for r in range(1, rounds + 1)]
def figures(index):
    means = [run[index]["mean"] for run in runs]
    medians = [run[index]["median"] for run in runs]
    cpus = [run[index]["user"] + run[index]["system"] for run in runs]
    return statistics.median(means), statistics.median(medians), statistics.median(cpus)
empty, linked = figures(0), figures(1)
load = open("/proc/loadavg").read().split()[:3]
print(f"{rounds} interleaved rounds; medians of the rounds' means; load average now {' '.join(load)}")
for label, (mean, median, cpu) in (("empty C++ main:", empty), ("tavolin-agent --version:", linked)):
    print(f"{label:25} {mean * 1e3:6.2f} ms wall (median {median * 1e3:.2f}), {cpu * 1e3:6.2f} ms CPU")
print(f"ratio:                    {linked[0] / empty[0]:.2f}x wall, {linked[2] / empty[2]:.2f}x CPU "
      "(goals: at most 10 ms, and 1.5x)")
PY
# What the loader still maps besides the C and C++ runtimes.
echo "shared libraries loaded beyond libc and libstdc++:"
ldd "$linked" | awk '$1 !~ /^(linux-vdso|libc|libm|libstdc\+\+|libgcc_s)\.so|ld-linux/ { print "  " $1 }'
