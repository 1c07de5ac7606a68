"""obl end to end: the real program in a pseudo-terminal of 80 x 25, read
back through the pyte terminal emulator the way a person sees it."""

import os
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from termtest import TermSession, mode_flags, program, test_env

SOURCE = os.environ.get("OBL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OBL = os.path.abspath(program("obl"))
OBL_CONVERT = os.path.abspath(program("obl-convert"))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
ENV = test_env()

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

# Every signal whose default action ends a process, but SIGINT (the break)
# and SIGXFSZ (ignored); SIGKILL cannot be caught.
FATAL_SIGNALS = [getattr(signal, name) for name in (
    "SIGHUP", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1",
    "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU",
    "SIGVTALRM", "SIGPROF", "SIGIO", "SIGPWR", "SIGSYS") if hasattr(signal, name)]
FATAL_SIGNALS += list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


def row_text(s, row):
    return s.row(row).rstrip().rstrip()


def wait_row(s, row, text, timeout=10):
    """Waits until row shows exactly text (trailing blanks aside)."""
    s.wait_until(lambda: row_text(s, row) == text, timeout, "row %d == %r" % (row, text))


def waits_for_a_fifo_writer(pid):
    """True while pid is blocked opening a FIFO that has no writer yet."""
    with open("/proc/%d/wchan" % pid) as f:
        return f.read() == "wait_for_partner"


def open_fifo_writer(path, timeout=5):
    """A descriptor writing to the FIFO once a reader opens it, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: no reader yet
            time.sleep(0.01)
            continue
        os.set_blocking(fd, True)
        return fd
    return None


def convert_reference(directory, source, *options):
    out = os.path.join(directory, "reference.dxf")
    subprocess.run([OBL_CONVERT, "-q", *options, source, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_large_drawing(path, faces):
    """A drawing of distinct 3DFACEs and LINEs, with a header and a block,
    large enough for the pass to go on several threads: a chunk written out
    of its place shows. Returns the counts of its points and INSERTs."""
    head = ("  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n"
            "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nBLOCKS\r\n  0\r\nBLOCK\r\n"
            "  2\r\nPOST\r\n  0\r\nLINE\r\n  8\r\n0\r\n 10\r\n0\r\n 20\r\n0\r\n"
            " 30\r\n0\r\n 11\r\n0\r\n 21\r\n0\r\n 31\r\n3\r\n  0\r\nENDBLK\r\n"
            "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nENTITIES\r\n")
    parts = [head]
    points = inserts = 0  # a block's points are no entity's
    for i in range(faces):
        x, y, z = i % 997 * 1.25, i // 997 * -0.5, i % 13 * 0.125
        if i % 5 == 0:
            parts.append("  0\r\nLINE\r\n  8\r\n0\r\n 10\r\n%.3f\r\n 20\r\n%.4f\r\n"
                         " 30\r\n%g\r\n 11\r\n%.3f\r\n 21\r\n%.4f\r\n 31\r\n%g\r\n"
                         % (x, y, z, x + 2, y - 1, z + 4))
            points += 2
            continue
        parts.append("  0\r\n3DFACE\r\n  8\r\nWALLS\r\n")
        for k, (dx, dy) in enumerate(((0, 0), (1, 0), (1, 1), (0, 1))):
            parts.append(" 1%d\r\n%.3f\r\n 2%d\r\n%.4f\r\n 3%d\r\n%g\r\n"
                         % (k, x + dx, k, y + dy, k, z + k))
        points += 4
        if i % 1000 == 1:
            parts.append("  0\r\nINSERT\r\n  8\r\n0\r\n  2\r\nPOST\r\n"
                         " 10\r\n%.2f\r\n 20\r\n%.2f\r\n 30\r\n0\r\n" % (x, y))
            points += 1
            inserts += 1
    parts.append("  0\r\nENDSEC\r\n  0\r\nEOF\r\n")
    with open(path, "wb") as f:
        f.write("".join(parts).encode())
    return points, inserts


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
        s = TermSession([OBL, *args], cwd=self.dir, env=env)
        self.sessions.append(s)
        return s

    def answer(self, s, row, prompt, keys):
        wait_row(s, row, prompt)
        s.send(keys)

    def test_enter_everywhere_converts_and_leaves_help(self):
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "cube\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        for row, prompt, echo in [(9, PLANE_PROMPT, "1"), (12, ANGLE_PROMPT, "3"),
                                  (16, OCTANT_PROMPT, "1"), (18, REDUCTION_PROMPT, "N")]:
            self.answer(s, row, prompt.rstrip(), "\r")
            wait_row(s, row, prompt + echo)
        # The last echo is drawn over by the help screen at once.
        self.answer(s, 22, ARCS_PROMPT.rstrip(), "\r")
        s.wait_for(HELP_FIRST, row=5)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(row_text(s, 16),
                         "You can export the DXF file in 3DSTUDIO for rendering in plan view.")
        self.assertEqual(row_text(s, 24), "obl: out.dxf written: 24 points projected")
        self.assertEqual(s.cursor(), (1, 25))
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
            wait_row(s, row, prompt + echo)
        wait_row(s, 19, COEFFICIENT_ROW.rstrip())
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
        wait_row(s, 5, INPUT_PROMPT + "missing")
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "CUBE\r")
        for refused in ["cube", "-"]:
            self.answer(s, 6, OUTPUT_PROMPT.rstrip(), refused + "\r")
            wait_row(s, 6, OUTPUT_PROMPT + refused)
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
        self.assertTrue(row_text(s, 1).strip().startswith("OBL"))
        self.assertTrue(row_text(s, 1).endswith("ver. 1.0"))

        s = self.start("foo")
        self.assertEqual(s.wait_exit(), 0)
        wait_row(s, 1, "Type OBL ?   for help")
        self.assertEqual([row_text(s, r) for r in range(2, 26)], [""] * 24)

    def test_malformed_number_ends_on_fatal_error_screen(self):
        shutil.copy(os.path.join(FIXTURES, "bad-number.dxf"), os.path.join(self.dir, "bad.dxf"))
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "bad\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        s.wait_for("ERRORE !!!", row=11)
        self.assertEqual(row_text(s, 11), " " * 33 + "ERRORE !!!")
        self.assertEqual(row_text(s, 13), " " * 31 + "     106")
        self.assertIsNone(s.process.poll())  # it waits for a key
        s.send(" ")
        self.assertEqual(s.wait_exit(), 106)
        # Everything before the bad point was flushed and stays on disk.
        self.assertTrue(read(os.path.join(self.dir, "out.dxf")).endswith(
            b" 30\r\n      0.000000\r\n"))

    def test_closed_standard_descriptors_never_reach_the_drawings(self):
        # A closed descriptor 2 was taken by the output drawing, which then got
        # the error line; the drawings must be the same as with all three open.
        shutil.copy(os.path.join(FIXTURES, "bad-number.dxf"), os.path.join(self.dir, "bad.dxf"))
        keys = "printf 'bad\\nout\\n\\n\\n\\n\\n\\n' | "
        out = os.path.join(self.dir, "out.dxf")
        expected = None
        for closing in ("", ">&- 2>&-", "2>&-", ">&-"):
            with self.subTest(closing=closing):
                if os.path.exists(out):
                    os.remove(out)
                result = subprocess.run(["sh", "-c", keys + '"$0" ' + closing + "; echo $?", OBL],
                                        cwd=self.dir, env=ENV, capture_output=True, timeout=30)
                self.assertTrue(result.stdout.endswith(b"106\n"), result.stdout[-200:])
                if expected is None:
                    expected = read(out)
                    self.assertTrue(expected.endswith(b" 30\r\n      0.000000\r\n"))
                self.assertEqual(read(out), expected)
                self.assertEqual(read(os.path.join(self.dir, "bad.dxf")),
                                 read(os.path.join(FIXTURES, "bad-number.dxf")))

    def test_every_catchable_signal_restores_the_terminal(self):
        # SIGKILL is the control: the check below does see a raw terminal.
        for sig in FATAL_SIGNALS + [signal.SIGKILL]:
            with self.subTest(signal=int(sig)), TermSession([OBL], cwd=self.dir, env=ENV) as s:
                wait_row(s, 5, INPUT_PROMPT.rstrip())
                s.signal(sig)
                self.assertEqual(s.wait_exit(), -sig)
                lflag = s.modes_after()[3]
                restored = mode_flags(s.modes_after()) == mode_flags(s.modes_before)
                self.assertEqual(restored, sig != signal.SIGKILL)
                self.assertEqual(bool(lflag & termios.ICANON) and bool(lflag & termios.ECHO),
                                 sig != signal.SIGKILL)

    def test_file_size_limit_ends_on_the_error_screen(self):
        cube = read(os.path.join(self.dir, "cube.dxf"))
        start = cube.index(b"ENTITIES\r\n") + len(b"ENTITIES\r\n")
        end = cube.index(b"  0\r\nENDSEC", start)
        with open(os.path.join(self.dir, "big.dxf"), "wb") as f:
            f.write(cube[:start] + cube[start:end] * 1000 + cube[end:])
        limit = 100 * 1024  # bash counts ulimit -f in KiB
        s = TermSession(["bash", "-c", 'ulimit -f 100 && exec "$0"', OBL], cwd=self.dir, env=ENV)
        self.sessions.append(s)
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "big\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        s.wait_for("ERRORE !!!", row=11)
        self.assertEqual(row_text(s, 13), " " * 31 + "      27")
        self.assertEqual(row_text(s, 14), " " * 28 + "       4        0")
        s.send(" ")
        self.assertEqual(s.wait_exit(), 27)
        s.wait_for("obl: out.dxf: cannot write: File too large (run-time error 27)")
        self.assertEqual(mode_flags(s.modes_after()), mode_flags(s.modes_before))
        # The output holds the converted drawing up to the limit.
        expected = convert_reference(self.dir, os.path.join(self.dir, "big.dxf"))
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")), expected[:limit])

    def test_input_that_is_a_fifo_without_a_writer(self):
        fifo = os.path.join(self.dir, "pipe.dxf")
        os.mkfifo(fifo)
        # Ctrl-C while the open waits: the break and nothing else.
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "pipe\r")
        s.wait_until(lambda: waits_for_a_fifo_writer(s.process.pid), what="the open of the FIFO")
        s.send(b"\x03")
        self.assertEqual(s.wait_exit(), 255)
        self.assertEqual(row_text(s, 5), INPUT_PROMPT + "pipe^C")
        # The stop line and no error line.
        self.assertEqual(s.output.count(b"obl:"), 1, s.output)
        self.assertEqual(row_text(s, 6), "obl: stopped at the input file question: Ctrl-C")
        self.assertEqual(mode_flags(s.modes_after()), mode_flags(s.modes_before))
        # A stop from outside meanwhile is no error: the open waits on and
        # the drawing that comes through the FIFO is converted.
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "pipe\r")
        s.wait_until(lambda: waits_for_a_fifo_writer(s.process.pid), what="the open of the FIFO")
        shown = len(s.output)
        s.signal(signal.SIGTSTP)  # not stopped (no job control), but its handler runs
        s.wait_until(lambda: len(s.output) > shown, what="the colour reset of the stop handler")
        writer = open_fifo_writer(fifo)
        self.assertIsNotNone(writer, "obl no longer opens the FIFO; screen:\n" + s.dump())
        with os.fdopen(writer, "wb") as f:
            f.write(read(os.path.join(self.dir, "cube.dxf")))
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf")))

    def test_output_through_a_symbolic_link(self):
        # To an earlier drawing and to a missing one: written at the target,
        # the link stays a link. A break before the pass touches neither.
        reference = convert_reference(self.dir, os.path.join(self.dir, "cube.dxf"))
        with open(os.path.join(self.dir, "target.dxf"), "wb") as f:
            f.write(b"an earlier drawing")
        os.symlink("target.dxf", os.path.join(self.dir, "link.dxf"))
        os.symlink("made.dxf", os.path.join(self.dir, "dangling.dxf"))
        for link, target, keys, earlier in [
                ("link.dxf", "target.dxf", b"cube\nlink\n\n\n", b"an earlier drawing"),
                ("link.dxf", "target.dxf", b"cube\nlink\n\n\n\n\n\n", reference),
                ("dangling.dxf", "made.dxf", b"cube\ndangling\n\n\n\n\n\n", reference)]:
            with self.subTest(link=link, keys=keys):
                subprocess.run([OBL], input=keys, cwd=self.dir, env=ENV, capture_output=True,
                               timeout=30)
                self.assertEqual(os.readlink(os.path.join(self.dir, link)), target)
                self.assertEqual(read(os.path.join(self.dir, target)), earlier)

    def test_an_unfinished_run_removes_only_the_output_it_made(self):
        def piped_keys_end():
            return subprocess.run([OBL], input=b"cube\nout\n\n", cwd=self.dir, env=ENV,
                                  capture_output=True, timeout=30).returncode

        def at_the_plane_question(end):
            def run():
                s = self.start()
                self.answer(s, 5, INPUT_PROMPT.rstrip(), "cube\r")
                self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
                wait_row(s, 9, PLANE_PROMPT.rstrip())
                end(s)
                return s.wait_exit()
            return run

        ends = [("Ctrl-C", at_the_plane_question(lambda s: s.send(b"\x03")), 255),
                ("end of piped keys", piped_keys_end, 255),
                ("SIGTERM", at_the_plane_question(lambda s: s.signal(signal.SIGTERM)), -15),
                ("SIGHUP", at_the_plane_question(lambda s: s.signal(signal.SIGHUP)), -1)]
        out = os.path.join(self.dir, "out.dxf")
        for name, run, status in ends:
            for earlier in (None, b"", b"an earlier drawing"):
                with self.subTest(end=name, earlier=earlier):
                    if earlier is not None:
                        with open(out, "wb") as f:
                            f.write(earlier)
                    self.assertEqual(run(), status)
                    if earlier is None:
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assertEqual(read(out), earlier)
                        os.remove(out)

    def test_drawing_without_entities_warns_below_the_help(self):
        with open(os.path.join(self.dir, "flat.dxf"), "wb") as f:
            f.write(b"  0\r\nSECTION\r\n  2\r\nHEADER\r\n  0\r\nENDSEC\r\n  0\r\nEOF\r\n")
        screens = {}
        for name in ("cube", "flat"):
            s = self.start()
            self.answer(s, 5, INPUT_PROMPT.rstrip(), name + "\r")
            self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
            self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
            self.assertEqual(s.wait_exit(), 0)
            screens[name] = s
        flat, cube = screens["flat"], screens["cube"]
        self.assertEqual(row_text(flat, 23), "obl: out.dxf written: 0 points projected")
        self.assertEqual(row_text(flat, 24), "obl: flat.dxf: no ENTITIES section: nothing was projected")
        self.assertEqual(row_text(cube, 24), "obl: out.dxf written: 24 points projected")
        # The warning's line has moved the help screen up one row, unchanged.
        for row in range(1, 23):
            for column in range(1, 81):
                a, b = flat.cell(column, row), cube.cell(column, row + 1)
                self.assertEqual((a.data, a.fg, a.bg, a.bold), (b.data, b.fg, b.bg, b.bold),
                                 (column, row))
        # Without a terminal the screen text is the same, the typed name and
        # the warning apart.
        runs = [subprocess.run([OBL], input=name + b"\nout\n\n\n\n\n\n", cwd=self.dir, env=ENV,
                               capture_output=True, timeout=30) for name in (b"cube", b"flat")]
        self.assertEqual(runs[1].returncode, 0)
        self.assertEqual(runs[1].stdout.replace(b"flat", b"cube"), runs[0].stdout)
        self.assertEqual(runs[1].stderr, b"obl: out.dxf written: 0 points projected\n"
                         b"obl: flat.dxf: no ENTITIES section: nothing was projected\n")
        self.assertEqual(runs[0].stderr, b"obl: out.dxf written: 24 points projected\n")

    def test_trouble_the_conversion_draws_wrong_is_warned_of_below_the_help(self):
        point = b" 10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n"
        with open(os.path.join(self.dir, "arcs.dxf"), "wb") as f:
            f.write(b"  0\r\nSECTION\r\n  2\r\nENTITIES\r\n"
                    + (b"  0\r\nARC\r\n" + point + b" 40\r\n1\r\n") * 2
                    + b"  0\r\nLINE\r\n 39\r\n5\r\n" + point + b"  0\r\nENDSEC\r\n  0\r\nEOF\r\n")
        arcs = "obl: arcs.dxf: 2 ARCs are drawn wrong without --arcs; obl-convert --explode draws them"
        thick = ("obl: arcs.dxf: 1 entity with a thickness keeps it along Z, not projected; "
                 "obl-convert --explode draws it")
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "arcs\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        self.assertEqual(s.wait_exit(), 0)
        # The last rows, each line wrapped at the 80th column.
        rows = [line[at:at + 80] for line in ("obl: out.dxf written: 3 points projected", arcs, thick)
                for at in range(0, len(line), 80)]
        for i, text in enumerate(rows):
            self.assertEqual(row_text(s, 25 - len(rows) + i), text, i)
        # Without a terminal: the same lines; with arcs answered yes, no ARC line.
        for keys, lines in ((b"\n\n\n\n\n", [arcs, thick]), (b"\n\n\n\ny", [thick])):
            run = subprocess.run([OBL], input=b"arcs\nout\n" + keys, cwd=self.dir, env=ENV,
                                 capture_output=True, timeout=30)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stderr.decode(), "obl: out.dxf written: 3 points projected\n"
                             + "".join(line + "\n" for line in lines))

    def test_solids_and_the_central_bend_are_warned_of_below_the_help(self):
        with open(os.path.join(self.dir, "survey.dxf"), "wb") as f:
            f.write(b"  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\n3DSOLID\r\n  1\r\nbody\r\n"
                    b"  0\r\nLINE\r\n 10\r\n500000\r\n 20\r\n5000000\r\n 30\r\n0\r\n"
                    b" 11\r\n500000\r\n 21\r\n5000000\r\n 31\r\n10\r\n  0\r\nENDSEC\r\n"
                    b"  0\r\nEOF\r\n")
        run = subprocess.run([OBL], input=b"survey\nout\n\n\n\n\n\n", cwd=self.dir, env=ENV,
                             capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.decode(), "obl: out.dxf written: 2 points projected\n"
                         "obl: survey.dxf: 1 ACIS entity (3DSOLID, BODY, REGION, SURFACE) is "
                         "copied unprojected; no option draws it (obl-convert --explode leaves "
                         "it out)\n"
                         "obl: survey.dxf: the central projection bends the picture by up to "
                         "178 % of its size (the drawing is far from the origin or large); "
                         "obl-convert --parallel draws it straight\n")

    def test_title_colours(self):
        s = self.start()
        wait_row(s, 5, INPUT_PROMPT.rstrip())
        for row in range(1, 26):
            for column in range(1, 81):
                c = s.cell(column, row)
                if row <= 3:
                    self.assertEqual(c.bg, "white", (column, row))  # light gray
                    if c.data != " ":
                        self.assertEqual((c.fg, c.bold), ("brown", True), (column, row))  # yellow
                else:
                    self.assertEqual(c.bg, "blue", (column, row))
        self.assertEqual(row_text(s, 3), "\u2500" * 80)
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
        wait_row(s, 25, " " * 35 + "COMPUTING")
        self.assertIsNone(s.process.poll(), "the pass ended before COMPUTING was seen")
        s.send(b"\x03")
        self.assertEqual(s.wait_exit(), 255)
        s.wait_for("^C")

    def test_large_drawing_on_every_core_is_the_one_thread_output(self):
        # Past 16 MiB the pass goes on a thread per processor.
        big = os.path.join(self.dir, "big.dxf")
        points, inserts = write_large_drawing(big, 110000)
        self.assertGreater(os.path.getsize(big), 16 << 20)
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "big\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        for row, prompt, keys in [(9, PLANE_PROMPT, "2"), (12, ANGLE_PROMPT, "4"),
                                  (16, OCTANT_PROMPT, "7"),
                                  (18, REDUCTION_PROMPT.replace("Z", "Y"), "Y")]:
            self.answer(s, row, prompt.rstrip(), keys)
        wait_row(s, 19, COEFFICIENT_ROW.rstrip())
        s.send("0.75\r")
        self.answer(s, 22, ARCS_PROMPT.rstrip(), "N")
        self.assertEqual(s.wait_exit(timeout=60), 0)
        # The notes, the INSERTs' on two rows, push the help screen up.
        self.assertEqual(row_text(s, 22), "obl: out.dxf written: %d points projected" % points)
        self.assertTrue(row_text(s, 23).startswith("obl: big.dxf: %d INSERTs of blocks" % inserts),
                        s.dump())
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, big, "-j", "1", "--plane", "xz",
                                           "--angles", "4", "--octant", "7",
                                           "--reduction", "0.75"))

    def test_break_during_the_threads_keeps_what_was_written(self):
        # The process is held while the break is typed, so that the pass is
        # surely under way when the break arrives: it is seen at the next
        # chunk written, and the output keeps the chunks before it.
        big = os.path.join(self.dir, "big.dxf")
        write_large_drawing(big, 400000)
        s = self.start()
        self.answer(s, 5, INPUT_PROMPT.rstrip(), "big\r")
        self.answer(s, 6, OUTPUT_PROMPT.rstrip(), "out\r")
        self.answer(s, 9, PLANE_PROMPT.rstrip(), "\r\r\r\r\r")
        wait_row(s, 25, " " * 35 + "COMPUTING")
        # Held only once a chunk has reached the output: a break before
        # that rightly removes the output this run created.
        out = os.path.join(self.dir, "out.dxf")
        deadline = time.monotonic() + 30
        while os.path.getsize(out) == 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        s.process.send_signal(signal.SIGSTOP)
        held = os.path.getsize(out)
        self.assertGreater(held, 0, "nothing was written in 30 s")
        self.assertLess(held, os.path.getsize(big) // 2, "the pass was nearly done")
        s.send(b"\x03")
        time.sleep(0.2)  # the line discipline raises SIGINT
        s.process.send_signal(signal.SIGCONT)
        self.assertEqual(s.wait_exit(), 255)
        s.wait_for("^C")
        self.assertEqual(mode_flags(s.modes_after()), mode_flags(s.modes_before))
        written = read(out)
        reference = convert_reference(self.dir, big, "-j", "1")
        self.assertLess(len(written), len(reference))
        self.assertEqual(written, reference[:len(written)])

    def test_piped_keys(self):
        result = subprocess.run([OBL], input=b"cube\nout\n\n\n\n\n\n",
                                cwd=self.dir, env=ENV, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(HELP_FIRST.encode(), result.stdout)
        self.assertEqual(read(os.path.join(self.dir, "out.dxf")),
                         convert_reference(self.dir, os.path.join(self.dir, "cube.dxf")))

    def test_piped_keys_signals(self):
        trace = os.path.join(self.dir, "tones.txt")
        keys = b"cube\nout\n4\x1b[A6 9\nxY0\n2\nqy"
        result = subprocess.run([OBL], input=keys, cwd=self.dir,
                                env=test_env(OBL_TONES="trace:" + trace), capture_output=True,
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
