"""The console in a real terminal: screen, keys, break, piped keys, the
fatal-error screen, signals and the terminal modes after each way out."""

import os
import signal
import subprocess
import tempfile
import unittest

from termtest import TermSession, mode_flags, sanitized_build, test_env, tool

DRIVER = tool("console_driver")
UP = b"\x1b[A"
BACKSPACE = b"\x7f"


def child_pid(parent):
    """The one child process of parent, from /proc."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent:
                return int(entry)
    raise AssertionError("no child of %d" % parent)


class ConsoleScreen(unittest.TestCase):
    def assertModesRestored(self, term):
        self.assertEqual(mode_flags(term.modes_after()), mode_flags(term.modes_before))

    def test_screen_colours_and_typing(self):
        with TermSession([DRIVER, "fields"]) as term:
            term.wait_for("Name: ", row=5)
            title = term.cell(10, 1)
            self.assertEqual(title.data, "C")
            self.assertEqual((title.fg, title.bold, title.bg), ("brown", True, "white"))  # yellow on light gray
            self.assertEqual(term.cell(80, 1).bg, "white")
            self.assertEqual(term.row(3), "\u2500" * 80)
            self.assertEqual((term.cell(1, 3).fg, term.cell(1, 3).bg), ("brown", "white"))
            self.assertEqual(term.cell(80, 25).bg, "blue")
            self.assertEqual((term.cell(1, 5).fg, term.cell(1, 5).bold), ("cyan", True))  # light cyan
            # Backspace and an arrow as a person types them: the arrow is a blank, ignored.
            term.type_keys([b"a", b"b", b"c", BACKSPACE])
            term.send(UP)
            term.type_keys([b"d"])
            self.assertEqual(term.row(5).rstrip(), "Name: abd")
            self.assertEqual(term.cursor(), (10, 5))
            term.send(b"\r")
            term.wait_for("Number: ", row=6)
            term.type_keys([b"1", b",", b"5"])
            term.send(b"\r")
            term.wait_for("name=[abd       ] number=[1.5]", row=8)
            term.send(b"x")
            self.assertEqual(term.wait_exit(), 0)
            self.assertModesRestored(term)
            self.assertNotIn(b"\x1b[?1049h", term.output)  # never the alternate screen

    def test_ctrl_c_writes_caret_c_and_exits_255(self):
        with TermSession([DRIVER, "fields"]) as term:
            term.wait_for("Name: ", row=5)
            term.type_keys([b"a", b"b"])
            term.send(b"\x03")
            self.assertEqual(term.wait_exit(), 255)
            self.assertEqual(term.row(5).rstrip(), "Name: ab^C")
            # The driver names no place: the stop line says only how.
            self.assertEqual(term.row(6).rstrip(), "obl: stopped: Ctrl-C")
            self.assertEqual(term.cursor(), (1, 7))
            self.assertModesRestored(term)

    def test_fatal_error_screen_then_one_key(self):
        with TermSession([DRIVER, "fatal", "106", "6", "1234"]) as term:
            term.wait_for("ERRORE !!!", row=11)
            self.assertEqual(term.row(11)[33:43], "ERRORE !!!")
            self.assertEqual(term.row(13)[31:39], "     106")
            self.assertEqual(term.row(14)[28:45], "       6     1234")
            self.assertEqual(term.row(5).strip(), "")  # cleared
            self.assertEqual(term.cell(34, 11).bg, "blue")
            term.send(b"\x1b[B")  # an arrow is one key
            self.assertEqual(term.wait_exit(), 106)
            term.wait_for('obl: cube.dxf:1234: malformed number "1,5" (run-time error 106)')
            self.assertModesRestored(term)

    def test_signals_restore_the_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), TermSession([DRIVER, "fields"]) as term:
                term.wait_for("Name: ", row=5)
                term.signal(sig)
                self.assertEqual(term.wait_exit(), -sig)
                self.assertModesRestored(term)

    def test_stop_and_continue_under_a_shell(self):
        # bash with job control stands for the user's shell: SIGTSTP stops the
        # driver, bash reads a line in the shell's own modes, then "fg".
        script = 'set -m; "$0" fields; echo "stopped $?"; read line; fg'
        with TermSession(["bash", "-c", script, DRIVER]) as term:
            term.wait_for("Name: ", row=5)
            term.type_keys([b"a", b"b"])
            os.kill(child_pid(term.process.pid), signal.SIGTSTP)
            term.wait_for("stopped 148")
            self.assertModesRestored(term)
            term.send(b"\n")
            term.wait_until(lambda: term.row(8).strip() == "", what="the screen drawn again")
            self.assertEqual(term.row(5).rstrip(), "Name: ab")
            self.assertNotEqual(mode_flags(term.modes_after()), mode_flags(term.modes_before))
            term.send(b"c\r1\rx")
            self.assertEqual(term.wait_exit(), 0)
            self.assertModesRestored(term)

    def test_crash_restores_the_terminal(self):
        with TermSession([DRIVER, "crash"]) as term:
            term.wait_for("crash on a key")
            self.assertNotEqual(mode_flags(term.modes_after()), mode_flags(term.modes_before))
            term.send(b"k")
            self.assertEqual(term.wait_exit(), -signal.SIGSEGV)
            self.assertModesRestored(term)

    @unittest.skipIf(sanitized_build(), "AddressSanitizer ends the process at a failed allocation")
    def test_out_of_memory_is_error_203(self):
        with TermSession([DRIVER, "oom"]) as term:
            term.wait_for("out of memory on a key")
            term.send(b"k")
            term.wait_for("ERRORE !!!", row=11)
            self.assertEqual(term.row(13)[31:39], "     203")
            term.send(b"k")
            self.assertEqual(term.wait_exit(), 203)
            term.wait_for("obl: out of memory (run-time error 203)")
            self.assertModesRestored(term)

    def test_piped_keys_run_to_their_end(self):
        with tempfile.TemporaryFile() as keys:
            keys.write(b"ABC\x7f\x1b[Bd\n1,5\n")  # LF line ends, as a script writes them
            keys.seek(0)
            with TermSession([DRIVER, "fields"], stdin=keys) as term:
                self.assertEqual(term.wait_exit(), 255)  # the keys end at "press a key"
                self.assertEqual(term.row(8).rstrip(), "name=[abd       ] number=[1.5]")
                self.assertEqual(term.row(9).rstrip(), "press a key^C")
                self.assertModesRestored(term)

    def test_ctrl_c_with_piped_keys(self):
        # The keys come from a pipe that stays open; Ctrl-C is typed on the terminal.
        reader, writer = os.pipe()
        try:
            os.write(writer, b"ab")
            with TermSession([DRIVER, "fields"], stdin=reader) as term:
                term.wait_for("Name: ab", row=5)
                term.send(b"\x03")
                self.assertEqual(term.wait_exit(), 255)
                self.assertEqual(term.row(5).rstrip(), "Name: ab^C")  # no echo of the tty's own
                self.assertModesRestored(term)
        finally:
            os.close(reader)
            os.close(writer)

    def test_small_terminal(self):
        with TermSession([DRIVER, "fields"], columns=70, rows=20) as term:
            self.assertEqual(term.wait_exit(), 69)
            term.wait_for("the terminal is 70x20 but obl needs 80x25")
            self.assertModesRestored(term)
        with TermSession([DRIVER, "fields"], rows=24) as term:  # 80x24 works; row 25 is not drawn
            term.wait_for("Name: ", row=5)
            term.send(b"a\r1\rx")
            self.assertEqual(term.wait_exit(), 0)

    def test_no_color_keeps_the_layout(self):
        with TermSession([DRIVER, "fields"], env=test_env(NO_COLOR="1")) as term:
            term.wait_for("Name: ", row=5)
            self.assertEqual(term.row(3), "\u2500" * 80)
            self.assertEqual((term.cell(10, 1).fg, term.cell(10, 1).bg), ("default", "default"))
            term.send(b"\x03")
            self.assertEqual(term.wait_exit(), 255)
        self.assertNotIn(b"\x1b[0;", term.output)

    def test_plain_output_without_a_terminal(self):
        for env in (test_env(), test_env(TERM="dumb")):
            with self.subTest(term=env["TERM"]):
                result = subprocess.run([DRIVER, "fields"], input=b"ab\n2\n", capture_output=True,
                                        env=env, timeout=10)
                self.assertEqual(result.returncode, 255)
                self.assertNotIn(b"\x1b", result.stdout)
                self.assertEqual(result.stdout.decode().split("\n"),
                                 ["CONSOLE DRIVER", "-" * 80, "Name: ab", "Number: 2",
                                  "name=[ab        ] number=[2]", "press a key^C", ""])

    def test_no_standard_input_at_all(self):
        result = subprocess.run([DRIVER, "fields"], stdin=subprocess.DEVNULL, capture_output=True,
                                env=test_env(), timeout=10)
        self.assertEqual(result.returncode, 255)
        fatal = subprocess.run([DRIVER, "fatal", "2", "1", "0"], stdin=subprocess.DEVNULL,
                               capture_output=True, env=test_env(), timeout=10)
        self.assertEqual(fatal.returncode, 2)  # the end of the keys is the awaited key


class ConsoleTones(unittest.TestCase):
    def test_trace_of_the_signals(self):
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "tones.txt")
            result = subprocess.run([DRIVER, "tones"], input=b"k", capture_output=True,
                                    env=test_env(OBL_TONES="trace:" + trace), timeout=10)
            self.assertEqual(result.returncode, 0)
            with open(trace) as f:
                lines = f.read().split("\n")
        self.assertEqual(lines[:6], ["tone 368", "wait 50", "stop", "tone 553", "wait 90", "stop"])
        sweep = lines[6:6 + 2 * 602 + 1]
        self.assertEqual(sweep[:2], ["wait 2", "tone 400"])
        self.assertEqual(sweep[600:604], ["wait 2", "tone 2800", "wait 2", "tone 2800"])
        self.assertEqual(sweep[-3:], ["wait 2", "tone 400", "stop"])
        self.assertEqual(lines[6 + 1205:], ["tone 390", "wait 75", "stop"] * 3 + [""])

    def test_wav_frequencies_by_fft(self):
        import numpy
        import wave
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "tones.wav")
            subprocess.run([DRIVER, "tones"], input=b"k", capture_output=True,
                           env=test_env(OBL_TONES="wav:" + path), timeout=10, check=True)
            with wave.open(path) as w:
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (48000, 1, 2))
                samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)

        def peak_hz(part):
            spectrum = numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part)), 1 << 20))
            k = int(numpy.argmax(spectrum))
            a, b, c = numpy.log(spectrum[k - 1:k + 2])
            return (k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / (1 << 20)

        self.assertAlmostEqual(peak_hz(samples[:2400]), 368, delta=1)
        self.assertAlmostEqual(peak_hz(samples[2400:6720]), 553, delta=1)
        sweep = samples[6720:6720 + 1204 * 48]
        self.assertEqual(len(sweep), 1204 * 48)
        self.assertFalse(sweep[:96].any())  # the first 2 ms are silent
        self.assertAlmostEqual(peak_hz(sweep[600 * 48 - 960:600 * 48 + 960]), 2790, delta=20)
        beep = samples[6720 + 1204 * 48:]
        self.assertEqual(len(beep), 225 * 48)
        self.assertAlmostEqual(peak_hz(beep), 390, delta=1)


if __name__ == "__main__":
    unittest.main()
