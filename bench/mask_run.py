#!/usr/bin/env python3
"""Two builds of the agent on the same journeys with one secret in each run, interleaved: the
agent's own CPU, its whole process tree's CPU and the wall time of `tavolin-agent test run`, each as
the median over the rounds with its spread, the ratio of the second build to the first and the load
average. bench/mask_run.sh serves the pages and writes the journeys' files.

Rounds alternate the builds (first, second, first, second, ...) on each journey, so that a change in
the machine's load falls on both alike. The agent's own CPU leaves the browser out: what the secret
mask costs is spent in the agent's process, and a whole tree's figure holds it among Chromium's
several seconds. Every run must pass, and none may keep 6 characters of its secret in a row in its
output or in any file or file name under its --out folder: a figure of a run that leaked or failed
would not be the figure of an ordinary run.

usage: mask_run.py FIRST_AGENT SECOND_AGENT WORK_DIR ROUNDS JOURNEY...
  JOURNEY  name=test.toml,secrets.toml,port,secret value
"""
import os
import shutil
import statistics
import sys

from process_tree import run_tree

PIECE = 6


def pieces(secret):
    return [secret[i:i + PIECE] for i in range(len(secret) - PIECE + 1)]


def kept_pieces(secret, stdout, out_dir):
    """Where the run kept PIECE characters of its secret in a row: its output, its files' bytes, the
    names of its files."""
    found = []
    wanted = [piece.encode() for piece in pieces(secret)]
    lower = [piece.lower() for piece in pieces(secret)]
    if any(piece in stdout.encode() for piece in wanted):
        found.append("stdout")
    for folder, _, files in os.walk(out_dir):
        for name in files:
            path = os.path.join(folder, name)
            # Evidence names are made lower case, so a name is searched in lower case.
            if any(piece in name.lower() for piece in lower):
                found.append(f"the file name {path}")
            with open(path, "rb") as file:
                content = file.read()
            if any(piece in content for piece in wanted):
                found.append(path)
    return found


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    agents = {"first": sys.argv[1], "second": sys.argv[2]}
    work, rounds = sys.argv[3], int(sys.argv[4])
    journeys = {}
    for spec in sys.argv[5:]:
        name, fields = spec.split("=", 1)
        test, secrets, port, secret = fields.split(",", 3)
        journeys[name] = (test, secrets, port, secret)
    env = dict(os.environ, NO_COLOR="1")
    figures = {(journey, build): {"own": [], "tree": [], "wall": []} for journey in journeys for build in agents}
    loads = []
    for _ in range(rounds):
        for journey, (test, secrets, port, secret) in journeys.items():
            for build, agent in agents.items():
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                run = run_tree([agent, "test", "run", test, "--secrets", secrets, "--param", f"port={port}", "--out",
                                out], env=env)
                if run.returncode != 0:
                    sys.exit(f"mask_run: {journey} did not pass on {agent}:\n{run.stdout}{run.stderr}")
                leaks = kept_pieces(secret, run.stdout + run.stderr, out)
                if leaks:
                    sys.exit(f"mask_run: {journey} on {agent} kept a piece of its secret in " + ", ".join(leaks))
                figures[(journey, build)]["own"].append(run.own_cpu)
                figures[(journey, build)]["tree"].append(run.cpu)
                figures[(journey, build)]["wall"].append(run.wall)
        loads.append(os.getloadavg()[0])

    med = statistics.median
    print(f"mask_run: {rounds} interleaved rounds; first {agents['first']}, second {agents['second']}")
    print(f"load average (1 min) after each round {min(loads):.1f} to {max(loads):.1f}, now "
          f"{' '.join(f'{v:.2f}' for v in os.getloadavg())}; every run passed and kept no {PIECE} characters "
          "of its secret")
    print("medians in ms [min-max]; agent: the agent's own process; tree: with the browser, orphans reaped")
    for journey in journeys:
        for kind, label in (("own", "agent CPU"), ("tree", "tree CPU"), ("wall", "wall")):
            first, second = figures[(journey, "first")][kind], figures[(journey, "second")][kind]
            print(f"  {journey:14} {label:9}  first {med(first) * 1e3:7.0f} [{min(first) * 1e3:.0f}-"
                  f"{max(first) * 1e3:.0f}]  second {med(second) * 1e3:7.0f} [{min(second) * 1e3:.0f}-"
                  f"{max(second) * 1e3:.0f}]  second/first {med(second) / med(first):.3f}x")
    print("goal: the second at most 1.1x the first")


if __name__ == "__main__":
    main()
