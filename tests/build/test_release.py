"""tools/release with the dev edition and the dev code-signing certificate: it builds zelmora.exe in a
second build folder, and that unsigned image is bit for bit the one of the test command's build; the
release folder's signed image verifies. Every missing or wrong input stops it with one message, exit
status 1 and no release folder, whole or half.

The second build is the exe target only, without the compiler cache (as on a machine that has none):
about a minute of processor time on two cores."""

import base64
import hashlib
import json
import os
import subprocess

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


def make_certificate(folder, name, days=(-1, 365), usage=(ExtendedKeyUsageOID.CODE_SIGNING,)):
    """A self-signed code-signing certificate valid from days[0] to days[1] from now; returns (cert file,
    key file)."""
    cert_file, key_file = folder / f'{name}.pem', folder / f'{name}.key'
    testing.make_certificate(cert_file, key_file, ips=(), names=(), common_name=name, ca=False, days=days,
                             usage=usage)
    return cert_file, key_file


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
     lambda dev, folder: signer_of(folder, 'Web server', usage=(ExtendedKeyUsageOID.SERVER_AUTH,)),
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
     'the signature does not verify against the certificate'),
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
