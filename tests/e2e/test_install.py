"""cmake --install into a temporary prefix: the installed programs run, the
installed manual pages read with man -l (and by name through MANPATH), the
installed bash completion completes."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
SOURCE = pathlib.Path(os.environ.get('OBL_SOURCE_DIR', '../..'))


def man_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ('MANPAGER', 'PAGER', 'MANOPT')}
    env.update({'MANWIDTH': '80', 'LC_ALL': 'C.UTF-8'}, **extra)
    return env


@unittest.skipIf(shutil.which('man') is None, 'man-db is not installed (tools/install-deps)')
class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = pathlib.Path(cls.tmp.name) / 'prefix'
        result = subprocess.run(['cmake', '--install', str(BUILD), '--prefix', str(cls.prefix)],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_file_in_its_place(self):
        for path in ('bin/obl', 'bin/obl-convert', 'bin/obl-render', 'share/man/man1/obl.1',
                     'share/man/man1/obl-convert.1', 'share/man/man1/obl-render.1',
                     'share/bash-completion/completions/obl-convert',
                     'share/bash-completion/completions/obl-render'):
            with self.subTest(path=path):
                self.assertTrue((self.prefix / path).is_file())
        for program in ('bin/obl', 'bin/obl-convert', 'bin/obl-render'):
            self.assertTrue(os.access(self.prefix / program, os.X_OK), program)
        # Test-only programs stay in the build.
        self.assertEqual(sorted(os.listdir(self.prefix / 'bin')), ['obl', 'obl-convert', 'obl-render'])

    def test_the_installed_programs_run(self):
        convert = str(self.prefix / 'bin' / 'obl-convert')
        help_text = subprocess.run([convert, '--help'], capture_output=True, text=True).stdout
        self.assertIn('1 +X+Y 2 -X+Y 3 -X-Y 4 +X-Y at +Z; 5-8 the same at -Z', help_text)
        self.assertIn("degrees of the oblique axis to the plane's 1st, 2nd axis", help_text)
        cube = SOURCE / 'examples' / 'cube.dxf'
        built = subprocess.run([str(BUILD / 'obl-convert'), str(cube), '-'], capture_output=True)
        installed = subprocess.run([convert, str(cube), '-'], capture_output=True)
        self.assertEqual((installed.returncode, installed.stdout), (0, built.stdout))
        shown = subprocess.run([str(self.prefix / 'bin' / 'obl'), '?'], capture_output=True,
                               text=True, env=dict(os.environ, TERM='dumb'))
        self.assertEqual(shown.returncode, 0)
        self.assertIn('The entities you can transform in oblique axonometry are:', shown.stdout)

    def test_the_installed_pages_read_without_a_warning(self):
        for page, title, words in (
                ('obl.1', 'OBL(1)', ['OBL_TONES', 'NO_COLOR', 'stopped at the octant question',
                                     '+X +Y, 2 is -X +Y']),
                ('obl-convert.1', 'OBL-CONVERT(1)', ['--suffix', '--jobs', 'run-time error',
                                                     '207', '--render PICTURE']),
                ('obl-render.1', 'OBL-RENDER(1)', ['--wireframe', '--faces', '--line-width',
                                                   'Hidden lines are removed', 'EX_USAGE'])):
            with self.subTest(page=page):
                path = self.prefix / 'share' / 'man' / 'man1' / page
                result = subprocess.run(['man', '--warnings', '-l', str(path)],
                                        capture_output=True, text=True, env=man_env())
                self.assertEqual((result.returncode, result.stderr), (0, ''))
                text = result.stdout
                self.assertTrue(text.startswith(title), text[:80])
                for section in ('NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS',
                                'ENVIRONMENT', 'FILES', 'EXAMPLES', 'SEE ALSO'):
                    self.assertIn('\n' + section + '\n', text, section)
                for word in words:
                    self.assertIn(word, text)
        # As README says: man finds the page by name under the prefix.
        by_name = subprocess.run(['man', '-P', 'cat', 'obl-convert'], capture_output=True,
                                 text=True, env=man_env(MANPATH=str(self.prefix / 'share' / 'man')))
        self.assertEqual(by_name.returncode, 0, by_name.stderr)
        self.assertIn('OBL-CONVERT(1)', by_name.stdout)

    def test_the_installed_completions_complete(self):
        folder = pathlib.Path(self.tmp.name) / 'work'
        (folder / 'sub').mkdir(parents=True)
        for name in ('a.dxf', 'B.DXF', 'notes.txt', 'p.png', 'q.SVG', 'r.pdf'):
            (folder / name).write_bytes(b'')
        for program, function, words, expected in (
                ('obl-convert', '_obl_convert', ['--pl'], ['--plane']),
                ('obl-convert', '_obl_convert', ['--plane', ''], ['xy', 'xz', 'yz']),
                ('obl-convert', '_obl_convert', ['--angles', ''], ['1', '2', '3', '4', '5']),
                ('obl-convert', '_obl_convert', ['--octant', '8'], ['8']),
                ('obl-convert', '_obl_convert', ['--s'], ['--suffix']),
                ('obl-convert', '_obl_convert', ['-o', ''], ['sub']),
                ('obl-convert', '_obl_convert', ['--arcs', ''], ['B.DXF', 'a.dxf', 'sub']),
                ('obl-convert', '_obl_convert', ['--suffix', '-obl', 'a'], ['a.dxf']),
                ('obl-convert', '_obl_convert', ['--ren'], ['--render']),
                ('obl-convert', '_obl_convert', ['--render', ''],
                 ['p.png', 'q.SVG', 'r.pdf', 'sub']),
                ('obl-render', '_obl_render', ['--w'], ['--wireframe']),
                ('obl-render', '_obl_render', ['--format', ''], ['png', 'svg', 'pdf']),
                ('obl-render', '_obl_render', ['--background', 'b'], ['black']),
                ('obl-render', '_obl_render', ['--size', ''], []),
                # The drawing first, then the picture, whatever options stand between.
                ('obl-render', '_obl_render', ['--faces', ''], ['B.DXF', 'a.dxf', 'sub']),
                ('obl-render', '_obl_render', ['--size', '800', 'a.dxf', ''],
                 ['p.png', 'q.SVG', 'r.pdf', 'sub'])):
            with self.subTest(program=program, words=words):
                script = self.prefix / 'share' / 'bash-completion' / 'completions' / program
                line = ' '.join(["'%s'" % w for w in [program] + words])
                code = (f'source "{script}"; COMP_WORDS=({line}); '
                        f'COMP_CWORD={len(words)}; {function}; printf "%s\\n" "${{COMPREPLY[@]}}"; '
                        f'complete -p {program}')
                result = subprocess.run(['bash', '-c', code], capture_output=True, text=True,
                                        cwd=folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[-1], f'complete -F {function} {program}')
                self.assertEqual(sorted(l for l in lines[:-1] if l), sorted(expected))

if __name__ == '__main__':
    unittest.main()
