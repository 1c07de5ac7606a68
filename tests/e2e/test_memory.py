"""Memory in the entity mode and the renderer: a picture larger than the
memory there is, lines longer than any DXF value, a polyline of many
vertices. Each run is held to an address-space limit (as after "ulimit -v")
that a usual drawing fits: what passes it must end with its own error, in
a few seconds, not grow until the system stops it.
"""
import os
import pathlib
import resource
import shutil
import subprocess
import tempfile
import threading
import unittest

from test_faults import SANITIZED, feed

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
RENDER = BUILD / 'obl-render'
MB = 1 << 20

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'
LINE = b'  0\r\nLINE\r\n 10\r\n0\r\n 20\r\n0\r\n 30\r\n0\r\n 11\r\n1\r\n 21\r\n1\r\n 31\r\n1\r\n'


def limit_address_space(megabytes):
    def limit():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if not SANITIZED:  # the sanitizers reserve far more than any such limit
            resource.setrlimit(resource.RLIMIT_AS, (megabytes * MB, resource.RLIM_INFINITY))
    return limit


class MemoryCase(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix='obl-memory-'))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_fed(self, argv, chunks, megabytes=64):
        """Runs argv with chunks on its standard input; (status, stderr)."""
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, cwd=self.dir,
                                preexec_fn=limit_address_space(megabytes))
        writer = threading.Thread(target=feed, args=(proc.stdin, chunks))
        writer.start()
        stderr = proc.stderr.read().decode(errors='replace')
        proc.wait(timeout=60)
        writer.join()
        proc.stderr.close()
        return proc.returncode, stderr

    def programs(self):
        # Each reads the drawing from standard input; the picture is small.
        return {'--explode': [str(CONVERT), '-q', '--explode', '-', 'out.dxf'],
                'obl-render': [str(RENDER), '--size', '64', '-', 'out.png']}


class LongLines(MemoryCase):
    def test_a_line_past_any_value_is_an_error_at_its_line(self):
        text_head = HEAD + b'  0\r\nTEXT\r\n  8\r\n0\r\n  1\r\n'
        cases = [
            # (what, chunks, the line named)
            ('a value of 2 MiB', [text_head, b'x' * (2 * MB), b'\r\n' + TAIL], 10),
            # /dev/zero as a drawing: NULs without end (as far as the feeder
            # goes: 512 MiB, far past the limit).
            ('NULs without a line end', [text_head] + [bytes(MB)] * 512, 10),
            ('a code line of blanks', [HEAD, b' ' * (3 * MB), b'0\r\nEOF\r\n'], 5),
        ]
        for what, chunks, line in cases:
            for name, argv in self.programs().items():
                with self.subTest(what=what, program=name):
                    status, stderr = self.run_fed(argv, chunks)
                    self.assertEqual(status, 107, stderr)
                    self.assertIn(f'-:{line}: a line of more than 1 MiB', stderr)
                    self.assertEqual(list(self.dir.iterdir()), [])

    def test_the_default_mode_still_copies_long_lines(self):
        chunks = [HEAD + b'  0\r\nTEXT\r\n  1\r\n', b'x' * (2 * MB), b'\r\n' + TAIL]
        status, stderr = self.run_fed([str(CONVERT), '-q', '-', 'out.dxf'], chunks)
        self.assertEqual(status, 0, stderr)
        self.assertEqual((self.dir / 'out.dxf').stat().st_size, sum(map(len, chunks)))


class ManyVertices(MemoryCase):
    def test_a_polyline_of_many_vertices_fits_a_small_limit(self):
        # 200 000 vertices (9.8 MB of drawing) in 64 MiB of address space:
        # held as entities with their groups they took 570 bytes each.
        count = 200000
        rows = [HEAD, b'  0\r\nPOLYLINE\r\n  8\r\n0\r\n 66\r\n1\r\n 70\r\n8\r\n']
        rows += [b'  0\r\nVERTEX\r\n  8\r\n0\r\n 10\r\n%d.25\r\n 20\r\n%d.5\r\n 30\r\n%d\r\n'
                 b' 70\r\n32\r\n' % (i % 1000, i // 1000, i % 7) for i in range(count)]
        rows.append(b'  0\r\nSEQEND\r\n' + TAIL)
        for name, argv in self.programs().items():
            with self.subTest(program=name):
                status, stderr = self.run_fed(argv, rows)
                self.assertEqual(status, 0, stderr)
        drawn = (self.dir / 'out.dxf').read_bytes()
        self.assertEqual(drawn.count(b'\r\nVERTEX\r\n'), count)
        self.assertTrue(drawn.endswith(b'  0\r\nSEQEND\r\n  8\r\n0\r\n' + TAIL), drawn[-80:])
        self.assertEqual((self.dir / 'out.png').read_bytes()[:8], b'\x89PNG\r\n\x1a\n')


class PictureSize(MemoryCase):
    def test_a_picture_past_the_memory_is_refused_before_it_is_drawn(self):
        drawing = self.dir / 'in.dxf'
        drawing.write_bytes(HEAD + LINE + TAIL)
        cases = [
            # (size, status): 32767 x 32767 needs 36 GiB; 3000 x 3000 308 MiB.
            ('32767', 203),
            ('3000', 0 if SANITIZED else 203),  # within the memory, past the limit
            ('200', 0),
        ]
        for size, status in cases:
            with self.subTest(size=size):
                proc = subprocess.run([str(RENDER), '--size', size, 'in.dxf', 'out.png'],
                                      cwd=self.dir, capture_output=True, timeout=60,
                                      preexec_fn=limit_address_space(128))
                stderr = proc.stderr.decode()
                self.assertEqual(proc.returncode, status, stderr)
                names = sorted(p.name for p in self.dir.iterdir())
                if proc.returncode == 0:
                    self.assertEqual(names, ['in.dxf', 'out.png'])
                    (self.dir / 'out.png').unlink()
                    continue
                self.assertEqual(names, ['in.dxf'])
                self.assertRegex(stderr, rf'out of memory: a {size} x {size} picture needs '
                                 r'\d+ MiB, more than the \d+ MiB this process can have')


if __name__ == '__main__':
    unittest.main()
