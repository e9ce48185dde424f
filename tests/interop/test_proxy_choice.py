"""Both halves of the client choose the same proxy: the host's own choice (through a small driver)
against the loader's `system_proxy`, for environments built from the pieces people write into
proxy variables, in every order and letter case."""

import base64
import os
import subprocess

from hypothesis import given, settings, strategies as st

import zelmora_loader
from interop_env import LINUX

DRIVER = LINUX / 'tests' / 'qt' / 'proxy_driver'
NAMES = ['https_proxy', 'HTTPS_PROXY', 'Https_Proxy', 'HTTPS_proxy', 'http_proxy', 'HTTP_PROXY', 'all_proxy',
         'ALL_PROXY', 'no_proxy', 'ftp_proxy', 'REQUEST_METHOD']
piece = st.sampled_from
values = st.one_of(st.just(''), st.builds(
    ''.join, st.tuples(piece(['', 'http://', 'https://', 'HTTP://', 'socks5://', 'ftp://', ' http://']),
                       piece(['', 'u@', 'u:p@', 'u%40x:p%3Ay@', ':p@', 'a:b:c@d@', 'u%zz:%e9@']),
                       piece(['proxy', 'P.Example', '127.0.0.1', '[::1]', '', '[::1', 'pro\txy']),
                       piece(['', ':0', ':3128', ':99999', ':x', ':00080', ':-1']),
                       piece(['', '/', '/x?y', '#f']))))
environments = st.lists(st.tuples(piece(NAMES), values), max_size=4, unique_by=lambda entry: entry[0])


def loader_choice(environment):
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(environment)
    try:
        via = zelmora_loader.system_proxy()
        return via, via and zelmora_loader._PROXY_AUTH.get(via)
    finally:
        os.environ.clear()
        os.environ.update(saved)


def host_choice(environment):
    lines = subprocess.run([str(DRIVER)], env=environment, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    if lines == ['none']:
        return None, None
    via = (lines[0], int(lines[1]))
    if len(lines) == 2:
        return via, None
    user, password = (bytes.fromhex(line.split(' ', 1)[1]) for line in lines[2:])
    return via, 'Basic ' + base64.b64encode(user + b':' + password).decode('ascii')


@settings(max_examples=300, deadline=None, database=None)
@given(environments)
def test_the_host_and_the_loader_choose_the_same_proxy(entries):
    environment = dict(entries)
    assert host_choice(environment) == loader_choice(environment)
