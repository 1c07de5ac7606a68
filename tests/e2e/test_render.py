"""obl-render on real drawings, checked by independent readers: ezdxf for
the drawings, an exact model of the cube's faces and a numpy depth buffer
for what must be seen, PIL for PNG, xml.etree for SVG, pdfinfo for PDF."""
import contextlib
import io
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import ezdxf
import numpy as np
from ezdxf.colors import aci2rgb
from PIL import Image

import test_explode
from processes import children_of, wait_gone

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))
SAMPLES = SOURCE.parent / 'shared' / 'dxf-samples'
CONVERT = str(BUILD / 'obl-convert')
RENDER = str(BUILD / 'obl-render')
CUBE = SOURCE / 'examples' / 'cube.dxf'
MARGIN = 16


def run(program, *args, stdin=None):
    return subprocess.run([program, *map(str, args)], capture_output=True, input=stdin,
                          timeout=120)


def faces_and_lines(path):
    """The converted drawing as ezdxf reads it: faces (lists of 3D points,
    a repeated last corner dropped) and lines."""
    doc = ezdxf.readfile(str(path))
    faces, lines = [], []
    for e in doc.modelspace():
        if e.dxftype() == '3DFACE':
            pts = [tuple(e.dxf.get(f'vtx{i}')) for i in range(4)]
            if pts[3] == pts[2]:
                pts = pts[:3]
            faces.append(pts)
        elif e.dxftype() == 'POLYLINE' and e.is_poly_face_mesh:
            for face in e.faces():
                faces.append([tuple(v.dxf.location) for v in face[:-1]])
        elif e.dxftype() == 'LINE':
            lines.append((tuple(e.dxf.start), tuple(e.dxf.end)))
    return faces, lines


def world_faces(path):
    """The faces of a drawing as ezdxf places them in the world: INSERTs
    (MINSERT cells too) expanded recursively, meshes split into faces."""
    doc = ezdxf.readfile(str(path))
    faces = []

    def add(e):
        t = e.dxftype()
        if t == 'INSERT':
            for cell in e.multi_insert():
                for v in cell.virtual_entities():
                    add(v)
        elif t == '3DFACE':
            pts = [tuple(e.dxf.get(f'vtx{i}')) for i in range(4)]
            faces.append(pts[:3] if pts[3] == pts[2] else pts)
        elif t == 'POLYLINE' and (e.is_poly_face_mesh or e.is_polygon_mesh):
            for v in e.virtual_entities():
                add(v)

    for e in doc.modelspace():
        add(e)
    return faces


def page_map(points, long_side):
    """The page placement every picture uses: the drawing fitted in the long
    side within the margins, centred, y down."""
    pts = np.array(points)[:, :2]
    lo, hi = pts.min(axis=0), pts.max(axis=0)
    extent = hi - lo
    scale = (long_side - 2 * MARGIN) / extent.max()
    size = np.where(extent == extent.max(), long_side, np.ceil(extent * scale + 2 * MARGIN))
    centre = (lo + hi) / 2

    def to_page(p):
        return np.array([size[0] / 2 + scale * (p[0] - centre[0]),
                         size[1] / 2 - scale * (p[1] - centre[1])])
    return to_page, size.astype(int)


def svg_segments(data):
    """Every straight piece of every path of an SVG written by cairo."""
    root = ET.fromstring(data)
    segments = []
    for path in root.iter('{http://www.w3.org/2000/svg}path'):
        tokens = re.findall(r'[MLCZ]|-?[\d.]+(?:e-?\d+)?', path.get('d', ''))
        current, command, numbers = None, None, []
        for t in tokens + ['M']:
            if t in 'MLCZ':
                if command == 'L':
                    for i in range(0, len(numbers), 2):
                        point = (numbers[i], numbers[i + 1])
                        segments.append((current, point))
                        current = point
                elif command == 'M' and numbers:
                    current = (numbers[-2], numbers[-1])
                command, numbers = t, []
            else:
                numbers.append(float(t))
    return segments


def covered(point, segments, tolerance=0.6):
    p = np.array(point)
    for a, b in segments:
        a, b = np.array(a), np.array(b)
        d = b - a
        length2 = d @ d
        t = 0 if length2 == 0 else np.clip((p - a) @ d / length2, 0, 1)
        if np.linalg.norm(a + t * d - p) <= tolerance:
            return True
    return False


def cube_edges(faces):
    edges = set()
    for f in faces:
        for i in range(len(f)):
            edges.add(tuple(sorted((f[i], f[(i + 1) % len(f)]))))
    return edges


def seen_on_cube(point, faces):
    """Exact: no face of the (convex) cube lies in front of point."""
    x, y, z = point
    for f in faces:
        a, b, c = (np.array(v) for v in f[:3])
        normal = np.cross(b - a, c - a)
        if abs(normal[2]) < 1e-12:
            continue
        # Depth of the face's plane at (x, y), and whether (x, y) is inside.
        depth = a[2] - (normal[0] * (x - a[0]) + normal[1] * (y - a[1])) / normal[2]
        poly = np.array(f)[:, :2]
        signs = [np.cross(poly[(i + 1) % len(poly)] - poly[i], (x, y) - poly[i])
                 for i in range(len(poly))]
        inside = all(s >= -1e-9 for s in signs) or all(s <= 1e-9 for s in signs)
        if inside and depth > z + 1e-9:
            return False
    return True


class RenderCommand(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def convert(self, source, name='out.dxf', *options):
        out = self.dir / name
        result = run(CONVERT, *options, source, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def render(self, drawing, output, *options):
        result = run(RENDER, *options, drawing, output)
        self.assertEqual(result.returncode, 0, result.stderr)
        return pathlib.Path(output).read_bytes() if output != '-' else result.stdout

    def cube_with_line(self):
        """The cube with a line through its centre, from beyond one side to
        beyond the opposite one."""
        doc = ezdxf.readfile(str(CUBE))
        corners = [v for f in doc.modelspace().query('3DFACE')
                   for v in (f.dxf.vtx0, f.dxf.vtx1, f.dxf.vtx2, f.dxf.vtx3)]
        lo = np.min(corners, axis=0)
        hi = np.max(corners, axis=0)
        mid = (lo + hi) / 2
        span = hi[0] - lo[0]
        doc.modelspace().add_line((lo[0] - span, mid[1], mid[2]), (hi[0] + span, mid[1], mid[2]))
        path = self.dir / 'line.dxf'
        doc.saveas(path)
        return path

    def test_cube_shows_its_nine_seen_edges_and_none_of_the_three_hidden(self):
        converted = self.convert(CUBE)
        faces, _ = faces_and_lines(converted)
        self.assertEqual(len(faces), 6)
        edges = cube_edges(faces)
        self.assertEqual(len(edges), 12)
        corners = sorted({v for e in edges for v in e})
        hidden = {e for e in edges
                  if not seen_on_cube((np.array(e[0]) + np.array(e[1])) / 2, faces)}
        self.assertEqual(len(hidden), 3)
        to_page, size = page_map(corners, 800)

        svg = self.render(converted, self.dir / 'cube.svg', '--size', '800')
        root = ET.fromstring(svg)
        self.assertEqual((float(root.get('width').rstrip('pt')),
                          float(root.get('height').rstrip('pt'))), tuple(size.astype(float)))
        segments = svg_segments(svg)
        png = Image.open(io.BytesIO(self.render(converted, self.dir / 'cube.png', '--size', '800')))
        self.assertEqual(png.size, tuple(size))
        grey = np.asarray(png.convert('L')).astype(int)
        for edge in edges:
            a, b = to_page(edge[0]), to_page(edge[1])
            for t in np.linspace(0.1, 0.9, 9):
                p = a + t * (b - a)
                x, y = int(p[0]), int(p[1])
                darkest = grey[y - 1:y + 2, x - 1:x + 2].min()
                if edge in hidden:
                    self.assertFalse(covered(p, segments), (edge, t))
                    self.assertGreater(darkest, 200, (edge, t))
                else:
                    self.assertTrue(covered(p, segments), (edge, t))
                    self.assertLess(darkest, 128, (edge, t))
        # Nothing else is drawn: every piece lies on a seen edge.
        seen = [(to_page(e[0]), to_page(e[1])) for e in edges - hidden]
        for a, b in segments:
            self.assertTrue(covered(a, seen, 1.0) and covered(b, seen, 1.0), (a, b))

    def test_a_line_through_the_cube_is_drawn_only_where_nothing_hides_it(self):
        converted = self.convert(self.cube_with_line())
        faces, lines = faces_and_lines(converted)
        self.assertEqual(len(lines), 1)
        start, end = (np.array(p) for p in lines[0])
        to_page, _ = page_map([v for f in faces for v in f] + [tuple(start), tuple(end)], 800)
        segments = svg_segments(self.render(converted, self.dir / 'line.svg', '--size', '800'))
        hidden_count = 0
        ts = np.linspace(0, 1, 201)
        seen = [seen_on_cube(start + t * (end - start), faces) for t in ts]
        for i, t in enumerate(ts):
            # Where the line passes behind a face's border it is judged to
            # the picture's resolution: leave those samples out.
            if seen[max(i - 2, 0):i + 3] != [seen[i]] * len(seen[max(i - 2, 0):i + 3]):
                continue
            point = to_page(start + t * (end - start))
            self.assertEqual(covered(point, segments), seen[i], t)
            hidden_count += not seen[i]
        self.assertGreater(hidden_count, 20)  # the line does pass behind the cube
        self.assertLess(hidden_count, 190)    # and is seen outside it

        wire = svg_segments(self.render(converted, self.dir / 'wire.svg', '--size', '800',
                                        '--wireframe'))
        for t in ts[::10]:
            self.assertTrue(covered(to_page(start + t * (end - start)), wire), t)

    @unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
    def test_sample_meshes_match_an_independent_depth_buffer(self):
        for name in ('r12-blender-monkey-polyface.dxf', 'unversioned-lightwave-3dface-egg.dxf',
                     'r2000-zcad-teapot-3dface.dxf'):
            with self.subTest(name):
                converted = self.convert(SAMPLES / name, name)
                faces, _ = faces_and_lines(converted)
                png = self.render(converted, self.dir / 'mesh.png', '--size', '400',
                                  '--line-width', '1')
                drawn = np.asarray(Image.open(io.BytesIO(png)).convert('L')) < 160
                expected = reference_edges(faces, 400, drawn.shape)
                near_expected = dilate(expected, 2)
                near_drawn = dilate(drawn, 2)
                # Drawn pixels lie on edges the reference sees, and the other way.
                self.assertGreater((drawn & near_expected).sum() / drawn.sum(), 0.98)
                self.assertGreater((expected & near_drawn).sum() / expected.sum(), 0.97)
                # Hidden-line removal did remove something.
                wire = np.asarray(Image.open(io.BytesIO(self.render(
                    converted, self.dir / 'wire.png', '--size', '400', '--wireframe'))).convert(
                        'L')) < 160
                self.assertGreater(wire.sum(), drawn.sum() * 1.2)

    def assert_edges_match(self, drawing, faces, dark=160, hides=True):
        """The picture's lines lie on the edges a depth buffer of faces sees,
        those edges are drawn, and (hides) hidden-line removal removed some."""
        png = self.render(drawing, self.dir / 'mesh.png', '--size', '400', '--line-width', '1')
        drawn = np.asarray(Image.open(io.BytesIO(png)).convert('L')) < dark
        expected = reference_edges(faces, 400, drawn.shape)
        self.assertGreater(expected.sum(), 100)
        self.assertGreater(drawn.sum(), 100)
        self.assertGreater((drawn & dilate(expected, 2)).sum() / drawn.sum(), 0.98)
        self.assertGreater((expected & dilate(drawn, 2)).sum() / expected.sum(), 0.97)
        if hides:
            wire = np.asarray(Image.open(io.BytesIO(self.render(
                drawing, self.dir / 'wire.png', '--size', '400', '--wireframe'))).convert(
                    'L')) < dark
            self.assertGreater(wire.sum(), drawn.sum() * 1.2)

    def test_a_thick_circle_shows_its_two_silhouettes_and_no_stripes(self):
        # Its side faces hide the edges they share; where the side turns
        # away from the viewer, the edge between the last face turned
        # towards it and the first turned away is its outline.
        doc = ezdxf.new('R2000')
        doc.modelspace().add_circle((0, 0, 0), 10, dxfattribs={'thickness': 25})
        source = self.dir / 'thick.dxf'
        doc.saveas(source)
        converted = self.convert(source, 'out.dxf', '--explode')
        ends = ezdxf.readfile(converted).modelspace().query('CIRCLE')
        self.assertEqual(len(ends), 2)
        c0, c1 = (np.array(e.dxf.center)[:2] for e in ends)
        radius = ends[0].dxf.radius
        corners = [c + radius * np.array(d) for c in (c0, c1)
                   for d in ((1, 0), (-1, 0), (0, 1), (0, -1))]
        to_page, _ = page_map(corners, 800)
        scale = np.linalg.norm(to_page(c0 + (1, 0)) - to_page(c0))
        # The two lines tangent to both end circles, on the page.
        u = (c1 - c0) / np.linalg.norm(c1 - c0)
        n = np.array([-u[1], u[0]])
        outlines = [(to_page(c0 + k * radius * n), to_page(c1 + k * radius * n)) for k in (1, -1)]
        segments = svg_segments(self.render(converted, self.dir / 'thick.svg', '--size', '800'))
        # Within the chords' sag of the true outline (the default
        # tolerance, a 5000th of the circle's size) and the stroke.
        near = 1.0
        for a, b in outlines:
            for t in np.linspace(0.05, 0.95, 19):
                self.assertTrue(covered(a + t * (b - a), segments, near), (a, b, t))
        # Every other straight piece is a chord of an end circle: no stripe
        # runs down the side. The outline's ends are the polygon's corner
        # nearest the true one: the line itself may run a little longer.
        circles = [to_page(c0), to_page(c1)]
        longer = [(a - 0.05 * (b - a), b + 0.05 * (b - a)) for a, b in outlines]
        for a, b in segments:
            on_outline = any(covered(a, [o], near) and covered(b, [o], near) for o in longer)
            on_circle = any(all(abs(np.linalg.norm(np.array(p) - c) - radius * scale) < near
                                for p in (a, b)) for c in circles)
            self.assertTrue(on_outline or on_circle, (a, b))

    @unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
    def test_a_mesh_inside_a_block_is_drawn_where_ezdxf_places_it(self):
        # Its face records are colour 254, a light grey.
        drawing = SAMPLES / 'unversioned-polyface-block-wuson.dxf'
        self.assert_edges_match(drawing, world_faces(drawing), dark=240)

    def test_blocks_placed_turned_scaled_tilted_and_nested(self):
        """A box of faces in a block, inserted turned and scaled, as MINSERT
        cells, tilted by an extrusion, and through a block of its own."""
        doc = ezdxf.new('R2000')
        box = doc.blocks.new('BOX', base_point=(0.5, 0.5, 0))
        c = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
        for q in ((0, 1, 3, 2), (4, 5, 7, 6), (0, 1, 5, 4), (2, 3, 7, 6), (0, 2, 6, 4),
                  (1, 3, 7, 5)):
            box.add_3dface([c[i] for i in q])
        pair = doc.blocks.new('PAIR')
        pair.add_blockref('BOX', (0, 0, 0), dxfattribs={'rotation': 30})
        pair.add_blockref('BOX', (3, 0, 0), dxfattribs={'xscale': 1.5, 'zscale': 2})
        msp = doc.modelspace()
        msp.add_blockref('PAIR', (0, 0, 0))
        msp.add_blockref('BOX', (0, 6, 1), dxfattribs={
            'rotation': 45, 'xscale': 2, 'yscale': 0.5, 'extrusion': (0.3, -0.4, 1)})
        msp.add_blockref('BOX', (-6, -4, 0), dxfattribs={
            'column_count': 3, 'row_count': 2, 'column_spacing': 2.5, 'row_spacing': 3,
            'rotation': 10})
        path = self.dir / 'blocks.dxf'
        doc.saveas(path)
        faces = world_faces(path)
        self.assertEqual(len(faces), 6 * 9)
        # Seen from above a box's bottom lies under its top: little to hide.
        self.assert_edges_match(path, faces, hides=False)

    def test_blocks_nested_thousands_deep_on_a_small_stack(self):
        # As after "ulimit -s 3072": the depth of the blocks is the
        # drawing's, never the stack's. Each block inserts the next one step
        # along X; the picture is the same as of the line drawn straight.
        blocks = ''.join(f'0\nBLOCK\n2\nB{i}\n10\n0\n20\n0\n30\n0\n'
                         f'0\nINSERT\n2\nB{i + 1}\n10\n1\n20\n0\n30\n0\n0\nENDBLK\n'
                         for i in range(3000))
        line = '0\nLINE\n10\n{}\n20\n0\n30\n0\n11\n{}\n21\n1\n31\n1\n'
        deep = self.dir / 'deep.dxf'
        deep.write_text('0\nSECTION\n2\nBLOCKS\n' + blocks + '0\nBLOCK\n2\nB3000\n10\n0\n20\n0\n'
                        '30\n0\n' + line.format(0, 1) + '0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\n'
                        'ENTITIES\n0\nINSERT\n2\nB0\n10\n0\n20\n0\n30\n0\n0\nENDSEC\n0\nEOF\n')
        flat = self.dir / 'flat.dxf'
        flat.write_text('0\nSECTION\n2\nENTITIES\n' + line.format(3000, 3001) +
                        '0\nENDSEC\n0\nEOF\n')
        stack = (3 << 20, 3 << 20)
        result = subprocess.run([RENDER, '--format', 'svg', str(deep), '-'], capture_output=True,
                                timeout=120,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, stack))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.render(flat, '-', '--format', 'svg'))

    def test_what_blocks_bring_is_counted_before_it_is_drawn(self):
        def drawing(blocks, inserts):
            return ('0\nSECTION\n2\nBLOCKS\n' + ''.join(
                f'0\nBLOCK\n2\n{name}\n10\n0\n20\n0\n30\n0\n{body}0\nENDBLK\n'
                for name, body in blocks) + '0\nENDSEC\n0\nSECTION\n2\nENTITIES\n' +
                inserts + '0\nENDSEC\n0\nEOF\n')

        def insert(name, columns=1, rows=1):
            return (f'0\nINSERT\n2\n{name}\n10\n0\n20\n0\n30\n0\n70\n{columns}\n'
                    f'71\n{rows}\n')

        line = '0\nLINE\n10\n0\n20\n0\n30\n0\n11\n1\n21\n1\n31\n1\n'
        # Each inserts the next twice: 2**39 LINEs from 6 KB.
        doubling = [(f'B{i}', insert(f'B{i + 1}') * 2) for i in range(39)] + [('B39', line)]
        cases = [
            (drawing(doubling, line + insert('B0')), [], 107,
             rb':(\d+): INSERT of block "B0" would draw 549755813888 entities, beyond the limit '
             rb'of 100000000 \(--max-entities\) \(run-time error 107\)\n$'),
            (drawing([('E', '')], insert('E', 10**6, 10**6)), [], 0, b'^$'),
            (drawing([('L', line)], insert('L', 100, 10)), ['--max-entities', '1000'], 0, b'^$'),
            (drawing([('L', line)], insert('L', 100, 10)), ['--max-entities', '999'], 107,
             rb':(\d+): INSERT of block "L" would draw 1000 entities, beyond the limit of 999 '),
        ]
        for text, options, status, message in cases:
            src = self.dir / 'in.dxf'
            src.write_text(text)
            result = subprocess.run(
                [RENDER, *options, src, self.dir / 'x.png'], capture_output=True, timeout=60,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20,) * 2))
            self.assertEqual(result.returncode, status, result.stderr)
            found = re.search(message, result.stderr)
            self.assertIsNotNone(found, result.stderr)
            if status:
                # The line of the model space's INSERT.
                at = int(found.group(1))
                self.assertEqual(text.split('\n')[at - 1:at + 1], ['0', 'INSERT'])
                self.assertGreater(at, text.split('\n').index('ENTITIES'))
            self.assertEqual((self.dir / 'x.png').exists(), status == 0)
            (self.dir / 'x.png').unlink(missing_ok=True)
        # obl-convert --render passes the limit on to the obl-render it starts.
        src.write_text(drawing([('L', line)], insert('L', 2)))
        result = run(CONVERT, '--max-entities', '1', '--render', self.dir / 'x.png', src,
                     self.dir / 'out.dxf')
        self.assertIn(b'INSERT of block "L" would draw 2 entities, beyond the limit of 1 ',
                      result.stderr)
        self.assertFalse((self.dir / 'x.png').exists())
        for bad in ('-1', '1e9', '', 'x', '18446744073709551616'):
            for program in (RENDER, CONVERT):
                result = run(program, '--max-entities', bad, src, self.dir / 'x.png')
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(b'--max-entities takes a whole number', result.stderr)

    def test_arc_angles_of_many_turns_are_their_angles(self):
        # 2π added to an end of 1e300 radians changes nothing: the arc must
        # not wait for it, and is drawn as within one turn.
        for turns, within in test_explode.MANY_TURNS:
            pictures = []
            for angles in (turns, within):
                src = self.dir / 'arcs.dxf'
                src.write_bytes(test_explode.arcs_at(*angles))
                pictures.append(self.render(src, '-', '--format', 'svg'))
            self.assertEqual(pictures[0], pictures[1], turns)

    def test_each_format_opens_in_an_independent_reader(self):
        converted = self.convert(CUBE)
        png = Image.open(io.BytesIO(self.render(converted, self.dir / 'a.png', '--size',
                                                '300x200')))
        self.assertEqual((png.format, png.size), ('PNG', (300, 200)))
        self.assertEqual(png.convert('RGB').getpixel((1, 1)), (255, 255, 255))
        svg = ET.fromstring(self.render(converted, self.dir / 'a.svg', '--size', '300x200'))
        self.assertEqual((svg.get('width'), svg.get('height')), ('300pt', '200pt'))
        self.assertGreater(len(list(svg.iter('{http://www.w3.org/2000/svg}path'))), 0)
        pdf = self.render(converted, self.dir / 'a.pdf', '--size', '300x200')
        self.assertTrue(pdf.startswith(b'%PDF-'))
        info = subprocess.run(['pdfinfo', self.dir / 'a.pdf'], capture_output=True, text=True)
        self.assertIn('Pages:           1', info.stdout)
        self.assertRegex(info.stdout, r'Page size:\s+300 x 200 pts')
        # Standard input and output, the format named.
        piped = run(RENDER, '--format', 'png', '-', '-', stdin=converted.read_bytes())
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(Image.open(io.BytesIO(piped.stdout)).format, 'PNG')

    def test_a_smoothed_mesh_is_drawn_as_its_surface(self):
        # The same picture as the plain mesh ezdxf writes of the surface's
        # vertices alone (or of the frame's, for a mesh without one).
        from test_explode import r12
        from test_surfaces import grid, polygon_mesh
        frame, surface = grid(3, 2, 100), grid(4, 5, 0)
        cases = [
            ('surface', [(80, p) for p in frame[:1]] + [(72, p) for p in surface] +
             [(80, p) for p in frame[1:]], (4, 5), surface),
            ('frame only', [(80, p) for p in frame], (3, 2), frame),
        ]
        for name, vertices, size, want in cases:
            with self.subTest(name):
                smoothed = self.dir / 'smoothed.dxf'
                smoothed.write_bytes(r12(polygon_mesh(21, 3, 2, vertices, (4, 5))))
                doc = ezdxf.new('R12')
                mesh = doc.modelspace().add_polymesh(size, dxfattribs={'flags': 17})
                for i in range(size[0]):
                    for j in range(size[1]):
                        mesh.set_mesh_vertex((i, j), want[i * size[1] + j])
                plain = self.dir / 'plain.dxf'
                doc.saveas(plain)
                got = self.render(smoothed, self.dir / 'smoothed.png', '--size', '400')
                self.assertEqual(got, self.render(plain, self.dir / 'plain.png', '--size', '400'))

    def test_the_figures_count_one_and_more(self):
        doc = ezdxf.new('R12')
        doc.modelspace().add_3dface([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])
        one = self.dir / 'one.dxf'
        doc.saveas(one)
        cases = [(one, r'1 face, 4 edges, 4 pieces drawn;'),
                 (self.convert(CUBE), r'6 faces, \d+ edges, \d+ pieces drawn;')]
        for drawing, figures in cases:
            result = run(RENDER, '--stats', drawing, self.dir / 'p.png')
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stderr.decode(), r'^obl-render: \d+x\d+, ' + figures)

    def test_colours_background_and_filled_faces(self):
        # One line in each colour number, on a white and on a black page.
        doc = ezdxf.new('R12')
        for i in range(1, 256):
            doc.modelspace().add_line((0, i), (100, i), dxfattribs={'color': i})
        path = self.dir / 'colours.dxf'
        doc.saveas(path)
        for background, seven in (('white', (0, 0, 0)), ('black', (255, 255, 255))):
            png = self.render(path, self.dir / 'c.png', '--size', '1400', '--margin', '0',
                              '--line-width', '4', '--background', background)
            image = Image.open(io.BytesIO(png)).convert('RGB')
            scale = (image.size[1] - 1) / 254
            for i in range(1, 256):
                got = image.getpixel((image.size[0] // 2, round((255 - i) * scale)))
                # The greys' steps differ between published tables; ours rise
                # evenly from 51 to 255.
                want = (seven if i == 7 else
                        (int(255 * (0.2 + 0.16 * (i - 250)) + 1e-9),) * 3 if i >= 250 else
                        tuple(aci2rgb(i)))
                # ezdxf's table has 88 or 126 for some channels of the
                # darkest pastel shades (misprints: their rows give 19 to 76).
                self.assertTrue(all(g == w or (w in (88, 126) and g <= 76)
                                    for g, w in zip(got, want)), (i, got, want))
        converted = self.convert(CUBE)
        plain = np.asarray(Image.open(io.BytesIO(self.render(converted, self.dir / 'p.png',
                                                              '--size', '200'))).convert('RGB'))
        filled = np.asarray(Image.open(io.BytesIO(self.render(
            converted, self.dir / 'f.png', '--size', '200', '--faces'))).convert('RGB'))
        centre = tuple(s // 2 for s in plain.shape[:2])
        self.assertEqual(tuple(plain[centre]), (255, 255, 255))
        self.assertTrue(150 < filled[centre][0] < 255, filled[centre])

    def test_geometry_beyond_the_page_is_left_out_and_the_rest_fitted(self):
        def lines(*values):
            return ''.join(f'{v}\r\n' for v in values)

        def line(a, b):
            return lines('  0', 'LINE', '  8', '0', ' 10', a[0], ' 20', a[1], ' 30', 0,
                         ' 11', b[0], ' 21', b[1], ' 31', 0)
        square = ''.join(line(a, b) for a, b in (((0, 0), (1, 0)), ((1, 0), (1, 1)),
                                                  ((1, 1), (0, 1)), ((0, 1), (0, 0))))
        block = lines('  0', 'SECTION', '  2', 'BLOCKS', '  0', 'BLOCK', '  2', 'B', ' 70', 0,
                      ' 10', 0, ' 20', 0, ' 30', 0) + line((-1, -1), (1, 1)) + lines(
                          '  0', 'ENDBLK', '  0', 'ENDSEC')
        insert = lines('  0', 'INSERT', '  2', 'B', ' 10', 0, ' 20', 0, ' 30', 0,
                       ' 41', '1e308', ' 42', '1e308', ' 43', '1e308')
        arc = lines('  0', 'ARC', ' 10', 0.5, ' 20', 0.5, ' 30', 0, ' 40', 0.25,
                    ' 50', '1e300', ' 51', 90)
        not_finite = 'a coordinate beyond the range of double numbers'
        too_far = 'a coordinate or radius beyond 1e36, farther out than a page can place'
        cases = [
            # what is added to the square, before its ENTITIES, the lines said
            ('a line to 1e400', line((0, 0), ('1e400', 1)), '', [f'1 shape left out: {not_finite}']),
            ('a line to 1e37 and one to -1e37',
             line((0, 0), ('1e37', 0)) + line((0, 0), (0, '-1e37')), '',
             [f'2 shapes left out: {too_far}']),
            ('an INSERT scaled 1e308', insert, block, [f'1 shape left out: {too_far}']),
            ('an arc starting at 1e300 degrees', arc, '', []),
        ]
        for name, extra, blocks, said in cases:
            with self.subTest(name):
                drawing = self.dir / 'far.dxf'
                drawing.write_bytes((blocks + lines('  0', 'SECTION', '  2', 'ENTITIES') + square
                                     + extra + lines('  0', 'ENDSEC', '  0', 'EOF')).encode())
                result = run(RENDER, drawing, self.dir / 'far.svg')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 ''.join(f'obl-render: {drawing}: {s}\n' for s in said))
                data = (self.dir / 'far.svg').read_bytes()
                root = ET.fromstring(data)
                self.assertEqual((root.get('width'), root.get('height')), ('1600pt', '1600pt'))
                # The square fills the page within its margins.
                segments = svg_segments(data)
                for point in ((800, 16), (800, 1584), (16, 800), (1584, 800)):
                    self.assertTrue(covered(point, segments), point)

    def test_usage_and_reading_errors(self):
        bad = self.dir / 'bad.dxf'
        bad.write_bytes(b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nLINE\r\nx10\r\n1\r\n')
        cases = [
            ((CUBE, self.dir / 'x.gif'), 64, b'--format'),
            (('--size', '0', CUBE, self.dir / 'x.png'), 64, b'--size'),
            (('--background', 'teal', CUBE, self.dir / 'x.png'), 64, b'--background'),
            ((self.dir / 'missing.dxf', self.dir / 'x.png'), 2, b'missing.dxf'),
            ((bad, self.dir / 'x.png'), 107, b'bad.dxf:7: group code expected'),
        ]
        for args, status, message in cases:
            result = run(RENDER, *args)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertIn(message, result.stderr)
        self.assertFalse((self.dir / 'x.png').exists())


class ConvertRender(unittest.TestCase):
    """obl-convert --render: the picture of the result in the same run."""
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_picture_is_obl_renders_and_the_conversion_is_unchanged(self):
        drawing = CUBE.read_bytes()
        plain = run(CONVERT, '--octant', '6', '-', '-', stdin=drawing)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        for name in ('pic.png', 'pic.svg', 'pic.pdf'):
            with self.subTest(picture=name):
                picture = self.dir / name
                # The drawing comes through a pipe, so it can be read only once.
                both = run(CONVERT, '--octant', '6', '--render', picture, '-', '-',
                           stdin=drawing)
                self.assertEqual((both.returncode, both.stderr), (0, b''))
                self.assertEqual(both.stdout, plain.stdout)
                converted = self.dir / 'out.dxf'
                converted.write_bytes(both.stdout)
                alone = self.dir / ('alone' + picture.suffix)
                result = run(RENDER, converted, alone)
                self.assertEqual(result.returncode, 0, result.stderr)
                if name.endswith('.pdf'):
                    # A PDF carries its time of making: compare the pages.
                    for pdf in (picture, alone):
                        self.assertTrue(pdf.read_bytes().startswith(b'%PDF-'))
                    info = [subprocess.run(['pdfinfo', str(p)], capture_output=True,
                                           text=True).stdout for p in (picture, alone)]
                    sizes = [re.search(r'Page size:.*', t).group(0) for t in info]
                    self.assertEqual(sizes[0], sizes[1])
                else:
                    self.assertEqual(picture.read_bytes(), alone.read_bytes())

    def test_a_large_drawing_passes_through_in_full(self):
        # Far more than the pipe between the conversion and the reader holds.
        doc = ezdxf.new()
        for i in range(20000):
            doc.modelspace().add_line((i, 0, 0), (i, 1, i % 7))
        doc.modelspace().add_3dface([(0, 0, 100), (20000, 0, 100), (20000, 1, 100)])
        source = self.dir / 'many.dxf'
        doc.saveas(source)
        picture = self.dir / 'many.svg'
        result = run(CONVERT, '--render', picture, source, self.dir / 'out.dxf')
        self.assertEqual(result.returncode, 0, result.stderr)
        alone = self.dir / 'alone.svg'
        self.assertEqual(run(RENDER, self.dir / 'out.dxf', alone).returncode, 0)
        self.assertEqual(picture.read_bytes(), alone.read_bytes())

    def test_usage_errors_and_a_failed_conversion(self):
        bad = self.dir / 'bad.dxf'
        bad.write_bytes(b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nLINE\r\n 10\r\n1,5\r\n')
        out, pic = self.dir / 'out.dxf', self.dir / 'pic.png'
        cases = [
            (('--render', self.dir / 'pic.gif', CUBE, out), 64, b'--render takes a picture'),
            (('--render', pic, '-o', self.dir, CUBE), 64, b'not with -o or --suffix'),
            (('--render', pic, '--suffix', '-x', CUBE), 64, b'not with -o or --suffix'),
            (('--render', self.dir / 'out.svg', CUBE, self.dir / 'out.svg'), 64,
             b'other than INPUT and OUTPUT'),
            (('--render', CUBE.with_suffix('.png'), CUBE.with_suffix('.png'), out), 2,
             b'No such file'),
            (('--render', pic, bad, out), 106, b'bad.dxf:8: malformed number'),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run(CONVERT, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(pic.exists())
                self.assertFalse(out.exists())

    def test_a_picture_that_is_the_input_or_the_output_is_refused(self):
        # Compared as files: links, hard links, other spellings of a name,
        # and standard input and output that are such a file.
        convert, render = (str(pathlib.Path(p).resolve()) for p in (CONVERT, RENDER))
        at = self.dir

        def here(program, *args, stdin=None, stdout=subprocess.PIPE):
            with open(at / stdin if stdin else os.devnull, 'rb') as source:
                return subprocess.run([program, *args], stdin=source, stdout=stdout,
                                      stderr=subprocess.PIPE, cwd=at, timeout=60)

        drawing = CUBE.read_bytes()
        (at / 'in.dxf').write_bytes(drawing)
        (at / 'sub').mkdir()
        os.symlink('in.dxf', at / 'in-link.png')
        os.link(at / 'in.dxf', at / 'in-hard.png')
        os.symlink('sub/o.png', at / 'dangling.png')
        cases = [
            (('--render', 'in-link.png', 'in.dxf', 'out.dxf'), None, b'in.dxf'),
            (('--render', 'in-hard.png', 'in.dxf', 'out.dxf'), None, b'in.dxf'),
            (('--render', 'in-link.png', '-', 'out.dxf'), 'in.dxf', b'-'),
            (('--render', './o.png', 'in.dxf', 'o.png'), None, b'o.png'),
            (('--render', 'sub/../o.png', 'in.dxf', './o.png'), None, b'./o.png'),
            (('--render', 'dangling.png', 'in.dxf', 'sub/o.png'), None, b'sub/o.png'),
            (('--render', 'sub/o.png', 'in.dxf', 'dangling.png'), None, b'dangling.png'),
        ]
        for args, stdin, named in cases:
            with self.subTest(args=args):
                before = sorted(os.listdir(at)), sorted(os.listdir(at / 'sub'))
                result = here(convert, *args, stdin=stdin)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(b'--render needs a picture other than INPUT and OUTPUT: ' +
                              args[1].encode() + b' is ' + named, result.stderr)
                self.assertEqual((sorted(os.listdir(at)), sorted(os.listdir(at / 'sub'))),
                                 before)
                self.assertEqual((at / 'in.dxf').read_bytes(), drawing)
        # Standard output that is the picture's file.
        (at / 'o.png').write_bytes(b'old')
        with open(at / 'o.png', 'ab') as sink:
            result = here(convert, '--render', 'o.png', 'in.dxf', '-', stdout=sink)
        self.assertEqual(result.returncode, 64, result.stderr)
        self.assertEqual((at / 'o.png').read_bytes(), b'old')
        # obl-render's own DRAWING and OUTPUT, by the same rule.
        for output in ('in-link.png', 'in-hard.png'):
            with self.subTest(render=output):
                result = here(render, 'in.dxf', output)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(b'is the drawing in.dxf', result.stderr)
                self.assertEqual((at / 'in.dxf').read_bytes(), drawing)
        # Names that only look alike are two files.
        result = here(convert, '--render', 'sub/o.png', 'in.dxf', 'o.png')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((at / 'sub/o.png').read_bytes().startswith(b'\x89PNG'))
        self.assertTrue((at / 'o.png').read_bytes().startswith(b'  0'))

    def test_a_conversion_failing_midway_draws_nothing(self):
        # Megabytes of good lines reach obl-render before the bad number; a
        # drawing cut there is one it would draw, had it taken the end of
        # its input for the end of the drawing.
        bad = self.dir / 'late.dxf'
        bad.write_bytes(entities_drawing(40000, end=False) + b'  0\r\nLINE\r\n 10\r\n1,5\r\n')
        pic = self.dir / 'pic.png'
        for output in ('-', self.dir / 'out.dxf'):
            with self.subTest(output=output):
                result = run(CONVERT, '--render', pic, bad, output)
                self.assertEqual(result.returncode, 106, result.stderr)
                self.assertEqual(result.stderr.count(b'\n'), 1, result.stderr)
                self.assertIn(b'malformed number', result.stderr)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ['late.dxf'])
        self.assertGreater(len(result_of_direct := run(CONVERT, bad, '-').stdout), 4 << 20)
        cut = self.dir / 'cut.dxf'
        cut.write_bytes(result_of_direct)
        self.assertEqual(run(RENDER, cut, self.dir / 'cut.png').returncode, 0)

    def test_obl_convert_killed_midway_leaves_no_picture(self):
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                pic = self.dir / 'pic.png'
                convert = subprocess.Popen([CONVERT, '--render', str(pic), '-', '-'],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                # The drawing's first part only: the conversion waits for more.
                feeder = threading.Thread(target=write_quietly,
                                          args=(convert.stdin, entities_drawing(40000, end=False)))
                feeder.start()
                try:
                    seen = 0
                    while seen < 2 << 20:  # output has gone through to obl-render
                        chunk = convert.stdout.read1(1 << 16)
                        self.assertTrue(chunk)
                        seen += len(chunk)
                    convert.send_signal(sig)
                    convert.wait(timeout=60)
                    # obl-render holds standard error until it ends.
                    errors = convert.stderr.read()
                finally:
                    convert.kill()
                    feeder.join()
                    for stream in (convert.stdin, convert.stdout, convert.stderr):
                        stream.close()
                self.assertEqual(convert.returncode, -sig)
                self.assertEqual(errors, b'')
                self.assertEqual(list(self.dir.iterdir()), [])

    def test_a_closed_standard_output_still_ends_the_run_by_sigpipe(self):
        # Only the picture's pipe is spared SIGPIPE: a reader of the output
        # that stops (head) ends obl-convert as it ends any filter.
        source = self.dir / 'many.dxf'
        source.write_bytes(entities_drawing(60000))
        pic = self.dir / 'pic.png'
        for options in ((), ('--render', str(pic))):
            for jobs in ('1', '4'):
                with self.subTest(options=options, jobs=jobs):
                    convert = subprocess.Popen([CONVERT, '-j', jobs, *options, str(source), '-'],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    convert.stdout.read(10)
                    convert.stdout.close()
                    errors = convert.stderr.read()
                    convert.stderr.close()
                    self.assertEqual(convert.wait(timeout=60), -signal.SIGPIPE, errors)
                    self.assertEqual(errors, b'')
                    self.assertFalse(pic.exists())

    def test_obl_render_ends_with_an_obl_convert_killed_outright(self):
        # The picture is a FIFO nobody reads: obl-render, told to draw, waits
        # to open it while obl-convert waits for obl-render. SIGKILL cannot be
        # passed on; obl-render must end by itself, not draw on later.
        pic, out = self.dir / 'pic.svg', self.dir / 'out.dxf'
        os.mkfifo(pic)
        convert = subprocess.Popen([CONVERT, '--render', str(pic), str(CUBE), str(out)],
                                   stderr=subprocess.DEVNULL)
        renderers = []
        try:
            deadline = time.monotonic() + 30
            while not out.exists() and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(out.exists())  # converted: the picture's turn
            renderers = children_of(convert.pid)
            self.assertEqual(len(renderers), 1)
            convert.kill()
            convert.wait(timeout=30)
            self.assertTrue(wait_gone(renderers, 10), renderers)
        finally:
            for pid in renderers:  # left waiting by an obl-convert that failed
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            if convert.poll() is None:
                convert.kill()
                convert.wait()

    def test_obl_render_is_the_one_beside_obl_convert(self):
        # A copy of obl-convert alone in a folder; PATH leads to a real
        # obl-render, which must not be taken.
        lone = self.dir / 'bin'
        lone.mkdir()
        convert = lone / 'obl-convert'
        shutil.copy(CONVERT, convert)
        out, pic = self.dir / 'out.dxf', self.dir / 'pic.png'
        env = dict(os.environ, PATH=f'{BUILD.resolve()}:{os.environ.get("PATH", "")}')
        result = subprocess.run([convert, '--render', pic, CUBE, out], capture_output=True,
                                env=env, timeout=60)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(str(lone / 'obl-render').encode() + b': cannot run', result.stderr)
        self.assertIn(b'No such file or directory', result.stderr)
        self.assertFalse(out.exists() or pic.exists())

        # Stand-ins for obl-render: what it is given, and how its end is told.
        args = self.dir / 'args'
        cases = [
            ('cat >/dev/null; echo "obl-render: no room" >&2; exit 28', (), 28,
             b'obl-render: no room\n'),
            ('cat >/dev/null; kill -SEGV $$', (), 128 + signal.SIGSEGV,
             b'obl-render: ended by signal 11'),
            ('cat >/dev/null; echo "$@" > ' + str(args) + '; exit 0', ('--no-sync',), 0, b''),
        ]
        for script, options, status, message in cases:
            with self.subTest(script=script):
                (lone / 'obl-render').write_text('#!/bin/sh\n' + script + '\n')
                (lone / 'obl-render').chmod(0o755)
                result = subprocess.run([convert, *options, '--render', pic, CUBE, out],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                # The picture's failure is no failure of the conversion.
                self.assertTrue(out.exists())
                out.unlink()
        self.assertEqual(args.read_text().split(),
                         ['--commit-fd', '3', '--no-sync', '--', str(out), str(pic)])

    def test_obl_render_lost_midway_loses_the_picture_not_the_drawing(self):
        # A stand-in that takes part of the drawing and ends while
        # obl-convert waits for room in the pipe: that write returns short,
        # with SIGPIPE raised, at one thread and at many.
        lone = self.dir / 'bin'
        lone.mkdir()
        convert = lone / 'obl-convert'
        shutil.copy(CONVERT, convert)
        source = self.dir / 'many.dxf'
        source.write_bytes(entities_drawing(60000))
        plain = run(CONVERT, source, '-')
        self.assertEqual(plain.returncode, 0, plain.stderr)
        out, pic = self.dir / 'out.dxf', self.dir / 'pic.png'
        cases = [
            ('head -c 4096 >/dev/null; sleep 0.3; echo "obl-render: gave up" >&2; exit 71', 71,
             b'obl-render: gave up\n'),
            ('head -c 4096 >/dev/null; sleep 0.3; kill -KILL $$', 128 + signal.SIGKILL,
             b'obl-render: ended by signal 9 (Killed) (run-time error 137)\n'),
        ]
        for script, status, message in cases:
            (lone / 'obl-render').write_text('#!/bin/sh\n' + script + '\n')
            (lone / 'obl-render').chmod(0o755)
            for jobs in ('1', '4'):
                with self.subTest(script=script, jobs=jobs):
                    result = subprocess.run([convert, '-j', jobs, '--render', pic, source, out],
                                            capture_output=True, timeout=60)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(result.stderr.count(b'\n'), 1, result.stderr)
                    self.assertTrue(result.stderr.endswith(message), result.stderr)
                    self.assertEqual(out.read_bytes(), plain.stdout)
                    self.assertFalse(pic.exists())
                    out.unlink()

    def test_obl_convert_links_no_renderer(self):
        libraries = subprocess.run(['ldd', CONVERT], capture_output=True, text=True).stdout
        self.assertIn('libc.so', libraries)
        self.assertNotIn('cairo', libraries)
        self.assertIn('cairo', subprocess.run(['ldd', RENDER], capture_output=True,
                                              text=True).stdout)


class CommitDescriptor(unittest.TestCase):
    """obl-render --commit-fd N, as obl-convert --render runs it: the drawing
    on standard input, drawn only after a byte on N."""
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def render(self, drawing, commit, *options):
        pic = self.dir / 'pic.png'
        read_end, write_end = os.pipe()
        child = subprocess.Popen([RENDER, '--commit-fd', str(read_end), *options, '--',
                                  'named.dxf', pic], stdin=subprocess.PIPE,
                                 stderr=subprocess.PIPE, pass_fds=(read_end,))
        os.close(read_end)
        try:
            # obl-render reads all its input before it waits for the byte.
            write_quietly(child.stdin, drawing)
            child.stdin.close()
            if commit:
                os.write(write_end, b'\x01')
        finally:
            os.close(write_end)
        errors = child.stderr.read()
        child.stderr.close()
        child.wait(timeout=60)
        picture = pic.read_bytes() if pic.exists() else None
        if pic.exists():
            pic.unlink()
        return child.returncode, errors, picture

    def test_the_byte_draws_its_end_abandons(self):
        converted = self.dir / 'cube.dxf'
        self.assertEqual(run(CONVERT, CUBE, converted).returncode, 0)
        alone = self.dir / 'alone.png'
        self.assertEqual(run(RENDER, converted, alone).returncode, 0)
        drawing = converted.read_bytes()
        bad = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nLINE\r\nx10\r\n1\r\n'
        cases = [
            (drawing, True, 0, b'', alone.read_bytes()),
            (drawing, False, 0, b'', None),
            # Cut short: a whole drawing's start, and its end never came.
            (drawing[:len(drawing) // 2], False, 0, b'', None),
            (bad, False, 0, b'', None),
            (bad, True, 107, b'obl-render: named.dxf:7: group code expected', None),
        ]
        for drawing_bytes, commit, status, message, picture in cases:
            with self.subTest(size=len(drawing_bytes), commit=commit):
                result = self.render(drawing_bytes, commit)
                self.assertEqual(result[0], status, result[1])
                self.assertTrue(result[1].startswith(message), result[1])
                if not message:
                    self.assertEqual(result[1], b'')
                self.assertEqual(result[2], picture)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                                 ['alone.png', 'cube.dxf'])

    def test_a_descriptor_that_is_not_open_is_bad_usage(self):
        for value in ('0', '2', 'x', '999'):
            with self.subTest(value=value):
                result = run(RENDER, '--commit-fd', value, CUBE, self.dir / 'x.png')
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertIn(b'--commit-fd takes an open descriptor', result.stderr)


def write_quietly(stream, data):
    """Writes data to a child's input, which may end first."""
    try:
        stream.write(data)
        stream.flush()
    except BrokenPipeError:
        pass


def entities_drawing(count, end=True):
    """An ENTITIES section of count lines, CR LF, written directly (ezdxf
    takes seconds for as many); with end, its ENDSEC and EOF."""
    lines = b''.join(b'  0\r\nLINE\r\n  8\r\n0\r\n 10\r\n%d\r\n 20\r\n0\r\n 30\r\n0\r\n'
                     b' 11\r\n%d\r\n 21\r\n1\r\n 31\r\n%d\r\n' % (i, i, i % 7)
                     for i in range(count))
    text = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n' + lines
    return text + b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n' if end else text


def reference_edges(faces, long_side, shape):
    """A plain depth-buffer hidden-line picture: faces rasterised at twice
    the page's resolution, each edge sampled and kept where no face lies in
    front by more than its depth changes across a sample."""
    corners = [v for f in faces for v in f]
    to_page, _ = page_map(corners, long_side)
    k = 2
    height, width = shape[0] * k, shape[1] * k
    depth = np.full((height, width), -np.inf)
    slope = np.zeros((height, width))
    ys, xs = np.mgrid[0:height, 0:width] + 0.5
    z0 = min(v[2] for v in corners)
    tris = []
    for f in faces:
        pts = [np.append(to_page(v) * k, v[2] - z0) for v in f]
        tris += [(pts[0], pts[1], pts[2])] + ([(pts[0], pts[2], pts[3])] if len(pts) == 4 else [])
    for a, b, c in tris:
        area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if abs(area) < 1e-12:
            continue
        x0, x1 = int(max(min(a[0], b[0], c[0]) - 1, 0)), int(min(max(a[0], b[0], c[0]) + 1, width))
        y0, y1 = int(max(min(a[1], b[1], c[1]) - 1, 0)), int(min(max(a[1], b[1], c[1]) + 1, height))
        X, Y = xs[y0:y1, x0:x1], ys[y0:y1, x0:x1]
        w = [((q[0] - p[0]) * (Y - p[1]) - (q[1] - p[1]) * (X - p[0])) * np.sign(area)
             for p, q in ((a, b), (b, c), (c, a))]
        inside = (w[0] >= 0) & (w[1] >= 0) & (w[2] >= 0)
        gx = ((b[2] - a[2]) * (c[1] - a[1]) - (c[2] - a[2]) * (b[1] - a[1])) / area
        gy = ((c[2] - a[2]) * (b[0] - a[0]) - (b[2] - a[2]) * (c[0] - a[0])) / area
        z = a[2] + gx * (X - a[0]) + gy * (Y - a[1])
        region, region_slope = depth[y0:y1, x0:x1], slope[y0:y1, x0:x1]
        nearer = inside & (z > region)
        region[nearer] = z[nearer]
        region_slope[nearer] = abs(gx) + abs(gy)
    edges = np.zeros(shape, bool)
    bias = 1e-5 * (max(v[2] for v in corners) - z0)
    for f in faces:
        pts = [np.append(to_page(v) * k, v[2] - z0) for v in f]
        for i in range(len(pts)):
            a, b = pts[i], pts[(i + 1) % len(pts)]
            n = int(np.ceil(np.hypot(*(b - a)[:2]) * 2)) + 1
            for t in np.linspace(0, 1, n):
                p = a + t * (b - a)
                sx, sy = int(p[0]), int(p[1])
                if 0 <= sx < width and 0 <= sy < height and \
                        p[2] + 0.5 * slope[sy, sx] + bias < depth[sy, sx]:
                    continue
                edges[min(sy // k, shape[0] - 1), min(sx // k, shape[1] - 1)] = True
    return edges


def dilate(mask, r):
    out = mask.copy()
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            out |= np.roll(np.roll(mask, dy, axis=0), dx, axis=1)
    return out


if __name__ == '__main__':
    unittest.main()
