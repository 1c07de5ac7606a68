"""obl-convert as scripts use it: options, exit statuses, messages, and
what happens to OUTPUT on success and failure."""
import os
import pathlib
import pty
import select
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))
CONVERT = str(BUILD / 'obl-convert')
CUBE = SOURCE / 'examples' / 'cube.dxf'

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
POINT = b' 10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n'
CONVERTED = b' 10\r\n     -0.707107\r\n 20\r\n     -0.707107\r\n 30\r\n      0.000000\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'
NO_EOF = b': the drawing ends without its EOF group: it may be cut short\n'


def run(*args, stdin=None):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, input=stdin,
                          timeout=60)


class ConvertCommand(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return path

    def test_converts_file_to_file_and_stream_to_stream(self):
        src = self.write('in.dxf', HEAD + POINT + TAIL)
        dst = self.dir / 'out.dxf'
        result = run(src, dst)
        self.assertEqual((result.returncode, result.stderr), (0, b''))
        self.assertEqual(dst.read_bytes(), HEAD + CONVERTED + TAIL)
        self.assertEqual(sorted(os.listdir(self.dir)), ['in.dxf', 'out.dxf'])
        piped = run('-', '-', stdin=HEAD + POINT + TAIL)
        self.assertEqual((piped.returncode, piped.stdout), (0, HEAD + CONVERTED + TAIL))

    def test_options_change_the_projection(self):
        src = self.write('in.dxf', HEAD + b' 10\r\n1\r\n 20\r\n2\r\n 30\r\n3\r\n' + TAIL)
        outputs = set()
        option_sets = ([], ['--plane', 'xz'], ['--plane', 'yz', '--angles', '1'],
                       ['--octant', '6'], ['--reduction', '0.5'], ['--arcs'],
                       ['--reduction', '2', '--plane=xz', '--octant=3'])
        for options in option_sets:
            result = run(*options, src, '-')
            self.assertEqual(result.returncode, 0, (options, result.stderr))
            outputs.add(result.stdout)
        self.assertEqual(len(outputs), len(option_sets))

    def test_bad_usage_exits_64(self):
        src = self.write('in.dxf', HEAD + TAIL)
        for args in ([], [src], [src, 'a', 'b'], ['--plane', 'xw', src, '-'],
                     ['--angles', '6', src, '-'], ['--octant', '0', src, '-'],
                     ['--reduction', '0', src, '-'], ['--reduction', '100001', src, '-'],
                     ['--reduction', '1e2', src, '-'], ['--reduction', '0,5', src, '-'],
                     ['--bogus', src, '-'], ['-x', src, '-'], [src, ''], ['', '-']):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertTrue(result.stderr.startswith(b'obl-convert: '))
                self.assertIn(b"Try 'obl-convert --help'", result.stderr)
                self.assertEqual(result.stdout, b'')
        for bound in ('0.00001', '100000', '.5', '+3.'):
            self.assertEqual(run('--reduction', bound, src, '-').returncode, 0, bound)

    def test_names_in_messages_show_control_characters_as_question_marks(self):
        # An escape sequence in a name must not reach the terminal that
        # shows the message.
        src = self.write('in.dxf', HEAD + TAIL)
        odd = self.write('in\x1b[2J.dxf', HEAD + TAIL)
        cases = [
            (['--plane', 'x\x1b[31my', src, '-'], 64, b"not 'x?[31my'"),
            (['--octant', '\x07', src, '-'], 64, b"not '?'"),
            (['--bogus\x1b]0;title\x07', src, '-'], 64, b"'--bogus?]0;title?'"),
            (['-\x01', src, '-'], 64, b"unknown option '-?'"),
            ([odd, odd], 64, b'in?[2J.dxf is the input file'),
            ([self.dir / 'missing\r.dxf', '-'], 2, b'missing?.dxf: cannot open'),
        ]
        for args, code, shown in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(shown, result.stderr)
                self.assertFalse(any(c < 32 and c != 10 for c in result.stderr), result.stderr)

    def test_a_drawing_without_entities_is_copied_with_a_warning(self):
        warning = b': no ENTITIES section: nothing was projected\n'
        cases = [
            # input, warned
            (b'', True),
            (b'999\r\njust some text after a comment\r\n', True),
            (b'  0', True),
            (b'  0\r\nSECTION\r\n  2\r\nHEADER\r\n  0\r\nENDSEC\r\n', True),
            (b'  0\r\nLAYER\r\n  2\r\nENTITIES\r\n', True),
            (HEAD + TAIL, False),
            (HEAD + POINT + TAIL, False),
        ]
        for data, warned in cases:
            for quiet in ([], ['-q']):
                with self.subTest(data=data, quiet=quiet):
                    src = self.write('in.dxf', data)
                    result = run(*quiet, src, '-')
                    self.assertEqual(result.returncode, 0, result.stderr)
                    expected = b'obl-convert: ' + bytes(src) + warning if warned else b''
                    # A text that is not empty and is no whole drawing is
                    # also said to end without its EOF.
                    if data and not data.endswith(TAIL):
                        expected += b'obl-convert: ' + bytes(src) + NO_EOF
                    self.assertEqual(result.stderr, expected)

    def test_a_drawing_that_does_not_end_with_eof_is_copied_with_a_warning(self):
        # The copy is faithful (exit status 0, every line as it came), but
        # the drawing may be cut short: said also with --quiet, on one
        # thread and on several, from a file and from a pipe.
        body = HEAD + b'  0\r\nPOINT\r\n' + POINT
        cases = [
            # input, warned
            (body + TAIL, False),
            (body + b'  0\r\nENDSEC\r\n  0\nEOF', False),        # no line end
            (body + b'  0\r\nENDSEC\r\n\t0 \r\n EOF\t\r\n', False),  # blanks around
            (body + b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n\x1a junk', False),  # Ctrl-Z ends it
            (body + b'  0\r\nEOF\r\n', False),  # the last group of the section
            (body, True),                          # cut after whole groups
            (body + b'  0\r\n', True),             # cut after a code line
            (body + b'  0\r\nENDSEC\r\n', True),  # no EOF group
            (body + b'  0\r\nENDSEC\r\n  0\r\n', True),
            (body + b'  0\r\nENDSEC\r\n  0\r\nEO', True),
            (body + TAIL + b'\r\n', True),           # a line after it
            (body + TAIL + b'999\r\nafter\r\n', True),
            (body + b'  0\r\nENDSEC\r\n  0\r\nEOF' + b' ' * 70 + b'\r\n', True),
            (body + b'  0\r\nENDSEC\r\n  1\r\nEOF\r\n', True),
        ]
        for data, warned in cases:
            for options in ([], ['-q'], ['-j', '4']):
                with self.subTest(data=data, options=options):
                    src = self.write('in.dxf', data)
                    expected = b'obl-convert: ' + bytes(src) + NO_EOF if warned else b''
                    result = run(*options, src, '-')
                    self.assertEqual((result.returncode, result.stderr), (0, expected))
                    piped = run(*options, '-', '-', stdin=data)
                    self.assertEqual(piped.stdout, result.stdout)
                    self.assertEqual(piped.stderr, expected.replace(bytes(src), b'-'))
        # In a batch, each drawing's own lines.
        cut = self.write('cut.dxf', body)
        whole = self.write('whole.dxf', body + TAIL)
        (self.dir / 'out').mkdir()
        result = run('-o', self.dir / 'out', '-j', '2', cut, whole)
        self.assertEqual((result.returncode, result.stderr),
                         (0, b'obl-convert: ' + bytes(cut) + NO_EOF))

    def test_trouble_the_default_mode_draws_wrong_is_warned_of(self):
        blocks = (b'  0\r\nSECTION\r\n  2\r\nBLOCKS\r\n  0\r\nBLOCK\r\n  2\r\nSEAT\r\n'
                  b'  0\r\nLINE\r\n' + POINT + b'  0\r\nENDBLK\r\n  0\r\nENDSEC\r\n')
        insert = b'  0\r\nINSERT\r\n  2\r\nSEAT\r\n' + POINT
        circle = b'  0\r\nCIRCLE\r\n' + POINT + b' 40\r\n1\r\n230\r\n-1\r\n'
        arc = b'  0\r\nARC\r\n' + POINT + b' 40\r\n1\r\n 50\r\n0\r\n 51\r\n90\r\n'
        line = b'  0\r\nLINE\r\n 39\r\n2\r\n' + POINT
        explode = 'obl-convert --explode'
        dimension_blocks = (b'  0\r\nSECTION\r\n  2\r\nBLOCKS\r\n  0\r\nBLOCK\r\n  2\r\n*D1\r\n'
                            b'  0\r\nLINE\r\n' + POINT + b'  0\r\nENDBLK\r\n  0\r\nENDSEC\r\n')
        dimension = b'  0\r\nDIMENSION\r\n  2\r\n*d1\r\n' + POINT
        solid = b'  0\r\n3DSOLID\r\n  1\r\nencoded body\r\n'
        flat_circle = b'  0\r\nCIRCLE\r\n' + POINT + b' 40\r\n1\r\n'
        spline = (b'  0\r\nSPLINE\r\n210\r\n1\r\n220\r\n0\r\n230\r\n0\r\n 71\r\n1\r\n'
                  + POINT + POINT.replace(b'\n1\r', b'\n2\r'))
        major_axis = POINT.replace(b' 10', b' 11').replace(b' 20', b' 21').replace(b' 30', b' 31')
        ellipse_down = (b'  0\r\nELLIPSE\r\n' + POINT + major_axis
                        + b'210\r\n0\r\n220\r\n0\r\n230\r\n-1\r\n 40\r\n0.5\r\n')
        # A 10-unit pole on survey coordinates: its picture bends by half its
        # length against the parallel one, from the middle.
        pole = (b'  0\r\nLINE\r\n 10\r\n500000\r\n 20\r\n5000000\r\n 30\r\n0\r\n'
                b' 11\r\n500000\r\n 21\r\n5000000\r\n 31\r\n10\r\n')
        bend = 'the central projection bends the picture by up to 178 % of its size'
        cases = [
            # drawing, options, the warnings after "obl-convert: NAME: "
            (blocks + HEAD + insert * 3 + TAIL, [],
             [f'3 INSERTs of blocks with geometry are left in plan view; {explode} draws them']),
            (HEAD + circle + TAIL, ['--plane', 'xz'],
             ['1 entity with an extrusion other than (0, 0, 1) is drawn in the wrong place; '
              f'{explode} places it']),
            (HEAD + arc * 2 + TAIL, [], [f'2 ARCs are drawn wrong without --arcs; {explode} draws them']),
            (HEAD + arc * 2 + TAIL, ['--arcs'], []),
            (HEAD + line + TAIL, [],
             [f'1 entity with a thickness keeps it along Z, not projected; {explode} draws it']),
            (blocks + HEAD + insert + circle + arc + line + TAIL, ['--octant', '3'],
             [f'1 INSERT of a block with geometry is left in plan view; {explode} draws it',
              '1 entity with an extrusion other than (0, 0, 1) is drawn in the wrong place; '
              f'{explode} places it',
              f'1 ARC is drawn wrong without --arcs; {explode} draws it',
              f'1 entity with a thickness keeps it along Z, not projected; {explode} draws it']),
            (blocks + TAIL, [], ['no ENTITIES section: nothing was projected']),
            (HEAD + POINT + TAIL, [], []),
            (dimension_blocks + HEAD + dimension + TAIL, [],
             [f'1 DIMENSION is left in plan view; {explode} draws it']),
            (dimension_blocks + HEAD + dimension * 2 + TAIL, ['--parallel'],
             [f'2 DIMENSIONs are left in plan view; {explode} draws them']),
            (HEAD + solid + TAIL, [],
             ['1 ACIS entity (3DSOLID, BODY, REGION, SURFACE) is copied unprojected; no option '
              'draws it (obl-convert --explode leaves it out)']),
            (HEAD + solid + b'  0\r\nREGION\r\n  0\r\nEXTRUDEDSURFACE\r\n' + TAIL, [],
             ['3 ACIS entities (3DSOLID, BODY, REGION, SURFACE) are copied unprojected; no option '
              'draws them (obl-convert --explode leaves them out)']),
            (HEAD + flat_circle + TAIL, ['--plane', 'yz'],
             ['1 curve (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) is drawn in the wrong shape or depth; '
              f'{explode} draws it']),
            (HEAD + flat_circle * 2 + TAIL, [], []),
            (HEAD + flat_circle * 2 + TAIL, ['--plane', 'xz'],
             ['2 curves (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) are drawn in the wrong shape or '
              f'depth; {explode} draws them']),
            # Normals of entities whose points are the world's: no alarm.
            (HEAD + spline + ellipse_down + TAIL, [], []),
            (HEAD + pole + TAIL, [],
             [bend + ' (the drawing is far from the origin or large); obl-convert --parallel draws '
              'it straight']),
            (HEAD + pole + TAIL, ['--parallel'], []),
        ]
        for data, options, warnings in cases:
            src = self.write('in.dxf', data)
            quiet_output = None
            for quiet in ([], ['-q']):
                with self.subTest(data=data, options=options, quiet=quiet):
                    result = run(*options, *quiet, src, '-')
                    self.assertEqual(result.returncode, 0, result.stderr)
                    expected = ''.join(f'obl-convert: {src}: {w}\n' for w in warnings)
                    self.assertEqual(result.stderr.decode(), expected)
                    # The warnings change nothing of what is written.
                    if quiet_output is not None:
                        self.assertEqual(result.stdout, quiet_output)
                    quiet_output = result.stdout
            with self.subTest(data=data, options=options, failed=True):
                # A run that fails says what is wrong, not what it saw.
                bad = self.write('bad.dxf', data.replace(TAIL, b'') + b' 10\r\nx\r\n')
                result = run(*options, bad, '-')
                self.assertEqual(result.returncode, 106 if data.count(b'ENTITIES') else 0)
                if data.count(b'ENTITIES'):
                    self.assertEqual(result.stderr.count(b'\n'), 1, result.stderr)

    def test_help_and_version(self):
        help_text = run('--help')
        self.assertEqual(help_text.returncode, 0)
        self.assertIn(b'Usage: obl-convert [OPTIONS] INPUT OUTPUT', help_text.stdout)
        self.assertEqual(run('--version').stdout, b'obl-convert 1.0\n')

    def test_refuses_to_write_onto_its_input(self):
        data = HEAD + POINT + TAIL
        src = self.write('in.dxf', data)
        os.link(src, self.dir / 'hard.dxf')
        os.symlink('in.dxf', self.dir / 'soft.dxf')
        for output in (src, self.dir / 'hard.dxf', self.dir / 'soft.dxf', self.dir / '.' / 'in.dxf'):
            with self.subTest(output=output):
                result = run(src, output)
                self.assertEqual(result.returncode, 64)
                self.assertIn(b'is the input file', result.stderr)
                self.assertEqual(src.read_bytes(), data)
        with open(src, 'rb') as stdin:
            result = subprocess.run([CONVERT, '-', str(src)], stdin=stdin, capture_output=True)
        self.assertEqual(result.returncode, 64)
        self.assertEqual(src.read_bytes(), data)

    def test_failure_keeps_an_earlier_output_and_leaves_no_temporary(self):
        src = self.write('in.dxf', HEAD + POINT + b' 11\r\n1,5\r\n 21\r\n0\r\n 31\r\n0\r\n' + TAIL)
        dst = self.write('out.dxf', b'earlier drawing')
        os.chmod(dst, 0o640)
        result = run(src, dst)
        self.assertEqual(result.returncode, 106)
        self.assertEqual(result.stderr,
                         f'obl-convert: {src}:12: malformed number "1,5" (run-time error 106)\n'
                         .encode())
        self.assertEqual(dst.read_bytes(), b'earlier drawing')
        self.assertEqual(sorted(os.listdir(self.dir)), ['in.dxf', 'out.dxf'])
        # A stream output gets everything before the failing point.
        piped = run(src, '-')
        self.assertEqual(piped.returncode, 106)
        self.assertEqual(piped.stdout, HEAD + CONVERTED)
        # On success the replaced output keeps its mode.
        good = self.write('good.dxf', HEAD + TAIL)
        self.assertEqual(run(good, dst).returncode, 0)
        self.assertEqual(os.stat(dst).st_mode & 0o777, 0o640)

    def test_system_errors_exit_with_their_number(self):
        missing = run(self.dir / 'missing.dxf', self.dir / 'o.dxf')
        self.assertEqual(missing.returncode, 2)
        self.assertIn(b'missing.dxf: cannot open for reading: No such file or directory '
                      b'(run-time error 2)', missing.stderr)
        src = self.write('in.dxf', HEAD + TAIL)
        no_dir = run(src, self.dir / 'nodir' / 'o.dxf')
        self.assertEqual(no_dir.returncode, 2, no_dir.stderr)
        directory = run(self.dir, self.dir / 'o.dxf')
        self.assertEqual(directory.returncode, 21, directory.stderr)  # EISDIR
        full = run(src, '/dev/full')
        self.assertEqual(full.returncode, 101, full.stderr)
        self.assertIn(b'disk full', full.stderr)

    def test_progress_line_on_a_terminal_is_erased_at_the_end(self):
        # Points that all differ, so that no cache of recent points makes the
        # run end before the first progress line is due (0.2 s).
        big = self.dir / 'big.dxf'
        block = b''.join(b' 10\r\n%d.5\r\n 20\r\n%d\r\n 30\r\n0\r\n' % (i, 7 * i)
                         for i in range(4096))
        with open(big, 'wb') as f:
            f.write(HEAD)
            f.write(block * (100 * 1024 * 1024 // len(block)))
            f.write(TAIL)
        for quiet in (False, True):
            master, slave = pty.openpty()
            args = [CONVERT] + (['--quiet'] if quiet else []) + [str(big), str(self.dir / 'o.dxf')]
            proc = subprocess.Popen(args, stderr=slave, stdout=subprocess.DEVNULL)
            os.close(slave)
            seen = b''
            while True:
                ready, _, _ = select.select([master], [], [], 60)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(proc.wait(timeout=60), 0)
            os.close(master)
            if quiet:
                self.assertEqual(seen, b'')
            else:
                self.assertIn(b'%', seen)
                self.assertIn(b'MB/s', seen)
                self.assertTrue(seen.endswith(b'\r\x1b[K'), seen[-40:])


class Threads(unittest.TestCase):
    """-j N for one INPUT OUTPUT: the bytes, messages and codes of -j 1."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def drawing(self, faults=b''):
        # Larger than the size below which one thread converts, with LF and
        # CR LF lines, layer "0" values and, if asked, faults near the end.
        face = (b'  0\r\n3DFACE\r\n  8\r\n0\r\n' +
                b''.join(b' 1%d\n%d.5\r\n 2%d\r\n-%d\n 3%d\r\n%d\r\n' % (k, k, k, k, k, k)
                         for k in range(4)))
        body = face * (20 * 1024 * 1024 // len(face))
        return HEAD + body + faults + face * 1000 + TAIL

    def convert_all_ways(self, data):
        src = self.dir / 'in.dxf'
        src.write_bytes(data)
        results = {}
        for jobs in (['-j', '1'], ['-j', '2'], ['-j', '7'], []):
            dst = self.dir / 'out.dxf'
            dst.unlink(missing_ok=True)
            to_file = run('-q', *jobs, src, dst)
            piped = run('-q', *jobs, '-', '-', stdin=data)
            results[' '.join(jobs) or 'default'] = (
                to_file.returncode, to_file.stderr, dst.read_bytes() if dst.exists() else None,
                piped.returncode, piped.stderr, piped.stdout)
        return results

    def test_every_thread_count_writes_the_same(self):
        results = self.convert_all_ways(self.drawing())
        single = results.pop('-j 1')
        self.assertEqual((single[0], single[3]), (0, 0), single[1])
        for name, result in results.items():
            self.assertTrue(result == single, name)

    def test_the_first_fault_is_told_as_with_one_thread(self):
        faults = (b' 10\r\n1x\r\n 20\r\n0\r\n 30\r\n0\r\n' + b'  0\r\nPOINT\r\n' * 5000 +
                  b' 10\r\n1\r\n 21\r\n0\r\n')
        results = self.convert_all_ways(self.drawing(faults))
        single = results.pop('-j 1')
        self.assertEqual((single[0], single[3]), (106, 106), single[1])
        self.assertIn(b'malformed', single[4])
        for name, result in results.items():
            self.assertEqual(result[:2] + result[3:5], single[:2] + single[3:5], name)
            self.assertTrue(result[5] == single[5], name + ': the output before the fault')

    def test_several_entity_sections_on_every_thread_count(self):
        # The drawing's entities in many sections, some with an OBJECTS
        # section between: chunks begin in every stage; then a fault in the
        # last section, told at its line.
        drawing = self.drawing()
        body = drawing[len(HEAD):-len(TAIL)]
        between = [b'  0\r\nENDSEC\r\n' + HEAD,
                   b'  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n 70\r\n0\r\n'
                   b'  0\r\nENDSEC\r\n' + HEAD]
        pieces, at, k = [], 0, 0
        while at < len(body):
            cut = body.find(b'  0\r\n3DFACE', at + 1_000_000 + 7919 * k)
            if cut < 0:
                break
            pieces += [body[at:cut], between[k % 2]]
            at, k = cut, k + 1
        sections = HEAD + b''.join(pieces) + body[at:]
        self.assertGreater(k, 15)
        results = self.convert_all_ways(sections + TAIL)
        single = results.pop('-j 1')
        self.assertEqual((single[0], single[3]), (0, 0), single[1])
        self.assertNotIn(b' 10\r\n0.5\r\n', single[2], 'a point left as it was')
        for name, result in results.items():
            self.assertTrue(result == single, name)
        fault = b'  0\r\nPOINT\r\n 10\r\n1x\r\n'
        results = self.convert_all_ways(sections + fault + TAIL)
        single = results.pop('-j 1')
        line = (sections + fault).count(b'\n')
        self.assertIn(b':%d: malformed number "1x"' % line, single[4])
        for name, result in results.items():
            self.assertTrue(result == single, name)

    def test_a_fault_is_told_while_the_pipe_stays_open(self):
        # A writer that sends a faulty drawing and then waits (a stream that
        # is not closed): the fault and its line come at once, on every
        # thread count, as on one thread; the pipe is closed only after.
        face = b'  0\r\n3DFACE\r\n' + POINT
        for size, jobs in ((10, []), (10, ['-j', '4']), (40000, []), (40000, ['-j', '1'])):
            data = HEAD + face * size + b'  0\r\nPOINT\r\n 10\r\n1x\r\n' + face * 50
            with open(self.dir / 'out', 'w+b') as out, open(self.dir / 'err', 'w+b') as err:
                proc = subprocess.Popen([CONVERT, '-q', *jobs, '-', '-'], stdin=subprocess.PIPE,
                                        stdout=out, stderr=err)
                proc.stdin.write(data)
                proc.stdin.flush()
                try:
                    returncode = proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    self.fail(f'{size} faces {jobs}: still waiting for the end of the pipe')
                finally:
                    proc.stdin.close()
                out.seek(0)
                err.seek(0)
                output, message = out.read(), err.read()
            line = 4 + 8 * size + 4
            self.assertEqual(returncode, 106, (size, jobs, message))
            self.assertIn(b'-:%d: malformed number "1x"' % line, message)
            self.assertEqual(output, run('-q', '-j', '1', '-', '-', stdin=data).stdout)

    def test_jobs_must_be_a_count(self):
        src = self.dir / 'in.dxf'
        src.write_bytes(HEAD + POINT + TAIL)
        for value in ('0', 'x', '1025'):
            result = run('-j', value, src, self.dir / 'out.dxf')
            self.assertEqual(result.returncode, 64, value)
            self.assertIn(b'-j takes a number from 1 to 1024', result.stderr)


if __name__ == '__main__':
    unittest.main()
