"""Checks of a built zelmora.exe against the edition file it was built from.

What a release must show from its image alone: the edition block in ".zelm" holds the edition's
values one by one, the loader script block is the edition-filled loader, and the image carries no
private key and no path of the folders it was built in. A signature may only add to an image: the
sections the checks read stay as the linker wrote them.

    image_check.py compare UNSIGNED SIGNED    whether SIGNED is UNSIGNED with a signature added: ties a
                                              shipped zelmora.exe to an unsigned image built again
"""

import argparse
import hashlib
import sys

import pefile
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import zelmora_edition as ze

SECURITY = pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']


def read_block(data):
    """The edition block of an image's bytes as {key: text}, in the order of ze.BLOCK.

    Raises ValueError when there is no ".zelm" section or it holds anything after the block."""
    pe = pefile.PE(data=data, fast_load=True)
    sections = [s for s in pe.sections if s.Name.rstrip(b'\0') == b'.zelm']
    if len(sections) != 1:
        raise ValueError('the image has no ".zelm" section')
    block = sections[0].get_data()[:sections[0].Misc_VirtualSize]
    values, offset = {}, 0
    for key, encoding in ze.BLOCK:
        if encoding == 'narrow':
            end = block.index(b'\0', offset)
            values[key] = block[offset:end].decode('ascii')
            offset = end + 1
        else:
            offset += offset % 2  # wide constants start on an even offset
            end = offset
            while block[end:end + 2] != b'\0\0':
                end += 2
            values[key] = block[offset:end].decode('utf-16-le')
            offset = end + 2
    if block[offset:].strip(b'\0'):
        raise ValueError('the ".zelm" section holds more than the edition block')
    return values


def secrets_of(private_key):
    """The secret numbers of a private key as the byte strings an image must not contain."""
    if isinstance(private_key, rsa.RSAPrivateKey):
        numbers = private_key.private_numbers()
        return [n.to_bytes((n.bit_length() + 7) // 8, 'big') for n in (numbers.d, numbers.p, numbers.q)]
    if isinstance(private_key, ec.EllipticCurvePrivateKey):
        return [private_key.private_numbers().private_value.to_bytes((private_key.curve.key_size + 7) // 8, 'big')]
    if isinstance(private_key, ed25519.Ed25519PrivateKey):
        from cryptography.hazmat.primitives import serialization
        return [private_key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                          serialization.NoEncryption())]
    raise ValueError(f'cannot check an image for a {type(private_key).__name__}')


def _texts(text):
    """A text as 8-bit and as UTF-16 bytes: the two ways the image could hold it."""
    return text.encode('utf-8'), text.encode('utf-16-le')


def faults(data, edition, loader_source, secrets=(), paths=()):
    """Every way the image's bytes differ from what the edition makes; empty when none.

    secrets: byte strings of private keys the image must not hold; paths: folders it must not name."""
    found = []
    try:
        block = read_block(data)
    except (ValueError, pefile.PEFormatError) as e:
        return [str(e)]
    for key, _ in ze.BLOCK:
        if block[key] != edition[key]:
            found.append(f'edition block: {key} is {block[key]!r} in the image, {edition[key]!r} in the edition file')
    filled = ze.fill_loader(loader_source, edition)
    if ze.loader_block(filled) not in data:
        found.append('the image does not hold the edition-filled loader script block')
    if any(marker in data for marker in _texts('PRIVATE KEY')):
        found.append('the image holds a PEM private key marker')
    if any(secret in data for secret in secrets):
        found.append('the image holds the secret of a private key')
    named = [str(path) for path in paths if any(text in data for text in _texts(str(path)))]
    if named:
        found.append('the image names the folders it was built in: ' + ', '.join(named))
    return found


def signing_faults(unsigned, signed):
    """How a signed image differs from its unsigned one beyond what a signature adds: the checksum,
    the security directory entry and the certificate table after the image's end."""
    pe = pefile.PE(data=signed, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
    if not entry.VirtualAddress:
        return ['the image is not signed']
    if entry.VirtualAddress < len(unsigned) or signed[len(unsigned):entry.VirtualAddress].strip(b'\0'):
        return ['the certificate table does not start after the unsigned image']
    if len(signed) < entry.VirtualAddress + entry.Size:
        return ['the certificate table runs past the end of the image']
    before, after = bytearray(unsigned), bytearray(signed[:len(unsigned)])
    checksum = pe.OPTIONAL_HEADER.get_field_absolute_offset('CheckSum')
    for start, size in ((checksum, 4), (entry.get_file_offset(), 8)):
        before[start:start + size] = after[start:start + size] = bytes(size)
    if before != after:
        first = next(i for i, (x, y) in enumerate(zip(before, after)) if x != y)
        return [f'signing changed the image itself, first at offset {first:#x}']
    return []


def main(argv=None):
    parser = argparse.ArgumentParser(description='Checks of a built zelmora.exe.')
    commands = parser.add_subparsers(dest='command', required=True)
    compare = commands.add_parser('compare', help='whether SIGNED is UNSIGNED with a signature added')
    compare.add_argument('unsigned')
    compare.add_argument('signed')
    args = parser.parse_args(argv)
    try:
        with open(args.unsigned, 'rb') as f:
            unsigned = f.read()
        with open(args.signed, 'rb') as f:
            signed = f.read()
        found = signing_faults(unsigned, signed)
    except (OSError, pefile.PEFormatError) as e:
        found = [str(e)]
    for fault in found:
        print(f'{args.signed}: {fault}', file=sys.stderr)
    if found:
        return 1
    print(f'{args.signed}: the unsigned image {args.unsigned} (SHA-256 {hashlib.sha256(unsigned).hexdigest()}) '
          f'with a signature added')
    return 0


if __name__ == '__main__':
    sys.exit(main())
