#!/usr/bin/python3
"""Edition settings: the one source of every value that ties a build to a deployment.

An edition file (TOML) holds the host's edition block, the other host constants,
the runtime part table and the loader's own copies of the service's addresses.
From it this tool generates the host's sources (the edition block in the image
section ".zelm", the loader script block) and the edition-filled loader script.

    zelmora_edition.py dev --out DIR        make or refresh the dev edition in DIR
    zelmora_edition.py check FILE           validate an edition file
    zelmora_edition.py generate --edition FILE --loader SRC --out DIR [--block-size N]
"""

import argparse
import ast
import base64
import binascii
import datetime
import hashlib
import io
import ipaddress
import json
import os
import re
import sys
import tomllib
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOTS_DIR = HERE / 'roots'
DEV_RUNTIME_DIR = HERE / 'dev_runtime'

# The six public roots the loader trusts besides the system's, in this order.
TRUST_ROOTS = ('ISRG_Root_X1', 'ISRG_Root_X2', 'GTS_Root_R1', 'GTS_Root_R2', 'GTS_Root_R3', 'GTS_Root_R4')

# The host's edition block: (key, encoding), in the order the image keeps them.
BLOCK = (
    ('service_url', 'narrow'),
    ('release_key', 'narrow'),
    ('pinned_cert', 'narrow'),
    ('primary_host', 'wide'),
    ('backup_host', 'wide'),
    ('data_folder_format', 'wide'),
    ('mutex_name', 'wide'),
    ('window_title', 'wide'),
    ('setup_heading', 'narrow'),
    ('setup_intro', 'narrow'),
    ('emulator_missing', 'narrow'),
    ('product_name', 'narrow'),
)
HOST = (('class_name', 'wide'), ('product_word', 'narrow'), ('emulator_url', 'wide'), ('emulator_domain', 'narrow'))
PART_KEYS = ('name', 'progress_name', 'sha256', 'destination', 'unpacking_text')
PART_NAMES = ('python', 'libs')
# A host name of two or more labels: letters, digits and inner hyphens.
DOMAIN = re.compile(r'(?!-)[A-Za-z0-9-]{1,63}(?<!-)(\.(?!-)[A-Za-z0-9-]{1,63}(?<!-))+')
LOADER_KEYS = ('home_suffix', 'cloudflare_v4', 'internet_check', 'official_line', 'web_site')


class EditionError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading and checking an edition file
# ---------------------------------------------------------------------------

def load(path):
    """Reads and checks an edition file; raises EditionError naming every fault."""
    path = Path(path)
    try:
        with open(path, 'rb') as f:
            data = tomllib.load(f)
    except (OSError, tomllib.TOMLDecodeError) as e:
        raise EditionError(f'{path}: cannot read the edition file: {e}') from None
    faults = []
    ed = {}

    def take(section, key):
        value = data.get(section, {}).get(key)
        if value is None or value == '' or value == []:
            faults.append(f'{section}.{key} is missing')
        return value

    for key, encoding in BLOCK:
        ed[key] = take('block', key)
    for key, encoding in HOST:
        ed[key] = take('host', key)
    for key in LOADER_KEYS:
        ed[key] = data.get('loader', {}).get(key) if key == 'official_line' else take('loader', key)
    ed['official_line'] = ed['official_line'] or ''
    ed['extra_trust_pem'] = data.get('loader', {}).get('extra_trust_pem', '')
    ed['child_stderr'] = data.get('loader', {}).get('child_stderr', False)

    parts = data.get('runtime_part', [])
    ed['runtime_parts'] = []
    for i, name in enumerate(PART_NAMES):
        row = parts[i] if i < len(parts) else {}
        if row.get('name') not in (None, name):
            faults.append(f'runtime_part {i + 1} must be named "{name}", not "{row.get("name")}"')
        for key in PART_KEYS:
            if key != 'destination' and not row.get(key):
                faults.append(f'runtime_part "{name}".{key} is missing')
        ed['runtime_parts'].append({k: row.get(k, '') for k in PART_KEYS})
    if len(parts) > len(PART_NAMES):
        faults.append(f'there are {len(parts)} runtime parts; an edition has exactly two')

    if not faults:
        faults += _check_values(ed)
        faults += _child_stderr_faults(ed)
    if faults:
        raise EditionError(f'{path}: the edition is incomplete or wrong:\n  ' + '\n  '.join(faults))
    return ed


def _check_values(ed):
    faults = []
    for key, encoding in BLOCK + HOST:
        if not isinstance(ed[key], str):
            faults.append(f'{key} must be a text')
        elif encoding == 'narrow' and not ed[key].isascii():
            faults.append(f'{key} must be ASCII (the host keeps it as 8-bit text)')
    if faults:
        return faults
    if ed['service_url'] != 'https://' + ed['primary_host']:
        faults.append('block.service_url must be "https://" followed by block.primary_host')
    try:
        if len(ed['release_key']) != 44 or len(base64.b64decode(ed['release_key'], validate=True)) != 32:
            raise ValueError
    except (ValueError, binascii.Error):
        faults.append('block.release_key must be 44 characters of base64 for a 32-byte Ed25519 public key')
    pin_faults = _pem_faults(ed['pinned_cert']) or _pin_faults(ed['pinned_cert'])
    faults += [f'block.pinned_cert {fault}' for fault in pin_faults]
    if ed['data_folder_format'].count('%ls') != 1 or '%' in ed['data_folder_format'].replace('%ls', ''):
        faults.append('block.data_folder_format must hold exactly one %ls and no other %')
    if ed['emulator_domain'] not in ed['emulator_missing']:
        faults.append('block.emulator_missing must name host.emulator_domain')
    if not ed['emulator_url'].startswith('https://'):
        faults.append('host.emulator_url must be an https URL')
    for part in ed['runtime_parts']:
        if not re.fullmatch(r'[0-9a-f]{64}', part['sha256']):
            faults.append(f'runtime_part "{part["name"]}".sha256 must be 64 lowercase hexadecimal digits')
    if not isinstance(ed['cloudflare_v4'], list) or len(ed['cloudflare_v4']) != 2:
        faults.append('loader.cloudflare_v4 must list two IPv4 addresses')
    else:
        for address in ed['cloudflare_v4']:
            try:
                ipaddress.IPv4Address(address)
            except ValueError:
                faults.append(f'loader.cloudflare_v4 holds "{address}", not an IPv4 address')
    if not ed['internet_check'].startswith('https://'):
        faults.append('loader.internet_check must be an https URL')
    if ed['home_suffix'].startswith('.'):
        faults.append('loader.home_suffix must not start with "." (home servers are matched by "." + home_suffix)')
    for key in ('home_suffix', 'web_site'):
        if not DOMAIN.fullmatch(ed[key].removeprefix('.')):
            faults.append(f'loader.{key} must be a domain name such as "example.com", not "{ed[key]}"')
    if ed['extra_trust_pem']:
        try:
            _pem_to_der(ed['extra_trust_pem'])
        except ValueError:
            faults.append('loader.extra_trust_pem is not a PEM certificate')
    return faults


def _child_stderr_faults(ed):
    """A run-mode child's standard error reaches a terminal only in the local loop: an edition
    whose API servers are not both loopback addresses (a release) cannot ask for it."""
    if ed['child_stderr'] is False:
        return []
    if ed['child_stderr'] is not True:
        return ['loader.child_stderr must be true or false']
    try:
        local = all(ipaddress.ip_address(ed[key]).is_loopback for key in ('primary_host', 'backup_host'))
    except ValueError:
        local = False
    return [] if local else ['loader.child_stderr is for the local loop only: an edition whose '
                             'servers are not loopback addresses (a release) sends a run-mode '
                             "child's standard error to the null device"]


def _pem_faults(pem):
    lines = pem.split('\n')
    if '\r' in pem or not pem.endswith('-----END CERTIFICATE-----\n') \
            or lines[0] != '-----BEGIN CERTIFICATE-----':
        return ['must be one PEM certificate with LF line ends, ending with LF after the end marker']
    body = lines[1:-2]
    if not body or any(len(line) != 64 for line in body[:-1]) or not 0 < len(body[-1]) <= 64:
        return ['must have base64 lines of 64 characters']
    return []


def _pin_faults(pem):
    """Why a certificate cannot be the pin: it must be self-signed with an EC P-256 key and valid today."""
    from cryptography import x509
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric import ec

    try:
        cert = x509.load_pem_x509_certificate(pem.encode('ascii'))
    except ValueError:
        return ['is not a readable X.509 certificate']
    faults = []
    key = cert.public_key()
    if not (isinstance(key, ec.EllipticCurvePublicKey) and isinstance(key.curve, ec.SECP256R1)):
        faults.append('must have an EC P-256 key')
    try:
        if cert.issuer != cert.subject:
            raise InvalidSignature
        if isinstance(key, ec.EllipticCurvePublicKey):  # another key is refused above
            key.verify(cert.signature, cert.tbs_certificate_bytes, ec.ECDSA(cert.signature_hash_algorithm))
    except InvalidSignature:
        faults.append('is not self-signed')
    today = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)  # as certificates give times
    if not cert.not_valid_before <= today <= cert.not_valid_after:
        faults.append(f'is valid only from {cert.not_valid_before:%Y-%m-%d} to {cert.not_valid_after:%Y-%m-%d}')
    return faults


def _pem_to_der(pem):
    m = re.fullmatch(r'-----BEGIN CERTIFICATE-----\n([A-Za-z0-9+/=\n]+)-----END CERTIFICATE-----\n?', pem)
    if not m:
        raise ValueError('not a PEM certificate')
    return base64.b64decode(m.group(1).replace('\n', ''), validate=True)


def trust_roots_der(ed):
    """The loader's extra trust anchors: the six public roots, then the edition's own, as DER."""
    der = b''.join(_pem_to_der((ROOTS_DIR / f'{name}.pem').read_text()) for name in TRUST_ROOTS)
    if ed['extra_trust_pem']:
        der += _pem_to_der(ed['extra_trust_pem'])
    return der


# ---------------------------------------------------------------------------
# The loader script and its block
# ---------------------------------------------------------------------------

def loader_constants(ed):
    primary = 'https://' + ed['primary_host']
    backup = 'https://' + ed['backup_host']
    return {
        'SERVER_NAMES': (primary, backup),
        'BACKUP': {primary: backup, backup: primary},
        'HOME_SUFFIXES': (ed['home_suffix'],),
        'CLOUDFLARE_V4': tuple(ed['cloudflare_v4']),
        'INTERNET_CHECK': ed['internet_check'],
        'OFFICIAL_LINE': ed['official_line'],
        'WEB_SITE': ed['web_site'],
        'TRUST_ROOTS_HEX': trust_roots_der(ed).hex(),
        'CHILD_STDERR': ed['child_stderr'],
    }


EDITION_LINE = re.compile(r'^([A-Z_][A-Z0-9_]*) = .*  # edition$', re.M)


def fill_loader(source, ed):
    """The loader script with every "# edition" line set to this edition's value."""
    values = loader_constants(ed)
    seen = []

    def replace(m):
        name = m.group(1)
        if name not in values:
            raise EditionError(f'the loader script has an edition line for unknown {name}')
        seen.append(name)
        return f'{name} = {values[name]!r}  # edition'

    filled = EDITION_LINE.sub(replace, source)
    for name in values:
        if seen.count(name) != 1:
            raise EditionError(f'the loader script needs exactly one edition line for {name}, has {seen.count(name)}')
    ast.parse(filled)
    return filled


def boot_line(source):
    """The boot line: the loader's BOOT, the one text both halves use."""
    for node in ast.parse(source).body:
        if isinstance(node, ast.Assign) and [getattr(t, 'id', None) for t in node.targets] == ['BOOT']:
            return ast.literal_eval(node.value)
    raise EditionError('the loader script defines no BOOT')


def loader_block(filled, size=0):
    """The script's UTF-8 bytes and one filler line ("#", blanks, LF) bringing it to size.

    With size 0 the block is the next multiple of 4,096 bytes that leaves room for the filler."""
    data = filled.encode('utf-8')
    if not data.endswith(b'\n'):
        raise EditionError('the loader script must end with a line feed')
    if size == 0:
        size = (len(data) + 2 + 4095) // 4096 * 4096
    if size < len(data) + 2:
        raise EditionError(f'a loader block of {size} bytes cannot hold the script ({len(data)} bytes) and a filler line')
    return data + b'#' + b' ' * (size - len(data) - 2) + b'\n'


# ---------------------------------------------------------------------------
# Host sources
# ---------------------------------------------------------------------------

def _narrow_literal(text):
    out = []
    for byte in text.encode('ascii'):
        ch = chr(byte)
        if ch in '"\\?':
            out.append('\\' + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f'\\{byte:03o}')
    return '"' + ''.join(out) + '"'


def _wide_literal(text):
    out = []
    for ch in text:
        if ch in '"\\?':
            out.append('\\' + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        elif ord(ch) < 0x10000:
            out.append(f'\\u{ord(ch):04x}')
        else:
            out.append(f'\\U{ord(ch):08x}')
    return 'u"' + ''.join(out) + '"'


def _units(text, encoding):
    return len(text.encode('ascii')) + 1 if encoding == 'narrow' else len(text.encode('utf-16-le')) // 2 + 1


def _view(name, encoding, source):
    kind = 'std::string_view' if encoding == 'narrow' else 'std::u16string_view'
    return f'const {kind} {name}{{{source}.{name}, sizeof {source}.{name} / sizeof *{source}.{name} - 1}};'


def edition_source(ed, origin):
    fields = []
    inits = []
    for key, encoding in BLOCK:
        ctype = 'char' if encoding == 'narrow' else 'char16_t'
        fields.append(f'    {ctype} {key}[{_units(ed[key], encoding)}];')
        inits.append('    ' + (_narrow_literal if encoding == 'narrow' else _wide_literal)(ed[key]) + ',')
    lines = [
        f'// Generated from {origin} by edition/zelmora_edition.py: do not edit.',
        '#include "common/edition.h"',
        '',
        'namespace {',
        '',
        '// The edition block: NUL-terminated constants kept together, in this order, in their own',
        '// image section so that a build can be told apart (and checked) from its image alone.',
        'struct Block {',
        *fields,
        '};',
        '',
        '[[gnu::section(".zelm"), gnu::used]] const Block block = {',
        *inits,
        '};',
        '',
        '}  // namespace',
        '',
        'namespace edition {',
        '',
        *[_view(key, encoding, 'block') for key, encoding in BLOCK],
        '',
    ]
    for key, encoding in HOST:
        literal = (_narrow_literal if encoding == 'narrow' else _wide_literal)(ed[key])
        kind = 'std::string_view' if encoding == 'narrow' else 'std::u16string_view'
        lines.append(f'const {kind} {key} = {literal};')
    lines += ['', 'const RuntimePart runtime_parts[2] = {']
    for part in ed['runtime_parts']:
        lines.append('    {' + ', '.join([
            _narrow_literal(part['name']), _narrow_literal(part['progress_name']),
            _narrow_literal(part['sha256']), _wide_literal(part['destination']),
            _narrow_literal(part['unpacking_text'])]) + '},')
    lines += ['};', '', '}  // namespace edition', '']
    return '\n'.join(lines)


def loader_block_source(block, boot):
    rows = []
    for i in range(0, len(block), 24):
        rows.append('    ' + ','.join(f'0x{b:02x}' for b in block[i:i + 24]) + ',')
    return '\n'.join([
        '// Generated from loader/zelmora_loader.py by edition/zelmora_edition.py: do not edit.',
        '#include "common/loader_block.h"',
        '',
        'namespace {',
        f'alignas(16) const unsigned char bytes[{len(block)}] = {{',
        *rows,
        '};',
        '}  // namespace',
        '',
        'const std::span<const unsigned char> loader_block{bytes, sizeof bytes};',
        f'const std::string_view boot_line = {_narrow_literal(boot)};',
        '',
    ])


def _write_if_changed(path, data):
    path = Path(path)
    if isinstance(data, str):
        data = data.encode('utf-8')
    if path.exists() and path.read_bytes() == data:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + '.tmp')
    tmp.write_bytes(data)
    os.replace(tmp, path)


def generate(edition_path, loader_path, out, block_size=0):
    ed = load(edition_path)
    source = Path(loader_path).read_text(encoding='utf-8')
    filled = fill_loader(source, ed)
    block = loader_block(filled, block_size)
    out = Path(out)
    _write_if_changed(out / 'edition_block.cpp', edition_source(ed, Path(edition_path).name))
    _write_if_changed(out / 'loader_block.cpp', loader_block_source(block, boot_line(source)))
    _write_if_changed(out / 'zelmora_loader.py', filled)
    _write_if_changed(out / 'loader_block.bin', block)


# ---------------------------------------------------------------------------
# The dev edition
# ---------------------------------------------------------------------------

DEV_BRAND = {
    'data_folder_format': '%ls\\Zelmora',
    'mutex_name': 'Local\\Zelmora.Window',
    'window_title': 'Zelmora Pro',
    'setup_heading': 'Before Zelmora Pro can start',
    'setup_intro': "Zelmora Pro needs these on this computer. Python and its libraries go into Zelmora Pro's own"
                   " folder: nothing else on your computer changes.",
    'emulator_missing': 'Not found. Zelmora Pro plays in MuMu Player 12: install it from mumuplayer.com,'
                        ' then press Check again.',
    'product_name': 'Zelmora Pro',
}
DEV_HOST = {
    'class_name': 'Zelmora',
    'product_word': 'zelmora',
    'emulator_url': 'https://www.mumuplayer.com/',
    'emulator_domain': 'mumuplayer.com',
}
DEV_PARTS = (
    ('python', 'Python', '', 'Installing Python...'),
    ('libs', 'the libraries', 'Lib\\site-packages', 'Installing the libraries...'),
)
DEV_LOADER = {
    'home_suffix': 'zelmora.test',
    'cloudflare_v4': ['127.0.0.3', '127.0.0.4'],
    'internet_check': 'https://127.0.0.5/cdn-cgi/trace',
    'official_line': 'Official web site and community chat: zelmora.test',
    'web_site': 'zelmora.test',
    'child_stderr': True,  # the local loop shows a run-mode child's tracebacks in its terminal
}


def _toml_value(value):
    if isinstance(value, list):
        return '[' + ', '.join(_toml_value(v) for v in value) + ']'
    return json.dumps(value)  # a JSON string is a valid TOML basic string


def deterministic_zip(folder):
    """A zip of the folder's files with fixed times, so equal content gives an equal digest."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
        for path in sorted(p for p in Path(folder).rglob('*') if p.is_file()):
            info = zipfile.ZipInfo(path.relative_to(folder).as_posix(), (1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, path.read_bytes())
    return buffer.getvalue()


def make_dev(out):
    """Makes the dev edition in out, keeping an existing key pair and certificate."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519

    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    key_path = out / 'release-key.pem'
    if not key_path.exists():
        key = ed25519.Ed25519PrivateKey.generate()
        _write_private_key(key_path, key, exclusive=True)
    key = serialization.load_pem_private_key(key_path.read_bytes(), None)
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

    cert_path, server_key_path = out / 'server-cert.pem', out / 'server-key.pem'
    if not (cert_path.exists() and server_key_path.exists()):
        server_key = ec.generate_private_key(ec.SECP256R1())
        cert = (_self_signed(server_key, 'Zelmora dev server')
                .add_extension(x509.SubjectAlternativeName([
                    x509.IPAddress(ipaddress.IPv4Address('127.0.0.1')),
                    x509.IPAddress(ipaddress.IPv4Address('127.0.0.2')),
                    x509.DNSName('*.zelmora.test')]), critical=False)
                .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                .sign(server_key, hashes.SHA256()))
        _write_private_key(server_key_path, server_key)
        cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    cert_pem = cert_path.read_text()
    make_dev_code_signing(out)

    digests = {}
    for name, *_ in DEV_PARTS:
        data = deterministic_zip(DEV_RUNTIME_DIR / name)
        _write_if_changed(out / 'runtime' / f'{name}.zip', data)
        digests[name] = hashlib.sha256(data).hexdigest()

    block = {'service_url': 'https://127.0.0.1', 'release_key': base64.b64encode(public).decode(),
             'pinned_cert': cert_pem, 'primary_host': '127.0.0.1', 'backup_host': '127.0.0.2', **DEV_BRAND}
    lines = ['# The dev edition: generated by edition/zelmora_edition.py dev; never committed.', '', '[block]']
    lines += [f'{key} = {_toml_value(block[key])}' for key, _ in BLOCK]
    lines += ['', '[host]'] + [f'{key} = {_toml_value(value)}' for key, value in DEV_HOST.items()]
    for name, progress, destination, unpacking in DEV_PARTS:
        lines += ['', '[[runtime_part]]', f'name = {_toml_value(name)}', f'progress_name = {_toml_value(progress)}',
                  f'sha256 = {_toml_value(digests[name])}', f'destination = {_toml_value(destination)}',
                  f'unpacking_text = {_toml_value(unpacking)}']
    lines += ['', '[loader]'] + [f'{key} = {_toml_value(value)}' for key, value in DEV_LOADER.items()]
    lines += [f'extra_trust_pem = {_toml_value(cert_pem)}', '']
    _write_if_changed(out / 'edition.toml', '\n'.join(lines))
    load(out / 'edition.toml')
    return out / 'edition.toml'


def make_dev_code_signing(out):
    """A self-signed code-signing certificate and its RSA key in out, kept when both exist: the
    test command signs its dev zelmora.exe with them, as a release is signed with the real ones."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import ExtendedKeyUsageOID

    cert_path, key_path = Path(out) / 'codesign-cert.pem', Path(out) / 'codesign-key.pem'
    if cert_path.exists() and key_path.exists():
        return
    key = rsa.generate_private_key(public_exponent=65537, key_size=3072)
    cert = (_self_signed(key, 'Zelmora Pro dev code signing')
            .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False),
                           critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
            .sign(key, hashes.SHA256()))
    _write_private_key(key_path, key)
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))


def _self_signed(key, common_name):
    """A certificate builder for key, issued by itself and valid from a day ago for ten years."""
    from cryptography import x509
    from cryptography.x509.oid import NameOID

    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650)))


def _write_private_key(path, key, exclusive=False):
    """Writes key as unencrypted PKCS#8 PEM to a file only its owner may read; exclusive refuses
    to replace an existing file."""
    from cryptography.hazmat.primitives import serialization

    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_EXCL if exclusive else os.O_TRUNC), 0o600)
    with os.fdopen(fd, 'wb') as f:
        # A file left from before keeps its mode through O_TRUNC, and the umask may have
        # narrowed a new one: the owner gets exactly read and write.
        os.fchmod(f.fileno(), 0o600)
        f.write(pem)


def main(argv=None):
    parser = argparse.ArgumentParser(description='Zelmora Pro edition settings.')
    commands = parser.add_subparsers(dest='command', required=True)
    dev = commands.add_parser('dev', help='make or refresh the dev edition')
    dev.add_argument('--out', required=True, help='folder for the dev edition and its keys')
    check = commands.add_parser('check', help='validate an edition file')
    check.add_argument('edition')
    gen = commands.add_parser('generate', help='generate the host sources and the filled loader script')
    gen.add_argument('--edition', required=True)
    gen.add_argument('--loader', required=True)
    gen.add_argument('--out', required=True)
    gen.add_argument('--block-size', type=int, default=0, help='loader block size in bytes (0: automatic)')
    args = parser.parse_args(argv)
    try:
        if args.command == 'dev':
            print(make_dev(args.out))
        elif args.command == 'check':
            load(args.edition)
            print(f'{args.edition}: complete')
        else:
            generate(args.edition, args.loader, args.out, args.block_size)
    except EditionError as e:
        print(f'error: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
