"""obl-convert when the machine fails it or the input is huge or odd: a full
disk, unreadable inputs, stop signals mid-run, input arriving slowly, lines
of 100 MB, numbers at the edges of the extended range. Every run must end as
the error rules say, leave an earlier OUTPUT alone and no temporary file
behind, and stay within a small, fixed amount of memory.

OBL_BIG_TESTS=1 adds a drawing of more than 4 GiB (streamed, a minute or so).
"""
import errno
import hashlib
import os
import pathlib
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'

# The sanitizers' shadow memory and quarantine make the resident size
# meaningless; the outcomes are still checked.
_CACHE = BUILD / 'CMakeCache.txt'
SANITIZED = _CACHE.is_file() and 'OBL_SANITIZE:BOOL=ON' in _CACHE.read_text()
MEMORY_LIMIT_KB = 64 * 1024
MB = 1 << 20
GNU_TIME = '/usr/bin/time'

# Signals whose default action ends a process (signal(7)), less those no
# handler can catch and SIGXFSZ, which the program ignores.
NOT_ENDING = {signal.SIGCHLD, signal.SIGCONT, signal.SIGSTOP, signal.SIGTSTP, signal.SIGTTIN,
              signal.SIGTTOU, signal.SIGURG, signal.SIGWINCH}
CAUGHT_SIGNALS = sorted(signal.valid_signals() - NOT_ENDING -
                        {signal.SIGKILL, signal.SIGXFSZ})


def signal_name(signum):
    try:
        return signal.Signals(signum).name
    except ValueError:
        return f'SIGRTMIN+{signum - signal.SIGRTMIN}'


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'
POINT = b'  0\r\nPOINT\r\n  8\r\n0\r\n 10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n'
POINT_OUT = (b'  0\r\nPOINT\r\n  8\r\n0\r\n 10\r\n     -0.707107\r\n 20\r\n     -0.707107\r\n'
             b' 30\r\n      0.000000\r\n')


class Parts:
    """A long byte stream as a few chunks, each repeated, never held whole."""

    def __init__(self, *parts):
        self.parts = [p if isinstance(p, tuple) else (p, 1) for p in parts]

    def chunks(self):
        for chunk, count in self.parts:
            for _ in range(count):
                yield chunk

    def digest(self):
        h = hashlib.sha256()
        size = 0
        for chunk in self.chunks():
            h.update(chunk)
            size += len(chunk)
        return size, h.hexdigest()


class Run:
    def __init__(self, returncode, stderr, output_digest, peak_kb):
        self.returncode = returncode
        self.stderr = stderr
        self.output_digest = output_digest
        self.peak_kb = peak_kb


def feed(pipe, chunks, pause=0.0):
    try:
        for chunk in chunks:
            pipe.write(chunk)
            if pause:
                pipe.flush()
                time.sleep(pause)
    except BrokenPipeError:
        pass
    finally:
        try:
            pipe.close()
        except BrokenPipeError:
            pass


def run_streamed(chunks, options=(), output='-', timeout=300, pause=0.0):
    """Runs obl-convert on chunks fed through a pipe; the output, if on
    standard output, is hashed as it comes. Returns a Run with the program's
    peak resident size in KiB, measured by GNU time: a child's own peak counts
    the parent's memory from before the exec."""
    stdout = subprocess.PIPE if output == '-' else subprocess.DEVNULL
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile('r') as peak:
        proc = subprocess.Popen([GNU_TIME, '-o', peak.name, '-f', '%M', str(CONVERT), '-q',
                                 *options, '-', str(output)],
                                stdin=subprocess.PIPE, stdout=stdout, stderr=err)
        writer = threading.Thread(target=feed, args=(proc.stdin, chunks, pause))
        writer.start()
        watchdog = threading.Timer(timeout, proc.kill)
        watchdog.start()
        h = hashlib.sha256()
        size = 0
        if output == '-':
            while True:
                block = proc.stdout.read(MB)
                if not block:
                    break
                h.update(block)
                size += len(block)
            proc.stdout.close()
        proc.wait()
        watchdog.cancel()
        writer.join()
        err.seek(0)
        stderr = err.read().decode(errors='replace')
        # "Command exited with non-zero status N" may come first.
        peak_kb = int(peak.read().split()[-1])
    return Run(proc.returncode, stderr, (size, h.hexdigest()), peak_kb)


def convert(*args, stdout=subprocess.PIPE):
    return subprocess.run([str(CONVERT), '-q', *map(str, args)], stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120)


class TempDir(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)  # after the cleanups a test adds (an unmount)
        self.dir = pathlib.Path(tmp.name)

    def assertOnlyFiles(self, directory, names):
        self.assertEqual(sorted(os.listdir(directory)), sorted(names),
                         'no temporary file is left beside the output')

    def assertFailed(self, result, code, where):
        stderr = result.stderr if isinstance(result.stderr, str) else result.stderr.decode()
        self.assertEqual(result.returncode, code, stderr)
        self.assertTrue(stderr.startswith(f'obl-convert: {where}'), stderr)
        self.assertTrue(stderr.endswith(f'(run-time error {code})\n'), stderr)
        self.assertEqual(stderr.count('\n'), 1, stderr)


class MachineFaults(TempDir):
    def test_output_on_a_full_device(self):
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT * 1000 + TAIL)
        result = convert(source, '/dev/full')
        self.assertFailed(result, 101, '/dev/full: disk full')
        self.assertEqual([n for n in os.listdir('/dev') if n.startswith('.full.obl-')], [])
        with open('/dev/full', 'wb') as full:
            result = convert(source, '-', stdout=full)
        self.assertFailed(result, 101, '-: disk full')

    def test_full_filesystem_keeps_the_earlier_output(self):
        mount_point = self.dir / 'small'
        mount_point.mkdir()
        mounted = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs',
                                  str(mount_point)], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest('cannot mount a small tmpfs here: ' + mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ['umount', str(mount_point)], check=True)
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT * 30000 + TAIL)  # 1.2 MB in, 2.1 MB out
        output = mount_point / 'out.dxf'
        for earlier in (None, b'earlier drawing\r\n' * 100):
            with self.subTest(earlier_output=earlier is not None):
                if earlier is not None:
                    output.write_bytes(earlier)
                result = convert(source, output)
                self.assertFailed(result, 101, f'{output}: disk full')
                self.assertOnlyFiles(mount_point, [] if earlier is None else ['out.dxf'])
                if earlier is not None:
                    self.assertEqual(output.read_bytes(), earlier)

    def test_inputs_that_cannot_be_read(self):
        cases = [
            ('a directory', self.dir, errno.EISDIR),
            ('a missing file', self.dir / 'missing.dxf', errno.ENOENT),
        ]
        output = self.dir / 'out.dxf'
        for name, source, code in cases:
            with self.subTest(input=name):
                result = convert(source, output)
                self.assertFailed(result, code, f'{source}: ')
                self.assertIn(os.strerror(code), result.stderr.decode())
                self.assertFalse(output.exists())
                output.write_bytes(b'earlier')
                self.assertEqual(convert(source, output).returncode, code)
                self.assertEqual(output.read_bytes(), b'earlier')
                output.unlink()

    def test_input_without_read_permission(self):
        # Root reads everything: run the program as nobody, from a copy it
        # can reach whatever the rights on the build folder.
        self.dir.chmod(0o777)
        source = self.dir / 'secret.dxf'
        source.write_bytes(HEAD + POINT + TAIL)
        source.chmod(0)
        output = self.dir / 'out.dxf'
        command = [str(CONVERT), '-q', str(source), str(output)]
        if os.geteuid() == 0:
            setpriv = shutil.which('setpriv')
            if setpriv is None:
                self.skipTest('running as root without setpriv')
            program = self.dir / 'obl-convert'
            shutil.copy(CONVERT, program)
            program.chmod(0o755)
            command = [setpriv, '--reuid=65534', '--regid=65534', '--clear-groups',
                       str(program), *command[1:]]
            if subprocess.run([setpriv, '--reuid=65534', '--regid=65534', '--clear-groups',
                               'true']).returncode != 0:
                self.skipTest('setpriv cannot drop to nobody here')
        result = subprocess.run(command, capture_output=True, timeout=60)
        self.assertFailed(result, errno.EACCES, f'{source}: cannot open for reading')
        self.assertFalse(output.exists())

    def test_output_whose_mode_cannot_be_set(self):
        # As on a FAT stick, where chmod may fail with EPERM: fchmod is made
        # to fail by a preloaded library.
        compiler = shutil.which('cc') or shutil.which('gcc')
        if compiler is None:
            self.skipTest('no C compiler for the preloaded library')
        shim = self.dir / 'no_fchmod.so'
        (self.dir / 'no_fchmod.c').write_text(
            '#include <errno.h>\n#include <sys/types.h>\n'
            'int fchmod(int fd, mode_t mode) { (void)fd; (void)mode; errno = EPERM; return -1; }\n')
        subprocess.run([compiler, '-shared', '-fPIC', '-o', str(shim),
                        str(self.dir / 'no_fchmod.c')], check=True)
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT + TAIL)
        output = self.dir / 'out.dxf'
        environment = dict(os.environ, LD_PRELOAD=str(shim),
                           ASAN_OPTIONS='verify_asan_link_order=0')
        for earlier in (None, b'earlier'):
            with self.subTest(earlier_output=earlier is not None):
                if earlier is not None:
                    output.write_bytes(earlier)
                result = subprocess.run([str(CONVERT), str(source), str(output)],
                                        capture_output=True, env=environment, timeout=60)
                self.assertFailed(result, errno.EPERM, f'{output}: cannot set the mode of')
                names = ['in.dxf', 'no_fchmod.c', 'no_fchmod.so']
                self.assertOnlyFiles(self.dir, names + (['out.dxf'] if earlier else []))
                if earlier is not None:
                    self.assertEqual(output.read_bytes(), earlier)

    def start_mid_run(self, output, preexec_fn=no_core_file):
        """Starts a conversion from a pipe into output and returns once
        output has reached the temporary file; the input then stops coming,
        so the program waits for more, mid-run."""
        block = POINT * 25000  # 1 MB
        proc = subprocess.Popen([str(CONVERT), '-q', '-', str(output)], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdin.close)
        self.addCleanup(proc.kill)
        proc.stdin.write(HEAD)
        for _ in range(4):  # the pipe holds 64 KiB: most of this is read
            proc.stdin.write(block)
        proc.stdin.flush()
        temporary = [n for n in os.listdir(output.parent)
                     if n.startswith('.' + output.name + '.obl-')]
        self.assertEqual(len(temporary), 1, 'the conversion writes beside the output')
        deadline = time.monotonic() + 10
        while (output.parent / temporary[0]).stat().st_size == 0:
            self.assertLess(time.monotonic(), deadline, 'no output reached the file')
            time.sleep(0.01)
        return proc

    def test_stop_signals_mid_run_remove_the_temporary_file(self):
        # Every signal that would end the process, Ctrl-\ (SIGQUIT), SIGPIPE
        # and the real-time ones included.
        for signum in CAUGHT_SIGNALS:
            with self.subTest(signal=signal_name(signum)):
                folder = self.dir / signal_name(signum)  # one's leftovers fail only that one
                folder.mkdir()
                output = folder / 'out.dxf'
                output.write_bytes(b'earlier')
                proc = self.start_mid_run(output)
                proc.send_signal(signum)
                proc.wait(timeout=10)
                self.assertEqual(proc.returncode, -signum, 'ended by the signal itself')
                self.assertOnlyFiles(folder, ['out.dxf'])
                self.assertEqual(output.read_bytes(), b'earlier')

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As under nohup: the run goes on through SIGHUP and completes.
        def ignore_hangup():
            no_core_file()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        output = self.dir / 'out.dxf'
        proc = self.start_mid_run(output, preexec_fn=ignore_hangup)
        proc.send_signal(signal.SIGHUP)
        proc.stdin.write(POINT + TAIL)
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())
        self.assertOnlyFiles(self.dir, ['out.dxf'])
        self.assertTrue(output.read_bytes().endswith(POINT_OUT + TAIL))

    def test_file_size_limit_ends_the_run_with_its_error(self):
        # As after "ulimit -f 1000": the write fails with EFBIG (27) instead of
        # SIGXFSZ killing the process and leaving its temporary file.
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT * 60000 + TAIL)  # 3.7 MB out
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000 * 1024, resource.RLIM_INFINITY))
        output = self.dir / 'keep.dxf'
        for earlier in (None, b'earlier drawing'):
            with self.subTest(earlier_output=earlier is not None):
                if earlier is not None:
                    output.write_bytes(earlier)
                result = subprocess.run([str(CONVERT), '-q', str(source), str(output)],
                                        capture_output=True, preexec_fn=limit_file_size,
                                        timeout=60)
                self.assertFailed(result, errno.EFBIG, f'{output}: cannot write: File too large')
                self.assertOnlyFiles(self.dir, ['in.dxf'] + (['keep.dxf'] if earlier else []))
                if earlier is not None:
                    self.assertEqual(output.read_bytes(), earlier)
        with open(self.dir / 'stdout.dxf', 'wb') as stdout:
            result = subprocess.run([str(CONVERT), '-q', str(source), '-'], stdout=stdout,
                                    stderr=subprocess.PIPE, preexec_fn=limit_file_size,
                                    timeout=60)
        self.assertFailed(result, errno.EFBIG, '-: cannot write: File too large')

    @unittest.skipIf(SANITIZED, 'the sanitizers reserve far more address space than the limit')
    def test_out_of_memory_ends_the_run_with_its_error(self):
        # A code line padded with 64 MB of blanks is kept whole; with 16 MiB of
        # address space (as after "ulimit -v 16384") that cannot be.
        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (16 * MB, resource.RLIM_INFINITY))
        output = self.dir / 'out.dxf'
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT * 1000 + TAIL)
        small = subprocess.run([str(CONVERT), '-q', str(source), str(output)],
                               capture_output=True, preexec_fn=limit_memory, timeout=60)
        self.assertEqual(small.returncode, 0, 'a usual drawing fits the limit')
        output.write_bytes(b'earlier')
        padded = Parts(HEAD, (b' ' * MB, 64), b'10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n' + TAIL)
        proc = subprocess.Popen([str(CONVERT), '-q', '-', str(output)], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limit_memory)
        writer = threading.Thread(target=feed, args=(proc.stdin, padded.chunks()))
        writer.start()
        stderr = proc.stderr.read().decode()
        proc.wait(timeout=60)
        writer.join()
        proc.stderr.close()
        self.assertFailed(subprocess.CompletedProcess([], proc.returncode, b'', stderr), 203,
                          '-: out of memory')
        self.assertOnlyFiles(self.dir, ['in.dxf', 'out.dxf'])
        self.assertEqual(output.read_bytes(), b'earlier')

    def test_closed_standard_descriptors(self):
        source = self.dir / 'in.dxf'
        source.write_bytes(HEAD + POINT + TAIL)
        output = self.dir / 'out.dxf'
        cases = [
            # descriptors closed, arguments, exit status, message
            ((1,), [source, '-'], errno.EBADF, '-: cannot write: Bad file descriptor'),
            ((0,), ['-', output], errno.EBADF, '-: cannot read: Bad file descriptor'),
            ((0, 1), [source, output], 0, None),
            ((1,), [source, output], 0, None),
        ]
        for closed, args, code, message in cases:
            with self.subTest(closed=closed, args=args):
                def close_them():
                    for fd in closed:
                        os.close(fd)
                result = subprocess.run([str(CONVERT), '-q', *map(str, args)],
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        preexec_fn=close_them, timeout=60)
                if code == 0:
                    self.assertEqual((result.returncode, result.stderr), (0, b''))
                    self.assertEqual(output.read_bytes(), HEAD + POINT_OUT + TAIL)
                    output.unlink()
                else:
                    self.assertFailed(result, code, message)
                    self.assertFalse(output.exists())

    def test_input_that_arrives_slowly(self):
        rng = random.Random(7)
        points = b''.join(b'  0\r\nPOINT\r\n 10\r\n%d.25\r\n 20\r\n-%d\r\n 30\r\n%d\r\n'
                          % (i, i, i % 7) for i in range(3000))
        drawing = HEAD.replace(b'\r\n', b'\r') + points + TAIL.replace(b'\r\n', b'\n')
        # Pieces end anywhere, between a CR and its LF too.
        between_cr_lf = [i + 1 for i in range(len(drawing)) if drawing[i:i + 2] == b'\r\n']
        cuts = sorted({rng.randrange(1, len(drawing)) for _ in range(300)} |
                      set(between_cr_lf[:50]))
        pieces = [drawing[a:b] for a, b in zip([0] + cuts, cuts + [len(drawing)])]
        source = self.dir / 'in.dxf'
        source.write_bytes(drawing)
        expected = convert(source, '-')
        self.assertEqual(expected.returncode, 0, expected.stderr)
        run = run_streamed(pieces, pause=0.0005)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.output_digest, Parts(expected.stdout).digest())


@unittest.skipUnless(os.access(GNU_TIME, os.X_OK), 'GNU time (package time) is missing')
class BigAndOddInputs(TempDir):
    def check(self, run, code, output, message=None, warning=''):
        self.assertEqual(run.returncode, code, run.stderr)
        if code == 0:
            self.assertEqual(run.stderr, warning)
        else:
            self.assertIn(message, run.stderr)
            self.assertTrue(run.stderr.endswith(f'(run-time error {code})\n'), run.stderr)
        self.assertEqual(run.output_digest, output.digest(), 'the output')
        if not SANITIZED:
            self.assertLess(run.peak_kb, MEMORY_LIMIT_KB, 'peak resident size in KiB')

    def test_huge_lines_and_many_lines(self):
        x_line = (b'x' * MB, 100)
        blanks = (b' ' * MB, 100)
        unit_x = HEAD + POINT_OUT + TAIL
        cases = [
            ('a 100 MB header line', Parts(b'999\n', x_line, b'\n' + HEAD + POINT + TAIL),
             Parts(b'999\r\n', x_line, b'\r\n' + unit_x)),
            ('100 MB of blanks around the first group code',
             Parts(blanks, b'0\t', blanks, b'\nSECTION\n  2\nENTITIES\n' + POINT + TAIL),
             Parts(blanks, b'0\t', blanks, b'\r\nSECTION\r\n  2\r\nENTITIES\r\n' +
                   POINT_OUT + TAIL)),
            ('a 100 MB text value', Parts(HEAD + b'  1\r\n', x_line, b'\r\n' + POINT + TAIL),
             Parts(HEAD + b'  1\r\n', x_line, b'\r\n' + POINT_OUT + TAIL)),
            ('100 MB of blanks before a coordinate',
             Parts(HEAD + b'  0\r\nPOINT\r\n  8\r\n0\r\n 10\r\n', blanks,
                   b'1\r\n 20\r\n0\r\n 30\r\n0\r\n' + TAIL),
             Parts(unit_x)),
            ('100 MB of text after a coordinate',
             Parts(HEAD + b'  0\r\nPOINT\r\n  8\r\n0\r\n 10\r\n1 ', x_line,
                   b'\r\n 20\r\n0\r\n 30\r\n0\r\n' + TAIL),
             Parts(unit_x)),
            ('ten million empty lines', Parts(b'999\n', (b'\n' * 1000, 10000), HEAD + POINT + TAIL),
             Parts(b'999\r\n', (b'\r\n' * 1000, 10000), unit_x)),
            ('ten million empty lines after the section',
             Parts(HEAD + POINT + TAIL, (b'\r' * 1000, 10000)),
             Parts(unit_x, (b'\r\n' * 1000, 10000)),
             'obl-convert: -: the drawing ends without its EOF group: it may be cut short\n'),
        ]
        for name, drawing, output, *warning in cases:
            with self.subTest(name):
                self.check(run_streamed(drawing.chunks()), 0, output, None, *warning)
        # A text with a first line of 100 MB is refused on its first bytes,
        # without reading on, and nothing is written.
        with self.subTest('a 100 MB first line of text'):
            text = Parts(x_line, b'\n' + HEAD + POINT + TAIL)
            self.check(run_streamed(text.chunks()), 108, Parts(b''),
                       '-:1: no DXF drawing: its first line, "' + 'x' * 40 + '...", is not')

    def test_numbers_at_the_edges(self):
        def drawing(x):
            return Parts(HEAD + b' 10\r\n', x, b'\r\n 20\r\n0\r\n 30\r\n0\r\n' + TAIL)
        origin = Parts(HEAD + b' 10\r\n      0.000000\r\n 20\r\n     -0.000000\r\n'
                       b' 30\r\n      0.000000\r\n' + TAIL)
        head = Parts(HEAD)
        cases = [
            # token, exit status, line of the error, words of the message
            ((b'1' * 1000, 1000), 106, 6, 'number longer than 64'),
            (b'1e4998', 106, 6, 'number beyond the extended range'),
            (b'1e4999', 106, 6, 'exponent outside'),
            (b'1e-4999', 106, 6, 'exponent outside'),
            (b'-1.19e4932', 106, 6, 'number beyond the extended range'),
            (b'1.18e4932', 205, 5, 'floating-point overflow'),
            (b'-1.18e4932', 205, 5, 'floating-point overflow'),
            (b'1e-4998', 0, 0, ''),
            (b'0e4998', 0, 0, ''),
            (b'1e-4951', 0, 0, ''),
        ]
        for token, code, line, words in cases:
            name = token[0][:12] if isinstance(token, tuple) else token
            with self.subTest(token=name):
                run = run_streamed(drawing(token).chunks())
                self.check(run, code, origin if code == 0 else head, f'-:{line}: {words}')

    @unittest.skipUnless(os.environ.get('OBL_BIG_TESTS') == '1', 'set OBL_BIG_TESTS=1')
    def test_drawing_over_4_gib(self):
        per_block = 25000
        blocks = (4 << 30) // (len(POINT) * per_block) + 10
        points = blocks * per_block
        bad = b' 10\r\n1,5\r\n 20\r\n0\r\n 30\r\n0\r\n'
        drawing = Parts(HEAD, (POINT * per_block, blocks), bad)
        run = run_streamed(drawing.chunks(), timeout=1800)
        self.check(run, 106, Parts(HEAD, (POINT_OUT * per_block, blocks)),
                   f'-:{4 + 10 * points + 2}: malformed number "1,5"')


if __name__ == '__main__':
    unittest.main()
