"""The edition tool: dev edition material, validation of release editions, the loader's edition lines
and the loader script block."""

import base64
import ipaddress
import os
import pathlib
import re
import stat
import subprocess
import sys
import tempfile

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec

from build_tree import REPO, zelmora_edition as ze
from service import testing

TOOL = [sys.executable, str(REPO / 'edition' / 'zelmora_edition.py')]
EXAMPLE = REPO / 'edition' / 'release.example.toml'


@pytest.fixture(scope='module')
def dev(tmp_path_factory):
    out = tmp_path_factory.mktemp('dev')
    ze.make_dev(out)
    return out


def test_dev_certificate_is_pinnable(dev):
    pem = (dev / 'server-cert.pem').read_text()
    lines = pem.split('\n')
    assert pem.endswith('-----END CERTIFICATE-----\n') and '\r' not in pem
    assert all(len(line) == 64 for line in lines[1:-3]) and 0 < len(lines[-3]) <= 64
    cert = x509.load_pem_x509_certificate(pem.encode())
    assert isinstance(cert.public_key(), ec.EllipticCurvePublicKey)
    assert cert.public_key().curve.name == 'secp256r1'
    assert cert.issuer == cert.subject
    names = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert names.get_values_for_type(x509.IPAddress) == [ipaddress.ip_address('127.0.0.1'),
                                                         ipaddress.ip_address('127.0.0.2')]
    assert names.get_values_for_type(x509.DNSName) == ['*.zelmora.test']


def test_dev_keys_stay_private_and_stable(dev):
    ed = ze.load(dev / 'edition.toml')
    for secret in ('release-key.pem', 'server-key.pem'):
        assert stat.S_IMODE(os.stat(dev / secret).st_mode) == 0o600
        assert 'PRIVATE KEY' not in (dev / 'edition.toml').read_text()
    assert len(base64.b64decode(ed['release_key'])) == 32
    before = (dev / 'release-key.pem').read_bytes(), (dev / 'server-cert.pem').read_bytes()
    ze.make_dev(dev)
    assert ((dev / 'release-key.pem').read_bytes(), (dev / 'server-cert.pem').read_bytes()) == before
    assert ze.load(dev / 'edition.toml') == ed


def test_dev_server_key_written_over_an_open_file_is_private(tmp_path):
    # Only the key is there (the certificate went), so both are made anew.
    key = tmp_path / 'server-key.pem'
    key.write_text('old')
    key.chmod(0o644)
    ze.make_dev(tmp_path)
    assert 'PRIVATE KEY' in key.read_text()
    assert stat.S_IMODE(key.stat().st_mode) == 0o600


def test_dev_runtime_digests_match_the_parts(dev):
    import hashlib
    ed = ze.load(dev / 'edition.toml')
    for part in ed['runtime_parts']:
        data = (dev / 'runtime' / f'{part["name"]}.zip').read_bytes()
        assert hashlib.sha256(data).hexdigest() == part['sha256']


def test_trust_roots_order_and_total(dev):
    ed = ze.load(dev / 'edition.toml')
    release = dict(ed, extra_trust_pem='')
    der = ze.trust_roots_der(release)
    assert len(der) == 5726
    names = []
    rest = der
    while rest:
        cert, rest = _split_der(rest)
        names.append(x509.load_der_x509_certificate(cert).subject.rfc4514_string())
    assert [n.split('CN=')[1].split(',')[0] for n in names] == [
        'ISRG Root X1', 'ISRG Root X2', 'GTS Root R1', 'GTS Root R2', 'GTS Root R3', 'GTS Root R4']
    dev_der = ze.trust_roots_der(ed)
    assert dev_der.startswith(der)
    assert x509.load_der_x509_certificate(dev_der[5726:]) == x509.load_pem_x509_certificate(
        (dev / 'server-cert.pem').read_bytes())


def _split_der(data):
    """One DER certificate (a SEQUENCE with a long-form length) and the rest."""
    assert data[0] == 0x30 and data[1] & 0x80
    n = data[1] & 0x7F
    length = int.from_bytes(data[2:2 + n], 'big') + 2 + n
    return data[:length], data[length:]


def test_release_edition_names_every_missing_value(tmp_path):
    """The example release edition has no deployment values: checking it names each one."""
    result = subprocess.run(TOOL + ['check', str(EXAMPLE)], capture_output=True, text=True)
    assert result.returncode == 1
    for missing in ('block.service_url', 'block.release_key', 'block.pinned_cert', 'block.primary_host',
                    'block.backup_host', 'host.emulator_url', 'runtime_part "python".sha256',
                    'runtime_part "libs".sha256', 'loader.home_suffix', 'loader.cloudflare_v4',
                    'loader.internet_check', 'loader.web_site'):
        assert missing + ' is missing' in result.stderr
    assert 'block.window_title' not in result.stderr  # the brand texts are filled in


def test_release_edition_values_are_checked(dev, tmp_path):
    text = (dev / 'edition.toml').read_text()
    bad = (text.replace('service_url = "https://127.0.0.1"', 'service_url = "https://127.0.0.9"')
               .replace('release_key = "', 'release_key = "x'))
    (tmp_path / 'bad.toml').write_text(bad)
    with pytest.raises(ze.EditionError) as error:
        ze.load(tmp_path / 'bad.toml')
    assert 'block.service_url must be "https://" followed by block.primary_host' in str(error.value)
    assert 'block.release_key must be 44 characters' in str(error.value)


def test_configure_fails_clearly_on_an_incomplete_release_edition(tmp_path):
    result = subprocess.run(['cmake', '-S', str(REPO), '-B', str(tmp_path / 'b'), '-G', 'Ninja',
                             f'-DPython3_EXECUTABLE={sys.executable}', f'-DZELMORA_EDITION={EXAMPLE}'],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert 'block.release_key is missing' in result.stderr


def test_fill_loader_sets_every_edition_line(dev):
    ed = ze.load(dev / 'edition.toml')
    source = (REPO / 'loader' / 'zelmora_loader.py').read_text()
    filled = ze.fill_loader(source, ed)
    namespace = {}
    for line in filled.splitlines():
        if line.endswith('  # edition'):
            exec(line, namespace)
    assert namespace['SERVER_NAMES'] == ('https://127.0.0.1', 'https://127.0.0.2')
    assert namespace['BACKUP'] == {'https://127.0.0.1': 'https://127.0.0.2',
                                   'https://127.0.0.2': 'https://127.0.0.1'}
    assert bytes.fromhex(namespace['TRUST_ROOTS_HEX']) == ze.trust_roots_der(ed)
    assert namespace['WEB_SITE'] == ed['web_site']
    # Nothing but the edition lines changes.
    assert [l for l in filled.splitlines() if not l.endswith('# edition')] == \
           [l for l in source.splitlines() if not l.endswith('# edition')]
    with pytest.raises(ze.EditionError, match='exactly one edition line for WEB_SITE'):
        ze.fill_loader(re.sub(r'^(WEB_SITE = .*)  # edition$', r'\1', source, flags=re.M), ed)


@pytest.mark.parametrize('size, filler', [(0, None), (5000, 5000)])
def test_loader_block_has_exactly_one_filler_line(size, filler):
    script = 'x = 1\n# a comment\n'
    block = ze.loader_block(script, size)
    assert block.startswith(script.encode())
    tail = block[len(script):]
    assert tail[:1] == b'#' and tail.endswith(b'\n') and set(tail[1:-1]) <= {ord(' ')}
    assert len(block) == (filler or 4096)
    with pytest.raises(ze.EditionError):
        ze.loader_block(script, len(script) + 1)


def test_dev_code_signing_certificate_signs_code_only_and_stays(dev):
    from cryptography.hazmat.primitives import serialization
    from cryptography.x509.oid import ExtendedKeyUsageOID
    cert = x509.load_pem_x509_certificate((dev / 'codesign-cert.pem').read_bytes())
    key = serialization.load_pem_private_key((dev / 'codesign-key.pem').read_bytes(), None)
    assert stat.S_IMODE(os.stat(dev / 'codesign-key.pem').st_mode) == 0o600
    assert cert.issuer == cert.subject and cert.public_key().public_numbers() == key.public_key().public_numbers()
    assert key.key_size == 3072
    assert list(cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value) == [ExtendedKeyUsageOID.CODE_SIGNING]
    before = (dev / 'codesign-cert.pem').read_bytes()
    ze.make_dev(dev)
    assert (dev / 'codesign-cert.pem').read_bytes() == before


@pytest.mark.parametrize('servers,child_stderr,refused', [
    (('127.0.0.1', '127.0.0.2'), 'true', False),     # the dev edition: the local loop
    (('127.0.0.1', '127.0.0.2'), None, False),
    (('192.0.2.1', '127.0.0.2'), 'true', True),      # a server elsewhere: a release
    (('127.0.0.1', 'api.example.com'), 'true', True),
    (('192.0.2.1', '192.0.2.2'), 'false', False),
    (('127.0.0.1', '127.0.0.2'), '1', True),         # not a truth value
])
def test_only_a_local_edition_shows_run_mode_childrens_errors(dev, tmp_path, servers, child_stderr,
                                                              refused):
    text = re.sub(r'^child_stderr = .*\n', '', (dev / 'edition.toml').read_text(), flags=re.M)
    assert 'child_stderr' not in text
    text = (text.replace('service_url = "https://127.0.0.1"', f'service_url = "https://{servers[0]}"')
                .replace('primary_host = "127.0.0.1"', f'primary_host = "{servers[0]}"')
                .replace('backup_host = "127.0.0.2"', f'backup_host = "{servers[1]}"')
                .replace('[loader]\n', '[loader]\n' + (f'child_stderr = {child_stderr}\n' if child_stderr else '')))
    (tmp_path / 'e.toml').write_text(text)
    if refused:
        with pytest.raises(ze.EditionError, match='loader.child_stderr'):
            ze.load(tmp_path / 'e.toml')
        return
    filled = ze.fill_loader((REPO / 'loader' / 'zelmora_loader.py').read_text(), ze.load(tmp_path / 'e.toml'))
    assert f'CHILD_STDERR = {child_stderr == "true"}  # edition' in filled.splitlines()


def test_the_dev_edition_shows_run_mode_childrens_errors(dev):
    assert ze.load(dev / 'edition.toml')['child_stderr'] is True


def pin(key=None, issuer=None, days=(-1, 365)):
    """The PEM text of a certificate named "Zelmora server" for key (default: a new EC P-256 key),
    issued by issuer, a (common name, private key) pair (default: itself), valid from days[0] to
    days[1] from now."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        signer = None
        if issuer:
            signer = (folder / 'issuer.pem', folder / 'issuer.key')
            testing.make_certificate(*signer, ips=(), names=(), common_name=issuer[0], key=issuer[1])
        return testing.make_certificate(folder / 'pin.pem', folder / 'pin.key', ips=(), names=(),
                                        common_name='Zelmora server', ca=False, issuer=signer, days=days,
                                        key=key)


def _rsa():
    from cryptography.hazmat.primitives.asymmetric import rsa
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


# (name, key, new value, the fault named)
WRONG_VALUES = [
    ('home suffix with a leading dot', 'home_suffix', '.zelmora.test',
     'loader.home_suffix must not start with "."'),
    ('web site as a URL', 'web_site', 'https://zelmora.test/',
     'loader.web_site must be a domain name such as "example.com", not "https://zelmora.test/"'),
    ('home suffix as a URL', 'home_suffix', 'https://zelmora.test', 'loader.home_suffix must be a domain name'),
    ('pin issued by another', 'pinned_cert', lambda: pin(issuer=('Some CA', ec.generate_private_key(ec.SECP256R1()))),
     'block.pinned_cert is not self-signed'),
    ('pin named as its own issuer, signed by another key', 'pinned_cert',
     lambda: pin(issuer=('Zelmora server', ec.generate_private_key(ec.SECP256R1()))), 'block.pinned_cert is not self-signed'),
    ('pin with an RSA key', 'pinned_cert', lambda: pin(key=_rsa()), 'block.pinned_cert must have an EC P-256 key'),
    ('pin with a P-384 key', 'pinned_cert', lambda: pin(key=ec.generate_private_key(ec.SECP384R1())),
     'block.pinned_cert must have an EC P-256 key'),
    ('pin expired', 'pinned_cert', lambda: pin(days=(-400, -1)), 'block.pinned_cert is valid only from'),
    ('pin not yet valid', 'pinned_cert', lambda: pin(days=(1, 400)), 'block.pinned_cert is valid only from'),
]


@pytest.mark.parametrize('key, value, fault', [c[1:] for c in WRONG_VALUES], ids=[c[0] for c in WRONG_VALUES])
def test_edition_check_refuses_values_that_cannot_work(dev, tmp_path, key, value, fault):
    value = value() if callable(value) else value
    text = re.sub(rf'^{key} = .*$', lambda _: f'{key} = {ze._toml_value(value)}',
                  (dev / 'edition.toml').read_text(), count=1, flags=re.M)
    (tmp_path / 'edition.toml').write_text(text)
    result = subprocess.run(TOOL + ['check', str(tmp_path / 'edition.toml')], capture_output=True, text=True)
    assert result.returncode == 1 and fault in result.stderr, result.stderr
    assert result.stderr.count('\n  ') == 1  # that fault alone
    ze.load(dev / 'edition.toml')  # the dev edition itself passes
