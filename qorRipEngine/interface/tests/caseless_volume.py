#!/usr/bin/python3
# A FUSE volume over a folder that takes names as a case-folding volume does (Unicode case and
# normalisation) and, as libfuse does by default, keeps a file removed while open as
# ".fuse_hidden…" until it is closed. Inode numbers are libfuse's own, one per spelling, unless
# --inodes passes those of the folder through.
# Usage: caseless_volume.py BACKING MOUNT [--inodes] (in the foreground until unmounted).
import os
import sys
import unicodedata

try:
    from fusepy import FUSE, Operations
except ImportError:
    from fuse import FUSE, Operations


def key(name):
    return unicodedata.normalize('NFC', name).casefold()


class Caseless(Operations):
    def __init__(self, root, inodes):
        self.root = root
        self.fields = ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink',
                       'st_size', 'st_uid') + (('st_ino',) if inodes else ())

    def _real(self, path):
        here = self.root
        for part in [p for p in path.split('/') if p]:
            try:
                names = os.listdir(here)
            except OSError:
                names = []
            same = [n for n in names if key(n) == key(part)]
            here = os.path.join(here, same[0] if same else part)
        return here

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path))
        return {k: getattr(st, k) for k in self.fields}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def mkdir(self, path, mode):
        return os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        return os.rmdir(self._real(path))

    def unlink(self, path):
        return os.unlink(self._real(path))

    def symlink(self, name, target):
        return os.symlink(target, self._real(name))

    def rename(self, old, new):
        real_old, real_new = self._real(old), self._real(new)
        if real_old != real_new:
            os.rename(real_old, real_new)

    def link(self, target, name):
        return os.link(self._real(name), self._real(target))

    def chmod(self, path, mode):
        return os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        return os.chown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        return os.utime(self._real(path), times)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize',
                                            'f_favail', 'f_ffree', 'f_files', 'f_flag',
                                            'f_frsize', 'f_namemax')}

    def open(self, path, flags):
        return os.open(self._real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, length, offset, fh):
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._real(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return os.close(fh)

    def fsync(self, path, datasync, fh):
        return os.fsync(fh)


if __name__ == '__main__':
    inodes = '--inodes' in sys.argv[3:]
    FUSE(Caseless(sys.argv[1], inodes), sys.argv[2], foreground=True, nothreads=True,
         use_ino=inodes)
