"""What an exploded drawing must hold, told by a real DXF reader (ezdxf).

ezdxf reads the input and gives every primitive's points in its block
(its own coordinate system applied) and every INSERT's matrix; dxfref
projects the world points. The output is
read back by ezdxf too, so both sides are compared as (type, layer, points).
"""
import math

import ezdxf.math
import numpy

import dxfref

# A curve is told by this many points on it, by ezdxf's own evaluation:
# a chord of the fine polyline strays from a circle by 7.6e-5 of its radius.
FINE = 256
CURVES = ('CURVE', 'CLOSED CURVE')


def _bulged(vertices, closed, z, extrusion, n):
    """A polyline's points in the world, its arcs from ezdxf's bulge
    construction: vertices are (x, y, bulge) in its OCS."""
    if closed:
        vertices = vertices + vertices[:1]
    local = []
    for (x1, y1, bulge), (x2, y2, _) in zip(vertices, vertices[1:]):
        if bulge == 0:
            local += [(x1, y1), (x2, y2)]
            continue
        centre, start, end, radius = ezdxf.math.bulge_to_arc((x1, y1), (x2, y2), bulge)
        sweep = (end - start) % math.tau
        # As fine as a whole circle's n points: a short arc needs few.
        steps = max(4, math.ceil(n * sweep / math.tau))
        arc = [(centre.x + radius * math.cos(start + sweep * i / steps),
                centre.y + radius * math.sin(start + sweep * i / steps)) for i in range(steps + 1)]
        local += arc if bulge > 0 else arc[::-1]
    ocs = ezdxf.math.OCS(extrusion)
    return [ocs.to_wcs((x, y, z)) for x, y in local]


def true_points(entity, n=FINE):
    """Points on the entity's true curve by ezdxf's evaluators, in its
    block's coordinates (a whole curve not closed again)."""
    kind = entity.dxftype()
    if kind in ('CIRCLE', 'ARC'):
        start = entity.dxf.start_angle if kind == 'ARC' else 0
        sweep = (entity.dxf.end_angle - start) % 360 or 360 if kind == 'ARC' else 360
        count = n + 1 if kind == 'ARC' else n
        return list(entity.vertices([start + sweep * i / n for i in range(count)]))
    if kind == 'ELLIPSE':
        a, b = entity.dxf.start_param, entity.dxf.end_param
        sweep = (b - a) % math.tau or math.tau
        return list(entity.construction_tool().vertices([a + sweep * i / n
                                                         for i in range(n + 1)]))
    if kind == 'SPLINE':
        tool = entity.construction_tool()
        lo, hi = tool.knots()[tool.degree], tool.knots()[-tool.degree - 1]
        return list(tool.points([lo + (hi - lo) * i / n for i in range(n + 1)]))
    if kind == 'LWPOLYLINE':
        vertices = [(x, y, b) for x, y, _, _, b in entity.get_points('xyseb')]
        return _bulged(vertices, entity.closed, entity.dxf.elevation, entity.dxf.extrusion, n)
    vertices = [(v.dxf.location.x, v.dxf.location.y, v.dxf.bulge) for v in entity.vertices]
    return _bulged(vertices, entity.is_closed, entity.dxf.elevation.z, entity.dxf.extrusion, n)


def is_closed_curve(entity):
    kind = entity.dxftype()
    if kind == 'CIRCLE':
        return True
    if kind == 'ELLIPSE':
        return (entity.dxf.end_param - entity.dxf.start_param) % math.tau < 1e-12
    if kind == 'SPLINE':
        return entity.closed
    return False


def curve_error(got, want, closed, reach):
    """The largest distance of a written point from the fine polyline of
    the true curve (both projected), inf when one is further than reach,
    and whether an open curve's written ends are its true ends (in either
    order)."""
    p = numpy.array(got, dtype=float)
    d = numpy.array(want, dtype=float)
    if closed:
        d = numpy.vstack([d, d[:1]])
    a, b = d[:-1], d[1:]
    # A point within reach of a chord lies in its box grown by reach: only
    # those chords are measured, a few written points at a time, found
    # among the chords sorted by their boxes' left sides.
    order = numpy.argsort(numpy.minimum(a[:, 0], b[:, 0]))
    a, b = a[order], b[order]
    low, high = numpy.minimum(a, b), numpy.maximum(a, b)
    widest = (high[:, 0] - low[:, 0]).max()
    error = 0.0
    for k in range(0, len(p), 32):
        q = p[k:k + 32]
        q_low, q_high = q.min(axis=0) - reach, q.max(axis=0) + reach
        first = numpy.searchsorted(low[:, 0], q_low[0] - widest, 'left')
        last = numpy.searchsorted(low[:, 0], q_high[0], 'right')
        near = numpy.all((low[first:last] <= q_high) & (high[first:last] >= q_low), axis=1)
        if not near.any():
            return math.inf, False
        na, nab = a[first:last][near], (b - a)[first:last][near]
        length = numpy.maximum((nab * nab).sum(axis=1), 1e-300)
        s = numpy.clip(((q[:, None, :] - na[None]) * nab[None]).sum(axis=2) / length, 0, 1)
        gap = q[:, None, :] - (na[None] + s[..., None] * nab[None])
        error = max(error, numpy.sqrt((gap ** 2).sum(axis=2)).min(axis=1).max())
    ends = True
    if not closed:
        scale = 1e-6 * (1 + numpy.abs(d).max())
        first, last = p[0], p[-1]
        ends = ((numpy.linalg.norm(first - d[0]) < scale and
                 numpy.linalg.norm(last - d[-1]) < scale) or
                (numpy.linalg.norm(first - d[-1]) < scale and
                 numpy.linalg.norm(last - d[0]) < scale))
    return error, ends


class Unsupported(Exception):
    """An entity ezdxf does not know, so it cannot tell where it goes."""


def _inherit(layer, context):
    return context if context is not None and layer == '0' else layer


def world_primitives(doc):
    """(type, layer, [world points]) of the model space, blocks expanded,
    in the order obl-convert writes them; a TEXT (one for each line of an
    MTEXT) has a fourth member, a dict of its text, height and the world
    points one unit along its direction ('along') and its up vector
    ('above'). ezdxf gives each entity's points
    in its block (its own OCS applied) and each INSERT's matrix."""
    from ezdxf.math import Matrix44, Vec3
    found = []

    def add(t, layer, points, m, *rest):
        found.append((t, layer, [m.transform(p) for p in points], *rest))

    def placed_text(string, at, direction, up, height, layer, m, halign=0, align=None):
        """A TEXT at the block point at, running along direction with up
        (unit vectors of the block): in the world, the points one unit
        along each from the insertion point, and the height up's scale."""
        world = m.transform(at)
        along, above = m.transform_direction(direction), m.transform_direction(up)
        found.append(('TEXT', layer or '0', [world], {
            'text': string, 'along': world + along.normalize(),
            'above': world + above.normalize(), 'height': height * above.magnitude,
            'halign': halign, 'align': None if align is None else m.transform(align)}))

    def text(e, layer, m):
        if e.dxftype() in ('ATTRIB', 'ATTDEF') and e.dxf.flags & 1:
            return
        ocs, rotation = e.ocs(), e.dxf.get('rotation', 0)
        string = e.dxf.tag if e.dxftype() == 'ATTDEF' else e.dxf.text
        halign, valign = e.dxf.get('halign', 0), e.dxf.get('valign', 0)
        align = ocs.to_wcs(e.dxf.align_point) if halign or valign else None
        placed_text(string, ocs.to_wcs(e.dxf.insert), ocs.to_wcs(Vec3.from_deg_angle(rotation)),
                    ocs.to_wcs(Vec3.from_deg_angle(rotation + 90)), e.dxf.height, layer, m,
                    halign, align)

    def mtext(e, layer, m):
        # A line's baseline lies this far along the text's up vector from
        # the insertion point: the pitch is 5/3 of the height times the
        # spacing factor; top rows hang the first line's top (a height above
        # its baseline) there, bottom rows stand the last baseline on it,
        # middle rows centre the block between the two.
        lines = e.plain_text(split=True, fast=False)
        normal = Vec3(e.dxf.extrusion).normalize()
        direction = Vec3(e.get_text_direction())
        direction = (direction - normal * direction.dot(normal)).normalize()
        up = normal.cross(direction)
        h, n = e.dxf.char_height, len(lines)
        pitch = h * e.dxf.get('line_spacing_factor', 1) * 5 / 3
        row, column = divmod(e.dxf.get('attachment_point', 1) - 1, 3)
        for k, line in enumerate(lines):
            y = [-(h + k * pitch), (h + (n - 1) * pitch) / 2 - h - k * pitch,
                 (n - 1 - k) * pitch][row]
            at = Vec3(e.dxf.insert) + up * y
            if line:
                placed_text(line, at, direction, up, h, layer, m, column,
                            at if column else None)

    def block(name, layer, m):
        for v in doc.blocks[name]:
            if v.dxftype() != 'ATTDEF':
                emit(v, layer, m)

    def emit(e, context, m):
        t = e.dxftype()
        if not e.dxf.is_supported('layer'):
            raise Unsupported(t)
        layer = _inherit(e.dxf.layer, context)
        if t == 'INSERT':
            for cell in e.multi_insert():
                block(cell.dxf.name, layer, cell.matrix44() * m)
            for a in e.attribs:
                text(a, _inherit(a.dxf.get('layer', '0'), context), m)
        elif t == 'DIMENSION':
            moved = Matrix44()
            if e.dxf.hasattr('insert'):
                moved = Matrix44.translate(*e.ocs().to_wcs(e.dxf.insert))
            block(e.dxf.geometry, layer, moved * m)
        elif t in ('LINE', '3DLINE'):
            add('LINE', layer, [e.dxf.start, e.dxf.end], m)
        elif t == 'POINT':
            add('POINT', layer, [e.dxf.location], m)
        elif t == '3DFACE':
            add('3DFACE', layer, [e.dxf.get(f'vtx{k}') for k in range(4)], m)
        elif t in ('SOLID', 'TRACE'):
            v = e.wcs_vertices()
            if len(v) == 3:
                v.append(v[2])
            add('3DFACE', layer, v, m)
        elif t in ('CIRCLE', 'ARC', 'ELLIPSE') or t == 'SPLINE' and e.control_point_count():
            add(CURVES[is_closed_curve(e)], layer, true_points(e), m)
        elif t == 'LWPOLYLINE':
            if any(b for *_, b in e.get_points('xyb')):
                add(CURVES[bool(e.closed)], layer, true_points(e), m)
            else:
                add('POLYLINE', layer, list(e.vertices_in_wcs()), m)
        elif t == 'POLYLINE':
            if e.is_2d_polyline and any(v.dxf.bulge for v in e.vertices):
                add(CURVES[bool(e.is_closed)], layer, true_points(e), m)
                return
            if e.is_2d_polyline:
                z = e.dxf.elevation.z
                points = list(e.ocs().points_to_wcs(
                    v.dxf.location.replace(z=z) for v in e.vertices))
            else:
                points = [v.dxf.location for v in e.vertices
                          if not e.is_poly_face_mesh or v.dxf.flags & 64]
            add('POLYLINE', layer, points, m)
        elif t in ('TEXT', 'ATTDEF'):
            text(e, layer, m)
        elif t == 'MTEXT':
            mtext(e, layer, m)
        elif t in ('HATCH', 'SHAPE', 'SPLINE'):
            pass  # left out by obl-convert, and said so
        else:
            raise Unsupported(t)

    for e in doc.modelspace():
        if e.dxf.get('paperspace', 0) == 1:
            continue
        emit(e, None, Matrix44())
    return found


def output_primitives(doc):
    """(type, layer, [points as written]) of an exploded drawing."""
    found = []
    for e in doc.modelspace():
        t = e.dxftype()
        if t == 'LINE':
            points = [e.dxf.start, e.dxf.end]
        elif t == 'POINT':
            points = [e.dxf.location]
        elif t == '3DFACE':
            points = [e.dxf.get(f'vtx{k}') for k in range(4)]
        elif t == 'POLYLINE':
            points = [v.dxf.location for v in e.vertices
                      if not e.is_poly_face_mesh or v.dxf.flags & 64]
        elif t == 'TEXT':
            points = [e.dxf.insert]
        elif t in ('CIRCLE', 'ARC'):
            # The written curve told by points on it, start to end.
            start = e.dxf.start_angle if t == 'ARC' else 0
            sweep = (e.dxf.end_angle - start) % 360 or 360 if t == 'ARC' else 360
            points = list(e.vertices([start + sweep * i / 64 for i in range(65)]))
        else:
            points = []
        found.append((t, e.dxf.layer, points))
    return found


def projected(primitives, setup):
    return [(t, layer, [dxfref.transform(setup, tuple(p)) for p in points])
            for t, layer, points, *_ in primitives]

