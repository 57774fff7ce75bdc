#!/usr/bin/env python3
"""The agent beside the peers' harness, interleaved: whole-process wall and CPU times and per-action
latencies, each as a ratio to the peer the goals name, with the load average.

Rounds alternate the commands (agent, peer, agent, peer, ...), so that a change in the machine's
load falls on both alike; the figures are the medians over the rounds. The CPU time of a command is
that of its whole process tree (its own and that of every descendant it waited for: the browser's
processes for the agent and for Node alike), read from the children's resource usage.

usage: side_by_side.py AGENT ELEMENT_ACTIONS_BENCH ANCHORS PORT [ROUNDS]
  AGENT  tavolin-agent; ANCHORS a copy of the peers' harness with its node_modules (npm ci)
"""
import json
import os
import statistics
import sys

from process_tree import run_tree

HERE = os.path.dirname(os.path.abspath(__file__))
# Orphans seen and ended per command, over all rounds.
ORPHANS = {}


def timed(command, cwd=None, env=None, name=None):
    """Wall seconds (to the command's exit) and CPU seconds (user + system of its whole tree)."""
    run = run_tree(command, cwd, env)
    if run.returncode != 0:
        sys.exit(f"side_by_side: {' '.join(command)} failed:\n{run.stdout}{run.stderr}")
    seen, ended = ORPHANS.get(name or command[0], (0, 0))
    ORPHANS[name or command[0]] = (seen + run.orphans, ended + run.ended)
    return run.wall, run.cpu, run.stdout


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    agent, actions_bench, anchors, port = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    env = dict(os.environ, BENCH_PORT=port)
    json_env = dict(env, BENCH_JSON="1")
    scenario = os.path.join(HERE, "local_run", "scenario20.toml")
    launch = os.path.join(HERE, "local_run", "launch.toml")
    commands = {
        "agent scenario20": ([agent, "test", "run", scenario, "--param", f"port={port}"], None, env),
        "playwright scenario20": (["node", "pw/scenario20.cjs"], anchors, env),
        "agent launch+goto+close": ([agent, "test", "run", launch, "--param", f"port={port}"], None, env),
        "raw pipe launch+goto+close": (["node", "rawpipe/rawpipe.cjs"], anchors, dict(env, BENCH_N="0")),
        "playwright launch+goto+close": (["node", "pw/launch.cjs"], anchors, env),
    }
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    loads = []
    for _ in range(rounds):
        for name, (command, cwd, command_env) in commands.items():
            wall, cpu, _ = timed(command, cwd, command_env, name)
            walls[name].append(wall)
            cpus[name].append(cpu)
        loads.append(os.getloadavg()[0])
    # Per action: 200 clicks and 200 fills in one page, agent and Playwright alternately.
    actions = {"agent": [], "playwright": []}
    for _ in range(max(1, rounds // 2)):
        actions["agent"].append(
            json.loads(timed([actions_bench, "200"], None, json_env, "agent actions")[2].splitlines()[-1]))
        actions["playwright"].append(json.loads(
            timed(["node", "pw/actions.cjs"], anchors, json_env, "playwright actions")[2].splitlines()[-1]))
        loads.append(os.getloadavg()[0])

    med = lambda values: statistics.median(values)
    print(f"side by side, {rounds} interleaved rounds; load average (1 min) during the runs "
          f"{min(loads):.1f} to {max(loads):.1f}, now {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"{'command':32} {'wall ms':>9} {'CPU ms':>9} {'orphans':>8}   (medians; CPU of the whole process "
          "tree, orphans reaped; orphans: seen/ended over all rounds)")
    for name in commands:
        seen, ended = ORPHANS.get(name, (0, 0))
        print(f"{name:32} {med(walls[name]) * 1e3:9.0f} {med(cpus[name]) * 1e3:9.0f} {f'{seen}/{ended}':>8}")
    click = lambda side: med(run["click"]["median"] for run in actions[side])
    fill = lambda side: med(run["fill"]["median"] for run in actions[side])
    print(f"{'click (awaited, actionability)':32} {click('agent'):9.2f} ms agent {click('playwright'):9.2f} ms Playwright")
    print(f"{'fill 20 characters + read-back':32} {fill('agent'):9.2f} ms agent {fill('playwright'):9.2f} ms Playwright")

    def ratio(label, value, goal):
        print(f"  {label:58} {value:5.2f}x  (goal <= {goal}x) {'met' if value <= goal else 'NOT met'}")

    print("ratios:")
    ratio("20-step scenario, whole process, wall: agent / Playwright",
          med(walls["agent scenario20"]) / med(walls["playwright scenario20"]), 0.8)
    ratio("20-step scenario, CPU (whole trees): agent / Playwright",
          med(cpus["agent scenario20"]) / med(cpus["playwright scenario20"]), 0.9)
    ratio("launch+context+page+goto+close, wall: agent / raw pipe",
          med(walls["agent launch+goto+close"]) / med(walls["raw pipe launch+goto+close"]), 1.1)
    ratio("one awaited click: agent / Playwright", click("agent") / click("playwright"), 1.0)
    ratio("one fill of 20 characters: agent / Playwright", fill("agent") / fill("playwright"), 0.7)


if __name__ == "__main__":
    main()
