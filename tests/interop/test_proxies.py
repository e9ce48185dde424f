"""Both halves of the client behind Debian's forward proxies, tinyproxy and squid, in front of the
reference service: the host's download of a runtime part, the loader's calls and its diagnosis.

The proxies run as their own users; the tests that need the proxy to be the only way out refuse
root's direct connections to port 443 (the host and the loader run as root), as a network that lets
only its proxy out does."""

import shutil

import pytest

from interop_env import Host, LoaderClient, Service, wait_for

TINYPROXY = ('127.0.0.10', 3128)
TINYPROXY_AUTH = ('127.0.0.11', 3128)  # BasicAuth zelmora secret
SQUID = ('127.0.0.12', 3128)
SQUID_REFUSING = ('127.0.0.13', 3128)  # the same squid, denying every request on this port
GONE = ('127.0.0.14', 3128)  # nothing listens here


def url(where, credentials=''):
    return f'http://{credentials}{where[0]}:{where[1]}'


def tinyproxy(space, folder, where, *extra):
    conf = folder / f'tinyproxy-{where[0]}.conf'
    conf.write_text('\n'.join(['User tinyproxy', 'Group tinyproxy', f'Port {where[1]}', f'Listen {where[0]}',
                               'Timeout 30', 'LogLevel Connect', 'MaxClients 20', *extra]) + '\n')
    return space.start(['tinyproxy', '-d', '-c', str(conf)], [where], folder / f'tinyproxy-{where[0]}.log')


@pytest.fixture(scope='module')
def proxies(space, folder):
    (folder / 'service').mkdir()
    space.servers.append(Service(space, folder / 'service'))
    tinyproxy(space, folder, TINYPROXY)
    tinyproxy(space, folder, TINYPROXY_AUTH, 'BasicAuth zelmora secret')
    work = folder / 'squid'
    work.mkdir()
    shutil.chown(work, 'proxy', 'proxy')
    conf = work / 'squid.conf'
    conf.write_text('\n'.join([
        f'http_port {SQUID[0]}:{SQUID[1]} name=open',
        f'http_port {SQUID_REFUSING[0]}:{SQUID_REFUSING[1]} name=refusing',
        'acl refusing myportname refusing',
        'http_access deny refusing',
        'http_access allow all',
        'cache deny all', 'cache_mem 8 MB', 'pinger_enable off', 'visible_hostname interop',
        'cache_effective_user proxy', 'shutdown_lifetime 0 seconds',
        f'pid_filename {work}/squid.pid', f'access_log stdio:{work}/access.log', f'cache_log {work}/cache.log',
        f'coredump_dir {work}']) + '\n')
    space.start(['squid', '-N', '-f', str(conf)], [SQUID, SQUID_REFUSING], folder / 'squid.log')
    return space


# (case, proxy setting, whether the direct route is blocked, the host's result code, the loader's
# call result: "ok" or a code, the route that carried it, the diagnosis after a 131)
CASES = [
    ('tinyproxy by https_proxy: through', {'https_proxy': url(TINYPROXY)}, True, 0, 'ok', TINYPROXY, None),
    ('squid by HTTPS_PROXY without a scheme: through', {'HTTPS_PROXY': '127.0.0.12:3128'}, True, 0, 'ok', SQUID, None),
    ('squid by http_proxy alone: through', {'http_proxy': url(SQUID)}, True, 0, 'ok', SQUID, None),
    ('tinyproxy by all_proxy alone: through', {'all_proxy': url(TINYPROXY)}, True, 0, 'ok', TINYPROXY, None),
    ('a socks all_proxy: not used, so offline', {'ALL_PROXY': 'socks5://127.0.0.10:3128'}, True, 132, '131', None,
     'offline'),
    ('407 with the credentials in the setting: through',
     {'https_proxy': url(TINYPROXY_AUTH, 'zelmora:s%65cret@')}, True, 0, 'ok', TINYPROXY_AUTH, None),
    ('407 without credentials: refused, something in the way', {'https_proxy': url(TINYPROXY_AUTH)}, True, 132, '131',
     None, 'in_the_way'),
    ('wrong credentials (tinyproxy answers 401): refused, something in the way',
     {'https_proxy': url(TINYPROXY_AUTH, 'zelmora:wrong@')}, True, 132, '131', None, 'in_the_way'),
    ('403 to CONNECT: refused, something in the way', {'https_proxy': url(SQUID_REFUSING)}, True, 132, '131', None,
     'in_the_way'),
    ('proxy gone, direct open: direct', {'https_proxy': url(GONE)}, False, 0, 'ok', None, None),
    ('proxy gone, direct blocked: offline', {'https_proxy': url(GONE)}, True, 132, '131', None, 'offline'),
]


@pytest.mark.parametrize('case, setting, blocked, host, result, route, kind', CASES, ids=[(c.values if hasattr(c, 'values') else c)[0] for c in CASES])
def test_both_halves_behind_a_proxy(proxies, folder, tmp_path, case, setting, blocked, host, result, route, kind):
    if blocked:
        proxies.block_direct()
    try:
        assert proxies.download(tmp_path, **setting) == host
        loader = LoaderClient(proxies, tmp_path, **setting)
        try:
            reply = loader.call()
            assert reply == ({'ok': True} if result == 'ok' else {'code': result}) | {
                'route': list(route) if route else None}
            if kind:
                assert loader.why() == kind
        finally:
            loader.close()
    finally:
        if blocked:
            proxies.block_direct(False)


def connects(log):
    return log.read_text().count('CONNECT 127.0.0.1:443')


def test_the_loader_prefers_the_route_that_last_carried_a_request(proxies, folder, tmp_path):
    """Direct first; once the proxy has carried a request it comes first, also when the direct route
    is open again; when the proxy is gone, direct again."""
    proxy = tinyproxy(proxies, folder, GONE)
    loader = LoaderClient(proxies, tmp_path, https_proxy=url(GONE))
    try:
        assert loader.call() == {'ok': True, 'route': None}
        assert connects(proxy.log) == 0
        proxies.block_direct()
        try:
            assert loader.call() == {'ok': True, 'route': list(GONE)}
        finally:
            proxies.block_direct(False)
        carried = connects(proxy.log)
        assert loader.call() == {'ok': True, 'route': list(GONE)}
        assert wait_for(lambda: connects(proxy.log) > carried, 5, 0.02)  # the proxy carried it
        proxy.close()
        assert loader.call() == {'ok': True, 'route': None}
    finally:
        loader.close()


SETUP_CASES = [
    ('through squid named by http_proxy, the direct route blocked', {'http_proxy': url(SQUID)}, True),
    ('a proxy setting left behind after the proxy is gone, the direct route open', {'https_proxy': url(GONE)}, False),
]


@pytest.mark.parametrize('case, setting, blocked', SETUP_CASES, ids=[c[0] for c in SETUP_CASES])
def test_the_host_sets_up_the_runtime(proxies, tmp_path, case, setting, blocked):
    """The user presses both install buttons in the real window: both parts install, and Continue
    is offered."""
    if blocked:
        proxies.block_direct()
    host = Host(tmp_path, prefix=proxies.prefix, **setting)
    try:
        for button in ('Install Python', 'Install the libraries'):
            host.wait_state(lambda state: enabled(state, button))
            host.command(f'click {host.button(button)}')
        host.wait_state(lambda state: enabled(state, 'Continue'), timeout=60)
        assert (tmp_path / 'Zelmora' / 'runtime' / 'Lib' / 'site-packages' / 'zelmora-dev-libs.txt').is_file()
        assert host.close_and_wait() == 0
    finally:
        host.stop()
        if blocked:
            proxies.block_direct(False)


def enabled(state, text):
    return any(c['class'] == 'QPushButton' and c['text'] == text and c['enabled'] for c in state['controls'])
