"""The benchmark's drawing generator makes real, convertible R12 drawings of the
size asked for, the same bytes for the same seed."""

import collections
import os
import re
import subprocess
import tempfile
import unittest

import ezdxf

BUILD_DIR = os.environ.get("OBL_BUILD_DIR", "")
GEN_DRAWING = os.path.join(BUILD_DIR, "bench", "gen-drawing")
OBL_CONVERT = os.path.join(BUILD_DIR, "obl-convert")

CODE_LINE = re.compile(rb"^[ 0-9]{2}[0-9]$")
NUMBER = re.compile(rb"^-?\d+(\.(\d+))?([Ee][+-]\d+)?$")


@unittest.skipUnless(os.access(GEN_DRAWING, os.X_OK),
                     "gen-drawing is built only when Google Benchmark is found")
class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def generate(self, name, *args):
        path = os.path.join(self.dir.name, name)
        subprocess.run([GEN_DRAWING, *args, path], check=True)
        with open(path, "rb") as f:
            return path, f.read()

    def test_size_line_ends_and_loading(self):
        for size, lf in [(64 * 1024, False), (300 * 1024, True), (1, False)]:
            with self.subTest(size=size, lf=lf):
                path, data = self.generate(
                    "d.dxf", "--size", str(size), *(["--lf"] if lf else []))
                self.assertGreaterEqual(len(data), size)
                self.assertLess(len(data), max(size, 2048) + 8192)
                if lf:
                    self.assertNotIn(b"\r", data)
                    lines = data.split(b"\n")
                else:
                    self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                    self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
                    lines = data.split(b"\r\n")
                self.assertEqual(lines[-1], b"")
                self.assertEqual(lines[-3:-1], [b"  0", b"EOF"])
                codes = lines[0:-1:2]
                bad = [c for c in codes if not CODE_LINE.match(c)]
                self.assertEqual(bad, [])

                doc = ezdxf.readfile(path)
                self.assertEqual(doc.dxfversion, "AC1009")
                self.assertIn("TERRAIN", doc.layers)
                kinds = collections.Counter(e.dxftype() for e in doc.modelspace())
                if size > 1:
                    self.assertEqual(set(kinds), {"3DFACE", "POLYLINE", "LINE", "TEXT"})
                for polyline in doc.modelspace().query("POLYLINE"):
                    self.assertTrue(polyline.is_3d_polyline)
                    self.assertGreaterEqual(len(polyline.vertices), 2)

    def test_curves_kind(self):
        path, data = self.generate("c.dxf", "--size", "200K", "--curves", "--seed", "5")
        self.assertGreaterEqual(len(data), 200 * 1024)
        doc = ezdxf.readfile(path)
        self.assertEqual(doc.dxfversion, "AC1015")
        msp = doc.modelspace()
        self.assertEqual(set(e.dxftype() for e in msp), {"CIRCLE", "ARC", "SPLINE"})
        tilted = [e for e in msp.query("CIRCLE ARC") if e.dxf.extrusion.z != 1]
        self.assertGreater(len(tilted), len(msp.query("CIRCLE ARC")) // 5)
        splines = msp.query("SPLINE")
        by_fit = [e for e in splines if e.control_point_count() == 0]
        self.assertTrue(0 < len(by_fit) < len(splines))
        for spline in splines:
            spline.construction_tool()  # a valid curve, knots and all
        result = subprocess.run([OBL_CONVERT, "--explode", "-q", path,
                                 os.path.join(self.dir.name, "out.dxf")],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_same_seed_same_bytes(self):
        _, first = self.generate("a.dxf", "--size", "100K", "--seed", "7")
        _, again = self.generate("b.dxf", "--size", "100K", "--seed", "7")
        _, other = self.generate("c.dxf", "--size", "100K", "--seed", "8")
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)

    def test_coordinates_look_like_real_exports(self):
        _, data = self.generate("d.dxf", "--size", "400K")
        lines = data.split(b"\r\n")
        start = lines.index(b"ENTITIES")
        decimals, negative, exponent = set(), False, False
        for code, value in zip(lines[start + 1::2], lines[start + 2::2]):
            if not (b" 10" <= code <= b" 33"):
                continue
            m = NUMBER.match(value)
            self.assertIsNotNone(m, value)
            negative |= value.startswith(b"-")
            if m.group(3):
                exponent = True
            else:
                decimals.add(len(m.group(2) or b""))
        self.assertEqual(decimals, set(range(7)))
        self.assertTrue(negative)
        self.assertTrue(exponent)

    def test_obl_convert_takes_it(self):
        path, _ = self.generate("d.dxf", "--size", "200K", "--seed", "3")
        out = os.path.join(self.dir.name, "out.dxf")
        run = subprocess.run([OBL_CONVERT, "-q", path, out], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        before = len(ezdxf.readfile(path).modelspace())
        self.assertEqual(len(ezdxf.readfile(out).modelspace()), before)


if __name__ == "__main__":
    unittest.main()
