"""obl end to end: the real program in a pseudo-terminal of 80 x 25, read
back through the pyte terminal emulator the way a person sees it."""

import fcntl
import os
import pty
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import pyte

BUILD = os.environ.get("OBL_BUILD_DIR", "build")
SOURCE = os.environ.get("OBL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OBL = os.path.join(BUILD, "obl")
OBL_CONVERT = os.path.join(BUILD, "obl-convert")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")

ENV = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm-256color", OBL_TONES="none")
ENV.pop("NO_COLOR", None)

UP = b"\x1b[A"
PLANE_PROMPT = "1 = XY plane    2 = XZ plane    3 = YZ plane    <1> "
ANGLE_PROMPT = "1=105,165  2=120,150  3=135,135  4= 150,120  5=165,105  <3> "
OCTANT_PROMPT = "Input number of octant <1> "
REDUCTION_PROMPT = "Reduction along axe Z ? (Y..N) <N> "
COEFFICIENT_ROW = "Reduction coefficient <      0.5000> "
ARCS_PROMPT = "Are there arcs in your DXF file?  (Y..N) <N> "
INPUT_PROMPT = "Input file name  (.DXF type): "
OUTPUT_PROMPT = "Output file name (.DXF type): "
HELP_FIRST = "The entities you can transform in oblique axonometry are:"


class TermSession:
    """One program on a pty of 80 x 25; everything it writes goes to pyte."""

    def __init__(self, argv, env=None, cwd=None):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        self.raw = bytearray()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.master = master
        self.process = subprocess.Popen(
            argv, stdin=slave, stdout=slave, stderr=slave, cwd=cwd, env=env or ENV,
            start_new_session=True, pass_fds=(), close_fds=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.raw += data
                self.stream.feed(data)

    def send(self, data):
        os.write(self.master, data if isinstance(data, bytes) else data.encode())

    def row(self, n):
        """Row n (from 1), trailing blanks cut."""
        with self.lock:
            return self.screen.display[n - 1].rstrip()

    def cell(self, column, row):
        with self.lock:
            return self.screen.buffer[row - 1][column - 1]

    def cursor(self):
        with self.lock:
            return self.screen.cursor.x + 1, self.screen.cursor.y + 1

    def dump(self):
        with self.lock:
            return "\n".join("%02d|%s|" % (i + 1, line)
                             for i, line in enumerate(self.screen.display))

    def wait_for(self, text, row=None, timeout=10, exact=False):
        """Waits until text is on the screen (on `row`, or the whole row when
        exact); fails with the screen after the deadline."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            rows = [self.row(row)] if row else [self.row(r) for r in range(1, 26)]
            if any((line == text) if exact else (text in line) for line in rows):
                return
            time.sleep(0.01)
        raise AssertionError("%r not on row %s within %ss:\n%s" % (text, row, timeout, self.dump()))

    def wait_exit(self, timeout=20):
        status = self.process.wait(timeout)
        self.reader.join(5)
        return status

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        try:
            os.close(self.master)
        except OSError:
            pass


def convert_reference(directory, source, *options):
    out = os.path.join(directory, "reference.dxf")
    subprocess.run([OBL_CONVERT, "-q", *options, source, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class OblTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="obl_e2e_")
        shutil.copy(os.path.join(SOURCE, "examples", "cube.dxf"), self.dir)
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args, env=None):
        s = TermSession([os.path.abspath(OBL), *args], cwd=self.dir, env=env)
        self.sessions.append(s)
        return s

    def answer(self, s, row, prompt, keys):
        s.wait_for(prompt, row=row, exact=True)
        s.send(keys)

    def test_enter_everywhere_converts_and_leaves_help(self):
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "cube\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        for row, prompt, echo in [(9, PLANE_PROMPT, "1"), (12, ANGLE_PROMPT, "3"),
                                  (16, OCTANT_PROMPT, "1"), (18, REDUCTION_PROMPT, "N")]:
            self.answer(s, row, prompt.rstrip(), "\r")
            s.wait_for(prompt + echo, row=row, exact=True)
        # The last echo is drawn over by the help screen at once.
        self.answer(s, 22, ARCS_PROMPT.rstrip(), "\r")
        s.wait_for(HELP_FIRST, row=5)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.row(16),
                         "You can export the DXF file in 3DSTUDIO for rendering in plan view.")
        self.assertEqual(s.cursor(), (1, 24))
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf")))

    def test_refused_keys_defaults_reduction_and_arcs(self):
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "cube\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        # Each question first gets a key outside its set (the line is written
        # again, with nothing after the prompt), then Enter, a blank or an arrow.
        for row, prompt, refused, taken, echo in [
                (9, PLANE_PROMPT, "4", UP, "1"),
                (12, ANGLE_PROMPT, "6", b" ", "3"),
                (16, OCTANT_PROMPT, "9", b"\r", "1"),
                (18, REDUCTION_PROMPT, "x", b"Y", "y")]:
            self.answer(s, row, prompt.rstrip(), refused)
            # The refused key is never echoed; only the taken one is.
            s.send(taken)
            s.wait_for(prompt + echo, row=row, exact=True)
        s.wait_for(COEFFICIENT_ROW.rstrip(), row=19, exact=True)
        s.send("0\r")  # below the range: beep, the tail is written again
        s.send("2\r")
        self.answer(s, 22, ARCS_PROMPT.rstrip(), "q")
        s.send("y")
        s.wait_for("I set rotation to zero! You must rotate the draw after DXFIN.", row=23)
        s.wait_for(HELP_FIRST, row=5)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf"),
                                           "--reduction", "2", "--arcs"))

    def test_file_name_refusals(self):
        with open(os.path.join(self.dir, "abcdefgh.dxf"), "wb") as f:
            f.write(b"old")
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "missing\r")
        # Refused: the row is cleared and asked again.
        s.wait_for(INPUT_PROMPT + "missing", row=5, exact=True)
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "CUBE\r")
        for refused in ["cube", "-"]:
            self.answer(s, 6, OUTPUT_PROMPT.rstrip(), refused + "\r")
            s.wait_for(OUTPUT_PROMPT + refused, row=6, exact=True)
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "abcdefghij\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["abcdefgh.dxf", "cube.dxf"])
        self.assertEqual(read(os.path.join(self.dir, "abcdefgh.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf")))

    def test_help_and_hint(self):
        s = self.start("?")
        s.wait_for(HELP_FIRST, row=5)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.cursor(), (1, 24))
        self.assertTrue(s.row(1).strip().startswith("OBL"))
        self.assertTrue(s.row(1).endswith("ver. 1.0"))

        s = self.start("foo")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_for("Type OBL ?   for help", row=1, exact=True)
        self.assertEqual([s.row(r) for r in range(2, 26)], [""] * 24)

    def test_malformed_number_ends_on_fatal_error_screen(self):
        shutil.copy(os.path.join(FIXTURES, "bad-number.dxf"), os.path.join(self.dir, "bad.dxf"))
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "bad\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        s.wait_for("ERRORE !!!", row=11)
        self.assertEqual(s.row(11), " " * 33 + "ERRORE !!!")
        self.assertEqual(s.row(13), " " * 31 + "     106")
        self.assertIsNone(s.process.poll())  # it waits for a key
        s.send(" ")
        self.assertEqual(s.wait_exit(), 106)
        # Everything before the bad point was flushed and stays on disk.
        self.assertTrue(read(os.path.join(self.dir, "out.dxf")).endswith(
            b" 30\r\n      0.000000\r\n"))

    def test_title_colours(self):
        s = self.start()
        s.wait_for(INPUT_PROMPT.rstrip(), row=5, exact=True)
        for row in range(1, 26):
            for column in range(1, 81):
                c = s.cell(column, row)
                if row <= 3:
                    self.assertEqual(c.bg, "white", (column, row))  # light gray
                    if c.data != " ":
                        self.assertEqual((c.fg, c.bold), ("brown", True), (column, row))  # yellow
                else:
                    self.assertEqual(c.bg, "blue", (column, row))
        self.assertEqual(s.row(3), "\u2500" * 80)
        self.assertEqual((s.cell(1, 5).fg, s.cell(1, 5).bold), ("cyan", True))  # light cyan

    def test_large_drawing_shows_computing_and_stops_at_ctrl_c(self):
        cube = read(os.path.join(self.dir, "cube.dxf"))
        start = cube.index(b"ENTITIES\r\n") + len(b"ENTITIES\r\n")
        end = cube.index(b"  0\r\nENDSEC", start)
        with open(os.path.join(self.dir, "big.dxf"), "wb") as f:
            f.write(cube[:start] + cube[start:end] * 60000 + cube[end:])  # about 50 MB
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "big\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        s.wait_for(" " * 35 + "COMPUTING", row=25, exact=True)
        self.assertIsNone(s.process.poll(), "the pass ended before COMPUTING was seen")
        s.send(b"\x03")
        self.assertEqual(s.wait_exit(), 255)
        s.wait_for("^C")

    def test_piped_keys(self):
        result = subprocess.run([os.path.abspath(OBL)], input=b"cube\nout\n\n\n\n\n\n",
                                cwd=self.dir, env=ENV, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(HELP_FIRST.encode(), result.stdout)
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf")))

    def test_piped_keys_signals(self):
        trace = os.path.join(self.dir, "tones.txt")
        keys = b"cube\nout\n4\x1b[A6 9\nxY0\n2\nqy"
        result = subprocess.run([os.path.abspath(OBL)], input=keys, cwd=self.dir,
                                env=dict(ENV, OBL_TONES="trace:" + trace), capture_output=True,
                                timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf"),
                                           "--reduction", "2", "--arcs"))
        # Accept (368 Hz first), reject (the sweep from 400 Hz), error beep
        # (390 Hz, three times); the coefficient itself gets no signal.
        with open(trace) as f:
            events = f.read().split("\n")
        letters = ""
        for i, event in enumerate(events):
            if event == "tone 368":
                letters += "A"
            elif event == "tone 390":
                letters += "b"
            elif (event == "tone 400" and events[i - 1] == "wait 2"
                  and not events[i - 2].startswith("tone")):
                letters += "R"
        self.assertEqual(letters, "AA" + "RA" * 4 + "bbb" + "RA")


if __name__ == "__main__":
    unittest.main()
