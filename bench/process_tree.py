"""Runs a command and counts its whole process tree, for the benches that compare processes.

A parent that waits for its children only counts the CPU of what it waited for. Chromium leaves some
of its processes behind when its main process exits (the zygotes, which carry the renderers' CPU,
and the crash handler): the kernel reparents them, and their CPU is in nobody's figure. This module
makes the harness the child subreaper of what it starts (prctl PR_SET_CHILD_SUBREAPER), so that such
orphans are reparented to the harness instead of to init; after a command exits, it waits a little
for them to end on their own, ends those still there, and reaps them all, so their CPU is added to
the harness's children's usage like the command's own. The agent's tree and the peers' (Node and
its Chromium) are counted the same way.

The wall time is the command's own, until it exits; the orphans' CPU is counted however long they
stay. `orphans` of a result says how many there were and how many had to be ended. `own_cpu` is the
command's own process alone (all its threads), without any process it started: it is read from the
command's /proc entry once it has exited and before it is reaped, when the entry still holds its
final times and keeps its children's apart (the rusage of a reaped child adds the children it waited
for, and the agent waits for its browser).
"""
import ctypes
import os
import resource
import signal
import subprocess
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
# How long the orphans of a command get to end on their own once it has exited.
ORPHAN_GRACE_S = 2.0

_subreaper = False


def become_subreaper():
    """Makes this process the subreaper of every process it starts from now on (once)."""
    global _subreaper
    if _subreaper:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    _subreaper = True


def _children(exclude):
    """This process's live children (orphans adopted included), by /proc."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude:
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        # The command name may hold spaces and brackets: the fields after it follow the last ')'.
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[1]) == me:
            found.append(int(entry))
    return found


def reap_orphans(exclude=(), grace=ORPHAN_GRACE_S):
    """Reaps every child of this process but `exclude`, ending with SIGKILL those still alive after
    `grace` seconds. Returns (orphans seen, orphans ended)."""
    exclude = set(exclude)
    seen, ended = set(), set()
    deadline = time.monotonic() + grace
    while True:
        alive = []
        for pid in _children(exclude):
            seen.add(pid)
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                continue
            if done == 0:
                alive.append(pid)
        if not alive:
            return len(seen), len(ended)
        if time.monotonic() >= deadline:
            # Ending one may hand its own children over to this process: the loop reaps those too.
            for pid in alive:
                try:
                    os.kill(pid, signal.SIGKILL)
                    ended.add(pid)
                except ProcessLookupError:
                    pass
        time.sleep(0.01)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _own_cpu(pid):
    """User + system seconds of an exited, not yet reaped process itself (its children apart)."""
    with open(f"/proc/{pid}/stat") as stat:
        text = stat.read()
    fields = text[text.rindex(")") + 2:].split()
    # utime and stime, the 14th and 15th fields of the line; cutime and cstime follow them.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class TreeRun:
    def __init__(self, returncode, wall, cpu, own_cpu, stdout, stderr, orphans, ended):
        self.returncode = returncode
        self.wall = wall
        self.cpu = cpu
        self.own_cpu = own_cpu
        self.stdout = stdout
        self.stderr = stderr
        self.orphans = orphans
        self.ended = ended


def run_tree(command, cwd=None, env=None, exclude=()):
    """Runs `command` to its exit; wall seconds to that exit, CPU seconds (user + system) of its whole
    tree, orphans included. `exclude`: children of this process that are not the command's (a server
    the harness keeps running)."""
    become_subreaper()
    reap_orphans(exclude, grace=0)
    before = children_cpu()
    # The output goes to files rather than pipes: the command is left unreaped for a moment once it
    # exits, which a reader of its pipes would not allow.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out, stderr=err, text=True)
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - started
        own_cpu = _own_cpu(process.pid)
        returncode = process.wait()
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    orphans, ended = reap_orphans(exclude)
    cpu = children_cpu() - before
    return TreeRun(returncode, wall, cpu, own_cpu, stdout, stderr, orphans, ended)
