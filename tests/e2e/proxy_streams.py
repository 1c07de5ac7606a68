"""Proxy graphics streams made byte by byte with struct, and the DXF text
of the entities that carry them."""
import struct

EXTENTS, CIRCLE, CIRCLE_3P, ARC, ARC_3P, POLYLINE, POLYGON, MESH, SHELL = range(1, 10)
TEXT, TEXT2, XLINE, RAY, COLOUR = 10, 11, 12, 13, 14
LAYER, LINETYPE, FILL, TRUE_COLOUR, THICKNESS = 16, 18, 20, 22, 25
PUSH_CLIP, POP_CLIP, PUSH_MATRIX, POP_MATRIX = 27, 28, 29, 31
POLYLINE_NORMALS, LWPOLYLINE, UNICODE_TEXT, UNICODE_TEXT2 = 32, 33, 36, 38


def primitive(kind, data=b''):
    return struct.pack('<2L', 8 + len(data), kind) + data


def stream(*primitives):
    body = b''.join(primitives)
    return struct.pack('<2L', 8 + len(body), len(primitives)) + body


def vertex(*p):
    return struct.pack('<3d', *p)


def vertices(points):
    return struct.pack('<L', len(points)) + b''.join(vertex(*p) for p in points)


def long(value):
    return struct.pack('<L', value)


def padded(raw, unit=1):
    """A string ended by a zero (two for UTF-16) and padded to 4 bytes."""
    raw += b'\0' * unit
    return raw + b'\0' * (-len(raw) % 4)


def circle(centre, radius, normal=(0, 0, 1)):
    return primitive(CIRCLE, vertex(*centre) + struct.pack('<d', radius) + vertex(*normal))


def arc(centre, radius, normal, start, sweep, closure=0):
    return primitive(ARC, vertex(*centre) + struct.pack('<d', radius) + vertex(*normal) +
                     vertex(*start) + struct.pack('<dL', sweep, closure))


def arc_3p(a, b, c):
    return primitive(ARC_3P, vertex(*a) + vertex(*b) + vertex(*c) + long(0))


def text(at, direction, height, width, oblique, string, normal=(0, 0, 1)):
    return primitive(TEXT, vertex(*at) + vertex(*normal) + vertex(*direction) +
                     struct.pack('<3d', height, width, oblique) + padded(string.encode('ascii')))


def unicode_text(at, direction, height, string, normal=(0, 0, 1)):
    return primitive(UNICODE_TEXT, vertex(*at) + vertex(*normal) + vertex(*direction) +
                     struct.pack('<3d', height, 1, 0) + padded(string.encode('utf-16-le'), 2))


def text2(at, direction, height, string, font, normal=(0, 0, 1)):
    return primitive(TEXT2, vertex(*at) + vertex(*normal) + vertex(*direction) +
                     padded(string.encode('ascii')) + struct.pack('<2l', len(string), 0) +
                     struct.pack('<4d', height, 1, 0, 0) + struct.pack('<5L', 0, 0, 0, 0, 0) +
                     padded(font.encode('ascii')) + padded(b''))


def matrix(rows):
    """A 4x4 given row by row, the translation in the last column."""
    return primitive(PUSH_MATRIX, struct.pack('<16d', *[v for row in rows for v in row]))


def mesh(rows, columns, points):
    return primitive(MESH, struct.pack('<2L', rows, columns) +
                     b''.join(vertex(*p) for p in points) + long(0) + long(0))


def shell(points, faces, edge_visibility=None):
    """faces: lists of vertex indices; edge_visibility: one flag per edge
    of every face in order, or None for no traits."""
    face_list = []
    for face in faces:
        face_list += [len(face)] + list(face)
    data = (long(len(points)) + b''.join(vertex(*p) for p in points) + long(len(face_list)) +
            b''.join(struct.pack('<l', v) for v in face_list))
    if edge_visibility is not None:
        data += long(0x40) + b''.join(long(v) for v in edge_visibility) + long(0)
    return primitive(SHELL, data)


class Bits:
    """A DWG bit stream, most significant bit of each byte first."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - k)) & 1 for k in range(count)]

    def raw(self, data):
        for byte in data:
            self.put(byte, 8)

    def bit_short(self, value):
        self.put(0, 2)
        self.raw(struct.pack('<h', value))

    def bit_long(self, value):
        self.put(0, 2)
        self.raw(struct.pack('<l', value))

    def bit_double(self, value):
        self.put(0, 2)
        self.raw(struct.pack('<d', value))

    def default_double(self, value, default):
        if value == default:
            self.put(0, 2)
        else:
            self.put(3, 2)
            self.raw(struct.pack('<d', value))

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        data = bytes(sum(b << (7 - k) for k, b in enumerate(bits[i:i + 8]))
                     for i in range(0, len(bits), 8))
        return data + b'\0' * (-len(data) % 4)


def lwpolyline(points, bulges=None, elevation=None, closed=False):
    """An embedded LWPOLYLINE record of an R2000 drawing."""
    b = Bits()
    flags = (16 if bulges else 0) | (8 if elevation is not None else 0) | (512 if closed else 0)
    b.bit_short(flags)
    if elevation is not None:
        b.bit_double(elevation)
    b.bit_long(len(points))
    if bulges:
        b.bit_long(len(bulges))
    b.raw(struct.pack('<2d', *points[0]))
    for (x0, y0), (x, y) in zip(points, points[1:]):
        b.default_double(x, x0)
        b.default_double(y, y0)
    for bulge in bulges or []:
        b.bit_double(bulge)
    return primitive(LWPOLYLINE, b.bytes())


def hex_groups(data, count_code=92):
    """The groups that carry a stream: its size, then 127 bytes a 310."""
    groups = [(count_code, str(len(data)))]
    groups += [(310, data[i:i + 127].hex().upper()) for i in range(0, len(data), 127)]
    return groups


def proxy_entity(data, layer='0', handle='A0', count_code=92):
    """An ACAD_PROXY_ENTITY with the stream, and entity data of its own
    (whose 310 groups are no graphics)."""
    return ([(0, 'ACAD_PROXY_ENTITY'), (5, handle), (100, 'AcDbEntity'), (8, layer),
             (100, 'AcDbProxyEntity'), (90, '498'), (91, '500')] + hex_groups(data, count_code) +
            [(93, '64'), (310, 'FFFFFFFFFFFFFFFF'), (94, '0'), (95, '0'), (70, '0')])


def custom_entity(kind, data, layer='0', handle='B0', count_code=92):
    """An entity of a type no reader knows, its stream in AcDbEntity."""
    return ([(0, kind), (5, handle), (100, 'AcDbEntity'), (8, layer)] +
            hex_groups(data, count_code) + [(100, 'AcDb' + kind.title()), (90, '7')])


def drawing(entities, blocks=(), version='AC1015'):
    """The DXF text of a drawing with a few layers, linetypes and styles."""
    g = [(0, 'SECTION'), (2, 'HEADER'), (9, '$ACADVER'), (1, version),
         (9, '$DWGCODEPAGE'), (3, 'ANSI_1252'), (0, 'ENDSEC'),
         (0, 'SECTION'), (2, 'TABLES'), (0, 'TABLE'), (2, 'LTYPE'), (70, '4')]
    for name in ('ByBlock', 'ByLayer', 'Continuous', 'DASHED'):
        g += [(0, 'LTYPE'), (2, name), (70, '0'), (3, ''), (72, '65'), (73, '0'), (40, '0.0')]
    g += [(0, 'ENDTAB'), (0, 'TABLE'), (2, 'LAYER'), (70, '3')]
    for name, colour in (('0', 7), ('WALLS', 1), ('DOORS', 4)):
        g += [(0, 'LAYER'), (2, name), (70, '0'), (62, str(colour)), (6, 'Continuous')]
    g += [(0, 'ENDTAB'), (0, 'TABLE'), (2, 'STYLE'), (70, '2')]
    for name, font in (('Standard', 'txt'), ('ROMANS', 'romans.shx')):
        g += [(0, 'STYLE'), (2, name), (70, '0'), (40, '0.0'), (41, '1.0'), (50, '0.0'),
              (71, '0'), (42, '2.5'), (3, font), (4, '')]
    g += [(0, 'ENDTAB'), (0, 'ENDSEC'), (0, 'SECTION'), (2, 'BLOCKS')]
    for name, content in blocks:
        g += [(0, 'BLOCK'), (8, '0'), (2, name), (70, '0'), (10, '0'), (20, '0'), (30, '0'),
              (3, name)] + content + [(0, 'ENDBLK'), (8, '0')]
    g += [(0, 'ENDSEC'), (0, 'SECTION'), (2, 'ENTITIES')]
    for e in entities:
        g += e
    g += [(0, 'ENDSEC'), (0, 'EOF')]
    return ''.join(f'{code:3d}\r\n{value}\r\n' for code, value in g).encode('cp1252')
