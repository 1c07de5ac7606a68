"""obl-convert --explode: drawings read as entities, blocks expanded,
entity coordinate systems brought to the world, written as DXF R12. The
expected points come from ezdxf (its own block expansion and coordinate
systems) and dxfref's projection."""
import math
import os
import pathlib
import re
import resource
import subprocess
import tempfile
import unittest

import ezdxf
import ezdxf.math

import dxfref
import explode_ref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))
SAMPLES = SOURCE.parent / 'shared' / 'dxf-samples'
CONVERT = BUILD / 'obl-convert'
GEN_DRAWING = BUILD / 'bench' / 'gen-drawing'
SUMMARY = re.compile(r'^obl-convert: .*: (\d+) entit(?:y|ies) read, (\d+) written, '
                     r'(\d+) blocks? expanded(;.*)?\n$')


def run(src, dst, *options):
    return subprocess.run([str(CONVERT), *options, str(src), str(dst)],
                          capture_output=True, text=True, timeout=120)


def r12(entities, blocks='', tables=''):
    """A small R12 drawing from its groups, one "code value" pair a line."""
    def lines(text):
        out = []
        for row in text.strip().splitlines():
            code, _, value = row.strip().partition(' ')
            out += [code, value]
        return out
    body = lines('0 SECTION\n2 TABLES\n' + tables + '\n0 ENDSEC') if tables else []
    body += lines('0 SECTION\n2 BLOCKS\n' + blocks + '\n0 ENDSEC') if blocks else []
    body += lines('0 SECTION\n2 ENTITIES\n' + entities + '\n0 ENDSEC\n0 EOF')
    return ('\r\n'.join(body) + '\r\n').encode()


def arcs_at(start, end):
    """An ARC facing Z and one tilted, both from start to end (degrees)."""
    arc = f'0\nARC\n8\n0\n10\n1\n20\n2\n30\n3\n40\n2\n50\n{start}\n51\n{end}\n'
    return ('0\nSECTION\n2\nENTITIES\n' + arc + arc + '210\n1\n220\n1\n230\n1\n'
            '0\nENDSEC\n0\nEOF\n').encode()


# Angles of many turns and, as the 80-bit reader rounds them, the same
# angles within a turn (their difference overflows for the second pair).
MANY_TURNS = [(('1e300', '-1e300'), ('264', '-264')),
              (('-1e4930', '1e4930'), ('-104', '104'))]


def small_stack():
    """As after "ulimit -s 3072" in the child."""
    resource.setrlimit(resource.RLIMIT_STACK, (3 << 20, 3 << 20))


def nested_blocks(depth, loop=False):
    """Blocks B0 .. B{depth-1}, each inserting the next one step along X;
    the last holds a LINE (or, for a loop, inserts B0 again). The model
    space inserts B0."""
    blocks = []
    for i in range(depth):
        head = f'0 BLOCK\n8 0\n2 B{i}\n70 0\n10 0\n20 0\n30 0\n'
        if i + 1 < depth or loop:
            body = f'0 INSERT\n8 0\n2 B{(i + 1) % depth}\n10 1\n20 0\n30 0'
        else:
            body = '0 LINE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1'
        blocks.append(head + body + '\n0 ENDBLK')
    return r12('0 INSERT\n8 0\n2 B0\n10 0\n20 0\n30 0', '\n'.join(blocks))


def block(name, body):
    return f'0 BLOCK\n8 0\n2 {name}\n70 0\n10 0\n20 0\n30 0\n' + (body and body + '\n') + \
        '0 ENDBLK'


def insert(name, columns=1, rows=1):
    return (f'0 INSERT\n8 0\n2 {name}\n10 0\n20 0\n30 0\n70 {columns}\n71 {rows}\n'
            '44 1\n45 1')


LINE = '0 LINE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1'


def doubling_blocks(levels):
    """B0 inserts B1 twice, B1 B2, ...: 2**levels LINEs from 6 KB."""
    return '\n'.join([block(f'B{i}', insert(f'B{i + 1}') + '\n' + insert(f'B{i + 1}'))
                      for i in range(levels)] + [block(f'B{levels}', LINE)])


def small_files():
    """At most 256 MiB a file: a runaway fails rather than fill the disk."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 20, 256 << 20))


class ExplodeCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def explode(self, doc_or_bytes, *options, name='in.dxf'):
        src = self.dir / name
        if isinstance(doc_or_bytes, bytes):
            src.write_bytes(doc_or_bytes)
        else:
            doc_or_bytes.saveas(src)
        out = self.dir / 'out.dxf'
        result = run(src, out, '--explode', *options)
        return src, out, result

    def assertSamePrimitives(self, want, got, setup):
        # A curve is drawn as a polyline through points on it, or as a
        # circle or an arc when it faces the projection plane; the faces
        # beside a thick curve are as many as its chords.
        def kind(t, points, curve):
            return ('curve', 0) if curve else (t, len(points))

        got = explode_ref.gather_sides(want, got)
        drawn = ('POLYLINE', 'CIRCLE', 'ARC', 'SIDES')
        curve = [wt in explode_ref.CURVES + explode_ref.SIDES for wt, _, _ in want]
        curve += [False] * (len(got) - len(curve))
        self.assertEqual(
            [(kind(t, p, c and t in drawn), layer) for (t, layer, p), c in zip(got, curve)],
            [(kind(t, p, c), layer) for (t, layer, p), c in zip(want, curve)])
        for (t, layer, wp), (gt, _, gp) in zip(want, got):
            if t in explode_ref.SIDES or t in explode_ref.CURVES:
                # Points on the true curve (or the surface along it), within
                # 1e-4 of its size: the reference's own fine chords stray by
                # 7.6e-5 of a radius.
                sides = t in explode_ref.SIDES
                self.assertIn(gt, ('SIDES',) if sides else ('POLYLINE', 'CIRCLE', 'ARC'))
                what = f'faces on {layer}' if sides else f'{gt} on {layer}'
                measure = explode_ref.sides_error if sides else explode_ref.curve_error
                reach = 1e-6 + 1e-4 * max(abs(c) for p in wp for c in p)
                error, ends = measure(gp, wp, t.startswith('CLOSED'), reach)
                self.assertLess(error, reach, f'{what} off the curve')
                self.assertTrue(ends, f'{what} do not run along the whole curve')
                continue
            for i, (a, b) in enumerate(zip(wp, gp)):
                if any(abs(b[m] - a[m]) > 1e-6 + abs(a[m]) * 1e-11 for m in range(3)):
                    self.fail(f'{t} on {layer}, point {i}: {tuple(b)} written, {a} expected')

    def check_against_ezdxf(self, doc, *options, setup=None):
        src, out, result = self.explode(doc, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        want = explode_ref.projected(
            explode_ref.world_primitives(ezdxf.readfile(src)), setup or dxfref.make_setup())
        written = ezdxf.readfile(out)
        self.assertEqual(written.dxfversion, 'AC1009')
        self.assertEqual(written.audit().errors, [])
        self.assertSamePrimitives(want, explode_ref.output_primitives(written), setup)
        return written, result


class Blocks(ExplodeCase):
    def test_block_inserted_twice_turned_and_scaled(self):
        doc = ezdxf.new('R2000')
        chair = doc.blocks.new('CHAIR', base_point=(1, 1, 0))
        chair.add_line((0, 0, 0), (4, 0, 2))
        chair.add_3dface([(0, 0, 0), (4, 0, 0), (4, 3, 1), (0, 3, 1)])
        chair.add_lwpolyline([(0, 0), (2, 1), (3, 3)], dxfattribs={'elevation': 2})
        msp = doc.modelspace()
        msp.add_blockref('CHAIR', (10, 20, 5), dxfattribs={
            'xscale': 2, 'yscale': 0.5, 'zscale': 3, 'rotation': 30})
        msp.add_blockref('CHAIR', (-7, 3, 0), dxfattribs={'rotation': 90})
        _, result = self.check_against_ezdxf(doc)
        self.assertRegex(result.stderr, r': 2 entities read, 6 written, 2 blocks expanded\n$')

    def test_nested_blocks_and_layer_zero(self):
        doc = ezdxf.new('R2000')
        for name in ('WALLS', 'DOORS', 'OWN'):
            doc.layers.add(name)
        inner = doc.blocks.new('LEAF')
        inner.add_line((0, 0, 0), (1, 0, 0))                        # layer 0: takes the INSERT's
        inner.add_line((0, 0, 0), (0, 1, 0), dxfattribs={'layer': 'OWN'})
        inner.add_circle((1, 1, 0), 0.5)
        outer = doc.blocks.new('DOOR', base_point=(0, 0, 1))
        outer.add_blockref('LEAF', (2, 0, 0), dxfattribs={'rotation': 45})  # on 0: DOOR's layer
        outer.add_blockref('LEAF', (0, 3, 0), dxfattribs={'layer': 'DOORS', 'xscale': 2,
                                                           'yscale': 2, 'zscale': 2})
        msp = doc.modelspace()
        msp.add_blockref('DOOR', (5, 5, 5), dxfattribs={'layer': 'WALLS', 'rotation': 10})
        written, _ = self.check_against_ezdxf(doc)
        layers = [e.dxf.layer for e in written.modelspace()]
        self.assertEqual(layers, ['WALLS', 'OWN', 'WALLS', 'DOORS', 'OWN', 'DOORS'])

    def test_inserts_with_their_own_coordinate_systems(self):
        doc = ezdxf.new('R2000')
        part = doc.blocks.new('PART', base_point=(0.5, 0, 0))
        part.add_line((0, 0, 0), (2, 1, 0))
        part.add_circle((1, 1, 1), 0.5, dxfattribs={'extrusion': (1, 0, 0)})
        part.add_lwpolyline([(0, 0), (1, 2)], dxfattribs={'elevation': 3})
        msp = doc.modelspace()
        msp.add_blockref('PART', (1, 2, 3), dxfattribs={'extrusion': (0, 0, -1), 'rotation': 20})
        msp.add_blockref('PART', (4, 0, 1), dxfattribs={
            'extrusion': (1, 2, 3), 'rotation': 75, 'xscale': 1.5, 'yscale': 1.5,
            'zscale': 1.5})
        self.check_against_ezdxf(doc)

    def test_minsert_rows_and_columns(self):
        doc = ezdxf.new('R2000')
        cell = doc.blocks.new('CELL')
        cell.add_line((0, 0, 0), (1, 1, 1))
        cell.add_point((0.5, 0, 0))
        ref = doc.modelspace().add_blockref('CELL', (3, 4, 0), dxfattribs={
            'rotation': 30, 'xscale': 2, 'yscale': 2})
        ref.grid(size=(3, 2), spacing=(5, 7))
        _, result = self.check_against_ezdxf(doc)
        self.assertIn(': 1 entity read, 12 written, 6 blocks expanded', result.stderr)

    def test_attributes_drawn_definitions_not(self):
        doc = ezdxf.new('R2000')
        tag = doc.blocks.new('TAG')
        tag.add_line((0, 0, 0), (2, 0, 0))
        tag.add_attdef('NAME', (0, 1), dxfattribs={'height': 0.5})
        ref = doc.modelspace().add_blockref('TAG', (4, 4, 1))
        ref.add_attrib('NAME', 'pump 3', (4, 5, 1))
        hidden = ref.add_attrib('CODE', 'x', (4, 6, 1))
        hidden.dxf.flags = 1
        written, _ = self.check_against_ezdxf(doc)
        texts = [e.dxf.text for e in written.modelspace() if e.dxftype() == 'TEXT']
        self.assertEqual(texts, ['pump 3'])

    def test_dimension_drawn_from_its_block(self):
        doc = ezdxf.new('R2000')
        doc.modelspace().add_linear_dim(base=(0, 3), p1=(0, 0), p2=(10, 0)).render()
        written, _ = self.check_against_ezdxf(doc)
        self.assertGreater(len(written.modelspace()), 2)

    def test_a_block_that_inserts_itself_is_an_error(self):
        blocks = '''0 BLOCK
8 0
2 A
70 0
10 0
20 0
30 0
0 INSERT
8 0
2 B
10 1
20 0
30 0
0 ENDBLK
0 BLOCK
8 0
2 B
70 0
10 0
20 0
30 0
0 INSERT
8 0
2 a
10 0
20 1
30 0
0 ENDBLK'''
        src, out, result = self.explode(r12('0 INSERT\n8 0\n2 A\n10 0\n20 0\n30 0', blocks))
        self.assertEqual(result.returncode, 107, result.stderr)
        self.assertRegex(result.stderr, rf'^obl-convert: {re.escape(str(src))}:\d+: '
                         r'block "a" inserts itself \("A" -> "B" -> "A"\) '
                         r'\(run-time error 107\)\n$')
        self.assertFalse(out.exists())

    def test_blocks_nested_thousands_deep_on_a_small_stack(self):
        # The walk's depth is the drawing's: it must not hang on the
        # process's stack (3 MB here), and a long loop is told by its ends.
        deep = self.dir / 'deep.dxf'
        deep.write_bytes(nested_blocks(3000))
        out = self.dir / 'deep-out.dxf'
        result = subprocess.run([str(CONVERT), '--explode', str(deep), str(out)],
                                capture_output=True, text=True, timeout=120,
                                preexec_fn=small_stack)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 1 entity read, 1 written, 3000 blocks expanded\n$')
        # The same line drawn straight where the blocks place it.
        _, flat_out, flat = self.explode(r12(
            '0 LINE\n8 0\n10 2999\n20 0\n30 0\n11 3000\n21 1\n31 1'), name='flat.dxf')
        self.assertEqual(flat.returncode, 0, flat.stderr)
        entities = [e.dxfattribs() for e in ezdxf.readfile(out).modelspace()]
        self.assertEqual(entities, [e.dxfattribs() for e in ezdxf.readfile(flat_out).modelspace()])

        loop = self.dir / 'loop.dxf'
        loop.write_bytes(nested_blocks(3000, loop=True))
        result = subprocess.run([str(CONVERT), '--explode', str(loop), str(out)],
                                capture_output=True, text=True, timeout=120,
                                preexec_fn=small_stack)
        self.assertEqual(result.returncode, 107, result.stderr)
        self.assertRegex(result.stderr, r':\d+: block "B0" inserts itself \("B0" -> "B1" -> '
                         r'"B2" -> "B3" -> "B4" -> \.\.\. -> "B2995" -> "B2996" -> "B2997" -> '
                         r'"B2998" -> "B2999" -> "B0"\) \(run-time error 107\)\n$')
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ['deep-out.dxf', 'deep.dxf', 'flat.dxf', 'loop.dxf', 'out.dxf'])

    def test_what_blocks_bring_is_counted_before_it_is_drawn(self):
        # A polyline of three vertices counts 4, an INSERT's attribute 1
        # (each is written as one entity).
        poly = ('0 POLYLINE\n8 0\n66 1\n70 8\n' + '\n'.join(
            f'0 VERTEX\n8 0\n10 {i}\n20 0\n30 0\n70 32' for i in range(3)) + '\n0 SEQEND')
        tagged = insert('P').replace('\n44 1', '\n66 1\n44 1') + (
            '\n0 ATTRIB\n8 0\n10 0\n20 0\n30 0\n40 1\n1 x\n2 T\n70 0\n0 SEQEND')
        parts = '\n'.join([block('P', poly), block('Q', tagged), block('E', '')])
        limit = r'would draw (\d+) entities(, (\d+) with the blocks drawn before)?, beyond the ' \
                r'limit of (\d+) \(--max-entities\) \(run-time error 107\)\n$'
        cases = [
            # name, blocks, entities, options, written or the figures refused
            ('2**39 entities from 6 KB', doubling_blocks(39), insert('B0'), [],
             ('549755813888', None, '100000000')),
            ('a million by a million empty cells', block('E', ''),
             insert('E', 10**6, 10**6), [], 0),
            ('a million cells of a line, the default limit', block('L', LINE),
             insert('L', 1000, 1000), [], 10**6),
            ('at the limit', parts, insert('Q', 10, 20), ['--max-entities', '1000'], 400),
            ('one beyond it', parts, insert('Q', 10, 20), ['--max-entities', '999'],
             ('1000', None, '999')),
            ('in all, the second INSERT refused', parts,
             insert('P', 50) + '\n' + insert('Q', 10, 11) + '\n' + insert('P'),
             ['--max-entities', '749'], ('550', '750', '749')),
        ]
        for name, blocks, entities, options, want in cases:
            with self.subTest(name):
                src = self.dir / 'in.dxf'
                src.write_bytes(r12(entities, blocks))
                result = subprocess.run(
                    [str(CONVERT), '--explode', *options, str(src), '/dev/null'],
                    capture_output=True, text=True, timeout=60, preexec_fn=small_files,
                    env={**os.environ, 'TMPDIR': str(self.dir)})
                if isinstance(want, int):
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertRegex(result.stderr, rf': \d+ entit(y|ies) read, {want} written, ')
                else:
                    self.assertEqual(result.returncode, 107, result.stderr)
                    lines = src.read_bytes().split(b'\r\n')
                    # The INSERT of the model space that passes the limit.
                    at = int(re.search(r':(\d+): ', result.stderr).group(1))
                    self.assertEqual(lines[at - 1:at + 1], [b'0', b'INSERT'])
                    self.assertGreater(at, lines.index(b'ENTITIES'))
                    found = re.search(limit, result.stderr)
                    self.assertIsNotNone(found, result.stderr)
                    self.assertEqual(found.group(1, 3, 4), want)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ['in.dxf'])

    def test_a_bad_reference_on_the_walk_is_left_out_and_the_walk_goes_on(self):
        # In each of K's two cells an INSERT with a bad scale (and its
        # attribute) and a DIMENSION with a bad point are left out with
        # their blocks; the walk goes on within K and ends with K's own
        # attribute.
        attrib = '0 ATTRIB\n8 0\n10 0\n20 0\n30 0\n40 1\n1 {}\n2 T\n70 0'
        bad_insert = ('0 INSERT\n8 0\n2 L\n66 1\n10 0\n20 0\n30 0\n41 big\n' +
                      attrib.format('lost') + '\n0 SEQEND')
        bad_dimension = '0 DIMENSION\n8 0\n2 L\n10 0\n20 0\n30 0\n12 x\n22 0\n32 0'
        k = block('K', '\n'.join([LINE, bad_insert, LINE, bad_dimension, insert('L')]))
        model = (insert('K', 2).replace('\n44 1', '\n66 1\n44 1') + '\n' +
                 attrib.format('kept') + '\n0 SEQEND')
        data = r12(model, '\n'.join([block('L', LINE), k]))
        lines = data.split(b'\r\n')
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 1 entity read, 7 written, 4 blocks expanded; '
                         r'2 DIMENSION left out: a value that is not a number \(the first at '
                         rf'line {lines.index(b"x") + 1}: malformed number "x"\); 2 INSERT left '
                         r'out: a value that is not a number \(the first at line '
                         rf'{lines.index(b"big") + 1}: malformed number "big"\)\n$')
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        self.assertEqual([(e.dxftype(), e.dxf.text if e.dxftype() == 'TEXT' else '')
                          for e in written.modelspace()], [('LINE', '')] * 6 + [('TEXT', 'kept')])

        # A reference left out brings nothing to what the blocks may bring
        # in all, and the limit still stops the run after it.
        entities = '\n'.join([insert('L', 1000).replace('\n10 0', '\n41 big\n10 0'),
                              insert('L'), insert('L', 2)])
        data = r12(entities, block('L', LINE))
        _, _, result = self.explode(data, '--max-entities', '3')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 3 entities read, 3 written, 3 blocks expanded; '
                         r'1 INSERT left out: a value that is not a number')
        out.unlink()
        src, out, result = self.explode(data, '--max-entities', '1')
        self.assertEqual(result.returncode, 107, result.stderr)
        lines = data.split(b'\r\n')
        last = len(lines) - 1 - lines[::-1].index(b'INSERT')  # its "0" line, counted from 1
        self.assertEqual(result.stderr, f'obl-convert: {src}:{last}: INSERT of block "L" would '
                         'draw 2 entities, 3 with the blocks drawn before, beyond the limit of 1 '
                         '(--max-entities) (run-time error 107)\n')
        self.assertFalse(out.exists())


class CoordinateSystems(ExplodeCase):
    def test_ocs_entities(self):
        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        msp.add_circle((1, 2, 3), 2, dxfattribs={'extrusion': (0, 0, -1)})
        msp.add_circle((1, 2, 3), 2, dxfattribs={'extrusion': (1, 1, 1)})
        msp.add_circle((0, 0, 4), 1, dxfattribs={'extrusion': (0.01, 0, 1)})  # the other axis rule
        msp.add_arc((5, 0, 1), 3, 300, 45, dxfattribs={'extrusion': (0, -1, 0)})
        msp.add_lwpolyline([(0, 0), (3, 0), (3, 2)], close=True,
                           dxfattribs={'elevation': 7, 'extrusion': (0, 1, 1)})
        msp.add_solid([(0, 0), (2, 0), (0, 2), (2, 2)],
                      dxfattribs={'elevation': 1, 'extrusion': (1, 0, 0)})
        msp.add_text('tilted', dxfattribs={'insert': (2, 3, 1), 'extrusion': (0, 1, 0)})
        written, _ = self.check_against_ezdxf(doc)
        # The circle seen from behind faces the projection plane: a circle.
        self.assertEqual([e.dxftype() for e in written.modelspace()][:2], ['CIRCLE', 'POLYLINE'])
        polylines = [e for e in written.modelspace() if e.dxftype() == 'POLYLINE']
        self.assertTrue(all(p.is_3d_polyline for p in polylines))
        self.assertEqual([p.is_closed for p in polylines], [True, True, False, True])

    def test_polyline_kinds_and_other_projections(self):
        doc = ezdxf.new('R12')
        msp = doc.modelspace()
        msp.add_polyline2d([(0, 0), (4, 0), (4, 4)], dxfattribs={
            'elevation': (0, 0, 3), 'extrusion': (0, 0, -1)})
        msp.add_polyline3d([(0, 0, 0), (1, 2, 3), (4, 5, 6)])
        mesh = msp.add_polymesh(size=(2, 3))
        for m in range(2):
            for n in range(3):
                mesh.set_mesh_vertex((m, n), (m, n, m * n))
        face = msp.add_polyface()
        face.append_face([(0, 0, 0), (1, 0, 0), (1, 1, 1), (0, 1, 1)])
        for options in ([], ['--plane', 'xz', '--octant', '6'], ['--plane', 'yz', '--arcs'],
                        ['--angles', '1', '--reduction', '0.5']):
            plane = {'xz': '2', 'yz': '3'}.get(options[1] if options[:1] == ['--plane'] else '', '1')
            setup = dxfref.make_setup(
                plane=plane, octant='6' if '6' in options else '1',
                angles='1' if '--angles' in options else '3',
                reduction=0.5 if '--reduction' in options else None, arcs='--arcs' in options)
            with self.subTest(options=options):
                written, _ = self.check_against_ezdxf(doc, *options, setup=setup)
                kinds = [(e.get_mode()) for e in written.modelspace()]
                self.assertEqual(kinds, ['AcDb3dPolyline', 'AcDb3dPolyline',
                                         'AcDbPolygonMesh', 'AcDbPolyFaceMesh'])


class Reading(ExplodeCase):
    setup = dxfref.make_setup()

    def expect(self, data, primitives):
        src, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = explode_ref.output_primitives(ezdxf.readfile(out))
        self.assertSamePrimitives(explode_ref.projected(primitives, self.setup), got, self.setup)

    def test_points_without_z_take_the_elevation(self):
        self.expect(r12('0 POINT\n8 0\n10 1.5\n20 2.5\n'
                        '0 LINE\n8 0\n38 4\n10 0\n20 0\n11 1\n21 1\n'
                        '0 CIRCLE\n8 0\n38 -2\n10 0\n20 0\n40 1'),
                    [('POINT', '0', [(1.5, 2.5, 0)]),
                     ('LINE', '0', [(0, 0, 4), (1, 1, 4)]),
                     ('CLOSED CURVE', '0',
                      [(math.cos(a * math.tau / 720), math.sin(a * math.tau / 720), -2)
                       for a in range(720)])])

    def test_tables_and_leaders_drawn_from_their_parts(self):
        # A table is its block placed at 10, turned to the direction 11; a
        # leader its vertices, or on a spline path the cubic through them
        # that leaves along its first segment and arrives along its last.
        blocks = ('0 BLOCK\n8 0\n2 *T1\n70 1\n10 1\n20 0\n30 0\n'
                  '0 LINE\n8 0\n10 1\n20 0\n30 0\n11 3\n21 1\n31 0\n0 ENDBLK')
        fit = [(0, 0, 0), (4, 3, 1), (9, 1, 2), (12, 6, 0)]
        v = [ezdxf.math.Vec3(p) for p in fit]
        spline = ezdxf.math.fit_points_to_cad_cv(fit, tangents=[v[1] - v[0], v[-1] - v[-2]])
        lo, hi = spline.knots()[spline.degree], spline.knots()[-spline.degree - 1]
        self.expect(r12('0 ACAD_TABLE\n8 0\n2 *T1\n10 10\n20 20\n30 5\n11 0\n21 1\n31 0\n'
                        '0 ACAD_TABLE\n8 0\n2 *T1\n10 -3\n20 0\n30 0\n'
                        '0 LEADER\n8 0\n72 0\n76 3\n10 0\n20 0\n30 0\n10 5\n20 5\n30 1\n'
                        '10 9\n20 5\n30 1\n'
                        '0 LEADER\n8 0\n72 1\n76 4\n' +
                        ''.join(f'10 {x}\n20 {y}\n30 {z}\n' for x, y, z in fit) +
                        '0 LEADER\n8 0\n76 1\n10 1\n20 1\n30 1', blocks=blocks),
                    [('LINE', '0', [(10, 20, 5), (9, 22, 5)]),
                     ('LINE', '0', [(-3, 0, 0), (-1, 1, 0)]),
                     ('POLYLINE', '0', [(0, 0, 0), (5, 5, 1), (9, 5, 1)]),
                     ('CURVE', '0', list(spline.points(
                         [lo + (hi - lo) * i / 4000 for i in range(4001)])))])
        _, _, result = self.explode(r12('0 LEADER\n8 0\n76 1\n10 1\n20 1\n30 1'))
        self.assertIn('1 LEADER left out: a leader of fewer than two vertices has no line',
                      result.stderr)

    def test_groups_in_any_order_and_unpadded_codes(self):
        data = b'0\nSECTION\n2\nENTITIES\n999\na comment\n0\nLINE\n10\n1\n11\n4\n20\n2\n21\n5\n' \
               b'31\n6\n30\n3\n8\nL\n0\n3DFACE\n13\n0\n23\n1\n10\n0\n20\n0\n11\n1\n21\n0\n' \
               b'12\n1\n22\n1\n8\n0\n0\nENDSEC\n0\nEOF\ntrash after the end\n'
        self.expect(data, [('LINE', 'L', [(1, 2, 3), (4, 5, 6)]),
                           ('3DFACE', '0', [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])])

    def test_paper_space_left_out_and_quiet(self):
        data = r12('0 LINE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1\n'
                   '0 LINE\n67 1\n8 0\n10 0\n20 0\n30 0\n11 2\n21 2\n31 2\n'
                   '0 RAY\n8 0\n10 0\n20 0\n30 0\n11 1\n21 0\n31 0')
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(ezdxf.readfile(out).modelspace()), 1)
        match = SUMMARY.match(result.stderr)
        self.assertIsNotNone(match, result.stderr)
        self.assertEqual(match.groups()[:3], ('3', '1', '0'))
        self.assertEqual(match.group(4), '; 1 RAY left out: infinite lines have no end to project'
                                         '; 1 paper-space entity left out: only model space '
                                         'is drawn')
        _, _, quiet = self.explode(data, '--quiet')
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ''))

    def test_arc_angles_of_many_turns_are_their_angles(self):
        for turns, within in MANY_TURNS:
            with self.subTest(turns):
                _, out, result = self.explode(arcs_at(*turns))
                self.assertEqual(result.returncode, 0, result.stderr)
                many = out.read_bytes()
                _, out, result = self.explode(arcs_at(*within))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(many, out.read_bytes())

    def test_entity_colours_in_and_out_of_range(self):
        # A negative colour is the layer's turned off: its magnitude is
        # drawn; beyond the index (the int's ends too) BYLAYER.
        cases = [(5, 5), (-5, 5), (0, 0), (-256, 256), (256, 256), (257, 256), (-257, 256),
                 (2147483647, 256), (-2147483648, 256)]
        data = r12('\n'.join(f'0 LINE\n8 0\n62 {given}\n10 0\n20 0\n30 0\n11 1\n21 0\n31 0'
                             for given, _ in cases))
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([e.dxf.color for e in ezdxf.readfile(out).modelspace()],
                         [drawn for _, drawn in cases])

    def test_header_extents_and_tables(self):
        tables = '''0 TABLE
2 LTYPE
70 2
0 LTYPE
2 ByLayer
70 0
0 LTYPE
2 DASHED
70 0
3 __ __ __
72 65
73 2
40 0.75
49 0.5
74 0
49 -0.25
74 0
0 ENDTAB
0 TABLE
2 LAYER
70 2
0 LAYER
2 RED
70 0
62 7
420 %d
6 CONTINUOUS
0 LAYER
2 OFF
70 0
62 -3
6 DASHED
0 ENDTAB
0 TABLE
2 STYLE
70 1
0 STYLE
2 NARROW
70 0
40 0
41 0.8
50 0
71 0
42 2.5
3 romans.shx
4
0 ENDTAB''' % ezdxf.rgb2int(ezdxf.colors.aci2rgb(171))
        data = r12('0 LINE\n8 RED\n10 0\n20 0\n30 0\n11 10\n21 0\n31 5\n'
                   '0 LINE\n8 UNLISTED\n6 HIDDEN\n10 -3\n20 2\n30 1\n11 4\n21 8\n31 -2',
                   tables=tables)
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        points = [p for _, _, ps in explode_ref.output_primitives(written) for p in ps]
        for m, axis in enumerate('xyz'):
            self.assertEqual(written.header['$EXTMIN'][m], min(p[m] for p in points), axis)
            self.assertEqual(written.header['$EXTMAX'][m], max(p[m] for p in points), axis)
        self.assertEqual(written.layers.get('RED').dxf.color, 171)
        self.assertEqual(written.layers.get('OFF').dxf.color, -3)
        self.assertEqual(written.layers.get('OFF').dxf.linetype, 'DASHED')
        self.assertIn('UNLISTED', written.layers)
        self.assertIn('HIDDEN', written.linetypes)
        dashes = [t.value for t in written.linetypes.get('DASHED').pattern_tags.tags
                  if t.code == 49]
        self.assertEqual(dashes, [0.5, -0.25])
        self.assertAlmostEqual(written.styles.get('NARROW').dxf.width, 0.8)

    def test_names_r12_refuses_are_mapped_and_kept_apart(self):
        tables = '\n'.join([
            '0 TABLE\n2 LTYPE\n70 1',
            '0 LTYPE\n2 DASH DOT\n70 0\n3 _ .\n72 65\n73 2\n40 1\n49 0.75\n49 -0.25',
            '0 ENDTAB\n0 TABLE\n2 LAYER\n70 2',
            '0 LAYER\n2 A B\n70 0\n62 1\n6 DASH DOT',
            '0 LAYER\n2 A_B\n70 0\n62 2\n6 CONTINUOUS',
            '0 ENDTAB\n0 TABLE\n2 STYLE\n70 1',
            '0 STYLE\n2 my:style\n70 0\n40 0\n41 1\n3 txt',
            '0 ENDTAB'])
        entities = '\n'.join([
            '0 LINE\n8 A B\n10 0\n20 0\n30 0\n11 1\n21 0\n31 0',
            '0 LINE\n8 A_B\n10 0\n20 1\n30 0\n11 1\n21 1\n31 0',
            '0 LINE\n8 x/y\n6 DASH DOT\n10 0\n20 2\n30 0\n11 1\n21 2\n31 0',
            '0 TEXT\n8 0\n7 my:style\n10 0\n20 3\n30 0\n40 1\n1 hi'])
        _, out, result = self.explode(r12(entities, tables=tables))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 4 entities read, 4 written, 0 blocks expanded; '
                         r'2 layer names changed for R12: "A B" as A_B0, "x/y" as x_y; '
                         r'1 linetype name changed for R12: "DASH DOT" as DASH_DOT; '
                         r'1 style name changed for R12: "my:style" as my_style\n$')
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        # Each name of the output as R12 takes it; the two layers stay two.
        for table in (written.layers, written.linetypes, written.styles):
            for entry in table:
                self.assertRegex(entry.dxf.name, r'^[A-Za-z0-9$_-]{1,31}$')
        self.assertEqual((written.layers.get('A_B0').dxf.color,
                          written.layers.get('A_B0').dxf.linetype), (1, 'DASH_DOT'))
        self.assertEqual(written.layers.get('A_B').dxf.color, 2)
        self.assertEqual([e.dxf.layer for e in written.modelspace()], ['A_B0', 'A_B', 'x_y', '0'])
        self.assertEqual(written.modelspace()[2].dxf.linetype, 'DASH_DOT')
        self.assertEqual(written.modelspace()[3].dxf.style, 'my_style')
        self.assertIn('DASH_DOT', written.linetypes)
        self.assertIn('my_style', written.styles)

    def test_broken_drawings_stop_with_the_engines_codes(self):
        cases = [
            (r12('0 LINE\n8 0\nx1 0'), 107, 9, 'group code expected, found "x1"'),
            (b'0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nLINE\r\n8\r\n0\r\n10\r\n', 107, 9,
             'the drawing ends after a group code, without its value'),
            (b'0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nLINE\r\n8\r\n0\r\n', 107, 8,
             'the drawing ends inside the ENTITIES section'),
            (b'AutoCAD Binary DXF\r\n\x1a\x00', 108, 1, 'a binary DXF drawing'),
            # A table's number is no entity's: the drawing is broken.
            (r12('0 LINE\n8 A\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1',
                 tables='0 TABLE\n2 LAYER\n0 LAYER\n2 A\n70 0\n62 x\n6 CONTINUOUS\n0 ENDTAB'),
             106, 16, 'malformed number "x"'),
            (r12('0 POINT\n8 0\n10 1e4000\n20 0\n30 0'), 205, 5, 'overflow'),
            (r12('0 POINT\n8 0\n10 1000000\n20 1000000\n30 1414210'), 207, 5, 'eye point'),
        ]
        for data, code, line, words in cases:
            with self.subTest(code=code, words=words):
                src, out, result = self.explode(data)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertTrue(result.stderr.startswith(f'obl-convert: {src}:{line}: '),
                                result.stderr)
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.endswith(f'(run-time error {code})\n'))
                self.assertFalse(out.exists())

    def test_scratch_file_never_left_and_earlier_output_kept(self):
        scratch = self.dir / 'scratch'
        scratch.mkdir()
        env = dict(os.environ, TMPDIR=str(scratch))
        good = self.dir / 'good.dxf'
        good.write_bytes(r12('0 POINT\n8 0\n10 1\n20 2\n30 3'))
        bad = self.dir / 'bad.dxf'
        bad.write_bytes(r12('0 POINT\n8 0\n10 1\nx20 2\n30 3'))
        out = self.dir / 'out.dxf'
        out.write_bytes(b'earlier')
        for src, code in ((bad, 107), (good, 0)):
            result = subprocess.run([str(CONVERT), '--explode', '-q', str(src), str(out)],
                                    capture_output=True, env=env, timeout=60)
            self.assertEqual(result.returncode, code, result.stderr)
            self.assertEqual(os.listdir(scratch), [])
            if code:
                self.assertEqual(out.read_bytes(), b'earlier')
        piped = subprocess.run([str(CONVERT), '--explode', '-q', str(good), '-'],
                               capture_output=True, env=env, timeout=60)
        self.assertEqual(piped.stdout, out.read_bytes())
        self.assertTrue(piped.stdout.endswith(b'  0\r\nEOF\r\n'))

    def test_render_in_the_same_run_sees_every_byte(self):
        # The entities reach the output by a copy from the scratch file; a
        # picture made as they are written must still get all of them.
        render = BUILD / 'obl-render'
        if not render.exists():
            self.skipTest('obl-render is not built')
        doc = ezdxf.new('R2000')
        for k in range(200):
            doc.modelspace().add_circle((k, k % 7, 0), 0.5 + k % 3,
                                        dxfattribs={'extrusion': (0, 1, 1)})
        src, out, _ = self.explode(doc)
        same_run = self.dir / 'same.svg'
        result = run(src, out, '--explode', '-q', '--render', str(same_run))
        self.assertEqual(result.returncode, 0, result.stderr)
        apart = self.dir / 'apart.svg'
        subprocess.run([str(render), str(out), str(apart)], check=True, timeout=60)
        self.assertEqual(same_run.read_bytes(), apart.read_bytes())

    def test_same_points_as_the_default_mode_on_plain_3d_entities(self):
        if not GEN_DRAWING.exists():
            self.skipTest('gen-drawing is built only when Google Benchmark is found')
        src = self.dir / 'plain.dxf'
        subprocess.run([str(GEN_DRAWING), '--size', '200000', str(src)], check=True)
        default_out, explode_out = self.dir / 'default.dxf', self.dir / 'explode.dxf'
        self.assertEqual(run(src, default_out).returncode, 0)
        result = run(src, explode_out, '--explode', '-q')
        self.assertEqual(result.returncode, 0, result.stderr)

        def point_lines(path):
            lines = dxfref.split_lines(path.read_bytes())
            pairs = dxfref.entity_pairs(lines)
            return [v for _, c, v in pairs if 10 <= c <= 36 and c % 10 <= 6]
        self.assertEqual(point_lines(explode_out), point_lines(default_out))


LINE_A = '0 LINE\n8 A\n10 0\n20 0\n30 0\n11 1\n21 1\n31 1'
LINE_B = '0 LINE\n8 B\n10 2\n20 0\n30 0\n11 3\n21 1\n31 1'
# A degree-1 spline of two control points, its knots and weights to fill.
SPLINE = '0 SPLINE\n8 0\n71 {degree}\n{knots}\n{weights}10 0\n20 0\n30 0\n10 1\n20 1\n30 0'
KNOTS = '40 0\n40 0\n40 1\n40 1'


class BadEntities(ExplodeCase):
    """An entity with a fault of its own is left out, said with its
    reason and line; the rest is written."""

    def test_each_fault_leaves_only_its_entity_out(self):
        # The bad entity's group 0 is line 21, between two LINEs.
        cases = [
            (SPLINE.format(degree=1, knots='40 0\n40 1\n40 0.5\n40 1', weights=''),
             'SPLINE', 'knots out of order', 21),
            (SPLINE.format(degree=0, knots=KNOTS, weights=''), 'SPLINE', 'a degree below 1', 21),
            (SPLINE.format(degree=32, knots=KNOTS, weights=''), 'SPLINE', 'a degree above 31',
             21),
            (SPLINE.format(degree=1, knots=KNOTS, weights='41 1\n41 0\n'), 'SPLINE',
             'a weight of 0 or less', 21),
            ('0 SPLINE\n8 0\n71 3\n11 1\n21 1\n31 0\n11 1\n21 1\n31 0\n11 1\n21 1\n31 0',
             'SPLINE', 'fewer than two distinct fit points', 21),
            ('0 HELIX\n8 0\n100 AcDbEntity\n100 AcDbSpline\n71 3\n100 AcDbHelix\n10 0\n20 0\n'
             '30 0\n11 1\n21 0\n31 0\n12 0\n22 0\n32 1\n40 1\n41 0\n42 1\n290 1', 'HELIX',
             'no control points, and no axis, radius or turns to draw it by', 21),
            ('0 MULTILEADER\n8 0\n100 AcDbMLeader\n300 CONTEXT_DATA{\n40 1', 'MULTILEADER',
             'a MULTILEADER whose CONTEXT_DATA section is not closed', 21),
            # A value that is no number: told at its own line.
            ('0 LINE\n8 0\n10 1,5\n20 0\n30 0\n11 0\n21 0\n31 0', 'LINE',
             'a value that is not a number', '26: malformed number "1,5"'),
            ('0 POINT\n8 0\n10 1e5000\n20 0\n30 0', 'POINT', 'a value that is not a number',
             '26: exponent'),
            ('0 CIRCLE\n8 0\n62 red\n10 0\n20 0\n30 0\n40 1', 'CIRCLE',
             'a value that is not a number', '26: malformed number "red"'),
        ]
        for entity, kind, reason, line in cases:
            with self.subTest(reason=reason, kind=kind):
                src, out, result = self.explode(r12('\n'.join((LINE_A, entity, LINE_B))))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stderr, r': 3 entities read, 2 written, 0 blocks expanded; '
                                 rf'1 {kind} left out: {re.escape(reason)} '
                                 rf'\(line {re.escape(str(line))}[^)]*\)\n$')
                written = ezdxf.readfile(out)
                self.assertEqual(written.audit().errors, [])
                self.assertEqual([(e.dxftype(), e.dxf.layer) for e in written.modelspace()],
                                 [('LINE', 'A'), ('LINE', 'B')])

    def test_many_of_one_fault_are_told_once_by_the_first(self):
        bad = SPLINE.format(degree=1, knots='40 0\n40 1\n40 0.5\n40 1', weights='')
        good = SPLINE.format(degree=1, knots=KNOTS, weights='')
        _, out, result = self.explode(r12('\n'.join((LINE_A, bad, good, bad, bad, LINE_B))))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 6 entities read, 3 written, 0 blocks expanded; '
                         r'3 SPLINE left out: knots out of order \(the first at line 21\)\n$')
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        self.assertEqual([e.dxftype() for e in written.modelspace()], ['LINE', 'POLYLINE', 'LINE'])

    def test_what_a_bad_entity_wrote_is_taken_back(self):
        # A polygon mesh of 60000 vertices, megabytes of output, whose last
        # vertex holds no number; a block reference with a bad scale; the
        # extents are those of what stays.
        vertices = ''.join(f'0 VERTEX\n8 0\n70 64\n10 {i}\n20 {i % 7}\n30 1000\n'
                           for i in range(60000))
        mesh = ('0 POLYLINE\n8 0\n66 1\n70 16\n71 300\n72 200\n10 0\n20 0\n30 0\n' +
                vertices + '0 VERTEX\n8 0\n70 64\n10 x\n20 0\n30 0\n0 SEQEND\n8 0')
        blocks = '0 BLOCK\n8 0\n2 K\n70 0\n10 0\n20 0\n30 0\n0 LINE\n8 0\n10 0\n20 0\n30 50\n' \
                 '11 1\n21 0\n31 50\n0 ENDBLK\n8 0'
        insert = '0 INSERT\n8 0\n2 K\n10 0\n20 0\n30 0\n41 big'
        src, out, result = self.explode(r12('\n'.join((LINE_A, mesh, insert, LINE_B)), blocks))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r': 4 entities read, 2 written, 0 blocks expanded; '
                         r'1 INSERT left out: a value that is not a number \(line \d+: '
                         r'malformed number "big"\); 1 POLYLINE left out: a value that is not a '
                         r'number \(line \d+: malformed number "x"\)\n$')
        self.assertLess(out.stat().st_size, 4000)
        written = ezdxf.readfile(out)
        self.assertEqual(written.audit().errors, [])
        self.assertEqual([e.dxftype() for e in written.modelspace()], ['LINE', 'LINE'])
        points = [p for _, _, ps in explode_ref.output_primitives(written) for p in ps]
        self.assertEqual(written.header['$EXTMAX'][2], max(p[2] for p in points))

    def test_obl_render_leaves_out_the_same(self):
        render = BUILD / 'obl-render'
        data = r12('\n'.join((LINE_A, '0 LINE\n8 0\n10 1,5\n20 0\n30 0\n11 0\n21 0\n31 0',
                              LINE_B)))
        src = self.dir / 'in.dxf'
        src.write_bytes(data)
        picture = self.dir / 'out.png'
        result = subprocess.run([str(render), str(src), str(picture)], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, f'obl-render: {src}: 1 LINE left out: a value that is '
                         'not a number (line 26: malformed number "1,5")\n')
        self.assertTrue(picture.read_bytes().startswith(b'\x89PNG'))


class MultilinesAndFrames(ExplodeCase):
    """MLINE elements, IMAGE and WIPEOUT frames, against ezdxf's reading
    of the same entities."""

    def assertClosed(self, written, closed):
        self.assertEqual([e.is_closed for e in written.modelspace() if e.dxftype() == 'POLYLINE'],
                         closed)

    def assertSameAsVirtualLines(self, source, written, setup=None):
        # Each written segment of an element is one of the LINEs ezdxf
        # builds for the multiline (no caps in the STANDARD style).
        setup = setup or dxfref.make_setup()

        def key(p):
            return tuple(round(c, 6) for c in dxfref.transform(setup, tuple(p)))
        want = sorted(tuple(sorted((key(v.dxf.start), key(v.dxf.end))))
                      for ml in source.modelspace().query('MLINE')
                      for v in ml.virtual_entities() if v.dxftype() == 'LINE')
        got = []
        for e in written.modelspace().query('POLYLINE'):
            p = [tuple(round(c, 6) for c in v.dxf.location) for v in e.vertices]
            if e.is_closed:
                p.append(p[0])
            got += [tuple(sorted(pair)) for pair in zip(p, p[1:])]
        self.assertEqual(sorted(got), want)

    def test_multilines_open_closed_and_in_a_tilted_block(self):
        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        msp.add_mline([(0, 0, 1), (10, 0, 1), (10, 5, 1), (3, 8, 1)],
                      dxfattribs={'scale_factor': 2, 'justification': 1})
        msp.add_mline([(20, 0), (30, 2), (25, 9)], close=True, dxfattribs={'scale_factor': 0.5})
        wall = doc.blocks.new('WALL', base_point=(1, 1, 0))
        wall.add_mline([(0, 0), (4, 0), (4, 3)], dxfattribs={'justification': 2})
        msp.add_blockref('WALL', (5, -5, 2), dxfattribs={
            'extrusion': (1, 2, 3), 'rotation': 40, 'xscale': 2, 'yscale': 2, 'zscale': 2})
        written, result = self.check_against_ezdxf(doc)
        self.assertClosed(written, [False, False, True, True, False, False])
        self.assertRegex(result.stderr, r': 3 entities read, 6 written, 1 block expanded\n$')
        for ml in list(msp.query('INSERT')):
            msp.delete_entity(ml)
        _, out, result = self.explode(doc)
        self.assertSameAsVirtualLines(doc, ezdxf.readfile(out))

    def test_multilines_that_cannot_be_drawn(self):
        one = '0 MLINE\n8 0\n73 2\n71 1\n11 0\n21 0\n31 0\n13 0\n23 1\n33 0\n74 1\n41 0\n74 1\n41 1'
        unplaced = ('0 MLINE\n8 0\n73 2\n11 0\n21 0\n31 0\n13 0\n23 1\n33 0\n74 1\n41 0\n74 1\n41 1\n'
                    '11 5\n21 0\n31 0\n13 0\n23 1\n33 0\n74 1\n41 0')
        for data, reason in ((one, 'a multiline of fewer than two vertices has no line'),
                             (unplaced, 'a multiline whose vertices do not place each of its '
                                        'elements')):
            with self.subTest(reason=reason):
                _, out, result = self.explode(r12(data))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f'; 1 MLINE left out: {reason}', result.stderr)
                self.assertEqual(len(ezdxf.readfile(out).modelspace()), 0)

    def test_offsets_along_the_miter_and_elements_without_parameters(self):
        # The miter's length does not matter; an element without
        # parameters (74 0) lies on the vertices; cuts (further 41s) and
        # fill parameters are passed over.
        vertex = ('11 {x}\n21 {y}\n31 0\n12 1\n22 0\n32 0\n13 0\n23 {m}\n33 0\n'
                  '74 0\n75 0\n74 3\n41 2\n41 0\n41 1.5\n75 1\n42 7\n')
        data = r12('0 MLINE\n8 0\n73 2\n71 1\n' + vertex.format(x=0, y=0, m=4) +
                   vertex.format(x=5, y=1, m=0.5).rstrip())
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        setup = dxfref.make_setup()
        self.assertSamePrimitives(
            explode_ref.projected([('POLYLINE', '0', [(0, 0, 0), (5, 1, 0)]),
                                   ('POLYLINE', '0', [(0, 2, 0), (5, 3, 0)])], setup),
            explode_ref.output_primitives(ezdxf.readfile(out)), setup)

    def test_images_and_wipeouts_by_their_frames(self):
        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        photo = doc.add_image_def('photo.png', (640, 360))
        msp.add_image(photo, (5, 5, 1), (6.4, 3.6), rotation=30)  # no clip: the whole picture
        # A rectangle off the middle, so that rows counting from the top
        # and from the bottom differ.
        msp.add_image(photo, (20, 0, 0), (6.4, 3.6)).set_boundary_path([(100, 20), (400, 300)])
        msp.add_image(photo, (0, 20, 0), (6.4, 3.6)).set_boundary_path(
            [(10, 10), (600, 50), (300, 340), (50, 200)])
        unclipped = msp.add_image(photo, (30, 20, 0), (6.4, 3.6))
        unclipped.set_boundary_path([(100, 20), (400, 300)])
        unclipped.dxf.clipping = 0
        msp.add_wipeout([(0, 0), (4, 0), (5, 3), (1, 4)])
        frame = doc.blocks.new('FRAME')
        frame.add_image(photo, (0, 0, 0), (3.2, 1.8)).set_boundary_path(
            [(0, 0), (320, 300), (600, 10)])
        frame.add_wipeout([(1, 1), (2, 1), (1.5, 2)])
        msp.add_blockref('FRAME', (-5, 3, 4), dxfattribs={
            'extrusion': (0, -1, 1), 'rotation': 15, 'xscale': 1.5, 'yscale': 0.5})
        written, result = self.check_against_ezdxf(doc)
        self.assertClosed(written, [True] * 7)
        self.assertIn('; 5 IMAGE reduced to their frames: their pictures are not drawn'
                      '; 2 WIPEOUT reduced to their frames: what they hide is drawn', result.stderr)
        self.assertNotIn('left out', result.stderr)

    def test_the_samples_multilines_image_and_wipeout(self):
        sample = SAMPLES / 'r2018-polyline-kinds-crlf.dxf'
        if not sample.is_file():
            self.skipTest('shared samples not beside the repository')
        doc = ezdxf.readfile(sample)
        msp = doc.modelspace()
        for e in list(msp):
            if e.dxftype() not in ('MLINE', 'IMAGE', 'WIPEOUT'):
                msp.delete_entity(e)
        self.assertEqual(len(msp), 4)
        written, result = self.check_against_ezdxf(doc)
        # Its two paper-space entities are no part of the model space.
        self.assertRegex(result.stderr, r': 6 entities read, 6 written, 0 blocks expanded; '
                                        r'1 IMAGE reduced to its frame: [^;]*; '
                                        r'1 WIPEOUT reduced to its frame: [^;]*; '
                                        r'2 paper-space entities left out: [^;]*\n$')
        for e in list(msp):
            if e.dxftype() != 'MLINE':
                msp.delete_entity(e)
        _, out, _ = self.explode(doc)
        self.assertSameAsVirtualLines(doc, ezdxf.readfile(out))

    def test_repetition_markers_of_autocad_2(self):
        # The entities between REPEAT and ENDREP are drawn once; their
        # copies are not, and the summary says so.
        data = r12('0 REPEAT\n8 0\n0 POINT\n8 0\n10 1\n20 7\n30 0\n'
                   '0 ENDREP\n8 0\n70 3\n71 2\n40 1\n41 1')
        _, out, result = self.explode(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        setup = dxfref.make_setup()
        self.assertSamePrimitives(explode_ref.projected([('POINT', '0', [(1, 7, 0)])], setup),
                                  explode_ref.output_primitives(ezdxf.readfile(out)), setup)
        self.assertIn('; 1 ENDREP left out: the copies of an AutoCAD 2 repetition are not drawn',
                      result.stderr)
        self.assertIn('; 1 REPEAT left out: it marks an AutoCAD 2 repetition, whose entities are '
                      'drawn once', result.stderr)


class MultiLeaders(ExplodeCase):
    """MULTILEADER against ezdxf's own explosion of it: its MTEXT and the
    LINEs or SPLINE of each leader line (arrowheads aside)."""

    @staticmethod
    def note(space, text, insert, lines, side=None, leader_type=None, block=None):
        from ezdxf.render import mleader
        side = side or mleader.ConnectionSide.left
        if block:
            builder = space.add_multileader_block('Standard')
            builder.set_content(name=block)
        else:
            builder = space.add_multileader_mtext('Standard')
            builder.set_content(text, char_height=1.5)
        builder.set_connection_properties(landing_gap=0.5, dogleg_length=3)
        if leader_type is not None:
            builder.set_leader_properties(leader_type=leader_type)
        for vertices in lines:
            builder.add_leader_line(side, [ezdxf.math.Vec2(v) for v in vertices])
        builder.build(insert=ezdxf.math.Vec2(insert))
        # Without arrowheads ezdxf's lines start at the tip, as the drawn
        # polylines do.
        builder.multileader.context.arrow_head_size = 0
        return builder.multileader

    def test_text_and_leader_lines_in_the_world_and_in_a_turned_block(self):
        from ezdxf.render import mleader
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        self.note(msp, 'one line', (5, 0), [[(-10, -8)]])
        self.note(msp, 'two\\Plines', (20, 5), [[(40, 10)], [(40, -5), (33, -9)]],
                  side=mleader.ConnectionSide.right)
        tag = doc.blocks.new('TAG', base_point=(1, 1, 0))
        self.note(tag, 'in a block', (0, 0), [[(-6, -4), (-4, -6)]])
        msp.add_blockref('TAG', (8, 20, 3), dxfattribs={
            'extrusion': (1, 2, 3), 'rotation': 35, 'xscale': 2, 'yscale': 2, 'zscale': 2})
        for options, choices in (([], {}),
                                 (['--plane', 'xz', '--octant', '6', '--parallel'],
                                  {'plane': '2', 'octant': '6', 'parallel': True})):
            with self.subTest(options=options):
                written, result = self.check_against_ezdxf(
                    doc, *options, setup=dxfref.make_setup(**choices))
                self.assertNotIn('left out', result.stderr)
                self.assertEqual(
                    [e.dxf.text for e in written.modelspace() if e.dxftype() == 'TEXT'],
                    ['one line', 'two', 'lines', 'in a block'])
                self.assertEqual(
                    [len(e.vertices) for e in written.modelspace() if e.dxftype() == 'POLYLINE'],
                    [3, 3, 4, 4])

    def test_dogleg_off_spline_lines_and_the_older_type_name(self):
        from ezdxf.render import mleader
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        straight = self.note(msp, 'no dogleg', (0, 0), [[(-9, -7), (-6, -2)]])
        straight.dxf.has_dogleg = 0
        self.note(msp, 'curved', (10, 10), [[(0, 20), (3, 14), (6, 16)]],
                  leader_type=mleader.LeaderType.splines)
        written, result = self.check_against_ezdxf(doc)
        self.assertNotIn('left out', result.stderr)
        # Some writers name the entity MLEADER.
        src = self.dir / 'in.dxf'
        renamed = self.dir / 'renamed.dxf'
        renamed.write_bytes(src.read_bytes().replace(b'\nMULTILEADER\n', b'\nMLEADER\n'))
        self.assertIn(b'\nMLEADER\n', renamed.read_bytes())
        again = self.dir / 'again.dxf'
        result = run(renamed, again, '--explode')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(again.read_bytes(), (self.dir / 'out.dxf').read_bytes())

    def test_block_content_left_out_its_leaders_drawn(self):
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        mark = doc.blocks.new('MARK')
        mark.add_circle((0, 0), 1)
        self.note(msp, None, (5, 5), [[(-3, -2)]], block='MARK')
        _, out, result = self.explode(doc)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('; 1 MULTILEADER block content left out: its block is named by handle '
                      'only', result.stderr)
        ml = msp.query('MULTILEADER')[0]
        leader = ml.context.leaders[0]
        setup = dxfref.make_setup()
        want = [dxfref.transform(setup, tuple(p)) for p in
                [leader.lines[0].vertices[0], leader.last_leader_point,
                 leader.last_leader_point + leader.dogleg_vector.normalize(leader.dogleg_length)]]
        got = [(e.dxftype(), [tuple(v.dxf.location) for v in e.vertices])
               for e in ezdxf.readfile(out).modelspace()]
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0][0], 'POLYLINE')
        for g, w in zip(got[0][1], want, strict=True):
            self.assertLess(max(abs(a - b) for a, b in zip(g, w)), 1e-6, (got, want))

    def test_unbalanced_sections_leave_the_multileader_out(self):
        doc = ezdxf.new('R2018')
        self.note(doc.modelspace(), 'x', (0, 0), [[(-3, -2)]])
        doc.modelspace().add_line((0, 0, 0), (1, 1, 1))
        src, _, _ = self.explode(doc)
        broken = self.dir / 'broken.dxf'
        data = src.read_bytes()
        self.assertIn(b'\n301\n}\n', data)
        broken.write_bytes(data.replace(b'\n301\n}\n', b'\n', 1))
        out = self.dir / 'rest.dxf'
        result = run(broken, out, '--explode')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r'; 1 MULTILEADER left out: a MULTILEADER whose '
                         r'CONTEXT_DATA section is not closed \(line \d+\)\n$')
        self.assertEqual([e.dxftype() for e in ezdxf.readfile(out).modelspace()], ['LINE'])


@unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
class Samples(ExplodeCase):
    def test_every_sample_explodes_and_reads_back(self):
        samples = sorted(SAMPLES.glob('*.dxf'))
        self.assertEqual(len(samples), 30)
        compared = []
        for sample in samples:
            with self.subTest(sample=sample.name):
                out = self.dir / 'out.dxf'
                result = run(sample, out, '--explode')
                self.assertEqual(result.returncode, 0, result.stderr)
                match = SUMMARY.match(result.stderr)
                self.assertIsNotNone(match, result.stderr)
                written = ezdxf.readfile(out)
                self.assertEqual(written.audit().errors, [])
                self.assertEqual(len(written.modelspace()), int(match.group(2)))
                try:
                    source = ezdxf.readfile(sample)
                except ezdxf.DXFError:
                    continue  # a drawing ezdxf itself cannot read
                left_out = re.sub(r'; \d+ paper-space entit(y|ies) left out: [^;]*'
                                  r'|; \d+ \w+ reduced to (its|their) (outline|frame)s?: [^;]*',
                                  '',
                                  match.group(4) or '')
                if left_out:
                    continue  # entities left out: the reference would draw more
                try:
                    want = explode_ref.projected(explode_ref.world_primitives(source),
                                                 dxfref.make_setup())
                except explode_ref.Unsupported:
                    continue  # ezdxf does not know all its entities (3DLINE)
                compared.append(sample.name)
                self.assertSamePrimitives(want, explode_ref.output_primitives(written), None)
        # The samples ezdxf can place in full, compared point by point.
        self.assertGreaterEqual(len(compared), 20, compared)


if __name__ == '__main__':
    unittest.main()
