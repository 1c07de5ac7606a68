"""obl-convert --explode draws curves by a tolerance: every written chord
lies within --tolerance of the projected true curve (ezdxf's own curve
evaluation, then dxfref's projection), more points for a finer tolerance,
and circles facing the projection plane stay circles and arcs."""
import math
import os
import pathlib
import subprocess
import tempfile
import unittest

import ezdxf
import ezdxf.math
import numpy

import dxfref
import explode_ref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
SETUP = dxfref.make_setup()


def add_curves(msp):
    """One of each curve kind, none facing the XY projection plane."""
    msp.add_circle((10, 5, 2), 7, dxfattribs={'extrusion': (0.3, -0.5, 0.8)})
    msp.add_arc((-20, 4, 0), 12, 30, 250, dxfattribs={'extrusion': (1, 0, 0)})
    msp.add_ellipse((5, -30, 3), major_axis=(15, 4, 2), ratio=0.4)
    msp.add_ellipse((40, 0, 0), major_axis=(0, 9, 3), ratio=0.7, start_param=0.5,
                    end_param=4.0)
    msp.add_lwpolyline([(0, 0, 0, 0, 0.6), (20, 0, 0, 0, -1.2), (20, 15, 0, 0, 0),
                        (0, 15)], format='xyseb', close=True,
                       dxfattribs={'extrusion': (0, 1, 1), 'elevation': 4})
    msp.add_polyline2d([(0, 0), (10, 0), (10, 10)], format='xy',
                       dxfattribs={'extrusion': (0, -1, 0)}).vertices[0].dxf.bulge = 0.8
    msp.add_rational_spline([(0, 0, 0), (10, 20, 5), (30, -10, 8), (45, 12, -4), (60, 0, 0)],
                            weights=[1, 2, 0.5, 3, 1], degree=3)
    msp.add_open_spline([(0, 50, 0), (5, 70, 10), (25, 60, -5), (40, 80, 0)], degree=2)
    # Fit points only: the end tangents estimated, then given.
    msp.add_spline([(0, -50, 0), (10, -45, 0), (20, -53, 2), (30, -42, 1), (45, -50, 0)])
    fitted = msp.add_spline([(60, 0, 0), (70, 5, 3), (80, -3, 2), (90, 8, 1), (105, 0, -5),
                             (110, 10, 0)])
    fitted.dxf.start_tangent = (1, 1, 0)
    fitted.dxf.end_tangent = (0, 2, 2)
    # A helix: ezdxf writes its control points too.
    msp.add_helix(radius=6, pitch=2.5, turns=2.25, ccw=False).translate(-40, -40, 5)


def true_points(entity):
    """Dense points on the entity's true curve by ezdxf's evaluators, in
    the world."""
    return explode_ref.true_points(entity, 1500)


def output_polylines(path):
    doc = ezdxf.readfile(path)
    return [(list(p.points()), p.is_closed) for p in doc.modelspace().query('POLYLINE')]


def distance_to_segment(p, a, b):
    d = [y - x for x, y in zip(a, b)]
    e = [y - x for x, y in zip(a, p)]
    dd = sum(c * c for c in d)
    s = 0.0 if dd == 0 else max(0.0, min(1.0, sum(x * y for x, y in zip(d, e)) / dd))
    return math.dist(p, [x + s * c for x, c in zip(a, d)])


def distance_to_polyline(p, points, closed):
    pairs = list(zip(points, points[1:])) + ([(points[-1], points[0])] if closed else [])
    return min(distance_to_segment(p, a, b) for a, b in pairs)


def helix_point(base, start, axis, top_radius, turns, turn_height, ccw, share):
    """The point a share of the way along a helix, by its definition."""
    a = numpy.array(axis, dtype=float) / numpy.linalg.norm(axis)
    offset = numpy.array(start, dtype=float) - numpy.array(base, dtype=float)
    along = offset @ a
    radial = offset - along * a
    r0 = numpy.linalg.norm(radial)
    u = radial / r0
    v = numpy.cross(a, u) * (1 if ccw else -1)
    angle = 2 * math.pi * turns * share
    r = r0 + (top_radius - r0) * share
    return (numpy.array(base, dtype=float) + (along + turn_height * turns * share) * a +
            r * (math.cos(angle) * u + math.sin(angle) * v))


def without_control_points(text):
    """A drawing's HELIX entities with their spline data taken away: no
    knots, weights or control points, the counts 0."""
    lines = text.splitlines()
    out, i, in_helix, spline_part = [], 0, False, False
    while i + 1 < len(lines):
        code, value = lines[i].strip(), lines[i + 1]
        i += 2
        if code == '0':
            in_helix, spline_part = value.strip() == 'HELIX', False
        elif in_helix and code == '100':
            spline_part = value.strip() == 'AcDbSpline'
        elif spline_part and code in ('10', '20', '30', '40', '41'):
            continue
        elif spline_part and code in ('72', '73'):
            value = '0'
        out += [lines[i - 2], value]
    return '\n'.join(out + lines[i:]) + '\n'


class CurveCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def explode(self, doc, *options, extents=None):
        src, out = self.dir / 'in.dxf', self.dir / 'out.dxf'
        doc.saveas(src)
        if extents is not None:
            # ezdxf writes empty extents whatever its header held.
            text = src.read_text()
            for name, corner in zip(('$EXTMIN', '$EXTMAX'), extents):
                empty = '-1e+20' if name == '$EXTMAX' else '1e+20'
                old = f'{name}\n 10\n{empty}\n 20\n{empty}\n 30\n{empty}\n'
                self.assertIn(old, text)
                text = text.replace(old, f'{name}\n 10\n{corner[0]}\n 20\n{corner[1]}\n'
                                    f' 30\n{corner[2]}\n')
            src.write_text(text)
        result = subprocess.run([str(CONVERT), '--explode', '-q', *options, str(src), str(out)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_chords_stay_within_the_tolerance(self):
        doc = ezdxf.new('R2018')
        add_curves(doc.modelspace())
        for tolerance in (0.5, 0.05, 0.005):
            with self.subTest(tolerance=tolerance):
                written = output_polylines(self.explode(doc, '--tolerance', str(tolerance)))
                entities = list(doc.modelspace())
                self.assertEqual(len(written), len(entities))
                for entity, (points, closed) in zip(entities, written):
                    # The true curve, finely, by ezdxf, then projected.
                    true = [dxfref.transform(SETUP, tuple(v)) for v in true_points(entity)]
                    for p in true:
                        self.assertLessEqual(distance_to_polyline(p, points, closed),
                                             tolerance + 1e-5, entity.dxftype())
                    # Every vertex written lies on the curve.
                    for v in points:
                        self.assertLessEqual(distance_to_polyline(v, true, closed), 1e-4,
                                             entity.dxftype())

    def test_finer_tolerance_gives_more_points(self):
        doc = ezdxf.new('R2018')
        add_curves(doc.modelspace())
        counts = []
        for tolerance in ('0.1', '0.001'):
            counts.append([len(p) for p, _ in output_polylines(self.explode(doc, '--tolerance',
                                                                            tolerance))])
        for coarse, fine in zip(*counts):
            # The chord error falls with the square of the step: 100 times
            # finer is about 10 times the points.
            self.assertGreater(fine, 5 * coarse)
        # The same figure 10 times larger needs about sqrt(10) times the points.
        big = ezdxf.new('R2018')
        big.modelspace().add_circle((0, 0, 0), 70, dxfattribs={'extrusion': (0.3, -0.5, 0.8)})
        small = ezdxf.new('R2018')
        small.modelspace().add_circle((0, 0, 0), 7, dxfattribs={'extrusion': (0.3, -0.5, 0.8)})
        n_big = len(output_polylines(self.explode(big, '--tolerance', '0.01'))[0][0])
        n_small = len(output_polylines(self.explode(small, '--tolerance', '0.01'))[0][0])
        self.assertAlmostEqual(n_big / n_small, math.sqrt(10), delta=0.3)

    def test_default_tolerance_follows_the_extents(self):
        doc = ezdxf.new('R2018')
        doc.modelspace().add_circle((0, 0, 0), 7, dxfattribs={'extrusion': (0, 1, 0)})
        # A diagonal of 5: a tolerance of 0.001, finer than the circle's own.
        default = len(output_polylines(self.explode(doc, extents=((0, 0, 0), (3, 4, 0))))[0][0])
        own = len(output_polylines(self.explode(doc))[0][0])
        self.assertGreater(default, own)
        # Extents far smaller than the drawing (stale, or made up) do not
        # make a curve of a million points.
        tiny = len(output_polylines(self.explode(doc, extents=((0, 0, 0), (1e-9, 0, 0))))[0][0])
        self.assertLess(tiny, 5000)
        self.assertGreater(tiny, default)

    def test_stale_large_extents_do_not_coarsen_a_curve(self):
        # A unit drawing whose header still says 100000: each curve keeps
        # within 1/5000 of its own size, as without extents.
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        msp.add_circle((0, 0, 0), 0.5, dxfattribs={'extrusion': (0, 1, 1)})
        msp.add_spline([(0, 0, 0), (0.3, 0.4, 0.2), (0.6, 0.1, 0.5), (1, 0.5, 0)])
        msp.add_ellipse((2, 0, 0), major_axis=(0.5, 0, 0.3), ratio=0.5)
        for extents in (None, ((0, 0, 0), (100000, 100000, 0))):
            with self.subTest(extents=extents):
                written = output_polylines(self.explode(doc, extents=extents))
                self.assertEqual(len(written), 3)
                for entity, (points, closed) in zip(msp, written):
                    true = [dxfref.transform(SETUP, tuple(v)) for v in true_points(entity)]
                    size = max(math.dist(p, q) for p in true[::25] for q in true[::25])
                    self.assertGreater(len(points), 20, entity.dxftype())
                    worst = max(distance_to_polyline(p, points, closed) for p in true)
                    self.assertLessEqual(worst, size / 5000 * 1.01, entity.dxftype())

    def test_tolerance_option_forms_and_its_floor(self):
        doc = ezdxf.new('R2018')
        for i in range(10):
            doc.modelspace().add_circle((i * 3, 0, 0), 1, dxfattribs={'extrusion': (1, 0, 1)})
        src, out = self.dir / 'in.dxf', self.dir / 'out.dxf'
        doc.saveas(src)

        def convert(value):
            return subprocess.run([str(CONVERT), '--explode', '--tolerance', value, str(src),
                                   str(out)], capture_output=True, text=True, timeout=60)
        for value in ('1e-3', '0.001', '1E-3', '0x1p-10'):
            with self.subTest(value=value):
                result = convert(value)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn('millionth', result.stderr)
        refused = [('nan', 'a finite distance'), ('inf', 'a finite distance'),
                   ('-inf', 'a finite distance'), ('1e5000', 'a finite distance'),
                   ('0', 'a distance above 0'), ('-1e-3', 'a distance above 0'),
                   ('0e7', 'a distance above 0'), ('abc', 'a distance such as'),
                   ('1e-3mm', 'a distance such as'), ('', 'a distance such as'),
                   (' 1', 'a distance such as')]
        for value, words in refused:
            with self.subTest(value=value):
                result = convert(value)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(f"--tolerance takes {words}", result.stderr)
                self.assertIn(f"'{value}'", result.stderr)
        # Far below a millionth of each circle: the floor holds, and is said once.
        result = convert('1e-32')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count('millionth'), 1, result.stderr)
        self.assertIn('; 10 curves drawn to a millionth of their size: --tolerance is finer',
                      result.stderr)
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        counts = [len(list(p.points())) for p in written.modelspace().query('POLYLINE')]
        self.assertEqual(len(counts), 10)
        self.assertLess(max(counts), 5000)
        self.assertGreater(min(counts), 500)
        self.assertLess(out.stat().st_size, 10 << 20)

    def test_a_spline_of_more_points_than_a_polyline_holds_is_drawn_whole(self):
        # 300000 control points: more than 2^20 points to draw, written as
        # polylines one after the other, each starting where the last ended.
        count, degree = 300000, 3
        control = [(i * 1.0, round(50 * math.sin(i / 5000), 6), round(30 * math.cos(i / 7000), 6))
                   for i in range(count)]
        knots = [0] * (degree + 1) + list(range(1, count - degree)) + [count - degree] * (degree + 1)
        rows = ['0', 'SECTION', '2', 'ENTITIES', '0', 'SPLINE', '8', '0', '70', '8', '71',
                str(degree), '72', str(len(knots)), '73', str(count)]
        for k in knots:
            rows += ['40', str(k)]
        for x, y, z in control:
            rows += ['10', repr(x), '20', repr(y), '30', repr(z)]
        rows += ['0', 'ENDSEC', '0', 'EOF']
        src, out = self.dir / 'long.dxf', self.dir / 'out.dxf'
        src.write_text('\n'.join(rows) + '\n')
        result = subprocess.run([str(CONVERT), '--explode', str(src), str(out)],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 1 entity read, [2-9] written, ')
        # The polylines' vertices, read as pairs of lines (ezdxf would take
        # minutes over a hundred megabytes).
        lines = out.read_bytes().split(b'\r\n')
        codes, values = lines[0::2], lines[1::2]
        runs, run = [], None
        for i, code in enumerate(codes):
            if code == b'  0' and values[i] == b'POLYLINE':
                run = []
                runs.append(run)
            elif code == b' 10' and run is not None and values[i - 2] == b'VERTEX':
                run.append((float(values[i]), float(values[i + 1]), float(values[i + 2])))
        self.assertGreater(len(runs), 1)
        self.assertGreater(sum(len(r) for r in runs), 1 << 20)
        for before, after in zip(runs, runs[1:]):
            self.assertEqual(before[-1], after[0])
        points = numpy.array([p for r in runs for p in r])
        # ezdxf's own evaluation of the curve, projected: both ends, and
        # every sample within the default tolerance (1/5000 of the size) of
        # the chords next to it (the picture runs along X).
        spline = ezdxf.math.BSpline(control, order=degree + 1, knots=knots)
        samples = [dxfref.transform(SETUP, tuple(v))
                   for v in spline.points([count - degree] + [t * 0.5 for t in
                                                              range(0, 2 * (count - degree), 397)])]
        for end, vertex in ((samples[0], points[-1]), (samples[1], points[0])):
            self.assertLess(math.dist(end, vertex), 1e-6)
        sign = 1 if points[-1, 0] > points[0, 0] else -1
        along = sign * points[:, 0]
        self.assertTrue(numpy.all(numpy.diff(along) >= 0))
        size = math.dist(points[0], points[-1])
        for p in samples[1:]:
            at = int(numpy.searchsorted(along, sign * p[0]))
            near = points[max(0, at - 2):at + 2]
            gap = min(distance_to_segment(p, a, b) for a, b in zip(near, near[1:]))
            self.assertLess(gap, size / 5000)

    def test_fit_points_give_the_curve_ezdxf_builds(self):
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        plain = msp.add_spline([(0, 0, 0), (3, 7, 1), (9, 8, 0), (14, 2, -3), (20, 4, 0),
                                (21, 5, 0)])
        given = msp.add_spline([(0, 0, 5), (1, 0.01, 5), (8, 9, 5), (9, 9, 8)])
        given.dxf.start_tangent = (0, -3, 0)
        given.dxf.end_tangent = (1, 0, 0)
        # Inside a block turned, scaled and moved: built in the block, placed.
        block = doc.blocks.new('FIT')
        block.add_spline([(0, 0, 0), (2, 1, 0), (4, 0, 1), (6, 3, 0)])
        msp.add_blockref('FIT', (50, 10, 0), dxfattribs={'xscale': 2, 'yscale': 0.5,
                                                          'rotation': 30})
        tolerance = 0.001
        out = self.explode(doc, '--tolerance', str(tolerance))
        written = output_polylines(out)
        expected = [plain, given, next(iter(block))]
        moves = [ezdxf.math.Matrix44(), ezdxf.math.Matrix44(),
                 msp.query('INSERT')[0].matrix44()]
        self.assertEqual(len(written), 3)
        for entity, m, (points, closed) in zip(expected, moves, written):
            true = [dxfref.transform(SETUP, tuple(m.transform(v)))
                    for v in explode_ref.true_points(entity, 20000)]
            # Every vertex on ezdxf's own curve of the fit points (to the
            # sag of its 20000 chords), the ends its ends.
            error, ends = explode_ref.curve_error(points, true, closed, 1)
            self.assertLess(error, 1e-5)
            self.assertTrue(ends)
            for p in true[::50]:
                self.assertLessEqual(distance_to_polyline(p, points, closed), tolerance + 1e-6)
            # Through every fit point.
            for f in entity.fit_points:
                p = dxfref.transform(SETUP, tuple(m.transform(f)))
                self.assertLessEqual(distance_to_polyline(p, points, closed), tolerance)

    def test_helix_without_control_points_by_its_parameters(self):
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        helices = [msp.add_helix(radius=5, pitch=2, turns=2.5, ccw=True),
                   msp.add_helix(radius=3, pitch=1, turns=1.3, ccw=False)]
        # On a tilted axis, a fraction of a turn past the last whole one.
        helices[1].transform(ezdxf.math.Matrix44.chain(ezdxf.math.Matrix44.x_rotate(0.7),
                                                       ezdxf.math.Matrix44.translate(30, 5, 2)))
        src = self.dir / 'helix.dxf'
        doc.saveas(src)
        # The same helices by their own groups only.
        bare = self.dir / 'bare.dxf'
        bare.write_text(without_control_points(src.read_text()))
        tolerance = 0.002
        out = self.dir / 'out.dxf'
        result = subprocess.run([str(CONVERT), '--explode', '-q', '--tolerance', str(tolerance),
                                 str(bare), str(out)], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = output_polylines(out)
        self.assertEqual(len(written), 2)
        for helix, (points, closed) in zip(helices, written):
            d = helix.dxf
            true = [dxfref.transform(SETUP, tuple(helix_point(
                d.axis_base_point, d.start_point, d.axis_vector, d.radius, d.turns,
                d.turn_height, d.handedness == 1, i / 20000))) for i in range(20001)]
            error, ends = explode_ref.curve_error(points, true, False, 1)
            self.assertLess(error, 1e-5)
            self.assertTrue(ends)
            for p in true[::40]:
                self.assertLessEqual(distance_to_polyline(p, points, False), tolerance + 1e-6)
            # ezdxf's control points stand for the same helix, to the few
            # parts in ten thousand of the radius its cubic pieces miss by.
            spline = [dxfref.transform(SETUP, tuple(v))
                      for v in explode_ref.true_points(helix, 20000)]
            error, _ = explode_ref.curve_error(points, spline, False, 1)
            self.assertLess(error, 5e-4 * d.radius * 1.5)

    def test_circles_facing_the_plane_stay_circles(self):
        for parallel in ([], ['--parallel']):
            setup = dxfref.make_setup(parallel=bool(parallel))
            doc = ezdxf.new('R2018')
            msp = doc.modelspace()
            msp.add_circle((30, 40, 25), 6)
            msp.add_arc((-10, 5, -8), 4, 20, 110)
            # Upside down: the picture is mirrored, the arc's ends swap.
            msp.add_arc((3, 3, 3), 2, 10, 80, dxfattribs={'extrusion': (0, 0, -1)})
            for octant in ('1', '6'):
                setup = dxfref.make_setup(octant=octant, parallel=bool(parallel))
                out = ezdxf.readfile(self.explode(doc, *parallel, '--octant', octant))
                written = list(out.modelspace())
                self.assertEqual([e.dxftype() for e in written], ['CIRCLE', 'ARC', 'ARC'])
                for source, result in zip(msp, written):
                    centre = dxfref.transform(setup, tuple(source.dxf.center if
                                                           source.dxf.extrusion.z > 0 else
                                                           (-source.dxf.center.x,
                                                            source.dxf.center.y,
                                                            -source.dxf.center.z)))
                    for k in range(3):
                        self.assertAlmostEqual(result.dxf.center[k], centre[k], delta=1e-5)
                    if source.dxftype() == 'ARC':
                        ends = [dxfref.transform(setup, tuple(v)) for v in
                                source.vertices([source.dxf.start_angle, source.dxf.end_angle])]
                        got = list(result.vertices([result.dxf.start_angle,
                                                    result.dxf.end_angle]))
                        self.assertEqual(
                            sorted(round(c, 4) for v in got for c in (v.x, v.y)),
                            sorted(round(c, 4) for v in ends for c in v[:2]))
                        mid = dxfref.transform(setup, tuple(next(iter(source.vertices(
                            [(source.dxf.start_angle + source.dxf.end_angle) / 2])))))
                        self.assertAlmostEqual(math.dist(mid[:2], (result.dxf.center.x, result.dxf.center.y)),
                                               result.dxf.radius, delta=1e-4)
                        # The written arc runs through the picture's middle point.
                        span = (result.dxf.end_angle - result.dxf.start_angle) % 360
                        half = result.dxf.start_angle + span / 2
                        m = next(iter(result.vertices([half])))
                        self.assertLess(math.dist((m.x, m.y), mid[:2]), 1e-3)
                    else:
                        rim = dxfref.transform(setup, tuple(next(iter(source.vertices([0])))))
                        self.assertAlmostEqual(math.dist(rim[:2], centre[:2]),
                                               result.dxf.radius, delta=1e-5)


if __name__ == '__main__':
    unittest.main()
