"""What an exploded drawing must hold, told by a real DXF reader (ezdxf).

ezdxf reads the input, expands its block references itself and gives the
world coordinates of every primitive; dxfref projects them. The output is
read back by ezdxf too, so both sides are compared as (type, layer, points).
"""
import math

import dxfref

# obl-convert draws a circle or an arc through a point every 5 degrees.
STEP = 5.0
# Marks a closed curve whose points may start anywhere along it.
CYCLIC = 'cyclic'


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
    in the order obl-convert writes them."""
    found = []

    def text(e, layer):
        if e.dxftype() in ('ATTRIB', 'ATTDEF') and e.dxf.flags & 1:
            return
        found.append(('TEXT', layer or '0', [e.ocs().to_wcs(e.dxf.insert)]))

    def emit(e, context):
        t = e.dxftype()
        if not e.dxf.is_supported('layer'):
            raise Unsupported(t)
        layer = _inherit(e.dxf.layer, context)
        if t == 'INSERT':
            for cell in e.multi_insert():
                for v in cell.virtual_entities():
                    emit(v, layer)
            for a in e.attribs:
                text(a, _inherit(a.dxf.get("layer", "0"), context))
        elif t == 'DIMENSION':
            for v in e.virtual_entities():
                emit(v, layer)
        elif t in ('LINE', '3DLINE'):
            found.append(('LINE', layer, [e.dxf.start, e.dxf.end]))
        elif t == 'POINT':
            found.append(('POINT', layer, [e.dxf.location]))
        elif t == '3DFACE':
            found.append(('3DFACE', layer, [e.dxf.get(f'vtx{k}') for k in range(4)]))
        elif t in ('SOLID', 'TRACE'):
            v = e.wcs_vertices()
            if len(v) == 3:
                v.append(v[2])
            found.append(('3DFACE', layer, v))
        elif t == 'CIRCLE':
            # A circle has no first point: ezdxf may move its OCS when it
            # places a block, so the comparison turns it (see CYCLIC).
            found.append(('POLYLINE', layer, list(e.vertices([STEP * i for i in range(72)])),
                          CYCLIC))
        elif t == 'ARC':
            angles = arc_angles(e.dxf.start_angle, e.dxf.end_angle)
            found.append(('POLYLINE', layer, list(e.vertices(angles))))
        elif t == 'LWPOLYLINE':
            found.append(('POLYLINE', layer, list(e.vertices_in_wcs())))
        elif t == 'POLYLINE':
            if e.is_2d_polyline:
                z = e.dxf.elevation.z
                points = list(e.ocs().points_to_wcs(
                    v.dxf.location.replace(z=z) for v in e.vertices))
            else:
                points = [v.dxf.location for v in e.vertices
                          if not e.is_poly_face_mesh or v.dxf.flags & 64]
            found.append(('POLYLINE', layer, points))
        elif t in ('TEXT', 'ATTDEF'):
            text(e, layer)
        elif t in ('MTEXT', 'HATCH', 'SHAPE', 'ELLIPSE', 'SPLINE'):
            pass  # left out by obl-convert, and said so
        else:
            raise Unsupported(t)

    for e in doc.modelspace():
        if e.dxf.get('paperspace', 0) == 1:
            continue
        emit(e, None)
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
    return [(t, layer, [dxfref.transform(setup, tuple(p)) for p in points], *rest)
            for t, layer, points, *rest in primitives]


def turned_to(want, got):
    """want's points started at the one nearest got's first point."""
    if not got or not want:
        return want
    def distance(a):
        return sum((a[m] - got[0][m]) ** 2 for m in range(3))
    k = min(range(len(want)), key=lambda i: distance(want[i]))
    return want[k:] + want[:k]
