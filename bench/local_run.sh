#!/usr/bin/env bash
# Times `tavolin-agent test run` as a whole process (launch, run, close, report) and samples the
# agent's own peak resident memory (Chromium's processes not counted):
#   - the example checkout test (examples/checkout.toml) against the example shop;
#   - the 20-step scenario of the peers' harness (bench/local_run/scenario20.toml) against its
#     fixture app, when the harness is at ANCHORS (default ../shared/anchors).
# Goals: the 20-step scenario at most 800 ms (a popular Node library: about 1.9 s), peak RSS at most
# 25 MiB.
# With the harness's node_modules at ANCHORS (a copy with `npm ci` done), it then runs the agent and
# the peers side by side, interleaved (bench/side_by_side.py): the scenario's wall and CPU time
# against Playwright's, launch..close against the plain Node pipe script, and one click and one fill
# (element_actions_bench) against Playwright's, each as a ratio with the load average.
# With --timeline it prints instead the scenario's timeline beside Playwright's phases
# (bench/timeline.py): launch, start step, each step and close, the DevTools commands and events of
# each, and every fixed pause or poll by its place in the source; --timeline --commands adds the
# last round's timeline per DevTools command (each command's round trip, and the stretches with none
# in flight).
# The CPU figures are those of whole process trees, the agent's and the peers' alike: the harness
# reaps and counts the browser processes that outlive their parent (bench/process_tree.py).
# Usage: bench/local_run.sh [--timeline [--commands]] [build folder, default build-rel]; build tavolin-agent (and
# element_actions_bench for the side-by-side figures) there. ROUNDS sets the interleaved rounds.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timeline=0
commands=()
if [[ "${1:-}" == "--timeline" ]]; then timeline=1; shift; fi
if [[ "$timeline" == 1 && "${1:-}" == "--commands" ]]; then commands=(--commands); shift; fi
build="${1:-$top/build-rel}"
agent="$build/bin/tavolin-agent"
anchors="${ANCHORS:-$top/../shared/anchors}"
runs="${RUNS:-10}"

[[ -x "$agent" ]] || { echo "local_run: $agent is missing; build the target tavolin-agent in $build" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "local_run: hyperfine is missing; apt-get install -y hyperfine" >&2; exit 2; }
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi

servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true' EXIT
serve() {  # serve.mjs port
  node "$1" "$2" >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return; sleep 0.1; done
  echo "local_run: the server $1 did not start" >&2; exit 2
}

# Peak resident memory of the agent's own process, from its VmHWM just before it ends.
peak_rss() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$hwm" && "$hwm" -gt "$peak" ]] && peak=$hwm
    sleep 0.01
  done
  wait "$pid" || { echo "local_run: the run failed: $*" >&2; exit 2; }
  echo "$((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MiB"
}

measure() {  # label, test file, port
  local command="$agent test run $2 --param port=$3"
  "$agent" test run "$2" --param "port=$3" >/dev/null || { echo "local_run: $1 did not pass" >&2; "$agent" test run "$2" --param "port=$3"; exit 2; }
  local json; json=$(mktemp)
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "$command" >/dev/null
  python3 - "$json" "$1" "$(peak_rss $command)" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(f"{sys.argv[2]:28} median {result['median'] * 1e3:7.1f} ms wall (mean {result['mean'] * 1e3:.1f}, "
      f"min {result['min'] * 1e3:.1f}), agent peak RSS {sys.argv[3]}")
PY
  rm -f "$json"
}

if [[ "$timeline" == 1 ]]; then
  [[ -d "$anchors/node_modules/playwright-core" ]] || { echo "local_run: --timeline needs the harness with its node_modules at ANCHORS" >&2; exit 2; }
  serve "$anchors/serve.mjs" 18766
  python3 "$top/bench/timeline.py" "$agent" "$top/bench/local_run/scenario20.toml" "$anchors" 18766 "${ROUNDS:-3}" "${commands[@]}"
  exit 0
fi

serve "$top/examples/serve.mjs" 18731
measure "example checkout" "$top/examples/checkout.toml" 18731
if [[ -f "$anchors/serve.mjs" ]]; then
  serve "$anchors/serve.mjs" 18766
  measure "20-step scenario" "$top/bench/local_run/scenario20.toml" 18766
else
  echo "local_run: no peers' harness at $anchors; the 20-step scenario is skipped" >&2
fi
echo "goals: the 20-step scenario at most 800 ms; the agent's peak RSS at most 25 MiB"
if [[ -d "$anchors/node_modules/playwright-core" && -x "$build/bench/element_actions_bench" ]]; then
  python3 "$top/bench/side_by_side.py" "$agent" "$build/bench/element_actions_bench" "$anchors" 18766 "${ROUNDS:-5}"
else
  echo "local_run: the side-by-side figures need the harness's node_modules at ANCHORS and element_actions_bench" >&2
fi
