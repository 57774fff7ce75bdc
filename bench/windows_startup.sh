#!/usr/bin/env bash
# Times `tavolin-agent.exe --version` under wine against an empty C++ program built by the same
# mingw-w64 compiler with the same static linking, and prints the medians and their ratio (goal:
# within 1.5x). One wine server is kept alive for all runs, as the Windows tests do, so that the
# figures are the programs' own starts and not the server's.
# Usage: bench/windows_startup.sh [Windows build folder, default build-windows] (built by
# scripts/test-windows.sh at -Og; build-windows-release is the README's Release build, the one the
# release archive holds). RUNS (default 30) sets the runs of each program.
set -euo pipefail

build="${1:-build-windows}"
agent="$build/bin/tavolin-agent.exe"
runs="${RUNS:-30}"
if [[ ! -f "$agent" ]]; then
  echo "windows_startup: $agent is missing; build it with scripts/test-windows.sh" >&2
  exit 2
fi
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
work="$(mktemp -d)"
# A prefix of its own (made on the first run), so that ending its server touches no other run.
export WINEPREFIX="${WINEPREFIX:-$work/prefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' >"$work/empty.cpp"
x86_64-w64-mingw32-g++-posix -O1 -static -static-libgcc -static-libstdc++ -s "$work/empty.cpp" -o "$work/empty.exe"

mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" "$work/empty.exe" >/dev/null 2>&1 || true  # the prefix and the server, once

# Wall milliseconds of each run, the two programs taking turns.
for _ in $(seq "$runs"); do
  for program in empty agent; do
    if [[ "$program" == empty ]]; then command=("$wine" "$work/empty.exe"); else command=("$wine" "$agent" --version); fi
    start=$(date +%s%N)
    "${command[@]}" >/dev/null 2>&1
    end=$(date +%s%N)
    echo "$program $(((end - start) / 1000))" >>"$work/times"
  done
done
python3 - "$work/times" <<'PY'
import statistics, sys
times = {"empty": [], "agent": []}
for line in open(sys.argv[1]):
    name, micros = line.split()
    times[name].append(int(micros) / 1000)
empty = statistics.median(times["empty"])
agent = statistics.median(times["agent"])
print(f"empty mingw program under wine: median {empty:.1f} ms")
print(f"tavolin-agent.exe --version under wine: median {agent:.1f} ms")
print(f"ratio {agent / empty:.2f}x (goal: at most 1.5x)")
PY
