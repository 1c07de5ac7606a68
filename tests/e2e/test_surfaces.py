"""obl-convert --explode draws surfaces: an outline with a thickness as the
outline at both ends and the 3DFACEs between them, a MESH as its faces.
The expected corners come from ezdxf (its OCS, curve evaluation, block
placement and mesh reading) and dxfref's projection."""
import math
import unittest

import ezdxf

import dxfref
import explode_ref
from test_explode import ExplodeCase, r12

SETUP = dxfref.make_setup()


def add_thick_entities(layout):
    """One entity of each kind with a thickness, in tilted coordinate
    systems, and a circle and arc facing the XY plane."""
    tilted = {'extrusion': (0.3, -0.5, 0.8)}
    layout.add_line((1, 2, 3), (6, 4, 2), dxfattribs={'thickness': 2.5, **tilted})
    layout.add_line((2, 2, 2), (2, 2, 2), dxfattribs={'thickness': -1.5, **tilted})
    layout.add_circle((4, -3, 1), 3, dxfattribs={'thickness': 1.5, **tilted})
    layout.add_circle((0, 0, 2), 2, dxfattribs={'thickness': 4})
    layout.add_arc((-5, 1, 0), 4, 30, 250, dxfattribs={'thickness': -2, 'extrusion': (1, 0, 0)})
    layout.add_arc((3, 3, 1), 2, 10, 80, dxfattribs={'thickness': 1})
    layout.add_lwpolyline([(0, 0, 0, 0, 0.6), (8, 0, 0, 0, 0), (8, 5, 0, 0, -1), (0, 5)],
                          format='xyseb', close=True,
                          dxfattribs={'thickness': 3, 'elevation': 2, 'extrusion': (0, 1, 1)})
    layout.add_lwpolyline([(0, 0), (4, 1), (4, 1), (6, 5)],
                          dxfattribs={'thickness': 1, 'extrusion': (0, -1, 0)})
    layout.add_polyline2d([(0, 0), (5, 0), (5, 5)], format='xy', close=True,
                          dxfattribs={'thickness': 2, 'extrusion': (1, 1, 1)})
    bulged = layout.add_polyline2d([(0, 0), (5, 0), (5, 5)], format='xy',
                                   dxfattribs={'thickness': -1, 'extrusion': (0, 0, -1)})
    bulged.vertices[0].dxf.bulge = 0.8
    layout.add_solid([(0, 0), (3, 0), (0, 2), (3, 2)],
                     dxfattribs={'thickness': 2, 'elevation': 1, **tilted})
    layout.add_trace([(1, 1), (4, 1), (2, 3)], dxfattribs={'thickness': 1.5})


class Thickness(ExplodeCase):
    def test_each_kind_in_the_world_and_in_a_turned_block(self):
        doc = ezdxf.new('R2000')
        add_thick_entities(doc.modelspace())
        add_thick_entities(doc.blocks.new('THICK', base_point=(1, 0, 2)))
        doc.modelspace().add_blockref('THICK', (20, -5, 3), dxfattribs={
            'rotation': 35, 'xscale': 1.5, 'yscale': 0.5, 'zscale': 2,
            'extrusion': (0.2, 1, 0.4)})
        for options in ([], ['--tolerance', '0.01'], ['--plane', 'xz', '--octant', '6']):
            setup = dxfref.make_setup(plane='2' if '--plane' in options else '1',
                                      octant='6' if '6' in options else '1')
            with self.subTest(options=options):
                self.check_against_ezdxf(doc, *options, setup=setup)

    def test_faces_join_the_written_outlines(self):
        # Each face's corners are the written outlines' vertices: the base
        # polyline's i and i + 1 below, the moved one's above.
        doc = ezdxf.new('R2000')
        doc.modelspace().add_circle((4, -3, 1), 3, dxfattribs={
            'thickness': 1.5, 'extrusion': (0.3, -0.5, 0.8)})
        doc.modelspace().add_lwpolyline([(0, 0, 0, 0, 0.6), (8, 0), (8, 5)], format='xyseb',
                                        dxfattribs={'thickness': 3, 'extrusion': (0, 1, 1)})
        _, out, result = self.explode(doc, '--tolerance', '0.05')
        self.assertEqual(result.returncode, 0, result.stderr)
        written = list(ezdxf.readfile(out).modelspace())
        at = 0
        for closed in (True, False):
            base, top = (list(p.points()) for p in written[at:at + 2])
            self.assertEqual([e.dxftype() for e in written[at:at + 2]], ['POLYLINE'] * 2)
            segments = len(base) if closed else len(base) - 1
            faces = written[at + 2:at + 2 + segments]
            self.assertEqual({e.dxftype() for e in faces}, {'3DFACE'})
            for i, face in enumerate(faces):
                j = (i + 1) % len(base)
                want = [base[i], base[j], top[j], top[i]]
                got = [face.dxf.get(f'vtx{k}') for k in range(4)]
                for w, g in zip(want, got):
                    self.assertLess(math.dist(w, g), 1e-9, (closed, i))
            at += 2 + segments
        self.assertEqual(at, len(written))

    def test_a_smooth_side_shows_as_one_surface(self):
        # The edges two side faces share along a curve are invisible (70:
        # 2 the face's second edge, 8 its fourth); those at the ends of an
        # open outline and at a corner of a polyline stay drawn.
        def ends_and_corners(e):
            """The world points of e's outline where the side has an edge."""
            if e.dxftype() == 'ARC':
                return list(e.vertices([e.dxf.start_angle, e.dxf.end_angle]))
            if e.dxftype() == 'CIRCLE':
                return []
            ocs = e.ocs()
            keep = [(0, 0), (8, 0), (8, 5)] if not e.closed else []
            return [ocs.to_wcs((x, y, e.dxf.elevation)) for x, y in keep]

        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        tilted = {'extrusion': (0.3, -0.5, 0.8)}
        msp.add_circle((4, -3, 1), 3, dxfattribs={'thickness': 1.5, **tilted})
        msp.add_circle((0, 0, 2), 2, dxfattribs={'thickness': 4})
        msp.add_arc((-5, 1, 0), 4, 30, 250, dxfattribs={'thickness': -2, **tilted})
        msp.add_arc((3, 3, 1), 2, 10, 80, dxfattribs={'thickness': 1})
        # A slot: two lines and two half circles, each meeting the next at
        # its slope, so no corner at all.
        msp.add_lwpolyline([(0, 0, 0, 0, 0), (10, 0, 0, 0, 1), (10, 4, 0, 0, 0),
                            (0, 4, 0, 0, 1)], format='xyseb', close=True,
                           dxfattribs={'thickness': 2, 'extrusion': (0, 1, 1)})
        # An arc, then a corner at (8, 0), then a line.
        msp.add_lwpolyline([(0, 0, 0, 0, 0.5), (8, 0, 0, 0, 0), (8, 5)], format='xyseb',
                           dxfattribs={'thickness': 3, 'elevation': 1})
        sources = list(msp)
        _, out, result = self.explode(doc, '--tolerance', '0.05')
        self.assertEqual(result.returncode, 0, result.stderr)
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        # Each source's faces follow its two outlines.
        groups, faces = [], None
        for e in written.modelspace():
            if e.dxftype() == '3DFACE':
                if faces is None:
                    faces = []
                    groups.append(faces)
                faces.append(e)
            else:
                faces = None
        self.assertEqual(len(groups), len(sources))
        for source, faces in zip(sources, groups):
            keep = [dxfref.transform(SETUP, p) for p in ends_and_corners(source)]

            def kept(p):
                return any(math.dist(p, k) < 1e-6 for k in keep)

            with self.subTest(source.dxftype(), closed=getattr(source, 'closed', None)):
                self.assertGreater(len(faces), 2)
                for face in faces:
                    want = (0 if kept(face.dxf.vtx1) else 2) | (0 if kept(face.dxf.vtx0) else 8)
                    self.assertEqual(face.dxf.get('invisible', 0), want)

    def test_a_circle_facing_the_plane_stays_a_circle_at_both_ends(self):
        doc = ezdxf.new('R2000')
        doc.modelspace().add_circle((1, 2, 3), 2, dxfattribs={'thickness': 5})
        doc.modelspace().add_arc((0, 0, 0), 3, 20, 110, dxfattribs={'thickness': -2})
        written, _ = self.check_against_ezdxf(doc)
        kinds = [e.dxftype() for e in written.modelspace()]
        self.assertEqual(kinds[:2], ['CIRCLE', 'CIRCLE'])
        arc = kinds.index('ARC')
        self.assertEqual(kinds[arc:arc + 2], ['ARC', 'ARC'])
        self.assertEqual(set(kinds[2:arc] + kinds[arc + 2:]), {'3DFACE'})
        # The moved circle: its centre is the moved centre's picture.
        top = written.modelspace()[1]
        centre = dxfref.transform(SETUP, (1, 2, 8))
        for k in range(3):
            self.assertAlmostEqual(top.dxf.center[k], centre[k], delta=1e-5)

    def test_finer_tolerance_gives_more_faces(self):
        doc = ezdxf.new('R2000')
        doc.modelspace().add_circle((0, 0, 0), 10, dxfattribs={
            'thickness': 3, 'extrusion': (0, 1, 1)})
        counts = []
        for tolerance in ('0.1', '0.01', '0.001'):
            _, out, result = self.explode(doc, '--tolerance', tolerance)
            self.assertEqual(result.returncode, 0, result.stderr)
            written = ezdxf.readfile(out).modelspace()
            counts.append(len(written.query('3DFACE')))
            # As many faces as the outline has chords.
            self.assertEqual(counts[-1], len(written.query('POLYLINE')[0].vertices))
        # The chord error falls with the square of the step.
        self.assertGreater(counts[1], 2.5 * counts[0])
        self.assertGreater(counts[2], 2.5 * counts[1])


def add_mesh(layout, levels=0):
    mesh = layout.add_mesh()
    mesh.dxf.subdivision_levels = levels
    with mesh.edit_data() as data:
        data.vertices = [(0, 0, 0), (4, 0, 0), (4, 3, 1), (0, 3, 1), (2, 5, 2), (-2, 4, 1.5),
                         (-3, 1, 0.5)]
        data.faces = [(0, 1, 2, 3), (3, 2, 4), (0, 3, 4, 5, 6), (6, 5, 4, 2, 1, 0)]
    return mesh


class Meshes(ExplodeCase):
    def test_faces_against_ezdxfs_mesh_data(self):
        doc = ezdxf.new('R2010')
        add_mesh(doc.modelspace())
        add_mesh(doc.blocks.new('MESHED'))
        doc.modelspace().add_blockref('MESHED', (5, 5, 5), dxfattribs={
            'rotation': 60, 'xscale': 2, 'extrusion': (0, -1, 1)})
        written, result = self.check_against_ezdxf(doc)
        # 1 + 1 + 3 + 4 faces each, nothing left out.
        self.assertRegex(result.stderr, r': 2 entities read, 18 written, 1 block expanded\n$')
        # A fan draws its polygon's own edges only.
        hidden = [f.dxf.get('invisible', 0) for f in written.modelspace()][:9]
        self.assertEqual(hidden, [0, 0, 8, 9, 1, 8, 9, 9, 1])

    def test_smoothing_level_is_not_drawn(self):
        outputs = []
        for levels in (0, 2):
            doc = ezdxf.new('R2010')
            add_mesh(doc.modelspace(), levels)
            _, out, result = self.explode(doc)
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs.append(out.read_bytes())
        self.assertEqual(outputs[0], outputs[1])

    def test_a_face_list_that_does_not_fit_its_vertices_leaves_the_mesh_out(self):
        head = ('0 MESH\n8 0\n100 AcDbEntity\n92 4\n100 AcDbSubDMesh\n71 2\n72 0\n91 0\n'
                '92 3\n10 0\n20 0\n30 0\n10 1\n20 0\n30 0\n10 0\n20 1\n30 0\n')
        cases = [
            ('93 4\n90 3\n90 0\n90 1\n90 3', 'a face that names a vertex it has not'),
            ('93 4\n90 4\n90 0\n90 1\n90 2', 'a face that names a vertex it has not'),
            ('93 5\n90 3\n90 0\n90 1\n90 2', 'a vertex or face list that ends early'),
        ]
        line = '0 LINE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1'
        for faces, words in cases:
            with self.subTest(faces=faces):
                # The mesh's group 0 is line 5; the LINE after it is drawn.
                src, out, result = self.explode(r12(head + faces + '\n' + line))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f'1 MESH left out: {words} (line 5)', result.stderr)
                written = ezdxf.readfile(out)
                self.assertEqual(written.audit().errors, [])
                self.assertEqual([e.dxftype() for e in written.modelspace()], ['LINE'])
        # The same record with a face list that fits: one triangle.
        _, out, result = self.explode(r12(head + '93 4\n90 3\n90 0\n90 1\n90 2'))
        self.assertEqual(result.returncode, 0, result.stderr)
        face = ezdxf.readfile(out).modelspace()[0]
        want = [dxfref.transform(SETUP, p) for p in ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 1, 0))]
        for k, w in enumerate(want):
            self.assertLess(math.dist(face.dxf.get(f'vtx{k}'), w), 1e-6)


if __name__ == '__main__':
    unittest.main()


def polygon_mesh(flags, m, n, vertices, densities=(0, 0)):
    """The groups of a POLYLINE polygon mesh: vertices as (flags, point)."""
    text = (f'0 POLYLINE\n8 0\n66 1\n10 0\n20 0\n30 0\n70 {flags}\n71 {m}\n72 {n}\n'
            f'73 {densities[0]}\n74 {densities[1]}\n75 6\n')
    for vertex_flags, (x, y, z) in vertices:
        text += f'0 VERTEX\n8 0\n10 {x}\n20 {y}\n30 {z}\n70 {vertex_flags}\n'
    return text + '0 SEQEND\n8 0'


def grid(rows, columns, at):
    """rows × columns points, row by row, of no plane."""
    return [(at + 2 * i, 3 * j, 0.5 * i + (i * j) % 3 - j * j / 4)
            for i in range(rows) for j in range(columns)]


class PolygonMeshes(ExplodeCase):
    """A smoothed mesh (70 bit 4) holds its frame (vertex flag 16) and its
    fitted surface (flag 8, 73 × 74 of them): it is written as the plain
    mesh of its surface. ezdxf reads a mesh's first M × N vertices row by
    row, whatever their flags, so its reading of the output shows whether
    the mesh is whole."""
    frame = grid(3, 2, 100)
    fitted = grid(4, 5, 0)

    def written_mesh(self, data):
        src, out, result = self.explode(r12(data))
        self.assertEqual(result.returncode, 0, result.stderr)
        doc = ezdxf.readfile(out)
        self.assertEqual(doc.audit().errors, [])
        meshes = doc.modelspace().query('POLYLINE')
        self.assertEqual(len(meshes), 1)
        return meshes[0], result

    def assertMeshOf(self, mesh, rows, columns, points, closed):
        self.assertEqual(mesh.get_mode(), 'AcDbPolygonMesh')
        self.assertEqual((mesh.dxf.m_count, mesh.dxf.n_count), (rows, columns))
        self.assertEqual(mesh.dxf.flags, 16 | closed)
        self.assertEqual([v.dxf.flags for v in mesh.vertices], [64] * rows * columns)
        cache = mesh.get_mesh_vertex_cache()
        for i in range(rows):
            for j in range(columns):
                want = dxfref.transform(SETUP, points[i * columns + j])
                self.assertLess(math.dist(cache[(i, j)], want), 1e-6, (i, j))

    def test_a_smoothed_mesh_is_its_fitted_surface(self):
        frame = [(80, p) for p in self.frame]
        fitted = [(72, p) for p in self.fitted]
        orders = {
            'frame first': frame + fitted,
            'surface first': fitted + frame,
            # As one writer orders them: a frame vertex, the surface, the rest.
            'mixed': frame[:1] + fitted + frame[1:],
        }
        for name, vertices in orders.items():
            for closed in (0, 1, 32, 33):
                with self.subTest(order=name, closed=closed):
                    mesh, result = self.written_mesh(
                        polygon_mesh(20 | closed, 3, 2, vertices, densities=(4, 5)))
                    self.assertMeshOf(mesh, 4, 5, self.fitted, closed)
                    self.assertNotIn(';', result.stderr)

    def test_a_frame_without_its_surface_is_drawn_as_the_frame(self):
        cases = [
            # A writer that wrote only the frame.
            ('no surface', [(80, p) for p in self.frame], ''),
            ('frame unflagged', [(64, p) for p in self.frame], ''),
            # Readers take a frame's first M × N vertices.
            ('frame longer', [(80, p) for p in self.frame] + [(80, (9, 9, 9))], ''),
            # A surface that does not fill 73 × 74: the frame, said so.
            ('surface short', [(80, p) for p in self.frame] + [(72, p) for p in self.fitted[1:]],
             '; 1 POLYLINE mesh drawn as its frame: its fitted vertices do not fill its surface '
             'density'),
        ]
        for name, vertices, note in cases:
            with self.subTest(name):
                mesh, result = self.written_mesh(polygon_mesh(21, 3, 2, vertices, (4, 5)))
                self.assertMeshOf(mesh, 3, 2, self.frame, 1)
                self.assertEqual(note, result.stderr[result.stderr.find(';'):].rstrip()
                                 if note else '')
                if not note:
                    self.assertNotIn(';', result.stderr)

    def test_a_mesh_whose_vertices_do_not_fill_it_is_left_out(self):
        cases = [
            ('plain', 16, [(64, p) for p in self.frame[:-1]]),
            ('smoothed', 20, [(80, p) for p in self.frame[:-1]] +
             [(72, p) for p in self.fitted[:-1]]),
            ('no counts', 16, []),
        ]
        for name, flags, vertices in cases:
            with self.subTest(name):
                m, n = (0, 0) if not vertices else (3, 2)
                src, out, result = self.explode(r12(polygon_mesh(flags, m, n, vertices, (4, 5))))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f'; 1 POLYLINE left out: a polygon mesh of {m} by {n} with '
                              f'{len([v for v in vertices if v[0] != 72])} vertices (line 5)',
                              result.stderr)
                self.assertEqual(len(ezdxf.readfile(out).modelspace()), 0)

    def test_the_samples_smoothed_mesh(self):
        from test_explode import SAMPLES
        sample = SAMPLES / 'r2018-polyline-kinds-crlf.dxf'
        if not sample.is_file():
            self.skipTest('shared samples not beside the repository')
        doc = ezdxf.readfile(sample)
        msp = doc.modelspace()
        source = [e for e in msp.query('POLYLINE') if e.dxf.flags & 16]
        self.assertEqual(len(source), 1)
        fitted = [v.dxf.location for v in source[0].vertices if v.dxf.flags & 8]
        for e in list(msp):
            if e is not source[0]:
                msp.delete_entity(e)
        _, out, result = self.explode(doc)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        mesh = written.modelspace().query('POLYLINE')[0]
        self.assertMeshOf(mesh, 20, 10, fitted, 0)


class SplineFitPolylines(ExplodeCase):
    def test_the_curve_without_its_frame_or_the_frame_alone(self):
        # A spline-fit polyline (70 bit 4) is drawn through its own
        # vertices (flag 8); its frame (flag 16) only when it has no others.
        frame = [(0, 0, 0), (5, 8, 1), (10, 0, 2)]
        curve = [(0, 0, 0), (2.4, 3.5, 0.5), (5, 4, 1), (7.6, 3.5, 1.5), (10, 0, 2)]

        def polyline(flags, vertices):
            return (f'0 POLYLINE\n8 0\n66 1\n10 0\n20 0\n30 0\n70 {flags}\n' +
                    ''.join(f'0 VERTEX\n8 0\n10 {x}\n20 {y}\n30 {z}\n70 {f}\n'
                            for f, (x, y, z) in vertices) + '0 SEQEND\n8 0')

        cases = [
            ('3D', 12, [(48, p) for p in frame] + [(40, p) for p in curve], curve),
            ('3D frame only', 12, [(48, p) for p in frame], frame),
            ('2D', 4, [(16, p) for p in frame] + [(8, p) for p in curve], curve),
            ('2D frame only', 4, [(16, p) for p in frame], frame),
        ]
        for name, flags, vertices, want in cases:
            with self.subTest(name):
                _, out, result = self.explode(r12(polyline(flags, vertices)))
                self.assertEqual(result.returncode, 0, result.stderr)
                doc = ezdxf.readfile(out)
                self.assertEqual(doc.audit().errors, [])
                (written,) = doc.modelspace().query('POLYLINE')
                points = list(written.points())
                # A 2D polyline lies at its own elevation (0).
                flat = [(x, y, z if flags & 8 else 0) for x, y, z in want]
                self.assertEqual(len(points), len(flat))
                for got, p in zip(points, flat):
                    self.assertLess(math.dist(got, dxfref.transform(SETUP, p)), 1e-6)
