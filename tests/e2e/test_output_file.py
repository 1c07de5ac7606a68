"""What obl-convert does to the file named OUTPUT: symbolic links are
followed and stay links, names that are not regular files are written
directly, a hard-linked OUTPUT gets a new file, the owner, group and
permission bits are kept (never the set-id bits), an OUTPUT that a plain
">" could not write is refused before any work, names up to NAME_MAX work,
and the new file reaches the disk before it replaces the old one."""
import errno
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

BUILD = pathlib.Path(os.environ.get('OBL_BUILD_DIR', '../../build'))
CONVERT = BUILD / 'obl-convert'
NOBODY = 65534
OTHER_GROUP = 100  # a group nobody is not in unless given it

HEAD = b'  0\r\nSECTION\r\n  2\r\nENTITIES\r\n'
POINT = b' 10\r\n1\r\n 20\r\n0\r\n 30\r\n0\r\n'
CONVERTED = b' 10\r\n     -0.707107\r\n 20\r\n     -0.707107\r\n 30\r\n      0.000000\r\n'
TAIL = b'  0\r\nENDSEC\r\n  0\r\nEOF\r\n'
DRAWING = HEAD + POINT + TAIL
EXPECTED = HEAD + CONVERTED + TAIL
EARLIER = b'earlier drawing\r\n'


def convert(*args, **kwargs):
    kwargs.setdefault('capture_output', True)
    return subprocess.run([str(CONVERT), '-q', *map(str, args)], timeout=60, **kwargs)


class OutputTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        self.source = self.dir / 'in.dxf'
        self.source.write_bytes(DRAWING)

    def assertConverted(self, result):
        self.assertEqual((result.returncode, result.stderr.decode()), (0, ''))

    def assertNoTemporary(self, *folders):
        for folder in folders or (self.dir,):
            left = [n for n in os.listdir(folder) if '.obl-' in n]
            self.assertEqual(left, [], f'temporary files left in {folder}')

    def make(self, relative, data=EARLIER, mode=0o644):
        path = self.dir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(mode)
        return path


class Links(OutputTest):
    def test_a_link_is_followed_and_stays_a_link(self):
        cases = [
            # name, [(link, what it holds)], the file it leads to, earlier file there
            ('relative', [('link.dxf', 'other/real.dxf')], 'other/real.dxf', True),
            ('chain', [('chain.dxf', 'hop.dxf'), ('hop.dxf', 'other/end.dxf')],
             'other/end.dxf', True),
            ('from a subfolder', [('sub/up.dxf', '../top.dxf')], 'top.dxf', True),
            ('absolute', [('absolute.dxf', None)], 'far/abs.dxf', True),
            ('dangling', [('dangling.dxf', 'other/new.dxf')], 'other/new.dxf', False),
        ]
        for name, links, leads_to, earlier in cases:
            with self.subTest(name):
                target = self.dir / leads_to
                target.parent.mkdir(exist_ok=True)
                if earlier:
                    self.make(leads_to, mode=0o640)
                for link, text in links:
                    (self.dir / link).parent.mkdir(exist_ok=True)
                    os.symlink(text or str(target), self.dir / link)
                self.assertConverted(convert(self.source, self.dir / links[0][0]))
                for link, text in links:
                    self.assertEqual(os.readlink(self.dir / link), text or str(target))
                self.assertEqual(target.read_bytes(), EXPECTED)
                self.assertTrue(stat.S_ISREG(os.lstat(target).st_mode))
                self.assertEqual(target.stat().st_mode & 0o777, 0o640 if earlier else
                                 0o666 & ~_umask())
                self.assertNoTemporary(self.dir, target.parent)

    def test_a_dangling_link_into_a_missing_folder_fails(self):
        os.symlink('nowhere/new.dxf', self.dir / 'dangling.dxf')
        result = convert(self.source, self.dir / 'dangling.dxf')
        self.assertEqual(result.returncode, errno.ENOENT, result.stderr)
        self.assertTrue(os.path.islink(self.dir / 'dangling.dxf'))

    def test_what_is_not_a_regular_file_is_written_directly(self):
        # The link to this process's standard output names whatever that is.
        os.symlink('/proc/self/fd/1', self.dir / 'mystdout')
        with open(self.dir / 'so.dxf', 'wb') as stdout:
            self.assertConverted(convert(self.source, self.dir / 'mystdout', stdout=stdout,
                                         stderr=subprocess.PIPE, capture_output=False))
        self.assertEqual(os.readlink(self.dir / 'mystdout'), '/proc/self/fd/1')
        self.assertEqual((self.dir / 'so.dxf').read_bytes(), EXPECTED)

        os.symlink('/dev/null', self.dir / 'null.dxf')
        self.assertConverted(convert(self.source, self.dir / 'null.dxf'))
        self.assertEqual(os.readlink(self.dir / 'null.dxf'), '/dev/null')
        self.assertTrue(stat.S_ISCHR(os.stat('/dev/null').st_mode))

        os.mkfifo(self.dir / 'fifo')
        os.symlink('fifo', self.dir / 'to-fifo')
        for name in ('fifo', 'to-fifo'):
            with self.subTest(name):
                got = []
                reader = threading.Thread(
                    target=lambda: got.append((self.dir / 'fifo').read_bytes()))
                reader.start()
                self.assertConverted(convert(self.source, self.dir / name))
                reader.join(timeout=60)
                self.assertEqual(got, [EXPECTED])
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.dir / 'fifo').st_mode))
        self.assertNoTemporary()

    def test_a_hard_linked_output_gets_a_new_file(self):
        output = self.make('out.dxf')
        os.link(output, self.dir / 'other-name.dxf')
        self.assertConverted(convert(self.source, output))
        self.assertEqual(output.read_bytes(), EXPECTED)
        self.assertEqual((self.dir / 'other-name.dxf').read_bytes(), EARLIER)
        self.assertEqual(output.stat().st_nlink, 1)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class AsAnotherUser(OutputTest):
    """Runs obl-convert as nobody when the tests run as root (from a copy
    that nobody can reach), else as the user running the tests."""

    def setUp(self):
        super().setUp()
        self.dir.chmod(0o777)
        self.program = [str(CONVERT), '-q']
        self.root = os.geteuid() == 0
        if self.root:
            setpriv = shutil.which('setpriv')
            if setpriv is None:
                self.skipTest('running as root without setpriv')
            copy = self.dir / 'obl-convert'
            shutil.copy(CONVERT, copy)
            copy.chmod(0o755)
            self.setpriv = [setpriv, '--reuid', str(NOBODY), '--regid', str(NOBODY)]
            self.program = self.setpriv + ['--clear-groups', str(copy), '-q']
            if subprocess.run(self.setpriv + ['--clear-groups', 'true']).returncode != 0:
                self.skipTest('setpriv cannot drop to nobody here')
        self.user = NOBODY if self.root else os.geteuid()

    def own(self, path):
        if self.root:
            os.lchown(path, self.user, self.user)
        return path


class Permissions(AsAnotherUser):
    def test_refuses_before_converting_what_a_plain_redirection_could_not_write(self):
        cases = [
            # name, set-up, message, needs root (a file of another user)
            ('a read-only file', lambda: self.own(self.make('ro.dxf', mode=0o444)),
             'cannot write', False),
            ('a writable file in a folder that is not',
             lambda: self.own(self.make('locked/own.dxf', mode=0o666)), 'cannot create a file',
             False),
            ('a new file in a folder that is not writable', lambda: self.dir / 'locked/new.dxf',
             'cannot create a file', False),
            ('a file of another user in a sticky folder',
             lambda: self.make('sticky/theirs.dxf', mode=0o666), 'sticky folder', True),
        ]
        (self.dir / 'locked').mkdir()
        self.own(self.dir / 'locked')
        (self.dir / 'sticky').mkdir()
        (self.dir / 'sticky').chmod(0o1777)
        for name, set_up, words, needs_root in cases:
            with self.subTest(name):
                if needs_root and not self.root:
                    self.skipTest('needs root to give a file to another user')
                (self.dir / 'locked').chmod(0o755)
                output = set_up()
                (self.dir / 'locked').chmod(0o555)
                before = output.read_bytes() if output.exists() else None
                # The input stays open and empty: a conversion that started
                # would wait for it.
                with tempfile.TemporaryFile() as err:
                    proc = subprocess.Popen(self.program + ['-', str(output)],
                                            stdin=subprocess.PIPE, stderr=err)
                    try:
                        proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                        self.fail('the conversion started')
                    finally:
                        proc.stdin.close()
                    err.seek(0)
                    stderr = err.read().decode()
                self.assertEqual(proc.returncode, errno.EACCES, stderr)
                self.assertIn(words, stderr)
                self.assertTrue(stderr.endswith('(run-time error 13)\n'), stderr)
                self.assertEqual(output.read_bytes() if output.exists() else None, before)
                self.assertNoTemporary(output.parent)
        (self.dir / 'locked').chmod(0o755)

    def test_root_replaces_a_read_only_file_as_a_redirection_would(self):
        if not self.root:
            self.skipTest('root only')
        output = self.make('ro.dxf', mode=0o444)
        self.assertConverted(convert(self.source, output))
        self.assertEqual(output.read_bytes(), EXPECTED)
        self.assertEqual(output.stat().st_mode & 0o7777, 0o444)


class OwnerAndMode(AsAnotherUser):
    def test_root_keeps_owner_group_and_mode_but_not_set_id_bits(self):
        if not self.root:
            self.skipTest('needs root to give a file to another user')
        cases = [
            # uid, gid, mode before, mode after
            (NOBODY, NOBODY, 0o640, 0o640),
            (0, NOBODY, 0o664, 0o664),
            (NOBODY, OTHER_GROUP, 0o4755, 0o755),
            (0, 0, 0o6775, 0o775),
        ]
        for uid, gid, before, after in cases:
            with self.subTest(uid=uid, gid=gid, mode=oct(before)):
                output = self.make('out.dxf')
                os.chown(output, uid, gid)
                output.chmod(before)
                self.assertConverted(convert(self.source, output))
                status = output.stat()
                self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777),
                                 (uid, gid, after))
                self.assertEqual(output.read_bytes(), EXPECTED)

    def test_a_user_keeps_the_group_if_a_member_of_it(self):
        if not self.root:
            self.skipTest('needs root to make a user a member of a group')
        copy = self.dir / 'obl-convert'
        for groups, kept in (([OTHER_GROUP], True), ([], False)):
            with self.subTest(member=kept):
                output = self.make('out.dxf', mode=0o664)
                os.chown(output, NOBODY, OTHER_GROUP)
                groups_option = (['--groups', ','.join(map(str, groups))] if groups
                                 else ['--clear-groups'])
                result = subprocess.run(self.setpriv + groups_option +
                                        [str(copy), '-q', str(self.source), str(output)],
                                        capture_output=True, timeout=60)
                self.assertConverted(result)
                status = output.stat()
                self.assertEqual((status.st_uid, status.st_gid),
                                 (NOBODY, OTHER_GROUP if kept else NOBODY))
                self.assertEqual(status.st_mode & 0o777, 0o664)


class Names(OutputTest):
    def test_every_name_that_fits_works(self):
        for size in (243, 244, 255):
            with self.subTest(size=size):
                for earlier in (False, True):
                    output = self.dir / ('o' * size)
                    if earlier:
                        self.make(output.name)
                    self.assertConverted(convert(self.source, output))
                    self.assertEqual(output.read_bytes(), EXPECTED)
                    self.assertNoTemporary()
                    output.unlink()
        result = convert(self.source, self.dir / ('o' * 256))
        self.assertEqual(result.returncode, errno.ENAMETOOLONG, result.stderr)

    def test_the_check_for_the_input_sees_through_links(self):
        (self.dir / 'sub').mkdir()
        os.symlink('../in.dxf', self.dir / 'sub' / 'up.dxf')
        os.symlink('sub/up.dxf', self.dir / 'chain.dxf')
        for output in (self.dir / 'sub' / 'up.dxf', self.dir / 'chain.dxf'):
            with self.subTest(output=output.name):
                result = convert(self.source, output)
                self.assertEqual(result.returncode, 64)
                self.assertIn(b'is the input file', result.stderr)
                self.assertEqual(self.source.read_bytes(), DRAWING)


SYNC_SHIM = r'''
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void path_of(int fd, char *out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = 0;
}
static void at_path(int dir_fd, const char *name, char *out, size_t size) {
  char dir[4096] = ".";
  if (name[0] != '/' && dir_fd != AT_FDCWD) path_of(dir_fd, dir, sizeof dir);
  snprintf(out, size, name[0] == '/' ? "%.0s%s" : "%s/%s", dir, name);
}
static void note(const char *what, const char *a, const char *b) {
  int fd = open(getenv("OBL_CALL_LOG"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  dprintf(fd, "%s\t%s\t%s\n", what, a, b);
  close(fd);
}
#define SYNC(name) int name(int fd) { \
    char p[4096]; path_of(fd, p, sizeof p); note(#name, p, ""); \
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, #name); return real(fd); }
SYNC(fsync)
SYNC(fdatasync)
int renameat(int from_fd, const char *from, int to_fd, const char *to) {
  char a[8192], b[8192];
  at_path(from_fd, from, a, sizeof a);
  at_path(to_fd, to, b, sizeof b);
  note("rename", a, b);
  int (*real)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
  return real(from_fd, from, to_fd, to);
}
int rename(const char *from, const char *to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }
'''


class Durability(OutputTest):
    def calls(self, *args):
        """Runs obl-convert with a preloaded library that logs its fsync,
        fdatasync and rename calls; returns them as (call, path, path)."""
        compiler = shutil.which('cc') or shutil.which('gcc')
        if compiler is None:
            self.skipTest('no C compiler for the preloaded library')
        shim = self.dir / 'log_calls.so'
        if not shim.exists():
            (self.dir / 'log_calls.c').write_text(SYNC_SHIM)
            subprocess.run([compiler, '-shared', '-fPIC', '-o', str(shim),
                            str(self.dir / 'log_calls.c'), '-ldl'], check=True)
        log = self.dir / 'calls.log'
        log.write_text('')
        environment = dict(os.environ, LD_PRELOAD=str(shim), OBL_CALL_LOG=str(log),
                           ASAN_OPTIONS='verify_asan_link_order=0')
        self.assertConverted(subprocess.run([str(CONVERT), '-q', *map(str, args)],
                                            capture_output=True, env=environment, timeout=60))
        return [tuple(line.split('\t')) for line in log.read_text().splitlines()]

    def test_the_new_file_reaches_the_disk_before_it_replaces_the_old(self):
        folder = self.dir / 'out'
        folder.mkdir()
        output = self.make('out/out.dxf')
        calls = self.calls(self.source, output)
        renames = [c for c in calls if c[0] == 'rename']
        self.assertEqual(len(renames), 1, calls)
        _, temporary, replaced = renames[0]
        self.assertEqual(os.path.realpath(replaced), os.path.realpath(output))
        self.assertEqual(os.path.dirname(temporary), os.path.realpath(folder))
        at = calls.index(renames[0])
        synced = [c[1] for c in calls if c[0] in ('fsync', 'fdatasync')]
        self.assertIn(temporary, [c[1] for c in calls[:at] if c[0] in ('fsync', 'fdatasync')],
                      'the data before the rename')
        self.assertIn(os.path.realpath(folder), [c[1] for c in calls[at:]],
                      'the folder after the rename')
        self.assertNotIn(str(self.source), synced)
        self.assertEqual(output.read_bytes(), EXPECTED)

    def test_no_sync_and_direct_outputs_do_not_wait_for_the_disk(self):
        output = self.make('out.dxf')
        for args in (['--no-sync', self.source, output], [self.source, '/dev/null'],
                     [self.source, '-']):
            with self.subTest(args=args):
                calls = self.calls(*args)
                self.assertEqual([c for c in calls if c[0] != 'rename'], [])
        self.assertEqual(output.read_bytes(), EXPECTED)


if __name__ == '__main__':
    unittest.main()
