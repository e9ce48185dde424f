"""The dev command: publish the dev edition's material and run both instances."""

import ast
import contextlib
import os
import sys

from . import archive, corecheck, journal, keys, store
from .control import ControlServer
from .errors import ToolError
from .server import Instance

DEMO_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'demo_core')
EDITION_FILES = ('release-key.pem', 'server-cert.pem', 'server-key.pem',
                 'runtime/python.zip', 'runtime/libs.zip')
MAX_SOCKET_PATH = 100  # a Unix socket path must fit in 108 bytes


def demo_version():
    """The VERSION text the demo core declares (it also sends it with its reports)."""
    path = os.path.join(DEMO_CORE, 'zelmora_hub', '__init__.py')
    with open(path, encoding='utf-8') as f:
        for node in ast.parse(f.read()).body:
            if (isinstance(node, ast.Assign) and len(node.targets) == 1
                    and getattr(node.targets[0], 'id', None) == 'VERSION'):
                return ast.literal_eval(node.value)
    raise ToolError(f'{path}: no VERSION')


def publish_demo(store_dir, release_key, platforms=('win',)):
    """Publishes the demo core for each platform; returns the manifests."""
    data = archive.core_archive(DEMO_CORE)
    return [store.publish_core(store_dir, data, release_key, p, demo_version())
            for p in platforms]


def publish_checked(store_dir, release_key, source, platforms=('win',)):
    """Checks a core as publish-core does (problems to stderr, an error refuses), then publishes
    it for each platform; returns the manifests."""
    corecheck.before_publish(source, force=None)
    data = archive.core_archive(source)
    version = store.default_version()
    return [store.publish_core(store_dir, data, release_key, p, version) for p in platforms]


def _text(path):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read()
    except OSError:
        return ''


@contextlib.contextmanager
def running(pairs):
    """Starts (instance, control server or None) pairs; stops all of them on exit."""
    started = []
    try:
        for instance, control in pairs:
            instance.start()
            started.append(instance)
            if control:
                control.start()
                started.append(control)
        yield pairs
    finally:
        for thing in reversed(started):
            thing.stop()


@contextlib.contextmanager
def start(args):
    """Publishes the dev material and runs the primary and the backup instance."""
    missing = [f for f in EDITION_FILES if not os.path.isfile(os.path.join(args.edition, f))]
    if missing:
        raise ToolError(f'{args.edition}: missing {", ".join(missing)}; generate the dev '
                        'edition first: /usr/bin/python3 edition/zelmora_edition.py dev '
                        f'--out {args.edition}')
    path = lambda name: os.path.join(args.edition, name)
    release_key = keys.load_private_key(path('release-key.pem'))
    os.makedirs(args.store, exist_ok=True)
    platforms = args.platform or ['win']
    core = getattr(args, 'core', None)
    published = (publish_checked(args.store, release_key, core, platforms) if core
                 else publish_demo(args.store, release_key, platforms))
    for manifest in published:
        print(f'core {manifest["platform"]} version {manifest["version"]} '
              f'sha256 {manifest["sha256"]}', flush=True)
    for part in store.PARTS:
        digest = store.publish_runtime(args.store, part, path(f'runtime/{part}.zip'))
        print(f'runtime {part} sha256 {digest}', flush=True)
        if digest not in _text(path('edition.toml')):
            print(f'warning: edition.toml does not name the {part} digest; the host '
                  'will refuse this part', file=sys.stderr, flush=True)
    control_dir = args.control_dir or os.path.join(args.store, 'control')
    os.makedirs(control_dir, mode=0o700, exist_ok=True)
    os.chmod(control_dir, 0o700)
    reports = journal.ReportLog(os.path.join(args.store, 'reports.jsonl'))
    pairs = []
    try:
        for name, address, port in (('primary', args.primary, args.port),
                                    ('backup', args.backup, args.backup_port or args.port)):
            socket_path = os.path.join(control_dir, name + '.sock')
            if len(os.fsencode(socket_path)) > MAX_SOCKET_PATH:
                raise ToolError(f'{socket_path}: path too long for a socket; use --control-dir')
            instance = Instance(address, port, path('server-cert.pem'), path('server-key.pem'),
                                args.store, release_key=release_key, reports=reports,
                                name=name, verbose=args.verbose)
            try:
                control = ControlServer(instance, socket_path)
            except BaseException:
                instance.stop()
                raise
            pairs.append((instance, control))
    except BaseException:
        for instance, control in pairs:
            instance.stop()
            if control:
                control.stop()
        raise
    with running(pairs):
        yield pairs
