"""The command line: release tools, serve and dev, run as the README says."""

import base64
import gzip
import hashlib
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from service import keys, store, testing
from service.control import Control
from svc_cli import service
from svc_client import fetch

REPO = testing.REPO
COMMANDS = ['keygen', 'public-key', 'check-core', 'publish-core', 'check-store', 'publish-runtime', 'serve', 'dev']


def test_the_module_runs_as_a_program(tmp_path):
    result = subprocess.run([sys.executable, '-m', 'service', 'keygen', '--out', tmp_path / 'k'],
                            cwd=REPO, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and len(result.stdout.strip()) == 44


def test_every_command_has_help():
    for command in COMMANDS:
        assert service(command, '--help').stdout.startswith('usage:')
    assert service(check=False).returncode != 0


def test_keygen_keeps_the_private_key_private(tmp_path):
    out = tmp_path / 'release.pem'
    result = service('keygen', '--out', out)
    public = result.stdout.strip()
    assert len(public) == 44 and len(base64.b64decode(public, validate=True)) == 32
    assert 'PRIVATE' not in result.stdout + result.stderr
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o600
    assert service('public-key', out).stdout.strip() == public
    again = service('keygen', '--out', out, check=False)
    assert again.returncode == 1 and 'exists' in again.stderr
    assert service('public-key', out).stdout.strip() == public


def test_server_key_written_over_an_open_file_is_private(tmp_path):
    key = tmp_path / 'server-key.pem'
    key.write_text('old')
    key.chmod(0o644)
    testing.make_certificate(tmp_path / 'server-cert.pem', key)
    assert 'PRIVATE KEY' in key.read_text()
    assert stat.S_IMODE(key.stat().st_mode) == 0o600


def read_core(store_dir, public):
    core = store.read_core(store_dir, 'win')
    Ed25519PublicKey.from_public_bytes(base64.b64decode(public)).verify(core.signature,
                                                                       core.manifest)
    fields = json.loads(core.manifest)
    assert fields['size'] == len(core.archive)
    assert fields['sha256'] == hashlib.sha256(core.archive).hexdigest()
    return fields, core.archive


def test_publish_core_from_a_folder_and_from_a_tar(tmp_path):
    key = tmp_path / 'k.pem'
    public = service('keygen', '--out', key).stdout.strip()
    src = tmp_path / 'core'
    (src / 'zelmora_hub' / '__pycache__').mkdir(parents=True)
    (src / 'zelmora_hub' / '__init__.py').write_text('def main(w, l):\n    return 0\n')
    (src / 'zelmora_hub' / '__pycache__' / 'x.pyc').write_bytes(b'junk')
    for folder in ('s', 't', 'u'):
        (tmp_path / folder).mkdir()
    printed = service('publish-core', src, '--store', tmp_path / 's', '--key', key,
                      '--version', '7', '--platform', 'win', '--platform', 'mac').stdout
    assert [json.loads(line)['platform'] for line in printed.splitlines()] == ['win', 'mac']
    fields, archive = read_core(tmp_path / 's', public)
    assert (fields['platform'], fields['version']) == ('win', '7')
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        assert tar.getnames() == ['zelmora_hub/__init__.py']

    tar_path = tmp_path / 'core.tar'
    tar_path.write_bytes(archive)
    service('publish-core', tar_path, '--store', tmp_path / 't', '--key', key, '--gzip')
    fields, gzipped = read_core(tmp_path / 't', public)
    assert gzip.decompress(gzipped) == archive
    assert fields['version'].count('.') == 3  # the default: the time of publishing

    for bad in (tmp_path / 'nothing', key):
        result = service('publish-core', bad, '--store', tmp_path / 'u', '--key', key, check=False)
        assert result.returncode == 1 and result.stderr.startswith('service: error:')
    assert not (tmp_path / 'u' / 'core').exists()


def test_publish_runtime_prints_the_digest(tmp_path):
    part = testing.make_zip(tmp_path / 'p.zip', {'python/pythonw.exe': b'MZ' * 100})
    printed = service('publish-runtime', part, '--store', tmp_path / 's', '--part', 'libs')
    digest = hashlib.sha256(part.read_bytes()).hexdigest()
    assert printed.stdout.strip() == digest
    assert store.runtime_file(tmp_path / 's', 'win', 'libs')
    not_zip = service('publish-runtime', tmp_path / 's' / 'runtime' / 'win', '--store',
                      tmp_path / 's', '--part', 'python', check=False)
    assert not_zip.returncode == 1
    assert service('publish-runtime', part, '--store', tmp_path, '--part', 'tools',
                   check=False).returncode == 2


@pytest.mark.parametrize('platform', ['win/..', 'win\n', 'w' * 17],
                         ids=['win-dotdot', 'win-line-feed', '17-letters'])
def test_a_platform_name_that_goes_on_after_a_valid_start_is_refused(tmp_path, platform):
    part = testing.make_zip(tmp_path / 'p.zip', {'python/pythonw.exe': b'MZ' * 100})
    result = service('publish-runtime', part, '--store', tmp_path / 's', '--part', 'python',
                     '--platform', platform, check=False)
    assert result.returncode == 1 and 'platform' in result.stderr
    assert not (tmp_path / 's').exists()
    # A zip where the name, taken as it stands, would lead is still not served.
    reached = os.path.join(tmp_path, 's', 'runtime', platform, 'python.zip')
    os.makedirs(os.path.dirname(reached), exist_ok=True)
    shutil.copyfile(part, reached)
    assert store.runtime_file(tmp_path / 's', platform, 'python') is None


def test_serve_in_a_child_process(setup):
    with testing.instance(setup, '127.0.0.2', subprocess=True) as server:
        assert server.instance is None
        assert fetch(setup, server.url, '/ping').status == 200
        server.control.fault('core', count=1, platform='mac')
        manifest = base64.b64decode(fetch(setup, server.url, '/core').headers['X-Manifest'])
        assert json.loads(manifest)['platform'] == 'mac'
        assert [r['path'] for r in server.control.requests()] == ['/ping', '/core']


@pytest.fixture
def edition(tmp_path):
    folder = tmp_path / 'edition'
    (folder / 'runtime').mkdir(parents=True)
    keys.generate(folder / 'release-key.pem')
    testing.make_certificate(folder / 'server-cert.pem', folder / 'server-key.pem')
    digests = [hashlib.sha256(testing.make_zip(folder / 'runtime' / f'{p}.zip',
                                               {p: p}).read_bytes()).hexdigest()
               for p in store.PARTS]
    (folder / 'edition.toml').write_text(''.join(f'sha256 = "{d}"\n' for d in digests))
    return folder


def test_dev_runs_both_instances_until_terminated(setup, edition, tmp_path):
    sockets = tempfile.mkdtemp(prefix='zsvc-', dir='/tmp')
    child = subprocess.Popen(
        [sys.executable, '-m', 'service', 'dev', '--edition', edition, '--store',
         tmp_path / 'store', '--port', '0', '--control-dir', sockets],
        cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = [child.stdout.readline() for _ in range(5)]
        assert [line.split()[0] for line in lines] == ['core', 'runtime', 'runtime',
                                                       'primary', 'backup'], lines
        trust = setup._replace(cert=str(edition / 'server-cert.pem'))
        for line, address in zip(lines[3:], ('127.0.0.1', '127.0.0.2')):
            _, url, _, control = line.split()
            assert url.startswith(f'https://{address}:')
            assert fetch(trust, url, '/core').status == 200
            assert Control(control).requests('/core')[0]['status'] == 200
        child.send_signal(signal.SIGTERM)
        assert child.wait(10) == 0
        assert os.listdir(sockets) == []
        assert 'warning' not in child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdout.close()
        child.stderr.close()
        os.rmdir(sockets)


def test_dev_names_missing_edition_files(tmp_path):
    result = service('dev', '--edition', tmp_path, '--store', tmp_path / 's', '--port', '0',
                     check=False)
    assert result.returncode == 1
    assert 'release-key.pem' in result.stderr and 'zelmora_edition.py dev' in result.stderr


def test_dev_publishes_the_core_it_is_given_once_it_passes_the_check(edition, tmp_path):
    core = tmp_path / 'core'
    shutil.copytree(os.path.join(REPO, 'service', 'core_template', 'core'), core)
    (core / 'zelmora_hub' / 'extra.py').write_text('def broken(:\n')
    refused = service('dev', '--edition', edition, '--store', tmp_path / 's', '--port', '0',
                      '--core', core, check=False)
    assert refused.returncode == 1
    assert refused.stderr.startswith(f'{core}/zelmora_hub/extra.py:1: error: ')
    assert not (tmp_path / 's' / 'core').exists()

    (core / 'zelmora_hub' / 'extra.py').unlink()
    sockets = tempfile.mkdtemp(prefix='zsvc-', dir='/tmp')
    child = subprocess.Popen(
        [sys.executable, '-m', 'service', 'dev', '--edition', edition, '--store', tmp_path / 's',
         '--port', '0', '--control-dir', sockets, '--core', core],
        cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert child.stdout.readline().startswith('core win version ')
        with tarfile.open(fileobj=io.BytesIO(store.read_core(tmp_path / 's', 'win').archive)) as tar:
            served = tar.extractfile('zelmora_hub/__init__.py').read()
        assert served == (core / 'zelmora_hub' / '__init__.py').read_bytes()
    finally:
        child.terminate()
        child.wait(10)
        child.stdout.close()
        shutil.rmtree(sockets, ignore_errors=True)
