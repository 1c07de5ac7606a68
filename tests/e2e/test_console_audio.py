"""The sound-server path of the tones, live: a private PipeWire with its
PulseAudio service and a null sink, the signals recorded from the sink's
monitor and measured. Skipped where PipeWire is not installed."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from termtest import test_env, tool

DRIVER = tool("console_driver")
TOOLS = ("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parec")


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "PipeWire and pulseaudio-utils not installed")
class LiveAudio(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="obl-audio-")
        os.chmod(self.runtime, 0o700)
        self.env = test_env(XDG_RUNTIME_DIR=self.runtime,
                            DBUS_SESSION_BUS_ADDRESS="unix:path=%s/bus" % self.runtime,
                            OBL_TONES=None)
        self.daemons = []
        logs = open(os.path.join(self.runtime, "daemons.log"), "w")
        self.addCleanup(logs.close)
        self.daemons.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]],
            env=self.env, stdout=logs, stderr=logs))
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, "bus")), 5)
        for daemon in ("pipewire", "wireplumber", "pipewire-pulse"):
            self.daemons.append(subprocess.Popen([daemon], env=self.env, stdout=logs, stderr=logs))
        if not wait_until(lambda: self.pactl("info").returncode == 0, 10):
            self.tearDown()
            self.skipTest("the private sound server did not start")
        self.pactl("load-module", "module-null-sink", "sink_name=obl_sink")
        self.pactl("set-default-sink", "obl_sink")

    def tearDown(self):
        for daemon in reversed(self.daemons):
            if daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(5)
                except subprocess.TimeoutExpired:
                    daemon.kill()
                    daemon.wait()
        self.daemons = []
        shutil.rmtree(self.runtime, ignore_errors=True)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, timeout=10)

    def test_signals_reach_the_sound_server(self):
        import numpy
        raw = os.path.join(self.runtime, "recorded.raw")
        with open(raw, "wb") as out:
            recorder = subprocess.Popen(
                ["parec", "-d", "obl_sink.monitor", "--rate=48000", "--channels=1", "--format=s16le",
                 "--latency-msec=20", "--raw"], env=self.env, stdout=out)
            try:
                self.assertTrue(wait_until(lambda: b"parec" in self.pactl("list", "source-outputs").stdout
                                           or os.path.getsize(raw) > 0, 10))
                # OBL_TONES unset: the automatic choice must find the server.
                result = subprocess.run([DRIVER, "tones"], input=b"k", env=self.env,
                                        capture_output=True, timeout=20)
                self.assertEqual(result.returncode, 0)
                # The whole signal set plus the tail the recorder still holds.
                wait_until(lambda: os.path.getsize(raw) > 2 * 48000 * 2, 5)
            finally:
                recorder.send_signal(signal.SIGINT)
                recorder.wait(5)
        samples = numpy.fromfile(raw, dtype="<i2").astype(float)
        sound = numpy.nonzero(numpy.abs(samples) > 100)[0]
        self.assertGreater(len(sound), 0, "nothing was recorded")
        start, end = sound[0], sound[-1] + 1
        # 1569 ms of tones; a loaded machine may add an underrun gap or two.
        self.assertGreaterEqual((end - start) / 48, 1569 - 3)
        self.assertLess((end - start) / 48, 1569 + 100)
        # An underrun is a pause in playback, not lost samples: cut out every
        # run of 1 ms or more of silence (no tone is that quiet for so long)
        # and the tones join up again as they were made.
        sound = samples[start:end]
        quiet = numpy.concatenate(([0], (numpy.abs(sound) <= 100).astype(int), [0]))
        edges = numpy.diff(quiet)
        keep = numpy.ones(len(sound), dtype=bool)
        for run_start, run_end in zip(numpy.nonzero(edges == 1)[0], numpy.nonzero(edges == -1)[0]):
            if run_end - run_start >= 48:
                keep[run_start:run_end] = False
        samples = sound[keep]
        start, end = 0, len(samples)

        def peak_hz(part):
            spectrum = numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part)), 1 << 20))
            k = int(numpy.argmax(spectrum))
            a, b, c = numpy.log(spectrum[k - 1:k + 2])
            return (k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / (1 << 20)

        self.assertAlmostEqual(peak_hz(samples[start + 100:start + 2300]), 368, delta=1)
        self.assertAlmostEqual(peak_hz(samples[start + 2500:start + 6600]), 553, delta=1)
        self.assertAlmostEqual(peak_hz(samples[end - 225 * 48 + 100:end - 100]), 390, delta=1)


if __name__ == "__main__":
    unittest.main()
