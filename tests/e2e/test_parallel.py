"""obl-convert --parallel: one line of sight for every point, in both modes.
The expected points come from dxfref's projection with the same direction;
a drawing and the same drawing moved by (1e6, 1e6, 0) give the same
picture up to the move."""
import os
import pathlib
import subprocess
import tempfile
import unittest

import ezdxf

import dxfref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
MOVE = (1e6, 1e6, 0.0)
# A box with a pole on it, corners and edges as 3DFACEs and LINEs.
FIGURE = [((0, 0, 0), (40, 0, 0)), ((40, 0, 0), (40, 25, 0)),
          ((40, 25, 0), (40, 25, 15)), ((0, 0, 0), (0, 0, 15)),
          ((12.5, 7.25, 15), (12.5, 7.25, 25)), ((-3, 8, -2), (5, -6, 9))]


def drawing(path, offset):
    doc = ezdxf.new('R2000')
    msp = doc.modelspace()
    for a, b in FIGURE:
        msp.add_line([x + o for x, o in zip(a, offset)],
                     [x + o for x, o in zip(b, offset)])
    doc.saveas(path)


def output_points(path):
    return dxfref.points(dxfref.split_lines(path.read_bytes()))


class ParallelCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def convert(self, offset, *options):
        src = self.dir / 'in.dxf'
        out = self.dir / 'out.dxf'
        drawing(src, offset)
        result = subprocess.run([str(CONVERT), '-q', *options, str(src), str(out)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [p for _, p in output_points(out)]

    def test_moved_drawing_gives_the_same_picture(self):
        for mode in ([], ['--explode']):
            for plane, angles, octant in (('xy', '3', '1'), ('xy', '1', '6'),
                                          ('xz', '4', '3'), ('yz', '5', '8')):
                options = [*mode, '--parallel', '--plane', plane, '--angles', angles,
                           '--octant', octant]
                with self.subTest(options=options):
                    here = self.convert((0, 0, 0), *options)
                    there = self.convert(MOVE, *options)
                    self.assertEqual(len(here), len(there))
                    self.assertGreater(len(here), 0)
                    key = {'xy': '1', 'xz': '2', 'yz': '3'}[plane]
                    setup = dxfref.make_setup(key, angles, octant, parallel=True)
                    shift = dxfref.transform(setup, MOVE)
                    origin = dxfref.transform(setup, (0.0, 0.0, 0.0))
                    for p, q in zip(here, there):
                        for k in range(3):
                            self.assertAlmostEqual(q[k] - (shift[k] - origin[k]), p[k],
                                                   delta=1e-5)

    def test_points_are_the_parallel_projection(self):
        setup = dxfref.make_setup('1', '2', '1', reduction=0.5, parallel=True)
        got = self.convert(MOVE, '--parallel', '--angles', '2', '--reduction', '0.5')
        expected = []
        for a, b in FIGURE:
            for p in (a, b):
                expected.append(dxfref.transform(setup, [x + o for x, o in zip(p, MOVE)]))
        self.assertEqual(len(got), len(expected))
        for p, e in zip(got, expected):
            for k in range(3):
                self.assertAlmostEqual(p[k], e[k], delta=1e-5)

    def test_central_projection_shows_far_off(self):
        # The default stays central: far off, the pole is drawn crooked.
        central = self.convert(MOVE)
        parallel = self.convert(MOVE, '--parallel')
        pole = FIGURE.index(((12.5, 7.25, 15), (12.5, 7.25, 25)))
        bottom, top = 2 * pole, 2 * pole + 1
        self.assertAlmostEqual(parallel[top][0] - parallel[bottom][0], 0, delta=1e-5)
        self.assertAlmostEqual(parallel[top][1] - parallel[bottom][1], 10, delta=1e-4)
        self.assertGreater(abs(central[top][1] - central[bottom][1] - 10), 1)


if __name__ == '__main__':
    unittest.main()
