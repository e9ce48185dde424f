"""Archives made by the tools people use, read by the client: cores from GNU tar and bsdtar through the
loader's in-memory archive, runtime parts from Info-ZIP zip, 7z and Python's zipfile through the
host's unpacking (its first tool, and its second when the first fails), under the C and a UTF-8
locale. Each must give the same files, bytes and folders as the tree it was made from."""

import hashlib
import json
import os
import subprocess
import sys
import zipfile

import pytest

from interop_env import LINUX, REPO

UNPACK = LINUX / 'tests' / 'qt' / 'unpack_driver'
MAKE_ENV = {**os.environ, 'LC_ALL': 'C.UTF-8'}
LONG_DIRS = 'd' * 60 + '/' + 'e' * 60
LONG_FILE = 'f' * 90 + '.py'
LONG_PART = 'g' * 180 + '.py'  # one name longer than the ustar format holds

# The tree every archive is made from: path -> bytes (None for an empty folder).
TREE = {
    'core/__init__.py': b'',
    'core/x.py': b"print('x')\n",
    'core/.hidden': b'kept with its dot: only the leading dot of a whole name goes\n',
    f'core/{LONG_DIRS}/{LONG_FILE}': b'long = True\n',
    f'core/{LONG_PART}': b'longer = True\n',
    'core/naïve ünïcode/日本語.py': 'text = "é"\n'.encode(),
    'core/empty': None,
    '.settings': b'{"dotfile": true}\n',
}


def make_tree(root, tree):
    for name, data in tree.items():
        path = root / name
        if data is None:
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    return root


# (maker, command run inside the tree with the archive's path appended, whether long names fit)
CORE_MAKERS = [
    (f'GNU tar {form} {squeeze}', ['tar', f'--format={form}', f'-c{flag}f'], form != 'ustar')
    for form in ('gnu', 'pax', 'ustar') for squeeze, flag in (('gzip', 'z'), ('xz', 'J'))
] + [
    ('bsdtar gzip', ['bsdtar', '-czf'], True),
    ('bsdtar xz', ['bsdtar', '-cJf'], True),
]

# The loader reads the archive and reports its tables.
READ_CORE = """
import hashlib, json, sys
sys.path.insert(0, sys.argv[1])
import zelmora_loader as loader
loader.unpack(open(sys.argv[2], 'rb').read())
print(json.dumps({'files': {name: hashlib.sha256(data).hexdigest() for name, data in loader.FILES.items()},
                  'dirs': {name: sorted(children) for name, children in loader.DIRS.items()}}))
"""


@pytest.mark.parametrize('maker, command, long_names', CORE_MAKERS, ids=[m[0] for m in CORE_MAKERS])
def test_cores_from_tar_makers_unpack_in_memory(tmp_path, maker, command, long_names):
    """Every file under its own name with its own bytes, the top-level dotfile without its leading
    dot, folders only as parents of files (the empty one is not represented)."""
    tree = {name: data for name, data in TREE.items() if long_names or name != f'core/{LONG_PART}'}
    source = make_tree(tmp_path / 'tree', tree)
    archive = tmp_path / 'core.tar'
    subprocess.run([*command, str(archive), '.'], cwd=source, env=MAKE_ENV, check=True, capture_output=True)
    read = subprocess.run([sys.executable, '-c', READ_CORE, str(REPO / 'loader'), str(archive)],
                          check=True, capture_output=True, text=True)
    tables = json.loads(read.stdout)
    files = {name.lstrip('.'): hashlib.sha256(data).hexdigest() for name, data in tree.items() if data is not None}
    assert tables['files'] == files
    assert 'settings' in tables['files'] and 'core/.hidden' in tables['files']
    dirs = {}
    for name in files:
        parts = name.split('/')
        for depth in range(len(parts)):
            dirs.setdefault('/'.join(parts[:depth]), set()).add(parts[depth])
    assert tables['dirs'] == {name: sorted(children) for name, children in dirs.items()}
    assert 'core/empty' not in tables['dirs'] and 'empty' not in tables['dirs']['core']


PART = {
    'pythonw.exe': b'#!/bin/sh\n',
    'python313.zip': bytes(range(256)) * 64,
    f'Lib/{LONG_PART}': b'longer = True\n',
    'Lib/naïve ünïcode/日本語.py': 'text = "é"\n'.encode(),
    'Lib/site-packages': None,
    '.libs/x': b'x\n',
}


def zipfile_maker(method, zip64=False):
    def make(source, archive):
        with zipfile.ZipFile(archive, 'w', method) as z:
            for name, data in PART.items():
                if data is None:
                    z.mkdir(name)
                else:
                    with z.open(name, 'w', force_zip64=zip64) as member:
                        member.write(data)
    return make


def command_maker(*command):
    def make(source, archive):
        subprocess.run([*command, str(archive), '.'], cwd=source, env=MAKE_ENV, check=True, capture_output=True)
    return make


ZIP_MAKERS = {
    'Info-ZIP zip': command_maker('zip', '-r', '-q'),
    '7z deflate': command_maker('7z', 'a', '-tzip', '-bd'),
    '7z deflate64': command_maker('7z', 'a', '-tzip', '-bd', '-mm=Deflate64'),
    'zipfile stored': zipfile_maker(zipfile.ZIP_STORED),
    'zipfile deflate': zipfile_maker(zipfile.ZIP_DEFLATED),
    'zipfile zip64': zipfile_maker(zipfile.ZIP_DEFLATED, zip64=True),
}


def listing(root):
    """Every folder and file below root, with each file's bytes."""
    found = {}
    for path in sorted(root.rglob('*')):
        found[path.relative_to(root).as_posix()] = None if path.is_dir() else path.read_bytes()
    return found


@pytest.mark.parametrize('maker', ZIP_MAKERS)
def test_runtime_zips_unpack_the_same_under_any_locale(tmp_path, maker):
    """Under the C and a UTF-8 host locale, by the first tool and by the second (the first made to
    fail), the part unpacks into exactly the tree it was made from."""
    source = make_tree(tmp_path / 'part', PART)
    archive = tmp_path / 'part.zip'
    ZIP_MAKERS[maker](source, archive)
    failing = tmp_path / 'failing'
    failing.mkdir()
    (failing / 'bsdtar').write_text('#!/bin/sh\nexit 1\n')
    (failing / 'bsdtar').chmod(0o755)
    expected = listing(source)
    for locale in ('C', 'C.UTF-8'):
        for tool, path in (('first tool', os.environ['PATH']), ('second tool', f'{failing}:{os.environ["PATH"]}')):
            into = tmp_path / f'{locale} {tool}'
            into.mkdir()
            env = {**os.environ, 'LC_ALL': locale, 'LANG': locale, 'PATH': path}
            done = subprocess.run([str(UNPACK), str(archive), str(into)], env=env, timeout=60)
            assert done.returncode == 0, (locale, tool)
            assert listing(into) == expected, (locale, tool)
