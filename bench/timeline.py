#!/usr/bin/env python3
"""The 20-step scenario's timeline: the agent's phases beside Playwright's, from both runs' own clocks.

Runs `tavolin-agent test run bench/local_run/scenario20.toml` with the timeline's debug log
(TAVOLIN_LOG=tav_runner::timeline=debug,tav_runner::cdp=debug,tav_base::async::sleep=debug) and the
peers' `pw/scenario20.cjs` (BENCH_JSON=1, its own step timestamps), interleaved, ROUNDS times each,
and prints per phase the medians of both, the agent's DevTools commands and events in that phase,
and every fixed pause or poll the agent made in it (named by its place in the source), then the
list of all pauses and polls of the run. With --commands it then prints the last round's timeline
per DevTools command: when each command went out (ms since the process started), its phase, its
session, its round trip, and every stretch in which the agent had no command in flight (its own
work, a pause, or a wait for an event), so that the commands sent one after another stand out from
those that go out together. The debug log costs a little time of its own: the whole process figures
of bench/local_run.sh and bench/side_by_side.py are taken without it.

The harness is the subreaper of the runs it starts (bench/process_tree.py): the browser processes
that a run leaves behind are ended before the next round starts.

usage: timeline.py AGENT SCENARIO_TOML ANCHORS PORT [ROUNDS] [--commands]
"""
import json
import os
import re
import statistics
import sys
import time
from datetime import datetime, timezone

from process_tree import run_tree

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
    run = run_tree([agent, "test", "run", scenario, "--param", f"port={port}"], env=env)
    ended = started + run.wall
    if run.returncode != 0:
        sys.exit(f"timeline: the agent's run failed:\n{run.stdout}{run.stderr}")
    events = []
    for line in run.stderr.splitlines():
        found = LINE.match(line)
        if found:
            events.append((stamp(found.group(1)), found.group(2), found.group(3)))
    return started, ended, events


def phase_bounds(started, ended, events):
    """[(phase, start, end)] of one agent run, from its timeline marks."""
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
    return bounds


def agent_phases(started, ended, events):
    """Phase name -> (ms, commands, events, [(kind, ms, place)])."""
    bounds = phase_bounds(started, ended, events)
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


SEND = re.compile(r"^send id=(\d+) method=(\S+) session=(\S+)( unanswered)?")
ANSWER = re.compile(r"^answer id=(\d+) method=(\S+) session=(\S+) ms=([\d.]+)( failed)?")
EVENT = re.compile(r"^event method=(\S+) session=(\S+)")


def command_timeline(started, ended, events, idle_floor_ms=2.0):
    """Prints every DevTools command of one run in the order sent, with its round trip, and the
    stretches with no command in flight (at least `idle_floor_ms`) with what ended them."""
    bounds = phase_bounds(started, ended, events)
    phase_at = lambda at: next((name for name, begin, end in bounds if begin <= at < end), "?")
    sent, answered = {}, {}
    for at, target, text in events:
        if target != "tav_runner::cdp":
            continue
        if found := SEND.match(text):
            sent[found.group(1)] = (at, found.group(2), found.group(3), bool(found.group(4)))
        elif found := ANSWER.match(text):
            answered[found.group(1)] = (at, float(found.group(4)), bool(found.group(5)))
    print("\nper DevTools command, last round (ms since the process started; rtt: the round trip; "
          "'-- idle': no command in flight)")
    print(f"{'at ms':>9} {'rtt ms':>8}  {'phase':26} {'session':9} method")
    in_flight, idle_since, phase_totals = set(), started, {}
    timeline = []
    for at, target, text in events:
        if target == "tav_runner::cdp" and (found := SEND.match(text)):
            timeline.append((at, "send", found.group(1)))
        elif target == "tav_runner::cdp" and (found := ANSWER.match(text)):
            timeline.append((at, "answer", found.group(1)))
        elif target == "tav_runner::cdp" and (found := EVENT.match(text)):
            timeline.append((at, "event", f"{found.group(1)} {found.group(2)}"))
        elif target in ("tav_runner::timeline", "tav_base::async::sleep"):
            timeline.append((at, "mark", text))
    last_note = "process start"
    for at, kind, what in timeline:
        if kind == "send":
            if not in_flight and (at - idle_since) * 1e3 >= idle_floor_ms:
                idle = (at - idle_since) * 1e3
                print(f"{(idle_since - started) * 1e3:9.1f} {'':8}  {phase_at(idle_since):26} {'':9} "
                      f"-- idle {idle:.1f} ms (after: {last_note})")
            when, method, session, unanswered = sent[what]
            rtt = answered.get(what, (None, None, False))[1]
            phase = phase_at(at)
            count, total, serial = phase_totals.get(phase, (0, 0.0, 0))
            phase_totals[phase] = (count + 1, total + (rtt or 0.0), serial + (0 if in_flight else 1))
            rtt_text = "no reply" if unanswered else ("lost" if rtt is None else f"{rtt:.2f}")
            print(f"{(at - started) * 1e3:9.1f} {rtt_text:>8}  {phase:26} {session:9} {method}"
                  f"{' (failed)' if answered.get(what, (0, 0, False))[2] else ''}")
            if not unanswered:
                in_flight.add(what)
            elif not in_flight:
                # A command that gets no answer leaves nothing in flight: idle again from here.
                idle_since, last_note = at, f"send {method} (no reply)"
        elif kind == "answer":
            in_flight.discard(what)
            if not in_flight:
                idle_since = at
                last_note = f"answer {sent.get(what, (0, '?'))[1]}"
        else:
            last_note = f"{kind} {what}"
    print(f"\n{'phase':28} {'commands':>8} {'serial':>6} {'sum of rtt ms':>14}   "
          "(serial: sent with none in flight, a round trip on the path)")
    for name in PHASES:
        if name in phase_totals:
            count, total, serial = phase_totals[name]
            print(f"{name:28} {count:8} {serial:6} {total:14.1f}")


def playwright_round(anchors, port):
    env = dict(os.environ, BENCH_JSON="1", BENCH_PORT=str(port))
    started = time.time()
    run = run_tree(["node", "pw/scenario20.cjs"], cwd=anchors, env=env)
    ended = started + run.wall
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
    commands = "--commands" in sys.argv
    args = [arg for arg in sys.argv[1:] if arg != "--commands"]
    agent, scenario, anchors, port = args[0:4]
    rounds = int(args[4]) if len(args) > 4 else 3
    agent_runs, pw_runs = [], []
    last_agent = None
    for _ in range(rounds):
        last_agent = agent_round(agent, scenario, port)
        agent_runs.append(agent_phases(*last_agent))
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
    if commands:
        command_timeline(*last_agent)


if __name__ == "__main__":
    main()
