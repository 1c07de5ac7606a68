"""What obl tells besides its screens: the line after the help screen, the
line of a stopped run and its question, the bell for a refusal when no tone
device was found, and refusals in words when keys are piped into a log."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from termtest import TermSession, program, test_env

SOURCE = os.environ.get("OBL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OBL = os.path.abspath(program("obl"))
INPUT_PROMPT = "Input file name  (.DXF type): "
OCTANT_PROMPT = "Input number of octant <1> "


def speaker_present():
    """A writable tone device would be chosen before silence."""
    return any(os.access(p, os.W_OK) for p in glob.glob("/dev/input/event*"))


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="obl_report_")
        shutil.copy(os.path.join(SOURCE, "examples", "cube.dxf"), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def piped(self, keys):
        return subprocess.run([OBL], input=keys, cwd=self.dir, env=test_env(),
                              capture_output=True, timeout=60)

    def test_stderr_tells_what_was_written_or_where_the_run_stopped(self):
        for keys, status, line in (
                (b"cube\nout\n\n\n\n\n\n", 0, b"obl: out.dxf written: 24 points projected\n"),
                (b"cube\nout\n\n\n", 255, b"obl: stopped at the octant question: the keys ran out\n"),
                (b"cube\nout\n\n\n\ny", 255,
                 b"obl: stopped at the reduction coefficient question: the keys ran out\n"),
                (b"cube\nout\n\x03", 255, b"obl: stopped at the plane question: Ctrl-C\n")):
            with self.subTest(keys=keys):
                result = self.piped(keys)
                self.assertEqual((result.returncode, result.stderr), (status, line))
        # A drawing cut short is copied as it is, with a word that it may be.
        with open(os.path.join(SOURCE, "examples", "cube.dxf"), "rb") as f:
            whole = f.read()
        cut_at = whole.rindex(b"ENDSEC")
        with open(os.path.join(self.dir, "cut.dxf"), "wb") as f:
            f.write(whole[:cut_at])
        result = self.piped(b"cut\nout\n\n\n\n\n\n")
        self.assertEqual((result.returncode, result.stderr),
                         (0, b"obl: out.dxf written: 24 points projected\n"
                             b"obl: cut.dxf: the drawing ends without its EOF group: "
                             b"it may be cut short\n"))

    def test_in_a_terminal_the_lines_follow_the_last_screen(self):
        with TermSession([OBL], cwd=self.dir) as s:
            s.wait_for(INPUT_PROMPT, row=5)
            s.send(b"cube\rout\r\r\r")
            s.wait_for(OCTANT_PROMPT, row=16)
            s.send(b"\x03")
            self.assertEqual(s.wait_exit(), 255)
            self.assertEqual(s.row(16).rstrip(), OCTANT_PROMPT + "^C")
            self.assertEqual(s.row(17).rstrip(), "obl: stopped at the octant question: Ctrl-C")
        with TermSession([OBL], cwd=self.dir) as s:
            s.wait_for(INPUT_PROMPT, row=5)
            s.send(b"cube\rout\r\r\r\r\r\r")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.row(24).rstrip(), "obl: out.dxf written: 24 points projected")

    def test_a_refusal_rings_the_bell_only_when_no_tone_device_was_found(self):
        if speaker_present():
            self.skipTest("a writable tone device is there: the automatic choice takes it")
        # No sound server can be reached at this address.
        automatic = test_env(OBL_TONES=None, PULSE_SERVER="unix:/nonexistent/obl-test")
        for env, bell in ((automatic, True), (test_env(OBL_TONES="none"), False),
                          (test_env(OBL_TONES="trace:" + os.devnull), False)):
            with self.subTest(obl_tones=env.get("OBL_TONES")):
                with TermSession([OBL], cwd=self.dir, env=env) as s:
                    s.wait_for(INPUT_PROMPT, row=5)
                    s.send(b"cube\r")
                    s.wait_for("Output file name", row=6)
                    self.assertNotIn(b"\a", s.output)  # the accept signal rings nothing
                    s.send(b"cube\r")  # the input's own name: refused
                    s.send(b"out\r")
                    s.wait_for("Projection plane", row=8)
                    s.send(b"\x03")
                    self.assertEqual(s.wait_exit(), 255)
                    self.assertEqual(s.output.count(b"\a"), 1 if bell else 0)

    def test_piped_keys_and_plain_output_say_a_refusal_in_words(self):
        result = self.piped(b"nosuch\ncube\ncube\nout\n9\n\n\n\n\n\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = result.stdout.decode()
        for lines in ("Input file name  (.DXF type): nosuch\n"
                      "rejected: no file nosuch.dxf\n"
                      "Input file name  (.DXF type): cube\n",
                      "Output file name (.DXF type): cube\n"
                      "rejected: cube.dxf is the input file\n"
                      "Output file name (.DXF type): out\n",
                      "<1> \nrejected: 9 is not one of 1 2 3\n1 = XY plane"):
            self.assertIn(lines, log)
        # A piped log gets no bell: it is not a terminal.
        self.assertNotIn("\a", log)


if __name__ == "__main__":
    unittest.main()
