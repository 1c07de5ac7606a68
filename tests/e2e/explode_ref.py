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
# The faces between a curve and the curve moved by its thickness: their
# points are the fine curve's, then the moved curve's.
SIDES = ('SIDES', 'CLOSED SIDES')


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
    if kind in ('SPLINE', 'HELIX'):
        tool = entity.construction_tool()
        lo, hi = tool.knots()[tool.degree], tool.knots()[-tool.degree - 1]
        return list(tool.points([lo + (hi - lo) * i / n for i in range(n + 1)]))
    if kind == 'LWPOLYLINE':
        vertices = [(x, y, b) for x, y, _, _, b in entity.get_points('xyseb')]
        return _bulged(vertices, entity.closed, entity.dxf.elevation, entity.dxf.extrusion, n)
    vertices = [(v.dxf.location.x, v.dxf.location.y, v.dxf.bulge) for v in entity.vertices]
    return _bulged(vertices, entity.is_closed, entity.dxf.elevation.z, entity.dxf.extrusion, n)


def hatch_loops(entity, n=FINE):
    """Each boundary path of a HATCH or MPOLYGON as points on it in the
    world, its edges by ezdxf's own evaluators, one after the other in the
    way the path runs (a clockwise edge backwards)."""
    from ezdxf.math import BSpline, ConstructionArc
    z = entity.dxf.elevation.z
    ox, oy = 0.0, 0.0
    if entity.dxftype() == 'MPOLYGON':
        ox, oy, *_ = entity.dxf.get('offset_vector', (0, 0))
    ocs = ezdxf.math.OCS(entity.dxf.extrusion)
    loops = []
    for path in entity.paths:
        if hasattr(path, 'vertices'):
            vertices = [(x + ox, y + oy, b) for x, y, b in path.vertices]
            loops.append(_bulged(vertices, bool(path.is_closed), z, entity.dxf.extrusion, n))
            continue
        local = []
        for edge in path.edges:
            kind = type(edge).__name__
            if kind == 'LineEdge':
                points = [edge.start, edge.end]
            elif kind == 'ArcEdge':
                # ezdxf turns a clockwise edge's angles counter-clockwise.
                sweep = (edge.end_angle - edge.start_angle) % 360 or 360
                arc = ConstructionArc(edge.center, edge.radius, edge.start_angle, edge.end_angle)
                points = list(arc.vertices([edge.start_angle + sweep * i / n
                                            for i in range(n + 1)]))
                if not edge.ccw:
                    points.reverse()
            elif kind == 'EllipseEdge':
                a, b = edge.start_param, edge.end_param
                sweep = (b - a) % math.tau or math.tau
                points = list(edge.construction_tool().vertices([a + sweep * i / n
                                                                 for i in range(n + 1)]))
                if not edge.ccw:
                    points.reverse()
            else:
                if edge.control_points:
                    spline = BSpline(edge.control_points, order=edge.degree + 1,
                                     knots=edge.knot_values, weights=edge.weights or None)
                else:
                    spline = ezdxf.math.fit_points_to_cad_cv(edge.fit_points)
                knots = spline.knots()
                lo, hi = knots[spline.degree], knots[-spline.degree - 1]
                points = list(spline.points([lo + (hi - lo) * i / n for i in range(n + 1)]))
            local += [(p[0], p[1]) for p in points]
        loops.append([ocs.to_wcs((x + ox, y + oy, z)) for x, y in local])
    return loops


def is_closed_curve(entity):
    kind = entity.dxftype()
    if kind == 'CIRCLE':
        return True
    if kind == 'ELLIPSE':
        return (entity.dxf.end_param - entity.dxf.start_param) % math.tau < 1e-12
    if kind in ('SPLINE', 'HELIX'):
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


def _near(a, b, scale):
    return numpy.linalg.norm(numpy.array(a, dtype=float) - numpy.array(b, dtype=float)) < scale


def gather_sides(want, got):
    """got with each run of 3DFACEs that a SIDES of want stands for made one
    ('SIDES', layer, [their corners, four a face]): the faces that follow
    one another along the curve, each starting where the last one ended,
    up to the curve's end (or back to the first face, when closed)."""
    gathered, j = [], 0
    for t, _, points in want:
        if j >= len(got):
            break
        if t not in SIDES:
            gathered.append(got[j])
            j += 1
            continue
        base = points[:len(points) // 2]
        scale = 1e-6 * (1 + max(abs(c) for p in points for c in p))
        layer, corners = got[j][1], []
        while j < len(got) and got[j][0] == '3DFACE':
            face = got[j][2]
            if corners and not (_near(face[0], corners[-3], scale) and
                                _near(face[3], corners[-2], scale)):
                break
            corners += face
            j += 1
            end = corners[0] if t == 'CLOSED SIDES' else base[-1]
            if _near(face[1], end, scale):
                break
        gathered.append(('SIDES', layer, corners))
    return gathered + got[j:]


def sides_error(corners, want, closed, reach):
    """The largest distance of a face's bottom corners from the true curve
    and of its top corners from the moved one (inf past reach), and whether
    the faces run from the curve's start to its end (closed: round it)."""
    if not corners:
        return math.inf, False
    half = len(want) // 2
    bottom = [p for k in range(0, len(corners), 4) for p in corners[k:k + 2]]
    top = [p for k in range(0, len(corners), 4) for p in corners[k + 2:k + 4]]
    low, _ = curve_error(bottom, want[:half], closed, reach)
    high, _ = curve_error(top, want[half:], closed, reach)
    scale = 1e-6 * (1 + numpy.abs(numpy.array(want, dtype=float)).max())
    if closed:
        ends = _near(corners[-3], corners[0], scale)
    else:
        d = want[:half]
        ends = ((_near(corners[0], d[0], scale) and _near(corners[-3], d[-1], scale)) or
                (_near(corners[0], d[-1], scale) and _near(corners[-3], d[0], scale)))
    return max(low, high), ends


def thickness_vector(e):
    """Where the entity's thickness moves it, in its block: thickness along
    its unit extrusion; None without one."""
    if not e.dxf.is_supported('thickness') or not e.dxf.get('thickness', 0):
        return None
    return ezdxf.math.Vec3(e.dxf.get('extrusion', (0, 0, 1))).normalize(e.dxf.thickness)


def side_faces(outline, closed, d):
    """The faces (a, b, b + d, a + d) of each segment of length."""
    pairs = list(zip(outline, outline[1:]))
    if closed and len(outline) > 2:
        pairs.append((outline[-1], outline[0]))
    return [[a, b, b + d, a + d] for a, b in pairs if not ezdxf.math.Vec3(a).isclose(b,
                                                                                     abs_tol=0)]


def mesh_faces(e):
    """A MESH's faces by ezdxf's own reading: a face of up to 4 vertices
    as one, a larger one as a fan from its first vertex."""
    vertices = [ezdxf.math.Vec3(v) for v in e.vertices]
    faces = []
    for face in e.faces:
        p = [vertices[i] for i in face]
        if len(p) <= 4:
            faces.append(p + [p[-1]] * (4 - len(p)))
        else:
            faces += [[p[0], p[k], p[k + 1], p[k + 1]] for k in range(1, len(p) - 1)]
    return faces


def mline_elements(e):
    """Each element of an MLINE by ezdxf's reading of its vertices: the
    vertex moved along its miter by the element's first parameter."""
    elements = []
    for k in range(e.dxf.style_element_count):
        elements.append([v.location + v.miter_direction.normalize() *
                         (v.line_params[k][0] if v.line_params[k] else 0)
                         for v in e.vertices])
    return elements


def image_frame(e):
    """The frame of an IMAGE or WIPEOUT by ezdxf's own construction, its
    clip boundary when clipping is on, else the whole picture's; the
    closing point not repeated."""
    if not e.dxf.get('clipping', 0):
        e = e.copy()
        e.reset_boundary_path()
    path = e.boundary_path_wcs()
    return path[:-1] if len(path) > 1 and path[0].isclose(path[-1]) else path


class Unsupported(Exception):
    """An entity ezdxf does not know, so it cannot tell where it goes."""


def _inherit(layer, context):
    return context if context is not None and layer == '0' else layer


def world_primitives(doc, n=FINE):
    """(type, layer, [world points]) of the model space, blocks expanded,
    in the order obl-convert writes them, a curve told by n points; a TEXT
    (one for each line of an MTEXT) has a fourth member, a dict of its text,
    height and the world points one unit along its direction ('along') and
    its up vector ('above'). ezdxf gives each entity's points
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

    def thick(e, t, layer, points, closed, d, m):
        """An outline at both ends and the faces between: exact faces for a
        straight one, SIDES for a curve."""
        points = [ezdxf.math.Vec3(p) for p in points]
        top = [p + d for p in points]
        add(t, layer, points, m)
        add(t, layer, top, m)
        if t in CURVES:
            add(SIDES[closed], layer, points + top, m)
        else:
            for face in side_faces(points, closed, d):
                add('3DFACE', layer, face, m)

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

    def multileader(e, layer, m):
        # ezdxf's own explosion: its MTEXT, and each leader line as LINEs
        # end to end (joined here into the polyline they make) or a SPLINE;
        # the arrowheads' INSERTs are not drawn.
        chain = []

        def flush():
            if chain:
                add('POLYLINE', layer, list(chain), m)
                chain.clear()
        for v in e.virtual_entities():
            t = v.dxftype()
            if t == 'LINE' and chain and v.dxf.start.isclose(chain[-1], abs_tol=1e-12):
                chain.append(v.dxf.end)
                continue
            flush()
            if t == 'LINE':
                chain.extend([v.dxf.start, v.dxf.end])
            elif t == 'SPLINE':
                add('CURVE', layer, true_points(v, n), m)
            elif t == 'MTEXT':
                mtext(v, layer, m)
            elif t != 'INSERT':
                raise Unsupported(t)
        flush()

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
        elif t == 'LINE' and thickness_vector(e):
            d = thickness_vector(e)
            a, b = e.dxf.start, e.dxf.end
            if a.isclose(b, abs_tol=0):
                add('LINE', layer, [a, a + d], m)
            else:
                add('3DFACE', layer, [a, b, b + d, a + d], m)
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
            d = thickness_vector(e)
            add('3DFACE', layer, v, m)
            if d:
                add('3DFACE', layer, [p + d for p in v], m)
                for face in side_faces(v, True, d):
                    add('3DFACE', layer, face, m)
        elif t == 'MESH':
            for face in mesh_faces(e):
                add('3DFACE', layer, face, m)
        elif t in ('CIRCLE', 'ARC') and thickness_vector(e):
            thick(e, CURVES[t == 'CIRCLE'], layer, true_points(e, n), t == 'CIRCLE',
                  thickness_vector(e), m)
        elif t in ('CIRCLE', 'ARC', 'ELLIPSE', 'SPLINE', 'HELIX'):
            add(CURVES[is_closed_curve(e)], layer, true_points(e, n), m)
        elif t == 'LWPOLYLINE':
            curve = any(b for *_, b in e.get_points('xyb'))
            points = true_points(e, n) if curve else list(e.vertices_in_wcs())
            kind = CURVES[bool(e.closed)] if curve else 'POLYLINE'
            if thickness_vector(e):
                thick(e, kind, layer, points, bool(e.closed), thickness_vector(e), m)
            else:
                add(kind, layer, points, m)
        elif t == 'POLYLINE':
            d = thickness_vector(e) if e.is_2d_polyline else None
            if e.is_2d_polyline and any(v.dxf.bulge for v in e.vertices):
                if d:
                    thick(e, CURVES[bool(e.is_closed)], layer, true_points(e, n), e.is_closed,
                          d, m)
                else:
                    add(CURVES[bool(e.is_closed)], layer, true_points(e, n), m)
                return
            if e.is_2d_polyline:
                z = e.dxf.elevation.z
                points = list(e.ocs().points_to_wcs(
                    v.dxf.location.replace(z=z) for v in e.vertices))
                if d:
                    thick(e, 'POLYLINE', layer, points, e.is_closed, d, m)
                    return
            else:
                points = [v.dxf.location for v in e.vertices
                          if not e.is_poly_face_mesh or v.dxf.flags & 64]
            add('POLYLINE', layer, points, m)
        elif t in ('TEXT', 'ATTDEF'):
            text(e, layer, m)
        elif t == 'MTEXT':
            mtext(e, layer, m)
        elif t in ('HATCH', 'MPOLYGON'):
            for loop in hatch_loops(e, n):
                add('CLOSED CURVE', layer, loop, m)
        elif t in ('MULTILEADER', 'MLEADER'):
            multileader(e, layer, m)
        elif t == 'MLINE':
            for points in mline_elements(e):
                add('POLYLINE', layer, points, m)
        elif t in ('IMAGE', 'WIPEOUT'):
            add('POLYLINE', layer, image_frame(e), m)
        elif t == 'SHAPE':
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

