"""The release's image checks catch each fault in a copy of the built unsigned image that carries it."""

import pefile
import pytest
from cryptography.hazmat.primitives import serialization

from build_tree import REPO, edition_file, tree, zelmora_edition as ze
import image_check

LOADER = (REPO / 'loader' / 'zelmora_loader.py').read_text(encoding='utf-8')


@pytest.fixture(scope='module')
def built():
    dev = edition_file('windows').parent
    key = serialization.load_pem_private_key((dev / 'codesign-key.pem').read_bytes(), None)
    return (tree('windows') / 'unsigned' / 'zelmora.exe').read_bytes(), ze.load(edition_file('windows')), key


def in_section(data, name, old, new):
    """The image with old replaced by new (same length) inside one section."""
    pe = pefile.PE(data=data, fast_load=True)
    [section] = [s for s in pe.sections if s.Name.rstrip(b'\0') == name]
    start = section.PointerToRawData
    at = data.index(old, start, start + section.SizeOfRawData)
    return data[:at] + new + data[at + len(old):]


def replaced(old, new):
    return lambda data, key: data.replace(old, new, 1)


@pytest.mark.parametrize('doctor, fault', [
    (lambda data, key: data, None),
    (lambda data, key: in_section(data, b'.zelm', 'Zelmora Pro'.encode('utf-16-le'), 'Zelmora Pr0'.encode('utf-16-le')),
     "edition block: window_title is 'Zelmora Pr0' in the image, 'Zelmora Pro' in the edition file"),
    (lambda data, key: in_section(data, b'.zelm', b'https://127.0.0.1', b'https://127.0.0.9'),
     "edition block: service_url is 'https://127.0.0.9' in the image"),
    (replaced(b'  # edition\n', b'  # editio!\n'), 'the image does not hold the edition-filled loader script block'),
    (lambda data, key: data + b'-----BEGIN PRIVATE KEY-----\n', 'the image holds a PEM private key marker'),
    (lambda data, key: data + 'PRIVATE KEY'.encode('utf-16-le'), 'the image holds a PEM private key marker'),
    (lambda data, key: data + image_check.secrets_of(key)[1], 'the image holds the secret of a private key'),
    (lambda data, key: data + str(tree('windows')).encode('utf-16-le'), 'the image names the folders it was built in'),
    (lambda data, key: data.replace(b'.zelm', b'.zelx', 1), 'the image has no ".zelm" section'),
], ids=['sound', 'wide value', 'narrow value', 'loader block', 'key marker', 'wide key marker', 'key secret',
        'build folder', 'no block section'])
def test_each_fault_is_named(built, doctor, fault):
    data, edition, key = built
    found = image_check.faults(doctor(data, key), edition, LOADER, image_check.secrets_of(key),
                               paths=(REPO, tree('windows')))
    if fault is None:
        assert found == []
    else:
        assert len(found) == 1 and found[0].startswith(fault), found


def test_signing_faults_name_what_a_signature_may_not_change(built):
    data, _, _ = built
    signed = (tree('windows') / 'zelmora.exe').read_bytes()
    assert image_check.signing_faults(data, signed) == []
    assert image_check.signing_faults(data, data) == ['the image is not signed']
    tampered = bytearray(signed)
    tampered[0x1000] ^= 1
    assert image_check.signing_faults(data, bytes(tampered)) == [
        'signing changed the image itself, first at offset 0x1000']


def test_compare_ties_a_signed_image_to_its_unsigned_build(built, tmp_path):
    import hashlib
    import subprocess
    import sys
    unsigned, signed = tree('windows') / 'unsigned' / 'zelmora.exe', tree('windows') / 'zelmora.exe'
    command = [sys.executable, REPO / 'edition' / 'image_check.py', 'compare', unsigned]
    same = subprocess.run(command + [signed], capture_output=True, text=True)
    assert same.returncode == 0, same.stderr
    assert same.stdout == (f'{signed}: the unsigned image {unsigned} (SHA-256 '
                           f'{hashlib.sha256(unsigned.read_bytes()).hexdigest()}) with a signature added\n')
    tampered = bytearray(signed.read_bytes())
    tampered[0x1000] ^= 1
    (tmp_path / 'other.exe').write_bytes(tampered)
    other = subprocess.run(command + [tmp_path / 'other.exe'], capture_output=True, text=True)
    assert other.returncode == 1 and other.stdout == ''
    assert other.stderr == f'{tmp_path}/other.exe: signing changed the image itself, first at offset 0x1000\n'
