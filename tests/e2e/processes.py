"""Processes the e2e tests look for: the children a program started, and
whether they have ended."""
import contextlib
import os
import pathlib
import time


def children_of(pid):
    """The processes whose parent is pid, from /proc."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                stat = pathlib.Path(f'/proc/{entry}/stat').read_text()
                if int(stat.rsplit(')', 1)[1].split()[1]) == pid:
                    found.append(int(entry))
    return found


def wait_gone(pids, timeout):
    """Whether every one of pids has ended (or is a zombie) within timeout."""
    deadline = time.monotonic() + timeout
    while True:
        alive = []
        for pid in pids:
            with contextlib.suppress(OSError):
                stat = pathlib.Path(f'/proc/{pid}/stat').read_text()
                if stat.rsplit(')', 1)[1].split()[0] != 'Z':
                    alive.append(pid)
        if not alive:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
