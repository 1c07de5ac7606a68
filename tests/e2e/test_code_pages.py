"""obl-convert --explode on texts in every encoding: the strings ezdxf
reads from the written drawing are the strings it reads from the input,
for UTF-8 (R2018), Windows code pages (R12, and R2000 for MTEXT, which R12
has not), a drawing without a code page, double-byte pages, and the
\\U+ and \\M+ escapes of the input.

ezdxf.readfile decodes a file by its $ACADVER and $DWGCODEPAGE and keeps
\\U+XXXX as it is written; its recover loader also decodes \\U+XXXX (upper
case hex digits) in every value, as CAD programs do. So the recover
loader is the reader here, and the raw output is checked for the escapes
it should hold and no others."""
import re
import unittest

import ezdxf
import ezdxf.recover
import ezdxf.tools.text
from ezdxf.render import mleader

from test_explode import SAMPLES, ExplodeCase, run

# The double-byte pages of \M+N, as Python names them.
ESCAPE_PAGES = {'1': 'cp932', '2': 'cp950', '3': 'cp949', '4': 'johab', '5': 'gbk'}


def read(path):
    doc, _ = ezdxf.recover.readfile(str(path))
    return doc


def joined(text):
    """text with each pair of UTF-16 surrogates as its one character: a
    reader that keeps UTF-16 (as CAD programs do) shows that character."""
    return re.sub('[\ud800-\udbff][\udc00-\udfff]',
                  lambda m: m[0].encode('utf-16-le', 'surrogatepass').decode('utf-16-le'), text)


def mtext_lines(content):
    return [line for line in ezdxf.tools.text.plain_mtext(content, split=True) if line]


def shown_texts(e):
    """(layer, text) of each TEXT the entity e comes out as: TEXT and ATTRIB
    as they are, an ATTDEF its tag, MTEXT and the text of a MULTILEADER
    one a line, an INSERT its attributes."""
    layer = e.dxf.layer if e.dxf.is_supported('layer') else '0'  # not ACAD_TABLE
    kind = e.dxftype()
    if kind in ('TEXT', 'ATTRIB'):
        texts = [(layer, e.dxf.text)]
    elif kind == 'ATTDEF':
        texts = [(layer, e.dxf.tag)]
    elif kind == 'MTEXT':
        texts = [(layer, line) for line in mtext_lines(e.text)]
    elif kind == 'MULTILEADER' and e.context.mtext is not None:
        texts = [(layer, line) for line in mtext_lines(e.context.mtext.default_content)]
    elif kind == 'INSERT':
        texts = [(a.dxf.layer, a.dxf.text) for a in e.attribs]
    else:
        texts = []
    return [(layer, joined(text)) for layer, text in texts]


def input_texts(doc):
    """The texts the model space of an input comes out as, in order."""
    return [text for e in doc.modelspace() for text in shown_texts(e)]


def every_text(doc):
    """The strings of every text of doc, in its blocks too."""
    return {text for space in [doc.modelspace(), *doc.blocks]
            for e in space for _, text in shown_texts(e)}


def output_texts(doc):
    return [(e.dxf.layer, joined(e.dxf.text)) for e in doc.modelspace() if e.dxftype() == 'TEXT']


def with_page(version, encoding):
    doc = ezdxf.new(version)
    doc.encoding = encoding  # ezdxf writes $DWGCODEPAGE from it
    return doc


def r12_bytes(rows, encoding, header=None, blocks=None):
    """A small R12 drawing from "code value" rows of its entities (and of
    its BLOCKS section), in encoding; its HEADER holds the variables of
    header (none: no HEADER)."""
    def section(name, rows):
        lines = ['0', 'SECTION', '2', name]
        for row in rows:
            code, _, value = row.partition(' ')
            lines += [code, value]
        return lines + ['0', 'ENDSEC']
    lines = []
    if header is not None:
        lines += section('HEADER', [row for name, (code, value) in header.items()
                                    for row in (f'9 {name}', f'{code} {value}')])
    if blocks is not None:
        lines += section('BLOCKS', blocks)
    lines += section('ENTITIES', rows) + ['0', 'EOF']
    return ('\r\n'.join(lines) + '\r\n').encode(encoding, 'surrogateescape')


def text_rows(text, layer='0', y=0):
    return ['0 TEXT', f'8 {layer}', '10 0', f'20 {y}', '30 0', '40 1', f'1 {text}']


class CodePages(ExplodeCase):
    def check(self, drawing, page, escaped=(), texts=None):
        """Explodes drawing and checks that its texts (those ezdxf reads
        from it unless given), layer, style and linetype names read back
        the same, the output declaring page and holding the escapes of the
        characters escaped, no others. Returns the output read."""
        src, out, result = self.explode(drawing)
        self.assertEqual(result.returncode, 0, result.stderr)
        want, got = read(src), read(out)
        self.assertEqual(got.header.get('$DWGCODEPAGE'), page)
        self.assertEqual(got.dxfversion, 'AC1009')
        self.assertFalse(got.audit().has_errors)
        self.assertEqual(output_texts(got), texts or input_texts(want))
        for table in ('layers', 'styles', 'linetypes'):
            # Table names are read without regard to case.
            names = {e.dxf.name.upper() for e in getattr(got, table)}
            for e in getattr(want, table):
                if not e.dxf.name.startswith('*'):
                    self.assertIn(e.dxf.name.upper(), names, table)
        raw = out.read_bytes()
        self.assertEqual(sorted(set(re.findall(rb'\\U\+([0-9A-F]{4})', raw))),
                         sorted({f'{ord(c):04X}'.encode() for c in escaped}))
        return got

    def test_utf8_of_r2018(self):
        doc = ezdxf.new('R2018')
        msp = doc.modelspace()
        doc.layers.add('Maße_Ä')
        doc.styles.new('Schrift_é', dxfattribs={'font': 'arial.ttf'})
        doc.linetypes.add('Strich_ü', pattern=[0.75, 0.5, -0.25], description='Strich ü __ __')
        doc.layers.add('Слой', linetype='Strich_ü')
        msp.add_text('Größe', dxfattribs={'layer': 'Maße_Ä', 'style': 'Schrift_é'})
        msp.add_mtext('Привет\\P{\\fArial|b1;Grüße} €', dxfattribs={'layer': 'Слой'})
        block = doc.blocks.new('B')
        block.add_attdef('MASS', (0, 0))
        msp.add_blockref('B', (0, 5)).add_attrib('MASS', 'Maß', (0, 5))
        msp.add_attdef('ÄTAG', (0, 8))
        note = msp.add_multileader_mtext('Standard')
        note.set_content('Ölpreis\\Pцена', char_height=1)
        note.add_leader_line(mleader.ConnectionSide.left, [ezdxf.math.Vec2(-5, -5)])
        note.build(insert=ezdxf.math.Vec2(5, 10))
        got = self.check(doc, 'ANSI_1252', escaped='ПриветСлойцена')
        self.assertEqual(got.styles.get('Schrift_é').dxf.font, 'arial.ttf')
        self.assertEqual(got.linetypes.get('Strich_ü').dxf.description, 'Strich ü __ __')
        self.assertEqual(got.layers.get('Слой').dxf.linetype, 'Strich_ü')

    def test_a_character_the_page_cannot_hold_comes_back_escaped(self):
        doc = with_page('R2018', 'cp1251')
        doc.modelspace().add_text('Привет Größe 😀')
        self.check(doc, 'ANSI_1251', escaped='öß\ud83d\ude00')

    def test_windows_code_pages(self):
        for version, encoding, page, text, lines, layer in (
                ('R12', 'cp1251', 'ANSI_1251', 'Привет €', None, 'Слой'),
                ('R2000', 'cp1251', 'ANSI_1251', 'Привет', 'Строка\\Pвторая', 'Слой'),
                ('R12', 'cp1252', 'ANSI_1252', 'Größe café €', None, 'Maße'),
                ('R2000', 'cp1252', 'ANSI_1252', 'Größe', 'Grüße\\Pàçé', 'Maße'),
                ('R2000', 'cp1250', 'ANSI_1250', 'Łódź', 'Žluťoučký\\Pkůň', 'Vrstva_ř'),
                ('R12', 'cp1253', 'ANSI_1253', 'Γειά σου', None, 'Στρώμα')):
            with self.subTest(version=version, page=page):
                doc = with_page(version, encoding)
                doc.layers.add(layer)
                doc.modelspace().add_text(text, dxfattribs={'layer': layer})
                if lines:
                    doc.modelspace().add_mtext(lines, dxfattribs={'layer': layer})
                self.check(doc, page)

    def test_double_byte_pages(self):
        # 表 and 能 end in the byte of a backslash in CP932: their MTEXT is
        # split right (not at 表P, 能L not underlined) only when it is
        # decoded first.
        for version, encoding, page, text, lines, layer in (
                ('R2000', 'cp932', 'ANSI_932', '日本語のテキスト', '表Pの\\P能L力ソ', '図面'),
                ('R12', 'cp932', 'ANSI_932', '表ソ能', None, '図面'),
                ('R2000', 'gbk', 'ANSI_936', '中文文本', '你好\\P世界', '图层'),
                ('R2000', 'cp949', 'ANSI_949', '한국어', '가나\\P다라', '레이어'),
                ('R2000', 'cp950', 'ANSI_950', '繁體中文', '我們\\P他們', '圖層')):
            with self.subTest(version=version, page=page):
                doc = with_page(version, encoding)
                doc.layers.add(layer)
                doc.modelspace().add_text(text, dxfattribs={'layer': layer})
                if lines:
                    doc.modelspace().add_mtext(lines, dxfattribs={'layer': layer})
                src = self.dir / 'in.dxf'
                doc.saveas(src)
                if '表' in text:
                    self.assertIn(b'\x95\x5c', src.read_bytes())
                self.check(doc, page)

    def test_no_code_page_is_ansi_1252(self):
        rows = text_rows('Größe €', layer='Maße')
        for header in (None, {'$ACADVER': (1, 'AC1009')}):
            with self.subTest(header=header):
                self.check(r12_bytes(rows, 'cp1252', header), 'ANSI_1252')
                self.assertEqual(output_texts(read(self.dir / 'out.dxf')), [('Maße', 'Größe €')])

    def test_escapes_of_the_input(self):
        values = ['\\U+0416\\U+00E9', 'a\\M+1835Cb', '\\M+5C4E3\\M+2A7DA\\M+3B0A1',
                  'pair \\U+D83D\\U+DE00', 'alone \\U+D800', 'cut \\U+12 \\M+18',
                  'page \\M+6835C']
        rows = [row for k, value in enumerate(values) for row in text_rows(value, y=k)]
        src = r12_bytes(rows, 'cp1252', {'$ACADVER': (1, 'AC1009'),
                                         '$DWGCODEPAGE': (3, 'ANSI_1252')})
        # ezdxf does not read \M+: its characters come from Python's codecs.
        def page_escapes(text):
            return re.sub(r'\\M\+([1-5])([0-9A-F]{4})',
                          lambda m: bytes.fromhex(m[2]).decode(ESCAPE_PAGES[m[1]]), text)
        texts = [('0', joined(page_escapes(ezdxf.decode_dxf_unicode(v)))) for v in values]
        self.assertEqual(texts[1], ('0', 'aソb'))
        self.check(src, 'ANSI_1252', escaped='Жソ你我가\ud83d\ude00\ud800', texts=texts)

    def test_bytes_no_character_of_the_page(self):
        for encoding, header, text, shown in (
                ('cp1252', {'$DWGCODEPAGE': (3, 'ANSI_1252')}, 'a\udc81b', 'a\ufffdb'),
                ('cp932', {'$DWGCODEPAGE': (3, 'ANSI_932')}, 'x\udc81 y', 'x\ufffd y'),
                # A UTF-8 drawing with bytes of its code page.
                ('cp1252', {'$ACADVER': (1, 'AC1032'), '$DWGCODEPAGE': (3, 'ANSI_1252')},
                 'été', 'été')):
            with self.subTest(text=text, header=header):
                src, out, result = self.explode(r12_bytes(text_rows(text), encoding, header))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(output_texts(read(out)), [('0', shown)])

    def test_messages_show_names_decoded_and_no_control_character(self):
        blocks = ['0 BLOCK', '8 0', '2 Größe', '70 0', '10 0', '20 0', '30 0',
                  '0 INSERT', '8 0', '2 Größe', '10 0', '20 0', '30 0', '0 ENDBLK']
        drawing = r12_bytes(['0 INSERT', '8 0', '2 Größe', '10 0', '20 0', '30 0'], 'cp1252',
                            {'$DWGCODEPAGE': (3, 'ANSI_1252')}, blocks)
        _, _, result = self.explode(drawing)
        self.assertEqual(result.returncode, 107, result.stderr)
        self.assertIn('block "Größe" inserts itself ("GRößE" -> "GRößE")', result.stderr)
        _, _, result = self.explode(r12_bytes(['0 FOO\x1b[2J'], 'cp1252'))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('1 FOO?[2J left out', result.stderr)

    @unittest.skipUnless(SAMPLES.is_dir(), 'shared samples not beside the repository')
    def test_the_texts_of_real_drawings_read_back(self):
        for sample in sorted(SAMPLES.glob('*.dxf')):
            with self.subTest(sample=sample.name):
                out = self.dir / 'out.dxf'
                result = run(sample, out, '--explode')
                self.assertEqual(result.returncode, 0, result.stderr)
                got = read(out)
                self.assertFalse(got.audit().has_errors)
                written = {text for _, text in output_texts(got)}
                self.assertLessEqual(written, every_text(read(sample)))

    def test_the_default_mode_copies_text_bytes(self):
        doc = with_page('R12', 'cp1251')
        doc.modelspace().add_text('Привет', dxfattribs={'insert': (1, 2, 3)})
        src = self.dir / 'in.dxf'
        doc.saveas(src)
        out = self.dir / 'out.dxf'
        result = run(src, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        raw = out.read_bytes()
        self.assertIn('\nПривет\r\n'.encode('cp1251'), raw)
        self.assertIn(b'$DWGCODEPAGE\r\n  3\r\nANSI_1251\r\n', raw)
        self.assertNotIn(b'\\U+', raw)


if __name__ == '__main__':
    unittest.main()
