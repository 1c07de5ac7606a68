"""Every real drawing of the shared samples, converted by obl-convert and
loaded back by a real DXF reader (ezdxf)."""
import os
import pathlib
import subprocess
import tempfile
import unittest

import ezdxf

import dxfref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))
SAMPLES = SOURCE.parent / 'shared' / 'dxf-samples'
CONVERT = BUILD / 'obl-convert'


def convert(src, dst, *options):
    return subprocess.run([str(CONVERT), *options, str(src), str(dst)],
                          capture_output=True, text=True, timeout=120)


def entity_count(path):
    doc = ezdxf.readfile(str(path))
    return len(doc.modelspace())


# The warnings of the samples that convert but come out wrong, by kind:
# INSERTs of blocks with geometry, DIMENSIONs (each of those samples'
# dimension blocks holds lines in plan view), entities in their own
# coordinates with an extrusion other than (0, 0, 1), ARCs (without
# --arcs), entities with a thickness. The LINEs with a tilted extrusion of
# r12-dimensions-inserts-crlf.dxf and its empty dimension blocks are drawn
# right (nothing, for the empty blocks, in either mode).
INSERTS = 'INSERT{s} of block{s} with geometry {are} left in plan view; ' \
    'obl-convert --explode draws {them}'
DIMENSIONS = 'DIMENSION{s} {are} left in plan view; obl-convert --explode draws {them}'
EXTRUDED = 'entit{ies} with an extrusion other than (0, 0, 1) {are} drawn in the wrong ' \
    'place; obl-convert --explode places {them}'
ARCS = 'ARC{s} {are} drawn wrong without --arcs; obl-convert --explode draws {them}'
THICK = 'entit{ies} with a thickness keep{ks} it along Z, not projected; ' \
    'obl-convert --explode draws {them}'
SAMPLE_WARNINGS = {
    'r10-autocad-entities.dxf': [(1, INSERTS), (1, DIMENSIONS), (1, ARCS)],
    'r10-handwritten-all-entities.dxf': [(1, INSERTS), (3, DIMENSIONS), (1, ARCS)],
    'r11-autocad-entities-3d.dxf': [(1, INSERTS), (1, DIMENSIONS), (1, ARCS)],
    'r12-dimensions-inserts-crlf.dxf': [(1, INSERTS), (10, EXTRUDED), (6, ARCS)],
    'r12-libredwg-example-overpadded.dxf': [(19, INSERTS), (9, DIMENSIONS), (2, ARCS)],
    'r12-polylines-all-types.dxf': [(30, EXTRUDED), (30, THICK)],
    'r12-polylines-arcs-crlf.dxf': [(2, ARCS)],
    'r2000-go-dxf-torus-ocs-circles.dxf': [(16, EXTRUDED)],
    'unversioned-polyface-block-wuson.dxf': [(1, INSERTS)],
}


def warning_lines(sample):
    """What obl-convert says on standard error after converting sample."""
    lines = []
    for n, text in SAMPLE_WARNINGS.get(sample.name, []):
        one = n == 1
        words = text.format(s='' if one else 's', are='is' if one else 'are',
                            them='it' if one else 'them', ies='y' if one else 'ies',
                            ks='s' if one else '')
        if one:
            words = words.replace('INSERT of block ', 'INSERT of a block ')
        lines.append(f'obl-convert: {sample}: {n} {words}\n')
    return ''.join(lines)


@unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
class Samples(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = pathlib.Path(self.tmp.name) / 'out.dxf'

    def tearDown(self):
        self.tmp.cleanup()

    def test_every_sample_converts_or_names_its_2d_point(self):
        samples = sorted(SAMPLES.glob('*.dxf'))
        self.assertEqual(len(samples), 30)
        converted = 0
        for sample in samples:
            with self.subTest(sample=sample.name):
                lines = dxfref.split_lines(sample.read_bytes())
                bad = dxfref.first_bad_point(lines)
                before = self.out.read_bytes() if self.out.exists() else None
                result = convert(sample, self.out)
                if bad is not None:
                    self.assertEqual(result.returncode, 107, result.stderr)
                    self.assertIn(f'{sample}:{bad}: ', result.stderr)
                    self.assertTrue(result.stderr.endswith('(run-time error 107)\n'))
                    self.assertIn('obl-convert --explode reads them', result.stderr)
                    after = self.out.read_bytes() if self.out.exists() else None
                    self.assertEqual(after, before, 'an earlier output stays untouched')
                    self.assertEqual(os.listdir(self.tmp.name), ['out.dxf'] if before else [],
                                     'no temporary file is left')
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, warning_lines(sample))
                converted += 1
                self.check_output(sample, lines)
        # Every R10 to R12 drawing has only 3D points.
        self.assertGreaterEqual(converted, 17)

    def check_output(self, sample, lines):
        out_lines = dxfref.split_lines(self.out.read_bytes())
        self.assertEqual(len(out_lines), len(lines))
        self.assertTrue(self.out.read_bytes().endswith(b'\r\n'))
        setup = dxfref.make_setup()
        point_lines = set()
        for x_line, p in dxfref.points(lines):
            expected = dxfref.transform(setup, p)
            for m, want in enumerate(expected):
                got_text = out_lines[x_line + 2 * m]
                point_lines.add(x_line + 2 * m)
                self.assertEqual(len(got_text), max(14, len(got_text)))
                got = float(got_text)
                self.assertAlmostEqual(got, want, delta=1e-6 + abs(want) * 1e-12,
                                       msg=f'line {x_line + 2 * m + 1}')
        for i, (a, b) in enumerate(zip(lines, out_lines)):
            if i not in point_lines:
                self.assertEqual(a, b, f'line {i + 1} must be copied unchanged')
        self.assertEqual(entity_count(self.out), entity_count(sample), 'ezdxf reads it back')

    def test_every_projection_of_a_3d_sample(self):
        sample = SAMPLES / 'unversioned-lightwave-3dface-egg.dxf'
        lines = dxfref.split_lines(sample.read_bytes())
        pts = dxfref.points(lines)
        for plane, name in (('1', 'xy'), ('2', 'xz'), ('3', 'yz')):
            for angles in '12345':
                for octant in '12345678':
                    options = ['--plane', name, '--angles', angles, '--octant', octant]
                    setup = dxfref.make_setup(plane, angles, octant)
                    result = convert(sample, self.out, *options)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    out_lines = dxfref.split_lines(self.out.read_bytes())
                    for x_line, p in pts[:40]:
                        for m, want in enumerate(dxfref.transform(setup, p)):
                            self.assertAlmostEqual(float(out_lines[x_line + 2 * m]), want,
                                                   delta=1.5e-6, msg=' '.join(options))
        for reduction, arcs in (('0.5', False), ('100000', False), ('0.00001', True)):
            options = ['--reduction', reduction] + (['--arcs'] if arcs else [])
            setup = dxfref.make_setup(reduction=float(reduction), arcs=arcs)
            self.assertEqual(convert(sample, self.out, *options).returncode, 0)
            out_lines = dxfref.split_lines(self.out.read_bytes())
            for x_line, p in pts[:40]:
                for m, want in enumerate(dxfref.transform(setup, p)):
                    self.assertAlmostEqual(float(out_lines[x_line + 2 * m]), want,
                                           delta=1.5e-6 + abs(want) * 1e-9, msg=' '.join(options))


if __name__ == '__main__':
    unittest.main()
