"""Command line of the reference service: `python3 -m service COMMAND --help`."""

import argparse
import json
import os
import signal
import sys
import threading

from . import archive, corecheck, dev, journal, keys, store, storecheck
from .control import ControlServer
from .server import Instance
from .errors import ToolError


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if not getattr(args, 'run', None):
        parser.print_help(sys.stderr)
        return 2
    try:
        return args.run(args) or 0
    except (ToolError, OSError) as e:
        print(f'service: error: {e}', file=sys.stderr)
        return 1


def _parser():
    parser = argparse.ArgumentParser(
        prog='python3 -m service',
        description='Zelmora Pro reference service: release tools and API server.')
    sub = parser.add_subparsers(title='commands', metavar='COMMAND')

    p = sub.add_parser('keygen', help='create a release key pair',
                       description='Write a new Ed25519 private key to FILE (mode 0600, never '
                                   'overwritten) and print the public key as base64.')
    p.add_argument('--out', required=True, metavar='FILE', help='private key file to create')
    p.set_defaults(run=_keygen)

    p = sub.add_parser('public-key', help='print the public key of a release key file',
                       description='Print the 44-character base64 public key of a private key.')
    p.add_argument('key', metavar='FILE', help='private key file (PKCS#8 PEM)')
    p.set_defaults(run=lambda a: print(keys.public_text(keys.load_private_key(a.key))))

    p = sub.add_parser('check-core', help='find what would go wrong with a core in the loader',
                       description='Check a core folder or tar file as the loader will take it: '
                                   'one line per error or warning, with the file and line, then '
                                   'a summary. Exit status 1 when there is an error.')
    p.add_argument('source', help='folder holding the core (e.g. service/demo_core) or a tar file')
    p.set_defaults(run=_check_core)

    p = sub.add_parser('publish-core', help='sign and store a core archive',
                       description='Check the core as check-core does (an error refuses the '
                                   'publish), make the core archive from a folder or a tar file '
                                   '(a hard link becomes a file of its own), write its manifest '
                                   'and Ed25519 signature into the store, and print the manifest.')
    p.add_argument('source', help='folder holding the core (e.g. service/demo_core) or a tar file')
    p.add_argument('--store', required=True, metavar='DIR', help='store folder of the server')
    p.add_argument('--key', required=True, metavar='FILE', help='release private key file')
    p.add_argument('--platform', action='append', metavar='WORD',
                   help='platform the core is for (repeatable; default: win)')
    p.add_argument('--version', help='version text (default: the UTC time as YYYY.MM.DD.HHMM)')
    p.add_argument('--gzip', action='store_true', help='gzip-compress the archive')
    p.add_argument('--force', action='store_true', help='publish even when the check finds errors')
    p.add_argument('--new-release-key', action='store_true',
                   help="publish although the store's current core is signed with another key (clients "
                        "that trust the other key refuse the new core)")
    p.set_defaults(run=_publish_core)

    p = sub.add_parser('check-store', help="check that a store serves what an edition's clients accept",
                       description="Check that the store's current core passes the loader's check "
                                   "under the edition's release key and that its runtime parts have "
                                   "the edition's SHA-256 digests: one line per fault, exit status 1 "
                                   "when there is one.")
    p.add_argument('--edition', required=True, metavar='FILE', help='the edition file (TOML)')
    p.add_argument('--store', required=True, metavar='DIR', help='store folder of the server')
    p.add_argument('--platform', default='win', metavar='WORD', help='default: win')
    p.set_defaults(run=_check_store)

    p = sub.add_parser('publish-runtime', help='store a runtime part',
                       description='Store a runtime part zip in the store and print its '
                                   'SHA-256 (64 lowercase hex digits) for the edition file.')
    p.add_argument('zip', help='the zip archive of the part')
    p.add_argument('--store', required=True, metavar='DIR', help='store folder of the server')
    p.add_argument('--part', required=True, choices=store.PARTS)
    p.add_argument('--platform', default='win', metavar='WORD', help='default: win')
    p.set_defaults(run=lambda a: print(store.publish_runtime(a.store, a.part, a.zip, a.platform)))

    p = sub.add_parser('serve', help='run one API server instance',
                       description='Serve the store over HTTPS until SIGINT or SIGTERM.')
    p.add_argument('--store', required=True, metavar='DIR')
    p.add_argument('--cert', required=True, metavar='PEM', help='server certificate')
    p.add_argument('--key', required=True, metavar='PEM', help='server private key')
    p.add_argument('--address', default='127.0.0.1')
    p.add_argument('--port', type=int, default=443, help='default 443; 0 picks a free port')
    p.add_argument('--control', metavar='SOCKET', help='Unix socket for the control channel')
    p.add_argument('--release-key', metavar='FILE',
                   help='release private key, lets fault modes sign changed manifests')
    p.add_argument('--reports', metavar='FILE', help='report file (default: STORE/reports.jsonl)')
    p.add_argument('--name', default='server', help='name used in log lines')
    p.add_argument('-v', '--verbose', action='store_true', help='log every request to stderr')
    p.set_defaults(run=_serve)

    p = sub.add_parser('dev', help='publish the dev material and run both instances',
                       description='Publish the demo core or the --core folder (signed with the '
                                   'dev release key) and the dev runtime parts from the dev '
                                   'edition folder, then run the primary and the backup instance '
                                   'until SIGINT or SIGTERM.')
    p.add_argument('--core', metavar='SOURCE',
                   help='publish this core (folder or tar, checked as check-core does; an error '
                        'refuses to start) instead of the demo core')
    p.add_argument('--edition', default='build/edition', metavar='DIR',
                   help='dev edition folder (default: build/edition)')
    p.add_argument('--store', default='build/service-store', metavar='DIR',
                   help='store folder (default: build/service-store)')
    p.add_argument('--primary', default='127.0.0.1', metavar='ADDRESS')
    p.add_argument('--backup', default='127.0.0.2', metavar='ADDRESS')
    p.add_argument('--port', type=int, default=443, help='port of both instances (default 443)')
    p.add_argument('--backup-port', type=int, help='port of the backup (default: --port)')
    p.add_argument('--control-dir', metavar='DIR',
                   help='folder for the control sockets primary.sock and backup.sock '
                        '(default: STORE/control)')
    p.add_argument('--platform', action='append', metavar='WORD',
                   help='publish the demo core for this platform (repeatable; default: win)')
    p.add_argument('-v', '--verbose', action='store_true', help='log every request to stderr')
    p.set_defaults(run=_dev)
    return parser


def _keygen(args):
    print(keys.generate(args.out))


def _check_core(args):
    result = corecheck.check(args.source)
    for line in result.lines():
        print(line)
    print(result.summary())
    return 1 if result.errors else 0


def _publish_core(args):
    key = keys.load_private_key(args.key)
    if not os.path.isdir(args.store):
        raise ToolError(f'{args.store}: no such store folder')
    public = keys.public_text(key)
    for platform in args.platform or ['win']:
        current = store.read_core(args.store, platform)
        if current and not storecheck.signed_with(current, public) and not args.new_release_key:
            raise ToolError(f'{args.store}: the current core for {platform} does not verify with the release '
                            f'key {keys.key_id(public)} of {args.key}; clients that trust the key it was signed '
                            f'with would refuse the new core (--new-release-key publishes anyway)')
    corecheck.before_publish(args.source, args.force)
    data = archive.core_archive(args.source, compress=args.gzip)
    version = args.version or store.default_version()
    for platform in args.platform or ['win']:
        print(json.dumps(store.publish_core(args.store, data, key, platform, version)))


def _check_store(args):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'edition'))
    import zelmora_edition
    try:
        edition = zelmora_edition.load(args.edition)
    except zelmora_edition.EditionError as e:
        raise ToolError(str(e)) from None
    found = storecheck.faults(args.store, edition, args.platform)
    for fault in found:
        print(f'{args.store}: error: {fault}')
    if found:
        return 1
    version = json.loads(store.read_core(args.store, args.platform).manifest)['version']
    print(f'{args.store}: the core {version} ({args.platform}) verifies with the release key '
          f'{keys.key_id(edition["release_key"])}; the runtime parts are the edition\'s')
    return 0


def _serve(args):
    if not os.path.isdir(args.store):
        raise ToolError(f'{args.store}: no such store folder')
    release_key = keys.load_private_key(args.release_key) if args.release_key else None
    reports = journal.ReportLog(args.reports) if args.reports else None
    instance = Instance(args.address, args.port, args.cert, args.key, args.store,
                        release_key=release_key, reports=reports, name=args.name,
                        verbose=args.verbose)
    control = ControlServer(instance, args.control) if args.control else None
    with dev.running([(instance, control)]):
        print(f'{args.name} {instance.url}' + (f' control {args.control}' if control else ''),
              flush=True)
        wait_for_signal()


def _dev(args):
    with dev.start(args) as pairs:
        for instance, control in pairs:
            print(f'{instance.name} {instance.url} control {control.path}', flush=True)
        wait_for_signal()


def wait_for_signal():
    """Blocks until SIGINT or SIGTERM."""
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    while not stop.wait(0.5):
        pass
