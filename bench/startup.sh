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

results=$(mktemp)
trap 'rm -f "$results"' EXIT
# -N runs the programs without a shell, so the shell's own start is not in the figures.
hyperfine -N --style none --warmup 50 --runs "$runs" --export-json "$results" "$empty" "$linked --version" >/dev/null
# The CPU time (user and system) is printed beside the wall time: on a busy machine it varies less.
python3 - "$results" <<'PY'
import json, sys
empty, linked = json.load(open(sys.argv[1]))["results"]
def cpu(result):
    return result["user"] + result["system"]
for label, result in (("empty C++ main:", empty), ("tavolin-agent --version:", linked)):
    print(f"{label:25} {result['mean'] * 1e3:6.2f} ms wall (± {result['stddev'] * 1e3:.2f}, median "
          f"{result['median'] * 1e3:.2f}), {cpu(result) * 1e3:6.2f} ms CPU")
print(f"ratio:                    {linked['mean'] / empty['mean']:.2f}x wall, {cpu(linked) / cpu(empty):.2f}x CPU "
      "(goals: at most 10 ms, and 1.5x)")
PY
# What the loader still maps besides the C and C++ runtimes.
echo "shared libraries loaded beyond libc and libstdc++:"
ldd "$linked" | awk '$1 !~ /^(linux-vdso|libc|libm|libstdc\+\+|libgcc_s)\.so|ld-linux/ { print "  " $1 }'
