"""obl-convert's batch mode (-o DIR, --suffix S, -j N): every drawing byte for
byte as a single run makes it, one line per failure, the worst status, the
conversions really at once, and nothing left behind by a signal."""
import contextlib
import errno
import os
import pathlib
import pty
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from processes import children_of, wait_gone

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))
CONVERT = str(BUILD / 'obl-convert')
SAMPLES = SOURCE.parent / 'shared' / 'dxf-samples'

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
POINT = b' 10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'


def drawings():
    """The shared samples, or the repository's own drawings when they are not
    beside it (one of those fails too: bad-number.dxf)."""
    if SAMPLES.is_dir():
        return sorted(SAMPLES.glob('*.dxf'))
    return sorted((SOURCE / 'examples').glob('*.dxf')) + sorted((SOURCE / 'tests' / 'fixtures').glob('*.dxf'))


def run(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, timeout=120, **kwargs)


def leftovers(folder):
    return [name for name in os.listdir(folder) if '.obl-' in name]


class Batch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_folder_of_drawings_as_single_runs_make_them(self):
        inputs = drawings()
        self.assertGreater(len(inputs), 1)
        singles = {}
        for i, src in enumerate(inputs):
            dst = self.dir / f'single{i}.dxf'
            result = run(src, dst)
            singles[src] = (result.returncode, result.stderr,
                            dst.read_bytes() if dst.exists() else None)
        self.assertTrue(any(code != 0 for code, _, _ in singles.values()), 'no failing drawing')
        out = self.dir / 'out'
        out.mkdir()
        for jobs in ('1', '4'):
            with self.subTest(jobs=jobs):
                for name in os.listdir(out):
                    os.unlink(out / name)
                batch = run('-j', jobs, '-o', out, *inputs)
                self.assertEqual(batch.returncode, max(code for code, _, _ in singles.values()))
                self.assertEqual(batch.stdout, b'')
                # The failing ones, each named in the single run's own line
                # (and any warning of a drawing that converted).
                lines = batch.stderr.splitlines(keepends=True)
                expected = sorted(line for _, err, _ in singles.values()
                                  for line in err.splitlines(keepends=True))
                self.assertEqual(sorted(lines), expected)
                for src, (code, _, data) in singles.items():
                    target = out / src.name
                    if code == 0:
                        self.assertEqual(target.read_bytes(), data, src.name)
                    else:
                        self.assertFalse(target.exists(), src.name)
                self.assertEqual(leftovers(out), [])

    def test_each_converted_drawing_gets_its_warnings_and_a_failed_one_none(self):
        solid = b'  0\r\n3DSOLID\r\n  1\r\nbody\r\n'
        circle = b'  0\r\nCIRCLE\r\n' + POINT + b' 40\r\n2\r\n'
        (self.dir / 'solid.dxf').write_bytes(HEAD + solid + TAIL)
        (self.dir / 'circles.dxf').write_bytes(HEAD + circle * 2 + TAIL)
        (self.dir / 'bad.dxf').write_bytes(HEAD + solid + b' 10\r\nx\r\n' + TAIL)
        out = self.dir / 'out'
        out.mkdir()
        names = [self.dir / n for n in ('solid.dxf', 'circles.dxf', 'bad.dxf')]
        result = run('-j', '2', '--plane', 'xz', '-o', out, *names)
        self.assertEqual(result.returncode, 106)
        self.assertEqual(sorted(result.stderr.decode().splitlines()), sorted([
            f'obl-convert: {names[0]}: 1 ACIS entity (3DSOLID, BODY, REGION, SURFACE) is copied '
            'unprojected; no option draws it (obl-convert --explode leaves it out)',
            f'obl-convert: {names[1]}: 2 curves (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) are drawn '
            'in the wrong shape or depth; obl-convert --explode draws them',
            f'obl-convert: {names[2]}:10: malformed number "x" (run-time error 106)']))

    def test_suffix_writes_beside_each_input(self):
        sub = self.dir / 'sub'
        sub.mkdir()
        data = HEAD + POINT + TAIL
        for name in ('a.dxf', 'B.DXF', 'plain'):
            (sub / name).write_bytes(data)
        expected = run(sub / 'a.dxf', '-').stdout
        result = run('--suffix', '-obl', sub / 'a.dxf', sub / 'B.DXF', sub / 'plain')
        self.assertEqual((result.returncode, result.stderr), (0, b''))
        self.assertEqual(sorted(os.listdir(sub)),
                         ['B-obl.DXF', 'B.DXF', 'a-obl.dxf', 'a.dxf', 'plain', 'plain-obl'])
        for name in ('a-obl.dxf', 'B-obl.DXF', 'plain-obl'):
            self.assertEqual((sub / name).read_bytes(), expected, name)

    def test_an_output_that_is_an_input_refuses_the_batch_before_writing(self):
        drawing = HEAD + POINT + TAIL
        for name in ('a.dxf', 'b.dxf', 'a-obl.dxf'):
            (self.dir / name).write_bytes(drawing)
        os.symlink('b.dxf', self.dir / 'b-obl.dxf')
        out = self.dir / 'out'
        out.mkdir()
        (out / 'a.dxf').write_bytes(drawing)
        d = str(self.dir)
        cases = [
            # A second run over *.dxf: the result would depend on -j.
            (['--suffix', '-obl', 'a.dxf', 'a-obl.dxf'],
             'the output a-obl.dxf of a.dxf is the INPUT a-obl.dxf'),
            (['-j', '1', '--suffix', '-obl', f'{d}/a-obl.dxf', f'{d}/a.dxf'],
             f'the output {d}/a-obl.dxf of {d}/a.dxf is the INPUT {d}/a-obl.dxf'),
            # An output that is a link to an input.
            (['--suffix', '-obl', 'a.dxf', 'b.dxf'], 'the output b-obl.dxf of b.dxf is the INPUT '
             'b.dxf'),
            # -o DIR with the drawings already in DIR among the inputs.
            (['-o', 'out', 'b.dxf', 'out/a.dxf'],
             'the output out/a.dxf of out/a.dxf is the INPUT out/a.dxf'),
            (['-o', '.', 'b.dxf', './a.dxf'], 'the output ./b.dxf of b.dxf is the INPUT b.dxf'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                before = {p: p.read_bytes() for p in self.dir.rglob('*') if p.is_file()}
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 f"obl-convert: {message}\nTry 'obl-convert --help'.\n")
                self.assertEqual({p: p.read_bytes() for p in self.dir.rglob('*') if p.is_file()},
                                 before)

    def test_many_jobs_under_a_small_open_file_limit(self):
        # More jobs than descriptors: -j is bounded by the limit, and no
        # child holds the pipes of the others.
        drawing = HEAD + POINT * 3 + TAIL
        inputs = []
        for i in range(40):
            inputs.append(self.dir / f'd{i}.dxf')
            inputs[-1].write_bytes(drawing)
        expected = run('-', '-', input=drawing).stdout
        out = self.dir / 'out'
        out.mkdir()

        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))

        result = run('-j', '40', '-o', out, *inputs, preexec_fn=few_files)
        self.assertEqual((result.returncode, result.stderr), (0, b''))
        self.assertEqual(sorted(os.listdir(out)), sorted(p.name for p in inputs))
        for path in inputs:
            self.assertEqual((out / path.name).read_bytes(), expected, path.name)

    def test_bad_usage_exits_64_before_anything_is_written(self):
        src = self.dir / 'a.dxf'
        src.write_bytes(HEAD + TAIL)
        other = self.dir / 'other'
        other.mkdir()
        (other / 'a.dxf').write_bytes(HEAD + TAIL)
        out = self.dir / 'out'
        out.mkdir()
        for args, words in (
                (['-o', out], b'expected at least one INPUT'),
                (['-o', self.dir / 'missing', src], b'is not a folder'),
                (['-o', src, src], b'is not a folder'),
                (['-o', out, '--suffix', 'x', src], b'do not go together'),
                (['-o', out, '-', src], b"'-' is not an INPUT"),
                (['-o', out, src, other / 'a.dxf'], b'would both be written to'),
                (['-j', '0', '-o', out, src], b'-j takes a number from 1 to 1024'),
                (['-j', '2x', '-o', out, src], b'-j takes a number'),
                (['-j', '0', src, out / 'x.dxf'], b'-j takes a number from 1 to 1024'),
                (['--suffix', 'a/b', src], b"--suffix takes a text without '/'"),
                (['--suffix=', src], b"--suffix takes a text without '/'"),
                (['-o'], b"needs a value")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertIn(b"Try 'obl-convert --help'", result.stderr)
                self.assertEqual(os.listdir(out), [])

    def fifo_inputs(self, count, prefix='f'):
        paths = []
        for i in range(count):
            path = self.dir / f'{prefix}{i}.dxf'
            os.mkfifo(path)
            paths.append(path)
        return paths

    def open_writer(self, path, timeout):
        """A writer for the FIFO once a reader has opened it, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                time.sleep(0.01)
        return None

    def test_jobs_run_at_once_up_to_n(self):
        for jobs, at_once in (('2', True), ('1', False)):
            with self.subTest(jobs=jobs):
                out = self.dir / ('out' + jobs)
                out.mkdir()
                fifos = self.fifo_inputs(2, prefix='j' + jobs)
                proc = subprocess.Popen([CONVERT, '-j', jobs, '-o', str(out), *map(str, fifos)],
                                        stderr=subprocess.PIPE)
                try:
                    # The second drawing is opened while the first still waits.
                    second = self.open_writer(fifos[1], 3 if at_once else 0.5)
                    self.assertEqual(second is not None, at_once)
                    first = self.open_writer(fifos[0], 10)
                    self.assertIsNotNone(first)
                    os.write(first, HEAD + POINT + TAIL)
                    os.close(first)
                    if second is None:
                        second = self.open_writer(fifos[1], 10)
                    os.write(second, HEAD + POINT + TAIL)
                    os.close(second)
                    self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())
                finally:
                    if proc.poll() is None:
                        proc.kill()
                    proc.stderr.close()
                self.assertEqual(sorted(os.listdir(out)), sorted(p.name for p in fifos))

    def start_stuck_batch(self, out, stderr, writers):
        """A batch of three FIFO drawings into out, each begun and never
        ended, once every conversion has its temporary file there; the
        FIFOs' write ends go into writers (the caller closes them)."""
        fifos = self.fifo_inputs(3)
        proc = subprocess.Popen([CONVERT, '-j', '3', '-o', str(out), *map(str, fifos)],
                                stderr=stderr)
        try:
            for path in fifos:
                fd = self.open_writer(path, 10)
                self.assertIsNotNone(fd)
                os.write(fd, HEAD + POINT)  # a drawing begun, never ended
                writers.append(fd)
            deadline = time.monotonic() + 10
            while len(leftovers(out)) < 3 and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(len(leftovers(out)), 3, os.listdir(out))
        except BaseException:
            proc.kill()
            proc.wait()
            if proc.stderr is not None:
                proc.stderr.close()
            for fd in writers:
                os.close(fd)
            raise
        return proc

    def test_a_signal_ends_every_conversion_and_leaves_no_temporary_file(self):
        out = self.dir / 'out'
        out.mkdir()
        writers = []
        proc = self.start_stuck_batch(out, subprocess.PIPE, writers)
        try:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)
        finally:
            for fd in writers:
                os.close(fd)
            if proc.poll() is None:
                proc.kill()
            proc.stderr.close()
        self.assertEqual(os.listdir(out), [])

    def test_a_batch_killed_outright_takes_its_conversions_with_it(self):
        # SIGKILL cannot be passed on: the children must end by themselves,
        # and remove their temporary files as on any fatal signal.
        out = self.dir / 'out'
        out.mkdir()
        writers, children = [], []
        proc = self.start_stuck_batch(out, subprocess.DEVNULL, writers)
        try:
            children = children_of(proc.pid)
            self.assertEqual(len(children), 3)
            proc.kill()
            proc.wait(timeout=30)
            self.assertTrue(wait_gone(children, 10), children)
        finally:
            for pid in children:  # left running by a batch that failed
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            for fd in writers:
                os.close(fd)
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(os.listdir(out), [])

    def test_progress_of_the_batch_on_a_terminal(self):
        inputs = []
        for i in range(3):
            path = self.dir / f'd{i}.dxf'
            path.write_bytes(HEAD + POINT * 10 + TAIL)
            inputs.append(path)
        (self.dir / 'bad.dxf').write_bytes(HEAD + b' 10\r\n1,5\r\n 20\r\n0\r\n 30\r\n0\r\n' + TAIL)
        inputs.append(self.dir / 'bad.dxf')
        out = self.dir / 'out'
        out.mkdir()
        for quiet in (False, True):
            master, slave = pty.openpty()
            proc = subprocess.Popen([CONVERT, *(['-q'] if quiet else []), '-j', '1', '-o',
                                     str(out), *map(str, inputs)], stderr=slave)
            os.close(slave)
            shown = b''
            while True:
                ready, _, _ = select.select([master], [], [], 10)
                try:
                    data = os.read(master, 4096) if ready else b''
                except OSError:
                    data = b''
                if not data:
                    break
                shown += data
            os.close(master)
            self.assertEqual(proc.wait(timeout=10), 106)
            failure = f'obl-convert: {self.dir}/bad.dxf:6: malformed number'.encode()
            self.assertEqual(shown.count(failure), 1, shown)
            if quiet:
                self.assertNotIn(b'drawings', shown)
                continue
            self.assertIn(b'obl-convert: 0/4 drawings', shown)
            self.assertIn(b', 1 failed', shown)
            # The failure line starts on a line of its own, and the progress
            # line is erased at the end.
            self.assertIn(b'\r\x1b[K' + failure, shown)
            self.assertTrue(shown.endswith(b'\r\x1b[K'), shown[-80:])


if __name__ == '__main__':
    unittest.main()
