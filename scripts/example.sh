#!/usr/bin/env bash
# The example: installs what is missing, builds the agent, serves the example shop on 127.0.0.1 and
# runs the example checkout test against it with `tavolin-agent test run`, printing the report and
# writing result.json with its evidence to OUT_DIR (default /tmp/tavolin-example).
# PORT (default 8731) and BUILD_DIR (default build) may be set from outside.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
port="${PORT:-8731}"
out="${OUT_DIR:-/tmp/tavolin-example}"

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tavolin-agent

node "$top/examples/serve.mjs" "$port" >/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

# Chromium refuses to start as root without its sandbox turned off.
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi
rm -rf "$out"
"$build/bin/tavolin-agent" test run "$top/examples/checkout.toml" --param "port=$port" --out "$out"
