"""obl-convert --explode draws the proxy graphics of entities it does not
know: the streams are made here with struct, ezdxf's ProxyGraphic decodes
the same streams into its virtual entities, and the exploded drawing read
back by ezdxf holds their geometry projected, in their layers and colours;
a malformed stream is one line of warning, never a crash."""
import math
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

import logging

import ezdxf
from ezdxf.math import Matrix44
from ezdxf.proxygraphic import ProxyGraphic

import dxfref
import explode_ref
from proxy_streams import (COLOUR, LAYER, POLYGON, POLYLINE, POP_MATRIX, PUSH_CLIP, RAY,
                           FILL, arc, arc_3p, circle, custom_entity, drawing, long, lwpolyline,
                           matrix, mesh, primitive, proxy_entity, shell, stream, text, text2,
                           unicode_text, vertices)

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
SETUP = dxfref.make_setup()
# ezdxf warns that it has seen few proxy meshes.
logging.getLogger('ezdxf').setLevel(logging.ERROR)

CUBE = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_FACES = [[0, 1, 2, 3], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def every_primitive(embedded=True):
    """A stream of each kind ezdxf decodes, with attributes and a matrix;
    embedded: with an LWPOLYLINE record of R2000."""
    lw = [lwpolyline([(0, 90), (10, 90), (10, 100)], bulges=[0.5, 0, 0], elevation=2)]
    return stream(
        primitive(LAYER, long(1)), primitive(COLOUR, long(1)),
        primitive(POLYLINE, vertices([(0, 0, 0), (10, 0, 0), (10, 5, 2)])),
        primitive(POLYGON, vertices([(20, 0, 0), (30, 0, 0), (30, 8, 0), (20, 8, 0)])),
        primitive(LAYER, long(2)), primitive(COLOUR, long(3)),
        circle((5, 20, 0), 4),
        arc((20, 20, 1), 5, (0, 0, 1), (1, 1, 0), 2.0),
        # Tilted: drawn as a polyline within the tolerance.
        arc((40, 20, 0), 6, (0.3, -0.5, 0.8), (0.8, 0, -0.3), 4.0),
        # ezdxf takes an arc by three points as counter-clockwise.
        arc_3p((10, 40, 0), (5, 45, 0), (0, 40, 0)),
        matrix([(0, -1, 0, 100), (1, 0, 0, 0), (0, 0, 1, 5), (0, 0, 0, 1)]),
        primitive(POLYLINE, vertices([(0, 0, 0), (10, 0, 0), (10, 3, 1)])),
        primitive(POP_MATRIX),
        text((0, 60, 0), (1, 1, 0), 2.5, 0.8, 0.2, 'Hello'),
        unicode_text((0, 70, 0), (1, 0, 0), 3, 'Größe €'),
        text2((0, 80, 0), (0, 1, 0), 2, 'Roman', 'romans.shx'),
        *(lw if embedded else []))


def solids():
    """A shell (a cube, its edges all visible) and a 3 × 3 mesh."""
    return stream(
        primitive(LAYER, long(1)), primitive(COLOUR, long(5)),
        shell(CUBE, CUBE_FACES, [1] * 24),
        mesh(3, 3, [(i, j, (i * j) % 2) for i in range(3) for j in range(3)]))


def insert(block, at, scale, rotation):
    return [(0, 'INSERT'), (5, 'C0'), (100, 'AcDbEntity'), (8, '0'),
            (100, 'AcDbBlockReference'), (2, block), (10, str(at[0])), (20, str(at[1])),
            (30, str(at[2])), (41, str(scale)), (42, str(scale)), (43, str(scale)),
            (50, str(rotation))]


def unescaped(text):
    """A text with R12's \\U+XXXX escapes read."""
    return re.sub(r'\\U\+([0-9A-Fa-f]{4})', lambda m: chr(int(m.group(1), 16)), text)


def reference(doc):
    """What ezdxf's ProxyGraphic makes of every stream, in the world, as
    (kind, layer, colour, points or text): curves as points on them, each
    face of a mesh or shell as its corners."""
    found = []

    def emit(entity, m):
        for v in ProxyGraphic(entity.proxy_graphic, doc).virtual_entities():
            kind = v.dxftype()
            look = (v.dxf.layer, v.dxf.get('color', 256))
            if kind == 'POLYLINE' and v.is_polygon_mesh:
                rows, columns = v.dxf.m_count, v.dxf.n_count
                at = [[v.get_mesh_vertex((i, j)).dxf.location for j in range(columns)]
                      for i in range(rows)]
                for i in range(rows - 1):
                    for j in range(columns - 1):
                        corners = [at[i][j], at[i][j + 1], at[i + 1][j + 1], at[i + 1][j]]
                        found.append(('FACE', *look, [m.transform(p) for p in corners]))
            elif kind == 'POLYLINE' and v.is_poly_face_mesh:
                for face in v.faces():
                    corners = [p.dxf.location for p in face[:-1]]
                    found.append(('FACE', *look, [m.transform(p) for p in corners]))
            elif kind == 'POLYLINE':
                points = [m.transform(p) for p in v.points()]
                found.append(('CLOSED CURVE' if v.is_closed else 'CURVE', *look, points))
            elif kind in ('CIRCLE', 'ARC', 'LWPOLYLINE'):
                points = [m.transform(p) for p in explode_ref.true_points(v, 2048)]
                closed = kind == 'CIRCLE'
                found.append(('CLOSED CURVE' if closed else 'CURVE', *look, points))
            elif kind == 'TEXT':
                found.append(('TEXT', *look, (m.transform(v.dxf.insert), v.dxf.text,
                                              v.dxf.height, v.dxf.style)))
            else:
                raise AssertionError('unexpected ' + kind)

    for e in doc.modelspace():
        if e.dxftype() == 'INSERT':
            for inner in doc.blocks[e.dxf.name]:
                emit(inner, e.matrix44())
        else:
            emit(e, Matrix44())
    return found


def written(doc):
    """The exploded drawing as the same tuples, points as written."""
    found = []
    for e in doc.modelspace():
        kind = e.dxftype()
        look = (e.dxf.layer, e.dxf.get('color', 256))
        if kind == '3DFACE':
            corners = [e.dxf.get(f'vtx{k}') for k in range(4)]
            found.append(('FACE', *look, corners))
        elif kind == 'POLYLINE':
            found.append(('CLOSED CURVE' if e.is_closed else 'CURVE', *look, list(e.points())))
        elif kind in ('CIRCLE', 'ARC'):
            start = e.dxf.start_angle if kind == 'ARC' else 0
            sweep = (e.dxf.end_angle - start) % 360 or 360 if kind == 'ARC' else 360
            points = list(e.vertices([start + sweep * i / 256 for i in range(257)]))
            found.append(('CLOSED CURVE' if kind == 'CIRCLE' else 'CURVE', *look, points))
        elif kind == 'TEXT':
            found.append(('TEXT', *look, (e.dxf.insert, unescaped(e.dxf.text), e.dxf.height,
                                          e.dxf.style)))
        else:
            raise AssertionError('unexpected ' + kind)
    return found


class ProxyCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def explode(self, data):
        src, out = self.dir / 'in.dxf', self.dir / 'out.dxf'
        src.write_bytes(data)
        result = subprocess.run([str(CONVERT), '--explode', str(src), str(out)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return src, out, result.stdout + result.stderr

    def assertSameCurve(self, got, want, closed):
        error, ends = explode_ref.curve_error(got, want, closed, 1)
        self.assertLess(error, 0.01)
        # Every true point near a chord: nothing cut short.
        back, _ = explode_ref.curve_error(want, got, closed, 1)
        self.assertLess(back, 0.01)
        self.assertTrue(ends)

    def assertSamePoints(self, got, want):
        self.assertEqual(len(got), len(want))
        for p, q in zip(got, want):
            self.assertLess(math.dist(p, q), 1e-6, (p, q))

    def test_drawn_as_ezdxf_decodes_them(self):
        data = drawing([proxy_entity(every_primitive()),
                        custom_entity('MYCUSTOM', solids(), handle='B1'),
                        insert('BLK', (50, -20, 0), 2, 30)],
                       blocks=[('BLK', custom_entity('MYCUSTOM', solids(), handle='B2'))])
        src, out, said = self.explode(data)
        self.assertNotIn('left out', said)
        self.assertIn('3 entities read', said)
        doc = ezdxf.readfile(out)
        self.assertEqual(doc.audit().errors, [])
        want = reference(ezdxf.readfile(src))
        got = written(doc)
        self.assertEqual([w[:3] for w in got], [w[:3] for w in want])
        for k, ((kind, _, _, g), (_, _, _, w)) in enumerate(zip(got, want)):
            with self.subTest(primitive=k, kind=kind):
                if kind == 'TEXT':
                    at, string, height, style = w
                    self.assertEqual((g[1], g[2], g[3].upper()), (string, height, style.upper()))
                    self.assertSamePoints([g[0]], [dxfref.transform(SETUP, tuple(at))])
                elif kind == 'FACE':
                    # A triangle repeats its last corner.
                    w = w + w[-1:] * (4 - len(w))
                    self.assertSamePoints(g, [dxfref.transform(SETUP, tuple(p)) for p in w])
                else:
                    projected = [dxfref.transform(SETUP, tuple(p)) for p in w]
                    self.assertSameCurve(g, projected, kind == 'CLOSED CURVE')

    def test_the_64_bit_count_of_later_releases(self):
        data = drawing([proxy_entity(every_primitive(False), count_code=160)], version='AC1027')
        src, out, said = self.explode(data)
        self.assertNotIn('left out', said)
        got = written(ezdxf.readfile(out))
        self.assertEqual([w[:3] for w in got], [w[:3] for w in reference(ezdxf.readfile(src))])

    def test_shell_edges_hidden_as_the_stream_says(self):
        # A quad whose second edge is hidden, a pentagon drawn as a fan, a
        # triangle whose last edge (its fourth corner back to the first) is.
        points = [(0, 0, 0), (4, 0, 0), (4, 4, 0), (0, 4, 0), (8, 0, 0), (9, 2, 0), (7, 4, 0)]
        data = drawing([custom_entity('MYCUSTOM', stream(
            shell(points, [[0, 1, 2, 3], [1, 4, 5, 6, 2], [0, 2, 3]],
                  [1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0])))])
        _, out, _ = self.explode(data)
        faces = ezdxf.readfile(out).modelspace().query('3DFACE')
        self.assertEqual([f.dxf.invisible for f in faces], [2, 8, 1 | 8, 1, 8])

    def test_what_is_not_drawn_is_said(self):
        cases = [
            ('malformed', stream(primitive(POLYLINE, long(5) + bytes(24))),
             '1 ACAD_PROXY_ENTITY left out: its proxy graphics are malformed'),
            ('unknown type', stream(primitive(99)),
             'is of an unknown type 0x63'),
            ('infinite', stream(primitive(RAY, bytes(48))),
             '1 XLINE or RAY in proxy graphics left out: infinite lines'),
            ('clip', stream(primitive(PUSH_CLIP, bytes(16)), circle((0, 0, 0), 1),
                            primitive(28)),
             '1 clip boundary in proxy graphics left out: not applied'),
            ('fill', stream(primitive(FILL, long(1)), circle((0, 0, 0), 1)),
             '1 filled proxy entity reduced to its outline: its fill'),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                _, out, said = self.explode(drawing([proxy_entity(data)]))
                self.assertIn(message, said)
                self.assertEqual(ezdxf.readfile(out).audit().errors, [])
        # Two of a kind are said in the plural.
        bad = stream(primitive(POLYLINE, long(5) + bytes(24)))
        _, _, said = self.explode(drawing([proxy_entity(bad), proxy_entity(bad)]))
        self.assertIn('2 ACAD_PROXY_ENTITY left out: their proxy graphics are malformed', said)
        fill = stream(primitive(FILL, long(1)), circle((0, 0, 0), 1))
        _, _, said = self.explode(drawing([proxy_entity(fill), proxy_entity(fill)]))
        self.assertIn('2 filled proxy entities reduced to their outlines: their fills', said)

    def test_a_text_breaks_no_line(self):
        # Any byte but zero may stand in a stream's text.
        data = drawing([proxy_entity(stream(
            text((0, 0, 0), (1, 0, 0), 1, 1, 0, 'two\r\nlines\x1a'),
            unicode_text((0, 5, 0), (1, 0, 0), 1, 'tab\there')))])
        _, out, _ = self.explode(data)
        doc = ezdxf.readfile(out)
        self.assertEqual(doc.audit().errors, [])
        self.assertEqual([t.dxf.text for t in doc.modelspace().query('TEXT')],
                         ['two^M^Jlines^Z', 'tab^Ihere'])

    def test_no_stream_leaves_the_proxy_out(self):
        entity = [(0, 'ACAD_PROXY_ENTITY'), (100, 'AcDbEntity'), (8, '0'),
                  (100, 'AcDbProxyEntity'), (90, '498'), (92, '0'), (93, '64'),
                  (310, 'FFFFFFFFFFFFFFFF')]
        _, _, said = self.explode(drawing([entity]))
        self.assertIn('1 ACAD_PROXY_ENTITY left out: it holds no proxy graphics', said)
        # A stream of no primitives keeps an entity's own reason.
        underlay = custom_entity('PDFUNDERLAY', stream())
        _, _, said = self.explode(drawing([proxy_entity(stream()), underlay]))
        self.assertIn('1 ACAD_PROXY_ENTITY left out: it holds no proxy graphics', said)
        self.assertIn('1 PDFUNDERLAY left out: underlays show a PDF', said)


if __name__ == '__main__':
    unittest.main()
