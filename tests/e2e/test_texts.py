"""obl-convert --explode on texts: TEXT, ATTRIB and MTEXT placed, turned
with the picture and MTEXT split into lines. The expected texts come from
ezdxf's reading of the input (its coordinate systems, blocks and its own
plain lines of each MTEXT), projected by dxfref."""
import math
import unittest

import ezdxf

import dxfref
import explode_ref
from test_explode import SAMPLES, ExplodeCase, run

# Projections the texts are drawn under: the X flip of octants 5 to 8 of
# XY (and others of XZ and YZ) mirrors the picture.
PROJECTIONS = [
    ([], {}),
    (['--octant', '6', '--angles', '2'], {'octant': '6', 'angles': '2'}),
    (['--plane', 'xz', '--octant', '3'], {'plane': '2', 'octant': '3'}),
    (['--plane', 'yz', '--angles', '5', '--octant', '8'],
     {'plane': '3', 'angles': '5', 'octant': '8'}),
    (['--parallel', '--angles', '1', '--reduction', '0.5'],
     {'parallel': True, 'angles': '1', 'reduction': 0.5}),
]


def output_angle(a, b):
    return math.degrees(math.atan2(b[1] - a[1], b[0] - a[0]))


class Texts(ExplodeCase):
    def assertClose(self, got, want, what):
        if any(abs(g - w) > 1e-6 + abs(w) * 1e-11 for g, w in zip(got, want)):
            self.fail(f'{what}: {tuple(got)} written, {tuple(want)} expected')

    def check_texts(self, doc):
        """Every text of doc, under each projection: its string, insertion
        and alignment points, rotation, mirror flag and height."""
        for options, choices in PROJECTIONS:
            setup = dxfref.make_setup(**choices)
            with self.subTest(options=options):
                src, out, result = self.explode(doc, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn('left out', result.stderr)
                want = [p for p in explode_ref.world_primitives(ezdxf.readfile(src))
                        if p[0] == 'TEXT']
                written = [e for e in ezdxf.readfile(out).modelspace() if e.dxftype() == 'TEXT']
                self.assertEqual([e.plain_text() for e in written],
                                 [ref['text'] for *_, ref in want])
                for e, (_, _, (at,), ref) in zip(written, want):
                    what = ref['text']
                    p = dxfref.transform(setup, tuple(at))
                    self.assertClose(e.dxf.insert, p, what)
                    if ref['align'] is not None:
                        self.assertClose(e.dxf.align_point,
                                         dxfref.transform(setup, tuple(ref['align'])), what)
                    self.assertEqual(e.dxf.halign, ref['halign'], what)
                    along = dxfref.transform(setup, tuple(ref['along']))
                    above = dxfref.transform(setup, tuple(ref['above']))
                    rotation = output_angle(p, along)
                    turn = (e.dxf.rotation - rotation + 180) % 360 - 180
                    self.assertLess(abs(turn), 1e-9, f'{what}: rotation {e.dxf.rotation}')
                    # Seen from behind, the up vector's image turns clockwise
                    # from the direction's: written upside down.
                    mirrored = (output_angle(p, above) - rotation) % 360 > 180
                    self.assertEqual(bool(e.dxf.text_generation_flag & 4), mirrored, what)
                    self.assertAlmostEqual(e.dxf.height, ref['height'], 6, what)
                    self.assertGreaterEqual(e.dxf.rotation, 0)
                    self.assertLess(e.dxf.rotation, 360)
        return written

    def test_text_in_rotated_coordinate_systems_and_blocks(self):
        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        msp.add_text('plain', dxfattribs={'insert': (1, 2, 0), 'height': 0.5, 'rotation': 30,
                                          'width': 0.8})
        msp.add_text('tilted', dxfattribs={'insert': (2, 3, 1), 'rotation': 40, 'height': 0.4,
                                           'extrusion': (1, 1, 1)})
        msp.add_text('from below', dxfattribs={'insert': (0, 5, 2), 'rotation': 10,
                                               'extrusion': (0, 0, -1)})
        msp.add_text('centred', dxfattribs={'insert': (6, 5, 0), 'align_point': (6, 5, 0),
                                            'halign': 1, 'valign': 2, 'rotation': 120})
        label = doc.blocks.new('LABEL', base_point=(0.5, 0, 0))
        label.add_text('in block', dxfattribs={'insert': (1, 0, 0), 'rotation': 15})
        label.add_text('standing', dxfattribs={'insert': (0, 1, 0), 'extrusion': (0, 1, 0),
                                               'rotation': 5, 'halign': 2,
                                               'align_point': (3, 1, 0)})
        msp.add_blockref('LABEL', (10, 0, 3), dxfattribs={
            'rotation': 40, 'xscale': 2, 'yscale': 2, 'zscale': 2, 'extrusion': (0, 1, 1)})
        msp.add_blockref('LABEL', (-5, 2, 0), dxfattribs={
            'rotation': 200, 'xscale': -1.5, 'yscale': 1.5, 'zscale': 1.5})
        written = self.check_texts(doc)
        self.assertEqual(len(written), 8)

    def test_attributes_turn_with_their_insert(self):
        doc = ezdxf.new('R2000')
        tag = doc.blocks.new('TAG')
        tag.add_line((0, 0, 0), (2, 0, 0))
        tag.add_attdef('NAME', (0, 1))
        ref = doc.modelspace().add_blockref('TAG', (4, 4, 1), dxfattribs={'rotation': 30})
        ref.add_attrib('NAME', 'pump 3', (4, 5, 1), dxfattribs={'rotation': 30, 'height': 0.5})
        ref.add_attrib('SIDE', 'on the side', (4, 5, 1), dxfattribs={
            'rotation': 75, 'extrusion': (1, 0, 0), 'halign': 1, 'align_point': (5, 1, 0)})
        doc.modelspace().add_attdef('LOOSE', (7, 1, 2), dxfattribs={'rotation': 250})
        written = self.check_texts(doc)
        self.assertEqual([e.dxf.text for e in written], ['pump 3', 'on the side', 'LOOSE'])

    def test_mtext_one_text_a_line(self):
        doc = ezdxf.new('R2000')
        msp = doc.modelspace()
        content = (r'{\fArial|b1|i0;First} \Lline\l\P\H0.7x;second \S1/2; %%c\P'
                   r'\C1;third\~end \{x\}')
        cases = [
            (1, {'text_direction': (1, 1, 0)}),
            (5, {'rotation': 30, 'line_spacing_factor': 1.5}),
            (9, {'extrusion': (0, -1, 1), 'rotation': 45}),
            (3, {'extrusion': (1, 0, 0), 'text_direction': (0.2, 1, 1)}),
            (7, {'extrusion': (0, 0, -1), 'rotation': 10}),
            (4, {}),
        ]
        for k, (attachment, attribs) in enumerate(cases):
            msp.add_mtext(content, dxfattribs={'insert': (20 * k, 3, k), 'char_height': 1.5,
                                               'attachment_point': attachment, **attribs})
        # An empty line in the middle keeps its place; a long line comes in
        # pieces of group 3 before its group 1.
        msp.add_mtext('above\\P\\Pbelow ' + 'long ' * 80,
                      dxfattribs={'insert': (0, -30, 0), 'attachment_point': 8})
        note = doc.blocks.new('NOTE')
        note.add_mtext('in a block\\Ptwo lines', dxfattribs={'attachment_point': 6,
                                                              'char_height': 2, 'rotation': 20})
        msp.add_blockref('NOTE', (5, 5, 5), dxfattribs={'rotation': 60, 'xscale': 3,
                                                         'yscale': 3, 'zscale': 3})
        src, _, _ = self.explode(doc)
        self.assertIn('\n  3\n', src.read_text())
        written = self.check_texts(doc)
        self.assertEqual(len(written), 3 * len(cases) + 2 + 2)
        self.assertEqual(written[0].dxf.text, 'First line')
        self.assertEqual(written[1].dxf.text, 'second 1/2 %%c')


    @unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
    def test_samples_leave_no_mtext_out(self):
        with_mtext = 0
        for sample in sorted(SAMPLES.glob('*.dxf')):
            with self.subTest(sample=sample.name):
                result = run(sample, self.dir / 'out.dxf', '--explode')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn('MTEXT', result.stderr)
                with_mtext += b'MTEXT' in sample.read_bytes()
        self.assertGreater(with_mtext, 0)


if __name__ == '__main__':
    unittest.main()
