"""Building the core archive: a tar of a folder, or a given tar taken as it is but for its hard links."""

import copy
import gzip
import io
import os
import tarfile

from .errors import ToolError, read_bytes

GZIP_MAGIC = b'\x1f\x8b'


def editor_file(name):
    """Whether a file name is one an editor writes next to what it edits: a backup (`x~`), a swap
    file (`.x.swp`, `.x.swx`), an autosave (`#x#`), a lock link (`.#x`) or the probe `4913`.

    The watch loop ignores their changes, and a published folder leaves them out.
    """
    return (name.endswith(('~', '.swp', '.swx')) or name.startswith('.#') or name == '4913'
            or (len(name) > 2 and name.startswith('#') and name.endswith('#')))


CACHE_DIR = '__pycache__'  # a folder of compiled caches, which the loader would skip


def left_out(name):
    """Whether publishing a folder leaves a file of this name out: a compiled cache or an editor's
    file (the folder `CACHE_DIR` goes as a whole)."""
    return name.endswith('.pyc') or editor_file(name)


def tar_folder(folder, empty_above=None):
    """A tar of every regular file below `folder`, names relative to it, sorted.

    Compiled caches and editor files are left out (the loader would skip the
    caches), and so are links: the archive holds plain files only. A file larger
    than `empty_above` bytes goes in empty: its name without its bytes.
    """
    if not os.path.isdir(folder):
        raise ToolError(f'{folder}: not a folder')
    files = list(_files(folder))
    if not files:
        raise ToolError(f'{folder}: holds no files')
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as tar:
        for rel in files:
            full = os.path.join(folder, rel)
            st = os.stat(full)
            info = tarfile.TarInfo(rel.replace(os.sep, '/'))
            info.size = st.st_size
            info.mtime = int(st.st_mtime)
            info.mode = 0o755 if st.st_mode & 0o111 else 0o644
            if empty_above is not None and st.st_size > empty_above:
                info.size = 0
                tar.addfile(info)
                continue
            with open(full, 'rb') as f:
                tar.addfile(info, f)
    return buf.getvalue()


def _files(folder):
    for top, dirs, names in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != CACHE_DIR and not os.path.islink(os.path.join(top, d)))
        for name in sorted(names):
            full = os.path.join(top, name)
            if left_out(name) or os.path.islink(full) or not os.path.isfile(full):
                continue
            yield os.path.relpath(full, folder)


def read_tar(path):
    """The bytes of a tar file (any compression tarfile reads), checked to be readable."""
    data = read_bytes(path)
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode='r:*') as tar:
            tar.getmembers()
    except (tarfile.TarError, EOFError, OSError) as e:
        raise ToolError(f'{path}: not a readable tar archive ({e})') from None
    return data


def links_as_files(data):
    """The tar with every hard link made a regular file of its own (the loader skips links).

    A tar without hard links is kept byte for byte; a rewritten one is gzip-compressed when the
    given one was compressed. A link to a member the tar lacks is left out.
    """
    with tarfile.open(fileobj=io.BytesIO(data), mode='r:*') as tar:
        members = tar.getmembers()
        if not any(m.islnk() for m in members):
            return data
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as out:
            for member in members:
                if member.islnk():
                    try:
                        content = tar.extractfile(member).read()
                    except (KeyError, AttributeError):  # no such target, or not a regular file
                        continue
                    member = copy.copy(member)
                    member.type, member.linkname, member.size = tarfile.REGTYPE, '', len(content)
                    out.addfile(member, io.BytesIO(content))
                else:
                    out.addfile(member, tar.extractfile(member) if member.isreg() else None)
    rewritten = buf.getvalue()
    return gzip.compress(rewritten, mtime=0) if _uncompressed(data) is False else rewritten


def core_archive(source, compress=False, empty_above=None):
    """The archive bytes for a folder or tar file; gzip-compressed on request.

    A tar that already comes compressed is kept as it is. With `empty_above`, every regular file
    larger than that many bytes goes in empty (what the check unpacks: names, never huge bytes).
    """
    if os.path.isdir(source):
        data = tar_folder(source, empty_above)
    else:
        data = read_tar(source)
        if empty_above is not None:
            data = _emptied(data, empty_above)
        data = links_as_files(data)
    if compress and not data.startswith(GZIP_MAGIC) and _uncompressed(data):
        data = gzip.compress(data, mtime=0)
    return data


def _emptied(data, limit):
    """The tar with every regular member over `limit` bytes emptied; the same bytes when none is."""
    with tarfile.open(fileobj=io.BytesIO(data), mode='r:*') as tar:
        members = tar.getmembers()
        if not any(m.isreg() and m.size > limit for m in members):
            return data
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as out:
            for member in members:
                if member.isreg() and member.size > limit:
                    member = copy.copy(member)
                    member.size = 0
                    out.addfile(member)
                else:
                    out.addfile(member, tar.extractfile(member) if member.isreg() else None)
    return buf.getvalue()


def _uncompressed(data):
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode='r:'):
            return True
    except tarfile.TarError:
        return False
