"""The setup page of the real zelmora.exe under Wine: installing both runtime parts from the reference
service on the edition's addresses (127.0.0.1 and 127.0.0.2, port 443, the dev edition's pinned
certificate), the unpacking tools' fallback order, the failure codes, the emulator check and the
vendor's site. Screenshots of the page's states go to build/windows/screenshots/setup-*.png."""

import getpass
import shutil
import subprocess

import pytest

from service import store, testing
from wine_driver import REPO, WINDOWS, wait_for, wine
from wine_window import (DATA, DIGESTS, EDITION, POWERSHELL, SETTINGS, TAR, UNINSTALL, button, enabled, page, reg,
                         serving, wait_page)

WIN_DATA = f'C:\\users\\{getpass.getuser()}\\AppData\\Local\\Zelmora'
SHOTS = WINDOWS / 'screenshots'


def marker(part):
    return DATA / 'runtime' / f'.zelmora-{part}-{DIGESTS[part][:16]}'


# ---- the reference service on the edition's two addresses

@pytest.fixture
def service(tmp_path):
    with serving(tmp_path, EDITION / 'server-cert.pem', EDITION / 'server-key.pem') as pair:
        yield pair


def requests(instance):
    return [r for r in instance.requests.list() if r['path'].startswith('/runtime')]


# ---- the unpacking tools: our stand-in at both system paths

def tool_log(tool):
    path = tool.with_name(tool.name + '.log')
    return path.read_text().splitlines() if path.exists() else []


def tool_mode(tool, mode):
    tool.with_name(tool.name + '.mode').write_text(mode)


def reset_tools():
    for tool in (TAR, POWERSHELL):
        for suffix in ('.log', '.mode'):
            tool.with_name(tool.name + suffix).unlink(missing_ok=True)


# ---- the host and its window

@pytest.fixture
def host(display, tools):
    shutil.rmtree(DATA, ignore_errors=True)
    reset_tools()
    process = wine(display, WINDOWS / 'zelmora.exe')
    try:
        assert wait_for(lambda: page(display), timeout=30), 'no main window'
        yield process
    finally:
        wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        reg(display, 'delete', UNINSTALL, '/f')
        shutil.rmtree(DATA, ignore_errors=True)


def click(display, text, times=1):
    target = button(page(display), text)
    assert target and target['enabled'], (text, page(display))
    wine(display, WINDOWS / 'setup_driver.exe', 'click', target['id'], times).wait(30)


def screenshot(display, name):
    geometry = subprocess.run(['xwininfo', '-display', display, '-name', 'Zelmora Pro'], capture_output=True,
                              text=True, timeout=30).stdout
    value = {k.strip(): v.strip() for k, _, v in (line.partition(':') for line in geometry.splitlines())}
    x, y = value['Absolute upper-left X'], value['Absolute upper-left Y']
    crop = f"{value['Width']}x{value['Height']}+{x}+{y}"
    image = subprocess.run(['xwd', '-root', '-display', display, '-silent'], capture_output=True, timeout=30,
                           check=True).stdout
    SHOTS.mkdir(exist_ok=True)
    subprocess.run(['/usr/bin/convert', 'xwd:-', '-crop', crop, '+repage', f'png:{SHOTS / f"setup-{name}.png"}'],
                   input=image, timeout=30, check=True)


def disabled(shown, text):
    found = button(shown, text)
    return bool(found and not found['enabled'])


def python_installed(shown):
    texts = shown['texts']  # a dump taken while the page is rebuilt may miss rows
    return 'Python 3.13' in texts[:-1] and texts[texts.index('Python 3.13') + 1] == 'Installed'


def idle_with_error(code):
    return lambda p: f'Error {code}' in p['texts'] and enabled(p, 'Install Python')


# ---- tests

def test_installing_both_parts_then_continue(display, service, host):
    primary, backup = service
    shown = wait_for(lambda: page(display))  # one dump may fail while the page is first built
    assert shown and shown['caption'] == 'Zelmora Pro'
    assert shown['texts'][:2] == ['Before Zelmora Pro can start', shown['texts'][1]]
    assert enabled(shown, 'Install Python') and not enabled(shown, 'Install the libraries')
    assert not enabled(shown, 'Continue') and enabled(shown, 'Check again')
    assert 'Not installed (install Python first)' in shown['texts']
    screenshot(display, 'start')

    # A slow body keeps the install busy for a while; a slow unpacker shows the unpacking text. (Wine's
    # WinHTTP fills each read, so a part this small arrives in fewer than the 16 reads that show progress.)
    primary.faults.add('slow', '/runtime', 1, {'chunk': 4, 'delay': 0.05})
    tool_mode(TAR, 'sleep 1500')
    click(display, 'Install Python')
    shown = wait_page(display, lambda p: disabled(p, 'Install Python') and enabled(p, 'Check again'), timeout=10)
    assert not enabled(shown, 'Continue') and enabled(shown, 'Check again')
    screenshot(display, 'downloading')
    shown = wait_page(display, lambda p: 'Installing Python...' in p['texts'])
    screenshot(display, 'unpacking')
    shown = wait_page(display, lambda p: python_installed(p) and enabled(p, 'Install the libraries'))
    assert not enabled(shown, 'Continue') and 'Install Python' not in shown['texts']
    assert (DATA / 'runtime' / 'pythonw.exe').read_bytes() == (REPO / 'edition/dev_runtime/python/pythonw.exe').read_bytes()
    assert marker('python').is_file() and not (DATA / 'download-python.zip').exists()
    assert tool_log(TAR) == [f'"C:\\windows\\system32\\tar.exe" -xf "{WIN_DATA}\\download-python.zip" '
                             f'-C "{WIN_DATA}\\runtime"']
    assert tool_log(POWERSHELL) == []
    assert len(requests(primary)) == 1 and requests(primary)[0]['headers']['user-agent'] == 'Zelmora'
    assert requests(backup) == []

    # tar fails: PowerShell unpacks the libraries below Lib\site-packages.
    tool_mode(TAR, 'fail')
    click(display, 'Install the libraries')
    shown = wait_page(display, lambda p: enabled(p, 'Continue'))
    assert shown['texts'].count('Installed') == 2 and not any(t.startswith('Error') for t in shown['texts'])
    assert (DATA / 'runtime/Lib/site-packages/zelmora-dev-libs.txt').is_file()
    assert marker('libs').is_file() and not (DATA / 'download-libs.zip').exists()
    assert len(tool_log(TAR)) == 2
    assert tool_log(POWERSHELL) == [
        f'"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe" -NoProfile -NonInteractive '
        f"-ExecutionPolicy Bypass -Command \"$ProgressPreference='SilentlyContinue'; Expand-Archive -LiteralPath "
        f"'{WIN_DATA}\\download-libs.zip' -DestinationPath '{WIN_DATA}\\runtime\\Lib\\site-packages' -Force\""]
    screenshot(display, 'installed')

    # The emulator: an uninstall entry whose display name holds "MuMu" is found on Check again.
    reg(display, 'add', UNINSTALL, '/v', 'DisplayName', '/t', 'REG_SZ', '/d', 'MuMu Player 12', '/f')
    click(display, 'Check again')
    shown = wait_page(display, lambda p: 'Found' in p['texts'])
    assert 'Check again' not in shown['texts'] and enabled(shown, 'Continue')
    screenshot(display, 'ready')


def test_failures_show_their_codes(display, service, host):
    primary, backup = service

    def reset():
        for instance in (primary, backup):
            instance.faults.reset()
            instance.requests.clear()

    # Both unpackers fail: 134, no marker, no download file left.
    tool_mode(TAR, 'fail')
    tool_mode(POWERSHELL, 'fail')
    click(display, 'Install Python')
    wait_page(display, idle_with_error(134))
    assert not marker('python').exists() and not (DATA / 'download-python.zip').exists()
    assert len(tool_log(TAR)) == 1 and len(tool_log(POWERSHELL)) == 1
    screenshot(display, 'error')

    # 429 from both hosts: 124. Two clicks in a row start one install.
    reset()
    for instance in (primary, backup):
        instance.faults.add('too_many', '/runtime')
    click(display, 'Install Python', times=2)
    wait_page(display, idle_with_error(124))
    assert len(requests(primary)) == 1 and len(requests(backup)) == 1

    # Another body than the expected build: 133, and the backup is not asked.
    reset()
    other = testing.make_zip(str(DATA.parent / 'other.zip'), {'pythonw.exe': 'another build'})
    store.publish_runtime(primary.store, 'python', other)
    click(display, 'Install Python')
    wait_page(display, idle_with_error(133))
    assert len(requests(primary)) == 1 and requests(backup) == []
    store.publish_runtime(primary.store, 'python', str(EDITION / 'runtime' / 'python.zip'))

    # Bodies cut short with Content-Length on both hosts: four attempts, each trying the backup.
    reset()
    for instance in (primary, backup):
        instance.faults.add('drop', '/runtime')
    click(display, 'Install Python')
    wait_page(display, lambda p: len(requests(primary)) == 2 and disabled(p, 'Install Python'))
    wait_page(display, idle_with_error(132), timeout=90)
    assert len(requests(primary)) == 4 and len(requests(backup)) == 4
    assert not (DATA / 'download-python.zip').exists()


def test_a_server_that_is_not_the_pinned_one(display, tmp_path, host):
    cert, key = tmp_path / 'other-cert.pem', tmp_path / 'other-key.pem'
    testing.make_certificate(str(cert), str(key))
    with serving(tmp_path, cert, key) as (primary, backup):
        click(display, 'Install Python')
        wait_page(display, idle_with_error(130))
        assert not (DATA / 'download-python.zip').exists()


def test_the_vendor_button_opens_its_site(display, host, tmp_path):
    opened, browser = tmp_path / 'opened.txt', tmp_path / 'browser'
    browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
    browser.chmod(0o755)
    key = r'HKCU\Software\Wine\WineBrowser'
    reg(display, 'add', key, '/v', 'Browsers', '/t', 'REG_SZ', '/d', str(browser), '/f')
    try:
        click(display, 'Open ' + SETTINGS['host']['emulator_domain'])
        assert wait_for(lambda: opened.exists() and opened.read_text().strip(), timeout=30) == \
            SETTINGS['host']['emulator_url']
    finally:
        reg(display, 'delete', key, '/v', 'Browsers', '/f')
