"""tools/release with the dev edition and the dev code-signing certificate: it builds zelmora.exe in a
second build folder, and that unsigned image is bit for bit the one of the test command's build; the
release folder's signed image verifies. Every missing or wrong input stops it with one message, exit
status 1 and no release folder, whole or half. A time-stamp from a server on 127.0.0.1 is verified
against the anchors given for it; the passphrase never shows in the tool's environment; a signal
stops the tool and what it runs.

The second build is the exe target only, without the compiler cache (as on a machine that has none):
about a minute of processor time on two cores."""

import base64
import contextlib
import hashlib
import http.server
import json
import os
import signal
import subprocess
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID

from build_tree import REPO, edition_file, tree
import image_check
from service import testing

pytestmark = pytest.mark.timeout(1800)  # the first test waits for a whole build without a cache

RELEASE = REPO / 'tools' / 'release'
PASSPHRASE = 'correct horse battery staple'


def release(*args, env=()):
    environment = {k: v for k, v in os.environ.items() if k != 'CMAKE_CXX_COMPILER_LAUNCHER'}
    environment.update({'CCACHE_DISABLE': '1', **dict(env)})
    return subprocess.run([RELEASE, *map(str, args)], capture_output=True, text=True, env=environment,
                          timeout=1700)


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture(scope='module')
def dev():
    return edition_file('windows').parent


@pytest.fixture(scope='module')
def work(tmp_path_factory, dev):
    """A folder holding the second build ("build") and the release folder made from it ("out")."""
    folder = tmp_path_factory.mktemp('release')
    result = release('--edition', dev / 'edition.toml', '--cert', dev / 'codesign-cert.pem',
                     '--key', dev / 'codesign-key.pem', '--build', folder / 'build', '--out', folder / 'out')
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr
    return folder


def test_a_second_build_gives_the_same_unsigned_image(work):
    first, second = tree('windows') / 'unsigned' / 'zelmora.exe', work / 'build' / 'unsigned' / 'zelmora.exe'
    assert sha256(first) == sha256(second), f'{first}: {sha256(first)}\n{second}: {sha256(second)}'
    manifest = json.loads((work / 'out' / 'manifest.json').read_text())
    assert manifest['zelmora.exe']['unsigned_sha256'] == sha256(first)


def test_release_folder_holds_a_verified_image_and_its_digests(work, dev):
    out = work / 'out'
    assert sorted(os.listdir(work)) == ['build', 'out']  # no temporary folder left beside it
    assert sorted(os.listdir(out)) == ['SHA256SUMS', 'manifest.json', 'release-public-key.pem', 'zelmora.exe']
    assert subprocess.run(['sha256sum', '--check', '--strict', '--quiet', 'SHA256SUMS'], cwd=out).returncode == 0
    assert len((out / 'SHA256SUMS').read_text().splitlines()) == 3
    verified = subprocess.run(['osslsigncode', 'verify', '-in', out / 'zelmora.exe',
                               '-CAfile', dev / 'codesign-cert.pem'], capture_output=True, text=True)
    assert verified.returncode == 0 and 'Signature verification: ok' in verified.stdout, verified.stdout
    assert image_check.signing_faults((work / 'build' / 'unsigned' / 'zelmora.exe').read_bytes(),
                                      (out / 'zelmora.exe').read_bytes()) == []

    edition = dev / 'edition.toml'
    cert = x509.load_pem_x509_certificate((dev / 'codesign-cert.pem').read_bytes())
    manifest = json.loads((out / 'manifest.json').read_text())
    assert manifest['version'] == '1.0.0'
    assert manifest['product'] == 'Zelmora Pro'
    assert manifest['source'].startswith(subprocess.run(['git', '-C', REPO, 'rev-parse', 'HEAD'], capture_output=True,
                                                        text=True).stdout.strip())
    assert manifest['edition'] == {'file': 'edition.toml', 'sha256': sha256(edition)}
    assert manifest['zelmora.exe']['sha256'] == sha256(out / 'zelmora.exe')
    assert manifest['signer']['subject'] == 'CN=Zelmora Pro dev code signing'
    assert manifest['signer']['sha256'] == cert.fingerprint(hashes.SHA256()).hex()
    assert manifest['timestamp'] is None
    public = serialization.load_pem_public_key((out / 'release-public-key.pem').read_bytes())
    raw = public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert base64.b64encode(raw).decode() == manifest['release_key']
    assert f'release_key = "{manifest["release_key"]}"' in edition.read_text()


def make_certificate(folder, name, days=(-1, 365), usage=ExtendedKeyUsageOID.CODE_SIGNING, issuer=None,
                     critical=False):
    """A certificate valid from days[0] to days[1] from now, self-signed or issued by issuer (the
    (cert file, key file) of a CA); returns (cert file, key file). usage None makes a CA."""
    cert_file, key_file = folder / f'{name}.pem', folder / f'{name}.key'
    testing.make_certificate(cert_file, key_file, ips=(), names=(), common_name=name, ca=usage is None,
                             issuer=issuer, days=days, usage=None if usage is None else (usage,),
                             usage_critical=critical)
    return cert_file, key_file


def issued_signer(folder, with_root=True):
    """A code-signing certificate issued by a CA of its own: (signer arguments with the chain in the
    certificate file when with_root, the CA's certificate file)."""
    ca = make_certificate(folder, 'Own CA', usage=None)
    cert, key = make_certificate(folder, 'Issued signer', issuer=ca)
    if with_root:
        cert.write_bytes(cert.read_bytes() + ca[0].read_bytes())
    return ['--cert', cert, '--key', key], ca[0]


def signer_of(folder, name, **certificate):
    cert, key = make_certificate(folder, name, **certificate)
    return ['--cert', cert, '--key', key]


def dev_signer(dev, folder):
    return ['--cert', dev / 'codesign-cert.pem', '--key', dev / 'codesign-key.pem']


def dev_key(dev):
    return serialization.load_pem_private_key((dev / 'codesign-key.pem').read_bytes(), None)


def dev_pkcs12(dev, folder):
    cert = x509.load_pem_x509_certificate((dev / 'codesign-cert.pem').read_bytes())
    data = pkcs12.serialize_key_and_certificates(b'dev', dev_key(dev), cert, None,
                                                 serialization.BestAvailableEncryption(PASSPHRASE.encode()))
    (folder / 'dev.p12').write_bytes(data)
    return folder / 'dev.p12'


def encrypted_dev_key(dev, folder):
    (folder / 'encrypted.key').write_bytes(dev_key(dev).private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(PASSPHRASE.encode())))
    return ['--cert', dev / 'codesign-cert.pem', '--key', folder / 'encrypted.key']


def passphrase_file(folder):
    (folder / 'passphrase').write_text(PASSPHRASE + '\n')
    return folder / 'passphrase'


@pytest.mark.parametrize('signer', [
    lambda dev, folder: ['--pkcs12', dev_pkcs12(dev, folder), '--passphrase-file', passphrase_file(folder)],
    lambda dev, folder: encrypted_dev_key(dev, folder) + ['--passphrase-env', 'ZELMORA_TEST_PASSPHRASE'],
], ids=['pkcs12, passphrase file', 'encrypted PEM key, passphrase variable'])
def test_signing_material_with_a_passphrase(work, dev, tmp_path, signer):
    out = tmp_path / 'out'
    result = release('--edition', dev / 'edition.toml', *signer(dev, tmp_path), '--build', work / 'build',
                     '--out', out, env={'ZELMORA_TEST_PASSPHRASE': PASSPHRASE})
    assert result.returncode == 0, result.stderr
    assert PASSPHRASE not in result.stdout + result.stderr
    manifest = json.loads((out / 'manifest.json').read_text())
    assert manifest['zelmora.exe']['unsigned_sha256'] == sha256(work / 'build' / 'unsigned' / 'zelmora.exe')
    assert manifest['signer']['subject'] == 'CN=Zelmora Pro dev code signing'


def broken_edition(dev, folder):
    text = (dev / 'edition.toml').read_text().replace('service_url = "https://127.0.0.1"',
                                                     'service_url = "https://127.0.0.9"')
    (folder / 'edition.toml').write_text(text)
    return folder / 'edition.toml'


def other_key(dev, folder):
    _, key = make_certificate(folder, 'other')
    return ['--cert', dev / 'codesign-cert.pem', '--key', key]


def existing_folder(folder):
    (folder / 'out').mkdir()
    (folder / 'out' / 'kept').write_text('an earlier release')


def not_a_key(dev, folder):
    (folder / 'not-a-key.pem').write_text('-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n')
    return ['--cert', dev / 'codesign-cert.pem', '--key', folder / 'not-a-key.pem']


def other_anchor(dev, folder):
    cert, _ = make_certificate(folder, 'Some other CA')
    return dev_signer(dev, folder) + ['--ca', cert]


def empty_store(dev, folder):
    (folder / 'store').mkdir()
    return dev_signer(dev, folder) + ['--store', folder / 'store']


# (name, edition, signer and extra arguments, preparation of the folder, the message's start)
CASES = [
    ('edition value missing', lambda dev, folder: REPO / 'edition' / 'release.example.toml', dev_signer, None,
     'edition/release.example.toml: the edition is incomplete or wrong:\n  block.service_url is missing'),
    ('edition value wrong', broken_edition, dev_signer, None,
     'the edition is incomplete or wrong:\n  block.service_url must be "https://" followed by block.primary_host'),
    ('certificate of another key', None, other_key, None,
     'the certificate "CN=Zelmora Pro dev code signing" does not match the private key'),
    ('expired certificate', None,
     lambda dev, folder: signer_of(folder, 'Old signer', days=(-400, -2)),
     None, 'the certificate "CN=Old signer" expired on'),
    ('certificate not yet valid', None,
     lambda dev, folder: signer_of(folder, 'Early signer', days=(2, 400)),
     None, 'the certificate "CN=Early signer" is not valid before'),
    ('TLS server certificate', None,
     lambda dev, folder: signer_of(folder, 'Web server', usage=ExtendedKeyUsageOID.SERVER_AUTH),
     None, 'the certificate "CN=Web server" is not for code signing'),
    ('key file missing', None,
     lambda dev, folder: ['--cert', dev / 'codesign-cert.pem', '--key', folder / 'missing.pem'],
     None, 'missing.pem: cannot read the key file: No such file or directory'),
    ('key file not a key', None, not_a_key, None, 'not-a-key.pem: cannot read the key file: not a PEM private key'),
    ('encrypted key without passphrase', None, encrypted_dev_key, None,
     'encrypted.key: Password was not given but private key is encrypted (see --passphrase-env'),
    ('wrong passphrase', None,
     lambda dev, folder: ['--pkcs12', dev_pkcs12(dev, folder), '--passphrase-env', 'ZELMORA_TEST_PASSPHRASE'],
     None, 'dev.p12: cannot open the PKCS#12 file (wrong passphrase, or not PKCS#12)'),
    ('passphrase variable not set', None,
     lambda dev, folder: ['--pkcs12', dev_pkcs12(dev, folder), '--passphrase-env', 'ZELMORA_NO_SUCH_VARIABLE'],
     None, 'the environment variable ZELMORA_NO_SUCH_VARIABLE (--passphrase-env) is not set'),
    ('release folder exists', None, dev_signer, existing_folder, 'the release folder exists'),
    ('signature against another anchor', None, other_anchor, None,
     'the certificate "CN=Zelmora Pro dev code signing" does not lead to a trust anchor (self-signed certificate); '
     'the anchors are the certificates of'),
    ('chain to a root of its own, without --ca', None, lambda dev, folder: issued_signer(folder)[0], None,
     'the certificate "CN=Issued signer" does not lead to a trust anchor (self-signed certificate in certificate '
     'chain); the anchors are the system\'s roots (--ca FILE names others)'),
    ('no chain in the file', None, lambda dev, folder: issued_signer(folder, with_root=False)[0], None,
     'the certificate "CN=Issued signer" does not lead to a trust anchor (unable to get local issuer certificate)'),
    ('--pkcs12 with --key', None,
     lambda dev, folder: ['--pkcs12', dev_pkcs12(dev, folder), '--key', dev / 'codesign-key.pem'],
     None, '--key goes with --cert only: a PKCS#12 file (--pkcs12) holds its key itself'),
    ('encrypted PKCS#12 without passphrase', None, lambda dev, folder: ['--pkcs12', dev_pkcs12(dev, folder)], None,
     'dev.p12: no passphrase was given, and the PKCS#12 file does not open without one'),
    ('time-stamp anchors without a time-stamp', None,
     lambda dev, folder: dev_signer(dev, folder) + ['--tsa-ca', dev / 'codesign-cert.pem'], None,
     '--tsa-ca goes with --timestamp'),
    ('store without the edition\'s core and parts', None, empty_store, None,
     'the store does not serve this edition:\n  no core is published for win\n'
     '  the runtime part python is not published for win\n  the runtime part libs is not published for win'),
    ('store folder missing', None,
     lambda dev, folder: dev_signer(dev, folder) + ['--store', folder / 'missing'], None,
     'missing: no such store folder'),
]


@pytest.mark.parametrize('edition, signer, prepare, message', [case[1:] for case in CASES], ids=[c[0] for c in CASES])
def test_a_wrong_input_stops_the_release(work, dev, tmp_path, edition, signer, prepare, message):
    if prepare:
        prepare(tmp_path)
    edition_path = edition(dev, tmp_path) if edition else dev / 'edition.toml'
    arguments = signer(dev, tmp_path)
    before = {p: p.stat().st_mtime_ns for p in tmp_path.rglob('*')}
    result = release('--edition', edition_path, *arguments, '--build', work / 'build', '--out', tmp_path / 'out',
                     env={'ZELMORA_TEST_PASSPHRASE': 'not ' + PASSPHRASE})
    assert result.returncode == 1
    assert result.stderr.count('release: error: ') == 1 and message in result.stderr, result.stderr
    assert {p: p.stat().st_mtime_ns for p in tmp_path.rglob('*')} == before  # nothing written, nothing removed


TSA_CONFIG = '''[tsa]
default_tsa = local
[local]
serial = {folder}/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
'''


@pytest.fixture(scope='module')
def tsa(tmp_path_factory):
    """An RFC 3161 time-stamp server on 127.0.0.1 (openssl ts behind a small HTTP server) whose
    certificate is issued by a root of its own: (URL, the root's certificate file)."""
    folder = tmp_path_factory.mktemp('tsa')
    root = make_certificate(folder, 'Time-stamp root', usage=None)
    cert, key = make_certificate(folder, 'Time-stamp server', usage=ExtendedKeyUsageOID.TIME_STAMPING, issuer=root,
                                 critical=True)
    (folder / 'tsa.cnf').write_text(TSA_CONFIG.format(folder=folder))

    class Stamp(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            (folder / 'query').write_bytes(self.rfile.read(int(self.headers['Content-Length'])))
            subprocess.run(['openssl', 'ts', '-reply', '-config', folder / 'tsa.cnf', '-queryfile', folder / 'query',
                            '-signer', cert, '-inkey', key, '-chain', root[0], '-out', folder / 'reply'],
                           capture_output=True, check=True, timeout=60)
            reply = (folder / 'reply').read_bytes()
            self.send_response(200)
            self.send_header('Content-Type', 'application/timestamp-reply')
            self.send_header('Content-Length', str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(('127.0.0.1', 0), Stamp)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f'http://127.0.0.1:{server.server_port}', root[0]
    server.shutdown()
    thread.join(10)


def test_a_chain_to_the_given_anchor_and_a_verified_time_stamp(work, dev, tmp_path, tsa):
    url, tsa_root = tsa
    signer, root = issued_signer(tmp_path)
    result = release('--edition', dev / 'edition.toml', *signer, '--ca', root, '--timestamp', url, '--tsa-ca', tsa_root,
                     '--build', work / 'build', '--out', tmp_path / 'out')
    assert result.returncode == 0, result.stderr
    manifest = json.loads((tmp_path / 'out' / 'manifest.json').read_text())
    assert (manifest['signer']['subject'], manifest['timestamp']) == ('CN=Issued signer', url)
    verified = subprocess.run(['osslsigncode', 'verify', '-in', tmp_path / 'out' / 'zelmora.exe', '-CAfile', root,
                               '-TSA-CAfile', tsa_root], capture_output=True, text=True)
    assert 'Timestamp Server Signature verification: ok' in verified.stdout, verified.stdout

    # Against the system's roots the same time-stamp does not verify: no release.
    refused = release('--edition', dev / 'edition.toml', *signer, '--ca', root, '--timestamp', url,
                      '--build', work / 'build', '--out', tmp_path / 'refused')
    assert refused.returncode == 1
    assert refused.stderr == (f'release: error: the time-stamp of {url} does not verify against the system\'s roots '
                              f'(--tsa-ca FILE names others)\n'), refused.stderr
    assert sorted(os.listdir(tmp_path)) == sorted(['out', 'Own CA.pem', 'Own CA.key', 'Issued signer.pem',
                                                   'Issued signer.key'])


def fake_osslsigncode(folder, script):
    """A folder to put first on PATH, holding an osslsigncode that runs script (sh) first."""
    (folder / 'bin').mkdir()
    (folder / 'bin' / 'osslsigncode').write_text('#!/bin/sh\n' + script)
    (folder / 'bin' / 'osslsigncode').chmod(0o755)
    return f'{folder / "bin"}:{os.environ["PATH"]}'


def test_no_program_of_the_release_reads_the_passphrase_in_its_environment(work, dev, tmp_path):
    # Every osslsigncode the release runs notes whether its parent, the tool, still shows the
    # passphrase in /proc/PID/environ.
    path = fake_osslsigncode(tmp_path, f'tr "\\\\0" "\\\\n" < /proc/$PPID/environ | grep -c "{PASSPHRASE}" '
                                       f'>> {tmp_path}/seen\nexec /usr/bin/osslsigncode "$@"\n')
    result = release('--edition', dev / 'edition.toml', *encrypted_dev_key(dev, tmp_path),
                     '--passphrase-env', 'ZELMORA_TEST_PASSPHRASE', '--build', work / 'build', '--out', tmp_path / 'out',
                     env={'ZELMORA_TEST_PASSPHRASE': PASSPHRASE, 'PATH': path})
    assert result.returncode == 0, result.stderr
    assert (tmp_path / 'seen').read_text().split() == ['0', '0']  # sign and verify


@pytest.mark.parametrize('stop', [signal.SIGTERM, signal.SIGHUP, signal.SIGINT], ids=lambda s: s.name)
def test_a_signal_stops_the_release_and_everything_it_runs(work, dev, tmp_path, stop):
    path = fake_osslsigncode(tmp_path, f'echo $$ > {tmp_path}/signing\nexec sleep 120\n')
    environment = {k: v for k, v in os.environ.items() if k != 'CMAKE_CXX_COMPILER_LAUNCHER'}
    environment.update({'CCACHE_DISABLE': '1', 'PATH': path})
    tool = subprocess.Popen([RELEASE, '--edition', dev / 'edition.toml', *dev_signer(dev, tmp_path),
                             '--build', work / 'build', '--out', tmp_path / 'out'],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
    with contextlib.ExitStack() as stack:
        stack.callback(tool.kill)
        deadline = time.monotonic() + 600
        while not (tmp_path / 'signing').exists() or not (tmp_path / 'signing').read_text().strip():
            assert tool.poll() is None and time.monotonic() < deadline, tool.communicate()
            time.sleep(0.2)
        signer = int((tmp_path / 'signing').read_text())
        tool.send_signal(stop)
        _, stderr = tool.communicate(timeout=60)
    assert tool.returncode == 128 + stop, stderr
    assert stderr.endswith(f'release: stopped by {stop.name}; no release folder was written\n'), stderr
    assert sorted(os.listdir(tmp_path)) == ['bin', 'signing']  # no temporary release folder
    with pytest.raises(ProcessLookupError):
        os.kill(signer, 0)
