"""The default mode says when its picture is wrong, and never when it is
right: each small drawing is converted by the default mode and by
--explode (which draws it right), both read back with ezdxf, and the curves
ezdxf evaluates from the two are compared. A warning must come exactly
where they differ."""
import itertools
import os
import pathlib
import subprocess
import tempfile
import unittest

import ezdxf
import ezdxf.path
import numpy

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = str(BUILD / 'obl-convert')


def run(*args):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, timeout=60)


def ellipse(msp, normal, start=0.0, end=None):
    import math
    entity = msp.add_ellipse((4, -3, 2), major_axis=(6, 2, 0), ratio=0.5, start_param=start,
                             end_param=2 * math.pi if end is None else end)
    if normal != (0, 0, 1):
        # The major axis stays in the plane of the normal.
        n = numpy.array(normal, float)
        n /= numpy.linalg.norm(n)
        m = numpy.array([6.0, 2.0, 0.0])
        m -= n * m.dot(n)
        if numpy.linalg.norm(m) < 1e-9:
            m = numpy.array([0.0, 6.0, 0.0])
        entity.dxf.major_axis = tuple(m)
        entity.dxf.extrusion = normal
    return entity


def polyline(msp, elevation=0.0, vertex_z=0.0, bulge=0.0):
    entity = msp.add_polyline2d([(0, 0), (8, 1), (9, 7)], dxfattribs={'elevation': (0, 0, elevation)})
    for vertex in entity.vertices:
        x, y, _ = vertex.dxf.location
        vertex.dxf.location = (x, y, vertex_z)
    entity.vertices[0].dxf.bulge = bulge
    return entity


def block_insert(msp, lift=0.0, dimension=False):
    """A block of two lines and a circle, at z = 0 or lifted by `lift`,
    inserted turned and scaled, or named by a DIMENSION."""
    doc = msp.doc
    name = f'*D{len(doc.blocks)}' if dimension else f'B{len(doc.blocks)}'
    block = doc.blocks.new(name)
    block.add_line((0, 0, 0), (5, 2, lift))
    block.add_line((5, 2, lift), (1, 6, 0))
    block.add_circle((1, 1, lift), 2)
    if dimension:
        return msp.new_entity('DIMENSION', dxfattribs={'geometry': name, 'defpoint': (0, 0, 0)})
    return msp.add_blockref(name, (3, 4, 2), dxfattribs={'rotation': 30, 'xscale': 1.5,
                                                         'yscale': 1.5, 'zscale': 1.5})


# Each drawing holds one curve; the name says what it is.
DRAWINGS = {
    'circle': lambda m: m.add_circle((3, 2, 4), 5),
    'circle upside down': lambda m: m.add_circle((3, 2, 4), 5, dxfattribs={'extrusion': (0, 0, -1)}),
    'arc': lambda m: m.add_arc((3, 2, 4), 5, 20, 150),
    'whole ellipse': lambda m: ellipse(m, (0, 0, 1)),
    'whole ellipse, normal down': lambda m: ellipse(m, (0, 0, -1)),
    'part of an ellipse': lambda m: ellipse(m, (0, 0, 1), 0.4, 2.5),
    'part of an ellipse, normal down': lambda m: ellipse(m, (0, 0, -1), 0.4, 2.5),
    'tilted ellipse': lambda m: ellipse(m, (0, 1, 1)),
    'flat polyline': lambda m: polyline(m),
    'polyline with a bulge': lambda m: polyline(m, bulge=0.6),
    'raised polyline, vertices at 0': lambda m: polyline(m, elevation=5),
    'raised polyline, vertices at its elevation': lambda m: polyline(m, elevation=5, vertex_z=5),
    # Seen edge on from the XZ plane: right there, at the depth it has.
    'polyline along X': lambda m: m.add_polyline2d([(0, 0), (8, 0), (3, 0)]),
    'spline with a normal': lambda m: m.add_open_spline(
        [(0, 0, 0), (5, 8, 2), (12, -3, 1), (16, 4, 0)], degree=3,
        dxfattribs={'extrusion': (1, 0, 0)}),
    'line with a tilted extrusion': lambda m: m.add_line((0, 0, 0), (5, 3, 2),
                                                         dxfattribs={'extrusion': (0, 1, 0)}),
    'insert of a flat block': lambda m: block_insert(m),
    'insert of a lifted block': lambda m: block_insert(m, lift=3),
    'dimension of a flat block': lambda m: block_insert(m, dimension=True),
    'dimension of a lifted block': lambda m: block_insert(m, lift=1, dimension=True),
}

SETUPS = {
    'xy': ['--plane', 'xy'],
    'xy octant 6': ['--plane', 'xy', '--octant', '6'],
    'xy octant 6 arcs': ['--plane', 'xy', '--octant', '6', '--arcs'],
    'xy arcs': ['--plane', 'xy', '--arcs', '--angles', '1'],
    'xz': ['--plane', 'xz', '--arcs'],
    'yz octant 3': ['--plane', 'yz', '--octant', '3'],
}


def curve_points(path):
    """Points on each entity ezdxf evaluates from the drawing, densely."""
    doc = ezdxf.readfile(path)
    points = []

    def expanded(entities):
        for entity in entities:
            if entity.dxftype() in ('INSERT', 'DIMENSION'):
                yield from expanded(entity.virtual_entities())
            else:
                yield entity

    for entity in expanded(doc.modelspace()):
        if entity.dxftype() in ('VERTEX', 'SEQEND', 'POINT'):
            continue
        if entity.dxftype() == 'LINE':
            points.extend([entity.dxf.start, entity.dxf.end])
            continue
        if entity.dxftype() == 'SPLINE':
            points.extend(entity.construction_tool().flattening(0.001))
            continue
        points.extend(ezdxf.path.make_path(entity).flattening(0.001))
    return numpy.array([tuple(p) for p in points], float)


def distance_to_polyline(points, line):
    """The distance of each point to the nearest segment of line."""
    a, b = line[:-1], line[1:]
    ab = b - a
    length = numpy.maximum((ab * ab).sum(axis=1), 1e-30)
    ap = points[:, None, :] - a[None, :, :]
    t = numpy.clip((ap * ab[None]).sum(axis=2) / length[None], 0, 1)
    nearest = a[None] + t[..., None] * ab[None]
    return numpy.sqrt(((points[:, None, :] - nearest) ** 2).sum(axis=2)).min(axis=1)


def apart(p, q):
    """How far the curves through p and q lie apart, either way."""
    if len(p) < 2 or len(q) < 2:
        return float(numpy.abs(p - q).max()) if p.shape == q.shape else float('inf')
    return max(distance_to_polyline(p, q).max(), distance_to_polyline(q, p).max())


class WarnedExactlyWhereWrong(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_curves_against_the_explode_mode(self):
        # Parallel, so that the central projection's bend (a warning of its
        # own) plays no part; the curves are about 10 units, --explode's
        # chords within 0.0001 of them, ezdxf's within 0.001.
        wrong_at_least = 0.05
        seen = {True: 0, False: 0}
        for (name, make), (setup, options) in itertools.product(DRAWINGS.items(), SETUPS.items()):
            with self.subTest(drawing=name, setup=setup):
                doc = ezdxf.new('R2000')
                make(doc.modelspace())
                src = self.dir / 'in.dxf'
                doc.saveas(src)
                plain, exploded = self.dir / 'plain.dxf', self.dir / 'exploded.dxf'
                result = run('--parallel', *options, src, plain)
                self.assertEqual(result.returncode, 0, result.stderr)
                explode = run('--parallel', '--explode', '-q', '--tolerance', '0.0001', *options,
                              src, exploded)
                self.assertEqual(explode.returncode, 0, explode.stderr)
                distance = apart(curve_points(plain), curve_points(exploded))
                differs = distance > wrong_at_least
                # Nothing in between: a picture is right to rounding, or
                # plainly wrong.
                self.assertTrue(distance < 2e-3 or differs, distance)
                warnings = result.stderr.decode()
                self.assertEqual(bool(warnings), differs,
                                 f'{distance:.4f} apart; warned: {warnings!r}')
                seen[differs] += 1
        # Both outcomes are met by the table.
        self.assertGreater(seen[True], 0)
        self.assertGreater(seen[False], 0)


def line_points(path):
    doc = ezdxf.readfile(path)
    points = []
    for line in doc.modelspace().query('LINE'):
        points += [tuple(line.dxf.start), tuple(line.dxf.end)]
    return numpy.array(points, float)


class CentralBend(unittest.TestCase):
    """The central projection's warning against the pictures themselves:
    a box with a pole on it, moved and scaled, converted centrally and in
    parallel. Where the two pictures differ by more than 0.1 % of the
    picture's size (half the largest spread of their differences, which
    no shift of either can undo), the warning comes; where they differ by
    less than a third of that, it does not (between the two, the bound the
    program takes may or may not reach the threshold)."""

    def test_the_warning_follows_the_bend(self):
        figure = [((0, 0, 0), (40, 0, 0)), ((40, 0, 0), (40, 25, 0)), ((40, 25, 0), (40, 25, 15)),
                  ((0, 0, 0), (0, 0, 15)), ((12.5, 7.25, 15), (12.5, 7.25, 25)),
                  ((-3, 8, -2), (5, -6, 9))]
        seen = {True: 0, False: 0}
        with tempfile.TemporaryDirectory() as tmp:
            src, central, parallel = (pathlib.Path(tmp) / n for n in ('in.dxf', 'c.dxf', 'p.dxf'))
            for scale, offset, options in itertools.product(
                    (1, 30, 1000), ((0, 0, 0), (2e3, -1e3, 0), (3e4, 3e4, 100), (5e5, 5e6, 0)),
                    ([], ['--plane', 'xz'], ['--octant', '7', '--angles', '5'])):
                with self.subTest(scale=scale, offset=offset, options=options):
                    doc = ezdxf.new('R2000')
                    for a, b in figure:
                        doc.modelspace().add_line(
                            [x * scale + o for x, o in zip(a, offset)],
                            [x * scale + o for x, o in zip(b, offset)])
                    doc.saveas(src)
                    result = run(*options, src, central)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(run('--parallel', *options, src, parallel).returncode, 0)
                    c, p = line_points(central), line_points(parallel)
                    d = c[:, :2] - p[:, :2]
                    spread = max(numpy.linalg.norm(d[i] - d[j])
                                 for i in range(len(d)) for j in range(len(d))) / 2
                    size = numpy.linalg.norm(p[:, :2].max(axis=0) - p[:, :2].min(axis=0))
                    warned = 'the central projection bends the picture' in result.stderr.decode()
                    if spread > 0.001 * size:
                        self.assertTrue(warned, f'{spread / size:.5f} of the size')
                        seen[True] += 1
                    elif spread < 0.001 / 3 * size:
                        self.assertFalse(warned, f'{spread / size:.5f} of the size')
                        seen[False] += 1
        self.assertGreater(seen[True], 0)
        self.assertGreater(seen[False], 0)


if __name__ == '__main__':
    unittest.main()
