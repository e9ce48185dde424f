"""What would go wrong with a core in the loader, found before it is published.

The loader keeps regular files with plain relative names only, removes every
leading "." and "/" of a member name, skips links and anything below
__pycache__, looks files up without regard to case on Windows, finds the
archive's modules ahead of the standard library, and calls zelmora_hub.main
with two arguments. Each rule that can lose a file or stop the core becomes one
message here, with the file (and line) it is about.
"""

import ast
import collections
import io
import os
import stat
import sys
import tarfile

from .errors import ToolError

LARGE_FILE = 8 << 20  # the whole archive travels at every start and stays in memory
LEFTOVER_DIRS = {'__pycache__', '.pytest_cache', '.mypy_cache'}
LEFTOVER_SUFFIXES = ('.pyc', '.pyo', '~', '.swp', '.orig', '.rej')
LEFTOVER_NAMES = {'.DS_Store', 'Thumbs.db', 'desktop.ini'}
ENTRY = ('zelmora_hub/__init__.py', 'zelmora_hub.py')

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
        return f'{self.source}: {counts}; {python_note()}'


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
    return f'{where}: {problem.level}: {problem.text}'


def check(source):
    """Every problem of a core folder or tar file, sorted by file and line."""
    source = os.fspath(source)
    if os.path.isdir(source):
        entries, where = list(_folder_entries(source)), lambda name: os.path.normpath(os.path.join(source, name))
    elif os.path.isfile(source):
        entries, where = _tar_entries(source), lambda name: f'{source}:{name}' if name != '.' else source
    else:
        raise ToolError(f'{source}: no such folder or file')
    problems = _Checker(entries, where, from_tar=not os.path.isdir(source)).run()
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


class _Checker:
    def __init__(self, entries, where, from_tar):
        self.entries = entries
        self.where = where
        self.from_tar = from_tar
        self.problems = []
        self.kept = {}  # name as the loader stores it -> entry
        self.reported = set()

    def add(self, level, name, text, line=None):
        self.problems.append(Problem(level, self.where(name), line, text))

    def once(self, key):
        if key in self.reported:
            return False
        self.reported.add(key)
        return True

    def run(self):
        by_name = {_plain(e.name): e for e in self.entries}
        for entry in self.entries:
            self.entry(entry, by_name)
        self.case_collisions()
        self.python_sources()
        self.entry_point()
        self.shadowed_modules()
        return self.problems

    def entry(self, e, by_name):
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
            return
        if e.kind == 'symlink':
            return self.add('error', e.name, f'symbolic link (to {e.target}): the loader skips '
                                             'links, so it is missing at run time; copy the file')
        if e.kind in ('device', 'pipe', 'socket', 'other'):
            return self.add('error', e.name, f'a {e.kind}, not a regular file: the loader skips '
                                             'it, so it is missing at run time')
        if e.kind == 'hardlink':
            target = by_name.get(_plain(e.target))
            if target is None or target.kind != 'file':
                return self.add('error', e.name, f'hard link to {e.target}, which the tar does '
                                                 'not hold as a file: it is missing at run time')
            self.add('warning', e.name, f'hard link to {e.target}: the loader skips links; '
                                        'publish-core stores it as a file of its own')
        stored = name.lstrip('./')
        if stored != name and stored:
            top = parts[0]
            if self.once(('dot', top)):
                self.add('warning', top if not self.from_tar else e.name,
                         f'the loader removes the leading dot: "{top}" becomes "{top.lstrip("./")}"'
                         + (' (and so does everything below it)' if len(parts) > 1 or e.kind == 'dir' else ''))
        if e.kind in ('file', 'hardlink') and stored:
            if e.size > LARGE_FILE:
                self.add('warning', e.name, f'{e.size >> 20} MiB: the whole archive is sent at '
                                            'every start and kept in memory')
            self.kept.setdefault(stored, e)

    def leftover(self, e, name, parts):
        """Build leftovers: one warning each (a leftover folder once); True when it was one."""
        for depth, part in enumerate(parts):
            if part in LEFTOVER_DIRS and (depth < len(parts) - 1 or e.kind == 'dir'):
                folder = '/'.join(parts[:depth + 1])
                if self.once(('leftover', folder)):
                    if part != '__pycache__':
                        fate = 'it is published for nothing; delete it'
                    else:
                        fate = 'the loader skips it' if self.from_tar else 'publish-core leaves it out'
                    self.add('warning', e.name if self.from_tar else folder, 'build leftover: ' + fate)
                return True
        base = parts[-1]
        if e.kind != 'dir' and (base in LEFTOVER_NAMES or base.endswith(LEFTOVER_SUFFIXES)):
            left_out = not self.from_tar and base.endswith('.pyc')
            self.add('warning', e.name, 'build leftover: ' + (
                'publish-core leaves it out' if left_out else 'it is published for nothing; delete it'))
            return True
        return False

    def case_collisions(self):
        names = set(self.kept)
        for name in self.kept:
            parts = name.split('/')
            names.update('/'.join(parts[:depth]) for depth in range(1, len(parts)))
        groups = collections.defaultdict(set)
        for name in names:
            groups[name.lower()].add(name)
        for group in groups.values():
            if len(group) > 1:
                first = min(group)
                entry = self.kept.get(first)
                self.add('error', entry.name if entry else first,
                         'only letter case tells apart ' + ', '.join(f'"{n}"' for n in sorted(group))
                         + ': on Windows the loader finds one of them for all')

    def python_sources(self):
        self.trees = {}
        for stored, e in sorted(self.kept.items()):
            if not stored.endswith('.py'):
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

    def entry_point(self):
        entry = next((name for name in ENTRY if name in self.kept), None)
        if entry is None:
            hint = sorted(name for name in self.kept if name.lower().endswith(ENTRY)
                          or name.lower() in ENTRY)
            self.add('error', '.', 'no zelmora_hub package: the loader imports zelmora_hub and '
                                  'calls its main(window, loader)'
                     + (f'; found {hint[0]}: give the folder that holds zelmora_hub, with that '
                        'exact name' if hint else ''))
            return
        tree = self.trees.get(entry)
        if tree is None:
            return  # it does not compile: said above
        where = self.kept[entry].name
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
        for stored, e in sorted(self.kept.items()):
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
