"""The in-memory archive: unpacking, path mapping and the file-system overlay (called directly, not installed)."""

import os
import pathlib
import stat
import tarfile

import pytest

import zelmora_loader as z
from service.testing import DEVICE, FIFO, FOLDER, LINK, SYMLINK, make_tar


@pytest.fixture
def tables(monkeypatch, tmp_path):
    """Fresh, empty archive tables and a data folder of our own."""
    for name in ("FILES", "DIRS", "LOWER", "_ROOTS"):
        monkeypatch.setattr(z, name, {})
    monkeypatch.setattr(z, "ROOT", str(tmp_path / "Zelmora"))
    monkeypatch.setenv("ZELMORA_IN_MEMORY", "")
    os.mkdir(z.ROOT)
    return z.ROOT


@pytest.fixture
def core(tables):
    """A small unpacked core; the data folder also holds a disk file and a file the archive shadows."""
    z.unpack(make_tar({
        "core/x.py": b"X = 1\n",
        "core/data/table.txt": b"line one\r\nline two\n",
        "both.txt": b"from the archive",
        "top.py": b"",
    }))
    with open(os.path.join(tables, "both.txt"), "w") as f:
        f.write("on disk, longer")
    with open(os.path.join(tables, "servers.json"), "w") as f:
        f.write("{}")
    return tables


@pytest.mark.parametrize("mode", ["w", "w:gz", "w:bz2", "w:xz"])
def test_unpack_keeps_regular_files_with_plain_names_only(tables, tmp_path, mode):
    archive = make_tar([
        ("./a/b.py", b"first"),
        ("a/c/../d.py", b"dotdot"),
        ("../../escape.py", b"x"),
        ("a/__pycache__/b.cpython-311.pyc", b"pyc"),
        ("/core/x.py", b"absolute"),
        (".hidden/y.txt", b"dot"),
        ("a//odd.py", b"empty part"),
        ("a/./x.py", b"dot part"),
        ("./", b"no name"),
        ("a/link.py", (SYMLINK, "/etc/passwd")),
        ("a/hard.py", (LINK, "a/b.py")),
        ("a/dev", DEVICE),
        ("a/fifo", FIFO),
        ("emptydir", FOLDER),
        ("a/b.py", b"later wins"),
    ], mode)
    before = sorted(os.listdir(tmp_path))
    z.unpack(archive)
    # Leading dots and slashes go, so "../../escape.py" stays inside as "escape.py".
    assert z.FILES == {"a/b.py": b"later wins", "core/x.py": b"absolute", "hidden/y.txt": b"dot",
                       "escape.py": b"x"}
    assert z.DIRS == {"": {"a", "core", "hidden", "escape.py"}, "a": {"b.py"}, "core": {"x.py"},
                      "hidden": {"y.txt"}}
    assert z.LOWER["core/x.py"] == "core/x.py" and z.LOWER[""] == ""
    assert os.environ["ZELMORA_IN_MEMORY"] == "1"
    assert sorted(os.listdir(tmp_path)) == before  # nothing was written to disk


def test_a_directory_wins_over_a_file_in_lower(tables):
    z.unpack(make_tar({"Data": b"file", "data/x.txt": b"x"}))
    assert z.LOWER["data"] == "data"


def test_unpack_handles_many_members(tables):
    files = {"m/%05d.txt" % i: b"" for i in range(20000)}
    z.unpack(make_tar(files, "w:gz"))
    assert len(z.FILES) == 20000 and len(z.DIRS["m"]) == 20000


def test_a_corrupt_archive_is_an_error(tables):
    with pytest.raises(tarfile.TarError):
        z.unpack(b"not a tar archive at all" * 100)


def test_rel_maps_paths_inside_the_data_folder(core, tmp_path):
    root = core
    sep = os.sep
    cases = {
        root: "",
        root + sep: "",
        root + sep + "core": "core",
        root + sep + "core" + sep: "core",
        root + sep + "core" + sep + "x.py": "core/x.py",
        root + sep + "core" + sep + "." + sep + "x.py": "core/x.py",
        root + sep + "missing" + sep + ".." + sep + "top.py": "top.py",
        root + sep + sep + "core": "core",
        root + sep + "core" + sep + "nope.py": None,
        # A sibling folder whose name merely starts like the data folder's is not inside it.
        root + "core" + sep + "x.py": None,
        root + "core": None,
        str(tmp_path): None,
        (root + sep + "top.py").encode(): "top.py",
        root.encode() + b"/\xff": None,
        3: None,
        None: None,
    }
    for path, rel in cases.items():
        assert z._rel(path) == rel, path


def test_rel_takes_path_like_and_relative_paths(core, monkeypatch):
    assert z._rel(pathlib.Path(core) / "core" / "x.py") == "core/x.py"
    monkeypatch.chdir(core)
    assert z._rel("core/x.py") == "core/x.py"
    assert z._rel("./core/../top.py") == "top.py"


def test_rel_of_the_real_path_of_a_linked_data_folder(core, tmp_path, monkeypatch):
    link = tmp_path / "link"
    link.symlink_to(core)
    monkeypatch.setattr(z, "ROOT", str(link))
    assert z._rel(os.path.join(str(link), "top.py")) == "top.py"
    assert z._rel(os.path.join(core, "top.py")) == "top.py"


def test_case_blind_mapping_only_on_windows(core, monkeypatch):
    upper = os.path.join(core.upper(), "CORE", "X.PY")
    assert z._rel(upper) is None
    monkeypatch.setattr(z, "WIN", True)
    monkeypatch.setattr(z, "_ROOTS", {})
    assert z._rel(upper) == "core/x.py"
    assert z._rel(os.path.join(core, "Core")) == "core"


def test_open_reads_the_archive_and_writes_the_disk(core):
    both = os.path.join(core, "both.txt")
    with z._open(both) as f:
        assert f.read() == "from the archive"
    with z._open(os.path.join(core, "core", "data", "table.txt"), "rb") as f:
        assert f.read() == b"line one\r\nline two\n"
    with z._open(os.path.join(core, "core", "data", "table.txt"), newline="") as f:
        assert f.readlines() == ["line one\r\n", "line two\n"]
    with z._open(os.path.join(core, "core", "data", "table.txt"), encoding="ascii") as f:
        assert f.read() == "line one\nline two\n"
    with z._open(both, "a") as f:
        f.write("!")
    with z._open(both, "r+") as f:
        assert f.read() == "on disk, longer!"
    with z._open(both, "rt") as f:
        assert f.read() == "from the archive"
    with pytest.raises(FileNotFoundError):
        z._open(os.path.join(core, "core", "nope.py"))
    with pytest.raises(FileNotFoundError):  # an archive-only directory is not on disk
        z._open(os.path.join(core, "core"), "rb")


def test_stat_prefers_the_disk_and_fakes_archive_entries(core):
    both = os.path.join(core, "both.txt")
    assert z._os_stat(both).st_size == len("on disk, longer")
    assert z._getsize(both) == len("on disk, longer")
    source = z._os_stat(os.path.join(core, "core", "x.py"))
    assert (stat.S_ISREG(source.st_mode), stat.S_IMODE(source.st_mode), source.st_size) == (True, 0o444, 6)
    folder = z._os_lstat(os.path.join(core, "core", "data"))
    assert (stat.S_ISDIR(folder.st_mode), stat.S_IMODE(folder.st_mode), folder.st_size) == (True, 0o555, 0)
    assert (folder.st_mtime, folder.st_atime, folder.st_ctime, folder.st_nlink) == (0, 0, 0, 1)
    with pytest.raises(FileNotFoundError):
        z._os_stat(os.path.join(core, "absent"))
    with open(both) as f:
        assert z._os_stat(f.fileno()).st_size == len("on disk, longer")


def test_tests_of_existence_kind_and_size(core):
    join = lambda *parts: os.path.join(core, *parts)  # noqa: E731
    table = [
        # path, exists, isfile, isdir
        (join("core"), True, False, True),
        (join("core", "x.py"), True, True, False),
        (join("servers.json"), True, True, False),
        (join("absent"), False, False, False),
        (core, True, False, True),
    ]
    for path, exists, isfile, isdir in table:
        assert (z._exists(path), z._isfile(path), z._isdir(path)) == (exists, isfile, isdir), path
    assert z._getsize(join("core", "x.py")) == 6
    with pytest.raises(FileNotFoundError) as raised:
        z._getsize(join("core", "data"))
    assert raised.value.filename == join("core", "data")


def test_listdir_and_scandir_join_disk_and_archive(core):
    assert z._listdir(core) == ["both.txt", "core", "servers.json", "top.py"]
    assert z._listdir(os.path.join(core, "core")) == ["data", "x.py"]
    assert z._listdir(os.fsencode(os.path.join(core, "core"))) == [b"data", b"x.py"]
    assert z._listdir("/") == os.listdir("/")
    with pytest.raises(FileNotFoundError):
        z._listdir(os.path.join(core, "absent"))
    with z._scandir(os.path.join(core, "core")) as entries:
        found = {entry.name: entry for entry in entries}
    assert sorted(found) == ["data", "x.py"]
    data, source = found["data"], found["x.py"]
    assert data.path == os.path.join(core, "core", "data") and os.fspath(source) == source.path
    assert (data.is_dir(), data.is_file(), source.is_dir(), source.is_file()) == (True, False, False, True)
    assert (source.is_symlink(), source.is_junction(), source.inode(), source.stat().st_size) == (
        False, False, 0, 6)


def test_access_and_makedirs(core):
    source = os.path.join(core, "core", "x.py")
    assert z._access(source, os.R_OK) and z._access(os.path.join(core, "core"), os.X_OK)
    assert not z._access(source, os.W_OK)
    assert not z._access(os.path.join(core, "absent"), os.R_OK)
    assert z._access(os.path.join(core, "servers.json"), os.W_OK)
    deep = os.path.join(core, "core", "data", "new", "leaf")
    z._makedirs(deep)
    assert os.path.isdir(deep) and os.path.isdir(os.path.join(core, "core", "data"))
    z._makedirs(deep, exist_ok=True)
    with pytest.raises(FileExistsError):
        z._makedirs(deep)
    with pytest.raises(FileExistsError):
        z._makedirs(os.path.join(core, "servers.json"), exist_ok=True)


def test_paths_relative_to_a_directory_descriptor_stay_on_disk(core, monkeypatch, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    (other / "top.py").write_bytes(b"abc")
    monkeypatch.chdir(core)  # where the core runs; "top.py" and "core" name archive entries here
    fd = os.open(other, os.O_RDONLY)
    try:
        assert z._os_stat("top.py", dir_fd=fd).st_size == 3
        assert z._os_lstat("top.py", dir_fd=fd).st_size == 3
        assert not z._access("core", os.R_OK, dir_fd=fd)
        assert z._os_stat("top.py", dir_fd=None).st_size == 0  # the archive's empty top.py
    finally:
        os.close(fd)
