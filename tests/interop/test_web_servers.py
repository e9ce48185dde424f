"""The host's download of a runtime part from nginx and from `openssl s_server -WWW` on the edition's
addresses (the primary 127.0.0.1 and the backup 127.0.0.2, port 443) with the dev certificate: what
a production web server or a bare one does to the part, and the result code the user sees."""

import gzip
import shutil

import pytest

from interop_env import CERT, KEY, PYTHON_PART
from service.testing import make_certificate

PRIMARY, BACKUP = '127.0.0.1', '127.0.0.2'
SERVES = 'rewrite ^ /python.zip break;'

# What each server does with "GET /runtime?platform=win&part=python".
MODES = {
    'plain': SERVES,
    'chunked': SERVES + " sub_filter_types *; sub_filter 'never-in-a-part' '';",  # no length: the body may change
    'gzip not asked': SERVES + ' gzip on; gzip_types *; gzip_min_length 0;',
    'gzip forced': SERVES + ' gzip_static always;',
    'redirect': f'return 302 https://{BACKUP}/elsewhere;',
    'redirect back': f'return 302 https://{PRIMARY}/elsewhere;',
    '404': 'return 404;',
    '503': 'return 503;',
    '429': 'return 429;',
}


@pytest.fixture(scope='module')
def site(space, folder):
    """The files: the part, its gzip form, and another part that only a followed redirect reaches."""
    docs = folder / 'docs'
    docs.mkdir()
    shutil.copy(PYTHON_PART, docs / 'python.zip')
    (docs / 'python.zip.gz').write_bytes(gzip.compress(PYTHON_PART.read_bytes()))
    (docs / 'wrong.zip').write_bytes(b'PK\x05\x06' + bytes(18))
    other = folder / 'other-cert.pem'  # the same key, another certificate
    make_certificate(other, KEY, ips=(PRIMARY, BACKUP), names=(), common_name='Zelmora dev server',
                     days=(0, 30), keep_key=True)
    for path in docs.iterdir():
        path.chmod(0o644)
    return space, folder, docs, other


def nginx(site, primary, backup, cert=CERT, tls=''):
    space, folder, docs, _ = site
    servers = ''
    for address, mode in ((PRIMARY, primary), (BACKUP, backup)):
        servers += f"""
    server {{
        listen {address}:443 ssl;
        ssl_certificate {cert};
        ssl_certificate_key {KEY};
        {tls}
        root {docs};
        location = /runtime {{ {MODES[mode]} }}
        location = /elsewhere {{ rewrite ^ /wrong.zip break; }}
    }}"""
    conf = folder / 'nginx.conf'
    conf.write_text(f"""
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
    access_log {folder}/nginx-access.log;
    default_type application/zip;{servers}
}}
""")
    return space.start(['nginx', '-p', str(folder), '-e', str(folder / 'nginx-error.log'), '-c', str(conf)],
                       [(PRIMARY, 443), (BACKUP, 443)], folder / 'nginx.log')


# (case, primary's mode, backup's mode, the host's result code)
CASES = [
    ('plain: installed', 'plain', 'plain', 0),
    ('chunked without a length: installed', 'chunked', 'chunked', 0),
    ('gzip on but not asked for: installed', 'gzip not asked', 'gzip not asked', 0),
    ('gzip forced: not the expected build, 133', 'gzip forced', 'gzip forced', 133),
    ('a redirect to the other host is not followed; the backup serves: installed', 'redirect', 'plain', 0),
    ('both redirecting: cannot be fetched, 132', 'redirect', 'redirect back', 132),
    ('404 on both: 132', '404', '404', 132),
    ('503 on both: 132', '503', '503', 132),
    ('429: the service refuses for now, 124', '429', '429', 124),
    ('503 on the primary only: installed from the backup', '503', 'plain', 0),
]


# What the primary's reply really holds in the modes where that is the point: (request headers,
# a line of the reply's head).
PREMISES = {
    'chunked': ([], 'transfer-encoding: chunked'),
    'gzip not asked': (['-H', 'Accept-Encoding: gzip'], 'content-encoding: gzip'),
    'gzip forced': ([], 'content-encoding: gzip'),
}


@pytest.mark.parametrize('case, primary, backup, result', CASES, ids=[c[0] for c in CASES])
def test_nginx(site, tmp_path, case, primary, backup, result):
    space = site[0]
    server = nginx(site, primary, backup)
    try:
        if primary in PREMISES:
            asked, line = PREMISES[primary]
            head = space.run(['curl', '-sk', '-D', '-', '-o', '/dev/null', *asked,
                              f'https://{PRIMARY}/runtime?platform=win&part=python']).stdout.lower()
            assert line in head and not (primary == 'chunked' and 'content-length' in head), head
        (site[1] / 'nginx-access.log').write_text('')
        assert space.download(tmp_path) == result
    finally:
        server.close()
    assert '/elsewhere' not in (site[1] / 'nginx-access.log').read_text()  # no redirect is ever followed


def test_another_certificate_with_the_same_key_is_refused_with_130(site, tmp_path):
    server = nginx(site, 'plain', 'plain', cert=site[3])
    try:
        assert site[0].download(tmp_path) == 130
    finally:
        server.close()


def test_a_server_that_speaks_only_tls_1_1_cannot_be_fetched_132(site, tmp_path):
    space = site[0]
    server = nginx(site, 'plain', 'plain', tls='ssl_protocols TLSv1.1; ssl_ciphers DEFAULT@SECLEVEL=0;')
    try:
        speaks = space.run(['openssl', 's_client', '-connect', f'{PRIMARY}:443', '-tls1_1', '-cipher',
                            'DEFAULT@SECLEVEL=0'], input='', timeout=20)
        assert 'Protocol  : TLSv1.1' in speaks.stdout  # the server does speak TLS 1.1
        assert space.download(tmp_path) == 132
    finally:
        server.close()


def test_openssl_s_server_www_without_a_length_installs(site, tmp_path):
    """HTTP/1.0, no Content-Length, the connection closed at the end of the body."""
    space, folder, docs, _ = site
    www = folder / 'www'
    www.mkdir()
    shutil.copy(PYTHON_PART, www / 'runtime?platform=win&part=python')
    server = space.start(['openssl', 's_server', '-WWW', '-accept', f'{PRIMARY}:443', '-cert', str(CERT),
                          '-key', str(KEY), '-quiet'], [(PRIMARY, 443)], folder / 's_server.log', cwd=www)
    try:
        assert space.download(tmp_path) == 0
    finally:
        server.close()
