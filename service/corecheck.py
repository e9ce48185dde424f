"""What would go wrong with a core in the loader, found before it is published.

The check does not restate the loader's rules for member names: it unpacks the
exact bytes publish-core would store with the loader's own `unpack`, in a child
interpreter (the loader's tables are module-wide and its unpack sets the
environment), and compares the files that arrive with the files of the source.
A Python file that does not arrive under its own name is an error, any other
file a warning. Besides, the loader looks files up without regard to case on
Windows, finds the archive's modules ahead of the standard library and calls
zelmora_hub.main with two arguments. Each problem becomes one message with the
file (and line) it is about.
"""

import ast
import collections
import hashlib
import io
import json
import os
import stat
import subprocess
import sys
import tarfile

from . import archive
from .errors import ToolError

LARGE_FILE = 8 << 20  # the whole archive travels at every start and stays in memory
LEFTOVER_DIRS = {'__pycache__', '.pytest_cache', '.mypy_cache'}
LEFTOVER_SUFFIXES = ('.pyc', '.pyo', '.orig', '.rej')
LEFTOVER_NAMES = {'.DS_Store', 'Thumbs.db', 'desktop.ini'}
ENTRY = ('zelmora_hub/__init__.py', 'zelmora_hub.py')

LOADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'loader',
                      'zelmora_loader.py')
UNPACK_SECONDS = 120

Problem = collections.namedtuple('Problem', 'level where line text')
# kind: file, dir, symlink, hardlink, device, pipe, socket; read() gives a file's bytes
Entry = collections.namedtuple('Entry', 'name kind size target read')


class Result(collections.namedtuple('Result', 'source problems')):
    @property
    def errors(self):
        return [p for p in self.problems if p.level == 'error']

    @property
    def warnings(self):
        return [p for p in self.problems if p.level == 'warning']

    def lines(self):
        return [message(p) for p in self.problems]

    def summary(self):
        counts = f'{_count(len(self.errors), "error")}, {_count(len(self.warnings), "warning")}'
        return shown(f'{self.source}: {counts}; {python_note()}')


def _count(n, word):
    return f'{n} {word}' + ('' if n == 1 else 's')


def python_note():
    """Which Python checked the syntax, and what that means for the client on Windows."""
    version = '.'.join(map(str, sys.version_info[:3]))
    note = f'syntax checked with Python {version} ({sys.executable})'
    if sys.version_info < (3, 13):
        note += '; the client on Windows runs Python 3.13, which accepts some syntax this one rejects'
    return note


def message(problem):
    where = problem.where + (f':{problem.line}' if problem.line else '')
    return shown(f'{where}: {problem.level}: {problem.text}')


def shown(text):
    """A text for the terminal: control characters (a name may hold any) as escapes."""
    return ''.join(c if c.isprintable() or c == ' ' else repr(c)[1:-1] for c in text)


def check(source):
    """Every problem of a core folder or tar file, sorted by file and line."""
    source = os.fspath(source)
    if os.path.isdir(source):
        entries, where = _folder_entries(source), lambda name: os.path.normpath(os.path.join(source, name))
    elif os.path.isfile(source):
        entries, where = _tar_entries(source), lambda name: f'{source}:{name}' if name != '.' else source
    else:
        raise ToolError(f'{source}: no such folder or file')
    problems = _Checker(source, where, from_tar=not os.path.isdir(source)).run(entries)
    problems.sort(key=lambda p: (p.where, p.line or 0, p.level))
    return Result(source, problems)


def before_publish(source, force=False):
    """The check that publishing runs first: problems go to stderr, an error refuses unless forced
    (force None: the caller offers no way to force, and the refusal does not name one)."""
    result = check(source)
    for line in result.lines():
        print(line, file=sys.stderr, flush=True)
    if result.errors and not force:
        raise ToolError(f'{source}: not published: {len(result.errors)} error(s) above'
                        + ('' if force is None else ' (--force publishes anyway)'))
    return result


def _folder_entries(folder):
    for top, dirs, names in os.walk(folder):
        for name in sorted(dirs + names):
            full = os.path.join(top, name)
            rel = os.path.relpath(full, folder).replace(os.sep, '/')
            st = os.lstat(full)
            kind = _kind(st.st_mode)
            if kind == 'dir' and name in LEFTOVER_DIRS:
                dirs.remove(name)  # one message for the folder, none for what it holds
            yield Entry(rel, kind, st.st_size, os.readlink(full) if kind == 'symlink' else '',
                        lambda full=full: _read(full))


def _read(path):
    with open(path, 'rb') as f:
        return f.read()


def _kind(mode):
    for test, kind in ((stat.S_ISLNK, 'symlink'), (stat.S_ISREG, 'file'), (stat.S_ISDIR, 'dir'),
                       (stat.S_ISCHR, 'device'), (stat.S_ISBLK, 'device'),
                       (stat.S_ISFIFO, 'pipe'), (stat.S_ISSOCK, 'socket')):
        if test(mode):
            return kind
    return 'other'


def _tar_entries(path):
    """The members of a tar; their sizes come from the headers, their bytes only when asked for."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
        tar = tarfile.open(fileobj=io.BytesIO(data), mode='r:*')
        members = tar.getmembers()
    except (tarfile.TarError, EOFError, OSError) as e:
        raise ToolError(f'{path}: not a readable tar archive ({e})') from None
    entries = []
    for m in members:
        kind = ('file' if m.isreg() else 'dir' if m.isdir() else 'symlink' if m.issym()
                else 'hardlink' if m.islnk() else 'device' if m.ischr() or m.isblk()
                else 'pipe' if m.isfifo() else 'other')
        entries.append(Entry(m.name, kind, m.size, m.linkname,
                             lambda m=m: tar.extractfile(m).read()))
    return entries


def _plain(name):
    """A member name without the "./" prefixes that tar tools write in front of every name."""
    while name.startswith('./'):
        name = name[2:]
    return name


# Run in a child interpreter: the loader's own unpack fills the loader's tables from the archive on
# standard input; the child writes each stored name with the digest of its bytes and whether the
# loader's path look-up reaches it, and every folder.
_UNPACK = r'''
import hashlib, importlib.util, json, sys
spec = importlib.util.spec_from_file_location("zelmora_loader", sys.argv[1])
loader = importlib.util.module_from_spec(spec)
spec.loader.exec_module(loader)
loader.ROOT = root = "/zelmora-check"
loader.unpack(sys.stdin.buffer.read())
json.dump({"files": {name: [hashlib.sha256(data).hexdigest(), loader._rel(root + "/" + name) == name]
                     for name, data in loader.FILES.items()},
           "dirs": sorted(name for name in loader.DIRS if name)}, sys.stdout)
'''

Tables = collections.namedtuple('Tables', 'files dirs')  # files: name -> (sha256, reachable)


def loader_tables(data):
    """What the loader's unpack makes of archive bytes; a ToolError when it fails."""
    try:
        done = subprocess.run([sys.executable, '-I', '-c', _UNPACK, LOADER], input=data,
                              capture_output=True, timeout=UNPACK_SECONDS)
    except subprocess.TimeoutExpired:
        raise ToolError(f'the loader did not unpack it within {UNPACK_SECONDS} s') from None
    if done.returncode != 0:
        last = (done.stderr.decode('utf-8', 'replace').strip().splitlines() or ['no message'])[-1]
        raise ToolError(f'the loader cannot unpack it: {last}')
    tables = json.loads(done.stdout)
    return Tables({name: tuple(value) for name, value in tables['files'].items()}, tables['dirs'])


def _digest(data):
    return hashlib.sha256(data).hexdigest()


class _Checker:
    def __init__(self, source, where, from_tar):
        self.source = source
        self.where = where
        self.from_tar = from_tar
        self.problems = []
        self.wanted = []  # (entry, name it should arrive under): the files the core should have
        self.arrived = {}  # name in the loader's tables -> the entry whose bytes it holds
        self.reported = set()

    def add(self, level, name, text, line=None):
        self.problems.append(Problem(level, self.where(name), line, text))

    def once(self, key):
        if key in self.reported:
            return False
        self.reported.add(key)
        return True

    def run(self, entries):
        try:
            entries = list(entries)
        except RecursionError:
            self.add('error', '.', f'folders nested too deeply to be read (more than Python\'s '
                                   f'recursion limit of {sys.getrecursionlimit()} levels)')
            return self.problems
        for entry in entries:
            self.entry(entry)
        try:
            tables = loader_tables(archive.core_archive(self.source, empty_above=LARGE_FILE))
        except ToolError as failure:
            self.add('error', '.', str(failure))
            return self.problems
        except RecursionError:
            self.add('error', '.', 'folders nested too deeply to be packed')
            return self.problems
        self.compare(tables)
        self.duplicates()
        self.case_collisions(tables)
        self.python_sources()
        self.entry_point(tables)
        self.shadowed_modules()
        return self.problems

    def entry(self, e):
        """What the name and kind of one entry tell; the files that should arrive go to `wanted`."""
        name = _plain(e.name)
        parts = name.split('/')
        if self.from_tar and e.name.startswith('/'):
            return self.add('error', e.name, 'absolute name: the loader stores it below the data '
                                             'folder under another name; use relative names')
        if name == '.':
            return None  # the top folder itself, as tar tools write it
        if '..' in parts:
            return self.add('error', e.name, 'a name with "..": the loader skips it')
        if '' in parts or '.' in parts:
            return self.add('error', e.name, 'a name with an empty or "." part: the loader skips it')
        if self.leftover(e, name, parts):
            return None
        if e.kind == 'symlink':
            return self.add('error', e.name, f'symbolic link (to {e.target}): the loader skips '
                                             'links, so it is missing at run time; copy the file')
        if e.kind in ('device', 'pipe', 'socket', 'other'):
            return self.add('error', e.name, f'a {e.kind}, not a regular file: the loader skips '
                                             'it, so it is missing at run time')
        if e.kind in ('file', 'hardlink'):
            if e.kind == 'file' and e.size > LARGE_FILE:
                if name.endswith('.py'):
                    self.add('error', e.name, f'{e.size >> 20} MiB: a Python file larger than '
                                              f'{LARGE_FILE >> 20} MiB is not read by the check')
                else:
                    self.add('warning', e.name, f'{e.size >> 20} MiB: the whole archive is sent '
                                                'at every start and kept in memory')
            self.wanted.append((e, name))
        return None

    def leftover(self, e, name, parts):
        """Build leftovers and editor files: one warning each (a leftover folder once); True when
        it was one."""
        for depth, part in enumerate(parts):
            if part in LEFTOVER_DIRS and (depth < len(parts) - 1 or e.kind == 'dir'):
                folder = '/'.join(parts[:depth + 1])
                if self.once(('leftover', folder)):
                    if part != archive.CACHE_DIR:
                        fate = 'it is published for nothing; delete it'
                    else:
                        fate = 'the loader skips it' if self.from_tar else 'publish-core leaves it out'
                    self.add('warning', e.name if self.from_tar else folder, 'build leftover: ' + fate)
                return True
        base = parts[-1]
        if e.kind == 'dir':
            return False
        if archive.editor_file(base):
            self.add('warning', e.name, 'an editor\'s file: ' + (
                'it is published for nothing; delete it' if self.from_tar else 'publish-core leaves it out'))
            return True
        if base in LEFTOVER_NAMES or base.endswith(LEFTOVER_SUFFIXES):
            left_out = not self.from_tar and archive.left_out(base)
            self.add('warning', e.name, 'build leftover: ' + (
                'publish-core leaves it out' if left_out else 'it is published for nothing; delete it'))
            return True
        return False

    def compare(self, tables):
        """Each wanted file against the loader's tables: it arrives under its own name, with its own
        bytes, where a path reaches it; else an error for a Python file, a warning for another."""
        last = {name: e for e, name in self.wanted}  # the member a later one of the same name replaces
        for e, name in self.wanted:
            got = tables.files.get(name)
            if e.kind == 'hardlink':
                if got is None:
                    self.add('error', e.name, f'hard link to {e.target}, which the tar does not hold '
                                              'as a regular file before it: publish-core leaves it '
                                              'out, so it is missing at run time')
                    continue
                self.add('warning', e.name, f'hard link to {e.target}: the loader skips links; '
                                            'publish-core stores it as a file of its own')
                self.arrived.setdefault(name, e)
                continue
            is_last = last[name] is e
            # A file above the size limit went in empty: only its name can be compared.
            same = got is not None and (e.size > LARGE_FILE or got[0] == _digest(e.read()))
            if same and got[1]:
                if is_last:
                    self.arrived[name] = e
                continue  # an earlier copy with the same bytes: the duplicate is named below
            self.lost(e, name, self.why_lost(name, got, same, is_last))

    @staticmethod
    def why_lost(name, got, same, is_last):
        if got is not None and not same:
            return ('replaced by a later member of the same name (the loader keeps the last)'
                    if not is_last else 'the loader holds other bytes under its name')
        if got is not None:
            if '\\' in name:
                return ('a backslash in its name: the loader reads every "\\" of a path as a '
                        'folder separator, so no path reaches it')
            return 'no path reaches it in the loader'
        stored = name.lstrip('./')
        if stored != name and stored:
            return f'the loader removes every leading "." and "/": it arrives as "{stored}"'
        if '__pycache__' in name:
            return 'the loader leaves out every name that holds "__pycache__"'
        return 'the loader leaves it out'

    def lost(self, e, name, why):
        if name.endswith('.py'):
            return self.add('error', e.name, f'{why}; so "{name}" is missing at run time')
        if why.startswith('the loader removes every leading'):
            top = name.split('/')[0]
            if self.once(('dot', top)):
                self.add('warning', top if not self.from_tar else e.name,
                         f'the loader removes the leading dot: "{top}" becomes "{top.lstrip("./")}"'
                         + (' (and so does everything below it)' if '/' in name else ''))
            return None
        return self.add('warning', e.name, f'{why}; so "{name}" is missing at run time')

    def duplicates(self):
        counts = collections.Counter(name for _, name in self.wanted)
        for e, name in self.wanted:
            if counts[name] > 1:
                self.add('warning', e.name, f'a duplicate member: {counts[name]} members have this '
                                            'name; the loader keeps the last')
                counts[name] = 0

    def case_collisions(self, tables):
        groups = collections.defaultdict(set)
        for name in list(tables.files) + list(tables.dirs):
            groups[name.lower()].add(name)
        for group in groups.values():
            if len(group) > 1:
                first = min(group)
                entry = self.arrived.get(first)
                self.add('error', entry.name if entry else first,
                         'only letter case tells apart ' + ', '.join(f'"{n}"' for n in sorted(group))
                         + ': on Windows the loader finds one of them for all')

    def python_sources(self):
        self.trees = {}
        for stored, e in sorted(self.arrived.items()):
            if not stored.endswith('.py') or e.kind != 'file' or e.size > LARGE_FILE:
                continue
            try:
                source = e.read()
                # A full compile: some errors ("return" outside a function) come after parsing.
                compile(source, stored, 'exec', dont_inherit=True)
                self.trees[stored] = ast.parse(source, stored)
            except SyntaxError as error:
                self.add('error', e.name, f'{error.msg} [{python_note()}]', error.lineno)
            except (ValueError, UnicodeError) as error:
                self.add('error', e.name, f'does not compile: {error} [{python_note()}]')
            except (RecursionError, MemoryError) as error:
                self.add('error', e.name, f'too deeply nested to compile ({type(error).__name__}) '
                                          f'[{python_note()}]')

    def entry_point(self, tables):
        entry = next((name for name in ENTRY if name in self.arrived), None)
        if entry is None:
            hint = sorted(name for name in tables.files if name.lower().endswith(ENTRY)
                          or name.lower() in ENTRY)
            self.add('error', '.', 'no zelmora_hub package: the loader imports zelmora_hub and '
                                  'calls its main(window, loader)'
                     + (f'; found {hint[0]}: give the folder that holds zelmora_hub, with that '
                        'exact name' if hint else ''))
            return
        tree = self.trees.get(entry)
        if tree is None:
            return  # it does not compile: said above
        where = self.arrived[entry].name
        main, star = _main_binding(tree.body)
        if main is None:
            if not star:
                self.add('error', where, 'no main: the loader calls zelmora_hub.main(window, loader)')
            return
        if isinstance(main, ast.AsyncFunctionDef):
            self.add('error', where, 'main is async: the loader calls it and never awaits it',
                     main.lineno)
        elif isinstance(main, ast.FunctionDef) and not _takes_two(main.args):
            self.add('error', where, 'main cannot be called as main(window, loader)', main.lineno)

    def shadowed_modules(self):
        standard = getattr(sys, 'stdlib_module_names', ())
        for stored, e in sorted(self.arrived.items()):
            top = stored[:-3] if stored.endswith('.py') and '/' not in stored else (
                stored.split('/')[0] if stored.endswith('/__init__.py')
                and stored.count('/') == 1 else None)
            if top in standard:
                self.add('warning', e.name, f'the archive\'s modules come first: "import {top}" '
                                            'gets this instead of the standard library\'s')

def _main_binding(body):
    """The last top-level statement that binds main (None if none), and whether a * import may."""
    found, star, todo = None, False, list(body)
    while todo:
        node = todo.pop(0)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            if node.name == 'main':
                found = node
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                if alias.name == '*':
                    star = True
                elif (alias.asname or alias.name.split('.')[0]) == 'main':
                    found = node
        elif isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            if any(isinstance(t, ast.Name) and t.id == 'main' for t in targets):
                found = node
        elif isinstance(node, (ast.If, ast.Try, ast.With, ast.For, ast.While)):
            for field in ('body', 'orelse', 'finalbody'):
                todo.extend(getattr(node, field, []))
            for handler in getattr(node, 'handlers', []):
                todo.extend(handler.body)
    return found, star


def _takes_two(args):
    positional = args.posonlyargs + args.args
    required = len(positional) - len(args.defaults)
    required_keywords = [d for d in args.kw_defaults if d is None]
    return (len(positional) >= 2 or args.vararg is not None) and required <= 2 \
        and not required_keywords
