"""The built zelmora.exe: a PE32+ image holding the edition block in ".zelm", the loader script block,
its manifest and its icon, and needing no DLL beyond Windows' own. The linker's unsigned image and the
image signed with the dev code-signing certificate are both checked: a signature only adds to an
image."""

import struct
import subprocess
import xml.etree.ElementTree as ET

import pefile
import pytest

from cryptography.hazmat.primitives import serialization

from build_tree import REPO, edition_file, tree, zelmora_edition as ze
import image_check

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
SYSTEM_DLLS = {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'comctl32.dll', 'advapi32.dll', 'shell32.dll',
               'ole32.dll', 'winhttp.dll', 'crypt32.dll', 'bcrypt.dll', 'msvcrt.dll'}


@pytest.fixture(scope='module', params=['unsigned/zelmora.exe', 'zelmora.exe'], ids=['unsigned', 'signed'])
def image(request):
    path = tree('windows') / request.param
    pe = pefile.PE(str(path))
    yield pe, path.read_bytes()
    pe.close()


@pytest.fixture(scope='module')
def edition():
    return ze.load(edition_file('windows'))


def resource(pe, kind, ident=None):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            found = {e.id: e.directory.entries[0].data.struct for e in entry.directory.entries}
            return found if ident is None else found.get(ident)
    return None


def data(pe, struct_):
    return pe.get_data(struct_.OffsetToData, struct_.Size)


def test_pe32_plus_for_x86_64_with_system_dlls_only(image):
    pe, _ = image
    assert pe.OPTIONAL_HEADER.Magic == 0x20B
    assert pe.FILE_HEADER.Machine == 0x8664
    assert pe.OPTIONAL_HEADER.Subsystem == 2  # windowed
    imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS


def test_edition_block_reads_back_constant_by_constant(image, edition):
    _, raw = image
    block = image_check.read_block(raw)  # raises when ".zelm" holds anything after the block
    assert list(block) == [key for key, _ in ze.BLOCK]
    for key, _ in ze.BLOCK:
        assert block[key] == edition[key], key


def test_loader_block_is_the_filled_script_and_one_filler_line(image, edition):
    _, raw = image
    source = ze.HERE.parent / 'loader' / 'zelmora_loader.py'
    filled = ze.fill_loader(source.read_text(encoding='utf-8'), edition).encode()
    start = raw.find(filled)
    assert start > 0, 'the edition-filled loader script is not in the image'
    rest = raw[start + len(filled):]
    line_end = rest.index(b'\n')
    filler = rest[:line_end]
    assert filler[:1] == b'#' and set(filler[1:]) <= {ord(' ')}
    assert (len(filled) + line_end + 1) % 4096 == 0  # the automatic block size
    assert (tree('windows') / 'generated' / 'loader_block.bin').read_bytes() == filled + filler + b'\n'


def test_manifest(image):
    pe, _ = image
    manifest = resource(pe, RT_MANIFEST, 1)
    assert manifest is not None, 'no manifest resource 1'
    root = ET.fromstring(data(pe, manifest))
    v1, v3 = '{urn:schemas-microsoft-com:asm.v1}', '{urn:schemas-microsoft-com:asm.v3}'
    identity = root.find(f'{v1}assemblyIdentity').attrib
    assert (identity['name'], identity['version'], identity['processorArchitecture']) == \
           ('Zelmora.Window', '1.0.0.0', 'amd64')
    assert root.find(f'{v1}description').text == 'Zelmora'
    controls = root.find(f'{v1}dependency/{v1}dependentAssembly/{v1}assemblyIdentity').attrib
    assert (controls['name'], controls['version']) == ('Microsoft.Windows.Common-Controls', '6.0.0.0')
    level = root.find(f'{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel').attrib
    assert (level['level'], level['uiAccess']) == ('asInvoker', 'false')
    dpi = root.find(f'{v3}application/{v3}windowsSettings/{{http://schemas.microsoft.com/SMI/2005/WindowsSettings}}dpiAware')
    assert dpi.text == 'true/pm'


def test_icon_group_has_seven_32_bit_png_images(image):
    pe, _ = image
    group = resource(pe, RT_GROUP_ICON, 1)
    assert group is not None, 'no icon group resource 1'
    raw = data(pe, group)
    reserved, kind, count = struct.unpack_from('<HHH', raw)
    assert (reserved, kind, count) == (0, 1, 7)
    icons = resource(pe, RT_ICON)
    sizes = []
    for i in range(count):
        width, height, _, _, planes, bits, size, ident = struct.unpack_from('<BBBBHHIH', raw, 6 + 14 * i)
        assert bits == 32
        png = data(pe, icons[ident])
        assert png.startswith(b'\x89PNG\r\n\x1a\n') and len(png) == size
        png_width, png_height, depth, colour = struct.unpack_from('>IIBB', png, 16)
        assert (png_width, png_height, depth, colour) == (width or 256, height or 256, 8, 6)  # 8-bit RGBA
        sizes.append(png_width)
    assert sizes == [16, 24, 32, 48, 64, 128, 256]


def test_no_private_key_and_no_build_folder_in_the_image(image, edition):
    _, raw = image
    dev = edition_file('windows').parent
    keys = [serialization.load_pem_private_key((dev / name).read_bytes(), None)
            for name in ('release-key.pem', 'server-key.pem', 'codesign-key.pem')]
    secrets = [secret for key in keys for secret in image_check.secrets_of(key)]
    loader = (REPO / 'loader' / 'zelmora_loader.py').read_text(encoding='utf-8')
    assert image_check.faults(raw, edition, loader, secrets, paths=(REPO, tree('windows'))) == []


def test_signed_image_verifies_and_differs_only_by_its_signature():
    unsigned, signed = tree('windows') / 'unsigned' / 'zelmora.exe', tree('windows') / 'zelmora.exe'
    assert image_check.signing_faults(unsigned.read_bytes(), signed.read_bytes()) == []
    cert = edition_file('windows').parent / 'codesign-cert.pem'
    result = subprocess.run(['osslsigncode', 'verify', '-in', signed, '-CAfile', cert], capture_output=True, text=True)
    assert result.returncode == 0 and 'Signature verification: ok' in result.stdout, result.stdout + result.stderr
