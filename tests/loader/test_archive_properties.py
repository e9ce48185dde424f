"""Properties of the in-memory archive: hostile tars stay in memory and inside the data folder, and
the overlay answers like a plain model of "the archive over the disk" for any path."""

import contextlib
import os
import pathlib
import stat
import tempfile

from hypothesis import example, given, settings, strategies as st

import zelmora_loader as z
from service.testing import DEVICE, FIFO, FOLDER, LINK, SYMLINK, make_tar

PARTS = st.sampled_from(["a", "B", "c.py", "..", ".", "", "__pycache__", "a..b", " "])
KINDS = st.sampled_from([None, None, FOLDER, SYMLINK, LINK, DEVICE, FIFO])  # None: a regular file


@st.composite
def member_names(draw):
    lead = draw(st.sampled_from(["", "/", "./", "../", "//", "./../"]))
    return lead + "/".join(draw(st.lists(PARTS, min_size=1, max_size=5)))


@st.composite
def hostile_tars(draw):
    mode = draw(st.sampled_from(["w", "w:gz"]))
    members = []
    for name, kind in draw(st.lists(st.tuples(member_names(), KINDS), max_size=8)):
        if kind in (SYMLINK, LINK):
            kind = (kind, draw(member_names()))
        members.append((name, name.encode() if kind is None else kind))
    archive = make_tar(members, mode)
    # Some archives get a few bytes changed: headers, sizes and checksums no longer agree.
    for at, value in draw(st.lists(st.tuples(st.integers(0, len(archive) - 1), st.integers(0, 255)),
                                   max_size=3)):
        archive = archive[:at] + bytes([value]) + archive[at + 1:]
    return archive


@contextlib.contextmanager
def data_folder():
    """Empty archive tables over a fresh data folder, made the current directory; all restored."""
    saved = {name: getattr(z, name) for name in ("FILES", "DIRS", "LOWER", "_ROOTS", "ROOT")}
    saved_env = os.environ.get("ZELMORA_IN_MEMORY")
    cwd = os.getcwd()
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(os.path.realpath(top), "Zelmora")
        os.mkdir(root)
        for name in ("FILES", "DIRS", "LOWER", "_ROOTS"):
            setattr(z, name, {})
        z.ROOT = root
        os.chdir(root)
        try:
            yield root
        finally:
            os.chdir(cwd)
            for name, value in saved.items():
                setattr(z, name, value)
            if saved_env is None:
                os.environ.pop("ZELMORA_IN_MEMORY", None)
            else:
                os.environ["ZELMORA_IN_MEMORY"] = saved_env


def _inside(root, path):
    path = os.path.normpath(path)
    return path == root or path.startswith(root + os.sep)


@settings(max_examples=200)
@given(hostile_tars(), st.lists(member_names(), max_size=6))
@example(make_tar({"../../../../tmp/x.py": b"up", "/etc/passwd": b"abs", "a/../../b": b"mid"}), ["../x.py"])
def test_hostile_tars_stay_in_memory_and_inside_the_data_folder(archive, probes):
    with data_folder() as root:
        parent = os.path.dirname(root)
        try:
            z.unpack(archive)
        except Exception:
            pass  # a broken archive ends the loader; what matters is what was kept meanwhile
        assert os.listdir(parent) == ["Zelmora"] and os.listdir(root) == []
        for name in z.FILES:
            parts = name.split("/")
            assert not {"", ".", ".."} & set(parts) and "__pycache__" not in name
            path = os.path.join(root, *parts)
            assert _inside(root, path) and z._rel(path) == name
        for name, children in z.DIRS.items():
            assert all(child and "/" not in child for child in children)
        # Whatever a path looks like, it maps into the archive only from inside the data folder.
        for probe in probes:
            for path in (probe, os.path.join(root, probe), os.path.join(root, "a", probe)):
                if z._rel(path) is not None:
                    assert _inside(root, os.path.abspath(path))


NAMES = st.lists(st.sampled_from(["a", "b", "B", "c.txt"]), min_size=1, max_size=3).map("/".join)


@st.composite
def queries(draw):
    """A path relative to the data folder, with dots, doubled separators and ways out of it."""
    parts = draw(st.lists(st.sampled_from(["a", "b", "B", "c.txt", "x", ".", "..", ""]), max_size=4))
    return draw(st.sampled_from(["", "../Zelmora/", "../other/"])) + "/".join(parts)


@settings(max_examples=100)
@given(st.sets(NAMES, min_size=1, max_size=6), st.sets(NAMES, max_size=4),
       st.lists(queries(), min_size=1, max_size=6))
def test_the_overlay_agrees_with_a_model_of_the_archive_over_the_disk(files, disk, queried):
    with data_folder() as root:
        z.unpack(make_tar({name: name.encode() for name in sorted(files)}))
        assert set(z.FILES) == files
        for name in sorted(disk):
            with contextlib.suppress(OSError):  # a name that is a file and a folder on disk
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                pathlib.Path(root, name).write_bytes(b"disk " + name.encode())
        dirs = {"/".join(name.split("/")[:depth]) for name in files for depth in range(name.count("/") + 1)}
        for query in queried:
            path = os.path.normpath(os.path.join(root, query))
            rest = "" if path == root else path[len(root) + 1:] if path.startswith(root + "/") else None
            for form in (os.path.join(root, query), query, pathlib.Path(root, query), os.fsencode(query)):
                agree(files, dirs, rest, form)


def agree(files, dirs, rest, path):
    """The overlay's answers for one path: the archive as the model has it, the disk as it is."""
    archived = rest in files or rest in dirs
    try:
        found = os.stat(path)
    except OSError:
        found = None
    disk_file = found is not None and stat.S_ISREG(found.st_mode)
    disk_dir = found is not None and stat.S_ISDIR(found.st_mode)
    assert z._rel(path) == (rest if archived else None)
    assert z._exists(path) == (archived or found is not None)
    assert z._isfile(path) == (rest in files or disk_file)
    assert z._isdir(path) == ((rest in dirs and rest not in files) or disk_dir)
    assert z._access(path, os.R_OK) == (archived or found is not None)
    assert z._access(path, os.W_OK) == (found is not None)
    if rest in dirs:
        prefix = rest + "/" if rest else ""
        children = {name[len(prefix):].split("/")[0] for name in files if name.startswith(prefix)}
        if isinstance(path, bytes):
            children = {os.fsencode(child) for child in children}
        assert z._listdir(path) == sorted(children | (set(os.listdir(path)) if disk_dir else set()))
    elif disk_dir:
        assert z._listdir(path) == os.listdir(path)
    if found is not None:
        # The disk wins (reading files changes their access times, so those are left out).
        status = z._os_stat(path)
        assert (status.st_ino, status.st_mode, status.st_size) == (found.st_ino, found.st_mode, found.st_size)
        assert z._getsize(path) == found.st_size
    elif rest in files:
        status = z._os_stat(path)
        assert (status.st_mode, status.st_size, status.st_mtime) == (stat.S_IFREG | 0o444, len(rest), 0)
        assert z._getsize(path) == len(rest)
    elif archived:
        status = z._os_stat(path)
        assert (status.st_mode, status.st_size, status.st_mtime) == (stat.S_IFDIR | 0o555, 0, 0)
        nowhere(z._getsize, path)
    else:
        for function in (z._os_stat, z._getsize, z._listdir):
            nowhere(function, path)
    if rest in files:
        with z._open(path, "rb") as f:
            assert f.read() == rest.encode()
    elif disk_file:
        with z._open(path, "rb") as f, open(path, "rb") as g:
            assert f.read() == g.read()


def nowhere(function, path):
    try:
        function(path)
    except OSError:
        return
    raise AssertionError(f"{function.__name__} answered for {path!r}")
