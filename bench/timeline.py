#!/usr/bin/env python3
"""The 20-step scenario's timeline: the agent's phases beside Playwright's, from both runs' own clocks.

Runs `tavolin-agent test run bench/local_run/scenario20.toml` with the timeline's debug log
(TAVOLIN_LOG=tav_runner::timeline=debug,tav_runner::cdp=debug,tav_base::async::sleep=debug) and the
peers' `pw/scenario20.cjs` (BENCH_JSON=1, its own step timestamps), interleaved, ROUNDS times each,
and prints per phase the medians of both, the agent's DevTools commands and events in that phase,
and every fixed pause or poll the agent made in it (named by its place in the source), then the
list of all pauses and polls of the run. The debug log costs a little time of its own: the whole
process figures of bench/local_run.sh are taken without it.

usage: timeline.py AGENT SCENARIO_TOML ANCHORS PORT [ROUNDS]
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time
from datetime import datetime, timezone

LOG_FILTER = "tav_runner::timeline=debug,tav_runner::cdp=debug,tav_base::async::sleep=debug"
LINE = re.compile(r"^(\S+Z)\s+DEBUG\s+(\S+): (.*)$")

# The script's lines (bench/local_run/scenario20.toml) by the Playwright step that does the same work
# (the agent's test also says answerDialogs and asserts the table within the steps Playwright times
# as one; an assert that holds makes no call).
LINE_STEPS = {
    1: "05 fill user", 2: "06 fill password", 3: "07 click login", 4: "08 wait delayed (300 ms)",
    5: "09 check welcome text", 6: "10 check delayed text", 7: "11 select", 8: "12 check checkbox",
    9: "13 verify select+checkbox", 10: "14 read table", 11: "14 read table", 12: "15 click open dialog",
    13: "16 check dialog text", 14: "17 close dialog", 15: "18 native confirm", 16: "18 native confirm",
    17: "18 native confirm", 18: "19 screenshot",
}
CALL_STEPS = list(LINE_STEPS.values())
PHASES = (["00 process start + exit", "01 launch", "02+03 context+page", "04 goto (start page)"] + sorted(set(CALL_STEPS)) +
          ["20 close"])


def stamp(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc).timestamp()


def agent_round(agent, scenario, port):
    env = dict(os.environ, TAVOLIN_LOG=LOG_FILTER, NO_COLOR="1")
    started = time.time()
    run = subprocess.run([agent, "test", "run", scenario, "--param", f"port={port}"], env=env,
                         capture_output=True, text=True)
    ended = time.time()
    if run.returncode != 0:
        sys.exit(f"timeline: the agent's run failed:\n{run.stdout}{run.stderr}")
    events = []
    for line in run.stderr.splitlines():
        found = LINE.match(line)
        if found:
            events.append((stamp(found.group(1)), found.group(2), found.group(3)))
    return started, ended, events


def agent_phases(started, ended, events):
    """Phase name -> (ms, commands, events, [(kind, ms, place)])."""
    bounds = []  # (phase, start, end)
    marks = [(at, text) for at, target, text in events if target == "tav_runner::timeline"]
    find = lambda prefix: next(at for at, text in marks if text.startswith(prefix))
    launch_begin, launch_end = find("launch begins"), find("launch ends")
    open_end, start_end = find("open ends"), find("start ends")
    close_end = [at for at, text in marks if text.startswith("close ends")][-1]
    bounds.append(("00 process start + exit", started, launch_begin))
    bounds.append(("00 process start + exit", close_end, ended))
    bounds.append(("01 launch", launch_begin, launch_end))
    bounds.append(("02+03 context+page", launch_end, open_end))
    bounds.append(("04 goto (start page)", open_end, start_end))
    last, line = start_end, 0
    for at, text in marks:
        if text.startswith("call begins"):
            line = int(re.search(r"line=(\d+)", text).group(1))
        elif text.startswith("call ends"):
            bounds.append((LINE_STEPS.get(line, f"line {line}"), last, at))
            last = at
    bounds.append(("20 close", last, close_end))
    phases = {}
    for name, begin, end in bounds:
        inside = [(target, text) for at, target, text in events if begin <= at < end]
        commands = sum(1 for target, text in inside if target == "tav_runner::cdp" and text.startswith("send "))
        seen = sum(1 for target, text in inside if target == "tav_runner::cdp" and text.startswith("event "))
        pauses = []
        for target, text in inside:
            if target == "tav_base::async::sleep":
                kind, ms, place = re.match(r"(\w+) ms=([\d.]+) at=(\S+)", text).groups()
                pauses.append((kind, float(ms), place))
        ms, cmds, evs, ps = phases.get(name, (0.0, 0, 0, []))
        phases[name] = (ms + (end - begin) * 1e3, cmds + commands, evs + seen, ps + pauses)
    return phases


def playwright_round(anchors, port):
    env = dict(os.environ, BENCH_JSON="1", BENCH_PORT=str(port))
    started = time.time()
    run = subprocess.run(["node", "pw/scenario20.cjs"], cwd=anchors, env=env, capture_output=True, text=True)
    ended = time.time()
    if run.returncode != 0:
        sys.exit(f"timeline: the Playwright run failed:\n{run.stdout}{run.stderr}")
    report = json.loads(run.stdout.strip().splitlines()[-1])
    steps = {}
    for name, ms in report["steps"]:
        key = "02+03 context+page" if name in ("02 newContext", "03 newPage") else name
        key = "04 goto (start page)" if name == "04 goto" else key
        steps[key] = steps.get(key, 0.0) + ms
    # Node's start before the script's first timestamp and its exit after the report.
    steps["00 process start + exit"] = max(0.0, (ended - started) * 1e3 - report["total_ms"])
    return steps


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    agent, scenario, anchors, port = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    agent_runs, pw_runs = [], []
    for _ in range(rounds):
        agent_runs.append(agent_phases(*agent_round(agent, scenario, port)))
        pw_runs.append(playwright_round(anchors, port))
    load = open("/proc/loadavg").read().split()[:3]
    print(f"timeline of the 20-step scenario: medians of {rounds} interleaved rounds each, "
          f"load average {' '.join(load)}")
    print(f"{'phase':28} {'agent ms':>9} {'pw ms':>9} {'ratio':>6} {'cmds':>5} {'events':>6}  fixed pauses and polls")
    total_agent = total_pw = 0.0
    for name in PHASES:
        if not all(name in run for run in agent_runs):
            continue
        agent_ms = statistics.median(run[name][0] for run in agent_runs)
        pw_ms = statistics.median(run.get(name, 0.0) for run in pw_runs)
        total_agent += agent_ms
        total_pw += pw_ms
        last = agent_runs[-1][name]
        waits = {}
        for kind, ms, place in last[3]:
            count, total = waits.get((kind, place), (0, 0.0))
            waits[(kind, place)] = (count + 1, total + ms)
        waits_text = ", ".join(f"{kind} {place} x{count} ({total:.0f} ms)"
                               for (kind, place), (count, total) in sorted(waits.items()))
        ratio = agent_ms / pw_ms if pw_ms else float("nan")
        print(f"{name:28} {agent_ms:9.1f} {pw_ms:9.1f} {ratio:6.2f} {last[1]:5} {last[2]:6}  {waits_text or '-'}")
    print(f"{'sum of the medians':28} {total_agent:9.1f} {total_pw:9.1f} {total_agent / total_pw:6.2f}")
    print("\nevery fixed pause or poll of the last round (kind, place, count, pause sum):")
    every = {}
    for phase in agent_runs[-1].values():
        for kind, ms, place in phase[3]:
            count, total = every.get((kind, place), (0, 0.0))
            every[(kind, place)] = (count + 1, total + ms)
    for (kind, place), (count, total) in sorted(every.items(), key=lambda item: -item[1][1]):
        print(f"  {kind:5} {place:48} x{count:<4} {total:8.1f} ms")
    if not every:
        print("  none")


if __name__ == "__main__":
    main()
