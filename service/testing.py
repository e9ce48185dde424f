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

`instance(..., subprocess=True)` runs the server as `python3 -m service serve`
in a child process instead of a thread of the test process (the same control
client works with both). Every instance is stopped when its block ends.
"""

import collections
import contextlib
import datetime
import ipaddress
import os
import selectors
import shutil
import subprocess as subprocesses
import sys
import tempfile
import time
import zipfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from . import dev, keys, store
from .control import Control, ControlServer
from .server import Instance

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_TIMEOUT = 15.0

Setup = collections.namedtuple('Setup', (
    'folder store cert key cert_pem release_key_file release_key public_key key_id '
    'runtime manifests'))
Running = collections.namedtuple('Running', 'url address port control control_path instance')


def make_certificate(cert_path, key_path, ips=('127.0.0.1', '127.0.0.2'),
                     names=('*.zelmora.test',)):
    """A self-signed EC P-256 server certificate for the given addresses and names."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'Zelmora test server')])
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = [x509.IPAddress(ipaddress.ip_address(ip)) for ip in ips]
    alt += [x509.DNSName(name) for name in names]
    cert = (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=365))
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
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


def make_zip(path, files):
    """A zip holding `files` (name -> bytes or text)."""
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


def prepare(folder, platforms=('win',), runtime=None):
    """Makes fresh keys, a certificate and a store folder below `folder`.

    The store holds the demo core (signed for every platform in `platforms`)
    and the runtime parts: `runtime` maps "python"/"libs" to zip files, or
    small made-up zips are stored.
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
    manifests = {m['platform']: m for m in dev.publish_demo(store_dir, release_key, platforms)}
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
