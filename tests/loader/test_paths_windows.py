"""The archive's path mapping under Windows path rules.

No Windows Python runs here, so the loader module is given Windows' path module (ntpath, with its
separator) and WIN in place of the POSIX ones: _rel, _roots and the lower-case lookup then meet drive
letters, backslashes, letter case and UNC names as they would on Windows. Disk access (realpath of a
junction, the current folder of a drive) is not reached this way."""

import ntpath
import os
import types

import pytest

import zelmora_loader as z
from service.testing import make_tar

ROOT = r'C:\Users\Ada\AppData\Local\Zelmora'
UNC = r'\\fileserver\home$\Ada\Zelmora'


class WindowsOs(types.ModuleType):
    """The os module as the loader sees it on Windows: ntpath and a backslash; the rest is os."""

    def __init__(self, cwd):
        super().__init__('os')
        self.path, self.sep, self.altsep = ntpath, '\\', '/'
        self.cwd = cwd

    def __getattr__(self, name):
        return getattr(os, name)

    def getcwd(self):
        return self.cwd


@pytest.fixture
def windows(monkeypatch):
    """Fresh tables holding a small core, WIN set, Windows path rules; call it with the data folder."""
    for name in ('FILES', 'DIRS', 'LOWER', '_ROOTS'):
        monkeypatch.setattr(z, name, {})
    monkeypatch.setattr(z, 'WIN', True)
    z.unpack(make_tar({'core/x.py': b'', 'Data/Table.TXT': b'', 'top.py': b''}))

    def use(root, cwd=None):
        fake = WindowsOs(cwd or root)
        monkeypatch.setattr(z, 'os', fake)
        monkeypatch.setattr(ntpath, 'os', fake)  # ntpath.abspath asks os for the current folder
        monkeypatch.setattr(z, 'ROOT', root)
        monkeypatch.setattr(z, '_ROOTS', {})
    return use


@pytest.mark.parametrize('path,rel', [
    (ROOT, ''),
    (ROOT + '\\', ''),
    (ROOT + r'\core\x.py', 'core/x.py'),
    # Letter case of the drive, the folders and the archive's names does not matter.
    (r'c:\users\ada\appdata\local\zelmora\CORE\X.PY', 'core/x.py'),
    (ROOT.upper() + r'\data\table.txt', 'Data/Table.TXT'),
    (ROOT + r'\DATA', 'Data'),
    # Forward slashes, alone or mixed with backslashes, doubled separators, "." and "..".
    ('C:/Users/Ada/AppData/Local/Zelmora/core/x.py', 'core/x.py'),
    (r'C:\Users/Ada\AppData/Local\Zelmora/core\x.py', 'core/x.py'),
    (ROOT + r'\\core\\x.py', 'core/x.py'),
    (ROOT + r'\missing\..\.\top.py', 'top.py'),
    (ROOT + r'\core\..\..\Zelmora\top.py', 'top.py'),
    (ROOT.encode() + b'\\top.py', 'top.py'),
    # Relative to the current folder (the data folder, as the host starts the loader).
    (r'core\x.py', 'core/x.py'),
    ('top.py', 'top.py'),
    # Outside: another drive, a sibling folder that merely starts alike, a parent, a missing name.
    (r'D:\Users\Ada\AppData\Local\Zelmora\top.py', None),
    (ROOT + r's\top.py', None),
    (ROOT + r'\..\top.py', None),
    (ROOT + r'\core\y.py', None),
    # The extended-length form names the same file, but the loader compares the plain form only:
    # such a path reaches the disk, where the archive's files are not.
    ('\\\\?\\' + ROOT + r'\top.py', None),
])
def test_rel_on_a_drive(windows, path, rel):
    windows(ROOT)
    assert z._rel(path) == rel, path


@pytest.mark.parametrize('root,path,rel', [
    (UNC, r'\\FILESERVER\HOME$\ada\zelmora\core\x.py', 'core/x.py'),
    (UNC, '//fileserver/home$/Ada/Zelmora/top.py', 'top.py'),
    (UNC, r'\\fileserver\other$\Ada\Zelmora\top.py', None),
    (UNC, r'\\fileserver\home$\Ada\top.py', None),
    # A data folder given with a trailing separator, in lower case or as a whole drive.
    (ROOT + '\\', ROOT + r'\core\x.py', 'core/x.py'),
    (ROOT.lower(), ROOT + r'\Data\Table.txt', 'Data/Table.TXT'),
    ('C:\\', r'c:\core\x.py', 'core/x.py'),
    ('C:\\', r'D:\core\x.py', None),
])
def test_rel_with_other_data_folders(windows, root, path, rel):
    windows(root)
    assert z._rel(path) == rel, path


def test_roots_compare_in_lower_case_with_one_separator(windows):
    windows(ROOT + '\\')
    key = ROOT.lower()
    assert z._roots() == [(key, key + '\\')]
    windows('C:\\')
    assert z._roots() == [('c:\\', 'c:\\')]


def test_lower_case_keys_name_every_file_and_folder(windows):
    windows(ROOT)
    assert z.LOWER == {'core/x.py': 'core/x.py', 'data/table.txt': 'Data/Table.TXT', 'top.py': 'top.py',
                       '': '', 'core': 'core', 'data': 'Data'}
