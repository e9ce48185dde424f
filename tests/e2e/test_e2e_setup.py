"""The setup page of the Linux host against the reference service: the runtime parts come over HTTPS
from the edition's pinned addresses and are unpacked into the runtime folder in its Windows layout."""

import os
import shutil

import zelmora_edition
from host_driver import Host
from netns import EDITION, Namespace, Service


def status_under(state, heading):
    """The text right after a heading of the page."""
    texts = [c.get('text', '') for c in state['controls']]
    return texts[texts.index(heading) + 1]


def enabled(state, text):
    return any(c['class'] == 'QPushButton' and c['text'] == text and c['enabled'] for c in state['controls'])


def test_installs_both_parts_and_enables_continue(start_host, tmp_path):
    host = start_host()
    host.wait_state(lambda s: enabled(s, 'Install Python'))
    host.shot('setup_fresh')
    host.command(f'click {host.button("Install Python")}')
    host.wait_state(lambda s: status_under(s, 'Python 3.13') == 'Installed')
    host.command(f'click {host.button("Install the libraries")}')
    state = host.wait_state(lambda s: enabled(s, 'Continue'))
    assert status_under(state, 'Python libraries (numpy, orjson, zstandard, cryptography)') == 'Installed'
    host.shot('setup_installed')
    runtime = tmp_path / 'Zelmora' / 'runtime'
    assert os.access(runtime / 'pythonw.exe', os.X_OK)
    assert (runtime / 'Lib' / 'site-packages' / 'zelmora-dev-libs.txt').is_file()
    assert not list((tmp_path / 'Zelmora').glob('download-*'))
    assert host.close_and_wait() == 0


def test_a_refused_download_shows_its_code(start_host, service):
    for control in (service.primary, service.backup):
        control.fault('too_many', path='/runtime')
    host = start_host()
    host.command(f'click {host.button("Install Python")}')
    host.wait_state(lambda s: 'Error 124' in [c.get('text') for c in s['controls']])
    host.shot('setup_error_124')
    assert host.close_and_wait() == 0


def test_a_server_with_another_certificate_is_refused_with_130(tmp_path):
    """Both addresses answer with a certificate other than the pinned one (the runtime parts are the real
    ones): the download stops with "Error 130" and nothing is installed."""
    other = tmp_path / 'other-edition'
    shutil.copytree(EDITION, other)
    for name in ('server-cert.pem', 'server-key.pem'):
        (other / name).unlink()
    zelmora_edition.make_dev(other)  # a new certificate and key; the host keeps pinning its own
    space = Namespace()
    try:
        impostor = Service(space, tmp_path / 'service', edition=other)
        try:
            (tmp_path / 'data').mkdir()
            host = Host(tmp_path / 'data', prefix=space.prefix)
            try:
                host.command(f'click {host.button("Install Python")}')
                host.wait_state(lambda s: 'Error 130' in [c.get('text') for c in s['controls']])
                assert not (tmp_path / 'data' / 'Zelmora' / 'runtime' / 'pythonw.exe').exists()
                assert host.close_and_wait() == 0
            finally:
                host.stop()
        finally:
            impostor.close()
    finally:
        space.close()
