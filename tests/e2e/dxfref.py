"""An independent, plain-Python model of obl's conversion, for cross-checks.

It reads a DXF as code/value pairs and projects points in binary64, so it
agrees with obl's extended-precision output to about 1e-9 relative, not to
the last printed digit: the tests compare within a tolerance.
"""
import math

EYE_ROWS = {'1': (267950.0, 1035280.0), '2': (577350.0, 1154700.0),
            '3': (1000000.0, 1414210.0), '4': (1732050.0, 2000000.0),
            '5': (3732050.0, 3863700.0)}
OCTANT_NEGATES = {'1': (0, 0, 0), '2': (1, 0, 0), '3': (1, 1, 0), '4': (0, 1, 0),
                  '5': (0, 0, 1), '6': (1, 0, 1), '7': (1, 1, 1), '8': (0, 1, 1)}
AXES = {'1': (0, 1, 2), '2': (0, 2, 1), '3': (1, 2, 0)}


def split_lines(data):
    """Lines ended by CR LF, CR or LF; a Ctrl-Z ends the text."""
    data = data.split(b'\x1a', 1)[0]
    lines, i, start = [], 0, 0
    while i < len(data):
        c = data[i]
        if c in (10, 13):
            lines.append(data[start:i])
            if c == 13 and i + 1 < len(data) and data[i + 1] == 10:
                i += 1
            start = i + 1
        i += 1
    if start < len(data):
        lines.append(data[start:])
    return lines


def make_setup(plane='1', angles='3', octant='1', reduction=None, arcs=False,
               parallel=False):
    t, s = EYE_ROWS[angles]
    eye = {'1': [t, 1e6, s], '2': [t, s, 1e6], '3': [s, t, 1e6]}[plane]
    eye = [-v if neg else v for v, neg in zip(eye, OCTANT_NEGATES[octant])]
    p1, p2, p3 = AXES[plane]
    depth_flip = 1 if eye[p3] > 0 else -1
    x_flip = -depth_flip if plane == '2' else depth_flip
    if reduction is not None:
        eye[p3] /= reduction
    normal = [0.0, 0.0, 0.0]
    normal[p3] = 1.0
    setup = {'eye': eye, 'normal': normal, 'axes': (p1, p2, p3),
             'x_flip': x_flip, 'depth_flip': depth_flip, 'rotation': 0.0,
             'parallel': parallel}
    q = project(setup, (0.0, 0.0, 1.0))
    dx, dy = q[p1], q[p2]
    angle = math.atan2(dy, dx) % (2 * math.pi) if (dx, dy) != (0, 0) else 0.0
    setup['rotation'] = angle - math.pi / 2
    if arcs:
        setup.update(rotation=0.0, x_flip=1, depth_flip=1)
    return setup


def project(setup, p):
    eye, n = setup['eye'], setup['normal']
    # Parallel: the sight line is the one from the origin to the eye point.
    d = list(eye) if setup.get('parallel') else [e - c for e, c in zip(eye, p)]
    length = math.sqrt(sum(c * c for c in d))
    u = [c / length for c in d]
    den = sum(a * b for a, b in zip(n, u))
    num = sum(a * b for a, b in zip(n, p))
    t = num / den
    return [c - t * uc for c, uc in zip(p, u)]


def transform(setup, p):
    p1, p2, p3 = setup['axes']
    q = project(setup, p)
    x, y = q[p1], q[p2]
    r = setup['rotation']
    if r != 0:
        x, y = x * math.cos(r) + y * math.sin(r), -x * math.sin(r) + y * math.cos(r)
    return setup['x_flip'] * x, y, setup['depth_flip'] * p[p3]


def entity_pairs(lines):
    """(index, code, value) for each group of every ENTITIES section, in
    order; None if the drawing has none. After a section's ENDSEC the next
    opens as the first does, its four lines all after that ENDSEC."""
    def code(k):
        try:
            return int(lines[k].strip(b' \t'))
        except ValueError:
            return None

    def opens(k):
        return (code(k - 3) == 0 and lines[k - 2].strip(b' \t') == b'SECTION'
                and code(k - 1) == 2 and lines[k].strip(b' \t') == b'ENTITIES')
    pairs = None
    outside = 0  # where the lines outside the entities begin
    while True:
        start = next((k + 1 for k in range(outside + 3, len(lines)) if opens(k)), None)
        if start is None:
            return pairs
        pairs = pairs or []
        i = start
        while i + 1 < len(lines):
            code_i = int(lines[i].strip(b' \t'))
            value = lines[i + 1]
            pairs.append((i, code_i, value))
            i += 2
            if code_i == 0 and value.strip(b' \t') == b'ENDSEC':
                break
        outside = i


def first_bad_point(lines):
    """1-based line of the first point without its 2k and 3k groups, or None."""
    pairs = entity_pairs(lines) or []
    for j, (i, code, _) in enumerate(pairs):
        if 10 <= code <= 16:
            k = code - 10
            rest = [c for _, c, _ in pairs[j + 1:j + 3]]
            if rest != [20 + k, 30 + k]:
                return i + 1
    return None


def points(lines):
    """(line index of the X value, (x, y, z)) of every entity point, in
    every ENTITIES section."""
    pairs = entity_pairs(lines) or []
    found = []
    j = 0
    while j < len(pairs):
        i, code, value = pairs[j]
        if 10 <= code <= 16:
            found.append((i + 1, tuple(float(pairs[j + m][2]) for m in range(3))))
            j += 3
        else:
            j += 1
    return found
