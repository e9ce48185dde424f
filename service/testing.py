"""Starting reference service instances from tests of any area.

    from service import testing

    setup = testing.prepare(tmp_path)     # release key, server certificate, and a store
                                          # holding the demo core and two small runtime parts
    with testing.instance(setup, '127.0.0.1') as primary:
        primary.url                       # "https://127.0.0.1:PORT" (an ephemeral port)
        primary.control.fault('away', path='/core', count=1)
        primary.control.requests('/core') # what reached it: path, method, headers, ...

    with testing.pair(setup) as (primary, backup):   # 127.0.0.1 and 127.0.0.2
        ...

    setup = testing.prepare(tmp_path, core='mycore/core')  # another core instead of the demo
    with testing.instance(setup) as server, testing.app(setup, server, tmp_path / 'data') as app:
        app.view_with('greet')            # the loader's views, as the window would get them
        app.send('text\tname\tAda', 'click\tgreet')

`instance(..., subprocess=True)` runs the server as `python3 -m service serve`
in a child process instead of a thread of the test process (the same control
client works with both). Every instance is stopped when its block ends.
"""

import ast
import collections
import contextlib
import datetime
import io
import ipaddress
import json
import os
import queue
import selectors
import shutil
import subprocess as subprocesses
import sys
import tarfile
import tempfile
import threading
import time
import zipfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from . import archive, dev, keys, store
from .control import Control, ControlServer
from .server import Instance

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_TIMEOUT = 15.0
LOADER = os.path.join(REPO, 'loader', 'zelmora_loader.py')
VIEW_TIMEOUT = 20.0

Setup = collections.namedtuple('Setup', (
    'folder store cert key cert_pem release_key_file release_key public_key key_id '
    'runtime manifests'))
Running = collections.namedtuple('Running', 'url address port control control_path instance')


def make_certificate(cert_path, key_path, ips=('127.0.0.1', '127.0.0.2'), names=('*.zelmora.test',),
                     common_name='Zelmora test server', ca=True, issuer=None, days=(-1, 365), usage=None,
                     usage_critical=False, keep_key=False, key=None):
    """An EC P-256 certificate for the given addresses and names (none: no alternative names), written
    to cert_path with its key in key_path (private); returns its PEM text.

    issuer: the (certificate file, key file) of the authority that signs it; None signs it with its own
    key. days: valid from days[0] to days[1] from now. usage: the extended key usages it is limited to
    (None: not limited), marked critical with usage_critical. keep_key: certify the key already in
    key_path instead of a new one. key: the private key to certify (default: a new EC P-256 key).
    """
    if key is None and keep_key:
        with open(key_path, 'rb') as f:
            key = serialization.load_pem_private_key(f.read(), None)
    elif key is None:
        key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    issuer_name, issuer_key = subject, key
    if issuer:
        with open(issuer[0], 'rb') as f:
            issuer_name = x509.load_pem_x509_certificate(f.read()).subject
        with open(issuer[1], 'rb') as f:
            issuer_key = serialization.load_pem_private_key(f.read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = [x509.IPAddress(ipaddress.ip_address(ip)) for ip in ips]
    alt += [x509.DNSName(name) for name in names]
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(issuer_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=days[0]))
               .not_valid_after(now + datetime.timedelta(days=days[1]))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                              critical=False))
    if alt:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    if usage:
        builder = builder.add_extension(x509.ExtendedKeyUsage(list(usage)), critical=usage_critical)
    cert = builder.sign(issuer_key, hashes.SHA256())
    if not keep_key:
        fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'wb') as f:
            os.fchmod(f.fileno(), 0o600)  # an existing file keeps its mode through O_TRUNC
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
    pem = cert.public_bytes(serialization.Encoding.PEM)
    with open(cert_path, 'wb') as f:
        f.write(pem)
    return pem.decode('ascii')


class TarKind:
    """A tar member other than a regular file, for make_tar."""

    def __init__(self, type):
        self.type = type


LINK, SYMLINK, DEVICE, FOLDER, FIFO = (TarKind(kind) for kind in (
    tarfile.LNKTYPE, tarfile.SYMTYPE, tarfile.CHRTYPE, tarfile.DIRTYPE, tarfile.FIFOTYPE))


def make_tar(members, mode='w', path=None):
    """A tar archive of {name: bytes, (LINK or SYMLINK, target), FOLDER, DEVICE or FIFO}, or a list of
    such (name, value) pairs where a name comes twice; mode picks the compression ('w:gz', 'w:xz', ...).
    Returns the archive's bytes, or with path, writes it there and returns path."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode, format=tarfile.PAX_FORMAT) as tar:
        for name, value in (members.items() if isinstance(members, dict) else members):
            info = tarfile.TarInfo(name)
            if isinstance(value, tuple):
                info.type, info.linkname = value[0].type, value[1]
                tar.addfile(info)
            elif isinstance(value, TarKind):
                info.type = value.type
                tar.addfile(info)
            else:
                info.size = len(value)
                tar.addfile(info, io.BytesIO(value))
    if path is None:
        return buffer.getvalue()
    with open(path, 'wb') as f:
        f.write(buffer.getvalue())
    return path


def make_zip(path, files):
    """A zip holding `files` (name -> bytes or text)."""
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


def prepare(folder, platforms=('win',), runtime=None, core=None):
    """Makes fresh keys, a certificate and a store folder below `folder`.

    The store holds the demo core, or the core folder `core`, signed for every
    platform in `platforms`, and the runtime parts: `runtime` maps
    "python"/"libs" to zip files, or small made-up zips are stored.
    """
    folder = os.fspath(folder)
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, 'server-cert.pem'), os.path.join(folder, 'server-key.pem')
    cert_pem = make_certificate(cert, key)
    release_key_file = os.path.join(folder, 'release-key.pem')
    if os.path.exists(release_key_file):
        os.unlink(release_key_file)
    public_key = keys.generate(release_key_file)
    release_key = keys.load_private_key(release_key_file)
    store_dir = os.path.join(folder, 'store')
    os.makedirs(store_dir, exist_ok=True)
    if core is None:
        published = dev.publish_demo(store_dir, release_key, platforms)
    else:
        data = archive.core_archive(os.fspath(core))
        published = [store.publish_core(store_dir, data, release_key, p, 'test') for p in platforms]
    manifests = {m['platform']: m for m in published}
    digests = {}
    for part in store.PARTS:
        source = (runtime or {}).get(part) or make_zip(
            os.path.join(folder, part + '.zip'), {f'{part}/README.txt': f'test {part} part\n'})
        digests[part] = store.publish_runtime(store_dir, part, source)
    return Setup(folder, store_dir, cert, key, cert_pem, release_key_file, release_key,
                 public_key, keys.key_id(public_key), digests, manifests)


@contextlib.contextmanager
def instance(setup, address='127.0.0.1', port=0, subprocess=False, name=None, store_dir=None):
    """Runs one instance serving the setup's store; yields a Running record."""
    name = name or address
    sockets = tempfile.mkdtemp(prefix='zsvc-', dir='/tmp' if os.path.isdir('/tmp') else None)
    control_path = os.path.join(sockets, 'control.sock')
    try:
        runner = _child if subprocess else _in_process
        with runner(setup, address, port, name, store_dir or setup.store,
                    control_path) as (url, actual_port, inst):
            yield Running(url, address, actual_port, Control(control_path), control_path, inst)
    finally:
        shutil.rmtree(sockets, ignore_errors=True)


@contextlib.contextmanager
def pair(setup, subprocess=False, addresses=('127.0.0.1', '127.0.0.2')):
    """Runs the primary and the backup instance, both serving the setup's store."""
    with instance(setup, addresses[0], subprocess=subprocess, name='primary') as primary, \
            instance(setup, addresses[1], subprocess=subprocess, name='backup') as backup:
        yield primary, backup


@contextlib.contextmanager
def _in_process(setup, address, port, name, store_dir, control_path):
    inst = Instance(address, port, setup.cert, setup.key, store_dir,
                    release_key=setup.release_key, name=name)
    with dev.running([(inst, ControlServer(inst, control_path))]):
        yield inst.url, inst.port, inst


@contextlib.contextmanager
def _child(setup, address, port, name, store_dir, control_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        p for p in (REPO, os.environ.get('PYTHONPATH')) if p))
    cmd = [sys.executable, '-m', 'service', 'serve', '--store', store_dir,
           '--cert', setup.cert, '--key', setup.key, '--address', address,
           '--port', str(port), '--control', control_path,
           '--release-key', setup.release_key_file, '--name', name]
    child = subprocesses.Popen(cmd, env=env, stdout=subprocesses.PIPE, stdin=subprocesses.DEVNULL)
    try:
        line = _first_line(child)
        url = line.split()[1]
        yield url, int(url.rsplit(':', 1)[1]) if url.count(':') > 1 else 443, None
    finally:
        child.terminate()
        try:
            child.wait(10)
        except subprocesses.TimeoutExpired:
            child.kill()
            child.wait()
        child.stdout.close()


def _first_line(child):
    deadline = time.monotonic() + START_TIMEOUT
    data = b''
    with selectors.DefaultSelector() as sel:
        sel.register(child.stdout, selectors.EVENT_READ)
        while b'\n' not in data:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise RuntimeError('the service instance did not start in time')
            piece = os.read(child.stdout.fileno(), 4096)
            if not piece:
                raise RuntimeError(f'the service instance ended with status {child.wait()}')
            data += piece
    return data.decode().split('\n', 1)[0]


class App:
    """A loader in application mode, started the way the host starts it, its views read from
    its output. Its standard error is kept in `errors` (a traceback of the core shows there)."""

    def __init__(self, setup, server, root, platform='win'):
        with open(LOADER, 'rb') as f:
            source = f.read()
        boot = next(line for line in source.decode().splitlines() if line.startswith('BOOT = '))
        config = {'root': os.fspath(root), 'server': server.url, 'cert': setup.cert_pem,
                  'release_key': setup.public_key, 'platform': platform}
        self.child = subprocesses.Popen(
            [sys.executable, '-I', '-c', ast.literal_eval(boot[7:])], stdin=subprocesses.PIPE,
            stdout=subprocesses.PIPE, stderr=subprocesses.PIPE)
        for chunk in (source, json.dumps(config).encode()):
            self.child.stdin.write(b'%d\n' % len(chunk) + chunk)
        self.child.stdin.flush()
        self.lines = queue.Queue()
        self.errors = b''
        self._readers = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self):
        for line in self.child.stdout:
            self.lines.put(line.decode('utf-8', 'replace').rstrip('\n'))
        self.lines.put(None)

    def _read_errors(self):
        self.errors = self.child.stderr.read()

    def view_with(self, ident, text=None, timeout=VIEW_TIMEOUT):
        """Items by id of the next view that holds item `ident` (with `text` in its text);
        each item is [kind, id, enabled, value, text, options]."""
        items = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f'no view with {ident!r} in {timeout} s') from None
            if line is None:
                raise AssertionError(f'the loader ended with {self.wait()}: {self.stderr()}')
            fields = line.split('\t')
            if fields[0] == 'view':
                items = []
            elif fields[0] == 'item':
                items.append(fields[1:])
            elif fields[0] == 'end':
                found = {item[1]: item for item in items}
                if ident in found and (text is None or text in found[ident][4]):
                    return found

    def send(self, *lines):
        """Event lines, as the window writes them (e.g. "text\tname\tAda", "click\tgreet")."""
        self.child.stdin.write(''.join(line + '\n' for line in lines).encode())
        self.child.stdin.flush()

    def close_window(self):
        """What closing the window does: the loader's input ends."""
        self.child.stdin.close()

    def wait(self, timeout=VIEW_TIMEOUT):
        status = self.child.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def stderr(self):
        return self.errors.decode('utf-8', 'replace')

    def stop(self):
        if self.child.poll() is None:
            self.child.kill()
        self.wait()
        for stream in (self.child.stdin, self.child.stdout, self.child.stderr):
            stream.close()


@contextlib.contextmanager
def app(setup, server, root, platform='win'):
    """Runs the loader against `server` with the data folder `root`; stops it afterwards."""
    running = App(setup, server, root, platform)
    try:
        yield running
    finally:
        running.stop()
