"""Files that are no DXF drawing, a DWG or a text saved as .dxf, through every
program: obl-convert in both modes and on several threads, its batch runs,
obl-render and obl. Each refuses them with 108 and a message that says what
they are, and writes nothing: no output, no picture, no temporary file. A
file that opens with a group code is still a drawing."""
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

from termtest import TermSession, test_env

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = str(BUILD / 'obl-convert')
RENDER = str(BUILD / 'obl-render')
OBL = str(BUILD / 'obl')

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'
FACE = (b'  0\r\n3DFACE\r\n  8\r\n0\r\n 10\r\n0\r\n 20\r\n0\r\n 30\r\n0\r\n 11\r\n1\r\n'
        b' 21\r\n0\r\n 31\r\n0\r\n 12\r\n1\r\n 22\r\n1\r\n 32\r\n1\r\n 13\r\n0\r\n'
        b' 23\r\n1\r\n 33\r\n1\r\n')
# A drawing large enough for the pass to go on several threads.
DRAWING = HEAD + FACE * 20000 + TAIL


def dwg(version):
    """A DWG drawing's first bytes: its version, then binary."""
    return version + b'\x00\x00\x00\x00\x00\x0f\x01\x00\x00\x00\x1c\x00\x19\x00\n\x80\x03'


# What each file begins with, and the words its refusal ends with.
REFUSED = [
    (dwg(b'AC1009'), 'a DWG drawing (version "AC1009"), not DXF: convert it to ASCII DXF first'),
    (dwg(b'AC1015'), 'a DWG drawing (version "AC1015"), not DXF: convert it to ASCII DXF first'),
    (dwg(b'AC1021'), 'a DWG drawing (version "AC1021"), not DXF: convert it to ASCII DXF first'),
    (dwg(b'AC1032'), 'a DWG drawing (version "AC1032"), not DXF: convert it to ASCII DXF first'),
    (b'Measured on site, 3 May\n',
     'no DXF drawing: its first line, "Measured on site, 3 May", is not a group code'),
    (b'<!DOCTYPE html>\r\n<html lang="en">\r\n',
     'no DXF drawing: its first line, "<!DOCTYPE html>", is not a group code'),
    (b'x;y;z\r\n1;2;3\r\n', 'no DXF drawing: its first line, "x;y;z", is not a group code'),
    (b'\r\n', 'no DXF drawing: its first line is blank, where a group code belongs'),
    (b'\xef\xbb\xbf\x1b[2J\xc3\xa9t\xe9\r\n',
     'no DXF drawing: its first line, "?[2J??t?", is not a group code'),
    (b'AutoCAD Binary DXF\r\n\x1a\x00', 'a binary DXF drawing: only ASCII DXF can be read'),
]

# First lines that are group codes: the same drawing as without them.
ACCEPTED = [b'999\r\nwritten by hand\r\n', b'\xef\xbb\xbf999\nx\n', b' \t999\t \rx\r']


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def fresh(self, name, data):
        """A folder holding only the input `name`."""
        folder = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
        (folder / name).write_bytes(data)
        return folder, folder / name

    def assertRefused(self, result, program, source, words):
        stderr = result.stderr.decode('ascii')  # nothing else reaches the terminal
        self.assertEqual(result.returncode, 108, stderr)
        self.assertEqual(stderr, f'{program}: {source}:1: {words} (run-time error 108)\n')

    def test_obl_convert_refuses_them_in_every_mode(self):
        modes = [[], ['-j', '1'], ['-j', '4'], ['--explode'], ['--explode', '-q'],
                 ['--render', 'out.png']]
        for start, words in REFUSED:
            for mode in modes:
                with self.subTest(start=start, mode=mode):
                    folder, src = self.fresh('in.dxf', start + DRAWING)
                    result = subprocess.run([CONVERT, *mode, src, 'out.dxf'], cwd=folder,
                                            capture_output=True, timeout=60)
                    self.assertRefused(result, 'obl-convert', src, words)
                    self.assertEqual(os.listdir(folder), ['in.dxf'])
            with self.subTest(start=start, input='a pipe'):
                for jobs in ('1', '4'):
                    result = subprocess.run([CONVERT, '-j', jobs, '-', '-'], capture_output=True,
                                            input=start + DRAWING, timeout=60)
                    self.assertRefused(result, 'obl-convert', '-', words)
                    self.assertEqual(result.stdout, b'')

    def test_batch_runs_tell_each_one_as_a_single_run_does(self):
        good = HEAD + FACE + TAIL
        for option in (['-o', 'out'], ['--suffix', '-obl']):
            for jobs in ('1', '4'):
                with self.subTest(option=option, jobs=jobs):
                    folder = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
                    (folder / 'out').mkdir()
                    names = ['good.dxf'] + [f'bad{i}.dxf' for i in range(len(REFUSED))]
                    (folder / 'good.dxf').write_bytes(good)
                    for i, (start, _) in enumerate(REFUSED):
                        (folder / f'bad{i}.dxf').write_bytes(start + DRAWING)
                    result = subprocess.run([CONVERT, '-j', jobs, *option, *names], cwd=folder,
                                            capture_output=True, timeout=120)
                    self.assertEqual(result.returncode, 108, result.stderr)
                    expected = sorted(f'obl-convert: bad{i}.dxf:1: {words} (run-time error 108)'
                                      for i, (_, words) in enumerate(REFUSED))
                    self.assertEqual(sorted(result.stderr.decode('ascii').splitlines()), expected)
                    single = subprocess.run([CONVERT, 'good.dxf', '-'], cwd=folder,
                                            capture_output=True, timeout=60)
                    if option[0] == '-o':
                        self.assertEqual(os.listdir(folder / 'out'), ['good.dxf'])
                        self.assertEqual((folder / 'out' / 'good.dxf').read_bytes(), single.stdout)
                    else:
                        self.assertEqual(sorted(os.listdir(folder)),
                                         sorted(names + ['good-obl.dxf', 'out']))
                        self.assertEqual((folder / 'good-obl.dxf').read_bytes(), single.stdout)

    def test_obl_render_refuses_them(self):
        for start, words in REFUSED:
            with self.subTest(start=start):
                folder, src = self.fresh('in.dxf', start + DRAWING)
                result = subprocess.run([RENDER, src, folder / 'out.png'], capture_output=True,
                                        timeout=60)
                self.assertRefused(result, 'obl-render', src, words)
                self.assertEqual(os.listdir(folder), ['in.dxf'])

    def test_obl_ends_on_its_error_screen_and_removes_the_output_it_made(self):
        keys = b'in\nout\n\n\n\n\n\n'
        for start, words in REFUSED:
            for earlier in (None, b'an earlier drawing'):
                with self.subTest(start=start, earlier=earlier):
                    folder, _ = self.fresh('in.dxf', start + DRAWING)
                    if earlier is not None:
                        (folder / 'out.dxf').write_bytes(earlier)
                    result = subprocess.run([OBL], input=keys, cwd=folder, env=test_env(),
                                            capture_output=True, timeout=60)
                    self.assertRefused(result, 'obl', 'in.dxf', words)
                    self.assertIn(b'ERRORE !!!\n     108\n       3        1', result.stdout)
                    if earlier is None:
                        self.assertEqual(os.listdir(folder), ['in.dxf'])
                    else:
                        # Never removed; emptied as the pass began, as by
                        # every error of the pass.
                        self.assertEqual(sorted(os.listdir(folder)), ['in.dxf', 'out.dxf'])
                        self.assertEqual((folder / 'out.dxf').read_bytes(), b'')

    def test_obl_in_a_terminal(self):
        for start, words in REFUSED[1], REFUSED[4]:
            with self.subTest(start=start):
                folder, _ = self.fresh('in.dxf', start + DRAWING)
                with TermSession([OBL], cwd=folder) as s:
                    s.wait_for('Input file name', row=5)
                    s.send(b'in\rout\r\r\r\r\r\r')
                    s.wait_for('ERRORE !!!', row=11)
                    self.assertEqual(s.row(13).rstrip(), ' ' * 31 + '     108')
                    self.assertEqual(s.row(14).rstrip(), ' ' * 35 + '3        1')
                    self.assertIsNone(s.process.poll())  # it waits for a key
                    s.send(b' ')
                    self.assertEqual(s.wait_exit(), 108)
                    line = f'obl: in.dxf:1: {words} (run-time error 108)'
                    # Below the error screen, wrapped at the 80th column.
                    below = ''.join(s.row(row) for row in range(15, 26)).rstrip()
                    self.assertEqual(below, line, s.dump())
                self.assertEqual(os.listdir(folder), ['in.dxf'])

    def test_a_first_line_that_is_a_group_code_is_a_drawing(self):
        plain = self.dir / 'plain.dxf'
        plain.write_bytes(HEAD + FACE + TAIL)
        converted = subprocess.run([CONVERT, plain, '-'], capture_output=True, timeout=60)
        exploded = subprocess.run([CONVERT, '-q', '--explode', plain, '-'], capture_output=True,
                                  timeout=60)
        for start in ACCEPTED:
            with self.subTest(start=start):
                folder, src = self.fresh('in.dxf', start + HEAD + FACE + TAIL)
                for mode in ([], ['-j', '4']):
                    result = subprocess.run([CONVERT, *mode, src, '-'], capture_output=True,
                                            timeout=60)
                    self.assertEqual((result.returncode, result.stderr), (0, b''))
                    lines = b''.join(line + b'\r\n' for line in re.split(rb'\r\n|\r|\n', start)[:-1])
                    self.assertEqual(result.stdout, lines + converted.stdout)
                result = subprocess.run([CONVERT, '-q', '--explode', src, '-'],
                                        capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (0, exploded.stdout))
                result = subprocess.run([RENDER, src, folder / 'out.png'], capture_output=True,
                                        timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, b''))


if __name__ == '__main__':
    unittest.main()
