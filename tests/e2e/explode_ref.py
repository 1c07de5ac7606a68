"""What an exploded drawing must hold, told by a real DXF reader (ezdxf).

ezdxf reads the input and gives every primitive's points in its block
(its own coordinate system applied) and every INSERT's matrix; dxfref
projects the world points. The output is
read back by ezdxf too, so both sides are compared as (type, layer, points).
"""
import math

import dxfref

# obl-convert draws a circle or an arc through a point every 5 degrees.
STEP = 5.0


def arc_angles(start, end):
    sweep = math.fmod(end - start, 360.0)
    if sweep <= 0:
        sweep += 360.0
    n = max(1, math.ceil(sweep / STEP - 1e-9))
    return [start + sweep * i / n for i in range(n + 1)]


class Unsupported(Exception):
    """An entity ezdxf does not know, so it cannot tell where it goes."""


def _inherit(layer, context):
    return context if context is not None and layer == '0' else layer


def world_primitives(doc):
    """(type, layer, [world points]) of the model space, blocks expanded,
    in the order obl-convert writes them. ezdxf gives each entity's points
    in its block (its own OCS applied) and each INSERT's matrix."""
    from ezdxf.math import Matrix44
    found = []

    def add(t, layer, points, m, *rest):
        found.append((t, layer, [m.transform(p) for p in points], *rest))

    def text(e, layer, m):
        if e.dxftype() in ('ATTRIB', 'ATTDEF') and e.dxf.flags & 1:
            return
        add('TEXT', layer or '0', [e.ocs().to_wcs(e.dxf.insert)], m)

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
        elif t == 'CIRCLE':
            add('POLYLINE', layer, list(e.vertices([STEP * i for i in range(72)])), m)
        elif t == 'ARC':
            angles = arc_angles(e.dxf.start_angle, e.dxf.end_angle)
            add('POLYLINE', layer, list(e.vertices(angles)), m)
        elif t == 'LWPOLYLINE':
            add('POLYLINE', layer, list(e.vertices_in_wcs()), m)
        elif t == 'POLYLINE':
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
        elif t in ('MTEXT', 'HATCH', 'SHAPE', 'ELLIPSE', 'SPLINE'):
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
        else:
            points = []
        found.append((t, e.dxf.layer, points))
    return found


def projected(primitives, setup):
    return [(t, layer, [dxfref.transform(setup, tuple(p)) for p in points])
            for t, layer, points in primitives]

