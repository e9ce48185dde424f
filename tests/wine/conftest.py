"""Fixtures of the tests of the Windows build under Wine."""

import getpass
import os
import shutil
import subprocess
import tomllib

import pytest

from wine_driver import PREFIX, WINDOWS, WINE_PREFIX, start_display

STAND_IN = WINDOWS / 'fake_pythonw' / 'pythonw.exe'
RUNTIME = PREFIX / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Zelmora' / 'runtime'
VIEW = ['out view\\tLoader running', 'out item\\ttext\\tp\\t1\\t\\tThe loader shows its view', 'out end']


@pytest.fixture(scope='session')
def display():
    assert (WINDOWS / 'zelmora.exe').exists(), 'build/windows is not built: run the test command (tools/test)'
    assert shutil.which('Xvfb'), 'Xvfb is missing: run tools/setup'
    xvfb, name = start_display()
    subprocess.run([WINE_PREFIX, str(PREFIX)], check=True, env=dict(os.environ, DISPLAY=name))
    yield name
    xvfb.terminate()
    xvfb.wait(10)


@pytest.fixture(scope='module')
def tools(display):
    from wine_window import POWERSHELL, TAR  # reads the built edition: only where it runs
    original = POWERSHELL.read_bytes()
    try:
        for tool in (TAR, POWERSHELL):
            shutil.copyfile(WINDOWS / 'unzip_double.exe', tool)
        yield
    finally:
        TAR.unlink(missing_ok=True)
        POWERSHELL.write_bytes(original)
        for tool in (TAR, POWERSHELL):
            for suffix in ('.log', '.mode'):
                tool.with_name(tool.name + suffix).unlink(missing_ok=True)


@pytest.fixture
def loader():
    """Installs the stand-in loader with a script; returns the runtime folder."""
    from wine_window import EDITION
    if not STAND_IN.exists():
        pytest.skip('no stand-in pythonw.exe in this build')
    digests = {part['name']: part['sha256'] for part in tomllib.loads((EDITION / 'edition.toml').read_text())['runtime_part']}
    shutil.rmtree(RUNTIME, ignore_errors=True)
    RUNTIME.mkdir(parents=True)
    shutil.copy(STAND_IN, RUNTIME / 'pythonw.exe')
    for part in ('python', 'libs'):
        (RUNTIME / f'.zelmora-{part}-{digests[part][:16]}').touch()

    def install(*lines):
        (RUNTIME / 'script.txt').write_text('\n'.join(VIEW + list(lines)) + '\n')
        return RUNTIME

    yield install
    shutil.rmtree(RUNTIME, ignore_errors=True)
