"""Runs a program in a pseudo-terminal and reads its screen through pyte.

A TermSession owns a pty of the given size with the program as the session
leader on it (so Ctrl-C written to the pty is a real SIGINT), feeds all output
into an 80 x 25 pyte screen and waits for expected content up to a deadline;
it never sleeps a fixed time. The terminal modes (termios) of the pty can be
read before the start and after the end, to prove the program restored them.
"""

import fcntl
import os
import resource
import select
import struct
import subprocess
import termios
import time

import pyte

DEFAULT_TIMEOUT = 10.0


def build_dir():
    return os.environ.get("OBL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def tool(name):
    """Path of a test-only program built from tests/tools/."""
    return os.path.join(build_dir(), "tests", name)


def program(name):
    """Path of an installed program (obl, obl-convert)."""
    return os.path.join(build_dir(), name)


def sanitized_build():
    """True when the build under test has AddressSanitizer, whose allocator
    reports a failed allocation instead of throwing std::bad_alloc."""
    cache = os.path.join(build_dir(), "CMakeCache.txt")
    if not os.path.isfile(cache):
        return False
    with open(cache) as f:
        return "OBL_SANITIZE:BOOL=ON" in f.read()


def test_env(**extra):
    """A pinned environment: UTF-8, a colour xterm, tones recorded nowhere."""
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "OBL_TONES", "LANG", "LC_ALL")}
    env.update({"LC_ALL": "C.UTF-8", "TERM": "xterm-256color", "OBL_TONES": "none"})
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def _become_terminal_child():
    # The pty is the controlling terminal (Ctrl-C is a signal); a crash
    # leaves no core file in the source tree.
    fcntl.ioctl(1, termios.TIOCSCTTY, 0)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class TermSession:
    def __init__(self, argv, env=None, cwd=None, columns=80, rows=25, stdin=None):
        """Starts argv on a new pty. stdin: None for the pty, or a file
        object / descriptor to read keys from instead (piped keys)."""
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.output = b""
        self.process = subprocess.Popen(
            argv,
            stdin=self.slave if stdin is None else stdin,
            stdout=self.slave,
            stderr=self.slave,
            cwd=cwd,
            env=test_env() if env is None else env,
            start_new_session=True,
            preexec_fn=_become_terminal_child,
        )
        self.status = None

    # Output -----------------------------------------------------------------
    def pump(self, timeout):
        """Feeds what the program wrote within timeout seconds to the screen."""
        ready, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        self.stream.feed(data)
        return True

    def wait_until(self, condition, timeout=DEFAULT_TIMEOUT, what="condition"):
        deadline = time.monotonic() + timeout
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, self.dump()))
            self.pump(min(left, 0.05))
        return True

    def wait_for(self, text, row=None, timeout=DEFAULT_TIMEOUT):
        """Waits until text shows on the screen (on row, 1-based, if given)."""
        if row is None:
            condition = lambda: any(text in line for line in self.screen.display)
        else:
            condition = lambda: text in self.row(row)
        return self.wait_until(condition, timeout, repr(text) + ("" if row is None else " on row %d" % row))

    def wait_cursor(self, column, row, timeout=DEFAULT_TIMEOUT):
        return self.wait_until(lambda: self.cursor() == (column, row), timeout,
                               "cursor at (%d, %d)" % (column, row))

    # Input ------------------------------------------------------------------
    def send(self, data):
        os.write(self.master, data.encode() if isinstance(data, str) else data)

    def type_keys(self, keys, echo_check=None):
        """Sends keys one at a time, each after the screen changed from the last
        (a person's pace, without sleeping). keys: a list of byte strings."""
        for key in keys:
            before = (list(self.screen.display), self.cursor())
            self.send(key)
            if echo_check is None or echo_check(key):
                self.wait_until(lambda: (list(self.screen.display), self.cursor()) != before,
                                what="a change after %r" % key)

    # The end ----------------------------------------------------------------
    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end, draining its output; returns the
        status (negative: killed by that signal)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                raise AssertionError("program did not end; screen:\n" + self.dump())
            self.pump(0.05)
        while self.pump(0.05):
            pass
        self.status = self.process.returncode
        return self.status

    def modes_after(self):
        return termios.tcgetattr(self.slave)

    def signal(self, sig):
        self.process.send_signal(sig)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Reading the screen -----------------------------------------------------
    def row(self, row):
        """Text of a row, 1-based, trailing blanks kept (80 characters)."""
        return self.screen.display[row - 1]

    def cell(self, column, row):
        """The pyte character at (column, row), 1-based: .data, .fg, .bg, .bold."""
        return self.screen.buffer[row - 1][column - 1]

    def cursor(self):
        return (self.screen.cursor.x + 1, self.screen.cursor.y + 1)

    def dump(self):
        return "\n".join("%02d|%s|" % (i + 1, line) for i, line in enumerate(self.screen.display))


def mode_flags(modes):
    """The parts of a termios list that a program changes (iflag, oflag, lflag, cc)."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = modes
    return {"iflag": iflag, "oflag": oflag, "lflag": lflag, "cc": cc}
