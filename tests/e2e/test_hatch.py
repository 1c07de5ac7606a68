"""obl-convert --explode draws a HATCH or MPOLYGON as the closed outlines
of its boundary paths. Hatches are written by ezdxf's own API; the true
boundary comes from ezdxf's evaluation of each edge (explode_ref), then
dxfref's projection; every written polyline must lie on it and cover it
within the tolerance."""
import math
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

import ezdxf

import dxfref
import explode_ref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
SETUP = dxfref.make_setup()
TILTED = (0.3, -0.5, 0.8)


def add_hatches(layout, extrusion=TILTED):
    """Hatches with every kind of path and edge, in a tilted OCS."""
    attribs = {'extrusion': extrusion, 'elevation': (0, 0, 4), 'color': 3}
    hatch = layout.add_hatch(dxfattribs=attribs)
    hatch.set_pattern_fill('ANSI31', scale=0.5)
    # Lines, a counter-clockwise arc, an elliptic arc, a spline: a loop.
    edges = hatch.paths.add_edge_path()
    edges.add_line((0, 0), (20, 0))
    edges.add_arc((20, 6), 6, 270, 90)
    edges.add_ellipse((14, 12), major_axis=(6, 0), ratio=0.5, start_angle=0, end_angle=180)
    edges.add_line((8, 12), (4, 12))
    edges.add_spline(control_points=[(4, 12), (-2, 10), (3, 4), (0, 0)],
                     knot_values=[0, 0, 0, 0, 1, 1, 1, 1], degree=3)
    # A hole: a polyline with bulges.
    hatch.paths.add_polyline_path([(5, 3, 0.6), (12, 3, 0), (12, 8, -0.4), (5, 8, 0)],
                                  is_closed=True)
    # A second hole: clockwise arc and ellipse edges.
    hole = hatch.paths.add_edge_path()
    hole.add_arc((16, 6), 2, 0, 180, ccw=False)
    hole.add_ellipse((16, 6), major_axis=(-2, 0), ratio=0.4, start_angle=0, end_angle=180,
                     ccw=False)
    # A solid disc of one rational spline edge and a whole circle.
    solid = layout.add_hatch(dxfattribs={'extrusion': extrusion, 'elevation': (0, 0, -2)})
    solid.paths.add_edge_path().add_spline(
        control_points=[(30, 0), (40, 0), (40, 10), (30, 10), (30, 0)],
        knot_values=[0, 0, 0, 0.5, 0.5, 1, 1, 1], weights=[1, 0.7, 2, 0.7, 1], degree=2)
    solid.paths.add_edge_path().add_arc((50, 5), 4, 0, 360)
    # A slice of an ellipse: its ends at true angles from the major axis.
    pie = solid.paths.add_edge_path()
    arc = pie.add_ellipse((80, 5), major_axis=(5, 2), ratio=0.4, start_angle=30, end_angle=200)
    pie.add_line(arc.end_point, (80, 5))
    pie.add_line((80, 5), arc.start_point)
    polygon = layout.add_mpolygon(dxfattribs={'extrusion': extrusion})
    polygon.paths.add_polyline_path([(60, 0, 0.3), (70, 0, 0), (65, 8, 0)], is_closed=True)
    polygon.dxf.offset_vector = (1, 2)


class HatchCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def explode(self, doc, *options, expect=0):
        src, out = self.dir / 'in.dxf', self.dir / 'out.dxf'
        if isinstance(doc, bytes):
            src.write_bytes(doc)
        else:
            doc.saveas(src)
        result = subprocess.run([str(CONVERT), '--explode', *options, str(src), str(out)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, expect, result.stderr)
        return src, out, result

    def loops(self, out):
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        return [(list(p.points()), p.is_closed) for p in written.modelspace().query('POLYLINE')]

    def assertOnBoundary(self, src, out, tolerance):
        """Each written polyline closed, on its true path, and the path
        within tolerance of it."""
        want = explode_ref.projected(explode_ref.world_primitives(ezdxf.readfile(src), 4096), SETUP)
        got = self.loops(out)
        self.assertEqual(len(got), len(want))
        for k, ((points, closed), (kind, _, true)) in enumerate(zip(got, want)):
            with self.subTest(loop=k):
                self.assertEqual(kind, 'CLOSED CURVE')
                self.assertTrue(closed)
                off, _ = explode_ref.curve_error(points, true, True, 1)
                self.assertLess(off, 1e-4, 'a written point off the boundary')
                # Every true point near a chord: no edge missed or cut short.
                gap, _ = explode_ref.curve_error(true, points, True, 1)
                self.assertLess(gap, tolerance + 1e-5, 'the boundary strays from the chords')
        return got


class Hatches(HatchCase):
    def test_every_edge_kind_lies_on_the_projected_boundary(self):
        doc = ezdxf.new('R2018')
        add_hatches(doc.modelspace())
        _, _, result = self.explode(doc, '--tolerance', '0.01')
        src, out = self.dir / 'in.dxf', self.dir / 'out.dxf'
        got = self.assertOnBoundary(src, out, 0.01)
        self.assertEqual(len(got), 7)
        self.assertRegex(result.stderr, r': 3 entities read, 7 written, 0 blocks expanded'
                         r'; 2 HATCH reduced to their outlines: their fills and patterns are not '
                         r'drawn; 1 MPOLYGON reduced to its outline: its fill and pattern are not '
                         r'drawn\n$')

    def test_a_spline_edge_of_fit_points_is_the_cubic_through_them(self):
        doc = ezdxf.new('R2018')
        hatch = doc.modelspace().add_hatch(dxfattribs={'extrusion': TILTED})
        edges = hatch.paths.add_edge_path()
        edges.add_line((0, 0), (10, 0))
        edges.add_spline(fit_points=[(10, 0), (12, 5), (6, 9), (1, 4), (0, 0)])
        _, out, result = self.explode(doc, '--tolerance', '0.01')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.assertOnBoundary(self.dir / 'in.dxf', out, 0.01)), 1)

    def test_in_blocks_and_other_orientations(self):
        doc = ezdxf.new('R2018')
        for name, extrusion in (('FLAT', (0, 0, 1)), ('BACK', (0, 0, -1)), ('SIDE', (1, 0, 0))):
            add_hatches(doc.blocks.new(name, base_point=(2, 1, 0)), extrusion)
        msp = doc.modelspace()
        msp.add_blockref('FLAT', (5, 5, 1), dxfattribs={'rotation': 30, 'xscale': 2,
                                                        'yscale': 2, 'zscale': 2})
        msp.add_blockref('BACK', (-40, 0, 0), dxfattribs={'extrusion': (1, 1, 1)})
        msp.add_blockref('SIDE', (0, 30, 0), dxfattribs={'rotation': 75})
        _, out, _ = self.explode(doc, '--tolerance', '0.02')
        self.assertEqual(len(self.assertOnBoundary(self.dir / 'in.dxf', out, 0.02)), 21)

    def test_finer_tolerance_gives_more_points(self):
        doc = ezdxf.new('R2018')
        add_hatches(doc.modelspace())
        counts = []
        for tolerance in ('0.1', '0.01', '0.001'):
            _, out, _ = self.explode(doc, '--tolerance', tolerance)
            counts.append([len(points) for points, _ in self.loops(out)])
        for coarse, fine in zip(counts, counts[1:]):
            for k, (a, b) in enumerate(zip(coarse, fine)):
                # Ten times finer is about three times the points on a curve.
                self.assertGreater(b, 2 * a, f'loop {k}: {counts}')


def r12(entities):
    body = []
    for row in ('0 SECTION\n2 ENTITIES\n' + entities + '\n0 ENDSEC\n0 EOF').splitlines():
        if not row.strip():
            continue
        code, _, value = row.strip().partition(' ')
        body += [code, value]
    return ('\r\n'.join(body) + '\r\n').encode()


SQUARE = ('91 1\n92 1\n93 4\n72 1\n10 0\n20 0\n11 4\n21 0\n72 1\n10 4\n20 0\n11 4\n21 4\n'
          '72 1\n10 4\n20 4\n11 0\n21 4\n72 1\n10 0\n20 4\n11 0\n21 0\n97 0\n')


class Reading(HatchCase):
    def test_edges_that_do_not_meet_are_drawn_as_read(self):
        # The second edge is written end first (turned round); the third
        # starts away from where the second ends: bridged straight.
        data = r12('0 HATCH\n8 0\n10 0\n20 0\n30 1\n2 SOLID\n70 1\n71 0\n91 1\n92 0\n93 3\n'
                   '72 1\n10 0\n20 0\n11 4\n21 0\n'
                   '72 1\n10 4\n20 4\n11 4\n21 0\n'
                   '72 1\n10 3\n20 5\n11 0\n21 0\n97 0\n75 1\n76 1\n98 0')
        _, out, _ = self.explode(data)
        (points, closed), = self.loops(out)
        world = [(0, 0, 1), (4, 0, 1), (4, 4, 1), (3, 5, 1)]
        self.assertTrue(closed)
        self.assertEqual(len(points), len(world))
        for p, w in zip(points, world):
            for a, b in zip(p, dxfref.transform(SETUP, w)):
                self.assertAlmostEqual(a, b, places=5)

    def test_counts_that_disagree_leave_the_hatch_out(self):
        cases = [
            ('0 HATCH\n8 0\n2 SOLID\n70 1\n' + SQUARE.replace('91 1', '91 2') + '75 1\n', 'paths'),
            ('0 HATCH\n8 0\n2 SOLID\n70 1\n' + SQUARE.replace('93 4', '93 5') + '75 1\n', 'edges'),
            ('0 MPOLYGON\n8 0\n2 SOLID\n91 1\n92 2\n73 1\n72 0\n93 3\n10 0\n20 0\n10 1\n20 0\n'
             '76 1\n', 'vertices'),
        ]
        for entities, words in cases:
            with self.subTest(words=words):
                data = r12('0 LINE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1\n' + entities)
                src, out, result = self.explode(data)
                # The hatch's group 0 is line 21 of the file; the rest is drawn.
                self.assertRegex(result.stderr, r'; 1 (HATCH|MPOLYGON) left out: a '
                                 rf'\w+ .*fewer .*{words} than its count \(line 21\)\n$')
                written = ezdxf.readfile(out)
                self.assertEqual(written.audit().errors, [])
                self.assertEqual([e.dxftype() for e in written.modelspace()], ['LINE'])

if __name__ == '__main__':
    unittest.main()
