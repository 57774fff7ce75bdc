#!/usr/bin/env bash
# What the secret mask costs a whole `tavolin-agent test run`, one build against another, with one
# secret in each run (bench/mask_run.py runs the interleaved rounds and prints the medians):
#   - a text-heavy page (bench/local_run/text_heavy.mjs, text_heavy.toml): a 400 KB article read
#     part by part, a 400-row table, 200 links, checks, a snapshot of it all, the secret filled into
#     a password field, a screenshot, evidence "always";
#   - the example checkout (examples/checkout.toml against examples/serve.mjs), an ordinary journey,
#     with its password given as the run's secret.
# The agent's own CPU, its whole tree's CPU (the browser's orphans reaped, bench/process_tree.py)
# and the wall time, first build against second. Goal: the second at most 1.1x the first.
# Usage: bench/mask_run.sh FIRST_AGENT SECOND_AGENT; ROUNDS sets the rounds (default 9). Build the
# target tavolin-agent (Release) of each tree first.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $# == 2 ]] || { echo "usage: bench/mask_run.sh FIRST_AGENT SECOND_AGENT" >&2; exit 2; }
for agent in "$1" "$2"; do
  [[ -x "$agent" ]] || { echo "mask_run: $agent is missing; build the target tavolin-agent" >&2; exit 2; }
done
if [[ "$(id -u)" == 0 ]]; then export TAVOLIN_NO_SANDBOX="${TAVOLIN_NO_SANDBOX:-true}"; fi

work="$(mktemp -d)"
servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
serve() {  # server script, port
  node "$1" "$2" >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return; sleep 0.1; done
  echo "mask_run: the server $1 did not start" >&2; exit 2
}

# Secrets of the shape a team keeps: random letters and digits, and the shop's pass phrase.
report_secret="Vr7nQe2Lx9Tb4Kw1"
shop_secret="correct horse"
printf 'report_password = "%s"\n' "$report_secret" >"$work/report.secrets.toml"
printf 'shop_password = "%s"\n' "$shop_secret" >"$work/shop.secrets.toml"
# The example checkout as it is, but with its password taken from the run's secrets.
sed -e "s/app.fill('#password', 'correct horse');/app.fill('#password', app.secret('password'));/" \
  -e 's/^evidence = "failure"$/&\nsecrets = { password = { secretRef = "shop_password" } }/' \
  "$top/examples/checkout.toml" >"$work/checkout.toml"
grep -q "app.secret('password')" "$work/checkout.toml" && grep -q '^secrets = ' "$work/checkout.toml" ||
  { echo "mask_run: examples/checkout.toml changed; its password is no longer given as a secret" >&2; exit 2; }

serve "$top/bench/local_run/text_heavy.mjs" 18741
serve "$top/examples/serve.mjs" 18742
python3 "$top/bench/mask_run.py" "$1" "$2" "$work" "${ROUNDS:-9}" \
  "text-heavy=$top/bench/local_run/text_heavy.toml,$work/report.secrets.toml,18741,$report_secret" \
  "checkout=$work/checkout.toml,$work/shop.secrets.toml,18742,$shop_secret"
