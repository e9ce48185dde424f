"""check-core, and publish-core's use of it: what the loader would lose or fail on, found first."""

import io
import json
import os
import subprocess
import sys
import tarfile

import pytest

from service import archive, cli, corecheck, keys, store
from service.testing import DEVICE, FOLDER, LINK, REPO, SYMLINK, make_tar
from svc_cli import service

MAIN = b'def main(window, loader):\n    return 0\n'
CORE = {'zelmora_hub/__init__.py': MAIN}


def found(result, source):
    """(level, name inside the source, line, text) of every problem."""
    def inner(where):
        if os.path.isdir(source):
            return os.path.relpath(where, source).replace(os.sep, '/')
        return where[len(str(source)) + 1:] if where != str(source) else '.'
    return [(p.level, inner(p.where), p.line, p.text) for p in result.problems]


# name of the case, the tar's members, the problems expected: (level, name, line, words in the text)
TAR_CASES = [
    ('clean package', CORE, []),
    ('module instead of package', {'zelmora_hub.py': MAIN}, []),
    ('tar tools write ./ in front', {'./': FOLDER, './zelmora_hub/': FOLDER,
                                     './zelmora_hub/__init__.py': MAIN}, []),
    ('no package', {'hub/__init__.py': MAIN}, [('error', '.', None, 'no zelmora_hub')]),
    ('no main', {'zelmora_hub/__init__.py': b'VERSION = 1\n'},
     [('error', 'zelmora_hub/__init__.py', None, 'no main')]),
    ('main imported from a module', {'zelmora_hub/__init__.py': b'from .app import main\n',
                                     'zelmora_hub/app.py': MAIN}, []),
    ('main bound under if', {'zelmora_hub/__init__.py': b'if True:\n    main = print\n'}, []),
    ('main takes one argument', {'zelmora_hub/__init__.py': b'\ndef main(window):\n    pass\n'},
     [('error', 'zelmora_hub/__init__.py', 2, 'main(window, loader)')]),
    ('main needs a third', {'zelmora_hub/__init__.py': b'def main(w, l, *, x):\n    pass\n'},
     [('error', 'zelmora_hub/__init__.py', 1, 'main(window, loader)')]),
    ('main async', {'zelmora_hub/__init__.py': b'async def main(w, l):\n    pass\n'},
     [('error', 'zelmora_hub/__init__.py', 1, 'never awaits')]),
    ('syntax error', {**CORE, 'zelmora_hub/views.py': b'x = 1\n\ndef f(:\n    pass\n'},
     [('error', 'zelmora_hub/views.py', 3, 'Python 3.')]),
    ('error found after parsing', {**CORE, 'zelmora_hub/late.py': b'x = 1\nreturn x\n'},
     [('error', 'zelmora_hub/late.py', 2, "'return' outside function")]),
    ('letter case only', {**CORE, 'zelmora_hub/Util.py': b'', 'zelmora_hub/util.py': b''},
     [('error', 'zelmora_hub/Util.py', None, 'letter case')]),
    ('letter case of folders', {**CORE, 'Data/a.txt': b'', 'data/b.txt': b''},
     [('error', 'Data', None, 'letter case')]),
    ('symbolic link', {**CORE, 'zelmora_hub/cfg.json': (SYMLINK, '../cfg.json')},
     [('error', 'zelmora_hub/cfg.json', None, 'symbolic link')]),
    ('device', {**CORE, 'dev/null': DEVICE}, [('error', 'dev/null', None, 'device')]),
    ('absolute name', {**CORE, '/etc/x.txt': b''}, [('error', '/etc/x.txt', None, 'absolute')]),
    ('name with ..', {**CORE, 'zelmora_hub/../x.txt': b''},
     [('error', 'zelmora_hub/../x.txt', None, '".."')]),
    ('empty and "." parts', {**CORE, 'zelmora_hub//a.txt': b'', 'zelmora_hub/./b.txt': b''},
     [('error', 'zelmora_hub/./b.txt', None, '"." part'),
      ('error', 'zelmora_hub//a.txt', None, 'empty')]),
    ('leading dot', {**CORE, '.env': b'A=1\n'}, [('warning', '.env', None, 'becomes "env"')]),
    ('leading dot folder, once', {**CORE, '.cfg/a': b'', '.cfg/b': b''},
     [('warning', '.cfg/a', None, 'everything below')]),
    ('hard link', {**CORE, 'zelmora_hub/copy.py': (LINK, 'zelmora_hub/__init__.py')},
     [('warning', 'zelmora_hub/copy.py', None, 'publish-core stores it')]),
    ('hard link to nothing', {**CORE, 'zelmora_hub/copy.py': (LINK, 'zelmora_hub/gone.py')},
     [('error', 'zelmora_hub/copy.py', None, 'missing at run time')]),
    ('hard link to a later member', [('zelmora_hub/copy.py', (LINK, 'zelmora_hub/__init__.py')),
                                     *CORE.items()],
     [('error', 'zelmora_hub/copy.py', None, 'missing at run time')]),
    ('hard link to a folder', {**CORE, 'data/': FOLDER, 'zelmora_hub/copy.txt': (LINK, 'data')},
     [('error', 'zelmora_hub/copy.txt', None, 'missing at run time')]),
    ('hard link to a symbolic link', {**CORE, 'a.txt': (SYMLINK, 'b.txt'), 'b.txt': b'',
                                      'c.txt': (LINK, 'a.txt')},
     # tarfile follows the symbolic link inside the tar: publish-core stores b.txt's bytes.
     [('error', 'a.txt', None, 'symbolic link'), ('warning', 'c.txt', None, 'stores it as a file')]),
    ('several "./" prefixes', {'././zelmora_hub/__init__.py': MAIN, './././data.txt': b''}, []),
    ('a newer copy of the same name', [*CORE.items(), ('zelmora_hub/app.py', b'x = (\n'),
                                       ('zelmora_hub/app.py', b'x = 1\n')],
     [('error', 'zelmora_hub/app.py', None, 'replaced by a later member'),
      ('warning', 'zelmora_hub/app.py', None, '2 members have this name')]),
    ('a stale copy wins', [*CORE.items(), ('zelmora_hub/app.py', b'x = 1\n'),
                           ('zelmora_hub/app.py', b'x = (\n')],
     [('error', 'zelmora_hub/app.py', None, 'replaced by a later member'),
      ('warning', 'zelmora_hub/app.py', None, '2 members have this name'),
      ('error', 'zelmora_hub/app.py', 1, 'was never closed')]),
    ('the same copy twice', [*CORE.items(), *[('data.txt', b'1')] * 2],
     [('warning', 'data.txt', None, '2 members have this name')]),
    ('__pycache__ inside a name', {**CORE, 'zelmora_hub/my__pycache__util.py': b'',
                                   'zelmora_hub/my__pycache__.txt': b''},
     [('warning', 'zelmora_hub/my__pycache__.txt', None, 'leaves out every name that holds'),
      ('error', 'zelmora_hub/my__pycache__util.py', None, 'leaves out every name that holds')]),
    ('a backslash in a name', {**CORE, 'zelmora_hub\\helpers.py': b'', 'data\\a.txt': b''},
     [('warning', 'data\\a.txt', None, 'no path reaches it'),
      ('error', 'zelmora_hub\\helpers.py', None, 'no path reaches it')]),
    ('Python below a dot folder', {**CORE, '.lib/util.py': b''},
     [('error', '.lib/util.py', None, 'arrives as "lib/util.py"')]),
    ('large Python file, never read', {**CORE, 'big.py': b'x' * (corecheck.LARGE_FILE + 1)},
     [('error', 'big.py', None, 'not read by the check')]),
    ('a 300,000-term expression', {**CORE, 'sum.py': b'x = ' + b'1+' * 300_000 + b'1\n'},
     [('error', 'sum.py', None, 'too deeply nested to compile')]),
    ('compiled cache', {**CORE, 'zelmora_hub/__pycache__/x.pyc': b'', 'zelmora_hub/y.pyc': b''},
     [('warning', 'zelmora_hub/__pycache__/x.pyc', None, 'the loader skips it'),
      ('warning', 'zelmora_hub/y.pyc', None, 'for nothing')]),
    ('large file', {**CORE, 'big.bin': bytes(corecheck.LARGE_FILE + 1)},
     [('warning', 'big.bin', None, 'MiB')]),
    ('standard module name', {**CORE, 'json.py': b'', 'email/__init__.py': b''},
     [('warning', 'email/__init__.py', None, '"import email"'),
      ('warning', 'json.py', None, '"import json"')]),
]


@pytest.mark.parametrize('name,members,expected', TAR_CASES, ids=[c[0] for c in TAR_CASES])
def test_tar_sources(tmp_path, name, members, expected):
    tar = make_tar(path=tmp_path / 'core.tar', members=members)
    problems = found(corecheck.check(tar), tar)
    assert [p[:3] for p in problems] == [e[:3] for e in expected], problems
    for problem, wanted in zip(problems, expected):
        assert wanted[3] in problem[3], problem


def test_syntax_errors_name_the_python_that_checked_them(tmp_path):
    # A type alias statement is Python 3.12 syntax: the checker's own Python decides.
    tar = make_tar(path=tmp_path / 'core.tar', members={**CORE, 'zelmora_hub/types_.py': b'type Id = int\n'})
    result = corecheck.check(tar)
    version = '.'.join(map(str, sys.version_info[:3]))
    assert f'Python {version}' in result.summary()
    if sys.version_info < (3, 12):
        assert [(p.line, f'Python {version} ({sys.executable})' in p.text)
                for p in result.errors] == [(1, True)]
        assert 'Windows runs Python 3.13' in result.errors[0].text
    else:
        assert result.errors == []


def folder_core(root, make):
    for rel, data in CORE.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(data)
    make(root)
    return root


# What only a folder can hold, and the hint for a folder given one level too high.
FOLDER_CASES = [
    ('symbolic link', lambda r: os.symlink('/etc/hostname', r / 'zelmora_hub' / 'host.txt'),
     [('error', 'zelmora_hub/host.txt', 'symbolic link')]),
    ('linked folder', lambda r: os.symlink(r / 'zelmora_hub', r / 'again'),
     [('error', 'again', 'symbolic link')]),
    ('named pipe', lambda r: os.mkfifo(r / 'zelmora_hub' / 'pipe'),
     [('error', 'zelmora_hub/pipe', 'pipe')]),
    ('compiled cache', lambda r: (r / 'zelmora_hub' / '__pycache__').mkdir(),
     [('warning', 'zelmora_hub/__pycache__', 'publish-core leaves it out')]),
    ('hard link is a plain file here', lambda r: os.link(r / 'zelmora_hub' / '__init__.py',
                                                         r / 'zelmora_hub' / 'copy.py'), []),
    ('editor files', lambda r: (os.symlink('me@host.1234:1', r / 'zelmora_hub' / '.#app.py'),
                                (r / 'zelmora_hub' / '.app.py.swp').write_bytes(b'')),
     [('warning', 'zelmora_hub/.#app.py', 'publish-core leaves it out'),
      ('warning', 'zelmora_hub/.app.py.swp', 'publish-core leaves it out')]),
    ('a backslash in a file name', lambda r: (r / 'zelmora_hub' / 'x\\y.py').write_bytes(b''),
     [('error', 'zelmora_hub/x\\y.py', 'no path reaches it')]),
    ('folders nested 1,100 deep', lambda r: [os.mkdir(r.joinpath(*['d'] * depth))
                                             for depth in range(1, 1101)],
     [('error', '.', 'nested too deeply')]),
]


@pytest.mark.parametrize('name,make,expected', FOLDER_CASES, ids=[c[0] for c in FOLDER_CASES])
def test_folder_sources(tmp_path, name, make, expected):
    root = folder_core(tmp_path / 'core', make)
    try:
        problems = [(level, where, text) for level, where, _, text in found(corecheck.check(root), root)]
    finally:
        for depth in range(1100, 0, -1):  # the deep folder, which a recursive removal cannot take
            if (root.joinpath(*['d'] * depth)).is_dir():
                os.rmdir(root.joinpath(*['d'] * depth))
    assert [p[:2] for p in problems] == [e[:2] for e in expected], problems
    for problem, wanted in zip(problems, expected):
        assert wanted[2] in problem[2], problem


@pytest.mark.parametrize('core', ['service/demo_core', 'service/core_template/core'])
def test_the_cores_of_this_repository_pass(core):
    result = service('check-core', os.path.join(REPO, core))
    assert result.stdout.splitlines() == [corecheck.check(os.path.join(REPO, core)).summary()]
    assert ' 0 errors, 0 warnings; syntax checked with Python ' in result.stdout


def test_the_template_folder_itself_points_at_its_core():
    result = service('check-core', os.path.join(REPO, 'service', 'core_template'), check=False)
    assert result.returncode == 1
    assert 'found core/zelmora_hub/__init__.py' in result.stdout.splitlines()[0]


@pytest.fixture
def release_key(tmp_path):
    keys.generate(tmp_path / 'k.pem')
    (tmp_path / 's').mkdir()  # the store the tests publish into
    return tmp_path / 'k.pem'


def test_publish_core_refuses_errors_unless_forced(tmp_path, release_key):
    src = folder_core(tmp_path / 'core', lambda r: (r / 'zelmora_hub' / 'x.py').write_text('def (\n'))
    refused = service('publish-core', src, '--store', tmp_path / 's', '--key', release_key,
                      check=False)
    assert refused.returncode == 1
    assert refused.stderr.splitlines()[0].startswith(f'{src}/zelmora_hub/x.py:1: error: ')
    assert 'not published: 1 error(s) above (--force publishes anyway)' in refused.stderr
    assert store.read_core(tmp_path / 's', 'win') is None
    forced = service('publish-core', src, '--store', tmp_path / 's', '--key', release_key, '--force')
    assert json.loads(forced.stdout)['platform'] == 'win'
    assert store.read_core(tmp_path / 's', 'win') is not None


@pytest.mark.parametrize('mode', ['w', 'w:gz'])
def test_publish_core_stores_hard_links_as_files(tmp_path, release_key, mode):
    members = {**CORE, 'zelmora_hub/data/a.txt': b'shared\n',
               'zelmora_hub/data/b.txt': (LINK, 'zelmora_hub/data/a.txt')}
    plain = make_tar(path=tmp_path / 'core.tar', members=members)
    if mode == 'w:gz':
        with tarfile.open(plain) as src, tarfile.open(tmp_path / 'core.tgz', 'w:gz') as out:
            for member in src:
                out.addfile(member, src.extractfile(member) if member.isreg() else None)
        plain = tmp_path / 'core.tgz'
    published = service('publish-core', plain, '--store', tmp_path / 's', '--key', release_key)
    assert 'hard link' in published.stderr  # the check's warning
    data = store.read_core(tmp_path / 's', 'win').archive
    assert data.startswith(archive.GZIP_MAGIC) == (mode == 'w:gz')
    # The real loader unpacks it: no name is lost.
    files = subprocess.run(
        [sys.executable, '-c', 'import sys; sys.path.insert(0, "loader"); import zelmora_loader as z; '
         'z.unpack(sys.stdin.buffer.read()); print(sorted((n, v.decode()) for n, v in z.FILES.items() '
         'if "data/" in n))'], input=data, cwd=REPO, capture_output=True, timeout=30)
    assert files.stdout.decode().strip() == str([('zelmora_hub/data/a.txt', 'shared\n'),
                                                 ('zelmora_hub/data/b.txt', 'shared\n')])


def test_a_tar_without_hard_links_is_published_as_it_is(tmp_path, release_key):
    tar = make_tar(path=tmp_path / 'core.tar', members={'././zelmora_hub/__init__.py': MAIN, 'data.txt': b'1'})
    service('publish-core', tar, '--store', tmp_path / 's', '--key', release_key)
    assert store.read_core(tmp_path / 's', 'win').archive == tar.read_bytes()


def test_problems_are_single_lines_with_control_characters_escaped(tmp_path):
    tar = make_tar(path=tmp_path / 'core.tar', members={**CORE, 'zelmora_hub/\x1b[2Jx\ny.py': b'def (\n',
                                           'sum.py': b'x = ' + b'1+' * 300_000 + b'1\n',
                                           'copy.py': (LINK, 'later.py'), 'later.py': b''})
    result = service('check-core', tar, check=False)
    assert result.returncode == 1 and result.stderr == ''
    lines = result.stdout.splitlines()
    assert [line.split(': ')[1] for line in lines[:-1]] == ['error'] * 3, lines
    assert f'{tar}:zelmora_hub/\\x1b[2Jx\\ny.py:1: error: ' in lines[2], lines
    assert lines[-1].startswith(f'{tar}: 3 errors, 0 warnings; ')


def test_a_member_over_the_limit_is_never_read(tmp_path):
    # 256 MiB of zeros in a small tar.gz: the check reads sizes first and keeps well below that.
    class Zeros(io.RawIOBase):
        def __init__(self, size):
            self.left = size

        def readable(self):
            return True

        def readinto(self, buffer):
            n = min(len(buffer), self.left)
            buffer[:n] = bytes(n)
            self.left -= n
            return n

    tgz = tmp_path / 'core.tgz'
    with tarfile.open(tgz, 'w:gz', compresslevel=1) as tar:
        for name, data in CORE.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        info = tarfile.TarInfo('big.bin')
        info.size = 256 << 20
        tar.addfile(info, io.BufferedReader(Zeros(info.size)))
    peak = subprocess.run(
        [sys.executable, '-c', 'import resource, subprocess, sys; subprocess.run([sys.executable, "-m", '
         f'"service", "check-core", {str(tgz)!r}]); '
         'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)'],
        cwd=REPO, capture_output=True, text=True, timeout=120)
    assert 'big.bin: warning: 256 MiB' in peak.stdout
    assert int(peak.stdout.splitlines()[-1]) < 128 << 10, peak.stdout  # kilobytes


def test_check_core_exit_status(tmp_path):
    tar = make_tar(path=tmp_path / 'core.tar', members={'hub.py': MAIN, '.env': b''})
    assert cli.main(['check-core', str(tar)]) == 1
    assert cli.main(['check-core', str(make_tar(path=tmp_path / 'ok.tar', members={**CORE, '.env': b''}))]) == 0
    assert service('check-core', tmp_path / 'missing', check=False).returncode == 1
