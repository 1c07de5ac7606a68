"""Drawings with several ENTITIES sections, as some programs write them:
every section's entities are model space, in every mode and program.
ezdxf's recovering reader joins sections of one name (its plain reader
keeps the last), so it reads such a drawing, and the outputs, as a reader
that is not ours."""
import os
import pathlib
import subprocess
import tempfile
import unittest

import ezdxf
from ezdxf import recover

import dxfref

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
RENDER = BUILD / 'obl-render'
# The points of each kind of entity here, by their ezdxf names.
CORNERS = {'3DFACE': ('vtx0', 'vtx1', 'vtx2', 'vtx3'), 'LINE': ('start', 'end'),
           'POINT': ('location',)}


def figure():
    """A drawing of faces, lines and points, and its text."""
    doc = ezdxf.new('R2000')
    msp = doc.modelspace()
    for i in range(6):
        msp.add_3dface([(i, 0, 1), (i + 1, 0, 2), (i + 1, 1.5, 3), (i, 1, 4)])
        msp.add_line((i, 2, 0), (i + 0.5, 3, 5))
        msp.add_point((i * 1.5, -2, 7))
    return doc


def pairs_of(doc):
    text = []

    class Sink:
        def write(self, s):
            text.append(s)
    doc.write(Sink())
    lines = ''.join(text).splitlines()
    return [(lines[i], lines[i + 1]) for i in range(0, len(lines) - 1, 2)]


def text_of(pairs):
    return ''.join(f'{code}\r\n{value}\r\n' for code, value in pairs).encode()


def split_entities(pairs, parts, keep_later=True):
    """The drawing with its ENTITIES section cut into `parts` sections at
    entities, the first before the OBJECTS section, the others after it
    (left empty unless keep_later)."""
    def at(j, value):
        return pairs[j][0].strip() == '0' and pairs[j][1].strip() == value
    start = next(j for j in range(len(pairs) - 1)
                 if at(j, 'SECTION') and pairs[j + 1][1].strip() == 'ENTITIES')
    end = next(j for j in range(start, len(pairs)) if at(j, 'ENDSEC'))
    eof = next(j for j in range(len(pairs)) if at(j, 'EOF'))
    entities = [j for j in range(start + 2, end) if pairs[j][0].strip() == '0']
    cuts = [entities[len(entities) * k // parts] for k in range(1, parts)]
    head = ('  0', 'SECTION'), ('  2', 'ENTITIES')
    endsec = ('  0', 'ENDSEC')
    out = pairs[:cuts[0]] + [endsec] + pairs[end + 1:eof]
    for k, cut in enumerate(cuts):
        stop = cuts[k + 1] if k + 1 < len(cuts) else end
        out += [*head] + (pairs[cut:stop] if keep_later else []) + [endsec]
    return out + pairs[eof:]


def points_of(doc):
    return [tuple(e.dxf.get(name)) for e in doc.modelspace() for name in CORNERS[e.dxftype()]]


class EntitySections(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)
        self.whole = pairs_of(figure())
        self.src = self.dir / 'sections.dxf'
        self.src.write_bytes(text_of(split_entities(self.whole, 3)))

    def run_tool(self, tool, *args):
        result = subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_the_reader_sees_every_section(self):
        # The premise of the checks below: ezdxf's recovering reader joins
        # the sections, its plain one keeps only the last.
        joined, auditor = recover.readfile(str(self.src))
        self.assertEqual(len(joined.modelspace()), 18)
        self.assertFalse(auditor.has_errors)
        self.assertEqual(len(ezdxf.readfile(str(self.src)).modelspace()), 6)

    def test_every_section_is_projected_the_rest_copied(self):
        lines = dxfref.split_lines(self.src.read_bytes())
        source = recover.readfile(str(self.src))[0]
        for jobs in (['-j', '1'], []):
            with self.subTest(jobs=jobs):
                out = self.dir / 'out.dxf'
                self.run_tool(CONVERT, '-q', *jobs, self.src, out)
                written, auditor = recover.readfile(str(out))
                self.assertFalse(auditor.has_errors, [str(e) for e in auditor.errors])
                setup = dxfref.make_setup()
                want = [dxfref.transform(setup, p) for p in points_of(source)]
                got = points_of(written)
                self.assertEqual(len(got), len(want))
                for w, g in zip(want, got):
                    for a, b in zip(w, g):
                        self.assertAlmostEqual(a, b, delta=1e-6)
                # Every line but the points' values as it was.
                out_lines = dxfref.split_lines(out.read_bytes())
                values = {x + 2 * m for x, _ in dxfref.points(lines) for m in range(3)}
                self.assertEqual(len(values), 3 * len(want))
                self.assertEqual(len(out_lines), len(lines))
                for i, (a, b) in enumerate(zip(lines, out_lines)):
                    if i not in values:
                        self.assertEqual(a, b, f'line {i + 1}')

    def test_explode_draws_every_section(self):
        out = self.dir / 'out.dxf'
        result = self.run_tool(CONVERT, '--explode', self.src, out)
        self.assertIn('18 entities read, 18 written', result.stderr)
        written = ezdxf.readfile(str(out))
        setup = dxfref.make_setup()
        want = [dxfref.transform(setup, p)
                for p in points_of(recover.readfile(str(self.src))[0])]
        got = []
        for e in written.modelspace():
            if e.dxftype() == 'POLYLINE':
                got += [tuple(v.dxf.location) for v in e.vertices]
            else:
                got += [tuple(e.dxf.get(name)) for name in CORNERS[e.dxftype()]]
        # Each point drawn once, in whatever order and form.
        self.assertEqual(len(got), len(want))
        for w in want:
            near = [g for g in got if max(abs(a - b) for a, b in zip(w, g)) < 1e-6]
            self.assertTrue(near, f'{w} is not drawn')
            got.remove(near[0])

    def test_render_draws_every_section(self):
        # The same picture as the drawing with one section holding them all.
        one = self.dir / 'one.dxf'
        one.write_bytes(text_of(self.whole))
        pictures = []
        for src in (self.src, one):
            picture = self.dir / (src.stem + '.svg')
            self.run_tool(RENDER, '--no-sync', src, picture)
            pictures.append(picture.read_bytes())
        self.assertEqual(pictures[0], pictures[1])
        # And not that of the first section alone: the later ones show.
        first = self.dir / 'first.dxf'
        first.write_bytes(text_of(split_entities(self.whole, 3, keep_later=False)))
        picture = self.dir / 'first.svg'
        self.run_tool(RENDER, '--no-sync', first, picture)
        self.assertNotEqual(picture.read_bytes(), pictures[0])
