"""tools/lib/apt_backports: the backports source on the machine's own Debian mirror, found in the apt
sources as Debian 12 writes them (deb822) or as older installs do (one-line sources.list)."""

import subprocess

import pytest

from build_tree import REPO

SECURITY = '''Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'''
MAIN = '''Types: deb deb-src
# a mirror of the archive
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'''


def stanza(uris, keyring=None):
    return (f'Types: deb\nURIs: {uris}\nSuites: bookworm-backports\nComponents: main\n'
            + (f'Signed-By: {keyring}\n' if keyring else ''))


KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg'

# (name, {file below ETC: text}, the source printed or None for exit status 1)
CASES = [
    ('deb822, security first', {'sources.list.d/debian.sources': SECURITY + '\n' + MAIN},
     stanza('http://mirror.example/debian', KEYRING)),
    ('deb822, disabled stanza skipped',
     {'sources.list.d/a.sources': 'Enabled: no\n' + MAIN, 'sources.list.d/b.sources': MAIN.replace('mirror', 'other')},
     stanza('http://other.example/debian', KEYRING)),
    ('one-line, with a keyring', {'sources.list': '# deb http://old.example/debian bookworm main\n'
                                                  'deb-src http://src.example/debian bookworm main\n'
                                                  'deb [arch=amd64 signed-by=/k.gpg] http://one.example/debian '
                                                  'bookworm main\n'},
     stanza('http://one.example/debian', '/k.gpg')),
    ('one-line, plain', {'sources.list': 'deb http://security.example/ bookworm-security main\n'
                                         'deb http://plain.example/debian/ bookworm main non-free\n'},
     stanza('http://plain.example/debian/')),
    ('only other releases', {'sources.list': 'deb http://x.example/debian bullseye main\n',
                             'sources.list.d/debian.sources': SECURITY}, None),
    ('no sources', {}, None),
]


@pytest.mark.parametrize('files, printed', [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_backports_source_follows_the_machines_own(tmp_path, files, printed):
    (tmp_path / 'sources.list.d').mkdir()
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    result = subprocess.run([REPO / 'tools' / 'lib' / 'apt_backports', tmp_path, 'bookworm'], capture_output=True, text=True)
    assert (result.returncode, result.stdout) == ((0, printed) if printed else (1, '')), result.stderr
